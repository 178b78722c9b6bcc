// The WebSocket client against the fake MMI server: settings, connections on
// demand and their attempt policy, the server's "Disconnect", closing,
// DisconnectAll and the pool, and the notification operations.
#include "C_ConnectionHandler.h"
#include "C_WebSocketClient.h"
#include "BackgroundWait.h"
#include "FakeMmiServer.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "TransportTesting.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qvztest::FakeMmiServer;
using qvztest::Message;
using Ptr = Poco::Notification::Ptr;

// The report operations of a client's application as the back end makes
// them: the waits and the clear on its connection, connecting it first; the
// reads, releases and clears on its connection as it is, 300 without one.
class Reports
{
public:
    // Keeps a reference to the client and no state of its own, so the tests build a fresh Reports
    // for a single call and later ones see what earlier ones stored. The client has to outlive the
    // object and any wait running through it.
    explicit Reports(C_WebSocketClient& of) : client(of) {}

    Ptr waitUserAction(const std::string& app, int w)
    {
        // The connection is looked up once and held in `to` for the whole wait. When it ends, the
        // wait ends with it and gives null; a caller that wants to wait on the application's next
        // connection has to call again. Null also comes back when no connection could be made, so
        // the two cases look alike here.
        const C_Connection to = client.connection(app);
        return to ? to.handler().waitDequeueUserActionNotification(app, w) : nullptr;
    }
    Ptr waitEvent(const std::string& app, int w)
    {
        const C_Connection to = client.connection(app);
        return to ? to.handler().waitDequeueEventNotification(app, w) : nullptr;
    }
    void clearUserActionsQueue(const std::string& app, int w)
    {
        // A clear on an application without a connection opens one as a side effect, which the
        // look-up test uses for App2. If the connect fails, nothing is cleared and the caller is
        // not told, since the method returns nothing.
        if (const C_Connection to = client.connection(app))
            to.handler().clearUserActionsNotificationQueue(app, w);
    }
    int releaseWaitUserAction(const std::string& app, int w)
    {
        // Goes through onExisting, so it opens no connection. With a handler the result is the
        // handler's own (the tests expect 1), otherwise kNoHandler, and the two must stay
        // distinguishable for the tests that check for 300.
        return onExisting(app, [&](C_ConnectionHandler& q) { return q.releaseWaitUserAction(app, w); });
    }
    int clearUserActions(const std::string& app, int w)
    {
        return onExisting(app, [&](C_ConnectionHandler& q) { return q.clearUserActions(app, w); });
    }
    int getLastUserAction(const std::string& app, int w, char* item)
    {
        // Without a connection the lambda does not run and `item` keeps what the caller put there.
        // The tests fill the buffers with "x" beforehand to tell an untouched buffer from one the
        // handler set to an empty string.
        return onExisting(app, [&](C_ConnectionHandler& q) { return q.getLastUserAction(app, w, item); });
    }
    int releaseWaitEvent(const std::string& app, int w)
    {
        return onExisting(app, [&](C_ConnectionHandler& q) { return q.releaseWaitEvent(app, w); });
    }
    int clearEvents(const std::string& app, int w)
    {
        return onExisting(app, [&](C_ConnectionHandler& q) { return q.clearEvents(app, w); });
    }
    int getLastEvent(const std::string& app, int w, char* item, char* type, char* object)
    {
        // The three buffers are handed on as they are. With no connection they are not looked at,
        // which is why a test can pass null for `type` and `object` while it expects 300.
        return onExisting(app,
                          [&](C_ConnectionHandler& q) { return q.getLastEvent(app, w, item, type, object); });
    }
    void setLastUserAction(const std::string& app, int w, const C_UserActionNotification& action)
    {
        // Storing has no result, but onExisting needs an int from its call, hence the 0, which is
        // dropped here. On an application without a connection the value is silently not stored. A
        // wait does not store what it returns: the caller does it with this method.
        onExisting(app, [&](C_ConnectionHandler& q) {
            q.setLastUserActionRetrievedValue(app, w, action);
            return 0;
        });
    }
    void setLastEvent(const std::string& app, int w, const C_EventNotification& event)
    {
        onExisting(app, [&](C_ConnectionHandler& q) {
            q.setLastEventRetrievedValue(app, w, event);
            return 0;
        });
    }

private:
    // The shared path of the operations that must not connect. `call` gets the handler by
    // reference and has to return an int, so that both outcomes have one type; it runs at most
    // once and while `to` is still held, so the handler reference must not be kept beyond it.
    template <class Call>
    int onExisting(const std::string& app, Call&& call)
    {
        const C_Connection to = client.existingConnection(app);
        return to ? call(to.handler()) : C_WebSocketClient::kNoHandler;
    }

    C_WebSocketClient& client;
};

// The upper bound for things that are expected to happen soon. The waits that take it return as
// soon as their condition holds, so a larger value slows failing tests, not passing ones. Where a
// test proves that something does not happen it uses a short time of its own instead.
const auto kWait = 5s;

// Builds a request text as the client sends it: request("SHOWWINDOW", "App1", "3") gives
// AppId=App1|{"method":{"name":"SHOWWINDOW","appId":"App1","WndId":"3"}}. The arguments are
// inserted without JSON escaping, so they must hold no quotes or backslashes.
std::string request(const std::string& name, const std::string& app, const std::string& windowId = "")
{
    std::string method = "\"name\":\"" + name + "\",\"appId\":\"" + app + "\"";
    // An empty window id leaves the field out altogether instead of sending an empty one. The
    // SHOWMSG requests use that form, and their acknowledgement is then awaited without a window
    // number as well.
    if (!windowId.empty())
        method += ",\"WndId\":\"" + windowId + "\"";
    return "AppId=" + app + "|{\"method\":{" + method + "}}";
}

// A wait on its own thread. If it is still waiting when the test ends, the
// client's DisconnectAll releases it.
class BackgroundWait : public qvztest::BackgroundWait
{
public:
    // The release function keeps a reference to the client, so the client must outlive this
    // object. A test that destroys its client while a wait is running uses std::async for the wait
    // instead. Ending a leftover wait costs the test its connections and its pool, because
    // DisconnectAll is what releases it.
    BackgroundWait(C_WebSocketClient& client, std::function<Ptr()> wait)
        : qvztest::BackgroundWait(std::move(wait), [&client] { client.DisconnectAll(); })
    {
    }
};

// A TCP server in the test that answers WebSocket upgrade requests with 404.
class RefusingServer
{
public:
    // Port 0 lets the system choose a free port, which port() then reports. A test that wants to
    // take over the port of a stopped server passes that number, and must have stopped the server
    // first or the bind fails.
    explicit RefusingServer(std::uint16_t port = 0) : listener(Poco::Net::SocketAddress("127.0.0.1", port)) {}

    std::uint16_t port() const { return listener.address().port(); }

    // Accepts one connection within `timeout`, reads its request, hands it to
    // `inspect` while the client waits for the answer, then answers 404.
    bool refuseOne(std::chrono::milliseconds timeout,
                   const std::function<void(const std::string&)>& inspect = [](const std::string&) {})
    {
        // Poco::Timespan counts microseconds, hence the factor: 700 ms becomes 700000. A false
        // result means that nobody connected in that time, and one test uses exactly this to show
        // that no second attempt is made.
        if (!listener.poll(Poco::Timespan(timeout.count() * 1000), Poco::Net::Socket::SELECT_READ))
            return false;
        Poco::Net::StreamSocket connection = listener.acceptConnection();
        // Bounds the reads below. A client that connects and then sends no complete request makes
        // receiveBytes throw a Poco::TimeoutException after five seconds, so the test fails
        // instead of hanging.
        connection.setReceiveTimeout(Poco::Timespan(5, 0));
        std::string text;
        char buffer[1024];
        // TCP may deliver the request in pieces, so reading goes on until the empty line that ends
        // an HTTP header. An upgrade request has no body, so nothing is left unread after it. A
        // client that closes before that point gives 0 bytes and the method returns false without
        // answering.
        while (text.find("\r\n\r\n") == std::string::npos)
        {
            const int n = connection.receiveBytes(buffer, sizeof buffer);
            if (n <= 0)
                return false;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        // The order matters: until the answer goes out, the client sits in its handshake with its
        // socket open, and `inspect` can read that socket's time-outs. A fatal assertion inside
        // `inspect` leaves just that function, so the 404 is still sent and the client is not left
        // waiting.
        inspect(text);
        // A length of zero and "close" make the answer complete by itself: the client need not
        // wait for a body, and sees a refused upgrade rather than a broken connection. The tests
        // rely on that difference, since a refusal is logged as a Poco WebSocketException.
        const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        connection.sendBytes(answer.data(), static_cast<int>(answer.size()));
        connection.close();
        return true;
    }

private:
    Poco::Net::ServerSocket listener;
};

// A listening port whose accept queue is full: a TCP connect to it stays
// unanswered (its SYN is dropped) until the client gives up.
class UnansweringPort
{
public:
    // The backlog of 0 asks for the shortest accept queue, so that very few connections fill it.
    // The port must be free, so the server that used it has to be stopped before this object is
    // made.
    explicit UnansweringPort(std::uint16_t port) : listener(Poco::Net::SocketAddress("127.0.0.1", port), 0)
    {
        // Connections that are never accepted, until one is not even answered.
        for (int i = 0; i < 4; ++i)
        {
            Poco::Net::StreamSocket filler(Poco::Net::SocketAddress::IPv4);
            try
            {
                // A tenth of a second is the sign that the queue is full: on the loopback
                // interface a connect that is going to be answered is answered far sooner.
                filler.connect(Poco::Net::SocketAddress("127.0.0.1", port), Poco::Timespan(0, 100000));
                // Copies of a Poco socket share one underlying socket, so the copy in the vector
                // keeps the connection open, and its place in the queue taken, after `filler` goes
                // out of scope.
                fillers.push_back(filler);
            }
            catch (const Poco::TimeoutException&)
            {
                // The filler that timed out is not kept, and its socket closes as it goes out of
                // scope. No connect attempt of this object is therefore left under way on the
                // port, and the test that counts unanswered attempts there finds just the
                // client's.
                return;
            }
        }
    }

private:
    Poco::Net::ServerSocket listener;
    // Must live as long as the listener: closing these connections is not part of any test's plan,
    // and the port counts as unanswering while they occupy the queue.
    std::vector<Poco::Net::StreamSocket> fillers;
};

// Fixture for the tests that need the client and the fake server together; both, with the log
// capture and the temporary folder, come from the base class. The helpers here add what concerns
// connects that the server holds back and the counting of log lines and registrations.
class WebSocketClientTest : public qvztest::TransportTest
{
protected:
    // Runs `call` on a thread of its own and checks that it returns while a
    // handshake is held (within `bound`); if not, the held handshakes are
    // answered so that it returns, and the test fails.
    void returnsWhileHeld(const char* what, const std::function<void()>& call,
                          std::chrono::milliseconds bound = kWait)
    {
        // The call needs a thread of its own because it may block for as long as the handshake is
        // held, and this thread is the one that can let it go. A future from std::async also
        // blocks in its destructor, so leaving early without releasing the handshakes would hang
        // the test.
        std::future<void> done = std::async(std::launch::async, call);
        if (done.wait_for(bound) != std::future_status::ready)
        {
            ADD_FAILURE() << what << " waited for a connect the server holds";
            server.releaseHandshakes();
        }
        // Waits for the call in both cases, so the references it captured are still valid while it
        // runs, and passes on an exception it threw. After a failure this returns because the
        // handshakes were released just before.
        done.get();
    }

