#include "C_ServerFrame.h"

#include <Poco/Net/WebSocketImpl.h>
#include <Poco/NumberFormatter.h>

using Poco::Net::WebSocket;

namespace
{

// POCO's receiveFrame is its header read and its payload read; the header
// read alone tells whether the frame came masked, which receiveFrame keeps
// to itself. Both are protected members of the socket's implementation,
// reached here through the pointers a derived class may name.
struct FrameReads : Poco::Net::WebSocketImpl
{
    using Poco::Net::WebSocketImpl::receiveHeader;
    using Poco::Net::WebSocketImpl::receivePayload;
};

std::string hex(int value)
{
    return "0x" + Poco::NumberFormatter::formatHex(value, 1);
}

} // namespace

C_ServerFrame C_ServerFrame::receive(WebSocket& socket, Poco::Buffer<char>& payload)
{
    // What WebSocket::receiveFrame itself reads through.
    Poco::Net::WebSocketImpl& impl = *static_cast<Poco::Net::WebSocketImpl*>(socket.impl());
    C_ServerFrame frame;
    char mask[4];
    payload.resize(0, false);
    // Throws for a payload beyond the socket's maximum, before reading it.
    frame.length = (impl.*&FrameReads::receiveHeader)(mask, frame.masked);
    frame.flags = impl.frameFlags();
    if (frame.length > 0)
    {
        payload.resize(static_cast<std::size_t>(frame.length), false);
        frame.length = (impl.*&FrameReads::receivePayload)(payload.begin(), frame.length, mask, frame.masked);
    }
    return frame;
}

std::string C_ServerFrame::brokenRule(bool messageBegun) const
{
    if ((flags & 0x70) != 0)
        return "reserved bits set without an extension (first byte " + hex(flags) + ")";
    const int op = opcode();
    if ((op >= 0x3 && op <= 0x7) || op >= 0xB)
        return "reserved opcode " + hex(op);
    if (masked)
        return "masked frame (opcode " + hex(op) + ")";
    if (isControl())
    {
        if (!isFinal())
            return "fragmented control frame (opcode " + hex(op) + ")";
        if (length > kMaxControlPayload)
            return "control frame (opcode " + hex(op) + ") of " + std::to_string(length) + " bytes, more than 125";
        return std::string();
    }
    if (op == WebSocket::FRAME_OP_CONT && !messageBegun)
        return "continuation frame with no message begun";
    if (op != WebSocket::FRAME_OP_CONT && messageBegun)
        return "new data frame (opcode " + hex(op) + ") inside a fragmented message";
    return std::string();
}

std::string C_ServerFrame::brokenCloseRule(const std::string& payload)
{
    if (payload.size() == 1)
        return "close frame of 1 byte";
    if (payload.empty())
        return std::string();
    const unsigned status = static_cast<unsigned char>(payload[0]) * 256u + static_cast<unsigned char>(payload[1]);
    if (!isValidCloseStatus(status))
        return "invalid close status " + std::to_string(status);
    return std::string();
}

bool C_ServerFrame::isValidCloseStatus(unsigned status)
{
    return (status >= 1000 && status <= 1003) || (status >= 1007 && status <= 1014) ||
           (status >= 3000 && status <= 4999);
}
