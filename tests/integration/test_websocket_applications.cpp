// Applications on the WebSocket back end: counted creations, the last
// destruction and its order, applications the server already has, the
// focus query, and the message trace of these requests.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qvztest;

using Traces = std::vector<std::pair<std::string, std::string>>;

// Messages as recordWire lists them: the AppId they are addressed to, a bar, then the JSON. The
// check and the reset go to the application itself, the creation and the destruction to
// "superviseur" with the application named in the body. The comparison is exact, so the uneven
// spacing is part of the expected text.
const std::string kCheck = R"(AppId=App|{"method": {"name": "CheckApplicationCreated","appId": "App"}})";
const std::string kCreate = R"(AppId=superviseur|{"method": {"name": "CREATEAPPWITHTITLE","appId": "App","title": "T"}})";
const std::string kDestroy = R"(AppId=superviseur|{"method": {"name": "DESTROYAPPLICATION","appId": "App"}})";
const std::string kReset = R"(AppId=App|{"method": {"name": "ResetAllData","appId": "App"}})";

// Two creations need two destructions. The wire is recorded in stages between the calls, so the
// result list shows which call caused which message.
TEST(WebSocketApplications, CreationsAreCountedAndOnlyTheLastDestructionRemovesTheApplication)
{
    WebSocketSandbox box(WebSocketSettings().tracing());
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        host.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
        host.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
        host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        host.recordWire("  ", "App");
        // Marks how much has been sent so far; recordWire then lists only what came after the
        // mark. The mark is taken again before the second destruction, so the messages of the two
        // cannot be mixed up.
        std::size_t before = host.sent("App");
        host.record("destroy", QVZ_FN(api, ClientDestroyApplication)("App"));
        host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        host.recordWire("  ", "App", before);
        before = host.sent("App");
        host.record("destroy", QVZ_FN(api, ClientDestroyApplication)("App"));
        host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        host.recordWire("  ", "App", before);
        host.record("disconnected", host.server.waitForDisconnect("App", std::chrono::seconds(5)));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    // The second creation adds no line after the one check and the one creation. No message stands
    // between "count=1" and the next "destroy=0" either, so the first destruction only lowers the
    // count. The second one brings it to 0 and sends the destruction, the reset and the close.
    EXPECT_EQ((Lines{"create=0", "create=0", "count=2", "  " + kCheck, "  " + kCreate, "destroy=0", "count=1",
                     "destroy=0", "count=0", "  " + kDestroy, "  " + kReset, "  <close 1000>", "disconnected=1"}),
              out.results);

    // The acknowledgement comes before the reset, the close frame after it.
    EXPECT_TRUE(holdsInOrder(box.messages(),
                                      {"DEBUG|DESTROYAPPLICATION OK is sent to server and wait for ACK Notification",
                                       "DEBUG|wait ACK Notification is OK for MethodName : DESTROYAPPLICATION, AppId : App",
                                       "DEBUG|ResetAllData sent to server", "DEBUG|Application App is reseted",
                                       "INFO|sendFrame Disconnect OK for Application : App"}));
    // Neither the check nor the reset is traced.
    EXPECT_EQ((Traces{{"CREATEAPPWITHTITLE", R"({"method": {"name": "CREATEAPPWITHTITLE","appId": "App","title": "T"}})"},
                      {"DESTROYAPPLICATION", R"({"method": {"name": "DESTROYAPPLICATION","appId": "App"}})"}}),
              box.traces("json"));
    // The two XML forms differ: the creation uses nested elements, the destruction uses attributes
    // and has a space before the "?>" of its declaration. Both are compared character by
    // character.
    EXPECT_EQ((Traces{{"CREATEAPPWITHTITLE", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><method><name>CREATEAPPWITHTITLE"
                                             "</name><appId>App</appId><title>T</title></method>"},
                      {"DESTROYAPPLICATION",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><method name=\"DESTROYAPPLICATION\" appId=\"App\">"
                       "</method>"}}),
              box.traces("xml"));
}

