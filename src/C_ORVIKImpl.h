// The legacy back end: forwards every operation to the MMI client library
// (libORVIKclient.so) and server library (libPelorusServer.so).
#ifndef C_ORVIKIMPL_H
#define C_ORVIKIMPL_H

#include "I_CommunicationMngr.h"

#include <memory>

// No method here takes the handle or key that the library calls need, so the implementation has to
// supply them. Argument order also differs from the library's: the window id often comes last here
// but directly after the application name there. Several neighbouring arguments are plain const
// char*, so the compiler does not notice two of them swapped when forwarding.
class C_ORVIKImpl : public I_CommunicationMngr
{
public:
    C_ORVIKImpl();
    ~C_ORVIKImpl() override;

    int Connect() override;
    int Disconnect() override;
    int ClientCreateApplicationWithTitle(const char* appName, const char* title) override;
    int ClientGetApplicationFocus(const char* appName, bool* focus) override;
    int ClientDestroyApplication(const char* appName) override;
    int ClientSetApplicationTitle(const char* appName, const char* title) override;
    int ClientSetEvent(const char* appName, int windowId, const char* typeName, const char* itemName) override;
    // Hands no listener id back, so the caller has nothing to pass to ClientRemoveListener(); the
    // Ex form below gives it one.
    int ClientAddListenerOnApplication(const char* appName) override;
    int ClientAddListenerOnApplicationEx(const char* appName, char* listenerId) override;
    // No buffer length is passed for listenerId, so the 1024 bytes of the host convention cannot
    // be checked here.
    int ClientAddListenerOnItem(const char* appName, int windowId, const char* itemName, const char* itemType, const char* eventType, char* listenerId) override;
    int ClientRemoveListener(const char* listenerId) override;
    // No library entry point answers this, so the id has to come from what this side remembers for
    // the application. With no output parameter, the return value must carry it.
    int ClientGetLastCreatedWindowId(const char* appName) override;
    // The library takes the style first and the id pointer last, the reverse of the order here.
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
    // *itemInfoSize must hold the size of itemInfo before the call, as the library takes its limit
    // from there.
    int ClientGetItemInfo(const char* appName, const char* itemName, char* itemInfo, int windowId, unsigned int* itemInfoSize) override;
    int ClientResetItem(const char* appName, const char* itemName, int windowId) override;
    int ClientDelScreenItem(const char* appName, const char* itemName, int windowId) override;
    int ClientShowMsg(const char* appName, const char* title, const char* message) override;
    int ClientChangeLanguage(const char* appName) override;
    int ClientOpenDoc(const char* appName, const char* fileName, const char* repository, int displayType, int xmlProcessing, char* documentId) override;
    int ClientCloseDoc(const char* appName, const char* documentId) override;
    // Blocks until the user acts or another thread calls ReleaseUserActionWait() for the same
    // application and window. A lock held across this wait and also needed by the release would
    // keep that thread out for good.
    int ServerWaitForUserAction(const char* appName, char* itemName, int windowId) override;
    int ServerGetLastUserAction(const char* appName, char* itemName, int windowId) override;
    int ServerClearUserActions(const char* appName, int windowId) override;
    int ReleaseUserActionWait(const char* appName, int windowId) override;
    // The library call also wants eight zeroed scratch bytes; they are absent from this signature,
    // so the implementation provides them.
    int ServerWaitForEvent(const char* appName, int windowId, char* itemName, char* objectType, char* eventType) override;
    int ServerGetLastEvent(const char* appName, int windowId, char* itemName, char* objectType, char* eventType) override;
    int ServerClearEvents(const char* appName, int windowId) override;
    // Ends waits for events only; a thread in ServerWaitForUserAction() needs the other release.
    int ServerReleaseEventWait(const char* appName, int windowId) override;
    void ResetState() override;

    void Initialise();
    void Uninitialise();
};

#endif
