// mmi-sim on the wire, without the library: what it answers on which
// connection, how it frames and closes, and who may open which socket.
#include "MmiSimTesting.h"

#include "C_Connection.h"
#include "C_Operator.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

using namespace qvztest;
using namespace std::chrono_literals;

// Runs a real C_Server and talks to it over raw sockets, checking the exact text, frame flags and
// close codes that come back. The fixture starts one server per test; a client takes its
// application name from the part after "QVZIZUdad_", and a client without a name is a page or a
// stranger. Tests that need a window go through appWithScreen, then read pushed messages on the
// client it returns. Requests that get no answer are checked by a spell of silence or by waiting
// on the model, which is read inside read() because the server works on it meanwhile.
class MmiSimWire : public ::testing::Test
{
protected:
    // googletest builds a new fixture for each test, so no state passes from one test to the next.
    // The server is a member and outlives the clients, which are locals of the test body.
    void SetUp() override { server.start(); }

    std::string own() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
    // Registers `app` on a new connection and makes it created with a
    // window 1 whose screen is `data` (JSON, the Data member).
    std::unique_ptr<RawClient> appWithScreen(const std::string& app, const std::string& data)
    {
        auto client = std::make_unique<RawClient>(server.port(), "QVZIZUdad_" + app);
        client->send(request("superviseur", "\"name\": \"CREATEAPPWITHTITLE\",\"appId\": \"" + app + "\",\"title\": \"T\""));
        // Each answer is taken off the connection before the next request goes out. One left
        // unread would be returned by the caller's first receive() in place of the message it
        // expects.
        client->receive();
        client->send(request(app, "\"name\": \"CREATEWINDOW\",\"WndId\":\"1\",\"appId\": \"" + app + "\",\"WndStyle\": \"STD\""));
        client->receive();
        // `data` is pasted in unquoted, so it must be a complete JSON value with its texts already
        // escaped.
        client->send(request(app, "\"name\": \"BUILDSCREEN\",\"appId\": \"" + app + "\",\"WndId\": \"1\",\"Data\": " + data));
        client->receive();
        // The caller keeps the client open to receive what the server later pushes to this
        // application.
        return client;
    }

    mmisim::C_Server server{quietOnAFreePort()};
};

