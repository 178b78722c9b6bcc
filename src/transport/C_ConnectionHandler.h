// One WebSocket connection of one MMI application: its receive loop (a socket
// reactor on a thread of the client's pool), its sends, its closing handshake
// and the notification queues its callers wait on.
//
// Life: created by C_WebSocketClient after a successful handshake, started at
// once, stopped by the server closing the connection, by a receive error or
// by the client; a stopped handler never starts again (the client replaces
// it). However it stops, its waiting callers return at once, and what they
// stored as last values stays readable until the handler goes. The object is held by shared pointers and is destroyed only after its
// reactor's run has returned: the destructor stops the handler, wakes every
// waiting caller and waits for the pool thread to leave the reactor.
//
// Frames: a ping from the server is answered with a pong carrying its
// payload, a pong is skipped; both may come between the fragments of a
// message. A message is at most kMaxMessageSize bytes once reassembled; a
// longer one ends the connection.
//
// Queues: the handler's queue operations write the log lines and catch what
// the work throws (FATAL "Exception : ", "std Exception : ", "Unknown
// Exception" at the operation's location); the queues, their bounds and
// their data operations are C_ConnectionHandlerQueues.
//
// Threads: the reactor thread runs onReadable, onShutdown and onSocketError,
// and through onReadable the dispatch of every server message into the
// queues and the pongs. Callers' threads run start, sendData, close, stop and
// the queue operations. Sends (pongs included) on one connection are
// serialised. stop may run on the reactor thread and a caller's thread at
// once; only one of them tears the connection down.
#ifndef C_CONNECTIONHANDLER_H
#define C_CONNECTIONHANDLER_H

#include "C_ConnectionHandler_Queues.h"

#include <Poco/Buffer.h>
#include <Poco/NObserver.h>
#include <Poco/Net/SocketNotification.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

class C_WebSocketClient;

class C_ConnectionHandler
{
public:
    // Frames are at most this long in both directions.
    static constexpr int kFrameSize = 1500000;
    // A message reassembled from longer fragments ends the connection.
    static constexpr std::size_t kMaxMessageSize = 100000000;
    // Send and receive time-outs of the connected socket: ten days.
    static constexpr long kSocketTimeoutSeconds = 864000;

    // `socket` is the socket of a completed handshake; the handler shares
    // it. `owner` runs the reactor on its pool, gives its poll interval and
    // is told when the server stops.
    C_ConnectionHandler(const Poco::Net::WebSocket& socket, C_WebSocketClient& owner);
    ~C_ConnectionHandler();
    C_ConnectionHandler(const C_ConnectionHandler&) = delete;
    C_ConnectionHandler& operator=(const C_ConnectionHandler&) = delete;

    // Registers the callbacks, applies the socket settings and has the client
    // run the reactor; true when it runs. On failure the handler is stopped.
    bool start();
    void addEventHandlers();
    // Ends the connection: reactor stopped, callbacks removed, socket closed,
    // and every wait on its queues ended (endAllWaits). A pending receive or
    // send is woken first, so this never waits for the server. Idempotent.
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

    // --- The notification queues ---
    // Handles one complete server message: "name|body" (C_ServerMessage
    // reads it). Malformed or unknown messages are logged and dropped. An
    // exception other than the JSON reading errors (memory exhaustion)
    // reaches the caller.
    void dispatchMessage(const std::string& message);

    // Enqueues (reactor thread). A keyed queue that does not exist yet is
    // created, so an answer that arrives before its waiter is kept; when its
    // family has no room for the key, the report is dropped.
    void enqueueReply(const C_Reply& reply, Poco::Notification::Ptr notification);
    void enqueueUserActionNotification(const std::string& appId, std::int32_t windowId,
                                       const C_UserActionNotification::Ptr& notification);
    void enqueueEventNotification(const std::string& appId, std::int32_t windowId,
                                  const C_EventNotification::Ptr& notification);

    // Waits: the oldest notification, with one reference for the caller, or
    // null (time-out, released, woken, after endAllWaits with nothing pending,
    // or after wakeUpAllNotificationQueues).
    // A keyed wait whose family has no room for its key returns null at once:
    // no report could reach it.
    // Replies: ms > 0 waits at most ms; otherwise the item information does
    // not wait and the others wait without limit.
    Poco::Notification::Ptr waitReply(const C_Reply& reply, long ms);
    // Without limit, until a notification arrives or the key is released.
    Poco::Notification::Ptr waitDequeueUserActionNotification(const std::string& appId, std::int32_t windowId);
    Poco::Notification::Ptr waitDequeueEventNotification(const std::string& appId, std::int32_t windowId);

    // Empties the queue of an answer before its request is sent; nobody is
    // woken. Acknowledgements are never cleared.
    void clearReplies(const C_Reply& reply);

