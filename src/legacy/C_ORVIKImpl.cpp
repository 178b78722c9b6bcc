#include "C_ORVIKImpl.h"

#include "C_Logger.h"
#include "C_ModulePaths.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/SharedLibrary.h>
#include <Poco/Util/IniFileConfiguration.h>

#include <cstring>
#include <exception>
#include <sstream>

namespace {

// The default of MMI.Password; deployments set their own.
const char* const kDefaultPassword = "qzvx";

// Flags of ORVIKclientAddListenerEx.
const int kApplicationListener = 0x1000000;
const int kItemListener = 0x100000;

// Size of the handle and listener id buffers the libraries fill (29
// characters and the zero).
const std::size_t kIdBufferSize = 30;

// The text the library wrote into one of our id buffers; bounded, in case it
// left no zero.
std::string idText(const char* buffer)
{
    return std::string(buffer, strnlen(buffer, kIdBufferSize));
}

// "C_ORVIKImpl::ClientBuildScreen" -> "ClientBuildScreen".
const char* operationName(const char* location)
{
    const char* separator = std::strrchr(location, ':');
    return separator != nullptr ? separator + 1 : location;
}

} // namespace

C_ORVIKImpl::C_ORVIKImpl()
{
    C_ORVIKImpl::ResetState();
    Initialise();
}

C_ORVIKImpl::~C_ORVIKImpl()
{
    Uninitialise();
}

template <typename Body>
bool C_ORVIKImpl::guard(const char* location, Body&& body)
{
    try
    {
        body();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL(location, "Exception ZIZUdad failure : " << e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_FATAL(location, "std Exception ZIZUdad failure : " << e.what());
    }
    catch (...)
    {
        QVZ_LOG_FATAL(location, "Unknown Exception ZIZUdad failure");
    }
    return false;
}

template <typename Call>
int C_ORVIKImpl::forward(const char* location, Side side, Lines lines, Call&& call)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!engineInitialised)
        return 6;
    if (!engineConnected)
        return 1;
    int status = side == Side::Server ? -1 : 207;
    guard(location, [&] {
        status = call();
        if (status == 1)
        {
            if (lines == Lines::DebugOkErrorNok)
                QVZ_LOG_DEBUG(location, operationName(location) << " OK");
            else
                QVZ_LOG_INFO(location, operationName(location) << " OK");
        }
        else if (lines != Lines::InfoOk)
        {
            QVZ_LOG_ERROR(location, operationName(location) << " NOK");
        }
    });
    return side == Side::Server ? convertServerReturnCode(status) : convertClientReturnCode(status);
}

template <typename Call>
int C_ORVIKImpl::forwardWait(const char* location, Call&& call)
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    if (!engineInitialised)
        return 6;
    if (!engineConnected)
        return 1;
    int status = -1;
    guard(location, [&] {
        const std::string key = clientKey;
        const EntryPoints fn = m_fn;
        // The library blocks until it has a report; ReleaseUserActionWait,
        // ServerReleaseEventWait and the other operations must get the mutex
        // meanwhile.
        lock.unlock();
        status = call(fn, key.c_str());
        if (status == 1)
            QVZ_LOG_INFO(location, operationName(location) << " OK");
        else
            QVZ_LOG_ERROR(location, operationName(location) << " NOK");
    });
    return convertServerReturnCode(status);
}

void C_ORVIKImpl::Initialise()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    try
    {
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> settings(
            new Poco::Util::IniFileConfiguration(C_ModulePaths::absolutePath("QVZIZUdad.ini")));
        clientKey = settings->getString("MMI.Key", "Key");
        clientPort = settings->getString("MMI.ClientPort", "8099");
        serverPort = settings->getString("MMI.ServerPort", "8085");
        clientAddress = settings->getString("MMI.ClientAddress", "127.0.0.1");
        serverAddress = settings->getString("MMI.ServerAddress", "127.0.0.1");
        clientLibraryName = settings->getString("MMI.LibClient", "libORVIKclient.so");
        serverLibraryName = settings->getString("MMI.LibServer", "libPelorusServer.so");
        clientLogin = settings->getString("MMI.Login", "log");
        clientPassword = settings->getString("MMI.Password", kDefaultPassword);
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_ORVIKImpl::Initialise", "ZIZUdad config failure " << e.displayText());
    }

    m_clientLibrary.reset(new Poco::SharedLibrary);
    m_serverLibrary.reset(new Poco::SharedLibrary);
    loadLibrary(*m_clientLibrary, clientLibraryName, "Load Client Library Manual failure: ",
                "Load Client Library Auto failure: ");
    loadLibrary(*m_serverLibrary, serverLibraryName, "Load Server Library failure: ",
                "Load Server Library Auto failure: ");
    if (!m_clientLibrary->isLoaded() || !m_serverLibrary->isLoaded())
        return;

    try
    {
        resolveEntryPoints();
        engineInitialised = true;
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_ORVIKImpl::Initialise", "ZIZUdad symbol failure: " << e.displayText());
        ResetState();
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_FATAL("C_ORVIKImpl::Initialise", "std Exception : " << e.what());
        ResetState();
    }
    catch (...)
    {
        QVZ_LOG_FATAL("C_ORVIKImpl::Initialise", "Unknown Exception");
        ResetState();
    }
}

