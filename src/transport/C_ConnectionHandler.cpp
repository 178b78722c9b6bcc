#include "C_ConnectionHandler.h"

#include "C_Guard.h"
#include "C_Logger.h"
#include "C_ReadableWait.h"
#include "C_ServerFrame.h"
#include "C_ServerMessage.h"
#include "C_SigPipeBlock.h"
#include "C_WebSocketClient.h"
#include "Platform.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Timespan.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <variant>

using Poco::Net::WebSocket;

namespace
{

// The handler's own operations write "Exception : ", its start and its
// receive side "Exception: ".
constexpr C_Guard::Prefixes kHandler{"Exception : ", "std Exception : ", "Unknown Exception"};
constexpr C_Guard::Prefixes kConnectionReset{"ConnectionResetException happened ! : ", C_Guard::transport.standard,
                                             C_Guard::transport.unknown};

// The handler whose receive loop runs on this thread, if any.
thread_local const C_ConnectionHandler* receivingHandler = nullptr;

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

C_ConnectionHandler::C_ConnectionHandler(const WebSocket& socket, C_WebSocketClient& owner, std::string app)
    : client(owner), application(std::move(app)), webSocket(socket), receiveRun(*this), receiveBuffer(0)
{
}

C_ConnectionHandler::~C_ConnectionHandler()
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::~C_ConnectionHandler"), kHandler,
                 [&]
                 {
                     stop();
                     wakeUpAllNotificationQueues();
                 });
    // The pool thread may still be finishing the receive loop, which uses
    // this object; the handler is stopped, so the loop is ending.
    std::unique_lock<std::mutex> lock(stateMutex);
    stateChanged.wait(lock, [this] { return !loopRunning; });
}

bool C_ConnectionHandler::start()
{
    QVZ_LOG_INFO("C_ConnectionHandler::start", "Staring thread");
    const bool ran = C_Guard::run(QVZ_HERE("C_ConnectionHandler::start"), C_Guard::transport,
                                  [&]
                                  {
                                      // Only a handler that runs holds the buffer and the wait.
                                      receiveBuffer.setCapacity(kKeptReceiveBuffer, false);
                                      bufferCapacity = receiveBuffer.capacity();
                                      readableWait = std::make_unique<C_ReadableWait>();
                                      // Connected before the loop runs, so that its first
                                      // message is read and a failure below is torn down by stop.
                                      connected = true;
                                      addEventHandlers();
                                      deadPeerSeconds = client.getDeadPeerSeconds();
                                      pingSeconds = client.getPingSeconds();
                                      tuneDeadPeerDetection();
                                      socketDescriptor = webSocket.impl()->sockfd();
                                      readableAtStart = webSocket.available() > 0;
                                      secureSocket = webSocket.secure();
                                      checkPending = secureSocket || readableAtStart;
                                      setLoopRunning(true);
                                      if (!client.startConnection(receiveRun))
                                      {
                                          setLoopRunning(false);
                                          stop();
                                      }
                                  });
    if (!ran)
        stop();
    return connected;
}

void C_ConnectionHandler::setLoopRunning(bool running)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    loopRunning = running;
    stateChanged.notify_all();
}

void C_ConnectionHandler::addEventHandlers()
{
    webSocket.setKeepAlive(true);
    webSocket.setReceiveBufferSize(kFrameSize);
    // The handshake left its own time-outs on the socket.
    webSocket.setSendTimeout(Poco::Timespan(kSocketTimeoutSeconds, 0));
    webSocket.setReceiveTimeout(Poco::Timespan(kSocketTimeoutSeconds, 0));
    // A longer frame is refused before the buffer grows for it.
    webSocket.setMaxPayloadSize(kFrameSize);
}

