// A scriptable MMI server for tests, in the test's own process: POCO's HTTP
// server with WebSocket on 127.0.0.1 and a free port.
//
//     qvztest::FakeMmiServer server;                  // listening once constructed
//     ... point the library at server.port() ...
//     server.setAnswer("CREATEWINDOW", qvztest::Answer::none());
//     ASSERT_TRUE(server.waitForRegistration("App1", 5s));
//     ASSERT_TRUE(server.push("App1", qvztest::FakeMmiServer::userAction("App1", 3, "OK")));
//     auto m = server.waitForRequest("App1", "SHOWWINDOW", 5s);
//     ASSERT_TRUE(m);
//     EXPECT_EQ(m->request.field("Visible"), "1");
//
// What it records, per WebSocket connection (ConnectionInfo): the request line
// and headers of the handshake, the first message (the registration text
// "QVZIZUdad_" + application name) and every later message, each with the
// flags of its frames and its reassembled text. Control frames (close, ping,
// pong) are recorded as messages of their own, also those that come between
// the fragments of a message.
//
// What it answers by default, on the connection a request came on:
//   - "GetCreatedWindowId": the next window id of the application (1, 2, ...);
//   - "GetLastWindowId": the id of the application's last "CREATEWINDOW"
//     (-1 when there was none);
//   - "CheckApplicationCreated": isAppCreated 1 when a "CREATEAPPWITHTITLE" of
//     that application was acknowledged and no "DESTROYAPPLICATION" since, else 0;
//   - "GetApplicationFocus": bHasFocus true;
//   - "GetItemInfo": {"item": {"name": <ItemName>,"WndId": <WndId>}};
//   - "GetCreatedDocId": the next document id of the application (1, 2, ...);
//   - "ResetAllData", "OPENDOC", "CLOSEDOC": nothing (the library waits for none);
//   - every other method: "ACK" with the request's name and appId, and its
//     WndId (the text as the request wrote it) unless the request has none or
//     the method is one of the five window-less ones ("SHOWMSG",
//     "CREATEAPPWITHTITLE", "DESTROYAPPLICATION", "SETAPPLICATIONTITLE",
//     "CHANGELANGUAGE").
// Values are echoed byte for byte, Latin-1 included.
// The registration text and texts that are not "AppId=" + envelope + "|" +
// JSON with a "method" object get no answer. Applications are known by the
// "appId" inside the request (the envelope of "CREATEAPPWITHTITLE" and
// "DESTROYAPPLICATION" is "superviseur"). A close frame is answered with a
// close frame carrying the same status, and the connection then ends.
//
// Control frames it sends: pushPing and pushPong, and push can put them
// between the fragments of a text; a ping from the client is answered with
// a pong carrying its payload (and recorded).
//
// Handshakes: with setSilentHandshakes(true) the server reads each new
// handshake request and does not answer it (a server that accepts and never
// answers) until releaseHandshakes() or stop(). With
// setRefuseConnections(true) it answers each new one "503 Service
// Unavailable" (a server that is down for a while), and counts them; the
// connections already open go on. stop() and start() close and open the
// port itself.
//
// Waiting: every wait takes a time-out and returns as soon as its condition
// holds (condition variable, no polling). Operations that need an
// application's connection (push, pushClose, drop, ...) wait up to
// connectionWait() for an open connection registered as that application and
// use the newest one.
//
// Thread safety: every public operation may be called from any thread, but
// stop(), start() and restart() from one thread at a time. The
// server's own threads (one per connection, from a private pool of 1024, plus
// one for delayed answers) never call back into test code except the
// functions given to Answer::from, which run without any lock of the server.
//
// Stopping (stop(), the destructor) never hangs: every connection's socket is
// shut down, which wakes its thread, and the threads are joined with a bound;
// a thread that does not end within it aborts the test program with a
// message instead of blocking it.
#ifndef QVZ_TEST_FAKEMMISERVER_H
#define QVZ_TEST_FAKEMMISERVER_H

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvztest {

// One received frame: its first header byte (FIN flag 0x80 | opcode) and its
// payload size.
struct FrameInfo
{
    int flags = 0;
    std::size_t size = 0;

    int opcode() const { return flags & 0x0f; }
    bool fin() const { return (flags & 0x80) != 0; }
};

// A request text as the library sends it: "AppId=" + envelope + "|" + JSON.
struct Request
{
    bool valid = false;     // the envelope was there and the JSON held a "method" object
    std::string envelope;   // between "AppId=" and the first "|"
    std::string body;       // everything after the first "|"
    std::string name;       // method "name"
    std::string appId;      // method "appId"
    std::map<std::string, std::string> fields;  // every scalar member of "method", as text

    bool has(const std::string& member) const { return fields.count(member) != 0; }
    // The member's text; empty when absent.
    std::string field(const std::string& member) const;

    // Reads `text`; valid stays false when it is not a request. Bodies that
    // are not UTF-8 are read as Latin-1 and their values kept byte for byte.
    static Request parse(const std::string& text);
};

// One message received on a connection.
struct Message
{
    std::string text;               // the payloads of its frames, joined
    std::vector<FrameInfo> frames;  // in arrival order
    Request request;                // `text` read as a request

    int opcode() const { return frames.empty() ? 0 : frames.front().opcode(); }
    bool isClose() const { return opcode() == 8; }
    bool isPong() const { return opcode() == 10; }
    // Of a close frame: the status code (0 when the payload has none) and
    // the reason that follows it.
    int closeStatus() const;
    std::string closeReason() const;
};

// Everything recorded about one WebSocket connection.
struct ConnectionInfo
{
    int id = 0;                        // 0, 1, 2, ... in the order of the handshakes
    std::string method, uri, version;  // request line of the handshake: "GET", "/ws", "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // handshake request headers
    bool registered = false;           // the first message has come
    Message registration;              // the first data message ("QVZIZUdad_App1")
    std::string app;                   // the registration text after "QVZIZUdad_"; empty otherwise
    std::vector<Message> messages;     // every message after the registration
    bool open = true;                  // false once the connection has ended

    // The first message whose request has this method name; null if none.
    const Message* request(const std::string& methodName) const;
};

// A frame the server sends exactly as given: first header byte and payload.
struct OutFrame
{
    int flags;  // FIN flag 0x80 | opcode (0x81 a whole text message, 0x01 a first fragment, ...)
    std::string payload;
};

// How the server answers one method. Default-constructed: standard().
class Answer
{
public:
    using Maker = std::function<std::vector<std::string>(const Request&)>;

    // The default answer described at the top of this file.
    static Answer standard();
    // No answer at all.
    static Answer none();
    // This exact text, whatever the request.
    static Answer text(std::string message);
    // These messages, in this order.
    static Answer texts(std::vector<std::string> messages);
    // The text `make` returns for the request; an empty text sends nothing.
    // `make` runs on the connection's thread, without any lock of the server.
    static Answer from(std::function<std::string(const Request&)> make);

    // The same answer, sent `delay` after the request came. The connection
    // goes on reading and answering other requests meanwhile.
    Answer after(std::chrono::milliseconds delay) const;

private:
    friend class FakeMmiServer;
    bool isStandard = true;
    Maker maker;
    std::chrono::milliseconds answerDelay{0};
};

class FakeMmiServer
{
public:
    // Listens on 127.0.0.1:`port` (0: a free port, see port()) and accepts
    // connections from the moment it returns. Throws when it cannot bind.
    explicit FakeMmiServer(std::uint16_t port = 0);
    ~FakeMmiServer();
    FakeMmiServer(const FakeMmiServer&) = delete;
    FakeMmiServer& operator=(const FakeMmiServer&) = delete;

    std::uint16_t port() const { return boundPort; }
    bool running() const;

    // Ends every connection (their sockets are shut down, the clients see
    // the TCP connection close, no close frame) and closes the port.
    void stop();
    // The same, and the port stays bound until start(): it refuses
    // connections, and no other server of the machine is given it meanwhile
    // (a client meant to find no server could reach another test's).
    void stopHoldingPort();
    // Sends a close frame whose reason is "Disconnect" on every open
    // connection, waits up to `wait` for them to end, then stop(): what the
    // real server does when it shuts down.
    void stopWithDisconnect(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    // Listens again on the same port; recorded connections, answers and
    // options are kept. Throws when the port cannot be bound.
    void start();
    void restart()
    {
        stop();
        start();
    }
    // Forgets every application (created or not, its window and document
    // numbers, its focus queries), as a server started anew would: with
    // stop() and start() around it, a restart that lost the server's state;
    // without it, stop() and start() are a cut that the server outlives.
    void forgetApplications();
    // Whether a "CREATEAPPWITHTITLE" of the application was acknowledged and
    // no "DESTROYAPPLICATION" came since: what "CheckApplicationCreated" is
    // answered by default.
    bool holdsApplication(const std::string& appId) const;

    // --- Answers ---------------------------------------------------------
    void setAnswer(const std::string& method, Answer answer);
    // The default answers to the request `text` (changing the application's
    // state as a connection's request would), without a connection: empty
    // for a text that is not a request or is due none.
    std::vector<std::string> standardAnswerTo(const std::string& text);
    void resetAnswer(const std::string& method);
    void resetAnswers();
    // false: close frames from clients are recorded but never answered, and
    // their connections stay open until the client closes them.
    void setAnswerCloseFrames(bool answer);
    // true: a text message that is not UTF-8 is recorded and answered, as
    // RFC 6455 has it, with a close frame of status 1007, which ends its
    // connection. false (the default): read as Latin-1 and answered.
    void setCloseOnNonUtf8Text(bool close);

    // --- Handshakes ------------------------------------------------------
    // true: every handshake request that comes from now on is read and held
    // without an answer. false: later ones are answered at once again; those
    // held stay held.
    void setSilentHandshakes(bool silent);
    // Answers every held handshake, as if it had just come.
    void releaseHandshakes();
    // Handshake requests held now; stop() ends them unanswered.
    std::size_t heldHandshakeCount() const;
    bool waitForHeldHandshakes(std::size_t n, std::chrono::milliseconds timeout) const;
    // true: every handshake request from now on is refused with 503.
    void setRefuseConnections(bool refuse);
    // Handshakes refused since construction.
    std::size_t refusedConnectionCount() const;
    bool waitForRefusedConnections(std::size_t n, std::chrono::milliseconds timeout) const;

    // --- Sending to an application's connection ---------------------------
    // Each returns false when the application has no open connection within
    // connectionWait() or the send fails. Sends on one connection never
    // interleave.
    //
    // `text` as one text message: one frame, or frames of at most
    // `frameSize` bytes (0: no limit), text opcode first, continuation after,
    // FIN on the last only; `between` (control frames, say) is sent after
    // each fragment but the last.
    bool push(const std::string& app, const std::string& text, std::size_t frameSize = 0,
              const std::vector<OutFrame>& between = {});
    // These frames exactly, e.g. {{0x01, "half"}} for a message that never ends.
    bool pushFrames(const std::string& app, const std::vector<OutFrame>& frames);
    // A text frame with no payload.
    bool pushEmptyFrame(const std::string& app) { return pushFrames(app, {{0x81, ""}}); }
    // A ping or a pong frame.
    bool pushPing(const std::string& app, const std::string& payload = "") { return pushFrames(app, {ping(payload)}); }
    bool pushPong(const std::string& app, const std::string& payload = "") { return pushFrames(app, {pong(payload)}); }
    static OutFrame ping(const std::string& payload) { return {0x89, payload}; }
    static OutFrame pong(const std::string& payload) { return {0x8a, payload}; }
    // A close frame: 2 status bytes + `reason` (status < 0: empty payload).
    // The connection ends when the client answers it or closes.
    bool pushClose(const std::string& app, const std::string& reason = "", int status = 1000);
    // Bytes straight onto the TCP stream (half a frame, garbage, ...).
    bool pushRaw(const std::string& app, const std::string& bytes);
    // Ends the connection at once with a TCP reset.
    bool drop(const std::string& app);
    // Ends the connection with an orderly TCP close and no close frame.
    bool closePlainly(const std::string& app);

    // --- What it received ------------------------------------------------
    std::vector<ConnectionInfo> connections() const;
    // Of every connection of `app`, in order.
    std::vector<Message> messages(const std::string& app) const;
    std::size_t connectionCount() const;
    std::size_t openConnectionCount() const;

    // Waits until `condition(connections)` holds; false on time-out. The
    // condition runs under the server's lock: it must not call the server.
    bool waitUntil(const std::function<bool(const std::vector<ConnectionInfo>&)>& condition,
                   std::chrono::milliseconds timeout) const;
    // At least `n` handshakes since construction.
    bool waitForConnections(std::size_t n, std::chrono::milliseconds timeout) const;
    // Exactly `n` connections open.
    bool waitForOpenConnections(std::size_t n, std::chrono::milliseconds timeout) const;
    // An open connection registered as `app`.
    bool waitForRegistration(const std::string& app, std::chrono::milliseconds timeout) const;
    // No open connection registered as `app`.
    bool waitForDisconnect(const std::string& app, std::chrono::milliseconds timeout) const;
    // The first message of `app` (over all its connections) that `match`
    // accepts; empty on time-out.
    std::optional<Message> waitForMessage(const std::string& app, const std::function<bool(const Message&)>& match,
                                          std::chrono::milliseconds timeout) const;
    // The first `count` such messages; fewer on time-out.
    std::vector<Message> waitForMessages(const std::string& app, const std::function<bool(const Message&)>& match,
                                         std::size_t count, std::chrono::milliseconds timeout) const;
    // The first request of `app` with this method name.
    std::optional<Message> waitForRequest(const std::string& app, const std::string& method,
                                          std::chrono::milliseconds timeout) const;

    // --- Long runs ---------------------------------------------------------
    // Every standard answer of one family is sent `delay` late for `percent`
    // of the requests of that family (spread evenly: the 1st of each 100/percent
    // when percent is 1). Acknowledgements and the fixed-queue answers
    // (window and document ids, focus, item information, the existence
    // check) are separate families. percent 0 ends it.
    enum class Family
    {
        acknowledgements,
        fixedQueries
    };
    // `untilNextQuery`: a late fixed-queue answer goes out at once when the
    // application asks the same query again, ahead of that query's own
    // answer, so that the next query takes it over; `delay` bounds the hold.
    void setLateAnswers(Family family, unsigned percent, std::chrono::milliseconds delay,
                        bool untilNextQuery = false);
    // Before the answer to `percent` of all the requests it answers, a
    // malformed message (broken JSON, an unknown type, an answer without its
    // fields, ...) on the same connection.
    void setMalformedAnswers(unsigned percent);
    // Keeps at most the newest `limit` messages of each connection (0: all),
    // so that a run of hours does not grow the record without end.
    void setRecordLimit(std::size_t limit);
    // Pushes the next report of the key (app, window, kind: user action or
    // event) to the application's connection: the item is named
    // "<kind><window>_<seq>", seq 1, 2, ... per key, so that a host can tell a
    // lost or a repeated report. Returns the seq, or 0 when it could not be
    // sent (the number is then used again by the next push of the key).
    enum class ReportKind
    {
        userAction,
        event
    };
    long pushNextReport(const std::string& app, int window, ReportKind kind);
    struct Counters
    {
        std::uint64_t requests = 0;   // valid requests received
        std::uint64_t answered = 0;   // requests answered (late ones included)
        std::uint64_t late = 0;       // answers sent late by setLateAnswers
        std::uint64_t malformed = 0;  // malformed messages sent
        std::uint64_t userActions = 0;  // reports pushed by pushNextReport
        std::uint64_t events = 0;
    };
    Counters counters() const;
    // The numbers the fixed-queue answers of an application carried last:
    // its last window id and document id handed out, and how many focus
    // queries it answered. With them a host tells an answer meant for an
    // earlier query from its own.
    struct Numbers
    {
        int windowId = 0;
        int docId = 0;
        long focusQueries = 0;
    };
    Numbers numbers(const std::string& appId) const;
    // true: the focus answers of each application alternate, the first one
    // bHasFocus true, so that the previous answer differs from the current
    // one. false (the default): always true.
    void setAlternatingFocus(bool alternate);

    // How long operations on an application's connection wait for it (5 s).
    void setConnectionWait(std::chrono::milliseconds wait);
    std::chrono::milliseconds connectionWait() const;

    // --- Server message texts (also the default answers) -----------------
    static std::string jsonString(const std::string& text);  // quoted and escaped; bytes >= 0x80 unchanged
    static std::string ack(const std::string& method, const std::string& appId);
    static std::string ack(const std::string& method, const std::string& appId, const std::string& wndId);
    static std::string userAction(const std::string& appId, int wndId, const std::string& item);
    static std::string event(const std::string& appId, int wndId, const std::string& item,
                             const std::string& eventType, const std::string& objectType);
    static std::string createdWindowId(const std::string& appId, int wndId);
    static std::string lastWindowId(const std::string& appId, int wndId);
    static std::string applicationCreated(const std::string& appId, int isAppCreated);
    static std::string applicationFocus(const std::string& appId, bool hasFocus);
    static std::string createdDocId(const std::string& appId, int docId);
    static std::string itemInfo(const std::string& body) { return "GetItemInfo|" + body; }
    static std::string canClose(const std::string& value);
    // The header of a server frame (unmasked) of `flags` and `length`.
    static std::string frameHeader(int flags, std::size_t length);
    // A whole frame for pushRaw: its header and `payload`.
    static std::string frame(int flags, const std::string& payload)
    {
        return frameHeader(flags, payload.size()) + payload;
    }
    // The same frame masked with `key` (4 bytes), as only a client may send it.
    static std::string maskedFrame(int flags, const std::string& payload, const std::string& key = "\x1f\x2e\x3d\x4c");

private:
    class Live;
    class Handler;
    class HandlerFactory;
    struct AppState
    {
        int nextWindowId = 1;
        int lastWindowId = -1;
        int nextDocId = 1;
        long focusQueries = 0;
        bool created = false;
    };
    struct Delayed
    {
        std::shared_ptr<Live> connection;
        std::vector<std::string> texts;
        std::string heldFor;  // "<app>|<method>" whose next request releases it, or empty
    };

    void listen();
    // Holds a handshake while handshakes are silent; false when the server
    // stopped meanwhile.
    bool mayAnswerHandshake();
    // Counts a refused handshake while connections are refused.
    bool refusesConnection();
    void serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void receiveLoop(const std::shared_ptr<Live>& live);
    bool onMessage(const std::shared_ptr<Live>& live, Message message);
    std::vector<std::string> standardAnswer(const Request& request);  // under mutex
    // Whether the next request of this share is one of its `percent`; under mutex.
    static bool takesShare(unsigned percent, std::uint64_t& seen);
    std::string malformedText(const Request& request) const;
    std::shared_ptr<Live> liveConnection(const std::string& app) const;
    // Wakes the connection of `app` out of its receive and waits until it has
    // ended.
    bool end(const std::string& app, bool reset);
    void record(int id, const std::function<void(ConnectionInfo&)>& change);
    void runDelayed();
    // Sends at once the late answer held for `query`, if any.
    void releaseHeld(const std::string& query);
    void endDelayThread();

    const ConnectionInfo* findOpen(const std::string& app) const;  // under mutex

    std::uint16_t boundPort = 0;
    // After stopHoldingPort: the port, bound and not listening.
    std::unique_ptr<Poco::Net::ServerSocket> portHold;
    Poco::ThreadPool pool;
    std::unique_ptr<Poco::Net::HTTPServer> httpServer;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool listening = false;
    int activeHandlers = 0;  // threads inside serve()
    std::vector<ConnectionInfo> records;
    std::map<int, std::shared_ptr<Live>> liveConnections;   // open connections
    std::vector<std::shared_ptr<Live>> ended;    // ended since the last stop()
    std::map<std::string, Answer> answers;
    std::map<std::string, AppState> apps;
    bool answerCloseFrames = true;
    bool closeOnNonUtf8Text = false;
    bool alternatingFocus = false;
    bool silentHandshakes = false;
    bool refuseConnections = false;
    std::size_t refusedConnections = 0;
    std::size_t heldHandshakes = 0;
    std::uint64_t handshakeReleases = 0;  // each releaseHandshakes() adds one
    std::chrono::milliseconds connectionWaitTime{5000};
    struct LateShare
    {
        unsigned percent = 0;
        std::chrono::milliseconds delay{0};
        bool untilNextQuery = false;
        std::uint64_t seen = 0;
    };
    LateShare lateShares[2];
    unsigned malformedPercent = 0;
    std::uint64_t malformedSeen = 0;
    std::size_t recordLimit = 0;
    std::map<std::string, long> reportSeqs;  // "<app>|<kind><window>": the last seq sent
    Counters counted;

    std::mutex delayMutex;
    std::condition_variable delayChanged;
    std::multimap<std::chrono::steady_clock::time_point, Delayed> delayed;
    bool delayQuit = false;
    std::thread delayThread;
};

} // namespace qvztest

#endif
