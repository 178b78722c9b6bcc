// The WebSocket back end on the manager itself, for what the exported
// functions' own checks keep out of reach (empty names and titles) and for
// its settings, against the fake MMI server with a client of the test's own.
#include "C_WebSocketImpl.h"
#include "LogCapture.h"
#include "Platform.h"
#include "TempFolder.h"
#include "TransportTesting.h"
#include "WebSocketBackEndTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qvztest::FakeMmiServer;
using qvztest::LogLine;
using qvztest::WebSocketBackEndTest;
using qvztest::backEndSettings;
using qvztest::linesAt;
using qvztest::messagesAt;

struct TimeoutCase
{
    const char* setting;
    int milliseconds;
    const char* debugSeconds;
};

TEST_F(WebSocketBackEndTest, TheNotificationTimeOutIsReadInSecondsClampedAndHeldInMilliseconds)
{
    const TimeoutCase cases[] = {{"0", 180000, "180"},
                                 {"-7", 180000, "180"},
                                 {"5", 5000, "5"},
                                 {"2147483", 2147483000, "2147483"},
                                 {"2147484", 2147483000, "2147483"},
                                 {"99999999999", 2147483000, "2147483"}};
    for (const TimeoutCase& c : cases)
    {
        SCOPED_TRACE(c.setting);
        log.clear();
        makeBackEnd(c.setting);
        EXPECT_EQ(c.milliseconds, backEnd->getNotificationTimeout());
        EXPECT_EQ(1u, log.count(std::string("DEBUG|---> Wait Notification Timeout is : ") + c.debugSeconds +
                                " seconds"));
        EXPECT_TRUE(linesAt(log, "FATAL", "C_WebSocketImpl::Initialise").empty());
        backEnd.reset();
    }
}

TEST_F(WebSocketBackEndTest, WithoutATracePathTheReadingStopsButTheBackEndIsInitialised)
{
    const std::string settings = folder.write("backend.ini", "[Traces]\nPATH_JSON=" + folder.file("json") +
                                                                 "\n[CONFIG]\nNotificationTimeout=5\n"
                                                                 "LanguageIniFile=Lang.ini\n");
    client = qvztest::makeClient(folder, server.port());
    backEnd = std::make_unique<C_WebSocketImpl>(settings, *client);

    const std::vector<LogLine> fatal = linesAt(log, "FATAL", "C_WebSocketImpl::Initialise");
    ASSERT_EQ(1u, fatal.size());
    EXPECT_EQ("Exception ZIZUdad failure : Not found: Traces.PATH_XML", fatal[0].message);
    // The values after the missing one keep their initial values.
    EXPECT_EQ("", backEnd->getLanguageIniFile());
    EXPECT_EQ(180000, backEnd->getNotificationTimeout());
    EXPECT_FALSE(backEnd->getDictionariesLoaded());
    EXPECT_EQ(1, backEnd->registry().isConnected());  // initialised, not connected
    EXPECT_EQ(0, backEnd->Connect());
}

TEST_F(WebSocketBackEndTest, WithoutSettingsFileTheDefaultsApply)
{
    client = qvztest::makeClient(folder, server.port());
    backEnd = std::make_unique<C_WebSocketImpl>(folder.file("missing.ini"), *client);
    EXPECT_EQ(1u, linesAt(log, "FATAL", "C_WebSocketImpl::Initialise").size());
    EXPECT_EQ(180000, backEnd->getNotificationTimeout());
    EXPECT_EQ(1, backEnd->registry().isConnected());
}

struct RefusedCall
{
    const char* call;
    std::vector<std::string> fatalLines;  // the FATAL lines, in order
    std::string errorLine;                // the ERROR line, if any
    std::function<int(C_WebSocketImpl&)> run;
};

// Empty names and titles, which the exported functions refuse before the
// manager, still fail in the manager with their lines and send nothing.
TEST_F(WebSocketBackEndTest, EmptyNamesAndTitlesFailWithTheirLinesAndSendNothing)
{
    makeBackEnd();
    ASSERT_EQ(0, backEnd->Connect());
    const std::string noApp = "Application parameter can not be null";
    const std::string noTitle = "Title parameter can not be null";
    const std::vector<RefusedCall> calls = {
        {"create with empty name", {noApp}, "",
         [](C_WebSocketImpl& b) { return b.ClientCreateApplicationWithTitle("", "T"); }},
        {"application title empty", {noTitle}, "ClientSetApplicationTitle is NOK !!! for AppId : App and Title : ",
         [](C_WebSocketImpl& b) { return b.ClientSetApplicationTitle("App", ""); }},
        {"application title null", {noTitle},
         "ClientSetApplicationTitle is NOK !!! for AppId : App and Title : [null]",
         [](C_WebSocketImpl& b) { return b.ClientSetApplicationTitle("App", nullptr); }},
        {"name and title empty", {noApp, noTitle}, "ClientSetApplicationTitle is NOK !!! for AppId :  and Title : ",
         [](C_WebSocketImpl& b) { return b.ClientSetApplicationTitle("", ""); }},
        {"window title empty", {noTitle}, "",
         [](C_WebSocketImpl& b) { return b.ClientSetWindowTitle("App", 3, ""); }},
        {"window id pointer null", {noApp}, "",
         [](C_WebSocketImpl& b) { return b.ClientCreateWindow("App", nullptr, 0); }},
    };
    for (const RefusedCall& c : calls)
    {
        SCOPED_TRACE(c.call);
        log.clear();
        EXPECT_EQ(1, c.run(*backEnd));
        std::vector<std::string> fatal;
        std::vector<std::string> errors;
        for (const LogLine& line : log.lines())
        {
            if (line.level == "FATAL")
                fatal.push_back(line.message);
            if (line.level == "ERROR")
                errors.push_back(line.message);
        }
        EXPECT_EQ(c.fatalLines, fatal);
        EXPECT_EQ(c.errorLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.errorLine}, errors);
    }
    EXPECT_EQ(0, backEnd->registry().ClientGetApplicationCount());
    EXPECT_EQ(0u, server.connectionCount());
}

