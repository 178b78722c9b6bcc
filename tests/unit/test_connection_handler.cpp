// One connection's handler against the fake MMI server: how texts are cut
// into frames and sent, how server frames become messages, how a
// connection ends, and the log lines of stopping and of failures.
#include "C_ConnectionHandler.h"
#include "BackgroundWait.h"
#include "C_WebSocketClient.h"
#include "FakeMmiServer.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "TransportTesting.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/SHA1Engine.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qvztest::FakeMmiServer;
using qvztest::FrameInfo;
using qvztest::Message;
using Ptr = Poco::Notification::Ptr;

const auto kWait = 5s;
// The case sizes are built from the handler's own constant, so they stay on the frame boundary if
// it changes.
const std::size_t kFrame = C_ConnectionHandler::kFrameSize;

// A text of `size` bytes that shows where a byte went missing.
std::string pattern(std::size_t size)
{
    // Byte i is 'a' + i % 26, so byte 25 is 'z' and byte 26 is 'a' again. A lost byte shifts every
    // letter after it; a loss of a whole multiple of 26 may show only in the length.
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// Picks the application's texts out of what the server recorded, where pongs and close frames
// count as messages too.
bool isData(const Message& message)
{
    return !message.isClose() && !message.isPong();
}

bool isPong(const Message& message)
{
    return message.isPong();
}

// Adds to the base fixture's server and client a way to run a handler directly. Tests of the
// handler's own calls use startHandler and keep the socket in hand; the others go through `client`
// by application name, which creates the connection itself.
class ConnectionHandlerTest : public qvztest::TransportTest
{
protected:
    // A connection to the server that no handler owns yet.
    Poco::Net::WebSocket openWebSocket()
    {
        // The session can end with this function: after the upgrade handshake the returned
        // WebSocket holds the connection.
        Poco::Net::HTTPClientSession session("127.0.0.1", server.port());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        return Poco::Net::WebSocket(session, request, response);
    }

    // A handler started on a connection of its own, outside the client's map.
    std::pair<std::shared_ptr<C_ConnectionHandler>, Poco::Net::WebSocket> startHandler(const std::string& app)
    {
        // Copies of a POCO socket share one underlying socket, so closing the returned one also
        // closes it under the handler.
        const Poco::Net::WebSocket webSocket = openWebSocket();
        auto handler = std::make_shared<C_ConnectionHandler>(webSocket, *client);
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a function that returns a pair.
        EXPECT_TRUE(handler->start());
        // The first text registers the connection under `app`. Waiting for the registration
        // matters because the server's pushes and waits find the connection by that name.
        EXPECT_TRUE(handler->sendData("QVZIZUdad_" + app));
        EXPECT_TRUE(server.waitForRegistration(app, kWait));
        return {handler, webSocket};
    }

    // The texts logged by stop() alone, in order, so that lines of other functions cannot disturb
    // an exact comparison.
    std::vector<std::string> stopLines() const
    {
        std::vector<std::string> texts;
        for (const qvztest::LogLine& line : log.lines())
            if (line.location == "C_ConnectionHandler::stop")
                texts.push_back(line.text());
        return texts;
    }
};

TEST_F(ConnectionHandlerTest, SendDataCutsTextsIntoFramesOfAtMostOnePointFiveMillionBytes)
{
    struct Case
    {
        std::size_t size;
        std::vector<std::pair<int, std::size_t>> frames;  // flags, payload size
    };
    // The flags byte joins the FIN bit 0x80 and the opcode: 0x81 is a whole text, 0x01 the first
    // fragment, 0x00 a middle one, 0x80 the last. One byte more than kFrame therefore gives 0x01
    // with kFrame bytes, then 0x80 with 1 byte.
    const Case cases[] = {
        {1, {{0x81, 1}}},
        {kFrame, {{0x81, kFrame}}},
        {kFrame + 1, {{0x01, kFrame}, {0x80, 1}}},
        {2 * kFrame + 1, {{0x01, kFrame}, {0x00, kFrame}, {0x80, 1}}},
    };
    ASSERT_TRUE(client->webSocketConnect("App1"));
    std::size_t sent = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        const std::string text = pattern(c.size);
        ASSERT_TRUE(client->sendData(text, "App1"));
        // The server keeps the messages of earlier cases, so the wait asks for the running total
        // and the newest message is the last one.
        const std::vector<Message> messages = server.waitForMessages("App1", isData, ++sent, kWait);
        ASSERT_EQ(messages.size(), sent);
        const Message& message = messages.back();
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of text on a failure.
        EXPECT_TRUE(message.text == text);
        ASSERT_EQ(message.frames.size(), c.frames.size());
        for (std::size_t i = 0; i < c.frames.size(); ++i)
        {
            EXPECT_EQ(message.frames[i].flags, c.frames[i].first) << i;
            EXPECT_EQ(message.frames[i].size, c.frames[i].second) << i;
        }
    }
}