void C_ConnectionHandler::tuneDeadPeerDetection()
{
    if (deadPeerSeconds <= 0)
        return;
    // The first probe after a third of the time, then one every sixth (at
    // least a second apart), three in all; the user time-out ends the
    // connection once the peer has been silent that long, whether data waits
    // for its acknowledgement or only the probes go unanswered.
    webSocket.setOption(IPPROTO_TCP, TCP_KEEPIDLE, std::max(1, deadPeerSeconds / 3));
    webSocket.setOption(IPPROTO_TCP, TCP_KEEPINTVL, std::max(1, deadPeerSeconds / 6));
    webSocket.setOption(IPPROTO_TCP, TCP_KEEPCNT, 3);
    webSocket.setOption(IPPROTO_TCP, TCP_USER_TIMEOUT, deadPeerSeconds * 1000);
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
                // The receive loop leaves its wait for a message at once; a
                // receive that has begun (half a frame from a server gone
                // quiet) or a send to a server that reads nothing would hold
                // the receive thread or the sending caller for days: the
                // shutdown ends both. The descriptor stays valid until it is
                // closed, after the loop has ended. No send starts from now
                // on (each looks at `connected` under the send lock), so the
                // lock is taken only for the close: a pong under way must be
                // able to finish before the loop ends.
                readableWait->wake();
                C_Guard::run(QVZ_HERE("C_ConnectionHandler::stop"), kHandler, [&] { shutDownSocket(); });
                awaitReceiveLoopEnd();
                {
                    const std::lock_guard<std::mutex> sendLock(sendMutex);
                    C_Guard::run(QVZ_HERE("C_ConnectionHandler::stop"), kHandler, [&] { webSocket.close(); });
                }
                notifyStateChanged();
                // Nothing can come for the callers waiting on this connection
                // any more, whoever ended it. Only now, with the socket
                // closed: a caller that returns and connects again never
                // meets this connection still open.
                endAllWaits();
            }
            else
            {
                QVZ_LOG_INFO("C_ConnectionHandler::stop", "Stopping thread : is already stopped");
            }
            QVZ_LOG_INFO("C_ConnectionHandler::stop", "End Stopping thread");
        });
}

void C_ConnectionHandler::shutDownSocket()
{
    // The descriptor's own shutdown, beneath any TLS layer: that layer's
    // shutdown would write to the connection while the receive thread reads
    // through it. A socket closed under the handler throws here.
    try
    {
        webSocket.impl()->Poco::Net::SocketImpl::shutdown();
    }
    catch (const Poco::Net::InvalidSocketException&)
    {
        throw;
    }
    catch (const Poco::Net::NetException&)
    {
        // No longer connected (reset by the peer): nothing is pending on it.
    }
}

void C_ConnectionHandler::awaitReceiveLoopEnd()
{
    if (receivingHandler == this)
        return;
    std::unique_lock<std::mutex> lock(stateMutex);
    stateChanged.wait(lock, [this] { return !loopRunning; });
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

void C_ConnectionHandler::ReceiveRun::run()
{
    receivingHandler = &handler;
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::run"), C_Guard::transport, [&] { handler.receiveLoop(); });
    // A stopped connection keeps no buffer.
    Poco::Buffer<char>(0).swap(handler.receiveBuffer);
    handler.bufferCapacity = 0;
    handler.onShutdown();
    receivingHandler = nullptr;
    handler.setLoopRunning(false);
}

void C_ConnectionHandler::receiveLoop()
{
    bool readable = readableAtStart;
    lastReceived = std::chrono::steady_clock::now();
    // A ping went out and nothing came since.
    bool pinged = false;
    while (connected)
    {
        if (!readable)
        {
            const C_ReadableWait::Outcome outcome =
                readableWait->wait(socketDescriptor, pingSeconds > 0 ? pingSeconds * 1000 : -1);
            ++wakeUps;
            if (outcome == C_ReadableWait::Outcome::Woken || !connected)
                break;
            if (outcome == C_ReadableWait::Outcome::TimedOut)
            {
                if (pinged)
                {
                    endSilentPeer("WebSocket.PingSeconds");
                    break;
                }
                pinged = sendPing();
                continue;
            }
            if (outcome == C_ReadableWait::Outcome::Error)
            {
                onSocketError();
                break;
            }
        }
        lastReceived = std::chrono::steady_clock::now();
        pinged = false;
        readable = onReadable();
    }
}

bool C_ConnectionHandler::sendPing()
{
    bool sent = false;
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::sendPing"), kHandler,
                 [&]
                 {
                     const std::lock_guard<std::mutex> lock(sendMutex);
                     if (!connected)
                         return;
                     const C_SigPipeBlock noSigPipe;
                     webSocket.sendFrame(nullptr, 0, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PING);
                     sent = true;
                 });
    if (!sent)
        stop();
    return sent;
}

