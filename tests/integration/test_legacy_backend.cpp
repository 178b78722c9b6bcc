// The legacy back end as a host drives it: libQVZIZUdad.so forwarding to the
// stand-in MMI libraries, whose call log shows exactly what they received.
#include "HostSandbox.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace {

using qvztest::ChildOutcome;
using qvztest::HostApi;
using qvztest::HostSandbox;

// Checks how the library drives two C libraries, one for the client side and one for the server
// side, by replacing both with recorders. A scenario calls the exported functions in a child
// process, and the test then compares three traces: the recorded results, the recorders' call log
// and the library's own log. Most tests walk a table of cases with a fresh sandbox for each, so no
// connection or count carries over. QVZ_LEGACY_STATUS tells the recorders what to answer; it is
// set on the sandbox when Connect itself must meet it, or inside the child once the link is open.
// Operations need a Connect first, because an unconnected back end answers without calling the
// libraries.
const char* const kCallLog = "calls.log";

// "none" is the name that selects this back end. [MMI] comes last so that the keys given fall into
// that section; each must end with a newline, and an empty string leaves the back end on its
// defaults.
std::string legacyIni(const std::string& mmiKeys)
{
    return "[WebSocket]\nAppName=none\n" + HostSandbox::logSection() + "[MMI]\n" + mmiKeys;
}

// A sandbox whose stand-ins write their call log into it.
class LegacySandbox : public HostSandbox
{
public:
    explicit LegacySandbox(const std::string& mmiKeys = "") : HostSandbox(legacyIni(mmiKeys))
    {
        setEnv("QVZ_LEGACY_CALL_LOG", path(kCallLog));
    }

    // When no library call was made there is no file to open and the result is empty; the tests of
    // closed gates and of failed loads rely on that to show that nothing was called.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::ifstream in(path(kCallLog), std::ios::binary);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // For messages whose end comes from the system's loader and can't be known here. The level
    // belongs to the prefix, as in "FATAL|Load Client Library".
    bool hasMessageStartingWith(const std::string& levelAndPrefix) const
    {
        for (const auto& m : messages())
            if (m.compare(0, levelAndPrefix.size(), levelAndPrefix) == 0)
                return true;
        return false;
    }
};

// The ids the stand-ins hand out: a letter and the call's number, zero-padded
// to 29 characters unless QVZ_LEGACY_ID_LENGTH says otherwise.
std::string standInId(char prefix, int number, size_t length = 29)
{
    // For ('H', 1) the digits take one place, so 29 - 1 - 1 = 27 zeros stand between the letter
    // and the 1. The length must have room for the letter and the digits: the subtraction is
    // unsigned and would wrap to a huge count.
    const std::string digits = std::to_string(number);
    return std::string(1, prefix) + std::string(length - 1 - digits.size(), '0') + digits;
}

// The handle the client library gives out at the first Connect. Client calls must carry it, so it
// is part of nearly every expected client line; listeners are numbered on their own, from L and 1.
const std::string kHandle = standInId('H', 1);

// The lines of a default Connect.
const std::vector<std::string> kConnectLines = {"PLserverConnect|Key|8099",
                                                "ORVIKclientConnectEx|127.0.0.1:8085|log|***|[out]"};

// The first list is taken by value and extended as a copy, so shared constants such as
// kConnectLines can be passed without being changed.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// In the child: until the call log holds a line starting with `prefix` (the
// stand-in writes it before it blocks). Bounded.
bool waitForCall(const std::string& prefix)
{
    // The limit turns a call that never arrives into a recorded "no", so the scenario goes on and
    // the test can name the step that failed instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // Opened anew on each pass and read from the start, so that lines added since the last
        // pass are found. An earlier line with the same prefix would match as well, so callers
        // wait for an entry point that has not been called before.
        std::ifstream in(std::getenv("QVZ_LEGACY_CALL_LOG"));
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, prefix.size(), prefix) == 0)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Changes the environment of the process that calls it, so it belongs inside a scenario. The text
// is a list such as "PLserverConnect=0,ORVIKclientDisconnect=0"; an entry point not named
// succeeds, and an empty string makes all succeed again.
void setStatuses(const char* statuses)
{
    setenv("QVZ_LEGACY_STATUS", statuses, 1);
}

// ---------------------------------------------------------------------------
// The stand-ins themselves.

std::set<std::string> exportedNames(const std::string& library)
{
    // The sandbox serves here just to run nm and collect its output lines as results. In the posix
    // format the symbol's name ends at the first blank.
    const HostSandbox box("");
    std::set<std::string> names;
    for (const auto& line : box.runProgram(QVZ_NM, {"-D", "--defined-only", "--format=posix", library}).results)
        names.insert(line.substr(0, line.find(' ')));
    return names;
}

TEST(LegacyStandIns, EachExportsExactlyItsEntryPoints)
{
    std::ifstream header(QVZ_SOURCE_DIR "/plugins/LegacyMmi.h");
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    const std::string prototype = "LEGACY_MMI_API int ";
    std::set<std::string> client, server;
    // Steps from one prototype to the next; starting again at p + 1 keeps the search from finding
    // the same one forever.
    for (size_t p = text.find(prototype); p != std::string::npos; p = text.find(prototype, p + 1))
    {
        const size_t start = p + prototype.size();
        // The name is what stands between the fixed text and the next bracket. Names beginning
        // with ORVIKclient go to the client's set and the rest to the server's.
        const std::string name = text.substr(start, text.find('(', start) - start);
        (name.rfind("ORVIKclient", 0) == 0 ? client : server).insert(name);
    }
    // The search finds a prototype just when it is written exactly like the fixed text. The counts
    // catch one that is spelled or spaced otherwise, and a header that could not be read, which
    // would leave both sets empty.
    ASSERT_EQ(28u, client.size());
    ASSERT_EQ(10u, server.size());

    EXPECT_EQ(client, exportedNames(QVZ_LIB_ORVIKclient));
    EXPECT_EQ(server, exportedNames(QVZ_LIB_PelorusServer));
}

// ---------------------------------------------------------------------------
// Connect and Disconnect.

struct LinkCase
{
    const char* name;
    std::string mmiKeys;
    std::vector<std::string> connectLines;
    // The key that PLserverDisconnect must receive again: the server library knows the link by its
    // key, where the client library uses the handle.
    std::string key;
    std::string password;  // must reach neither our log nor the stand-in's call log
};

