// A host with WebSocket.Reconnect On across a restart of the mmi-sim
// program, which loses every application: the next call on an application
// creates it again there, and a destruction made while the program was down
// leaves the count at once.
#include "C_ServerMessages.h"
#include "MmiSimProcess.h"
#include "MmiSimTesting.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qvztest;
using namespace std::chrono_literals;

// Until the library's log holds `line` `count` times, at most 10 s.
bool waitForLines(const HostSandbox& box, const std::string& line, long count)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;)
    {
        const std::vector<std::string> messages = box.messages();
        if (std::count(messages.begin(), messages.end(), line) >= count)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(MmiSimRecovery, AHostOutlivesARestartOfTheProgramOnTheSamePort)
{
    WebSocketSandbox box(WebSocketSettings().reconnecting("On"));
    // Started by the scenario's child, so that the child can stop it and
    // start it again between two calls.
    std::unique_ptr<MmiSimProcess> sim;
    const ChildOutcome out = box.runLoadedAfter(
        [&] {
            sim = std::make_unique<MmiSimProcess>(std::vector<std::string>{});
            box.writeFile("QVZIZUdad.ini", box.ini(sim->port()));
        },
        [&](HostApi& api) {
            const std::uint16_t port = sim->port();
            QVZ_FN(api, Connect)();
            api.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
            int32_t id = -1;
            api.record("window", QVZ_FN(api, ClientCreateWindow)("App", &id, 0));
            api.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("Gone", "T"));

            // Its stop closes both connections with "Disconnect".
            sim->stop();
            api.record("stopped", sim->exitCode(20s));
            api.record("closed", waitForLines(box, "DEBUG|Connection closed with FRAME_OP_CLOSE", 2));
            api.record("destroy", QVZ_FN(api, ClientDestroyApplication)("Gone"));
            api.record("count", QVZ_FN(api, ClientGetApplicationCount)());

            sim = std::make_unique<MmiSimProcess>(std::vector<std::string>{"--port", std::to_string(port)});
            api.record("same port", sim->port() == port);
            api.record("window", QVZ_FN(api, ClientCreateWindow)("App", &id, 0));
            api.record("last", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
            // What the program now holds, asked on a connection of its own.
            RawClient probe(port, "QVZIZUdad_App");
            probe.send(request("App", R"("name": "CheckApplicationCreated","appId": "App")"));
            const std::optional<RawMessage> answer = probe.receive();
            api.record("held", answer && answer->text == mmisim::C_ServerMessages::applicationCreated("App", 1));
            sim.reset();
        },
        90);
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"create=0", "window=0", "create=0", "stopped=0", "closed=1", "destroy=1", "count=1",
                     "same port=1", "window=0", "last=1", "held=1"}),
              out.results);
    EXPECT_TRUE(
        box.hasMessage("WARN|Application App was created again after the server lost it; its windows are gone"));
}

} // namespace
