// The exported functions as a host sees them: argument checks, Begin/End
// lines, defaults, and the factory's choice of back end.
#include "HostSandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using qvztest::ChildOutcome;
using qvztest::HostApi;
using qvztest::HostSandbox;

// Calls the library's exported functions from a host run by HostSandbox and judges them by two
// traces: the "label=value" results the scenario records, and the log lines left in the sandbox.
// Most scenarios use settings that select no manager, so that what shows is the exported frame
// itself: argument checks, Begin and End lines, default results. Each test confirms that the run
// ended well before it reads results or log, since a broken run would leave both incomplete. The
// two line helpers keep their jobs apart: names go into a set, where order does not count, while
// log lines stay in a vector, where order and repetition are part of what is checked.
std::set<std::string> readNames(const std::string& command)
{
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    // Without a pipe the set stays empty, which the caller sees as every expected name missing;
    // the test fails with a list of names instead of crashing on a null stream.
    if (pipe == nullptr)
        return names;
    // fgets stores at most 511 characters and the closing zero, so a longer output line would come
    // back in pieces and be inserted as several names.
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
    {
        std::string name(line);
        // Cuts the line end: for "Connect\n" the last kept character is at 6, so the erase starts
        // at 7. For a line of blanks the search gives npos, npos + 1 wraps to 0 and the whole name
        // goes, which the next test then skips.
        name.erase(name.find_last_not_of("\r\n ") + 1);
        if (!name.empty())
            names.insert(name);
    }
    pclose(pipe);
    return names;
}

// Keeps the order and the duplicates of the input, so that callers can compare a whole sequence of
// log lines or count repeated ones. The match is at the start of the line and is case-sensitive.
std::vector<std::string> withPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> kept;
    for (const auto& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0)
            kept.push_back(l);
    return kept;
}

// A back-end name that selects no manager: every call reaches only the
// exported frame.
std::string noManagerIni()
{
    // The name has only to differ from those of the back ends. The log section is needed too:
    // without it the tests could not count the factory's ERROR lines or read the Begin and End
    // lines.
    return "[WebSocket]\nAppName=nobody\n" + HostSandbox::logSection();
}

// The sets are compared for equality, so the test fails both when a listed function is no longer
// exported and when an extra symbol becomes visible to hosts. Adding an export means changing the
// list file and the count below.
TEST(Exports, TheLibraryExportsExactlyThe43Functions)
{
    std::set<std::string> expected;
    std::ifstream list(QVZ_SOURCE_DIR "/tests/integration/exported_symbols.txt");
    for (std::string name; std::getline(list, name);)
        if (!name.empty())
            expected.insert(name);
    // Stops here if the list could not be opened, since the stream then yields no line, or if it
    // holds a name twice, since the set keeps one copy and the count falls to 42.
    ASSERT_EQ(43u, expected.size());

    // nm reads the dynamic symbols, which are the ones a host can bind to; --defined-only drops
    // those the library imports. In the posix format the name is the first field, and cut keeps
    // what stands before the first blank.
    const std::set<std::string> exported =
        readNames(std::string(QVZ_NM) + " -D --defined-only --format=posix " + QVZ_LIBRARY + " | cut -d' ' -f1");
    EXPECT_EQ(expected, exported);
}