TEST_F(ConnectionHandlerTest, NothingIsSentForAnEmptyTextOrOnAStoppedHandler)
{
    auto [handler, webSocket] = startHandler("App1");
    EXPECT_FALSE(handler->sendData(""));
    // Had the empty text been sent, it would be the first data message found here instead of this
    // one.
    EXPECT_TRUE(handler->sendData("first"));
    const std::optional<Message> first = server.waitForMessage("App1", isData, kWait);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "first");

    handler->stop();
    // Cleared after the stop, so the check below sees just the two refused calls, which must log
    // nothing.
    log.clear();
    EXPECT_FALSE(handler->sendData("late"));
    EXPECT_FALSE(handler->close());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(server.waitForDisconnect("App1", kWait));
    // Counted after the disconnect, when nothing more can arrive: "first" is still the only
    // message, so the late text never left.
    EXPECT_EQ(server.messages("App1").size(), 1u);
}

TEST_F(ConnectionHandlerTest, SendsOfSeveralThreadsOnOneConnectionNeverInterleave)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    const int senders = 4;
    const int perSender = 3;
    const std::size_t size = kFrame + 500000;  // two frames each
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t)
        threads.emplace_back(
            [&, t]
            {
                const std::string text(size, static_cast<char>('A' + t));
                for (int i = 0; i < perSender; ++i)
                    EXPECT_TRUE(client->sendData(text, "App1"));
            });
    for (std::thread& thread : threads)
        thread.join();
    // Twelve messages of 1.5 MB: under ThreadSanitizer on a busy machine
    // their reading takes longer than kWait allows.
    const std::vector<Message> messages = server.waitForMessages("App1", isData, senders * perSender, 4 * kWait);
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(senders * perSender));
    for (const Message& message : messages)
    {
        ASSERT_EQ(message.text.size(), size);
        EXPECT_EQ(message.text.find_first_not_of(message.text[0]), std::string::npos);
        ASSERT_EQ(message.frames.size(), 2u);
        EXPECT_EQ(message.frames[0].flags, 0x01);
        EXPECT_EQ(message.frames[1].flags, 0x80);
    }
}

TEST_F(ConnectionHandlerTest, FragmentedServerMessagesAreDispatchedAsOneText)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));

    ASSERT_TRUE(server.push("App1", FakeMmiServer::userAction("App1", 3, "OK"), 7));
    const Ptr action = client->connection("App1").handler().waitDequeueUserActionNotification("App1", 3);
    ASSERT_TRUE(action);
    EXPECT_EQ(dynamic_cast<const C_UserActionNotification&>(*action).itemName, "OK");

    struct Case
    {
        std::size_t bodySize;
        std::size_t frameSize;  // 0: one frame
    };
    const Case cases[] = {
        {kFrame - 12, 0},      // "GetItemInfo|" + body: exactly one full frame
        {2 * kFrame, kFrame},  // three frames, the last short
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bodySize);
        const std::string body = pattern(c.bodySize);
        ASSERT_TRUE(server.push("App1", FakeMmiServer::itemInfo(body), c.frameSize));
        const Ptr info = client->connection("App1").waitReply(C_Reply::itemInfo(), 5000);
        ASSERT_TRUE(info);
        EXPECT_TRUE(dynamic_cast<const C_ItemInfoNotification&>(*info).itemInfo == body);
        EXPECT_FALSE(client->connection("App1").waitReply(C_Reply::itemInfo(), 0));  // dispatched once
    }
    EXPECT_TRUE(client->isWebSocketConnected("App1"));
}

