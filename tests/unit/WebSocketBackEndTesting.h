// The WebSocket back end on the manager itself, against the fake MMI server
// with a client of the test's own:
//     TEST_F(WebSocketBackEndTest, ...) { makeBackEnd(); backEnd->Connect(); ... }
#ifndef QVZ_TEST_WEBSOCKETBACKENDTESTING_H
#define QVZ_TEST_WEBSOCKETBACKENDTESTING_H

#include "C_WebSocketImpl.h"
#include "FakeMmiServer.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "TransportTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qvztest {

// Settings of the back end besides the client's section.
// `moreConfig`: further lines of the section CONFIG.
inline std::string backEndSettings(const TempFolder& folder, const std::string& timeout,
                                   const std::string& moreConfig = "")
{
    return "[Traces]\nPATH_XML=" + folder.file("xml") + "\nPATH_JSON=" + folder.file("json") +
           "\n[CONFIG]\nNotificationTimeout=" + timeout + "\nLanguageIniFile=" + folder.file("none.ini") + "\n" +
           moreConfig;
}

// "LEVEL|message" of every line logged at `location`.
inline std::vector<std::string> messagesAt(const LogCapture& log, const std::string& location)
{
    std::vector<std::string> kept;
    for (const LogLine& line : log.lines())
        if (line.location == location)
            kept.push_back(line.text());
    return kept;
}

inline std::vector<LogLine> linesAt(const LogCapture& log, const std::string& level, const std::string& location)
{
    std::vector<LogLine> kept;
    for (const LogLine& line : log.lines())
        if (line.level == level && line.location == location)
            kept.push_back(line);
    return kept;
}

class WebSocketBackEndTest : public ::testing::Test
{
protected:
    // A back end whose client talks to `server`, with quick attempts and
    // polls unless `defaultTiming`; `moreConfig` as for backEndSettings,
    // `moreWebSocket` further lines of the section WebSocket.
    void makeBackEnd(const std::string& timeout = "1", bool defaultTiming = false,
                     const std::string& moreConfig = "", const std::string& moreWebSocket = "")
    {
        C_WebSocketClient::Timing timing;
        if (!defaultTiming)
        {
            timing.attemptPause = std::chrono::milliseconds(20);
            timing.closePoll = std::chrono::milliseconds(20);
        }
        client = makeClient(folder, server.port(), timing,
                            moreWebSocket + backEndSettings(folder, timeout, moreConfig));
        backEnd = std::make_unique<C_WebSocketImpl>(folder.file("QVZIZUdad.ini"), *client);
    }
    void TearDown() override
    {
        Watchdog dog(std::chrono::seconds(20), "the back end's and the client's destruction");
        backEnd.reset();
        client.reset();
    }

    LogCapture log;
    TempFolder folder;
    FakeMmiServer server;
    std::unique_ptr<C_WebSocketClient> client;
    std::unique_ptr<C_WebSocketImpl> backEnd;
};

} // namespace qvztest

#endif