    // Takes level and text joined as "LEVEL|message" and counts the lines equal to it, while
    // countPrefix takes the level separately and compares only the start. Use the exact form where
    // a line names its application, and the prefix form where the rest of the line varies.
    std::size_t count(const std::string& levelAndMessage) const { return log.count(levelAndMessage); }
    std::size_t countPrefix(const std::string& level, const std::string& prefix) const
    {
        return log.countPrefix(level, prefix);
    }
    // Counts the connections the server has registered for the application since it was created,
    // ended ones included and across a restart. A reconnection thus shows as the number going up:
    // first connection 1, the next one 2. A connection dropped before its registration text
    // arrived is not counted.
    std::size_t registrations(const std::string& app) const
    {
        std::size_t n = 0;
        for (const qvztest::ConnectionInfo& connection : server.connections())
            n += connection.app == app ? 1 : 0;
        return n;
    }
};

TEST(WebSocketClientSettings, ReadsAddressAndPortKeepingTheLowSixteenBits)
{
    struct Case
    {
        const char* ini;  // null: no settings file
        const char* address;
        std::uint16_t port;
        bool configFatal;
    };
    // 70000 does not fit in sixteen bits and becomes 70000 - 65536 = 4464 without a complaint. A
    // missing port gives 62010 silently, whereas "80abc" gives the same default together with a
    // FATAL line and leaves the address that was read intact. A missing file gives both defaults
    // and the FATAL line.
    const Case cases[] = {
        {"[WebSocket]\nServerAddress=10.1.2.3\nWebsocketPort=62011\n", "10.1.2.3", 62011, false},
        {"[WebSocket]\nWebsocketPort=70000\n", "127.0.0.1", 4464, false},
        {"[WebSocket]\nAppName=all\n", "127.0.0.1", 62010, false},
        {"[WebSocket]\nServerAddress=mmi.example\nWebsocketPort=80abc\n", "mmi.example", 62010, true},
        {nullptr, "127.0.0.1", 62010, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ini != nullptr ? c.ini : "no settings file");
        qvztest::TempFolder folder;
        // For the case without a settings file only the path is formed and nothing is written, so
        // the client is given the name of a file that does not exist.
        const std::string ini = c.ini != nullptr ? folder.write("QVZIZUdad.ini", c.ini) : folder.file("QVZIZUdad.ini");
        qvztest::LogCapture log;
        // Made after the log capture, because the settings are read, and complaints about them
        // logged, while the client is constructed.
        const C_WebSocketClient client(ini);
        EXPECT_EQ(client.getServerAddress(), c.address);
        EXPECT_EQ(client.getPort(), c.port);
        EXPECT_EQ(log.hasPrefix("FATAL", "Config Exception: "), c.configFatal);
    }
}

TEST(WebSocketClientSettings, ReconnectIsOnOnlyWhenSetSo)
{
    struct Case
    {
        const char* lines;
        bool reconnect;
        bool warned;
    };
    // Case and surrounding blanks do not matter. Silence is reserved for a missing setting and for
    // On or Off. Any other text means off with a warning, and this includes an empty value and "On
    // ; always", since what follows the semicolon counts as part of the value.
    const Case cases[] = {
        {"", false, false},
        {"Reconnect=On\n", true, false},
        {"reconnect=on\n", true, false},
        {"Reconnect =  ON \n", true, false},
        {"Reconnect=Off\n", false, false},
        {"Reconnect=OFF\n", false, false},
        {"Reconnect=yes\n", false, true},
        {"Reconnect=\n", false, true},
        {"Reconnect=On ; always\n", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lines);
        qvztest::TempFolder folder;
        qvztest::LogCapture log;
        // No connection is attempted in this test, so port 1 is just a valid number for the
        // settings file. The empty braces take the default delays.
        const auto client = qvztest::makeClient(folder, 1, {}, c.lines);
        EXPECT_EQ(client->getReconnect(), c.reconnect);
        EXPECT_EQ(log.hasPrefix("WARN", "WebSocket.Reconnect is neither On nor Off : "), c.warned);
        EXPECT_FALSE(log.hasPrefix("FATAL", "Config Exception: "));
    }
}

// A client's WebSocket.MaxConnections read with the soft open-file limit
// `openFiles` (0: the test process's own), in a child so that the limit ends
// with it.
struct MaxConnectionsCase
{
    const char* lines;
    unsigned long long openFiles;
    int expected;
    // The text after the level, compared with a whole log line. With null the check is wider than
    // the absence of this one text: no line starting with "Config Exception: " may appear at that
    // level.
    const char* fatal;  // the FATAL line, null when none
    // With null the client must log no ERROR line of any kind, and with a text exactly one, so a
    // value that exceeds both bounds may not be reported twice.
    const char* error;  // the ERROR line of a bound, null when none
};

void checkMaxConnections(const MaxConnectionsCase& c)
{
    const qvztest::ChildEnd end = qvztest::runInChild(
        [&]
        {
            if (c.openFiles != 0)
            {
                // The current limits are read first so that the hard limit is passed back
                // unchanged. Moving the soft limit below the hard one needs no privilege; above
                // it, setrlimit fails and the message shows the hard limit that was in the way.
                rlimit limit{};
                ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
                limit.rlim_cur = c.openFiles;
                ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0) << "hard limit " << limit.rlim_max;
            }
            qvztest::TempFolder folder;
            qvztest::LogCapture log;
            // The limit has to be in force before this line, because the client works out its
            // number of connections from it when it is made. The log capture has to exist too, for
            // the same reason.
            const auto client = qvztest::makeClient(folder, 62011, {}, c.lines);
            EXPECT_EQ(client->getMaxConnections(), c.expected);
            EXPECT_EQ(client->getPort(), 62011);  // the other settings are kept
            EXPECT_EQ(log.hasPrefix("FATAL", "Config Exception: "), c.fatal != nullptr);
            if (c.fatal != nullptr)
            {
                EXPECT_TRUE(log.has(std::string("FATAL|") + c.fatal));
            }
            // Counts the ERROR lines of the whole construction instead of looking for one text, so
            // that an extra or a second message is noticed as well.
            std::size_t errors = 0;
            for (const qvztest::LogLine& line : log.lines())
                errors += line.level == "ERROR" ? 1 : 0;
            EXPECT_EQ(errors, c.error != nullptr ? 1u : 0u);
            if (c.error != nullptr)
            {
                EXPECT_TRUE(log.has(std::string("ERROR|") + c.error));
            }
        },
        10s);
    // A check that failed inside the child reaches this process through the way the child ended,
    // so both a time-out and an exit code other than 0 fail the case.
    EXPECT_FALSE(end.timedOut);
    EXPECT_TRUE(end.exited && end.exitCode == 0);
}

TEST(WebSocketClientSettings, MaxConnectionsIsBoundedAndABadValueGivesTheDefault)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Most cases raise or keep the soft limit at 8192, which an unprivileged process can do only
    // up to its hard limit. A lower hard limit skips the test, since setting the cases up would
    // fail for a reason that has nothing to do with the client.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 8192)
        GTEST_SKIP() << "the hard open-file limit " << limit.rlim_max << " is below 8192";
    // Two bounds apply and the lower one wins. With 8192 files, three quarters are 6144 and half
    // of that 3072, so the library's 1024 decides. With 1024 files it is 768 / 2 = 384, and with
    // 20 files 15 / 2 = 7. A bad value first becomes the default 16 and is then bounded like any
    // other, which is why "abc" with 20 files yields both a FATAL and an ERROR line. Exactly 384
    // of 384 is within the bound and logs nothing.
    const MaxConnectionsCase cases[] = {
        {"", 8192, 16, nullptr, nullptr},
        {"MaxConnections=4\n", 8192, 4, nullptr, nullptr},
        {"MaxConnections=1\n", 8192, 1, nullptr, nullptr},
        {"MaxConnections=1024\n", 8192, 1024, nullptr, nullptr},
        {"MaxConnections=5000\n", 8192, 1024, nullptr,
         "WebSocket.MaxConnections 5000 is above the most the library allows, 1024 : 1024 is used"},
        {"MaxConnections=99999999999\n", 8192, 1024, nullptr,
         "WebSocket.MaxConnections 99999999999 is above the most the library allows, 1024 : 1024 is used"},
        {"MaxConnections=abc\n", 8192, 16, "Config Exception: Syntax error: Not a valid integer: abc", nullptr},
        {"MaxConnections=0\n", 8192, 16, "Config Exception: Out of range: WebSocket.MaxConnections is below 1: 0",
         nullptr},
        {"MaxConnections=-3\n", 8192, 16,
         "Config Exception: Out of range: WebSocket.MaxConnections is below 1: -3", nullptr},
        // Three quarters of the open files, two per connection.
        {"MaxConnections=1024\n", 1024, 384, nullptr,
         "WebSocket.MaxConnections 1024 is above what the open-file limit 1024 (RLIMIT_NOFILE) leaves room for, 2 "
         "files per connection and a quarter for the host : 384 is used"},
        {"MaxConnections=5000\n", 1024, 384, nullptr,
         "WebSocket.MaxConnections 5000 is above what the open-file limit 1024 (RLIMIT_NOFILE) leaves room for, 2 "
         "files per connection and a quarter for the host : 384 is used"},
        {"MaxConnections=384\n", 1024, 384, nullptr, nullptr},
        {"", 20, 7, nullptr,
         "WebSocket.MaxConnections 16 is above what the open-file limit 20 (RLIMIT_NOFILE) leaves room for, 2 "
         "files per connection and a quarter for the host : 7 is used"},
        {"MaxConnections=abc\n", 20, 7, "Config Exception: Syntax error: Not a valid integer: abc",
         "WebSocket.MaxConnections 16 is above what the open-file limit 20 (RLIMIT_NOFILE) leaves room for, 2 "
         "files per connection and a quarter for the host : 7 is used"},
    };
    for (const MaxConnectionsCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.lines) + " with " + std::to_string(c.openFiles) + " open files");
        checkMaxConnections(c);
    }
}

// The second connect of App1 finds the open connection and reports success without a handshake,
// which the single entry in the server's list proves. The registration is kept apart from the
// messages there, so the one message left is the request.
TEST_F(WebSocketClientTest, ConnectsOnDemandAndSendsTheRegistrationTextFirst)
{
    EXPECT_FALSE(client->isWebSocketConnected("App1"));
    ASSERT_TRUE(client->webSocketConnect("App1"));
    EXPECT_TRUE(client->isWebSocketConnected("App1"));
    EXPECT_TRUE(client->webSocketConnect("App1"));
    EXPECT_TRUE(client->sendData(request("SHOWWINDOW", "App1", "3"), "App1"));

    // A successful send says that the text was handed to the socket, not that the server has read
    // it. Without this wait the list of connections below could be taken before the request is in
    // it.
    ASSERT_TRUE(server.waitForRequest("App1", "SHOWWINDOW", kWait));
    const std::vector<qvztest::ConnectionInfo> connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    const qvztest::ConnectionInfo& connection = connections[0];
    EXPECT_EQ(connection.method, "GET");
    EXPECT_EQ(connection.uri, "/ws");
    EXPECT_EQ(connection.version, "HTTP/1.1");
    EXPECT_EQ(connection.registration.text, "QVZIZUdad_App1");
    ASSERT_EQ(connection.registration.frames.size(), 1u);
    // 0x81 is the final bit 0x80 with the opcode 0x1: the registration travels as one complete
    // text frame, not in fragments.
    EXPECT_EQ(connection.registration.frames[0].flags, 0x81);
    ASSERT_EQ(connection.messages.size(), 1u);
    EXPECT_EQ(connection.messages[0].text, request("SHOWWINDOW", "App1", "3"));

    // Compared letter by letter with what the library writes, spelling included, so a change of
    // the library's text has to be made here too.
    EXPECT_TRUE(log.has("INFO|Staring thread"));
    EXPECT_TRUE(log.has("DEBUG|Connection established for Application : App1"));
}

// Three attempts are made with a pause between them, hence two pauses of 500 ms. After the third
// failure the refusal belongs to the client, not to the application: App2, which has not tried
// before, is turned away as well, even though the server is up by then.
TEST_F(WebSocketClientTest, WithoutServerAtFirstUseThreeAttemptsThenRefusalForGood)
{
    server.stop();
    bool connected = true;
    const long long ms = qvztest::millisecondsOf([&] { connected = client->webSocketConnect("App1"); });
    EXPECT_FALSE(connected);
    // Two pauses make 1000 ms; the tenth below that leaves room for rounding in the clocks. The
    // upper limit is far away because a connect to a port where nobody listens fails at once.
    EXPECT_GE(ms, 900);  // two pauses of 500 ms
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(countPrefix("FATAL", "Poco NetException : "), 3u);
    EXPECT_EQ(countPrefix("DEBUG", "---> addConnectionHandler time is : "), 3u);
    EXPECT_EQ(count("ERROR|---> Timeout Error !!! for AppName : App1"), 1u);

    // No further attempt: no connection, no failure, no pause.
    server.start();
    EXPECT_FALSE(client->webSocketConnect("App2"));
    EXPECT_FALSE(client->sendData(request("SHOWMSG", "App1"), "App1"));
    EXPECT_EQ(count("ERROR|---> Not Connected because a Timeout Error for AppName : App2"), 1u);
    EXPECT_EQ(count("ERROR|---> Not Connected because a Timeout Error for AppName : App1"), 1u);
    EXPECT_EQ(countPrefix("FATAL", "Poco NetException : "), 3u);
    EXPECT_EQ(countPrefix("DEBUG", "---> addConnectionHandler time is : "), 3u);
    // Together with the unchanged counts of failures this shows that the later calls were answered
    // from the client's own state: a handshake with the restarted server would have been counted
    // here.
    EXPECT_EQ(server.connectionCount(), 0u);
}

