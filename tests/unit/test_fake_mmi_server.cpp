// The fake MMI server that the transport tests talk to, checked with a plain
// POCO WebSocket client.
#include "FakeMmiServer.h"
#include "FakeMmiServerProcess.h"

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qvztest::Answer;
using qvztest::FakeMmiServer;
using qvztest::Message;
using qvztest::Request;

// Upper limit for waits that are expected to succeed. Waits that are expected to run out, such as
// the one for a third refused connection, use a few milliseconds instead.
const auto kWait = 5s;

// A received frame: flags and payload.
struct Frame
{
    // FIN is 0x80 and the opcode sits in the low four bits: 0x81 is a whole text, 0x01 its first
    // fragment, 0x00 a middle one and 0x80 the last. Close, ping and pong are 0x88, 0x89 and 0x8a.
    // Zero with an empty payload is also how the end of the TCP stream reads.
    int flags = 0;
    std::string payload;
};

// The library's side of one connection, reduced to what the tests need.
class Client
{
public:
    // Connects to `uri` and, when `app` is given, sends "QVZIZUdad_" + app.
    explicit Client(std::uint16_t port, const std::string& app = "", const std::string& uri = "/ws")
        : webSocket(connect(port, uri))
    {
        webSocket.setReceiveTimeout(Poco::Timespan(5, 0));  // a missing frame fails the test
        if (!app.empty())
            send("QVZIZUdad_" + app);
    }

    // The default is a whole text frame, 0x81. A fragmented message is sent by passing the flags
    // by hand: the text opcode without FIN first, then continuation frames, the last one with FIN.
    void send(const std::string& payload, int flags = Poco::Net::WebSocket::FRAME_TEXT)
    {
        webSocket.sendFrame(payload.data(), static_cast<int>(payload.size()), flags);
    }

    Frame frame()
    {
        // Starts empty because POCO enlarges the buffer to fit the frame, so the client needs no
        // maximum size.
        Poco::Buffer<char> buffer(0);
        Frame f;
        const int n = webSocket.receiveFrame(buffer, f.flags);
        // A count of zero or below becomes an empty payload; a negative one passed on to assign()
        // would turn into a huge length.
        f.payload.assign(buffer.begin(), n > 0 ? n : 0);
        return f;
    }

    // One whole data message, its fragments joined.
    std::string message()
    {
        // Ends at the first frame with FIN. A ping or pong carries FIN as well and would end the
        // text early, so tests that expect control frames read with frame() instead.
        std::string text;
        for (;;)
        {
            const Frame f = frame();
            text += f.payload;
            if ((f.flags & 0x80) != 0 || (f.flags == 0 && f.payload.empty()))  // FIN, or the TCP stream ended
                return text;
        }
    }

    // Gives access to the close calls that the wrapper lacks: shutdown() sends a close frame,
    // close() just closes the socket.
    Poco::Net::WebSocket& ws() { return webSocket; }

private:
    // Static because it runs in the initializer list, before the object is complete. The WebSocket
    // constructor does the handshake and throws when the server refuses it. It takes the socket
    // over from the session, so the session may end with this function.
    static Poco::Net::WebSocket connect(std::uint16_t port, const std::string& uri)
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", port);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri, Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        return Poco::Net::WebSocket(session, request, response);
    }

    Poco::Net::WebSocket webSocket;
};

// A registered client whose registration the server has read.
std::unique_ptr<Client> registered(FakeMmiServer& server, const std::string& app)
{
    // Waiting for the registration also fixes the order: clients made one after the other here
    // appear in that order in connections(). A timeout is reported with EXPECT, so the caller
    // still gets its client and goes on.
    auto client = std::make_unique<Client>(server.port(), app);
    EXPECT_TRUE(server.waitForRegistration(app, kWait));
    return client;
}

// A bare TCP client after the opening handshake; `answer` receives the
// server's handshake answer.
Poco::Net::StreamSocket rawClient(const FakeMmiServer& server, std::string& answer)
{
    Poco::Net::StreamSocket tcp(Poco::Net::SocketAddress("127.0.0.1", server.port()));
    tcp.setReceiveTimeout(Poco::Timespan(5, 0));
    // A fixed key gives a fixed Sec-WebSocket-Accept value, which the handshake test compares
    // literally.
    const std::string handshake = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                  "Sec-WebSocket-Version: 13\r\n\r\n";
    tcp.sendBytes(handshake.data(), static_cast<int>(handshake.size()));
    // Read byte by byte so that nothing after the blank line is swallowed: frames that follow the
    // answer stay in the socket for the caller. The loop also ends when the server closes the
    // connection.
    char byte = 0;
    while (answer.find("\r\n\r\n") == std::string::npos && tcp.receiveBytes(&byte, 1) == 1)
        answer += byte;
    return tcp;
}

// A client frame of a short text, masked with a zero key.
std::string maskedFrame(const std::string& text)
{
    // The header has six bytes: FIN with the text opcode, the mask bit with the length, and four
    // bytes of key. The length has to fit into seven bits and stay below 126, because 126 and 127
    // announce a longer length field.
    return std::string{'\x81', static_cast<char>(0x80 | text.size()), 0, 0, 0, 0} + text;
}

// The envelope name and the appId inside the JSON are independent. Requests in the envelope
// "superviseur" name another application in their body.
std::string rq(const std::string& app, const std::string& json)
{
    return "AppId=" + app + "|" + json;
}

