// User actions and events on the manager itself: the state the exported
// functions never see, a back end no longer initialised.
#include "C_WebSocketImpl.h"
#include "LogCapture.h"
#include "WebSocketBackEndTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace {

using qvztest::WebSocketBackEndTest;

// The gate's 6 is returned as it is, not converted as the operations'
// statuses are, and nothing is logged; the waits do not block.
TEST_F(WebSocketBackEndTest, AfterResetStateEveryReportOperationGives6WithoutALine)
{
    makeBackEnd();
    ASSERT_EQ(0, backEnd->Connect());
    backEnd->ResetState();
    char item[1024] = "";
    char object[1024] = "";
    char event[1024] = "";
    const std::vector<std::pair<const char*, std::function<int(C_WebSocketImpl&)>>> operations = {
        {"ServerWaitForUserAction", [&](C_WebSocketImpl& b) { return b.ServerWaitForUserAction("App", item, 1); }},
        {"ReleaseUserActionWait", [](C_WebSocketImpl& b) { return b.ReleaseUserActionWait("App", 1); }},
        {"ServerGetLastUserAction", [&](C_WebSocketImpl& b) { return b.ServerGetLastUserAction("App", item, 1); }},
        {"ServerClearUserActions", [](C_WebSocketImpl& b) { return b.ServerClearUserActions("App", 1); }},
        {"ServerWaitForEvent",
         [&](C_WebSocketImpl& b) { return b.ServerWaitForEvent("App", 1, item, object, event); }},
        {"ServerReleaseEventWait", [](C_WebSocketImpl& b) { return b.ServerReleaseEventWait("App", 1); }},
        {"ServerGetLastEvent",
         [&](C_WebSocketImpl& b) { return b.ServerGetLastEvent("App", 1, item, object, event); }},
        {"ServerClearEvents", [](C_WebSocketImpl& b) { return b.ServerClearEvents("App", 1); }},
    };
    log.clear();
    for (const auto& operation : operations)
        EXPECT_EQ(6, operation.second(*backEnd)) << operation.first;
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(0u, server.connectionCount());
}

// The reads, releases and clears of the report queues and isConnected touch
// no request: none of them waits while another application's request waits
// for a server that does not answer it.
TEST_F(WebSocketBackEndTest, ReportQueueOperationsAndIsConnectedNeverWaitBehindAnotherApplicationsRequest)
{
    makeBackEnd("5");
    ASSERT_EQ(0, backEnd->Connect());
    // Both connected.
    ASSERT_EQ(0, backEnd->ClientShowWindow("Silent", true, 1));
    ASSERT_EQ(0, backEnd->ClientShowWindow("Other", true, 1));
    server.setAnswer("SHOWWINDOW", qvztest::Answer::none());
    std::future<int> silent = std::async(std::launch::async, [&] { return backEnd->ClientShowWindow("Silent", true, 1); });
    // The silent request is out and waiting for its acknowledgement.
    ASSERT_TRUE(server.waitUntil(
        [](const std::vector<qvztest::ConnectionInfo>& connections) {
            for (const auto& connection : connections)
                if (connection.app == "Silent")
                    return connection.messages.size() >= 2;
            return false;
        },
        std::chrono::seconds(2)));
    char item[1024] = "";
    char object[1024] = "";
    char event[1024] = "";
    const std::vector<std::pair<const char*, std::function<int()>>> operations = {
        {"isConnected", [&] { return backEnd->registry().isConnected(); }},
        {"ReleaseUserActionWait", [&] { return backEnd->ReleaseUserActionWait("Other", 1); }},
        {"ServerGetLastUserAction", [&] { return backEnd->ServerGetLastUserAction("Other", item, 1); }},
        {"ServerClearUserActions", [&] { return backEnd->ServerClearUserActions("Other", 1); }},
        {"ServerReleaseEventWait", [&] { return backEnd->ServerReleaseEventWait("Other", 1); }},
        {"ServerGetLastEvent", [&] { return backEnd->ServerGetLastEvent("Other", 1, item, object, event); }},
        {"ServerClearEvents", [&] { return backEnd->ServerClearEvents("Other", 1); }},
    };
    for (const auto& operation : operations)
    {
        std::future<int> call = std::async(std::launch::async, operation.second);
        // Far below the silent request's 5 s, far above what a call costs.
        EXPECT_EQ(std::future_status::ready, call.wait_for(std::chrono::seconds(2))) << operation.first;
        EXPECT_EQ(std::future_status::timeout, silent.wait_for(std::chrono::seconds(0)))
            << operation.first << ": the silent request ended first";
    }
    EXPECT_EQ(1, silent.get());
}

} // namespace
