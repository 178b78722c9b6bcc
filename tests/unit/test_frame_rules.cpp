// Frames the server sends, held against RFC 6455, in the sections of the
// Autobahn test suite (1 framing, 2 pings and pongs, 3 reserved bits, 4
// opcodes, 5 fragmentation, 7 close handling, 9 limits). A frame that breaks
// a rule fails the connection: a close frame of status 1002 goes back, one
// ERROR line names the rule, and the connection ends as a lost server's
// does. Section 6 (UTF-8) is not held against the server: a text of Latin-1
// bytes is read as it is.
#include "C_ConnectionHandler.h"
#include "C_WebSocketClient.h"
#include "FakeMmiServer.h"
#include "LogCapture.h"
#include "TransportTesting.h"
#include "WebSocketBackEndTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qvztest::ConnectionInfo;
using qvztest::FakeMmiServer;
using qvztest::Message;

// Upper bound for the waits on the fake server and on the futures below. The end of a connection
// in the row test has its own, shorter limit of 2 s.
const auto kWait = 5s;

// The flags are the whole first byte of the frame: 0x80 marks the final fragment, 0x70 covers the
// three reserved bits, and the low four bits are the opcode. So 0x81 is a whole text, 0x01 the
// first fragment of one, 0x00 a middle fragment and 0x80 the last.
std::string frame(int flags, const std::string& payload)
{
    return FakeMmiServer::frame(flags, payload);
}

// RFC 6455 lets only the client mask, so a masked frame from the server breaks a rule whatever its
// opcode or payload. The first byte is built as for an unmasked frame.
std::string masked(int flags, const std::string& payload)
{
    return FakeMmiServer::maskedFrame(flags, payload);
}

// A close frame with this status and reason.
std::string closeFrame(unsigned status, const std::string& reason = "")
{
    // The status goes first in network byte order: 1000 is 0x03E8 and becomes the bytes 03 E8. The
    // braces build a string of exactly two characters, so status 0 still gives two zero bytes and
    // not an empty payload. The reason adds to these two, so 123 bytes of reason reach the 125 a
    // control frame may carry and 124 exceed it.
    return frame(0x88, std::string{static_cast<char>(status >> 8), static_cast<char>(status & 0xff)} + reason);
}

// A text of `frames` fragments of `size` bytes each.
std::string fragments(std::size_t frames, std::size_t size)
{
    std::string bytes;
    // Only the first fragment carries the text opcode and only the last the final bit: three
    // frames start with 0x01, 0x00 and 0x80. A single frame is both first and last and gets 0x81,
    // an ordinary whole text.
    for (std::size_t i = 0; i < frames; ++i)
        bytes += frame((i == 0 ? 0x01 : 0x00) | (i + 1 == frames ? 0x80 : 0), std::string(size, 'f'));
    return bytes;
}

std::string repeated(std::size_t times, const std::string& bytes)
{
    std::string all;
    for (std::size_t i = 0; i < times; ++i)
        all += bytes;
    return all;
}

// Kept apart from the rule because the close frame's reason carries the rule alone, while the
// ERROR line has this text before it. Rows that must not fail are checked for the absence of any
// ERROR line with this prefix.
const std::string kProtocolError = "Protocol error from the server: ";

// What the library does with the bytes of a row.
enum class Outcome
{
    StaysOpen,  // a following acknowledgement reaches its waiter
    Ends,       // the connection ends as it always has, no close frame sent back
    Fails,      // a close frame 1002 with the rule, the ERROR line, the end
};

// One case of the table: the raw bytes the server pushes in one go and what the client must make
// of them.
struct Row
{
    // Not unique: the status rows share 7.7 or 7.9, so a failure is traced with the section and
    // the description together.
    const char* section;
    std::string what;
    // May hold several frames back to back. Payloads with a zero byte need the string constructor
    // that takes a length; from a plain literal, the ping of row 2.3 would end before its first
    // byte.
    std::string bytes;
    Outcome outcome;
    // Compared character for character with the close reason and the ERROR line, so a reworded
    // message in the library has to be changed here too. Left empty and not read for the other
    // outcomes.
    std::string rule;  // named by the ERROR line and the close frame's reason, when it fails
};

