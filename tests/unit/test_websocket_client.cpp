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

#include <algorithm>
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

const auto kWait = 5s;

std::string request(const std::string& name, const std::string& app, const std::string& windowId = "")
{
    std::string method = "\"name\":\"" + name + "\",\"appId\":\"" + app + "\"";
    if (!windowId.empty())
        method += ",\"WndId\":\"" + windowId + "\"";
    return "AppId=" + app + "|{\"method\":{" + method + "}}";
}

// A wait on its own thread. If it is still waiting when the test ends, the
// client's DisconnectAll releases it.
class BackgroundWait : public qvztest::BackgroundWait
{
public:
    BackgroundWait(C_WebSocketClient& client, std::function<Ptr()> wait)
        : qvztest::BackgroundWait(std::move(wait), [&client] { client.DisconnectAll(); })
    {
    }
};

// A TCP server in the test that answers WebSocket upgrade requests with 404.
class RefusingServer
{
public:
    explicit RefusingServer(std::uint16_t port = 0) : m_socket(Poco::Net::SocketAddress("127.0.0.1", port)) {}

    std::uint16_t port() const { return m_socket.address().port(); }

    // Accepts one connection within `timeout`, reads its request, hands it to
    // `inspect` while the client waits for the answer, then answers 404.
    bool refuseOne(std::chrono::milliseconds timeout,
                   const std::function<void(const std::string&)>& inspect = [](const std::string&) {})
    {
        if (!m_socket.poll(Poco::Timespan(timeout.count() * 1000), Poco::Net::Socket::SELECT_READ))
            return false;
        Poco::Net::StreamSocket connection = m_socket.acceptConnection();
        connection.setReceiveTimeout(Poco::Timespan(5, 0));
        std::string text;
        char buffer[1024];
        while (text.find("\r\n\r\n") == std::string::npos)
        {
            const int n = connection.receiveBytes(buffer, sizeof buffer);
            if (n <= 0)
                return false;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        inspect(text);
        const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        connection.sendBytes(answer.data(), static_cast<int>(answer.size()));
        connection.close();
        return true;
    }

private:
    Poco::Net::ServerSocket m_socket;
};

class WebSocketClientTest : public qvztest::TransportTest
{
protected:
    std::size_t count(const std::string& levelAndMessage) const { return log.count(levelAndMessage); }
    std::size_t countPrefix(const std::string& level, const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const qvztest::LogLine& line : log.lines())
            if (line.level == level && line.message.compare(0, prefix.size(), prefix) == 0)
                ++n;
        return n;
    }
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
        const std::string ini = c.ini != nullptr ? folder.write("QVZIZUdad.ini", c.ini) : folder.file("QVZIZUdad.ini");
        qvztest::LogCapture log;
        const C_WebSocketClient client(ini);
        EXPECT_EQ(client.getServerAddress(), c.address);
        EXPECT_EQ(client.getPort(), c.port);
        EXPECT_EQ(log.hasPrefix("FATAL", "Config Exception: "), c.configFatal);
    }
}

TEST_F(WebSocketClientTest, ConnectsOnDemandAndSendsTheRegistrationTextFirst)
{
    EXPECT_FALSE(client->isWebSocketConnected("App1"));
    ASSERT_TRUE(client->webSocketConnect("App1"));
    EXPECT_TRUE(client->isWebSocketConnected("App1"));
    EXPECT_TRUE(client->webSocketConnect("App1"));
    EXPECT_TRUE(client->sendData(request("SHOWWINDOW", "App1", "3"), "App1"));

    ASSERT_TRUE(server.waitForRequest("App1", "SHOWWINDOW", kWait));
    const std::vector<qvztest::ConnectionInfo> connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    const qvztest::ConnectionInfo& connection = connections[0];
    EXPECT_EQ(connection.method, "GET");
    EXPECT_EQ(connection.uri, "/ws");
    EXPECT_EQ(connection.version, "HTTP/1.1");
    EXPECT_EQ(connection.registration.text, "QVZIZUdad_App1");
    ASSERT_EQ(connection.registration.frames.size(), 1u);
    EXPECT_EQ(connection.registration.frames[0].flags, 0x81);
    ASSERT_EQ(connection.messages.size(), 1u);
    EXPECT_EQ(connection.messages[0].text, request("SHOWWINDOW", "App1", "3"));

    EXPECT_TRUE(log.has("INFO|Staring thread"));
    EXPECT_TRUE(log.has("DEBUG|Connection established for Application : App1"));
}