// First beside libQVZIZUdad.so (or where a path names it), then by the bare
// name through the system's search order.
void C_ORVIKImpl::loadLibrary(Poco::SharedLibrary& library, const std::string& name, const char* manualFailure,
                              const char* autoFailure)
{
    // The system loader takes an empty name for the host program itself; a
    // missing MMI.LibClient/LibServer must fail like any missing library.
    const auto load = [&](const std::string& path) {
        if (name.empty())
            throw Poco::LibraryLoadException("empty library name");
        library.load(path, Poco::SharedLibrary::SHLIB_LOCAL);
    };
    try
    {
        load(C_ModulePaths::absolutePath(name));
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_ORVIKImpl::Initialise", manualFailure << e.displayText());
    }
    if (library.isLoaded())
        return;
    try
    {
        load(name);
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_ORVIKImpl::Initialise", autoFailure << e.displayText());
    }
}

namespace {

template <typename Function>
void resolve(Poco::SharedLibrary& library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(library.getSymbol(name));
}

} // namespace

void C_ORVIKImpl::resolveEntryPoints()
{
    Poco::SharedLibrary& client = *m_clientLibrary;
    Poco::SharedLibrary& server = *m_serverLibrary;
    resolve(client, "ORVIKclientConnectEx", m_fn.ORVIKclientConnectEx);
    resolve(client, "ORVIKclientDisconnect", m_fn.ORVIKclientDisconnect);
    resolve(client, "ORVIKclientCreateApplication", m_fn.ORVIKclientCreateApplication);
    resolve(client, "ORVIKclientCreateAppWithTitle", m_fn.ORVIKclientCreateAppWithTitle);
    resolve(client, "ORVIKclientDestroyApplication", m_fn.ORVIKclientDestroyApplication);
    resolve(client, "ORVIKclientSetAppTitle", m_fn.ORVIKclientSetAppTitle);
    resolve(client, "ORVIKclientCreateWindow", m_fn.ORVIKclientCreateWindow);
    resolve(client, "ORVIKclientDestroyWindow", m_fn.ORVIKclientDestroyWindow);
    resolve(client, "ORVIKclientBuildScreen", m_fn.ORVIKclientBuildScreen);
    resolve(client, "ORVIKclientShowWindow", m_fn.ORVIKclientShowWindow);
    resolve(client, "ORVIKclientSetWndTitle", m_fn.ORVIKclientSetWndTitle);
    resolve(client, "ORVIKclientAddListener", m_fn.ORVIKclientAddListener);
    resolve(client, "ORVIKclientAddListenerEx", m_fn.ORVIKclientAddListenerEx);
    resolve(client, "ORVIKclientRemoveListener", m_fn.ORVIKclientRemoveListener);
    resolve(client, "ORVIKclientSetEvent", m_fn.ORVIKclientSetEvent);
    resolve(client, "ORVIKclientClearScreen", m_fn.ORVIKclientClearScreen);
    resolve(client, "ORVIKclientShowMsg", m_fn.ORVIKclientShowMsg);
    resolve(client, "ORVIKclientUpdateScreenItems", m_fn.ORVIKclientUpdateScreenItems);
    resolve(client, "ORVIKclientAddScreenItems", m_fn.ORVIKclientAddScreenItems);
    resolve(client, "ORVIKclientSetItem", m_fn.ORVIKclientSetItem);
    resolve(client, "ORVIKclientSelectItem", m_fn.ORVIKclientSelectItem);
    resolve(client, "ORVIKclientGetItemInfo", m_fn.ORVIKclientGetItemInfo);
    resolve(client, "ORVIKclientResetItem", m_fn.ORVIKclientResetItem);
    resolve(client, "ORVIKclientDelScreenItem", m_fn.ORVIKclientDelScreenItem);
    resolve(client, "ORVIKclientChangeLanguage", m_fn.ORVIKclientChangeLanguage);
    resolve(client, "ORVIKclientOpenDoc", m_fn.ORVIKclientOpenDoc);
    resolve(client, "ORVIKclientCloseDoc", m_fn.ORVIKclientCloseDoc);
    resolve(client, "ORVIKclientGetApplicationFocus", m_fn.ORVIKclientGetApplicationFocus);
    resolve(server, "PLserverConnect", m_fn.PLserverConnect);
    resolve(server, "PLserverDisconnect", m_fn.PLserverDisconnect);
    resolve(server, "PLserverWaitForUserAction", m_fn.PLserverWaitForUserAction);
    resolve(server, "PLserverGetLastUserAction", m_fn.PLserverGetLastUserAction);
    resolve(server, "PLserverClearUserActions", m_fn.PLserverClearUserActions);
    resolve(server, "PLserverReleaseUserActionWait", m_fn.PLserverReleaseUserActionWait);
    resolve(server, "PLserverWaitForEvent", m_fn.PLserverWaitForEvent);
    resolve(server, "PLserverGetLastEvent", m_fn.PLserverGetLastEvent);
    resolve(server, "PLserverClearEvents", m_fn.PLserverClearEvents);
    resolve(server, "PLserverReleaseEventWait", m_fn.PLserverReleaseEventWait);
}