// Every operation that would connect refuses a name the server can never
// serve before it connects.
TEST_F(WebSocketBackEndTest, NamesTheServerCannotServeAreRefusedBeforeAnyConnection)
{
    makeBackEnd();
    ASSERT_EQ(0, backEnd->Connect());
    const std::vector<std::pair<const char*, std::function<int(C_WebSocketImpl&, const char*)>>> operations = {
        {"create", [](C_WebSocketImpl& b, const char* n) { return b.ClientCreateApplicationWithTitle(n, "T"); }},
        {"create, default title", [](C_WebSocketImpl& b, const char* n) { return b.ClientCreateApplication(n); }},
        {"destroy", [](C_WebSocketImpl& b, const char* n) { return b.ClientDestroyApplication(n); }},
        {"title", [](C_WebSocketImpl& b, const char* n) { return b.ClientSetApplicationTitle(n, "T"); }},
        {"focus",
         [](C_WebSocketImpl& b, const char* n) {
             bool focus = false;
             return b.ClientGetApplicationFocus(n, &focus);
         }},
        {"window",
         [](C_WebSocketImpl& b, const char* n) {
             int id = -1;
             return b.ClientCreateWindow(n, &id, 0);
         }},
        {"destroy window", [](C_WebSocketImpl& b, const char* n) { return b.ClientDestroyWindow(n, 1); }},
        {"show window", [](C_WebSocketImpl& b, const char* n) { return b.ClientShowWindow(n, true, 1); }},
        {"window title", [](C_WebSocketImpl& b, const char* n) { return b.ClientSetWindowTitle(n, 1, "T"); }},
        {"last window id (-1)",
         [](C_WebSocketImpl& b, const char* n) { return b.ClientGetLastCreatedWindowId(n) == -1 ? 1 : 0; }},
    };
    for (const char* name : {"a|b", "@TMain", " lead", "R & D", "tab\there", "ctl\x01", "cut\xc3"})
        for (const auto& operation : operations)
        {
            SCOPED_TRACE(std::string(operation.first) + " of " + name);
            log.clear();
            EXPECT_EQ(1, operation.second(*backEnd, name));
            ASSERT_EQ(1u, log.lines().size());
            EXPECT_EQ("ERROR", log.lines()[0].level);
            EXPECT_EQ(0u, log.lines()[0].message.rfind("Invalid application name : ", 0));
        }
    EXPECT_EQ(0, backEnd->registry().ClientGetApplicationCount());
    EXPECT_EQ(0u, server.connectionCount());
}

// A request whose send fails is quoted in its WARN line up to its first
// 4096 bytes, cut before a character that does not fit whole; the DEBUG
// lines stay whole.
TEST_F(WebSocketBackEndTest, AWarnLineQuotesAtMost4096BytesOfTheRequestText)
{
    makeBackEnd();
    ASSERT_EQ(0, backEnd->Connect());
    // "AppId=" + name puts the two bytes of the "e acute" at 4095 and 4096.
    const std::string name = std::string(4089, 'N') + "\xc3\xa9" + std::string(100, 'N');
    const auto request = [&name](const char* method) {
        return "AppId=" + name + R"(|{"method": {"name": ")" + method + R"(","appId": ")" + name + R"("}})";
    };
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {request("GetLastWindowId"), [&] { EXPECT_EQ(-1, backEnd->ClientGetLastCreatedWindowId(name.c_str())); }},
        {request("GetCreatedWindowId"),
         [&] {
             int id = 7;
             EXPECT_EQ(1, backEnd->ClientCreateWindow(name.c_str(), &id, 0));
             EXPECT_EQ(7, id);
         }},
        {request("CheckApplicationCreated"),
         [&] { EXPECT_EQ(1, backEnd->ClientCreateApplicationWithTitle(name.c_str(), "T")); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first.substr(4096, 40));
        log.clear();
        client->failNextSends(1);
        call.second();
        EXPECT_EQ(1u, log.count("WARN|Could not send " + call.first.substr(0, 4095) + " ... (" +
                                std::to_string(call.first.size()) + " bytes) data !"));
    }
    EXPECT_EQ(0u, log.count("WARN|Could not send " + request("GetLastWindowId") + " data !"));
}

