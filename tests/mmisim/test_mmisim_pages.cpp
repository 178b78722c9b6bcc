// What mmi-sim sends its pages: the whole state when a page opens, then
// only what changed, written without the state's lock; and the screens'
// shared elements that let the state be taken cheaply under that lock.
#include "MmiSimTesting.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace qvztest;
using namespace std::chrono_literals;

std::optional<mmisim::C_JsonNode> parse(const std::string& text)
{
    return mmisim::C_OrderedJsonHandler::parse(text);
}

// Every change a screen may undergo, each on a fresh screen of three items
// with a copy of it taken first: the copy keeps what it had, and the
// screen gets a new revision unless the change did nothing.
TEST(MmiSimPages, AScreensCopyKeepsItsElementsAndEveryChangeGivesANewRevision)
{
    const auto json = [](const std::string& text) { return *parse(text); };
    const struct
    {
        const char* what;
        std::function<void(mmisim::C_Screen&)> change;
        bool changes;
    } cases[] = {
        {"build", [&](mmisim::C_Screen& s) { s.build(json(R"({"label": {"name": "New"}})")); }, true},
        {"update", [&](mmisim::C_Screen& s) { s.update(json(R"({"label": {"name": "L", "text": "changed"}})")); }, true},
        {"add", [&](mmisim::C_Screen& s) { s.add("P", json(R"({"button": {"name": "B2"}})")); }, true},
        {"set", [&](mmisim::C_Screen& s) { s.set("L", json(R"({"edit": {"name": "x"}})")); }, true},
        {"clear", [](mmisim::C_Screen& s) { s.clear(); }, true},
        {"an item changed in place", [](mmisim::C_Screen& s) { s.findToChange("L")->setShownText("typed"); }, true},
        {"an update of an unknown item", [&](mmisim::C_Screen& s) { s.update(json(R"({"label": {"name": "None"}})")); }, false},
        {"an addition to an unknown container", [&](mmisim::C_Screen& s) { s.add("None", json(R"({"x": {}})")); }, false},
        {"a look-up", [](mmisim::C_Screen& s) { EXPECT_TRUE(s.find("L")); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        mmisim::C_Screen screen;
        ASSERT_TRUE(screen.build(json(R"({"panel": {"name": "P", "label": {"name": "L", "text": "before"},)"
                                      R"("button": {"name": "B"}}})"))
                        .empty());
        const mmisim::C_Screen copy = screen;
        const std::string before = copy.toState().toJson();
        const std::uint64_t revision = screen.revision();
        EXPECT_EQ(revision, copy.revision());
        c.change(screen);
        EXPECT_EQ(before, copy.toState().toJson());
        EXPECT_EQ(c.changes, screen.revision() != revision);
        EXPECT_EQ(c.changes, screen.toState().toJson() != before);
        // A changed screen's look-ups see its own elements.
        if (c.changes && screen.find("L"))
        {
            EXPECT_NE(copy.find("L"), screen.find("L"));
        }
    }
}

class MmiSimPagesServed : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.start();
        own = "http://127.0.0.1:" + std::to_string(server.port());
        host = std::make_unique<RawClient>(server.port(), "QVZIZUdad_App");
        ask(request("superviseur", R"("name": "CREATEAPPWITHTITLE","appId": "App","title": "T")"));
        for (const char* id : {"1", "2"})
            ask(request("App", std::string(R"("name": "CREATEWINDOW","appId": "App","WndStyle": "STD","WndId": ")") +
                                   id + "\""));
    }
    void TearDown() override { server.stop(); }

    // Sends `text` and awaits its answer.
    void ask(const std::string& text)
    {
        host->send(text);
        ASSERT_TRUE(host->receive()) << text.substr(0, 200);
    }
    std::string title(int i) const { return "Title " + std::to_string(i); }
    void setTitle(int i)
    {
        ask(request("App", R"("name": "SETAPPLICATIONTITLE","appId": "App","title": ")" + title(i) + "\""));
    }
    // A screen of about `bytes` in panels of 1000 bytes of text each.
    static std::string largeScreen(std::size_t bytes)
    {
        std::string data = "{\"panel\": [";
        for (std::size_t i = 0; i * 1000 < bytes; ++i)
            data += std::string(i ? "," : "") + "{\"name\": \"P" + std::to_string(i) + "\",\"text\": \"" +
                    std::string(1000, 'x') + "\"}";
        return data + "]}";
    }
    std::unique_ptr<RawClient> openPage()
    {
        return std::make_unique<RawClient>(server.port(), "", "/page/socket",
                                           std::vector<std::pair<std::string, std::string>>{{"Origin", own}});
    }
    // The page's messages until one whose application App has `wanted` as
    // title, their bytes added to `bytes`; that message, empty when none
    // came within 10 s.
    static std::optional<mmisim::C_JsonNode> until(RawClient& page, const std::string& wanted, std::size_t& bytes)
    {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end)
        {
            const std::optional<RawMessage> message = page.receive(1s);
            if (!message)
                continue;
            bytes += message->text.size();
            std::optional<mmisim::C_JsonNode> json = parse(message->text);
            if (!json)
                return std::nullopt;
            const mmisim::C_JsonNode* apps = json->memberText("kind") == "update"
                                                 ? json->member("state")->member("applications")
                                                 : json->member("applications");
            for (const mmisim::C_JsonNode& app : apps ? apps->elements : std::vector<mmisim::C_JsonNode>())
                if (app.memberText("name") == "App" && app.memberText("title") == wanted)
                    return json;
        }
        return std::nullopt;
    }

    mmisim::C_Server server{quietOnAFreePort()};
    std::string own;
    std::unique_ptr<RawClient> host;
};

