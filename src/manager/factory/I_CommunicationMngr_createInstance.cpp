// The factory: the one manager, of the back end that WebSocket.AppName names.
// Adding a back end changes this file only.
#include "I_CommunicationMngr.h"

#include "C_Logger.h"
#include "C_ModulePaths.h"
#include "C_ORVIKImpl.h"
#include "C_STOOL.h"
#include "C_WebSocketClient.h"
#include "C_WebSocketImpl.h"
#include "Platform.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/IniFileConfiguration.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

// Read without the lock once set; the lock makes the creation, and the reading
// of the settings while there is none, one caller's at a time. None of the
// three has a destructor: they stay valid until the library is unmapped.
std::atomic<I_CommunicationMngr*> instance{nullptr};
std::mutex creation;
bool destroyed = false; // under `creation`

const char* const kSettingsFile = "QVZIZUdad.ini";

// How long the unload waits for host threads to leave a back end whose waits
// it has ended.
const std::chrono::milliseconds kCallsLeaveWait{2000};

// The back-end name WebSocket.AppName selects, lower-cased ("none" when the
// settings cannot be read).
std::string readBackEndName()
{
    std::string name = "none";
    try
    {
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> settings(
            new Poco::Util::IniFileConfiguration(C_ModulePaths::settingsPath(kSettingsFile)));
        name = settings->getString("WebSocket.AppName", name);
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("I_CommunicationMngr::createInstance", "ZIZUdad config failure " << e.displayText());
    }
    return C_STOOL::toLower(name);
}

} // namespace

I_CommunicationMngr* I_CommunicationMngr::createInstance()
{
    if (I_CommunicationMngr* manager = instance.load(std::memory_order_acquire))
        return manager;

    std::lock_guard<std::mutex> lock(creation);
    if (destroyed)
        return nullptr;
    if (I_CommunicationMngr* manager = instance.load(std::memory_order_relaxed))
        return manager;
    const std::string name = readBackEndName();
    // The client is made before the back end that uses it, so that the
    // detach step, which takes the library's objects down in the reverse
    // order of their making, destroys it after the back end.
    if (name == "all")
        instance.store(
            new C_WebSocketImpl(C_ModulePaths::settingsPath(kSettingsFile), C_WebSocketClient::getInstance()),
            std::memory_order_release);
    else if (name == "none")
        instance.store(new C_ORVIKImpl(), std::memory_order_release);
    else
        QVZ_LOG_ERROR("I_CommunicationMngr::createInstance", "ZIZUdad AppName config failure");
    return instance.load(std::memory_order_relaxed);
}

void I_CommunicationMngr::destroyInstance()
{
    I_CommunicationMngr* manager = nullptr;
    {
        std::lock_guard<std::mutex> lock(creation);
        destroyed = true;
        manager = instance.exchange(nullptr);
    }
    if (manager == nullptr)
        return;
    // Host threads may still be inside an operation, waiting for a server.
    // A back end that can end their waits does (the WebSocket back end also
    // closes its connections, so that no receive thread outlives the
    // library) and the threads get a while to leave; the legacy libraries'
    // waits cannot be ended. A manager that a thread is still inside is left
    // as it is rather than freed under it.
    const bool waitsEnded = manager->closeForUnload();
    if (qvz::platform::awaitCallsEnded(waitsEnded ? kCallsLeaveWait : std::chrono::milliseconds(0)))
        delete manager;
}