TEST_F(WebSocketClientTest, WithoutServerAtFirstUseThreeAttemptsThenRefusalForGood)
{
    server.stop();
    bool connected = true;
    const long long ms = qvztest::millisecondsOf([&] { connected = client->webSocketConnect("App1"); });
    EXPECT_FALSE(connected);
    EXPECT_GE(ms, 900);  // two pauses of 500 ms
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(countPrefix("FATAL", "Poco NetException : "), 3u);
    EXPECT_EQ(countPrefix("DEBUG", "---> addConnectionHandler time is : "), 3u);
    EXPECT_EQ(count("ERROR|---> Timeout Error !!! for AppName : App1"), 1u);

    server.start();
    EXPECT_LT(qvztest::millisecondsOf([&] { connected = client->webSocketConnect("App2"); }), 400);
    EXPECT_FALSE(connected);
    EXPECT_FALSE(client->sendData(request("SHOWMSG", "App1"), "App1"));
    EXPECT_EQ(count("ERROR|---> Not Connected because a Timeout Error for AppName : App2"), 1u);
    EXPECT_EQ(count("ERROR|---> Not Connected because a Timeout Error for AppName : App1"), 1u);
    EXPECT_EQ(countPrefix("FATAL", "Poco NetException : "), 3u);
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST(WebSocketClientHandshake, BeforeTheFirstHandshakeEachAttemptHasTenSeconds)
{
    qvztest::LogCapture log;
    qvztest::TempFolder folder;
    RefusingServer refusing;
    const auto client = qvztest::makeClient(folder, refusing.port());
    client->resetThreadPool();
    std::future<bool> connected = std::async(std::launch::async, [&] { return client->webSocketConnect("App1"); });

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        SCOPED_TRACE(attempt);
        EXPECT_TRUE(refusing.refuseOne(kWait,
                                       [&](const std::string& text)
                                       {
                                           EXPECT_EQ(text.compare(0, 18, "GET /ws HTTP/1.1\r\n"), 0) << text;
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

TEST_F(WebSocketClientTest, AfterAFirstHandshakeOneAttemptPerCallWithTheSessionsTimeOuts)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    // The connected socket has its own time-outs, not the handshake's.
    const std::vector<int> sockets = qvztest::connectionsTo(server.port());
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(qvztest::timeoutSeconds(sockets[0], SO_RCVTIMEO), C_ConnectionHandler::kSocketTimeoutSeconds);
    EXPECT_EQ(qvztest::timeoutSeconds(sockets[0], SO_SNDTIMEO), C_ConnectionHandler::kSocketTimeoutSeconds);
    int keepAlive = 0;
    socklen_t length = sizeof keepAlive;
    ASSERT_EQ(getsockopt(sockets[0], SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &length), 0);
    EXPECT_EQ(keepAlive, 1);

    server.stop();
    ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }));
    RefusingServer refusing(server.port());
    std::future<bool> connected = std::async(std::launch::async, [&] { return client->webSocketConnect("App2"); });
    EXPECT_TRUE(refusing.refuseOne(kWait,
                                   [&](const std::string&)
                                   {
                                       const std::vector<int> handshake = qvztest::connectionsTo(refusing.port());
                                       ASSERT_EQ(handshake.size(), 1u);
                                       EXPECT_EQ(qvztest::timeoutSeconds(handshake[0], SO_RCVTIMEO), 60);
                                   }));
    ASSERT_EQ(connected.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(connected.get());
    EXPECT_FALSE(refusing.refuseOne(700ms));  // no second attempt
    EXPECT_EQ(countPrefix("FATAL", "Poco WebSocketException : "), 1u);
    EXPECT_EQ(countPrefix("DEBUG", "---> addConnectionHandler time is : "), 0u);
    EXPECT_EQ(countPrefix("ERROR", "---> "), 0u);
}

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

TEST_F(WebSocketClientTest, DisconnectFromTheServerStopsTheWholeClientAndWakesItsWaiters)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    ASSERT_TRUE(client->webSocketConnect("App2"));
    BackgroundWait waiter(*client, [&] { return client->waitWindowIdDequeueNotification("App1", 0); });
    ASSERT_TRUE(qvztest::eventually([&] { return log.has("DEBUG|wait WindowId Notification for AppId : App1 ..."); }));

    ASSERT_TRUE(server.pushClose("App1", "Disconnect"));
    EXPECT_FALSE(waiter.result());
    EXPECT_TRUE(log.has("DEBUG|Connection closed with FRAME_OP_CLOSE"));
    EXPECT_TRUE(client->isServerStopped());
    EXPECT_FALSE(client->isWebSocketConnected("App2"));

    const std::size_t handshakes = server.connectionCount();
    EXPECT_FALSE(client->webSocketConnect("App3"));
    EXPECT_FALSE(client->sendData(request("SHOWMSG", "App2"), "App2"));
    EXPECT_EQ(server.connectionCount(), handshakes);

    EXPECT_FALSE(client->webSocketDisconnect("App2"));
    EXPECT_TRUE(log.has("WARN|WebSocket Server is Stopped !!!"));
    EXPECT_FALSE(server.waitForDisconnect("App2", 100ms));  // its handler still runs

    // DisconnectAll still ends App2's receive loop before it joins the pool.
    bool result = false;
    {
        qvztest::Watchdog dog(10s, "DisconnectAll");
        EXPECT_LT(qvztest::millisecondsOf([&] { result = client->DisconnectAll(); }), 1000);
    }
    EXPECT_TRUE(result);
    EXPECT_TRUE(log.has("DEBUG|After ThreadPool deletion"));
    EXPECT_TRUE(server.waitForDisconnect("App2", kWait));
}

// Ways a connection ends without "Disconnect": only that handler stops,
// waiting callers stay until the next connection of the application
// replaces the stopped handler.
TEST_F(WebSocketClientTest, ConnectionEndedOtherwiseStopsOnlyItsHandler)
{
    struct Case
    {
        const char* what;
        std::function<bool(FakeMmiServer&)> end;
        const char* level;
        const char* logPrefix;
    };
    const Case cases[] = {
        {"close frame of another reason", [](FakeMmiServer& s) { return s.pushClose("App1", "Bye"); }, "DEBUG",
         "Connection closed with FRAME_OP_CLOSE"},
        {"empty frame", [](FakeMmiServer& s) { return s.pushEmptyFrame("App1"); }, "WARN",
         "Connection closed by peer !!!"},
        {"connection reset", [](FakeMmiServer& s) { return s.drop("App1"); }, "FATAL",
         "ConnectionResetException happened ! : "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(client->webSocketConnect("App1"));
        ASSERT_TRUE(client->webSocketConnect("App2"));
        const std::size_t app1Connections = registrations("App1");
        log.clear();
        BackgroundWait waiter(*client, [&] { return client->waitUserActionDequeueNotification("App1", 3); });
        // Waiting on this connection's handler, not on one it would open.
        ASSERT_TRUE(qvztest::eventually(
            [&] { return log.has("DEBUG|wait UserActionNotification for AppId : App1, WindowID : 3 ..."); }));

        ASSERT_TRUE(c.end(server));
        ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }));
        EXPECT_TRUE(log.hasPrefix(c.level, c.logPrefix));
        EXPECT_FALSE(client->isServerStopped());
        EXPECT_TRUE(client->isWebSocketConnected("App2"));
        EXPECT_FALSE(waiter.finished(200ms));

        ASSERT_TRUE(client->webSocketConnect("App1"));
        EXPECT_TRUE(qvztest::eventually([&] { return registrations("App1") == app1Connections + 1; }));
        EXPECT_FALSE(waiter.result());  // the replaced handler released it
    }
}