// With a screen of some megabytes, title changes cost a page what the
// titles take, not the screen each time; a change of another window's
// screen sends that screen only; a page that opens again gets it all.
TEST_F(MmiSimPagesServed, APageIsSentOnlyWhatChanged)
{
    const std::size_t screenBytes = 4u << 20;
    ask(request("App", R"("name": "BUILDSCREEN","appId": "App","WndId": "1","Data": )" + largeScreen(screenBytes)));
    ask(request("App", R"("name": "BUILDSCREEN","appId": "App","WndId": "2","Data": {"label": {"name": "Small"}})"));
    std::unique_ptr<RawClient> page = openPage();
    std::size_t first = 0;
    const std::optional<mmisim::C_JsonNode> whole = until(*page, "T", first);
    ASSERT_TRUE(whole);
    EXPECT_EQ("update", whole->memberText("kind"));
    EXPECT_GT(first, screenBytes);

    const int changes = 20;
    std::size_t bytes = 0;
    for (int i = 0; i < changes; ++i)
    {
        setTitle(i);
        const std::optional<mmisim::C_JsonNode> change = until(*page, title(i), bytes);
        ASSERT_TRUE(change) << i;
        EXPECT_EQ("change", change->memberText("kind"));
        // The windows are all there, without their screens.
        const mmisim::C_JsonNode& app = change->member("applications")->elements.at(0);
        ASSERT_EQ(2u, app.member("windows")->elements.size());
        for (const mmisim::C_JsonNode& window : app.member("windows")->elements)
            EXPECT_FALSE(window.member("screen"));
    }
    // A title, the window list, the traffic entries: some kilobytes each.
    EXPECT_LT(bytes, static_cast<std::size_t>(changes) * 16 * 1024) << "not " << changes << " times the screen";

    ask(request("App", R"("name": "UPDATESCREENITEM","appId": "App","WndId": "2","Data": {"label": {"name": "Small", "text": "now"}})"));
    setTitle(changes);
    std::size_t screenChange = 0;
    const std::optional<mmisim::C_JsonNode> change = until(*page, title(changes), screenChange);
    ASSERT_TRUE(change);
    EXPECT_LT(screenChange, 64u * 1024);
    const std::string text = change->toJson();
    EXPECT_NE(std::string::npos, text.find("\"now\"")) << text.substr(0, 2000);

    // Opened again, a page gets the whole state first, with what changed.
    page = openPage();
    std::size_t again = 0;
    const std::optional<mmisim::C_JsonNode> reopened = until(*page, title(changes), again);
    ASSERT_TRUE(reopened);
    EXPECT_EQ("update", reopened->memberText("kind"));
    EXPECT_GT(again, screenBytes);
    EXPECT_NE(std::string::npos, reopened->toJson().find("\"now\""));
}

// While a page's update is being written, the state's lock is free: the
// host's requests are answered and /state too. The hub's writing is held
// at the seam it offers until the test has seen both.
// The seam's side of the test: the hub's thread waits in `hold` while the
// test is armed, until released or for 20 s at most.
struct Holder
{
    std::mutex mutex;
    std::condition_variable wake;
    bool armed = false;
    bool holding = false;
    bool released = false;

    void hold()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!armed || released)
            return;
        holding = true;
        wake.notify_all();
        wake.wait_for(lock, 20s, [&] { return released; });
    }
    void arm()
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = true;
    }
    bool held()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return wake.wait_for(lock, 10s, [&] { return holding; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        wake.notify_all();
    }
};

TEST_F(MmiSimPagesServed, RequestsAreAnsweredWhileAPagesUpdateIsWritten)
{
    // Shared with the hub's thread, and released however the test ends.
    const auto holder = std::make_shared<Holder>();
    server.pages().setWritingHook([holder] { holder->hold(); });
    const std::unique_ptr<Holder, std::function<void(Holder*)>> releasing(holder.get(),
                                                                         [](Holder* h) { h->release(); });
    ask(request("App", R"("name": "BUILDSCREEN","appId": "App","WndId": "1","Data": )" + largeScreen(1u << 20)));
    std::unique_ptr<RawClient> page = openPage();
    std::size_t bytes = 0;
    ASSERT_TRUE(until(*page, "T", bytes));
    holder->arm();
    setTitle(1);
    ASSERT_TRUE(holder->held());
    std::promise<bool> answered;
    std::thread asking([&] {
        // A change of the screen the held update shares: the model copies it.
        host->send(request("App", R"("name": "UPDATESCREENITEM","appId": "App","WndId": "1",)"
                                  R"("Data": {"panel": {"name": "P0", "text": "changed"}})"));
        const bool updated = host->receive(10s).has_value();
        host->send(request("App", R"("name": "SETAPPLICATIONTITLE","appId": "App","title": "During")"));
        answered.set_value(updated && host->receive(10s).has_value());
    });
    std::future<bool> answer = answered.get_future();
    const bool inTime = answer.wait_for(10s) == std::future_status::ready && answer.get();
    if (!inTime)
        holder->release();
    asking.join();
    EXPECT_TRUE(inTime) << "a host's request waited for a page's update";

    Poco::Net::HTTPClientSession session("127.0.0.1", server.port());
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, "/state", Poco::Net::HTTPRequest::HTTP_1_1);
    session.sendRequest(get);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    EXPECT_NE(std::string::npos, body.find("\"title\":\"During\""));
    EXPECT_NE(std::string::npos, body.find("\"changed\""));
    holder->release();
    const std::optional<mmisim::C_JsonNode> later = until(*page, "During", bytes);
    ASSERT_TRUE(later);
    EXPECT_NE(std::string::npos, later->toJson().find("\"changed\""));
}

} // namespace