TEST(FakeMmiServer, HandshakeAnswersWithConnectionUpgradeExactly)
{
    FakeMmiServer server;
    ASSERT_NE(server.port(), 0);

    std::string answer;
    Poco::Net::StreamSocket tcp = rawClient(server, answer);
    // Compares the 13 characters up to the blank after the status code, so the reason phrase may
    // differ.
    EXPECT_EQ(answer.compare(0, 13, "HTTP/1.1 101 "), 0) << answer;
    // The line breaks on both sides make this an exact match of the header line: "Connection:
    // Upgrade, Keep-Alive" would not be found.
    EXPECT_NE(answer.find("\r\nConnection: Upgrade\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << answer;

    // Having the answer in hand does not prove that the connection is on record, so the test waits
    // before it reads the list.
    ASSERT_TRUE(server.waitForConnections(1, kWait));
    const auto info = server.connections().at(0);
    EXPECT_EQ(info.method, "GET");
    EXPECT_EQ(info.uri, "/ws");
    EXPECT_EQ(info.version, "HTTP/1.1");
    // The raw client sent the handshake and nothing else, so there is no application name yet.
    EXPECT_FALSE(info.registered);
}

TEST(FakeMmiServer, RecordsRegistrationMessagesAndFramesPerConnection)
{
    FakeMmiServer server;
    Client other(server.port(), "", "/other");
    other.send("QVZIZUdad_App2");
    ASSERT_TRUE(server.waitForRegistration("App2", kWait));  // so that it is connection 0
    Client client(server.port(), "App1");
    // One message in three fragments, with a ping between two of them.
    client.send("AppId=App1|{\"method\": ", Poco::Net::WebSocket::FRAME_OP_TEXT);
    // The WebSocket protocol allows control frames between the fragments of a message, and the
    // server has to keep them out of the joined text.
    client.send("x", Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_PING);
    client.send("{\"name\": \"RESETITEM\",", Poco::Net::WebSocket::FRAME_OP_CONT);
    client.send("\"WndId\":\"3\",\"appId\": \"App1\"}}", Poco::Net::WebSocket::FRAME_FLAG_FIN);
    // Doubles as an end marker. Frames of one connection arrive in order, so once this empty
    // message is on record the earlier ones are too.
    client.send("", Poco::Net::WebSocket::FRAME_TEXT);

    const auto empty = server.waitForMessage("App1", [](const Message& m) { return m.text.empty(); }, kWait);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->frames.at(0).flags, 0x81);

    const auto all = server.connections();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].uri, "/other");
    EXPECT_EQ(all[0].app, "App2");
    EXPECT_TRUE(all[0].messages.empty());

    const auto& info = all[1];
    EXPECT_EQ(info.uri, "/ws");
    EXPECT_TRUE(info.registered);
    EXPECT_EQ(info.app, "App1");
    EXPECT_EQ(info.registration.text, "QVZIZUdad_App1");
    ASSERT_EQ(info.registration.frames.size(), 1u);
    EXPECT_EQ(info.registration.frames[0].flags, 0x81);

    // The ping, the joined request and the empty text. The registration is kept apart and does not
    // count as a message.
    ASSERT_EQ(info.messages.size(), 3u);
    // The ping comes first although the request began before it, because a fragmented message is
    // listed when its last fragment has arrived.
    EXPECT_EQ(info.messages[0].opcode(), Poco::Net::WebSocket::FRAME_OP_PING);
    EXPECT_EQ(info.messages[0].text, "x");
    const Message& request = info.messages[1];
    EXPECT_EQ(request.text, "AppId=App1|{\"method\": {\"name\": \"RESETITEM\",\"WndId\":\"3\",\"appId\": \"App1\"}}");
    ASSERT_EQ(request.frames.size(), 3u);
    EXPECT_EQ(request.frames[0].flags, 0x01);
    EXPECT_EQ(request.frames[1].flags, 0x00);
    EXPECT_EQ(request.frames[2].flags, 0x80);
    // The last fragment, from "WndId" to the closing braces, has 29 characters. Sizes are kept per
    // fragment, not for the joined text.
    EXPECT_EQ(request.frames[2].size, 29u);
    EXPECT_TRUE(request.request.valid);
    EXPECT_EQ(request.request.name, "RESETITEM");
    // The result points into the messages of this same record, so it lasts no longer than the
    // copied list above.
    EXPECT_EQ(info.request("RESETITEM"), &info.messages[1]);
    EXPECT_EQ(server.messages("App1").size(), 3u);
}