// Each function is called once with its strings given and real storage behind its output pointers,
// so the results come from the absence of a manager and not from a refused argument.
TEST(Exports, WithoutAManagerEveryFunctionReturnsItsDefault)
{
    HostSandbox box(noManagerIni());
    const ChildOutcome out = box.run([](HostApi& api) {
        char buffer[1024] = {0};
        bool flag = false;
        int32_t id = 0;
        uint32_t size = sizeof buffer;
        const char* a = "App";
        // The label is not just for reading: the check after the run picks the expected default by
        // it, so it must be the function's name.
        api.record("InitialiseServerData", QVZ_FN(api, InitialiseServerData)("1", "2"));
        api.record("InitialiseClientData", QVZ_FN(api, InitialiseClientData)("k", "1", "2"));
        api.record("Connect", QVZ_FN(api, Connect)());
        api.record("Disconnect", QVZ_FN(api, Disconnect)());
        api.record("isConnected", QVZ_FN(api, isConnected)());
        api.record("ClientCreateApplication", QVZ_FN(api, ClientCreateApplication)(a));
        api.record("ClientCreateApplicationWithTitle", QVZ_FN(api, ClientCreateApplicationWithTitle)(a, "T"));
        api.record("ClientAddListenerOnApplication", QVZ_FN(api, ClientAddListenerOnApplication)(a));
        api.record("ClientAddListenerOnApplicationEx", QVZ_FN(api, ClientAddListenerOnApplicationEx)(a, buffer));
        api.record("ClientAddListenerOnItem", QVZ_FN(api, ClientAddListenerOnItem)(a, 1, "i", "t", "e", buffer));
        api.record("ClientRemoveListener", QVZ_FN(api, ClientRemoveListener)("L"));
        api.record("ClientGetApplicationFocus", QVZ_FN(api, ClientGetApplicationFocus)(a, &flag));
        api.record("ClientDestroyApplication", QVZ_FN(api, ClientDestroyApplication)(a));
        api.record("ClientGetApplicationCount", QVZ_FN(api, ClientGetApplicationCount)());
        api.record("ClientSetApplicationTitle", QVZ_FN(api, ClientSetApplicationTitle)(a, "T"));
        api.record("ClientCreateWindow", QVZ_FN(api, ClientCreateWindow)(a, &id, 0));
        api.record("ClientGetLastCreatedWindowId", QVZ_FN(api, ClientGetLastCreatedWindowId)(a));
        api.record("ClientDestroyWindow", QVZ_FN(api, ClientDestroyWindow)(a, 1));
        api.record("ClientBuildScreen", QVZ_FN(api, ClientBuildScreen)(a, "<x/>", 1));
        api.record("ClientSetWindowTitle", QVZ_FN(api, ClientSetWindowTitle)(a, 1, "T"));
        api.record("ClientSetEvent", QVZ_FN(api, ClientSetEvent)(a, 1, "t", "i"));
        api.record("ClientClearScreen", QVZ_FN(api, ClientClearScreen)(a, 1));
        api.record("ClientUpdateScreenItems", QVZ_FN(api, ClientUpdateScreenItems)(a, "<x/>", 1));
        api.record("ClientAddScreenItems", QVZ_FN(api, ClientAddScreenItems)(a, "<x/>", "c", 1));
        api.record("ClientSetItem", QVZ_FN(api, ClientSetItem)(a, "<x/>", "c", 1));
        api.record("ClientShowMsg", QVZ_FN(api, ClientShowMsg)(a, "T", "M"));
        api.record("ClientSelectItem", QVZ_FN(api, ClientSelectItem)(a, "i", true, 1));
        api.record("ClientShowWindow", QVZ_FN(api, ClientShowWindow)(a, true, 1));
        api.record("ClientGetItemInfo", QVZ_FN(api, ClientGetItemInfo)(a, "i", buffer, 1, &size));
        api.record("ClientResetItem", QVZ_FN(api, ClientResetItem)(a, "i", 1));
        api.record("ClientDelScreenItem", QVZ_FN(api, ClientDelScreenItem)(a, "i", 1));
        api.record("ClientCreateLink", QVZ_FN(api, ClientCreateLink)(a, "1", "2", 1));
        api.record("ClientOpenDoc", QVZ_FN(api, ClientOpenDoc)(a, "f", "r", 0, 0, buffer));
        api.record("ClientCloseDoc", QVZ_FN(api, ClientCloseDoc)(a, "d"));
        api.record("ClientChangeLanguage", QVZ_FN(api, ClientChangeLanguage)(a));
        api.record("ServerWaitForUserAction", QVZ_FN(api, ServerWaitForUserAction)(a, buffer, 1));
        api.record("ReleaseUserActionWait", QVZ_FN(api, ReleaseUserActionWait)(a, 1));
        api.record("ServerGetLastUserAction", QVZ_FN(api, ServerGetLastUserAction)(a, buffer, 1));
        api.record("ServerClearUserActions", QVZ_FN(api, ServerClearUserActions)(a, 1));
        api.record("ServerWaitForEvent", QVZ_FN(api, ServerWaitForEvent)(a, 1, buffer, buffer, buffer));
        api.record("ServerReleaseEventWait", QVZ_FN(api, ServerReleaseEventWait)(a, 1));
        api.record("ServerGetLastEvent", QVZ_FN(api, ServerGetLastEvent)(a, 1, buffer, buffer, buffer));
        api.record("ServerClearEvents", QVZ_FN(api, ServerClearEvents)(a, 1));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    ASSERT_EQ(43u, out.results.size());
    for (const auto& r : out.results)
    {
        // These two return a count or a window id instead of a status, so their default is -1
        // where the others answer 1. The '=' in the prefix makes the whole label match, and the
        // value is the text after it.
        const bool minusOne = r.rfind("ClientGetApplicationCount=", 0) == 0 || r.rfind("ClientGetLastCreatedWindowId=", 0) == 0;
        EXPECT_EQ(minusOne ? "-1" : "1", r.substr(r.find('=') + 1)) << r;
    }
    // While there is no manager, every call reads the settings again: the
    // load and each of the 43 calls.
    const auto messages = box.messages();
    // 1 for the load and 43 for the calls make 44. The exact number shows that a failed choice of
    // back end is not remembered and that no call asks for it twice.
    EXPECT_EQ(44, std::count(messages.begin(), messages.end(), "ERROR|ZIZUdad AppName config failure"));
}

// The results can't tell a refusal from a missing manager, both giving the same default, so the
// FATAL lines carry the proof. A call writes one line for each required argument that is null,
// going on after the first: "a" gives two lines, "b" one and "c", with two empty strings, none.
TEST(Exports, RequiredArgumentsAreCheckedInParameterOrder)
{
    HostSandbox box(noManagerIni());
    const ChildOutcome out = box.run([](HostApi& api) {
        api.record("a", QVZ_FN(api, ClientBuildScreen)(nullptr, nullptr, 3));
        api.record("b", QVZ_FN(api, ClientBuildScreen)("", nullptr, 3));
        api.record("c", QVZ_FN(api, ClientBuildScreen)("", "", 3));
        // Four pointers are null here but three lines are expected: the output pointer at the end
        // is not among the arguments the exported frame reports.
        api.record("d", QVZ_FN(api, ClientOpenDoc)(nullptr, nullptr, nullptr, 1, 2, nullptr));
        api.record("e", QVZ_FN(api, ClientSetEvent)("App", 1, nullptr, nullptr));
        // A null title adds no FATAL line here, unlike the window title in "m", which does; the
        // line expected after those of "e" belongs to "g".
        api.record("f", QVZ_FN(api, ClientSetApplicationTitle)("App", nullptr));
        api.record("g", QVZ_FN(api, ClientGetLastCreatedWindowId)(nullptr));
        api.record("h", QVZ_FN(api, ClientGetLastCreatedWindowId)(""));
        api.record("i", QVZ_FN(api, ClientRemoveListener)(nullptr));
        api.record("j", QVZ_FN(api, ClientAddScreenItems)("App", nullptr, nullptr, 1));
        api.record("k", QVZ_FN(api, ClientSetItem)(nullptr, "<x/>", nullptr, 1));
        api.record("l", QVZ_FN(api, ClientCloseDoc)("App", nullptr));
        api.record("m", QVZ_FN(api, ClientSetWindowTitle)("App", 1, nullptr));
        api.record("n", QVZ_FN(api, ClientSelectItem)("App", nullptr, false, 1));
        api.record("o", QVZ_FN(api, ClientGetItemInfo)("App", nullptr, nullptr, 1, nullptr));
        api.record("p", QVZ_FN(api, ClientUpdateScreenItems)("App", nullptr, 1));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((std::vector<std::string>{"a=1", "b=1", "c=1", "d=1", "e=1", "f=1", "g=-1", "h=-1", "i=1", "j=1", "k=1",
                                        "l=1", "m=1", "n=1", "o=1", "p=1"}),
              out.results);
    // The 19 lines in call order: a 2, b 1, d 3, e 2, g 1, i 1, j 2, k 2, then one each for l, m,
    // n, o and p. Calls c, f and h add none, so a new call must be given its lines at the matching
    // place.
    EXPECT_EQ((std::vector<std::string>{
                  "FATAL|Application parameter can not be null",
                  "FATAL|ScreenDescription parameter can not be null",
                  "FATAL|ScreenDescription parameter can not be null",
                  "FATAL|Application parameter can not be null",
                  "FATAL|FileName parameter can not be null",
                  "FATAL|VDARepository parameter can not be null",
                  "FATAL|TypeName parameter can not be null",
                  "FATAL|ItemName parameter can not be null",
                  "FATAL|Application parameter can not be null",
                  "FATAL|ListenerId parameter can not be null",
                  "FATAL|ItemsDescription parameter can not be null",
                  "FATAL|ContainerName parameter can not be null",
                  "FATAL|Application parameter can not be null",
                  "FATAL|ContainerName parameter can not be null",
                  "FATAL|DocId parameter can not be null",
                  "FATAL|Title parameter can not be null",
                  "FATAL|ItemName parameter can not be null",
                  "FATAL|ItemName parameter can not be null",
                  "FATAL|ItemsDescription parameter can not be null",
              }),
              withPrefix(box.messages(), "FATAL|"));
    // Refused calls never reach the factory (which would log its ERROR line):
    // only the call in the library's load did.
    const auto messages = box.messages();
    EXPECT_EQ(1, std::count(messages.begin(), messages.end(), "ERROR|ZIZUdad AppName config failure"));
}

// Whole lines are compared, so an argument added, dropped or reordered in the log fails the test.
// A null string is written as [null] and a bool as 0 or 1.
TEST(Exports, BeginAndEndLinesCarryTheArguments)
{
    HostSandbox box(noManagerIni());
    const ChildOutcome out = box.run([](HostApi& api) {
        QVZ_FN(api, Connect)();
        QVZ_FN(api, InitialiseServerData)("8085", nullptr);
        QVZ_FN(api, InitialiseClientData)("K", "8099", "10.0.0.1");
        QVZ_FN(api, ClientSelectItem)("App", "Btn", true, 7);
        QVZ_FN(api, ClientShowWindow)("App", false, -1);
        QVZ_FN(api, ClientAddListenerOnItem)("App", 2, "Itm", nullptr, "Click", nullptr);
        QVZ_FN(api, ClientCreateLink)(nullptr, "I1", "I2", 4);
        QVZ_FN(api, ClientOpenDoc)("App", "f.pdf", "Rep", 3, 1, nullptr);
        QVZ_FN(api, ClientCloseDoc)("App", "D1");
        QVZ_FN(api, ClientSetEvent)("App", 5, "TT", "II");
        QVZ_FN(api, ClientRemoveListener)("L9");
        // The message text must not appear: the expected line stops after the title. The same
        // holds for the screen description in the next call, whose line shows just the application
        // and the window.
        QVZ_FN(api, ClientShowMsg)("App", "Ttl", "secret message");
        QVZ_FN(api, ClientBuildScreen)("App", "<screen/>", 12);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((std::vector<std::string>{
                  "DEBUG|Begin QVZIZUdad Call",
                  "DEBUG|Begin QVZIZUdad Call SoapServerPort : 8085 SoapServerAddress : [null]",
                  "DEBUG|Begin QVZIZUdad Call Key : K SoapClientPort : 8099 SoapClientAddress : 10.0.0.1",
                  "DEBUG|Begin QVZIZUdad Call AppName : App ItemName : Btn Selected : 1 WindowId : 7",
                  "DEBUG|Begin QVZIZUdad Call AppName : App Visible : 0 WindowId : -1",
                  "DEBUG|Begin QVZIZUdad Call AppName : App WindowId : 2 ItemName : Itm ItemType : [null] "
                  "EventType : Click",
                  "DEBUG|Begin QVZIZUdad Call AppName : [null] Item1 : I1 Item2 : I2 WindowId : 4",
                  "DEBUG|Begin QVZIZUdad Call AppName : App FileName : f.pdf VDARepository : Rep DisplayType : 3 "
                  "XmlProcessing : 1",
                  "DEBUG|Begin QVZIZUdad Call AppName : App DocumentId : D1",
                  "DEBUG|Begin QVZIZUdad Call AppName : App WindowId : 5 TypeName : TT ItemName : II",
                  "DEBUG|Begin QVZIZUdad Call ListenerId : L9",
                  "DEBUG|Begin QVZIZUdad Call AppName : App Title : Ttl",
                  "DEBUG|Begin QVZIZUdad Call AppName : App WindowId : 12",
              }),
              withPrefix(box.messages(), "DEBUG|Begin"));
    // One End line for each of the 13 calls, with the default of 1 as there is no manager. A call
    // that returned early without its End line would make the count fall short.
    EXPECT_EQ(13u, withPrefix(box.messages(), "DEBUG|End QVZIZUdad Call - RetVal : 1").size());

    // The location names the exported function and this library's source.
    bool found = false;
    // In "||ClientBuildScreen|" the empty field before the method is the class, which an exported
    // function does not have. The source path is matched up to the colon, so the line number
    // behind it may change.
    for (const auto& line : box.logLines())
        if (line.find("|./src/QVZIZUdad.cpp:") != std::string::npos && line.find("||ClientBuildScreen|Begin") != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
}

TEST(Exports, WithDebugOffOnlyFatalLinesAreWritten)
{
    HostSandbox box(noManagerIni(), "INFO");
    const ChildOutcome out = box.run([](HostApi& api) {
        // Refused for its null application, this call must write its FATAL line even at INFO. The
        // next call has no argument to refuse; it is there for the Begin and End lines that must
        // now be missing.
        QVZ_FN(api, ClientBuildScreen)(nullptr, "<x/>", 1);
        QVZ_FN(api, isConnected)();
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    const auto messages = box.messages();
    EXPECT_TRUE(withPrefix(messages, "DEBUG|").empty());
    EXPECT_TRUE(box.hasMessage("FATAL|Application parameter can not be null"));
}

// The settings reader trims values, so " none" reads as "none".
TEST(Exports, TheBackEndNameIsComparedAfterLowerCasing)
{
    // The names that must fail show the comparison's limits: "nonex" that the whole name counts
    // and not its beginning, "no ne" that inner blanks stay, and the empty value that there is no
    // default back end.
    struct Case
    {
        const char* appName;
        bool manager;
    } cases[] = {{"NONE", true}, {"None", true}, {"nonex", false}, {"no ne", false}, {"", false}};
    for (const auto& c : cases)
    {
        HostSandbox box(std::string("[WebSocket]\nAppName=") + c.appName + "\n" + HostSandbox::logSection());
        const ChildOutcome out = box.run([](HostApi& api) { api.record("connect", QVZ_FN(api, Connect)()); });
        ASSERT_TRUE(out.ok()) << out.describe();
        // The back end is judged by the log and not by Connect's recorded result: with a manager
        // neither the load nor the call may leave the factory's ERROR line.
        EXPECT_EQ(c.manager, !box.hasMessage("ERROR|ZIZUdad AppName config failure")) << c.appName;
    }
}

// No manager at load; the settings then name the legacy back end, and the
// threads' first calls race to create it.
TEST(Exports, ManyThreadsCallingAtOnceCreateOneManager)
{
    HostSandbox box(noManagerIni());
    const ChildOutcome out = box.run([&box](HostApi& api) {
        // Works because the settings are read again at each call while there is no manager.
        // Written before the threads start, so that all of them find the new name.
        box.writeFile("QVZIZUdad.ini", "[WebSocket]\nAppName=none\n" + HostSandbox::logSection());
        // Looked up once, before the threads, so that they race on the call itself and not on
        // finding the function.
        const auto connect = QVZ_FN(api, Connect);
        std::atomic<int> ready{0};
        std::vector<int32_t> results(8, -1);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] {
                // A starting line for the eight threads: each reports itself and yields until all
                // are there, so that the calls fall as close together as possible. Started one by
                // one without it, the first could finish before the last begins.
                ++ready;
                while (ready.load() < static_cast<int>(results.size()))
                    std::this_thread::yield();
                // Each thread writes its own element of a vector that is not resized meanwhile, so
                // no lock is needed; the results are read after the joins.
                results[i] = connect();
            });
        for (auto& t : threads)
            t.join();
        // Which thread wins is not fixed, so the results are sorted to give one expected order:
        // the single 0 first, then seven times 5. A second manager would bring a second 0.
        std::sort(results.begin(), results.end());
        for (int32_t r : results)
            api.record("connect", r);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    // One manager: the first Connect connects, the others find it connected.
    EXPECT_EQ((std::vector<std::string>{"connect=0", "connect=5", "connect=5", "connect=5", "connect=5", "connect=5",
                                        "connect=5", "connect=5"}),
              out.results);
}

// The process's address space now, in bytes.
unsigned long long addressSpaceInUse()
{
    unsigned long long pages = 0;
    // The first number in statm is the total size in pages; 1000 pages of 4096 bytes give 4096000.
    // If the read fails the count is 0.
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}

// A host passes a name the library cannot copy in the memory left to it: the
// Begin line (DEBUG on) or the "@T" title (DEBUG off) fails with bad_alloc.
TEST(Exports, AnExceptionNeverLeavesAnExportedFunction)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators abort instead of throwing bad_alloc";
#endif
    // The log level decides which copy of the name fails first, and thus which frame has to catch
    // the exception: the exported function itself, or the manager's method below it.
    struct Case
    {
        const char* logLevel;
        const char* failedIn; // class|method of the FATAL line
    } cases[] = {{"DEBUG", "|ClientCreateApplication|"},
                 {"INFO", "|I_CommunicationMngr|ClientCreateApplication|"}};
    for (const Case& c : cases)
    {
        HostSandbox box("[WebSocket]\nAppName=none\n" + HostSandbox::logSection(), c.logLevel);
        const ChildOutcome out = box.run([](HostApi& api) {
            // 700 MiB, allocated while memory is still unlimited. The call below passes a pointer
            // to it, so the copy that fails is one the library makes.
            const std::string name(700u << 20, 'N');
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            // The soft limit alone is lowered and the hard one kept, so that the process may raise
            // it again afterwards without special rights.
            const rlimit unlimited = limit;
            // The size in use already includes the name. 256 MiB on top leave room for ordinary
            // allocations, such as those for the FATAL line, but not for another 700 MiB.
            limit.rlim_cur = addressSpaceInUse() + (256u << 20);
            setrlimit(RLIMIT_AS, &limit);
            api.record("create", QVZ_FN(api, ClientCreateApplication)(name.c_str()));
            setrlimit(RLIMIT_AS, &unlimited);
            // Made with the old limit back in place, this call shows that the library still
            // answers after the failure.
            api.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        });
        ASSERT_TRUE(out.ok()) << c.logLevel << ": " << out.describe();
        EXPECT_EQ((std::vector<std::string>{"create=1", "count=-1"}), out.results) << c.logLevel;
        std::vector<std::string> fatal;
        // Cuts each FATAL line down to its part from class and method on, because the process id
        // and source line before it vary. A line from elsewhere is kept whole, so that the failed
        // comparison shows where it came from.
        for (const auto& line : box.logLines())
            if (line.rfind("FATAL|", 0) == 0)
                fatal.push_back(line.substr(line.find(c.failedIn) == std::string::npos ? 0 : line.find(c.failedIn)));
        EXPECT_EQ((std::vector<std::string>{std::string(c.failedIn) + "std Exception ZIZUdad failure : std::bad_alloc"}),
                  fatal)
            << c.logLevel;
    }
}

TEST(Exports, APidIsPutIntoEveryThreadsLogContext)
{
    HostSandbox box(noManagerIni());
    const ChildOutcome out = box.run([](HostApi& api) {
        // Recorded inside the scenario because the host is a process of its own: the test
        // program's getpid() would give another number.
        api.record("pid", getpid());
        QVZ_FN(api, isConnected)();
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    ASSERT_FALSE(out.results.empty());
    const std::string pid = out.results[0].substr(4);
    const auto lines = box.logLines();
    // Without this an empty log would pass, as the loop below would have nothing to check.
    ASSERT_FALSE(lines.empty());
    // The id is the field between the first two bars: in "DEBUG|1234|..." the first bar is at 5
    // and six characters from there give "|1234|". The lines checked include the factory's ERROR
    // written while the library was being loaded, before the scenario began.
    for (const auto& line : lines)
        EXPECT_EQ("|" + pid + "|", line.substr(line.find('|'), pid.size() + 2)) << line;
}

} // namespace