// Other tests shorten these delays through Timing, so a changed default would pass unnoticed
// there. Here both the default object and a client made without a Timing are held to the same
// numbers.
TEST(WebSocketClientTiming, TheClientsOwnDelaysAreTheDocumentedOnes)
{
    const C_WebSocketClient::Timing timing;
    EXPECT_EQ(timing.attemptPause, 500ms);
    EXPECT_EQ(timing.closePoll, 200ms);
    EXPECT_EQ(timing.connectTimeout, 10s);
    EXPECT_EQ(timing.handshakeTimeout, 10s);

    qvztest::TempFolder folder;
    const qvztest::LogCapture log;
    // The settings file is named but does not exist. The delays are expected all the same, as they
    // come from Timing and not from the file.
    const C_WebSocketClient client(folder.file("QVZIZUdad.ini"));
    EXPECT_EQ(client.getTiming().attemptPause, timing.attemptPause);
    EXPECT_EQ(client.getTiming().closePoll, timing.closePoll);
    EXPECT_EQ(client.getTiming().connectTimeout, timing.connectTimeout);
    EXPECT_EQ(client.getTiming().handshakeTimeout, timing.handshakeTimeout);
}

// The refusing server answers on the test's own thread, one connection per call, so the client's
// connect has to run on another. The test reads the time-outs while the client is in its
// handshake, then checks that three refusals end the call with the same final error as three
// failed connects.
TEST(WebSocketClientHandshake, BeforeTheFirstHandshakeEachAttemptHasTenSeconds)
{
    qvztest::LogCapture log;
    qvztest::TempFolder folder;
    RefusingServer refusing;
    const auto client = qvztest::makeClient(folder, refusing.port());
    // Gives the new client its thread pool. The connect attempts do not depend on it here, but a
    // handshake that succeeded without one would still end in a failed connect.
    client->resetThreadPool();
    std::future<bool> connected = std::async(std::launch::async, [&] { return client->webSocketConnect("App1"); });

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        SCOPED_TRACE(attempt);
        EXPECT_TRUE(refusing.refuseOne(kWait,
                                       [&](const std::string& text)
                                       {
                                           EXPECT_EQ(text.compare(0, 18, "GET /ws HTTP/1.1\r\n"), 0) << text;
                                           // Client and server share this process, so the client's
                                           // socket can be found by the port it is connected to
                                           // and asked for its options. Exactly one match also
                                           // means that the socket of the previous attempt is
                                           // closed by the time the next one is made.
                                           const std::vector<int> sockets = qvztest::connectionsTo(refusing.port());
                                           ASSERT_EQ(sockets.size(), 1u);
                                           EXPECT_EQ(qvztest::timeoutSeconds(sockets[0], SO_RCVTIMEO), 10);
                                           EXPECT_EQ(qvztest::timeoutSeconds(sockets[0], SO_SNDTIMEO), 10);
                                       }));
    }
    ASSERT_EQ(connected.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(connected.get());
    std::size_t refusals = 0;
    for (const qvztest::LogLine& line : log.lines())
    {
        // 26 is the length of the prefix, blanks included. The lines are walked through by hand
        // because the text in question stands in the middle of the message, after wording that the
        // test does not fix.
        if (line.level == "FATAL" && line.message.compare(0, 26, "Poco WebSocketException : ") == 0)
        {
            ++refusals;
            EXPECT_NE(line.message.find(" and error code is : 1 for AppName : App1"), std::string::npos)
                << line.message;
        }
    }
    EXPECT_EQ(refusals, 3u);
    EXPECT_TRUE(log.has("ERROR|---> Timeout Error !!! for AppName : App1"));
}

// A handshake that once succeeded changes the policy for the whole client: App2 has not connected
// before, yet gets one attempt, no pause and no lasting refusal. The server is replaced on the
// same port by one that refuses, so that the single attempt can be inspected and counted.
TEST_F(WebSocketClientTest, AfterAFirstHandshakeOneAttemptPerCallWithTenSecondTimeOuts)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    // The connected socket has its own time-outs, not the handshake's.
    const std::vector<int> sockets = qvztest::connectionsTo(server.port());
    ASSERT_EQ(sockets.size(), 1u);
    // The handshake runs under its own ten seconds, so these must be replaced once the connection
    // is made. If the short receive time-out stayed on the socket, a connection that is merely
    // quiet would run into it.
    EXPECT_EQ(qvztest::timeoutSeconds(sockets[0], SO_RCVTIMEO), C_ConnectionHandler::kSocketTimeoutSeconds);
    EXPECT_EQ(qvztest::timeoutSeconds(sockets[0], SO_SNDTIMEO), C_ConnectionHandler::kSocketTimeoutSeconds);
    // With such long time-outs on the socket, keep-alive probes are what lets the system notice a
    // peer that disappeared without closing.
    int keepAlive = 0;
    socklen_t length = sizeof keepAlive;
    ASSERT_EQ(getsockopt(sockets[0], SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &length), 0);
    EXPECT_EQ(keepAlive, 1);

    server.stop();
    ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }));
    // Binds the port the server has just given up, so the stop above must come first. The client
    // must also have noticed the end of App1's connection by then, or App2's attempt would not be
    // the only one that concerns this port.
    RefusingServer refusing(server.port());
    std::future<bool> connected = std::async(std::launch::async, [&] { return client->webSocketConnect("App2"); });
    EXPECT_TRUE(refusing.refuseOne(kWait,
                                   [&](const std::string&)
                                   {
                                       const std::vector<int> handshake = qvztest::connectionsTo(refusing.port());
                                       ASSERT_EQ(handshake.size(), 1u);
                                       EXPECT_EQ(qvztest::timeoutSeconds(handshake[0], SO_RCVTIMEO), 10);
                                       EXPECT_EQ(qvztest::timeoutSeconds(handshake[0], SO_SNDTIMEO), 10);
                                   }));
    ASSERT_EQ(connected.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(connected.get());
    // 700 ms is longer than the 500 ms pause between first attempts, so a second attempt made
    // after such a pause would still be caught here.
    EXPECT_FALSE(refusing.refuseOne(700ms));  // no second attempt
    EXPECT_EQ(countPrefix("FATAL", "Poco WebSocketException : "), 1u);
    // The timing line and the "---> " errors belong to the series of three first attempts. That
    // neither appears shows which path the single attempt took.
    EXPECT_EQ(countPrefix("DEBUG", "---> addConnectionHandler time is : "), 0u);
    EXPECT_EQ(countPrefix("ERROR", "---> "), 0u);
}

// Nothing has to be called to recover: the send finds the connection ended, opens another,
// registers again and then sends. The server's list keeps the connection from before the restart,
// so the new one is at index 1 and holds the one message.
TEST_F(WebSocketClientTest, ServerRestartedAfterAFirstHandshakeIsReconnectedByTheNextOperation)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    // The server holds the connection once its registration has arrived.
    ASSERT_TRUE(server.waitForRegistration("App1", kWait));
    server.restart();
    ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }));
    EXPECT_TRUE(log.has("WARN|Connection closed by peer !!!"));

    EXPECT_TRUE(client->sendData(request("SHOWMSG", "App1"), "App1"));
    ASSERT_TRUE(server.waitForRequest("App1", "SHOWMSG", kWait));
    const std::vector<qvztest::ConnectionInfo> connections = server.connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[1].registration.text, "QVZIZUdad_App1");
    ASSERT_EQ(connections[1].messages.size(), 1u);
    EXPECT_EQ(connections[1].messages[0].request.name, "SHOWMSG");
}

// With the default setting one "Disconnect" stops the client for every application. App2 then
// counts as not connected, further connects and sends fail without reaching the server, and
// webSocketDisconnect refuses; but App2's handler is still running, and ending it is left to
// DisconnectAll.
TEST_F(WebSocketClientTest, DisconnectFromTheServerStopsTheWholeClientAndWakesItsWaiters)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    ASSERT_TRUE(client->webSocketConnect("App2"));
    BackgroundWait waiter(*client, [&] { return client->connection("App1").waitReply(C_Reply::windowId(), 0); });
    // The line is written as the wait begins. Waiting for it makes sure that the server's close
    // meets a wait that has started, and not one that starts later on a stopped client.
    ASSERT_TRUE(qvztest::eventually([&] { return log.has("DEBUG|wait WindowId Notification for AppId : App1 ..."); }));

    ASSERT_TRUE(server.pushClose("App1", "Disconnect"));
    EXPECT_FALSE(waiter.result());
    EXPECT_TRUE(log.has("DEBUG|Connection closed with FRAME_OP_CLOSE"));
    EXPECT_TRUE(client->isServerStopped());
    EXPECT_FALSE(client->isWebSocketConnected("App2"));

    // Taken after the stop, so that the comparison below shows that neither the connect nor the
    // send got as far as a handshake.
    const std::size_t handshakes = server.connectionCount();
    EXPECT_FALSE(client->webSocketConnect("App3"));
    EXPECT_FALSE(client->sendData(request("SHOWMSG", "App2"), "App2"));
    EXPECT_EQ(server.connectionCount(), handshakes);

    EXPECT_FALSE(client->webSocketDisconnect("App2"));
    EXPECT_TRUE(log.has("WARN|WebSocket Server is Stopped !!!"));
    EXPECT_FALSE(server.waitForDisconnect("App2", 100ms));  // its handler still runs

    // DisconnectAll still ends App2's receive loop before it joins the pool,
    // without waiting for an answer from the stopped server.
    bool result = false;
    {
        // Joining a receive loop that does not end would block for good, so the watchdog bounds
        // the call. The same guard stands around the other calls in this file that join threads.
        qvztest::Watchdog dog(10s, "DisconnectAll");
        result = client->DisconnectAll();
    }
    EXPECT_TRUE(result);
    // This is the line of a wait for a close answer. Its absence shows that a stopped server is
    // not waited for, although App2's handler was still there to be ended.
    EXPECT_EQ(countPrefix("DEBUG", " -----> Loop Sleep 200 ms for AppName : "), 0u);
    EXPECT_TRUE(log.has("DEBUG|After ThreadPool deletion"));
    EXPECT_TRUE(server.waitForDisconnect("App2", kWait));
}

// WebSocket.Reconnect On: the server's "Disconnect" ends only the connection
// it came on (its waiters return at once); the next operation reconnects,
// also after the server was restarted.
TEST_F(WebSocketClientTest, WithReconnectOnADisconnectFromTheServerEndsOnlyItsConnection)
{
    useTiming({}, "Reconnect=On\n");
    ASSERT_TRUE(client->webSocketConnect("App1"));
    ASSERT_TRUE(client->webSocketConnect("App2"));
    BackgroundWait waiter(*client, [&] { return Reports(*client).waitUserAction("App1", 3); });
    ASSERT_TRUE(qvztest::eventually(
        [&] { return log.has("DEBUG|wait UserActionNotification for AppId : App1, WindowID : 3 ..."); }));

    // Same message from the server as in the previous test, and the wait ends the same way. The
    // difference is in the checks that follow: the client is not stopped and App2 remains usable,
    // down to a normal disconnection.
    ASSERT_TRUE(server.pushClose("App1", "Disconnect"));
    EXPECT_FALSE(waiter.result());
    EXPECT_TRUE(log.has("DEBUG|Connection closed with FRAME_OP_CLOSE"));
    EXPECT_FALSE(client->isServerStopped());
    EXPECT_FALSE(client->isWebSocketConnected("App1"));
    EXPECT_TRUE(client->isWebSocketConnected("App2"));
    EXPECT_TRUE(client->webSocketDisconnect("App2"));
    EXPECT_FALSE(log.has("WARN|WebSocket Server is Stopped !!!"));

    EXPECT_TRUE(client->sendData(request("SHOWMSG", "App1"), "App1"));
    ASSERT_TRUE(server.waitForRequest("App1", "SHOWMSG", kWait));
    // One registration from the start of the test and one from the send after the "Disconnect".
    // The third, further down, follows the server's restart.
    EXPECT_EQ(registrations("App1"), 2u);

    // A server that shuts down the way the real one does, and comes back.
    server.stopWithDisconnect();
    ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }));
    server.start();
    EXPECT_TRUE(client->sendData(request("SHOWMSG", "App1"), "App1"));
    EXPECT_TRUE(client->connection("App1").waitReply(C_Reply::ack("SHOWMSG", "App1"), 5000));
    EXPECT_EQ(registrations("App1"), 3u);
    EXPECT_FALSE(client->isServerStopped());
}