void C_ORVIKImpl::Uninitialise()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ResetState();
    const auto unload = [](std::unique_ptr<Poco::SharedLibrary>& library, const char* failure) {
        if (!library)
            return;
        try
        {
            library->unload();
        }
        catch (const Poco::Exception& e)
        {
            QVZ_LOG_FATAL("C_ORVIKImpl::Uninitialise", failure << e.displayText());
        }
        library.reset();
    };
    unload(m_clientLibrary, "ZIZUdad client unload failure: ");
    unload(m_serverLibrary, "ZIZUdad server unload failure: ");
}

void C_ORVIKImpl::ResetState()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    I_CommunicationMngr::ResetState();
    m_fn = EntryPoints();
}

void C_ORVIKImpl::clearRegistry()
{
    applicationCount = 0;
    applicationRefCounts.clear();
    lastMainWindowIds.clear();
    applicationListenerIds.clear();
    applicationListeners.clear();
}

std::string C_ORVIKImpl::listenerAddress() const
{
    return clientAddress + ":" + clientPort;
}

int C_ORVIKImpl::Connect()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    int status = 1;
    int result = 1;
    const bool completed = guard("C_ORVIKImpl::Connect", [&] {
        if (!engineInitialised)
        {
            QVZ_LOG_WARN("C_ORVIKImpl::Connect", "COM_ENGINE_SOAP_NOT_INITIALISED");
            result = 6;
            return;
        }
        if (engineConnected)
        {
            QVZ_LOG_WARN("C_ORVIKImpl::Connect", "COM_ENGINE_SOAP_ALREADY_CONNECTED");
            result = 5;
            return;
        }
        // The leading decimal digits: "80x" listens on port 80. Without any,
        // there is no port to give the server library.
        int port = 0;
        std::istringstream portText(clientPort);
        if (!(portText >> port))
        {
            QVZ_LOG_ERROR("C_ORVIKImpl::Connect", "Invalid client port : " << clientPort);
            result = 7;
            return;
        }
        if (m_fn.PLserverConnect(clientKey.c_str(), port) != 1)
        {
            QVZ_LOG_WARN("C_ORVIKImpl::Connect", "COM_ENGINE_SOAP_START_SERVER_ERROR");
            result = 7;
            return;
        }
        char handle[kIdBufferSize] = {0};
        status = m_fn.ORVIKclientConnectEx((serverAddress + ":" + serverPort).c_str(), clientLogin.c_str(),
                                           clientPassword.c_str(), handle);
        clientHandle = idText(handle);
        if (status == 1)
        {
            clearRegistry();
            engineConnected = true;
            QVZ_LOG_DEBUG("C_ORVIKImpl::Connect", "SUCCES de connexion");
        }
        result = convertClientReturnCode(status);
    });
    // After an exception: the status held, unconverted.
    return completed ? result : status;
}