// The order counts a little: rows that stay open hand their connection on to the next row, and a
// row that ends it makes the next one connect again.
std::vector<Row> rows()
{
    // 125 bytes is both the longest payload of a control frame and the longest length that fits
    // the 7-bit field, so the same text serves the limit of texts and of pings.
    const std::string text125(125, 't');
    const auto o = Outcome::StaysOpen;
    const auto e = Outcome::Ends;
    const auto f = Outcome::Fails;
    // Some rows also fix which finding wins. An empty text alone reads as the server closing, but
    // a masked one (1.3.2), one with a reserved bit (3.8) or one inside a fragmented message
    // (5.17) must fail with its rule, so the frame rules have to be checked before the empty
    // payload is taken as an end.
    std::vector<Row> all = {
        // 1 Framing.
        {"1.1.1", "an empty text: read as the server closing", frame(0x81, ""), e, ""},
        {"1.1.2", "a text of 125 bytes", frame(0x81, text125), o, ""},
        {"1.1.3", "a text of 126 bytes (16-bit length)", frame(0x81, std::string(126, 't')), o, ""},
        {"1.1.4", "a text of 65535 bytes", frame(0x81, std::string(65535, 't')), o, ""},
        {"1.1.5", "a text of 65536 bytes (64-bit length)", frame(0x81, std::string(65536, 't')), o, ""},
        {"1.2.1", "a binary message, read as a text", frame(0x82, "bin\x01\x02"), o, ""},
        {"1.2.2", "a binary message of 65536 bytes", frame(0x82, std::string(65536, '\xfe')), o, ""},
        {"1.3.1", "a masked text", masked(0x81, "masked"), f, "masked frame (opcode 0x1)"},
        {"1.3.2", "a masked empty text", masked(0x81, ""), f, "masked frame (opcode 0x1)"},
        {"1.3.3", "a masked binary message of 126 bytes", masked(0x82, std::string(126, 'm')), f,
         "masked frame (opcode 0x2)"},
        // 6 (not held): texts that are not UTF-8 are read as Latin-1.
        {"6.x", "a text of Latin-1 bytes", frame(0x81, "Caf\xe9 \xff\xfe"), o, ""},
        {"6.x", "a fragmented text cut inside a UTF-8 sequence", frame(0x01, "Arr\xc3") + frame(0x80, "\xaat"), o,
         ""},

        // 2 Pings and pongs.
        {"2.1", "an empty ping", frame(0x89, ""), o, ""},
        {"2.2", "a ping of 125 bytes", frame(0x89, text125), o, ""},
        {"2.3", "a ping of binary bytes", frame(0x89, std::string("\x00\xff\xfe\x01", 4)), o, ""},
        {"2.4", "a ping of 126 bytes", frame(0x89, std::string(126, 'p')), f,
         "control frame (opcode 0x9) of 126 bytes, more than 125"},
        {"2.5", "an unasked pong", frame(0x8a, "unasked"), o, ""},
        {"2.6", "a pong of 126 bytes", frame(0x8a, std::string(126, 'p')), f,
         "control frame (opcode 0xA) of 126 bytes, more than 125"},
        {"2.7", "ten pings in a row", repeated(10, frame(0x89, "many")), o, ""},
        {"2.8", "a masked ping", masked(0x89, "ping"), f, "masked frame (opcode 0x9)"},
        {"2.9", "a masked pong", masked(0x8a, ""), f, "masked frame (opcode 0xA)"},

        // 3 Reserved bits.
        {"3.1", "RSV1 on a text", frame(0xc1, "rsv"), f, "reserved bits set without an extension (first byte 0xC1)"},
        {"3.2", "RSV2 on a text", frame(0xa1, "rsv"), f, "reserved bits set without an extension (first byte 0xA1)"},
        {"3.3", "RSV3 on a text", frame(0x91, "rsv"), f, "reserved bits set without an extension (first byte 0x91)"},
        {"3.4", "RSV1 and RSV3 on a ping", frame(0xd9, "rsv"), f,
         "reserved bits set without an extension (first byte 0xD9)"},
        {"3.5", "all three on a binary message", frame(0xf2, "rsv"), f,
         "reserved bits set without an extension (first byte 0xF2)"},
        {"3.6", "RSV2 on a close frame", frame(0xa8, std::string("\x03\xe8", 2)), f,
         "reserved bits set without an extension (first byte 0xA8)"},
        {"3.7", "RSV1 on a continuation", frame(0x01, "a") + frame(0xc0, "b"), f,
         "reserved bits set without an extension (first byte 0xC0)"},
        {"3.8", "RSV1 on an empty text", frame(0xc1, ""), f,
         "reserved bits set without an extension (first byte 0xC1)"},

        // 4 Opcodes.
        {"4.1.1", "opcode 0x3", frame(0x83, ""), f, "reserved opcode 0x3"},
        {"4.1.2", "opcode 0x4 with a payload", frame(0x84, "reserved"), f, "reserved opcode 0x4"},
        {"4.1.3", "opcode 0x5", frame(0x85, "r"), f, "reserved opcode 0x5"},
        {"4.1.4", "opcode 0x6", frame(0x86, "r"), f, "reserved opcode 0x6"},
        {"4.1.5", "opcode 0x7 after a text", frame(0x81, "whole") + frame(0x87, "r"), f, "reserved opcode 0x7"},
        {"4.1.6", "opcode 0x3 between fragments", frame(0x01, "a") + frame(0x03, "r") + frame(0x80, "b"), f,
         "reserved opcode 0x3"},
        {"4.2.1", "opcode 0xB", frame(0x8b, ""), f, "reserved opcode 0xB"},
        {"4.2.2", "opcode 0xC with a payload", frame(0x8c, "reserved"), f, "reserved opcode 0xC"},
        {"4.2.3", "opcode 0xD", frame(0x8d, "r"), f, "reserved opcode 0xD"},
        {"4.2.4", "opcode 0xE", frame(0x8e, "r"), f, "reserved opcode 0xE"},
        {"4.2.5", "opcode 0xF after a ping", frame(0x89, "p") + frame(0x8f, "r"), f, "reserved opcode 0xF"},

        // 5 Fragmentation.
        {"5.1", "a ping in two fragments", frame(0x09, "pi") + frame(0x80, "ng"), f,
         "fragmented control frame (opcode 0x9)"},
        {"5.2", "a pong in two fragments", frame(0x0a, "po") + frame(0x80, "ng"), f,
         "fragmented control frame (opcode 0xA)"},
        {"5.3", "a text in two fragments", frame(0x01, "frag") + frame(0x80, "ments"), o, ""},
        {"5.4", "a binary message in two fragments", frame(0x02, "frag") + frame(0x80, "ments"), o, ""},
        {"5.5", "a text in three fragments", frame(0x01, "a") + frame(0x00, "b") + frame(0x80, "c"), o, ""},
        // As an empty text, an empty fragment reads as the server closing.
        {"5.6", "an empty middle fragment", frame(0x01, "a") + frame(0x00, "") + frame(0x80, "b"), e, ""},
        {"5.7", "a ping and a pong between fragments",
         frame(0x01, "a") + frame(0x89, "p") + frame(0x8a, "q") + frame(0x80, "b"), o, ""},
        {"5.8", "a fragmented ping between fragments", frame(0x01, "a") + frame(0x09, "p") + frame(0x80, "b"), f,
         "fragmented control frame (opcode 0x9)"},
        {"5.9", "a close frame in fragments", frame(0x08, std::string("\x03\xe8", 2)), f,
         "fragmented control frame (opcode 0x8)"},
        {"5.10", "a final continuation with no message begun", frame(0x80, "cont"), f,
         "continuation frame with no message begun"},
        {"5.11", "a continuation with no message begun", frame(0x00, "cont") + frame(0x80, "more"), f,
         "continuation frame with no message begun"},
        {"5.12", "an empty final continuation with no message begun", frame(0x80, ""), f,
         "continuation frame with no message begun"},
        {"5.13", "a continuation after a whole text", frame(0x81, "whole") + frame(0x80, "cont"), f,
         "continuation frame with no message begun"},
        {"5.14", "a whole text inside a fragmented one", frame(0x01, "a") + frame(0x81, "b"), f,
         "new data frame (opcode 0x1) inside a fragmented message"},
        {"5.15", "a new fragmented text inside a fragmented one", frame(0x01, "a") + frame(0x01, "b"), f,
         "new data frame (opcode 0x1) inside a fragmented message"},
        {"5.16", "a binary message inside a fragmented text", frame(0x01, "a") + frame(0x82, "b"), f,
         "new data frame (opcode 0x2) inside a fragmented message"},
        {"5.17", "an empty text inside a fragmented text", frame(0x01, "a") + frame(0x81, ""), f,
         "new data frame (opcode 0x1) inside a fragmented message"},

        // 7 Close handling.
        {"7.1.1", "a close frame without status", frame(0x88, ""), e, ""},
        {"7.1.2", "a close frame 1000 after a fragment", frame(0x01, "half") + closeFrame(1000), e, ""},
        {"7.1.3", "a close frame after a ping", frame(0x89, "p") + closeFrame(1000), e, ""},
        {"7.3.1", "a close frame of 1 byte", frame(0x88, "A"), f, "close frame of 1 byte"},
        {"7.3.2", "a close frame with a reason of 123 bytes", closeFrame(1000, std::string(123, 'r')), e, ""},
        {"7.3.3", "a close frame with a reason of 124 bytes", closeFrame(1000, std::string(124, 'r')), f,
         "control frame (opcode 0x8) of 126 bytes, more than 125"},
        {"7.3.4", "a close frame with a Latin-1 reason", closeFrame(1001, "Arr\xeat"), e, ""},
        {"7.3.5", "a masked close frame", masked(0x88, std::string("\x03\xe8", 2)), f, "masked frame (opcode 0x8)"},
    };
    // The status codes defined for the wire, and those of libraries and
    // applications, close as any close frame does.
    for (const unsigned status : {1000u, 1001u, 1002u, 1003u, 1007u, 1008u, 1009u, 1010u, 1011u, 1012u, 1013u, 1014u,
                                  3000u, 3999u, 4000u, 4999u})
        all.push_back({"7.7", "a close frame of status " + std::to_string(status), closeFrame(status, "bye"), e, ""});
    // Undefined ones, and those an endpoint must never send, fail.
    for (const unsigned status :
         {0u, 1u, 999u, 1004u, 1005u, 1006u, 1015u, 1016u, 1100u, 2000u, 2999u, 5000u, 65535u})
        all.push_back({"7.9", "a close frame of status " + std::to_string(status), closeFrame(status), f,
                       "invalid close status " + std::to_string(status)});
    // 9 Limits, where cheap.
    all.push_back({"9.1.1", "a text of 1 MB in one frame", frame(0x81, std::string(1 << 20, 'l')), o, ""});
    // 256 fragments of 4096 bytes make 1048576 bytes, the same size as the single frame of 9.1.1,
    // so the two differ only in how the text is cut.
    all.push_back({"9.2.1", "a text of 1 MB in fragments of 4 KB", fragments(256, 4096), o, ""});
    // The other extreme: as many frame headers as bytes of text.
    all.push_back({"9.2.2", "a text of 4 KB in fragments of 1 byte", fragments(4096, 1), o, ""});
    // All thousand go out in one push. The acknowledgement that follows must still reach its
    // waiter behind them.
    all.push_back({"9.3.1", "a thousand pings", repeated(1000, frame(0x89, "p")), o, ""});
    return all;
}

