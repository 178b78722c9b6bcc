// The library's entry point and its 43 exported functions. Each function logs
// its arguments, refuses missing required texts, forwards to the manager
// operation of the same name and logs the result.
#include "QVZIZUdad.h"

#include "C_Logger.h"
#include "C_ModulePaths.h"
#include "C_Wrapper_Lexor.h"
#include "I_CommunicationMngr.h"
#include "Platform.h"

#include <initializer_list>

namespace
{

const char* const kApplicationNull = "Application parameter can not be null";

// A required text: non-null and non-empty. A null one gets its FATAL line; an
// empty one is refused silently.
bool required(const char* function, const char* value, const char* fatalText)
{
    if (value == nullptr)
    {
        QVZ_LOG_FATAL(function, fatalText);
        return false;
    }
    return value[0] != '\0';
}

bool requiredApplication(const char* function, const char* appName)
{
    return required(function, appName, kApplicationNull);
}

// Every check runs, in parameter order (a braced list is evaluated left to
// right), so each missing text gets its line.
bool allOf(std::initializer_list<bool> checks)
{
    for (bool ok : checks)
        if (!ok)
            return false;
    return true;
}

int end(const char* function, int result)
{
    QVZ_LOG_DEBUG(function, "End QVZIZUdad Call - RetVal : " << result);
    return result;
}

} // namespace

#define QVZ_BEGIN(FUNCTION, FIELDS)                                                                                    \
    qvzWatchProcessExit();                                                                                             \
    QVZ_LOG_DEBUG(FUNCTION, "Begin QVZIZUdad Call" << FIELDS)

// Calls the manager operation when every check passed and the factory made a
// manager; the result stays at its default otherwise.
#define QVZ_FORWARD(CHECKS, DEFAULT, CALL)                                                                             \
    int result = (DEFAULT);                                                                                            \
    if (CHECKS)                                                                                                        \
        if (I_CommunicationMngr* manager = I_CommunicationMngr::createInstance())                                      \
            result = manager->CALL;

void qvzProcessAttach(const void* module)
{
    C_ModulePaths::getInstance(module);
    C_Logger::getInstance();
    I_CommunicationMngr::createInstance();
}

void qvzProcessDetach()
{
    C_Wrapper_Lexor::destroyInstance();
    I_CommunicationMngr::destroyInstance();
}

// The functions have C linkage through their declarations in QVZIZUdad.h.

int32_t InitialiseServerData(const char* serverPort, const char* serverAddress)
{
    QVZ_BEGIN("InitialiseServerData",
              " SoapServerPort : " << qvzText(serverPort) << " SoapServerAddress : " << qvzText(serverAddress));
    QVZ_FORWARD(true, 1, InitialiseServerData(serverPort ? serverPort : "", serverAddress ? serverAddress : ""));
    return end("InitialiseServerData", result);
}

int32_t InitialiseClientData(const char* key, const char* clientPort, const char* clientAddress)
{
    QVZ_BEGIN("InitialiseClientData", " Key : " << qvzText(key) << " SoapClientPort : " << qvzText(clientPort)
                                                << " SoapClientAddress : " << qvzText(clientAddress));
    QVZ_FORWARD(true, 1,
                InitialiseClientData(key ? key : "", clientPort ? clientPort : "", clientAddress ? clientAddress : ""));
    return end("InitialiseClientData", result);
}

int32_t Connect(void)
{
    QVZ_BEGIN("Connect", "");
    QVZ_FORWARD(true, 1, Connect());
    return end("Connect", result);
}

int32_t Disconnect(void)
{
    QVZ_BEGIN("Disconnect", "");
    QVZ_FORWARD(true, 1, Disconnect());
    return end("Disconnect", result);
}

int32_t isConnected(void)
{
    QVZ_BEGIN("isConnected", "");
    QVZ_FORWARD(true, 1, isConnected());
    return end("isConnected", result);
}

int32_t ClientCreateApplication(const char* appName)
{
    QVZ_BEGIN("ClientCreateApplication", " AppName : " << qvzText(appName));
    QVZ_FORWARD(requiredApplication("ClientCreateApplication", appName), 1, ClientCreateApplication(appName));
    return end("ClientCreateApplication", result);
}

