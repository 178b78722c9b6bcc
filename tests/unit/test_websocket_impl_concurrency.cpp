// How the back end shares the server between applications: WebSocket.Concurrency.
#include "WebSocketBackEndTesting.h"

#include <atomic>
#include <future>
#include <set>
#include <thread>

namespace {

using qvztest::Answer;
using qvztest::FakeMmiServer;
using qvztest::Request;
using qvztest::WebSocketBackEndTest;
using Concurrency = C_WebSocketImpl::Concurrency;

const std::string kApplications = "Concurrency=Applications\n";

// The server's standard answer to `request`, but none for the application
// `silent`.
Answer silentFor(FakeMmiServer& server, const std::string& silent)
{
    return Answer::from([&server, silent](const Request& request) {
        if (request.appId == silent)
            return std::string();
        const std::vector<std::string> answers =
            server.standardAnswerTo("AppId=" + request.envelope + "|" + request.body);
        return answers.empty() ? std::string() : answers.front();
    });
}

TEST_F(WebSocketBackEndTest, TheConcurrencySettingIsReadAndAnyOtherValueIsSerialWithAWarning)
{
    const struct
    {
        const char* lines;
        Concurrency expected;
        const char* warned;  // the value the WARN line names; null: no line
    } cases[] = {
        {"", Concurrency::Serial, nullptr},
        {"Concurrency=Serial\n", Concurrency::Serial, nullptr},
        {"Concurrency=Applications\n", Concurrency::Applications, nullptr},
        {"Concurrency=applications\n", Concurrency::Applications, nullptr},
        {"Concurrency=Parallel\n", Concurrency::Serial, "Parallel"},
        {"Concurrency=\n", Concurrency::Serial, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lines);
        log.clear();
        makeBackEnd("1", false, "", c.lines);
        EXPECT_EQ(backEnd->getConcurrency(), c.expected);
        EXPECT_EQ(log.countPrefix("WARN", "WebSocket.Concurrency"), c.warned != nullptr ? 1u : 0u);
        if (c.warned != nullptr)
        {
            EXPECT_TRUE(log.has(std::string("WARN|WebSocket.Concurrency is neither Serial nor Applications : ") +
                                c.warned + ", Serial is used"));
        }
        backEnd.reset();
        client.reset();
    }
}

// Serial: the other application's request waits for the silent one's time-
// out; Applications: it is answered at once.
TEST_F(WebSocketBackEndTest, AnotherApplicationsRequestWaitsForASilentServerOnlyWhenServedSerially)
{
    for (const bool parallel : {false, true})
    {
        SCOPED_TRACE(parallel ? "Applications" : "Serial");
        server.resetAnswers();
        makeBackEnd("3", false, "", parallel ? kApplications : "");
        ASSERT_EQ(0, backEnd->Connect());
        ASSERT_EQ(0, backEnd->ClientShowWindow("Silent", true, 1));
        ASSERT_EQ(0, backEnd->ClientShowWindow("Other", true, 1));
        server.setAnswer("SHOWWINDOW", silentFor(server, "Silent"));
        std::future<int> silent =
            std::async(std::launch::async, [&] { return backEnd->ClientShowWindow("Silent", true, 2); });
        ASSERT_TRUE(server.waitForMessage("Silent", [](const qvztest::Message& m) {
            return m.request.name == "SHOWWINDOW" && m.request.field("WndId") == "2";
        }, std::chrono::seconds(2)));
        std::future<int> other =
            std::async(std::launch::async, [&] { return backEnd->ClientShowWindow("Other", true, 2); });
        // Far below the silent request's 3 s, far above what a call costs.
        const bool answered = other.wait_for(std::chrono::milliseconds(1500)) == std::future_status::ready;
        EXPECT_EQ(answered, parallel);
        if (answered)
        {
            EXPECT_EQ(std::future_status::timeout, silent.wait_for(std::chrono::seconds(0)));
        }
        EXPECT_EQ(0, other.get());
        EXPECT_EQ(1, silent.get());
        ASSERT_EQ(0, backEnd->Disconnect());
        backEnd.reset();
        client.reset();
    }
}

// Each call starts once the one before it waits for its turn behind a
// request the server answers late.
TEST_F(WebSocketBackEndTest, OneApplicationsRequestsReachTheServerInCallOrder)
{
    makeBackEnd("5", false, "", kApplications);
    ASSERT_EQ(0, backEnd->Connect());
    ASSERT_EQ(0, backEnd->ClientShowWindow("App", true, 1));
    server.setAnswer("SHOWWINDOW", Answer::standard().after(std::chrono::milliseconds(600)));
    std::vector<std::future<int>> calls;
    for (int window = 1; window <= 6; ++window)
    {
        calls.push_back(
            std::async(std::launch::async, [this, window] { return backEnd->ClientShowWindow("App", true, window); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    for (std::future<int>& call : calls)
        EXPECT_EQ(0, call.get());
    std::vector<std::string> windows;
    for (const qvztest::ConnectionInfo& connection : server.connections())
        for (const qvztest::Message& message : connection.messages)
            if (message.request.name == "SHOWWINDOW")
                windows.push_back(message.request.field("WndId"));
    EXPECT_EQ(windows, (std::vector<std::string>{"1", "1", "2", "3", "4", "5", "6"}));
}

// The server numbers windows for all applications: no other application's
// query comes between a window's id query and its creation.
TEST_F(WebSocketBackEndTest, AWindowsIdQueryAndItsCreationAreOneStepForAllApplications)
{
    makeBackEnd("5", false, "", kApplications);
    ASSERT_EQ(0, backEnd->Connect());
    std::mutex mutex;
    std::vector<std::string> seen;  // "<method> <app>" in the order the server met them
    const auto recording = [&](const char* method) {
        return Answer::from([&, method](const Request& request) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen.push_back(std::string(method) + " " + request.appId);
            }
            const std::vector<std::string> answers =
                server.standardAnswerTo("AppId=" + request.envelope + "|" + request.body);
            return answers.empty() ? std::string() : answers.front();
        }).after(std::chrono::milliseconds(2));
    };
    server.setAnswer("GetCreatedWindowId", recording("GetCreatedWindowId"));
    server.setAnswer("CREATEWINDOW", recording("CREATEWINDOW"));
    const int applications = 6;
    const int windows = 5;
    std::vector<std::future<bool>> hosts;
    for (int a = 0; a < applications; ++a)
        hosts.push_back(std::async(std::launch::async, [this, a] {
            bool all = true;
            for (int w = 0; w < windows; ++w)
            {
                int id = -1;
                all = backEnd->ClientCreateWindow(("App" + std::to_string(a)).c_str(), &id, 0) == 0 && all;
            }
            return all;
        }));
    for (std::future<bool>& host : hosts)
        EXPECT_TRUE(host.get());
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(seen.size(), 2u * applications * windows);
    for (std::size_t i = 0; i < seen.size(); i += 2)
    {
        const std::string app = seen[i].substr(seen[i].find(' ') + 1);
        EXPECT_EQ(seen[i], "GetCreatedWindowId " + app) << i;
        EXPECT_EQ(seen[i + 1], "CREATEWINDOW " + app) << i;
    }
}

// Threads in requests of four applications while the main thread
// disconnects and connects again: every call ends within its bounds with a
// code of a request that failed or succeeded, nothing touches a session
// that went (AddressSanitizer and ThreadSanitizer watch).
TEST_F(WebSocketBackEndTest, DisconnectAndConnectAreSafeWithRequestsInFlight)
{
    makeBackEnd("2", false, "", kApplications);
    server.setAnswer("SHOWWINDOW", Answer::standard().after(std::chrono::milliseconds(3)));
    qvztest::Watchdog dog(std::chrono::seconds(120), "the rounds of disconnections");
    // What each kind of call may end with: 204 for a creation the server
    // still held from the cycle before, 3 for a wait the disconnection ended.
    const std::vector<std::set<int>> allowed = {{0, 1}, {0, 1}, {0, 1, 204}, {1, 3}};
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::vector<std::set<int>> results(allowed.size());
    std::vector<std::thread> hosts;
    for (int a = 0; a < 5; ++a)
        hosts.emplace_back([&, a] {
            // The fifth thread waits for App0's user actions.
            const std::string app = "App" + std::to_string(a % 4);
            char item[1024] = "";
            for (int turn = 0; !stop; ++turn)
            {
                const std::size_t kind = a == 4 ? 3 : turn % 3;
                int id = -1;
                int result = -1;
                switch (kind)
                {
                case 0: result = backEnd->ClientShowWindow(app.c_str(), true, 1); break;
                case 1: result = backEnd->ClientCreateWindow(app.c_str(), &id, 0); break;
                case 2: result = backEnd->ClientCreateApplicationWithTitle(app.c_str(), "T"); break;
                default: result = backEnd->ServerWaitForUserAction(app.c_str(), item, 1); break;
                }
                ++calls;
                std::lock_guard<std::mutex> lock(mutex);
                results[kind].insert(result);
            }
        });
    // A failing round ends the rounds, so that the threads are still joined.
    for (int round = 0; round < 100 && !::testing::Test::HasFailure(); ++round)
    {
        EXPECT_EQ(0, backEnd->Connect()) << round;
        const int before = calls;
        EXPECT_TRUE(qvztest::eventually([&] { return calls >= before + 8; }, std::chrono::seconds(20))) << round;
        EXPECT_EQ(0, backEnd->Disconnect()) << round;
    }
    stop = true;
    // A wait that began after the last Disconnect ends at the gate.
    for (std::thread& host : hosts)
        host.join();
    for (std::size_t kind = 0; kind < allowed.size(); ++kind)
        for (const int result : results[kind])
            EXPECT_EQ(allowed[kind].count(result), 1u) << "kind " << kind << " ended with " << result;
    EXPECT_EQ(results[0].count(0), 1u) << "no request succeeded";
}

} // namespace
