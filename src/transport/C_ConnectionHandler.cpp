#include "C_ConnectionHandler.h"

#include "C_Logger.h"
#include "C_WebSocketClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

using Poco::Net::WebSocket;

C_SigPipeBlock::C_SigPipeBlock()
{
    sigemptyset(&m_sigPipe);
    sigaddset(&m_sigPipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE pending before is not ours to consume.
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &m_sigPipe, &m_savedMask);
}

C_SigPipeBlock::~C_SigPipeBlock()
{
    if (!m_wasPending)
    {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1)
        {
            const timespec noWait{0, 0};
            while (sigtimedwait(&m_sigPipe, nullptr, &noWait) == -1 && errno == EINTR)
            {
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &m_savedMask, nullptr);
}

void C_ConnectionHandler::logCurrentException(const char* operation, const char* libraryPrefix) noexcept
{
    try
    {
        try
        {
            throw;
        }
        catch (const Poco::Exception& e)
        {
            QVZ_LOG_FATAL(operation, libraryPrefix << e.displayText());
        }
        catch (const std::exception& e)
        {
            QVZ_LOG_FATAL(operation, "std Exception : " << e.what());
        }
        catch (...)
        {
            QVZ_LOG_FATAL(operation, "Unknown Exception");
        }
    }
    catch (...)
    {
        // The log itself failed; there is nowhere left to report it.
    }
}

C_ConnectionHandler::C_ConnectionHandler(const WebSocket& socket, C_WebSocketClient& client)
    : m_client(client), webSocket(socket), reactor(Poco::Timespan(0, kReactorPollMicroseconds)),
      m_readableObserver(*this, &C_ConnectionHandler::onReadable),
      m_shutdownObserver(*this, &C_ConnectionHandler::onShutdown),
      m_errorObserver(*this, &C_ConnectionHandler::onSocketError), m_reactorRun(*this), m_receiveBuffer(kFrameSize)
{
}

C_ConnectionHandler::~C_ConnectionHandler()
{
    try
    {
        stop();
        wakeUpAllNotificationQueues();
    }
    catch (...)
    {
        logCurrentException("C_ConnectionHandler::~C_ConnectionHandler", "Exception : ");
    }
    // The pool thread may still be finishing the reactor's run, which uses
    // this object; the reactor is stopped, so it ends within one poll.
    std::unique_lock<std::mutex> lock(m_stateMutex);
    m_stateChanged.wait(lock, [this] { return !m_reactorRunning; });
}

bool C_ConnectionHandler::start()
{
    QVZ_LOG_INFO("C_ConnectionHandler::start", "Staring thread");
    try
    {
        // Connected before the reactor runs, so that its first event is read
        // and a failure below is torn down by stop.
        connected = true;
        addEventHandlers();
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_reactorRunning = true;
        }
        if (!m_client.startConnection(m_reactorRun))
        {
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                m_reactorRunning = false;
            }
            stop();
        }
    }
    catch (...)
    {
        logCurrentException("C_ConnectionHandler::start", "Exception: ");
        stop();
    }
    return connected;
}

void C_ConnectionHandler::addEventHandlers()
{
    reactor.addEventHandler(webSocket, m_readableObserver);
    reactor.addEventHandler(webSocket, m_shutdownObserver);
    reactor.addEventHandler(webSocket, m_errorObserver);
    webSocket.setKeepAlive(true);
    webSocket.setReceiveBufferSize(kFrameSize);
    // The handshake left the HTTP session's time-outs on the socket.
    webSocket.setSendTimeout(Poco::Timespan(kSocketTimeoutSeconds, 0));
    webSocket.setReceiveTimeout(Poco::Timespan(kSocketTimeoutSeconds, 0));
}

void C_ConnectionHandler::stop()
{
    QVZ_LOG_INFO("C_ConnectionHandler::stop", "Begin Stopping thread");
    if (connected.exchange(false))
    {
        // A receive that has begun (half a frame from a server gone quiet) or
        // a send to a server that reads nothing would hold the reactor thread
        // or the sending caller for days, and removing the callbacks waits for
        // the reactor thread: shutting the socket down ends both at once. The
        // descriptor stays valid until it is closed, after the removal.
        std::unique_lock<std::mutex> sendLock(m_sendMutex, std::try_to_lock);
        if (m_inReadable || !sendLock.owns_lock())
        {
            try
            {
                webSocket.impl()->shutdown();
            }
            catch (...)
            {
                // The connection is dead already: nothing is pending on it.
            }
        }
        reactor.stop();
        try
        {
            removeEventHandlers();
        }
        catch (...)
        {
            logCurrentException("C_ConnectionHandler::stop", "Exception : ");
        }
        if (!sendLock.owns_lock())
            sendLock.lock();
        try
        {
            webSocket.close();
        }
        catch (...)
        {
            logCurrentException("C_ConnectionHandler::stop", "Exception : ");
        }
        sendLock.unlock();
        notifyStateChanged();
    }
    else
    {
        QVZ_LOG_INFO("C_ConnectionHandler::stop", "Stopping thread : is already stopped");
    }
    QVZ_LOG_INFO("C_ConnectionHandler::stop", "End Stopping thread");
}

