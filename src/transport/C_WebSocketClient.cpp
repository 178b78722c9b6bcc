#include "C_WebSocketClient.h"

#include "C_ConnectionHandler.h"
#include "C_Guard.h"
#include "C_Logger.h"
#include "C_ModulePaths.h"
#include "C_SigPipeBlock.h"
#include "Platform.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/NumberParser.h>
#include <Poco/Stopwatch.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/Util/IniFileConfiguration.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <thread>

namespace
{

const char* const kSettingsFile = "QVZIZUdad.ini";
const char* const kAddressKey = "WebSocket.ServerAddress";
const char* const kPortKey = "WebSocket.WebsocketPort";
const int kDefaultPort = 62010;
const char* const kReconnectKey = "WebSocket.Reconnect";
const char* const kMaxConnectionsKey = "WebSocket.MaxConnections";
const char* const kDeadPeerKey = "WebSocket.DeadPeerSeconds";
const char* const kPingKey = "WebSocket.PingSeconds";
const int kDefaultDeadPeerSeconds = 30;
// Below this the keep-alive's probes could not be spread as they are.
const int kLeastDeadPeerSeconds = 3;
// A day: beyond it neither setting means anything a person waits for.
const int kMostPeerSeconds = 86400;
const char* const kFailingClosesVariable = "QVZ_TEST_FAILING_CLOSES";
const char* const kFailingSendsVariable = "QVZ_TEST_FAILING_SENDS";
// Followed by the application name, this is the first text on a new connection: the application
// "Map" registers with "QVZIZUdad_Map".
const char* const kRegistrationPrefix = "QVZIZUdad_";
const char* const kUri = "/ws";

// Before the first handshake of the client's life.
const std::int32_t kMaxAttempts = 3;

// DisconnectAll waits for the server's close answer in this many polls.
const int kClosePolls = 5;

const char* const kPoolName = "QVZIZUdad_ThreadPool";
const int kPoolMinimum = 1;
const int kPoolIdleSeconds = 60;

// Connections at a time (the pool's maximum, one receive thread each).
const int kDefaultMaxConnections = 16;
const int kMostConnections = 1024;
// Each connection holds two descriptors, its socket and the wake-up
// descriptor of its receive loop's wait; a quarter of the process's open
// files is left to the host.
const unsigned long long kDescriptorsPerConnection = 2;
// A stopped receive loop gives its pool thread back at once; this long is
// waited for it at most.
const std::chrono::milliseconds kThreadReturnWait{1000};

// The whole seconds of `key`, from 0 to kMostPeerSeconds; `byDefault` when
// the settings have none, and with the FATAL "Config Exception: " line when
// its value is not a number in that range.
int secondsSetting(const Poco::Util::AbstractConfiguration& settings, const char* key, int byDefault)
{
    try
    {
        const Poco::Int64 seconds = settings.getInt64(key, byDefault);
        if (seconds < 0 || seconds > kMostPeerSeconds)
            throw Poco::RangeException(std::string(key) + " is not between 0 and " +
                                           std::to_string(kMostPeerSeconds),
                                       std::to_string(seconds));
        return static_cast<int>(seconds);
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::C_WebSocketClient", "Config Exception: " << e.displayText());
    }
    return byDefault;
}

// `wanted` connections within what the open-file limit leaves room for and
// kMostConnections; a bound that lowers it is logged.
int boundedMaxConnections(Poco::Int64 wanted)
{
    const unsigned long long openFiles = qvz::platform::openFileLimit();
    const unsigned long long room =
        openFiles == 0 ? kMostConnections : std::max(1ULL, openFiles / 4 * 3 / kDescriptorsPerConnection);
    if (wanted > kMostConnections && room >= kMostConnections)
    {
        QVZ_LOG_ERROR("C_WebSocketClient::C_WebSocketClient",
                      kMaxConnectionsKey << " " << wanted << " is above the most the library allows, "
                                         << kMostConnections << " : " << kMostConnections << " is used");
        return kMostConnections;
    }
    if (wanted > static_cast<Poco::Int64>(room))
    {
        QVZ_LOG_ERROR("C_WebSocketClient::C_WebSocketClient",
                      kMaxConnectionsKey << " " << wanted << " is above what the open-file limit " << openFiles
                                         << " (RLIMIT_NOFILE) leaves room for, " << kDescriptorsPerConnection
                                         << " files per connection and a quarter for the host : " << room
                                         << " is used");
        return static_cast<int>(room);
    }
    return static_cast<int>(wanted);
}

// Differs from C_Guard::transport in its first prefix, so the log tells an exhausted pool from
// other transport failures.
constexpr C_Guard::Prefixes kNoThread{"NoThreadAvailableException: ", C_Guard::transport.standard,
                                      C_Guard::transport.unknown};

// The count a test hook's environment variable holds; 0 when it holds none.
int countFromEnvironment(const char* variable)
{
    int count = 0;
    const char* value = std::getenv(variable);
    // "3" gives 3, while "3x" does not parse and gives 0. A negative number is passed on as it is;
    // takeFailure finds nothing to take in a count below 1.
    return value != nullptr && Poco::NumberParser::tryParse(value, count) ? count : 0;
}

// Takes one of the failures `failing` still holds, when `handler` is
// connected.
bool takeFailure(std::atomic<int>& failing, const C_ConnectionHandler& handler)
{
    // A handler that is not connected leaves the count alone, so the failures are spent on
    // connections that are up.
    if (!handler.isConnected())
        return false;
    // A failed exchange reloads `left`, so two threads cannot take the same failure: with 1 left,
    // one thread swaps it to 0 and the other reads 0 and gives up. After a successful exchange
    // `left` still holds the count from before, hence the test for above 0 at the end.
    int left = failing;
    while (left > 0 && !failing.compare_exchange_weak(left, left - 1))
    {
    }
    return left > 0;
}

// Poco counts a Timespan in microseconds: 300 ms becomes 300000. The cast comes first so that the
// multiplication is done in Poco's 64-bit type.
Poco::Timespan timespanOf(std::chrono::milliseconds duration)
{
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(duration.count()) * 1000);
}

