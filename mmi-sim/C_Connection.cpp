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

bool C_Connection::sendFrames(const std::string& text)
{
    std::lock_guard<std::mutex> lock(sendMutex);
    if (closed)
        return false;
    try
    {
        std::size_t offset = 0;
        do
        {
            const std::size_t size = std::min(kFrameLimit, text.size() - offset);
            const bool last = offset + size == text.size();
            const int opcode = offset == 0 ? Poco::Net::WebSocket::FRAME_OP_TEXT : Poco::Net::WebSocket::FRAME_OP_CONT;
            const int flags = opcode | (last ? Poco::Net::WebSocket::FRAME_FLAG_FIN : 0);
            if (socket.sendFrame(text.data() + offset, static_cast<int>(size), flags) < 0)
                return false;
            offset += size;
        } while (offset < text.size());
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
    return true;
}

bool C_Connection::send(const std::string& text)
{
    if (text.empty() || closing)
        return false;
    return sendFrames(latin1 ? C_Text::utf8ToLatin1(text) : text);
}

bool C_Connection::sendPong(const std::string& payload)
{
    std::lock_guard<std::mutex> lock(sendMutex);
    if (closed)
        return false;
    try
    {
        socket.sendFrame(payload.data(), static_cast<int>(payload.size()),
                         Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_PONG);
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
    return true;
}

bool C_Connection::sendClose(int status, const std::string& reason)
{
    std::lock_guard<std::mutex> lock(sendMutex);
    if (closed || closing.exchange(true))
        return false;
    std::string payload;
    payload += static_cast<char>((status >> 8) & 0xff);
    payload += static_cast<char>(status & 0xff);
    payload += reason;
    try
    {
        socket.sendFrame(payload.data(), static_cast<int>(payload.size()),
                         Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_CLOSE);
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
    return true;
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
    std::lock_guard<std::mutex> lock(sendMutex);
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
    std::lock_guard<std::mutex> lock(sendMutex);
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