// A server that is not up at first refuses the three first attempts. With
// Reconnect Off no later call tries again; with On each later call makes
// one attempt, without pauses, and connects once the server is up.
TEST_F(WebSocketClientTest, AfterThreeFailedFirstAttemptsOnlyReconnectOnTriesAgain)
{
    for (const bool reconnect : {false, true})
    {
        SCOPED_TRACE(reconnect ? "Reconnect=On" : "Reconnect=Off");
        C_WebSocketClient::Timing timing;
        // The length of the pause is checked elsewhere; here it would only cost time. The number
        // of timing lines still tells the paused first attempts from the later single ones.
        timing.attemptPause = 10ms;
        useTiming(timing, reconnect ? "Reconnect=On\n" : "Reconnect=Off\n");
        EXPECT_EQ(client->getReconnect(), reconnect);
        const std::size_t refusedBefore = server.refusedConnectionCount();
        const std::size_t connectionsBefore = server.connectionCount();
        // The server and its counts go on from one round to the next, so the difference to the
        // start of the round is what the checks use. The log is cleared for the same reason.
        const auto refused = [&] { return server.refusedConnectionCount() - refusedBefore; };
        server.setRefuseConnections(true);
        log.clear();

        EXPECT_FALSE(client->webSocketConnect("App1"));
        EXPECT_EQ(refused(), 3u);
        EXPECT_EQ(count("ERROR|---> Timeout Error !!! for AppName : App1"), 1u);
        EXPECT_EQ(countPrefix("DEBUG", "---> addConnectionHandler time is : "), 3u);

        EXPECT_FALSE(client->webSocketConnect("App2"));
        EXPECT_FALSE(client->sendData(request("SHOWMSG", "App1"), "App1"));
        // Three first attempts, then with Reconnect On one for App2's connect and one for the send
        // of App1: 3 + 1 + 1 = 5. With Off the two later calls are refused without an attempt and
        // the number stays at 3, with two refusal lines instead.
        EXPECT_EQ(refused(), reconnect ? 5u : 3u);
        EXPECT_EQ(countPrefix("FATAL", "Poco WebSocketException : "), reconnect ? 5u : 3u);
        EXPECT_EQ(countPrefix("ERROR", "---> Not Connected because a Timeout Error for AppName : "),
                  reconnect ? 0u : 2u);
        EXPECT_EQ(countPrefix("DEBUG", "---> addConnectionHandler time is : "), 3u);
        EXPECT_EQ(count("ERROR|---> Timeout Error !!! for AppName : App1"), 1u);

        server.setRefuseConnections(false);
        // The server accepts again, so the result depends on the setting alone: with On this
        // call's single attempt succeeds, with Off the client does not try, as the unchanged
        // number of connections shows.
        EXPECT_EQ(client->webSocketConnect("App1"), reconnect);
        if (reconnect)
        {
            EXPECT_TRUE(server.waitForRegistration("App1", kWait));
        }
        else
        {
            EXPECT_EQ(server.connectionCount(), connectionsBefore);
        }
    }
}

// Ways a connection ends without "Disconnect": only that handler stops, and
// every wait on it ends at once (timed ones long before their time-out),
// while what the callers stored stays readable until the next connection of
// the application replaces the stopped handler. Another application's
// waits go on.
TEST_F(WebSocketClientTest, AConnectionEndedOtherwiseStopsOnlyItsHandlerAndEndsItsWaitsAtOnce)
{
    struct Case
    {
        const char* what;
        // Gives true when the end was set off. It does not mean that the client has noticed it
        // yet; the waits that return null afterwards are what shows that.
        std::function<bool(FakeMmiServer&, C_WebSocketClient&)> end;
        const char* level;  // null: no line of its own
        const char* logPrefix;
    };
    const Case cases[] = {
        {"close frame of another reason", [](FakeMmiServer& s, C_WebSocketClient&) { return s.pushClose("App1", "Bye"); },
         "DEBUG", "Connection closed with FRAME_OP_CLOSE"},
        {"plain close", [](FakeMmiServer& s, C_WebSocketClient&) { return s.closePlainly("App1"); }, "WARN",
         "Connection closed by peer !!!"},
        {"empty frame", [](FakeMmiServer& s, C_WebSocketClient&) { return s.pushEmptyFrame("App1"); }, "WARN",
         "Connection closed by peer !!!"},
        {"connection reset", [](FakeMmiServer& s, C_WebSocketClient&) { return s.drop("App1"); }, "FATAL",
         "ConnectionResetException happened ! : "},
        // Where the destruction of an application ends.
        {"unRegisterApplication", [](FakeMmiServer&, C_WebSocketClient& c) { return c.webSocketDisconnect("App1"); },
         nullptr, nullptr},
    };
    // Each case opens two connections of App1: the one that ends, and the next.
    std::size_t app1Connections = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Ends what the previous case left open, App2 and the second connection of App1, so that
        // both applications connect anew and each case starts with fresh handlers.
        client->resetThreadPool();
        ASSERT_TRUE(client->webSocketConnect("App1"));
        ASSERT_TRUE(client->webSocketConnect("App2"));
        // The server's count grows over the cases: the first expects 1 and later 2, the second 3
        // and 4. The registration must have arrived before the server is told to end App1's
        // connection, as it finds the connection by that name.
        ASSERT_TRUE(qvztest::eventually([&] { return registrations("App1") == app1Connections + 1; }));
        ++app1Connections;
        Reports(*client).setLastUserAction("App1", 3, C_UserActionNotification("kept"));
        Reports(*client).setLastEvent("App1", 3, C_EventNotification("kept event", "Click", "Button"));
        // The log lines of the waits are the same in every case. Without clearing them here, the
        // check below would be satisfied by those of the case before and the connection could end
        // before the waits begin.
        log.clear();
        BackgroundWait action(*client, [&] { return Reports(*client).waitUserAction("App1", 3); });
        BackgroundWait event(*client, [&] { return Reports(*client).waitEvent("App1", 3); });
        // Ten minutes, far beyond the length of the test, so a result that comes in time can only
        // be due to the end of the connection. The wait for a window id beside it covers a queue
        // of another kind.
        BackgroundWait ack(*client,
                           [&] { return client->connection("App1").waitReply(C_Reply::ack("SHOWWINDOW", "App1", 3), 600000); });
        BackgroundWait windowId(*client, [&] { return client->connection("App1").waitReply(C_Reply::windowId(), 0); });
        BackgroundWait otherApp(*client, [&] { return Reports(*client).waitUserAction("App2", 3); });
        // Waiting on these connections' handlers, not on ones they would open.
        ASSERT_TRUE(qvztest::eventually(
            [&]
            {
                return log.has("DEBUG|wait UserActionNotification for AppId : App1, WindowID : 3 ...") &&
                       log.has("DEBUG|wait EventNotification for AppId : App1, WindowID : 3 ...") &&
                       log.has("DEBUG|wait ACK Notification for MethodName : SHOWWINDOW, AppId : App1, WindowID : 3 ...") &&
                       log.has("DEBUG|wait WindowId Notification for AppId : App1 ...") &&
                       log.has("DEBUG|wait UserActionNotification for AppId : App2, WindowID : 3 ...");
            }));

        ASSERT_TRUE(c.end(server, *client));
        EXPECT_FALSE(action.result());
        EXPECT_FALSE(event.result());
        EXPECT_FALSE(ack.result());
        EXPECT_FALSE(windowId.result());
        EXPECT_FALSE(client->isWebSocketConnected("App1"));
        if (c.level != nullptr)
        {
            EXPECT_TRUE(log.hasPrefix(c.level, c.logPrefix));
        }
        EXPECT_TRUE(log.has("ERROR|wait UserActionNotification is NOK !!! for AppId : App1, WindowID : 3"));
        EXPECT_TRUE(log.has("ERROR|wait ACK Notification is NOK !!! for MethodName : SHOWWINDOW, AppId : App1, "
                            "WindowID : 3"));
        EXPECT_FALSE(client->isServerStopped());
        EXPECT_TRUE(client->isWebSocketConnected("App2"));
        // Still waiting after a tenth of a second, while App1's four waits have already ended. It
        // is released explicitly at the end of the case, through App2's own handler.
        EXPECT_FALSE(otherApp.finished(100ms));

        // The stopped handler's last values, read without connecting.
        char item[1024] = "x";
        char type[1024] = "x";
        char object[1024] = "x";
        EXPECT_EQ(Reports(*client).getLastUserAction("App1", 3, item), 1);
        EXPECT_STREQ(item, "kept");
        EXPECT_EQ(Reports(*client).getLastEvent("App1", 3, item, type, object), 1);
        EXPECT_STREQ(item, "kept event");
        EXPECT_STREQ(type, "Click");
        EXPECT_STREQ(object, "Button");
        // The reads above went to the stopped handler. Had one of them connected, the count would
        // be one higher and the stored values would be gone with the replaced handler.
        EXPECT_EQ(registrations("App1"), app1Connections);

        // Waiting again connects anew and is served there.
        BackgroundWait again(*client, [&] { return Reports(*client).waitUserAction("App1", 3); });
        ASSERT_TRUE(qvztest::eventually([&] { return registrations("App1") == app1Connections + 1; }));
        ++app1Connections;
        ASSERT_TRUE(server.push("App1", FakeMmiServer::userAction("App1", 3, "OK")));
        const Ptr served = again.result();
        ASSERT_TRUE(served);
        // The cast to a reference throws if the notification is of another class, so a wrong type
        // fails the test as well.
        EXPECT_EQ(dynamic_cast<const C_UserActionNotification&>(*served).itemName, "OK");
        // The new handler has its own last values.
        EXPECT_EQ(Reports(*client).getLastUserAction("App1", 3, item), 1);
        // The buffer held "kept event" before the call, so the empty text was written by it. It
        // also shows that the "OK" just returned by the wait is not a last value, because nobody
        // stored it.
        EXPECT_STREQ(item, "");

        EXPECT_EQ(Reports(*client).releaseWaitUserAction("App2", 3), 1);
        EXPECT_FALSE(otherApp.result());
    }
}

// A request went out, then its connection ended before its caller began to
// wait: the answer can no longer come, so the wait ends at once on that
// connection instead of opening another and waiting out its time-out there.
TEST_F(WebSocketClientTest, AnAnswerWaitBegunAfterItsConnectionEndedReturnsAtOnceWithoutConnecting)
{
    // The connection the request went out on.
    const C_Connection to = client->connection("App1");
    // The waits share `to`, the connection the request goes out on, and do not ask the client for
    // one. That is what lets them end at once: a wait through client.connection would open a new
    // connection and wait there for an answer to a request it has not seen.
    const std::function<Ptr()> waits[] = {
        [&] { return to.waitReply(C_Reply::applicationFocus(), 600000); },
        [&] { return to.waitReply(C_Reply::itemInfo(), 600000); },
        [&] { return to.waitReply(C_Reply::ack("SHOWWINDOW", "App1", 3), 600000); },
        [&] { return to.waitReply(C_Reply::ack("SHOWMSG", "App1"), 600000); },
    };
    ASSERT_TRUE(to.send("AppId=App1|{}"));
    ASSERT_TRUE(server.pushClose("App1", "Bye"));
    ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }));
    for (const auto& wait : waits)
    {
        BackgroundWait waiting(*client, wait);
        // A wait that did not notice the ended connection would last its ten minutes, so a result
        // within the test's bounds already tells the two apart. The count of registrations below
        // then rules out a connection opened on the way.
        EXPECT_FALSE(waiting.result());
    }
    EXPECT_EQ(registrations("App1"), 1u);

    // The next request connects again, and its answer is awaited there.
    ASSERT_TRUE(client->sendData("AppId=App1|{}", "App1"));
    EXPECT_TRUE(qvztest::eventually([&] { return registrations("App1") == 2u; }));
}