// A handler leaving the map (replaced or removed): stopped, and its waiting
// callers released, as its destruction would do; it is destroyed when its
// last user lets go of it.
void retire(C_ConnectionHandler& handler)
{
    if (handler.isConnected())
        handler.stop();
    handler.wakeUpAllNotificationQueues();
}

// Meant for a map already taken out of `handlers`, so that stopping and waking run without the
// mutex. Empty pointers are skipped.
template <class Map>
void retireEach(const Map& removed)
{
    for (const auto& entry : removed)
        if (entry.second)
            retire(*entry.second);
}

// Deletes a pool out of use whose receive loops are all stopped. A loop
// handed to a pool thread that has not taken it up yet would never run once
// the pool is deleted (POCO's pool then drops the target), and its handler
// would wait for it for ever: the loops are run to their end first, each
// returning at once since its handler is stopped.
void deletePool(std::unique_ptr<Poco::ThreadPool>& pool)
{
    pool->joinAll();
    pool.reset();
}

} // namespace

// `app` is marked as connecting (by mayConnect) for the life of this object.
class C_WebSocketClient::ConnectingMark
{
public:
    // Does not insert the name: mayConnect has done that, under the same lock as its tests. This
    // object takes it out again, on a normal return and on an exception alike.
    ConnectingMark(C_WebSocketClient& owner, const std::string& application) : client(owner), app(application) {}
    ~ConnectingMark()
    {
        // Notified under the lock: the client's destruction, which waits for
        // the last mark, must not destroy `changed` under this call.
        std::lock_guard<std::recursive_mutex> lock(client.mutex);
        client.connecting.erase(app);
        // Wakes the callers that joined this attempt, those held back until the first connect is
        // over, and the destructor. Each of them tests its own condition again.
        client.changed.notify_all();
    }
    // A copy would erase the name a second time, perhaps while another thread's attempt is under
    // way.
    ConnectingMark(const ConnectingMark&) = delete;
    ConnectingMark& operator=(const ConnectingMark&) = delete;

private:
    C_WebSocketClient& client;
    // A reference to the caller's string, which must outlive the mark; webSocketConnect's
    // parameter does.
    const std::string& app;
};

// An attempt's socket, known to the client from before its TCP connect to
// the end of its handshake, so that the client's destruction can end the
// attempt at once. Closed (by its session) only after it is forgotten here,
// so that a shutdown never reaches a descriptor number used again.
class C_WebSocketClient::PendingSocket
{
public:
    // Copies of a Poco socket share one underlying socket, so shutting down the copy in
    // `pendingSockets` ends the connect or handshake that runs on the caller's.
    PendingSocket(C_WebSocketClient& owner, const Poco::Net::StreamSocket& attempt) : client(owner), socket(attempt)
    {
        std::lock_guard<std::recursive_mutex> lock(client.mutex);
        // The destructor sets `closing` and goes through `pendingSockets` under this same mutex.
        // Either it finds the socket in the list, or the attempt finds `closing` set here and
        // gives up; none slips between. The exception ends up in addConnectionHandler, which logs
        // it and returns false.
        if (client.closing)
            throw Poco::IllegalStateException("the client is being destroyed");
        client.pendingSockets.push_back(socket);
    }
    ~PendingSocket()
    {
        std::lock_guard<std::recursive_mutex> lock(client.mutex);
        auto& sockets = client.pendingSockets;
        // Poco compares sockets by the underlying socket, so this finds the entry the constructor
        // added and not that of another attempt.
        sockets.erase(std::find(sockets.begin(), sockets.end(), socket));
    }
    PendingSocket(const PendingSocket&) = delete;
    PendingSocket& operator=(const PendingSocket&) = delete;

private:
    C_WebSocketClient& client;
    const Poco::Net::StreamSocket socket;
};

