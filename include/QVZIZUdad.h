/*
 * QVZIZUdad - host interface.
 *
 * A host program loads libQVZIZUdad.so (linked with -lQVZIZUdad or opened
 * with dlopen) to drive the MMI server: it creates applications, windows and
 * screens there and waits for what the operator does. The library reads
 * QVZIZUdad.ini and LogQVZIZUdad.xml once, when it is loaded, from the
 * folder the environment variable QVZIZUDAD_CONFIG_DIR names, or else from
 * its own folder, and chooses its back end there (WebSocket.AppName):
 *
 *   legacy     "none", the default: every call is forwarded to the MMI client
 *              library (MMI.LibClient, libORVIKclient.so) or the MMI server
 *              library (MMI.LibServer, libPelorusServer.so).
 *   WebSocket  "all" (any letter case): every call becomes a message to the
 *              MMI server over one WebSocket connection per application.
 *              Application names this back end cannot carry are refused
 *              with 1 (-1 from ClientGetLastCreatedWindowId) and the ERROR
 *              line "Invalid application name : <name>", before anything is
 *              sent: a name holding "|", not valid UTF-8, beginning with
 *              "@", holding a control character, beginning with a blank, or
 *              holding "&", "<" or ">" between blanks. Quotation marks,
 *              backslashes and a single "&" work.
 *
 * Threads. Every function may be called from any thread. Calls are served one
 * at a time; only ServerWaitForUserAction and ServerWaitForEvent let other
 * calls through while they wait, so that another thread can release them.
 * Legacy: a call blocks as long as the MMI library takes to answer it.
 * WebSocket: a call that waits for the server's answer waits at most
 * CONFIG.NotificationTimeout seconds (180 by default) for each answer it
 * needs; "blocks" below means this wait. A call waiting so holds every other
 * call, of any application and thread, behind it, except the report waits,
 * the reports' reads, releases and clears (ServerGetLastUserAction,
 * ReleaseUserActionWait, ServerClearUserActions, ServerGetLastEvent,
 * ServerReleaseEventWait, ServerClearEvents) and isConnected, which never
 * wait behind another call. With WebSocket.Concurrency=Applications (the
 * default is Serial, as above) each application's calls are served one at a
 * time, in the order they were made, and the calls of different applications
 * in parallel: a silent server holds only the calls of the application that
 * waits for it. Even so, a window's creation waits for the creations of
 * other applications' windows (the server numbers them in one sequence). At most WebSocket.MaxConnections applications (16 by default,
 * at most 1024 and what the open-file limit leaves room for) are connected
 * at once, one receive thread each: the requests of one more return 1, each
 * after a connection the library drops again, logged at FATAL
 * "NoThreadAvailableException: ..." and at ERROR with the limit, until an
 * application is destroyed or Disconnect is called. The applications
 * connected are not slowed by it.
 *
 * Lost servers (WebSocket). A server that vanishes without closing (its
 * machine off, a cable cut) is found out within WebSocket.DeadPeerSeconds
 * (30 by default); one that hangs while its system still answers, within
 * twice WebSocket.PingSeconds when set. Its connection then ends as one the
 * server closed: waits return 3, requests 1, and the next call connects
 * again. A call that must connect while the server cannot be reached waits
 * up to 10 s for the connection and 10 s for the handshake on top of
 * CONFIG.NotificationTimeout. An acknowledgement that comes after its
 * call's time-out (once a slow link recovers, say) ends the next wait for
 * the same application, request and window: that call returns 0 on the
 * earlier call's answer.
 *
 * Server restarts (WebSocket). When the MMI server stops or cannot be
 * reached, each application's connection ends (its waits return 3) and the
 * next request on the application connects again. A server started anew has
 * lost every application, window and screen.
 *   WebSocket.Reconnect Off (the default): the library takes the server as
 *   it finds it. The host creates its applications again itself: after
 *   Disconnect and Connect, which forget the counts (a creation of a counted
 *   application sends nothing), or after destroying them. A destruction
 *   that does not reach the server returns 1 and leaves the application
 *   counted.
 *   WebSocket.Reconnect On: on a connection made again (not the first one
 *   of the application since Connect), the first request of an application
 *   counted here is preceded by the existence check; an application the
 *   server lost is created again with its last title, translated (WARN
 *   "Application <name> was created again after the server lost it; its
 *   windows are gone"): its windows, screens and reports are gone and the
 *   host makes them again. A server that still has it (it was only cut off)
 *   is left as it is. An unanswered check costs the request up to
 *   CONFIG.NotificationTimeout, then it goes on (WARN "Application <name>
 *   could not be checked on its new connection; the call goes on"). A
 *   destruction that does not reach the server is still done, on the
 *   application's next connection (ClientDestroyApplication).
 *
 * Arguments. Texts are zero-terminated byte strings. A NULL or empty required
 * text (the application name wherever it is taken, and the texts a function
 * names) makes the function return its default result without doing
 * anything; a NULL one is also logged. Output buffers for item names, object
 * and event types, listener ids and document ids must hold 1024 bytes.
 * Legacy: a NULL output pointer (buffer, size, flag) is refused with 4 before
 * the MMI library is called, since the library would write through it;
 * ClientCreateWindow alone answers a NULL id pointer with 1.
 *
 * Refused texts (WebSocket). A translated request (application and window
 * titles, messages, screen and item descriptions, container names) whose
 * texts cannot be carried fails with 1, sends nothing and logs one ERROR line
 * naming the request's method and why:
 *   "<METHOD> refused: <argument> is not UTF-8 at byte <n>"
 *       <argument> as named in this header (title, message,
 *       screenDescription, itemsDescription, itemDescription, containerName);
 *       <n> counts from 0 in that text;
 *   "<METHOD> refused: <parser message> at line <L> column <C>"
 *       the text is not well-formed XML (an unclosed tag, an undefined
 *       entity, a character XML forbids), or puts text beside child elements
 *       ("Mixed content: ..."); line and column are those of the request's
 *       XML method document, whose first line holds the head of the request
 *       before the host's text;
 *   "<METHOD> refused: the translation library gave no text"
 *       the translation library refused a text the checks above accept;
 *   "CREATEAPPWITHTITLE refused: translation is off: <why>"
 *       the creation of an application while no dictionary is loaded (the
 *       other translated requests log the FATAL "Lexor Wrapper is NULL ! ").
 *
 * Default result: 1 (-1 for ClientGetApplicationCount and
 * ClientGetLastCreatedWindowId). A function returns it when a required text
 * is missing, when there is no back end, and after the library's unload has
 * begun (an exit handler or a thread still calling in).
 *
 * Return codes (unless a function says otherwise):
 *   QVZ_OK                    0   done
 *   QVZ_FAILED                1   failed, refused argument, or not connected
 *   QVZ_TIMEOUT               2   the MMI server did not answer in time
 *   QVZ_NO_REPORT             3   a user-action or event wait ended without a report
 *   QVZ_BUFFER_TOO_SMALL      4   the caller's buffer is too small or missing
 *   QVZ_ALREADY_CONNECTED     5   Connect while connected
 *   QVZ_NOT_INITIALISED       6   the back end could not initialise (see the log)
 *   QVZ_SERVER_NOT_STARTED    7   the legacy server library failed to start
 *   QVZ_APPLICATION_EXISTS  204   the application already exists
 *
 * Every function that acts on the MMI returns 6 while the back end is not
 * initialised and 1 while it is not connected (Connect, isConnected,
 * ClientGetLastCreatedWindowId and the two Initialise functions excepted).
 * Legacy: a client function (Client...) returns 0 when the client library
 * reported success, 204 and 4 when it reported those, and 1 for any other
 * status; a server function (Server..., ReleaseUserActionWait) returns 0 on
 * success, 2, 3 or 4 when the server library reported a time-out, a wait
 * without a report or a buffer too small, and 1 otherwise. The codes listed
 * below for the legacy back end are the usual ones; the library may give any
 * of these.
 */