// Threads that send at once on an application whose connection has ended:
// one of them connects, the others send on the connection they find, and
// the server reads the registration first on every connection.
TEST_F(WebSocketClientTest, NoRequestOvertakesTheRegistrationOfANewConnection)
{
    const int rounds = 40;
    const int threads = 8;
    for (int round = 0; round < rounds; ++round)
    {
        // A starting line: each thread reports in and spins until the eight are there, so that the
        // delays below count from nearly the same moment. It is made anew in each round, and the
        // threads are joined before it goes out of scope.
        std::atomic<int> ready{0};
        std::vector<std::thread> senders;
        // Later and later, so that some come while the connection is made.
        for (int t = 0; t < threads; ++t)
            senders.emplace_back([&, t] {
                ++ready;
                while (ready.load() < threads)
                    std::this_thread::yield();
                // The delay grows with the thread's number and with the round. Thread 7 waits 7 *
                // 20 = 140 microseconds in round 0 and 7 * 215 = 1505 in round 39, while thread 0
                // does not wait. Over the rounds the late threads thus reach different stages of
                // the connect that an early one has begun.
                std::this_thread::sleep_for(std::chrono::microseconds(t * (20 + round * 5)));
                client->sendData("AppId=App1|{}", "App1");
            });
        for (std::thread& sender : senders)
            sender.join();
        ASSERT_TRUE(server.drop("App1")) << round;
        // The client must have noticed the end before the next round starts, or its threads would
        // send on the old connection and none of them would have to connect.
        ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); })) << round;
    }
    // A request that went out first would have been taken by the server as the registration text,
    // so comparing that text on each connection is enough to find an overtaking.
    for (const qvztest::ConnectionInfo& connection : server.connections())
        EXPECT_EQ(connection.registration.text, "QVZIZUdad_App1") << "connection " << connection.id;
}

// close works on a connection, so an application without one is connected and registered first,
// just to be closed. What the server sees is therefore a full connection whose first message after
// the registration is the close frame.
TEST_F(WebSocketClientTest, CloseOfANeverConnectedApplicationConnectsRegistersAndCloses)
{
    EXPECT_TRUE(client->close("App1"));
    EXPECT_TRUE(log.has("INFO|sendFrame Disconnect OK for Application : App1"));
    const std::optional<Message> close =
        server.waitForMessage("App1", [](const Message& m) { return m.isClose(); }, kWait);
    ASSERT_TRUE(close);
    // 1000 is the WebSocket status for a normal closure. It comes with an empty reason, unlike the
    // server's "Disconnect", which is told apart by its reason.
    EXPECT_EQ(close->closeStatus(), 1000);
    EXPECT_EQ(close->closeReason(), "");
    const std::vector<qvztest::ConnectionInfo> connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].registration.text, "QVZIZUdad_App1");
    EXPECT_TRUE(connections[0].messages.front().isClose());

    // The server answers the close frame: the handler stops.
    ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }));
    EXPECT_TRUE(log.has("DEBUG|Connection closed with FRAME_OP_CLOSE"));
    EXPECT_TRUE(server.waitForDisconnect("App1", kWait));
}

// A connection occupies one thread of the pool for as long as it lives, and the default is 16
// connections. The seventeenth gets through its handshake and fails when its receive loop finds no
// thread, so the server sees it come and go.
TEST_F(WebSocketClientTest, TheSeventeenthSimultaneousApplicationFindsNoThread)
{
    for (int i = 1; i <= 16; ++i)
        ASSERT_TRUE(client->webSocketConnect("App" + std::to_string(i))) << i;
    EXPECT_FALSE(client->webSocketConnect("App17"));
    EXPECT_TRUE(log.hasPrefix("FATAL", "NoThreadAvailableException: "));
    EXPECT_EQ(count("ERROR|Application App17 not connected: every one of the MaxConnections 16 connections is in "
                    "use (WebSocket.MaxConnections)"),
              1u);
    EXPECT_TRUE(server.waitForOpenConnections(16, kWait));  // the 17th connection was dropped

    // A stopped connection gives its thread back.
    EXPECT_TRUE(client->webSocketDisconnect("App1"));
    // Tried repeatedly, since the result depends on a thread being returned to the pool. A failed
    // try leaves nothing behind that would keep the next one from succeeding.
    EXPECT_TRUE(qvztest::eventually([&] { return client->webSocketConnect("App17"); }));

    qvztest::Watchdog dog(10s, "DisconnectAll");
    EXPECT_TRUE(client->DisconnectAll());
    EXPECT_TRUE(server.waitForOpenConnections(0, kWait));
}

// The same bound with a small number, followed further: repeated failures, the applications that
// are connected, and the exchange of one for another. A full pool is no reason for the lasting
// refusal that failed first attempts bring, so App3 connects as soon as a thread is free.
TEST_F(WebSocketClientTest, BeyondMaxConnectionsAnApplicationFailsAloneUntilAnotherDisconnects)
{
    useTiming({}, "MaxConnections=2\n");
    ASSERT_EQ(client->getMaxConnections(), 2);
    // Taken with the client already made and nothing connected, so the difference below is what
    // the two connections cost.
    const std::size_t before = qvztest::descriptorCount();
    ASSERT_TRUE(client->webSocketConnect("App1"));
    ASSERT_TRUE(client->webSocketConnect("App2"));
    // The bound by the open-file limit counts two descriptors per
    // connection (its socket and its receive loop's wake-up); the server's ends are in
    // this process too. The server's accept thread holds an epoll descriptor
    // of POCO's while it polls, and closes it for an instant between polls:
    // the first count may fall in that instant, so one more is allowed (a
    // third descriptor per connection would still be two more).
    EXPECT_LE(qvztest::descriptorCount() - before, 2u * (2 + 1) + 1) << qvztest::descriptorList();
    const std::string full = "ERROR|Application App3 not connected: every one of the MaxConnections 2 "
                             "connections is in use (WebSocket.MaxConnections)";
    // Each call makes one handshake, then finds no thread.
    for (std::size_t call = 1; call <= 2; ++call)
    {
        SCOPED_TRACE(call);
        EXPECT_FALSE(client->webSocketConnect("App3"));
        EXPECT_TRUE(server.waitForConnections(2 + call, kWait));
        // Two connections plus one per failed call: 3 after the first, 4 after the second. The
        // handshake comes before the search for a thread, so each call reaches the server, but
        // makes no second attempt.
        EXPECT_EQ(server.connectionCount(), 2 + call);
        EXPECT_EQ(countPrefix("FATAL", "NoThreadAvailableException: "), call);
        EXPECT_EQ(count(full), call);
    }
    // A send connects on demand and therefore fails in the same way and logs the same line, the
    // third of its kind.
    EXPECT_FALSE(client->sendData(request("SHOWWINDOW", "App3", "3"), "App3"));
    EXPECT_EQ(count(full), 3u);
    EXPECT_TRUE(server.waitForOpenConnections(2, kWait));
    // The surplus connections were dropped before their registration text went out, so the server
    // knows of three connections that it cannot assign to App3.
    EXPECT_EQ(registrations("App3"), 0u);

    // The connected ones go on as before.
    for (const char* app : {"App1", "App2"})
    {
        SCOPED_TRACE(app);
        ASSERT_TRUE(client->sendData(request("SHOWWINDOW", app, "3"), app));
        EXPECT_TRUE(client->connection(app).waitReply(C_Reply::ack("SHOWWINDOW", app, 3), 5000));
    }

    // A disconnect gives its thread back before it returns.
    ASSERT_TRUE(client->webSocketDisconnect("App1"));
    ASSERT_TRUE(client->webSocketConnect("App3"));
    EXPECT_TRUE(server.waitForRegistration("App3", kWait));
    ASSERT_TRUE(client->sendData(request("SHOWWINDOW", "App3", "3"), "App3"));
    EXPECT_TRUE(client->connection("App3").waitReply(C_Reply::ack("SHOWWINDOW", "App3", 3), 5000));
    // The freed place now belongs to App3. Nothing is reserved for an application that was
    // connected earlier, so App1 is the one turned away.
    EXPECT_FALSE(client->webSocketConnect("App1"));
    EXPECT_EQ(count("ERROR|Application App1 not connected: every one of the MaxConnections 2 connections is in "
                    "use (WebSocket.MaxConnections)"),
              1u);

    qvztest::Watchdog dog(10s, "DisconnectAll");
    EXPECT_TRUE(client->DisconnectAll());
}

// The server leaves the close frames unanswered, so each application uses up its five polls, one
// application after the other. With a poll of 20 ms the two take at least 2 * 5 * 20 = 200 ms,
// after which they are ended without an answer and the result is still true.
TEST_F(WebSocketClientTest, DisconnectAllWaitsFivePollsPerApplicationForASilentServer)
{
    C_WebSocketClient::Timing timing;
    timing.closePoll = 20ms;
    useTiming(timing);
    server.setAnswerCloseFrames(false);
    ASSERT_TRUE(client->webSocketConnect("App1"));
    ASSERT_TRUE(client->webSocketConnect("App2"));
    bool result = false;
    long long ms = 0;
    {
        qvztest::Watchdog dog(10s, "DisconnectAll");
        ms = qvztest::millisecondsOf([&] { result = client->DisconnectAll(); });
    }
    EXPECT_TRUE(result);
    EXPECT_GE(ms, 2 * 5 * 20);  // each poll waited in full
    for (const char* app : {"App1", "App2"})
    {
        // The "200 ms" is fixed wording in the library's line and does not follow closePoll, which
        // is 20 ms here. Five such lines per application count the polls, and the 1 at the end
        // says that the connection was still up at each of them.
        EXPECT_EQ(count(std::string("DEBUG| -----> Loop Sleep 200 ms for AppName : ") + app +
                        " is WebSocketConnected : 1"),
                  5u);
        EXPECT_TRUE(log.has(std::string("DEBUG|After webSocketDisconnect for AppName : ") + app));
    }
    EXPECT_TRUE(log.has("DEBUG|After clear thread map"));
    EXPECT_TRUE(log.has("DEBUG|After ThreadPool deletion"));
    EXPECT_TRUE(server.waitForOpenConnections(0, kWait));

    // Without a pool a handshake still succeeds but the connection is dropped.
    EXPECT_FALSE(client->webSocketConnect("App3"));
    client->resetThreadPool();
    EXPECT_TRUE(client->webSocketConnect("App3"));
}

// The counterpart to the silent server: the wait for the answer must be woken by the answer. With
// a poll of 10 s, anything that sleeps through a whole one exceeds the limit of 5 s.
TEST_F(WebSocketClientTest, DisconnectAllWithAnAnsweringServerEndsAtTheAnswer)
{
    // A poll far longer than any answer takes, even under a sanitizer.
    C_WebSocketClient::Timing timing;
    timing.closePoll = 10s;
    useTiming(timing);
    ASSERT_TRUE(client->webSocketConnect("App1"));
    bool result = false;
    {
        qvztest::Watchdog dog(60s, "DisconnectAll");
        // The wait ends when the answer comes, not after a whole poll.
        EXPECT_LT(qvztest::millisecondsOf([&] { result = client->DisconnectAll(); }), 5000);
    }
    EXPECT_TRUE(result);
    // One line if the wait had begun before the answer came, none if the answer was faster. A
    // second would mean that a whole poll had passed.
    EXPECT_LE(countPrefix("DEBUG", " -----> Loop Sleep 200 ms for AppName : App1"), 1u);
    EXPECT_TRUE(server.waitForDisconnect("App1", kWait));
}

// Without connections there is nothing to stop, and only the pool is deleted. The second call
// finds no pool either, gives true again and logs no deletion, so DisconnectAll may be repeated
// freely.
TEST_F(WebSocketClientTest, DisconnectAllWithoutConnectionsOnlyDeletesThePool)
{
    EXPECT_TRUE(client->DisconnectAll());
    EXPECT_TRUE(log.has("DEBUG|Before ThreadPool deletion"));
    EXPECT_TRUE(log.has("DEBUG|After ThreadPool deletion"));
    EXPECT_FALSE(log.has("DEBUG|Begin stopAllThreads"));
    log.clear();
    EXPECT_TRUE(client->DisconnectAll());
    EXPECT_FALSE(log.has("DEBUG|Before ThreadPool deletion"));
}

