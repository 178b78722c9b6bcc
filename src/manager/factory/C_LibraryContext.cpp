#include "C_LibraryContext.h"

#include "C_LogTrace.h"
#include "C_Logger.h"
#include "C_ModulePaths.h"
#include "C_WebSocketClient.h"
#include "C_Wrapper_Lexor.h"
#include "I_CommunicationMngr.h"
#include "Platform.h"

void C_LibraryContext::attach(const void* module)
{
    C_ModulePaths::getInstance(module);
    C_Logger::getInstance();
    C_LogTrace::getInstance();
    I_CommunicationMngr::createInstance();
}

void C_LibraryContext::detach()
{
    // A host thread may still be inside an operation (a wait for the
    // server): the manager ends the waits it can and is destroyed only once
    // no call is left in it; the translation wrapper such a call may be
    // using likewise.
    I_CommunicationMngr::destroyInstance();
    if (qvz::platform::callsInProgress() == 0)
        C_Wrapper_Lexor::destroyInstance();
    if (!qvz::platform::mayDestroyProcessObjects())
    {
        // At exit the calls left write nothing more.
        C_Logger::closeAtExit();
        return;
    }
    qvz::platform::destroyLastingInstance<C_WebSocketClient>();
    qvz::platform::destroyLastingInstance<C_LogTrace>();
    C_Logger::destroyInstance();
    qvz::platform::destroyLastingInstance<C_ModulePaths>();
}
