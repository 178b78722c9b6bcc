#include "C_ConnectionHandler.h"

#include "C_Guard.h"
#include "C_Logger.h"
#include "C_SigPipeBlock.h"
#include "C_WebSocketClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <string>

using Poco::Net::WebSocket;

namespace
{

// The handler's own operations write "Exception : ", its start and its
// receive side "Exception: ".
const C_Guard::Prefixes& kHandler = C_ConnectionHandlerQueues::kExceptionPrefixes;
constexpr C_Guard::Prefixes kConnectionReset{"ConnectionResetException happened ! : ", C_Guard::transport.standard,
                                             C_Guard::transport.unknown};

int opcodeOf(int flags)
{
    return flags & WebSocket::FRAME_OP_BITMASK;
}

// A close frame's payload as the log shows it: "close", then the status
// code in decimal and the reason, "close 1009 Message too big". A payload
// of one byte cannot hold a code: the byte is shown in hexadecimal.
std::string closeFrameText(const std::string& payload)
{
    std::string text = "close";
    if (payload.size() == 1)
        return text + " (stray byte 0x" + Poco::NumberFormatter::formatHex(static_cast<unsigned char>(payload[0]), 2) +
               ")";
    if (payload.size() >= 2)
    {
        const unsigned code = static_cast<unsigned char>(payload[0]) * 256u + static_cast<unsigned char>(payload[1]);
        text += " " + std::to_string(code);
        if (payload.size() > 2)
            text += " " + payload.substr(2);
    }
    return text;
}

} // namespace

C_ConnectionHandler::C_ConnectionHandler(const WebSocket& socket, C_WebSocketClient& owner)
    : client(owner), webSocket(socket),
      reactor(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(owner.getTiming().reactorPoll.count()) * 1000)),
      readableObserver(*this, &C_ConnectionHandler::onReadable),
      shutdownObserver(*this, &C_ConnectionHandler::onShutdown),
      errorObserver(*this, &C_ConnectionHandler::onSocketError), reactorRun(*this), receiveBuffer(kFrameSize)
{
}

C_ConnectionHandler::~C_ConnectionHandler()
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::~C_ConnectionHandler"), kHandler,
                 [&]
                 {
                     stop();
                     notificationQueues.wakeUpAllNotificationQueues();
                 });
    // The pool thread may still be finishing the reactor's run, which uses
    // this object; the reactor is stopped, so it ends within one poll.
    std::unique_lock<std::mutex> lock(stateMutex);
    stateChanged.wait(lock, [this] { return !reactorRunning; });
}

bool C_ConnectionHandler::start()
{
    QVZ_LOG_INFO("C_ConnectionHandler::start", "Staring thread");
    const bool ran = C_Guard::run(QVZ_HERE("C_ConnectionHandler::start"), C_Guard::transport,
                                  [&]
                                  {
                                      // Connected before the reactor runs, so that its first
                                      // event is read and a failure below is torn down by stop.
                                      connected = true;
                                      addEventHandlers();
                                      setReactorRunning(true);
                                      if (!client.startConnection(reactorRun))
                                      {
                                          setReactorRunning(false);
                                          stop();
                                      }
                                  });
    if (!ran)
        stop();
    return connected;
}

void C_ConnectionHandler::setReactorRunning(bool running)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    reactorRunning = running;
    stateChanged.notify_all();
}

void C_ConnectionHandler::addEventHandlers()
{
    reactor.addEventHandler(webSocket, readableObserver);
    reactor.addEventHandler(webSocket, shutdownObserver);
    reactor.addEventHandler(webSocket, errorObserver);
    webSocket.setKeepAlive(true);
    webSocket.setReceiveBufferSize(kFrameSize);
    // The handshake left its own time-outs on the socket.
    webSocket.setSendTimeout(Poco::Timespan(kSocketTimeoutSeconds, 0));
    webSocket.setReceiveTimeout(Poco::Timespan(kSocketTimeoutSeconds, 0));
}

void C_ConnectionHandler::interrupt(Poco::Net::Socket& socket) noexcept
{
    try
    {
        socket.impl()->shutdown();
    }
    catch (...)
    {
        // Not connected (yet, or any more): nothing is pending on it.
    }
}