// The test hook: the next closes of connected handlers fail as a close frame
// that cannot be sent would. DisconnectAll then gives false, and still ends
// every connection and deletes the pool.
TEST_F(WebSocketClientTest, AFailingCloseMakesDisconnectAllFalseAndEverythingStillEnds)
{
    client->failNextCloses(1);
    EXPECT_TRUE(client->DisconnectAll());  // nothing to close: the hook waits
    client->resetThreadPool();
    ASSERT_TRUE(client->webSocketConnect("App1"));
    ASSERT_TRUE(client->webSocketConnect("App2"));
    ASSERT_TRUE(client->webSocketConnect("App3"));
    ASSERT_TRUE(server.closePlainly("App1"));  // stopped: not closed, the hook waits
    ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }));
    log.clear();

    bool result = true;
    {
        qvztest::Watchdog dog(30s, "DisconnectAll");
        result = client->DisconnectAll();
    }
    EXPECT_FALSE(result);
    // The failure is used up by App2, the first handler that is still connected, and App3 is
    // closed normally. App1 had already stopped and was passed over without counting against the
    // hook.
    EXPECT_EQ(count("WARN|sendFrame Disconnect NOK !!! for Application : App2"), 1u);
    EXPECT_EQ(count("INFO|sendFrame Disconnect OK for Application : App3"), 1u);
    EXPECT_FALSE(log.hasPrefix("INFO", "sendFrame Disconnect OK for Application : App1"));
    EXPECT_TRUE(log.has("DEBUG|After ThreadPool deletion"));
    EXPECT_TRUE(server.waitForOpenConnections(0, kWait));
    // Counts the close frames that reached the server, to compare the log with what was really
    // sent: a failed close must not put a frame on the wire even though it ends the connection.
    const auto closeFrames = [&](const std::string& app)
    {
        const std::vector<Message> all = server.messages(app);
        return std::count_if(all.begin(), all.end(), [](const Message& m) { return m.isClose(); });
    };
    EXPECT_EQ(closeFrames("App2"), 0);
    EXPECT_EQ(closeFrames("App3"), 1);

    // Used up.
    client->resetThreadPool();
    ASSERT_TRUE(client->webSocketConnect("App2"));
    EXPECT_TRUE(client->DisconnectAll());

    // close takes its turn too.
    client->resetThreadPool();
    // The hook counts calls, not applications: two closes of App1 fail and the third succeeds. The
    // lines after it show that a new number replaces the old one, so 5 followed by 0 leaves
    // nothing to fail.
    client->failNextCloses(2);
    EXPECT_FALSE(client->close("App1"));
    EXPECT_FALSE(client->close("App1"));
    EXPECT_TRUE(client->close("App1"));
    client->failNextCloses(5);
    client->failNextCloses(0);
    EXPECT_TRUE(client->close("App2"));
}

// The send hook: request texts fail as on a stopped connection, while the
// registration text of the connection they open goes out.
TEST_F(WebSocketClientTest, AFailingSendSendsNothingAndLeavesTheRegistrationAlone)
{
    client->failNextSends(2);
    EXPECT_FALSE(client->sendData(request("SHOWMSG", "App1", "1"), "App1"));
    EXPECT_FALSE(client->sendData(request("SHOWMSG", "App1", "2"), "App1"));
    EXPECT_TRUE(client->sendData(request("SHOWMSG", "App1", "3"), "App1"));
    ASSERT_TRUE(server.waitForRequest("App1", "SHOWMSG", kWait));
    const std::vector<qvztest::ConnectionInfo> connections = server.connections();
    // The first failing send already opened the connection and registered on it; the next two used
    // the same one. A failed send therefore leaves its connection in place.
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].registration.text, "QVZIZUdad_App1");
    ASSERT_EQ(connections[0].messages.size(), 1u);
    // The window id tells the three requests apart: only the third, which was allowed to go out,
    // is at the server.
    EXPECT_EQ(connections[0].messages[0].request.field("WndId"), "3");
    EXPECT_TRUE(client->isWebSocketConnected("App1"));
    EXPECT_FALSE(log.hasPrefix("WARN", "NULL Connection handler"));

    // The later call replaces the earlier one, so 0 switches the hook off.
    client->failNextSends(1);
    client->failNextSends(0);
    EXPECT_TRUE(client->sendData(request("SHOWMSG", "App1", "4"), "App1"));
}

TEST_F(WebSocketClientTest, TheFailingHooksAreAlsoSetByTheEnvironment)
{
    struct Case
    {
        const char* variable;
        const char* value;
        // The number of operations expected to fail. Text that is no number, an empty value and a
        // negative number count as 0, so the first operation already succeeds.
        int failing;
        std::function<bool(C_WebSocketClient&)> operation;
    };
    const auto close = [](C_WebSocketClient& c) { return c.close("App1"); };
    const auto send = [](C_WebSocketClient& c) { return c.sendData(request("SHOWMSG", "App1"), "App1"); };
    const Case cases[] = {
        {"QVZ_TEST_FAILING_CLOSES", "2", 2, close}, {"QVZ_TEST_FAILING_CLOSES", "0", 0, close},
        {"QVZ_TEST_FAILING_CLOSES", "two", 0, close}, {"QVZ_TEST_FAILING_CLOSES", "", 0, close},
        {"QVZ_TEST_FAILING_SENDS", "3", 3, send},   {"QVZ_TEST_FAILING_SENDS", "-1", 0, send},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        // The variable has to be set before useTiming and can be removed right after it, since the
        // client takes the number over at that point. Removing it keeps it from the clients of
        // later cases and tests in this process.
        ASSERT_EQ(setenv(c.variable, c.value, 1), 0);
        useTiming({});
        unsetenv(c.variable);
        for (int i = 0; i < c.failing; ++i)
            EXPECT_FALSE(c.operation(*client)) << i;
        // The operation after the expected failures must succeed, which shows that the number was
        // taken exactly and not just as a switch.
        EXPECT_TRUE(c.operation(*client));
    }
}

// For the library's unload: the waits end first, then every close frame goes
// out, and the answers are awaited for at most the bound in all.
TEST_F(WebSocketClientTest, TheUnloadFormOfDisconnectAllAwaitsTheCloseAnswersWithinOneBoundForAll)
{
    // A poll so long that waiting per application would show at once.
    C_WebSocketClient::Timing timing;
    timing.closePoll = 10s;
    useTiming(timing);
    server.setAnswerCloseFrames(false);
    const std::vector<std::string> apps = {"App1", "App2", "App3", "App4"};
    for (const std::string& app : apps)
        ASSERT_TRUE(client->webSocketConnect(app));
    BackgroundWait waiter(*client, [&] { return Reports(*client).waitUserAction("App1", 3); });
    ASSERT_TRUE(qvztest::eventually(
        [&] { return log.has("DEBUG|wait UserActionNotification for AppId : App1, WindowID : 3 ..."); }));

    // Four silent applications at one bound each would take 8 s, and one after the other with full
    // polls far longer. The checks allow from 2 s up to 6 s, which leaves a slow machine room and
    // still excludes a bound per application.
    const auto bound = 2000ms;
    bool result = false;
    long long ms = 0;
    {
        qvztest::Watchdog dog(60s, "DisconnectAll with a bound");
        ms = qvztest::millisecondsOf([&] { result = client->DisconnectAll(bound); });
    }
    EXPECT_TRUE(result);
    EXPECT_FALSE(waiter.result());
    // The whole bound, since nobody answers; far less than one bound per
    // application.
    EXPECT_GE(ms, bound.count());
    EXPECT_LT(ms, 3 * bound.count());
    for (const std::string& app : apps)
    {
        SCOPED_TRACE(app);
        // The bound limits the wait for answers, not the sending: the frames of the four
        // applications have to arrive even though none of them is answered.
        EXPECT_TRUE(server.waitForMessage(app, [](const Message& m) { return m.isClose(); }, kWait));
        EXPECT_TRUE(log.has("DEBUG|After webSocketDisconnect for AppName : " + app));
    }
    EXPECT_TRUE(log.has("DEBUG| -----> Close answers awaited at most 2000 ms in all for 4 applications"));
    // That line belongs to the form without a bound, which polls for each application. Here one
    // common wait with its own log line takes its place.
    EXPECT_EQ(countPrefix("DEBUG", " -----> Loop Sleep 200 ms for AppName : "), 0u);
    EXPECT_TRUE(log.has("DEBUG|After ThreadPool deletion"));
    EXPECT_TRUE(server.waitForOpenConnections(0, kWait));
}

// Both the wait and the bound last ten minutes and the server does not answer, so the order can be
// seen from outside: the waiter must come back while DisconnectAll is still busy.
TEST_F(WebSocketClientTest, TheUnloadFormOfDisconnectAllEndsTheWaitsBeforeAwaitingAnyAnswer)
{
    server.setAnswerCloseFrames(false);
    ASSERT_TRUE(client->webSocketConnect("App1"));
    BackgroundWait waiter(*client,
                          [&] { return client->connection("App1").waitReply(C_Reply::ack("SHOWWINDOW", "App1", 3), 600000); });
    ASSERT_TRUE(qvztest::eventually(
        [&] { return log.has("DEBUG|wait ACK Notification for MethodName : SHOWWINDOW, AppId : App1, WindowID : 3 ..."); }));
    qvztest::Watchdog dog(60s, "DisconnectAll with a bound");
    std::future<bool> disconnected = std::async(std::launch::async, [&] { return client->DisconnectAll(600s); });
    // Released while the close answer is still awaited.
    EXPECT_FALSE(waiter.result());
    // Looks at the future without waiting. Still unfinished, it proves that the waiter was not
    // released by the end of DisconnectAll but before the answers were awaited.
    EXPECT_EQ(disconnected.wait_for(0ms), std::future_status::timeout);
    // The server goes: the wait for its answer ends with the connection.
    server.stop();
    ASSERT_EQ(disconnected.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(disconnected.get());
}

// Two things of the bounded form: it returns when the answers are in, long before the 600 s are
// over, and it reports a failed close with false as the other form does.
TEST_F(WebSocketClientTest, TheUnloadFormOfDisconnectAllEndsAtTheAnswersAndFailsLikeTheOther)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    ASSERT_TRUE(client->webSocketConnect("App2"));
    client->failNextCloses(1);
    bool result = true;
    {
        qvztest::Watchdog dog(60s, "DisconnectAll with a bound");
        EXPECT_LT(qvztest::millisecondsOf([&] { result = client->DisconnectAll(600s); }), 10000);
    }
    EXPECT_FALSE(result);
    EXPECT_TRUE(log.has("WARN|sendFrame Disconnect NOK !!! for Application : App1"));
    // Of the two applications App1 used up the failure and sent no close frame, so the answer of
    // just one is awaited. Waiting for App1 as well would have lasted the whole bound.
    EXPECT_TRUE(log.has("DEBUG| -----> Close answers awaited at most 600000 ms in all for 1 applications"));
    EXPECT_TRUE(server.waitForOpenConnections(0, kWait));
    EXPECT_TRUE(client->DisconnectAll(1s));  // nothing left: only the pool, already gone
}

// The server sends part of a message and goes quiet: the receive thread
// waits inside a receive, and stopping must not wait for it.
TEST_F(WebSocketClientTest, ASilentHalfMessageHoldsNeitherDisconnectNorDisconnectAll)
{
    C_WebSocketClient::Timing timing;
    timing.closePoll = 20ms;
    useTiming(timing);
    // 0x01 is the text opcode without the final bit 0x80: the frame itself is complete, but the
    // message needs another one that does not come.
    const std::vector<qvztest::OutFrame> nonFinalFragment = {{0x01, "half"}};
    // The header promises 100 bytes and 10 follow, so here the frame itself is incomplete and the
    // receive waits for the other 90. The two halves thus stop the receive thread at different
    // places.
    const std::string halfFrame = FakeMmiServer::frameHeader(0x81, 100) + "0123456789";
    const std::function<bool(const std::string&)> halves[] = {
        [&](const std::string& app) { return server.pushFrames(app, nonFinalFragment); },
        [&](const std::string& app) { return server.pushRaw(app, halfFrame); },
    };
    for (const auto& sendHalf : halves)
    {
        ASSERT_TRUE(client->webSocketConnect("App1"));
        ASSERT_TRUE(client->webSocketConnect("App2"));
        ASSERT_TRUE(sendHalf("App1"));
        ASSERT_TRUE(sendHalf("App2"));
        std::this_thread::sleep_for(100ms);  // the receive threads are in their receives

        // Waiting for the rest of the frame would take the socket's ten days.
        qvztest::Watchdog dog(30s, "webSocketDisconnect and DisconnectAll");
        bool result = false;
        // App1 is ended by a disconnection and App2, in the same state, by DisconnectAll, so both
        // ways of stopping meet a receive that is under way.
        EXPECT_LT(qvztest::millisecondsOf([&] { result = client->webSocketDisconnect("App1"); }), 5000);
        EXPECT_TRUE(result);
        EXPECT_TRUE(server.waitForDisconnect("App1", kWait));
        EXPECT_LT(qvztest::millisecondsOf([&] { client->DisconnectAll(); }), 5000);
        EXPECT_TRUE(server.waitForOpenConnections(0, kWait));
        // DisconnectAll has deleted the pool, and the next half needs one for its connections.
        client->resetThreadPool();
    }
}