#ifndef QVZIZUDAD_H
#define QVZIZUDAD_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(QVZ_BUILDING_LIBRARY)
#define QVZ_API __attribute__((visibility("default")))
#else
#define QVZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QVZ_OK = 0,
    QVZ_FAILED = 1,
    QVZ_TIMEOUT = 2,
    QVZ_NO_REPORT = 3,
    QVZ_BUFFER_TOO_SMALL = 4,
    QVZ_ALREADY_CONNECTED = 5,
    QVZ_NOT_INITIALISED = 6,
    QVZ_SERVER_NOT_STARTED = 7,
    QVZ_APPLICATION_EXISTS = 204
};

/* ---- Link ------------------------------------------------------------ */

/* Overrides, before the first Connect, the server port and address that the
 * legacy back end read from QVZIZUdad.ini (MMI.ServerPort, MMI.ServerAddress);
 * the WebSocket back end does not use them. NULL is taken as "". Does not
 * block. Returns 0, or 1 when not initialised or already connected. */
QVZ_API int32_t InitialiseServerData(const char* serverPort, const char* serverAddress);

/* Overrides the key, client port and client address of the legacy back end
 * (MMI.Key, MMI.ClientPort, MMI.ClientAddress); succeeds once in the
 * library's life. NULL is taken as "". Does not block.
 * Returns 0, or 1 when not initialised, connected or already called. */