// Five polls of 200 ms, then the library ends the connection itself.
TEST(WebSocketApplications, TheLastDestructionWaitsAtMostFivePollsForTheServerToClose)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        // The server leaves the library's close frame unanswered, so the destruction has to run
        // through its whole wait. The call must still return 0 and the count must still reach 0.
        host.server.setAnswerCloseFrames(false);
        QVZ_FN(api, Connect)();
        QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
        host.record("destroy", QVZ_FN(api, ClientDestroyApplication)("App"));
        host.record("disconnected", host.server.waitForDisconnect("App", std::chrono::seconds(5)));
        host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"destroy=0", "disconnected=1", "count=0"}), out.results);
    // The log is cut into one slice per library call. The four calls are Connect, the creation,
    // the destruction and the count, so index 2 is the destruction. A call added to the scenario
    // shifts these numbers.
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(4u, slices.size());
    const Lines& destroy = slices[2];
    // The exact count checks both sides: fewer lines would mean giving up early, more would mean
    // waiting beyond 5 x 200 ms = 1 s.
    EXPECT_EQ(5, std::count(destroy.begin(), destroy.end(),
                            "DEBUG| -----> Loop Sleep 200 ms for AppName : App is WebSocketConnected : 1"));
}

TEST(WebSocketApplications, AnApplicationTheServerAlreadyHasGives204AndIsNotCounted)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        // Set before the creation, whose check is what this answer serves. The 1 reports the
        // application as already created, so the creation returns 204 and kCreate is missing from
        // the recorded wire.
        host.server.setAnswer("CheckApplicationCreated", Answer::from([](const Request& r) {
                                  return FakeMmiServer::applicationCreated(r.appId, 1);
                              }));
        QVZ_FN(api, Connect)();
        host.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
        host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        // The count stayed 0: the host cannot destroy it.
        host.record("destroy", QVZ_FN(api, ClientDestroyApplication)("App"));
        host.recordWire("  ", "App");
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"create=204", "count=0", "destroy=1", "  " + kCheck}), out.results);
}

TEST(WebSocketApplications, DestroyingAnApplicationNeverCreatedFailsWithoutTraffic)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        // Fails with 1 on a name that was not created before, and the count stays 0.
        host.record("destroy", QVZ_FN(api, ClientDestroyApplication)("Never"));
        host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        // Once destroyed, an application is unknown again.
        QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
        QVZ_FN(api, ClientDestroyApplication)("App");
        // Taken after the successful destruction, so its messages are left out. The following
        // recordWire adds no line to the expected results, which shows that the repeated
        // destruction sent nothing.
        const std::size_t before = host.sent("App");
        host.record("destroy again", QVZ_FN(api, ClientDestroyApplication)("App"));
        host.recordWire("  ", "App", before);
        // The single connection is the one opened for "App". Neither the failed call for "Never"
        // nor the repeated destruction opened another.
        host.record("connections", static_cast<long long>(host.server.connectionCount()));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"destroy=1", "count=0", "destroy again=1", "connections=1"}), out.results);
}