void C_ConnectionHandler::stop()
{
    C_Guard::run(
        QVZ_HERE("C_ConnectionHandler::stop"), kHandler,
        [&]
        {
            QVZ_LOG_INFO("C_ConnectionHandler::stop", "Begin Stopping thread");
            if (connected.exchange(false))
            {
                // A receive that has begun (half a frame from a server gone
                // quiet) or a send to a server that reads nothing would hold
                // the reactor thread or the sending caller for days, and
                // removing the callbacks waits for the reactor thread:
                // shutting the socket down ends both at once. The descriptor
                // stays valid until it is closed, after the removal. No send
                // starts from now on (each looks at `connected` under the
                // send lock), so the lock is not kept: a callback that sends
                // a pong must be able to finish before the removal.
                bool sending = false;
                {
                    const std::unique_lock<std::mutex> sendLock(sendMutex, std::try_to_lock);
                    sending = !sendLock.owns_lock();
                }
                if (inReadable || sending)
                    interrupt(webSocket);
                reactor.stop();
                C_Guard::run(QVZ_HERE("C_ConnectionHandler::stop"), kHandler, [&] { removeEventHandlers(); });
                {
                    const std::lock_guard<std::mutex> sendLock(sendMutex);
                    C_Guard::run(QVZ_HERE("C_ConnectionHandler::stop"), kHandler, [&] { webSocket.close(); });
                }
                notifyStateChanged();
                // Nothing can come for the callers waiting on this connection
                // any more, whoever ended it. Only now, with the socket
                // closed: a caller that returns and connects again never
                // meets this connection still open.
                notificationQueues.endAllWaits();
            }
            else
            {
                QVZ_LOG_INFO("C_ConnectionHandler::stop", "Stopping thread : is already stopped");
            }
            QVZ_LOG_INFO("C_ConnectionHandler::stop", "End Stopping thread");
        });
}

void C_ConnectionHandler::removeEventHandlers()
{
    // Each removal is a no-op for a callback that is not registered.
    reactor.removeEventHandler(webSocket, readableObserver);
    reactor.removeEventHandler(webSocket, errorObserver);
    reactor.removeEventHandler(webSocket, shutdownObserver);
}

void C_ConnectionHandler::notifyStateChanged()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    stateChanged.notify_all();
}

bool C_ConnectionHandler::waitUntilStopped(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(stateMutex);
    return stateChanged.wait_for(lock, timeout, [this] { return !connected; });
}

void C_ConnectionHandler::ReactorRun::run()
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::run"), C_Guard::transport, [&] { handler.reactor.run(); });
    handler.setReactorRunning(false);
}

void C_ConnectionHandler::onReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>&)
{
    // Seen by a concurrent stop once it has cleared `connected`; otherwise
    // this call sees `connected` cleared and leaves the socket to the stop.
    inReadable = true;
    if (connected)
    {
        try
        {
            receiveMessage();
        }
        catch (const Poco::Net::ConnectionResetException&)
        {
            C_Guard::logCurrentException(QVZ_HERE("C_ConnectionHandler::onReadable"), kConnectionReset);
            stop();
        }
        catch (...)
        {
            C_Guard::logCurrentException(QVZ_HERE("C_ConnectionHandler::onReadable"), C_Guard::transport);
            stop();
        }
    }
    inReadable = false;
}

