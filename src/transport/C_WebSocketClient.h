// The single object through which the WebSocket back end reaches the MMI
// server: one WebSocket connection per MMI application, opened on demand by
// the first operation that names the application, each owned by a
// C_ConnectionHandler whose receive loop runs on the client's thread pool.
//
// Use from the back end:
//     C_WebSocketClient& client = C_WebSocketClient::getInstance();
//     client.resetThreadPool();                       // at Connect
//     const C_Connection to = client.connection(app);  // connects app if needed
//     to.send(text);
//     Poco::Notification::Ptr n = to.waitReply(C_Reply::windowId(), ms);
//     client.DisconnectAll();                         // at Disconnect and when the back end is destroyed
//
// Connection attempts: each has 10 s to connect and 10 s for the server's
// handshake answer. Before the first successful handshake of the client's
// life at most three attempts are made, 500 ms apart, one application at a
// time; once they have failed, no attempt is ever made again. After a first
// handshake every operation on an unconnected application makes one attempt,
// and applications connect side by side. Two operations that connect one
// application at the same time share one attempt. A close frame from the
// server whose payload contains "Disconnect" stops the whole client for good:
// every connect fails at once.
//
// WebSocket.MaxConnections (default 16, at most 1024 and at most what the
// process's open-file limit leaves room for: two files per connection, a
// quarter of the limit kept for the host) applications are connected at a
// time, one pool thread each. Beyond it a connect makes its one handshake,
// finds no thread (FATAL "NoThreadAvailableException: ...") and fails with an
// ERROR line naming the limit, without holding the connected ones; a
// disconnect gives its thread back before it returns.
//
// WebSocket.Reconnect = On (default Off) lifts both of those for good: a
// close frame with "Disconnect" ends only its connection (its waiting callers
// return at once, as for any other end), and after three failed first
// attempts every later operation on an unconnected application makes one
// attempt, as after a first handshake. A host that runs for long thus
// outlives a restart of the MMI server, or a server that was not up yet.
//
// Waiting callers: however a connection ends (the server closes it or resets
// it, or the client stops it), every wait on it returns at once with null;
// the last values stay readable until the next connection of the application
// replaces the stopped one.
//
// Stopping never hangs: every handler is stopped (which wakes a receive or a
// send that is pending) before the pool is joined or deleted, whatever state
// the client is in. DisconnectAll waits up to 1 s per application for the
// server's answer to its close frame (the form with a bound, for the
// library's unload, up to that bound for all of them); a connect that is
// still shaking hands meanwhile finds no pool and fails.
//
// Shutdown of the library: the library's client is made before the back end
// that uses it, and the detach step, which takes the library's objects down
// in the reverse order of their making, closes every connection
// (C_WebSocketImpl::closeForUnload), destroys the back end and then the
// client. The client's destructor ends the connects still under
// way (their sockets are shut down), stops whatever still runs, for a host
// that never called Disconnect, and never waits for the server.
//
// Threads: every operation may be called from any of the host's threads.
// `mutex` guards the client's state and is held only for short steps that
// never touch the network: no handshake, pause, send or wait on a queue runs
// under it, so a look-up or a release never waits for a connect, a send or a
// server that does not answer. A caller keeps its own reference to the
// handler it uses. The receive threads never take `mutex`.
#ifndef C_WEBSOCKETCLIENT_H
#define C_WEBSOCKETCLIENT_H

#include "C_Connection.h"
#include "C_Notifications.h"
#include "C_Reply.h"

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Notification.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class C_ConnectionHandler;
struct C_LogLocation;

class C_WebSocketClient
{
public:
    // What the back end's report operations give when the application has
    // no connection.
    static constexpr int kNoHandler = 300;

    // The client's built-in delays; tests shorten or lengthen them.
    struct Timing
    {
        // Between two of the first attempts.
        std::chrono::milliseconds attemptPause{500};
        // DisconnectAll's wait for a close answer, five times per application.
        std::chrono::milliseconds closePoll{200};
        // Of each attempt: the TCP connect, then the server's handshake answer.
        std::chrono::milliseconds connectTimeout{10000};
        std::chrono::milliseconds handshakeTimeout{10000};
    };

    // The client of the library, created on first use with the settings of
    // QVZIZUdad.ini beside the library.
    static C_WebSocketClient& getInstance();

