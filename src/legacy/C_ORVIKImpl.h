// The legacy back end: forwards every operation to the MMI client library
// (libORVIKclient.so) and server library (libPelorusServer.so).
#ifndef C_ORVIKIMPL_H
#define C_ORVIKIMPL_H

#include "C_ManagerRegistry.h"
#include "C_ResultCode.h"
#include "I_CommunicationMngr.h"

#include "LegacyMmi.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace Poco {
class SharedLibrary;
}
struct C_LogLocation;

class C_ORVIKImpl : public I_CommunicationMngr
{
public:
    C_ORVIKImpl();
    ~C_ORVIKImpl() override;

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
    int ClientAddListenerOnItem(const char* appName, int windowId, const char* itemName, const char* itemType, const char* eventType, char* listenerId) override;
    int ClientRemoveListener(const char* listenerId) override;
    int ClientGetLastCreatedWindowId(const char* appName) override;
    int ClientCreateWindow(const char* appName, int* windowId, int windowStyle) override;
    int ClientDestroyWindow(const char* appName, int windowId) override;
    int ClientBuildScreen(const char* appName, const char* screenDescription, int windowId) override;
    int ClientSetWindowTitle(const char* appName, int windowId, const char* title) override;
    int ClientClearScreen(const char* appName, int windowId) override;
    int ClientShowWindow(const char* appName, bool visible, int windowId) override;
    int ClientUpdateScreenItems(const char* appName, const char* itemsDescription, int windowId) override;
    int ClientAddScreenItems(const char* appName, const char* itemsDescription, const char* containerName, int windowId) override;
    int ClientSetItem(const char* appName, const char* itemDescription, const char* containerName, int windowId) override;
    int ClientSelectItem(const char* appName, const char* itemName, bool selected, int windowId) override;
    int ClientGetItemInfo(const char* appName, const char* itemName, char* itemInfo, int windowId, unsigned int* itemInfoSize) override;
    int ClientResetItem(const char* appName, const char* itemName, int windowId) override;
    int ClientDelScreenItem(const char* appName, const char* itemName, int windowId) override;
    int ClientShowMsg(const char* appName, const char* title, const char* message) override;
    int ClientChangeLanguage(const char* appName) override;
    int ClientOpenDoc(const char* appName, const char* fileName, const char* repository, int displayType, int xmlProcessing, char* documentId) override;
    int ClientCloseDoc(const char* appName, const char* documentId) override;
    int ServerWaitForUserAction(const char* appName, char* itemName, int windowId) override;
    int ServerGetLastUserAction(const char* appName, char* itemName, int windowId) override;
    int ServerClearUserActions(const char* appName, int windowId) override;
    int ReleaseUserActionWait(const char* appName, int windowId) override;
    int ServerWaitForEvent(const char* appName, int windowId, char* itemName, char* objectType, char* eventType) override;
    int ServerGetLastEvent(const char* appName, int windowId, char* itemName, char* objectType, char* eventType) override;
    int ServerClearEvents(const char* appName, int windowId) override;
    int ServerReleaseEventWait(const char* appName, int windowId) override;
    // The library's waits cannot be ended from here: false.
    bool closeForUnload() override { return false; }
    // Not initialised, not connected, no application, no entry point.
    void ResetState();

