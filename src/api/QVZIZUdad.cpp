// The library's entry point and its 43 exported functions. Each function logs
// its arguments, refuses missing required texts, forwards to the manager
// operation of the same name and logs the result. Nothing raised on the way
// reaches the host: a C caller cannot catch it.
#include "QVZIZUdad.h"

#include "C_Guard.h"
#include "C_LibraryContext.h"
#include "C_Logger.h"
#include "C_ManagerRegistry.h"
#include "C_ResultCode.h"
#include "I_CommunicationMngr.h"
#include "Platform.h"

#include <initializer_list>
#include <ostream>
#include <tuple>

namespace
{

// The back ends' codes are the header's.
static_assert(returnCode(C_ResultCode::Ok) == QVZ_OK && returnCode(C_ResultCode::Failed) == QVZ_FAILED &&
              returnCode(C_ResultCode::Timeout) == QVZ_TIMEOUT && returnCode(C_ResultCode::NoReport) == QVZ_NO_REPORT &&
              returnCode(C_ResultCode::BufferTooSmall) == QVZ_BUFFER_TOO_SMALL &&
              returnCode(C_ResultCode::AlreadyConnected) == QVZ_ALREADY_CONNECTED &&
              returnCode(C_ResultCode::NotInitialised) == QVZ_NOT_INITIALISED &&
              returnCode(C_ResultCode::ServerNotStarted) == QVZ_SERVER_NOT_STARTED &&
              returnCode(C_ResultCode::ApplicationExists) == QVZ_APPLICATION_EXISTS);

// A required text argument and the FATAL line written when it is null
// (nullptr: a null text is refused silently). An empty text is always refused
// silently.
struct Required
{
    // Borrowed from the host's argument for the length of the check; allPresent only reads it and
    // a Required never frees it.
    const char* value;
    // A string literal or nullptr in each use below, so the entries can be copied freely into the
    // list that forward receives.
    const char* fatalText;
};

// Pairs an application name with its FATAL text, so that the wording is the same for each function
// that lists the name as required.
Required application(const char* appName)
{
    return {appName, "Application parameter can not be null"};
}

// Out of line, so that the check below stays small enough to inline.
__attribute__((noinline, cold)) void refuseNull(const char* function, const char* fatalText)
{
    QVZ_LOG_FATAL(function, fatalText);
}

// Every text is checked, in parameter order, so each missing one gets its
// line.
inline bool allPresent(const char* function, std::initializer_list<Required> texts)
{
    // Starting from true lets a function with an empty list through: Connect passes {} and goes
    // straight on to the manager.
    bool present = true;
    for (const Required& text : texts)
    {
        // Logging and refusing are two separate tests. For ClientOpenDoc with a null appName, an
        // empty fileName and a null repository, this writes the Application line and the
        // VDARepository line, nothing for the file name, and the result is false.
        if (text.value == nullptr && text.fatalText != nullptr)
            refuseNull(function, text.fatalText);
        // The null test has to stand first, because the second half reads the first character.
        // Only that character counts, so a text made of one space is accepted.
        if (text.value == nullptr || text.value[0] == '\0')
            present = false;
    }
    return present;
}

// Used where a missing text is no reason to refuse the call: the manager then gets "" in place of
// null. The result is either the caller's own pointer or a literal with static lifetime, so it
// needs no release.
const char* orEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// A value as the Begin line writes it: a null text as "[null]", a flag as 1
// or 0.
const char* printable(const char* text)
{
    return qvzText(text);
}

// The printable overloads must stay above the operator<< that calls them. Their argument types are
// built in, so argument-dependent lookup would not find an overload declared further down.
int printable(bool flag)
{
    return flag ? 1 : 0;
}

// Without this exact match a number would convert to bool and be logged as 1 or 0. A uint32_t
// field would convert equally well to bool and to int32_t and would not compile; it needs an
// overload of its own.
int printable(int32_t number)
{
    return number;
}

// The fields of a Begin line, labels and values in turn, written only when
// DEBUG is on.
template <typename... Parts>
struct Fields
{
    // References, not copies: they point at the exported function's parameters and at literals.
    // They stay valid because the Fields object is built inside the call to forward and used only
    // until that call ends; do not keep one longer.
    std::tuple<const Parts&...> parts;
};

template <typename... Parts>
Fields<Parts...> fields(const Parts&... parts)
{
    // Nothing is formatted here. std::tie only collects references, so a call with DEBUG off does
    // not pay for turning its arguments into text.
    return Fields<Parts...>{std::tie(parts...)};
}

// Taking Fields as one streamable value lets forward put a whole argument list, of whatever length
// and types, into a single log expression.
template <typename... Parts>
std::ostream& operator<<(std::ostream& line, const Fields<Parts...>& written)
{
    // The comma fold writes the parts strictly from left to right, labels and values alike going
    // through printable. An appName of "Main" and a windowId of 3 give " AppName : Main WindowId :
    // 3". With no parts the fold is empty and nothing is written.
    std::apply([&line](const Parts&... parts) { ((line << printable(parts)), ...); }, written.parts);
    return line;
}

// Counted before the detach step's flag is read, so that the detach step,
// which sets the flag before it reads the count, either sees the call or the
// call sees the flag. From the flag on (an exit handler registered before
// the library was loaded, or a host thread, may still call in) calls are
// refused: the statics the library's code relies on go after the detach step.
class CallInProgress
{
public:
    // The count is raised even for a call that will be turned away. That can only make the detach
    // step more careful, never less.
    CallInProgress() { qvz::platform::callBegins(); }
    // Runs on each way out of forward, the early return after detach included, so that every raise
    // is matched by exactly one lowering.
    ~CallInProgress() { qvz::platform::callEnds(); }
    // A copy would lower the count a second time for one raise, and the detach step could then
    // read zero while a call is still running.
    CallInProgress(const CallInProgress&) = delete;
    CallInProgress& operator=(const CallInProgress&) = delete;