void C_ConnectionHandler::endSilentPeer(const char* setting)
{
    const auto silent =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - lastReceived).count();
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::receiveLoop"), kHandler,
                 [&]
                 {
                     QVZ_LOG_WARN("C_ConnectionHandler::receiveLoop",
                                  "Application " << application << ": nothing came from the server for " << silent
                                                 << " s; its connection is taken as lost (" << setting << ")");
                 });
    stop();
}

bool C_ConnectionHandler::onReadable()
{
    bool more = false;
    try
    {
        receiveMessage();
        // What a TLS layer has decrypted already is not seen by the wait.
        if (checkPending && connected)
        {
            more = webSocket.available() > 0;
            checkPending = more || secureSocket;
        }
    }
    catch (const Poco::Net::ConnectionResetException&)
    {
        C_Guard::logCurrentException(QVZ_HERE("C_ConnectionHandler::onReadable"), kConnectionReset);
        stop();
    }
    catch (const Poco::TimeoutException&)
    {
        // The socket's own time-out is days: a time-out before it is the
        // system's, a peer found dead by the keep-alive or the user time-out.
        if (deadPeerSeconds > 0)
            endSilentPeer("WebSocket.DeadPeerSeconds");
        else
        {
            C_Guard::logCurrentException(QVZ_HERE("C_ConnectionHandler::onReadable"), C_Guard::transport);
            stop();
        }
    }
    catch (...)
    {
        C_Guard::logCurrentException(QVZ_HERE("C_ConnectionHandler::onReadable"), C_Guard::transport);
        stop();
    }
    // A connection that met one long message keeps neither its buffer nor
    // what the message's reading and dispatch needed: the allocator would
    // keep that in this thread's free memory.
    if (connected && receiveBuffer.capacity() > kKeptReceiveBuffer)
    {
        C_Guard::run(QVZ_HERE("C_ConnectionHandler::onReadable"), C_Guard::transport,
                     [&] { receiveBuffer.setCapacity(kKeptReceiveBuffer, false); });
        qvz::platform::releaseFreeMemory();
    }
    bufferCapacity = receiveBuffer.capacity();
    return more;
}

void C_ConnectionHandler::receiveMessage()
{
    std::string message;
    int flags = 0;
    int n = 0;
    // A data frame without FIN came, and its message goes on.
    bool begun = false;
    for (;;)
    {
        // The buffer grows to the frame's payload (at most kFrameSize).
        const C_ServerFrame frame = C_ServerFrame::receive(webSocket, receiveBuffer);
        flags = frame.flags;
        n = frame.length;
        if (!frame.connectionClosed())
        {
            const std::string rule = frame.brokenRule(begun);
            if (!rule.empty())
            {
                failConnection(rule);
                return;
            }
        }
        const int opcode = frame.opcode();
        // Control frames may come between the fragments of a message; one
        // between messages goes back to the loop, whose wait keeps the ping's
        // time.
        if (opcode == WebSocket::FRAME_OP_PING)
        {
            answerPing(n);
            if (!begun)
                return;
            continue;
        }
        if (opcode == WebSocket::FRAME_OP_PONG)
        {
            if (!begun)
                return;
            continue;
        }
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
        if (frame.isFinal())
            break;
        begun = true;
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
        const std::string rule = C_ServerFrame::brokenCloseRule(message);
        if (rule.empty())
            endOnClose(message);
        else
            failConnection(rule);
    }
    else
    {
        dispatchMessage(message);
    }
}