    // Reads the MMI settings, loads both libraries and resolves their entry
    // points; the back end is initialised only when all of that succeeded.
    void Initialise();
    // Clears the state and unloads both libraries; at process exit the
    // libraries stay loaded, since host threads may still run inside them.
    void Uninitialise();

private:
    // The entry points, in the order they are resolved; null until then.
    struct EntryPoints
    {
        decltype(&::ORVIKclientConnectEx) ORVIKclientConnectEx = nullptr;
        decltype(&::ORVIKclientDisconnect) ORVIKclientDisconnect = nullptr;
        decltype(&::ORVIKclientCreateApplication) ORVIKclientCreateApplication = nullptr;
        decltype(&::ORVIKclientCreateAppWithTitle) ORVIKclientCreateAppWithTitle = nullptr;
        decltype(&::ORVIKclientDestroyApplication) ORVIKclientDestroyApplication = nullptr;
        decltype(&::ORVIKclientSetAppTitle) ORVIKclientSetAppTitle = nullptr;
        decltype(&::ORVIKclientCreateWindow) ORVIKclientCreateWindow = nullptr;
        decltype(&::ORVIKclientDestroyWindow) ORVIKclientDestroyWindow = nullptr;
        decltype(&::ORVIKclientBuildScreen) ORVIKclientBuildScreen = nullptr;
        decltype(&::ORVIKclientShowWindow) ORVIKclientShowWindow = nullptr;
        decltype(&::ORVIKclientSetWndTitle) ORVIKclientSetWndTitle = nullptr;
        decltype(&::ORVIKclientAddListener) ORVIKclientAddListener = nullptr;
        decltype(&::ORVIKclientAddListenerEx) ORVIKclientAddListenerEx = nullptr;
        decltype(&::ORVIKclientRemoveListener) ORVIKclientRemoveListener = nullptr;
        decltype(&::ORVIKclientSetEvent) ORVIKclientSetEvent = nullptr;
        decltype(&::ORVIKclientClearScreen) ORVIKclientClearScreen = nullptr;
        decltype(&::ORVIKclientShowMsg) ORVIKclientShowMsg = nullptr;
        decltype(&::ORVIKclientUpdateScreenItems) ORVIKclientUpdateScreenItems = nullptr;
        decltype(&::ORVIKclientAddScreenItems) ORVIKclientAddScreenItems = nullptr;
        decltype(&::ORVIKclientSetItem) ORVIKclientSetItem = nullptr;
        decltype(&::ORVIKclientSelectItem) ORVIKclientSelectItem = nullptr;
        decltype(&::ORVIKclientGetItemInfo) ORVIKclientGetItemInfo = nullptr;
        decltype(&::ORVIKclientResetItem) ORVIKclientResetItem = nullptr;
        decltype(&::ORVIKclientDelScreenItem) ORVIKclientDelScreenItem = nullptr;
        decltype(&::ORVIKclientChangeLanguage) ORVIKclientChangeLanguage = nullptr;
        decltype(&::ORVIKclientOpenDoc) ORVIKclientOpenDoc = nullptr;
        decltype(&::ORVIKclientCloseDoc) ORVIKclientCloseDoc = nullptr;
        decltype(&::ORVIKclientGetApplicationFocus) ORVIKclientGetApplicationFocus = nullptr;
        decltype(&::PLserverConnect) PLserverConnect = nullptr;
        decltype(&::PLserverDisconnect) PLserverDisconnect = nullptr;
        decltype(&::PLserverWaitForUserAction) PLserverWaitForUserAction = nullptr;
        decltype(&::PLserverGetLastUserAction) PLserverGetLastUserAction = nullptr;
        decltype(&::PLserverClearUserActions) PLserverClearUserActions = nullptr;
        decltype(&::PLserverReleaseUserActionWait) PLserverReleaseUserActionWait = nullptr;
        decltype(&::PLserverWaitForEvent) PLserverWaitForEvent = nullptr;
        decltype(&::PLserverGetLastEvent) PLserverGetLastEvent = nullptr;
        decltype(&::PLserverClearEvents) PLserverClearEvents = nullptr;
        decltype(&::PLserverReleaseEventWait) PLserverReleaseEventWait = nullptr;
    };

    enum class Side
    {
        Client,  // status starts at 207, C_LegacyStatus::convertClientReturnCode
        Server   // status starts at -1, C_LegacyStatus::convertServerReturnCode
    };
    enum class Lines
    {
        DebugOkErrorNok,
        InfoOkErrorNok,
        InfoOk  // no line on failure
    };
    // The output pointers of one call that the library writes through.
    using Outputs = std::initializer_list<const void*>;

    void loadLibrary(Poco::SharedLibrary& library, const std::string& name, const char* manualFailure,
                     const char* autoFailure);
    void resolveEntryPoints();
    std::string listenerAddress() const;
    int addApplicationListener(const char* appName, char* listenerId);
    // The gate of the application-listener operations, which say why it is
    // closed: 6 or 1 after the WARN line, 0 when open.
    int warnedGate(const C_LogLocation& where) const;
    // True, after the WARN line, when one of `outputs` is null: the library
    // would write through it.
    static bool refusesNullOutput(const C_LogLocation& where, Outputs outputs);
    // The OK or NOK line of an operation for the library's status.
    static void logOutcome(const C_LogLocation& where, Lines lines, int status);

    // The forwarding of one operation: gate, output check, library call,
    // OK/NOK line, conversion of the status.
    template <typename Call>
    int forward(const C_LogLocation& where, Side side, Lines lines, Outputs outputs, Call&& call);
    template <typename Call>
    int forward(const C_LogLocation& where, Side side, Lines lines, Call&& call)
    {
        return forward(where, side, lines, {}, std::forward<Call>(call));
    }
    // A blocking server wait: the mutex is held only for the gate.
    template <typename Call>
    int forwardWait(const C_LogLocation& where, Outputs outputs, Call&& call);

    std::unique_ptr<Poco::SharedLibrary> clientLibrary;
    std::unique_ptr<Poco::SharedLibrary> serverLibrary;
    EntryPoints entryPoints;
    C_ManagerRegistry shared;
};

#endif
