// One WebSocket connection of the server: a library connection on "/ws" or
// a page socket. Sends are serialised, so the frames of two messages never
// interleave; the receive side belongs to the connection's own thread.
#ifndef MMISIM_C_CONNECTION_H
#define MMISIM_C_CONNECTION_H

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

namespace mmisim {

class C_Connection
{
public:
    // Texts above this size go out as several frames of at most this size:
    // the library reads frames into a buffer of that size.
    static constexpr std::size_t kFrameLimit = 1500000;

    C_Connection(int connectionId, const Poco::Net::WebSocket& socket, const Poco::Net::StreamSocket& tcpSocket);

    const int id;

    // One text message; an empty text is never sent (the library takes an
    // empty frame for the end of the connection). For a host that writes
    // Latin-1 the UTF-8 text is sent as Latin-1. False when the send failed.
    bool send(const std::string& text);
    bool sendPong(const std::string& payload);
    // A close frame with `status` and `reason`; the connection's thread
    // ends when the peer answers or closes. False when one was sent before
    // or the send failed.
    bool sendClose(int status, const std::string& reason);
    bool closeSent() const { return closing; }
    // Nothing more is sent: the peer sees the end of the connection.
    void shutdownSend();
    // Wakes the connection's thread out of its receive: the connection ends
    // without a close frame. With `reset` the peer sees a TCP reset.
    void end(bool reset);

    // Closes the socket; called by the connection's own thread once its
    // receive has ended, so that no send or shutdown from another thread
    // reaches the descriptor after it was closed (and perhaps reused).
    void close();

    void setLatin1(bool on) { latin1 = on; }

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
    bool sendFrames(const std::string& text);

    Poco::Net::StreamSocket tcp;
    std::string earlyBytes;
    std::size_t earlyOffset = 0;
    std::mutex sendMutex;  // every use of the socket but the owner's receive
    bool closed = false;
    std::atomic<bool> latin1{false};
    std::atomic<bool> closing{false};
};

} // namespace mmisim

#endif