// A reset while connected first ends the connections, since their receive loops run on the old
// pool's threads. The application is not refused afterwards: its next connect works on the new
// pool and registers a second time.
TEST_F(WebSocketClientTest, ResetThreadPoolDisconnectsEverythingAndStartsAFreshPool)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    client->resetThreadPool();
    EXPECT_FALSE(client->isWebSocketConnected("App1"));
    EXPECT_TRUE(server.waitForDisconnect("App1", kWait));
    EXPECT_TRUE(client->webSocketConnect("App1"));
    EXPECT_TRUE(qvztest::eventually([&] { return registrations("App1") == 2; }));
}

// The destructor has to do alone what DisconnectAll would have done: release a running wait, end a
// receive stuck in a half frame and join the threads. It sends no close frames and waits for no
// answer, and it marks this way of ending with two ERROR lines.
TEST_F(WebSocketClientTest, DestroyedWithoutDisconnectAllItStopsEverythingWithoutWaitingForTheServer)
{
    // Waiting for the server in any way would take a whole poll at least.
    C_WebSocketClient::Timing timing;
    timing.closePoll = 10s;
    useTiming(timing);
    ASSERT_TRUE(client->webSocketConnect("App1"));
    ASSERT_TRUE(client->webSocketConnect("App2"));
    ASSERT_TRUE(server.pushRaw("App2", FakeMmiServer::frameHeader(0x81, 100) + "0123456789"));
    // The wait runs on another thread while `client` is reset below. Going through this reference,
    // that thread uses the object and does not read the pointer that is being changed at the same
    // time.
    C_WebSocketClient& doomed = *client;
    std::future<Ptr> waiter = std::async(std::launch::async, [&] { return Reports(doomed).waitEvent("App1", 3); });
    ASSERT_TRUE(qvztest::eventually(
        [&] { return log.has("DEBUG|wait EventNotification for AppId : App1, WindowID : 3 ..."); }));
    {
        qvztest::Watchdog dog(60s, "the client's destruction and the release of its waiter");
        // Below the 10 s poll, with room for ThreadSanitizer on a busy machine.
        EXPECT_LT(qvztest::millisecondsOf([&] { client.reset(); }), 9000);
        // The wait was inside the client when its destruction began, so it has to be released with
        // null and not left waiting on a handler that is going away.
        EXPECT_FALSE(waiter.get());
    }
    EXPECT_TRUE(log.has("ERROR|Before unwanted ThreadPool deletion"));
    EXPECT_TRUE(log.has("ERROR|After unwanted ThreadPool deletion"));
    EXPECT_TRUE(server.waitForOpenConnections(0, kWait));
    // Ended, not closed: no close frame went out.
    EXPECT_EQ(countPrefix("DEBUG", " -----> Loop Sleep 200 ms for AppName : "), 0u);
    for (const char* app : {"App1", "App2"})
        for (const Message& message : server.messages(app))
            EXPECT_FALSE(message.isClose()) << app;

    // A client that never had a pool goes quietly.
    log.clear();
    // Made without resetThreadPool, so there is no pool to delete and nothing that would call for
    // the ERROR lines.
    client = qvztest::makeClient(folder, server.port());
    client.reset();
    EXPECT_FALSE(log.has("ERROR|Before unwanted ThreadPool deletion"));
}

// --- Connects that take long -----------------------------------------------------

// The server accepts App2's connection and never answers its handshake:
// nothing of App1, nor another application's connect, waits for it, and a
// second connect of App2 shares the attempt under way.
TEST_F(WebSocketClientTest, AConnectTheServerHoldsHoldsNoOtherCall)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    // Set after App1 is connected, so that it affects App2 alone. Waiting for the held handshake
    // afterwards makes sure that App2's attempt has started before the second caller joins it.
    server.setSilentHandshakes(true);
    std::future<bool> held = std::async(std::launch::async, [&] { return client->webSocketConnect("App2"); });
    ASSERT_TRUE(server.waitForHeldHandshakes(1, kWait));
    std::future<bool> joined = std::async(std::launch::async, [&] { return client->webSocketConnect("App2"); });
    // Concerns handshakes that come from now on. The one already held stays held until
    // releaseHandshakes, which is what allows App3 to connect while App2 is still waiting.
    server.setSilentHandshakes(false);

    // The start value of -1 shows whether the measured call ran at all. The time is taken inside
    // the helper's thread, so starting that thread does not count towards the 100 ms.
    long long releaseMs = -1;
    returnsWhileHeld("a release",
                     [&]
                     {
                         releaseMs = qvztest::millisecondsOf(
                             [&] { EXPECT_EQ(Reports(*client).releaseWaitUserAction("App1", 3), 1); });
                     });
    EXPECT_GE(releaseMs, 0);
    EXPECT_LT(releaseMs, 100);
    returnsWhileHeld("look-ups",
                     [&]
                     {
                         char item[1024] = "x";
                         EXPECT_EQ(Reports(*client).getLastUserAction("App1", 3, item), 1);
                         EXPECT_EQ(Reports(*client).clearEvents("App1", 3), 1);
                         // App2's connect is under way but has produced no handler yet, so a
                         // look-up treats the application as unconnected and returns instead of
                         // waiting for the outcome.
                         EXPECT_EQ(Reports(*client).releaseWaitUserAction("App2", 3), 300);
                         EXPECT_TRUE(client->isWebSocketConnected("App1"));
                         EXPECT_FALSE(client->isWebSocketConnected("App2"));
                     });
    returnsWhileHeld("a request and its answer",
                     [&]
                     {
                         EXPECT_TRUE(client->sendData(request("SHOWWINDOW", "App1", "3"), "App1"));
                         EXPECT_TRUE(client->connection("App1").waitReply(C_Reply::ack("SHOWWINDOW", "App1", 3), 5000));
                     });
    returnsWhileHeld("another application's connect", [&] { EXPECT_TRUE(client->webSocketConnect("App3")); });
    returnsWhileHeld("a disconnection", [&] { EXPECT_TRUE(client->webSocketDisconnect("App1")); });

    // All of that ran beside the held connect, which made the only attempt.
    EXPECT_EQ(held.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(joined.wait_for(0ms), std::future_status::timeout);
    // Two callers want App2 but one handshake is held: the second shares the first one's attempt.
    // Both get its result, and a single registration arrives.
    EXPECT_EQ(server.heldHandshakeCount(), 1u);
    server.releaseHandshakes();
    ASSERT_EQ(held.wait_for(kWait), std::future_status::ready);
    ASSERT_EQ(joined.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(held.get());
    EXPECT_TRUE(joined.get());
    EXPECT_TRUE(server.waitForRegistration("App2", kWait));
    EXPECT_EQ(registrations("App2"), 1u);
}

// DisconnectAll deletes the pool while a connect is in the middle of its handshake. It must not
// wait for that connect, so the connect itself has to find out afterwards that the pool is gone,
// and then gives up its finished connection and reports false.
TEST_F(WebSocketClientTest, DisconnectAllDoesNotWaitForAHeldConnectWhichThenFindsNoPool)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    server.setSilentHandshakes(true);
    std::future<bool> held = std::async(std::launch::async, [&] { return client->webSocketConnect("App2"); });
    ASSERT_TRUE(server.waitForHeldHandshakes(1, kWait));

    returnsWhileHeld("DisconnectAll", [&] { EXPECT_TRUE(client->DisconnectAll()); });
    EXPECT_EQ(held.wait_for(0ms), std::future_status::timeout);
    EXPECT_TRUE(server.waitForDisconnect("App1", kWait));

    // Its handshake done, the connect has no pool to run on: no receive loop
    // outlives DisconnectAll.
    server.releaseHandshakes();
    ASSERT_EQ(held.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(held.get());
    EXPECT_FALSE(client->isWebSocketConnected("App2"));
    EXPECT_TRUE(server.waitForOpenConnections(0, kWait));
}

// The TCP connection is accepted here and just the answer to the upgrade is missing, so it is the
// handshake time-out that ends an attempt, not the connect time-out. A time-out counts as any
// other failure: three attempts before the first success, one after it.
TEST(WebSocketClientHandshake, AnUnansweredHandshakeFailsAtTheHandshakeTimeOut)
{
    qvztest::LogCapture log;
    qvztest::TempFolder folder;
    FakeMmiServer server;
    server.setSilentHandshakes(true);
    C_WebSocketClient::Timing timing;
    timing.attemptPause = 10ms;
    timing.handshakeTimeout = 200ms;
    const auto timeouts = [&]
    {
        std::size_t n = 0;
        // 25 is the length of the prefix with its last blank. The rest of the line is left open.
        for (const qvztest::LogLine& line : log.lines())
            n += line.level == "FATAL" && line.message.compare(0, 25, "Poco Exception : Timeout ") == 0 ? 1 : 0;
        return n;
    };

    // Before the first handshake: three attempts, each ended by its time-out.
    {
        const auto client = qvztest::makeClient(folder, server.port(), timing);
        client->resetThreadPool();
        qvztest::Watchdog dog(60s, "three unanswered handshakes");
        EXPECT_FALSE(client->webSocketConnect("App1"));
        EXPECT_EQ(timeouts(), 3u);
        EXPECT_TRUE(log.has("ERROR|---> Timeout Error !!! for AppName : App1"));
    }
    // After it: one attempt.
    log.clear();
    server.setSilentHandshakes(false);
    // A second client, because the first one has failed three times and refuses for good. Whether
    // a handshake has succeeded is remembered by each client for itself.
    const auto client = qvztest::makeClient(folder, server.port(), timing);
    client->resetThreadPool();
    ASSERT_TRUE(client->webSocketConnect("App1"));
    server.setSilentHandshakes(true);
    {
        qvztest::Watchdog dog(60s, "an unanswered handshake");
        EXPECT_GE(qvztest::millisecondsOf([&] { EXPECT_FALSE(client->webSocketConnect("App2")); }), 200);
    }
    EXPECT_EQ(timeouts(), 1u);
    // The server still holds the handshakes that were given up. They are let go before the client
    // is ended.
    server.releaseHandshakes();
    EXPECT_TRUE(client->DisconnectAll());
}

// The server's port accepts no TCP connection any more (its accept queue is
// full): after a first handshake the attempt ends at its connect time-out,
// and the client's destruction ends such an attempt at once.
TEST_F(WebSocketClientTest, AConnectNobodyAnswersEndsAtItsTimeOutOrAtTheClientsDestruction)
{
    C_WebSocketClient::Timing timing;
    timing.connectTimeout = 200ms;
    useTiming(timing);
    ASSERT_TRUE(client->webSocketConnect("App1"));
    server.stop();
    ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }));
    // Takes over the port the server has left, so it has to come after the stop. It lives to the
    // end of the test and serves both clients.
    const UnansweringPort unanswering(server.port());
    {
        qvztest::Watchdog dog(60s, "a connect nobody answers");
        EXPECT_GE(qvztest::millisecondsOf([&] { EXPECT_FALSE(client->webSocketConnect("App2")); }), 200);
    }
    EXPECT_TRUE(log.hasPrefix("FATAL", "Poco Exception : Timeout"));

    // A new client, with its own connect time-out of 10 s: its destruction
    // ends the first of its three first attempts and prevents the others.
    useTiming({});
    C_WebSocketClient& doomed = *client;
    std::future<bool> stuck = std::async(std::launch::async, [&] { return doomed.webSocketConnect("App2"); });
    // Waits until the system has a connect to this port that was sent and not answered. From then
    // on the client's thread is inside the attempt, and its destruction below really has to break
    // it off.
    ASSERT_TRUE(qvztest::eventually([&] { return qvztest::synSentTo(server.port()) == 1; }));
    qvztest::Watchdog dog(60s, "the client's destruction");
    // The attempt alone would last 10 s and the three of them over 30, so 5 s can be met only if
    // the one under way is cut short and the others are not started.
    EXPECT_LT(qvztest::millisecondsOf([&] { client.reset(); }), 5000);
    ASSERT_EQ(stuck.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(stuck.get());
}

// --- Notification operations ----------------------------------------------------

struct FixedWait
{
    // Doubles as the key by which the test of the queue clears finds its entry, so the two tables
    // must use the same names.
    const char* what;  // as in the log lines
    std::string answer;
    // Takes its time in milliseconds. What 0 means depends on the entry: item information then
    // returns without waiting, which is why the callers choose the short time by the entry's name.
    std::function<Ptr(C_WebSocketClient&, long)> wait;
    std::function<bool(const Poco::Notification&)> check;
};

