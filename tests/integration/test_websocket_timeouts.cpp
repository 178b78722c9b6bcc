// Answers that do not come within CONFIG.NotificationTimeout (1 s here), and
// answers that come late.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

namespace {

using namespace qvztest;

struct Silence
{
    // Also names the case in the failure output. It is the method on the wire, not the exported
    // function: two cases call ClientCreateApplicationWithTitle and two call ClientCreateWindow,
    // each silencing a different step.
    const char* method;  // the request the server leaves unanswered
    // Before the method is silenced: App created (count 1) with window 1.
    std::function<void(const HostApi&, WebSocketHost&)> call;
    // What `call` records itself; the "sent ..." lines are appended to it from `sent` when the
    // case is checked.
    Lines results;
    Lines logged;   // the call's ERROR, WARN and FATAL lines, in order
    // Shows how far the operation got: a step that depends on the missing answer must not appear
    // here.
    Lines sent;     // method names the call sent
};

TEST(WebSocketTimeouts, EveryUnansweredRequestFailsAfterTheTimeOut)
{
    const std::vector<Silence> cases = {
        {"GetApplicationFocus",
         [](const HostApi& api, WebSocketHost& host) {
             // Only the return code is recorded. A time-out gives 2 here, where the other
             // operations give 1, or -1 for the last window id.
             bool focus = false;
             host.record("rc", QVZ_FN(api, ClientGetApplicationFocus)("App", &focus));
         },
         {"rc=2"},
         {"ERROR|wait ApplicationFocus Notification is NOK !!! for AppId : App", "WARN|GetApplicationFocus Timed Out"},
         {"GetApplicationFocus"}},
        // The creation goes on as if the server had said no.
        {"CheckApplicationCreated",
         [](const HostApi& api, WebSocketHost& host) {
             // Uses a second application because App already exists from the set-up. The missing
             // answer does not stop the creation, so the count rises from 1 to 2.
             host.record("rc", QVZ_FN(api, ClientCreateApplicationWithTitle)("Other", "T"));
             host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
         },
         {"rc=0", "count=2"},
         {"ERROR|wait CheckAppCreated Notification is NOK !!! for AppId : Other",
          "ERROR|Could not retrieve CheckAppCreated Notification data !!! with AppName : Other"},
         {"CheckApplicationCreated", "CREATEAPPWITHTITLE"}},
        {"CREATEAPPWITHTITLE",
         [](const HostApi& api, WebSocketHost& host) {
             // Here the creation itself stays unanswered: both requests go out, but "Other" is not
             // counted and the number stays at 1.
             host.record("rc", QVZ_FN(api, ClientCreateApplicationWithTitle)("Other", "T"));
             host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
         },
         {"rc=1", "count=1"},
         {"ERROR|wait ACK Notification is NOK !!! for MethodName : CREATEAPPWITHTITLE, AppId : Other",
          "ERROR|Could not retrieve ACK data !!! MethodName : CREATEAPPWITHTITLE AppName : Other"},
         {"CheckApplicationCreated", "CREATEAPPWITHTITLE"}},
        // Nothing after the destruction: no reset, no close.
        {"DESTROYAPPLICATION",
         [](const HostApi& api, WebSocketHost& host) {
             // The application remains counted after the failed destruction, so the count is still
             // 1.
             host.record("rc", QVZ_FN(api, ClientDestroyApplication)("App"));
             host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
         },
         {"rc=1", "count=1"},
         {"ERROR|wait ACK Notification is NOK !!! for MethodName : DESTROYAPPLICATION, AppId : App",
          "ERROR|Could not retrieve ACK data !!! MethodName : DESTROYAPPLICATION AppName : App"},
         {"DESTROYAPPLICATION"}},
        {"SETAPPLICATIONTITLE",
         [](const HostApi& api, WebSocketHost& host) {
             // The title belongs to no window, yet the second ERROR line ends in "WindowID : -1"
             // while the first names none. The operation then adds an ERROR line of its own.
             host.record("rc", QVZ_FN(api, ClientSetApplicationTitle)("App", "New"));
         },
         {"rc=1"},
         {"ERROR|wait ACK Notification is NOK !!! for MethodName : SETAPPLICATIONTITLE, AppId : App",
          "ERROR|Could not retrieve ACK data !!! MethodName : SETAPPLICATIONTITLE AppName : App WindowID : -1",
          "ERROR|ClientSetApplicationTitle is NOK !!! for AppId : App and Title : New"},
         {"SETAPPLICATIONTITLE"}},
        // No id: no creation, and the caller's id is not written.
        {"GetCreatedWindowId",
         [](const HostApi& api, WebSocketHost& host) {
             // 77 is a value the server does not hand out here, so finding it again shows that the
             // variable was left alone.
             int32_t id = 77;
             host.record("rc", QVZ_FN(api, ClientCreateWindow)("App", &id, 0));
             host.record("id", id);
         },
         {"rc=1", "id=77"},
         {"ERROR|wait WindowId Notification is NOK !!! for AppId : App",
          "ERROR|Could not retrieve WindowId Notification data !!! with AppName : App",
          "FATAL|Could not create Window ID !!!"},
         {"GetCreatedWindowId"}},
        // The caller holds the new id although the creation failed.
        {"CREATEWINDOW",
         [](const HostApi& api, WebSocketHost& host) {
             // The set-up has used window 1, so the server hands out 2. That value is stored
             // before CREATEWINDOW is sent, which is why it replaces 77 despite the result of 1.
             int32_t id = 77;
             host.record("rc", QVZ_FN(api, ClientCreateWindow)("App", &id, 0));
             host.record("id", id);
         },
         {"rc=1", "id=2"},
         {"ERROR|wait ACK Notification is NOK !!! for MethodName : CREATEWINDOW, AppId : App, WindowID : 2",
          "ERROR|Could not retrieve ACK data !!! MethodName : CREATEWINDOW AppName : App WindowID : 2"},
         {"GetCreatedWindowId", "CREATEWINDOW"}},
        {"DESTROYWINDOW",
         [](const HostApi& api, WebSocketHost& host) {
             host.record("rc", QVZ_FN(api, ClientDestroyWindow)("App", 1));
         },
         {"rc=1"},
         {"ERROR|wait ACK Notification is NOK !!! for MethodName : DESTROYWINDOW, AppId : App, WindowID : 1",
          "ERROR|Could not retrieve ACK data !!! MethodName : DESTROYWINDOW AppName : App WindowID : 1"},
         {"DESTROYWINDOW"}},
        {"GetLastWindowId",
         [](const HostApi& api, WebSocketHost& host) {
             // This function returns the window id itself, so its failure value is -1 rather than
             // 1.
             host.record("rc", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
         },
         {"rc=-1"},
         {"ERROR|wait LastWindowId Notification is NOK !!! for AppId : App",
          "ERROR|Could not retrieve LastWindowId Notification data !!! with AppName : App",
          "FATAL|Could not create Window ID !!!"},
         {"GetLastWindowId"}},
        {"SHOWWINDOW",
         [](const HostApi& api, WebSocketHost& host) {
             host.record("rc", QVZ_FN(api, ClientShowWindow)("App", false, 1));
         },
         {"rc=1"},
         {"ERROR|wait ACK Notification is NOK !!! for MethodName : SHOWWINDOW, AppId : App, WindowID : 1",
          "ERROR|Could not retrieve ACK data !!! MethodName : SHOWWINDOW AppName : App WindowID : 1"},
         {"SHOWWINDOW"}},
        {"SETWINDOWTITLE",
         [](const HostApi& api, WebSocketHost& host) {
             host.record("rc", QVZ_FN(api, ClientSetWindowTitle)("App", 1, "New"));
         },
         {"rc=1"},
         {"ERROR|wait ACK Notification is NOK !!! for MethodName : SETWINDOWTITLE, AppId : App, WindowID : 1",
          "ERROR|Could not retrieve ACK data !!! MethodName : SETWINDOWTITLE AppName : App WindowID : 1"},
         {"SETWINDOWTITLE"}},
    };
    for (const Silence& c : cases)
    {
        SCOPED_TRACE(c.method);
        WebSocketSandbox box;
        const ChildOutcome out = box.run([&c](WebSocketHost& host) {
            const HostApi& api = host.api;
            // The expected ids and counts assume window 1. On any other id an additional line is
            // recorded, which makes the comparison of the results fail.
            if (host.openWindow("App") != 1)
                host.record("set-up failed");
            // Only after the set-up, which needs answers to some of the same methods,
            // CREATEAPPWITHTITLE and CREATEWINDOW among them.
            host.server.setAnswer(c.method, Answer::none());
            // Remembers how many texts each application had sent before the call, so the requests
            // of the set-up are not listed. "Other" is included for the two creation cases.
            const std::vector<std::pair<std::string, std::size_t>> from = {{"App", host.sent("App")},
                                                                           {"Other", host.sent("Other")}};
            c.call(api, host);
            for (const auto& [app, first] : from)
            {
                const std::vector<Message> messages = host.server.messages(app);
                // A text that could not be read as a request is recorded whole, so the failure
                // output shows what was sent instead of an empty name.
                for (std::size_t i = first; i < messages.size(); ++i)
                    host.record("sent " + (messages[i].request.valid ? messages[i].request.name : messages[i].text));
            }
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        Lines results = c.results;
        for (const std::string& name : c.sent)
            results.push_back("sent " + name);
        EXPECT_EQ(results, out.results);
        const auto slices = callSlices(box.messages());
        // The set-up makes the first three exported calls, so slice 3 is the call under test.
        // There may be more, since some cases ask for the application count afterwards.
        ASSERT_LE(4u, slices.size());
        EXPECT_EQ(c.logged, problems(slices[3]));
    }
}

// An acknowledgement stays queued under its key: the next request with the
// same key takes it, although the server never acknowledged that one.
TEST(WebSocketTimeouts, ALateAcknowledgementSatisfiesTheNextWaitOnItsKey)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        const int32_t id = host.openWindow("App");
        // Stays in force to the end of the test, so the result 0 further down can only come from
        // an acknowledgement that was pushed by hand.
        host.server.setAnswer("SHOWWINDOW", Answer::none());
        host.record("show", QVZ_FN(api, ClientShowWindow)("App", true, id));
        // Sent once the first call has given up. Its key is made of method, application and
        // window, the same as that of the next call.
        host.server.push("App", FakeMmiServer::ack("SHOWWINDOW", "App", std::to_string(id)));
        // Makes sure that the acknowledgement is in the queue before the next request starts, so
        // the outcome does not depend on timing.
        host.record("queued", host.waitForLog("DEBUG|enqueueNotification ACK is OK for MethodName : SHOWWINDOW, "
                                              "AppId : App, WindowID : 1"));
        // Gives 0 at once from the queued acknowledgement, although that one was meant for the
        // call with `true`: the key does not include the argument.
        host.record("hide", QVZ_FN(api, ClientShowWindow)("App", false, id));
        // An acknowledgement of another window is no answer.
        host.server.push("App", FakeMmiServer::ack("SHOWWINDOW", "App", "9"));
        host.record("queued", host.waitForLog("DEBUG|enqueueNotification ACK is OK for MethodName : SHOWWINDOW, "
                                              "AppId : App, WindowID : 9"));
        // Times out again, which shows two things: the entry for window 9 does not match window 1,
        // and the earlier acknowledgement was used up by the call before.
        host.record("show", QVZ_FN(api, ClientShowWindow)("App", true, id));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"show=1", "queued=1", "hide=0", "queued=1", "show=1"}), out.results);
}

