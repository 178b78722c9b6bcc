// CONFIG.NotificationTimeout as the WebSocket back end reads it.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

namespace {

using namespace qvztest;

// Above 2147483 s the milliseconds would not fit 32 bits.
TEST(WebSocketSettings, TheNotificationTimeOutIsReadInSecondsAndClamped)
{
    struct Case
    {
        const char* setting;
        // What the log must report, as text. Zero and negative settings give 180, and 2147484, one
        // above the limit, comes down to 2147483.
        const char* seconds;
    } cases[] = {{"0", "180"}, {"-5", "180"}, {"5", "5"}, {"2147483", "2147483"}, {"2147484", "2147483"},
                 {"99999999", "2147483"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.setting);
        WebSocketSandbox box(WebSocketSettings().timeout(c.setting));
        // The body is empty because the time-out is read and logged without an exported call, not
        // even Connect.
        const ChildOutcome out = box.run([](WebSocketHost&) {});
        ASSERT_TRUE(out.ok()) << out.describe();
        // The count rejects a second report with another value; the line after it checks the value
        // itself.
        EXPECT_EQ(1u, atLevel(box.messages(), "DEBUG|---> Wait Notification Timeout is : ").size());
        EXPECT_TRUE(box.hasMessage(std::string("DEBUG|---> Wait Notification Timeout is : ") + c.seconds + " seconds"));
    }
}

TEST(WebSocketSettings, TheBackEndIsChosenWhateverTheLetterCaseOfAll)
{
    for (const char* appName : {"ALL", "All"})
    {
        SCOPED_TRACE(appName);
        WebSocketSandbox box(WebSocketSettings().backEnd(appName));
        const ChildOutcome out = box.run([](WebSocketHost& host) {
            QVZ_FN(host.api, Connect)();
            // Result 0 alone would not show which back end answered; the registration seen by the
            // WebSocket server does.
            host.record("create", QVZ_FN(host.api, ClientCreateApplicationWithTitle)("App", "T"));
            host.record("registered", host.server.waitForRegistration("App", std::chrono::seconds(5)));
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((Lines{"create=0", "registered=1"}), out.results);
    }
}

TEST(WebSocketSettings, AWaitLastsTheNotificationTimeOut)
{
    WebSocketSandbox box(WebSocketSettings().timeout("2"));
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        host.server.setAnswer("GetApplicationFocus", Answer::none());
        bool focus = false;
        const long long start = monotonicMilliseconds();
        host.record("focus", QVZ_FN(api, ClientGetApplicationFocus)("App", &focus));
        host.record("waited", monotonicMilliseconds() - start);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    // Guards the two indexed reads below. The elapsed time varies, so the results cannot be
    // compared as one list.
    ASSERT_EQ(2u, out.results.size()) << out.describe();
    EXPECT_EQ("focus=2", out.results[0]);
    // Takes the number behind the "=": "waited=2004" gives 2004.
    const long long waited = std::stoll(out.results[1].substr(out.results[1].find('=') + 1));
    // The setting is 2 s, so the lower bound leaves 100 ms of tolerance. The upper bound is
    // generous to a slow machine but far below the 180 s fallback, which would mean that the
    // setting was ignored.
    EXPECT_GE(waited, 1900);
    EXPECT_LT(waited, 30000);
}

} // namespace
