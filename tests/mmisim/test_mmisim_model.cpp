// mmi-sim's model under a host that keeps adding: a screen's depth and size,
// the windows, message boxes and documents an application may have, and the
// bytes of the traffic log and the warnings are bounded, each limit warned
// about when reached.
#include "MmiSimProcess.h"
#include "MmiSimTesting.h"

#include "C_RequestProcessor.h"
#include "C_SimState.h"
#include "C_TrafficLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using qvztest::request;
using namespace std::chrono_literals;

// An application "App" with window 1, served straight by a request
// processor over a model with `limits`.
class MmiSimModel : public ::testing::Test
{
protected:
    void open(const mmisim::C_ModelLimits& limits)
    {
        state.setLimits(limits);
        send(request("superviseur", R"("name": "CREATEAPPWITHTITLE","appId": "App","title": "T")"));
        send(window(1));
    }
    mmisim::C_Reply send(const std::string& text) { return processor.process("App", text); }
    static std::string window(int id)
    {
        return request("App", R"("name": "CREATEWINDOW","appId": "App","WndStyle": "STD","WndId": ")" +
                                  std::to_string(id) + "\"");
    }
    static std::string screen(const std::string& name, const std::string& extra, const std::string& data)
    {
        return request("App", "\"name\": \"" + name + "\",\"appId\": \"App\",\"WndId\": \"1\"" + extra +
                                  ",\"Data\": " + data);
    }
    // A panel named P<n> inside P<n - 1>.
    mmisim::C_Reply nest(int n)
    {
        return send(screen("ADDSCREENITEM", ",\"containerId\": \"P" + std::to_string(n - 1) + "\"",
                           "{\"panel\": {\"name\": \"P" + std::to_string(n) + "\"}}"));
    }
    std::string stateJson() const
    {
        std::string json;
        state.read([&] { json = state.toState().toJson(); });
        return json;
    }
    std::string lastWarning() const
    {
        std::string text;
        state.read([&] {
            const mmisim::C_JsonNode root = state.toState();
            const mmisim::C_JsonNode& list = *root.member("warnings");
            text = list.elements.empty() ? "" : list.elements.back().memberText("text");
        });
        return text;
    }

    mmisim::C_SimState state;
    mmisim::C_RequestProcessor processor{state};
};

// Panels added one inside the last: up to the depth allowed, then refused
// with a warning that names the option, the screen unchanged and still
// shown (a deep screen is walked without recursion).
TEST_F(MmiSimModel, AScreenIsAsDeepAsAllowedAndNoDeeper)
{
    for (const std::size_t depth : {std::size_t(256), std::size_t(4096)})
    {
        SCOPED_TRACE(depth);
        state.change([&] { state.reset(); });
        mmisim::C_ModelLimits limits;
        limits.depth = depth;
        open(limits);
        send(screen("BUILDSCREEN", "", R"({"panel": {"name": "P1"}})"));
        for (int n = 2; n <= static_cast<int>(depth); ++n)
            ASSERT_EQ(1u, nest(n).texts.size()) << n;
        EXPECT_EQ("", lastWarning());
        nest(static_cast<int>(depth) + 1);
        EXPECT_NE(std::string::npos, lastWarning().find("--max-depth")) << lastWarning();
        state.read([&] {
            const mmisim::C_Screen& shown = state.apps["App"].windows[1].screen;
            EXPECT_NE(nullptr, shown.find("P" + std::to_string(depth)));
            EXPECT_EQ(nullptr, shown.find("P" + std::to_string(depth + 1)));
            EXPECT_EQ(depth, shown.elementCount());
        });
        const std::string json = stateJson();
        EXPECT_NE(std::string::npos, json.find("\"P" + std::to_string(depth) + "\""));
    }
}

// A SETITEM or an update that would make the screen too deep is refused
// too; one within the depth goes.
TEST_F(MmiSimModel, ReplacementsAreHeldToTheDepthToo)
{
    mmisim::C_ModelLimits limits;
    limits.depth = 3;
    open(limits);
    send(screen("BUILDSCREEN", "", R"({"panel": {"name": "P1", "panel": {"name": "P2"}}})"));
    const struct
    {
        std::string request;
        bool refused;
    } cases[] = {
        {screen("SETITEM", ",\"ItemName\": \"P2\"", R"({"panel": {"name": "X", "box": {"label": {"name": "L"}}}})"),
         true},
        {screen("UPDATESCREENITEM", "", R"({"panel": {"name": "P2", "box": {"label": {"name": "L"}}}})"), true},
        {screen("UPDATESCREENITEM", "", R"({"panel": {"name": "P2", "label": {"name": "L"}}})"), false},
        {screen("SETITEM", ",\"ItemName\": \"P1\"", R"({"panel": {"name": "X", "box": {"label": {"name": "M"}}}})"),
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.request);
        state.change([&] { state.reset(); });
        open(limits);
        send(screen("BUILDSCREEN", "", R"({"panel": {"name": "P1", "panel": {"name": "P2"}}})"));
        send(c.request);
        EXPECT_EQ(c.refused, lastWarning().find("--max-depth") != std::string::npos) << lastWarning();
    }
}