    bool admitted() const { return !qvz::platform::detachBegun(); }
};

// An operation of the back end, or of the state it shares with the other.
template <typename... Params, typename... Args>
inline int invoke(I_CommunicationMngr& manager, int (I_CommunicationMngr::*operation)(Params...),
                  const Args&... args)
{
    return (manager.*operation)(args...);
}

template <typename... Params, typename... Args>
inline int invoke(I_CommunicationMngr& manager, int (C_ManagerRegistry::*operation)(Params...), const Args&... args)
{
    return (manager.registry().*operation)(args...);
}

// The frame of every exported function: Begin line, checks of the required
// texts, the manager's operation when the factory made a manager, End line.
// The result stays at its default when the operation is not called or when
// anything throws (logged at FATAL by the guard). A call still in progress
// when the detach step began returns its default without its End line: at
// exit, log4cxx's statics may be going.
// Inlined into each exported function: the call and its frame cost as much
// as the rest of a quick operation's path.
template <typename... Parts, typename Operation, typename... Args>
__attribute__((always_inline)) inline int32_t
forward(const char* function, int32_t defaultResult, const Fields<Parts...>& beginFields,
        std::initializer_list<Required> texts, Operation operation, const Args&... args) noexcept
{
    // Once the detach step has begun a call is not even counted: host threads
    // that keep calling must not keep the count the detach step waits on from
    // reaching zero.
    if (qvz::platform::detachBegun())
        return defaultResult;
    const CallInProgress call;
    if (!call.admitted())
        return defaultResult;
    qvzWatchProcessExit();
    int32_t result = defaultResult;
    // Looked up once for both lines: with DEBUG off a call then costs the
    // logger no more than two level checks.
    const C_Logger* logger = nullptr;
    C_Guard::run(QVZ_HERE(function), C_Guard::backEnd, [&] {
        logger = &C_Logger::getLogger();
        QVZ_LOG_WITH(logger->logger(), Debug, QVZ_HERE(function), "Begin QVZIZUdad Call" << beginFields);
        if (allPresent(function, texts))
            if (I_CommunicationMngr* manager = I_CommunicationMngr::createInstance())
                result = invoke(*manager, operation, args...);
    });
    if (!call.admitted())
        return defaultResult;
    C_Guard::run(QVZ_HERE(function), C_Guard::backEnd, [&] {
        QVZ_LOG_WITH((logger != nullptr ? *logger : C_Logger::getLogger()).logger(), Debug, QVZ_HERE(function),
                     "End QVZIZUdad Call - RetVal : " << result);
    });
    return result;
}

} // namespace