int C_ORVIKImpl::Disconnect()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    int status = 1;
    int result = 1;
    const bool completed = guard("C_ORVIKImpl::Disconnect", [&] {
        QVZ_LOG_DEBUG("C_ORVIKImpl::Disconnect", "Disconnecting");
        if (!engineInitialised)
        {
            QVZ_LOG_WARN("C_ORVIKImpl::Disconnect", "COM_ENGINE_SOAP_NOT_INITIALISED");
            result = 6;
            return;
        }
        if (!engineConnected)
        {
            QVZ_LOG_WARN("C_ORVIKImpl::Disconnect", "SOAP_NOT_CONNECTED");
            result = 1;
            return;
        }
        status = m_fn.ORVIKclientDisconnect(clientHandle.c_str());
        if (status != 1)
        {
            result = convertClientReturnCode(status);
            return;
        }
        // The client side is gone even if the server library refuses.
        status = m_fn.PLserverDisconnect(clientKey.c_str());
        if (status != 1)
        {
            result = convertServerReturnCode(status);
            return;
        }
        clearRegistry();
        engineConnected = false;
        QVZ_LOG_DEBUG("C_ORVIKImpl::Disconnect", "SUCCES de d\xe9" "connexion");
        result = 0;
    });
    // After an exception: the status held, unconverted.
    return completed ? result : status;
}

int C_ORVIKImpl::addApplicationListener(const char* appName, char* listenerId)
{
    return m_fn.ORVIKclientAddListenerEx(clientHandle.c_str(), 1, 0, listenerAddress().c_str(), 0, appName, -1, 0,
                                         kApplicationListener, 0, nullptr, nullptr, listenerId);
}

int C_ORVIKImpl::ClientCreateApplicationWithTitle(const char* appName, const char* title)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!engineInitialised)
        return 6;
    if (!engineConnected)
        return 1;
    int status = 207;
    guard("C_ORVIKImpl::ClientCreateApplicationWithTitle", [&] {
        const auto entry = applicationRefCounts.emplace(appName, 0);
        if (entry.second)
            lastMainWindowIds[appName] = -1;
        int& count = entry.first->second;
        if (count == 0)
        {
            status = m_fn.ORVIKclientCreateAppWithTitle(clientHandle.c_str(), appName, title);
            if (status == 1)
            {
                char listenerId[kIdBufferSize] = {0};
                status = addApplicationListener(appName, listenerId);
                applicationListenerIds[appName] = idText(listenerId);
            }
        }
        else
        {
            status = 1;
        }
        if (status == 1)
        {
            ++applicationCount;
            ++count;
        }
    });
    return convertClientReturnCode(status);
}

int C_ORVIKImpl::ClientDestroyApplication(const char* appName)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!engineInitialised)
        return 6;
    if (!engineConnected)
        return 1;
    int status = 207;
    guard("C_ORVIKImpl::ClientDestroyApplication", [&] {
        const auto entry = applicationRefCounts.find(appName);
        if (entry == applicationRefCounts.end() || entry->second <= 0)
            return;
        int& count = entry->second;
        if (count == 1)
        {
            // Return codes of the removals (0 each when done) OR-ed with the
            // library's status (1 when done): 1 when everything went.
            status = ClientRemoveListener(applicationListenerIds[appName].c_str());
            const auto listeners = applicationListeners.find(appName);
            if (listeners != applicationListeners.end())
            {
                for (const std::string& id : listeners->second)
                    status |= ClientRemoveListener(id.c_str());
                applicationListeners.erase(listeners);
            }
            const int destroyed = m_fn.ORVIKclientDestroyApplication(clientHandle.c_str(), appName);
            status |= destroyed;
            // A failed removal (1) would turn the library's refusal (0) into
            // 1, a destruction reported done; the library's status stands.
            if (destroyed != 1 && status == 1)
                status = destroyed;
        }
        else
        {
            status = 1;
        }
        if (status == 1)
        {
            --count;
            if (applicationCount > 0)
                --applicationCount;
        }
    });
    return convertClientReturnCode(status);
}

