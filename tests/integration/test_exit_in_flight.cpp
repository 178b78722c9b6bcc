// A host that ends, or closes the library, while work is in flight: several
// applications connected to a server that never answers close frames, and a
// thread waiting inside the library for a user action nobody makes.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using namespace qvztest;

const char* const kApps[] = {"App1", "App2", "App3"};

// Connects, creates every application of kApps and starts a thread that
// waits on App1 for a user action; true once that thread waits.
bool putWorkInFlight(const HostApi& api, const HostSandbox& box, FakeMmiServerProcess& server)
{
    server.command("answer-close off");
    bool created = QVZ_FN(api, Connect)() == 0;
    for (const char* app : kApps)
        created = QVZ_FN(api, ClientCreateApplicationWithTitle)(app, "T") == 0 && created;
    std::thread([&api] {
        static char item[1024];
        QVZ_FN(api, ServerWaitForUserAction)("App1", item, 1);
    }).detach();
    return created && waitForLogLine(box, "DEBUG|wait UserActionNotification for AppId : App1, WindowID : 1 ...");
}

TEST(ExitInFlight, AHostThatExitsWithApplicationsConnectedAndAThreadWaitingEndsWithin2s)
{
    WebSocketSandbox box(WebSocketSettings().timeout("120"));
    const ChildOutcome out = box.runWithServerProcess(
        [&box](HostApi& api, FakeMmiServerProcess& server) {
            api.record("in flight", putWorkInFlight(api, box, server));
            api.record("returning", monotonicMilliseconds());
        },
        20);
    const long long ended = monotonicMilliseconds();
    ASSERT_TRUE(out.ok()) << out.describe();
    ASSERT_EQ(2u, out.results.size()) << out.describe();
    EXPECT_EQ("in flight=1", out.results[0]);
    const long long returning = std::stoll(out.results[1].substr(out.results[1].find('=') + 1));
    EXPECT_LT(ended - returning, 2000 + kExitSleepMilliseconds)
        << "milliseconds from the scenario's return to the end of the process";
}

// The dlclose ends the waits and the connections; the library is unmapped
// once its last handle is gone, and a new dlopen loads it afresh: its
// settings are read again and it serves a new application.
TEST(ExitInFlight, ADlcloseInTheSameStateUnmapsTheLibraryAndADlopenThenWorks)
{
    WebSocketSandbox box(WebSocketSettings().timeout("120"));
    const std::string library = box.libraryPath();
    const ChildOutcome out = box.runWithServerProcess(
        [&box, &library](HostApi& api, FakeMmiServerProcess& server) {
            api.record("in flight", putWorkInFlight(api, box, server));
            const long long closing = monotonicMilliseconds();
            api.record("dlclose", dlclose(api.library()));
            api.record("dlclose within 2 s", monotonicMilliseconds() - closing < 2000 + kExitSleepMilliseconds);
            api.record("still mapped", dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr);

            void* again = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (again == nullptr)
                return api.record(std::string("dlopen failed: ") + dlerror());
            const auto call = [again](const char* name) { return dlsym(again, name); };
            const auto connect = reinterpret_cast<decltype(&::Connect)>(call("Connect"));
            const auto create =
                reinterpret_cast<decltype(&::ClientCreateApplicationWithTitle)>(call("ClientCreateApplicationWithTitle"));
            const auto count = reinterpret_cast<decltype(&::ClientGetApplicationCount)>(call("ClientGetApplicationCount"));
            const auto disconnect = reinterpret_cast<decltype(&::Disconnect)>(call("Disconnect"));
            server.command("answer-close on");
            api.record("Connect", connect());
            api.record("ClientCreateApplicationWithTitle", create("App4", "T"));
            api.record("ClientGetApplicationCount", count());
            api.record("Disconnect", disconnect());
        },
        30, HostSandbox::Exit::Normal);
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"in flight=1", "dlclose=0", "dlclose within 2 s=1", "still mapped=0", "Connect=0",
                     "ClientCreateApplicationWithTitle=0", "ClientGetApplicationCount=1", "Disconnect=0"}),
              out.results);
}

} // namespace