TEST(FakeMmiServer, ReadsRequestTexts)
{
    struct Case
    {
        const char* text;
        bool valid;
        const char* envelope;
        const char* name;
        const char* appId;
    };
    // The body starts after the first "|", so a second one becomes part of it and spoils the JSON.
    // An invalid request keeps its envelope as long as there was a "|", but name and appId stay
    // empty. Bytes above ASCII pass through unchanged in either encoding.
    const Case cases[] = {
        {"AppId=A|{\"method\": {\"name\": \"SHOWWINDOW\",\"WndId\":\"3\",\"Visible\": \"1\",\"appId\": \"A\"}}", true,
         "A", "SHOWWINDOW", "A"},
        {"AppId=superviseur|{\"method\": {\"name\": \"DESTROYAPPLICATION\",\"appId\": \"A\"}}", true, "superviseur",
         "DESTROYAPPLICATION", "A"},
        {"AppId=A|x|{\"method\": {\"name\": \"N\"}}", false, "A", "", ""},      // body is "x|{...}"
        {"AppId=A|{\"other\": {\"name\": \"N\"}}", false, "A", "", ""},         // no "method"
        {"AppId=A|{\"method\": \"N\"}", false, "A", "", ""},                    // "method" not an object
        {"AppId=A|[1]", false, "A", "", ""},
        {"AppId=A{\"method\": {\"name\": \"N\"}}", false, "", "", ""},          // no "|"
        {"QVZIZUdad_A", false, "", "", ""},
        {"AppId=A\xE9|{\"method\": {\"name\": \"N\",\"appId\": \"A\xE9\"}}", true, "A\xE9", "N", "A\xE9"},  // Latin-1
        {"AppId=A\xC3\xA9|{\"method\": {\"name\": \"N\",\"appId\": \"A\xC3\xA9\"}}", true, "A\xC3\xA9", "N",
         "A\xC3\xA9"},  // UTF-8 stays UTF-8
    };
    for (const Case& c : cases)
    {
        const Request r = Request::parse(c.text);
        EXPECT_EQ(r.valid, c.valid) << c.text;
        EXPECT_EQ(r.envelope, c.envelope) << c.text;
        EXPECT_EQ(r.name, c.name) << c.text;
        EXPECT_EQ(r.appId, c.appId) << c.text;
    }

    // Numbers and booleans become their texts. A null member is present with an empty text, while
    // a nested object does not count as a field at all; has() tells these two apart where field()
    // cannot.
    const Request r = Request::parse(
        "AppId=A|{\"method\": {\"name\": \"X\",\"n\": 12,\"b\": true,\"z\": null,\"o\": {\"k\": 1},\"q\": \"a\\\"b\"}}");
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.field("n"), "12");
    EXPECT_EQ(r.field("b"), "true");
    EXPECT_TRUE(r.has("z"));
    EXPECT_EQ(r.field("z"), "");
    EXPECT_FALSE(r.has("o"));
    EXPECT_EQ(r.field("q"), "a\"b");
    EXPECT_FALSE(r.has("WndId"));
}

// The steps build on each other, so their order matters. isAppCreated goes from 0 to 1 after
// CREATEAPPWITHTITLE and back to 0 after DESTROYAPPLICATION; created window ids count 1, 2; the
// last window id goes from -1 to 2.
TEST(FakeMmiServer, AnswersEveryRequestAsTheMmiServerDoes)
{
    // Each request, in order, and the answer expected on the same connection
    // ("" for none: the next answer then belongs to the next request).
    const struct
    {
        std::string request;
        std::string answer;
    } script[] = {
        {rq("App1", R"({"method": {"name": "CheckApplicationCreated","appId": "App1"}})"),
         R"(CheckApplicationCreated|{"method": {"name": "CheckApplicationCreated","appId": "App1","isAppCreated": 0}})"},
        {rq("superviseur", R"({"method": {"name": "CREATEAPPWITHTITLE","appId": "App1","title": "Main"}})"),
         R"(ACK|{"method": {"name": "CREATEAPPWITHTITLE","appId": "App1"}})"},
        {rq("App1", R"({"method": {"name": "CheckApplicationCreated","appId": "App1"}})"),
         R"(CheckApplicationCreated|{"method": {"name": "CheckApplicationCreated","appId": "App1","isAppCreated": 1}})"},
        {rq("App1", R"({"method": {"name": "GetLastWindowId","appId": "App1"}})"),
         R"(GetLastWindowId|{"method": {"name": "GetLastWindowId","appId": "App1","WndId": -1}})"},
        {rq("App1", R"({"method": {"name": "GetCreatedWindowId","appId": "App1"}})"),
         R"(GetCreatedWindowId|{"method": {"name": "GetCreatedWindowId","appId": "App1","WndId": 1}})"},
        {rq("App1", R"({"method": {"name": "GetCreatedWindowId","appId": "App1"}})"),
         R"(GetCreatedWindowId|{"method": {"name": "GetCreatedWindowId","appId": "App1","WndId": 2}})"},
        {rq("App1", R"({"method": {"name": "CREATEWINDOW","WndId":"2","appId": "App1","WndStyle": "STD"}})"),
         R"(ACK|{"method": {"name": "CREATEWINDOW","appId": "App1","WndId": "2"}})"},
        {rq("App1", R"({"method": {"name": "GetLastWindowId","appId": "App1"}})"),
         R"(GetLastWindowId|{"method": {"name": "GetLastWindowId","appId": "App1","WndId": 2}})"},
        {rq("App1", R"({"method": {"name": "CLEARSCREEN","appId": "App1","WndId": "2"}})"),
         R"(ACK|{"method": {"name": "CLEARSCREEN","appId": "App1","WndId": "2"}})"},
        // Window-less methods carry no WndId, even when the request has one.
        {rq("App1", R"({"method": {"name": "SETAPPLICATIONTITLE","appId": "App1","title": "T","WndId": "2"}})"),
         R"(ACK|{"method": {"name": "SETAPPLICATIONTITLE","appId": "App1"}})"},
        {rq("App1", R"({"method": {"name": "SETWINDOWTITLE","appId": "App1","title": "T","WndId": "2"}})"),
         R"(ACK|{"method": {"name": "SETWINDOWTITLE","appId": "App1","WndId": "2"}})"},
        {rq("App1", R"({"method": {"name": "SHOWMSG","appId": "App1","title": "T","message": "M"}})"),
         R"(ACK|{"method": {"name": "SHOWMSG","appId": "App1"}})"},
        {rq("App1", R"({"method": {"name": "CHANGELANGUAGE","appId":"App1"}})"),
         R"(ACK|{"method": {"name": "CHANGELANGUAGE","appId": "App1"}})"},
        {rq("App1", R"({"method": {"name": "GetApplicationFocus","appId":"App1"}})"),
         R"(GetApplicationFocus|{"method": {"name": "GetApplicationFocus","appId": "App1","bHasFocus": true}})"},
        {rq("App1", R"({"method": {"name": "GetItemInfo","appId":"App1","WndId": "2","ItemName": "Btn1"}})"),
         R"(GetItemInfo|{"item": {"name": "Btn1","WndId": "2"}})"},
        {rq("App1", R"({"method": {"name": "OPENDOC","appId":"App1","FileName":"f","VRepository":"r","DisplayType":"1","XmlProcessing":"0","DocId":"d"}})"),
         ""},
        {rq("App1", R"({"method": {"name": "GetCreatedDocId","appId": "App1"}})"),
         R"(GetCreatedDocId|{"method": {"name": "GetCreatedDocId","appId": "App1","docId": 1}})"},
        {rq("App1", R"({"method": {"name": "CLOSEDOC","appId":"App1","DocId":"d"}})"), ""},
        {"not a request", ""},
        {rq("superviseur", R"({"method": {"name": "DESTROYAPPLICATION","appId": "App1"}})"),
         R"(ACK|{"method": {"name": "DESTROYAPPLICATION","appId": "App1"}})"},
        {rq("App1", R"({"method": {"name": "ResetAllData","appId": "App1"}})"), ""},
        {rq("App1", R"({"method": {"name": "CheckApplicationCreated","appId": "App1"}})"),
         R"(CheckApplicationCreated|{"method": {"name": "CheckApplicationCreated","appId": "App1","isAppCreated": 0}})"},
    };
    FakeMmiServer server;
    Client client(server.port(), "App1");
    for (const auto& step : script)
    {
        client.send(step.request);
        if (!step.answer.empty())
        {
            EXPECT_EQ(client.message(), step.answer) << step.request;
        }
    }
    // Another application's ids and state are its own.
    client.send(rq("App2", R"({"method": {"name": "GetCreatedWindowId","appId": "App2"}})"));
    // Asked over the connection of App1, which had already been given ids 1 and 2. The answer 1
    // shows that ids are counted per application and not per connection.
    EXPECT_EQ(client.message(),
              R"(GetCreatedWindowId|{"method": {"name": "GetCreatedWindowId","appId": "App2","WndId": 1}})");
}

