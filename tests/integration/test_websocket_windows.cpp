// Windows on the WebSocket back end, and the gate every operation passes:
// connected or not, the link functions.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

namespace {

using namespace qvztest;

// Each step is read back through a recorded value. The two windows get ids 1 and 2, the second
// with style 1, and the query then gives 2, so a popup counts as the last window too.
TEST(WebSocketWindows, TheServerChoosesTheIdsAndReportsTheLastWindowWhateverItsStyle)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
        // Starts at -1, a value the server does not hand out here, so a call that succeeded
        // without writing the id would show up as id=-1.
        int32_t id = -1;
        host.record("main", QVZ_FN(api, ClientCreateWindow)("App", &id, 0));
        host.record("id", id);
        host.record("popup", QVZ_FN(api, ClientCreateWindow)("App", &id, 1));
        host.record("id", id);
        // The last window of any style, as the server says, not the last
        // main window.
        host.record("last", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
        // No window 42 was ever created. Getting 42 back shows that the result is taken from the
        // server's answer and not from an id remembered on the client side.
        host.server.setAnswer("GetLastWindowId", Answer::text(FakeMmiServer::lastWindowId("App", 42)));
        host.record("last", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"main=0", "id=1", "popup=0", "id=2", "last=2", "last=42"}), out.results);
    const auto slices = callSlices(box.messages());
    // One slice per call: Connect, the application, two windows, two queries. Index 2 is therefore
    // the first window creation and index 4 the first query; a call added to the child shifts
    // both.
    ASSERT_EQ(6u, slices.size());
    // The id has to be obtained first because the CREATEWINDOW request carries it.
    EXPECT_TRUE(holdsInOrder(slices[2],
                                      {"DEBUG|GetCreatedWindowId sent to server and wait for WindowId Notification",
                                       "DEBUG|CREATEWINDOW OK is sent to server and wait for ACK Notification"}));
    EXPECT_TRUE(holdsInOrder(
        slices[4], {"DEBUG|GetLastWindowId OK is sent to server and wait for LastWindowId Notification",
                    "DEBUG|LastWindowId Ok"}));
}

// Connect is called first so that the refusal can only come from the null pointer. The count of 0
// also shows that Connect by itself opens no connection to the server.
TEST(WebSocketWindows, ANullIdPointerIsRefusedBeforeAnythingIsSent)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        host.record("create", QVZ_FN(api, ClientCreateWindow)("App", nullptr, 0));
        host.record("connections", static_cast<long long>(host.server.connectionCount()));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"create=1", "connections=0"}), out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(2u, slices.size());
    EXPECT_EQ((Lines{"FATAL|Application parameter can not be null"}), atLevel(slices[1], "FATAL|"));
}

TEST(WebSocketWindows, DestroyingAWindowDropsItsQueuedUserActions)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        const int32_t id = host.openWindow("App");
        // Set after openWindow, so that only the destruction goes unanswered. This is what makes
        // the expected result destroy=1.
        host.server.setAnswer("DESTROYWINDOW", Answer::none());
        host.server.push("App", FakeMmiServer::userAction("App", id, "Ok"));
        // The pushed action arrives independently of the calling code. Without this wait the
        // destruction could run before the action is queued, and the test would no longer show
        // that a queued action is dropped.
        host.waitForLog("DEBUG|enqueueUserActionNotification is OK for AppId : App, WindowID : " + std::to_string(id));
        // Gone even though the destruction is not acknowledged.
        host.record("destroy", QVZ_FN(api, ClientDestroyWindow)("App", id));
        // Filled beforehand so that the expected "item=" proves the call wrote an empty string; a
        // buffer left alone would give "item=unchanged". The call itself still returns 0 with
        // nothing queued.
        char item[1024] = "unchanged";
        host.record("last", QVZ_FN(api, ServerGetLastUserAction)("App", item, id));
        host.record(std::string("item=") + item);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"destroy=1", "last=0", "item="}), out.results);
}

