// A frozen connection: mmi-sim goes on reading it but answers nothing, not
// even a ping, and keeps it open, as a server that hangs; thawed, it sends
// what it held, in order.
#include "MmiSimTesting.h"

#include "C_Operator.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace qvztest;
using namespace std::chrono_literals;

const int kPing = Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_PING;

const std::string kCreate = request("superviseur", R"("name": "CREATEAPPWITHTITLE","appId": "App","title": "T")");
const std::string kCreateAck = R"(ACK|{"method": {"name": "CREATEAPPWITHTITLE","appId": "App"}})";
const std::string kWindowId = request("App", R"("name": "GetCreatedWindowId","appId": "App")");
const std::string kWindowIdAnswer =
    R"(GetCreatedWindowId|{"method": {"name": "GetCreatedWindowId","appId": "App","WndId": 1}})";

class MmiSimFreeze : public ::testing::Test
{
protected:
    void SetUp() override { server.start(); }

    // The next message's opcode and payload; "none" when nothing came.
    static std::string next(RawClient& client, std::chrono::milliseconds timeout = 10s)
    {
        const std::optional<RawMessage> message = client.receive(timeout);
        if (!message)
            return "none";
        return (message->opcode() == Poco::Net::WebSocket::FRAME_OP_PONG ? "pong " : "") + message->text;
    }
    // Whether the traffic log has `text`, within 10 s.
    bool logHas(const std::string& text)
    {
        const auto until = std::chrono::steady_clock::now() + 10s;
        for (;;)
        {
            if (server.traffic().since(0).toJson().find(text) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(20ms);
        }
    }
    // The `frozen` of the application's connection in the state: "true",
    // "false", or "none" when it has none.
    std::string frozen(const std::string& app) const
    {
        const std::string state = server.stateText();
        for (const char* flag : {"true", "false"})
            if (state.find("\"app\":\"" + app + "\",\"newest\":true,\"frozen\":" + flag) != std::string::npos)
                return flag;
        return "none";
    }

    mmisim::C_Server server{quietOnAFreePort()};
};

TEST_F(MmiSimFreeze, AFrozenConnectionAnswersNothingUntilThawedThenAllInOrder)
{
    RawClient app(server.port(), "QVZIZUdad_App");
    RawClient other(server.port(), "QVZIZUdad_Other");
    ASSERT_TRUE(waitForModel(server, [](mmisim::C_SimState& s) { return s.findApp("Other") != nullptr; }));
    app.sendFrame("abc", kPing);
    EXPECT_EQ("pong abc", next(app));

    ASSERT_EQ("", command(server, R"({"op": "freeze", "app": "App"})"));
    EXPECT_EQ("true", frozen("App"));
    EXPECT_EQ("false", frozen("Other"));
    // A request, a ping, and a request in fragments with a ping between:
    // read and done, but neither acknowledged nor ponged.
    app.send(kCreate);
    app.sendFrame("abc", kPing);
    app.sendFrame(kWindowId.substr(0, 12), Poco::Net::WebSocket::FRAME_OP_TEXT);
    app.sendFrame("def", kPing);
    app.sendFrame(kWindowId.substr(12), Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_CONT);
    ASSERT_TRUE(waitForModel(server, [](mmisim::C_SimState& s) { return s.apps["App"].created; }));
    // The other application is answered meanwhile.
    other.send(request("Other", R"("name": "CheckApplicationCreated","appId": "Other")"));
    EXPECT_EQ(R"(CheckApplicationCreated|{"method": {"name": "CheckApplicationCreated","appId": "Other","isAppCreated": 0}})",
              next(other));
    other.sendFrame("abc", kPing);
    EXPECT_EQ("pong abc", next(other));
    EXPECT_EQ("none", next(app, 500ms));
    EXPECT_TRUE(logHas("held while frozen: ACK|"));
    EXPECT_TRUE(logHas(R"(held while frozen: pong \"def\")"));

    // Thawed, the connection that stayed open gets what it was owed, in the
    // order it was owed, and is answered at once again.
    ASSERT_EQ("", command(server, R"({"op": "thaw", "app": "App"})"));
    for (const std::string& expected : {kCreateAck, std::string("pong abc"), std::string("pong def"), kWindowIdAnswer})
        EXPECT_EQ(expected, next(app));
    EXPECT_EQ("false", frozen("App"));
    app.sendFrame("abc", kPing);
    EXPECT_EQ("pong abc", next(app));
    app.send(request("App", R"("name": "GetCreatedWindowId","appId": "App")"));
    EXPECT_EQ(R"(GetCreatedWindowId|{"method": {"name": "GetCreatedWindowId","appId": "App","WndId": 2}})", next(app));
    EXPECT_TRUE(logHas("operator: connection thawed: 4 held messages went out"));
}

// Input from the operator and delayed answers wait as well; a close frame
// does not, and what was held never follows it.
TEST_F(MmiSimFreeze, OperatorInputAndDelayedAnswersAreHeldButACloseIsNot)
{
    RawClient app(server.port(), "QVZIZUdad_App");
    ASSERT_TRUE(waitForModel(server, [](mmisim::C_SimState& s) { return s.findApp("App") != nullptr; }));
    ASSERT_EQ("", command(server, R"({"op": "fault", "app": "App", "kind": "delay", "delayMs": "200"})"));
    app.send(kCreate);
    ASSERT_EQ("", command(server, R"({"op": "freeze", "app": "App"})"));
    ASSERT_EQ("", command(server, R"({"op": "send", "app": "App", "text": "Sent|as given"})"));
    EXPECT_EQ("none", next(app, 600ms));
    ASSERT_EQ("", command(server, R"({"op": "clearFaults", "app": "App"})"));  // thaws too
    EXPECT_EQ("Sent|as given", next(app));
    EXPECT_EQ(kCreateAck, next(app));

    ASSERT_EQ("", command(server, R"({"op": "freeze", "app": "App"})"));
    app.send(kWindowId);
    app.sendFrame("abc", kPing);
    ASSERT_TRUE(logHas(R"(held while frozen: pong \"abc\")"));
    ASSERT_EQ("", command(server, R"({"op": "close", "app": "App", "disconnect": "false"})"));
    EXPECT_EQ(std::string("\x03\xe9", 2) + "Closed by the operator", next(app));
    ASSERT_EQ("", command(server, R"({"op": "thaw", "app": "App"})"));
    EXPECT_EQ("none", next(app, 300ms));
}

// A frozen connection holds at most kMaxHeld messages: beyond, each is
// dropped and the log says so.
TEST_F(MmiSimFreeze, WhatAFrozenConnectionHoldsIsBounded)
{
    RawClient app(server.port(), "QVZIZUdad_App");
    ASSERT_TRUE(waitForModel(server, [](mmisim::C_SimState& s) { return s.findApp("App") != nullptr; }));
    ASSERT_EQ("", command(server, R"({"op": "freeze", "app": "App"})"));
    const std::size_t held = mmisim::C_Connection::kMaxHeld;
    for (std::size_t i = 0; i <= held; ++i)
        app.sendFrame(std::to_string(i), kPing);
    app.send(kCreate);
    ASSERT_TRUE(waitForModel(server, [](mmisim::C_SimState& s) { return s.apps["App"].created; }));
    EXPECT_TRUE(logHas("dropped: the frozen connection holds all it may already: ACK|"));
    EXPECT_EQ(R"({"ok":false,"error":"the connection of \"App\" is frozen and holds all it may"})",
              "{\"ok\":false,\"error\":" +
                  mmisim::C_JsonNode::quote(command(server, R"({"op": "send", "app": "App", "text": "x"})")) + "}");
    ASSERT_EQ("", command(server, R"({"op": "thaw", "app": "App"})"));
    for (std::size_t i = 0; i < held; ++i)
        ASSERT_EQ("pong " + std::to_string(i), next(app)) << i;
    app.send(kWindowId);
    EXPECT_EQ(kWindowIdAnswer, next(app));
}

