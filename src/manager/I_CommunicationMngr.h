// The communication manager behind the exported functions: the interface of
// the back ends, one operation per exported function (those that depend on
// no back end are the registry's), and the factory that chooses the back end
// from WebSocket.AppName.
#ifndef I_COMMUNICATIONMNGR_H
#define I_COMMUNICATIONMNGR_H

#include <string>

class C_ManagerRegistry;

class I_CommunicationMngr
{
public:
    I_CommunicationMngr() = default;
    virtual ~I_CommunicationMngr() = default;

    I_CommunicationMngr(const I_CommunicationMngr&) = delete;
    I_CommunicationMngr& operator=(const I_CommunicationMngr&) = delete;

    // The state the back end shares with the other, and the operations of
    // InitialiseServerData, InitialiseClientData, isConnected,
    // ClientCreateLink and ClientGetApplicationCount.
    virtual C_ManagerRegistry& registry() = 0;

    virtual int Connect() = 0;
    virtual int Disconnect() = 0;
    // ClientCreateApplicationWithTitle with the title "@T" + `appName`.
    int ClientCreateApplication(const char* appName);
    virtual int ClientCreateApplicationWithTitle(const char* appName, const char* title) = 0;
    virtual int ClientGetApplicationFocus(const char* appName, bool* focus) = 0;
    virtual int ClientDestroyApplication(const char* appName) = 0;
    virtual int ClientSetApplicationTitle(const char* appName, const char* title) = 0;
    virtual int ClientSetEvent(const char* appName, int windowId, const char* typeName, const char* itemName) = 0;
    virtual int ClientAddListenerOnApplication(const char* appName) = 0;
    virtual int ClientAddListenerOnApplicationEx(const char* appName, char* listenerId) = 0;
    virtual int ClientAddListenerOnItem(const char* appName, int windowId, const char* itemName,
                                        const char* itemType, const char* eventType, char* listenerId) = 0;
    virtual int ClientRemoveListener(const char* listenerId) = 0;
    virtual int ClientGetLastCreatedWindowId(const char* appName) = 0;
    virtual int ClientCreateWindow(const char* appName, int* windowId, int windowStyle) = 0;
    virtual int ClientDestroyWindow(const char* appName, int windowId) = 0;
    virtual int ClientBuildScreen(const char* appName, const char* screenDescription, int windowId) = 0;
    virtual int ClientSetWindowTitle(const char* appName, int windowId, const char* title) = 0;
    virtual int ClientClearScreen(const char* appName, int windowId) = 0;
    virtual int ClientShowWindow(const char* appName, bool visible, int windowId) = 0;
    virtual int ClientUpdateScreenItems(const char* appName, const char* itemsDescription, int windowId) = 0;
    virtual int ClientAddScreenItems(const char* appName, const char* itemsDescription, const char* containerName,
                                     int windowId) = 0;
    virtual int ClientSetItem(const char* appName, const char* itemDescription, const char* containerName,
                              int windowId) = 0;
    virtual int ClientSelectItem(const char* appName, const char* itemName, bool selected, int windowId) = 0;
    virtual int ClientGetItemInfo(const char* appName, const char* itemName, char* itemInfo, int windowId,
                                  unsigned int* itemInfoSize) = 0;
    virtual int ClientResetItem(const char* appName, const char* itemName, int windowId) = 0;
    virtual int ClientDelScreenItem(const char* appName, const char* itemName, int windowId) = 0;
    virtual int ClientShowMsg(const char* appName, const char* title, const char* message) = 0;
    virtual int ClientChangeLanguage(const char* appName) = 0;
    virtual int ClientOpenDoc(const char* appName, const char* fileName, const char* repository, int displayType,
                              int xmlProcessing, char* documentId) = 0;
    virtual int ClientCloseDoc(const char* appName, const char* documentId) = 0;
    virtual int ServerWaitForUserAction(const char* appName, char* itemName, int windowId) = 0;
    virtual int ServerGetLastUserAction(const char* appName, char* itemName, int windowId) = 0;
    virtual int ServerClearUserActions(const char* appName, int windowId) = 0;
    virtual int ReleaseUserActionWait(const char* appName, int windowId) = 0;
    virtual int ServerWaitForEvent(const char* appName, int windowId, char* itemName, char* objectType,
                                   char* eventType) = 0;
    virtual int ServerGetLastEvent(const char* appName, int windowId, char* itemName, char* objectType,
                                   char* eventType) = 0;
    virtual int ServerClearEvents(const char* appName, int windowId) = 0;
    virtual int ServerReleaseEventWait(const char* appName, int windowId) = 0;

    // The library's unload, before the manager is destroyed: ends the waits
    // of the host threads inside an operation, so that they return, and
    // closes what the back end holds open. True when the waits were ended;
    // false when the back end cannot end them.
    virtual bool closeForUnload() = 0;

    // The manager, created once from WebSocket.AppName; null when the setting
    // names neither back end (every call then reads it again) and for good
    // once destroyInstance has run. Safe from any thread.
    static I_CommunicationMngr* createInstance();
    // Library unload: ends the manager's waits and closes its connections,
    // then destroys it once no host call is left inside it (a bounded wait;
    // a manager still in use after it is left alive). No manager is created
    // after it.
    static void destroyInstance();
};

#endif
