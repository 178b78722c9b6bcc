/*
 * Serves WebSocket clients on loopback, with one pool thread per connection for as long as it
 * lasts. A connection's first complete message may name its application; the later ones are
 * offered to the capture and answered through answerTo. Other threads reach a connection by its
 * application name, to push messages or to count and release held answers. The server's mutex
 * guards the maps, while each connection has its own locks, so that no socket write happens under
 * the server's mutex.
 */
#include "BenchServer.h"

#include "C_WindowlessAcks.h"

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/WebSocket.h>

#include <atomic>
#include <ctime>
#include <vector>

namespace qvzbench {

using Poco::Net::WebSocket;

namespace {

// The value of `key` in a flat JSON text: the string's characters (escapes
// kept) or the bare value; empty when absent.
std::string field(const std::string& json, const std::string& key)
{
    // The first quoted occurrence of the key counts, at whatever depth: in {"method": {"name":
    // "OPENDOC"}} the key name gives OPENDOC.
    std::size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos)
        return "";
    at = json.find(':', at + key.size() + 2);
    if (at == std::string::npos)
        return "";
    at = json.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos)
        return "";
    if (json[at] == '"')
    {
        std::size_t end = at + 1;
        // An escape is skipped as a pair, so that an escaped quotation mark does not end the
        // value. In a text cut short, the value is what remains of it.
        while (end < json.size() && json[end] != '"')
            end += json[end] == '\\' ? 2 : 1;
        return json.substr(at + 1, end - at - 1);
    }
    const std::size_t end = json.find_first_of(",}", at);
    return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Adds no escapes: values from field still carry theirs and go back as they came.
std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The members go in as ready JSON after a comma, so there must be at least one.
std::string serverMessage(const std::string& name, const std::string& members)
{
    return name + "|{\"method\": {\"name\": " + quoted(name) + "," + members + "}}";
}

} // namespace

// One client's connection, shared by its handler thread and the threads that push, count or
// release. One mutex keeps frames whole, the other guards the held answers; the second is let go
// before a send, so that a slow write does not block held.
class BenchConnection
{
public:
    explicit BenchConnection(const WebSocket& socket) : webSocket(socket) {}

    WebSocket& socket() { return webSocket; }

    // An answer to send now, or to hold when the connection is silent.
    void answer(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> lock(holding);
            if (silent)
            {
                heldAnswers.push_back(text);
                return;
            }
        }
        send(text.data(), text.size(), WebSocket::FRAME_TEXT);
    }
    void silence()
    {
        std::lock_guard<std::mutex> lock(holding);
        // Nothing clears this flag: after a release, later answers are held again.
        silent = true;
    }
    std::size_t held() const
    {
        std::lock_guard<std::mutex> lock(holding);
        return heldAnswers.size();
    }
    void release(bool answer)
    {
        std::vector<std::string> answers;
        {
            std::lock_guard<std::mutex> lock(holding);
            // Taking the whole list under the lock lets the sends run without it; an answer that
            // arrives meanwhile goes into the emptied list for the next release.
            answers.swap(heldAnswers);
        }
        if (!answer)
            return;
        // These go straight to send, because answer would hold them again.
        for (const std::string& text : answers)
            send(text.data(), text.size(), WebSocket::FRAME_TEXT);
    }

    void send(const char* data, std::size_t size, int flags)
    {
        // The handler's answers and pongs and another thread's push may meet here; the lock keeps
        // one frame from being written into another.
        std::lock_guard<std::mutex> lock(sending);
        webSocket.sendFrame(data, static_cast<int>(size), flags);
    }

private:
    WebSocket webSocket;
    std::mutex sending;
    mutable std::mutex holding;
    bool silent = false;
    std::vector<std::string> heldAnswers;
};

namespace {

class Handler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit Handler(BenchServer& owner) : server(owner) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        // Filled by serve through a reference, so the name is still known here when serve ends by
        // an exception.
        std::string app;
        std::shared_ptr<BenchConnection> connection;
        // Counted in before the handshake, so that its CPU time is the server's as well.
        server.threadStarts();
        try
        {
            connection = std::make_shared<BenchConnection>(WebSocket(request, response));
            // Zero means no time limit: a client may stay idle between rows without a timeout
            // exception ending its connection.
            connection->socket().setReceiveTimeout(Poco::Timespan(0));
            serve(connection, app);
        }
        catch (const Poco::Exception&)
        {
            // The peer went away: the connection ends.
        }
        if (!app.empty())
            server.ended(app, connection.get());
        server.threadEnds();
    }

