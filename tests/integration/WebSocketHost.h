// The WebSocket back end as a host drives it, against the fake MMI server.
//
//     qvztest::WebSocketSandbox box;                       // AppName=all, NotificationTimeout=1
//     const ChildOutcome out = box.run([](qvztest::WebSocketHost& host) {
//         host.record("connect", QVZ_FN(host.api, Connect)());
//         host.server.setAnswer("SHOWWINDOW", qvztest::Answer::none());
//         ...
//     });
//
// The fake server runs in the scenario's child process, started before the
// library is loaded, so that QVZIZUdad.ini can name its port and a scenario
// can act on the server between two calls of the library, or from a thread
// of its own while a call waits. It is destroyed when the scenario returns.
// Scenarios that need the server's threads out of their own process (thread
// counts, a server that lives on while the host exits) use
// runWithServerProcess instead.
//
// The translation library is the project's own, with a dictionary of one
// entry ("@TMain" -> "Main window") for the language EN_GB.
#ifndef QVZ_TEST_WEBSOCKETHOST_H
#define QVZ_TEST_WEBSOCKETHOST_H

#include "FakeMmiServer.h"
#include "FakeMmiServerProcess.h"
#include "HostSandbox.h"

#include <Poco/File.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvztest {

using Lines = std::vector<std::string>;

// What QVZIZUdad.ini says besides the server's address:
//     WebSocketSettings().timeout("120").reconnecting("On")
struct WebSocketSettings
{
    std::string notificationTimeout = "1";  // CONFIG.NotificationTimeout as written
    std::string reconnect;                  // WebSocket.Reconnect; not written when empty
    bool trace = false;                     // Traces.TRACE On, folders trace/xml and trace/json
    std::string appName = "all";            // WebSocket.AppName
    std::string concurrency;                // WebSocket.Concurrency; not written when empty

    WebSocketSettings& timeout(const std::string& seconds)
    {
        notificationTimeout = seconds;
        return *this;
    }
    WebSocketSettings& reconnecting(const std::string& setting)
    {
        reconnect = setting;
        return *this;
    }
    WebSocketSettings& tracing()
    {
        trace = true;
        return *this;
    }
    WebSocketSettings& backEnd(const std::string& name)
    {
        appName = name;
        return *this;
    }
    WebSocketSettings& served(const std::string& setting)
    {
        concurrency = setting;
        return *this;
    }
};

// One group of log lines per exported call of a scenario, in order: its
// Begin line and what was logged until its End line (left out), lines of
// other threads included.
inline std::vector<std::vector<std::string>> callSlices(const std::vector<std::string>& messages)
{
    std::vector<std::vector<std::string>> slices;
    bool inCall = false;
    for (const std::string& m : messages)
    {
        if (m.rfind("DEBUG|Begin QVZIZUdad Call", 0) == 0)
        {
            slices.push_back({m});
            inCall = true;
        }
        else if (m.rfind("DEBUG|End QVZIZUdad Call - RetVal : ", 0) == 0)
            inCall = false;
        else if (inCall)
            slices.back().push_back(m);
    }
    return slices;
}

// Whether `lines` holds every line of `expected`, in that order, with any
// other lines between them.
inline bool holdsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    std::size_t next = 0;
    for (const std::string& line : lines)
        if (next < expected.size() && line == expected[next])
            ++next;
    return next == expected.size();
}

// The lines of `lines` at `level` ("WARN|", "ERROR|", ...).
inline std::vector<std::string> atLevel(const std::vector<std::string>& lines, const std::string& level)
{
    std::vector<std::string> kept;
    for (const std::string& l : lines)
        if (l.rfind(level, 0) == 0)
            kept.push_back(l);
    return kept;
}

// The WARN, ERROR and FATAL lines of `lines`, in order.
inline std::vector<std::string> problems(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    for (const std::string& l : lines)
        if (l.rfind("WARN|", 0) == 0 || l.rfind("ERROR|", 0) == 0 || l.rfind("FATAL|", 0) == 0)
            kept.push_back(l);
    return kept;
}

inline long long monotonicMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ThreadSanitizer's run-time sleeps before the process ends (atexit_sleep_ms,
// one second unless told otherwise), whatever the library does.
#if defined(__SANITIZE_THREAD__)
const long long kExitSleepMilliseconds = 1000;
#else
const long long kExitSleepMilliseconds = 0;
#endif

