// A connection handler that is never started, for the tests of its queue
// operations and its dispatch (and the dispatch fuzzer): no server, no
// connection, a WebSocket without a descriptor, a client with no settings.
// What it logs and returns is what a started handler does.
//
//     qvztest::UnconnectedHandler handler;
//     handler.dispatchMessage("GetCreatedWindowId|{...}");
//     handler.waitReply(C_Reply::windowId(), 1000);
#ifndef QVZ_TEST_UNCONNECTEDHANDLER_H
#define QVZ_TEST_UNCONNECTEDHANDLER_H

#include "C_ConnectionHandler.h"
#include "C_WebSocketClient.h"

#include <Poco/AutoPtr.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Net/WebSocketImpl.h>

namespace qvztest {

// A WebSocket over no descriptor: it holds the last reference to the socket
// it wraps.
inline Poco::Net::WebSocket webSocketWithoutDescriptor()
{
    Poco::Net::HTTPClientSession noSession;
    Poco::AutoPtr<Poco::Net::StreamSocketImpl> noSocket(new Poco::Net::StreamSocketImpl);
    return Poco::Net::WebSocket(
        Poco::Net::StreamSocket(new Poco::Net::WebSocketImpl(noSocket.get(), noSession, true)));
}

// What the handler is made of, made before it.
class UnconnectedHandlerParts
{
protected:
    // An empty settings file: the defaults, and no line logged.
    C_WebSocketClient owner{"/dev/null"};
    Poco::Net::WebSocket withoutDescriptor = webSocketWithoutDescriptor();
};

class UnconnectedHandler : private UnconnectedHandlerParts, public C_ConnectionHandler
{
public:
    UnconnectedHandler() : C_ConnectionHandler(withoutDescriptor, owner) {}
};

} // namespace qvztest

#endif
