// Single items of a window: their description as XML, their selection, the
// events they report, and the listener operations kept for callers written
// for the legacy back end.
#include "C_WebSocketImpl.h"

int C_WebSocketImpl::ClientGetItemInfo(const char*, const char*, char*, int, unsigned int*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientGetItemInfo"), Gate::Silent);
}

int C_WebSocketImpl::ClientSelectItem(const char*, const char*, bool, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientSelectItem"), Gate::Silent);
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
