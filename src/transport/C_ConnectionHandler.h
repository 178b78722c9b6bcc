// One WebSocket connection of one MMI application: its receive loop (a socket
// reactor on a thread of the client's pool), its sends, its closing handshake
// and the notification queues its callers wait on.
//
// Life: created by C_WebSocketClient after a successful handshake, started at
// once, stopped by the server closing the connection, by a receive error or
// by the client; a stopped handler never starts again (the client replaces
// it). The object is held by shared pointers and is destroyed only after its
// reactor's run has returned: the destructor stops the handler, wakes every
// waiting caller and waits for the pool thread to leave the reactor.
//
// Threads: the reactor thread runs onReadable, onShutdown and onSocketError,
// and through onReadable the dispatch of every server message into the
// queues. Callers' threads run start, sendData, close, stop and the queue
// operations. Sends on one connection are serialised. stop may run on the
// reactor thread and a caller's thread at once; only one of them tears the
// connection down.
#ifndef C_CONNECTIONHANDLER_H
#define C_CONNECTIONHANDLER_H

#include "C_ConnectionHandler_Queues.h"

#include <Poco/Buffer.h>
#include <Poco/NObserver.h>
#include <Poco/Net/SocketNotification.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Runnable.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class C_WebSocketClient;

// Keeps a send on the calling thread from raising SIGPIPE while it lives: a
// send to a vanished peer from a thread that does not block SIGPIPE would end
// the host process. The thread's signal mask is restored afterwards, and a
// SIGPIPE that the guarded sends raised is consumed; the host's signal
// handling is never changed.
class C_SigPipeBlock
{
public:
    C_SigPipeBlock();
    ~C_SigPipeBlock();
    C_SigPipeBlock(const C_SigPipeBlock&) = delete;
    C_SigPipeBlock& operator=(const C_SigPipeBlock&) = delete;

private:
    sigset_t m_sigPipe;
    sigset_t m_savedMask;
    bool m_wasPending;
};

// The queues and the dispatch of server messages into them come from the
// private base; their operations are re-exposed under their own names.
class C_ConnectionHandler : private C_ConnectionHandlerQueues
{
public:
    // Frames are at most this long in both directions.
    static constexpr int kFrameSize = 1500000;
    // Send and receive time-outs of the connected socket: ten days.
    static constexpr long kSocketTimeoutSeconds = 864000;
    // How long the reactor waits for an event before it looks at its stop flag.
    static constexpr long kReactorPollMicroseconds = 50000;

    // `webSocket` is the socket of a completed handshake; the handler shares
    // it. `client` runs the reactor on its pool and is told when the server
    // stops.
    C_ConnectionHandler(const Poco::Net::WebSocket& webSocket, C_WebSocketClient& client);
    ~C_ConnectionHandler();
    C_ConnectionHandler(const C_ConnectionHandler&) = delete;
    C_ConnectionHandler& operator=(const C_ConnectionHandler&) = delete;

    // Registers the callbacks, applies the socket settings and has the client
    // run the reactor; true when it runs. On failure the handler is stopped.
    bool start();
    void addEventHandlers();
    // Ends the connection: reactor stopped, callbacks removed, socket closed.
    // A pending receive or send is woken first, so this never waits for the
    // server. Idempotent.
    void stop();