int C_ORVIKImpl::ClientSetApplicationTitle(const char* appName, const char* title)
{
    return forward("C_ORVIKImpl::ClientSetApplicationTitle", Side::Client, Lines::InfoOkErrorNok,
                   [&] { return m_fn.ORVIKclientSetAppTitle(clientHandle.c_str(), appName, title); });
}

int C_ORVIKImpl::ClientGetApplicationFocus(const char* appName, bool* focus)
{
    return forward("C_ORVIKImpl::ClientGetApplicationFocus", Side::Client, Lines::InfoOk,
                   [&] { return m_fn.ORVIKclientGetApplicationFocus(clientHandle.c_str(), appName, focus); });
}

int C_ORVIKImpl::warnedGate(const char* location) const
{
    if (!engineInitialised)
    {
        QVZ_LOG_WARN(location, "COM_ENGINE_SOAP_NOT_INITIALISED");
        return 6;
    }
    if (!engineConnected)
    {
        QVZ_LOG_WARN(location, "SOAP_NOT_CONNECTED");
        return 1;
    }
    return 0;
}

int C_ORVIKImpl::ClientAddListenerOnApplicationEx(const char* appName, char* listenerId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (const int closed = warnedGate("C_ORVIKImpl::ClientAddListenerOnApplicationEx"))
        return closed;
    int status = 207;
    guard("C_ORVIKImpl::ClientAddListenerOnApplicationEx",
          [&] { status = addApplicationListener(appName, listenerId); });
    return convertClientReturnCode(status);
}

int C_ORVIKImpl::ClientAddListenerOnApplication(const char* appName)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (const int closed = warnedGate("C_ORVIKImpl::ClientAddListenerOnApplication"))
        return closed;
    int result = 1;
    guard("C_ORVIKImpl::ClientAddListenerOnApplication", [&] {
        char listenerId[kIdBufferSize] = {0};
        result = ClientAddListenerOnApplicationEx(appName, listenerId);
        if (result == 0)
            applicationListeners[appName].push_back(idText(listenerId));
    });
    return result;
}

int C_ORVIKImpl::ClientAddListenerOnItem(const char* appName, int windowId, const char* itemName,
                                         const char* itemType, const char* eventType, char* listenerId)
{
    return forward("C_ORVIKImpl::ClientAddListenerOnItem", Side::Client, Lines::InfoOk, [&] {
        return m_fn.ORVIKclientAddListenerEx(clientHandle.c_str(), 1, 0, listenerAddress().c_str(), 0, itemName,
                                             windowId, 0, kItemListener, 0, itemType, eventType, listenerId);
    });
}

int C_ORVIKImpl::ClientRemoveListener(const char* listenerId)
{
    return forward("C_ORVIKImpl::ClientRemoveListener", Side::Client, Lines::InfoOk,
                   [&] { return m_fn.ORVIKclientRemoveListener(clientHandle.c_str(), listenerId); });
}

int C_ORVIKImpl::ClientGetLastCreatedWindowId(const char* appName)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    int windowId = -1;
    guard("C_ORVIKImpl::ClientGetLastCreatedWindowId", [&] {
        const auto entry = lastMainWindowIds.find(appName);
        if (entry != lastMainWindowIds.end())
            windowId = entry->second;
    });
    return windowId;
}

int C_ORVIKImpl::ClientCreateWindow(const char* appName, int* windowId, int windowStyle)
{
    return forward("C_ORVIKImpl::ClientCreateWindow", Side::Client, Lines::DebugOkErrorNok, [&] {
        if (windowId == nullptr)
            return 207;
        const int status = m_fn.ORVIKclientCreateWindow(clientHandle.c_str(), appName, windowStyle, windowId);
        // Style 0 is the application's standard window.
        if (status == 1 && windowStyle == 0)
            lastMainWindowIds[appName] = *windowId;
        return status;
    });
}

int C_ORVIKImpl::ClientDestroyWindow(const char* appName, int windowId)
{
    return forward("C_ORVIKImpl::ClientDestroyWindow", Side::Client, Lines::DebugOkErrorNok,
                   [&] { return m_fn.ORVIKclientDestroyWindow(clientHandle.c_str(), appName, windowId); });
}

int C_ORVIKImpl::ClientBuildScreen(const char* appName, const char* screenDescription, int windowId)
{
    return forward("C_ORVIKImpl::ClientBuildScreen", Side::Client, Lines::DebugOkErrorNok, [&] {
        return m_fn.ORVIKclientBuildScreen(clientHandle.c_str(), appName, windowId, screenDescription);
    });
}