TEST_F(WebSocketClientTest, CloseOfANeverConnectedApplicationConnectsRegistersAndCloses)
{
    EXPECT_TRUE(client->close("App1"));
    EXPECT_TRUE(log.has("INFO|sendFrame Disconnect OK for Application : App1"));
    const std::optional<Message> close =
        server.waitForMessage("App1", [](const Message& m) { return m.isClose(); }, kWait);
    ASSERT_TRUE(close);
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

TEST_F(WebSocketClientTest, TheSeventeenthSimultaneousApplicationFindsNoThread)
{
    for (int i = 1; i <= 16; ++i)
        ASSERT_TRUE(client->webSocketConnect("App" + std::to_string(i))) << i;
    EXPECT_FALSE(client->webSocketConnect("App17"));
    EXPECT_TRUE(log.hasPrefix("FATAL", "NoThreadAvailableException: "));
    EXPECT_TRUE(server.waitForOpenConnections(16, kWait));  // the 17th connection was dropped

    // A stopped connection gives its thread back.
    EXPECT_TRUE(client->webSocketDisconnect("App1"));
    EXPECT_TRUE(qvztest::eventually([&] { return client->webSocketConnect("App17"); }));

    qvztest::Watchdog dog(10s, "DisconnectAll");
    EXPECT_TRUE(client->DisconnectAll());
    EXPECT_TRUE(server.waitForOpenConnections(0, kWait));
}

TEST_F(WebSocketClientTest, DisconnectAllWaitsAboutOneSecondPerApplicationForASilentServer)
{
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
    EXPECT_GE(ms, 1800);
    EXPECT_LT(ms, 4000);
    for (const char* app : {"App1", "App2"})
    {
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

TEST_F(WebSocketClientTest, DisconnectAllWithAnAnsweringServerEndsAtTheAnswer)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    bool result = false;
    {
        qvztest::Watchdog dog(10s, "DisconnectAll");
        EXPECT_LT(qvztest::millisecondsOf([&] { result = client->DisconnectAll(); }), 1000);
    }
    EXPECT_TRUE(result);
    // The wait ends when the answer comes, not after a whole poll.
    EXPECT_LE(countPrefix("DEBUG", " -----> Loop Sleep 200 ms for AppName : App1"), 1u);
    EXPECT_TRUE(server.waitForDisconnect("App1", kWait));
}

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

// The server sends part of a message and goes quiet: the reactor thread
// waits inside a receive, and stopping must not wait for it.
TEST_F(WebSocketClientTest, ASilentHalfMessageHoldsNeitherDisconnectNorDisconnectAll)
{
    const std::vector<qvztest::OutFrame> nonFinalFragment = {{0x01, "half"}};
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
        std::this_thread::sleep_for(100ms);  // the reactors are in their receives

        qvztest::Watchdog dog(10s, "webSocketDisconnect and DisconnectAll");
        bool result = false;
        EXPECT_LT(qvztest::millisecondsOf([&] { result = client->webSocketDisconnect("App1"); }), 500);
        EXPECT_TRUE(result);
        EXPECT_TRUE(server.waitForDisconnect("App1", kWait));
        EXPECT_LT(qvztest::millisecondsOf([&] { client->DisconnectAll(); }), 2500);
        EXPECT_TRUE(server.waitForOpenConnections(0, kWait));
        client->resetThreadPool();
    }
}

TEST_F(WebSocketClientTest, ResetThreadPoolDisconnectsEverythingAndStartsAFreshPool)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    client->resetThreadPool();
    EXPECT_FALSE(client->isWebSocketConnected("App1"));
    EXPECT_TRUE(server.waitForDisconnect("App1", kWait));
    EXPECT_TRUE(client->webSocketConnect("App1"));
    EXPECT_TRUE(qvztest::eventually([&] { return registrations("App1") == 2; }));
}

