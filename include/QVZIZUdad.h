/*
 * QVZIZUdad - host interface.
 *
 * A host program loads libQVZIZUdad.so (linked with -lQVZIZUdad or opened
 * with dlopen) to drive the MMI server: it creates applications, windows and
 * screens there and waits for what the operator does. The library reads
 * QVZIZUdad.ini and LogQVZIZUdad.xml from its own folder once, when it is
 * loaded.
 *
 * Every function may be called from any thread. Calls are served one at a
 * time; only ServerWaitForUserAction and ServerWaitForEvent let other calls
 * through while they wait, so that another thread can release them.
 *
 * Text arguments are zero-terminated byte strings. A NULL or empty required
 * text (the application name everywhere it is taken) makes a function return
 * its default result without doing anything. Output buffers for item names,
 * object and event types, listener ids and document ids must hold 1024 bytes.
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
 * legacy back end read from QVZIZUdad.ini. NULL is taken as "".
 * Returns 0, or 1 when not initialised or already connected. */
QVZ_API int32_t InitialiseServerData(const char* serverPort, const char* serverAddress);

/* Overrides the key, client port and client address of the legacy back end;
 * succeeds once in the library's life. NULL is taken as "".
 * Returns 0, or 1 when not initialised, connected or already called. */
QVZ_API int32_t InitialiseClientData(const char* key, const char* clientPort, const char* clientAddress);

/* Connects to the MMI. Blocks until the back end has answered.
 * Returns 0, 1 (refused), 5 (already connected), 6 (not initialised) or 7
 * (legacy server library did not start). */
QVZ_API int32_t Connect(void);

/* Ends the link to the MMI; waits at most about one second per application
 * for the server to close. Returns 0, 1 (not connected) or 6. */
QVZ_API int32_t Disconnect(void);

/* Returns 0 when connected, 1 when not connected, 6 when not initialised. */
QVZ_API int32_t isConnected(void);

/* ---- Applications ---------------------------------------------------- */

/* Creates the application appName with the title "@T" + appName (a
 * translation key). Creating an existing name again only counts it.
 * Returns 0, 1, 2 (time-out) or 204 (already exists on the MMI server). */
QVZ_API int32_t ClientCreateApplication(const char* appName);

/* Creates the application appName with the given title. Same results as
 * ClientCreateApplication. */
QVZ_API int32_t ClientCreateApplicationWithTitle(const char* appName, const char* title);

/* Adds one more listener on the application. Returns 0 or 1 (6 when not
 * initialised). */
QVZ_API int32_t ClientAddListenerOnApplication(const char* appName);

/* Adds a listener on the application and writes its id into listenerId.
 * Returns 0, 1, 4 (buffer missing) or 6. */
QVZ_API int32_t ClientAddListenerOnApplicationEx(const char* appName, char* listenerId);

/* Adds a listener for eventType on the item itemName of type itemType in the
 * window windowId and writes its id into listenerId. Returns 0, 1 or 4. */
QVZ_API int32_t ClientAddListenerOnItem(const char* appName, int32_t windowId, const char* itemName,
                                        const char* itemType, const char* eventType, char* listenerId);

/* Removes the listener listenerId. Returns 0 or 1. */
QVZ_API int32_t ClientRemoveListener(const char* listenerId);

/* Writes into *focus whether the application has the focus.
 * Returns 0, 1, 2 (time-out) or 4 (focus is NULL). */
QVZ_API int32_t ClientGetApplicationFocus(const char* appName, bool* focus);

/* Undoes one creation of the application; the last one destroys it on the
 * MMI. Returns 0 or 1 (also for a name never created). */
QVZ_API int32_t ClientDestroyApplication(const char* appName);

/* Returns the number of applications created and not destroyed, or -1 when
 * not initialised or not connected. */
QVZ_API int32_t ClientGetApplicationCount(void);

/* Sets the title of the application. A NULL or empty title returns 1. */
QVZ_API int32_t ClientSetApplicationTitle(const char* appName, const char* title);

/* ---- Windows --------------------------------------------------------- */

/* Creates a window of the given style (0: standard window) and writes its
 * id into *windowId. Returns 0, 1 (also when windowId is NULL) or 2. */
QVZ_API int32_t ClientCreateWindow(const char* appName, int32_t* windowId, int32_t windowStyle);

/* Returns the id of the last standard window created for the application,
 * or -1 when there is none. Needs no connection. */
QVZ_API int32_t ClientGetLastCreatedWindowId(const char* appName);

/* Destroys the window windowId. Returns 0, 1 or 2. */
QVZ_API int32_t ClientDestroyWindow(const char* appName, int32_t windowId);

/* Builds the screen described in XML in the window. Returns 0, 1 or 2. */
QVZ_API int32_t ClientBuildScreen(const char* appName, const char* screenDescription, int32_t windowId);

/* Sets the title of the window. Returns 0, 1 or 2. */
QVZ_API int32_t ClientSetWindowTitle(const char* appName, int32_t windowId, const char* title);