void qvzProcessAttach(const void* module)
{
    C_Guard::run(QVZ_HERE("qvzProcessAttach"), C_Guard::backEnd, [module] { C_LibraryContext::attach(module); });
}

void qvzProcessDetach()
{
    C_Guard::run(QVZ_HERE("qvzProcessDetach"), C_Guard::backEnd, [] { C_LibraryContext::detach(); });
}

// The functions have C linkage through their declarations in QVZIZUdad.h.

int32_t InitialiseServerData(const char* serverPort, const char* serverAddress)
{
    return forward("InitialiseServerData", 1,
                   fields(" SoapServerPort : ", serverPort, " SoapServerAddress : ", serverAddress), {},
                   &C_ManagerRegistry::InitialiseServerData, orEmpty(serverPort), orEmpty(serverAddress));
}

int32_t InitialiseClientData(const char* key, const char* clientPort, const char* clientAddress)
{
    return forward("InitialiseClientData", 1,
                   fields(" Key : ", key, " SoapClientPort : ", clientPort, " SoapClientAddress : ", clientAddress), {},
                   &C_ManagerRegistry::InitialiseClientData, orEmpty(key), orEmpty(clientPort),
                   orEmpty(clientAddress));
}

int32_t Connect(void)
{
    // With no fields, texts or arguments the parameter packs are empty, and the Begin line is the
    // bare text without anything after it.
    return forward("Connect", 1, fields(), {}, &I_CommunicationMngr::Connect);
}

int32_t Disconnect(void)
{
    return forward("Disconnect", 1, fields(), {}, &I_CommunicationMngr::Disconnect);
}

int32_t isConnected(void)
{
    return forward("isConnected", 1, fields(), {}, &C_ManagerRegistry::isConnected);
}

int32_t ClientCreateApplication(const char* appName)
{
    return forward("ClientCreateApplication", 1, fields(" AppName : ", appName), {application(appName)},
                   &I_CommunicationMngr::ClientCreateApplication, appName);
}

int32_t ClientCreateApplicationWithTitle(const char* appName, const char* title)
{
    // Only the name is required. A null title goes on to the manager as it is, whereas
    // ClientSetApplicationTitle refuses it.
    return forward("ClientCreateApplicationWithTitle", 1, fields(" AppName : ", appName, " Title : ", title),
                   {application(appName)}, &I_CommunicationMngr::ClientCreateApplicationWithTitle, appName, title);
}

int32_t ClientAddListenerOnApplication(const char* appName)
{
    return forward("ClientAddListenerOnApplication", 1, fields(" AppName : ", appName), {application(appName)},
                   &I_CommunicationMngr::ClientAddListenerOnApplication, appName);
}

int32_t ClientAddListenerOnApplicationEx(const char* appName, char* listenerId)
{
    // listenerId is a buffer of the caller's for output, so it is neither checked nor logged. When
    // the call is refused it keeps its former content.
    return forward("ClientAddListenerOnApplicationEx", 1, fields(" AppName : ", appName), {application(appName)},
                   &I_CommunicationMngr::ClientAddListenerOnApplicationEx, appName, listenerId);
}

int32_t ClientAddListenerOnItem(const char* appName, int32_t windowId, const char* itemName, const char* itemType,
                                const char* eventType, char* listenerId)
{
    // Of the texts only appName is required. The item and event texts may be null; they then show
    // as "[null]" in the Begin line and are passed on unchanged.
    return forward("ClientAddListenerOnItem", 1,
                   fields(" AppName : ", appName, " WindowId : ", windowId, " ItemName : ", itemName,
                          " ItemType : ", itemType, " EventType : ", eventType),
                   {application(appName)}, &I_CommunicationMngr::ClientAddListenerOnItem, appName, windowId, itemName,
                   itemType, eventType, listenerId);
}