// Each case sends one acknowledgement with control frames before it or
// between its fragments; the acknowledgement must arrive whole, and each
// ping be answered in order with its payload.
TEST_F(ConnectionHandlerTest, PingsAreAnsweredWithTheirPayloadAndPongsSkippedAlsoBetweenFragments)
{
    const std::string ack = FakeMmiServer::ack("SHOWWINDOW", "App1", "3");
    const std::size_t half = ack.size() / 2 + 1;  // two fragments
    const auto ping = FakeMmiServer::ping;
    const auto pong = FakeMmiServer::pong;
    struct Case
    {
        const char* what;
        std::vector<qvztest::OutFrame> before;  // whole frames before the message
        std::size_t fragmentSize;               // 0: the message in one frame
        std::vector<qvztest::OutFrame> between; // after each fragment but the last
    };
    const Case cases[] = {
        {"a ping", {ping("p1")}, 0, {}},
        {"an empty ping", {ping("")}, 0, {}},
        {"a pong", {pong("x")}, 0, {}},
        {"a ping between two fragments", {}, half, {ping("mid")}},
        {"a pong between two fragments", {}, half, {pong("mid")}},
        {"pings and pongs between many fragments", {}, 7, {ping("a"), pong("b"), ping("c")}},
    };
    const auto pingPayloads = [](const std::vector<qvztest::OutFrame>& frames, std::vector<std::string>& into)
    {
        for (const qvztest::OutFrame& frame : frames)
            if (frame.flags == 0x89)
                into.push_back(frame.payload);
    };
    ASSERT_TRUE(client->webSocketConnect("App1"));
    std::size_t pongs = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> expected;
        pingPayloads(c.before, expected);
        for (std::size_t end = c.fragmentSize; c.fragmentSize != 0 && end < ack.size(); end += c.fragmentSize)
            pingPayloads(c.between, expected);
        log.clear();
        if (!c.before.empty())
        {
            ASSERT_TRUE(server.pushFrames("App1", c.before));
        }
        ASSERT_TRUE(server.push("App1", ack, c.fragmentSize, c.between));
        EXPECT_TRUE(client->connection("App1").waitReply(C_Reply::ack("SHOWWINDOW", "App1", 3), 5000));

        pongs += expected.size();
        const std::vector<Message> answers = server.waitForMessages("App1", isPong, pongs, kWait);
        ASSERT_EQ(answers.size(), pongs);
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(answers[pongs - expected.size() + i].text, expected[i]) << i;
        EXPECT_FALSE(log.has("WARN|Invalid request"));
        EXPECT_FALSE(log.hasPrefix("ERROR", "Response is : "));
        EXPECT_TRUE(client->isWebSocketConnected("App1"));
    }
    // Nothing answers a pong.
    EXPECT_EQ(server.waitForMessages("App1", isPong, pongs + 1, 200ms).size(), pongs);
}

// A message's size is checked as its fragments come, not only per frame.
// Its waits allow for two messages of 100 MB through a sanitizer on a busy
// machine (11 s under ThreadSanitizer on an idle one).
TEST_F(ConnectionHandlerTest, AMessageOfMoreThanOneHundredMillionBytesEndsTheConnection)
{
    const auto bound = 90s;
    const std::size_t limit = C_ConnectionHandler::kMaxMessageSize;
    ASSERT_TRUE(client->webSocketConnect("App1"));
    {
        // Not the DEBUG line of a message this long.
        const qvztest::LogCapture quiet(log4cxx::Level::getInfo());
        const std::string body(limit - 12, 'b');  // "GetItemInfo|" + body: the limit exactly
        ASSERT_TRUE(server.push("App1", FakeMmiServer::itemInfo(body), kFrame));
        const Ptr info = client->connection("App1").waitReply(C_Reply::itemInfo(), std::chrono::duration_cast<std::chrono::milliseconds>(bound).count());
        ASSERT_TRUE(info);
        EXPECT_EQ(dynamic_cast<const C_ItemInfoNotification&>(*info).itemInfo.size(), body.size());
    }
    log.clear();
    // The push may fail: the connection can end before all of it is sent.
    server.push("App1", FakeMmiServer::itemInfo(std::string(limit - 11, 'b')), kFrame);
    ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }, bound));
    EXPECT_TRUE(log.has("ERROR|Message larger than 100000000 bytes !!! Connection closed"));
    EXPECT_FALSE(log.hasPrefix("DEBUG", "receiveFrame from WebSocketSrv with Buffer : "));
    EXPECT_TRUE(server.waitForDisconnect("App1", kWait));
    // Nothing was dispatched.
    EXPECT_FALSE(client->connection("App1").waitReply(C_Reply::itemInfo(), 0));
}