void C_ConnectionHandler::receiveMessage()
{
    std::string message;
    int flags = 0;
    int n = 0;
    for (;;)
    {
        n = webSocket.receiveFrame(receiveBuffer.begin(), kFrameSize, flags);
        const int opcode = opcodeOf(flags);
        // Control frames may come between the fragments of a message.
        if (opcode == WebSocket::FRAME_OP_PING)
        {
            answerPing(n);
            continue;
        }
        if (opcode == WebSocket::FRAME_OP_PONG)
            continue;
        if (opcode == WebSocket::FRAME_OP_CLOSE)
        {
            // The connection ends: a message begun before is dropped.
            message.assign(receiveBuffer.begin(), static_cast<std::size_t>(std::max(n, 0)));
            break;
        }
        if (n <= 0)
            break;
        if (message.size() + static_cast<std::size_t>(n) > kMaxMessageSize)
        {
            QVZ_LOG_ERROR("C_ConnectionHandler::onReadable",
                          "Message larger than " << kMaxMessageSize << " bytes !!! Connection closed");
            stop();
            return;
        }
        message.append(receiveBuffer.begin(), static_cast<std::size_t>(n));
        if ((flags & WebSocket::FRAME_FLAG_FIN) != 0)
            break;
    }
    QVZ_LOG_DEBUG("C_ConnectionHandler::onReadable",
                  "receiveFrame from WebSocketSrv with Buffer : "
                      << (opcodeOf(flags) == WebSocket::FRAME_OP_CLOSE ? closeFrameText(message) : message));

    // 0 bytes: the TCP connection closed (flags 0) or an empty frame came.
    if (n <= 0)
    {
        QVZ_LOG_WARN("C_ConnectionHandler::onReadable", "Connection closed by peer !!!");
        stop();
    }
    else if (opcodeOf(flags) == WebSocket::FRAME_OP_CLOSE)
    {
        endOnClose(message);
    }
    else
    {
        notificationQueues.dispatchMessage(message);
    }
}

void C_ConnectionHandler::answerPing(int size)
{
    const std::lock_guard<std::mutex> lock(sendMutex);
    if (!connected)
        return;
    const C_SigPipeBlock noSigPipe;
    webSocket.sendFrame(receiveBuffer.begin(), size, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PONG);
}

void C_ConnectionHandler::endOnClose(const std::string& payload)
{
    // No close frame goes back: the socket is simply closed.
    QVZ_LOG_DEBUG("C_ConnectionHandler::onReadable", "Connection closed with FRAME_OP_CLOSE");
    const bool serverStopping = payload.find("Disconnect") != std::string::npos;
    if (serverStopping)
        client.serverStopping();
    stop();
    // Only then: every caller waiting on this connection returns at once.
    if (serverStopping)
        notificationQueues.wakeUpAllNotificationQueues();
}

void C_ConnectionHandler::onShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>&)
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::onShutdown"), kHandler,
                 [&] { QVZ_LOG_DEBUG("C_ConnectionHandler::onShutdown", "-- Call"); });
    if (connected.exchange(false))
        notificationQueues.endAllWaits();
    notifyStateChanged();
}

void C_ConnectionHandler::onSocketError(const Poco::AutoPtr<Poco::Net::ErrorNotification>&)
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::onSocketError"), kHandler,
                 [&] { QVZ_LOG_DEBUG("C_ConnectionHandler::onSocketError", "-- Call"); });
    stop();
}

bool C_ConnectionHandler::sendData(const std::string& text)
{
    if (text.empty() || !connected)
        return false;
    bool sent = false;
    const bool ran = C_Guard::run(QVZ_HERE("C_ConnectionHandler::sendData"), kHandler,
                 [&]
                 {
                     const std::lock_guard<std::mutex> lock(sendMutex);
                     // Stopped while this send waited for the lock: the socket is closed.
                     if (!connected)
                         return;
                     const C_SigPipeBlock noSigPipe;
                     std::size_t offset = 0;
                     std::size_t remaining = text.size();
                     int opcode = WebSocket::FRAME_OP_TEXT;
                     while (remaining != 0)
                     {
                         const std::size_t length = std::min<std::size_t>(remaining, kFrameSize);
                         const int fin =
                             remaining <= static_cast<std::size_t>(kFrameSize) ? WebSocket::FRAME_FLAG_FIN : 0;
                         const int n =
                             webSocket.sendFrame(text.data() + offset, static_cast<int>(length), opcode | fin);
                         sent = n > 0;
                         if (!sent)
                             break;
                         const std::size_t done = std::min(static_cast<std::size_t>(n), remaining);
                         remaining -= done;
                         offset += done;
                         opcode = WebSocket::FRAME_OP_CONT;
                     }
                 });
    // Frames already sent stay sent.
    return ran && sent;
}

bool C_ConnectionHandler::close()
{
    if (!connected)
        return false;
    bool sent = false;
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::close"), kHandler,
                 [&]
                 {
                     const std::lock_guard<std::mutex> lock(sendMutex);
                     if (!connected)
                         return;
                     const C_SigPipeBlock noSigPipe;
                     webSocket.shutdown(WebSocket::WS_NORMAL_CLOSE);
                     sent = true;
                 });
    return sent;
}
