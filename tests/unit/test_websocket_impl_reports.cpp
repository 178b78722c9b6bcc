// User actions and events on the manager itself: the state the exported
// functions never see, a back end no longer initialised.
#include "C_WebSocketImpl.h"
#include "LogCapture.h"
#include "WebSocketBackEndTesting.h"

#include <gtest/gtest.h>

#include <functional>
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

} // namespace
