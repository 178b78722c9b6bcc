/*
 * Connects three kinds of client over loopback, each giving the caller one blocking round trip
 * that can be timed. The two WebSocket clients connect in their constructors and send a
 * registration text before any request. RawClient reads on the caller's thread or lets a reader
 * thread fill a queue guarded by a mutex; TcpPingPong plays both ends itself with fixed message
 * sizes. Where a client owns a thread, its destructor shuts the socket down before joining, since
 * that ends the thread's blocking receive.
 */
#include "BenchClients.h"

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <stdexcept>

namespace qvzbench {

using Poco::Net::WebSocket;

namespace {

std::string registration(const std::string& app)
{
    return "QVZIZUdad_" + app;
}

void readExactly(Poco::Net::StreamSocket& socket, char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size)
    {
        // TCP may hand over fewer bytes than asked for, so the loop continues at the offset
        // reached so far.
        const int n = socket.receiveBytes(data + done, static_cast<int>(size - done));
        if (n <= 0)
            throw std::runtime_error("peer closed");
        done += static_cast<std::size_t>(n);
    }
}

void writeAll(Poco::Net::StreamSocket& socket, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size())
        done += static_cast<std::size_t>(socket.sendBytes(data.data() + done, static_cast<int>(data.size() - done)));
}

} // namespace

RawClient::RawClient(std::uint16_t port, const std::string& app, bool readerThread)
    : session("127.0.0.1", port), threaded(readerThread)
{
    Poco::Net::HTTPRequest handshake(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPRequest::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    webSocket = std::make_unique<WebSocket>(session, handshake, response);
    // A zero timeout waits without limit, so an idle connection does not end the reader with a
    // timeout exception.
    webSocket->setReceiveTimeout(Poco::Timespan(0));
    // The server takes the first message as the registration and sends no answer to it, so nothing
    // is read back here.
    send(registration(app));
    if (threaded)
        reader = std::thread([this] { read(); });
}

RawClient::~RawClient()
{
    try
    {
        // Sends a close frame. BenchServer echoes it, and that echo makes read() leave its loop so
        // that the join below returns.
        webSocket->shutdown();
    }
    catch (const Poco::Exception&)
    {
        // Already gone: the reader has ended.
    }
    if (reader.joinable())
        reader.join();
}

void RawClient::send(const std::string& text)
{
    webSocket->sendFrame(text.data(), static_cast<int>(text.size()), WebSocket::FRAME_TEXT);
}

std::string RawClient::next()
{
    if (!threaded)
    {
        Poco::Buffer<char> frame(0);
        int flags = 0;
        webSocket->receiveFrame(frame, flags);
        return std::string(frame.begin(), frame.size());
    }
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before sleeping, so a message that arrived before this call is
    // returned at once.
    arrived.wait(lock, [this] { return !queue.empty() || ended; });
    // Messages queued before the connection ended are still delivered; the exception comes only
    // once the queue is empty.
    if (queue.empty())
        throw std::runtime_error("connection ended");
    std::string message = std::move(queue.front());
    queue.pop_front();
    return message;
}

void RawClient::read()
{
    Poco::Buffer<char> frame(0);
    try
    {
        for (;;)
        {
            int flags = 0;
            // receiveFrame appends to the buffer, so without this reset each message would begin
            // with the previous ones.
            frame.resize(0);
            const int n = webSocket->receiveFrame(frame, flags);
            // Zero bytes with zero flags means that the peer closed the connection without a close
            // frame.
            if ((n == 0 && flags == 0) || (flags & WebSocket::FRAME_OP_BITMASK) == WebSocket::FRAME_OP_CLOSE)
                break;
            {
                std::lock_guard<std::mutex> lock(mutex);
                queue.emplace_back(frame.begin(), frame.size());
            }
            arrived.notify_one();
        }
    }
    catch (const Poco::Exception&)
    {
        // Shut down by the destructor.
    }
    // Set under the mutex, so a caller in next() cannot miss the change between testing its
    // predicate and going to sleep.
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    arrived.notify_all();
}

struct BeastClient::State
{
    boost::asio::io_context context;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> webSocket{context};
    boost::beast::flat_buffer buffer;
};

BeastClient::BeastClient(std::uint16_t port, const std::string& app) : state(std::make_unique<State>())
{
    boost::asio::ip::tcp::resolver resolver(state->context);
    boost::asio::connect(state->webSocket.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    state->webSocket.handshake("127.0.0.1:" + std::to_string(port), "/");
    state->webSocket.text(true);
    state->webSocket.write(boost::asio::buffer(registration(app)));
}

BeastClient::~BeastClient()
{
    // The overload with an error code does not throw, which a destructor needs when the peer has
    // already gone.
    boost::system::error_code ignored;
    state->webSocket.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
}

std::size_t BeastClient::request(const std::string& text)
{
    state->webSocket.write(boost::asio::buffer(text));
    const std::size_t size = state->webSocket.read(state->buffer);
    // read appends to the buffer, so it is emptied to let the next answer start from nothing.
    state->buffer.consume(state->buffer.size());
    return size;
}

TcpPingPong::TcpPingPong(std::size_t requestSize, std::size_t answerSize)
    : request(requestSize, 'q'), answer(answerSize, 'a')
{
    // Port 0 lets the system pick a free port. Connecting before accepting works on one thread
    // because the kernel completes the connection in the listen backlog.
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    client.connect(listener.address());
    client.setNoDelay(true);
    Poco::Net::StreamSocket accepted = listener.acceptConnection();
    accepted.setNoDelay(true);
    // The lambda's copy shares the underlying socket with the local one, so the connection stays
    // open after the constructor returns.
    peer = std::thread([this, accepted]() mutable {
        std::string in(request.size(), '\0');
        try
        {
            for (;;)
            {
                readExactly(accepted, &in[0], in.size());
                writeAll(accepted, answer);
            }
        }
        catch (const std::exception&)
        {
            // The client closed.
        }
    });
}

TcpPingPong::~TcpPingPong()
{
    // The peer's receive then returns 0, readExactly throws, and the thread leaves its loop.
    client.shutdown();
    peer.join();
}

// There is no framing: both ends rely on the two fixed sizes to know where a message stops.
void TcpPingPong::exchange()
{
    writeAll(client, request);
    std::string in(answer.size(), '\0');
    readExactly(client, &in[0], in.size());
}

} // namespace qvzbench
