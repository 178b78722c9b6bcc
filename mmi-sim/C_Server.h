// mmi-sim's server: one port, several paths.
//   /ws           the library's connections (refused when the upgrade carries
//                 an Origin header: the library sends none, a browser always
//                 does, so no web page can pose as an application)
//   /page/        the page, its script and its style, compiled in
//   /page/socket  the page's live socket (its own origin only)
//   /state        GET: the whole state as JSON
//   /control      POST: one operator command as JSON (see C_Control)
// Each connection holds a thread of the server's own pool for its life.
// What a connection may hold is bounded by its kind: a connection that has
// not sent its whole request header, or a /ws connection that has not
// registered, is pending (at most maxPending; a new one displaces the
// oldest, and each has a deadline); registered library connections and
// page sockets have limits of their own, so that idle peers never take
// their place.
#ifndef MMISIM_C_SERVER_H
#define MMISIM_C_SERVER_H

#include "C_ConnectionRegistry.h"
#include "C_Control.h"
#include "C_DelayedSender.h"
#include "C_PageHub.h"
#include "C_RequestProcessor.h"
#include "C_SimState.h"
#include "C_TrafficLog.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mmisim {

struct C_ServerOptions
{
    std::string address = "127.0.0.1";
    std::uint16_t port = 62010;  // 0: a free port, see C_Server::port()
    bool printTraffic = true;    // the traffic log on standard output too
    int maxPending = 64;         // connections before their header is read or their registration
    int maxApplications = 1024;  // registered library connections
    int maxPages = 16;           // page sockets
    std::size_t maxUnfinishedBytes = 256 * 1024 * 1024;  // all messages begun and not ended, together
    std::chrono::milliseconds headerWait{10000};        // for the whole request header
    std::chrono::milliseconds registrationWait{10000};  // after the upgrade; then close 1008
    std::chrono::milliseconds closeWait{5000};          // for the peer to answer a close frame
    // Host names a request may name besides localhost and IP addresses
    // (those of a certificate, say): any other name could be a foreign
    // page's, rebound to this machine.
    std::vector<std::string> allowedHosts;
};

class C_Server
{
public:
    // Limits what one message from the library may hold, so that a broken
    // peer cannot make the server take all memory.
    static constexpr std::size_t kMaxMessage = 64 * 1024 * 1024;

    explicit C_Server(C_ServerOptions serverOptions);
    ~C_Server();
    C_Server(const C_Server&) = delete;
    C_Server& operator=(const C_Server&) = delete;

    // Binds and accepts from the moment it returns; throws when it cannot
    // bind. Warns on standard error when the address is not a loopback one.
    void start();
    std::uint16_t port() const { return boundPort; }
    // Closes every library connection with a close frame, whose reason is
    // "Disconnect" when `disconnect` (the library then ends the host's
    // connections for good unless it reconnects), waits a moment for the
    // hosts to close, then ends every connection and the port. Never hangs.
    void stop(bool disconnect = true);

    C_SimState& model() { return state; }
    C_TrafficLog& traffic() { return log; }
    C_Control& control() { return operatorControl; }
    C_PageHub& pages() { return hub; }
    // Taken under the state's lock, written without it.
    std::string stateText() const;

    // Called by the HTTP server's threads.
    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    // Called by each accepted connection's thread before its request is
    // read, and once it ended: its ticket, which the thread's requests
    // find in `currentTicket`.
    int admit(const Poco::Net::StreamSocket& socket);
    void release(int ticket);
    static thread_local int currentTicket;

private:
    // The state with the connections, taken under the state's lock.
    C_StateSnapshot snapshot() const;
    // The WebSocket handshake and the new connection; null (and an answer
    // sent) when the server stops.
    std::shared_ptr<C_Connection> upgrade(Poco::Net::HTTPServerRequest& request,
                                          Poco::Net::HTTPServerResponse& response, C_ConnectionRegistry::Kind kind,
                                          std::size_t maxPayload);
    void serveLibrary(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void servePage(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void serveControl(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void receiveLibrary(const std::shared_ptr<C_Connection>& connection);
    void receivePage(const std::shared_ptr<C_Connection>& connection);
    void answer(const std::shared_ptr<C_Connection>& connection, const std::string& app, const C_Reply& reply);
    void sendAnswers(const std::shared_ptr<C_Connection>& connection, const std::string& app,
                     const std::vector<std::string>& texts);
    // Whether a browser request comes from the page itself: its Origin is
    // this server as the request's Host names it, and that Host is allowed.
    bool fromOwnPage(const Poco::Net::HTTPServerRequest& request) const;
    // Whether the request's Host is localhost, an address or an allowed
    // name (a name could be rebound to this machine by a foreign page).
    bool allowedHost(const Poco::Net::HTTPServerRequest& request) const;

    // An accepted connection, from its thread's start to its end.
    struct Admitted
    {
        Poco::Net::StreamSocket socket;  // untouched once upgraded
        std::chrono::steady_clock::time_point since;
        bool pending = true;  // counts against maxPending
        bool upgraded = false;
        std::shared_ptr<C_Connection> webSocket;  // a /ws connection awaiting its registration
    };
    // The ticket's request header is read: no longer pending...
    void settle(int ticket, bool upgrading);
    // ... or pending again until it registers.
    void awaitRegistration(int ticket, const std::shared_ptr<C_Connection>& connection);
    // Ends connections past their deadlines, until the server stops.
    void watch();
    // Shuts down every accepted connection's socket.
    void endAll();

    C_ServerOptions options;
    // The library connections' messages being received; before the
    // registry, whose connections use it to their end.
    C_Connection::Budget incoming;
    std::uint16_t boundPort = 0;
    C_SimState state;
    C_TrafficLog log;
    C_ConnectionRegistry registry;
    C_RequestProcessor processor;
    C_Control operatorControl;
    C_PageHub hub;
    C_DelayedSender delayed;
    Poco::ThreadPool pool;
    std::unique_ptr<Poco::Net::TCPServer> tcpServer;

    std::mutex admittedMutex;
    std::condition_variable admittedChanged;  // also wakes the watch to stop
    std::map<int, Admitted> admitted;
    int nextTicket = 1;
    bool displacing = false;  // pending connections are being dropped: warned once
    std::thread watcher;
    std::atomic<bool> stopping{false};
};

} // namespace mmisim

#endif