private:
    void serve(const std::shared_ptr<BenchConnection>& connection, std::string& app)
    {
        WebSocket& webSocket = connection->socket();
        Poco::Buffer<char> frame(0);
        std::string message;
        bool registered = false;
        for (;;)
        {
            int flags = 0;
            // receiveFrame appends to the buffer, so the previous frame must be dropped first.
            frame.resize(0);
            const int n = webSocket.receiveFrame(frame, flags);
            const int opcode = flags & WebSocket::FRAME_OP_BITMASK;
            // No bytes and no flags mean that the peer closed without a close frame; an empty text
            // frame still has its flags set.
            if (n == 0 && flags == 0)
                return;
            if (opcode == WebSocket::FRAME_OP_CLOSE)
            {
                connection->send(frame.begin(), frame.size(), WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE);
                return;
            }
            if (opcode == WebSocket::FRAME_OP_PING)
            {
                connection->send(frame.begin(), frame.size(), WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PONG);
                continue;
            }
            // A text frame starts a message and continuation frames extend it until one carries
            // FIN. Pings were handled above without touching the message, so they may come between
            // fragments.
            if (opcode == WebSocket::FRAME_OP_TEXT)
                message.assign(frame.begin(), frame.size());
            else if (opcode == WebSocket::FRAME_OP_CONT)
                message.append(frame.begin(), frame.size());
            else
                continue;
            if ((flags & WebSocket::FRAME_FLAG_FIN) == 0)
                continue;
            // The first complete message is used up here, whatever it holds: "QVZIZUdad_BenchApp"
            // registers BenchApp. Without the mark the connection stays nameless; it still gets
            // answers, but push cannot find it.
            if (!registered)
            {
                registered = true;
                const std::string mark = "QVZIZUdad_";
                if (message.compare(0, mark.size(), mark) == 0)
                {
                    app = message.substr(mark.size());
                    // Asked once per connection, so silencing an application later leaves this
                    // connection answering.
                    if (server.isSilent(app))
                        connection->silence();
                    server.registered(app, connection);
                }
                continue;
            }
            // The capture comes before the answer, so a caller whose request has been acknowledged
            // already finds its text in captured.
            server.received(message);
            const std::string answer = BenchServer::answerTo(message);
            if (!answer.empty())
                connection->answer(answer);
        }
    }

    BenchServer& server;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit Factory(BenchServer& owner) : server(owner) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new Handler(server);
    }

private:
    BenchServer& server;
};

// Lets received return without lock or search until a capture is first asked for; it stays set
// from then on.
std::atomic<bool> capturing{false};

} // namespace

BenchServer::BenchServer() : pool(2, 256)
{
    // Port 0 lets the system choose a free port, which is then read back from the bound socket.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    boundPort = socket.address().port();
    auto* params = new Poco::Net::HTTPServerParams;
    // A WebSocket keeps its thread until it ends, so this also bounds the connections served at
    // once.
    params->setMaxThreads(256);
    params->setKeepAlive(false);
    server = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), pool, socket, params);
    server->start();
}

BenchServer::~BenchServer()
{
    server->stopAll(true);
    // The handlers' last steps, ended and threadEnds, use this object's maps and mutex, so their
    // threads must finish before the members go.
    pool.joinAll();
}

bool BenchServer::push(const std::string& app, const std::string& text)
{
    std::shared_ptr<BenchConnection> connection;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = connections.find(app);
        if (found == connections.end())
            return false;
        // The copied pointer keeps the connection alive even if its handler ends it before the
        // send.
        connection = found->second;
    }
    connection->send(text.data(), text.size(), WebSocket::FRAME_TEXT);
    return true;
}

void BenchServer::capture(const std::string& method)
{
    std::lock_guard<std::mutex> lock(mutex);
    capturedMethod = method;
    capturing = true;
}

std::string BenchServer::captured() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return capturedText;
}

void BenchServer::registered(const std::string& app, const std::shared_ptr<BenchConnection>& connection)
{
    std::lock_guard<std::mutex> lock(mutex);
    connections[app] = connection;
}

