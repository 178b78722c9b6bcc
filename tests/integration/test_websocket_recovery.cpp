// WebSocket.Reconnect On when the server was cut off for a while or started
// anew without its state: the existence check on a connection made again and
// the creation again with the last title, a destruction that goes out on the
// next connection, a creation that calls it off; and how long the last
// destruction waits for the server to close its connection.
#include "WebSocketHost.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace qvztest;

// Records what the server received from `app` from its `from`-th message
// on, a line each: a request's name, a creation's title behind it.
void recordRequests(const WebSocketHost& host, const std::string& app, std::size_t from)
{
    const std::vector<Message> all = host.server.messages(app);
    for (std::size_t i = from; i < all.size(); ++i)
    {
        const Request& r = all[i].request;
        if (all[i].isClose())
            host.record("  <close>");
        else
            host.record("  " + (r.name == "CREATEAPPWITHTITLE" ? r.name + " " + r.field("title") : r.name));
    }
}

long linesOf(const WebSocketHost& host, const std::string& line)
{
    const Lines messages = host.box.messages();
    return static_cast<long>(std::count(messages.begin(), messages.end(), line));
}

// The server ends every connection and closes its port; returns once the
// library has seen its `connections` connections end (at most 10 s).
bool goDown(const WebSocketHost& host, long connections = 1)
{
    const std::string stopped = "INFO|End Stopping thread";
    const long before = linesOf(host, stopped);
    host.server.stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (linesOf(host, stopped) < before + connections)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

enum class Back
{
    Partition,  // the server kept its applications
    Restart     // the server lost them
};

void comeBack(const WebSocketHost& host, Back how)
{
    if (how == Back::Restart)
        host.server.forgetApplications();
    host.server.start();
}

// The lines of `level` logged by the `n`-th exported call.
Lines ofCall(const WebSocketSandbox& box, std::size_t n, const std::string& level)
{
    const auto slices = callSlices(box.messages());
    return n < slices.size() ? atLevel(slices[n], level) : Lines{"no call " + std::to_string(n)};
}

const std::string kCreatedAgain =
    "WARN|Application App was created again after the server lost it; its windows are gone";

// After a cut the next call on an application finds its connection made
// again: with Reconnect On the existence check goes first, and an
// application the server lost is created again before the call's own
// request. Without Reconnect the call goes on as the server has it.
TEST(WebSocketRecovery, TheFirstCallOnAConnectionMadeAgainChecksTheApplicationFirst)
{
    struct Case
    {
        const char* name;
        const char* reconnect;
        Back back;
        bool checkAnswered;
        Lines sent;  // by the call after the cut
        Lines warnings;
        int held;    // the server holds the application afterwards
    } cases[] = {
        {"restart",
         "On",
         Back::Restart,
         true,
         {"CheckApplicationCreated", "CREATEAPPWITHTITLE T", "GetCreatedWindowId", "CREATEWINDOW"},
         {kCreatedAgain},
         1},
        {"partition",
         "On",
         Back::Partition,
         true,
         {"CheckApplicationCreated", "GetCreatedWindowId", "CREATEWINDOW"},
         {},
         1},
        {"restart, the check unanswered",
         "On",
         Back::Restart,
         false,
         {"CheckApplicationCreated", "GetCreatedWindowId", "CREATEWINDOW"},
         {"WARN|Application App could not be checked on its new connection; the call goes on"},
         0},
        {"restart, Reconnect Off", "Off", Back::Restart, true, {"GetCreatedWindowId", "CREATEWINDOW"}, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebSocketSandbox box(WebSocketSettings().reconnecting(c.reconnect));
        const ChildOutcome out = box.run([&c](WebSocketHost& host) {
            const HostApi& api = host.api;
            host.record("opened", host.openWindow("App") > 0);
            host.record("down", goDown(host));
            comeBack(host, c.back);
            if (!c.checkAnswered)
                host.server.setAnswer("CheckApplicationCreated", Answer::none());
            const std::size_t before = host.sent("App");
            int32_t id = -1;
            host.record("window", QVZ_FN(api, ClientCreateWindow)("App", &id, 0));
            recordRequests(host, "App", before);
            host.record("held", host.server.holdsApplication("App"));
            host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        Lines expected{"opened=1", "down=1", "window=0"};
        for (const std::string& name : c.sent)
            expected.push_back("  " + name);
        expected.push_back("held=" + std::to_string(c.held));
        expected.push_back("count=1");
        EXPECT_EQ(expected, out.results);
        // Connect, the creation, the window, the window after the cut.
        EXPECT_EQ(c.warnings, ofCall(box, 3, "WARN|"));
    }
}

// The creation again carries the title the application had last, through
// the translation as any creation: its creation's (ClientCreateApplication's
// "@T" + name, "@T" for none) or the last one set.
TEST(WebSocketRecovery, TheApplicationIsCreatedAgainWithItsLastTitleTranslated)
{
    struct Case
    {
        const char* name;
        std::function<void(const HostApi&)> create;
        const char* sent;
    } cases[] = {
        {"its title", [](const HostApi& api) { QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"); },
         "CREATEAPPWITHTITLE T"},
        {"ClientCreateApplication", [](const HostApi& api) { QVZ_FN(api, ClientCreateApplication)("App"); },
         "CREATEAPPWITHTITLE @TApp"},
        {"no title", [](const HostApi& api) { QVZ_FN(api, ClientCreateApplicationWithTitle)("App", nullptr); },
         "CREATEAPPWITHTITLE @T"},
        {"a title set later",
         [](const HostApi& api) {
             QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
             QVZ_FN(api, ClientSetApplicationTitle)("App", "@TMain");
         },
         "CREATEAPPWITHTITLE Main window"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebSocketSandbox box(WebSocketSettings().reconnecting("On"));
        const ChildOutcome out = box.run([&c](WebSocketHost& host) {
            const HostApi& api = host.api;
            QVZ_FN(api, Connect)();
            c.create(api);
            host.record("down", goDown(host));
            comeBack(host, Back::Restart);
            const std::size_t before = host.sent("App");
            bool focus = false;
            host.record("focus", QVZ_FN(api, ClientGetApplicationFocus)("App", &focus));
            recordRequests(host, "App", before);
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((Lines{"down=1", "focus=0", "  CheckApplicationCreated", std::string("  ") + c.sent,
                         "  GetApplicationFocus"}),
                  out.results);
        EXPECT_TRUE(box.hasMessage(kCreatedAgain));
    }
}

// A user-action wait runs without the manager's lock: the recovery on its
// connection takes it, and the wait then serves the new connection.
TEST(WebSocketRecovery, AUserActionWaitRecoversItsApplicationBeforeItWaits)
{
    WebSocketSandbox box(WebSocketSettings().reconnecting("On"));
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        const int32_t id = host.openWindow("App");
        host.record("down", goDown(host));
        comeBack(host, Back::Restart);
        char item[1024] = "";
        int32_t rc = -1;
        std::thread waiter([&] { rc = QVZ_FN(api, ServerWaitForUserAction)("App", item, id); });
        const auto isCreation = [](const Message& m) { return m.request.name == "CREATEAPPWITHTITLE"; };
        const bool createdAgain =
            host.server.waitForMessages("App", isCreation, 2, std::chrono::seconds(10)).size() == 2;
        host.record("created again", createdAgain);
        // Once the creation is acknowledged the wait is on its way; the
        // action is queued for it should it come first.
        if (!createdAgain || !host.server.push("App", FakeMmiServer::userAction("App", id, "Ok")))
            QVZ_FN(api, ReleaseUserActionWait)("App", id);
        waiter.join();
        host.record("wait", rc);
        host.record(std::string("item=") + item);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"down=1", "created again=1", "wait=0", "item=Ok"}), out.results);
    EXPECT_TRUE(box.hasMessage(kCreatedAgain));
}

const std::string kDestroyDue =
    "WARN|Application App could not be destroyed on the server; its destruction goes out on its next connection";
const std::string kDestroyedLate = "WARN|Application App was destroyed on its new connection, its destruction having"
                                   " not reached the server before";

// A last destruction the server does not acknowledge (it is out of reach, or
// it never answers on a connection that stays up): with Reconnect On the
// application leaves the count at once, the library ends its connection, and
// its next connection carries the destruction before the call's own request,
// so that a server that still holds it lets it go. Without Reconnect it
// stays counted and a second destruction is needed.
TEST(WebSocketRecovery, ADestructionThatDidNotReachTheServerGoesOutOnTheNextConnection)
{
    struct Case
    {
        const char* name;
        const char* reconnect;
        bool down;  // out of reach; else DESTROYAPPLICATION goes unanswered
        Lines results;
    } cases[] = {
        {"out of reach, Reconnect On",
         "On",
         true,
         {"destroy=1", "count=0", "focus=0", "  DESTROYAPPLICATION", "  ResetAllData", "  GetApplicationFocus",
          "held=0", "destroy again=1"}},
        {"unanswered, Reconnect On",
         "On",
         false,
         {"destroy=1", "count=0", "focus=0", "  DESTROYAPPLICATION", "  ResetAllData", "  GetApplicationFocus",
          "held=0", "destroy again=1"}},
        {"out of reach, Reconnect Off",
         "Off",
         true,
         {"destroy=1", "count=1", "focus=0", "  GetApplicationFocus", "held=1", "destroy again=0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebSocketSandbox box(WebSocketSettings().reconnecting(c.reconnect));
        const ChildOutcome out = box.run([&c](WebSocketHost& host) {
            const HostApi& api = host.api;
            QVZ_FN(api, Connect)();
            QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
            if (c.down)
            {
                if (!goDown(host))
                    host.record("not down");
            }
            else
                host.server.setAnswer("DESTROYAPPLICATION", Answer::none());
            host.record("destroy", QVZ_FN(api, ClientDestroyApplication)("App"));
            host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
            if (c.down)
                comeBack(host, Back::Partition);
            else
                host.server.resetAnswer("DESTROYAPPLICATION");
            std::size_t before = host.sent("App");
            bool focus = false;
            host.record("focus", QVZ_FN(api, ClientGetApplicationFocus)("App", &focus));
            // Counted from here: the unanswered destruction went out before.
            recordRequests(host, "App", before);
            host.record("held", host.server.holdsApplication("App"));
            host.record("destroy again", QVZ_FN(api, ClientDestroyApplication)("App"));
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ(c.results, out.results);
        const bool recovering = std::string(c.reconnect) == "On";
        EXPECT_EQ(recovering, box.hasMessage(kDestroyDue));
        EXPECT_EQ(recovering, box.hasMessage(kDestroyedLate));
    }
}

// A creation of an application whose destruction is still due calls the
// destruction off once it succeeds: a server that still holds the
// application hands it back as it is (0, counted, nothing created), one that
// lost it gets a new creation; a creation that fails leaves the destruction
// due.
TEST(WebSocketRecovery, ACreationCallsOffADestructionStillDue)
{
    struct Case
    {
        const char* name;
        bool backBeforeCreating;
        Back back;
        Lines results;
        bool takenBack;
    } cases[] = {
        {"the server still holds it",
         true,
         Back::Partition,
         {"create=0", "  CheckApplicationCreated", "count=1", "held=1", "destroy=0", "  DESTROYAPPLICATION",
          "  ResetAllData", "  <close>"},
         true},
        {"the server lost it",
         true,
         Back::Restart,
         {"create=0", "  CheckApplicationCreated", "  CREATEAPPWITHTITLE T2", "count=1", "held=1", "destroy=0",
          "  DESTROYAPPLICATION", "  ResetAllData", "  <close>"},
         false},
        {"the server still out of reach",
         false,
         Back::Partition,
         {"create=1", "count=0", "held=1", "focus=0", "  DESTROYAPPLICATION", "  ResetAllData",
          "  GetApplicationFocus", "held=0"},
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebSocketSandbox box(WebSocketSettings().reconnecting("On"));
        const ChildOutcome out = box.run([&c](WebSocketHost& host) {
            const HostApi& api = host.api;
            QVZ_FN(api, Connect)();
            QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
            goDown(host);
            QVZ_FN(api, ClientDestroyApplication)("App");
            if (c.backBeforeCreating)
                comeBack(host, c.back);
            std::size_t before = host.sent("App");
            host.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T2"));
            recordRequests(host, "App", before);
            host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
            if (!c.backBeforeCreating)
                comeBack(host, c.back);
            host.record("held", host.server.holdsApplication("App"));
            before = host.sent("App");
            if (c.backBeforeCreating)
            {
                host.record("destroy", QVZ_FN(api, ClientDestroyApplication)("App"));
                host.server.waitForDisconnect("App", std::chrono::seconds(5));
            }
            else
            {
                bool focus = false;
                host.record("focus", QVZ_FN(api, ClientGetApplicationFocus)("App", &focus));
            }
            recordRequests(host, "App", before);
            if (!c.backBeforeCreating)
                host.record("held", host.server.holdsApplication("App"));
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ(c.results, out.results);
        EXPECT_EQ(c.takenBack, box.hasMessage("WARN|Application App was taken back from the server, which still"
                                              " held it with its title and windows"));
    }
}

// The last destruction waits for the server's close itself, in up to five
// waits of 200 ms, one DEBUG line each: a server that answers the close at
// once costs next to nothing (16 applications well under the 3.2 s of five
// waits worn out each), one that never answers about one second.
TEST(WebSocketRecovery, TheLastDestructionWaitsForTheServersCloseItself)
{
    struct Case
    {
        const char* name;
        bool answersClose;
        int applications;
        long openWaits;    // per destruction: waits after which the connection is still open
        long closedWaits;  // at most: the wait that saw it end (none when it ended before the first)
    } cases[] = {
        {"answered at once", true, 16, 0, 1},
        {"never answered", false, 1, 5, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebSocketSandbox box;
        const ChildOutcome out = box.run([&c](WebSocketHost& host) {
            const HostApi& api = host.api;
            host.server.setAnswerCloseFrames(c.answersClose);
            QVZ_FN(api, Connect)();
            std::vector<std::string> apps;
            for (int i = 0; i < c.applications; ++i)
            {
                apps.push_back("App" + std::to_string(i));
                QVZ_FN(api, ClientCreateApplicationWithTitle)(apps.back().c_str(), "T");
            }
            long long failed = 0;
            const long long start = monotonicMilliseconds();
            for (const std::string& app : apps)
                failed += QVZ_FN(api, ClientDestroyApplication)(app.c_str()) != 0;
            const long long elapsed = monotonicMilliseconds() - start;
            host.record("failed", failed);
            if (c.answersClose)
                host.record("well under five waits each", elapsed < 1500);
            else
                host.record("about one second", elapsed >= 900 && elapsed < 3000);
            long wrong = 0;
            for (const std::string& app : apps)
            {
                const std::string wait = "DEBUG| -----> Loop Sleep 200 ms for AppName : " + app +
                                         " is WebSocketConnected : ";
                wrong += linesOf(host, wait + "1") != c.openWaits || linesOf(host, wait + "0") > c.closedWaits;
            }
            host.record("destructions with other waits", wrong);
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((Lines{"failed=0", c.answersClose ? "well under five waits each=1" : "about one second=1",
                         "destructions with other waits=0"}),
                  out.results);
    }
}

// The server program killed (-9) and a new one started on its port, which
// knows nothing: the next calls work, and the application exists on the new
// server, created again by the first of them.
TEST(WebSocketRecovery, AServerKilledAndStartedAnewOnItsPortHasTheApplicationCreatedAgain)
{
    WebSocketSandbox box(WebSocketSettings().reconnecting("On").timeout("2"));
    const ChildOutcome out = box.runWithServerProcess([](HostApi& api, FakeMmiServerProcess& first) {
        QVZ_FN(api, Connect)();
        api.record("create", QVZ_FN(api, ClientCreateApplication)("App"));
        const std::uint16_t port = first.port();
        kill(first.pid(), SIGKILL);
        waitpid(first.pid(), nullptr, 0);
        FakeMmiServerProcess second(port);
        api.record("show", QVZ_FN(api, ClientShowWindow)("App", true, 1));
        int window = -1;
        api.record("window", QVZ_FN(api, ClientCreateWindow)("App", &window, 0));
        api.record("registered " + second.command("wait-registration App 5000"));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"create=0", "show=0", "window=0", "registered OK"}), out.results);
    EXPECT_TRUE(box.hasMessage(kCreatedAgain));
}

} // namespace
