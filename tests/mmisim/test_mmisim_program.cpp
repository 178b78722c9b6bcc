// The mmi-sim program: its state across hosts, its stop and its script.
#include "MmiSimProcess.h"
#include "MmiSimTesting.h"

#include <gtest/gtest.h>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <future>
#include <thread>

namespace {

using namespace qvztest;
using namespace std::chrono_literals;

// Filled by runToTheEnd: the exit code first, then both streams, which are read even when the
// program had to be killed.
struct ProgramRun
{
    int exitCode = MmiSimProcess::kRunning;  // still running after the bound: killed
    std::string out;
    std::string err;
};

// mmi-sim with `args` alone, awaited at most 20 s. What it writes must fit
// into the pipes, which are read once it ended.
ProgramRun runToTheEnd(const std::vector<std::string>& args)
{
    // No pipe is given for standard input; the two output streams stay apart so that a test can
    // require one of them to be empty.
    Poco::Pipe out;
    Poco::Pipe err;
    Poco::ProcessHandle handle = Poco::Process::launch(MMISIM_PROGRAM, args, nullptr, &out, &err);
    // The reads below go on until end of file, which comes only when no write end is open any
    // more, this process's own included.
    out.close(Poco::Pipe::CLOSE_WRITE);
    err.close(Poco::Pipe::CLOSE_WRITE);
    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // tryWait gives -1 as long as the program runs, so -1 never leaves this loop as an exit code:
    // it is either replaced by the real one or by kRunning.
    while ((run.exitCode = Poco::Process::tryWait(handle)) == -1)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            Poco::Process::kill(handle);
            // Collects the killed process, so that its ends of the pipes are closed before they
            // are read.
            handle.wait();
            run.exitCode = MmiSimProcess::kRunning;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    Poco::PipeInputStream outStream(out);
    Poco::StreamCopier::copyToString(outStream, run.out);
    Poco::PipeInputStream errStream(err);
    Poco::StreamCopier::copyToString(errStream, run.err);
    return run;
}

// The help lists every option on standard output and starts no server.
TEST(MmiSimProgram, HelpPrintsTheOptionsAndExitsWithZero)
{
    for (const char* help : {"--help", "-h"})
    {
        SCOPED_TRACE(help);
        const ProgramRun run = runToTheEnd({help});
        EXPECT_EQ(0, run.exitCode) << run.out << run.err;
        EXPECT_EQ("", run.err);
        // Position 0, not merely found: nothing may be printed ahead of the usage line.
        EXPECT_EQ(0u, run.out.find("usage: mmi-sim")) << run.out;
        for (const char* option : {"--address", "--port", "--script", "--exit-after-script", "--no-disconnect",
                                   "--quiet", "--help"})
            EXPECT_NE(std::string::npos, run.out.find(option)) << option;
        EXPECT_EQ(std::string::npos, run.out.find("listening on")) << run.out;
    }
}

// What one host left (an application and a window) is there for the next
// host, which is told the application exists.
TEST(MmiSimProgram, KeepsWhatAHostLeftForTheNextAndStopsOnASignalWithDisconnect)
{
    MmiSimProcess sim({});
    ASSERT_NE(0, sim.port()) << ::testing::PrintToString(sim.output());
    WebSocketSandbox box;
    // The port is known only once the program is up, and the host needs it in its settings, so the
    // file is written between the two.
    box.writeFile("QVZIZUdad.ini", box.ini(sim.port()));
    const ChildOutcome first = box.HostSandbox::run([](HostApi& api) {
        QVZ_FN(api, Connect)();
        api.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
        int32_t id = -1;
        api.record("window", QVZ_FN(api, ClientCreateWindow)("App", &id, 0));
    });
    ASSERT_TRUE(first.ok()) << first.describe();
    EXPECT_EQ((Lines{"create=0", "window=0"}), first.results);
    const ChildOutcome second = box.HostSandbox::run([](HostApi& api) {
        QVZ_FN(api, Connect)();
        api.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
        api.record("last", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
    });
    ASSERT_TRUE(second.ok()) << second.describe();
    // 204 is the answer for an application that already exists. This host created no window, so
    // the 1 is the id of the window the first host left.
    EXPECT_EQ((Lines{"create=204", "last=1"}), second.results);

    // A connection still open when the program stops, to see what it is told.
    RawClient staying(sim.port(), "QVZIZUdad_App");
    staying.send(request("App", R"("name": "GetApplicationFocus","appId":"App")"));
    // Having the answer shows that the connection is served, and takes it out of the way: the next
    // message received is the one the stop causes.
    ASSERT_TRUE(staying.receive());
    // Already receiving on another thread when the stop comes; the 10 s bound keeps get() from
    // blocking forever.
    std::future<std::optional<RawMessage>> last = std::async(std::launch::async, [&] { return staying.receive(10s); });
    sim.stop();
    const std::optional<RawMessage> goodbye = last.get();
    ASSERT_TRUE(goodbye);
    // A close frame's payload: the status code in two bytes, high byte first (0x03e9 = 1001, going
    // away), then the reason. The literals are kept apart because the D of "Disconnect" is a hex
    // digit and would be read as part of \xe9.
    EXPECT_EQ(std::string("\x03\xe9", 2) + "Disconnect", goodbye->text);
    EXPECT_EQ(0, sim.exitCode(20s));
}

// Three outcomes, each with a program of its own: 0 when every step was done, 1 when a step ran
// out of time, 2 when the script is not a list of steps.
TEST(MmiSimProgram, AScriptDecidesTheExitCode)
{
    WebSocketSandbox box;
    // The script ends once the host has shown that it had the click: ended
    // earlier, the program would close the connection, and the click with
    // it, before the host waits.
    box.writeFile("good.json", R"([{"do": "waitApp", "app": "App", "timeout": 20},
                                   {"do": "click", "app": "App", "item": "Ok", "timeout": 20},
                                   {"do": "waitMessage", "app": "App", "text": "had Ok", "timeout": 20}])");
    // No host runs beside this script, so the item never appears and the step gives up after its 1
    // s.
    box.writeFile("bad.json", R"([{"do": "waitItem", "app": "App", "item": "Ok", "timeout": 1}])");
    // Well-formed JSON, but a single object where the other scripts have an array.
    box.writeFile("broken.json", R"({"do": "click"})");
    {
        MmiSimProcess sim({"--script", box.path("good.json"), "--exit-after-script"});
        ASSERT_NE(0, sim.port()) << ::testing::PrintToString(sim.output());
        box.writeFile("QVZIZUdad.ini", box.ini(sim.port()));
        const ChildOutcome host = box.HostSandbox::run([](HostApi& api) {
            QVZ_FN(api, Connect)();
            QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
            int32_t id = -1;
            QVZ_FN(api, ClientCreateWindow)("App", &id, 0);
            QVZ_FN(api, ClientBuildScreen)("App", "<screen><button name=\"Ok\"/></screen>", id);
            // Empty from the start, so that a failed wait records "item=" rather than stray bytes.
            char item[1024] = "";
            api.record("wait", QVZ_FN(api, ServerWaitForUserAction)("App", item, id));
            api.record(std::string("item=") + item);
            // With item "Ok" this shows "had Ok", the text the script's last step waits for; a
            // wrong item would leave that step to time out.
            api.record("shown", QVZ_FN(api, ClientShowMsg)("App", "T", (std::string("had ") + item).c_str()));
        });
        ASSERT_TRUE(host.ok()) << host.describe();
        EXPECT_EQ((Lines{"wait=0", "item=Ok", "shown=0"}), host.results);
        EXPECT_EQ(0, sim.exitCode(20s)) << ::testing::PrintToString(sim.output());
    }
    {
        // Without --exit-after-script: the failed step alone must end the program.
        MmiSimProcess sim({"--script", box.path("bad.json")});
        EXPECT_EQ(1, sim.exitCode(20s)) << ::testing::PrintToString(sim.output());
    }
    {
        MmiSimProcess sim({"--script", box.path("broken.json")});
        EXPECT_EQ(2, sim.exitCode(20s)) << ::testing::PrintToString(sim.output());
    }
}

} // namespace
