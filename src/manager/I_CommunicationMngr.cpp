#include "I_CommunicationMngr.h"

#include "C_Guard.h"
#include "C_Logger.h"

int I_CommunicationMngr::ClientCreateApplication(const char* appName)
{
    int result = 1;
    // The title copies the name, which may be longer than the memory left.
    C_Guard::run(QVZ_HERE("I_CommunicationMngr::ClientCreateApplication"), C_Guard::backEnd, [&] {
        const std::string title = std::string("@T") + appName;
        result = ClientCreateApplicationWithTitle(appName, title.c_str());
    });
    return result;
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