// The newest connection of App1 as the server recorded it.
ConnectionInfo newestConnection(const FakeMmiServer& server)
{
    const std::vector<ConnectionInfo> all = server.connections();
    // Calling back() on an empty list is undefined, so no connection gives a default one. The last
    // entry is taken without a look at its application name.
    return all.empty() ? ConnectionInfo{} : all.back();
}

// The close frames among the messages recorded for a connection, in their recorded order. The row
// test expects none for a connection that stays open or simply ends, and exactly one for a broken
// rule.
std::vector<Message> closeFramesOf(const ConnectionInfo& connection)
{
    std::vector<Message> closes;
    for (const Message& message : connection.messages)
        if (message.isClose())
            closes.push_back(message);
    return closes;
}

// Adds nothing to its base and only gives the suite its name; the client, server and log used
// below are inherited.
class FrameRules : public qvztest::TransportTest
{
};

// Each row is pushed raw to a live connection, then judged from both sides: the state and log of
// the client, and the messages the server recorded. Failed expectations let the loop go on to the
// next row, while a failed ASSERT ends the whole test.
TEST_F(FrameRules, EachServerFrameKeepsOrEndsTheConnectionAsRfc6455Says)
{
    const std::string ack = FakeMmiServer::ack("SHOWWINDOW", "App1", "3");
    for (const Row& row : rows())
    {
        SCOPED_TRACE(std::string(row.section) + " " + row.what);
        // True for the first row if nothing is connected yet, and after each row that ended its
        // connection.
        if (!client->isWebSocketConnected("App1"))
        {
            // Taken before connecting, because ended connections stay in the count: with three so
            // far, the wait is for a fourth and cannot be met by an old one.
            const std::size_t before = server.connectionCount();
            ASSERT_TRUE(client->webSocketConnect("App1"));
            ASSERT_TRUE(server.waitForConnections(before + 1, kWait));
            // Frames are pushed by application name, so the server has to know the name of the new
            // connection before the first push.
            ASSERT_TRUE(server.waitForRegistration("App1", kWait));
        }
        // Serves twice: as proof that a row kept its connection, and as the index into the
        // server's list once the connection has ended. The latter needs ids that equal positions
        // in that list.
        const int id = newestConnection(server).id;
        // Has to come after the connection is set up and before the push, so that the log checks
        // see the lines of this row and the row's own ERROR line is not wiped.
        log.clear();
        ASSERT_TRUE(server.pushRaw("App1", row.bytes));

        if (row.outcome == Outcome::StaysOpen)
        {
            // Bytes of one connection arrive in order, so once this acknowledgement reaches its
            // waiter the row's frames have been read. Only then do the checks for a missing ERROR
            // line and close frame mean anything.
            ASSERT_TRUE(server.push("App1", ack));
            EXPECT_TRUE(client->connection("App1").waitReply(C_Reply::ack("SHOWWINDOW", "App1", 3), 5000));
            EXPECT_TRUE(client->isWebSocketConnected("App1"));
            EXPECT_EQ(log.countPrefix("ERROR", kProtocolError), 0u);
            EXPECT_TRUE(closeFramesOf(newestConnection(server)).empty());
            // The same id shows that the connection survived and was not quietly replaced by a new
            // one.
            EXPECT_EQ(newestConnection(server).id, id);
            continue;
        }

        const bool ended = qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }, 2s);
        EXPECT_TRUE(ended);
        if (!ended)
        {
            // The failure is already recorded. Disconnecting by hand makes the next row start on a
            // fresh connection instead of failing in the wake of this one.
            client->webSocketDisconnect("App1");
            continue;
        }
        // The client can report the end before the server has noticed it. A close frame precedes
        // the end of the stream, so the server's record is read only after it has marked the
        // connection closed.
        ASSERT_TRUE(server.waitUntil([&](const std::vector<ConnectionInfo>& all) { return !all[id].open; }, kWait));
        const std::vector<Message> closes = closeFramesOf(server.connections()[id]);
        if (row.outcome == Outcome::Ends)
        {
            // As ever: the socket is closed, no close frame goes back.
            EXPECT_TRUE(closes.empty());
            EXPECT_EQ(log.countPrefix("ERROR", kProtocolError), 0u);
            continue;
        }
        EXPECT_EQ(closes.size(), 1u);
        // The size check above does not stop the test, so an empty list has to be kept from being
        // indexed. The log is still checked in that case.
        if (!closes.empty())
        {
            // The status is that of a protocol error whatever the server sent: a close frame of
            // status 999 is answered with 1002 and the reason "invalid close status 999", not with
            // an echo.
            EXPECT_EQ(closes[0].closeStatus(), 1002);
            EXPECT_EQ(closes[0].closeReason(), row.rule);
        }
        // The rule's line is the only ERROR line.
        std::vector<std::string> errors;
        for (const qvztest::LogLine& line : log.lines())
            if (line.level == "ERROR")
                errors.push_back(line.location + " " + line.text());
        // Comparing the whole list catches a missing line, a second one and a wrong place of
        // logging at once, and prints what was logged.
        EXPECT_EQ(errors, (std::vector<std::string>{"C_ConnectionHandler::onReadable ERROR|" + kProtocolError +
                                                    row.rule + "; connection closed with 1002"}));
        // The client ends this connection itself, so it must not also report that the peer closed
        // it.
        EXPECT_FALSE(log.has("WARN|Connection closed by peer !!!"));
    }
}