/* Raises an event of type typeName on the item itemName. Returns 0, 1 or 2. */
QVZ_API int32_t ClientSetEvent(const char* appName, int32_t windowId, const char* typeName, const char* itemName);

/* Clears the screen of the window. Returns 0, 1 or 2. */
QVZ_API int32_t ClientClearScreen(const char* appName, int32_t windowId);

/* Shows (visible true) or hides the window. Returns 0, 1 or 2. */
QVZ_API int32_t ClientShowWindow(const char* appName, bool visible, int32_t windowId);

/* ---- Screen content -------------------------------------------------- */

/* Updates the items described in XML. Returns 0, 1 or 2. */
QVZ_API int32_t ClientUpdateScreenItems(const char* appName, const char* itemsDescription, int32_t windowId);

/* Adds the items described in XML to the container containerName.
 * Returns 0, 1 or 2. */
QVZ_API int32_t ClientAddScreenItems(const char* appName, const char* itemsDescription, const char* containerName,
                                     int32_t windowId);

/* Sets one item described in XML in the container containerName.
 * Returns 0, 1 or 2. */
QVZ_API int32_t ClientSetItem(const char* appName, const char* itemDescription, const char* containerName,
                              int32_t windowId);

/* Shows a message box with the title and message. Returns 0, 1 or 2. */
QVZ_API int32_t ClientShowMsg(const char* appName, const char* title, const char* message);

/* Selects (selected true) or unselects the item. Returns 0, 1 or 2. */
QVZ_API int32_t ClientSelectItem(const char* appName, const char* itemName, bool selected, int32_t windowId);

/* Writes the XML description of the item into itemInfo, which holds
 * *itemInfoSize bytes; *itemInfoSize receives the size needed.
 * Returns 0, 1, 2 or 4 (buffer too small or missing). */
QVZ_API int32_t ClientGetItemInfo(const char* appName, const char* itemName, char* itemInfo, int32_t windowId,
                                  uint32_t* itemInfoSize);

/* Resets the item to its initial state. Returns 0, 1 or 2. */
QVZ_API int32_t ClientResetItem(const char* appName, const char* itemName, int32_t windowId);

/* Deletes the item from the screen. Returns 0, 1 or 2. */
QVZ_API int32_t ClientDelScreenItem(const char* appName, const char* itemName, int32_t windowId);

/* Links are not implemented: always returns 1. */
QVZ_API int32_t ClientCreateLink(const char* appName, const char* item1, const char* item2, int32_t windowId);

/* ---- Documents and language ------------------------------------------ */

/* Opens the document fileName from the repository and writes its id into
 * documentId. Returns 0, 1, 2 or 4. */
QVZ_API int32_t ClientOpenDoc(const char* appName, const char* fileName, const char* repository,
                              int32_t displayType, int32_t xmlProcessing, char* documentId);

/* Closes the document documentId. Returns 0, 1 or 2. */
QVZ_API int32_t ClientCloseDoc(const char* appName, const char* documentId);

/* Switches the application to the current language of the language settings
 * file. Returns 0, 1 or 2. */
QVZ_API int32_t ClientChangeLanguage(const char* appName);

/* ---- User actions and events ----------------------------------------- */

/* Blocks until the operator uses an item of the window (its name is written
 * into itemName) or until another thread calls ReleaseUserActionWait.
 * Returns 0, 1, 3 (released without a report) or 4. */
QVZ_API int32_t ServerWaitForUserAction(const char* appName, char* itemName, int32_t windowId);

/* Releases a caller blocked in ServerWaitForUserAction. Returns 0 or 1. */
QVZ_API int32_t ReleaseUserActionWait(const char* appName, int32_t windowId);

/* Writes the newest pending user action into itemName without blocking.
 * Returns 0, 1, 3 (none) or 4. */
QVZ_API int32_t ServerGetLastUserAction(const char* appName, char* itemName, int32_t windowId);

/* Forgets the pending user actions of the window. Returns 0 or 1. */
QVZ_API int32_t ServerClearUserActions(const char* appName, int32_t windowId);

/* Blocks until an item of the window raises an event (item name, object type
 * and event type written into the three buffers) or until another thread
 * releases the wait. Returns 0, 1, 3 or 4. */
QVZ_API int32_t ServerWaitForEvent(const char* appName, int32_t windowId, char* itemName, char* objectType,
                                   char* eventType);

/* Releases a caller blocked in ServerWaitForEvent. Returns 0 or 1. */
QVZ_API int32_t ServerReleaseEventWait(const char* appName, int32_t windowId);

/* Writes the newest pending event into the three buffers without blocking.
 * Returns 0, 1, 3 (none) or 4. */
QVZ_API int32_t ServerGetLastEvent(const char* appName, int32_t windowId, char* itemName, char* objectType,
                                   char* eventType);

/* Forgets the pending events of the window. Returns 0 or 1. */
QVZ_API int32_t ServerClearEvents(const char* appName, int32_t windowId);

#ifdef __cplusplus
}
#endif

#endif /* QVZIZUDAD_H */
