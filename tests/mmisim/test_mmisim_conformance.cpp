// mmi-sim's server against the protocols it speaks, byte by byte: which
// HTTP requests it answers and how, which handshakes it accepts, and a
// table of WebSocket frame cases with the outcome the WebSocket protocol
// asks of a server for each (framing, pings and pongs, reserved bits,
// opcodes, fragmentation, close frames, limits). Text that is not UTF-8 is
// no case: mmi-sim reads it as Latin-1, as the library may send it.
#include "MmiSimTesting.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace qvztest;
using namespace std::chrono_literals;

const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// An upgrade on "/ws" as the library sends it.
const std::string kUpgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: " + kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n";

// The bytes of one client frame: `first` is the first header byte (FIN,
// reserved bits, opcode), the payload masked unless `masked` is false.
std::string frame(int first, const std::string& payload, bool masked = true)
{
    std::string bytes(1, static_cast<char>(first));
    const int maskBit = masked ? 0x80 : 0;
    const std::uint64_t size = payload.size();
    if (size < 126)
        bytes += static_cast<char>(maskBit | static_cast<int>(size));
    else if (size < 65536)
    {
        bytes += static_cast<char>(maskBit | 126);
        bytes += static_cast<char>(size >> 8);
        bytes += static_cast<char>(size & 0xff);
    }
    else
    {
        bytes += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes += static_cast<char>((size >> shift) & 0xff);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked)
        bytes.append(mask, 4);
    const std::size_t start = bytes.size();
    bytes += payload;
    if (masked)
        for (std::size_t i = 0; i < payload.size(); ++i)
            bytes[start + i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    return bytes;
}

// Only a header, announcing `size` bytes that never come.
std::string header(int first, std::uint64_t size)
{
    std::string bytes(1, static_cast<char>(first));
    bytes += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes += static_cast<char>((size >> shift) & 0xff);
    return bytes + std::string("\x12\x34\x56\x78", 4);
}

std::string closePayload(int status, const std::string& reason = "")
{
    return std::string{static_cast<char>(status >> 8), static_cast<char>(status & 0xff)} + reason;
}

// A TCP connection that speaks HTTP and WebSocket by hand.
class Wire
{
public:
    explicit Wire(std::uint16_t port) : socket(Poco::Net::SocketAddress("127.0.0.1", port))
    {
        socket.setReceiveTimeout(Poco::Timespan(10, 0));
    }

    void send(const std::string& bytes)
    {
        for (std::size_t done = 0; done < bytes.size();)
            done += static_cast<std::size_t>(
                socket.sendBytes(bytes.data() + done, static_cast<int>(bytes.size() - done)));
    }
    // The response's head (status line and headers), at most 10 s.
    std::string head()
    {
        std::string text;
        char c = 0;
        while (text.find("\r\n\r\n") == std::string::npos && socket.receiveBytes(&c, 1) == 1)
            text += c;
        return text;
    }
    // A WebSocket on "/ws" registered as `app`.
    void open(const std::string& app)
    {
        send(kUpgrade);
        ASSERT_EQ(0u, head().rfind("HTTP/1.1 101", 0));
        send(frame(0x81, "QVZIZUdad_" + app));
    }

    struct Received
    {
        int first = -1;  // -1: the connection ended (or nothing came in time)
        std::string payload;
    };
    // The next frame from the server, within `timeout`.
    Received next(std::chrono::milliseconds timeout = 10s)
    {
        socket.setReceiveTimeout(Poco::Timespan(static_cast<long>(timeout.count()) * 1000));
        Received received;
        unsigned char h[2];
        std::string extended;
        if (!exactly(reinterpret_cast<char*>(h), 2))
            return received;
        std::uint64_t size = h[1] & 0x7f;
        const int extra = size == 126 ? 2 : size == 127 ? 8 : 0;
        std::string bytes(static_cast<std::size_t>(extra), '\0');
        if (!exactly(&bytes[0], bytes.size()))
            return received;
        if (extra > 0)
            size = 0;
        for (const char b : bytes)
            size = (size << 8) | static_cast<unsigned char>(b);
        received.payload.resize(static_cast<std::size_t>(size));
        if (!exactly(&received.payload[0], received.payload.size()))
            return received;
        received.first = h[0];
        return received;
    }
    // Whether the server ends the connection (after what it sent) within
    // 10 s, by a FIN rather than a reset.
    bool endsCleanly()
    {
        try
        {
            for (;;)
            {
                char sink[4096];
                socket.setReceiveTimeout(Poco::Timespan(10, 0));
                if (socket.receiveBytes(sink, sizeof sink) <= 0)
                    return true;
            }
        }
        catch (const Poco::Exception&)
        {
            return false;
        }
    }

private:
    bool exactly(char* data, std::size_t size)
    {
        try
        {
            for (std::size_t done = 0; done < size;)
            {
                const int n = socket.receiveBytes(data + done, static_cast<int>(size - done));
                if (n <= 0)
                    return false;
                done += static_cast<std::size_t>(n);
            }
            return true;
        }
        catch (const Poco::Exception&)
        {
            return false;
        }
    }

    Poco::Net::StreamSocket socket;
};

// The status line of the answer to a raw request.
std::string statusLine(std::uint16_t port, const std::string& requestText)
{
    Wire wire(port);
    wire.send(requestText);
    const std::string head = wire.head();
    return head.substr(0, head.find("\r\n"));
}

class MmiSimConformance : public ::testing::Test
{
protected:
    void SetUp() override { server.start(); }

    mmisim::C_Server server{[] {
        mmisim::C_ServerOptions options = quietOnAFreePort();
        options.allowedHosts = {"sim.example"};
        return options;
    }()};
};

// A request the server answers, of exactly `size` bytes.
std::string requestOf(std::size_t size)
{
    const std::string base = request("F", R"("name": "CheckApplicationCreated","appId": "F","pad": "")");
    return request("F", R"("name": "CheckApplicationCreated","appId": "F","pad": ")" +
                            std::string(size - base.size(), 'x') + "\"");
}