TEST_F(ConnectionHandlerTest, AFrameLargerThanTheBufferEndsTheConnection)
{
    ASSERT_TRUE(client->webSocketConnect("App1"));
    // One frame of kFrame + 12 bytes; the push may fail, for the connection
    // can end before the server has sent all of it.
    server.push("App1", FakeMmiServer::itemInfo(pattern(kFrame)));
    ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }));
    bool receiveFailure = false;
    for (const qvztest::LogLine& line : log.lines())
        receiveFailure |= line.level == "FATAL" && line.location == "C_ConnectionHandler::onReadable" &&
                          line.message.compare(0, 11, "Exception: ") == 0;
    EXPECT_TRUE(receiveFailure);
    // On the ended connection; the next request connects anew.
    EXPECT_FALSE(client->connection("App1").waitReply(C_Reply::itemInfo(), 0));
    EXPECT_TRUE(client->sendData("AppId=App1|{}", "App1"));
    EXPECT_TRUE(server.waitUntil(
        [](const std::vector<qvztest::ConnectionInfo>& all) { return all.size() == 2 && !all[0].open; }, kWait));
}

TEST_F(ConnectionHandlerTest, StopTwiceFindsTheHandlerStoppedTheSecondTime)
{
    auto [handler, webSocket] = startHandler("App1");
    EXPECT_TRUE(handler->isConnected());
    handler->stop();
    EXPECT_FALSE(handler->isConnected());
    EXPECT_TRUE(server.waitForDisconnect("App1", kWait));
    // Drops the lines of the first stop, so the exact list below describes the second alone.
    log.clear();
    handler->stop();
    EXPECT_EQ(stopLines(), (std::vector<std::string>{"INFO|Begin Stopping thread",
                                                     "INFO|Stopping thread : is already stopped",
                                                     "INFO|End Stopping thread"}));
}

// However the handler stops, its waiting callers return at once, and its
// queues hand out what came before the stop and keep their last values.
TEST_F(ConnectionHandlerTest, StopEndsEveryWaitOnItsQueuesAndKeepsTheirLastValues)
{
    auto [handler, webSocket] = startHandler("App1");
    C_ConnectionHandler& queues = *handler;
    queues.setLastUserActionRetrievedValue("App1", 3, C_UserActionNotification("kept"));
    ASSERT_TRUE(server.push("App1", FakeMmiServer::userAction("App1", 4, "before the stop")));
    ASSERT_TRUE(server.push("App1", FakeMmiServer::itemInfo("{}")));
    ASSERT_TRUE(queues.waitReply(C_Reply::itemInfo(), 5000));  // the report is queued
    qvztest::BackgroundWait action([&] { return queues.waitDequeueUserActionNotification("App1", 3); },
                                   [&] { queues.wakeUpAllNotificationQueues(); });
    qvztest::BackgroundWait ack([&] { return queues.waitReply(C_Reply::ack("SHOWWINDOW", "App1", 3), 600000); },
                                [&] { queues.wakeUpAllNotificationQueues(); });
    ASSERT_TRUE(qvztest::eventually(
        [&]
        {
            return log.has("DEBUG|wait UserActionNotification for AppId : App1, WindowID : 3 ...") &&
                   log.has("DEBUG|wait ACK Notification for MethodName : SHOWWINDOW, AppId : App1, WindowID : 3 ...");
        }));

    handler->stop();
    EXPECT_FALSE(action.result());
    EXPECT_FALSE(ack.result());
    EXPECT_TRUE(server.waitForDisconnect("App1", kWait));

    qvztest::BackgroundWait later([&] { return queues.waitDequeueUserActionNotification("App1", 4); },
                                  [&] { queues.wakeUpAllNotificationQueues(); });
    const Ptr pending = later.result();
    ASSERT_TRUE(pending);
    EXPECT_EQ(dynamic_cast<const C_UserActionNotification&>(*pending).itemName, "before the stop");
    qvztest::BackgroundWait none([&] { return queues.waitReply(C_Reply::windowId(), 0); },
                                 [&] { queues.wakeUpAllNotificationQueues(); });
    EXPECT_FALSE(none.result());
    char item[1024] = "x";
    EXPECT_EQ(queues.getLastUserAction("App1", 3, item), 1);
    EXPECT_STREQ(item, "kept");
}