// Every answer on the request's connection, with that connection's name as
// appId, in the value forms the library reads.
TEST_F(MmiSimWire, AnswersCarryTheConnectionsNameInTheFormsTheLibraryReads)
{
    RawClient app(server.port(), "QVZIZUdad_App");
    RawClient other(server.port(), "QVZIZUdad_Other");
    // The cases share one connection and build on each other, so their order matters:
    // GetLastWindowId reports the window that CREATEWINDOW made before it, and DESTROYAPPLICATION
    // comes last. The forms differ by method: WndId is a number in the answers to queries and a
    // string in an ACK.
    const struct
    {
        std::string request;
        std::string answer;  // empty: none
    } cases[] = {
        // The supervisor envelope and a body that names another application.
        {request("superviseur", R"("name": "CREATEAPPWITHTITLE","appId": "Renamed","title": {})"),
         R"(ACK|{"method": {"name": "CREATEAPPWITHTITLE","appId": "App"}})"},
        {request("App", R"("name": "CheckApplicationCreated","appId": "App")"),
         R"(CheckApplicationCreated|{"method": {"name": "CheckApplicationCreated","appId": "App","isAppCreated": 1}})"},
        {request("App", R"("name": "GetApplicationFocus","appId":"App")"),
         R"(GetApplicationFocus|{"method": {"name": "GetApplicationFocus","appId": "App","bHasFocus": true}})"},
        {request("App", R"("name": "GetCreatedWindowId","appId": "App")"),
         R"(GetCreatedWindowId|{"method": {"name": "GetCreatedWindowId","appId": "App","WndId": 1}})"},
        {request("App", R"("name": "CREATEWINDOW","WndId":"1","appId": "App","WndStyle": "STD")"),
         R"(ACK|{"method": {"name": "CREATEWINDOW","appId": "App","WndId": "1"}})"},
        {request("App", R"("name": "GetLastWindowId","appId": "App")"),
         R"(GetLastWindowId|{"method": {"name": "GetLastWindowId","appId": "App","WndId": 1}})"},
        {request("App", R"("name": "SHOWMSG","appId": "App","title": "T","message": "M")"),
         R"(ACK|{"method": {"name": "SHOWMSG","appId": "App"}})"},
        {request("App", R"("name": "GetItemInfo","appId":"App","WndId": "1","ItemName": "None")"),
         "GetItemInfo|ItemNotFound"},
        {request("App", R"("name": "GetCreatedDocId","appId": "App")"),
         R"(GetCreatedDocId|{"method": {"name": "GetCreatedDocId","appId": "App","docId": 1}})"},
        {request("App", R"("name": "OPENDOC","appId":"App","FileName":"f","VRepository":"r","DisplayType":"0","XmlProcessing":"0","DocId":"d")"),
         ""},
        {request("App", R"("name": "CLOSEDOC","appId":"App","DocId":"d")"), ""},
        {request("App", R"("name": "CHANGELANGUAGE","appId":"App")"),
         R"(ACK|{"method": {"name": "CHANGELANGUAGE","appId": "App"}})"},
        {request("App", R"("name": "SETSELECTED","WndId":"-7","appId": "App","ItemName": "x","selected": "1")"),
         R"(ACK|{"method": {"name": "SETSELECTED","appId": "App","WndId": "-7"}})"},
        {request("App", R"("name": "ResetAllData","appId": "App")"), ""},
        {request("superviseur", R"("name": "DESTROYAPPLICATION","appId": "App")"),
         R"(ACK|{"method": {"name": "DESTROYAPPLICATION","appId": "App"}})"},
    };
    for (const auto& c : cases)
    {
        app.send(c.request);
        if (c.answer.empty())
        {
            // The silence is waited out here, since an unexpected answer would otherwise be taken
            // for that of the next case.
            EXPECT_TRUE(app.silentFor(150ms)) << c.request;
            continue;
        }
        const std::optional<RawMessage> answer = app.receive();
        ASSERT_TRUE(answer) << c.request;
        // 0x81 is the final-frame bit 0x80 plus the text opcode 0x1. A list of just this value
        // also shows that the answer came in a single frame.
        EXPECT_EQ((std::vector<int>{0x81}), answer->flags) << c.request;
        EXPECT_EQ(c.answer, answer->text) << c.request;
    }
    // This client has sent nothing, so anything that arrives here would be an answer sent to the
    // wrong connection.
    EXPECT_TRUE(other.silentFor(200ms));
    bool warned = false;
    // The first case named "Renamed" on the connection of "App". The answer kept the connection's
    // name, and the mismatch must show as a warning somewhere in the state.
    server.model().read([&] {
        warned = server.model().toState().toJson().find("CREATEAPPWITHTITLE names the application") != std::string::npos;
    });
    EXPECT_TRUE(warned);
}

TEST_F(MmiSimWire, ANewerRegistrationSupersedesTheOlderAndFindsTheStateItLeft)
{
    std::unique_ptr<RawClient> first = appWithScreen("App", R"({"screen": {"button": {"name":"Ok"}}})");
    RawClient second(server.port(), "QVZIZUdad_App");
    // Answered once registered: the connection's messages are read in order.
    second.send(request("App", R"("name": "GetLastWindowId","appId": "App")"));
    // Window 1 was created on the first connection. Seeing it from the second shows that the state
    // belongs to the application's name and not to a connection.
    const std::optional<RawMessage> last = second.receive();
    ASSERT_TRUE(last);
    EXPECT_EQ(R"(GetLastWindowId|{"method": {"name": "GetLastWindowId","appId": "App","WndId": 1}})", last->text);

    // The click is pushed without a request from the host, so the connection it arrives on tells
    // which one now stands for "App".
    EXPECT_EQ("", command(server, R"({"op": "click", "app": "App", "item": "Ok"})"));
    const std::optional<RawMessage> click = second.receive();
    ASSERT_TRUE(click);
    EXPECT_EQ(R"(UserAction|{"method": {"name": "UserAction","appId": "App","WndId": 1,"ItemName": "Ok"}})",
              click->text);
    // Checked before the next request, because a click that also came here would be read as the
    // answer about the focus.
    EXPECT_TRUE(first->silentFor(200ms));
    // The older connection is still answered, on itself.
    first->send(request("App", R"("name": "GetApplicationFocus","appId":"App")"));
    const std::optional<RawMessage> focus = first->receive();
    ASSERT_TRUE(focus);
    // rfind with position 0 can match only at the start, so this tests the prefix. The focus value
    // itself is left open.
    EXPECT_EQ(0u, focus->text.rfind("GetApplicationFocus|", 0));
    EXPECT_TRUE(second.silentFor(200ms));
}

