// The back end that talks to the MMI server over WebSocket: every operation
// becomes one request on the session of the application it names (its
// connection, found once), and most wait for the server's acknowledgement or
// answer for at most CONFIG.NotificationTimeout seconds. How requests share
// the server is WebSocket.Concurrency: Serial (the default) serves one at a
// time, each holding the manager mutex across its send and its wait;
// Applications serves each application's requests one at a time, in call
// order, in the turn of its session, and those of different applications in
// parallel, the manager mutex held only to find the session and to count.
// In both, a window's id query and its creation are one step for all
// applications (a server's ids may be shared between them), and the
// translation library is called by one thread at a time, a reload of the
// dictionaries exclusive with the translations. The report queues' reads,
// releases and clears take no lock of the back end.
//
// One class over several files, by group of operations:
//     C_WebSocketImpl.cpp               set-up, Connect/Disconnect, the gate, the request pipelines
//     C_WebSocketImpl_Applications.cpp  applications: creation counts, titles, focus
//     C_WebSocketImpl_Windows.cpp       windows
//     C_WebSocketImpl_Screens.cpp       screen contents and message boxes
//     C_WebSocketImpl_Items.cpp         item queries, selection, events, listeners
//     C_WebSocketImpl_Reports.cpp       the user actions and events the server reports
//     C_WebSocketImpl_Documents.cpp     documents and the display language
// The request texts are C_RequestCatalogue's, the log texts of the requests
// C_LogCatalogue's.
//
// Application names: one the server could never be sent requests for (see
// C_RequestCatalogue::isServableApplicationName) is refused by every
// operation that would connect, right after the gate, with 1 and an ERROR
// line; nothing is sent.
#ifndef C_WEBSOCKETIMPL_H
#define C_WEBSOCKETIMPL_H

#include "C_Guard.h"
#include "C_ManagerRegistry.h"
#include "C_Reply.h"
#include "C_ResultCode.h"
#include "I_CommunicationMngr.h"

#include <Poco/Notification.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class C_ConnectionHandler;
class C_WebSocketClient;
struct C_LogLocation;

class C_WebSocketImpl : public I_CommunicationMngr
{
public:
    // With the settings of `settingsFile` and the client `webSocketClient`
    // (the library's, or a test's own); the client must outlive the back end.
    C_WebSocketImpl(const std::string& settingsFile, C_WebSocketClient& webSocketClient);
    ~C_WebSocketImpl() override;