// The page's button sends the same commands over the page socket, and the
// page hears of the frozen connection in its connections.
TEST_F(MmiSimFreeze, ThePageFreezesAndThawsAndSeesTheConnectionFrozen)
{
    RawClient app(server.port(), "QVZIZUdad_App");
    ASSERT_TRUE(waitForModel(server, [](mmisim::C_SimState& s) { return s.findApp("App") != nullptr; }));
    RawClient page(server.port(), "", "/page/socket",
                   {{"Origin", "http://127.0.0.1:" + std::to_string(server.port())}});
    ASSERT_NE("none", next(page));  // the whole state
    // What the page heard since its last command has `wanted`, within 10 s.
    std::string heard;
    const auto pageHears = [&](const std::string& wanted) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (heard.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < until)
            heard += next(page, 1s);
        return heard.find(wanted) != std::string::npos;
    };
    const auto pageSends = [&](const std::string& json) {
        heard.clear();
        page.send(json);
    };
    pageSends(R"({"op": "freeze", "app": "App", "tag": "1"})");
    EXPECT_TRUE(pageHears(R"("kind":"result","tag":"1","ok":true)"));
    EXPECT_TRUE(pageHears(R"("app":"App","newest":true,"frozen":true)"));
    app.send(kCreate);
    EXPECT_EQ("none", next(app, 300ms));
    pageSends(R"({"op": "thaw", "app": "App", "tag": "2"})");
    EXPECT_EQ(kCreateAck, next(app));
    EXPECT_TRUE(pageHears(R"("app":"App","newest":true,"frozen":false)"));

    pageSends(R"({"op": "freeze", "app": "Nobody", "tag": "3"})");
    EXPECT_TRUE(pageHears(R"("tag":"3","ok":false,"error":"the application \"Nobody\" has no connection")"));
}

TEST_F(MmiSimFreeze, AScriptFreezesAndThaws)
{
    std::promise<bool> done;
    mmisim::C_Operator script(server.model(), server.control(), [&](bool ok) { done.set_value(ok); });
    std::string error;
    ASSERT_TRUE(script.load(R"([{"do": "freeze", "app": "App"},
                                {"do": "sleep", "ms": 300},
                                {"do": "thaw", "app": "App"}])",
                            error))
        << error;
    RawClient app(server.port(), "QVZIZUdad_App");
    ASSERT_TRUE(waitForModel(server, [](mmisim::C_SimState& s) { return s.findApp("App") != nullptr; }));
    script.start();
    std::future<bool> result = done.get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(20s));
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(logHas("operator: connection frozen"));
    EXPECT_TRUE(logHas("operator: connection thawed: 0 held messages went out"));
}

} // namespace