    // Reactor callbacks; each catches everything it meets.
    void onReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>& notification);
    void onShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>& notification);
    void onSocketError(const Poco::AutoPtr<Poco::Net::ErrorNotification>& notification);

    // Sends `text` as one message: frames of at most kFrameSize bytes, the
    // first a text frame, the others continuations, FIN on the last. False
    // for an empty text, a stopped handler or a failed send. Blocks while
    // another send on this connection runs.
    bool sendData(const std::string& text);
    // Sends a close frame with status 1000; true when sent. The handler stops
    // when the server's close frame comes back (or when it is stopped).
    bool close();

    // From a successful start until stop or the end of the reactor's run.
    bool isConnected() const { return connected; }
    // Waits up to `timeout` for the handler to stop; true when stopped.
    bool waitUntilStopped(std::chrono::milliseconds timeout);

    // --- Notification queues: the operations of C_ConnectionHandlerQueues,
    // same names and results. The receive side dispatches into them. ------
    using C_ConnectionHandlerQueues::waitDequeueItemInfoNotification;
    using C_ConnectionHandlerQueues::waitDequeueApplicationFocusNotification;
    using C_ConnectionHandlerQueues::waitDequeueCheckAppCreatedNotification;
    using C_ConnectionHandlerQueues::waitDequeueWindowIdNotification;
    using C_ConnectionHandlerQueues::waitDequeueDocIdNotification;
    using C_ConnectionHandlerQueues::waitDequeueLastWindowIdNotification;
    using C_ConnectionHandlerQueues::waitDequeueUserActionNotification;
    using C_ConnectionHandlerQueues::waitDequeueEventNotification;
    using C_ConnectionHandlerQueues::waitDequeueAckNotification;
    using C_ConnectionHandlerQueues::clearAppCreatedNotificationQueue;
    using C_ConnectionHandlerQueues::clearWindowIdNotificationQueue;
    using C_ConnectionHandlerQueues::clearLastWindowIdNotificationQueue;
    using C_ConnectionHandlerQueues::clearDocIdNotificationQueue;
    using C_ConnectionHandlerQueues::clearAppFocusNotificationQueue;
    using C_ConnectionHandlerQueues::clearUserActionsNotificationQueue;
    using C_ConnectionHandlerQueues::clearUserActions;
    using C_ConnectionHandlerQueues::releaseWaitUserAction;
    using C_ConnectionHandlerQueues::clearEvents;
    using C_ConnectionHandlerQueues::releaseWaitEvent;
    using C_ConnectionHandlerQueues::getLastUserAction;
    using C_ConnectionHandlerQueues::getLastEvent;
    using C_ConnectionHandlerQueues::setLastUserActionRetrievedValue;
    using C_ConnectionHandlerQueues::setLastEventRetrievedValue;
    using C_ConnectionHandlerQueues::wakeUpAllNotificationQueues;

    // Inside a catch: logs the exception being handled at FATAL under
    // `operation`, a library exception as `libraryPrefix` + its display text,
    // a standard one as "std Exception : " + its message, anything else as
    // "Unknown Exception". Never throws.
    static void logCurrentException(const char* operation, const char* libraryPrefix) noexcept;

private:
    // What the pool thread runs: the reactor, then the signal that the
    // handler may be destroyed.
    class ReactorRun : public Poco::Runnable
    {
    public:
        explicit ReactorRun(C_ConnectionHandler& handler) : m_handler(handler) {}
        void run() override;

    private:
        C_ConnectionHandler& m_handler;
    };

    // Reads one whole message and dispatches it, or ends the connection.
    void receiveMessage();
    void removeEventHandlers();
    void notifyStateChanged();

    C_WebSocketClient& m_client;
    Poco::Net::WebSocket webSocket;
    Poco::Net::SocketReactor reactor;
    std::atomic<bool> connected{false};

    Poco::NObserver<C_ConnectionHandler, Poco::Net::ReadableNotification> m_readableObserver;
    Poco::NObserver<C_ConnectionHandler, Poco::Net::ShutdownNotification> m_shutdownObserver;
    Poco::NObserver<C_ConnectionHandler, Poco::Net::ErrorNotification> m_errorObserver;
    ReactorRun m_reactorRun;

    // Only the reactor thread receives, into this buffer.
    Poco::Buffer<char> m_receiveBuffer;
    // Set while onReadable may be inside a receive: a stop from another
    // thread then shuts the socket down so that the receive returns.
    std::atomic<bool> m_inReadable{false};
    // Held for each whole message sent, and while the socket is closed.
    std::mutex m_sendMutex;

    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    bool m_reactorRunning = false;  // under m_stateMutex
};

#endif