QVZ_API int32_t InitialiseClientData(const char* key, const char* clientPort, const char* clientAddress);

/* Connects to the MMI.
 * Legacy: starts the server library on the client port, then connects the
 * client library; blocks until both have answered. Returns 0; 1 when the
 * client library refused (the server library stays started, a new Connect
 * starts again); 5 when already connected; 6; 7 when the server library
 * refused or the client port does not start with a number.
 * WebSocket: opens no connection (each application connects on its first
 * request). Returns 0, 1 (failure), 5 or 6. */
QVZ_API int32_t Connect(void);

/* Ends the link to the MMI. Returns 0, 1 when not connected, or 6.
 * Legacy: disconnects the client library, then the server library; blocks
 * until they have answered. A refusal of the client library returns its code
 * (the link stays up); a refusal of the server library returns its code with
 * the client side already gone.
 * WebSocket: closes every application's connection, waiting at most about one
 * second per application for the server's answer; returns 0 also when a
 * connection could not be closed (WARN "Not every connection was closed;
 * disconnected anyway"): the link is down either way and Connect works
 * again. */
QVZ_API int32_t Disconnect(void);

/* Returns 0 when connected, 1 when not connected, 6 when not initialised.
 * Does not block. */
QVZ_API int32_t isConnected(void);

/* ---- Applications ---------------------------------------------------- */

/* Creates the application appName with the title "@T" + appName (a
 * translation key). Creating a name that exists already only counts it: only
 * the first creation reaches the MMI, and only the destruction of the last
 * one removes it.
 * Legacy: the client library creates the application and registers a
 * listener on it. Returns 0, 1, 4 or 204.
 * WebSocket: asks the server whether the application exists, then creates it;
 * blocks for both answers. Returns 0, 1 (also when an answer did not come in
 * time) or 204 (the server has the application already; it is not counted,
 * so this library cannot destroy it). After a server restart see "Server
 * restarts" above. With WebSocket.Reconnect On, creating an application whose
 * destruction is still due (see ClientDestroyApplication) calls that
 * destruction off once the creation succeeds: a server that still holds the
 * application hands it back as it is, with its title and windows (0, counted,
 * nothing created; WARN "Application <name> was taken back from the server,
 * which still held it with its title and windows"), one that lost it creates
 * it anew (0); a creation that fails (1) leaves the destruction due. */
QVZ_API int32_t ClientCreateApplication(const char* appName);

/* Creates the application appName with the given title (NULL: "@T" on the
 * WebSocket back end). Same counting and results as ClientCreateApplication. */
QVZ_API int32_t ClientCreateApplicationWithTitle(const char* appName, const char* title);

/* Adds one more listener on the application; ClientDestroyApplication removes
 * it with the application.
 * Legacy: returns the result of ClientAddListenerOnApplicationEx.
 * WebSocket: sends nothing; returns 0 (1 when not connected, 6). */
QVZ_API int32_t ClientAddListenerOnApplication(const char* appName);

/* Adds a listener on the application and writes its id into listenerId
 * (1024 bytes).
 * Legacy: returns 0, 1, 4 (listenerId is NULL, or the library's 4) or 6.
 * WebSocket: sends nothing and writes a made-up id ("fakeListener_" and the
 * UTC time); returns 0, 4 (listenerId is NULL: nothing is written), 1 when
 * not connected, 6. */