TEST_F(MmiSimWire, OnlyTheLibraryOpensTheLibrarySocketAndOnlyThePageItsOwn)
{
    const std::string port = std::to_string(server.port());
    const struct
    {
        const char* path;
        // A Host is given where the case claims a name other than the address. In the last case
        // Origin and Host agree with each other and it is still refused, so comparing the two is
        // not enough: the name itself must be an accepted one, as localhost is.
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    } cases[] = {
        {"/ws", {}, 101},
        // A browser always sends an Origin, the library never.
        {"/ws", {{"Origin", own()}}, 403},
        {"/ws", {{"Origin", "null"}}, 403},
        {"/page/socket", {{"Origin", own()}}, 101},
        {"/page/socket", {{"Origin", "http://localhost:" + port}, {"Host", "localhost:" + port}}, 101},
        {"/page/socket", {}, 403},
        {"/page/socket", {{"Origin", "http://evil.example"}}, 403},
        // A name rebound to this machine by a foreign page.
        {"/page/socket", {{"Origin", "http://evil.example:" + port}, {"Host", "evil.example:" + port}}, 403},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.status, upgradeStatus(server.port(), c.path, c.headers)) << c.path << " " << c.headers.size();

    // A browser lets a foreign page send a simple POST without asking the server first and only
    // keeps the answer from it. The refusal therefore has to come from the server, before the
    // command takes effect.
    Poco::Net::HTTPClientSession session("127.0.0.1", server.port());
    Poco::Net::HTTPRequest post(Poco::Net::HTTPRequest::HTTP_POST, "/control", Poco::Net::HTTPRequest::HTTP_1_1);
    post.set("Origin", "http://evil.example");
    const std::string body = R"({"op": "reset"})";
    // Set before sendRequest, which writes the headers: the length tells the server where the body
    // ends.
    post.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(post) << body;
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response);
    EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_FORBIDDEN, response.getStatus());
}

// Fetches one path on a session of its own and returns the whole body, with the status in
// `status`. The path is sent as written, so dot segments and percent escapes reach the server
// unchanged. A server that stays silent for 10 seconds ends in a Poco exception, which fails the
// test instead of hanging it.
std::string httpGet(std::uint16_t port, const std::string& path, int& status)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPRequest::HTTP_1_1);
    session.sendRequest(get);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    status = static_cast<int>(response.getStatus());
    return body;
}