int32_t ClientRemoveListener(const char* listenerId)
{
    // The outer braces are the list and the inner ones its single entry, a text with its FATAL
    // line. No application name is involved.
    return forward("ClientRemoveListener", 1, fields(" ListenerId : ", listenerId),
                   {{listenerId, "ListenerId parameter can not be null"}}, &I_CommunicationMngr::ClientRemoveListener,
                   listenerId);
}

int32_t ClientGetApplicationFocus(const char* appName, bool* focus)
{
    // focus is not touched when the call is refused, so the caller has to look at the return value
    // before reading it.
    return forward("ClientGetApplicationFocus", 1, fields(" AppName : ", appName), {application(appName)},
                   &I_CommunicationMngr::ClientGetApplicationFocus, appName, focus);
}

int32_t ClientDestroyApplication(const char* appName)
{
    return forward("ClientDestroyApplication", 1, fields(" AppName : ", appName), {application(appName)},
                   &I_CommunicationMngr::ClientDestroyApplication, appName);
}

int32_t ClientGetApplicationCount(void)
{
    return forward("ClientGetApplicationCount", -1, fields(), {}, &C_ManagerRegistry::ClientGetApplicationCount);
}

int32_t ClientSetApplicationTitle(const char* appName, const char* title)
{
    // A missing title is refused without a FATAL line.
    return forward("ClientSetApplicationTitle", 1, fields(" AppName : ", appName, " Title : ", title),
                   {application(appName), {title, nullptr}}, &I_CommunicationMngr::ClientSetApplicationTitle, appName,
                   title);
}

int32_t ClientCreateWindow(const char* appName, int32_t* windowId, int32_t windowStyle)
{
    // windowId is an output and is left out of the Begin line. It keeps its old value unless the
    // operation runs.
    return forward("ClientCreateWindow", 1, fields(" AppName : ", appName), {application(appName)},
                   &I_CommunicationMngr::ClientCreateWindow, appName, windowId, windowStyle);
}

int32_t ClientGetLastCreatedWindowId(const char* appName)
{
    // As with the count, the return value carries data, so -1 and not 1 marks a call that was not
    // carried out.
    return forward("ClientGetLastCreatedWindowId", -1, fields(" AppName : ", appName), {application(appName)},
                   &I_CommunicationMngr::ClientGetLastCreatedWindowId, appName);
}

int32_t ClientDestroyWindow(const char* appName, int32_t windowId)
{
    return forward("ClientDestroyWindow", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName)}, &I_CommunicationMngr::ClientDestroyWindow, appName, windowId);
}

int32_t ClientBuildScreen(const char* appName, const char* screenDescription, int32_t windowId)
{
    // The description is required but not logged. An empty one makes the call return 1 without a
    // FATAL line, so the Begin and End lines are then the only trace.
    return forward("ClientBuildScreen", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName), {screenDescription, "ScreenDescription parameter can not be null"}},
                   &I_CommunicationMngr::ClientBuildScreen, appName, screenDescription, windowId);
}

int32_t ClientSetWindowTitle(const char* appName, int32_t windowId, const char* title)
{
    // An empty title is refused as well, so this function cannot be used to blank a window's
    // title.
    return forward("ClientSetWindowTitle", 1,
                   fields(" AppName : ", appName, " WindowId : ", windowId, " Title : ", title),
                   {application(appName), {title, "Title parameter can not be null"}},
                   &I_CommunicationMngr::ClientSetWindowTitle, appName, windowId, title);
}

int32_t ClientSetEvent(const char* appName, int32_t windowId, const char* typeName, const char* itemName)
{
    // The list follows the parameter order, which is also the order of the FATAL lines: with both
    // typeName and itemName null, the TypeName line comes first.
    return forward(
        "ClientSetEvent", 1,
        fields(" AppName : ", appName, " WindowId : ", windowId, " TypeName : ", typeName, " ItemName : ", itemName),
        {application(appName),
         {typeName, "TypeName parameter can not be null"},
         {itemName, "ItemName parameter can not be null"}},
        &I_CommunicationMngr::ClientSetEvent, appName, windowId, typeName, itemName);
}

int32_t ClientClearScreen(const char* appName, int32_t windowId)
{
    return forward("ClientClearScreen", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName)}, &I_CommunicationMngr::ClientClearScreen, appName, windowId);
}

