// Documents the server displays, and the display language.
#include "C_WebSocketImpl.h"

int C_WebSocketImpl::ClientOpenDoc(const char*, const char*, const char*, int, int, char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientOpenDoc"), Gate::Silent);
}

int C_WebSocketImpl::ClientCloseDoc(const char*, const char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientCloseDoc"), Gate::Silent);
}

int C_WebSocketImpl::ClientChangeLanguage(const char*)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientChangeLanguage"), Gate::Silent);
}
