#include "I_CommunicationMngr.h"

#include "C_Guard.h"
#include "C_Logger.h"

I_CommunicationMngr::I_CommunicationMngr()
    : engineInitialised(false), clientDataInitialised(false), engineConnected(false), applicationCount(0)
{
    I_CommunicationMngr::ResetState();
}

I_CommunicationMngr::~I_CommunicationMngr() = default;

bool I_CommunicationMngr::closeForUnload()
{
    return false;
}

int I_CommunicationMngr::InitialiseServerData(std::string port, std::string address)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (engineInitialised && !engineConnected)
    {
        serverPort = std::move(port);
        serverAddress = std::move(address);
        return 0;
    }
    QVZ_LOG_WARN("I_CommunicationMngr::InitialiseServerData", "ECHEC de connexion");
    return 1;
}

int I_CommunicationMngr::InitialiseClientData(std::string key, std::string port, std::string address)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (engineInitialised && !engineConnected && !clientDataInitialised)
    {
        clientKey = std::move(key);
        clientPort = std::move(port);
        clientAddress = std::move(address);
        clientDataInitialised = true;
        return 0;
    }
    QVZ_LOG_WARN("I_CommunicationMngr::InitialiseClientData", "ECHEC de connexion");
    return 1;
}

int I_CommunicationMngr::isConnected()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!engineInitialised)
    {
        QVZ_LOG_WARN("I_CommunicationMngr::isConnected", "COM_ENGINE_SOAP_NOT_INITIALISED");
        return 6;
    }
    if (engineConnected)
        return 0;
    QVZ_LOG_WARN("I_CommunicationMngr::isConnected", "SOAP_NOT_CONNECTED");
    return 1;
}

int I_CommunicationMngr::ClientCreateLink(const char*, const char*, const char*, int)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return 1;
}

int I_CommunicationMngr::ClientGetApplicationCount()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return engineInitialised && engineConnected ? applicationCount : -1;
}

int I_CommunicationMngr::ClientCreateApplication(const char* appName)
{
    int result = 1;
    // The title copies the name, which may be longer than the memory left.
    C_Guard::run(QVZ_HERE("I_CommunicationMngr::ClientCreateApplication"), C_Guard::backEnd, [&] {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const std::string title = std::string("@T") + appName;
        result = ClientCreateApplicationWithTitle(appName, title.c_str());
    });
    return result;
}

void I_CommunicationMngr::ResetState()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    applicationCount = 0;
    engineInitialised = false;
    engineConnected = false;
    applicationRefCounts.clear();
    lastMainWindowIds.clear();
    applicationListenerIds.clear();
    applicationListeners.clear();
}

int I_CommunicationMngr::convertClientReturnCode(int status)
{
    switch (status)
    {
    case 1:
        return 0;
    case 204:
        return 204;
    case 300:
        return 4;
    default:
        return 1;
    }
}

int I_CommunicationMngr::convertServerReturnCode(int status)
{
    switch (status)
    {
    case 1:
        return 0;
    case 301:
        return 2;
    case 302:
        return 3;
    case 303:
        return 4;
    default:
        return 1;
    }
}