int32_t ClientUpdateScreenItems(const char* appName, const char* itemsDescription, int32_t windowId)
{
    return forward("ClientUpdateScreenItems", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName), {itemsDescription, "ItemsDescription parameter can not be null"}},
                   &I_CommunicationMngr::ClientUpdateScreenItems, appName, itemsDescription, windowId);
}

int32_t ClientAddScreenItems(const char* appName, const char* itemsDescription, const char* containerName,
                             int32_t windowId)
{
    // containerName must not be empty either; "" cannot be used to mean that there is no
    // container.
    return forward("ClientAddScreenItems", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName),
                    {itemsDescription, "ItemsDescription parameter can not be null"},
                    {containerName, "ContainerName parameter can not be null"}},
                   &I_CommunicationMngr::ClientAddScreenItems, appName, itemsDescription, containerName, windowId);
}

int32_t ClientSetItem(const char* appName, const char* itemDescription, const char* containerName, int32_t windowId)
{
    return forward("ClientSetItem", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName),
                    {itemDescription, "ItemDescription parameter can not be null"},
                    {containerName, "ContainerName parameter can not be null"}},
                   &I_CommunicationMngr::ClientSetItem, appName, itemDescription, containerName, windowId);
}

int32_t ClientShowMsg(const char* appName, const char* title, const char* message)
{
    // The message is neither checked nor logged, and the title is only logged; both may reach the
    // manager as null.
    return forward("ClientShowMsg", 1, fields(" AppName : ", appName, " Title : ", title), {application(appName)},
                   &I_CommunicationMngr::ClientShowMsg, appName, title, message);
}

int32_t ClientSelectItem(const char* appName, const char* itemName, bool selected, int32_t windowId)
{
    // selected keeps its type bool through fields, so the overload for flags is chosen and the
    // line shows 1 or 0.
    return forward(
        "ClientSelectItem", 1,
        fields(" AppName : ", appName, " ItemName : ", itemName, " Selected : ", selected, " WindowId : ", windowId),
        {application(appName), {itemName, "ItemName parameter can not be null"}},
        &I_CommunicationMngr::ClientSelectItem, appName, itemName, selected, windowId);
}

int32_t ClientShowWindow(const char* appName, bool visible, int32_t windowId)
{
    return forward("ClientShowWindow", 1,
                   fields(" AppName : ", appName, " Visible : ", visible, " WindowId : ", windowId),
                   {application(appName)}, &I_CommunicationMngr::ClientShowWindow, appName, visible, windowId);
}

int32_t ClientGetItemInfo(const char* appName, const char* itemName, char* itemInfo, int32_t windowId,
                          uint32_t* itemInfoSize)
{
    // itemInfo and itemInfoSize belong to the caller and are handed on with windowId between them.
    // Neither is read, checked or logged here.
    return forward("ClientGetItemInfo", 1,
                   fields(" AppName : ", appName, " ItemName : ", itemName, " WindowId : ", windowId),
                   {application(appName), {itemName, "ItemName parameter can not be null"}},
                   &I_CommunicationMngr::ClientGetItemInfo, appName, itemName, itemInfo, windowId, itemInfoSize);
}

int32_t ClientResetItem(const char* appName, const char* itemName, int32_t windowId)
{
    return forward("ClientResetItem", 1,
                   fields(" AppName : ", appName, " ItemName : ", itemName, " WindowId : ", windowId),
                   {application(appName), {itemName, "ItemName parameter can not be null"}},
                   &I_CommunicationMngr::ClientResetItem, appName, itemName, windowId);
}

int32_t ClientDelScreenItem(const char* appName, const char* itemName, int32_t windowId)
{
    return forward("ClientDelScreenItem", 1,
                   fields(" AppName : ", appName, " ItemName : ", itemName, " WindowId : ", windowId),
                   {application(appName), {itemName, "ItemName parameter can not be null"}},
                   &I_CommunicationMngr::ClientDelScreenItem, appName, itemName, windowId);
}