// Through the back end: a broken rule ends the connection as a lost server
// does. A report wait returns 3 at once, a request waiting for its
// acknowledgement 1 long before its time-out, and the next request connects
// again and is served.
using qvztest::WebSocketBackEndTest;

TEST_F(WebSocketBackEndTest, ABrokenFrameRuleEndsTheWaitsOfItsConnectionAndTheNextRequestConnectsAgain)
{
    makeBackEnd("60");
    ASSERT_EQ(0, backEnd->Connect());
    // Served normally, this sets up the connection and is the first of the two SHOWWINDOW messages
    // counted below.
    ASSERT_EQ(0, backEnd->ClientShowWindow("App1", true, 3));
    ASSERT_TRUE(server.waitForRegistration("App1", kWait));

    // The destructor of a future from std::async blocks until its call returns, so a wait that
    // never ended would hang the test even after a failed ASSERT. Declared before the futures, the
    // watchdog outlives them and covers that time too.
    qvztest::Watchdog dog(60s, "the waits ended by a broken frame rule");
    // Used by the other thread through a reference. It is declared before the future, so it is
    // still there while the future's destructor waits for the call.
    char item[1024] = "x";
    // The explicit launch policy matters: a deferred call would not start until get(), and the
    // wait would never be logged.
    std::future<int> report =
        std::async(std::launch::async, [&] { return backEnd->ServerWaitForUserAction("App1", item, 3); });
    // The log line shows that the call has got as far as its wait, so the broken frame cannot come
    // before it.
    ASSERT_TRUE(qvztest::eventually(
        [&] { return log.has("DEBUG|wait UserActionNotification for AppId : App1, WindowID : 3 ..."); }));
    // Set only after the first request was served; from here on SHOWWINDOW gets no acknowledgement
    // and the second request stays waiting.
    server.setAnswer("SHOWWINDOW", qvztest::Answer::none());
    std::future<int> request =
        std::async(std::launch::async, [&] { return backEnd->ClientShowWindow("App1", true, 3); });
    const auto isShowWindow = [](const Message& m) { return m.request.name == "SHOWWINDOW"; };
    // The second message at the server proves that the request is on its way and lacks only its
    // acknowledgement when the frame is pushed.
    ASSERT_EQ(server.waitForMessages("App1", isShowWindow, 2, kWait).size(), 2u);

    // A final frame with the reserved opcode 0x3; one frame has to end both waits.
    ASSERT_TRUE(server.pushRaw("App1", frame(0x83, "x")));
    // A bounded wait before get(), which would block without limit if the call did not return.
    ASSERT_EQ(report.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(report.get(), 3);
    ASSERT_EQ(request.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(request.get(), 1);
    EXPECT_TRUE(log.has("ERROR|Protocol error from the server: reserved opcode 0x3; connection closed with 1002"));

    // Without this the next request would go unanswered like the one before.
    server.resetAnswer("SHOWWINDOW");
    EXPECT_EQ(0, backEnd->ClientShowWindow("App1", true, 3));
    // The first connection and the one made by the last request: neither of the two ended calls
    // connected again on its own.
    EXPECT_EQ(server.connectionCount(), 2u);
    EXPECT_TRUE(server.waitForRegistration("App1", kWait));
}

} // namespace