C_WebSocketClient& C_WebSocketClient::getInstance()
{
    // Host threads still inside a call at exit may be using it.
    return qvz::platform::lastingInstance<C_WebSocketClient>(
        [](void* storage) { return new (storage) C_WebSocketClient(C_ModulePaths::settingsPath(kSettingsFile)); });
}

C_WebSocketClient::C_WebSocketClient(const std::string& settingsFile) : C_WebSocketClient(settingsFile, Timing())
{
}

C_WebSocketClient::C_WebSocketClient(const std::string& settingsFile, const Timing& delays) : timing(delays)
{
    Poco::Int64 wantedConnections = kDefaultMaxConnections;
    try
    {
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> settings(new Poco::Util::IniFileConfiguration(settingsFile));
        serverAddress = settings->getString(kAddressKey, serverAddress);
        // Only the low 16 bits of the number are the port.
        port = static_cast<std::uint16_t>(settings->getInt(kPortKey, kDefaultPort));
        deadPeerSeconds = secondsSetting(*settings, kDeadPeerKey, kDefaultDeadPeerSeconds);
        pingSeconds = secondsSetting(*settings, kPingKey, 0);
        const std::string reconnectValue = settings->getString(kReconnectKey, "Off");
        reconnect = Poco::icompare(reconnectValue, "On") == 0;
        if (!reconnect && Poco::icompare(reconnectValue, "Off") != 0)
            QVZ_LOG_WARN("C_WebSocketClient::C_WebSocketClient",
                         "WebSocket.Reconnect is neither On nor Off : " << reconnectValue << ", Off is used");
        const Poco::Int64 connections = settings->getInt64(kMaxConnectionsKey, kDefaultMaxConnections);
        if (connections < 1)
            throw Poco::RangeException(std::string(kMaxConnectionsKey) + " is below 1", std::to_string(connections));
        wantedConnections = connections;
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::C_WebSocketClient", "Config Exception: " << e.displayText());
    }
    maxConnections = boundedMaxConnections(wantedConnections);
    if (deadPeerSeconds > 0 && deadPeerSeconds < kLeastDeadPeerSeconds)
        deadPeerSeconds = kLeastDeadPeerSeconds;
    failNextCloses(countFromEnvironment(kFailingClosesVariable));
    failNextSends(countFromEnvironment(kFailingSendsVariable));
}

C_WebSocketClient::~C_WebSocketClient()
{
    C_Guard::run(QVZ_HERE("C_WebSocketClient::~C_WebSocketClient"), C_Guard::transport,
                 [&]
                 {
                     {
                         // A connect under way on another thread uses this
                         // object: its handshake is ended, it makes no
                         // further attempt, and it is waited for.
                         Lock lock(mutex);
                         closing = true;
                         for (Poco::Net::StreamSocket& socket : pendingSockets)
                             C_ConnectionHandler::interrupt(socket);
                         changed.notify_all();
                         changed.wait(lock, [this] { return connecting.empty(); });
                     }
                     // A host that never disconnected: every receive loop
                     // ends before the pool is deleted, or the deletion would
                     // wait for it.
                     std::unique_ptr<Poco::ThreadPool> pool = retireAll();
                     if (pool)
                     {
                         QVZ_LOG_ERROR("C_WebSocketClient::~C_WebSocketClient", "Before unwanted ThreadPool deletion");
                         deletePool(pool);
                         QVZ_LOG_ERROR("C_WebSocketClient::~C_WebSocketClient", "After unwanted ThreadPool deletion");
                     }
                 });
}

void C_WebSocketClient::resetThreadPool()
{
    DisconnectAll();
    auto pool = std::make_unique<Poco::ThreadPool>(kPoolName, kPoolMinimum, maxConnections, kPoolIdleSeconds);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A reset on another thread may have been quicker; its pool stays.
    if (!threadPool)
        threadPool = std::move(pool);
}

// Returns true when the application has a connection at the end, whoever opened it. May block for
// a whole handshake, or for several with pauses between them, and must not be called with the
// mutex held.
bool C_WebSocketClient::webSocketConnect(const std::string& app)
{
    bool connected = false;
    C_Guard::run(QVZ_HERE("C_WebSocketClient::webSocketConnect"), C_Guard::transport,
                 [&]
                 {
                     {
                         // The lock ends with this block, before the handshake, so that other
                         // applications can work meanwhile.
                         Lock lock(mutex);
                         // On false the answer is already in `connected`.
                         if (!mayConnect(lock, app, connected))
                             return;
                     }
                     // Made directly after mayConnect has inserted the name: without the mark the
                     // name would stay in the set, and both later connects for this application
                     // and the destructor would wait for it without end.
                     const ConnectingMark mark(*this, app);
                     connected = registerApplication(app);
                 });
    return connected;
}