// In a scenario's child: until the library's log holds `levelAndMessage`,
// at most `timeout`.
inline bool waitForLogLine(const HostSandbox& box, const std::string& levelAndMessage,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do
    {
        if (box.hasMessage(levelAndMessage))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// What a scenario has in its child process: the loaded library and the
// server it talks to.
class WebSocketHost
{
public:
    WebSocketHost(HostApi& hostApi, FakeMmiServer& fakeServer, const HostSandbox& sandbox)
        : api(hostApi), server(fakeServer), box(sandbox)
    {
    }

    void record(const std::string& line) const { api.record(line); }
    void record(const std::string& key, long long value) const { api.record(key, value); }

    // Connect, `app` created and a main window created for it: the window's
    // id, or -1 when one of them failed.
    int32_t openWindow(const std::string& app) const
    {
        int32_t id = -1;
        if (QVZ_FN(api, Connect)() != 0 || QVZ_FN(api, ClientCreateApplicationWithTitle)(app.c_str(), "T") != 0 ||
            QVZ_FN(api, ClientCreateWindow)(app.c_str(), &id, 0) != 0)
            return -1;
        return id;
    }

    // Every message the server received from `app` after its registration,
    // from the `from`-th on: data messages as their text, close frames as
    // "<close STATUS>".
    std::vector<std::string> wire(const std::string& app, std::size_t from = 0) const
    {
        std::vector<std::string> lines;
        const std::vector<Message> all = server.messages(app);
        for (std::size_t i = from; i < all.size(); ++i)
            lines.push_back(all[i].isClose() ? "<close " + std::to_string(all[i].closeStatus()) + ">" : all[i].text);
        return lines;
    }
    std::size_t sent(const std::string& app) const { return server.messages(app).size(); }
    // Records the messages of `app` from the `from`-th on, one line each
    // behind `prefix`.
    void recordWire(const std::string& prefix, const std::string& app, std::size_t from = 0) const
    {
        for (const std::string& line : wire(app, from))
            record(prefix + line);
    }

    // Until the library's log holds `levelAndMessage` (a line the receive
    // thread writes, say), at most 10 s.
    bool waitForLog(const std::string& levelAndMessage) const { return waitForLogLine(box, levelAndMessage); }

    // Once true, the library has dispatched every message the server sent
    // `app` before: a marker acknowledgement sent after them has been queued
    // (the connection's messages are dispatched one at a time, in order).
    // Each marker names a window of its own, so that the line of an earlier
    // one is not taken for it.
    bool settle(const std::string& app) const
    {
        static std::atomic<int> markers{0};
        const std::string window = std::to_string(++markers);
        return server.push(app, FakeMmiServer::ack("SETTLED", app, window)) &&
               waitForLog("DEBUG|enqueueNotification ACK is OK for MethodName : SETTLED, AppId : " + app +
                          ", WindowID : " + window);
    }

    HostApi& api;
    FakeMmiServer& server;
    const HostSandbox& box;
};

class WebSocketSandbox : public HostSandbox
{
public:
    explicit WebSocketSandbox(WebSocketSettings webSocketSettings = {})
        : HostSandbox("", "ALL", false), settings(std::move(webSocketSettings))
    {
        Poco::File(path("lang")).createDirectories();
        writeFile("lang/Language.ini", "[LANGUAGE]\nCurrent=en_gb\n");
        writeFile("lang/Menus_en_GB.xml", "<dictionary><entry key=\"@TMain\">Main window</entry></dictionary>");
    }

    // The settings file for a server on `port`.
    std::string ini(std::uint16_t port) const
    {
        std::string text = "[WebSocket]\nAppName=" + settings.appName +
                           "\nServerAddress=127.0.0.1\nWebsocketPort=" + std::to_string(port) + "\n";
        if (!settings.reconnect.empty())
            text += "Reconnect=" + settings.reconnect + "\n";
        if (!settings.concurrency.empty())
            text += "Concurrency=" + settings.concurrency + "\n";
        text += "[Traces]\nPATH_XML=" + path("trace/xml") + "\nPATH_JSON=" + path("trace/json") +
                "\nTRACE=" + (settings.trace ? "On" : "Off") + "\n";
        text += "[CONFIG]\nLanguageIniFile=" + path("lang/Language.ini") +
                "\nNotificationTimeout=" + settings.notificationTimeout + "\n";
        return text + logSection();
    }

    // The trace files of one kind ("json" or "xml") in the order of their
    // numbers, each as its method name and its content.
    std::vector<std::pair<std::string, std::string>> traces(const std::string& kind) const
    {
        std::vector<std::string> names;
        const std::string kindFolder = "trace/" + kind;
        if (Poco::File(path(kindFolder)).exists())
            Poco::File(path(kindFolder)).list(names);
        std::sort(names.begin(), names.end());
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& name : names)
        {
            // NNNNNN_METHOD_HHMMSSmmm.kind
            const std::size_t first = name.find('_');
            const std::size_t last = name.rfind('_');
            files.emplace_back(first < last ? name.substr(first + 1, last - first - 1) : name,
                               readFile(kindFolder + "/" + name));
        }
        return files;
    }

    enum class Server
    {
        Up,   // listening when the library is loaded
        Down  // its port known but closed until the scenario starts it
    };

    // Runs `scenario` in a child with the server in it; the server is
    // destroyed when the scenario returns, before the child exits.
    ChildOutcome run(const std::function<void(WebSocketHost&)>& scenario, int timeoutSeconds = 60,
                     Server atLoad = Server::Up, Exit exitMode = Exit::Normal) const
    {
        std::unique_ptr<FakeMmiServer> server;
        return runLoadedAfter(
            [&] {
                server = std::make_unique<FakeMmiServer>();
                if (atLoad == Server::Down)
                    server->stopHoldingPort();
                writeFile("QVZIZUdad.ini", ini(server->port()));
            },
            [&](HostApi& api) {
                WebSocketHost host(api, *server, *this);
                scenario(host);
                server.reset();
            },
            timeoutSeconds, exitMode);
    }

    // Runs `scenario` in a child that has started the server as a program of
    // its own; that program ends with the child. `beforeLoad` runs in the
    // child once the server is up, before the library is loaded.
    ChildOutcome runWithServerProcess(const std::function<void(HostApi&, FakeMmiServerProcess&)>& scenario,
                                      int timeoutSeconds = 60, Exit exitMode = Exit::Normal,
                                      const std::function<void()>& beforeLoad = [] {}) const
    {
        std::unique_ptr<FakeMmiServerProcess> server;
        return runLoadedAfter(
            [&] {
                server = std::make_unique<FakeMmiServerProcess>();
                writeFile("QVZIZUdad.ini", ini(server->port()));
                beforeLoad();
            },
            [&](HostApi& api) {
                scenario(api, *server);
                // Left to end with this process (its input closes then), and
                // kept reachable for the leak check at exit.
                static FakeMmiServerProcess* const keptToTheEnd = server.release();
                (void)keptToTheEnd;
            },
            timeoutSeconds, exitMode);
    }

private:
    WebSocketSettings settings;
};

} // namespace qvztest

#endif
