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