// Returns true when the caller has to connect itself, with `app` entered in `connecting`; false
// when the answer stands in `connected`. The calling thread must hold the recursive mutex exactly
// once, for the wait releases a single level.
bool C_WebSocketClient::mayConnect(Lock& lock, const std::string& app, bool& connected)
{
    bool joined = false;
    for (;;)
    {
        connected = false;
        // Tested again after each wait, because both flags can change while the mutex is released.
        if (serverStopped || closing)
            return false;
        const bool busy = connecting.count(app) != 0;
        // If threads A and B both want "Map" and A's attempt fails, B wakes up here and reports
        // the failure too, without a second handshake of its own.
        if (joined && !busy)
        {
            // The other caller's attempt is over: its outcome is ours.
            connected = isWebSocketConnected(app);
            return false;
        }
        if (isWebSocketConnected(app))
        {
            connected = true;
            return false;
        }
        // Before the first handshake one connect runs at a time: the three
        // first attempts are shared by all applications.
        if (!busy && (firstConnectionDone || connecting.empty()))
            break;
        // Stays true once set. It is not set for a caller held back by another application's first
        // connect: when that one is over, this caller goes on to an attempt of its own.
        joined = joined || busy;
        // Any notification, or none at all, may end this wait; the loop decides anew each time.
        changed.wait(lock);
    }
    // Under the same lock as the tests above, so two threads cannot both become the one that
    // connects `app`.
    connecting.insert(app);
    return true;
}

// Before the first handshake it tries until the shared attempts are used up. After it, or with
// Reconnect on, each call makes one attempt. If the server is down at the start, three attempts
// fail; the next call then returns false at once with Reconnect off, and tries once with it on.
bool C_WebSocketClient::registerApplication(const std::string& app)
{
    if (isWebSocketConnected(app))
        return true;
    if (serverStopped)
        return false;
    if (!firstConnectionDone && connectAttempts < kMaxAttempts)
    {
        bool result = false;
        Poco::Stopwatch watch;
        watch.start();
        // The count may have been raised by an earlier call for another application: if that one
        // used two attempts before it ended, one is left here.
        while (!firstConnectionDone && connectAttempts < kMaxAttempts && !closing)
        {
            watch.restart();
            result = addConnectionHandler(app);
            // In microseconds: 2000000 stands for two seconds. The restart above makes it the time
            // of this attempt alone.
            const Poco::Timestamp::TimeDiff elapsed = watch.elapsed();
            ++connectAttempts;
            // Tests the handshake and not `result`: if the server was reached but the handler
            // could not be started, repeating the handshake is not the remedy, and the call ends
            // with false.
            if (firstConnectionDone)
                break;
            QVZ_LOG_DEBUG("C_WebSocketClient::registerApplication",
                          "---> addConnectionHandler time is : " << elapsed << " for AppName : " << app);
            // No pause after the last attempt, so three attempts have two pauses between them.
            if (connectAttempts < kMaxAttempts)
                pauseBetweenAttempts();
        }
        // A loop ended early by `closing` has used fewer attempts and is not reported as a
        // timeout.
        if (!firstConnectionDone && connectAttempts == kMaxAttempts)
            QVZ_LOG_ERROR("C_WebSocketClient::registerApplication", "---> Timeout Error !!! for AppName : " << app);
        return result;
    }
    if (firstConnectionDone || reconnect)
        return addConnectionHandler(app);
    QVZ_LOG_ERROR("C_WebSocketClient::registerApplication",
                  "---> Not Connected because a Timeout Error for AppName : " << app);
    return false;
}

void C_WebSocketClient::pauseBetweenAttempts()
{
    Lock lock(mutex);
    // `changed` is also notified when some connect ends. The predicate keeps such a wake-up from
    // shortening the pause; `closing` alone does that.
    changed.wait_for(lock, timing.attemptPause, [this] { return closing.load(); });
}

// Opens the TCP connection and upgrades it to a WebSocket. Each failure is thrown, for
// addConnectionHandler to log.
Poco::Net::WebSocket C_WebSocketClient::handshake()
{
    // A host name is resolved here, so an unknown one throws before any socket is made.
    const Poco::Net::SocketAddress address(serverAddress, port);
    // Made here rather than by the session, so that it can be shut down
    // while it connects.
    Poco::Net::StreamSocket socket(address.family());
    // Destroyed (closing the socket) after `pending`; made once connected,
    // for a session counts its keep-alive time from its making.
    std::optional<Poco::Net::HTTPClientSession> session;
    const PendingSocket pending(*this, socket);
    // Limited by a timeout of its own; the two set below limit the sends and receives of the
    // upgrade, for a server that accepts the connection but does not answer.
    socket.connect(address, timespanOf(timing.connectTimeout));
    // As the session would have: small messages go out at once.
    socket.setNoDelay(true);
    socket.setSendTimeout(timespanOf(timing.handshakeTimeout));
    socket.setReceiveTimeout(timespanOf(timing.handshakeTimeout));
    session.emplace(socket);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, kUri, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(serverAddress, port);
    Poco::Net::HTTPResponse response;
    // Sends the upgrade request and checks the answer, throwing when the server refuses. On
    // success the WebSocket takes the socket over from the session, so the end of the session here
    // does not close it.
    return Poco::Net::WebSocket(*session, request, response);
}