// An operation and whether its refusal is logged.
struct Gated
{
    const char* name;
    // True means the refused call logs exactly WARN|SOAP_NOT_CONNECTED, false that it logs
    // nothing. The result is 1 either way.
    bool logged;
    std::function<int32_t(const HostApi&)> call;
};

// The order of this table fixes both the order of the calls and the expected results and logs,
// which are built by looping over it again. ClientGetApplicationCount and Disconnect stay out
// because they do not fit the pattern: the first gives -1 and the second logs two lines.
const std::vector<Gated>& gatedOperations()
{
    // Static because the operations outlive this function call and their lambdas capture nothing;
    // they can name these variables, and pass on their addresses, only because of the static
    // storage.
    static bool focus = false;
    static int32_t id = -1;
    static const std::vector<Gated> operations = {
        {"ClientCreateApplicationWithTitle", false,
         [](const HostApi& api) { return QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"); }},
        {"ClientCreateApplication", false,
         [](const HostApi& api) { return QVZ_FN(api, ClientCreateApplication)("App"); }},
        {"ClientGetApplicationFocus", true,
         [](const HostApi& api) { return QVZ_FN(api, ClientGetApplicationFocus)("App", &focus); }},
        {"ClientDestroyApplication", true,
         [](const HostApi& api) { return QVZ_FN(api, ClientDestroyApplication)("App"); }},
        {"ClientSetApplicationTitle", true,
         [](const HostApi& api) { return QVZ_FN(api, ClientSetApplicationTitle)("App", "T"); }},
        {"ClientCreateWindow", true,
         [](const HostApi& api) { return QVZ_FN(api, ClientCreateWindow)("App", &id, 0); }},
        {"ClientDestroyWindow", false,
         [](const HostApi& api) { return QVZ_FN(api, ClientDestroyWindow)("App", 1); }},
        {"ClientShowWindow", false,
         [](const HostApi& api) { return QVZ_FN(api, ClientShowWindow)("App", true, 1); }},
        {"ClientSetWindowTitle", false,
         [](const HostApi& api) { return QVZ_FN(api, ClientSetWindowTitle)("App", 1, "T"); }},
        {"isConnected", true, [](const HostApi& api) { return QVZ_FN(api, isConnected)(); }},
    };
    return operations;
}

TEST(WebSocketGate, BeforeConnectAndAfterDisconnectEveryOperationGives1)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        // Makes 12 calls, the 10 of the table and two more, and runs once before Connect and once
        // after Disconnect, so both unconnected states must behave alike.
        const auto refusedOperations = [&] {
            for (const Gated& g : gatedOperations())
                host.record(g.name, g.call(api));
            host.record("ClientGetApplicationCount", QVZ_FN(api, ClientGetApplicationCount)());
            host.record("Disconnect", QVZ_FN(api, Disconnect)());
        };
        refusedOperations();
        host.record("Connect", QVZ_FN(api, Connect)());
        host.record("Disconnect", QVZ_FN(api, Disconnect)());
        refusedOperations();
        // Read before the second Connect, so it covers both refused rounds and the empty session
        // between them. It is not an API call and gets no slice.
        host.record("connections", static_cast<long long>(host.server.connectionCount()));
        // Connected again, requests are served.
        host.record("Connect", QVZ_FN(api, Connect)());
        host.record("ClientCreateApplicationWithTitle", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
    });
    ASSERT_TRUE(out.ok()) << out.describe();

    Lines results, refused;
    std::vector<Lines> refusedLogs;
    for (const Gated& g : gatedOperations())
    {
        refused.push_back(std::string(g.name) + "=1");
        refusedLogs.push_back(g.logged ? Lines{"WARN|SOAP_NOT_CONNECTED"} : Lines{});
    }
    // Must follow the order in which refusedOperations makes its last two calls.
    refused.insert(refused.end(), {"ClientGetApplicationCount=-1", "Disconnect=1"});
    refusedLogs.insert(refusedLogs.end(), {{}, {"DEBUG|Disconnecting ...", "WARN|SOAP_NOT_CONNECTED"}});
    // A copy, because the refused round is needed a second time below, and a vector must not
    // insert a range of its own elements.
    results = refused;
    results.insert(results.end(), {"Connect=0", "Disconnect=0"});
    results.insert(results.end(), refused.begin(), refused.end());
    results.insert(results.end(), {"connections=0", "Connect=0", "ClientCreateApplicationWithTitle=0"});
    EXPECT_EQ(results, out.results);

    // What each refused call logged between its Begin and End lines.
    const auto slices = callSlices(box.messages());
    // Two rounds of 12 calls plus Connect, Disconnect, Connect and the final creation: 28 slices.
    ASSERT_EQ(2 * refusedLogs.size() + 4, slices.size());
    for (std::size_t i = 0; i < refusedLogs.size(); ++i)
    {
        // The first round starts at slice 0, the second at 14, after 12 refused calls, Connect and
        // Disconnect. The cast gives both list elements the same type, which the loop's
        // initializer list requires.
        for (std::size_t offset : {std::size_t(0), refusedLogs.size() + 2})
        {
            const Lines& slice = slices[offset + i];
            EXPECT_EQ(refusedLogs[i], Lines(slice.begin() + 1, slice.end())) << slice.front();
        }
    }
    // Slice 13, the successful Disconnect between the rounds. Slice 12 is the Connect before it.
    const Lines& disconnect = slices[refusedLogs.size() + 1];
    EXPECT_EQ("DEBUG|Disconnecting ...", disconnect.at(1));
    // The literal is split because a hex escape takes every hex digit that follows, and the "c" of
    // "connexion" is one. The log holds the accented letter as a single byte, not as UTF-8.
    EXPECT_EQ("DEBUG|SUCCES de d\xE9" "connexion", disconnect.back());
}