TEST(WebSocketApplications, TheFocusIsTheServersAnswer)
{
    // Each row fixes the server's answer, whether the caller passes a pointer, the expected
    // results and the line the library must log. Without a pointer there is no focus value to
    // record, so that row expects one result and not two.
    struct Case
    {
        const char* name;
        bool hasFocus;
        bool withPointer;
        Lines results;
        std::string line;
    } cases[] = {
        {"focus", true, true, {"rc=0", "focus=1"}, "DEBUG|ClientGetApplicationFocus OK"},
        {"no focus", false, true, {"rc=0", "focus=0"}, "DEBUG|ClientGetApplicationFocus OK"},
        {"no pointer", true, false, {"rc=1"}, "DEBUG|ClientGetApplicationFocus NOK \t HasFocus is null"},
    };
    for (const Case& c : cases)
    {
        // Adds the row's name to a failure message, since the checks in the loop are the same for
        // the three rows.
        SCOPED_TRACE(c.name);
        WebSocketSandbox box;
        const ChildOutcome out = box.run([&c](WebSocketHost& host) {
            const HostApi& api = host.api;
            host.server.setAnswer("GetApplicationFocus",
                                  Answer::text(FakeMmiServer::applicationFocus("App", c.hasFocus)));
            QVZ_FN(api, Connect)();
            // Starts as the opposite of the server's answer. If the library returned 0 without
            // writing the value, the recorded focus would be wrong and the row would fail.
            bool focus = !c.hasFocus;
            host.record("rc", QVZ_FN(api, ClientGetApplicationFocus)("App", c.withPointer ? &focus : nullptr));
            if (c.withPointer)
                host.record("focus", focus);
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ(c.results, out.results);
        EXPECT_TRUE(box.hasMessage(c.line));
        // Expected in the row without a pointer too: the request is sent even though the call then
        // returns 1.
        EXPECT_TRUE(box.hasMessage(
            "DEBUG|GetApplicationFocus OK is sent to server and wait for ApplicationFocus Notification"));
    }
}

// The focus request is traced when sent, its answer only when it came; a
// window creation after its acknowledgement.
TEST(WebSocketApplications, RequestsAndTheFocusAnswerAreTraced)
{
    // The scenario makes one focus query that is answered, one that is not, one window creation
    // that is acknowledged and one window display that is not. The traces must tell these cases
    // apart.
    WebSocketSandbox box(WebSocketSettings().tracing());
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
        bool focus = false;
        host.record("focus", QVZ_FN(api, ClientGetApplicationFocus)("App", &focus));
        // From here on the query gets no answer. It returns 2, and its request is traced without a
        // DATA entry behind it.
        host.server.setAnswer("GetApplicationFocus", Answer::none());
        host.record("focus", QVZ_FN(api, ClientGetApplicationFocus)("App", &focus));
        // The creation writes the new window's id here, and the display below uses it. The
        // creation's trace carries the same window as WndId 1.
        int32_t id = -1;
        host.record("window", QVZ_FN(api, ClientCreateWindow)("App", &id, 0));
        // The display gets no acknowledgement and returns 1. It is therefore missing from the
        // expected traces, which end with CREATEWINDOW.
        host.server.setAnswer("SHOWWINDOW", Answer::none());
        host.record("show", QVZ_FN(api, ClientShowWindow)("App", true, id));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"focus=0", "focus=2", "window=0", "show=1"}), out.results);
    const std::string focusRequest = R"({"method": {"name": "GetApplicationFocus","appId":"App"}})";
    // Two focus requests but a single DATA entry, placed directly after the first one. The order
    // of the entries is compared too, so an answer traced under the wrong request would fail.
    EXPECT_EQ((Traces{{"CREATEAPPWITHTITLE", R"({"method": {"name": "CREATEAPPWITHTITLE","appId": "App","title": "T"}})"},
                      {"GETAPPLICATIONFOCUS", focusRequest},
                      {"DATA", R"({"application": {"appId": "App","bHasFocus":"true"}})"},
                      {"GETAPPLICATIONFOCUS", focusRequest},
                      {"CREATEWINDOW", R"({"method": {"name": "CREATEWINDOW","WndId":"1","appId": "App","WndStyle": "STD"}})"}}),
              box.traces("json"));
    const Traces xml = box.traces("xml");
    // The XML traces follow the same five steps as the JSON ones, so index 2 is the focus answer.
    // The size is checked first because a shorter list would make that index invalid.
    ASSERT_EQ(5u, xml.size());
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><application appId=\"App\" bHasFocus=\"true\"></application>",
              xml[2].second);
}

TEST(WebSocketApplications, ANewTitleIsReported)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        // The application was not created beforehand in this scenario; the title call still
        // returns 0 and logs its OK line.
        host.record("title", QVZ_FN(api, ClientSetApplicationTitle)("App", "New"));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"title=0"}), out.results);
    EXPECT_TRUE(box.hasMessage("INFO|ClientSetApplicationTitle OK"));
}

} // namespace