QVZ_API int32_t ClientAddListenerOnApplicationEx(const char* appName, char* listenerId);

/* Adds a listener for eventType on the item itemName of type itemType in the
 * window windowId and writes its id into listenerId (1024 bytes).
 * Legacy: returns 0, 1 or 4 (listenerId is NULL, or the library's 4).
 * WebSocket: as ClientAddListenerOnApplicationEx. */
QVZ_API int32_t ClientAddListenerOnItem(const char* appName, int32_t windowId, const char* itemName,
                                        const char* itemType, const char* eventType, char* listenerId);

/* Removes the listener listenerId (required).
 * Legacy: returns 0 or 1.
 * WebSocket: sends nothing; returns 0 whatever the id (1 when not connected,
 * 6). */
QVZ_API int32_t ClientRemoveListener(const char* listenerId);

/* Writes into *focus whether the application has the focus.
 * Legacy: returns 0, 1 or 4 (focus is NULL).
 * WebSocket: asks the server and blocks for its answer. Returns 0, 1 (also
 * when focus is NULL: the answer is then thrown away) or 2 (no answer in
 * time). */
QVZ_API int32_t ClientGetApplicationFocus(const char* appName, bool* focus);

/* Undoes one creation of the application; the last one destroys it on the
 * MMI. Returns 0, or 1 (also for a name never created, which reaches nothing).
 * Legacy: the last destruction removes the application's listeners, then the
 * application.
 * WebSocket: the last destruction blocks for the server's acknowledgement,
 * then closes the application's connection, waiting for the server to close
 * it, at most one second; waits still running on the application return 3.
 * Do not wait on a destroyed application again: the wait would open its
 * connection anew. A last destruction the server does not acknowledge (it is
 * down, cut off or silent) returns 1. With WebSocket.Reconnect Off the
 * application stays counted and a later destruction tries again. With
 * WebSocket.Reconnect On it leaves the count at once (WARN "Application
 * <name> could not be destroyed on the server; its destruction goes out on
 * its next connection"), its connection is ended, and the next request that
 * names it connects anew and sends the destruction first, so that a server
 * that still holds it lets it go: do not destroy it again. Connect and
 * Disconnect forget a destruction still due. */
QVZ_API int32_t ClientDestroyApplication(const char* appName);

/* Returns the number of applications created and not destroyed, or -1 when
 * not initialised or not connected. Does not block. */
QVZ_API int32_t ClientGetApplicationCount(void);

/* Sets the title of the application. A NULL or empty title returns 1.
 * WebSocket: blocks for the acknowledgement. Returns 0 or 1. */
QVZ_API int32_t ClientSetApplicationTitle(const char* appName, const char* title);

/* ---- Windows --------------------------------------------------------- */

/* Creates a window of the given style (0: the standard window; 1, 2 and 3
 * popups) and writes its id into *windowId. A NULL windowId returns 1 and
 * creates nothing. A standard window becomes the application's last created
 * window.
 * Legacy: returns 0, 1 or 4.
 * WebSocket: asks the server for the new id, then creates the window; blocks
 * for both answers. Returns 0 or 1 (*windowId holds the id once the server
 * gave it, even when the creation then failed). */
QVZ_API int32_t ClientCreateWindow(const char* appName, int32_t* windowId, int32_t windowStyle);

/* Returns the id of the application's last created window, or -1 when there
 * is none.
 * Legacy: the last window created with style 0, from the ids the back end
 * recorded, without a connection and without blocking; Connect and
 * Disconnect forget them.
 * WebSocket: the server's answer: which window that is, the MMI server
 * decides (mmi-sim answers the last standard window, whatever popups came
 * after it). Asks the server (opening the application's connection if it
 * can) and blocks for its answer; -1 on any failure. */
QVZ_API int32_t ClientGetLastCreatedWindowId(const char* appName);

/* Destroys the window windowId. WebSocket: first drops the user actions still
 * queued for the window, then blocks for the acknowledgement.
 * Returns 0 or 1 (legacy also 4). */
QVZ_API int32_t ClientDestroyWindow(const char* appName, int32_t windowId);