// All three calls give -1, so the results cannot tell a refusal from an answer; the logs do.
// Unconnected, the query logs its own error in place of the gate's SOAP_NOT_CONNECTED warning.
TEST(WebSocketGate, TheLastWindowIdQueryHasNoGateButNeedsTheConnectionsThreads)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        host.record("before Connect", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
        QVZ_FN(api, Connect)();
        host.record("connected", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
        QVZ_FN(api, Disconnect)();
        host.record("after Disconnect", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    // The fake server reports -1 for an application without windows.
    EXPECT_EQ((Lines{"before Connect=-1", "connected=-1", "after Disconnect=-1"}), out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(5u, slices.size());
    // The query is called first, third and fifth, with Connect and Disconnect between, so slices 0
    // and 4 are the unconnected ones and slice 2 the served one.
    for (std::size_t refused : {0u, 4u})
        EXPECT_EQ((Lines{"ERROR|WebSocket is NOT connected !!! for AppName : App"}),
                  atLevel(slices[refused], "ERROR|"))
            << refused;
    EXPECT_TRUE(holdsInOrder(slices[2], {"DEBUG|LastWindowId Ok"}));
}

// The application created between the two Connect calls is the state at stake: a second Connect
// that started afresh would lose it, and the count would no longer be 1. For isConnected, 0 means
// connected.
TEST(WebSocketGate, ASecondConnectGives5AndChangesNothing)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        host.record("Connect", QVZ_FN(api, Connect)());
        QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
        host.record("Connect", QVZ_FN(api, Connect)());
        host.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        host.record("isConnected", QVZ_FN(api, isConnected)());
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"Connect=0", "Connect=5", "count=1", "isConnected=0"}), out.results);
    EXPECT_TRUE(box.hasMessage("WARN|COM_ENGINE_SOAP_ALREADY_CONNECTED"));
}

} // namespace