void C_ConnectionHandler::failConnection(const std::string& rule)
{
    QVZ_LOG_ERROR("C_ConnectionHandler::onReadable",
                  "Protocol error from the server: " << rule << "; connection closed with 1002");
    try
    {
        sendClose(WebSocket::WS_PROTOCOL_ERROR, rule);
    }
    catch (const Poco::IOException&)
    {
        // The server is gone already: the connection ends all the same.
    }
    stop();
}

bool C_ConnectionHandler::sendClose(Poco::UInt16 status, const std::string& reason)
{
    const std::lock_guard<std::mutex> lock(sendMutex);
    if (!connected)
        return false;
    const C_SigPipeBlock noSigPipe;
    webSocket.shutdown(status, reason);
    return true;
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
        wakeUpAllNotificationQueues();
}

void C_ConnectionHandler::onShutdown()
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::onShutdown"), kHandler,
                 [&] { QVZ_LOG_DEBUG("C_ConnectionHandler::onShutdown", "-- Call"); });
    if (connected.exchange(false))
        endAllWaits();
    notifyStateChanged();
}

void C_ConnectionHandler::onSocketError()
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::onSocketError"), kHandler,
                 [&] { QVZ_LOG_DEBUG("C_ConnectionHandler::onSocketError", "-- Call"); });
    int error = 0;
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::onSocketError"), kHandler,
                 [&] { error = webSocket.impl()->socketError(); });
    if (error == ETIMEDOUT && deadPeerSeconds > 0)
        endSilentPeer("WebSocket.DeadPeerSeconds");
    else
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
                 [&] { sent = sendClose(WebSocket::WS_NORMAL_CLOSE, std::string()); });
    return sent;
}

// ---------------------------------------------------------------------------
// The notification queues

namespace
{

using Queues = C_ConnectionHandlerQueues;

// What the acknowledgement lines write after the method name.
std::string ackTail(const C_Reply& ack)
{
    const std::string tail = ", AppId : " + ack.app;
    return ack.hasWindow ? tail + ", WindowID : " + std::to_string(ack.window) : tail;
}

// The WARN line of a report dropped by `operation`, on the first drop and
// then on every kDropsPerWarning-th; true when the report was queued.
bool warnOfDrops(const char* operation, const Queues::Enqueued& enqueued)
{
    if (enqueued.dropped == 0 || !Queues::worthWarning(enqueued.dropped))
        return enqueued.queued;
    if (enqueued.queued)
        QVZ_LOG_WARN(operation, "Queue full, oldest notification dropped for Queue : "
                                    << enqueued.queue
                                    << (enqueued.key.empty() ? std::string() : ", Key : " + enqueued.key)
                                    << ", Dropped so far : " << enqueued.dropped);
    else
        QVZ_LOG_WARN(operation, "Too many keys, notification dropped for Queue : " << enqueued.queue << ", Key : "
                                                                                  << enqueued.key
                                                                                  << ", Dropped so far : "
                                                                                  << enqueued.dropped);
    return enqueued.queued;
}

// A keyed wait's notification, after its WARN line when it was refused.
Poco::Notification::Ptr takeWaited(const char* operation, Queues::Waited waited)
{
    if (waited.refused)
        QVZ_LOG_WARN(operation, "Too many keys, wait refused for Queue : " << waited.queue << ", Key : "
                                                                          << waited.key);
    return std::move(waited.notification);
}

// kDone once `work` has run, kNotDone when it threw.
template <class Work>
int doneUnlessThrown(const char* operation, Work&& work)
{
    int result = Queues::kNotDone;
    C_Guard::run(QVZ_HERE(operation), kHandler,
                 [&]
                 {
                     work();
                     result = Queues::kDone;
                 });
    return result;
}

void logProblem(const C_ServerMessage::Problem& problem)
{
    switch (problem.level)
    {
    case C_ServerMessage::Problem::Level::Warn:
        QVZ_LOG_WARN(problem.location, problem.text);
        break;
    case C_ServerMessage::Problem::Level::Error:
        QVZ_LOG_ERROR(problem.location, problem.text);
        break;
    case C_ServerMessage::Problem::Level::Fatal:
        QVZ_LOG_FATAL(problem.location, problem.text);
        break;
    }
}

// Each kind of message to its queue.
struct Dispatch
{
    C_ConnectionHandler& handler;

