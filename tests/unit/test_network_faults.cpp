// Servers that vanish without closing, and servers that hang: found out by
// the connection's dead-peer timings (WebSocket.DeadPeerSeconds) and its
// ping (WebSocket.PingSeconds). Each scenario runs in a child process; the
// partitions in a network namespace of the child's own.
#include "FakeMmiServerProcess.h"
#include "NetworkFaults.h"
#include "WebSocketBackEndTesting.h"

#include <signal.h>

#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The back end against the fake server program, in the child.
struct Host
{
    explicit Host(const std::string& webSocketLines, const std::string& timeout = "1")
        : client(qvztest::makeClient(folder, server.port(), {},
                                     webSocketLines + qvztest::backEndSettings(folder, timeout))),
          backEnd(folder.file("QVZIZUdad.ini"), *client)
    {
    }

    // ServerWaitForUserAction on its own thread, once it waits.
    std::future<int> waiter(const std::string& app)
    {
        std::future<int> wait =
            std::async(std::launch::async, [this, app] { return backEnd.ServerWaitForUserAction(app.c_str(), item, 1); });
        EXPECT_TRUE(qvztest::eventually(
            [&] { return log.has("DEBUG|wait UserActionNotification for AppId : " + app + ", WindowID : 1 ..."); }));
        return wait;
    }

    qvztest::LogCapture log;
    qvztest::TempFolder folder;
    qvztest::FakeMmiServerProcess server;
    std::unique_ptr<C_WebSocketClient> client;
    C_WebSocketImpl backEnd;
    char item[1024] = "";
};

std::string silentLine(const char* setting)
{
    return std::string(" s; its connection is taken as lost (") + setting + ")";
}

bool hasSilentLine(const qvztest::LogCapture& log, const char* setting)
{
    for (const qvztest::LogLine& line : log.lines())
        if (line.level == "WARN" && line.location == "C_ConnectionHandler::receiveLoop" &&
            line.message.rfind("Application App: nothing came from the server for ", 0) == 0 &&
            line.message.find(silentLine(setting)) != std::string::npos)
            return true;
    return false;
}

void expectCleanChild(const qvztest::ChildEnd& end)
{
    EXPECT_FALSE(end.timedOut);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);
}

// The server is killed behind a partition: neither its close nor a reset
// reaches the host. With the dead-peer timings the waiter returns 3 within
// them and a margin; with the system's timings (0) it still waits.
TEST(NetworkFaults, AWaiterWhoseServerVanishesBehindAPartitionReturnsWithinTheDeadPeerSeconds)
{
    for (const int seconds : {3, 0})
    {
        SCOPED_TRACE(seconds);
        expectCleanChild(qvztest::runInChild(
            [seconds] {
                if (!qvztest::enterOwnNetwork())
                    return;
                Host host("DeadPeerSeconds=" + std::to_string(seconds) + "\n");
                ASSERT_EQ(0, host.backEnd.Connect());
                ASSERT_EQ(0, host.backEnd.ClientShowWindow("App", true, 1));
                std::future<int> wait = host.waiter("App");
                qvztest::Partition cut(host.server.port());
                kill(host.server.pid(), SIGKILL);
                const auto bound = std::chrono::seconds(seconds > 0 ? seconds + 5 : 8);
                const bool ended = wait.wait_for(bound) == std::future_status::ready;
                EXPECT_EQ(ended, seconds > 0);
                if (!ended)
                {
                    EXPECT_EQ(0, host.backEnd.ReleaseUserActionWait("App", 1));
                }
                EXPECT_EQ(wait.get(), 3);
                EXPECT_EQ(hasSilentLine(host.log, "WebSocket.DeadPeerSeconds"), seconds > 0);
                cut.heal();
                EXPECT_EQ(0, host.backEnd.Disconnect());
            },
            60s));
    }
}

// A server that hangs (SIGSTOP) keeps answering TCP: only the ping finds it
// out. Then it goes on (SIGCONT), and the next call connects again.
TEST(NetworkFaults, AHungServerIsFoundByThePingAndTheNextCallRecoversOnceItGoesOn)
{
    expectCleanChild(qvztest::runInChild(
        [] {
            Host host("PingSeconds=2\n");
            ASSERT_EQ(0, host.backEnd.Connect());
            ASSERT_EQ(0, host.backEnd.ClientShowWindow("App", true, 1));
            std::future<int> wait = host.waiter("App");
            // A live server's pongs keep the connection: three pings' time.
            EXPECT_EQ(wait.wait_for(5s), std::future_status::timeout);
            kill(host.server.pid(), SIGSTOP);
            const auto stopped = Clock::now();
            ASSERT_EQ(wait.wait_for(6s), std::future_status::ready);
            EXPECT_LT(Clock::now() - stopped, 5s);
            EXPECT_EQ(wait.get(), 3);
            EXPECT_TRUE(hasSilentLine(host.log, "WebSocket.PingSeconds"));
            kill(host.server.pid(), SIGCONT);
            EXPECT_EQ(0, host.backEnd.ClientShowWindow("App", true, 1));
            EXPECT_EQ(0, host.backEnd.Disconnect());
        },
        60s));
}

// Requests every half second through a partition of a live server: each
// fails within its bound (its time-out, and when it must connect the connect
// and handshake time-outs of 10 s each on top); once the partition heals a
// call succeeds again within the dead-peer seconds and a margin, on a new
// connection: what the old one held never reached the server.
TEST(NetworkFaults, RequestsThroughAPartitionFailWithinTheirBoundsAndSucceedSoonAfterItHeals)
{
    expectCleanChild(qvztest::runInChild(
        [] {
            if (!qvztest::enterOwnNetwork())
                return;
            Host host("DeadPeerSeconds=3\n", "2");
            ASSERT_EQ(0, host.backEnd.Connect());
            const auto call = [&host] {
                const auto start = Clock::now();
                const int result = host.backEnd.ClientShowWindow("App", true, 1);
                return std::make_pair(result, Clock::now() - start);
            };
            ASSERT_EQ(call().first, 0);
            int failed = 0;
            {
                qvztest::Partition cut(host.server.port());
                const auto end = Clock::now() + 20s;
                while (Clock::now() < end)
                {
                    const auto [result, took] = call();
                    EXPECT_EQ(result, 1);
                    EXPECT_LT(took, 2s + 20s + 1s);
                    ++failed;
                    std::this_thread::sleep_for(500ms);
                }
            }
            const auto healed = Clock::now();
            int succeeded = 0;
            while (succeeded == 0 && Clock::now() - healed < 3s + 5s)
                succeeded += call().first == 0 ? 1 : 0;
            const auto recovered = Clock::now() - healed;
            EXPECT_LT(recovered, 3s + 5s) << "no call succeeded after the partition healed";
            for (int i = 0; i < 5; ++i)
            {
                EXPECT_EQ(call().first, 0);
                ++succeeded;
            }
            // Every request the server met was answered; the answers beyond
            // the calls that succeeded went to requests whose calls had
            // failed, and may have ended a later call's wait instead.
            const std::string counters = host.server.command("counters");
            const long requests = std::atol(counters.c_str() + counters.find("requests=") + 9);
            std::printf("partition of 20 s: %d calls failed; first success %lld ms after it healed; the server met %ld "
                        "requests for %d successes (1 before the partition): %ld answered a failed call's request\n",
                        failed,
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(recovered).count()),
                        requests, succeeded, std::max(0L, requests - succeeded - 1));
            EXPECT_EQ(0, host.backEnd.Disconnect());
        },
        120s));
}

} // namespace