// Each count an application may reach, and what one more does: refused,
// or the oldest closed (for message boxes, the oldest) forgotten.
TEST_F(MmiSimModel, WindowsItemsMessageBoxesAndDocumentsAreCapped)
{
    const auto showMessage = [](int n) {
        return request("App", R"("name": "SHOWMSG","appId": "App","title": "T","message": "M)" + std::to_string(n) +
                                  "\"");
    };
    const auto openDoc = [](int n) {
        return request("App", R"("name": "OPENDOC","appId": "App","DocId": "D)" + std::to_string(n) + "\"");
    };
    const auto addLabel = [this](int n) {
        return screen("ADDSCREENITEM", ",\"containerId\": \"P\"",
                      "{\"label\": {\"name\": \"L" + std::to_string(n) + "\"}}");
    };
    const struct
    {
        const char* what;
        std::string option;
        std::function<std::string(int)> addition;
        std::function<std::size_t(mmisim::C_Application&)> count;
        std::function<std::string(mmisim::C_Application&)> first;
        std::string firstAfter;  // what comes first once the limit is passed
    } cases[] = {
        {"windows", "--max-windows", [](int n) { return window(n + 1); },
         [](mmisim::C_Application& a) { return a.windows.size(); },
         [](mmisim::C_Application& a) { return std::to_string(a.windows.begin()->first); }, "1"},
        {"items", "--max-items", addLabel,
         [](mmisim::C_Application& a) { return a.windows[1].screen.elementCount(); },
         [](mmisim::C_Application& a) { return a.windows[1].screen.find("L4") ? "L4 there" : "L4 refused"; },
         "L4 refused"},
        {"message boxes", "--max-messages", showMessage,
         [](mmisim::C_Application& a) { return a.messages.size(); },
         [](mmisim::C_Application& a) { return a.messages.front().message; }, "M2"},
        {"documents", "--max-documents", openDoc, [](mmisim::C_Application& a) { return a.documents.size(); },
         [](mmisim::C_Application& a) { return a.documents.front().id; }, "D1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        state.change([&] { state.reset(); });
        mmisim::C_ModelLimits limits;
        limits.windows = limits.items = limits.messages = limits.documents = 4;
        open(limits);
        send(screen("BUILDSCREEN", "", R"({"panel": {"name": "P"}})"));
        int n = 1;
        for (std::size_t count = 0; count < 4; ++n)
        {
            send(c.addition(n));
            state.read([&] { count = c.count(state.apps["App"]); });
        }
        EXPECT_EQ("", lastWarning());
        send(c.addition(n));
        state.read([&] { EXPECT_EQ(4u, c.count(state.apps["App"])); });
        EXPECT_NE(std::string::npos, lastWarning().find(c.option)) << lastWarning();
        state.read([&] { EXPECT_EQ(c.firstAfter, c.first(state.apps["App"])); });
    }
}

// A closed document makes room for a new one; the closed one goes.
TEST_F(MmiSimModel, AClosedDocumentMakesRoom)
{
    mmisim::C_ModelLimits limits;
    limits.documents = 2;
    open(limits);
    for (const char* id : {"A", "B"})
        send(request("App", std::string(R"("name": "OPENDOC","appId": "App","DocId": ")") + id + "\""));
    send(request("App", R"("name": "CLOSEDOC","appId": "App","DocId": "A")"));
    send(request("App", R"("name": "OPENDOC","appId": "App","DocId": "C")"));
    state.read([&] {
        const auto& documents = state.apps["App"].documents;
        ASSERT_EQ(2u, documents.size());
        EXPECT_EQ("B", documents[0].id);
        EXPECT_EQ("C", documents[1].id);
    });
}

// A huge method name makes a warning of at most about the bytes an entry
// may have, its length noted; many of them keep the warnings within the
// whole log's bytes.
TEST_F(MmiSimModel, WarningsAreCutToTheirBytes)
{
    mmisim::C_ModelLimits limits;
    limits.logBytes = 64 * 1024;
    open(limits);
    const std::string huge(4 << 20, 'm');
    for (int n = 0; n < 50; ++n)
        send(request("App", "\"name\": \"" + huge + "\",\"appId\": \"App\""));
    const std::string last = lastWarning();
    EXPECT_LE(last.size(), 4096u + 64u);
    EXPECT_NE(std::string::npos, last.find("(" + std::to_string(huge.size() + 34) + " bytes)")) << last.substr(4000);
    EXPECT_LT(stateJson().size(), 2 * limits.logBytes);
}