void C_ConnectionHandler::removeEventHandlers()
{
    // Each removal is a no-op for a callback that is not registered.
    reactor.removeEventHandler(webSocket, m_readableObserver);
    reactor.removeEventHandler(webSocket, m_errorObserver);
    reactor.removeEventHandler(webSocket, m_shutdownObserver);
}

void C_ConnectionHandler::notifyStateChanged()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_stateChanged.notify_all();
}

bool C_ConnectionHandler::waitUntilStopped(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_stateMutex);
    return m_stateChanged.wait_for(lock, timeout, [this] { return !connected; });
}

void C_ConnectionHandler::ReactorRun::run()
{
    try
    {
        m_handler.reactor.run();
    }
    catch (...)
    {
        C_ConnectionHandler::logCurrentException("C_ConnectionHandler::run", "Exception: ");
    }
    std::lock_guard<std::mutex> lock(m_handler.m_stateMutex);
    m_handler.m_reactorRunning = false;
    m_handler.m_stateChanged.notify_all();
}

void C_ConnectionHandler::onReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>&)
{
    // Seen by a concurrent stop once it has cleared `connected`; otherwise
    // this call sees `connected` cleared and leaves the socket to the stop.
    m_inReadable = true;
    if (connected)
    {
        try
        {
            receiveMessage();
        }
        catch (const Poco::Net::ConnectionResetException& e)
        {
            try
            {
                QVZ_LOG_FATAL("C_ConnectionHandler::onReadable", "ConnectionResetException happened ! : "
                                                                     << e.displayText());
            }
            catch (...)
            {
            }
            stop();
        }
        catch (...)
        {
            logCurrentException("C_ConnectionHandler::onReadable", "Exception: ");
            stop();
        }
    }
    m_inReadable = false;
}

void C_ConnectionHandler::receiveMessage()
{
    std::string message;
    int flags = 0;
    int n = 0;
    for (;;)
    {
        n = webSocket.receiveFrame(m_receiveBuffer.begin(), kFrameSize, flags);
        if (n <= 0)
            break;
        message.append(m_receiveBuffer.begin(), static_cast<std::size_t>(n));
        if ((flags & WebSocket::FRAME_FLAG_FIN) != 0 || (flags & WebSocket::FRAME_OP_BITMASK) == WebSocket::FRAME_OP_CLOSE)
            break;
    }
    QVZ_LOG_DEBUG("C_ConnectionHandler::onReadable", "receiveFrame from WebSocketSrv with Buffer : " << message);

    // 0 bytes: the TCP connection closed (flags 0) or an empty frame came.
    if (n <= 0)
    {
        QVZ_LOG_WARN("C_ConnectionHandler::onReadable", "Connection closed by peer !!!");
        stop();
        return;
    }
    if ((flags & WebSocket::FRAME_OP_BITMASK) == WebSocket::FRAME_OP_CLOSE)
    {
        // No close frame goes back: the socket is simply closed.
        QVZ_LOG_DEBUG("C_ConnectionHandler::onReadable", "Connection closed with FRAME_OP_CLOSE");
        if (message.find("Disconnect") != std::string::npos)
        {
            m_client.setServerStopped();
            stop();
            wakeUpAllNotificationQueues();
        }
        else
        {
            stop();
        }
        return;
    }
    dispatchMessage(message);
}

void C_ConnectionHandler::onShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>&)
{
    try
    {
        QVZ_LOG_DEBUG("C_ConnectionHandler::onShutdown", "-- Call");
    }
    catch (...)
    {
    }
    connected = false;
    notifyStateChanged();
}

void C_ConnectionHandler::onSocketError(const Poco::AutoPtr<Poco::Net::ErrorNotification>&)
{
    try
    {
        QVZ_LOG_DEBUG("C_ConnectionHandler::onSocketError", "-- Call");
    }
    catch (...)
    {
    }
    stop();
}

bool C_ConnectionHandler::sendData(const std::string& text)
{
    if (text.empty() || !connected)
        return false;
    bool sent = false;
    try
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        // Stopped while this send waited for the lock: the socket is closed.
        if (!connected)
            return false;
        const C_SigPipeBlock noSigPipe;
        std::size_t offset = 0;
        std::size_t remaining = text.size();
        int opcode = WebSocket::FRAME_OP_TEXT;
        while (remaining != 0)
        {
            const std::size_t length = std::min<std::size_t>(remaining, kFrameSize);
            const int fin = remaining <= static_cast<std::size_t>(kFrameSize) ? WebSocket::FRAME_FLAG_FIN : 0;
            const int n = webSocket.sendFrame(text.data() + offset, static_cast<int>(length), opcode | fin);
            sent = n > 0;
            if (!sent)
                break;
            const std::size_t done = std::min(static_cast<std::size_t>(n), remaining);
            remaining -= done;
            offset += done;
            opcode = WebSocket::FRAME_OP_CONT;
        }
    }
    catch (...)
    {
        logCurrentException("C_ConnectionHandler::sendData", "Exception : ");
        sent = false;
    }
    return sent;
}

bool C_ConnectionHandler::close()
{
    if (!connected)
        return false;
    try
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        if (!connected)
            return false;
        const C_SigPipeBlock noSigPipe;
        webSocket.shutdown(WebSocket::WS_NORMAL_CLOSE);
        return true;
    }
    catch (...)
    {
        logCurrentException("C_ConnectionHandler::close", "Exception : ");
    }
    return false;
}