const std::string kAnswer =
    R"(CheckApplicationCreated|{"method": {"name": "CheckApplicationCreated","appId": "F","isAppCreated": 0}})";

TEST_F(MmiSimConformance, EveryPathAnswersOnlyToItsOwnHostNames)
{
    const std::string port = std::to_string(server.port());
    const struct
    {
        const char* path;
        std::string host;
        const char* status;
    } cases[] = {
        {"/state", "127.0.0.1:" + port, "200"},
        {"/state", "localhost:" + port, "200"},
        {"/state", "[::1]:" + port, "200"},
        {"/state", "sim.example:" + port, "200"},  // --allowed-host
        {"/state", "SIM.example", "200"},
        // A foreign page's name, rebound to this machine.
        {"/state", "evil.example:" + port, "403"},
        {"/state", "sim.example.evil.example", "403"},
        {"/page/", "evil.example:" + port, "403"},
        {"/page/app.js", "evil.example", "403"},
        {"/", "evil.example", "403"},
        {"/control", "evil.example", "403"},
        {"/page/", "localhost:" + port, "200"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string("HTTP/1.1 ") + c.status,
                  statusLine(server.port(), std::string("GET ") + c.path + " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n")
                      .substr(0, 12))
            << c.path << " " << c.host;
    EXPECT_EQ("HTTP/1.0 403", statusLine(server.port(), "GET /state HTTP/1.0\r\n\r\n").substr(0, 12));  // no Host
}

TEST_F(MmiSimConformance, EveryAnswerForbidsFramingAndSniffing)
{
    for (const char* path : {"/page/", "/page/app.js", "/state", "/nothing", "/"})
    {
        Wire wire(server.port());
        wire.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string head = wire.head();
        EXPECT_NE(std::string::npos,
                  head.find("\r\nContent-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n"))
            << path << "\n" << head;
        EXPECT_NE(std::string::npos, head.find("\r\nX-Frame-Options: DENY\r\n")) << path;
        EXPECT_NE(std::string::npos, head.find("\r\nX-Content-Type-Options: nosniff\r\n")) << path;
    }
}

TEST_F(MmiSimConformance, OnlyHttp10And11AndOnlyProperWebSocketHandshakesAreAnswered)
{
    const auto upgrade = [](const std::string& method, const std::string& version, const std::string& key,
                            const std::string& wsVersion) {
        return method + " /ws " + version + "\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
               "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: " + wsVersion +
               "\r\nContent-Length: 0\r\n\r\n";
    };
    const struct
    {
        std::string request;
        const char* status;
    } cases[] = {
        {"GET /state HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 505"},
        {"GET /state HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 505"},
        {"GET /state HTTP/0.9\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 505"},
        {"GET /state HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.0 200"},
        {upgrade("GET", "HTTP/1.1", kKey, "13"), "HTTP/1.1 101"},
        {upgrade("POST", "HTTP/1.1", kKey, "13"), "HTTP/1.1 405"},
        {upgrade("PUT", "HTTP/1.1", kKey, "13"), "HTTP/1.1 405"},
        {upgrade("GET", "HTTP/1.0", kKey, "13"), "HTTP/1.0 400"},
        {upgrade("GET", "HTTP/1.1", "x", "13"), "HTTP/1.1 400"},
        {upgrade("GET", "HTTP/1.1", "", "13"), "HTTP/1.1 400"},
        {upgrade("GET", "HTTP/1.1", "dGhlIHNhbXBsZSBub25jZQ", "13"), "HTTP/1.1 400"},    // no padding
        {upgrade("GET", "HTTP/1.1", "dGhlIHNhbXBsZSBub25jZSE=", "13"), "HTTP/1.1 400"},  // 17 bytes
        {upgrade("GET", "HTTP/1.1", "dGhlIHNhbXBsZSBub25j*Q==", "13"), "HTTP/1.1 400"},
        {upgrade("GET", "HTTP/1.1", kKey, "8"), "HTTP/1.1 426"},
        {upgrade("GET", "HTTP/1.1", kKey, ""), "HTTP/1.1 426"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.status, statusLine(server.port(), c.request).substr(0, 12)) << c.request;

    Wire wire(server.port());
    wire.send(upgrade("GET", "HTTP/1.1", kKey, "8"));
    EXPECT_NE(std::string::npos, wire.head().find("\r\nSec-WebSocket-Version: 13\r\n"));
}

// What the server does with a sequence of frames sent on a registered
// connection.
enum class Outcome
{
    Answer,  // the request is answered and the connection goes on
    Pong,    // a pong with the ping's payload, and the connection goes on
    Ignore,  // nothing comes, and a request after it is answered
    Echo,    // the close is answered with the same status; the connection ends
    Fail     // a close frame with `status`; the connection ends
};

struct FrameCase
{
    FrameCase(const char* caseName, std::vector<std::string> caseFrames, Outcome caseOutcome, int caseStatus = 0,
              std::string casePong = {})
        : name(caseName), frames(std::move(caseFrames)), outcome(caseOutcome), status(caseStatus),
          pong(std::move(casePong))
    {
    }
    const char* name;
    std::vector<std::string> frames;
    Outcome outcome;
    int status;        // for Echo and Fail
    std::string pong;  // for Pong
};

std::vector<FrameCase> frameCases()
{
    const std::string req = requestOf(200);
    const std::string big = std::string(64 * 1024 * 1024 + 1, 'x');
    std::vector<FrameCase> cases = {
        // Framing.
        {"1.1 text of 125 bytes", {frame(0x81, requestOf(125))}, Outcome::Answer},
        {"1.1 text of 126 bytes", {frame(0x81, requestOf(126))}, Outcome::Answer},
        {"1.1 text of 65535 bytes", {frame(0x81, requestOf(65535))}, Outcome::Answer},
        {"1.1 text of 65536 bytes", {frame(0x81, requestOf(65536))}, Outcome::Answer},
        {"1.1 empty text (no request)", {frame(0x81, "")}, Outcome::Ignore},
        {"1.2 binary (no request)", {frame(0x82, req)}, Outcome::Ignore},
        {"1.2 empty binary", {frame(0x82, "")}, Outcome::Ignore},
        {"unmasked text", {frame(0x81, req, false)}, Outcome::Fail, 1002},
        {"unmasked ping", {frame(0x89, "p", false)}, Outcome::Fail, 1002},
        // Pings and pongs.
        {"2.1 empty ping", {frame(0x89, "")}, Outcome::Pong, 0, ""},
        {"2.2 ping with text", {frame(0x89, "Hello")}, Outcome::Pong, 0, "Hello"},
        {"2.3 ping with binary", {frame(0x89, std::string("\x00\xff\xfe\xfd", 4))}, Outcome::Pong, 0,
         std::string("\x00\xff\xfe\xfd", 4)},
        {"2.4 ping of 125 bytes", {frame(0x89, std::string(125, 'p'))}, Outcome::Pong, 0, std::string(125, 'p')},
        {"2.5 ping of 126 bytes", {frame(0x89, std::string(126, 'p'))}, Outcome::Fail, 1002},
        {"2.6 unsolicited pong", {frame(0x8a, "x")}, Outcome::Ignore},
        {"2.7 empty unsolicited pong", {frame(0x8a, "")}, Outcome::Ignore},
        // Reserved bits.
        {"3.1 text with RSV1", {frame(0xc1, req)}, Outcome::Fail, 1002},
        {"3.2 text with RSV2", {frame(0xa1, req)}, Outcome::Fail, 1002},
        {"3.3 text with RSV3", {frame(0x91, req)}, Outcome::Fail, 1002},
        {"3.4 binary with RSV1 and RSV3", {frame(0xd2, "b")}, Outcome::Fail, 1002},
        {"3.5 ping with all three", {frame(0xf9, "p")}, Outcome::Fail, 1002},
        {"3.6 continuation with RSV1", {frame(0x01, req.substr(0, 5)), frame(0xc0, req.substr(5))}, Outcome::Fail,
         1002},
        // Fragmentation.
        {"5.1 fragmented ping", {frame(0x09, "pi"), frame(0x80, "ng")}, Outcome::Fail, 1002},
        {"5.2 fragmented pong", {frame(0x0a, "po"), frame(0x80, "ng")}, Outcome::Fail, 1002},
        {"5.3 text in two fragments", {frame(0x01, req.substr(0, 7)), frame(0x80, req.substr(7))}, Outcome::Answer},
        {"5.4 text in three fragments, the last empty",
         {frame(0x01, req.substr(0, 7)), frame(0x00, req.substr(7)), frame(0x80, "")},
         Outcome::Answer},
        {"5.5 a ping between fragments",
         {frame(0x01, req.substr(0, 7)), frame(0x89, "between"), frame(0x80, req.substr(7))},
         Outcome::Pong,
         0,
         "between"},
        {"5.6 a continuation with no message begun", {frame(0x80, req)}, Outcome::Fail, 1002},
        {"5.7 an unfinished continuation with no message begun", {frame(0x00, req)}, Outcome::Fail, 1002},
        {"5.8 a new text inside a message", {frame(0x01, req.substr(0, 7)), frame(0x81, req)}, Outcome::Fail, 1002},
        {"5.9 a binary inside a text", {frame(0x01, req.substr(0, 7)), frame(0x82, "b")}, Outcome::Fail, 1002},
        {"5.10 binary in fragments (no request)", {frame(0x02, "a"), frame(0x00, "b"), frame(0x80, "c")},
         Outcome::Ignore},
        // Close frames: a status an endpoint may send is echoed.
        {"7.1 close without status", {frame(0x88, "")}, Outcome::Echo, 1000},
        {"7.3 close of one byte", {frame(0x88, "\x03")}, Outcome::Fail, 1002},
        {"7.3 close with a reason", {frame(0x88, closePayload(1000, "Bye"))}, Outcome::Echo, 1000},
        {"7.3 close with a reason of 123 bytes", {frame(0x88, closePayload(1000, std::string(123, 'r')))},
         Outcome::Echo, 1000},
        {"7.3 close with a reason of 124 bytes", {frame(0x88, closePayload(1000, std::string(124, 'r')))},
         Outcome::Fail, 1002},
        {"7.5 close with a reason that is not UTF-8", {frame(0x88, closePayload(1000, "\xce\xba\xe1\xbd"))},
         Outcome::Fail, 1007},
        {"7.1 a request after the close", {frame(0x88, closePayload(1000)), frame(0x81, req)}, Outcome::Echo, 1000},
        // Limits.
        {"9.1 request of 4 MiB", {frame(0x81, requestOf(4 * 1024 * 1024))}, Outcome::Answer},
        {"9.1 one frame above 64 MiB, header only", {header(0x81, big.size())}, Outcome::Fail, 1009},
        {"9.1 one frame above 64 MiB", {frame(0x81, big)}, Outcome::Fail, 1009},
        {"9.2 a message above 64 MiB in two frames",
         {frame(0x01, big.substr(0, big.size() / 2)), frame(0x80, big.substr(big.size() / 2))},
         Outcome::Fail,
         1009},
        {"frame length with its top bit set", {header(0x81, 0x8000000000000000ull)}, Outcome::Fail, 1002},
    };
    // Opcodes.
    for (const int opcode : {3, 4, 5, 6, 7, 0xb, 0xc, 0xd, 0xe, 0xf})
        cases.push_back({"4 reserved opcode", {frame(0x80 | opcode, "r")}, Outcome::Fail, 1002});
    cases.push_back({"4 reserved opcode, unfinished", {frame(0x03, "r")}, Outcome::Fail, 1002});
    // Close statuses: the ones an endpoint may send (1012 to 1014 are
    // registered since) and the ones it may not.
    for (const int status : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000, 3999,
                             4000, 4999})
        cases.push_back({"7.7 valid close status", {frame(0x88, closePayload(status))}, Outcome::Echo, status});
    for (const int status : {0, 999, 1004, 1005, 1006, 1015, 1016, 1100, 2000, 2999, 5000, 65535})
        cases.push_back({"7.9 invalid close status", {frame(0x88, closePayload(status))}, Outcome::Fail, 1002});
    return cases;
}

int statusOf(const std::string& payload)
{
    return payload.size() < 2 ? -1
                              : (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
}

TEST_F(MmiSimConformance, EachFrameCaseGetsTheProtocolsOutcome)
{
    for (const FrameCase& c : frameCases())
    {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.status));
        Wire wire(server.port());
        wire.open("F");
        for (const std::string& bytes : c.frames)
            wire.send(bytes);
        switch (c.outcome)
        {
        case Outcome::Answer:
        {
            const Wire::Received answer = wire.next();
            EXPECT_EQ(0x81, answer.first);
            EXPECT_EQ(kAnswer, answer.payload);
            break;
        }
        case Outcome::Pong:
        {
            const Wire::Received pong = wire.next();
            EXPECT_EQ(0x8a, pong.first);
            EXPECT_EQ(c.pong, pong.payload);
            break;
        }
        case Outcome::Ignore:
            EXPECT_EQ(-1, wire.next(200ms).first);
            break;
        case Outcome::Echo:
        case Outcome::Fail:
        {
            const Wire::Received close = wire.next();
            EXPECT_EQ(0x88, close.first);
            EXPECT_EQ(c.status, statusOf(close.payload));
            if (c.outcome == Outcome::Fail)
                wire.send(frame(0x88, closePayload(1000)));
            EXPECT_TRUE(wire.endsCleanly());
            continue;
        }
        }
        // The connection goes on.
        wire.send(frame(0x81, requestOf(200)));
        const Wire::Received after = wire.next();
        EXPECT_EQ(0x81, after.first);
        EXPECT_EQ(kAnswer, after.payload);
    }
}

