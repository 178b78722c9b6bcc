// What the server reports of the operator: user actions and events, waited
// for, read again, released and cleared per application and window.
#include "C_WebSocketImpl.h"

int C_WebSocketImpl::ServerWaitForUserAction(const char*, char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerWaitForUserAction"), Gate::Silent);
}

int C_WebSocketImpl::ReleaseUserActionWait(const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ReleaseUserActionWait"), Gate::Silent);
}

int C_WebSocketImpl::ServerGetLastUserAction(const char*, char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerGetLastUserAction"), Gate::Silent);
}

int C_WebSocketImpl::ServerClearUserActions(const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerClearUserActions"), Gate::Silent);
}

int C_WebSocketImpl::ServerWaitForEvent(const char*, int, char*, char*, char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerWaitForEvent"), Gate::Silent);
}

int C_WebSocketImpl::ServerReleaseEventWait(const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerReleaseEventWait"), Gate::Silent);
}

int C_WebSocketImpl::ServerGetLastEvent(const char*, int, char*, char*, char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerGetLastEvent"), Gate::Silent);
}

int C_WebSocketImpl::ServerClearEvents(const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerClearEvents"), Gate::Silent);
}