// One entry per kind of answer that has a queue of its own within the connection, shared by the
// test of the waits and that of the clears. The check looks at both the class and the content,
// since some kinds share a class.
std::vector<FixedWait> fixedWaits()
{
    return {
        {"ItemInfo", FakeMmiServer::itemInfo("{\"item\":1}"),
         [](C_WebSocketClient& c, long ms) { return c.connection("App1").waitReply(C_Reply::itemInfo(), ms); },
         [](const Poco::Notification& n)
         {
             const auto* info = dynamic_cast<const C_ItemInfoNotification*>(&n);
             return info != nullptr && info->itemInfo == "{\"item\":1}";
         }},
        {"WindowId", FakeMmiServer::createdWindowId("App1", 7),
         [](C_WebSocketClient& c, long ms) { return c.connection("App1").waitReply(C_Reply::windowId(), ms); },
         [](const Poco::Notification& n)
         {
             const auto* id = dynamic_cast<const C_WindowIdNotification*>(&n);
             return id != nullptr && id->windowId == 7;
         }},
        {"CheckAppCreated", FakeMmiServer::applicationCreated("App1", 1),
         [](C_WebSocketClient& c, long ms) { return c.connection("App1").waitReply(C_Reply::appCreated(), ms); },
         [](const Poco::Notification& n)
         {
             const auto* created = dynamic_cast<const C_CheckAppCreatedNotification*>(&n);
             return created != nullptr && created->appCreated == 1;
         }},
        {"DocId", FakeMmiServer::createdDocId("App1", 5),
         [](C_WebSocketClient& c, long ms) { return c.connection("App1").waitReply(C_Reply::docId(), ms); },
         [](const Poco::Notification& n)
         {
             // The document's number travels in the field windowId of its notification, so this is
             // where the 5 of the answer is expected.
             const auto* doc = dynamic_cast<const C_DocumentIdNotification*>(&n);
             return doc != nullptr && doc->windowId == 5;
         }},
        {"LastWindowId", FakeMmiServer::lastWindowId("App1", 4),
         [](C_WebSocketClient& c, long ms) { return c.connection("App1").waitReply(C_Reply::lastWindowId(), ms); },
         [](const Poco::Notification& n)
         {
             // The same class as for WindowId. The two kinds are told apart by the queue they
             // arrive in, so the differing numbers 7 and 4 show that an answer was not taken from
             // the other one's queue.
             const auto* id = dynamic_cast<const C_WindowIdNotification*>(&n);
             return id != nullptr && id->windowId == 4;
         }},
        {"ApplicationFocus", FakeMmiServer::applicationFocus("App1", true),
         [](C_WebSocketClient& c, long ms) { return c.connection("App1").waitReply(C_Reply::applicationFocus(), ms); },
         [](const Poco::Notification& n)
         {
             const auto* focus = dynamic_cast<const C_ApplicationFocusNotification*>(&n);
             return focus != nullptr && focus->hasFocus && focus->appId == "App1";
         }},
    };
}

TEST_F(WebSocketClientTest, FixedQueueWaitsReturnTheServersAnswersAndLogAroundTheWait)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    for (const FixedWait& w : fixedWaits())
    {
        SCOPED_TRACE(w.what);
        const std::string tail = std::string(" Notification for AppId : App1");
        // Pushed before the wait begins, so the answer may arrive before it or during it. Both
        // must work, since an answer that comes early stays in its queue until it is fetched.
        ASSERT_TRUE(server.push("App1", w.answer));
        const Ptr answer = w.wait(*client, 5000);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(w.check(*answer));
        EXPECT_TRUE(log.has(std::string("DEBUG|wait ") + w.what + tail + " ..."));
        EXPECT_TRUE(log.has(std::string("DEBUG|wait ") + w.what + " Notification is OK for AppId : App1"));

        // Nothing more is pending: a short wait ends empty (item information
        // with 0 does not wait at all).
        EXPECT_FALSE(w.wait(*client, std::string(w.what) == "ItemInfo" ? 0 : 50));
        EXPECT_TRUE(log.has(std::string("ERROR|wait ") + w.what + " Notification is NOK !!! for AppId : App1"));
    }
}

TEST_F(WebSocketClientTest, QueueClearsEmptyTheirQueueBeforeARequest)
{
    struct Clear
    {
        const char* what;
        std::function<void(C_WebSocketClient&)> clear;
    };
    const Clear clears[] = {
        {"CheckAppCreated", [](C_WebSocketClient& c) { c.connection("App1").clearReplies(C_Reply::appCreated()); }},
        {"WindowId", [](C_WebSocketClient& c) { c.connection("App1").clearReplies(C_Reply::windowId()); }},
        {"LastWindowId", [](C_WebSocketClient& c) { c.connection("App1").clearReplies(C_Reply::lastWindowId()); }},
        {"DocId", [](C_WebSocketClient& c) { c.connection("App1").clearReplies(C_Reply::docId()); }},
        {"ApplicationFocus", [](C_WebSocketClient& c) { c.connection("App1").clearReplies(C_Reply::applicationFocus()); }},
    };
    ASSERT_TRUE(client->webSocketConnect("App1"));
    const std::vector<FixedWait> waits = fixedWaits();
    for (const Clear& c : clears)
    {
        SCOPED_TRACE(c.what);
        // Looks the wait up by name, not by position, because the table of clears has another
        // order and no entry for item information.
        const auto wait = std::find_if(waits.begin(), waits.end(),
                                       [&](const FixedWait& w) { return std::string(w.what) == c.what; });
        ASSERT_NE(wait, waits.end());
        // Messages of one connection are dispatched in order: once the item
        // information has come, the answer before it is queued.
        ASSERT_TRUE(server.push("App1", wait->answer));
        ASSERT_TRUE(server.push("App1", FakeMmiServer::itemInfo("{}")));
        // Item information serves as the marker here and is consumed by this wait, so it does not
        // disturb the next case. Without the marker the clear could run before the answer arrives,
        // and the wait below would then find it.
        ASSERT_TRUE(client->connection("App1").waitReply(C_Reply::itemInfo(), 5000));
        c.clear(*client);
        EXPECT_FALSE(wait->wait(*client, 50));
    }
}

// The whole way of requests and reports with values: acknowledgements with and without a window, a
// user action and an event, then the stored last values and the clears and releases on a living
// connection.
TEST_F(WebSocketClientTest, AcknowledgementsAndUserReportsReachTheirCallers)
{
    ASSERT_TRUE(client->sendData(request("SHOWWINDOW", "App1", "3"), "App1"));
    EXPECT_TRUE(client->connection("App1").waitReply(C_Reply::ack("SHOWWINDOW", "App1", 3), 5000));
    ASSERT_TRUE(client->sendData(request("SHOWMSG", "App1"), "App1"));
    EXPECT_TRUE(client->connection("App1").waitReply(C_Reply::ack("SHOWMSG", "App1"), 5000));

    ASSERT_TRUE(server.push("App1", FakeMmiServer::userAction("App1", 3, "OK")));
    const Ptr action = Reports(*client).waitUserAction("App1", 3);
    ASSERT_TRUE(action);
    const auto* userAction = dynamic_cast<const C_UserActionNotification*>(action.get());
    ASSERT_NE(userAction, nullptr);
    EXPECT_EQ(userAction->itemName, "OK");
    // One user action from the server feeds two queues: the first wait took it as a user action,
    // and this one gets the same report as an event. Its item name is the same and its event type
    // empty.
    const Ptr event = Reports(*client).waitEvent("App1", 3);
    ASSERT_TRUE(event);
    const auto* asEvent = dynamic_cast<const C_EventNotification*>(event.get());
    ASSERT_NE(asEvent, nullptr);
    EXPECT_EQ(asEvent->itemName, "OK");
    EXPECT_EQ(asEvent->eventType, "");

    char item[1024] = "x";
    char type[1024] = "x";
    char object[1024] = "x";
    // Stored by hand, as the waits above do not do it. The event stored next has other values than
    // the one received, so the read that follows shows the stored one.
    Reports(*client).setLastUserAction("App1", 3, *userAction);
    EXPECT_EQ(Reports(*client).getLastUserAction("App1", 3, item), 1);
    EXPECT_STREQ(item, "OK");
    Reports(*client).setLastEvent("App1", 3, C_EventNotification("List", "Select", "ListBox"));
    EXPECT_EQ(Reports(*client).getLastEvent("App1", 3, item, type, object), 1);
    EXPECT_STREQ(item, "List");
    EXPECT_STREQ(type, "Select");
    EXPECT_STREQ(object, "ListBox");
    // With a connection these give 1 even though the queues are empty and nobody is waiting.
    EXPECT_EQ(Reports(*client).clearUserActions("App1", 3), 1);
    EXPECT_EQ(Reports(*client).releaseWaitUserAction("App1", 3), 1);
    EXPECT_EQ(Reports(*client).clearEvents("App1", 3), 1);
    EXPECT_EQ(Reports(*client).releaseWaitEvent("App1", 3), 1);

    // The server's reports for a window that nobody cleared meanwhile stay queued.
    ASSERT_TRUE(server.push("App1", FakeMmiServer::userAction("App1", 4, "Cancel")));
    ASSERT_TRUE(server.push("App1", FakeMmiServer::itemInfo("{}")));
    ASSERT_TRUE(client->connection("App1").waitReply(C_Reply::itemInfo(), 5000));
    Reports(*client).clearUserActionsQueue("App1", 4);
    // Window 4 has no last value although "OK" is stored for window 3: the values are kept per
    // window. The report "Cancel" was queued, not stored, so it does not show here either.
    EXPECT_EQ(Reports(*client).getLastUserAction("App1", 4, item), 1);
    EXPECT_STREQ(item, "");
}

// Both sides of the rule for an application without a connection: the look-ups and stores report
// or ignore its absence and do not reach the server, while a wait or a queue clear connects it.
TEST_F(WebSocketClientTest, LookupsOfAnUnconnectedApplicationGive300WithoutConnecting)
{
    char item[1024] = "x";
    EXPECT_EQ(Reports(*client).releaseWaitUserAction("App1", 3), 300);
    EXPECT_EQ(Reports(*client).clearUserActions("App1", 3), 300);
    EXPECT_EQ(Reports(*client).getLastUserAction("App1", 3, item), 300);
    EXPECT_EQ(Reports(*client).releaseWaitEvent("App1", 3), 300);
    EXPECT_EQ(Reports(*client).clearEvents("App1", 3), 300);
    EXPECT_EQ(Reports(*client).getLastEvent("App1", 3, item, nullptr, nullptr), 300);
    Reports(*client).setLastUserAction("App1", 3, C_UserActionNotification("OK"));
    Reports(*client).setLastEvent("App1", 3, C_EventNotification("OK", "", ""));
    // Neither read wrote to the buffer, and the two stores before this line were dropped without a
    // trace.
    EXPECT_STREQ(item, "x");
    EXPECT_EQ(server.connectionCount(), 0u);

    // Waits and clears connect it first.
    EXPECT_FALSE(client->connection("App1").waitReply(C_Reply::itemInfo(), 0));
    EXPECT_TRUE(log.has("ERROR|wait ItemInfo Notification is NOK !!! for AppId : App1"));
    Reports(*client).clearUserActionsQueue("App2", 3);
    EXPECT_TRUE(server.waitForRegistration("App1", kWait));
    EXPECT_TRUE(server.waitForRegistration("App2", kWait));
}

// Runs the full path again and again: send, answer from the server, dispatch by the receive loop,
// wake-up of the waiting caller. A delay in any of these steps adds up over the 20 round trips and
// shows in the total.
TEST_F(WebSocketClientTest, AnswersReachTheWaitingCallerWithoutPollingDelay)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    const int roundTrips = 20;
    const long long ms = qvztest::millisecondsOf(
        [&]
        {
            for (int i = 0; i < roundTrips; ++i)
            {
                ASSERT_TRUE(client->sendData(request("SHOWWINDOW", "App1", std::to_string(i)), "App1"));
                // The window number differs in each round, so a late acknowledgement of an earlier
                // request cannot pass for the current one. A fatal failure in here leaves only the
                // timed function; it still fails the test, whatever the time measured.
                ASSERT_TRUE(client->connection("App1").waitReply(C_Reply::ack("SHOWWINDOW", "App1", i), 5000)) << i;
            }
        });
    // An answer is read as soon as it arrives, with no poll's turn to wait
    // for: well under a quarter of a second per round trip.
    EXPECT_LT(ms, roundTrips * 250);
}

} // namespace