bool C_WebSocketClient::addConnectionHandler(const std::string& app)
{
    try
    {
        // The handshake request and the registration text are sends from the
        // caller's thread.
        const C_SigPipeBlock noSigPipe;
        const Poco::Net::WebSocket webSocket = handshake();
        firstConnectionDone = true;

        const HandlerPtr handler = std::make_shared<C_ConnectionHandler>(webSocket, *this, app);
        HandlerPtr replaced;
        {
            // Started and stored in one step: the pool is never taken out of
            // use in between, so every receive loop that runs on it has its
            // handler in the map (or is stopped).
            std::lock_guard<std::recursive_mutex> lock(mutex);
            const auto entry = handlers.try_emplace(app);
            noThreadLeft = false;
            if (closing || !handler->start())
            {
                if (entry.second)
                    handlers.erase(entry.first);
                if (noThreadLeft)
                    QVZ_LOG_ERROR("C_WebSocketClient::addConnectionHandler",
                                  "Application " << app << " not connected: every one of the MaxConnections "
                                                 << maxConnections << " connections is in use ("
                                                 << kMaxConnectionsKey << ")");
                return false;
            }
            // On this connection (one the server ended at once must not make
            // the registration open another), and before the handler can be
            // found: another thread's request, sent on the handler it finds,
            // never reaches the server ahead of the registration.
            handler->sendData(kRegistrationPrefix + app);
            replaced = std::exchange(entry.first->second, handler);
            handlerNumbers[app] = ++lastHandlerNumber;
        }
        QVZ_LOG_DEBUG("C_WebSocketClient::addConnectionHandler", "Connection established for Application : " << app);
        if (replaced)
            retire(*replaced);
        return true;
    }
    catch (const Poco::Net::WebSocketException& e)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::addConnectionHandler", "Poco WebSocketException : "
                                                                     << e.displayText() << " and error code is : "
                                                                     << e.code() << " for AppName : " << app);
    }
    catch (const Poco::Net::NetException& e)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::addConnectionHandler", "Poco NetException : "
                                                                     << e.displayText() << " and error code is : "
                                                                     << e.code() << " for AppName : " << app);
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::addConnectionHandler", "Poco Exception : "
                                                                     << e.displayText() << " and error code is : "
                                                                     << e.code() << " for AppName : " << app);
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::addConnectionHandler",
                      "Std Exception : " << e.what() << " for AppName : " << app);
    }
    catch (...)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::addConnectionHandler", "Unknown Exception for AppName : " << app);
    }
    return false;
}

// A snapshot: the connection can end right after the answer. Once serverStopped is set the answer
// is false for all applications, even while a handler still runs, which is why quiesce asks the
// handlers themselves.
bool C_WebSocketClient::isWebSocketConnected(const std::string& app)
{
    if (serverStopped)
        return false;
    // The shared pointer keeps the handler alive during the question, even if another thread takes
    // it out of the map.
    const HandlerPtr handler = findHandler(app);
    return handler && handler->isConnected();
}

// Opens a connection first if there is none. False means that the text was not sent: no
// connection, a failure asked for by the test hook, or a failed send.
bool C_WebSocketClient::sendData(const std::string& text, const std::string& app)
{
    if (!webSocketConnect(app))
        return false;
    // The handler can be gone although the connect succeeded, when DisconnectAll on another thread
    // empties the map in between. A failure taken here also keeps the text from being sent.
    if (const HandlerPtr handler = findHandler(app))
        return !takeFailure(failingSends, *handler) && handler->sendData(text);
    QVZ_LOG_WARN("C_WebSocketClient::sendData", "NULL Connection handler for Application : " << app);
    return false;
}

// Because of webSocketConnect, a connection may be opened just to be closed. Code that must not do
// that calls closeHandler with the handler it has found.
bool C_WebSocketClient::close(const std::string& app)
{
    if (!webSocketConnect(app))
        return false;
    return closeHandler(app, findHandler(app));
}

bool C_WebSocketClient::closeAndAwait(const std::string& app, const C_LogLocation& where)
{
    if (!webSocketConnect(app))
        return false;
    return closeAndAwait(app, findHandler(app), where);
}

