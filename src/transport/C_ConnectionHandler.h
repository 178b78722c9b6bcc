// One WebSocket connection of one MMI application: its receive loop (on a
// thread of the client's pool), its sends, its closing handshake and the
// notification queues its callers wait on.
//
// Life: created by C_WebSocketClient after a successful handshake, started at
// once, stopped by the server closing the connection, by a receive error or
// by the client; a stopped handler never starts again (the client replaces
// it). However it stops, its waiting callers return at once, and what they
// stored as last values stays readable until the handler goes. The object is held by shared pointers and is destroyed only after its
// receive loop has returned: the destructor stops the handler, wakes every
// waiting caller and waits for the pool thread to leave the loop.
//
// Receiving: between messages the loop blocks until the socket has
// something to read, using no processor time; then it reads one whole
// message with blocking reads, and reads on without waiting while the socket
// (or a TLS layer beneath it, whose decrypted bytes no wait on the socket
// sees) still holds data. A stop wakes the wait and ends a read under way.
// The receive buffer grows to the frames it meets, and is brought back to
// kKeptReceiveBuffer once a message that needed more has been handled; what
// that message's reading and dispatch freed goes back to the system too.
//
// Frames: a ping from the server is answered with a pong carrying its
// payload, a pong is skipped; both may come between the fragments of a
// message. A message is at most kMaxMessageSize bytes once reassembled; a
// longer one ends the connection. A frame that breaks a rule of RFC 6455
// (C_ServerFrame: reserved bits or opcodes, a mask, a control frame in
// fragments or beyond 125 bytes, fragments out of order, a close frame of
// one byte or an undefined status) ends it too, after a close frame of
// status 1002; texts that are not UTF-8 are read as they come.
//
// Queues: the handler's queue operations write the log lines and catch what
// the work throws (FATAL "Exception : ", "std Exception : ", "Unknown
// Exception" at the operation's location); the queues, their bounds and
// their data operations are C_ConnectionHandlerQueues.
//
// Threads: the receive thread runs the receive loop (its log lines name
// onReadable, onShutdown and onSocketError), and through it the dispatch of
// every server message into the queues and the pongs. Callers' threads run
// start, sendData, close, stop and the queue operations. Sends (pongs
// included) on one connection are serialised. stop may run on the receive thread and a caller's thread at
// once; only one of them tears the connection down.
#ifndef C_CONNECTIONHANDLER_H
#define C_CONNECTIONHANDLER_H

#include "C_ConnectionHandler_Queues.h"

#include <Poco/Buffer.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class C_ReadableWait;
class C_WebSocketClient;

class C_ConnectionHandler
{
public:
    // Frames are at most this long in both directions.
    static constexpr int kFrameSize = 1500000;
    // A message reassembled from longer fragments ends the connection.
    static constexpr std::size_t kMaxMessageSize = 100000000;
    // The receive buffer kept between messages; one grown beyond it for a
    // longer frame is given back once its message has been handled.
    static constexpr std::size_t kKeptReceiveBuffer = 64 * 1024;
    // Send and receive time-outs of the connected socket: ten days.
    static constexpr long kSocketTimeoutSeconds = 864000;

    // `socket` is the socket of a completed handshake; the handler shares
    // it. `owner` runs the receive loop on its pool, gives the dead-peer and
    // ping settings and is told when the server stops. `application` is the
    // one the connection is registered for, as lines name it.
    C_ConnectionHandler(const Poco::Net::WebSocket& socket, C_WebSocketClient& owner,
                        std::string application = {});
    ~C_ConnectionHandler();
    C_ConnectionHandler(const C_ConnectionHandler&) = delete;
    C_ConnectionHandler& operator=(const C_ConnectionHandler&) = delete;

    // Applies the socket settings and has the client run the receive loop;
    // true when it runs. On failure the handler is stopped.
    bool start();
    // The socket settings: keep-alive, buffer size, the time-outs, frames of
    // at most kFrameSize.
    void addEventHandlers();
    // Ends the connection: receive loop ended, socket closed, and every wait
    // on its queues ended (endAllWaits). The loop's wait and a pending
    // receive or send are woken first, so this never waits for the server;
    // on a caller's thread it returns once the receive thread has left the
    // loop. Idempotent.
    void stop();

    // Sends `text` as one message: frames of at most kFrameSize bytes, the
    // first a text frame, the others continuations, FIN on the last. False
    // for an empty text, a stopped handler or a failed send. Blocks while
    // another send on this connection runs.
    bool sendData(const std::string& text);
    // Sends a close frame with status 1000; true when sent. The handler stops
    // when the server's close frame comes back (or when it is stopped).
    bool close();