// Runs the same connect and disconnect with no keys at all and with every key set, so that both
// the defaults and the way each setting reaches its library argument are covered. Connecting goes
// server first, then client; disconnecting goes the other way round.
TEST(LegacyLink, ConnectAndDisconnectPassTheSettingsAndTheHandle)
{
    const std::vector<LinkCase> cases = {
        {"defaults", "", kConnectLines, "Key", "qzvx"},
        {"settings",
         "Key=K-7\nClientPort=8123\nServerPort=9000\nClientAddress=10.0.0.2\nServerAddress=mmi.example\n"
         "Login=operator\nPassword=S3cret-pw\nLibClient=libMyClient.so\nLibServer=libMyServer.so\n",
         {"PLserverConnect|K-7|8123", "ORVIKclientConnectEx|mmi.example:9000|operator|***|[out]"},
         "K-7", "S3cret-pw"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LegacySandbox box(c.mmiKeys);
        // Copies under the names the second case sets in LibClient and LibServer. They must lie in
        // the sandbox before the child starts; the defaults case has them too but does not load
        // them.
        Poco::File(box.path("libORVIKclient.so")).copyTo(box.path("libMyClient.so"));
        Poco::File(box.path("libPelorusServer.so")).copyTo(box.path("libMyServer.so"));
        const ChildOutcome out = box.run([](HostApi& api) {
            api.record("connect", QVZ_FN(api, Connect)());
            api.record("isConnected", QVZ_FN(api, isConnected)());
            api.record("disconnect", QVZ_FN(api, Disconnect)());
            api.record("isConnected", QVZ_FN(api, isConnected)());
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        // isConnected answers like a status: 0 while connected, 1 when not.
        EXPECT_EQ((std::vector<std::string>{"connect=0", "isConnected=0", "disconnect=0", "isConnected=1"}),
                  out.results);
        EXPECT_EQ(concat(c.connectLines, {"ORVIKclientDisconnect|" + kHandle, "PLserverDisconnect|" + c.key}),
                  box.calls());
        EXPECT_TRUE(box.hasMessage("DEBUG|SUCCES de connexion"));
        EXPECT_TRUE(box.hasMessage("DEBUG|Disconnecting"));
        const std::string log = box.readFile("qvz.log");
        // Read from the raw file because the line contains the single Latin-1 byte E9. The literal
        // is split after it, since the c of "connexion" is a hex digit and would otherwise be
        // taken into the escape.
        EXPECT_NE(std::string::npos, log.find("|SUCCES de d\xe9" "connexion\n"));
        // Searches the whole files and not the parsed messages, so that the password is found
        // wherever in a line it might stand.
        EXPECT_EQ(std::string::npos, log.find(c.password)) << "the password reached the log";
        EXPECT_EQ(std::string::npos, box.readFile(kCallLog).find(c.password)) << "the password reached the call log";
    }
}

// The log names the operation and its own source file as the place of the OK line. That
// information would be lost if a shared helper logged the line under its own name.
TEST(LegacyLink, OperationsLogUnderTheirOwnLocation)
{
    LegacySandbox box;
    const ChildOutcome out = box.run([](HostApi& api) {
        QVZ_FN(api, Connect)();
        QVZ_FN(api, ClientBuildScreen)("App", "<Screen/>", 3);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    // Without this flag the test would pass when the line is missing, as the checks inside the
    // loop would not run.
    bool found = false;
    for (const auto& line : box.logLines())
        if (line.find("|ClientBuildScreen OK") != std::string::npos)
        {
            found = true;
            EXPECT_NE(std::string::npos, line.find("C_ORVIKImpl.cpp:")) << line;
            EXPECT_NE(std::string::npos, line.find("|C_ORVIKImpl|ClientBuildScreen|")) << line;
        }
    EXPECT_TRUE(found);
}

struct ConnectCase
{
    const char* name;
    std::string mmiKeys;
    const char* statuses;
    std::vector<std::string> results;  // Connect, isConnected, Connect again
    std::vector<std::string> calls;
    // Empty when the case has no fixed message to look for; the check is then skipped.
    std::string message;
};

// The second Connect shows what state the first one left. After a failure it starts over and gives
// the same result, with the same library calls; after a success it answers 5 and calls nothing.
TEST(LegacyLink, ConnectFailuresAndPorts)
{
    // The port rows differ in where the digits stand: "80x" is read as 80 and connects, while
    // "x80" has no leading digit and is refused with 7 before either library is called, so its
    // call list is empty.
    const std::vector<ConnectCase> cases = {
        {"the server library refuses", "", "PLserverConnect=0",
         {"connect=7", "isConnected=1", "connect=7"},
         {"PLserverConnect|Key|8099", "PLserverConnect|Key|8099"},
         "WARN|COM_ENGINE_SOAP_START_SERVER_ERROR"},
        // The server side stays connected; the next Connect starts over.
        {"only the client library refuses", "", "ORVIKclientConnectEx=0",
         {"connect=1", "isConnected=1", "connect=1"},
         concat(kConnectLines, kConnectLines),
         "WARN|SOAP_NOT_CONNECTED"},
        {"the client library's 300", "", "ORVIKclientConnectEx=300",
         {"connect=4", "isConnected=1", "connect=4"}, concat(kConnectLines, kConnectLines), ""},
        {"a port followed by a letter", "ClientPort=80x\n", "",
         {"connect=0", "isConnected=0", "connect=5"},
         {"PLserverConnect|Key|80", "ORVIKclientConnectEx|127.0.0.1:8085|log|***|[out]"},
         "WARN|COM_ENGINE_SOAP_ALREADY_CONNECTED"},
        {"a port without digits", "ClientPort=x80\n", "",
         {"connect=7", "isConnected=1", "connect=7"}, {}, "ERROR|Invalid client port : x80"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LegacySandbox box(c.mmiKeys);
        // Set on the sandbox and not inside the scenario, so that it is in force from the very
        // first Connect.
        box.setEnv("QVZ_LEGACY_STATUS", c.statuses);
        const ChildOutcome out = box.run([](HostApi& api) {
            api.record("connect", QVZ_FN(api, Connect)());
            api.record("isConnected", QVZ_FN(api, isConnected)());
            api.record("connect", QVZ_FN(api, Connect)());
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ(c.results, out.results);
        EXPECT_EQ(c.calls, box.calls());
        if (!c.message.empty())
        {
            EXPECT_TRUE(box.hasMessage(c.message));
        }
        // The success line must be there exactly when the first Connect gave 0: its presence after
        // a failure is as wrong as its absence after a success.
        EXPECT_EQ(c.results[0] == "connect=0", box.hasMessage("DEBUG|SUCCES de connexion"));
    }
}

struct DisconnectCase
{
    const char* name;
    // Applied after Connect and taken back before isConnected, so that it touches nothing but the
    // Disconnect under test.
    const char* statuses;  // set after Connect
    int disconnect;
    // Again 0 means still connected. A refused Disconnect leaves the link as it was.
    int isConnected;
    std::vector<std::string> calls;  // after the Connect lines
};

// The client library is asked first. If it refuses, the server library is not called at all; if
// the server refuses, the client has already been told. In both cases the back end still counts
// itself connected.
TEST(LegacyLink, DisconnectStopsAtTheFirstLibraryThatRefuses)
{
    const std::vector<DisconnectCase> cases = {
        {"both succeed", "", 0, 1, {"ORVIKclientDisconnect|" + kHandle, "PLserverDisconnect|Key"}},
        {"the client library refuses", "ORVIKclientDisconnect=0", 1, 0, {"ORVIKclientDisconnect|" + kHandle}},
        // Server operations convert with the server table: 302 gives 3.
        {"the server library refuses", "PLserverDisconnect=302", 3, 0,
         {"ORVIKclientDisconnect|" + kHandle, "PLserverDisconnect|Key"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LegacySandbox box;
        const ChildOutcome out = box.run([&c](HostApi& api) {
            // Asked before any Connect, this must answer 1 without a library call. It is also the
            // source of the SOAP_NOT_CONNECTED warning checked at the end.
            api.record("before", QVZ_FN(api, Disconnect)());
            QVZ_FN(api, Connect)();
            setStatuses(c.statuses);
            api.record("disconnect", QVZ_FN(api, Disconnect)());
            setStatuses("");
            api.record("isConnected", QVZ_FN(api, isConnected)());
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((std::vector<std::string>{"before=1", "disconnect=" + std::to_string(c.disconnect),
                                            "isConnected=" + std::to_string(c.isConnected)}),
                  out.results);
        EXPECT_EQ(concat(kConnectLines, c.calls), box.calls());
        EXPECT_TRUE(box.hasMessage("WARN|SOAP_NOT_CONNECTED"));
    }
}

// ---------------------------------------------------------------------------
// Loading the libraries.

struct LoadCase
{
    const char* name;
    std::string mmiKeys;
    // Changes the sandbox's files before the child starts, for cases that the settings alone can't
    // produce.
    std::function<void(const HostSandbox&)> prepare;
    std::vector<std::string> fatalPrefixes;  // "FATAL|" + each, in this order
    // Prefixes of FATAL lines that must not occur. They show that a load which succeeded is not
    // reported and that the entry points are not looked up when a library could not be loaded.
    std::vector<std::string> absentPrefixes;
};

// Each failure ends in the same state, in which operations answer 6 and no library is called; the
// FATAL lines tell the causes apart. The client library is tried in two ways, "Manual" and then
// "Auto", so a name that fails both ways leaves two lines.
TEST(LegacyLoading, ALibraryThatCannotBeUsedLeavesTheBackEndUninitialised)
{
    const auto none = [](const HostSandbox&) {};
    const std::vector<LoadCase> cases = {
        {"client library missing", "LibClient=libNoSuchClient.so\n", none,
         {"Load Client Library Manual failure: Cannot load library: ", "Load Client Library Auto failure: "},
         {"ZIZUdad symbol failure: "}},
        {"server library missing", "LibServer=libNoSuchServer.so\n", none,
         {"Load Server Library failure: Cannot load library: ", "Load Server Library Auto failure: "},
         {"Load Client Library", "ZIZUdad symbol failure: "}},
        // The system loader would take an empty name for the host program.
        {"empty client library name", "LibClient=\n", none,
         {"Load Client Library Manual failure: Cannot load library: empty library name",
          "Load Client Library Auto failure: Cannot load library: empty library name"},
         {"ZIZUdad symbol failure: "}},
        // Not beside the library, but found by the system's search: loaded,
        // and refused for its entry points.
        {"client name found only by the system", "LibClient=libc.so.6\n", none,
         {"Load Client Library Manual failure: ", "ZIZUdad symbol failure: Not found: ORVIKclientConnectEx"},
         {"Load Client Library Auto failure: "}},
        // Even an entry point the back end never calls must be there.
        {"client library lacking an entry point", "",
         [](const HostSandbox& box) {
             const std::string standIn = QVZ_LIB_ORVIKclient;
             const std::string incomplete =
                 standIn.substr(0, standIn.rfind('/') + 1) + "libORVIKclientIncomplete.so";
             Poco::File(box.path("libORVIKclient.so")).remove();
             Poco::File(incomplete).copyTo(box.path("libORVIKclient.so"));
         },
         {"ZIZUdad symbol failure: Not found: ORVIKclientAddListener"},
         {"Load Client Library", "Load Server Library"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LegacySandbox box(c.mmiKeys);
        // Must come before the run, as the libraries are loaded in the child.
        c.prepare(box);
        const ChildOutcome out = box.run([](HostApi& api) {
            api.record("connect", QVZ_FN(api, Connect)());
            api.record("build", QVZ_FN(api, ClientBuildScreen)("App", "<Screen/>", 1));
            api.record("disconnect", QVZ_FN(api, Disconnect)());
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((std::vector<std::string>{"connect=6", "build=6", "disconnect=6"}), out.results);
        EXPECT_TRUE(box.hasMessage("WARN|COM_ENGINE_SOAP_NOT_INITIALISED"));
        EXPECT_TRUE(box.calls().empty());

        std::vector<std::string> fatal;
        // Collects the FATAL messages without their six-character level, in the order they were
        // written, so that the order of the attempts is checked as well.
        for (const auto& m : box.messages())
            if (m.compare(0, 6, "FATAL|") == 0)
                fatal.push_back(m.substr(6));
        // Comes before the loop because the loop indexes both lists with one counter. It also
        // fails on an additional FATAL line that no prefix foresees.
        ASSERT_EQ(c.fatalPrefixes.size(), fatal.size()) << ::testing::PrintToString(fatal);
        for (size_t i = 0; i < fatal.size(); ++i)
            EXPECT_EQ(0u, fatal[i].compare(0, c.fatalPrefixes[i].size(), c.fatalPrefixes[i])) << fatal[i];
        for (const auto& absent : c.absentPrefixes)
            EXPECT_FALSE(box.hasMessageStartingWith("FATAL|" + absent)) << absent;
    }
}

// ---------------------------------------------------------------------------
// Applications, listeners and windows.

TEST(LegacyApplications, ReferenceCountsDecideWhenTheLibraryIsCalled)
{
    // Follows one application through its count. Two creations make 2 but reach the library once,
    // and the second title is dropped. The first destruction lowers the count to 1 and calls
    // nothing; the second lowers it to 0, removes the listeners and then destroys the application;
    // a third finds nothing and answers 1.
    LegacySandbox box;
    const ChildOutcome out = box.run([](HostApi& api) {
        // Filled beforehand so that the recorded text proves the library's id arrived. It is L3,
        // as the creation and the plain listener call took the first two.
        char listenerId[1024] = "untouched";
        QVZ_FN(api, Connect)();
        api.record("create", QVZ_FN(api, ClientCreateApplication)("App"));
        api.record("createAgain", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "Other title"));
        api.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        api.record("listener", QVZ_FN(api, ClientAddListenerOnApplication)("App"));
        api.record("listenerEx", QVZ_FN(api, ClientAddListenerOnApplicationEx)("App", listenerId));
        api.record("listenerId=" + std::string(listenerId));
        api.record("destroy", QVZ_FN(api, ClientDestroyApplication)("App"));
        api.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        api.record("destroy", QVZ_FN(api, ClientDestroyApplication)("App"));
        api.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        api.record("destroy", QVZ_FN(api, ClientDestroyApplication)("App"));
        api.record("destroyNeverCreated", QVZ_FN(api, ClientDestroyApplication)("Never"));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((std::vector<std::string>{"create=0", "createAgain=0", "count=2", "listener=0", "listenerEx=0",
                                        "listenerId=" + standInId('L', 3), "destroy=0", "count=1", "destroy=0",
                                        "count=0", "destroy=1", "destroyNeverCreated=1"}),
              out.results);
    // The listener carries the address and port at which the host's own server side is reached,
    // here the defaults. An application listener has window -1 and no item or event type, hence
    // the two (null) fields.
    const std::string applicationListener =
        "ORVIKclientAddListenerEx|" + kHandle + "|1|0|127.0.0.1:8099|0|App|-1|0|16777216|0|(null)|(null)|[out]";
    // The listener registered with the application and the one added by
    // ClientAddListenerOnApplication go with it; the caller's own (Ex) stays.
    EXPECT_EQ(concat(kConnectLines,
                     {"ORVIKclientCreateAppWithTitle|" + kHandle + "|App|@TApp", applicationListener,
                      applicationListener, applicationListener,
                      "ORVIKclientRemoveListener|" + kHandle + "|" + standInId('L', 1),
                      "ORVIKclientRemoveListener|" + kHandle + "|" + standInId('L', 2),
                      "ORVIKclientDestroyApplication|" + kHandle + "|App"}),
              box.calls());
}

struct CreationCase
{
    const char* name;
    const char* statuses;
    int create;
    // What ClientGetApplicationCount must give after the attempt. A creation that failed at either
    // step must not be counted.
    int count;
    std::vector<std::string> calls;  // after the Connect lines
};

// A creation takes two library calls, the application and then its listener, and either may fail.
// 204 is handed to the host unchanged, and the listener is then not attempted; the listener's 300
// is converted to 4.
TEST(LegacyApplications, CreationFailures)
{
    const std::string create = "ORVIKclientCreateAppWithTitle|" + kHandle + "|App|T";
    const std::string listener =
        "ORVIKclientAddListenerEx|" + kHandle + "|1|0|127.0.0.1:8099|0|App|-1|0|16777216|0|(null)|(null)|[out]";
    const std::vector<CreationCase> cases = {
        {"the application exists in the MMI", "ORVIKclientCreateAppWithTitle=204", 204, 0, {create}},
        {"its listener is refused", "ORVIKclientAddListenerEx=300", 4, 0, {create, listener}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LegacySandbox box;
        // In force from the child's start. The connection is not affected, as the list names just
        // the one entry point that is to fail.
        box.setEnv("QVZ_LEGACY_STATUS", c.statuses);
        const ChildOutcome out = box.run([](HostApi& api) {
            QVZ_FN(api, Connect)();
            api.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
            api.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((std::vector<std::string>{"create=" + std::to_string(c.create), "count=" + std::to_string(c.count)}),
                  out.results);
        EXPECT_EQ(concat(kConnectLines, c.calls), box.calls());
    }
}

struct DestructionCase
{
    const char* name;
    const char* statuses;
    int destroy;
    // 1 means that the application is still known to the back end, so the host can try the
    // destruction again.
    int count;
};

// The library's answer to the destruction decides both the result and the count; a listener
// removal that fails changes neither. With both failing the result must be 1 and the count 1.
TEST(LegacyApplications, DestructionCombinesTheRemovalsWithTheLibraryStatus)
{
    const std::vector<DestructionCase> cases = {
        {"everything succeeds", "", 0, 0},
        // A listener the library no longer knows does not keep the
        // application alive.
        {"a removal fails", "ORVIKclientRemoveListener=0", 0, 0},
        {"the library refuses", "ORVIKclientDestroyApplication=0", 1, 1},
        // The failed removal's 1 must not turn the refusal into success.
        {"a removal fails and the library refuses", "ORVIKclientRemoveListener=0,ORVIKclientDestroyApplication=0",
         1, 1},
        {"the library answers 300", "ORVIKclientDestroyApplication=300", 4, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LegacySandbox box;
        const ChildOutcome out = box.run([&c](HostApi& api) {
            QVZ_FN(api, Connect)();
            QVZ_FN(api, ClientCreateApplication)("App");
            // Set once the application exists, so that the failures strike the destruction alone.
            setStatuses(c.statuses);
            api.record("destroy", QVZ_FN(api, ClientDestroyApplication)("App"));
            api.record("count", QVZ_FN(api, ClientGetApplicationCount)());
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((std::vector<std::string>{"destroy=" + std::to_string(c.destroy), "count=" + std::to_string(c.count)}),
                  out.results);
    }
}

TEST(LegacyWindows, OnlyStandardWindowsBecomeTheLastCreatedOne)
{
    LegacySandbox box;
    const ChildOutcome out = box.run([](HostApi& api) {
        int32_t first = 0, second = 0, failed = 0;
        // No gate: answered without a connection.
        api.record("lastBeforeConnect", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
        QVZ_FN(api, Connect)();
        QVZ_FN(api, ClientCreateApplication)("App");
        api.record("lastOfNewApp", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
        // Refused with 1 before the library is called: the list of window calls checked below has
        // no line for it.
        api.record("nullPointer", QVZ_FN(api, ClientCreateWindow)("App", nullptr, 0));
        api.record("standard", QVZ_FN(api, ClientCreateWindow)("App", &first, 0));
        api.record("id", first);
        // A style other than 0 creates a window, id 102, but leaves the last created one at 101.
        api.record("styled", QVZ_FN(api, ClientCreateWindow)("App", &second, 2));
        api.record("id", second);
        api.record("last", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
        setStatuses("ORVIKclientCreateWindow=0");
        // "Other" was not created as an application, yet the call goes to the library, which
        // refuses it. The failed creation must leave no id behind, so the question after it gives
        // -1.
        api.record("refused", QVZ_FN(api, ClientCreateWindow)("Other", &failed, 0));
        setStatuses("");
        api.record("lastOther", QVZ_FN(api, ClientGetLastCreatedWindowId)("Other"));
        api.record("lastUnknown", QVZ_FN(api, ClientGetLastCreatedWindowId)("Unknown"));
        QVZ_FN(api, Disconnect)();
        // The ids do not outlive the link: after Disconnect even "App", which gave 101 a moment
        // ago, answers -1.
        api.record("lastAfterDisconnect", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((std::vector<std::string>{"lastBeforeConnect=-1", "lastOfNewApp=-1", "nullPointer=1", "standard=0",
                                        "id=101", "styled=0", "id=102", "last=101", "refused=1", "lastOther=-1",
                                        "lastUnknown=-1", "lastAfterDisconnect=-1"}),
              out.results);
    // The other calls of the scenario are checked elsewhere; keeping just the window lines lets
    // this test fail for windows alone.
    std::vector<std::string> windowCalls;
    for (const auto& line : box.calls())
        if (line.rfind("ORVIKclientCreateWindow|", 0) == 0)
            windowCalls.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"ORVIKclientCreateWindow|" + kHandle + "|App|0|[out]",
                                        "ORVIKclientCreateWindow|" + kHandle + "|App|2|[out]",
                                        "ORVIKclientCreateWindow|" + kHandle + "|Other|0|[out]"}),
              windowCalls);
}

// ---------------------------------------------------------------------------
// The blocking waits.

TEST(LegacyWaits, OtherThreadsReachTheBackEndWhileACallerWaits)
{
    // Both waits follow one pattern: a second thread goes into the wait, the first makes other
    // calls meanwhile, then releases the wait and joins. If the waiting call kept the manager's
    // mutex, the calls in between would block and the release would never be made.
    LegacySandbox box;
    const ChildOutcome out = box.run(
        [](HostApi& api) {
            QVZ_FN(api, Connect)();

            char item[1024] = "";
            // Written by the waiting thread and read after its join, so it needs no lock. Both
            // waits use it, one after the other.
            int32_t waited = -1;
            std::thread actionWaiter([&] { waited = QVZ_FN(api, ServerWaitForUserAction)("App", item, 7); });
            // The calls below prove something only if the other thread is already inside the
            // library, and the call log is where that can be seen from outside.
            api.record(std::string("actionWaitStarted=") + (waitForCall("PLserverWaitForUserAction|") ? "yes" : "no"));
            // Each of these needs the manager mutex.
            api.record("build", QVZ_FN(api, ClientBuildScreen)("App", "<Screen/>", 7));
            // The filling distinguishes "nothing reported yet" from "not written": the expected
            // empty string shows that the library did write to the buffer.
            char last[1024] = "untouched";
            api.record("lastBefore", QVZ_FN(api, ServerGetLastUserAction)("App", last, 7));
            api.record("lastItemBefore=" + std::string(last));
            api.record("release", QVZ_FN(api, ReleaseUserActionWait)("App", 7));
            actionWaiter.join();
            api.record("waited", waited);
            api.record("item=" + std::string(item));
            QVZ_FN(api, ServerGetLastUserAction)("App", last, 7);
            api.record("lastItemAfter=" + std::string(last));

            char eventItem[1024] = "", objectType[1024] = "", eventType[1024] = "";
            // The same with the event functions on window 8, so that nothing left from the first
            // wait on window 7 can end this one early.
            std::thread eventWaiter(
                [&] { waited = QVZ_FN(api, ServerWaitForEvent)("App", 8, eventItem, objectType, eventType); });
            api.record(std::string("eventWaitStarted=") + (waitForCall("PLserverWaitForEvent|") ? "yes" : "no"));
            // Window 9 and not 8: it shows that a server operation gets through during the wait
            // without touching the window that is waited for.
            api.record("clearOther", QVZ_FN(api, ServerClearEvents)("App", 9));
            api.record("releaseEvent", QVZ_FN(api, ServerReleaseEventWait)("App", 8));
            eventWaiter.join();
            api.record("waitedEvent", waited);
            api.record("event=" + std::string(eventItem) + "," + objectType + "," + eventType);
        },
        20);
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((std::vector<std::string>{"actionWaitStarted=yes", "build=0", "lastBefore=0", "lastItemBefore=",
                                        "release=0", "waited=0", "item=ReportedItem", "lastItemAfter=ReportedItem",
                                        "eventWaitStarted=yes", "clearOther=0", "releaseEvent=0", "waitedEvent=0",
                                        "event=ReportedItem,ReportedObject,ReportedEvent"}),
              out.results);
    EXPECT_TRUE(box.hasMessage("INFO|ServerWaitForUserAction OK"));
    EXPECT_TRUE(box.hasMessage("INFO|ServerWaitForEvent OK"));
}

// ---------------------------------------------------------------------------
// The plain forwarders: one entry point each, its arguments in the library's
// order, the OK/NOK line of the operation, the client or server conversion.

struct Forwarded
{
    // Used in two ways: as the label of the result and as the name in the "OK" and "NOK" log
    // lines, so it must be the function's exact name.
    const char* operation;
    // Makes the call with fixed arguments and returns its status; what comes back through output
    // pointers is dropped, since these rows check the forwarding and the conversion.
    std::function<int32_t(HostApi&)> call;
    std::string line;     // what the library receives
    const char* okLevel;  // level of "<operation> OK"
    bool nokLine;         // ERROR "<operation> NOK" on failure
    // Chooses between the two expected results of a StatusCase, because client and server
    // operations convert the same library status differently.
    bool server;
};

// Link values given by the host before Connect.
void initialiseLink(HostApi& api)
{
    // Has to run before Connect, which takes these values. They differ from the defaults so that a
    // default slipping through would show: the server address and port go to the client library's
    // connect, the key and client port to the server library's.
    QVZ_FN(api, InitialiseServerData)("9100", "srv.example");
    QVZ_FN(api, InitialiseClientData)("Key1", "8200", "cli.example");
}

// The link lines that result from initialiseLink, in place of kConnectLines; the login is not
// given there and keeps its default.
const std::vector<std::string> kInitialisedConnectLines = {
    "PLserverConnect|Key1|8200", "ORVIKclientConnectEx|srv.example:9100|log|***|[out]"};

std::string clientLine(const char* entryPoint, const std::string& rest)
{
    // Client lines begin with the handle and the application. An operation without further
    // arguments, such as ClientChangeLanguage, must not get a trailing bar, hence the test for an
    // empty rest.
    return std::string(entryPoint) + "|" + kHandle + "|App" + (rest.empty() ? "" : "|" + rest);
}

std::string serverLine(const char* entryPoint, const std::string& rest)
{
    // Server lines begin with the link's key where client lines have the handle. It is the key
    // from initialiseLink, so the rows match the log just after a Connect prepared that way.
    return std::string(entryPoint) + "|Key1|App|" + rest;
}

// One row for each plain forwarder. The order counts, because the rows run one after the other on
// the same window: each release must stand before its wait, or the wait would block the scenario.
// The text before the first bar of a line must be the entry point, as the status list is built
// from it. The library often gets the window first: ("App", "<Screen/>", 7) arrives as
// "7|<Screen/>".
std::vector<Forwarded> forwarders()
{
    return {
        {"ClientSetApplicationTitle", [](HostApi& api) { return QVZ_FN(api, ClientSetApplicationTitle)("App", "Title"); },
         clientLine("ORVIKclientSetAppTitle", "Title"), "INFO", true, false},
        {"ClientCreateWindow",
         [](HostApi& api) {
             // A real variable is needed because a null output is refused before the library is
             // called; the id itself is not looked at.
             int32_t id = 0;
             return QVZ_FN(api, ClientCreateWindow)("App", &id, 1);
         },
         clientLine("ORVIKclientCreateWindow", "1|[out]"), "DEBUG", true, false},
        {"ClientDestroyWindow", [](HostApi& api) { return QVZ_FN(api, ClientDestroyWindow)("App", 7); },
         clientLine("ORVIKclientDestroyWindow", "7"), "DEBUG", true, false},
        {"ClientBuildScreen", [](HostApi& api) { return QVZ_FN(api, ClientBuildScreen)("App", "<Screen/>", 7); },
         clientLine("ORVIKclientBuildScreen", "7|<Screen/>"), "DEBUG", true, false},
        {"ClientShowWindow", [](HostApi& api) { return QVZ_FN(api, ClientShowWindow)("App", true, 7); },
         clientLine("ORVIKclientShowWindow", "7|1"), "DEBUG", true, false},
        {"ClientSetWindowTitle", [](HostApi& api) { return QVZ_FN(api, ClientSetWindowTitle)("App", 7, "WT"); },
         clientLine("ORVIKclientSetWndTitle", "7|WT"), "DEBUG", true, false},
        {"ClientAddListenerOnItem",
         [](HostApi& api) {
             char listenerId[1024] = "";
             return QVZ_FN(api, ClientAddListenerOnItem)("App", 7, "Btn", "Button", "Click", listenerId);
         },
         "ORVIKclientAddListenerEx|" + kHandle + "|1|0|cli.example:8200|0|Btn|7|0|1048576|0|Button|Click|[out]",
         "INFO", false, false},
        {"ClientRemoveListener", [](HostApi& api) { return QVZ_FN(api, ClientRemoveListener)("L-9"); },
         "ORVIKclientRemoveListener|" + kHandle + "|L-9", "INFO", false, false},
        {"ClientSetEvent", [](HostApi& api) { return QVZ_FN(api, ClientSetEvent)("App", 7, "Type", "Btn"); },
         clientLine("ORVIKclientSetEvent", "7|Type|Btn"), "DEBUG", true, false},
        {"ClientClearScreen", [](HostApi& api) { return QVZ_FN(api, ClientClearScreen)("App", 7); },
         clientLine("ORVIKclientClearScreen", "7"), "DEBUG", true, false},
        {"ClientShowMsg", [](HostApi& api) { return QVZ_FN(api, ClientShowMsg)("App", "T", "M"); },
         clientLine("ORVIKclientShowMsg", "T|M"), "DEBUG", true, false},
        {"ClientUpdateScreenItems",
         [](HostApi& api) { return QVZ_FN(api, ClientUpdateScreenItems)("App", "<Items/>", 7); },
         clientLine("ORVIKclientUpdateScreenItems", "7|<Items/>"), "DEBUG", true, false},
        {"ClientAddScreenItems",
         [](HostApi& api) { return QVZ_FN(api, ClientAddScreenItems)("App", "<Items/>", "Box", 7); },
         clientLine("ORVIKclientAddScreenItems", "7|<Items/>|Box"), "DEBUG", true, false},
        {"ClientSetItem", [](HostApi& api) { return QVZ_FN(api, ClientSetItem)("App", "<Item/>", "Box", 7); },
         clientLine("ORVIKclientSetItem", "7|<Item/>|Box"), "DEBUG", true, false},
        {"ClientSelectItem", [](HostApi& api) { return QVZ_FN(api, ClientSelectItem)("App", "Btn", false, 7); },
         clientLine("ORVIKclientSelectItem", "7|Btn|0"), "DEBUG", true, false},
        {"ClientGetItemInfo",
         [](HostApi& api) {
             char info[1024] = "";
             // The size the caller offers must reach the library, which is why the expected line
             // ends in 1024.
             uint32_t size = sizeof info;
             return QVZ_FN(api, ClientGetItemInfo)("App", "Btn", info, 7, &size);
         },
         clientLine("ORVIKclientGetItemInfo", "7|Btn|[out]|1024"), "DEBUG", true, false},
        {"ClientResetItem", [](HostApi& api) { return QVZ_FN(api, ClientResetItem)("App", "Btn", 7); },
         clientLine("ORVIKclientResetItem", "7|Btn"), "DEBUG", true, false},
        {"ClientDelScreenItem", [](HostApi& api) { return QVZ_FN(api, ClientDelScreenItem)("App", "Btn", 7); },
         clientLine("ORVIKclientDelScreenItem", "7|Btn"), "DEBUG", true, false},
        {"ClientChangeLanguage", [](HostApi& api) { return QVZ_FN(api, ClientChangeLanguage)("App"); },
         clientLine("ORVIKclientChangeLanguage", ""), "DEBUG", true, false},
        {"ClientOpenDoc",
         [](HostApi& api) {
             char documentId[1024] = "";
             return QVZ_FN(api, ClientOpenDoc)("App", "f.pdf", "Repo", 2, 3, documentId);
         },
         clientLine("ORVIKclientOpenDoc", "f.pdf|Repo|2|3|[out]"), "DEBUG", true, false},
        {"ClientCloseDoc", [](HostApi& api) { return QVZ_FN(api, ClientCloseDoc)("App", "D-1"); },
         clientLine("ORVIKclientCloseDoc", "D-1"), "DEBUG", true, false},
        {"ClientGetApplicationFocus",
         [](HostApi& api) {
             bool focus = false;
             return QVZ_FN(api, ClientGetApplicationFocus)("App", &focus);
         },
         clientLine("ORVIKclientGetApplicationFocus", "[out]"), "INFO", false, false},
        {"ServerGetLastUserAction",
         [](HostApi& api) {
             char item[1024] = "";
             return QVZ_FN(api, ServerGetLastUserAction)("App", item, 7);
         },
         serverLine("PLserverGetLastUserAction", "7|[out]"), "INFO", true, true},
        {"ServerClearUserActions", [](HostApi& api) { return QVZ_FN(api, ServerClearUserActions)("App", 7); },
         serverLine("PLserverClearUserActions", "7"), "INFO", true, true},
        // The stand-in keeps the release as a report, so the wait below
        // returns at once.
        {"ReleaseUserActionWait", [](HostApi& api) { return QVZ_FN(api, ReleaseUserActionWait)("App", 7); },
         serverLine("PLserverReleaseUserActionWait", "7"), "INFO", true, true},
        {"ServerWaitForUserAction",
         [](HostApi& api) {
             char item[1024] = "";
             return QVZ_FN(api, ServerWaitForUserAction)("App", item, 7);
         },
         serverLine("PLserverWaitForUserAction", "7|[out]"), "INFO", true, true},
        {"ServerReleaseEventWait", [](HostApi& api) { return QVZ_FN(api, ServerReleaseEventWait)("App", 7); },
         serverLine("PLserverReleaseEventWait", "7"), "INFO", true, true},
        // The scratch value arrives zeroed.
        {"ServerWaitForEvent",
         [](HostApi& api) {
             char item[1024] = "", objectType[1024] = "", eventType[1024] = "";
             return QVZ_FN(api, ServerWaitForEvent)("App", 7, item, objectType, eventType);
         },
         serverLine("PLserverWaitForEvent", "7|0|[out]|[out]|[out]"), "INFO", true, true},
        {"ServerGetLastEvent",
         [](HostApi& api) {
             char item[1024] = "", objectType[1024] = "", eventType[1024] = "";
             return QVZ_FN(api, ServerGetLastEvent)("App", 7, item, objectType, eventType);
         },
         serverLine("PLserverGetLastEvent", "7|0|[out]|[out]|[out]"), "INFO", true, true},
        {"ServerClearEvents", [](HostApi& api) { return QVZ_FN(api, ServerClearEvents)("App", 7); },
         serverLine("PLserverClearEvents", "7"), "INFO", true, true},
    };
}

struct StatusCase
{
    int status;  // every forwarded entry point answers it
    // What the host must get from a client operation for this library status, and below it the
    // same for a server operation.
    int clientResult;
    int serverResult;
};

// Runs every row once for each status in a new sandbox, so that arguments, conversion and log
// lines are checked together. A failing operation must not stop later ones from being forwarded.
TEST(LegacyForwarding, EachOperationCallsItsEntryPointAndConvertsItsStatus)
{
    const std::vector<Forwarded> rows = forwarders();
    // The same for every status, so built once: what the libraries receive does not depend on what
    // they answer.
    std::vector<std::string> expectedCalls = kInitialisedConnectLines;
    for (const auto& row : rows)
        expectedCalls.push_back(row.line);

    // 1 is the libraries' success and becomes 0; 0 becomes 1. The rest shows the two tables: 300
    // gives a client operation 4 and a server operation 1, 204 gives 204 and 1, and 302 gives 1
    // and 3.
    const std::vector<StatusCase> cases = {{1, 0, 0}, {0, 1, 1}, {300, 4, 1}, {204, 204, 1}, {302, 1, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("status " + std::to_string(c.status));
        // Becomes a list such as "ORVIKclientSetAppTitle=300,ORVIKclientCreateWindow=300,", with
        // the entry point cut from each row's line at its first bar.
        std::string statuses;
        for (const auto& row : rows)
            statuses += row.line.substr(0, row.line.find('|')) + "=" + std::to_string(c.status) + ",";

        LegacySandbox box;
        const ChildOutcome out = box.run([&](HostApi& api) {
            initialiseLink(api);
            api.record("connect", QVZ_FN(api, Connect)());
            // After Connect, so that the link is open whatever status the case gives to the
            // operations.
            setStatuses(statuses.c_str());
            for (const auto& row : rows)
                api.record(row.operation, row.call(api));
        });
        ASSERT_TRUE(out.ok()) << out.describe();

        std::vector<std::string> expectedResults = {"connect=0"};
        for (const auto& row : rows)
            expectedResults.push_back(std::string(row.operation) + "=" +
                                      std::to_string(row.server ? c.serverResult : c.clientResult));
        EXPECT_EQ(expectedResults, out.results);
        EXPECT_EQ(expectedCalls, box.calls());
        // Checked in both directions: the OK line must be there with status 1 and absent
        // otherwise, and the NOK line must appear on failure just for rows that have one.
        for (const auto& row : rows)
        {
            const std::string ok = std::string(row.okLevel) + "|" + row.operation + " OK";
            const std::string nok = std::string("ERROR|") + row.operation + " NOK";
            EXPECT_EQ(c.status == 1, box.hasMessage(ok)) << ok;
            EXPECT_EQ(c.status != 1 && row.nokLine, box.hasMessage(nok)) << nok;
        }
    }
}

// Without a Connect every operation must answer from its own gate, with 1 when the libraries are
// loaded and 6 when they are not. None of the waits can block here, because they do not get as far
// as the library.
TEST(LegacyForwarding, ClosedGatesAnswerWithoutCallingTheLibraries)
{
    struct GateCase
    {
        const char* name;
        std::string mmiKeys;
        int result;
        std::string warning;  // of the two application-listener operations only
    };
    const std::vector<GateCase> cases = {
        {"initialised, not connected", "", 1, "WARN|SOAP_NOT_CONNECTED"},
        {"not initialised", "LibServer=libNoSuchServer.so\n", 6, "WARN|COM_ENGINE_SOAP_NOT_INITIALISED"},
    };
    const std::vector<Forwarded> rows = forwarders();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LegacySandbox box(c.mmiKeys);
        const ChildOutcome out = box.run([&](HostApi& api) {
            for (const auto& row : rows)
                api.record(row.operation, row.call(api));
            // These six have no row in the table, as they do more than forward one call; their
            // gates are checked here together with the others.
            api.record("ClientCreateApplication", QVZ_FN(api, ClientCreateApplication)("App"));
            api.record("ClientCreateApplicationWithTitle", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T"));
            api.record("ClientDestroyApplication", QVZ_FN(api, ClientDestroyApplication)("App"));
            api.record("ClientAddListenerOnApplication", QVZ_FN(api, ClientAddListenerOnApplication)("App"));
            char listenerId[1024] = "";
            api.record("ClientAddListenerOnApplicationEx", QVZ_FN(api, ClientAddListenerOnApplicationEx)("App", listenerId));
            api.record("ClientGetLastCreatedWindowId", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        // One result per row and one for each of the six calls added above; a new call there needs
        // this number changed.
        ASSERT_EQ(rows.size() + 6, out.results.size());
        // Stops before the last result, the window id, whose answer is -1 in both cases. Writing i
        // + 1 < size() avoids subtracting from an unsigned size that could be 0.
        for (size_t i = 0; i + 1 < out.results.size(); ++i)
            EXPECT_EQ(std::to_string(c.result), out.results[i].substr(out.results[i].find('=') + 1)) << out.results[i];
        EXPECT_EQ("ClientGetLastCreatedWindowId=-1", out.results.back());
        EXPECT_TRUE(box.calls().empty());

        // Leaves out the exported frame's DEBUG lines, TRACE lines and the FATAL lines of the
        // failed load. Of what remains there must be exactly two warnings, so the other closed
        // gates have to answer without a line.
        std::vector<std::string> backEndLines;
        for (const auto& m : box.messages())
            if (m.compare(0, 6, "DEBUG|") != 0 && m.compare(0, 6, "TRACE|") != 0 && m.compare(0, 6, "FATAL|") != 0)
                backEndLines.push_back(m);
        EXPECT_EQ((std::vector<std::string>{c.warning, c.warning}), backEndLines);
    }
}

// ---------------------------------------------------------------------------
// Output pointers: the library writes through each one, so a null one is
// refused before any library call.

struct NullOutput
{
    // May occur in several rows, one for each output pointer of the operation; the expected number
    // of warnings is counted from that.
    const char* operation;
    std::function<int32_t(HostApi&)> call;
};

// Each row leaves out one output pointer and gives valid values for all the others, so a refusal
// can be due to that pointer alone.
std::vector<NullOutput> nullOutputs()
{
    // Static because the rows are called after this function has returned; the lambdas use buffer
    // and size directly, without capturing them.
    static char buffer[1024];
    static uint32_t size = sizeof buffer;
    std::vector<NullOutput> rows = {
        {"ClientGetApplicationFocus", [](HostApi& api) { return QVZ_FN(api, ClientGetApplicationFocus)("App", nullptr); }},
        {"ClientAddListenerOnApplicationEx",
         [](HostApi& api) { return QVZ_FN(api, ClientAddListenerOnApplicationEx)("App", nullptr); }},
        {"ClientAddListenerOnItem",
         [](HostApi& api) { return QVZ_FN(api, ClientAddListenerOnItem)("App", 7, "Btn", "Button", "Click", nullptr); }},
        {"ClientGetItemInfo", [](HostApi& api) { return QVZ_FN(api, ClientGetItemInfo)("App", "Btn", nullptr, 7, &size); }},
        {"ClientGetItemInfo", [](HostApi& api) { return QVZ_FN(api, ClientGetItemInfo)("App", "Btn", buffer, 7, nullptr); }},
        {"ClientOpenDoc", [](HostApi& api) { return QVZ_FN(api, ClientOpenDoc)("App", "f.pdf", "Repo", 2, 3, nullptr); }},
        {"ServerWaitForUserAction", [](HostApi& api) { return QVZ_FN(api, ServerWaitForUserAction)("App", nullptr, 7); }},
        {"ServerGetLastUserAction", [](HostApi& api) { return QVZ_FN(api, ServerGetLastUserAction)("App", nullptr, 7); }},
    };
    // Each of the three event buffers missing in turn; each wait on a window
    // of its own.
    for (int missing = 0; missing < 3; ++missing)
    {
        // A new set of three pointers per round with one of them null: round 0 lacks the item,
        // round 1 the object type and round 2 the event type.
        std::vector<char*> b(3, buffer);
        b[missing] = nullptr;
        // Captures by value, since missing and b are gone when the row is called. The windows are
        // 8, 9 and 10, for which the test files one report each.
        rows.push_back({"ServerWaitForEvent", [missing, b](HostApi& api) {
                            return QVZ_FN(api, ServerWaitForEvent)("App", 8 + missing, b[0], b[1], b[2]);
                        }});
        // This call does not wait, so it needs no report of its own and can use the same window in
        // all rounds.
        rows.push_back({"ServerGetLastEvent",
                        [b](HostApi& api) { return QVZ_FN(api, ServerGetLastEvent)("App", 7, b[0], b[1], b[2]); }});
    }
    return rows;
}

// Calls the rows twice, before and after Connect. Unconnected they must answer 1, connected 4,
// which shows that the gate is tested before the pointers.
TEST(LegacyOutputs, ANullOutputPointerIsRefusedWithoutCallingTheLibrary)
{
    const std::vector<NullOutput> rows = nullOutputs();
    LegacySandbox box;
    const ChildOutcome out = box.run(
        [&rows](HostApi& api) {
            // The gate comes first.
            for (const auto& row : rows)
                api.record(std::string("unconnected ") + row.operation, row.call(api));
            QVZ_FN(api, Connect)();
            // A report for each wait (one per window), so that a wait that
            // reached the library would return instead of blocking.
            QVZ_FN(api, ReleaseUserActionWait)("App", 7);
            // One release for each window that the three ServerWaitForEvent rows use. These and
            // the user-action release are the only library calls expected after Connect.
            for (int window = 8; window <= 10; ++window)
                QVZ_FN(api, ServerReleaseEventWait)("App", window);
            for (const auto& row : rows)
                api.record(row.operation, row.call(api));
        },
        20);
    ASSERT_TRUE(out.ok()) << out.describe();

    // Built from the rows in the order of the scenario, first all unconnected calls and then all
    // connected ones, so a new row needs no change here.
    std::vector<std::string> expected;
    for (const auto& row : rows)
        expected.push_back(std::string("unconnected ") + row.operation + "=1");
    for (const auto& row : rows)
        expected.push_back(std::string(row.operation) + "=4");
    EXPECT_EQ(expected, out.results);

    EXPECT_EQ(concat(kConnectLines, {"PLserverReleaseUserActionWait|Key|App|7", "PLserverReleaseEventWait|Key|App|8",
                                     "PLserverReleaseEventWait|Key|App|9", "PLserverReleaseEventWait|Key|App|10"}),
              box.calls());

    const std::vector<std::string> messages = box.messages();
    for (const auto& row : rows)
    {
        const std::string warning = std::string("WARN|") + row.operation + " NOK: output buffer is null";
        // An operation with several rows logs its warning once for each: two for
        // ClientGetItemInfo, three for each of the two event functions, one for the rest. The
        // unconnected round adds none, as the gate answered there.
        const auto rowsOfOperation = std::count_if(rows.begin(), rows.end(), [&row](const NullOutput& other) {
            // Compares the text, because the names are character pointers and equal literals need
            // not share an address.
            return std::strcmp(other.operation, row.operation) == 0;
        });
        EXPECT_EQ(rowsOfOperation, std::count(messages.begin(), messages.end(), warning)) << warning;
        // The refusal has its own WARN line, so the ordinary NOK line, which stands for a failure
        // reported by the library, must not appear as well.
        EXPECT_FALSE(box.hasMessage(std::string("ERROR|") + row.operation + " NOK")) << row.operation;
    }
}

// ---------------------------------------------------------------------------
// The ids the client library writes into the back end's own buffers: the
// handle and the application listeners' ids.

TEST(LegacyIds, EveryCharacterTheLibraryWritesIsKept)
{
    // 30 is one past what the buffers once held; 1023 fills a host's buffer.
    for (const size_t length : {size_t(29), size_t(30), size_t(1023)})
    {
        SCOPED_TRACE("ids of " + std::to_string(length) + " characters");
        LegacySandbox box;
        box.setEnv("QVZ_LEGACY_ID_LENGTH", std::to_string(length));
        // Makes the back end store ids and use them again: the handle from Connect and two
        // listener ids, one from the creation and one from the listener call, which the
        // destruction gives back to the library.
        const ChildOutcome out = box.run([](HostApi& api) {
            api.record("connect", QVZ_FN(api, Connect)());
            api.record("create", QVZ_FN(api, ClientCreateApplication)("App"));
            api.record("listener", QVZ_FN(api, ClientAddListenerOnApplication)("App"));
            api.record("destroy", QVZ_FN(api, ClientDestroyApplication)("App"));
            api.record("disconnect", QVZ_FN(api, Disconnect)());
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((std::vector<std::string>{"connect=0", "create=0", "listener=0", "destroy=0", "disconnect=0"}),
                  out.results);

        // The handle for this length; kHandle holds the one of 29 characters and would not match
        // the longer cases.
        const std::string handle = standInId('H', 1, length);
        std::vector<std::string> usingTheIds;
        // Looks at calls that hand stored ids back to the library. An id that was cut short or run
        // together with its neighbour in the back end's buffers would differ here.
        for (const auto& line : box.calls())
            if (line.rfind("ORVIKclientRemoveListener|", 0) == 0 || line.rfind("ORVIKclientDisconnect|", 0) == 0)
                usingTheIds.push_back(line);
        EXPECT_EQ((std::vector<std::string>{"ORVIKclientRemoveListener|" + handle + "|" + standInId('L', 1, length),
                                            "ORVIKclientRemoveListener|" + handle + "|" + standInId('L', 2, length),
                                            "ORVIKclientDisconnect|" + handle}),
                  usingTheIds);
    }
}

// ---------------------------------------------------------------------------
// The end of the process.

// What the exit handler of the scenario below needs; a plain function cannot
// capture it.
const HostApi* exitApi = nullptr;
// Set in the child before the library is loaded, since the exit handler needs the sandbox's path
// to ask for the plugins by their full names.
std::string exitFolder;

// Registered before the library is loaded, so exit() runs it after the
// library's detach step.
void recordPluginsAtEnd()
{
    // Functions given to atexit run in the reverse order of their registration, so the earlier
    // this one is registered, the later it runs. What it records is therefore the state the
    // library's own end has left behind.
    for (const char* name : {"libORVIKclient.so", "libPelorusServer.so"})
    {
        // RTLD_NOLOAD returns a handle just when the library is already in the process and does
        // not load it otherwise, so the question does not change the answer.
        const bool loaded = dlopen((exitFolder + "/" + name).c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
        exitApi->record(std::string(name) + (loaded ? " loaded" : " unloaded"));
    }
}

// ThreadSanitizer's run-time sleeps before the process ends (atexit_sleep_ms,
// one second unless told otherwise), whatever the library does.
#if defined(__SANITIZE_THREAD__)
const long long kExitSleepMilliseconds = 1000;
#else
const long long kExitSleepMilliseconds = 0;
#endif

long long monotonicMilliseconds()
{
    // On Linux the steady clock counts the same time for every process, which lets the test
    // subtract a moment recorded in the child from one taken in the parent.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The scenario leaves a thread blocked inside the server library and then returns, so that exit()
// runs around it. Two things are required: the process must end soon, without waiting for that
// thread, and both plugins must still be loaded, since the thread is executing their code.
TEST(LegacyExit, AHostThatReturnsWhileAThreadWaitsExitsAtOnceAndLeavesThePluginsLoaded)
{
    LegacySandbox box;
    const std::string folder = box.dir();
    // The first function runs before the library is loaded and the second as the usual scenario.
    // The split is what gets the exit handler registered ahead of anything the library registers
    // for itself.
    const ChildOutcome out = box.runLoadedAfter(
        [&folder] {
            exitFolder = folder;
            std::atexit(recordPluginsAtEnd);
        },
        [](HostApi& api) {
            // A copy on the heap that is deliberately not freed: the exit handler uses it after
            // the scenario has returned, when the scenario's own object may be gone.
            exitApi = new HostApi(api);
            QVZ_FN(api, Connect)();
            // Nobody releases this wait: the thread is still inside the
            // server library when exit() runs.
            std::thread([&api] {
                // Static, so that the memory the wait may write to does not depend on the detached
                // thread's stack.
                static char item[1024];
                QVZ_FN(api, ServerWaitForUserAction)("App", item, 7);
            }).detach();
            // Without this the scenario could return before the thread has reached the library,
            // and the exit would then meet no waiting call at all.
            api.record(std::string("waitStarted=") + (waitForCall("PLserverWaitForUserAction|") ? "yes" : "no"));
            // Taken as the last step before the return, so the time measured covers the exit and
            // little else.
            api.record("returning", monotonicMilliseconds());
        },
        20, HostSandbox::Exit::Normal);
    // Taken as soon as the run is over, before any check, so that reading results does not add to
    // the time.
    const long long ended = monotonicMilliseconds();
    ASSERT_TRUE(out.ok()) << out.describe();
    // Two results from the scenario and two from the exit handler. Fewer would mean that the
    // handler did not run, and the indexes used below depend on all four.
    ASSERT_EQ(4u, out.results.size()) << out.describe();
    EXPECT_EQ("waitStarted=yes", out.results[0]);
    const long long returning = std::stoll(out.results[1].substr(out.results[1].find('=') + 1));
    // Two seconds are far more than an exit needs, yet well below the run's limit of 20, so an
    // exit that waits for the blocked thread is told apart from a slow machine.
    EXPECT_LT(ended - returning, 2000 + kExitSleepMilliseconds)
        << "milliseconds from the scenario's return to the end of the process";
    // The waiting thread runs their code: unloading them would crash it.
    EXPECT_EQ((std::vector<std::string>{"libORVIKclient.so loaded", "libPelorusServer.so loaded"}),
              std::vector<std::string>(out.results.begin() + 2, out.results.end()));
}

} // namespace