TEST_F(WebSocketClientTest, DestroyedWithoutDisconnectAllItStopsEverythingWithoutWaitingForTheServer)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    ASSERT_TRUE(client->webSocketConnect("App2"));
    ASSERT_TRUE(server.pushRaw("App2", FakeMmiServer::frameHeader(0x81, 100) + "0123456789"));
    C_WebSocketClient& doomed = *client;
    std::future<Ptr> waiter = std::async(std::launch::async, [&] { return doomed.waitEventDequeueNotification("App1", 3); });
    ASSERT_TRUE(qvztest::eventually(
        [&] { return log.has("DEBUG|wait EventNotification for AppId : App1, WindowID : 3 ..."); }));
    {
        qvztest::Watchdog dog(5s, "the client's destruction and the release of its waiter");
        EXPECT_LT(qvztest::millisecondsOf([&] { client.reset(); }), 1000);
        EXPECT_FALSE(waiter.get());
    }
    EXPECT_TRUE(log.has("ERROR|Before unwanted ThreadPool deletion"));
    EXPECT_TRUE(log.has("ERROR|After unwanted ThreadPool deletion"));
    EXPECT_TRUE(server.waitForOpenConnections(0, kWait));

    // A client that never had a pool goes quietly.
    log.clear();
    client = qvztest::makeClient(folder, server.port());
    client.reset();
    EXPECT_FALSE(log.has("ERROR|Before unwanted ThreadPool deletion"));
}