TEST(FakeMmiServer, ReplacedAnswers)
{
    FakeMmiServer server;
    Client client(server.port(), "App1");
    // Sends a request for the given method with window 4, which the standard and the computed
    // answers below repeat.
    const auto request = [&](const std::string& method) {
        client.send(rq("App1", "{\"method\": {\"name\": \"" + method + "\",\"WndId\":\"4\",\"appId\": \"App1\"}}"));
    };

    server.setAnswer("SHOWWINDOW", Answer::none());
    server.setAnswer("RESETITEM", Answer::text("GetItemInfo|ItemNotFound"));
    server.setAnswer("SETEVENT", Answer::texts({"one", "two"}));
    // Computes the answer from the request: the window is taken over while the application is
    // replaced, which gives an acknowledgement for the wrong application.
    server.setAnswer("SETSELECTED", Answer::from([](const Request& r) {
        return FakeMmiServer::ack(r.name, "Other", r.field("WndId"));
    }));
    server.setAnswer("DESTROYWINDOW", Answer::standard().after(1000ms));
    // An empty text from the function means no answer, not an empty frame; the reads below would
    // otherwise meet the empty frame first.
    server.setAnswer("DELSCREENITEM", Answer::from([](const Request&) { return std::string(); }));

    request("SHOWWINDOW");
    request("DELSCREENITEM");
    request("RESETITEM");
    // Three requests are out, but two of them have no answer, so the first text to arrive must
    // belong to RESETITEM.
    EXPECT_EQ(client.message(), "GetItemInfo|ItemNotFound");
    request("SETEVENT");
    EXPECT_EQ(client.message(), "one");
    EXPECT_EQ(client.message(), "two");
    request("SETSELECTED");
    EXPECT_EQ(client.message(), R"(ACK|{"method": {"name": "SETSELECTED","appId": "Other","WndId": "4"}})");

    // A delayed answer does not hold up the answers to later requests.
    request("DESTROYWINDOW");
    // Sent after DESTROYWINDOW but answered first, since that answer is held back for 1000 ms.
    request("CLEARSCREEN");
    EXPECT_EQ(client.message(), R"(ACK|{"method": {"name": "CLEARSCREEN","appId": "App1","WndId": "4"}})");
    EXPECT_EQ(client.message(), R"(ACK|{"method": {"name": "DESTROYWINDOW","appId": "App1","WndId": "4"}})");

    // Brings back the standard answer of one method. The replaced answer of RESETITEM stays until
    // resetAnswers().
    server.resetAnswer("SHOWWINDOW");
    request("SHOWWINDOW");
    EXPECT_EQ(client.message(), R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "App1","WndId": "4"}})");
    server.resetAnswers();
    request("RESETITEM");
    EXPECT_EQ(client.message(), R"(ACK|{"method": {"name": "RESETITEM","appId": "App1","WndId": "4"}})");
}