    C_ManagerRegistry& registry() override { return shared; }
    int Connect() override;
    int Disconnect() override;
    int ClientCreateApplicationWithTitle(const char* appName, const char* title) override;
    int ClientGetApplicationFocus(const char* appName, bool* focus) override;
    int ClientDestroyApplication(const char* appName) override;
    int ClientSetApplicationTitle(const char* appName, const char* title) override;
    int ClientSetEvent(const char* appName, int windowId, const char* typeName, const char* itemName) override;
    int ClientAddListenerOnApplication(const char* appName) override;
    int ClientAddListenerOnApplicationEx(const char* appName, char* listenerId) override;
    int ClientAddListenerOnItem(const char* appName, int windowId, const char* itemName, const char* itemType,
                                const char* eventType, char* listenerId) override;
    int ClientRemoveListener(const char* listenerId) override;
    int ClientGetLastCreatedWindowId(const char* appName) override;
    int ClientCreateWindow(const char* appName, int* windowId, int windowStyle) override;
    int ClientDestroyWindow(const char* appName, int windowId) override;
    int ClientBuildScreen(const char* appName, const char* screenDescription, int windowId) override;
    int ClientSetWindowTitle(const char* appName, int windowId, const char* title) override;
    int ClientClearScreen(const char* appName, int windowId) override;
    int ClientShowWindow(const char* appName, bool visible, int windowId) override;
    int ClientUpdateScreenItems(const char* appName, const char* itemsDescription, int windowId) override;
    int ClientAddScreenItems(const char* appName, const char* itemsDescription, const char* containerName,
                             int windowId) override;
    int ClientSetItem(const char* appName, const char* itemDescription, const char* containerName,
                      int windowId) override;
    int ClientSelectItem(const char* appName, const char* itemName, bool selected, int windowId) override;
    int ClientGetItemInfo(const char* appName, const char* itemName, char* itemInfo, int windowId,
                          unsigned int* itemInfoSize) override;
    int ClientResetItem(const char* appName, const char* itemName, int windowId) override;
    int ClientDelScreenItem(const char* appName, const char* itemName, int windowId) override;
    int ClientShowMsg(const char* appName, const char* title, const char* message) override;
    int ClientChangeLanguage(const char* appName) override;
    int ClientOpenDoc(const char* appName, const char* fileName, const char* repository, int displayType,
                      int xmlProcessing, char* documentId) override;
    int ClientCloseDoc(const char* appName, const char* documentId) override;
    int ServerWaitForUserAction(const char* appName, char* itemName, int windowId) override;
    int ServerGetLastUserAction(const char* appName, char* itemName, int windowId) override;
    int ServerClearUserActions(const char* appName, int windowId) override;
    int ReleaseUserActionWait(const char* appName, int windowId) override;
    int ServerWaitForEvent(const char* appName, int windowId, char* itemName, char* objectType,
                           char* eventType) override;
    int ServerGetLastEvent(const char* appName, int windowId, char* itemName, char* objectType,
                           char* eventType) override;
    int ServerClearEvents(const char* appName, int windowId) override;
    int ServerReleaseEventWait(const char* appName, int windowId) override;
    // Not initialised, not connected, no application.
    void ResetState();

    // Reads the settings, sets up the message trace, loads the dictionaries;
    // the back end is initialised afterwards whatever the settings gave.
    void Initialise();
    // The dictionaries of LANGUAGE.Current in the language settings file;
    // true when the translation library took them.
    bool loadAllDictionnaries();

    // The library's unload: ends every wait on every connection (the callers
    // inside an operation return), then closes the connections, waiting for
    // the server's answers at most kUnloadCloseWait in all. Takes no lock of
    // the back end, whose mutex such a caller may hold. True.
    bool closeForUnload() override;
    static constexpr std::chrono::milliseconds kUnloadCloseWait{1000};

    enum class Concurrency
    {
        Serial,
        Applications
    };
    Concurrency getConcurrency() const { return concurrency; }

    // How long a request waits for its answer, in milliseconds.
    int getNotificationTimeout() const { return notificationTimeout; }
    bool getDictionariesLoaded() const { return dictionariesLoaded.load(); }
    const std::string& getLanguageIniFile() const { return languageIniFile; }

    // The longest CONFIG.NotificationTimeout, in seconds, whose milliseconds
    // a 32-bit value holds.
    static constexpr int kMaxNotificationTimeoutSeconds = 2147483;

    // A screen or item description without its XML declaration and without
    // anything before its first element; null gives the empty text.
    static std::string deleteXmlHeader(const char* text);
    // The made-up listener id of the moment `utc`:
    // "fakeListener_" + year_month_day_hour_minute_second_millisecond.
    static std::string listenerIdAt(std::chrono::system_clock::time_point utc);
    // The id of the document the server numbered `number` at `utc`:
    // "DOC" + yyyymmdd_hhmmss + the number in at least three digits.
    static std::string documentIdAt(std::chrono::system_clock::time_point utc, int number);

private:
    // What an operation holds while it runs: with Serial the manager mutex,
    // all along; with Applications the turn of its application's session,
    // from `enter` on.
    class OperationLock
    {
    public:
        explicit OperationLock(C_WebSocketImpl& backEnd);
        ~OperationLock();
        OperationLock(const OperationLock&) = delete;
        OperationLock& operator=(const OperationLock&) = delete;
        // The session of `app` (made when it has none) for the rest of the
        // operation, its turn taken first with Applications.
        C_ApplicationSession& enter(const std::string& app);