    // Each removes what is pending and forgets the key's last value; result
    // kDone, or kNotDone on an exception before that. releaseWaitUserAction and
    // clearEvents also release the callers waiting on the key (with null);
    // clearUserActions and releaseWaitEvent leave them waiting.
    int clearUserActions(const std::string& appId, std::int32_t windowId);
    int releaseWaitUserAction(const std::string& appId, std::int32_t windowId);
    int clearEvents(const std::string& appId, std::int32_t windowId);
    int releaseWaitEvent(const std::string& appId, std::int32_t windowId);

    // The newest pending report of the key (all pending ones are taken out
    // and the last value forgotten), or else the stored last value, copied
    // into the given 1024-byte buffers (each may be null; all given ones are
    // emptied first); releases the callers waiting on the key. kDone, or
    // kTooLong when a text has 1024 characters or more (that buffer and those
    // after it stay empty); kNotDone on an exception before the buffers were
    // emptied.
    int getLastUserAction(const std::string& appId, std::int32_t windowId, char* itemName);
    int getLastEvent(const std::string& appId, std::int32_t windowId, char* itemName, char* eventType,
                     char* objectType);

    // Store the report a waiting caller took as the key's last value.
    void setLastUserActionRetrievedValue(const std::string& appId, std::int32_t windowId,
                                         const C_UserActionNotification& notification);
    void setLastEventRetrievedValue(const std::string& appId, std::int32_t windowId,
                                    const C_EventNotification& notification);

    // Removes the pending user actions of the key if its queue exists; no
    // wake-up, the last value is kept.
    void clearUserActionsNotificationQueue(const std::string& appId, std::int32_t windowId);

    // The connection has stopped: every waiting caller returns at once (null),
    // and from then on no wait blocks: each takes what is pending or returns
    // null at once. Pending reports and last values stay readable through
    // getLastUserAction and getLastEvent, until the handler goes.
    void endAllWaits();
    // The connection is gone (replaced, removed or destroyed): wakes every
    // waiting caller, empties every queue, removes the keyed queues and last
    // values; from then on every wait returns null at once.
    void wakeUpAllNotificationQueues();

    // Notifications pending in all queues.
    std::size_t pendingCount() { return notificationQueues.pendingCount(); }
    // For tests: called by the keyed waits with the key after the look-up and
    // before blocking. Set it before any wait starts.
    void setBeforeBlockHook(std::function<void(const std::string& key)> hook)
    {
        notificationQueues.setBeforeBlockHook(std::move(hook));
    }

    // Shuts `socket` down, so that a connect, receive or send pending on it
    // returns at once; a socket that is not connected is left as it is.
    static void interrupt(Poco::Net::Socket& socket) noexcept;

private:
    // What the pool thread runs: the reactor, then the signal that the
    // handler may be destroyed.
    class ReactorRun : public Poco::Runnable
    {
    public:
        explicit ReactorRun(C_ConnectionHandler& owner) : handler(owner) {}
        void run() override;

    private:
        C_ConnectionHandler& handler;
    };

    // Reads one whole message and dispatches it, or ends the connection.
    void receiveMessage();
    // Sends the pong to the ping whose payload is the first `size` bytes of
    // the receive buffer.
    void answerPing(int size);
    void endOnClose(const std::string& payload);
    void removeEventHandlers();
    void notifyStateChanged();
    void setReactorRunning(bool running);
    void enqueueAckNotification(const C_Reply& ack, Poco::Notification::Ptr notification);
    Poco::Notification::Ptr waitDequeueAckNotification(const C_Reply& ack, long ms);

    C_WebSocketClient& client;
    Poco::Net::WebSocket webSocket;
    Poco::Net::SocketReactor reactor;
    C_ConnectionHandlerQueues notificationQueues;
    std::atomic<bool> connected{false};

    Poco::NObserver<C_ConnectionHandler, Poco::Net::ReadableNotification> readableObserver;
    Poco::NObserver<C_ConnectionHandler, Poco::Net::ShutdownNotification> shutdownObserver;
    Poco::NObserver<C_ConnectionHandler, Poco::Net::ErrorNotification> errorObserver;
    ReactorRun reactorRun;

    // Only the reactor thread receives, into this buffer of kFrameSize
    // bytes, allocated by start.
    Poco::Buffer<char> receiveBuffer;
    // Set while onReadable may be inside a receive: a stop from another
    // thread then shuts the socket down so that the receive returns.
    std::atomic<bool> inReadable{false};
    // Held for each whole message or pong sent, and while the socket is
    // closed.
    std::mutex sendMutex;

    std::mutex stateMutex;
    std::condition_variable stateChanged;
    bool reactorRunning = false; // under stateMutex
};

#endif