void BenchServer::ended(const std::string& app, const BenchConnection* connection)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = connections.find(app);
    // When an application has reconnected, the entry belongs to the newer connection, and the
    // older one's end must not remove it.
    if (found != connections.end() && found->second.get() == connection)
        connections.erase(found);
}

void BenchServer::received(const std::string& text)
{
    if (!capturing)
        return;
    const std::size_t bar = text.find('|');
    if (bar == std::string::npos)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // Only the first 200 characters after the bar are searched, so a request of a megabyte is
    // copied just when its name matches.
    if (field(text.substr(bar + 1, 200), "name") == capturedMethod)
        capturedText = text;
}

void BenchServer::silence(const std::string& app)
{
    std::lock_guard<std::mutex> lock(mutex);
    silentApps.insert(app);
}

bool BenchServer::isSilent(const std::string& app) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return silentApps.count(app) > 0;
}

std::size_t BenchServer::held(const std::string& app) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = connections.find(app);
    // Takes the connection's lock inside the server's. Code that holds a connection's lock must
    // therefore not call back into the server.
    return found == connections.end() ? 0 : found->second->held();
}

void BenchServer::release(const std::string& app, bool answer)
{
    std::shared_ptr<BenchConnection> connection;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = connections.find(app);
        if (found == connections.end())
            return;
        connection = found->second;
    }
    connection->release(answer);
}

namespace {

double cpuNsOf(clockid_t clock)
{
    timespec t{};
    if (clock_gettime(clock, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

} // namespace

void BenchServer::threadStarts()
{
    clockid_t clock{};
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // Pool threads are reused, so the clock may already show earlier work. A thread that starts at
    // 5 ms and ends at 8 ms counts for 3 ms.
    serving[pthread_self()] = {clock, cpuNsOf(clock)};
}

void BenchServer::threadEnds()
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = serving.find(pthread_self());
    if (found == serving.end())
        return;
    endedCpuNs += cpuNsOf(found->second.first) - found->second.second;
    // The clock belongs to a living thread, so the entry must go before the thread can exit.
    serving.erase(found);
}

double BenchServer::cpuNs() const
{
    // Held over the whole sum, so that a thread ending meanwhile is counted either as ended or as
    // serving, not as both or neither.
    std::lock_guard<std::mutex> lock(mutex);
    double total = endedCpuNs;
    for (const auto& [thread, clock] : serving)
        total += cpuNsOf(clock.first) - clock.second;
    return total;
}

std::string BenchServer::answerTo(const std::string& text)
{
    const std::size_t bar = text.find('|');
    if (text.compare(0, 6, "AppId=") != 0 || bar == std::string::npos)
        return "";
    // Bounds the cost of a large request. A WndId beyond these 512 characters counts as absent,
    // and the ACK then goes without one.
    const std::string body = text.substr(bar + 1, 512);
    const std::string method = field(body, "name");
    std::string app = field(body, "appId");
    // In "AppId=BenchApp|..." the bar is at 14, so the name is the 8 characters from position 6.
    if (app.empty())
        app = text.substr(6, bar - 6);
    if (method == "CheckApplicationCreated")
        return serverMessage(method, "\"appId\": " + quoted(app) + ",\"isAppCreated\": 0");
    if (method == "GetCreatedWindowId")
        return serverMessage(method, "\"appId\": " + quoted(app) + ",\"WndId\": 1");
    if (method.empty() || method == "ResetAllData" || method == "OPENDOC" || method == "CLOSEDOC")
        return "";
    const std::string wndId = field(body, "WndId");
    if (C_WindowlessAcks::isWindowlessAck(method) || wndId.empty())
        return ack(method, app);
    return "ACK|{\"method\": {\"name\": " + quoted(method) + ",\"appId\": " + quoted(app) +
           ",\"WndId\": " + quoted(wndId) + "}}";
}

std::string BenchServer::ack(const std::string& method, const std::string& appId)
{
    return "ACK|{\"method\": {\"name\": " + quoted(method) + ",\"appId\": " + quoted(appId) + "}}";
}

std::string BenchServer::userAction(const std::string& appId, int wndId, const std::string& item)
{
    // The item is copied unescaped, so the caller must pass text that is already valid inside a
    // JSON string.
    return serverMessage("UserAction", "\"appId\": " + quoted(appId) + ",\"WndId\": " + std::to_string(wndId) +
                                           ",\"ItemName\": " + quoted(item));
}

} // namespace qvzbench
