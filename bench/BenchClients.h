// The baselines' clients: what a host could write instead of the library.
#ifndef QVZ_BENCH_BENCHCLIENTS_H
#define QVZ_BENCH_BENCHCLIENTS_H

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qvzbench {

// A raw POCO WebSocket client registered as `app`. With a reader thread, that
// thread receives every message and hands it to the caller through a queue,
// as the library's receive thread does; without one the caller reads.
class RawClient
{
public:
    RawClient(std::uint16_t port, const std::string& app, bool readerThread);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void send(const std::string& text);
    // The next message: from the queue, or read on this thread.
    std::string next();
    // send, then next.
    std::string request(const std::string& text) { return send(text), next(); }

private:
    void read();

    Poco::Net::HTTPClientSession session;
    std::unique_ptr<Poco::Net::WebSocket> webSocket;
    bool threaded;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> queue;
    bool ended = false;
};

// A Boost.Beast synchronous WebSocket client registered as `app`, reading on
// the caller's thread.
class BeastClient
{
public:
    BeastClient(std::uint16_t port, const std::string& app);
    ~BeastClient();
    BeastClient(const BeastClient&) = delete;
    BeastClient& operator=(const BeastClient&) = delete;

    std::size_t request(const std::string& text);

private:
    struct State;
    std::unique_ptr<State> state;
};

// Plain TCP on loopback: the peer answers each `requestSize` bytes with
// `answerSize` bytes.
class TcpPingPong
{
public:
    TcpPingPong(std::size_t requestSize, std::size_t answerSize);
    ~TcpPingPong();
    TcpPingPong(const TcpPingPong&) = delete;
    TcpPingPong& operator=(const TcpPingPong&) = delete;

    void exchange();

private:
    std::string request;
    std::string answer;
    std::thread peer;
    Poco::Net::StreamSocket client;
};

} // namespace qvzbench

#endif
