// Connections that end under a waiting caller, a Disconnect that cannot close
// every connection, and WebSocket.Reconnect.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qvztest;

// How a server ends an application's connection.
struct Ending
{
    const char* name;
    std::function<bool(FakeMmiServer&, const std::string& app)> end;
};

const std::vector<Ending>& endings()
{
    static const std::vector<Ending> all = {
        {"close frame", [](FakeMmiServer& s, const std::string& app) { return s.pushClose(app, "Bye"); }},
        {"empty frame", [](FakeMmiServer& s, const std::string& app) { return s.pushEmptyFrame(app); }},
        {"reset", [](FakeMmiServer& s, const std::string& app) { return s.drop(app); }},
        {"plain close", [](FakeMmiServer& s, const std::string& app) { return s.closePlainly(app); }},
    };
    return all;
}

// Far longer than any bound below: a wait that ends earlier was ended by
// the connection's end. A scenario whose wait is not ended is stopped.
const char* const kLongTimeout = "120";
const int kEndedEarlyS = 30;
const long long kEndedEarlyMs = kEndedEarlyS * 1000;

// A focus query that the server leaves unanswered while `act` runs on a
// thread of its own once the query has come; `act` tells whether it did
// what it had to. Records that, the query's result, and whether the query
// ended long before its time-out.
void focusWhileTheServerActs(const WebSocketHost& host, const std::string& actName, const std::function<bool()>& act)
{
    host.server.setAnswer("GetApplicationFocus", Answer::none());
    bool acted = false;
    std::thread server([&] {
        acted = host.server.waitForRequest("App", "GetApplicationFocus", std::chrono::seconds(20)) && act();
    });
    bool focus = false;
    const long long start = monotonicMilliseconds();
    const int32_t rc = QVZ_FN(host.api, ClientGetApplicationFocus)("App", &focus);
    const long long elapsed = monotonicMilliseconds() - start;
    server.join();
    host.server.resetAnswer("GetApplicationFocus");
    host.record(actName, acted);
    host.record("focus", rc);
    host.record("early", elapsed < kEndedEarlyMs);
}

// While a focus query waits, the server ends the connection: the query
// fails as one without an answer, at once, and the next one reconnects.
TEST(WebSocketConnections, AnAnswerWaitEndsWhenItsConnectionEnds)
{
    for (const Ending& ending : endings())
    {
        SCOPED_TRACE(ending.name);
        WebSocketSandbox box(WebSocketSettings().timeout(kLongTimeout));
        const ChildOutcome out = box.run([&ending](WebSocketHost& host) {
            const HostApi& api = host.api;
            QVZ_FN(api, Connect)();
            QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
            focusWhileTheServerActs(host, "ended", [&] { return ending.end(host.server, "App"); });
            bool focus = false;
            host.record("focus", QVZ_FN(api, ClientGetApplicationFocus)("App", &focus));
            host.record("connections", static_cast<long long>(host.server.connectionCount()));
        }, kEndedEarlyS);
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((Lines{"ended=1", "focus=2", "early=1", "focus=0", "connections=2"}), out.results);
        EXPECT_TRUE(box.hasMessage("WARN|GetApplicationFocus Timed Out"));
    }
}