/* Builds the screen described in XML (screenDescription, required) in the
 * window. WebSocket: the description's texts are translated first; blocks for
 * the acknowledgement. Returns 0 or 1 (legacy also 4). */
QVZ_API int32_t ClientBuildScreen(const char* appName, const char* screenDescription, int32_t windowId);

/* Sets the title (required) of the window. WebSocket: translated; blocks for
 * the acknowledgement. Returns 0 or 1 (legacy also 4). */
QVZ_API int32_t ClientSetWindowTitle(const char* appName, int32_t windowId, const char* title);

/* Asks the MMI to report events of type typeName (required) on the item
 * itemName (required); they arrive through ServerWaitForEvent. WebSocket:
 * blocks for the acknowledgement; a typeName or itemName that is not UTF-8
 * (a text frame must be) returns 1 at once, nothing sent, with the ERROR
 * "SETEVENT refused: <typeName or itemName> is not UTF-8 at byte <n>" (<n>:
 * the offset, from 0, of the first byte that does not begin a well-formed
 * UTF-8 sequence). Returns 0 or 1 (legacy also 4). */
QVZ_API int32_t ClientSetEvent(const char* appName, int32_t windowId, const char* typeName, const char* itemName);

/* Clears the screen of the window. WebSocket: blocks for the acknowledgement.
 * Returns 0 or 1 (legacy also 4). */
QVZ_API int32_t ClientClearScreen(const char* appName, int32_t windowId);

/* Shows (visible true) or hides the window. WebSocket: blocks for the
 * acknowledgement. Returns 0 or 1 (legacy also 4). */
QVZ_API int32_t ClientShowWindow(const char* appName, bool visible, int32_t windowId);

/* ---- Screen content -------------------------------------------------- */

/* Updates the items described in XML (itemsDescription, required).
 * WebSocket: translated; blocks for the acknowledgement.
 * Returns 0 or 1 (legacy also 4). */
QVZ_API int32_t ClientUpdateScreenItems(const char* appName, const char* itemsDescription, int32_t windowId);

/* Adds the items described in XML (required) to the container containerName
 * (required). WebSocket: translated; blocks for the acknowledgement.
 * Returns 0 or 1 (legacy also 4). */
QVZ_API int32_t ClientAddScreenItems(const char* appName, const char* itemsDescription, const char* containerName,
                                     int32_t windowId);

/* Replaces the item named containerName (required) by the item described in
 * XML (required): containerName names the item that is replaced, not a
 * container that receives it, so a panel given there loses its children.
 * WebSocket: translated; blocks for the acknowledgement.
 * Returns 0 or 1 (legacy also 4). */
QVZ_API int32_t ClientSetItem(const char* appName, const char* itemDescription, const char* containerName,
                              int32_t windowId);

/* Shows a message box with the title and message (NULL: "@T" on the
 * WebSocket back end). WebSocket: translated; blocks for the acknowledgement.
 * Returns 0 or 1 (legacy also 4). */
QVZ_API int32_t ClientShowMsg(const char* appName, const char* title, const char* message);

/* Selects (selected true) or unselects the item itemName (required).
 * WebSocket: blocks for the acknowledgement; an itemName that is not UTF-8
 * returns 1 at once, nothing sent, with the ERROR "SETSELECTED refused:
 * itemName is not UTF-8 at byte <n>" (as for ClientSetEvent). Returns 0 or 1
 * (legacy also 4). */
QVZ_API int32_t ClientSelectItem(const char* appName, const char* itemName, bool selected, int32_t windowId);