    void operator()(C_ServerMessage::Nothing) const {}
    void operator()(C_ServerMessage::UserAction& action) const
    {
        handler.enqueueUserActionNotification(action.appId, action.windowId,
                                              new C_UserActionNotification(action.itemName));
        handler.enqueueEventNotification(action.appId, action.windowId,
                                         new C_EventNotification(action.itemName, "", ""));
    }
    void operator()(C_ServerMessage::Event& event) const
    {
        handler.enqueueEventNotification(event.appId, event.windowId,
                                         new C_EventNotification(event.itemName, event.eventType, event.objectType));
    }
    void operator()(C_ServerMessage::ItemInfo& info) const
    {
        handler.enqueueReply(C_Reply::itemInfo(), new C_ItemInfoNotification(std::move(info.body)));
    }
    void operator()(const C_ServerMessage::CreatedWindowId& answer) const
    {
        handler.enqueueReply(C_Reply::windowId(), new C_WindowIdNotification(answer.windowId));
    }
    void operator()(const C_ServerMessage::LastWindowId& answer) const
    {
        handler.enqueueReply(C_Reply::lastWindowId(), new C_WindowIdNotification(answer.windowId));
    }
    void operator()(const C_ServerMessage::CreatedDocId& answer) const
    {
        handler.enqueueReply(C_Reply::docId(), new C_DocumentIdNotification(answer.docId));
    }
    void operator()(const C_ServerMessage::AppCreated& answer) const
    {
        handler.enqueueReply(C_Reply::appCreated(), new C_CheckAppCreatedNotification(answer.created));
    }
    void operator()(const C_ServerMessage::ApplicationFocus& answer) const
    {
        handler.enqueueReply(C_Reply::applicationFocus(),
                             new C_ApplicationFocusNotification(answer.appId, answer.hasFocus));
    }
    void operator()(C_ServerMessage::Ack& ack) const
    {
        handler.enqueueReply(ack.hasWindow ? C_Reply::ack(std::move(ack.method), std::move(ack.appId), ack.windowId)
                                           : C_Reply::ack(std::move(ack.method), std::move(ack.appId)),
                             new C_AckNotification);
    }
};

} // namespace

void C_ConnectionHandler::dispatchMessage(const std::string& message)
{
    C_ServerMessage read = C_ServerMessage::parse(message);
    for (const C_ServerMessage::Problem& problem : read.problems)
        logProblem(problem);
    std::visit(Dispatch{*this}, read.value);
}

void C_ConnectionHandler::enqueueReply(const C_Reply& reply, Poco::Notification::Ptr notification)
{
    if (!reply.isAnswer())
    {
        enqueueAckNotification(reply, std::move(notification));
        return;
    }
    const char* const operation = kAnswerLines[reply.answerIndex()].enqueue;
    C_Guard::run(QVZ_HERE(operation), kHandler, [&] {
        warnOfDrops(operation, notificationQueues.enqueueAnswer(reply, std::move(notification)));
    });
}

void C_ConnectionHandler::enqueueAckNotification(const C_Reply& ack, Poco::Notification::Ptr notification)
{
    const char* const operation = "C_ConnectionHandler::enqueueAckNotification";
    C_Guard::run(QVZ_HERE(operation), kHandler,
                 [&]
                 {
                     QVZ_LOG_DEBUG(operation, "Key is : " << Queues::ackKey(ack));
                     if (warnOfDrops(operation, notificationQueues.enqueueAck(ack, std::move(notification))))
                         QVZ_LOG_DEBUG(operation, "enqueueNotification ACK is OK for MethodName : " << ack.method
                                                                                                   << ackTail(ack));
                 });
}