TEST(FakeMmiServer, PushesTextsFramesAndRawBytes)
{
    FakeMmiServer server;
    auto client = registered(server, "App1");

    ASSERT_TRUE(server.push("App1", FakeMmiServer::userAction("App1", 3, "OK")));
    Frame f = client->frame();
    EXPECT_EQ(f.flags, 0x81);
    EXPECT_EQ(f.payload, R"(UserAction|{"method": {"name": "UserAction","appId": "App1","WndId": 3,"ItemName": "OK"}})");

    // The last argument is the fragment size: ten characters in pieces of four give 4, 4 and 2,
    // flagged 0x01, 0x00 and 0x80.
    ASSERT_TRUE(server.push("App1", "0123456789", 4));
    const int expected[] = {0x01, 0x00, 0x80};
    const char* parts[] = {"0123", "4567", "89"};
    for (int i = 0; i < 3; ++i)
    {
        f = client->frame();
        EXPECT_EQ(f.flags, expected[i]);
        EXPECT_EQ(f.payload, parts[i]);
    }

    // Larger than 65535 bytes, so the frame needs the 64-bit length field. Without a fragment size
    // it must still arrive as one frame.
    const std::string big(1500001, 'b');
    ASSERT_TRUE(server.push("App1", big));
    f = client->frame();
    EXPECT_EQ(f.flags, 0x81);
    EXPECT_EQ(f.payload.size(), big.size());

    ASSERT_TRUE(server.pushEmptyFrame("App1"));
    f = client->frame();
    EXPECT_EQ(f.flags, 0x81);
    EXPECT_EQ(f.payload, "");

    // Here the flags are chosen by hand. The ping 0x89 sits between the two fragments of a text,
    // and the client reads it as a frame of its own.
    ASSERT_TRUE(server.pushFrames("App1", {{0x01, "Ev"}, {0x89, "p"}, {0x80, "ent"}}));
    EXPECT_EQ(client->frame().flags, 0x01);
    EXPECT_EQ(client->frame().flags, 0x89);
    EXPECT_EQ(client->frame().payload, "ent");

    // Hand-made frames of each length encoding arrive whole.
    for (const std::size_t size : {std::size_t(125), std::size_t(126), std::size_t(65535), std::size_t(65536)})
    {
        // Up to 125 bytes the length stands in the second header byte, up to 65535 in two more
        // bytes, and from 65536 on in eight. The four sizes lie on both sides of the two limits.
        ASSERT_TRUE(server.pushRaw("App1", FakeMmiServer::frameHeader(0x81, size) + std::string(size, 'r')));
        f = client->frame();
        EXPECT_EQ(f.flags, 0x81);
        EXPECT_EQ(f.payload.size(), size);
    }

    EXPECT_EQ(FakeMmiServer::event("A\"", 2, "It", "Click", "Button"),
              R"(Event|{"method": {"name": "Event","appId": "A\"","WndId": 2,"ItemName": "It","EventType": "Click","ObjectType": "Button"}})");
    EXPECT_EQ(FakeMmiServer::canClose("TRUE"), R"(CanClose|{"method": {"name": "CanClose","CANCLOSE": "TRUE"}})");
    EXPECT_EQ(FakeMmiServer::jsonString(std::string("\x01\n\\\xE9", 4)), std::string("\"\\u0001\\u000a\\\\\xE9\"", 17));

    // Shortened because nobody of that name will connect and the push is meant to fail.
    server.setConnectionWait(100ms);
    EXPECT_FALSE(server.push("Nobody", "x"));
}

TEST(FakeMmiServer, PingsPongsAndControlFramesBetweenFragments)
{
    FakeMmiServer server;
    auto client = registered(server, "App1");
    ASSERT_TRUE(server.pushPing("App1", "p"));
    ASSERT_TRUE(server.pushPong("App1"));
    // The control frames are repeated in each gap between fragments. Ten characters in pieces of
    // four make three fragments and two gaps, so the ping and pong appear twice.
    ASSERT_TRUE(server.push("App1", "abcdefghij", 4, {FakeMmiServer::ping("x"), FakeMmiServer::pong("y")}));
    const std::vector<std::pair<int, std::string>> expected = {
        {0x89, "p"}, {0x8a, ""}, {0x01, "abcd"}, {0x89, "x"}, {0x8a, "y"},
        {0x00, "efgh"}, {0x89, "x"}, {0x8a, "y"}, {0x80, "ij"},
    };
    for (const auto& [flags, payload] : expected)
    {
        const Frame f = client->frame();
        EXPECT_EQ(f.flags, flags) << payload;
        EXPECT_EQ(f.payload, payload);
    }

    // The client's pongs are recorded as messages of their own.
    client->send("q", Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_PONG);
    // Searched by predicate, so the test does not depend on where the pong stands among the
    // recorded messages.
    const auto pong = server.waitForMessage("App1", [](const Message& m) { return m.isPong(); }, kWait);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->text, "q");
}