/* Writes the XML description of the item itemName (required) into itemInfo,
 * which holds *itemInfoSize bytes.
 * Legacy: returns 0, 1 or 4 (itemInfo or itemInfoSize is NULL, or the library
 * found the buffer too small); what *itemInfoSize holds afterwards is the
 * library's.
 * WebSocket: asks the server and blocks for its answer; *itemInfoSize
 * receives the size needed (text and zero). An itemName that is not UTF-8
 * returns 1 at once, nothing sent, with the ERROR "GetItemInfo refused:
 * itemName is not UTF-8 at byte <n>" (as for ClientSetEvent). What arrives
 * before the query is sent is thrown away, so an answer too late for an
 * earlier call is not taken. The server names the item in its answer: the
 * root object's one member is an object whose string member "name" is the
 * item's name ({"button": {"name": "Ok", ...}}). An answer naming another
 * item is dropped with the WARN "GetItemInfo answer for item : <other>
 * dropped, waiting for item : <itemName>" and the wait goes on, within the
 * one time-out. An answer of another shape names no item and is taken, and
 * so is "ItemNotFound" (it names none): such an answer to an earlier call
 * that arrives while this call waits is taken as this call's. Returns 0; 1
 * (no such item, an answer that is not valid JSON, or itemInfo NULL); 2 (no
 * answer for the item in time); 4 (*itemInfoSize is smaller than needed, or
 * itemInfoSize is NULL: nothing is written; call again with a larger
 * buffer). */
QVZ_API int32_t ClientGetItemInfo(const char* appName, const char* itemName, char* itemInfo, int32_t windowId,
                                  uint32_t* itemInfoSize);

/* Resets the item itemName (required) to its initial state. WebSocket: blocks
 * for the acknowledgement. The request names the window but carries no item
 * name, so the server cannot know which item is meant: two items of one
 * window give the same request. The first request of the process logs the
 * WARN "RESETITEM carries no item name: the server cannot know which item is
 * meant (said once)". Returns 0 or 1 (legacy also 4). */
QVZ_API int32_t ClientResetItem(const char* appName, const char* itemName, int32_t windowId);

/* Deletes the item itemName (required) from the screen. WebSocket: blocks for
 * the acknowledgement. As for ClientResetItem, the request carries no item
 * name and the server cannot know which item is meant; the first request of
 * the process logs the WARN "DELSCREENITEM carries no item name: the server
 * cannot know which item is meant (said once)". Returns 0 or 1 (legacy also
 * 4). */
QVZ_API int32_t ClientDelScreenItem(const char* appName, const char* itemName, int32_t windowId);

/* Links are not implemented by either back end: always returns 1. */
QVZ_API int32_t ClientCreateLink(const char* appName, const char* item1, const char* item2, int32_t windowId);

/* ---- Documents and language ------------------------------------------ */

/* Opens the document fileName (required) from the repository (required) and
 * writes its id into documentId (1024 bytes).
 * Legacy: returns 0, 1 or 4 (documentId is NULL, or the library's 4).
 * WebSocket: asks the server for a document number and blocks for it, then
 * sends the request without waiting for an acknowledgement (0 means that it
 * went out). A fileName or repository that is not UTF-8 returns 1 at once,
 * nothing sent (no number asked for), with the ERROR "OPENDOC refused:
 * <fileName or repository> is not UTF-8 at byte <n>" (as for
 * ClientSetEvent). Returns 0, 1 or 4 (documentId is NULL: nothing is
 * opened). */
QVZ_API int32_t ClientOpenDoc(const char* appName, const char* fileName, const char* repository,
                              int32_t displayType, int32_t xmlProcessing, char* documentId);

/* Closes the document documentId (required). WebSocket: does not wait for an
 * acknowledgement (0 means that the request went out); a documentId that is
 * not UTF-8 returns 1, nothing sent, with the ERROR "CLOSEDOC refused:
 * documentId is not UTF-8 at byte <n>" (as for ClientSetEvent).
 * Returns 0 or 1 (legacy also 4). */
QVZ_API int32_t ClientCloseDoc(const char* appName, const char* documentId);

/* Switches the application to the current language.
 * WebSocket: reloads the translation dictionaries of the language the
 * language settings file names (CONFIG.LanguageIniFile), tells the server and
 * blocks for the acknowledgement. The dictionaries are reloaded only when the
 * application's connection can be made; a language already loaded is not
 * read again. The result is the server's acknowledgement only: 0 also when
 * the reload failed. A failed reload leaves translation off until a switch
 * whose reload succeeds (the same language is then read again): every
 * translated request (titles, messages, screens, items) fails with 1 and
 * sends nothing. The log tells at the switch: a dictionary the translation
 * library refused gives the ERROR "addDicoLexor failure Could not load
 * dico:<path pattern>" and after it "addDicoLexor failure reason: <what the
 * library said: the file it read and, where it could not parse it, the
 * line>"; a language settings file without LANGUAGE.Current, or not there,
 * gives a FATAL line and the ERROR "LANGUAGE.Current could not be read from
 * the language settings file <absolute path>" or "Language settings file not
 * found: <absolute path>". Returns 0 or 1 (legacy also 4). */
