// mmi-sim against slow, idle and greedy peers: what each kind of connection
// may hold, the deadlines of those that do not go on, pages that stop
// reading, and a stop that ends whatever the peers do.
#include "MmiSimProcess.h"
#include "MmiSimTesting.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace qvztest;
using namespace std::chrono_literals;

// A client that sends its request header one line at a time, a line every
// `every`, and never ends it.
class TricklingClient
{
public:
    TricklingClient(std::uint16_t port, std::chrono::milliseconds every)
        : socket(Poco::Net::SocketAddress("127.0.0.1", port))
    {
        socket.setReceiveTimeout(Poco::Timespan(10, 0));
        sendLine("GET /state HTTP/1.1");
        sender = std::thread([this, every] {
            for (int i = 0; !quit; ++i)
            {
                for (auto slept = 0ms; slept < every && !quit; slept += 10ms)
                    std::this_thread::sleep_for(10ms);
                if (!quit && !sendLine("X-Line-" + std::to_string(i) + ": 1"))
                    return;
            }
        });
    }
    ~TricklingClient()
    {
        quit = true;
        sender.join();
    }
    // Whether the server ended the connection within `timeout`.
    bool endedWithin(std::chrono::milliseconds timeout)
    {
        socket.setReceiveTimeout(Poco::Timespan(static_cast<long>(timeout.count()) * 1000));
        char byte[256];
        try
        {
            while (socket.receiveBytes(byte, sizeof byte) > 0)
            {
            }
            return true;
        }
        catch (const Poco::TimeoutException&)
        {
            return false;
        }
        catch (const Poco::Exception&)
        {
            return true;  // reset
        }
    }

private:
    bool sendLine(const std::string& line)
    {
        try
        {
            const std::string text = line + "\r\n";
            return socket.sendBytes(text.data(), static_cast<int>(text.size())) > 0;
        }
        catch (const Poco::Exception&)
        {
            return false;
        }
    }

    Poco::Net::StreamSocket socket;
    std::atomic<bool> quit{false};
    std::thread sender;
};

int closeStatus(const RawMessage& message)
{
    if (message.opcode() != Poco::Net::WebSocket::FRAME_OP_CLOSE || message.text.size() < 2)
        return -1;
    return (static_cast<unsigned char>(message.text[0]) << 8) | static_cast<unsigned char>(message.text[1]);
}

// The status of the close frame that comes next, skipping other messages;
// -1 when none comes within `timeout`.
int nextCloseStatus(RawClient& client, std::chrono::milliseconds timeout = 10s)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until)
    {
        const auto message = client.receive(std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now() + 1ms));
        if (!message)
            return -1;
        if (message->opcode() == Poco::Net::WebSocket::FRAME_OP_CLOSE)
            return closeStatus(*message);
    }
    return -1;
}

// Whether the server closed the TCP connection within `timeout`, whatever
// came before.
bool tcpEndedWithin(RawClient& client, std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until)
    {
        Poco::Buffer<char> buffer(0);
        int flags = 0;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
        client.webSocket().setReceiveTimeout(Poco::Timespan(std::min<long>(200000, std::max<long>(1000, left.count()))));
        try
        {
            if (client.webSocket().receiveFrame(buffer, flags) == 0 && flags == 0)
                return true;
        }
        catch (const Poco::TimeoutException&)
        {
        }
        catch (const Poco::Exception&)
        {
            return true;
        }
    }
    return false;
}

// Whether `condition` holds within `timeout`, looked at every 20 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string checkCreated(const std::string& app)
{
    return request(app, "\"name\": \"CheckApplicationCreated\",\"appId\": \"" + app + "\"");
}

int stateStatus(std::uint16_t port)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setTimeout(Poco::Timespan(5, 0));
    Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, "/state", Poco::Net::HTTPRequest::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    try
    {
        session.sendRequest(get);
        session.receiveResponse(response);
    }
    catch (const Poco::Exception&)
    {
        return 0;
    }
    return static_cast<int>(response.getStatus());
}

