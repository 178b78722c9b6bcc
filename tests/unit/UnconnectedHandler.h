// A connection handler that is never started, for the tests of its queue
// operations and its dispatch: no server, no connection, a WebSocket without
// a descriptor. What it logs and returns is what a started handler does.
//
//     qvztest::UnconnectedHandler handler;
//     handler.dispatchMessage("GetCreatedWindowId|{...}");
//     handler.waitReply(C_Reply::windowId(), 1000);
#ifndef QVZ_TEST_UNCONNECTEDHANDLER_H
#define QVZ_TEST_UNCONNECTEDHANDLER_H

#include "C_ConnectionHandler.h"
#include "C_WebSocketClient.h"
#include "TempFolder.h"

#include <Poco/AutoPtr.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Net/WebSocketImpl.h>

namespace qvztest {

// What the handler is made of, made before it.
class UnconnectedHandlerParts
{
protected:
    UnconnectedHandlerParts()
        : owner(folder.write("QVZIZUdad.ini", "")), noSocket(new Poco::Net::StreamSocketImpl),
          withoutDescriptor(Poco::Net::StreamSocket(new Poco::Net::WebSocketImpl(noSocket.get(), session, true)))
    {
    }

    TempFolder folder;
    C_WebSocketClient owner;
    Poco::Net::HTTPClientSession session;
    // The WebSocket shares it and lets go of it when destroyed.
    Poco::AutoPtr<Poco::Net::StreamSocketImpl> noSocket;
    Poco::Net::WebSocket withoutDescriptor;
};

class UnconnectedHandler : private UnconnectedHandlerParts, public C_ConnectionHandler
{
public:
    UnconnectedHandler() : C_ConnectionHandler(withoutDescriptor, owner) {}
};

} // namespace qvztest

#endif