// After the close for a missing registration, nothing the connection sends
// is read as a registration or a request.
TEST_F(MmiSimConformance, NothingAfterTheClosingOfAnUnregisteredConnectionIsRead)
{
    Wire wire(server.port());
    wire.send(kUpgrade);
    ASSERT_EQ(0u, wire.head().rfind("HTTP/1.1 101", 0));
    wire.send(frame(0x81, requestOf(200)));
    const Wire::Received close = wire.next();
    EXPECT_EQ(0x88, close.first);
    EXPECT_EQ(1008, statusOf(close.payload));
    wire.send(frame(0x81, "QVZIZUdad_Late"));
    wire.send(frame(0x81, request("superviseur", R"("name": "CREATEAPPWITHTITLE","appId": "Late","title": "T")")));
    wire.send(frame(0x88, closePayload(1000)));
    EXPECT_EQ(-1, wire.next(5s).first);  // the connection ends, with no answer
    server.model().read([&] { EXPECT_EQ(nullptr, server.model().findApp("Late")); });
}

// What a client sends right behind its handshake, in the same packet, is
// read as frames.
TEST_F(MmiSimConformance, FramesSentWithTheHandshakeAreRead)
{
    Wire wire(server.port());
    wire.send(kUpgrade + frame(0x81, "QVZIZUdad_F") + frame(0x81, requestOf(200)));
    ASSERT_EQ(0u, wire.head().rfind("HTTP/1.1 101", 0));
    const Wire::Received answer = wire.next();
    EXPECT_EQ(kAnswer, answer.payload);
}