// Tells whether the close frame was sent, not whether the server answered it. The handler stays in
// the map and is not stopped here.
bool C_WebSocketClient::closeHandler(const std::string& app, const HandlerPtr& handler)
{
    if (!handler)
    {
        QVZ_LOG_WARN("C_WebSocketClient::close", "NULL Connection handler for Application : " << app);
        return false;
    }
    const bool sent = !takeFailure(failingCloses, *handler) && handler->close();
    if (sent)
        QVZ_LOG_INFO("C_WebSocketClient::close", "sendFrame Disconnect OK for Application : " << app);
    else
        QVZ_LOG_WARN("C_WebSocketClient::close", "sendFrame Disconnect NOK !!! for Application : " << app);
    return sent;
}

// With Reconnect off, this makes each later connect return false at once. With Reconnect on it
// changes nothing, so that applications can connect again.
void C_WebSocketClient::serverStopping()
{
    if (!reconnect)
        serverStopped = true;
}

bool C_WebSocketClient::webSocketDisconnect(const std::string& app)
{
    bool result = false;
    C_Guard::run(QVZ_HERE("C_WebSocketClient::webSocketDisconnect"), C_Guard::transport,
                 [&]
                 {
                     // The handler is not stopped in this case and stays in the map;
                     // stopAllThreads stops it later.
                     if (serverStopped)
                         QVZ_LOG_WARN("C_WebSocketClient::webSocketDisconnect", "WebSocket Server is Stopped !!!");
                     else
                         result = unRegisterApplication(app);
                 });
    return result;
}

bool C_WebSocketClient::unRegisterApplication(const std::string& app)
{
    bool result = false;
    C_Guard::run(QVZ_HERE("C_WebSocketClient::unRegisterApplication"), C_Guard::transport,
                 [&]
                 {
                     if (!isWebSocketConnected(app))
                     {
                         QVZ_LOG_WARN("C_WebSocketClient::unRegisterApplication",
                                      "WebSocket is Not Connected !!! for AppName : " << app);
                     }
                     else if (const HandlerPtr handler = findHandler(app))
                     {
                         handler->stop();
                         awaitFreeThread();
                         result = true;
                     }
                     else
                     {
                         QVZ_LOG_INFO("C_WebSocketClient::unRegisterApplication",
                                      "Application already unRegistred for AppName : " << app);
                     }
                 });
    return result;
}

