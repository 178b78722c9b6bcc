// Loading, logging set-up and unloading as hosts do it: linked or opened with
// dlopen, exiting with or without clean-up.
#include "HostSandbox.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

namespace {

using qvztest::ChildOutcome;
using qvztest::HostApi;
using qvztest::HostSandbox;

// Settings shared by the tests that need the legacy back end and a working log. The [LOG] part
// comes from the sandbox, because a host missing from its application list would log nothing and
// the message checks would have nothing to read.
std::string legacyIni()
{
    return "[WebSocket]\nAppName=none\n" + HostSandbox::logSection();
}

// Counts the entries whose names do not start with a dot, which leaves out "." and "..". A folder
// that cannot be opened gives 0, the same as an empty one. For /proc/self/task the result is the
// number of threads of the calling process.
int countEntries(const char* folder)
{
    int n = 0;
    if (DIR* d = opendir(folder))
    {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

TEST(Lifecycle, ADlopenHostThatExitsWithoutCleanUpEndsPromptly)
{
    HostSandbox box(legacyIni(), "ALL");
    // Taken before the child starts, so the 10 s bound covers its start, the two calls and the
    // whole exit.
    const auto start = std::chrono::steady_clock::now();
    const ChildOutcome out = box.run(
        [](HostApi& api) {
            api.record("connect", QVZ_FN(api, Connect)());
            api.record("create", QVZ_FN(api, ClientCreateApplication)("App"));
        },
        20, HostSandbox::Exit::Normal);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    // The logger's own clean-up is the last statement, at TRACE.
    ASSERT_FALSE(box.messages().empty());
    EXPECT_EQ("TRACE|QVZIZUdad logger clean up", box.messages().back());
}

// Counterpart of the test above at DEBUG. The second expectation gives the first its meaning: in
// an empty log the clean-up line would be missing for the wrong reason.
TEST(Lifecycle, TheCleanUpLineNeedsTrace)
{
    HostSandbox box(legacyIni(), "DEBUG");
    const ChildOutcome out = box.run([](HostApi& api) { QVZ_FN(api, isConnected)(); });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_FALSE(box.hasMessage("TRACE|QVZIZUdad logger clean up"));
    EXPECT_FALSE(box.messages().empty());
}

TEST(Lifecycle, DlcloseThenExitAndImmediateExitBothEnd)
{
    HostSandbox box(legacyIni());
    // The result is checked with EXPECT, so a failure in the first mode still lets the second one
    // run.
    for (auto mode : {HostSandbox::Exit::AfterDlclose, HostSandbox::Exit::Immediate})
    {
        const ChildOutcome out = box.run([](HostApi& api) { QVZ_FN(api, Connect)(); }, 20, mode);
        EXPECT_TRUE(out.ok()) << out.describe();
    }
}

TEST(Lifecycle, OpeningAndClosingTheLibrary100TimesLeavesNoThreadBehind)
{
    HostSandbox box(legacyIni(), "INFO");
    const std::string library = box.libraryPath();
    const ChildOutcome out = box.run(
        [library](HostApi& api) {
            // The baseline is read inside the child just before the loop, so threads that already
            // exist there do not count, only the difference made by the 100 rounds.
            const int threadsBefore = countEntries("/proc/self/task");
            for (int i = 0; i < 100; ++i)
            {
                // RTLD_NOW binds the undefined functions at once, so an unresolved one shows up
                // here as a null handle and not later in a call. RTLD_LOCAL keeps the symbols out
                // of the global scope, which is why both functions are looked up through the
                // handle.
                void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (handle == nullptr)
                {
                    // Ends the scenario with this as its only result, so the comparison with
                    // "threads=0" fails and prints the cause.
                    api.record("dlopen failed");
                    return;
                }
                // The header's declaration only supplies the pointer type here; decltype does not
                // evaluate its operand. The address belongs to this handle, so it is looked up
                // again in each round and not used after dlclose.
                auto connect = reinterpret_cast<decltype(&::Connect)>(dlsym(handle, "Connect"));
                auto disconnect = reinterpret_cast<decltype(&::Disconnect)>(dlsym(handle, "Disconnect"));
                connect();
                disconnect();
                dlclose(handle);
            }
            // One thread left behind per round would give "threads=100" here.
            api.record("threads", countEntries("/proc/self/task") - threadsBefore);
        },
        60, HostSandbox::Exit::AfterDlclose);
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((std::vector<std::string>{"threads=0"}), out.results);
}

TEST(Lifecycle, AHostNotNamedInTheApplicationListLogsNothing)
{
    // The entry pairs a host name with a logger name, separated by a bar. The logger is the usual
    // one, so the host name is what keeps the log empty.
    HostSandbox box("[WebSocket]\nAppName=none\n[LOG]\nApplication=otherhost|" + std::string(HostSandbox::loggerName()) +
                    "\n");
    const ChildOutcome out = box.run([](HostApi& api) { QVZ_FN(api, isConnected)(); });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_TRUE(box.logLines().empty());
}

TEST(Lifecycle, HostNamesMatchWithoutRegardToCase)
{
    std::string section = HostSandbox::logSection();
    // The host name lies between the first '=' and the first '|' of the section. Only that range
    // is changed, so "Application=myhost|name" would become "Application=MYHOST|name" and the
    // logger name keeps its case. This relies on the application entry being the first one in the
    // section.
    const std::string::size_type name = section.find('=') + 1;
    std::transform(section.begin() + name, section.begin() + section.find('|'), section.begin() + name,
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    HostSandbox box("[WebSocket]\nAppName=none\n" + section);
    const ChildOutcome out = box.run([](HostApi& api) { QVZ_FN(api, isConnected)(); });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_FALSE(box.logLines().empty());
}

TEST(Lifecycle, WithoutSettingsTheLegacyBackEndIsChosenAndTheLoggerReportsToStandardError)
{
    HostSandbox box("", "ALL", false);
    const ChildOutcome out = box.run([](HostApi& api) {
        api.record("connect", QVZ_FN(api, Connect)());
        api.record("isConnected", QVZ_FN(api, isConnected)());
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    // The legacy back end could not read its library names: not initialised.
    EXPECT_EQ((std::vector<std::string>{"connect=6", "isConnected=6"}), out.results);
    // Only the fixed start of the message is searched for; what follows the colon is left open.
    EXPECT_NE(std::string::npos, out.errorOutput.find("QVZIZUdad: Error reading logger configuration file: "))
        << out.errorOutput;
}

TEST(Lifecycle, ALinkedCHostRunsAndExitsWithoutDisconnect)
{
    // The section names the C program as the host, as the SUCCES line checked below is only
    // written for a host in the list.
    HostSandbox box("[WebSocket]\nAppName=none\n" + HostSandbox::logSection("qvz_c_host"));
    const auto start = std::chrono::steady_clock::now();
    const ChildOutcome out = box.runProgram(QVZ_C_HOST, {}, 20);
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ((std::vector<std::string>{"Connect=0", "ClientCreateApplication=0", "ClientCreateWindow=0",
                                        "ClientGetApplicationFocus=0", "ClientGetApplicationCount=1"}),
              out.results);
    EXPECT_TRUE(box.hasMessage("DEBUG|SUCCES de connexion"));
}

// What an exit handler of the scenario's child needs: the handler is a plain
// function, and runs once the scenario has returned.
const HostApi* exitApi = nullptr;

// Looks for one plug-in library in the memory map of the calling process and takes it as the sign
// for the plug-ins. If the map cannot be read, the text is empty and the answer is false.
bool pluginsMapped()
{
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find("libPelorusServer.so") != std::string::npos;
}

// Registered before the library is loaded, so it runs after the detach step.
void recordPluginsAtEnd()
{
    // Needs exitApi to be set. The scenario does that before its first call into the library, so
    // the pointer is there whatever Connect returns.
    exitApi->record(std::string("pluginsMappedAtEnd=") + (pluginsMapped() ? "1" : "0"));
}

TEST(Lifecycle, AtExitThePluginLibrariesStayLoadedAndADlcloseUnloadsThem)
{
    struct Case
    {
        HostSandbox::Exit exitMode;
        const char* mapped;
    } cases[] = {{HostSandbox::Exit::Normal, "pluginsMappedAtEnd=1"},
                 {HostSandbox::Exit::AfterDlclose, "pluginsMappedAtEnd=0"}};
    for (const Case& c : cases)
    {
        HostSandbox box(legacyIni());
        // Exit handlers run in the reverse order of their registration. Registering this one in
        // the first callback puts it behind the handlers that the library registers while loading.
        const ChildOutcome out = box.runLoadedAfter([] { std::atexit(recordPluginsAtEnd); },
                                                    [](HostApi& api) {
                                                        // A copy on the heap, kept until the process ends:
                                                        // the handler uses it after the scenario has
                                                        // returned, when the reference passed in may no
                                                        // longer be valid.
                                                        exitApi = new HostApi(api);
                                                        api.record("connect", QVZ_FN(api, Connect)());
                                                    },
                                                    20, c.exitMode);
        ASSERT_TRUE(out.ok()) << out.describe();
        // The first result comes from the scenario, the second from the exit handler, so the order
        // shown is also the order in time.
        EXPECT_EQ((std::vector<std::string>{"connect=0", c.mapped}), out.results);
    }
}

// CLOCK_MONOTONIC is shared by the processes of one machine, so a reading from the child can be
// subtracted from one taken here. As an example, 12 s and 345678901 ns give 12345.
long long monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The library is loaded with the program, so its ELF destructor runs at exit
// before the exit handlers registered while it was loaded.
TEST(Lifecycle, ALinkedHostThatReturnsWhileAThreadWaitsEndsWithin2s)
{
    HostSandbox box("[WebSocket]\nAppName=none\n" + HostSandbox::logSection("qvz_waiting_host"));
    box.setEnv("QVZ_LEGACY_CALL_LOG", box.path("calls.log"));
    const ChildOutcome out = box.runProgram(QVZ_WAITING_HOST, {}, 20);
    // Read before any check, so that the difference below holds little more than the time from the
    // host's return to the end of its process.
    const long long endedAtMs = monotonicMs();
    ASSERT_TRUE(out.ok()) << out.describe();
    // Guards the slice of three and the use of back(). The fourth line holds a time that differs
    // from run to run, so it is checked apart from the fixed ones.
    ASSERT_EQ(4u, out.results.size()) << out.describe();
    EXPECT_EQ((std::vector<std::string>{"Connect=0", "ClientCreateApplication=0", "waiting=1"}),
              std::vector<std::string>(out.results.begin(), out.results.begin() + 3));
    const std::string& returned = out.results.back();
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // The number after '=' is then parsed: "returnedAtMs=5000" with an end at 5300 gives 300,
    // within the bound.
    ASSERT_EQ(0u, returned.rfind("returnedAtMs=", 0)) << returned;
    EXPECT_LT(endedAtMs - std::stoll(returned.substr(returned.find('=') + 1)), 2000);
}

// Counts newline characters, so a last line without one is not included. A file that does not
// exist gives 0, which makes a call log that was never written compare equal to another reading of
// it.
long countLines(const std::string& file)
{
    std::ifstream in(file);
    return static_cast<long>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// Registered before the library is loaded, so it calls in after the detach
// step, once the library's statics are gone.
void callAfterDetach()
{
    const HostApi& api = *exitApi;
    char buffer[1024] = "";
    api.record("Connect", QVZ_FN(api, Connect)());
    api.record("ClientCreateApplication", QVZ_FN(api, ClientCreateApplication)("Late"));
    api.record("ClientGetApplicationCount", QVZ_FN(api, ClientGetApplicationCount)());
    api.record("ClientGetLastCreatedWindowId", QVZ_FN(api, ClientGetLastCreatedWindowId)("Late"));
    api.record("ServerWaitForUserAction", QVZ_FN(api, ServerWaitForUserAction)("Late", buffer, 1));
    api.record("ClientBuildScreen", QVZ_FN(api, ClientBuildScreen)(nullptr, nullptr, 1));
}

TEST(Lifecycle, CallsAfterTheDetachStepReturnTheirDefaultsAndCreateNothing)
{
    // Both back-end settings have to give the same defaults, so the expected values are written
    // once and backEnd only labels the failures.
    for (const char* backEnd : {"none", "nobody"})
    {
        HostSandbox box(std::string("[WebSocket]\nAppName=") + backEnd + "\n" + HostSandbox::logSection());
        box.setEnv("QVZ_LEGACY_CALL_LOG", box.path("calls.log"));
        const auto start = std::chrono::steady_clock::now();
        const ChildOutcome out = box.runLoadedAfter([] { std::atexit(callAfterDetach); },
                                                    [&box](HostApi& api) {
                                                        exitApi = new HostApi(api);
                                                        // Read while the scenario still runs, before the
                                                        // late calls. The test reads the same file again
                                                        // after the child has ended; equal counts mean that
                                                        // the late calls added no line.
                                                        api.record("calls", countLines(box.path("calls.log")));
                                                    },
                                                    20);
        ASSERT_TRUE(out.ok()) << backEnd << ": " << out.describe();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        // One result from the scenario and six from the exit handler. The check must come first,
        // since front() and end() - 6 depend on it.
        ASSERT_EQ(7u, out.results.size()) << out.describe();
        // The two queries give -1, which cannot be mistaken for a real count such as 0; the other
        // four calls give 1.
        EXPECT_EQ((std::vector<std::string>{"Connect=1", "ClientCreateApplication=1", "ClientGetApplicationCount=-1",
                                            "ClientGetLastCreatedWindowId=-1", "ServerWaitForUserAction=1",
                                            "ClientBuildScreen=1"}),
                  std::vector<std::string>(out.results.end() - 6, out.results.end()))
            << backEnd;
        // No back end was made again and none of the calls reached a library
        // or the log.
        EXPECT_EQ("calls=" + std::to_string(countLines(box.path("calls.log"))), out.results.front()) << backEnd;
        // back() needs a message to exist. With the clean-up line still last, nothing was logged
        // by the six calls that followed it.
        ASSERT_FALSE(box.messages().empty());
        EXPECT_EQ("TRACE|QVZIZUdad logger clean up", box.messages().back()) << backEnd;
    }
}

} // namespace