TEST_F(ConnectionHandlerTest, FailuresAreLoggedWithTheirOperationsPrefix)
{
    // A socket closed under a running handler: sends, the close frame and the
    // socket's shutdown all fail, and each failure is logged where it
    // happened. The receive loop waits for the socket and finds the close at
    // once: when its read fails first (logged at onReadable), it stops the
    // handler, and the send and the close then return false without trying.
    auto [handler, webSocket] = startHandler("App1");
    webSocket.close();
    EXPECT_FALSE(handler->sendData("text"));
    EXPECT_FALSE(handler->close());
    handler->stop();
    std::vector<std::string> failures;
    for (const qvztest::LogLine& line : log.lines())
        if (line.level == "FATAL")
            failures.push_back(line.location + "|" + line.message.substr(0, 12));
    const auto logged = [&](const std::string& failure) {
        return std::find(failures.begin(), failures.end(), failure) != failures.end();
    };
    const bool readFirst = logged("C_ConnectionHandler::onReadable|Exception : ");
    EXPECT_TRUE(readFirst || logged("C_ConnectionHandler::sendData|Exception : "));
    EXPECT_TRUE(readFirst || logged("C_ConnectionHandler::close|Exception : "));
    EXPECT_TRUE(logged("C_ConnectionHandler::stop|Exception : "));

    // A handler around a closed socket cannot start.
    log.clear();
    C_ConnectionHandler dead(webSocket, *client);
    EXPECT_FALSE(dead.start());
    EXPECT_FALSE(dead.isConnected());
    bool startFailure = false;
    for (const qvztest::LogLine& line : log.lines())
        startFailure |= line.level == "FATAL" && line.location == "C_ConnectionHandler::start" &&
                        line.message.compare(0, 11, "Exception: ") == 0;
    EXPECT_TRUE(startFailure);
}

// Between messages the receive loop sleeps until one comes: it does not wake
// while the connection is idle (a poll would have turned twenty times in the
// second), once per message when one comes, and a stop ends its wait at
// once and quietly.
TEST_F(ConnectionHandlerTest, AnIdleHandlerDoesNotWakeAndItsStopEndsItsWaitAtOnce)
{
    auto [handler, webSocket] = startHandler("App1");
    const std::uint64_t before = handler->receiveWakeUps();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(handler->receiveWakeUps(), before);

    ASSERT_TRUE(server.push("App1", FakeMmiServer::itemInfo("{}")));
    ASSERT_TRUE(handler->waitReply(C_Reply::itemInfo(), 5000));
    EXPECT_EQ(handler->receiveWakeUps(), before + 1);

    log.clear();
    {
        qvztest::Watchdog dog(kWait, "the stop of an idle handler");
        handler->stop();
    }
    EXPECT_FALSE(handler->isConnected());
    EXPECT_TRUE(server.waitForDisconnect("App1", kWait));
    // No receive failure and no peer's close: the stop ended a wait, not a
    // read.
    for (const qvztest::LogLine& line : log.lines())
        EXPECT_TRUE(line.level == "INFO" || line.level == "DEBUG") << line.text();
}