// In the child: until the log holds `line` `count` times, at most 10 s.
bool waitForLines(const WebSocketHost& host, const std::string& line, long count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto messages = host.box.messages();
        if (std::count(messages.begin(), messages.end(), line) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A user-action wait and an event wait of one window end with 3 however
// their connection ends, also by the destruction of their application; the
// last user action stays readable, and the next wait, on a new connection,
// is served.
TEST(WebSocketConnections, UserActionAndEventWaitsEndWith3WhenTheirConnectionEnds)
{
    std::vector<Ending> cases = endings();
    cases.push_back({"destruction", {}});
    for (const Ending& ending : cases)
    {
        SCOPED_TRACE(ending.name);
        WebSocketSandbox box(WebSocketSettings().timeout(kLongTimeout));
        const ChildOutcome out = box.run([&ending](WebSocketHost& host) {
            const HostApi& api = host.api;
            const int32_t id = host.openWindow("App");
            char item[1024] = "";
            host.server.push("App", FakeMmiServer::userAction("App", id, "Ok"));
            host.record("first", QVZ_FN(api, ServerWaitForUserAction)("App", item, id));
            host.record(std::string("item=") + item);
            // A user action is an event too.
            char eventItem[1024] = "", objectType[1024] = "", eventType[1024] = "";
            host.record("first event", QVZ_FN(api, ServerWaitForEvent)("App", id, eventItem, objectType, eventType));

            const std::string waiting = "DEBUG|wait UserActionNotification for AppId : App, WindowID : " +
                                        std::to_string(id) + " ...";
            const std::string waitingForEvent = "DEBUG|wait EventNotification for AppId : App, WindowID : " +
                                                std::to_string(id) + " ...";
            int32_t userAction = -1, event = -1;
            std::thread userActionWait([&] { userAction = QVZ_FN(api, ServerWaitForUserAction)("App", item, id); });
            std::thread eventWait(
                [&] { event = QVZ_FN(api, ServerWaitForEvent)("App", id, eventItem, objectType, eventType); });
            const bool bothWait = waitForLines(host, waiting, 2) && waitForLines(host, waitingForEvent, 2);
            const long long start = monotonicMilliseconds();
            if (ending.end)
                host.record(std::string("ended=") + (bothWait && ending.end(host.server, "App") ? "1" : "0"));
            else
                host.record(std::string("ended=") + (bothWait ? "1" : "0") +
                            " destroy=" + std::to_string(QVZ_FN(api, ClientDestroyApplication)("App")));
            userActionWait.join();
            eventWait.join();
            host.record("userAction", userAction);
            host.record("event", event);
            host.record("early", monotonicMilliseconds() - start < kEndedEarlyMs);

            // Read from the ended connection; then a new one serves the wait.
            std::snprintf(item, sizeof item, "%s", "unchanged");
            host.record("last", QVZ_FN(api, ServerGetLastUserAction)("App", item, id));
            host.record(std::string("item=") + item);
            if (!ending.end)
                QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
            std::thread server([&] {
                if (waitForLines(host, waiting, 3))
                    host.server.push("App", FakeMmiServer::userAction("App", id, "Again"));
            });
            host.record("again", QVZ_FN(api, ServerWaitForUserAction)("App", item, id));
            server.join();
            host.record(std::string("item=") + item);
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        const std::string ended = ending.end ? "ended=1" : "ended=1 destroy=0";
        EXPECT_EQ((Lines{"first=0", "item=Ok", "first event=0", ended, "userAction=3", "event=3", "early=1",
                         "last=0", "item=Ok", "again=0", "item=Again"}),
                  out.results);
        // Each failing case waits for its lines in vain: once is enough.
        if (HasFailure())
            return;
    }
}

// The test hook makes the close frame of the one connected application
// fail: Disconnect still ends the link, which can be opened again.
TEST(WebSocketConnections, ADisconnectThatCannotCloseEveryConnectionStillDisconnects)
{
    WebSocketSandbox box;
    box.setEnv("QVZ_TEST_FAILING_CLOSES", "1");
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
        host.record("Disconnect", QVZ_FN(api, Disconnect)());
        host.record("closed", host.server.waitForDisconnect("App", std::chrono::seconds(5)));
        host.record("isConnected", QVZ_FN(api, isConnected)());
        host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        host.record("title", QVZ_FN(api, ClientSetApplicationTitle)("App", "T2"));
        host.record("Connect", QVZ_FN(api, Connect)());
        host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        host.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("Other", "T"));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"Disconnect=0", "closed=1", "isConnected=1", "count=-1", "title=1", "Connect=0", "count=0",
                     "create=0"}),
              out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_LE(3u, slices.size());
    EXPECT_TRUE(holdsInOrder(slices[2], {"WARN|sendFrame Disconnect NOK !!! for Application : App",
                                                  "WARN|Not every connection was closed; disconnected anyway"}));
}

struct ReconnectCase
{
    const char* reconnect;  // WebSocket.Reconnect
    bool served;            // whether the requests after the stop are served
};

const ReconnectCase kReconnectCases[] = {{"Off", false}, {"On", true}};

// A close frame with "Disconnect" is the server stopping: it ends the
// connection and its waits at once. Without Reconnect the client never
// connects again; with it the next request opens a new connection.
TEST(WebSocketReconnect, AfterTheServerStoppedWithDisconnect)
{
    for (const ReconnectCase& c : kReconnectCases)
    {
        SCOPED_TRACE(c.reconnect);
        WebSocketSandbox box(WebSocketSettings().timeout(kLongTimeout).reconnecting(c.reconnect));
        const ChildOutcome out = box.run([](WebSocketHost& host) {
            const HostApi& api = host.api;
            QVZ_FN(api, Connect)();
            QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
            focusWhileTheServerActs(host, "stopped", [&] {
                return host.server.pushClose("App", "Disconnect") &&
                       host.server.waitForDisconnect("App", std::chrono::seconds(10));
            });
            host.record("title", QVZ_FN(api, ClientSetApplicationTitle)("App", "T2"));
            host.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("Other", "T"));
            host.record("connections", static_cast<long long>(host.server.connectionCount()));
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((Lines{"stopped=1", "focus=2", "early=1", std::string("title=") + (c.served ? "0" : "1"),
                         std::string("create=") + (c.served ? "0" : "1"),
                         std::string("connections=") + (c.served ? "3" : "1")}),
                  out.results);
        EXPECT_EQ(!c.served, box.hasMessage("ERROR|WebSocket is NOT connected !!! for AppName : App"));
    }
}

// No server at first: the first request makes the three first attempts.
// Without Reconnect no attempt is ever made again; with it the next request
// makes one, and finds the server up.
TEST(WebSocketReconnect, AfterThreeFailedFirstAttempts)
{
    for (const ReconnectCase& c : kReconnectCases)
    {
        SCOPED_TRACE(c.reconnect);
        WebSocketSandbox box(WebSocketSettings().reconnecting(c.reconnect));
        const ChildOutcome out = box.run(
            [](WebSocketHost& host) {
                const HostApi& api = host.api;
                QVZ_FN(api, Connect)();
                host.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
                host.server.start();
                host.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
                host.record("connections", static_cast<long long>(host.server.connectionCount()));
            },
            60, WebSocketSandbox::Server::Down);
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((Lines{"create=1", std::string("create=") + (c.served ? "0" : "1"),
                         std::string("connections=") + (c.served ? "1" : "0")}),
                  out.results);
        const auto slices = callSlices(box.messages());
        ASSERT_EQ(3u, slices.size());
        EXPECT_EQ((Lines{"ERROR|---> Timeout Error !!! for AppName : App",
                         "ERROR|WebSocket is NOT connected !!! for AppName : App"}),
                  atLevel(slices[1], "ERROR|"));
        const Lines later = atLevel(slices[2], "ERROR|");
        if (c.served)
            EXPECT_EQ(Lines{}, later);
        else
            EXPECT_EQ((Lines{"ERROR|---> Not Connected because a Timeout Error for AppName : App",
                             "ERROR|WebSocket is NOT connected !!! for AppName : App"}),
                      later);
    }
}

} // namespace
