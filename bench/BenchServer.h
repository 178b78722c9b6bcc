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
// so that a baseline sends what the library sent. The answers to an
// application named silent are held until released, as a server that does
// not answer. The CPU time that the server's threads spend is counted, so
// that a row can leave out what the MMI server would spend in its own
// process.
#ifndef QVZ_BENCH_BENCHSERVER_H
#define QVZ_BENCH_BENCHSERVER_H

#include <Poco/Net/HTTPServer.h>
#include <Poco/ThreadPool.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <pthread.h>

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

    // The connections registered as `app` from now on hold their answers.
    void silence(const std::string& app);
    // How many answers `app` holds now.
    std::size_t held(const std::string& app) const;
    // Sends the answers that `app` holds, or with `answer` false drops them.
    void release(const std::string& app, bool answer);

    // The CPU time in nanoseconds that the connections' threads have spent
    // so far.
    double cpuNs() const;

    static std::string ack(const std::string& method, const std::string& appId);
    static std::string userAction(const std::string& appId, int wndId, const std::string& item);

    // Used by the connections.
    void registered(const std::string& app, const std::shared_ptr<BenchConnection>& connection);
    void ended(const std::string& app, const BenchConnection* connection);
    void received(const std::string& text);
    bool isSilent(const std::string& app) const;
    // A connection's thread counts itself in when it starts serving and out
    // when it ends.
    void threadStarts();
    void threadEnds();

private:
    Poco::ThreadPool pool;
    std::unique_ptr<Poco::Net::HTTPServer> server;
    std::uint16_t boundPort = 0;

    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<BenchConnection>> connections;
    std::string capturedMethod;
    std::string capturedText;
    std::set<std::string> silentApps;
    // Each serving thread's CPU clock and its reading when it began serving.
    std::map<pthread_t, std::pair<clockid_t, double>> serving;
    double endedCpuNs = 0;
};

} // namespace qvzbench

#endif