void C_ConnectionHandler::enqueueUserActionNotification(const std::string& appId, std::int32_t windowId,
                                                        const C_UserActionNotification::Ptr& notification)
{
    const char* const operation = "C_ConnectionHandler::enqueueUserActionNotification";
    C_Guard::run(QVZ_HERE(operation), kHandler,
                 [&]
                 {
                     if (warnOfDrops(operation, notificationQueues.enqueueUserAction(appId, windowId, notification)))
                         QVZ_LOG_DEBUG(operation, "enqueueUserActionNotification is OK for AppId : "
                                                      << appId << ", WindowID : " << windowId);
                 });
}

void C_ConnectionHandler::enqueueEventNotification(const std::string& appId, std::int32_t windowId,
                                                   const C_EventNotification::Ptr& notification)
{
    const char* const operation = "C_ConnectionHandler::enqueueEventNotification";
    C_Guard::run(QVZ_HERE(operation), kHandler,
                 [&]
                 {
                     if (warnOfDrops(operation, notificationQueues.enqueueEvent(appId, windowId, notification)))
                         QVZ_LOG_DEBUG(operation, "enqueueEventNotification is OK for AppId : "
                                                      << appId << ", WindowID : " << windowId);
                 });
}

Poco::Notification::Ptr C_ConnectionHandler::waitReply(const C_Reply& reply, long ms)
{
    if (!reply.isAnswer())
        return waitDequeueAckNotification(reply, ms);
    Poco::Notification::Ptr notification;
    C_Guard::run(QVZ_HERE(kAnswerLines[reply.answerIndex()].wait), kHandler,
                 [&] { notification = notificationQueues.waitAnswer(reply, ms); });
    return notification;
}

Poco::Notification::Ptr C_ConnectionHandler::waitDequeueAckNotification(const C_Reply& ack, long ms)
{
    const char* const operation = "C_ConnectionHandler::waitDequeueAckNotification";
    const std::string& methodName = ack.method;
    const std::string tail = ackTail(ack);
    Poco::Notification::Ptr notification;
    C_Guard::run(QVZ_HERE(operation), kHandler,
                 [&]
                 {
                     QVZ_LOG_DEBUG(operation, "Key is : " << Queues::ackKey(ack));
                     // Without limit the wait logs nothing more.
                     if (ms <= 0)
                     {
                         notification = takeWaited(operation, notificationQueues.waitAck(ack, ms));
                         return;
                     }
                     QVZ_LOG_DEBUG(operation, "wait ACK Notification for MethodName : " << methodName << tail << " ...");
                     notification = takeWaited(operation, notificationQueues.waitAck(ack, ms));
                     if (notification)
                         QVZ_LOG_DEBUG(operation, "wait ACK Notification is OK for MethodName : " << methodName << tail);
                     else
                         QVZ_LOG_ERROR(operation,
                                       "wait ACK Notification is NOK !!! for MethodName : " << methodName << tail);
                 });
    return notification;
}

namespace
{

// One of the report waits: its lines name the report ("UserActionNotification")
// and the key.
Poco::Notification::Ptr waitReport(const char* operation, const char* report, const std::string& appId,
                                   std::int32_t windowId, const std::function<Queues::Waited()>& wait)
{
    Poco::Notification::Ptr notification;
    C_Guard::run(QVZ_HERE(operation), kHandler, [&] {
        const std::string key = " for AppId : " + appId + ", WindowID : " + std::to_string(windowId);
        QVZ_LOG_DEBUG(operation, "wait " << report << key << " ...");
        notification = takeWaited(operation, wait());
        if (notification)
            QVZ_LOG_DEBUG(operation, "wait " << report << " is OK" << key);
        else
            QVZ_LOG_ERROR(operation, "wait " << report << " is NOK !!!" << key);
    });
    return notification;
}

} // namespace