int C_ORVIKImpl::ClientShowWindow(const char* appName, bool visible, int windowId)
{
    return forward("C_ORVIKImpl::ClientShowWindow", Side::Client, Lines::DebugOkErrorNok,
                   [&] { return m_fn.ORVIKclientShowWindow(clientHandle.c_str(), appName, windowId, visible); });
}

int C_ORVIKImpl::ClientSetWindowTitle(const char* appName, int windowId, const char* title)
{
    return forward("C_ORVIKImpl::ClientSetWindowTitle", Side::Client, Lines::DebugOkErrorNok,
                   [&] { return m_fn.ORVIKclientSetWndTitle(clientHandle.c_str(), appName, windowId, title); });
}

int C_ORVIKImpl::ClientSetEvent(const char* appName, int windowId, const char* typeName, const char* itemName)
{
    return forward("C_ORVIKImpl::ClientSetEvent", Side::Client, Lines::DebugOkErrorNok, [&] {
        return m_fn.ORVIKclientSetEvent(clientHandle.c_str(), appName, windowId, typeName, itemName);
    });
}

int C_ORVIKImpl::ClientClearScreen(const char* appName, int windowId)
{
    return forward("C_ORVIKImpl::ClientClearScreen", Side::Client, Lines::DebugOkErrorNok,
                   [&] { return m_fn.ORVIKclientClearScreen(clientHandle.c_str(), appName, windowId); });
}

int C_ORVIKImpl::ClientShowMsg(const char* appName, const char* title, const char* message)
{
    return forward("C_ORVIKImpl::ClientShowMsg", Side::Client, Lines::DebugOkErrorNok,
                   [&] { return m_fn.ORVIKclientShowMsg(clientHandle.c_str(), appName, title, message); });
}

int C_ORVIKImpl::ClientUpdateScreenItems(const char* appName, const char* itemsDescription, int windowId)
{
    return forward("C_ORVIKImpl::ClientUpdateScreenItems", Side::Client, Lines::DebugOkErrorNok, [&] {
        return m_fn.ORVIKclientUpdateScreenItems(clientHandle.c_str(), appName, windowId, itemsDescription);
    });
}

int C_ORVIKImpl::ClientAddScreenItems(const char* appName, const char* itemsDescription, const char* containerName,
                                      int windowId)
{
    return forward("C_ORVIKImpl::ClientAddScreenItems", Side::Client, Lines::DebugOkErrorNok, [&] {
        return m_fn.ORVIKclientAddScreenItems(clientHandle.c_str(), appName, windowId, itemsDescription,
                                              containerName);
    });
}

int C_ORVIKImpl::ClientSetItem(const char* appName, const char* itemDescription, const char* containerName,
                               int windowId)
{
    return forward("C_ORVIKImpl::ClientSetItem", Side::Client, Lines::DebugOkErrorNok, [&] {
        return m_fn.ORVIKclientSetItem(clientHandle.c_str(), appName, windowId, itemDescription, containerName);
    });
}

int C_ORVIKImpl::ClientSelectItem(const char* appName, const char* itemName, bool selected, int windowId)
{
    return forward("C_ORVIKImpl::ClientSelectItem", Side::Client, Lines::DebugOkErrorNok, [&] {
        return m_fn.ORVIKclientSelectItem(clientHandle.c_str(), appName, windowId, itemName, selected);
    });
}

int C_ORVIKImpl::ClientGetItemInfo(const char* appName, const char* itemName, char* itemInfo, int windowId,
                                   unsigned int* itemInfoSize)
{
    return forward("C_ORVIKImpl::ClientGetItemInfo", Side::Client, Lines::DebugOkErrorNok, [&] {
        return m_fn.ORVIKclientGetItemInfo(clientHandle.c_str(), appName, windowId, itemName, itemInfo,
                                           itemInfoSize);
    });
}

int C_ORVIKImpl::ClientResetItem(const char* appName, const char* itemName, int windowId)
{
    return forward("C_ORVIKImpl::ClientResetItem", Side::Client, Lines::DebugOkErrorNok,
                   [&] { return m_fn.ORVIKclientResetItem(clientHandle.c_str(), appName, windowId, itemName); });
}