// Host texts reach the page as data: the state keeps markup as text, and
// the page's script puts texts in with textContent, never as markup.
TEST_F(MmiSimWire, AHostTextWithMarkupReachesThePageAsText)
{
    // Free of quotation marks and backslashes, because it is pasted unescaped into a JSON string
    // below.
    const std::string markup = R"(<img src=x onerror=alert(1)><b>bold</b>)";
    std::unique_ptr<RawClient> app =
        appWithScreen("App", R"({"screen": {"label": {"name":"L","text": ")" + markup + R"("}}})");
    RawClient page(server.port(), "", "/page/socket", {{"Origin", own()}});
    // The page has asked for nothing: it is sent the state once its socket is open.
    std::optional<RawMessage> update = page.receive();
    ASSERT_TRUE(update);
    const std::optional<mmisim::C_JsonNode> json = mmisim::C_OrderedJsonHandler::parse(update->text);
    ASSERT_TRUE(json);
    // The way down is state, first application, first window, the root of its screen, then the
    // root's first child. Index 0 is right because exactly one of each was made above. The pointer
    // leads into `json`, which must outlive it.
    const mmisim::C_JsonNode* label =
        &json->member("state")->member("applications")->elements[0].member("windows")->elements[0].member(
            "screen")->elements[0].member("children")->elements[0];
    EXPECT_EQ("label", label->memberText("type"));
    EXPECT_EQ(markup, label->memberText("text"));

    int status = 0;
    const std::string script = httpGet(server.port(), "/page/app.js", status);
    EXPECT_EQ(200, status);
    // This also guards the loop below, whose searches would find nothing in an empty script
    // either.
    EXPECT_NE(std::string::npos, script.find("textContent"));
    for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("})
        EXPECT_EQ(std::string::npos, script.find(sink)) << sink;
}

TEST_F(MmiSimWire, NoFileAHostNamesIsServed)
{
    std::unique_ptr<RawClient> app = appWithScreen("App", "{}");
    app->send(request("App", R"("name": "OPENDOC","appId":"App","FileName":"/etc/hostname","VRepository":"/etc","DisplayType":"0","XmlProcessing":"0","DocId":"d")"));
    // OPENDOC gets no answer to wait for, so the model is watched instead. Without this the
    // requests below could run before the document exists, and their 404 would prove nothing.
    ASSERT_TRUE(waitForModel(server, [](mmisim::C_SimState& s) { return !s.apps["App"].documents.empty(); }));
    // The paths try the host's file name as it is, under the page's directory, through parent
    // steps both plain and escaped ("%2e" is a dot), and by the document's id "d".
    for (const char* path : {"/etc/hostname", "/page/hostname", "/page/../etc/hostname", "/page/%2e%2e/etc/hostname",
                             "/hostname", "/page/d", "/documents/d"})
    {
        int status = 0;
        httpGet(server.port(), path, status);
        EXPECT_EQ(404, status) << path;
    }
}

TEST_F(MmiSimWire, FragmentedRequestsArePutTogetherAndLargeAnswersCutAtTheLibrarysFrameSize)
{
    RawClient app(server.port(), "QVZIZUdad_App");
    // A request in three fragments with a ping between: one answer, and
    // the ping's pong.
    const std::string create = request("superviseur", R"("name": "CREATEAPPWITHTITLE","appId": "App","title": "T")");
    // Only the first fragment carries the text opcode, and only the last the final bit. The pieces
    // are characters 0 to 9, 10 to 29 and the rest. A control frame such as a ping may stand
    // between fragments, but no other message may.
    app.sendFrame(create.substr(0, 10), Poco::Net::WebSocket::FRAME_OP_TEXT);
    app.sendFrame("p", Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_PING);
    app.sendFrame(create.substr(10, 20), Poco::Net::WebSocket::FRAME_OP_CONT);
    app.sendFrame(create.substr(30), Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_CONT);
    std::optional<RawMessage> pong = app.receive();
    ASSERT_TRUE(pong);
    // 0x8a is the final bit plus the pong opcode 0xa. The pong comes first because the request is
    // not complete until its last fragment.
    EXPECT_EQ(0x8a, pong->flags.front());
    std::optional<RawMessage> ack = app.receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(R"(ACK|{"method": {"name": "CREATEAPPWITHTITLE","appId": "App"}})", ack->text);

    app.send(request("App", R"("name": "CREATEWINDOW","WndId":"1","appId": "App","WndStyle": "STD")"));
    app.receive();
    const std::size_t limit = mmisim::C_Connection::kFrameLimit;
    // Long enough for two full frames and a remainder. The answer adds 46 characters around the
    // text, so its third frame holds 100 + 46 = 146 bytes.
    const std::string text(2 * limit + 100, 'x');
    app.send(request("App", R"("name": "BUILDSCREEN","appId": "App","WndId": "1","Data": {"label": {"name":"Big","text": ")" +
                                text + R"("}})"));
    app.receive();
    app.send(request("App", R"("name": "GetItemInfo","appId":"App","WndId": "1","ItemName": "Big")"));
    const std::optional<RawMessage> info = app.receive();
    ASSERT_TRUE(info);
    // The item comes back in compact form: the space after "text": in the request is gone, so the
    // lengths below count this text and not the one sent.
    const std::string expected = R"(GetItemInfo|{"label":{"name":"Big","text":")" + text + R"("}})";
    EXPECT_EQ(expected, info->text);
    // A text frame without the final bit, a continuation, and a continuation with the final bit.
    EXPECT_EQ((std::vector<int>{0x01, 0x00, 0x80}), info->flags);
    EXPECT_EQ((std::vector<std::size_t>{limit, limit, expected.size() - 2 * limit}), info->sizes);

    // A binary message is no request: a warning, no answer.
    app.sendFrame("AppId=App|{}", Poco::Net::WebSocket::FRAME_BINARY);
    EXPECT_TRUE(app.silentFor(200ms));
}