int32_t ClientCreateLink(const char* appName, const char* item1, const char* item2, int32_t windowId)
{
    return forward("ClientCreateLink", 1,
                   fields(" AppName : ", appName, " Item1 : ", item1, " Item2 : ", item2, " WindowId : ", windowId), {},
                   &C_ManagerRegistry::ClientCreateLink, appName, item1, item2, windowId);
}

int32_t ClientOpenDoc(const char* appName, const char* fileName, const char* repository, int32_t displayType,
                      int32_t xmlProcessing, char* documentId)
{
    // documentId is an output and therefore absent from both the log fields and the required
    // texts.
    return forward("ClientOpenDoc", 1,
                   fields(" AppName : ", appName, " FileName : ", fileName, " VDARepository : ", repository,
                          " DisplayType : ", displayType, " XmlProcessing : ", xmlProcessing),
                   {application(appName),
                    {fileName, "FileName parameter can not be null"},
                    {repository, "VDARepository parameter can not be null"}},
                   &I_CommunicationMngr::ClientOpenDoc, appName, fileName, repository, displayType, xmlProcessing,
                   documentId);
}

int32_t ClientCloseDoc(const char* appName, const char* documentId)
{
    // Here the document id is an input, so it is required, unlike the output buffer of the same
    // name in ClientOpenDoc.
    return forward("ClientCloseDoc", 1, fields(" AppName : ", appName, " DocumentId : ", documentId),
                   {application(appName), {documentId, "DocId parameter can not be null"}},
                   &I_CommunicationMngr::ClientCloseDoc, appName, documentId);
}

int32_t ClientChangeLanguage(const char* appName)
{
    return forward("ClientChangeLanguage", 1, fields(" AppName : ", appName), {application(appName)},
                   &I_CommunicationMngr::ClientChangeLanguage, appName);
}

int32_t ServerWaitForUserAction(const char* appName, char* itemName, int32_t windowId)
{
    // For as long as the operation waits, the call stays counted. A detach in the meantime finds a
    // count above zero and leaves the translation wrapper alone.
    return forward("ServerWaitForUserAction", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName)}, &I_CommunicationMngr::ServerWaitForUserAction, appName, itemName, windowId);
}

int32_t ReleaseUserActionWait(const char* appName, int32_t windowId)
{
    return forward("ReleaseUserActionWait", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName)}, &I_CommunicationMngr::ReleaseUserActionWait, appName, windowId);
}

int32_t ServerGetLastUserAction(const char* appName, char* itemName, int32_t windowId)
{
    return forward("ServerGetLastUserAction", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName)}, &I_CommunicationMngr::ServerGetLastUserAction, appName, itemName, windowId);
}

int32_t ServerClearUserActions(const char* appName, int32_t windowId)
{
    return forward("ServerClearUserActions", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName)}, &I_CommunicationMngr::ServerClearUserActions, appName, windowId);
}

int32_t ServerWaitForEvent(const char* appName, int32_t windowId, char* itemName, char* objectType, char* eventType)
{
    // The three buffers have the same type, so exchanging two of them would compile without a
    // word; keep them in the order of the manager's operation.
    return forward("ServerWaitForEvent", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName)}, &I_CommunicationMngr::ServerWaitForEvent, appName, windowId, itemName,
                   objectType, eventType);
}

int32_t ServerReleaseEventWait(const char* appName, int32_t windowId)
{
    return forward("ServerReleaseEventWait", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName)}, &I_CommunicationMngr::ServerReleaseEventWait, appName, windowId);
}

int32_t ServerGetLastEvent(const char* appName, int32_t windowId, char* itemName, char* objectType, char* eventType)
{
    // Takes its arguments in the same order as ServerWaitForEvent, and the buffers are likewise
    // untouched when the call is refused.
    return forward("ServerGetLastEvent", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName)}, &I_CommunicationMngr::ServerGetLastEvent, appName, windowId, itemName,
                   objectType, eventType);
}

int32_t ServerClearEvents(const char* appName, int32_t windowId)
{
    return forward("ServerClearEvents", 1, fields(" AppName : ", appName, " WindowId : ", windowId),
                   {application(appName)}, &I_CommunicationMngr::ServerClearEvents, appName, windowId);
}