// Each traffic entry is cut to its bytes, its application name included;
// the whole log keeps the newest entries within its bytes; clearing it
// leaves the ids going on.
TEST(MmiSimTrafficLog, EntriesAndTheWholeLogAreCappedByBytes)
{
    mmisim::C_TrafficLog log(false);
    log.setLimits(4096, 256 * 1024);
    const std::string name(1 << 20, 'a');
    for (int n = 0; n < 400; ++n)
        log.add(n, name, mmisim::C_TrafficLog::Direction::In, std::string(1 << 20, 'x'));
    const mmisim::C_JsonNode entries = log.since(0);
    ASSERT_FALSE(entries.elements.empty());
    std::size_t bytes = 0;
    for (const mmisim::C_JsonNode& entry : entries.elements)
    {
        const std::size_t size = entry.memberText("app").size() + entry.memberText("text").size();
        EXPECT_LE(size, 4096u + 64u);
        bytes += size;
    }
    EXPECT_LE(bytes, 256u * 1024u);
    EXPECT_EQ("399", entries.elements.back().memberText("connection"));
    EXPECT_NE(std::string::npos, entries.elements.back().memberText("app").find("(1048576 bytes)"));
    EXPECT_NE(std::string::npos, entries.elements.back().memberText("text").find("(1048576 bytes)"));
    log.clear();
    EXPECT_TRUE(log.since(0).elements.empty());
    log.add(1, "App", mmisim::C_TrafficLog::Direction::Note, "after");
    EXPECT_EQ("401", log.since(0).elements.back().memberText("id"));
}

// The program: its limit options are taken (a bad value ends it with 2),
// and a reset from the page clears the traffic log as well as the model.
TEST(MmiSimModelProgram, TakesItsLimitsAndClearsTheLogOnAReset)
{
    for (const char* bad : {"0", "4097", "x", ""})
    {
        qvztest::MmiSimProcess refused({"--max-depth", bad});
        EXPECT_EQ(2, refused.exitCode(10s)) << bad;
    }
    qvztest::MmiSimProcess sim({"--max-depth", "2", "--max-entry-bytes", "64"});
    ASSERT_NE(0, sim.port());
    const std::string own = "http://127.0.0.1:" + std::to_string(sim.port());
    {
        qvztest::RawClient app(sim.port(), "QVZIZUdad_App");
        for (const std::string& text :
             {request("superviseur", R"("name": "CREATEAPPWITHTITLE","appId": "App","title": "T")"),
              request("App", R"("name": "CREATEWINDOW","appId": "App","WndStyle": "STD","WndId": "1")"),
              request("App", R"("name": "BUILDSCREEN","appId": "App","WndId": "1","Data": {"panel": {"name": "P1"}})"),
              request("App", R"("name": "ADDSCREENITEM","appId": "App","WndId": "1","containerId": "P1",)"
                             R"("Data": {"panel": {"name": "P2"}})"),
              request("App", R"("name": "ADDSCREENITEM","appId": "App","WndId": "1","containerId": "P2",)"
                             R"("Data": {"panel": {"name": "P3"}})")})
        {
            app.send(text);
            ASSERT_TRUE(app.receive(10s)) << text;
        }
    }
    std::string before;
    {
        qvztest::RawClient page(sim.port(), "", "/page/socket", {{"Origin", own}});
        const std::optional<qvztest::RawMessage> update = page.receive(10s);
        ASSERT_TRUE(update);
        before = update->text;
        page.send(R"({"op": "reset", "tag": "r"})");
        for (std::optional<qvztest::RawMessage> next = page.receive(10s);; next = page.receive(10s))
        {
            ASSERT_TRUE(next);
            if (next->text.find("\"kind\":\"result\"") != std::string::npos)
            {
                EXPECT_NE(std::string::npos, next->text.find("\"ok\":true")) << next->text;
                break;
            }
        }
    }
    EXPECT_NE(std::string::npos, before.find("--max-depth")) << before.substr(0, 2000);
    EXPECT_NE(std::string::npos, before.find("\"P2\"")) << before.substr(0, 2000);
    EXPECT_EQ(std::string::npos, before.find("\"P3\"")) << before.substr(0, 2000);
    EXPECT_NE(std::string::npos, before.find("bytes)")) << "a request cut in the log";
    EXPECT_NE(std::string::npos, before.find("BUILDSCREEN"));

    const auto firstUpdate = [&] {
        qvztest::RawClient page(sim.port(), "", "/page/socket", {{"Origin", own}});
        const std::optional<qvztest::RawMessage> update = page.receive(10s);
        return update ? update->text : std::string();
    };
    const std::string after = firstUpdate();
    ASSERT_NE("", after);
    EXPECT_EQ(std::string::npos, after.find("BUILDSCREEN")) << after.substr(0, 2000);
    sim.stop();
    EXPECT_EQ(0, sim.exitCode(20s));
}

} // namespace