TEST_F(MmiSimWire, CloseFramesAreAnsweredAtOnce)
{
    RawClient closing(server.port(), "QVZIZUdad_Closing");
    // The two bytes are the close code in network order: 3 * 256 + 232 = 1000, a normal closure.
    // The answer must repeat it.
    closing.webSocket().sendFrame("\x03\xe8", 2, Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_CLOSE);
    const std::optional<RawMessage> answer = closing.receive(2s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(0x88, answer->flags.front());
    EXPECT_EQ(std::string("\x03\xe8", 2), answer->text);
}

// A stop says "Disconnect" in its close frames unless told not to.
TEST_F(MmiSimWire, AStopClosesEveryConnectionWithOrWithoutDisconnect)
{
    for (const bool disconnect : {true, false})
    {
        // A server of its own for each round, since the round stops it. The fixture's server is
        // not involved.
        mmisim::C_Server stopping(quietOnAFreePort());
        stopping.start();
        RawClient staying(stopping.port(), "QVZIZUdad_Staying");
        // Until the application is in the model, the stop could come before the connection is
        // registered.
        ASSERT_TRUE(waitForModel(stopping, [](mmisim::C_SimState& s) { return s.findApp("Staying") != nullptr; }));
        // Read on another thread so that the close frame can be taken while stop() is still
        // running. launch::async starts it now; a deferred one would begin only at get().
        std::future<std::optional<RawMessage>> last =
            std::async(std::launch::async, [&] { return staying.receive(5s); });
        stopping.stop(disconnect);
        const std::optional<RawMessage> goodbye = last.get();
        ASSERT_TRUE(goodbye) << disconnect;
        EXPECT_EQ(0x88, goodbye->flags.front());
        // The code is 3 * 256 + 233 = 1001, going away. The bytes and the reason are separate
        // literals because a hex escape takes every hex digit that follows, and the D of
        // "Disconnect" is one.
        EXPECT_EQ(disconnect ? std::string("\x03\xe9", 2) + "Disconnect" : std::string("\x03\xe9", 2) + "Server stopping",
                  goodbye->text);
    }
}

TEST_F(MmiSimWire, AConnectionThatDoesNotRegisterIsClosed)
{
    RawClient stranger(server.port(), "");
    stranger.send(request("App", R"("name": "CheckApplicationCreated","appId": "App")"));
    // Naming "App" in a request does not register the connection: the first thing back is the
    // close, not an answer.
    const std::optional<RawMessage> close = stranger.receive();
    ASSERT_TRUE(close);
    EXPECT_EQ(0x88, close->flags.front());
    EXPECT_EQ(std::string("\x03\xf0", 2), close->text.substr(0, 2));  // 1008
}

// More than the library's 16 connections, and pages beside them, each
// served on its own.
TEST_F(MmiSimWire, ManyApplicationsAndPagesAreServedAtOnce)
{
    // All clients are kept until the end of the test, so that the connections are open at the same
    // time.
    std::vector<std::unique_ptr<RawClient>> apps;
    for (int i = 0; i < 24; ++i)
        apps.push_back(std::make_unique<RawClient>(server.port(), "QVZIZUdad_App" + std::to_string(i)));
    std::vector<std::unique_ptr<RawClient>> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back(std::make_unique<RawClient>(server.port(), "", "/page/socket",
                                                    std::vector<std::pair<std::string, std::string>>{{"Origin", own()}}));
    // All requests go out before the first answer is read, so they are pending together.
    for (int i = 0; i < 24; ++i)
        apps[static_cast<std::size_t>(i)]->send(request("App" + std::to_string(i),
                                                        R"("name": "GetCreatedWindowId","appId": "App)" +
                                                            std::to_string(i) + "\""));
    for (int i = 0; i < 24; ++i)
    {
        const std::optional<RawMessage> answer = apps[static_cast<std::size_t>(i)]->receive();
        ASSERT_TRUE(answer) << i;
        // The closing quotation mark is part of the search, so that "App1" is not found in an
        // answer meant for "App12".
        EXPECT_NE(std::string::npos, answer->text.find("\"appId\": \"App" + std::to_string(i) + "\"")) << i;
    }
    for (auto& page : pages)
        EXPECT_TRUE(page->receive());
}

