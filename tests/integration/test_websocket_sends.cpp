// Requests that cannot be sent, through the transport's test hook
// QVZ_TEST_FAILING_SENDS: the first N request texts of the process (the
// registration texts left alone) fail as on a stopped connection.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qvztest;

struct FailedSend
{
    const char* operation;
    const char* failingSends;
    std::function<long long(const HostApi&)> call;
    long long result;
    Lines logged;  // the call's WARN, ERROR and FATAL lines, in order
    Lines sent;    // the method names that went out all the same
};

const std::string kCheck = R"(AppId=App|{"method": {"name": "CheckApplicationCreated","appId": "App"}})";

TEST(WebSocketSends, ARequestThatCannotBeSentFailsWithItsWarnLine)
{
    static bool focus = false;
    static int32_t id = 77;
    const std::vector<FailedSend> cases = {
        // A request not sent has no answer to wait for. The check's own
        // failure is not used: the creation goes on.
        {"ClientCreateApplicationWithTitle", "1",
         [](const HostApi& api) { return QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"); },
         0,
         {"WARN|Could not send " + kCheck + " data !"},
         {"CREATEAPPWITHTITLE"}},
        {"ClientCreateApplicationWithTitle", "2",
         [](const HostApi& api) { return QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"); },
         1,
         {"WARN|Could not send " + kCheck + " data !", "WARN|Could not send CREATEAPPWITHTITLE data ! "},
         {}},
        {"ClientSetApplicationTitle", "1",
         [](const HostApi& api) { return QVZ_FN(api, ClientSetApplicationTitle)("App", "T"); },
         1,
         {"WARN|Could not send SETAPPLICATIONTITLE data ! ",
          "ERROR|ClientSetApplicationTitle is NOK !!! for AppId : App and Title : T"},
         {}},
        {"ClientGetApplicationFocus", "1",
         [](const HostApi& api) { return QVZ_FN(api, ClientGetApplicationFocus)("App", &focus); },
         1,
         {"WARN|Could not send GetApplicationFocus data ! "},
         {}},
        // The result times 1000 plus the caller's id, which is not written.
        {"ClientCreateWindow", "1",
         [](const HostApi& api) { return QVZ_FN(api, ClientCreateWindow)("App", &id, 0) * 1000 + id; },
         1077,
         {"WARN|Could not send AppId=App|{\"method\": {\"name\": \"GetCreatedWindowId\",\"appId\": \"App\"}} data !",
          "FATAL|Could not create Window ID !!!"},
         {}},
        {"ClientGetLastCreatedWindowId", "1",
         [](const HostApi& api) { return QVZ_FN(api, ClientGetLastCreatedWindowId)("App"); },
         -1,
         {"WARN|Could not send AppId=App|{\"method\": {\"name\": \"GetLastWindowId\",\"appId\": \"App\"}} data !",
          "FATAL|Could not create Window ID !!!"},
         {}},
        {"ClientShowWindow", "1", [](const HostApi& api) { return QVZ_FN(api, ClientShowWindow)("App", true, 3); }, 1,
         {"WARN|Could not send SHOWWINDOW data ! "},
         {}},
        {"ClientSetWindowTitle", "1",
         [](const HostApi& api) { return QVZ_FN(api, ClientSetWindowTitle)("App", 3, "T"); },
         1,
         {"WARN|Could not send SETWINDOWTITLE data ! "},
         {}},
        {"ClientDestroyWindow", "1", [](const HostApi& api) { return QVZ_FN(api, ClientDestroyWindow)("App", 3); }, 1,
         {"WARN|Could not send DESTROYWINDOW data for AppName : App"},
         {}},
    };
    for (const FailedSend& c : cases)
    {
        SCOPED_TRACE(std::string(c.operation) + " with " + c.failingSends + " failing");
        WebSocketSandbox box;
        box.setEnv("QVZ_TEST_FAILING_SENDS", c.failingSends);
        const ChildOutcome out = box.run([&c](WebSocketHost& host) {
            QVZ_FN(host.api, Connect)();
            host.record("rc", c.call(host.api));
            for (const Message& m : host.server.messages("App"))
                host.record("sent " + m.request.name);
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        Lines results = {"rc=" + std::to_string(c.result)};
        for (const std::string& name : c.sent)
            results.push_back("sent " + name);
        EXPECT_EQ(results, out.results);
        const auto slices = callSlices(box.messages());
        ASSERT_EQ(2u, slices.size());
        EXPECT_EQ(c.logged, problems(slices[1]));
    }
}

// A request text quoted in a WARN line is cut after at most 4096 bytes, at
// the start of a character; the log says how long it was. DEBUG lines stay
// whole.
TEST(WebSocketSends, AWarnLineQuotesAtMost4096BytesOfTheRequest)
{
    // "AppId=" + name puts the two bytes of the "é" at offsets 4095 and 4096.
    const std::string name = std::string(4089, 'N') + "\xc3\xa9" + std::string(100, 'N');
    const std::string text = "AppId=" + name + R"(|{"method": {"name": "GetLastWindowId","appId": ")" + name + R"("}})";
    WebSocketSandbox box;
    box.setEnv("QVZ_TEST_FAILING_SENDS", "1");
    const ChildOutcome out = box.run([&name](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        host.record("last", QVZ_FN(host.api, ClientGetLastCreatedWindowId)(name.c_str()));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"last=-1"}), out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(2u, slices.size());
    const Lines warnings = atLevel(slices[1], "WARN|");
    ASSERT_EQ(1u, warnings.size());
    const std::string expected =
        "WARN|Could not send " + text.substr(0, 4095) + " ... (" + std::to_string(text.size()) + " bytes) data !";
    // Too long to print whole.
    const std::string& got = warnings[0];
    EXPECT_TRUE(expected == got) << got.size() << " bytes, ending with \""
                                 << got.substr(got.size() - std::min<std::size_t>(40, got.size())) << "\"";
    // The sandbox's appender is ISO-8859-1: the "é" is written as its one byte.
    EXPECT_TRUE(box.hasMessage("DEBUG|Begin QVZIZUdad Call AppName : " + std::string(4089, 'N') + "\xe9" +
                               std::string(100, 'N')));
}

} // namespace