    // Reads WebSocket.ServerAddress, WebSocket.WebsocketPort,
    // WebSocket.Reconnect and WebSocket.MaxConnections from the settings file
    // `settingsFile`; defaults 127.0.0.1, 62010, Off and 16. Without `delays`, the client's own. Test
    // hooks: the environment variables QVZ_TEST_FAILING_CLOSES and
    // QVZ_TEST_FAILING_SENDS, when they hold a count, are taken as
    // failNextCloses(count) and failNextSends(count).
    explicit C_WebSocketClient(const std::string& settingsFile);
    C_WebSocketClient(const std::string& settingsFile, const Timing& delays);
    ~C_WebSocketClient();
    C_WebSocketClient(const C_WebSocketClient&) = delete;
    C_WebSocketClient& operator=(const C_WebSocketClient&) = delete;

    std::uint16_t getPort() const { return port; }
    const std::string& getServerAddress() const { return serverAddress; }
    // WebSocket.Reconnect is On.
    bool getReconnect() const { return reconnect; }
    // WebSocket.MaxConnections within its bounds: the pool's maximum.
    int getMaxConnections() const { return maxConnections; }
    // WebSocket.DeadPeerSeconds: a connection whose peer is silent for this
    // long, data waiting or not, is found lost (TCP keep-alive and user
    // time-out); 0 keeps the system's timings.
    int getDeadPeerSeconds() const { return deadPeerSeconds; }
    // WebSocket.PingSeconds: after this long with nothing received a
    // connection sends a ping, and ends when nothing comes within as long
    // again; 0: no ping.
    int getPingSeconds() const { return pingSeconds; }
    const Timing& getTiming() const { return timing; }

    // --- Connections -------------------------------------------------------
    // DisconnectAll, then a new pool. Throws if the pool cannot be created.
    void resetThreadPool();
    // True when `app` is connected, connecting it first if needed. A caller
    // that finds another one connecting `app` waits for that attempt and
    // takes its outcome.
    bool webSocketConnect(const std::string& app);
    // The attempt policy; called by webSocketConnect, which has marked `app`
    // as connecting.
    bool registerApplication(const std::string& app);
    // One connection attempt: handshake, handler started, registration text
    // "QVZIZUdad_" + app sent.
    bool addConnectionHandler(const std::string& app);
    bool isWebSocketConnected(const std::string& app);
    // Sends one message text on the application's connection.
    bool sendData(const std::string& text, const std::string& app);

    // The application's connection, connected first when needed; empty when
    // it could not be connected.
    C_Connection connection(const std::string& app);
    // The application's connection as it is, without connecting it; empty
    // when it has none.
    C_Connection existingConnection(const std::string& app);
    // Sends the close frame on the application's connection (connecting it
    // first if needed); the connection ends when the server answers.
    bool close(const std::string& app);
    // close, then the wait for the server to end that connection: up to five
    // polls of closePoll (one second in all), each ending as soon as the
    // connection does, each followed by the DEBUG line " -----> Loop Sleep
    // 200 ms for AppName : " + app + " is WebSocketConnected : " + 1 or 0 at
    // `where`. False when the close frame could not be sent (nothing is
    // awaited then).
    bool closeAndAwait(const std::string& app, const C_LogLocation& where);
    // Stops the application's handler; false once the server has stopped.
    // When every pool thread was taken, returns once the stopped connection's
    // thread is free again (at once, at most about 1 s), so
    // that the next connect finds it.
    bool webSocketDisconnect(const std::string& app);
    bool unRegisterApplication(const std::string& app);
    // Runs a connection's receive loop on a pool thread; false without a pool
    // or when all getMaxConnections() threads are taken.
    bool startConnection(Poco::Runnable& receiveLoop);
    // Closes and stops every connection, joins and deletes the pool; false
    // when a close frame could not be sent to a connected application or an
    // exception ended the closing (every connection is stopped and the pool
    // deleted all the same). Waits up to 1 s per application for the
    // server's answer to its close frame.
    bool DisconnectAll();
    // The same for the library's unload: first ends every wait on every
    // connection, then sends every close frame and waits for the answers at
    // most `closeWaitInTotal` for all of them together.
    bool DisconnectAll(std::chrono::milliseconds closeWaitInTotal);
    // Stops every handler, joins the pool threads and empties `handlers`.
    void stopAllThreads();

    // A connection's server closed it with "Disconnect": with Reconnect Off
    // the client stops for good.
    void serverStopping();
    bool isServerStopped() const { return serverStopped; }
    // The client is being destroyed: no connect starts any more.
    bool isClosing() const { return closing; }