// A Latin-1 host gets its texts back in Latin-1, byte for byte.
TEST_F(MmiSimWire, ALatin1HostIsAnsweredInLatin1)
{
    // The byte e9 is é in Latin-1. Standing alone like this it is not valid UTF-8.
    RawClient app(server.port(), "QVZIZUdad_Caf\xe9");
    app.send(request("superviseur", "\"name\": \"CREATEAPPWITHTITLE\",\"appId\": \"Caf\xe9\",\"title\": \"\xe9t\xe9\""));
    const std::optional<RawMessage> ack = app.receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ("ACK|{\"method\": {\"name\": \"CREATEAPPWITHTITLE\",\"appId\": \"Caf\xe9\"}}", ack->text);
    // The model holds UTF-8, where é is the two bytes c3 a9. The single byte in the ACK above
    // therefore shows a conversion back on the way out.
    server.model().read([&] { EXPECT_EQ("\xc3\xa9t\xc3\xa9", server.model().apps["Caf\xc3\xa9"].title); });
}

TEST_F(MmiSimWire, AScriptActsWhenItsItemIsThereAndFailsAStepThatTimesOut)
{
    // Declared before the script, so that it outlives the callback that sets it. A promise takes
    // one value, so the callback may come only once.
    std::promise<bool> done;
    mmisim::C_Operator script(server.model(), server.control(), [&](bool ok) { done.set_value(ok); });
    std::string error;
    // The fault is the first step, so it is in place before the host sends its SHOWMSG. The item
    // "Never" does not appear, which fails the script at that step.
    ASSERT_TRUE(script.load(R"([{"do": "fault", "app": "App", "kind": "drop", "method": "SHOWMSG"},
                                {"do": "type", "app": "App", "item": "Name", "text": "Zoé", "timeout": 10},
                                {"do": "click", "app": "App", "window": "last", "item": "Ok", "timeout": 10},
                                {"do": "closeMessage", "app": "App", "timeout": 10},
                                {"do": "waitItem", "app": "App", "item": "Never", "timeout": 1},
                                {"do": "click", "app": "App", "item": "Ok"}])",
                            error))
        << error;
    // Started before the application exists, so the typing step has to wait for its item to
    // appear.
    script.start();
    std::unique_ptr<RawClient> app = appWithScreen("App", R"({"screen": {"edit": {"name":"Name"},"button": {"name":"Ok"}}})");
    const std::optional<RawMessage> click = app->receive();
    ASSERT_TRUE(click);
    EXPECT_EQ(R"(UserAction|{"method": {"name": "UserAction","appId": "App","WndId": 1,"ItemName": "Ok"}})", click->text);
    // The dropped answer: the box is shown, the host hears nothing.
    app->send(request("App", R"("name": "SHOWMSG","appId": "App","title": "T","message": "M")"));
    EXPECT_TRUE(app->silentFor(300ms));
    std::future<bool> result = done.get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(20s));
    // One step that times out makes the whole result false, although the steps before it
    // succeeded.
    EXPECT_FALSE(result.get());
    server.model().read([&] {
        mmisim::C_Application& state = server.model().apps["App"];
        EXPECT_EQ("Zoé", state.windows[1].screen.find("Name")->shownText());
        // A closed box stays in the list with `open` cleared, so the count is still 1. It is
        // asserted first because the next line indexes the list.
        ASSERT_EQ(1u, state.messages.size());
        EXPECT_FALSE(state.messages[0].open);
    });
    // A bad step is refused on loading, before anything runs, and the error counts steps from 1.
    EXPECT_FALSE(script.load(R"([{"do": "dance"}])", error));
    EXPECT_EQ("step 1: unknown \"do\" \"dance\"", error);
}

} // namespace
