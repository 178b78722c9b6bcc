// One frame as the server sent it, and the rules of RFC 6455 that a server's
// frames keep: a frame that breaks one fails the connection (status 1002).
//
// Checked: no reserved bit without an extension (none is negotiated), no
// reserved opcode (0x3-0x7, 0xB-0xF), no mask (only a client masks),
// control frames whole and of at most 125 bytes, a continuation only inside
// a message begun, no new data frame inside one, and a close frame's payload
// empty or a defined status code with an optional reason. Not checked: that
// texts and close reasons are UTF-8; a server may send Latin-1, and hosts
// rely on it.
#ifndef C_SERVERFRAME_H
#define C_SERVERFRAME_H

#include <Poco/Buffer.h>
#include <Poco/Net/WebSocket.h>

#include <string>

class C_ServerFrame
{
public:
    // The first header byte: FIN (0x80), the reserved bits (0x70), the
    // opcode (0x0f); 0 when the connection closed instead.
    int flags = 0;
    bool masked = false;
    // Of the payload; 0 for an empty frame or a closed connection.
    int length = 0;

    // Receives the next frame into `payload`, which is resized to it, as
    // WebSocket::receiveFrame does (the same reads through the socket's
    // layers, a TLS layer included, the same exceptions), and tells in
    // addition whether it came masked; a masked payload is unmasked.
    static C_ServerFrame receive(Poco::Net::WebSocket& socket, Poco::Buffer<char>& payload);

    int opcode() const { return flags & Poco::Net::WebSocket::FRAME_OP_BITMASK; }
    bool isFinal() const { return (flags & Poco::Net::WebSocket::FRAME_FLAG_FIN) != 0; }
    bool isControl() const { return (flags & 0x08) != 0; }
    // No frame came: the TCP connection closed. A frame of first byte 0
    // and no payload reads the same, and ends the connection the same way.
    bool connectionClosed() const { return flags == 0 && length <= 0; }

    // The rule the frame breaks ("reserved opcode 0x3"), or empty when it
    // keeps them all; `messageBegun`: a data frame without FIN came before
    // it and its message has not ended.
    std::string brokenRule(bool messageBegun) const;
    // The rule a close frame's payload breaks, or empty.
    static std::string brokenCloseRule(const std::string& payload);
    // Whether a close frame may carry `status`: those RFC 6455 and the IANA
    // registry define for the wire (1000-1003, 1007-1014) and those left to
    // libraries and applications (3000-4999).
    static bool isValidCloseStatus(unsigned status);

    static constexpr int kMaxControlPayload = 125;
};

#endif