TEST(WebSocketTimeouts, ALateAnswerInAFixedQueueIsClearedBeforeTheNextQuery)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        // Starts as true, the opposite of the late answer, so a stale false would show in
        // "hasFocus".
        bool focus = true;
        host.server.setAnswer("GetApplicationFocus", Answer::none());
        host.record("focus", QVZ_FN(api, ClientGetApplicationFocus)("App", &focus));
        const std::string late = FakeMmiServer::applicationFocus("App", false);
        host.server.push("App", late);
        // The late answer must have arrived before the second query starts. Otherwise it could
        // come in after the clearing, which is the situation of the next test.
        host.record("received", host.settle("App"));
        // Brings back the server's usual answer, so the second query has one of its own to wait
        // for.
        host.server.resetAnswer("GetApplicationFocus");
        host.record("focus", QVZ_FN(api, ClientGetApplicationFocus)("App", &focus));
        // 1 means that the late false was dropped and did not reach the caller.
        host.record("hasFocus", focus);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"focus=2", "received=1", "focus=0", "hasFocus=1"}), out.results);
}

// Pinned as the queues work: a late answer that arrives after the next
// query emptied the queue is taken as that query's answer.
TEST(WebSocketTimeouts, ALateAnswerAfterTheNextQuerysClearIsTakenAsItsAnswer)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        host.server.setAnswer("GetLastWindowId", Answer::none());
        host.record("last", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
        // The first query's answer comes only now, before the second's.
        host.server.setAnswer("GetLastWindowId", Answer::texts({FakeMmiServer::lastWindowId("App", 111),
                                                                 FakeMmiServer::lastWindowId("App", 222)}));
        // The server replies to this query with 111 and then 222. Both come after the clearing at
        // its start, and the first in the queue wins, so the result is 111 and 222 is left behind.
        host.record("last", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
        // 222 is thrown away by the next query's clear.
        host.record("received", host.waitForLog("DEBUG|receiveFrame from WebSocketSrv with Buffer : " +
                                                FakeMmiServer::lastWindowId("App", 222)) &&
                                    host.settle("App"));
        // Reached only after 222 has been received. Were it still on its way, it could arrive
        // after the third query's clearing and be returned in place of 333.
        host.server.setAnswer("GetLastWindowId", Answer::text(FakeMmiServer::lastWindowId("App", 333)));
        host.record("last", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"last=-1", "last=111", "received=1", "last=333"}), out.results);
}

} // namespace
