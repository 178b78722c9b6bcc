// A host whose main thread calls exit() while eight of its threads are
// inside the library making requests of four applications (window creation,
// show window, item information, user-action waits and their releases): the
// exit's handlers and static destructors run while those calls go on. Every
// run must end by its exit, with code 0, never by a signal.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qvztest;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's run-time sleeps a second at each exit
// (kExitSleepMilliseconds) and slows each run several times over: half as
// many runs keep a suite under load within kAllRuns.
const int kRuns = 100;
#else
const int kRuns = 200;
#endif
// Runs at a time, each worker with a server and a sandbox of its own.
const int kWorkers = 8;
const int kRunSeconds = 15;
// No run starts after this; the runs left over fail the test.
const std::chrono::seconds kAllRuns{120};

// Calls the host's threads make between them before it exits: from none
// (the threads just started, the connections being opened) to many.
long requestsBeforeExit(int run)
{
    return (run % 5) * 25;
}

struct Worker
{
    WebSocketSandbox box;
    FakeMmiServerProcess server;

    explicit Worker(const std::string& concurrency) : box(WebSocketSettings().served(concurrency))
    {
        // Only the newest messages of each connection are kept: the runs send
        // many.
        server.command("keep 20");
        // The earlier [LOG] section is the test program's; the last one read wins.
        box.writeFile("QVZIZUdad.ini", box.ini(server.port()) + HostSandbox::logSection("qvz_exiting_host"));
    }
};

struct HostRun
{
    long wanted = 0;
    bool ran = false;
    ChildOutcome outcome;
};

// Runs `host` `count` times, kWorkers at a time, with WebSocket.Concurrency
// `concurrency` (not written when empty), and checks that every run
// connected, made the requests it was to make and ended by its exit with
// code 0.
void expectEveryRunToEndByItsExit(const char* host, const std::string& concurrency = "", int count = kRuns)
{
    std::vector<std::unique_ptr<Worker>> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.push_back(std::make_unique<Worker>(concurrency));

    std::vector<HostRun> runs(count);
    const auto deadline = std::chrono::steady_clock::now() + kAllRuns;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w)
        threads.emplace_back([&, w] {
            for (int r = w; r < count && std::chrono::steady_clock::now() < deadline; r += kWorkers)
            {
                runs[r].wanted = requestsBeforeExit(r);
                runs[r].outcome =
                    workers[w]->box.runProgram(host, {"8", std::to_string(runs[r].wanted)}, kRunSeconds);
                runs[r].ran = true;
            }
        });
    for (std::thread& t : threads)
        t.join();

    int notRun = 0, signalled = 0, failed = 0;
    for (int r = 0; r < count; ++r)
    {
        const HostRun& run = runs[r];
        if (!run.ran)
        {
            ++notRun;
            continue;
        }
        const ChildOutcome& out = run.outcome;
        signalled += out.signal != 0 ? 1 : 0;
        const bool madeRequests = out.results.size() == 2 && out.results[1].rfind("requests=", 0) == 0 &&
                                  std::stol(out.results[1].substr(9)) >= run.wanted;
        if (!out.ok() || out.results.empty() || out.results[0] != "Connect=0" || !madeRequests)
        {
            ++failed;
            ADD_FAILURE() << "run " << r << " (" << run.wanted << " requests before the exit): " << out.describe();
        }
    }
    EXPECT_EQ(0, notRun) << "runs not started within " << kAllRuns.count() << " s";
    EXPECT_EQ(0, signalled) << "runs ended by a signal, of " << count - notRun;
    EXPECT_EQ(0, failed) << "runs that failed, of " << count - notRun;
}

// The library is loaded with the program: its ELF destructor runs at exit
// after the handlers registered since main began.
TEST(ExitWithRequests, ALinkedHostThatExitsWhileEightThreadsMakeRequestsEndsByItsExitInEveryRun)
{
    expectEveryRunToEndByItsExit(QVZ_EXITING_HOST);
}

// Loaded with dlopen: the exit destroys the statics made since the load,
// log4cxx's and POCO's among the library's, before the ELF destructors run.
TEST(ExitWithRequests, ADlopenHostThatExitsWhileEightThreadsMakeRequestsEndsByItsExitInEveryRun)
{
    expectEveryRunToEndByItsExit(QVZ_EXITING_DLOPEN_HOST);
}

// The same with each application's requests served in its own turn: the
// threads of different applications are inside their requests at once when
// the exit comes.
TEST(ExitWithRequests, ADlopenHostServingApplicationsInParallelEndsByItsExitInEveryRun)
{
    expectEveryRunToEndByItsExit(QVZ_EXITING_DLOPEN_HOST, "Applications", kRuns / 2);
}

} // namespace