// With the default limits, more idle peers than the server used to have
// threads: upgraded /ws connections that never register and clients that
// trickle their header. A real host, /state and the page are still served
// at once, and the idle peers beyond the pending limit are let go.
TEST(MmiSimLimits, IdleAndTricklingPeersNeverTakeAHostsOrThePagesPlace)
{
    mmisim::C_Server server(quietOnAFreePort());
    server.start();
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 140; ++i)
        idle.push_back(std::make_unique<RawClient>(server.port(), ""));
    std::vector<std::unique_ptr<TricklingClient>> trickling;
    for (int i = 0; i < 20; ++i)
        trickling.push_back(std::make_unique<TricklingClient>(server.port(), 1000ms));

    RawClient host(server.port(), "QVZIZUdad_App");
    host.send(checkCreated("App"));
    const auto answer = host.receive(5s);
    ASSERT_TRUE(answer);
    EXPECT_NE(std::string::npos, answer->text.find("\"isAppCreated\": 0")) << answer->text;
    EXPECT_EQ(200, stateStatus(server.port()));
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(101, upgradeStatus(server.port(), "/page/socket", {{"Origin", own}}));

    // The oldest idle ones made room: at most the pending limit is left.
    std::size_t open = 0;
    for (auto& client : idle)
        open += tcpEndedWithin(*client, 50ms) ? 0 : 1;
    EXPECT_LE(open, 64u);
    server.stop();
}

// Each deadline ends the peer that does not go on, with a short deadline
// set for the test: a header that never ends (whatever its pace), a
// registration that never comes (close 1008), a close frame never
// answered (the TCP connection ends).
TEST(MmiSimLimits, DeadlinesEndPeersThatDoNotGoOn)
{
    mmisim::C_ServerOptions options = quietOnAFreePort();
    options.headerWait = 400ms;
    options.registrationWait = 400ms;
    options.closeWait = 400ms;
    mmisim::C_Server server(options);
    server.start();

    TricklingClient trickling(server.port(), 100ms);
    EXPECT_TRUE(trickling.endedWithin(3s)) << "a header trickling in a line every 100 ms";

    RawClient unregistered(server.port(), "");
    EXPECT_EQ(1008, nextCloseStatus(unregistered, 3s)) << "no registration";
    EXPECT_TRUE(tcpEndedWithin(unregistered, 3s)) << "the close frame of the missing registration, not answered";

    RawClient wrong(server.port(), "not a registration");
    EXPECT_EQ(1008, nextCloseStatus(wrong, 3s));
    EXPECT_TRUE(tcpEndedWithin(wrong, 3s)) << "the close frame of a wrong registration, not answered";

    // A host that registers in time is left alone.
    RawClient host(server.port(), "QVZIZUdad_App");
    std::this_thread::sleep_for(800ms);
    host.send(checkCreated("App"));
    const auto answer = host.receive(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Poco::Net::WebSocket::FRAME_OP_TEXT, answer->opcode());
    server.stop();
}

// The limits of registered applications and page sockets: one more than
// each is refused, and the room comes back when one ends.
TEST(MmiSimLimits, RegisteredApplicationsAndPageSocketsHaveTheirOwnLimits)
{
    mmisim::C_ServerOptions options = quietOnAFreePort();
    options.maxApplications = 2;
    options.maxPages = 2;
    mmisim::C_Server server(options);
    server.start();
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port());

    auto first = std::make_unique<RawClient>(server.port(), "QVZIZUdad_A");
    RawClient second(server.port(), "QVZIZUdad_B");
    for (RawClient* client : {first.get(), &second})
    {
        client->send(checkCreated(client == &second ? "B" : "A"));
        ASSERT_TRUE(client->receive(5s));
    }
    RawClient third(server.port(), "QVZIZUdad_C");
    EXPECT_EQ(1008, nextCloseStatus(third, 5s));
    first.reset();
    // Once the first one's end is seen, a new one registers.
    EXPECT_TRUE(eventually([&] {
        RawClient fourth(server.port(), "QVZIZUdad_D");
        fourth.send(checkCreated("D"));
        const auto answer = fourth.receive(5s);
        return answer && answer->opcode() == Poco::Net::WebSocket::FRAME_OP_TEXT;
    }));

    RawClient page1(server.port(), "", "/page/socket", {{"Origin", own}});
    RawClient page2(server.port(), "", "/page/socket", {{"Origin", own}});
    EXPECT_EQ(503, upgradeStatus(server.port(), "/page/socket", {{"Origin", own}}));
    server.stop();
}

