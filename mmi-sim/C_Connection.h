// One WebSocket connection of the server: a library connection on "/ws" or
// a page socket. Sends are serialised, so the frames of two messages never
// interleave; the receive side belongs to the connection's own thread.
#ifndef MMISIM_C_CONNECTION_H
#define MMISIM_C_CONNECTION_H

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mmisim {

class C_Connection
{
public:
    // Texts above this size go out as several frames of at most this size:
    // the library reads frames into a buffer of that size.
    static constexpr std::size_t kFrameLimit = 1500000;

    C_Connection(int connectionId, const Poco::Net::WebSocket& socket, const Poco::Net::StreamSocket& tcpSocket);
    ~C_Connection();
    C_Connection(const C_Connection&) = delete;
    C_Connection& operator=(const C_Connection&) = delete;

    const int id;

    // What became of a text or a pong to send.
    enum class Sent
    {
        Out,      // sent
        Held,     // kept while the connection is frozen; it goes out when thawed
        Dropped,  // not kept: the frozen connection holds all it may
        Failed    // not sent: the connection is closing or broken
    };
    // One text message; an empty text is never sent (the library takes an
    // empty frame for the end of the connection). For a host that writes
    // Latin-1 the UTF-8 text is sent as Latin-1.
    Sent send(const std::string& text);
    Sent sendPong(const std::string& payload);

    // Frozen, the connection answers nothing, as a server that hangs with
    // the connection open: every text and pong is held, in order, and the
    // receive goes on. Close frames still go out (an operator's close, a
    // stop), and what is held then never does. Never waits for a send.
    // False when it was frozen already.
    bool freeze();
    struct Held
    {
        bool pong = false;
        std::string text;  // a pong's payload, or the text as the log shows it
        bool latin1 = false;
    };
    // What was held goes out in order, before anything sent after it; the
    // first send that fails drops the rest. What went out; empty when it
    // was not frozen.
    std::vector<Held> thaw();
    bool frozen() const { return isFrozen; }
    // What a frozen connection holds at most: beyond either, a message is
    // dropped.
    static constexpr std::size_t kMaxHeld = 1000;
    static constexpr std::size_t kMaxHeldBytes = 64 * 1024 * 1024;
    // A close frame with `status` and `reason`; the connection's thread
    // ends when the peer answers or closes. False when one was sent before
    // or the send failed.
    bool sendClose(int status, const std::string& reason);
    bool closeSent() const { return closing; }
    // Nothing more is sent: the peer sees the end of the connection.
    void shutdownSend();
    // The connection is to end soon: after `closeWait` from now it is ended
    // without waiting any longer for the peer (see closeOverdue). A close
    // frame sent marks it too.
    void expectClose();
    // Whether a close frame was sent or expected longer than `closeWait` ago.
    bool closeOverdue(std::chrono::steady_clock::duration closeWait) const;
    // Wakes the connection's thread out of its receive, and any send out of
    // its wait for the peer: the connection ends without a close frame.
    // With `reset` the peer sees a TCP reset. Never waits for a send.
    void end(bool reset);

    // Closes the socket; called by the connection's own thread once its
    // receive has ended, so that no send or shutdown from another thread
    // reaches the descriptor after it was closed (and perhaps reused).
    void close();

    void setLatin1(bool on) { latin1 = on; }

    // What the messages being received on all connections may hold
    // together: a frame's payload before it is read, and a message's
    // fragments until its last.
    struct Budget
    {
        explicit Budget(std::size_t maxBytes) : max(maxBytes) {}
        const std::size_t max;
        std::atomic<std::size_t> used{0};
    };
    // From now on this connection's receive takes its room from `budget`,
    // which outlives the connection.
    void setBudget(Budget* budget) { incomingBudget = budget; }
    // Up to this size a frame or message is let through beyond the budget,
    // so that hosts can go on talking while others hold it all.
    static constexpr std::size_t kSmall = 64 * 1024;
    // Room for the frame being received, a payload of `bytes`, beside the
    // message held (what was held for a frame before is given back first,
    // so asking again for the same frame holds it once);
    // false when the budget has none left for a frame above kSmall
    // (nothing is held for it then).
    bool holdFrame(std::uint64_t bytes);
    // The message being received now holds `bytes`, the frame's room is
    // given back; false when it is above kSmall and the budget is spent.
    bool holdMessage(std::size_t bytes);

    // The receive side, for the connection's own thread: frames are read
    // here byte by byte rather than by the WebSocket, so that every frame
    // can be checked before its payload is taken. `early` holds what the
    // peer sent behind its handshake before the connection began.
    void setEarlyBytes(std::string early) { earlyBytes = std::move(early); }
    // Exactly `size` bytes; false when the peer ended the connection first.
    // Throws Poco::Exception on a reset, a time-out or a stop.
    bool receiveExactly(char* data, std::size_t size);
    // What is there, at most `size` bytes; 0 when the peer ended the
    // connection.
    std::size_t receiveSome(char* data, std::size_t size);

    Poco::Net::WebSocket socket;

private:
    // Sent now, or held while frozen.
    Sent sendOrHold(Held message);
    // Under the send mutex: false when the send failed.
    bool sendLocked(const Held& message);
    bool sendTextLocked(const std::string& text);
    // The frame of `size` bytes of `payload` from `offset` (all of it by default).
    bool sendFrameLocked(const std::string& payload, int flags, std::size_t offset = 0,
                         std::size_t size = std::string::npos);

    Poco::Net::StreamSocket tcp;
    std::string earlyBytes;
    std::size_t earlyOffset = 0;
    std::mutex sendMutex;  // every send on the socket
    std::mutex lifeMutex;  // the descriptor's end: shutdown and close
    bool closed = false;   // changed under both mutexes
    std::atomic<std::int64_t> closingSince{0};  // steady clock ticks; 0: not closing
    Budget* incomingBudget = nullptr;  // the receive's own
    std::size_t frameHeld = 0;
    std::size_t messageHeld = 0;
    std::atomic<bool> latin1{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> isFrozen{false};  // set to false, and the held taken, under the send mutex
    std::deque<Held> held;              // under the send mutex
    std::size_t heldBytes = 0;
};

} // namespace mmisim

#endif