    // Test hook: the next `count` closes of a connected handler (by close or
    // DisconnectAll) fail as a close frame that cannot be sent does: nothing
    // is sent, "sendFrame Disconnect NOK !!! for Application : " is logged
    // and the close gives false. 0 ends the hook.
    void failNextCloses(int count) { failingCloses = count; }
    // Test hook: the next `count` request texts sent on a connected handler
    // (by sendData; the registration text is left alone) fail as on a
    // stopped connection: nothing is sent and sendData gives false, without
    // a log line of its own. 0 ends the hook.
    void failNextSends(int count) { failingSends = count; }

private:
    friend class C_Connection;
    using HandlerPtr = std::shared_ptr<C_ConnectionHandler>;
    using Lock = std::unique_lock<std::recursive_mutex>;
    class ConnectingMark;
    class PendingSocket;

    HandlerPtr findHandler(const std::string& app);
    bool closeHandler(const std::string& app, const HandlerPtr& handler);
    // Without a bound the waits of DisconnectAll(), with one those of its
    // unload form.
    bool disconnectAll(std::optional<std::chrono::milliseconds> closeWaitInTotal);
    // Of DisconnectAll(): the close frame of `app` if it is connected, then
    // up to five polls for the server's answer; false when the frame could
    // not be sent.
    bool closeAndAwait(const std::string& app);
    // The close frame on `handler`, then the polls of the public
    // closeAndAwait.
    bool closeAndAwait(const std::string& app, const HandlerPtr& handler, const C_LogLocation& where);
    // Of the unload form: every close frame, then the answers awaited until
    // `closeWaitInTotal` has passed; false when a frame could not be sent.
    bool closeAllAndAwait(const std::vector<std::string>& apps, std::chrono::milliseconds closeWaitInTotal);
    // Waits until `app` may be connected by this caller; false (with the
    // call's result in `connected`) when it need not or must not be.
    bool mayConnect(Lock& lock, const std::string& app, bool& connected);
    // After a stop: until the pool has a free thread again (a stopped
    // receive loop gives its thread back at once), bounded.
    void awaitFreeThread();
    // The pause between two first attempts; ends early when the client is
    // being destroyed.
    void pauseBetweenAttempts();
    // TCP connect and opening handshake, each within its time-out.
    Poco::Net::WebSocket handshake();
    // The pool out of use (no receive loop can start on it any more) and
    // every handler that may run on it stopped: the pool returned has no
    // live receive loop left.
    std::unique_ptr<Poco::ThreadPool> quiesce();
    // Empties `handlers`; the caller retires what it returns.
    std::map<std::string, HandlerPtr> takeHandlers();
    // quiesce, and every handler out of the map and retired.
    std::unique_ptr<Poco::ThreadPool> retireAll();


    std::uint16_t port = 62010;
    std::string serverAddress = "127.0.0.1";
    bool reconnect = false;
    int maxConnections = 16;
    int deadPeerSeconds = 30;
    int pingSeconds = 0;
    std::atomic<bool> firstConnectionDone{false};
    std::map<std::string, HandlerPtr> handlers;
    // Under `mutex`: the number of each entry of `handlers`, and the last
    // number given.
    std::map<std::string, std::uint64_t> handlerNumbers;
    std::uint64_t lastHandlerNumber = 0;
    // Recursive: a handler that starts under it asks startConnection for a
    // pool thread. Every wait on `changed` is made at the outermost level.
    std::recursive_mutex mutex;
    std::unique_ptr<Poco::ThreadPool> threadPool;
    std::atomic<bool> serverStopped{false};
    std::atomic<std::int32_t> connectAttempts{0};
    // What failNextCloses and failNextSends asked for and is still to come.
    std::atomic<int> failingCloses{0};
    std::atomic<int> failingSends{0};

    const Timing timing;
    // Under `mutex`: the applications with a connect under way, and the
    // sockets of the attempts that have not finished their handshake.
    std::set<std::string> connecting;
    std::vector<Poco::Net::StreamSocket> pendingSockets;
    // The client is being destroyed: no connect starts any more. Set under
    // `mutex`, read also without it by the attempt loop.
    std::atomic<bool> closing{false};
    // Under `mutex`: set by startConnection when the pool had no thread left
    // for the handler that addConnectionHandler starts.
    bool noThreadLeft = false;
    // A connect ended, or the client began its destruction.
    std::condition_variable_any changed;
};

#endif