void C_WebSocketClient::awaitFreeThread()
{
    const auto deadline = std::chrono::steady_clock::now() + kThreadReturnWait;
    for (;;)
    {
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            if (!threadPool || threadPool->available() > 0)
                return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool C_WebSocketClient::startConnection(Poco::Runnable& receiveLoop)
{
    try
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (!threadPool)
            return false;
        threadPool->start(receiveLoop);
        return true;
    }
    catch (const Poco::NoThreadAvailableException&)
    {
        noThreadLeft = true;
        C_Guard::logCurrentException(QVZ_HERE("C_WebSocketClient::startConnection"), kNoThread);
    }
    catch (...)
    {
        C_Guard::logCurrentException(QVZ_HERE("C_WebSocketClient::startConnection"), C_Guard::transport);
    }
    return false;
}

// Closes the applications one after the other, each with its own wait for the server's answer.
bool C_WebSocketClient::DisconnectAll()
{
    return disconnectAll(std::nullopt);
}

// Sends the close frames of all applications first and then waits for the answers, with one limit
// for all together.
bool C_WebSocketClient::DisconnectAll(std::chrono::milliseconds closeWaitInTotal)
{
    return disconnectAll(closeWaitInTotal);
}

bool C_WebSocketClient::disconnectAll(std::optional<std::chrono::milliseconds> closeWaitInTotal)
{
    bool closed = true;
    const bool stepped = C_Guard::run(
        QVZ_HERE("C_WebSocketClient::DisconnectAll"), C_Guard::transport,
        [&]
        {
            std::vector<std::string> names;
            {
                std::lock_guard<std::recursive_mutex> lock(mutex);
                for (const auto& entry : handlers)
                    names.push_back(entry.first);
            }
            if (names.empty())
                return;
            if (closeWaitInTotal)
                closed = closeAllAndAwait(names, *closeWaitInTotal);
            for (const std::string& name : names)
            {
                if (!closeWaitInTotal && !closeAndAwait(name))
                    closed = false;
                QVZ_LOG_DEBUG("C_WebSocketClient::DisconnectAll", "Before wakeUpAllNotificationQueues");
                if (const HandlerPtr handler = findHandler(name))
                    handler->wakeUpAllNotificationQueues();
                QVZ_LOG_DEBUG("C_WebSocketClient::DisconnectAll", "After wakeUpAllNotificationQueues");
                webSocketDisconnect(name);
                QVZ_LOG_DEBUG("C_WebSocketClient::DisconnectAll", "After webSocketDisconnect for AppName : " << name);
            }
            stopAllThreads();
        });
    // Also after a failure above, and with the handlers of connects that
    // finished meanwhile.
    const bool deleted = C_Guard::run(QVZ_HERE("C_WebSocketClient::DisconnectAll"), C_Guard::transport,
                                      [&]
                                      {
                                          std::unique_ptr<Poco::ThreadPool> pool = retireAll();
                                          if (pool)
                                          {
                                              QVZ_LOG_DEBUG("C_WebSocketClient::DisconnectAll",
                                                            "Before ThreadPool deletion");
                                              deletePool(pool);
                                              QVZ_LOG_DEBUG("C_WebSocketClient::DisconnectAll",
                                                            "After ThreadPool deletion");
                                          }
                                      });
    return stepped && deleted && closed;
}

bool C_WebSocketClient::closeAndAwait(const std::string& app)
{
    if (!isWebSocketConnected(app))
        return true;
    return closeAndAwait(app, findHandler(app), QVZ_HERE("C_WebSocketClient::DisconnectAll"));
}

bool C_WebSocketClient::closeAndAwait(const std::string& app, const HandlerPtr& handler, const C_LogLocation& where)
{
    // Closed and awaited on the handler found, never on a new connection
    // opened because this one ended meanwhile.
    if (!closeHandler(app, handler))
        return false;
    for (int polls = 0; polls < kClosePolls && isWebSocketConnected(app); ++polls)
    {
        // Ends early when the server's close frame arrives.
        handler->waitUntilStopped(timing.closePoll);
        QVZ_LOG_AT_LOCATION(Debug, where, " -----> Loop Sleep 200 ms for AppName : "
                                              << app << " is WebSocketConnected : "
                                              << (isWebSocketConnected(app) ? 1 : 0));
    }
    return true;
}

bool C_WebSocketClient::closeAllAndAwait(const std::vector<std::string>& apps,
                                         std::chrono::milliseconds closeWaitInTotal)
{
    const auto deadline = std::chrono::steady_clock::now() + closeWaitInTotal;
    std::vector<HandlerPtr> found;
    for (const std::string& app : apps)
        if (const HandlerPtr handler = findHandler(app))
            found.push_back(handler);
    // The callers still waiting return before anything waits for a server.
    for (const HandlerPtr& handler : found)
        handler->endAllWaits();
    bool closed = true;
    std::vector<HandlerPtr> awaited;
    for (const std::string& app : apps)
    {
        if (!isWebSocketConnected(app))
            continue;
        const HandlerPtr handler = findHandler(app);
        if (closeHandler(app, handler))
            awaited.push_back(handler);
        else
            closed = false;
    }
    for (const HandlerPtr& handler : awaited)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        handler->waitUntilStopped(std::max(left, std::chrono::milliseconds(0)));
    }
    QVZ_LOG_DEBUG("C_WebSocketClient::DisconnectAll", " -----> Close answers awaited at most "
                                                          << closeWaitInTotal.count() << " ms in all for "
                                                          << awaited.size() << " applications");
    return closed;
}

// Ends the receive loops, waits for their threads and empties the map, in that order, so that no
// handler is dropped while its loop still runs on the pool.
void C_WebSocketClient::stopAllThreads()
{
    C_Guard::run(QVZ_HERE("C_WebSocketClient::stopAllThreads"), C_Guard::transport,
                 [&]
                 {
                     QVZ_LOG_DEBUG("C_WebSocketClient::stopAllThreads", "Begin stopAllThreads");
                     QVZ_LOG_DEBUG("C_WebSocketClient::stopAllThreads", "Before joinAll ThreadPool");
                     // Also the handlers that webSocketDisconnect refused to
                     // stop once the server had stopped, and those whose
                     // server never answered the close frame: the join would
                     // wait for their receive loops forever.
                     std::unique_ptr<Poco::ThreadPool> pool = quiesce();
                     // Joined without the mutex. As the pool is out of the client during the join,
                     // startConnection refuses new loops and the join cannot be prolonged by them.
                     if (pool)
                         pool->joinAll();
                     QVZ_LOG_DEBUG("C_WebSocketClient::stopAllThreads", "After joinAll ThreadPool");
                     // Taken after the join, so it also empties the map of handlers that ended by
                     // themselves.
                     std::map<std::string, HandlerPtr> removed = takeHandlers();
                     if (!removed.empty())
                     {
                         QVZ_LOG_DEBUG("C_WebSocketClient::stopAllThreads", "Before clear thread map");
                         retireEach(removed);
                         removed.clear();
                         QVZ_LOG_DEBUG("C_WebSocketClient::stopAllThreads", "After clear thread map");
                     }
                     QVZ_LOG_DEBUG("C_WebSocketClient::stopAllThreads", "End stopAllThreads");
                     // The pool serves again, unless a reset made a new one
                     // meanwhile.
                     std::lock_guard<std::recursive_mutex> lock(mutex);
                     // If a reset was quicker, the old pool stays in the local variable and is
                     // deleted at the end of this block, after the mutex is released.
                     if (!threadPool)
                         threadPool = std::move(pool);
                 });
}