    private:
        C_WebSocketImpl& backEnd;
        std::unique_lock<std::recursive_mutex> manager;
        std::shared_ptr<C_ApplicationSession> session;
    };
    // With Applications, under the manager mutex for the moment it takes:
    // the count of the host's creations changes by `delta`, never below 0.
    void countApplications(int delta);

    enum class Gate
    {
        Logged,
        Silent
    };
    // One request answered by the server's "ACK"; its log lines are
    // C_LogCatalogue's.
    struct AckedRequest
    {
        std::string method;
        std::string app;
        int windowId;  // of the acknowledgement, unless the method is one of the window-less five
    };
    // A text of the host's that a request carries, by the name of its
    // argument in the host header ("title", "itemName").
    struct HostText
    {
        const char* name;
        const std::string& text;
    };
    // The first text of [first, last) that is not well-formed UTF-8, as a
    // refusal says it: "<name> is not UTF-8 at byte <n>" (n counted from 0
    // within that text); empty when every one is.
    static std::string nonUtf8Text(const HostText* first, const HostText* last);
    // A translated request: its XML method document.
    struct TranslatedRequest
    {
        AckedRequest request;
        std::string document;
        bool toSupervisor;                     // "AppId=superviseur|" instead of the application's envelope
        std::vector<HostText> hostTexts = {};  // what a refusal checks for UTF-8 first
    };