// A page that stops reading holds up no other page: the others get every
// change at once, and the slow one is dropped.
TEST(MmiSimLimits, APageThatStopsReadingIsDroppedWithoutHoldingUpTheOthers)
{
    mmisim::C_ServerOptions options = quietOnAFreePort();
    options.closeWait = 500ms;
    mmisim::C_Server server(options);
    server.start();
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
    // A screen of some megabytes, built again at each step, makes every
    // update as large (a page is sent a screen only when it changed).
    std::string data = "{\"panel\": [";
    for (int i = 0; i < 2000; ++i)
        data += std::string(i ? "," : "") + "{\"name\": \"P" + std::to_string(i) + "\",\"text\": \"" +
                std::string(1000, 'x') + "\"}";
    data += "]}";
    RawClient host(server.port(), "QVZIZUdad_App");
    host.send(request("superviseur", "\"name\": \"CREATEAPPWITHTITLE\",\"appId\": \"App\",\"title\": \"T\""));
    ASSERT_TRUE(host.receive());
    host.send(request("App", "\"name\": \"CREATEWINDOW\",\"WndId\":\"1\",\"appId\": \"App\",\"WndStyle\": \"STD\""));
    ASSERT_TRUE(host.receive());
    const std::string build =
        request("App", "\"name\": \"BUILDSCREEN\",\"appId\": \"App\",\"WndId\": \"1\",\"Data\": " + data);
    host.send(build);
    ASSERT_TRUE(host.receive());

    // The page that stops reading, with a small window from the start.
    Poco::Net::StreamSocket slow(Poco::Net::SocketAddress::IPv4);
    slow.setReceiveBufferSize(4096);
    slow.connect(Poco::Net::SocketAddress("127.0.0.1", server.port()));
    const std::string upgrade = "GET /page/socket HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                "\r\nOrigin: " + own +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    slow.sendBytes(upgrade.data(), static_cast<int>(upgrade.size()));
    RawClient reader(server.port(), "", "/page/socket", {{"Origin", own}});
    std::atomic<bool> quit{false};
    std::atomic<int> lastSeen{-1};
    std::thread reading([&] {
        while (!quit)
        {
            const auto message = reader.receive(200ms);
            if (!message)
                continue;
            for (int i = 39; i > lastSeen; --i)
                if (message->text.find("\"title\": \"Title " + std::to_string(i) + "\"") != std::string::npos ||
                    message->text.find("\"title\":\"Title " + std::to_string(i) + "\"") != std::string::npos)
                {
                    lastSeen = i;
                    break;
                }
        }
    });
    // A failed step ends the loop, never the test with the reader running.
    for (int i = 0; i < 40; ++i)
    {
        host.send(build);
        const bool built = host.receive().has_value();
        EXPECT_TRUE(built) << i;
        host.send(request("App", "\"name\": \"SETAPPLICATIONTITLE\",\"appId\": \"App\",\"title\": \"Title " +
                                     std::to_string(i) + "\""));
        const bool answered = host.receive().has_value();
        EXPECT_TRUE(answered) << i;
        std::this_thread::sleep_for(100ms);
        // Below the 10 s a send to the page that stops reading may block
        // for, and room for a large state under the sanitizers.
        const auto until = std::chrono::steady_clock::now() + 8s;
        while (lastSeen < i && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(i, lastSeen.load()) << "the reading page waited for the other one";
        if (!built || !answered || lastSeen.load() != i)
            break;
    }
    quit = true;
    reading.join();
    EXPECT_NE(std::string::npos, server.traffic().since(0).toJson().find("page dropped"));
    // What was sent before is read, then the end.
    slow.setReceiveTimeout(Poco::Timespan(10, 0));
    char sink[65536];
    int n = 1;
    try
    {
        while ((n = slow.receiveBytes(sink, sizeof sink)) > 0)
        {
        }
    }
    catch (const Poco::TimeoutException&)
    {
    }
    catch (const Poco::Exception&)
    {
        n = 0;  // reset
    }
    EXPECT_EQ(0, n) << "the page that stopped reading is still served";
    server.stop();
}

// The messages being received share one budget: beyond it a new large
// message is refused (1009) while small ones and the message that holds
// the room go on.
TEST(MmiSimLimits, UnfinishedMessagesShareOneBudget)
{
    mmisim::C_ServerOptions options = quietOnAFreePort();
    options.maxUnfinishedBytes = 1024 * 1024;
    mmisim::C_Server server(options);
    server.start();
    // A request whose JSON holds a run of blanks, sent in two fragments.
    const std::string head = "AppId=App|{\"method\": {";
    const std::string tail = "\"name\": \"CheckApplicationCreated\",\"appId\": \"App\"}}";
    const auto begin = [&](RawClient& client, std::size_t size) {
        client.sendFrame(head + std::string(size, ' '), Poco::Net::WebSocket::FRAME_OP_TEXT);
    };
    RawClient holder(server.port(), "QVZIZUdad_App");
    begin(holder, 800 * 1024);
    // Its pong tells that the server holds the fragment.
    holder.sendFrame("held?", Poco::Net::WebSocket::FRAME_OP_PING | Poco::Net::WebSocket::FRAME_FLAG_FIN);
    const auto pong = holder.receive(5s);
    ASSERT_TRUE(pong);
    ASSERT_EQ(Poco::Net::WebSocket::FRAME_OP_PONG, pong->opcode());

    const struct
    {
        const char* what;
        std::size_t first;   // the first fragment's size
        std::size_t second;  // a second fragment, 0: none
        int status;          // -1: still open, answered
    } cases[] = {
        {"a fragment above the room left", 400 * 1024, 0, 1009},
        {"fragments that outgrow the room left", 100 * 1024, 200 * 1024, 1009},
        {"a small message", 0, 0, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RawClient other(server.port(), "QVZIZUdad_Other");
        if (c.first > 0)
            begin(other, c.first);
        if (c.second > 0)
            other.sendFrame(std::string(c.second, ' '), Poco::Net::WebSocket::FRAME_OP_CONT);
        if (c.status > 0)
            EXPECT_EQ(c.status, nextCloseStatus(other, 5s));
        else
        {
            other.send(checkCreated("Other"));
            const auto answer = other.receive(5s);
            ASSERT_TRUE(answer);
            EXPECT_EQ(Poco::Net::WebSocket::FRAME_OP_TEXT, answer->opcode());
        }
    }
    // The holder ends its message and is answered.
    holder.sendFrame(tail, Poco::Net::WebSocket::FRAME_OP_CONT | Poco::Net::WebSocket::FRAME_FLAG_FIN);
    const auto answer = holder.receive(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Poco::Net::WebSocket::FRAME_OP_TEXT, answer->opcode());
    server.stop();
}

// SIGTERM ends the program within its bound while a client trickles its
// request header, as slowly as every read still waits for.
TEST(MmiSimLimits, ASignalStopsTheProgramWhileAClientTricklesItsHeader)
{
    MmiSimProcess sim({});
    ASSERT_NE(0, sim.port());
    TricklingClient trickling(sim.port(), 1000ms);
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    sim.stop();
    EXPECT_EQ(0, sim.exitCode(8s)) << "still running";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

} // namespace

// The limits are options of the program; a value out of range is refused.
TEST(MmiSimLimits, TheLimitsAreOptionsOfTheProgram)
{
    {
        MmiSimProcess sim({"--max-pages", "1", "--max-pending", "8", "--max-applications", "4",
                           "--max-unfinished-bytes", "2097152"});
        ASSERT_NE(0, sim.port());
        const std::string own = "http://127.0.0.1:" + std::to_string(sim.port());
        RawClient page(sim.port(), "", "/page/socket", {{"Origin", own}});
        EXPECT_EQ(503, upgradeStatus(sim.port(), "/page/socket", {{"Origin", own}}));
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--max-pending", "0"}, {"--max-applications", "x"}, {"--max-pages", "0"},
          {"--max-unfinished-bytes", "1000"}})
    {
        MmiSimProcess sim(args);
        EXPECT_EQ(2, sim.exitCode(10s)) << args[0] << " " << args[1];
    }
}