int32_t ClientCreateApplicationWithTitle(const char* appName, const char* title)
{
    QVZ_BEGIN("ClientCreateApplicationWithTitle", " AppName : " << qvzText(appName) << " Title : " << qvzText(title));
    QVZ_FORWARD(requiredApplication("ClientCreateApplicationWithTitle", appName), 1,
                ClientCreateApplicationWithTitle(appName, title));
    return end("ClientCreateApplicationWithTitle", result);
}

int32_t ClientAddListenerOnApplication(const char* appName)
{
    QVZ_BEGIN("ClientAddListenerOnApplication", " AppName : " << qvzText(appName));
    QVZ_FORWARD(requiredApplication("ClientAddListenerOnApplication", appName), 1,
                ClientAddListenerOnApplication(appName));
    return end("ClientAddListenerOnApplication", result);
}

int32_t ClientAddListenerOnApplicationEx(const char* appName, char* listenerId)
{
    QVZ_BEGIN("ClientAddListenerOnApplicationEx", " AppName : " << qvzText(appName));
    QVZ_FORWARD(requiredApplication("ClientAddListenerOnApplicationEx", appName), 1,
                ClientAddListenerOnApplicationEx(appName, listenerId));
    return end("ClientAddListenerOnApplicationEx", result);
}

int32_t ClientAddListenerOnItem(const char* appName, int32_t windowId, const char* itemName, const char* itemType,
                                const char* eventType, char* listenerId)
{
    QVZ_BEGIN("ClientAddListenerOnItem",
              " AppName : " << qvzText(appName) << " WindowId : " << windowId << " ItemName : " << qvzText(itemName)
                            << " ItemType : " << qvzText(itemType) << " EventType : " << qvzText(eventType));
    QVZ_FORWARD(requiredApplication("ClientAddListenerOnItem", appName), 1,
                ClientAddListenerOnItem(appName, windowId, itemName, itemType, eventType, listenerId));
    return end("ClientAddListenerOnItem", result);
}

int32_t ClientRemoveListener(const char* listenerId)
{
    QVZ_BEGIN("ClientRemoveListener", " ListenerId : " << qvzText(listenerId));
    QVZ_FORWARD(required("ClientRemoveListener", listenerId, "ListenerId parameter can not be null"), 1,
                ClientRemoveListener(listenerId));
    return end("ClientRemoveListener", result);
}

int32_t ClientGetApplicationFocus(const char* appName, bool* focus)
{
    QVZ_BEGIN("ClientGetApplicationFocus", " AppName : " << qvzText(appName));
    QVZ_FORWARD(requiredApplication("ClientGetApplicationFocus", appName), 1,
                ClientGetApplicationFocus(appName, focus));
    return end("ClientGetApplicationFocus", result);
}

int32_t ClientDestroyApplication(const char* appName)
{
    QVZ_BEGIN("ClientDestroyApplication", " AppName : " << qvzText(appName));
    QVZ_FORWARD(requiredApplication("ClientDestroyApplication", appName), 1, ClientDestroyApplication(appName));
    return end("ClientDestroyApplication", result);
}

int32_t ClientGetApplicationCount(void)
{
    QVZ_BEGIN("ClientGetApplicationCount", "");
    QVZ_FORWARD(true, -1, ClientGetApplicationCount());
    return end("ClientGetApplicationCount", result);
}

int32_t ClientSetApplicationTitle(const char* appName, const char* title)
{
    QVZ_BEGIN("ClientSetApplicationTitle", " AppName : " << qvzText(appName) << " Title : " << qvzText(title));
    // A missing title is refused without a FATAL line.
    QVZ_FORWARD(
        allOf({requiredApplication("ClientSetApplicationTitle", appName), title != nullptr && title[0] != '\0'}), 1,
        ClientSetApplicationTitle(appName, title));
    return end("ClientSetApplicationTitle", result);
}

int32_t ClientCreateWindow(const char* appName, int32_t* windowId, int32_t windowStyle)
{
    QVZ_BEGIN("ClientCreateWindow", " AppName : " << qvzText(appName));
    QVZ_FORWARD(requiredApplication("ClientCreateWindow", appName), 1,
                ClientCreateWindow(appName, windowId, windowStyle));
    return end("ClientCreateWindow", result);
}

