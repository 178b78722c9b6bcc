/*
 * Sends or holds the outgoing messages of one WebSocket connection, reads its incoming bytes and
 * ends it. A text or pong passes through sendOrHold, which under the send mutex either writes it
 * as frames or queues it while the connection is frozen; thaw drains that queue under the same
 * mutex. Close frames skip the queue. Received bytes come straight from the TCP socket, and the
 * room they need is booked in a budget shared between connections. Another thread wakes the
 * receive with end; the connection's own thread then calls close.
 */
#include "C_Connection.h"

#include "C_Text.h"

#include <Poco/Exception.h>

#include <algorithm>

namespace mmisim {

C_Connection::C_Connection(int connectionId, const Poco::Net::WebSocket& webSocket,
                           const Poco::Net::StreamSocket& tcpSocket)
    : id(connectionId), socket(webSocket), tcp(tcpSocket)
{
}

C_Connection::~C_Connection()
{
    // Gives back whatever is still booked here; the shared counter would otherwise stay too high
    // for the other connections. The budget must therefore still exist.
    holdMessage(0);
}

bool C_Connection::holdFrame(std::uint64_t bytes)
{
    if (!incomingBudget)
        return true;
    // The last frame's payload is in the message by now, or dropped.
    incomingBudget->used -= frameHeld;
    frameHeld = 0;
    std::size_t used = incomingBudget->used;
    for (;;)
    {
        // Small frames may push `used` past `max`, so it is capped before the unsigned
        // subtraction. With a max of 1,000,000 and 950,000 used, a frame of 60,000 is let in and
        // makes 1,010,000; a frame of 70,000 then finds no room and is refused.
        if (bytes > kSmall && bytes > incomingBudget->max - std::min(used, incomingBudget->max))
            return false;
        // Check and booking are one step: if another connection changed the counter meanwhile, the
        // exchange fails and reloads `used`, and the room is checked again.
        if (incomingBudget->used.compare_exchange_weak(used, used + static_cast<std::size_t>(bytes)))
            break;
    }
    frameHeld += static_cast<std::size_t>(bytes);
    return true;
}

bool C_Connection::holdMessage(std::size_t bytes)
{
    if (!incomingBudget)
        return true;
    // The message grows by at most the frames held for it.
    const std::size_t released = frameHeld + messageHeld;
    // With 100,000 held for the message and 50,000 for the frame, a message of 150,000 keeps it
    // all, while one of 100,000 gives 50,000 back.
    const std::size_t kept = std::min(bytes, released);
    incomingBudget->used -= released - kept;
    messageHeld = kept;
    frameHeld = 0;
    return bytes <= kSmall || incomingBudget->used <= incomingBudget->max;
}

bool C_Connection::sendFrameLocked(const std::string& payload, int flags, std::size_t offset, std::size_t size)
{
    if (closed)
        return false;
    try
    {
        return socket.sendFrame(payload.data() + offset, static_cast<int>(std::min(size, payload.size() - offset)),
                                flags) >= 0;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

bool C_Connection::sendTextLocked(const std::string& text)
{
    std::size_t offset = 0;
    do
    {
        // 3,200,000 bytes go out as two frames of 1,500,000 without FIN, then 200,000 with it;
        // those after the first are continuation frames. Exactly 1,500,000 is one frame with FIN.
        const std::size_t size = std::min(kFrameLimit, text.size() - offset);
        const bool last = offset + size == text.size();
        const int opcode = offset == 0 ? Poco::Net::WebSocket::FRAME_OP_TEXT : Poco::Net::WebSocket::FRAME_OP_CONT;
        if (!sendFrameLocked(text, opcode | (last ? Poco::Net::WebSocket::FRAME_FLAG_FIN : 0), offset, size))
            return false;
        offset += size;
    } while (offset < text.size());
    return true;
}

bool C_Connection::sendLocked(const Held& message)
{
    if (message.pong)
        return sendFrameLocked(message.text, Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_PONG);
    return sendTextLocked(message.latin1 ? C_Text::utf8ToLatin1(message.text) : message.text);
}

C_Connection::Sent C_Connection::sendOrHold(Held message)
{
    // The flag is read under the mutex that thaw holds while it drains the queue, so a new message
    // cannot overtake the held ones.
    std::lock_guard<std::mutex> lock(sendMutex);
    if (!isFrozen)
        return sendLocked(message) ? Sent::Out : Sent::Failed;
    if (held.size() >= kMaxHeld || heldBytes + message.text.size() > kMaxHeldBytes)
        return Sent::Dropped;
    heldBytes += message.text.size();
    held.push_back(std::move(message));
    return Sent::Held;
}

C_Connection::Sent C_Connection::send(const std::string& text)
{
    if (text.empty() || closing)
        return Sent::Failed;
    return sendOrHold({false, text, latin1});
}

C_Connection::Sent C_Connection::sendPong(const std::string& payload)
{
    return sendOrHold({true, payload, false});
}

bool C_Connection::freeze()
{
    return !isFrozen.exchange(true);
}

std::vector<C_Connection::Held> C_Connection::thaw()
{
    std::vector<Held> sent;
    std::lock_guard<std::mutex> lock(sendMutex);
    if (!isFrozen.exchange(false))
        return sent;
    std::deque<Held> waiting;
    waiting.swap(held);
    heldBytes = 0;
    // Nothing goes out behind a close frame.
    for (Held& message : waiting)
    {
        if (closing || !sendLocked(message))
            break;
        sent.push_back(std::move(message));
    }
    return sent;
}

void C_Connection::expectClose()
{
    std::int64_t none = 0;
    // The first call sets the time; later ones find it non-zero and cannot push the deadline back.
    closingSince.compare_exchange_strong(none, std::chrono::steady_clock::now().time_since_epoch().count());
}

bool C_Connection::closeOverdue(std::chrono::steady_clock::duration closeWait) const
{
    const std::int64_t since = closingSince;
    return since != 0 &&
           std::chrono::steady_clock::now().time_since_epoch().count() - since >= closeWait.count();
}

bool C_Connection::sendClose(int status, const std::string& reason)
{
    // Comes before the mutex, so that the time already runs while a blocked send holds it.
    expectClose();
    std::lock_guard<std::mutex> lock(sendMutex);
    if (closed || closing.exchange(true))
        return false;
    std::string payload;
    // The status goes first, high byte first: 1000 is 0x03E8 and gives 0x03, 0xE8.
    payload += static_cast<char>((status >> 8) & 0xff);
    payload += static_cast<char>(status & 0xff);
    payload += reason;
    return sendFrameLocked(payload, Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_CLOSE);
}

std::size_t C_Connection::receiveSome(char* data, std::size_t size)
{
    if (earlyOffset < earlyBytes.size())
    {
        const std::size_t taken = std::min(size, earlyBytes.size() - earlyOffset);
        std::copy_n(earlyBytes.data() + earlyOffset, taken, data);
        earlyOffset += taken;
        return taken;
    }
    // The cap keeps the size within an int; a larger request gets a part, and receiveExactly asks
    // for the rest.
    const int n = tcp.receiveBytes(data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool C_Connection::receiveExactly(char* data, std::size_t size)
{
    for (std::size_t done = 0; done < size;)
    {
        const std::size_t n = receiveSome(data + done, size - done);
        if (n == 0)
            return false;
        done += n;
    }
    return true;
}

void C_Connection::shutdownSend()
{
    std::lock_guard<std::mutex> lock(sendMutex);
    if (closed)
        return;
    try
    {
        tcp.shutdownSend();
    }
    catch (const Poco::Exception&)
    {
        // Reset by the peer: nothing more goes out anyway.
    }
}

void C_Connection::end(bool reset)
{
    // Not the send mutex: a send blocked on a peer that stops reading holds
    // it, and the shutdown is what ends that send.
    std::lock_guard<std::mutex> lock(lifeMutex);
    if (closed)
        return;
    try
    {
        // A reset must not send a FIN first: only the receive side is shut
        // down here, which wakes the connection's thread; its close then
        // resets the connection.
        if (reset)
        {
            tcp.setLinger(true, 0);
            tcp.shutdownReceive();
        }
        else
            tcp.shutdown();
    }
    catch (const Poco::Exception&)
    {
        // Already shut down or reset by the peer: the receive ends anyway.
    }
}

void C_Connection::close()
{
    std::lock_guard<std::mutex> sendLock(sendMutex);
    // Both mutexes are taken, so neither a send nor a shutdown is under way when the socket
    // closes. A send blocked on the peer delays this until it ends.
    std::lock_guard<std::mutex> lock(lifeMutex);
    if (closed)
        return;
    closed = true;
    try
    {
        socket.close();
    }
    catch (const Poco::Exception&)
    {
        // Reset by the peer: nothing is left to close.
    }
}

} // namespace mmisim
