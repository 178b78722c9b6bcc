// Screen contents and message boxes: descriptions go through the translated
// pipeline; clearing, resetting and deleting are plain requests.
#include "C_WebSocketImpl.h"

int C_WebSocketImpl::ClientBuildScreen(const char*, const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientBuildScreen"), Gate::Logged);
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

int C_WebSocketImpl::ClientClearScreen(const char*, int)
{
    return notAvailableYet(QVZ_HERE("C_WebSocketImpl::ClientClearScreen"), Gate::Silent);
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