    // 0 (Ok) when the back end is initialised and connected; else the code
    // the operation returns (NotInitialised or Failed), after the WARN line
    // when `kind` is logged.
    int gate(const C_LogLocation& where, Gate kind) const;
    // A non-empty name the server cannot serve: ERROR line, true.
    static bool refusesName(const C_LogLocation& where, const std::string& app);
    // The gate, then the name: 0 when the operation goes on, else its code.
    int admit(const C_LogLocation& where, Gate kind, const std::string& app) const;
    // The session of `app` (one look-up), its connection open: the one it
    // has, or, when that has ended or it has none, the client's (connected
    // first when needed). With WebSocket.Reconnect On and `recovering`, a
    // connection made again is first recovered (recoverApplication). Null
    // after the ERROR line when it cannot be connected.
    // A session retired while the operation ran connects nothing.
    C_ApplicationSession* connectApplication(const C_LogLocation& where, C_ApplicationSession& session,
                                             bool recovering = true);
    // The same, with `status` Failed when it fails.
    C_ApplicationSession* connectApplication(const C_LogLocation& where, C_ApplicationSession& session,
                                             C_ResultCode& status, bool recovering = true);
    // The connection a request of `session` goes out on: its own while it
    // is open, else the client's (connected first when needed, not
    // recovered); one that cannot be sent on when the application cannot
    // be connected or its session is retired.
    const C_Connection& requestConnection(C_ApplicationSession& session);
    // `connection`, made without any lock of the back end by a report wait,
    // becomes the connection of the session of `app` when it is newer than
    // the session's, which is then recovered as connectApplication recovers
    // it. Takes the operation lock; nothing when the back end is not
    // connected.
    void adoptConnection(const std::string& app, const C_Connection& connection);
    // `missing` (an empty name, say): FATAL "Application parameter can not
    // be null", status Failed, true.
    static bool lacksApplication(const C_LogLocation& where, bool missing, C_ResultCode& status);
    // Sends `text` on the connection of `session`, the application of
    // `request`, and waits for its acknowledgement: Ok when it came, Failed
    // (WARN or ERROR line) when it could not be sent or did not come.
    C_ResultCode sendAwaitingAck(const C_LogLocation& where, C_ApplicationSession& session,
                                 const AckedRequest& request, const std::string& text);
    // Empties the queue of `answerKind`, sends `text` and waits for an answer
    // that `expected` accepts: Ok and the answer when it came, Failed when
    // not (WARN or ERROR line) and for an empty name.
    C_ResultCode askFixedQueue(const C_LogLocation& where, C_ApplicationSession& session, const std::string& text,
                               C_Reply::Kind answerKind, bool (*expected)(const Poco::Notification*),
                               Poco::Notification::Ptr& answer);
    // The same for an answer of class Answer, whose `field` goes to `value`
    // when it came (`value` is left as it was otherwise).
    template <class Answer, class Value>
    C_ResultCode askFixedQueue(const C_LogLocation& where, C_ApplicationSession& session, const std::string& text,
                               C_Reply::Kind answerKind, Value Answer::*field, Value& value)
    {
        Poco::Notification::Ptr answer;
        const C_ResultCode status = askFixedQueue(where, session, text, answerKind, &isAnswer<Answer>, answer);
        if (status == C_ResultCode::Ok)
            value = static_cast<const Answer&>(*answer).*field;
        return status;
    }
    // Translated pipeline from the translation on; the status. A document
    // refused on the way logs the ERROR line "<METHOD> refused: <why>".
    C_ResultCode sendTranslated(const C_LogLocation& where, C_ApplicationSession& session,
                       const TranslatedRequest& translated);
    // Why the translation gave no text for `translated`: the first host text
    // that is not UTF-8 ("<name> is not UTF-8 at byte <n>"), else the
    // document's first byte that is not, else what the conversion's parser
    // says of the document, else that the library gave none.
    static std::string untranslatedReason(const TranslatedRequest& translated);
    template <class Answer>
    static bool isAnswer(const Poco::Notification* answer)
    {
        return dynamic_cast<const Answer*>(answer) != nullptr;
    }
    // A text argument; null as empty.
    static std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }
    // The one-text trace of a sent text, when tracing is on.
    static void traceSent(const std::string& text);
    void clearRegistry();

    C_ResultCode sendCheckApplicationCreated(int& flag, C_ApplicationSession& session);
    C_ResultCode sendCreateAppWithTitleData(C_ApplicationSession& session, const std::string& title);
    // The translated CREATEAPPWITHTITLE and its acknowledgement: the status.
    C_ResultCode sendCreateAppWithTitle(const C_LogLocation& where, C_ApplicationSession& session,
                                        const std::string& title);
    // DESTROYAPPLICATION and its acknowledgement, then, once acknowledged,
    // the reset of the application's data on the server: the status.
    C_ResultCode sendDestroyApplication(const C_LogLocation& where, C_ApplicationSession& session);
    bool sendResetForMethodName(C_ApplicationSession& session, const std::string& method);
    C_ResultCode sendSetApplicationOrWindowTitleData(const char* title, const std::string& method,
                                                     C_ApplicationSession& session, int windowId);
    C_ResultCode sendGetCreatedWindowId(int& windowId, C_ApplicationSession& session);
    C_ResultCode sendGetLastWindowId(int& windowId, C_ApplicationSession& session);
    // Connection, `beforeSending`(the session), the request, its
    // acknowledgement and trace, under the guard of `operation`: the status,
    // Failed after a library exception.
    C_ResultCode ackedRequest(const C_LogLocation& where, const char* operation, C_ApplicationSession& session,
                              const AckedRequest& request,
                              const std::string& text,
                              const std::function<void(C_ApplicationSession&)>& beforeSending = {});
    // With WebSocket.Reconnect On, what a server that lost its state, or
    // that could not be reached, needs before the call's own request, when
    // the connection of `session` is one made again in this Connect cycle:
    // its destruction still due, or, for an application counted here, the
    // existence check and, when the server lost it, its creation again with
    // its last title. Under the operation lock.
    void recoverApplication(C_ApplicationSession& session);

    // --- Screens (C_WebSocketImpl_Screens.cpp) ---
    C_ResultCode sendScreenItemsData(const std::string& name, const std::string& method, C_ApplicationSession& session,
                                     const std::string& description, int windowId);
    C_ResultCode sendResetItemDelScreenItemClearScreenData(const std::string& method, C_ApplicationSession& session,
                                                           const std::string& itemName, int windowId);
    C_ResultCode sendShowMessageData(const std::string& title, C_ApplicationSession& session,
                                     const std::string& message);
    // The gate, then the status of `send`(the session of `app`) under the
    // outer guard.
    template <class Send>
    int screenOperation(const C_LogLocation& where, Gate kind, const std::string& app, Send&& send);
    // Under the guard of `where`: the application of `session` named and
    // connected, then the status of `send`().
    template <class Send>
    C_ResultCode sendToApplication(const C_LogLocation& where, C_ApplicationSession& session, Send&& send);

    // --- Items (C_WebSocketImpl_Items.cpp) ---
    // One of `texts` is not well-formed UTF-8, which a text frame must be:
    // ERROR "<method> refused: " + nonUtf8Text, true.
    static bool refusesNonUtf8(const C_LogLocation& where, const char* method,
                               std::initializer_list<HostText> texts);
    // The three-text trace of an item's description, when tracing is on.
    void traceItemInfo(const C_LogLocation& where, const std::string& xml) const;
    // The logged gate, then `okLine`; with `writesId` a new id into the
    // caller's 1024 bytes first (4 without a buffer).
    int listenerOperation(const C_LogLocation& where, const char* okLine, bool writesId, char* listenerId);

    // --- Reports (C_WebSocketImpl_Reports.cpp) ---
    // What tells the two waits apart: the operation (of the OK and NOK
    // lines, the guard and the ERROR line when no report came) and its wait.
    struct ReportWait
    {
        const char* operation;
        Poco::Notification::Ptr (*wait)(C_ConnectionHandler& queues, const std::string& app, int windowId);
    };
    // The gate under the operation lock; then, without it, the application's
    // connection, the wait for a Report on its queues and `take`(queues,
    // app, report, status) (the copies) under the operation's guard, and the
    // OK or NOK line, `shownBuffers`() after the window id.
    template <class Report, class Take, class Shown>
    int awaitReport(const C_LogLocation& where, const ReportWait& kind, const char* appName, int windowId,
                    Take&& take, Shown&& shownBuffers);
    // The reads, releases and clears: without the manager mutex (they never
    // wait behind another thread's request), the gate, the status of
    // `call`(queues, app) on the application's connection as it is
    // (C_WebSocketClient::kNoHandler without one; under the operation's guard
    // when it has one), the OK or NOK line as for awaitReport.
    template <class Call, class Shown>
    int reportOperation(const C_LogLocation& where, const char* operation, const char* appName, int windowId,
                        Call&& call, Shown&& shownBuffers);

    // --- Documents (C_WebSocketImpl_Documents.cpp) ---
    C_ResultCode sendGetCreatedDocId(int& number, C_ApplicationSession& session);
    // The silent gate, the name, the host's texts of `method`, the
    // connection, then the status of `request`(session) under the guard of
    // `operation`; the return code.
    template <class Request>
    int documentRequest(const C_LogLocation& where, const char* operation, const char* appName, const char* method,
                        std::initializer_list<HostText> texts, Request&& request);

    C_WebSocketClient& client;
    const std::string settingsFile;
    Concurrency concurrency = Concurrency::Serial;
    // A window's id query and its creation, for all applications.
    std::mutex windowIdStep;
    // Held by a load of the dictionaries for all of it, and by a translation
    // from the look at dictionariesLoaded to the copy of the library's text.
    std::mutex dictionaryLock;
    std::atomic<bool> dictionariesLoaded{false};
    // Why the last load of the dictionaries failed; empty after one that
    // loaded. Under dictionaryLock.
    std::string translationOff;
    std::string languageIniFile;
    // Seconds until Initialise ends, milliseconds afterwards.
    int notificationTimeout = 180;
    // Its applications' sessions are emptied by Connect and Disconnect.
    C_ManagerRegistry shared;
};

#endif