// A \u escape of half a surrogate pair, which a JSON parser may refuse, is
// read as U+FFFD: the request is answered, not left to the host's time-out.
TEST_F(MmiSimConformance, ARequestWithALoneSurrogateIsAnswered)
{
    const struct
    {
        const char* title;
        const char* read;
    } cases[] = {
        {R"(a\ud800b)", "a\xef\xbf\xbd" "b"},
        {R"(a\udc00)", "a\xef\xbf\xbd"},
        {R"(\ud800\u0041)", "\xef\xbf\xbd" "A"},
        {R"(\udbff)", "\xef\xbf\xbd"},
        {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},  // a pair stays
        {R"(\\ud800)", "\\ud800"},                // no escape
    };
    for (const auto& c : cases)
    {
        Wire wire(server.port());
        wire.open("S");
        const std::string members = R"("name": "CREATEAPPWITHTITLE","appId": "S","title": ")";
        wire.send(frame(0x81, request("superviseur", members + c.title + "\"")));
        const Wire::Received answer = wire.next(5s);
        EXPECT_EQ(R"(ACK|{"method": {"name": "CREATEAPPWITHTITLE","appId": "S"}})", answer.payload) << c.title;
        server.model().read([&] {
            const mmisim::C_Application* app = server.model().findApp("S");
            ASSERT_NE(nullptr, app) << c.title;
            EXPECT_EQ(c.read, app->title) << c.title;
        });
    }
}

// A binary message on the page socket is ignored whole, its continuations
// too; the next command is the page's.
TEST_F(MmiSimConformance, APageSocketIgnoresABinaryMessageInFragments)
{
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
    RawClient page(server.port(), "", "/page/socket", {{"Origin", own}});
    page.sendFrame(R"({"op": "reset", )", Poco::Net::WebSocket::FRAME_OP_BINARY);
    page.sendFrame(R"("tag": "binary"})", Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_CONT);
    page.send(R"({"op": "reset", "tag": "text"})");
    std::string result;
    for (int i = 0; i < 20 && result.empty(); ++i)
    {
        const std::optional<RawMessage> message = page.receive();
        if (!message)
            break;
        if (message->text.find("\"kind\":\"result\"") != std::string::npos)
            result = message->text;
    }
    EXPECT_EQ(R"({"kind":"result","tag":"text","ok":true,"error":""})", result);
}

} // namespace
