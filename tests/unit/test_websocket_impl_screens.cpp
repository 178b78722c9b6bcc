// Screen contents and message boxes on the manager itself: the removal of a
// description's header, and the refusals the exported functions' own checks
// keep out of reach (empty names, descriptions and items).
#include "C_WebSocketImpl.h"
#include "LogCapture.h"
#include "WebSocketBackEndTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using qvztest::LogLine;
using qvztest::WebSocketBackEndTest;

// Two steps show in the results: the first declaration is cut out up to its "?>", then whatever
// stands before the first "<" goes. With no "<" in the text the second step has nothing to stop
// at, and the text comes back whole, blanks included.
TEST(DeleteXmlHeader, TheDeclarationAndWhatPrecedesTheFirstElementGo)
{
    const struct
    {
        const char* name;
        // A plain pointer, because the first row passes null, from which no std::string may be
        // made. Null gives an empty result, as empty text does.
        const char* text;
        std::string expected;
    } cases[] = {
        {"null", nullptr, ""},
        {"empty", "", ""},
        {"nothing to remove", "<screen a=\"1\">x</screen>", "<screen a=\"1\">x</screen>"},
        {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><screen/>", "<screen/>"},
        {"byte-order mark and blanks around the declaration",
         "\xEF\xBB\xBF \r\n<?xml version=\"1.0\"?>\n\t<screen><a/></screen>", "<screen><a/></screen>"},
        {"leading text without declaration", "text <screen/>", "<screen/>"},
        {"no element at all", " just text ", " just text "},
        // Its end is searched for from the declaration on.
        {"an end mark before the declaration", "?> <?xml version=\"1.0\"?><screen/>", "<screen/>"},
        // Unended, it stays: its "<" is the first one.
        {"declaration without its end", " <?xml version=\"1.0\" <screen/>", "<?xml version=\"1.0\" <screen/>"},
        {"only the first declaration", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><s/>",
         "<?xml version=\"1.0\"?><s/>"},
        // Whatever begins with "<?xml".
        {"a style sheet instruction", "<?xml-stylesheet href=\"s.css\"?><screen/>", "<screen/>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, C_WebSocketImpl::deleteXmlHeader(c.text)) << c.name;
}

// One call that must be refused. It is stored as a function and run inside the loop, so that the
// log can be emptied just before it and its lines belong to it alone.
struct Refused
{
    const char* call;
    std::function<int(C_WebSocketImpl&)> run;
    std::string line;    // the one problem line, "LEVEL|message"
    bool connects;       // App's connection is opened before the refusal
};

// Nothing is sent for any of them.
TEST_F(WebSocketBackEndTest, EmptyNamesDescriptionsAndItemsAreRefusedWithTheirLines)
{
    makeBackEnd();
    // Connect succeeds without opening a connection to the server: the rows without a name still
    // count none afterwards.
    ASSERT_EQ(0, backEnd->Connect());
    // The name is checked before App's connection is opened, the description or item only after
    // it; the last field of each row records that order.
    const std::string noApp = "FATAL|Application parameter can not be null";
    // Logged for a null description as well as for an empty one. The blank at the end belongs to
    // the message and is compared.
    const std::string noDescription = "ERROR|Method name is empty ! ";
    const std::string noItem = "FATAL|ItemName parameter can not be null";
    const std::vector<Refused> calls = {
        {"build, no name", [](C_WebSocketImpl& b) { return b.ClientBuildScreen("", "<s/>", 1); }, noApp, false},
        {"update, no name", [](C_WebSocketImpl& b) { return b.ClientUpdateScreenItems("", "<s/>", 1); }, noApp,
         false},
        {"add, no name", [](C_WebSocketImpl& b) { return b.ClientAddScreenItems("", "<s/>", "c", 1); }, noApp, false},
        {"set, no name", [](C_WebSocketImpl& b) { return b.ClientSetItem("", "<s/>", "c", 1); }, noApp, false},
        {"clear, no name", [](C_WebSocketImpl& b) { return b.ClientClearScreen("", 1); }, noApp, false},
        {"reset, no name", [](C_WebSocketImpl& b) { return b.ClientResetItem("", "i", 1); }, noApp, false},
        {"delete, no name", [](C_WebSocketImpl& b) { return b.ClientDelScreenItem("", "i", 1); }, noApp, false},
        {"message, no name", [](C_WebSocketImpl& b) { return b.ClientShowMsg("", "T", "M"); }, noApp, false},
        {"build, empty description", [](C_WebSocketImpl& b) { return b.ClientBuildScreen("App", "", 1); },
         noDescription, true},
        {"build, null description", [](C_WebSocketImpl& b) { return b.ClientBuildScreen("App", nullptr, 1); },
         noDescription, true},
        {"update, empty description", [](C_WebSocketImpl& b) { return b.ClientUpdateScreenItems("App", "", 1); },
         noDescription, true},
        {"add, empty description", [](C_WebSocketImpl& b) { return b.ClientAddScreenItems("App", "", "c", 1); },
         noDescription, true},
        {"set, empty description", [](C_WebSocketImpl& b) { return b.ClientSetItem("App", "", "c", 1); },
         noDescription, true},
        {"reset, empty item", [](C_WebSocketImpl& b) { return b.ClientResetItem("App", "", 1); }, noItem, true},
        {"reset, null item", [](C_WebSocketImpl& b) { return b.ClientResetItem("App", nullptr, 1); }, noItem, true},
        {"delete, empty item", [](C_WebSocketImpl& b) { return b.ClientDelScreenItem("App", "", 1); }, noItem, true},
    };
    // The order of the rows matters. Connections are counted over the whole test, so a row
    // expecting none fails once an earlier row has opened App's; a new call without a name belongs
    // above the first row that connects.
    for (const Refused& c : calls)
    {
        SCOPED_TRACE(c.call);
        log.clear();
        EXPECT_EQ(1, c.run(*backEnd));
        // Only these three levels are collected, so lines of other levels may come and go without
        // breaking the test. Comparing the whole list also catches a refusal reported twice.
        std::vector<std::string> problems;
        for (const LogLine& line : log.lines())
            if (line.level == "WARN" || line.level == "ERROR" || line.level == "FATAL")
                problems.push_back(line.text());
        EXPECT_EQ(std::vector<std::string>{c.line}, problems);
        // The calls without a name come first. The server records a
        // connection just after its handshake answer: it is waited for.
        if (c.connects)
            EXPECT_TRUE(server.waitForConnections(1, std::chrono::seconds(5)));
        else
            EXPECT_EQ(0u, server.connectionCount());
    }
    // Checked once after the loop for the calls made for App: a connection may have been opened
    // for them, but no message may have gone over it. The calls without a name are covered by the
    // connection count of 0 above.
    EXPECT_TRUE(server.messages("App").empty());
}

} // namespace