int C_ORVIKImpl::ClientDelScreenItem(const char* appName, const char* itemName, int windowId)
{
    return forward("C_ORVIKImpl::ClientDelScreenItem", Side::Client, Lines::DebugOkErrorNok,
                   [&] { return m_fn.ORVIKclientDelScreenItem(clientHandle.c_str(), appName, windowId, itemName); });
}

int C_ORVIKImpl::ClientChangeLanguage(const char* appName)
{
    return forward("C_ORVIKImpl::ClientChangeLanguage", Side::Client, Lines::DebugOkErrorNok,
                   [&] { return m_fn.ORVIKclientChangeLanguage(clientHandle.c_str(), appName); });
}

int C_ORVIKImpl::ClientOpenDoc(const char* appName, const char* fileName, const char* repository, int displayType,
                               int xmlProcessing, char* documentId)
{
    return forward("C_ORVIKImpl::ClientOpenDoc", Side::Client, Lines::DebugOkErrorNok, [&] {
        return m_fn.ORVIKclientOpenDoc(clientHandle.c_str(), appName, fileName, repository, displayType,
                                       xmlProcessing, documentId);
    });
}

int C_ORVIKImpl::ClientCloseDoc(const char* appName, const char* documentId)
{
    return forward("C_ORVIKImpl::ClientCloseDoc", Side::Client, Lines::DebugOkErrorNok,
                   [&] { return m_fn.ORVIKclientCloseDoc(clientHandle.c_str(), appName, documentId); });
}

int C_ORVIKImpl::ServerWaitForUserAction(const char* appName, char* itemName, int windowId)
{
    return forwardWait("C_ORVIKImpl::ServerWaitForUserAction", [&](const EntryPoints& fn, const char* key) {
        return fn.PLserverWaitForUserAction(key, appName, windowId, itemName);
    });
}

int C_ORVIKImpl::ServerGetLastUserAction(const char* appName, char* itemName, int windowId)
{
    return forward("C_ORVIKImpl::ServerGetLastUserAction", Side::Server, Lines::InfoOkErrorNok,
                   [&] { return m_fn.PLserverGetLastUserAction(clientKey.c_str(), appName, windowId, itemName); });
}

int C_ORVIKImpl::ServerClearUserActions(const char* appName, int windowId)
{
    return forward("C_ORVIKImpl::ServerClearUserActions", Side::Server, Lines::InfoOkErrorNok,
                   [&] { return m_fn.PLserverClearUserActions(clientKey.c_str(), appName, windowId); });
}

int C_ORVIKImpl::ReleaseUserActionWait(const char* appName, int windowId)
{
    return forward("C_ORVIKImpl::ReleaseUserActionWait", Side::Server, Lines::InfoOkErrorNok,
                   [&] { return m_fn.PLserverReleaseUserActionWait(clientKey.c_str(), appName, windowId); });
}

int C_ORVIKImpl::ServerWaitForEvent(const char* appName, int windowId, char* itemName, char* objectType,
                                    char* eventType)
{
    return forwardWait("C_ORVIKImpl::ServerWaitForEvent", [&](const EntryPoints& fn, const char* key) {
        int64_t scratch = 0;
        return fn.PLserverWaitForEvent(key, appName, windowId, &scratch, itemName, objectType, eventType);
    });
}

int C_ORVIKImpl::ServerGetLastEvent(const char* appName, int windowId, char* itemName, char* objectType,
                                    char* eventType)
{
    return forward("C_ORVIKImpl::ServerGetLastEvent", Side::Server, Lines::InfoOkErrorNok, [&] {
        int64_t scratch = 0;
        return m_fn.PLserverGetLastEvent(clientKey.c_str(), appName, windowId, &scratch, itemName, objectType,
                                         eventType);
    });
}

int C_ORVIKImpl::ServerClearEvents(const char* appName, int windowId)
{
    return forward("C_ORVIKImpl::ServerClearEvents", Side::Server, Lines::InfoOkErrorNok,
                   [&] { return m_fn.PLserverClearEvents(clientKey.c_str(), appName, windowId); });
}

int C_ORVIKImpl::ServerReleaseEventWait(const char* appName, int windowId)
{
    return forward("C_ORVIKImpl::ServerReleaseEventWait", Side::Server, Lines::InfoOkErrorNok,
                   [&] { return m_fn.PLserverReleaseEventWait(clientKey.c_str(), appName, windowId); });
}