QVZ_API int32_t ClientChangeLanguage(const char* appName);

/* ---- User actions and events ----------------------------------------- */

/* Blocks, without a time-out, until the operator uses an item of the window
 * (its name is written into itemName, 1024 bytes) or until another thread
 * releases the wait. Other calls are served meanwhile.
 * Legacy: ReleaseUserActionWait releases it. Returns 0, 1, 3 or 4 as the
 * server library answered, or 4 at once when itemName is NULL.
 * WebSocket: ReleaseUserActionWait, ServerGetLastUserAction on the same
 * window and Disconnect release it. Returns 0; 1 (the application's
 * connection cannot be made, or the report names no item); 3 (released
 * without a report, or the connection ended: call it again); 4 (itemName is NULL, or the name does not fit: the
 * action is lost). */
QVZ_API int32_t ServerWaitForUserAction(const char* appName, char* itemName, int32_t windowId);

/* Releases a caller blocked in ServerWaitForUserAction on the window. Does
 * not block. Returns 0 or 1.
 * WebSocket: the released caller returns 3. */
QVZ_API int32_t ReleaseUserActionWait(const char* appName, int32_t windowId);

/* Writes the window's newest user action into itemName (1024 bytes) without
 * blocking.
 * Legacy: returns 0, 1 or 4 (itemName is NULL, or the library's 4).
 * WebSocket: the pending action, else the last one handed out; also releases
 * a ServerWaitForUserAction on the window; a NULL itemName is skipped.
 * Returns 0, 1 or 4 (does not fit). */
QVZ_API int32_t ServerGetLastUserAction(const char* appName, char* itemName, int32_t windowId);

/* Forgets the window's pending user actions. Does not block. Returns 0 or 1.
 * WebSocket: a caller waiting on the window goes on waiting. */
QVZ_API int32_t ServerClearUserActions(const char* appName, int32_t windowId);

/* Blocks, without a time-out, until an item of the window raises an event
 * (item name, object type and event type written into the three buffers of
 * 1024 bytes) or until another thread releases the wait. Other calls are
 * served meanwhile.
 * Legacy: ServerReleaseEventWait releases it. Returns 0, 1, 3 or 4 as the
 * server library answered, or 4 at once when any buffer is NULL.
 * WebSocket: every user action is also an event (with empty types).
 * ServerClearEvents, ServerGetLastEvent on the same window and Disconnect
 * release it; ServerReleaseEventWait does not. A NULL buffer is skipped.
 * Returns 0; 1 (no connection, or all three buffers NULL: the event is lost);
 * 3 (released without a report, or the connection ended: call it again);
 * 4 (a text does not fit). */
QVZ_API int32_t ServerWaitForEvent(const char* appName, int32_t windowId, char* itemName, char* objectType,
                                   char* eventType);

/* Legacy: releases a caller blocked in ServerWaitForEvent on the window.
 * WebSocket: forgets the window's pending events and last event but leaves a
 * waiting caller waiting (ServerClearEvents releases it).
 * Does not block. Returns 0 or 1. */
QVZ_API int32_t ServerReleaseEventWait(const char* appName, int32_t windowId);

/* Writes the window's newest event into the three buffers (1024 bytes each)
 * without blocking.
 * Legacy: returns 0, 1 or 4 (a buffer is NULL, or the library's 4).
 * WebSocket: the pending event, else the last one handed out; also releases a
 * ServerWaitForEvent on the window; a NULL buffer is skipped. Returns 0, 1
 * or 4 (does not fit). */
QVZ_API int32_t ServerGetLastEvent(const char* appName, int32_t windowId, char* itemName, char* objectType,
                                   char* eventType);

/* Forgets the window's pending events. Does not block. Returns 0 or 1.
 * WebSocket: also releases a ServerWaitForEvent on the window, which returns
 * 3. */
QVZ_API int32_t ServerClearEvents(const char* appName, int32_t windowId);

#ifdef __cplusplus
}
#endif

#endif /* QVZIZUDAD_H */
