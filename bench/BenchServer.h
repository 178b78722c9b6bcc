// A minimal MMI server for the benchmarks, in the benchmark's own process:
// POCO's HTTP server with WebSocket on 127.0.0.1 and a free port. It records
// nothing and parses each request only as far as its answer needs (method
// name, appId, WndId), so that the baselines and the library meet the same
// small server cost. It answers:
//   - "CheckApplicationCreated": isAppCreated 0;
//   - "GetCreatedWindowId": WndId 1;
//   - "ResetAllData", "OPENDOC", "CLOSEDOC": nothing;
//   - every other method: "ACK" with its name, appId and (but for the
//     window-less ones) WndId;
//   - pings with pongs, a close frame with the same close frame.
// The text of the newest request of one chosen method can be kept (capture),
// so that a baseline sends what the library sent.
#ifndef QVZ_BENCH_BENCHSERVER_H
#define QVZ_BENCH_BENCHSERVER_H

#include <Poco/Net/HTTPServer.h>
#include <Poco/ThreadPool.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qvzbench {

class BenchConnection;

class BenchServer
{
public:
    BenchServer();
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    std::uint16_t port() const { return boundPort; }

    // Sends `text` as one text message on the newest connection registered
    // as `app`; false when there is none.
    bool push(const std::string& app, const std::string& text);

    // From now on the text of the newest request named `method` is kept.
    void capture(const std::string& method);
    std::string captured() const;

    // The answer to a request text; empty when none is due.
    static std::string answerTo(const std::string& text);

    static std::string ack(const std::string& method, const std::string& appId);
    static std::string userAction(const std::string& appId, int wndId, const std::string& item);

    // Used by the connections.
    void registered(const std::string& app, const std::shared_ptr<BenchConnection>& connection);
    void ended(const std::string& app, const BenchConnection* connection);
    void received(const std::string& text);

private:
    Poco::ThreadPool pool;
    std::unique_ptr<Poco::Net::HTTPServer> server;
    std::uint16_t boundPort = 0;

    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<BenchConnection>> connections;
    std::string capturedMethod;
    std::string capturedText;
};

} // namespace qvzbench

#endif