int32_t ClientGetLastCreatedWindowId(const char* appName)
{
    QVZ_BEGIN("ClientGetLastCreatedWindowId", " AppName : " << qvzText(appName));
    QVZ_FORWARD(requiredApplication("ClientGetLastCreatedWindowId", appName), -1,
                ClientGetLastCreatedWindowId(appName));
    return end("ClientGetLastCreatedWindowId", result);
}

int32_t ClientDestroyWindow(const char* appName, int32_t windowId)
{
    QVZ_BEGIN("ClientDestroyWindow", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(requiredApplication("ClientDestroyWindow", appName), 1, ClientDestroyWindow(appName, windowId));
    return end("ClientDestroyWindow", result);
}

int32_t ClientBuildScreen(const char* appName, const char* screenDescription, int32_t windowId)
{
    QVZ_BEGIN("ClientBuildScreen", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(
        allOf({requiredApplication("ClientBuildScreen", appName),
               required("ClientBuildScreen", screenDescription, "ScreenDescription parameter can not be null")}),
        1, ClientBuildScreen(appName, screenDescription, windowId));
    return end("ClientBuildScreen", result);
}

int32_t ClientSetWindowTitle(const char* appName, int32_t windowId, const char* title)
{
    QVZ_BEGIN("ClientSetWindowTitle",
              " AppName : " << qvzText(appName) << " WindowId : " << windowId << " Title : " << qvzText(title));
    QVZ_FORWARD(allOf({requiredApplication("ClientSetWindowTitle", appName),
                       required("ClientSetWindowTitle", title, "Title parameter can not be null")}),
                1, ClientSetWindowTitle(appName, windowId, title));
    return end("ClientSetWindowTitle", result);
}

int32_t ClientSetEvent(const char* appName, int32_t windowId, const char* typeName, const char* itemName)
{
    QVZ_BEGIN("ClientSetEvent", " AppName : " << qvzText(appName) << " WindowId : " << windowId << " TypeName : "
                                              << qvzText(typeName) << " ItemName : " << qvzText(itemName));
    QVZ_FORWARD(allOf({requiredApplication("ClientSetEvent", appName),
                       required("ClientSetEvent", typeName, "TypeName parameter can not be null"),
                       required("ClientSetEvent", itemName, "ItemName parameter can not be null")}),
                1, ClientSetEvent(appName, windowId, typeName, itemName));
    return end("ClientSetEvent", result);
}

int32_t ClientClearScreen(const char* appName, int32_t windowId)
{
    QVZ_BEGIN("ClientClearScreen", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(requiredApplication("ClientClearScreen", appName), 1, ClientClearScreen(appName, windowId));
    return end("ClientClearScreen", result);
}

int32_t ClientUpdateScreenItems(const char* appName, const char* itemsDescription, int32_t windowId)
{
    QVZ_BEGIN("ClientUpdateScreenItems", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(
        allOf({requiredApplication("ClientUpdateScreenItems", appName),
               required("ClientUpdateScreenItems", itemsDescription, "ItemsDescription parameter can not be null")}),
        1, ClientUpdateScreenItems(appName, itemsDescription, windowId));
    return end("ClientUpdateScreenItems", result);
}

int32_t ClientAddScreenItems(const char* appName, const char* itemsDescription, const char* containerName,
                             int32_t windowId)
{
    QVZ_BEGIN("ClientAddScreenItems", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(allOf({requiredApplication("ClientAddScreenItems", appName),
                       required("ClientAddScreenItems", itemsDescription, "ItemsDescription parameter can not be null"),
                       required("ClientAddScreenItems", containerName, "ContainerName parameter can not be null")}),
                1, ClientAddScreenItems(appName, itemsDescription, containerName, windowId));
    return end("ClientAddScreenItems", result);
}

int32_t ClientSetItem(const char* appName, const char* itemDescription, const char* containerName, int32_t windowId)
{
    QVZ_BEGIN("ClientSetItem", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(allOf({requiredApplication("ClientSetItem", appName),
                       required("ClientSetItem", itemDescription, "ItemDescription parameter can not be null"),
                       required("ClientSetItem", containerName, "ContainerName parameter can not be null")}),
                1, ClientSetItem(appName, itemDescription, containerName, windowId));
    return end("ClientSetItem", result);
}

int32_t ClientShowMsg(const char* appName, const char* title, const char* message)
{
    QVZ_BEGIN("ClientShowMsg", " AppName : " << qvzText(appName) << " Title : " << qvzText(title));
    QVZ_FORWARD(requiredApplication("ClientShowMsg", appName), 1, ClientShowMsg(appName, title, message));
    return end("ClientShowMsg", result);
}

int32_t ClientSelectItem(const char* appName, const char* itemName, bool selected, int32_t windowId)
{
    QVZ_BEGIN("ClientSelectItem", " AppName : " << qvzText(appName) << " ItemName : " << qvzText(itemName)
                                                << " Selected : " << (selected ? 1 : 0) << " WindowId : " << windowId);
    QVZ_FORWARD(allOf({requiredApplication("ClientSelectItem", appName),
                       required("ClientSelectItem", itemName, "ItemName parameter can not be null")}),
                1, ClientSelectItem(appName, itemName, selected, windowId));
    return end("ClientSelectItem", result);
}

int32_t ClientShowWindow(const char* appName, bool visible, int32_t windowId)
{
    QVZ_BEGIN("ClientShowWindow",
              " AppName : " << qvzText(appName) << " Visible : " << (visible ? 1 : 0) << " WindowId : " << windowId);
    QVZ_FORWARD(requiredApplication("ClientShowWindow", appName), 1, ClientShowWindow(appName, visible, windowId));
    return end("ClientShowWindow", result);
}

int32_t ClientGetItemInfo(const char* appName, const char* itemName, char* itemInfo, int32_t windowId,
                          uint32_t* itemInfoSize)
{
    QVZ_BEGIN("ClientGetItemInfo",
              " AppName : " << qvzText(appName) << " ItemName : " << qvzText(itemName) << " WindowId : " << windowId);
    QVZ_FORWARD(allOf({requiredApplication("ClientGetItemInfo", appName),
                       required("ClientGetItemInfo", itemName, "ItemName parameter can not be null")}),
                1, ClientGetItemInfo(appName, itemName, itemInfo, windowId, itemInfoSize));
    return end("ClientGetItemInfo", result);
}

int32_t ClientResetItem(const char* appName, const char* itemName, int32_t windowId)
{
    QVZ_BEGIN("ClientResetItem",
              " AppName : " << qvzText(appName) << " ItemName : " << qvzText(itemName) << " WindowId : " << windowId);
    QVZ_FORWARD(allOf({requiredApplication("ClientResetItem", appName),
                       required("ClientResetItem", itemName, "ItemName parameter can not be null")}),
                1, ClientResetItem(appName, itemName, windowId));
    return end("ClientResetItem", result);
}

int32_t ClientDelScreenItem(const char* appName, const char* itemName, int32_t windowId)
{
    QVZ_BEGIN("ClientDelScreenItem",
              " AppName : " << qvzText(appName) << " ItemName : " << qvzText(itemName) << " WindowId : " << windowId);
    QVZ_FORWARD(allOf({requiredApplication("ClientDelScreenItem", appName),
                       required("ClientDelScreenItem", itemName, "ItemName parameter can not be null")}),
                1, ClientDelScreenItem(appName, itemName, windowId));
    return end("ClientDelScreenItem", result);
}

int32_t ClientCreateLink(const char* appName, const char* item1, const char* item2, int32_t windowId)
{
    QVZ_BEGIN("ClientCreateLink", " AppName : " << qvzText(appName) << " Item1 : " << qvzText(item1)
                                                << " Item2 : " << qvzText(item2) << " WindowId : " << windowId);
    QVZ_FORWARD(true, 1, ClientCreateLink(appName, item1, item2, windowId));
    return end("ClientCreateLink", result);
}

int32_t ClientOpenDoc(const char* appName, const char* fileName, const char* repository, int32_t displayType,
                      int32_t xmlProcessing, char* documentId)
{
    QVZ_BEGIN("ClientOpenDoc", " AppName : " << qvzText(appName) << " FileName : " << qvzText(fileName)
                                             << " VDARepository : " << qvzText(repository) << " DisplayType : "
                                             << displayType << " XmlProcessing : " << xmlProcessing);
    QVZ_FORWARD(allOf({requiredApplication("ClientOpenDoc", appName),
                       required("ClientOpenDoc", fileName, "FileName parameter can not be null"),
                       required("ClientOpenDoc", repository, "VDARepository parameter can not be null")}),
                1, ClientOpenDoc(appName, fileName, repository, displayType, xmlProcessing, documentId));
    return end("ClientOpenDoc", result);
}

int32_t ClientCloseDoc(const char* appName, const char* documentId)
{
    QVZ_BEGIN("ClientCloseDoc", " AppName : " << qvzText(appName) << " DocumentId : " << qvzText(documentId));
    QVZ_FORWARD(allOf({requiredApplication("ClientCloseDoc", appName),
                       required("ClientCloseDoc", documentId, "DocId parameter can not be null")}),
                1, ClientCloseDoc(appName, documentId));
    return end("ClientCloseDoc", result);
}

int32_t ClientChangeLanguage(const char* appName)
{
    QVZ_BEGIN("ClientChangeLanguage", " AppName : " << qvzText(appName));
    QVZ_FORWARD(requiredApplication("ClientChangeLanguage", appName), 1, ClientChangeLanguage(appName));
    return end("ClientChangeLanguage", result);
}

int32_t ServerWaitForUserAction(const char* appName, char* itemName, int32_t windowId)
{
    QVZ_BEGIN("ServerWaitForUserAction", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(requiredApplication("ServerWaitForUserAction", appName), 1,
                ServerWaitForUserAction(appName, itemName, windowId));
    return end("ServerWaitForUserAction", result);
}

int32_t ReleaseUserActionWait(const char* appName, int32_t windowId)
{
    QVZ_BEGIN("ReleaseUserActionWait", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(requiredApplication("ReleaseUserActionWait", appName), 1, ReleaseUserActionWait(appName, windowId));
    return end("ReleaseUserActionWait", result);
}

int32_t ServerGetLastUserAction(const char* appName, char* itemName, int32_t windowId)
{
    QVZ_BEGIN("ServerGetLastUserAction", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(requiredApplication("ServerGetLastUserAction", appName), 1,
                ServerGetLastUserAction(appName, itemName, windowId));
    return end("ServerGetLastUserAction", result);
}

int32_t ServerClearUserActions(const char* appName, int32_t windowId)
{
    QVZ_BEGIN("ServerClearUserActions", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(requiredApplication("ServerClearUserActions", appName), 1, ServerClearUserActions(appName, windowId));
    return end("ServerClearUserActions", result);
}

int32_t ServerWaitForEvent(const char* appName, int32_t windowId, char* itemName, char* objectType, char* eventType)
{
    QVZ_BEGIN("ServerWaitForEvent", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(requiredApplication("ServerWaitForEvent", appName), 1,
                ServerWaitForEvent(appName, windowId, itemName, objectType, eventType));
    return end("ServerWaitForEvent", result);
}

int32_t ServerReleaseEventWait(const char* appName, int32_t windowId)
{
    QVZ_BEGIN("ServerReleaseEventWait", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(requiredApplication("ServerReleaseEventWait", appName), 1, ServerReleaseEventWait(appName, windowId));
    return end("ServerReleaseEventWait", result);
}

int32_t ServerGetLastEvent(const char* appName, int32_t windowId, char* itemName, char* objectType, char* eventType)
{
    QVZ_BEGIN("ServerGetLastEvent", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(requiredApplication("ServerGetLastEvent", appName), 1,
                ServerGetLastEvent(appName, windowId, itemName, objectType, eventType));
    return end("ServerGetLastEvent", result);
}

int32_t ServerClearEvents(const char* appName, int32_t windowId)
{
    QVZ_BEGIN("ServerClearEvents", " AppName : " << qvzText(appName) << " WindowId : " << windowId);
    QVZ_FORWARD(requiredApplication("ServerClearEvents", appName), 1, ServerClearEvents(appName, windowId));
    return end("ServerClearEvents", result);
}
