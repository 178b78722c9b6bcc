// While an operation is not offered yet it passes the gate as the finished
// operation will, then fails with 1 and says so, so that a host learns why.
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
