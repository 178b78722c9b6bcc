// mmi-sim under test.
//
// Through the library: the scenario runs in a child process that has
// started mmi-sim's server (on a free port) before loading the library.
//     qvztest::MmiSimSandbox box;
//     const ChildOutcome out = box.run([](qvztest::MmiSimHost& host) {
//         host.record("create", QVZ_FN(host.api, ClientCreateApplicationWithTitle)("App", "T"));
//         host.inspect([&](mmisim::C_SimState& s) { host.record("title=" + s.apps["App"].title); });
//     });
//
// Raw: RawClient speaks WebSocket to a server in the test's own process,
// frame by frame, as the library would or as a browser would.
#ifndef QVZ_TEST_MMISIMTESTING_H
#define QVZ_TEST_MMISIMTESTING_H

#include "C_OrderedJsonHandler.h"
#include "C_Server.h"
#include "WebSocketHost.h"

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qvztest {

inline mmisim::C_ServerOptions quietOnAFreePort()
{
    mmisim::C_ServerOptions options;
    options.port = 0;
    options.printTraffic = false;
    return options;
}

// An operator command as JSON text, run by the server's control: empty
// when done, else why not.
inline std::string command(mmisim::C_Server& server, const std::string& json)
{
    const std::optional<mmisim::C_JsonNode> parsed = mmisim::C_OrderedJsonHandler::parse(json);
    return parsed ? server.control().execute(*parsed) : "not JSON: " + json;
}

// Until `condition` holds on the server's model (run under its lock), at
// most 10 s.
inline bool waitForModel(mmisim::C_Server& server, const std::function<bool(mmisim::C_SimState&)>& condition)
{
    mmisim::C_SimState& model = server.model();
    return model.waitFor([&] { return condition(model); }, std::chrono::seconds(10));
}

class MmiSimHost
{
public:
    MmiSimHost(HostApi& hostApi, mmisim::C_Server& simServer, const HostSandbox& sandbox)
        : api(hostApi), server(simServer), box(sandbox)
    {
    }

    void record(const std::string& line) const { api.record(line); }
    void record(const std::string& key, long long value) const { api.record(key, value); }
    // Runs `look` on the model under its lock.
    void inspect(const std::function<void(mmisim::C_SimState&)>& look) const
    {
        mmisim::C_SimState& model = server.model();
        model.read([&] { look(model); });
    }
    std::string control(const std::string& json) const { return command(server, json); }
    // Connect, `app` created with `title` and a main window: its id, -1 on
    // a failure.
    int32_t openWindow(const std::string& app, const char* title = "T") const
    {
        int32_t id = -1;
        if (QVZ_FN(api, Connect)() != 0 || QVZ_FN(api, ClientCreateApplicationWithTitle)(app.c_str(), title) != 0 ||
            QVZ_FN(api, ClientCreateWindow)(app.c_str(), &id, 0) != 0)
            return -1;
        return id;
    }
    // ClientGetItemInfo's code and text.
    std::string itemInfo(const std::string& app, const std::string& item, int32_t window) const
    {
        std::vector<char> buffer(4 * 1024 * 1024);
        uint32_t size = static_cast<uint32_t>(buffer.size());
        const int32_t code = QVZ_FN(api, ClientGetItemInfo)(app.c_str(), item.c_str(), buffer.data(), window, &size);
        return std::to_string(code) + ":" + (code == 0 ? std::string(buffer.data()) : std::string());
    }

    HostApi& api;
    mmisim::C_Server& server;
    const HostSandbox& box;
};

class MmiSimSandbox : public WebSocketSandbox
{
public:
    explicit MmiSimSandbox(WebSocketSettings webSocketSettings = {}) : WebSocketSandbox(std::move(webSocketSettings)) {}

    ChildOutcome run(const std::function<void(MmiSimHost&)>& scenario, int timeoutSeconds = 60) const
    {
        std::unique_ptr<mmisim::C_Server> server;
        return runLoadedAfter(
            [&] {
                server = std::make_unique<mmisim::C_Server>(quietOnAFreePort());
                server->start();
                writeFile("QVZIZUdad.ini", ini(server->port()));
            },
            [&](HostApi& api) {
                MmiSimHost host(api, *server, *this);
                scenario(host);
                server.reset();
            },
            timeoutSeconds);
    }
};

// One message received by RawClient: its frames' first header bytes and
// its reassembled payload.
struct RawMessage
{
    std::vector<int> flags;
    std::vector<std::size_t> sizes;
    std::string text;

    int opcode() const { return flags.empty() ? -1 : flags.front() & 0x0f; }
};

// A WebSocket client that sends and receives frame by frame.
class RawClient
{
public:
    // Handshake on `path`; with `registration` not empty, sends it as the
    // first message. Throws Poco::Net::WebSocketException (its code says
    // why) when the server refuses the upgrade.
    RawClient(std::uint16_t port, const std::string& registration, const std::string& path = "/ws",
              const std::vector<std::pair<std::string, std::string>>& headers = {})
        : session("127.0.0.1", port)
    {
        session.setTimeout(Poco::Timespan(10, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPRequest::HTTP_1_1);
        for (const auto& header : headers)
            request.set(header.first, header.second);
        socket = std::make_unique<Poco::Net::WebSocket>(session, request, response);
        socket->setReceiveTimeout(Poco::Timespan(10, 0));
        if (!registration.empty())
            send(registration);
    }

    void send(const std::string& text) { sendFrame(text, Poco::Net::WebSocket::FRAME_TEXT); }
    void sendFrame(const std::string& payload, int flags)
    {
        socket->sendFrame(payload.data(), static_cast<int>(payload.size()), flags);
    }
    // The next message (control frames count as messages of their own);
    // empty when nothing came within `timeout` or the connection ended.
    std::optional<RawMessage> receive(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        socket->setReceiveTimeout(Poco::Timespan(static_cast<long>(timeout.count() / 1000),
                                                 static_cast<long>((timeout.count() % 1000) * 1000)));
        RawMessage message;
        for (;;)
        {
            Poco::Buffer<char> buffer(0);
            int flags = 0;
            int n = 0;
            try
            {
                n = socket->receiveFrame(buffer, flags);
            }
            catch (const Poco::Exception&)
            {
                return std::nullopt;
            }
            if (n <= 0 && flags == 0)
                return std::nullopt;
            message.flags.push_back(flags);
            message.sizes.push_back(static_cast<std::size_t>(n));
            message.text.append(buffer.begin(), static_cast<std::size_t>(n));
            if ((flags & 0x80) != 0)
                return message;
        }
    }
    // Whether nothing arrives within `quiet`.
    bool silentFor(std::chrono::milliseconds quiet) { return !receive(quiet); }

    Poco::Net::WebSocket& webSocket() { return *socket; }

private:
    Poco::Net::HTTPClientSession session;
    Poco::Net::HTTPResponse response;
    std::unique_ptr<Poco::Net::WebSocket> socket;
};

// The status of a WebSocket upgrade on `path` with `headers`: 101 when the
// server accepted it.
inline int upgradeStatus(std::uint16_t port, const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& headers)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPRequest::HTTP_1_1);
    for (const auto& header : headers)
        request.set(header.first, header.second);
    Poco::Net::HTTPResponse response;
    try
    {
        Poco::Net::WebSocket socket(session, request, response);
        socket.shutdown();
    }
    catch (const Poco::Exception&)
    {
    }
    return static_cast<int>(response.getStatus());
}

// A request text as the library writes it.
inline std::string request(const std::string& envelope, const std::string& members)
{
    return "AppId=" + envelope + "|{\"method\": {" + members + "}}";
}

} // namespace qvztest

#endif
