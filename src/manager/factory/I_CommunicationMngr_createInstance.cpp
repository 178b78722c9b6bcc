// The factory: the one manager, of the back end that WebSocket.AppName names.
// Adding a back end changes this file only.
#include "I_CommunicationMngr.h"

#include "C_Logger.h"
#include "C_ModulePaths.h"
#include "C_ORVIKImpl.h"
#include "C_STOOL.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/IniFileConfiguration.h>

I_CommunicationMngr* I_CommunicationMngr::s_instance = nullptr;

std::string I_CommunicationMngr::readBackEndName()
{
    std::string name = "none";
    try
    {
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> settings(
            new Poco::Util::IniFileConfiguration(C_ModulePaths::absolutePath("QVZIZUdad.ini")));
        name = settings->getString("WebSocket.AppName", name);
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("I_CommunicationMngr::createInstance", "ZIZUdad config failure " << e.displayText());
    }
    return C_STOOL::toLower(name);
}

I_CommunicationMngr* I_CommunicationMngr::createInstance()
{
    if (s_instance != nullptr)
        return s_instance;

    const std::string name = readBackEndName();
    if (name == "none")
        s_instance = new C_ORVIKImpl();
    else
        QVZ_LOG_ERROR("I_CommunicationMngr::createInstance", "ZIZUdad AppName config failure");
    return s_instance;
}

void I_CommunicationMngr::destroyInstance()
{
    delete s_instance;
    s_instance = nullptr;
}