// DisconnectAll stops every connection and the pool even when a close frame
// cannot be sent: the back end is disconnected then too, and can connect
// again.
TEST_F(WebSocketBackEndTest, ADisconnectThatCannotCloseEveryConnectionStillDisconnects)
{
    makeBackEnd();
    ASSERT_EQ(0, backEnd->Connect());
    int id = -1;
    ASSERT_EQ(0, backEnd->ClientCreateWindow("App", &id, 0));
    EXPECT_EQ(1, id);
    client->failNextCloses(1);
    log.clear();
    EXPECT_EQ(0, backEnd->Disconnect());
    EXPECT_TRUE(log.has("WARN|Not every connection was closed; disconnected anyway"));
    EXPECT_FALSE(log.has("DEBUG|SUCCES de d\xc3\xa9" "connexion"));
    EXPECT_EQ(1, backEnd->registry().isConnected());
    EXPECT_EQ(-1, backEnd->registry().ClientGetApplicationCount());
    EXPECT_EQ(0, backEnd->Connect());
    EXPECT_EQ(0, backEnd->registry().ClientGetApplicationCount());
}

TEST_F(WebSocketBackEndTest, ADisconnectThatClosesEveryConnectionSaysSo)
{
    makeBackEnd();
    ASSERT_EQ(0, backEnd->Connect());
    int id = -1;
    ASSERT_EQ(0, backEnd->ClientCreateWindow("App", &id, 0));
    log.clear();
    EXPECT_EQ(0, backEnd->Disconnect());
    EXPECT_EQ((std::vector<std::string>{"DEBUG|Disconnecting ...", "DEBUG|SUCCES de d\xc3\xa9" "connexion"}),
              messagesAt(log, "C_WebSocketImpl::Disconnect"));
    EXPECT_EQ(1, backEnd->registry().isConnected());
}

// At unload a host thread may be waiting inside an operation for an answer
// that will not come, and the server may answer no close frame: the wait
// ends at once, and the closing of all connections waits 1 s in all, not per
// application.
TEST_F(WebSocketBackEndTest, TheUnloadEndsTheWaitsAndClosesEveryConnectionWithinOneSecondInAll)
{
    makeBackEnd("60", true);
    ASSERT_EQ(0, backEnd->Connect());
    const int applications = 5;
    for (int i = 0; i < applications; ++i)
    {
        int id = -1;
        ASSERT_EQ(0, backEnd->ClientCreateWindow(("App" + std::to_string(i)).c_str(), &id, 0));
    }
    server.setAnswer("GetApplicationFocus", qvztest::Answer::none());
    server.setAnswerCloseFrames(false);

    int focusResult = -1;
    std::thread waiter([&] {
        bool focus = false;
        focusResult = backEnd->ClientGetApplicationFocus("App0", &focus);
    });
    qvztest::Watchdog dog(30s, "the focus wait after the unload");
    ASSERT_TRUE(server.waitForRequest("App0", "GetApplicationFocus", 10s));

    const long long unloadMs = qvztest::millisecondsOf([&] { backEnd->closeForUnload(); });
    const long long joinedMs = qvztest::millisecondsOf([&] { waiter.join(); });
    EXPECT_EQ(2, focusResult);  // the no-answer path of the focus query
    // Per application it would be five 200 ms polls each: 5 s.
    EXPECT_LT(unloadMs, 4000);
    EXPECT_LT(unloadMs + joinedMs, 10000);  // far below the 60 s time-out
    const std::vector<qvztest::ConnectionInfo> connections = server.connections();
    EXPECT_EQ(applications, std::count_if(connections.begin(), connections.end(), [](const qvztest::ConnectionInfo& c) {
                  return !c.messages.empty() && c.messages.back().isClose();
              }));
    EXPECT_TRUE(server.waitForOpenConnections(0, 10s));
}

// The unload waits for the host calls still in progress, with a bound.
TEST(PlatformCalls, TheWaitForCallsInProgressEndsWhenTheyEndOrAtItsBound)
{
    EXPECT_TRUE(qvz::platform::awaitCallsEnded(0ms));

    qvz::platform::callBegins();
    std::thread ending([] {
        std::this_thread::sleep_for(50ms);
        qvz::platform::callEnds();
    });
    EXPECT_TRUE(qvz::platform::awaitCallsEnded(30s));
    ending.join();

    qvz::platform::callBegins();
    EXPECT_FALSE(qvz::platform::awaitCallsEnded(100ms));
    EXPECT_EQ(1, qvz::platform::callsInProgress());
    qvz::platform::callEnds();
    EXPECT_TRUE(qvz::platform::awaitCallsEnded(0ms));
}

} // namespace
