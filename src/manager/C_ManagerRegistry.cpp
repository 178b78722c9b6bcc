/*
 * Holds the connection settings and the applications' sessions, and lets operations through
 * according to two flags, initialised and connected. Settings are accepted only between the two
 * states. A session is made when first asked for and shared by pointer, so clearing the map
 * retires it without destroying it under a user that still holds it.
 */
#include "C_ManagerRegistry.h"

#include "C_Logger.h"
#include "C_ResultCode.h"

int C_ManagerRegistry::InitialiseServerData(std::string port, std::string address)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // May be repeated until the connection is made; the last port and address count.
    if (engineInitialised && !engineConnected)
    {
        serverPort = std::move(port);
        serverAddress = std::move(address);
        return returnCode(C_ResultCode::Ok);
    }
    QVZ_LOG_WARN("I_CommunicationMngr::InitialiseServerData", "ECHEC de connexion");
    return returnCode(C_ResultCode::Failed);
}

int C_ManagerRegistry::InitialiseClientData(std::string key, std::string port, std::string address)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Unlike the server data, these are taken once: a further call fails while
    // `clientDataInitialised` is set.
    if (engineInitialised && !engineConnected && !clientDataInitialised)
    {
        clientKey = std::move(key);
        clientPort = std::move(port);
        clientAddress = std::move(address);
        clientDataInitialised = true;
        return returnCode(C_ResultCode::Ok);
    }
    QVZ_LOG_WARN("I_CommunicationMngr::InitialiseClientData", "ECHEC de connexion");
    return returnCode(C_ResultCode::Failed);
}

int C_ManagerRegistry::isConnected()
{
    if (!engineInitialised)
    {
        QVZ_LOG_WARN("I_CommunicationMngr::isConnected", "COM_ENGINE_SOAP_NOT_INITIALISED");
        return returnCode(C_ResultCode::NotInitialised);
    }
    if (engineConnected)
        return returnCode(C_ResultCode::Ok);
    QVZ_LOG_WARN("I_CommunicationMngr::isConnected", "SOAP_NOT_CONNECTED");
    return returnCode(C_ResultCode::Failed);
}

int C_ManagerRegistry::ClientCreateLink(const char*, const char*, const char*, int)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return returnCode(C_ResultCode::Failed);
}

int C_ManagerRegistry::ClientGetApplicationCount()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // -1 tells a closed gate from a connected engine with 0 applications.
    return engineInitialised && engineConnected ? applicationCount : -1;
}

C_ApplicationSession& C_ManagerRegistry::session(const std::string& app)
{
    // The map keeps its own pointer, so the reference outlives the temporary one, but only until
    // clearApplications unless the caller shares the session.
    return *sharedSession(app);
}

std::shared_ptr<C_ApplicationSession> C_ManagerRegistry::sharedSession(const std::string& app)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A new name gets an empty pointer in the map, which is then filled in place through the
    // reference.
    std::shared_ptr<C_ApplicationSession>& found = sessions[app];
    if (!found)
        found = std::make_shared<C_ApplicationSession>(app);
    return found;
}

C_ApplicationSession* C_ManagerRegistry::findSession(const std::string& app)
{
    // Takes no lock itself: the caller holds `mutex` for the search and while it uses the plain
    // pointer.
    const auto found = sessions.find(app);
    return found != sessions.end() ? found->second.get() : nullptr;
}

void C_ManagerRegistry::clearApplications()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    applicationCount = 0;
    // Marked before the map lets go of them, as afterwards the sessions still in use can't be
    // reached from here.
    for (const auto& entry : sessions)
        entry.second->retired = true;
    sessions.clear();
}

void C_ManagerRegistry::reset()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    engineInitialised = false;
    engineConnected = false;
    // Locks `mutex` a second time on this thread, which is why it must be recursive.
    clearApplications();
}
