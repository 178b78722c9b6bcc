// The mmi-sim program: its state across hosts, its stop and its script.
#include "MmiSimProcess.h"
#include "MmiSimTesting.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace qvztest;
using namespace std::chrono_literals;

// What one host left (an application and a window) is there for the next
// host, which is told the application exists.
TEST(MmiSimProgram, KeepsWhatAHostLeftForTheNextAndStopsOnASignalWithDisconnect)
{
    // The constructor returns only when the port is known or the program has ended, so a port of 0
    // means that it did not come up, and its output is printed to say why.
    MmiSimProcess sim({});
    ASSERT_NE(0, sim.port()) << ::testing::PrintToString(sim.output());
    // The server lives in a process of its own here, outside the sandbox, so that it outlasts the
    // child process of each host.
    WebSocketSandbox box;
    box.writeFile("QVZIZUdad.ini", box.ini(sim.port()));
    const ChildOutcome first = box.HostSandbox::run([](HostApi& api) {
        QVZ_FN(api, Connect)();
        api.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
        int32_t id = -1;
        api.record("window", QVZ_FN(api, ClientCreateWindow)("App", &id, 0));
    });
    ASSERT_TRUE(first.ok()) << first.describe();
    EXPECT_EQ((Lines{"create=0", "window=0"}), first.results);
    // A new host that shares nothing with the first but the program: creation now yields 204, and
    // window 1 is still the last created.
    const ChildOutcome second = box.HostSandbox::run([](HostApi& api) {
        QVZ_FN(api, Connect)();
        api.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
        api.record("last", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
    });
    ASSERT_TRUE(second.ok()) << second.describe();
    EXPECT_EQ((Lines{"create=204", "last=1"}), second.results);

    RawClient staying(sim.port(), "QVZIZUdad_App");
    staying.send(request("App", R"("name": "GetApplicationFocus","appId":"App")"));
    // The answer proves that the server has taken in this client before it is told to stop.
    ASSERT_TRUE(staying.receive());
    // Waits on another thread, so that the client is already listening while this one stops the
    // program.
    std::future<std::optional<RawMessage>> last = std::async(std::launch::async, [&] { return staying.receive(10s); });
    sim.stop();
    const std::optional<RawMessage> goodbye = last.get();
    ASSERT_TRUE(goodbye);
    // A close frame's payload starts with its status in two bytes, high byte first: 0x03e9 is
    // 1001, "going away". The reason is a separate literal because its D would otherwise be read
    // as one more hexadecimal digit.
    EXPECT_EQ(std::string("\x03\xe9", 2) + "Disconnect", goodbye->text);
    EXPECT_EQ(0, sim.exitCode(20s));
}

TEST(MmiSimProgram, AScriptDecidesTheExitCode)
{
    WebSocketSandbox box;
    // The script ends once the host has shown that it had the click: ended
    // earlier, the program would close the connection, and the click with
    // it, before the host waits.
    box.writeFile("good.json", R"([{"do": "waitApp", "app": "App", "timeout": 20},
                                   {"do": "click", "app": "App", "item": "Ok", "timeout": 20},
                                   {"do": "waitMessage", "app": "App", "text": "had Ok", "timeout": 20}])");
    // No host connects to this run, so the item never appears and the step fails after its
    // time-out: exit code 1.
    box.writeFile("bad.json", R"([{"do": "waitItem", "app": "App", "item": "Ok", "timeout": 1}])");
    // A single step where the other scripts have an array of steps. This run is expected to end
    // with 2, apart from the 1 of a script that ran and failed.
    box.writeFile("broken.json", R"({"do": "click"})");
    {
        MmiSimProcess sim({"--script", box.path("good.json"), "--exit-after-script"});
        ASSERT_NE(0, sim.port()) << ::testing::PrintToString(sim.output());
        // Written only now, because the program picks its free port when it starts.
        box.writeFile("QVZIZUdad.ini", box.ini(sim.port()));
        const ChildOutcome host = box.HostSandbox::run([](HostApi& api) {
            QVZ_FN(api, Connect)();
            QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
            int32_t id = -1;
            QVZ_FN(api, ClientCreateWindow)("App", &id, 0);
            QVZ_FN(api, ClientBuildScreen)("App", "<screen><button name=\"Ok\"/></screen>", id);
            char item[1024] = "";
            api.record("wait", QVZ_FN(api, ServerWaitForUserAction)("App", item, id));
            api.record(std::string("item=") + item);
            // The text is built from the item received. Only a host that really got "Ok" sends the
            // "had Ok" that the script's last step waits for.
            api.record("shown", QVZ_FN(api, ClientShowMsg)("App", "T", (std::string("had ") + item).c_str()));
        });
        ASSERT_TRUE(host.ok()) << host.describe();
        EXPECT_EQ((Lines{"wait=0", "item=Ok", "shown=0"}), host.results);
        EXPECT_EQ(0, sim.exitCode(20s)) << ::testing::PrintToString(sim.output());
    }
    {
        MmiSimProcess sim({"--script", box.path("bad.json")});
        // A program still running after 20 s would give kRunning, which fails the comparison too.
        EXPECT_EQ(1, sim.exitCode(20s)) << ::testing::PrintToString(sim.output());
    }
    {
        MmiSimProcess sim({"--script", box.path("broken.json")});
        EXPECT_EQ(2, sim.exitCode(20s)) << ::testing::PrintToString(sim.output());
    }
}

} // namespace