// Takes the pool out of use and stops the handlers. The caller owns the returned pool, which is
// null if there was none, and has to put it back or delete it.
std::unique_ptr<Poco::ThreadPool> C_WebSocketClient::quiesce()
{
    std::unique_ptr<Poco::ThreadPool> pool;
    std::vector<HandlerPtr> running;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // The pool and the list of handlers are taken under one lock. As addConnectionHandler
        // starts and stores a handler under it too, no loop on this pool can be missing from the
        // list.
        pool = std::move(threadPool);
        for (const auto& entry : handlers)
            if (entry.second)
                running.push_back(entry.second);
    }
    // Stopped after the mutex is released; the copied pointers keep the handlers alive if the map
    // changes meanwhile.
    for (const HandlerPtr& handler : running)
        if (handler->isConnected())
            handler->stop();
    return pool;
}

// Leaves the client without pool and handlers, with the waiting callers released. The pool is
// returned rather than deleted, so the caller can log around the deletion, which may take time.
std::unique_ptr<Poco::ThreadPool> C_WebSocketClient::retireAll()
{
    std::unique_ptr<Poco::ThreadPool> pool = quiesce();
    retireEach(takeHandlers());
    return pool;
}

std::map<std::string, C_WebSocketClient::HandlerPtr> C_WebSocketClient::takeHandlers()
{
    std::map<std::string, HandlerPtr> removed;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The swap empties the map in one step. The handlers are then retired and destroyed by the
    // caller, with the mutex free.
    removed.swap(handlers);
    return removed;
}

// Null for an unknown name. A handler returned may have ended its connection already; the shared
// pointer keeps it usable after it has left the map.
C_WebSocketClient::HandlerPtr C_WebSocketClient::findHandler(const std::string& app)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = handlers.find(app);
    return found != handlers.end() ? found->second : HandlerPtr();
}

// --- Connections handed to requests ----------------------------------------------

C_Connection C_WebSocketClient::connection(const std::string& app)
{
    return webSocketConnect(app) ? existingConnection(app) : C_Connection();
}

C_Connection C_WebSocketClient::existingConnection(const std::string& app)
{
    C_Connection connection;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = handlers.find(app);
    if (found == handlers.end() || !found->second)
        return connection;
    connection.client = this;
    connection.app = app;
    connection.connectionHandler = found->second;
    connection.handlerNumber = handlerNumbers[app];
    return connection;
}

// --- Connection handles --------------------------------------------------------

bool C_Connection::isOpen() const
{
    return connectionHandler && connectionHandler->isConnected() && !client->isServerStopped() && !client->isClosing();
}

C_ConnectionHandler& C_Connection::handler() const
{
    return *connectionHandler;
}

bool C_Connection::send(const std::string& text) const
{
    return connectionHandler && !takeFailure(client->failingSends, *connectionHandler) &&
           connectionHandler->sendData(text);
}

Poco::Notification::Ptr C_Connection::waitReply(const C_Reply& reply, long ms) const
{
    Poco::Notification::Ptr notification;
    if (!connectionHandler)
        return notification;
    if (!reply.isAnswer())
    {
        C_Guard::run(QVZ_HERE("C_WebSocketClient::waitAckNotification"), C_Guard::transport,
                     [&] { notification = connectionHandler->waitReply(reply, ms); });
        return notification;
    }
    const C_AnswerLines& texts = kAnswerLines[reply.answerIndex()];
    C_Guard::run(QVZ_HERE(texts.connectionWait), C_Guard::transport, [&] {
        QVZ_LOG_DEBUG(texts.connectionWait, "wait " << texts.what << " Notification for AppId : " << app << " ...");
        notification = connectionHandler->waitReply(reply, ms);
    });
    if (notification)
        QVZ_LOG_DEBUG(texts.connectionWait, "wait " << texts.what << " Notification is OK for AppId : " << app);
    else
        QVZ_LOG_ERROR(texts.connectionWait, "wait " << texts.what << " Notification is NOK !!! for AppId : " << app);
    return notification;
}

C_Connection::Outcome C_Connection::request(
    const std::string& text, const C_Reply& expect, long ms, const std::function<void()>& sent) const
{
    Outcome outcome;
    clearReplies(expect);
    outcome.sent = send(text);
    if (!outcome.sent)
        return outcome;
    if (sent)
        sent();
    outcome.reply = waitReply(expect, ms);
    return outcome;
}

void C_Connection::clearReplies(const C_Reply& reply) const
{
    if (connectionHandler && reply.isAnswer())
        C_Guard::run(QVZ_HERE(kAnswerLines[reply.answerIndex()].connectionClear), C_Guard::transport,
                     [&] { connectionHandler->clearReplies(reply); });
}