    // From a successful start until stop or the end of the receive loop.
    bool isConnected() const { return connected; }
    // Waits up to `timeout` for the handler to stop; true when stopped.
    bool waitUntilStopped(std::chrono::milliseconds timeout);
    // For tests: how often the receive loop has woken from its wait for a
    // message, and the receive buffer's size in bytes after the last
    // message.
    std::uint64_t receiveWakeUps() const { return wakeUps; }
    std::size_t receiveBufferCapacity() const { return bufferCapacity; }

    // --- The notification queues ---
    // Handles one complete server message: "name|body" (C_ServerMessage
    // reads it). Malformed or unknown messages are logged and dropped. An
    // exception other than the JSON reading errors (memory exhaustion)
    // reaches the caller.
    void dispatchMessage(const std::string& message);

    // Enqueues (receive thread). A keyed queue that does not exist yet is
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
    // What the pool thread runs: the receive loop, then the signal that the
    // handler may be destroyed.
    class ReceiveRun : public Poco::Runnable
    {
    public:
        explicit ReceiveRun(C_ConnectionHandler& owner) : handler(owner) {}
        void run() override;

    private:
        C_ConnectionHandler& handler;
    };

    // Until the handler stops: waits for a message, reads it, and so on.
    void receiveLoop();
    // Reads one whole message and dispatches it, or ends the connection, and
    // gives a grown buffer back; true when more is there to read already.
    bool onReadable();
    // The loop has ended.
    void onShutdown();
    // The wait found only an error pending on the socket.
    void onSocketError();
    // The system's keep-alive and user time-out set for the client's
    // dead-peer seconds, when they are not 0.
    void tuneDeadPeerDetection();
    // A ping with no payload; false when it could not be sent (the
    // connection is then ended).
    bool sendPing();
    // The server said nothing for too long (`setting` tells which bound):
    // one WARN line with the application and the silence, then the end of
    // the connection as for a lost peer.
    void endSilentPeer(const char* setting);
    // Reads one whole message and dispatches it, or ends the connection.
    void receiveMessage();
    // Ends a receive or a send under way on the socket at once.
    void shutDownSocket();
    // Unless on the receive thread: until the receive loop has returned.
    void awaitReceiveLoopEnd();
    // Sends the pong to the ping whose payload is the first `size` bytes of
    // the receive buffer.
    void answerPing(int size);
    void endOnClose(const std::string& payload);
    // The server broke `rule` of RFC 6455: the ERROR line, a close frame of
    // status 1002 with the rule as its reason, and stop, as when the server
    // is lost.
    void failConnection(const std::string& rule);
    // A close frame, unless stopped; true when sent.
    bool sendClose(Poco::UInt16 status, const std::string& reason);
    void notifyStateChanged();
    void setLoopRunning(bool running);
    void enqueueAckNotification(const C_Reply& ack, Poco::Notification::Ptr notification);
    Poco::Notification::Ptr waitDequeueAckNotification(const C_Reply& ack, long ms);

    C_WebSocketClient& client;
    const std::string application;
    Poco::Net::WebSocket webSocket;
    // The client's settings, taken by start.
    int deadPeerSeconds = 0;
    int pingSeconds = 0;
    // Of the receive thread: when the socket last had something to read.
    std::chrono::steady_clock::time_point lastReceived;
    C_ConnectionHandlerQueues notificationQueues;
    std::atomic<bool> connected{false};
    ReceiveRun receiveRun;

    // Made by start, before the loop runs: the loop's wait for a message,
    // the socket's descriptor it waits on, and whether the handshake left
    // bytes of the server's behind that no wait would see. While
    // `checkPending`, the loop asks the socket after each message for bytes
    // read already beyond it (a TLS layer's, or the handshake's); a plain
    // socket's unread bytes are otherwise the kernel's, which the wait sees.
    std::unique_ptr<C_ReadableWait> readableWait;
    int socketDescriptor = -1;
    bool readableAtStart = false;
    bool secureSocket = false;
    bool checkPending = false;
    // Only the receive thread receives, into this buffer, which start
    // allocates with kKeptReceiveBuffer bytes.
    Poco::Buffer<char> receiveBuffer;
    std::atomic<std::uint64_t> wakeUps{0};
    std::atomic<std::size_t> bufferCapacity{0};
    // Held for each whole message or pong sent, and while the socket is
    // closed.
    std::mutex sendMutex;

    std::mutex stateMutex;
    std::condition_variable stateChanged;
    bool loopRunning = false; // under stateMutex
};

#endif