TEST(FakeMmiServer, SilentHandshakesAreHeldUntilReleasedOrStopped)
{
    FakeMmiServer server;
    server.setSilentHandshakes(true);
    // The constructor returns after the handshake has been answered, so it has to block on a
    // thread of its own while this one goes on.
    std::future<std::unique_ptr<Client>> held =
        std::async(std::launch::async, [&] { return std::make_unique<Client>(server.port(), "App1"); });
    // Makes sure the handshake is already held; otherwise switching the silence off below could
    // let it be answered at once.
    ASSERT_TRUE(server.waitForHeldHandshakes(1, kWait));

    // Later handshakes are answered again; the held one stays held.
    server.setSilentHandshakes(false);
    auto other = registered(server, "App2");
    // A wait of zero just asks whether the constructor has returned.
    EXPECT_EQ(held.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(server.heldHandshakeCount(), 1u);
    // App2 alone counts: a held handshake is no connection until it is answered.
    EXPECT_EQ(server.connectionCount(), 1u);

    server.releaseHandshakes();
    ASSERT_EQ(held.wait_for(kWait), std::future_status::ready);
    // get() would rethrow an exception from the constructor on the other thread, so a refused
    // handshake could not pass unnoticed.
    auto released = held.get();
    EXPECT_TRUE(server.waitForRegistration("App1", kWait));
    EXPECT_EQ(server.heldHandshakeCount(), 0u);

    // Held when the server stops: the connection ends unanswered.
    server.setSilentHandshakes(true);
    // Turns the outcome into a value: true when the constructor threw, false when the handshake
    // was answered after all.
    std::future<bool> refused = std::async(std::launch::async,
                                           [&]
                                           {
                                               try
                                               {
                                                   Client unanswered(server.port());
                                                   return false;
                                               }
                                               catch (const Poco::Exception&)
                                               {
                                                   return true;
                                               }
                                           });
    // The handshake must be held before stop(); if the server stopped earlier, the client would
    // fail for another reason and the test would prove nothing.
    ASSERT_TRUE(server.waitForHeldHandshakes(1, kWait));
    server.stop();
    ASSERT_EQ(refused.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(refused.get());
    EXPECT_EQ(server.heldHandshakeCount(), 0u);
}

TEST(FakeMmiServer, SendsOfSeveralThreadsNeverInterleave)
{
    FakeMmiServer server;
    auto client = registered(server, "App1");
    // 100 messages in total, each of 4000 characters in four fragments of 1000, which gives the
    // threads many chances to mix their fragments.
    const int threads = 4, perThread = 25;
    std::vector<std::thread> pushers;
    for (int t = 0; t < threads; ++t)
        pushers.emplace_back([&server, t] {
            // perThread can be used without being captured because it is a const int with a
            // constant initial value.
            for (int i = 0; i < perThread; ++i)
                EXPECT_TRUE(server.push("App1", std::string(4000, static_cast<char>('a' + t)), 1000));
        });
    std::map<char, int> count;
    for (int i = 0; i < threads * perThread; ++i)
    {
        const std::string m = client->message();
        // Each thread sends a single letter, so a fragment of another thread would show as a
        // foreign letter. at(0) throws on an empty message, where [] would give a terminator.
        ASSERT_EQ(m, std::string(4000, m.at(0)));
        ++count[m[0]];
    }
    // Joined after the reading, because pushers may block on a full socket until this thread has
    // taken messages out.
    for (auto& p : pushers)
        p.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(count[static_cast<char>('a' + t)], perThread);
}

TEST(FakeMmiServer, CloseFrames)
{
    FakeMmiServer server;
    {
        // The server's close, with and without a reason.
        auto client = registered(server, "App1");
        ASSERT_TRUE(server.pushClose("App1", "Disconnect"));
        const Frame f = client->frame();
        EXPECT_EQ(f.flags, 0x88);
        // A close payload is the status in two bytes, high byte first, and then the reason: 1000
        // is 0x03e8.
        EXPECT_EQ(f.payload, std::string("\x03\xe8", 2) + "Disconnect");
        auto second = registered(server, "App2");
        // A status of -1 leaves the status out as well, so the payload is empty.
        ASSERT_TRUE(server.pushClose("App2", "", -1));
        EXPECT_EQ(second->frame().payload, "");
    }
    // Clients gone without answering: both connections end.
    ASSERT_TRUE(server.waitForOpenConnections(0, kWait));

    {
        // A client's close is echoed with its status, then the connection ends.
        auto client = registered(server, "App3");
        // Sends the close frame but leaves the socket open, which is why the echo can still be
        // read.
        client->ws().shutdown(Poco::Net::WebSocket::WS_NORMAL_CLOSE);
        Frame f = client->frame();
        EXPECT_EQ(f.flags, 0x88);
        EXPECT_EQ(f.payload, std::string("\x03\xe8", 2));
        f = client->frame();
        EXPECT_EQ(f.flags, 0);  // the TCP connection closed
        ASSERT_TRUE(server.waitForDisconnect("App3", kWait));
        // The record outlives the connection, so the close can be looked up after the disconnect.
        const auto close = server.waitForMessage("App3", [](const Message& m) { return m.isClose(); }, kWait);
        ASSERT_TRUE(close);
        EXPECT_EQ(close->closeStatus(), 1000);
        EXPECT_EQ(close->closeReason(), "");
    }

    server.setAnswerCloseFrames(false);
    {
        // Unanswered: the connection stays open, the next frame is ours.
        auto client = registered(server, "App4");
        client->ws().shutdown(Poco::Net::WebSocket::WS_ENDPOINT_GOING_AWAY, "bye");
        ASSERT_TRUE(server.waitForMessage("App4", [](const Message& m) { return m.isClose(); }, kWait));
        ASSERT_TRUE(server.push("App4", "still here"));
        // An echoed close would have arrived first and failed this comparison.
        EXPECT_EQ(client->frame().payload, "still here");
        // The close is message 0 because the registration is stored separately.
        EXPECT_EQ(server.messages("App4").at(0).closeReason(), "bye");
    }
    // The client was destroyed at the end of the block. That ends the TCP connection, which the
    // server has to notice without a close handshake.
    ASSERT_TRUE(server.waitForDisconnect("App4", kWait));
}

TEST(FakeMmiServer, DropResetsTheConnectionClosePlainlyEndsItInOrder)
{
    FakeMmiServer server;
    auto reset = registered(server, "App1");
    auto plain = registered(server, "App2");
    ASSERT_TRUE(server.drop("App1"));
    EXPECT_FALSE(server.connections().at(0).open);
    // A reset surfaces as an exception in the client, whereas an orderly end of the stream reads
    // as an empty frame with flags 0, as for App2 below.
    EXPECT_THROW(reset->frame(), Poco::Net::ConnectionResetException);

    ASSERT_TRUE(server.closePlainly("App2"));
    EXPECT_FALSE(server.connections().at(1).open);
    const Frame end = plain->frame();  // end of stream, no close frame
    EXPECT_EQ(end.flags, 0);
    EXPECT_EQ(end.payload, "");

    server.setConnectionWait(100ms);
    // App2 has been on record, but its connection is closed by now, so there is nothing left to
    // close and the call fails like one for an unknown name.
    EXPECT_FALSE(server.closePlainly("App2"));
    EXPECT_FALSE(server.drop("Nobody"));
}

TEST(FakeMmiServer, RefusedHandshakesGet503AndAreCountedWhileOpenConnectionsGoOn)
{
    FakeMmiServer server;
    auto open = registered(server, "App1");
    server.setRefuseConnections(true);
    for (int i = 0; i < 2; ++i)
    {
        try
        {
            Client refused(server.port());
            ADD_FAILURE() << "a handshake was answered while connections are refused";
        }
        catch (const Poco::Net::WebSocketException& e)
        {
            // POCO uses this code when the HTTP answer does not switch protocols. It proves that
            // an answer came, unlike a failure to connect.
            EXPECT_EQ(e.code(), Poco::Net::WebSocket::WS_ERR_NO_HANDSHAKE);
        }
    }
    EXPECT_TRUE(server.waitForRefusedConnections(2, kWait));
    EXPECT_EQ(server.refusedConnectionCount(), 2u);
    // Refused handshakes have a counter of their own and do not enter the connection list.
    EXPECT_EQ(server.connectionCount(), 1u);
    ASSERT_TRUE(server.push("App1", "still served"));
    EXPECT_EQ(open->frame().payload, "still served");

    server.setRefuseConnections(false);
    auto later = registered(server, "App2");
    EXPECT_EQ(server.refusedConnectionCount(), 2u);
    // The count must stay at two, so this wait is meant to run out and is kept short.
    EXPECT_FALSE(server.waitForRefusedConnections(3, 10ms));
}

TEST(FakeMmiServer, StopEndsEveryConnectionEvenMidFrameAndRestartsOnTheSamePort)
{
    FakeMmiServer server;
    const auto port = server.port();
    auto idle = registered(server, "Idle");
    // Half a frame: the server's thread for this connection waits inside a frame.
    std::string answer;
    Poco::Net::StreamSocket half = rawClient(server, answer);
    // A whole registration followed by part of a second frame. That frame has 6 + 5 = 11 bytes and
    // 8 are sent, so its header and "ab" arrive and three bytes stay outstanding.
    const std::string bytes = maskedFrame("QVZIZUdad_Half") + maskedFrame("abcde").substr(0, 8);
    half.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_TRUE(server.waitForRegistration("Half", kWait));
    // Leaves an answer pending when the server stops, so stop() would hang here if it waited for
    // delayed answers.
    server.setAnswer("X", Answer::standard().after(std::chrono::hours(1)));  // never due
    idle->send(rq("Idle", R"({"method": {"name": "X","appId": "Idle"}})"));
    // The request has to be on record before stop(), otherwise no delayed answer would be pending
    // yet.
    ASSERT_TRUE(server.waitForRequest("Idle", "X", kWait));

    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.openConnectionCount(), 0u);
    EXPECT_EQ(idle->frame().flags, 0);  // end of stream, no close frame
    char byte = 0;
    // Zero bytes means an orderly end of the stream, even though the server was waiting in the
    // middle of a frame.
    EXPECT_EQ(half.receiveBytes(&byte, 1), 0);
    // The port number can still be read after stop(), but nobody listens on it.
    EXPECT_THROW(Client{server.port()}, Poco::Net::NetException);
    server.stop();  // twice is harmless

    server.start();
    EXPECT_EQ(server.port(), port);
    auto again = registered(server, "Idle");
    // Idle, Half and the new Idle: the record continues across stop() and start(), and the failed
    // attempt above is not in it.
    EXPECT_EQ(server.connectionCount(), 3u);
    server.restart();
    EXPECT_EQ(again->frame().flags, 0);
    auto third = registered(server, "Idle");
    EXPECT_EQ(server.connectionCount(), 4u);
}

TEST(FakeMmiServer, StopWithDisconnectClosesEachConnectionWithDisconnect)
{
    FakeMmiServer server;
    auto app1 = registered(server, "App1");
    auto app2 = registered(server, "App2");
    // Runs on its own thread so that this one can read the close frames and close the clients
    // while the server is stopping.
    std::thread stopper([&] { server.stopWithDisconnect(); });
    for (Client* client : {app1.get(), app2.get()})
    {
        const Frame f = client->frame();
        EXPECT_EQ(f.flags, 0x88);
        EXPECT_EQ(f.payload, std::string("\x03\xe8", 2) + "Disconnect");
        // Closes the socket without a close frame, so the server has to be content with the end of
        // the TCP stream.
        client->ws().close();  // as the library does: no close frame in answer
    }
    stopper.join();
    EXPECT_FALSE(server.running());
}

TEST(FakeMmiServer, HoldsMoreConnectionsThanPocosDefaultPool)
{
    FakeMmiServer server;
    std::vector<std::unique_ptr<Client>> clients;
    // POCO's default thread pool has at most 16 threads, so 40 clients held open together need a
    // larger one if connections keep a thread.
    for (int i = 0; i < 40; ++i)
        clients.push_back(std::make_unique<Client>(server.port(), "App" + std::to_string(i)));
    ASSERT_TRUE(server.waitForOpenConnections(40, kWait));
    ASSERT_TRUE(server.waitForRegistration("App39", kWait));
    // The oldest connection must still be served with all the others open.
    ASSERT_TRUE(server.push("App0", "first"));
    EXPECT_EQ(clients[0]->frame().payload, "first");
    clients.clear();
    EXPECT_TRUE(server.waitForOpenConnections(0, kWait));
}

TEST(FakeMmiServer, RunsInAProcessOfItsOwnDrivenByCommands)
{
    // The server runs in another process, so the test steers it with one-line commands and reads
    // one reply for each; "OK" may be followed by values, and failures begin with "ERR".
    qvztest::FakeMmiServerProcess process;
    ASSERT_NE(process.port(), 0);

    Client client(process.port(), "App1");
    EXPECT_EQ(process.command("wait-registration App1 5000"), "OK");
    EXPECT_EQ(process.command("count"), "OK 1 1");

    // The text after the application name is taken to the end of the command, blanks included, as
    // the JSON here needs.
    EXPECT_EQ(process.command("push App1 UserAction|{\"method\": {\"appId\": \"App1\"}}"), "OK");
    EXPECT_EQ(client.message(), "UserAction|{\"method\": {\"appId\": \"App1\"}}");
    client.send(rq("App1", R"({"method": {"name": "SHOWMSG","appId": "App1"}})"));
    EXPECT_EQ(client.message(), R"(ACK|{"method": {"name": "SHOWMSG","appId": "App1"}})");
    EXPECT_EQ(process.command("answer SHOWMSG ACK|x"), "OK");
    client.send(rq("App1", R"({"method": {"name": "SHOWMSG","appId": "App1"}})"));
    EXPECT_EQ(client.message(), "ACK|x");
    EXPECT_EQ(process.command("ping App1 x y"), "OK");
    Frame f = client.frame();
    EXPECT_EQ(f.flags, 0x89);
    EXPECT_EQ(f.payload, "x y");
    EXPECT_EQ(process.command("pong App1"), "OK");
    f = client.frame();
    EXPECT_EQ(f.flags, 0x8a);
    EXPECT_EQ(f.payload, "");

    EXPECT_EQ(process.command("handshakes silent"), "OK");
    // The constructor blocks until the held handshake is released by the commands below.
    std::future<std::unique_ptr<Client>> held =
        std::async(std::launch::async, [&] { return std::make_unique<Client>(process.port(), "App2"); });
    EXPECT_EQ(process.command("wait-held 1 5000"), "OK");
    EXPECT_EQ(process.command("handshakes answer"), "OK");
    EXPECT_EQ(process.command("release-handshakes"), "OK");
    EXPECT_EQ(process.command("wait-registration App2 5000"), "OK");
    EXPECT_EQ(process.command("wait-held 0 5000"), "OK");
    // get() hands over the client and reset() destroys it. Its connection has to end for the wait
    // for zero open connections near the end to succeed.
    held.get().reset();

    EXPECT_EQ(process.command("refuse on"), "OK");
    EXPECT_THROW(Client{process.port()}, Poco::Net::WebSocketException);
    EXPECT_EQ(process.command("wait-refused 1 5000"), "OK");
    EXPECT_EQ(process.command("refuse off"), "OK");
    Client plain(process.port(), "App3");
    EXPECT_EQ(process.command("wait-registration App3 5000"), "OK");
    EXPECT_EQ(process.command("close-plain App3"), "OK");
    EXPECT_EQ(plain.frame().flags, 0);

    // Late answers: the request is not answered at once, but after the delay.
    EXPECT_EQ(process.command("answer-after SHOWWINDOW 300"), "OK");
    // With a text after the delay that text is sent, without one the standard answer. This also
    // replaces the "ACK|x" set for SHOWMSG before.
    EXPECT_EQ(process.command("answer-after SHOWMSG 300 ACK|late"), "OK");
    // Taken before the request is sent, so the measured time cannot be shorter than the server's
    // delay. There is no upper bound, which keeps a slow machine from failing the test.
    const auto sent = std::chrono::steady_clock::now();
    client.send(rq("App1", R"({"method": {"name": "SHOWWINDOW","appId": "App1","WndId": "3"}})"));
    EXPECT_EQ(client.message(), R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "App1","WndId": "3"}})");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
    client.send(rq("App1", R"({"method": {"name": "SHOWMSG","appId": "App1"}})"));
    EXPECT_EQ(client.message(), "ACK|late");

    EXPECT_EQ(process.command("close App1 Disconnect"), "OK");
    EXPECT_EQ(client.frame().payload, std::string("\x03\xe8", 2) + "Disconnect");
    // Ends the TCP connection from the client's side, which the disconnect wait below depends on.
    client.ws().close();
    EXPECT_EQ(process.command("wait-disconnect App1 5000"), "OK");
    // App2 was destroyed, App3 was closed by the server and App1 was closed above, so no
    // connection may be left.
    EXPECT_EQ(process.command("wait-open 0 5000"), "OK");
    EXPECT_EQ(process.command("wait-registration Nobody 10"), "ERR timeout");
    // Compares the first three characters, so the wording of the error is free.
    EXPECT_EQ(process.command("no such command").compare(0, 3, "ERR"), 0);
    EXPECT_EQ(process.command("stop"), "OK");
    // The process must still take commands after "stop": that command ends the server, not the
    // process.
    EXPECT_EQ(process.command("start"), "OK");
}

} // namespace
