// The operations this back end does not offer yet: screens and items,
// listeners, the server side's user actions and events, documents and the
// display language. Each passes the gate as the finished operation will,
// then fails with 1 and says so, so that a host learns why.
#include "C_WebSocketImpl.h"

#include "C_Logger.h"

#include <cstring>

int C_WebSocketImpl::notAvailableYet(const C_LogLocation& where, Gate kind)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (const int closed = gate(where, kind))
        return closed;
    // "C_WebSocketImpl::ClientBuildScreen" -> "ClientBuildScreen".
    const char* operation = std::strrchr(where.method, ':') + 1;
    QVZ_LOG_AT_LOCATION(Error, where, operation << " is not available on the WebSocket back end yet");
    return 1;
}

int C_WebSocketImpl::ClientSetEvent(const char*, int, const char*, const char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientSetEvent"), Gate::Silent);
}

int C_WebSocketImpl::ClientAddListenerOnApplication(const char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientAddListenerOnApplication"), Gate::Logged);
}

int C_WebSocketImpl::ClientAddListenerOnApplicationEx(const char*, char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientAddListenerOnApplicationEx"), Gate::Logged);
}

int C_WebSocketImpl::ClientAddListenerOnItem(const char*, int, const char*, const char*, const char*, char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientAddListenerOnItem"), Gate::Logged);
}

int C_WebSocketImpl::ClientRemoveListener(const char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientRemoveListener"), Gate::Logged);
}

int C_WebSocketImpl::ClientBuildScreen(const char*, const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientBuildScreen"), Gate::Logged);
}

int C_WebSocketImpl::ClientClearScreen(const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientClearScreen"), Gate::Silent);
}

int C_WebSocketImpl::ClientUpdateScreenItems(const char*, const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientUpdateScreenItems"), Gate::Silent);
}

int C_WebSocketImpl::ClientAddScreenItems(const char*, const char*, const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientAddScreenItems"), Gate::Silent);
}

int C_WebSocketImpl::ClientSetItem(const char*, const char*, const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientSetItem"), Gate::Silent);
}

int C_WebSocketImpl::ClientSelectItem(const char*, const char*, bool, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientSelectItem"), Gate::Silent);
}

int C_WebSocketImpl::ClientGetItemInfo(const char*, const char*, char*, int, unsigned int*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientGetItemInfo"), Gate::Silent);
}

int C_WebSocketImpl::ClientResetItem(const char*, const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientResetItem"), Gate::Silent);
}

int C_WebSocketImpl::ClientDelScreenItem(const char*, const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientDelScreenItem"), Gate::Silent);
}

int C_WebSocketImpl::ClientShowMsg(const char*, const char*, const char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientShowMsg"), Gate::Silent);
}

int C_WebSocketImpl::ClientChangeLanguage(const char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientChangeLanguage"), Gate::Silent);
}

int C_WebSocketImpl::ClientOpenDoc(const char*, const char*, const char*, int, int, char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientOpenDoc"), Gate::Silent);
}

int C_WebSocketImpl::ClientCloseDoc(const char*, const char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientCloseDoc"), Gate::Silent);
}

int C_WebSocketImpl::ServerWaitForUserAction(const char*, char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerWaitForUserAction"), Gate::Silent);
}

int C_WebSocketImpl::ServerGetLastUserAction(const char*, char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerGetLastUserAction"), Gate::Silent);
}

int C_WebSocketImpl::ServerClearUserActions(const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerClearUserActions"), Gate::Silent);
}

int C_WebSocketImpl::ReleaseUserActionWait(const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ReleaseUserActionWait"), Gate::Silent);
}

int C_WebSocketImpl::ServerWaitForEvent(const char*, int, char*, char*, char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerWaitForEvent"), Gate::Silent);
}

int C_WebSocketImpl::ServerGetLastEvent(const char*, int, char*, char*, char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerGetLastEvent"), Gate::Silent);
}

int C_WebSocketImpl::ServerClearEvents(const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerClearEvents"), Gate::Silent);
}

int C_WebSocketImpl::ServerReleaseEventWait(const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ServerReleaseEventWait"), Gate::Silent);
}