// The buffer grows to the frames of a long message and is brought back once
// the message is handled, whether it came in one frame or in several.
TEST_F(ConnectionHandlerTest, AfterALongMessageTheReceiveBufferIsBackToItsKeptSize)
{
    struct Case
    {
        std::size_t bodySize;
        std::size_t frameSize; // 0: one frame
    };
    const Case cases[] = {
        {100, 0},
        {1000000, 0},
        {kFrame - 12, 0},     // one full frame
        {2 * kFrame, kFrame}, // three frames
        {200000, 70000},      // frames just above the kept size
    };
    const std::size_t kept = C_ConnectionHandler::kKeptReceiveBuffer;
    auto [handler, webSocket] = startHandler("App1");
    EXPECT_EQ(handler->receiveBufferCapacity(), kept);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bodySize);
        const std::string body = pattern(c.bodySize);
        ASSERT_TRUE(server.push("App1", FakeMmiServer::itemInfo(body), c.frameSize));
        const Ptr info = handler->waitReply(C_Reply::itemInfo(), 5000);
        ASSERT_TRUE(info);
        EXPECT_TRUE(dynamic_cast<const C_ItemInfoNotification&>(*info).itemInfo == body);
        EXPECT_TRUE(qvztest::eventually([&] { return handler->receiveBufferCapacity() == kept; }))
            << handler->receiveBufferCapacity();
    }
    EXPECT_TRUE(handler->isConnected());
}

// A server whose first frame follows its handshake answer in the same
// packet: the handshake's reading holds the frame, where no wait on the
// socket sees it (as a TLS layer holds what it has decrypted). The handler
// reads it without waiting for more from the server.
TEST_F(ConnectionHandlerTest, AFrameTheHandshakeReadAlongIsDispatchedWithoutWaitingForMore)
{
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    std::promise<void> testDone;
    std::thread peer(
        [&listener, done = testDone.get_future()]
        {
            Poco::Net::StreamSocket connection = listener.acceptConnection();
            std::string request;
            char byte = 0;
            while (request.find("\r\n\r\n") == std::string::npos && connection.receiveBytes(&byte, 1) == 1)
                request += byte;
            const std::string keyField = "Sec-WebSocket-Key: ";
            const std::size_t at = request.find(keyField) + keyField.size();
            Poco::SHA1Engine sha1;
            sha1.update(request.substr(at, request.find("\r\n", at) - at) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
            std::ostringstream accept;
            Poco::Base64Encoder base64(accept);
            const Poco::DigestEngine::Digest& digest = sha1.digest();
            base64.write(reinterpret_cast<const char*>(digest.data()), static_cast<std::streamsize>(digest.size()));
            base64.close();
            const std::string message = "GetItemInfo|{\"early\": 1}";
            const std::string bytes = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                                      "Upgrade\r\nSec-WebSocket-Accept: " +
                                      accept.str() + "\r\n\r\n" + std::string{'\x81', static_cast<char>(message.size())} +
                                      message;
            connection.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
            done.wait_for(std::chrono::seconds(30));
        });

    {
        Poco::Net::HTTPClientSession session("127.0.0.1", listener.address().port());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        const Poco::Net::WebSocket webSocket(session, request, response);
        C_ConnectionHandler handler(webSocket, *client);
        ASSERT_TRUE(handler.start());
        const Ptr info = handler.waitReply(C_Reply::itemInfo(), 5000);
        ASSERT_TRUE(info);
        EXPECT_EQ(dynamic_cast<const C_ItemInfoNotification&>(*info).itemInfo, "{\"early\": 1}");
    }
    testDone.set_value();
    peer.join();
}

TEST_F(ConnectionHandlerTest, WithoutAPoolTheHandlerStopsItselfAndClosesItsSocket)
{
    // Takes away the pool that SetUp created, which start needs.
    client->DisconnectAll();
    {
        // The socket is passed as a temporary and the test keeps no copy, so no handle held here
        // can keep the connection open when the server counts its connections below.
        C_ConnectionHandler handler(openWebSocket(), *client);
        EXPECT_FALSE(handler.start());
        EXPECT_FALSE(handler.isConnected());
    }
    EXPECT_TRUE(server.waitForOpenConnections(0, kWait));
}

} // namespace