// --- Notification operations ----------------------------------------------------

struct FixedWait
{
    const char* what;  // as in the log lines
    std::string answer;
    std::function<Ptr(C_WebSocketClient&, long)> wait;
    std::function<bool(const Poco::Notification&)> check;
};

std::vector<FixedWait> fixedWaits()
{
    return {
        {"ItemInfo", FakeMmiServer::itemInfo("{\"item\":1}"),
         [](C_WebSocketClient& c, long ms) { return c.waitItemInfoDequeueNotification("App1", ms); },
         [](const Poco::Notification& n)
         {
             const auto* info = dynamic_cast<const C_ItemInfoNotification*>(&n);
             return info != nullptr && info->itemInfo == "{\"item\":1}";
         }},
        {"WindowId", FakeMmiServer::createdWindowId("App1", 7),
         [](C_WebSocketClient& c, long ms) { return c.waitWindowIdDequeueNotification("App1", ms); },
         [](const Poco::Notification& n)
         {
             const auto* id = dynamic_cast<const C_WindowIdNotification*>(&n);
             return id != nullptr && id->windowId == 7;
         }},
        {"CheckAppCreated", FakeMmiServer::applicationCreated("App1", 1),
         [](C_WebSocketClient& c, long ms) { return c.waitCheckAppCreatedDequeueNotification("App1", ms); },
         [](const Poco::Notification& n)
         {
             const auto* created = dynamic_cast<const C_CheckAppCreatedNotification*>(&n);
             return created != nullptr && created->appCreated == 1;
         }},
        {"DocId", FakeMmiServer::createdDocId("App1", 5),
         [](C_WebSocketClient& c, long ms) { return c.waitDocIdDequeueNotification("App1", ms); },
         [](const Poco::Notification& n)
         {
             const auto* doc = dynamic_cast<const C_DocumentIdNotification*>(&n);
             return doc != nullptr && doc->windowId == 5;
         }},
        {"LastWindowId", FakeMmiServer::lastWindowId("App1", 4),
         [](C_WebSocketClient& c, long ms) { return c.waitLastWindowIdDequeueNotification("App1", ms); },
         [](const Poco::Notification& n)
         {
             const auto* id = dynamic_cast<const C_WindowIdNotification*>(&n);
             return id != nullptr && id->windowId == 4;
         }},
        {"ApplicationFocus", FakeMmiServer::applicationFocus("App1", true),
         [](C_WebSocketClient& c, long ms) { return c.waitApplicationFocusDequeueNotification("App1", ms); },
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
        {"CheckAppCreated", [](C_WebSocketClient& c) { c.clearAppCreatedNotificationQueue("App1"); }},
        {"WindowId", [](C_WebSocketClient& c) { c.clearWindowIdNotificationQueue("App1"); }},
        {"LastWindowId", [](C_WebSocketClient& c) { c.clearLastWindowIdNotificationQueue("App1"); }},
        {"DocId", [](C_WebSocketClient& c) { c.clearDocIdNotificationQueue("App1"); }},
        {"ApplicationFocus", [](C_WebSocketClient& c) { c.clearAppFocusNotificationQueue("App1"); }},
    };
    ASSERT_TRUE(client->webSocketConnect("App1"));
    const std::vector<FixedWait> waits = fixedWaits();
    for (const Clear& c : clears)
    {
        SCOPED_TRACE(c.what);
        const auto wait = std::find_if(waits.begin(), waits.end(),
                                       [&](const FixedWait& w) { return std::string(w.what) == c.what; });
        ASSERT_NE(wait, waits.end());
        // Messages of one connection are dispatched in order: once the item
        // information has come, the answer before it is queued.
        ASSERT_TRUE(server.push("App1", wait->answer));
        ASSERT_TRUE(server.push("App1", FakeMmiServer::itemInfo("{}")));
        ASSERT_TRUE(client->waitItemInfoDequeueNotification("App1", 5000));
        c.clear(*client);
        EXPECT_FALSE(wait->wait(*client, 50));
    }
}

TEST_F(WebSocketClientTest, AcknowledgementsAndUserReportsReachTheirCallers)
{
    ASSERT_TRUE(client->sendData(request("SHOWWINDOW", "App1", "3"), "App1"));
    EXPECT_TRUE(client->waitAckNotification("SHOWWINDOW", "App1", 3, 5000));
    ASSERT_TRUE(client->sendData(request("SHOWMSG", "App1"), "App1"));
    EXPECT_TRUE(client->waitAckNotification("SHOWMSG", "App1", 5000));

    ASSERT_TRUE(server.push("App1", FakeMmiServer::userAction("App1", 3, "OK")));
    const Ptr action = client->waitUserActionDequeueNotification("App1", 3);
    ASSERT_TRUE(action);
    const auto* userAction = dynamic_cast<const C_UserActionNotification*>(action.get());
    ASSERT_NE(userAction, nullptr);
    EXPECT_EQ(userAction->itemName, "OK");
    const Ptr event = client->waitEventDequeueNotification("App1", 3);
    ASSERT_TRUE(event);
    const auto* asEvent = dynamic_cast<const C_EventNotification*>(event.get());
    ASSERT_NE(asEvent, nullptr);
    EXPECT_EQ(asEvent->itemName, "OK");
    EXPECT_EQ(asEvent->eventType, "");

    char item[1024] = "x";
    char type[1024] = "x";
    char object[1024] = "x";
    client->setLastUserActionRetrievedValue("App1", 3, *userAction);
    EXPECT_EQ(client->getLastUserAction("App1", 3, item), 1);
    EXPECT_STREQ(item, "OK");
    client->setLastEventRetrievedValue("App1", 3, C_EventNotification("List", "Select", "ListBox"));
    EXPECT_EQ(client->getLastEvent("App1", 3, item, type, object), 1);
    EXPECT_STREQ(item, "List");
    EXPECT_STREQ(type, "Select");
    EXPECT_STREQ(object, "ListBox");
    EXPECT_EQ(client->clearUserActions("App1", 3), 1);
    EXPECT_EQ(client->releaseWaitUserAction("App1", 3), 1);
    EXPECT_EQ(client->clearEvents("App1", 3), 1);
    EXPECT_EQ(client->releaseWaitEvent("App1", 3), 1);

    // The server's reports for a window that nobody cleared meanwhile stay queued.
    ASSERT_TRUE(server.push("App1", FakeMmiServer::userAction("App1", 4, "Cancel")));
    ASSERT_TRUE(server.push("App1", FakeMmiServer::itemInfo("{}")));
    ASSERT_TRUE(client->waitItemInfoDequeueNotification("App1", 5000));
    client->clearUserActionsNotificationQueue("App1", 4);
    EXPECT_EQ(client->getLastUserAction("App1", 4, item), 1);
    EXPECT_STREQ(item, "");
}

TEST_F(WebSocketClientTest, LookupsOfAnUnconnectedApplicationGive300WithoutConnecting)
{
    char item[1024] = "x";
    EXPECT_EQ(client->releaseWaitUserAction("App1", 3), 300);
    EXPECT_EQ(client->clearUserActions("App1", 3), 300);
    EXPECT_EQ(client->getLastUserAction("App1", 3, item), 300);
    EXPECT_EQ(client->releaseWaitEvent("App1", 3), 300);
    EXPECT_EQ(client->clearEvents("App1", 3), 300);
    EXPECT_EQ(client->getLastEvent("App1", 3, item, nullptr, nullptr), 300);
    client->setLastUserActionRetrievedValue("App1", 3, C_UserActionNotification("OK"));
    client->setLastEventRetrievedValue("App1", 3, C_EventNotification("OK", "", ""));
    EXPECT_STREQ(item, "x");
    EXPECT_EQ(server.connectionCount(), 0u);

    // Waits and clears connect it first.
    EXPECT_FALSE(client->waitItemInfoDequeueNotification("App1", 0));
    EXPECT_TRUE(log.has("ERROR|wait ItemInfo Notification is NOK !!! for AppId : App1"));
    client->clearUserActionsNotificationQueue("App2", 3);
    EXPECT_TRUE(server.waitForRegistration("App1", kWait));
    EXPECT_TRUE(server.waitForRegistration("App2", kWait));
}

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
                ASSERT_TRUE(client->waitAckNotification("SHOWWINDOW", "App1", i, 5000)) << i;
            }
        });
    // Well under one reactor poll (50 ms) per round trip.
    EXPECT_LT(ms, roundTrips * C_ConnectionHandler::kReactorPollMicroseconds / 1000);
}

} // namespace
