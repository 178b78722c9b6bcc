// How the receive line of the log shows a close frame from the server: its
// status code in decimal and its reason, never the two status bytes as
// characters.
#include "TransportTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

class ConnectionCloseLog : public qvztest::TransportTest
{
};

TEST_F(ConnectionCloseLog, AServersCloseFrameIsLoggedWithItsCodeAndReason)
{
    const std::string prefix = "DEBUG|receiveFrame from WebSocketSrv with Buffer : ";
    const struct
    {
        const char* what;
        std::vector<qvztest::OutFrame> frames;
        std::string logged;
    } cases[] = {
        {"code and reason", {{0x88, std::string("\x03\xf1", 2) + "Message too big"}}, "close 1009 Message too big"},
        {"code only", {{0x88, std::string("\x03\xe8", 2)}}, "close 1000"},
        {"the highest code", {{0x88, std::string("\xff\xff", 2) + "x"}}, "close 65535 x"},
        {"a UTF-8 reason", {{0x88, std::string("\x03\xe9", 2) + "Arr\xc3\xaat"}}, "close 1001 Arr\xc3\xaat"},
        {"empty", {{0x88, ""}}, "close"},
        {"one stray byte", {{0x88, "A"}}, "close (stray byte 0x41)"},
        // The message begun before the close frame is dropped, not logged.
        {"after a fragment", {{0x01, "half"}, {0x88, ""}}, "close"},
        {"code after a fragment", {{0x01, "half"}, {0x88, std::string("\x03\xe8", 2)}}, "close 1000"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        client->resetThreadPool();
        ASSERT_TRUE(client->webSocketConnect("App1"));
        ASSERT_TRUE(server.waitForRegistration("App1", std::chrono::seconds(5)));
        log.clear();
        ASSERT_TRUE(server.pushFrames("App1", c.frames));
        ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }));
        std::vector<std::string> received;
        for (const qvztest::LogLine& line : log.lines())
            if (line.text().compare(0, prefix.size(), prefix) == 0)
                received.push_back(line.text().substr(prefix.size()));
        EXPECT_EQ((std::vector<std::string>{c.logged}), received);
        ASSERT_TRUE(server.waitForDisconnect("App1", std::chrono::seconds(5)));
    }
}

} // namespace