Poco::Notification::Ptr C_ConnectionHandler::waitDequeueUserActionNotification(const std::string& appId,
                                                                               std::int32_t windowId)
{
    return waitReport("C_ConnectionHandler::waitDequeueUserActionNotification", "UserActionNotification", appId,
                      windowId, [&] { return notificationQueues.waitUserAction(appId, windowId); });
}

Poco::Notification::Ptr C_ConnectionHandler::waitDequeueEventNotification(const std::string& appId,
                                                                          std::int32_t windowId)
{
    return waitReport("C_ConnectionHandler::waitDequeueEventNotification", "EventNotification", appId, windowId,
                      [&] { return notificationQueues.waitEvent(appId, windowId); });
}

void C_ConnectionHandler::clearReplies(const C_Reply& reply)
{
    if (!reply.isAnswer())
        return;
    C_Guard::run(QVZ_HERE(kAnswerLines[reply.answerIndex()].clear), kHandler,
                 [&] { notificationQueues.clearAnswers(reply); });
}

int C_ConnectionHandler::clearUserActions(const std::string& appId, std::int32_t windowId)
{
    return doneUnlessThrown("C_ConnectionHandler::clearUserActions",
                            [&] { notificationQueues.clearUserActions(appId, windowId); });
}

int C_ConnectionHandler::releaseWaitUserAction(const std::string& appId, std::int32_t windowId)
{
    return doneUnlessThrown("C_ConnectionHandler::releaseWaitUserAction",
                            [&] { notificationQueues.releaseWaitUserAction(appId, windowId); });
}

int C_ConnectionHandler::clearEvents(const std::string& appId, std::int32_t windowId)
{
    return doneUnlessThrown("C_ConnectionHandler::clearEvents", [&] { notificationQueues.clearEvents(appId, windowId); });
}

int C_ConnectionHandler::releaseWaitEvent(const std::string& appId, std::int32_t windowId)
{
    return doneUnlessThrown("C_ConnectionHandler::releaseWaitEvent",
                            [&] { notificationQueues.releaseWaitEvent(appId, windowId); });
}

int C_ConnectionHandler::getLastUserAction(const std::string& appId, std::int32_t windowId, char* itemName)
{
    int result = Queues::kNotDone;
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::getLastUserAction"), kHandler,
                 [&] { notificationQueues.getLastUserAction(appId, windowId, itemName, result); });
    return result;
}

int C_ConnectionHandler::getLastEvent(const std::string& appId, std::int32_t windowId, char* itemName,
                                      char* eventType, char* objectType)
{
    int result = Queues::kNotDone;
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::getLastEvent"), kHandler,
                 [&] { notificationQueues.getLastEvent(appId, windowId, itemName, eventType, objectType, result); });
    return result;
}

void C_ConnectionHandler::setLastUserActionRetrievedValue(const std::string& appId, std::int32_t windowId,
                                                          const C_UserActionNotification& notification)
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::setLastUserActionRetrievedValue"), kHandler,
                 [&] { notificationQueues.setLastUserActionRetrievedValue(appId, windowId, notification); });
}

void C_ConnectionHandler::setLastEventRetrievedValue(const std::string& appId, std::int32_t windowId,
                                                     const C_EventNotification& notification)
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::setLastEventRetrievedValue"), kHandler,
                 [&] { notificationQueues.setLastEventRetrievedValue(appId, windowId, notification); });
}

void C_ConnectionHandler::clearUserActionsNotificationQueue(const std::string& appId, std::int32_t windowId)
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::clearUserActionsNotificationQueue"), kHandler,
                 [&] { notificationQueues.clearUserActionsNotificationQueue(appId, windowId); });
}

void C_ConnectionHandler::endAllWaits()
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::endAllWaits"), kHandler, [&] { notificationQueues.endAllWaits(); });
}

void C_ConnectionHandler::wakeUpAllNotificationQueues()
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::wakeUpAllNotificationQueues"), kHandler,
                 [&] { notificationQueues.wakeUpAllNotificationQueues(); });
}
