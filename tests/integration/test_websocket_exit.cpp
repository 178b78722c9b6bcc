// The end of a host process that uses the WebSocket back end: threads still
// waiting inside the library, servers that never answer the close frames,
// and the library's own threads at unload. The server runs as a program of
// its own, so that it lives on while the host ends and its threads are not
// the host's.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>

namespace {

using namespace qvztest;

struct ExitCase
{
    const char* name;
    HostSandbox::Exit mode;
};

const ExitCase kExitCases[] = {{"exit", HostSandbox::Exit::Normal},
                               {"dlclose, then exit", HostSandbox::Exit::AfterDlclose}};

// A host ends, by each way of kExitCases, while one of its threads is in
// `wait`, which nobody ends: its request goes unanswered (besides
// `serverCommands`, the server answers no close frame). The process must
// end within 2 s of the scenario's return.
void expectTheHostToEndWithin2s(const std::vector<std::string>& serverCommands,
                                const std::function<void(const HostApi&)>& wait, const std::string& waitingLine)
{
    for (const ExitCase& c : kExitCases)
    {
        SCOPED_TRACE(c.name);
        WebSocketSandbox box(WebSocketSettings().timeout("120"));
        const ChildOutcome out = box.runWithServerProcess(
            [&](HostApi& api, FakeMmiServerProcess& server) {
                for (const std::string& command : serverCommands)
                    server.command(command);
                server.command("answer-close off");
                QVZ_FN(api, Connect)();
                api.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
                std::thread([&api, &wait] { wait(api); }).detach();
                api.record("waiting", waitForLogLine(box, waitingLine));
                api.record("returning", monotonicMilliseconds());
            },
            20, c.mode);
        const long long ended = monotonicMilliseconds();
        ASSERT_TRUE(out.ok()) << out.describe();
        ASSERT_EQ(3u, out.results.size()) << out.describe();
        EXPECT_EQ((Lines{"create=0", "waiting=1"}), Lines(out.results.begin(), out.results.begin() + 2));
        const long long returning = std::stoll(out.results[2].substr(out.results[2].find('=') + 1));
        EXPECT_LT(ended - returning, 2000 + kExitSleepMilliseconds)
            << "milliseconds from the scenario's return to the end of the process";
    }
}

TEST(WebSocketExit, AHostThatEndsWhileAThreadWaitsForAnAnswerEndsWithin2s)
{
    expectTheHostToEndWithin2s(
        {"answer GetApplicationFocus none"},
        [](const HostApi& api) {
            static bool focus = false;
            QVZ_FN(api, ClientGetApplicationFocus)("App", &focus);
        },
        "DEBUG|GetApplicationFocus OK is sent to server and wait for ApplicationFocus Notification");
}

TEST(WebSocketExit, AHostThatEndsWhileAThreadWaitsForAUserActionEndsWithin2s)
{
    expectTheHostToEndWithin2s(
        {},
        [](const HostApi& api) {
            static char item[1024];
            QVZ_FN(api, ServerWaitForUserAction)("App", item, 1);
        },
        "DEBUG|wait UserActionNotification for AppId : App, WindowID : 1 ...");
}

// The connections ended by the server before the host ends without
// Disconnect: their handlers are stopped but still the client's.
TEST(WebSocketExit, AHostWhoseConnectionsTheServerEndedExitsCleanly)
{
    for (const ExitCase& c : kExitCases)
    {
        SCOPED_TRACE(c.name);
        WebSocketSandbox box;
        const ChildOutcome out = box.run(
            [](WebSocketHost& host) {
                const HostApi& api = host.api;
                QVZ_FN(api, Connect)();
                host.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
                host.server.stop();
                host.record("ended", host.waitForLog("WARN|Connection closed by peer !!!"));
            },
            20, WebSocketSandbox::Server::Up, c.mode);
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((Lines{"create=0", "ended=1"}), out.results);
    }
}

int countThreads()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task"))
    {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

// What the exit handler below needs; a plain function cannot capture it.
const HostApi* exitApi = nullptr;
int threadsBeforeLoad = 0;

// Registered before the library is loaded, so it runs after the dlclose.
void recordThreadsAtEnd()
{
    exitApi->record("threads left", countThreads() - threadsBeforeLoad);
}

TEST(WebSocketExit, UnloadingTheLibraryEndsTheThreadsOfItsConnections)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.runWithServerProcess(
        [](HostApi& api, FakeMmiServerProcess&) {
            exitApi = new HostApi(api);
            QVZ_FN(api, Connect)();
            api.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App1", "T"));
            api.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App2", "T"));
        },
        20, HostSandbox::Exit::AfterDlclose,
        [] {
            // ThreadSanitizer's run-time starts a thread of its own with the
            // process's first one: it is counted before the library's.
            std::thread([] {}).join();
            threadsBeforeLoad = countThreads();
            std::atexit(recordThreadsAtEnd);
        });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"create=0", "create=0", "threads left=0"}), out.results);
}

} // namespace
