#include "FakeMmiServer.h"

#include "C_WindowlessAcks.h"

#include <Poco/Buffer.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Latin1Encoding.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/String.h>
#include <Poco/TextConverter.h>
#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace qvztest {

namespace {

// These combine into the first byte of a WebSocket frame, so a complete text message has flags
// 0x81. Opcodes from kClose up are control frames, which is why the code compares with `>= kClose`
// and `< kClose`.
const int kFin = 0x80;
const int kText = 0x01;
const int kClose = 0x08;
const int kPing = 0x09;
const int kPong = 0x0a;
const std::string kRegistrationPrefix = "QVZIZUdad_";

// How long stop() gives the connection threads once their sockets are shut down.
const std::chrono::seconds kStopBound(10);

// A character the target encoding cannot hold comes out as the converter's default, a question
// mark.
std::string convert(const std::string& text, Poco::TextEncoding& from, Poco::TextEncoding& to)
{
    Poco::TextConverter converter(from, to);
    std::string out;
    converter.convert(text, out);
    return out;
}

// Whether `text` is well-formed UTF-8, as a text message must be.
bool isUtf8(const std::string& text)
{
    Poco::UTF8Encoding utf8;
    // The iterator yields a negative value where the bytes form no character. An empty text
    // passes.
    for (Poco::TextIterator it(text, utf8), end(text); it != end; ++it)
        if (*it < 0)
            return false;
    return true;
}

// The queries answered on the fixed queues of the client, not by an ACK.
bool isFixedQuery(const std::string& method)
{
    // These six names are the ones standardAnswer() answers with a message of their own;
    // onMessage() uses the result to choose between the two late-answer shares.
    return method == "GetCreatedWindowId" || method == "GetLastWindowId" || method == "CheckApplicationCreated" ||
           method == "GetApplicationFocus" || method == "GetItemInfo" || method == "GetCreatedDocId";
}

// name|{"method": {"name": "name",<members>}}
std::string serverMessage(const std::string& name, const std::string& members)
{
    // `members` goes in as finished JSON behind a comma, so it must hold at least one member.
    return name + "|{\"method\": {\"name\": " + FakeMmiServer::jsonString(name) + "," + members + "}}";
}

// Only the key is quoted and escaped here. A text value has to come through jsonString() first,
// while numbers and booleans are passed as they are.
std::string member(const std::string& key, const std::string& jsonValue)
{
    return FakeMmiServer::jsonString(key) + ": " + jsonValue;
}

} // namespace

// ---------------------------------------------------------------------------
// Recorded data

std::string Request::field(const std::string& member) const
{
    // A missing member and an empty one both give an empty string.
    const auto it = fields.find(member);
    return it == fields.end() ? std::string() : it->second;
}

// Splits "AppId=<envelope>|<body>" and flattens the scalar members of the body's "method" object
// into strings. `valid` is set only after the whole body has been read; a text that fails earlier
// keeps the envelope, body and fields found so far.
Request Request::parse(const std::string& text)
{
    Request request;
    const std::string prefix = "AppId=";
    // The first bar ends the envelope, so the body may contain further bars.
    const auto bar = text.find('|');
    if (text.compare(0, prefix.size(), prefix) != 0 || bar == std::string::npos)
        return request;
    request.envelope = text.substr(prefix.size(), bar - prefix.size());
    request.body = text.substr(bar + 1);

    Poco::UTF8Encoding utf8;
    Poco::Latin1Encoding latin1;
    bool readAsLatin1 = false;
    Poco::Dynamic::Var root;
    try
    {
        try
        {
            root = Poco::JSON::Parser().parse(request.body);
        }
        catch (const Poco::JSON::JSONException&)
        {
            // The library writes application names and texts as Latin-1 bytes.
            root = Poco::JSON::Parser().parse(convert(request.body, latin1, utf8));
            // Remembered so that the fields are turned back below: the byte 0xe9 becomes the two
            // bytes 0xc3 0xa9 for the parser and is stored as 0xe9 again, as the client sent it. A
            // body that is simply bad JSON fails the second parse too and ends in the outer catch.
            readAsLatin1 = true;
        }
        if (root.type() != typeid(Poco::JSON::Object::Ptr))
            return request;
        // The pointer is null when "method" is missing or is not an object.
        const Poco::JSON::Object::Ptr method = root.extract<Poco::JSON::Object::Ptr>()->getObject("method");
        if (!method)
            return request;
        for (const auto& [key, value] : *method)
        {
            // Nested objects and arrays are left out of `fields`; numbers and booleans are kept as
            // their text, so 5 becomes "5".
            if (value.type() == typeid(Poco::JSON::Object::Ptr) || value.type() == typeid(Poco::JSON::Array::Ptr))
                continue;
            // A JSON null arrives as an empty Var, which has no value to convert, and is stored as
            // an empty string.
            const std::string valueText = value.isEmpty() ? std::string() : value.toString();
            if (readAsLatin1)
                request.fields[convert(key, utf8, latin1)] = convert(valueText, utf8, latin1);
            else
                request.fields[key] = valueText;
        }
    }
    catch (const Poco::Exception&)
    {
        return request;
    }
    request.valid = true;
    request.name = request.field("name");
    request.appId = request.field("appId");
    return request;
}

// The status is the first two payload bytes, high byte first: 0x03 0xe8 gives 3 * 256 + 232 =
// 1000. The casts keep a byte such as 0xe8 from being sign-extended. A payload too short for a
// status gives 0.
int Message::closeStatus() const
{
    if (text.size() < 2)
        return 0;
    return (static_cast<unsigned char>(text[0]) << 8) | static_cast<unsigned char>(text[1]);
}

std::string Message::closeReason() const
{
    return text.size() < 2 ? std::string() : text.substr(2);
}

// Returns the first match or null. The pointer leads into `messages`, so it holds only as long as
// that vector is not changed.
const Message* ConnectionInfo::request(const std::string& methodName) const
{
    for (const Message& message : messages)
        if (message.request.valid && message.request.name == methodName)
            return &message;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Answers

Answer Answer::standard()
{
    // A default-built Answer is the standard one; the other makers switch isStandard off, and
    // onMessage() branches on that flag.
    return Answer();
}

// With an empty list onMessage() still records the request but sends nothing.
Answer Answer::none()
{
    return texts({});
}

Answer Answer::text(std::string message)
{
    return texts({std::move(message)});
}

// Gives the same messages for each request, whatever it contains; they go out in order, one text
// frame each.
Answer Answer::texts(std::vector<std::string> messages)
{
    Answer answer;
    answer.isStandard = false;
    answer.maker = [messages = std::move(messages)](const Request&) { return messages; };
    return answer;
}

// An empty string from `make` means no answer, so an empty text frame can be sent only through
// texts().
Answer Answer::from(std::function<std::string(const Request&)> make)
{
    Answer answer;
    answer.isStandard = false;
    answer.maker = [make = std::move(make)](const Request& request) {
        std::string text = make(request);
        return text.empty() ? std::vector<std::string>() : std::vector<std::string>{std::move(text)};
    };
    return answer;
}

// Works on a copy and leaves the original Answer as it was. On a standard answer the delay also
// applies, unless the late share in onMessage() replaces it.
Answer Answer::after(std::chrono::milliseconds delay) const
{
    Answer answer = *this;
    answer.answerDelay = delay;
    return answer;
}

// ---------------------------------------------------------------------------
// One open WebSocket connection. Only its own thread receives on it; sends
// come from that thread, the delayed-answer thread and test threads, one at
// a time. The descriptor is closed only by the connection's own thread, and
// never while another thread sends on it or shuts it down.

class FakeMmiServer::Live
{
public:
    Live(int connectionId, const Poco::Net::WebSocket& webSocket, const Poco::Net::StreamSocket& tcp)
        : id(connectionId), ws(webSocket), raw(tcp)
    {
    }

    // Holds the lock over the whole list, so that a pong or a delayed answer cannot slip between
    // the fragments of a message. After a failure the frames before the failing one may already
    // have gone out.
    bool send(const std::vector<OutFrame>& frames)
    {
        std::lock_guard<std::mutex> sending(sendMutex);
        try
        {
            for (const OutFrame& frame : frames)
            {
                const int size = static_cast<int>(frame.payload.size());
                if (ws.sendFrame(frame.payload.data(), size, frame.flags) < size)
                    return false;
            }
            return true;
        }
        catch (const Poco::Exception&)
        {
            return false;
        }
    }

    // Goes past the WebSocket framing, so the bytes may be any part of a frame, such as the
    // results of frameHeader() or maskedFrame(). It shares the lock with send() to keep those
    // bytes together.
    bool sendRaw(const std::string& bytes)
    {
        std::lock_guard<std::mutex> sending(sendMutex);
        try
        {
            return raw.sendBytes(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
        }
        catch (const Poco::Exception&)
        {
            return false;
        }
    }

    // Wakes the connection's thread out of its receive: with `reset` the
    // close that follows sends a TCP reset, otherwise the peer sees an
    // orderly end of stream.
    void wake(bool reset)
    {
        // Takes fdMutex but not sendMutex: a send may be blocked on a client that does not read,
        // and waiting for it here would hold up stop().
        std::lock_guard<std::mutex> fd(fdMutex);
        try
        {
            if (reset)
            {
                // A zero linger turns the later close() into a reset. Only the receiving side is
                // shut down, because shutting down the sending side would first give the peer an
                // orderly end of stream.
                raw.setLinger(true, 0);
                raw.shutdownReceive();
            }
            else
                raw.shutdown();
        }
        catch (const Poco::Exception&)
        {
        }
    }

    // Takes both mutexes, so neither a send nor a wake() can be using the descriptor while it
    // closes. No other method holds the two together, so their order cannot deadlock.
    void close()
    {
        std::lock_guard<std::mutex> sending(sendMutex);
        std::lock_guard<std::mutex> fd(fdMutex);
        try
        {
            raw.close();
        }
        catch (const Poco::Exception&)
        {
        }
    }

    const int id;  // index of its ConnectionInfo
    Poco::Net::WebSocket ws;
    Poco::Net::StreamSocket raw;  // the TCP stream under ws
    // Set before a close frame is sent. A close frame that arrives afterwards counts as the
    // client's reply and ends the connection instead of being answered. Test threads set it while
    // the connection's thread reads it, hence the atomic.
    std::atomic<bool> closeSent{false};

private:
    // sendMutex lets one sender at a time use the stream; fdMutex keeps wake() and close() apart.
    std::mutex sendMutex;
    std::mutex fdMutex;
};

class FakeMmiServer::Handler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit Handler(FakeMmiServer& owner) : server(owner) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        server.serve(request, response);
    }

private:
    FakeMmiServer& server;
};

class FakeMmiServer::HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit HandlerFactory(FakeMmiServer& owner) : server(owner) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // POCO deletes the handler after its request. The reference to the server stays good
        // because stop() waits for the running handlers.
        return new Handler(server);
    }

private:
    FakeMmiServer& server;
};

// ---------------------------------------------------------------------------
// Life cycle

// As many connections as the library makes at most.
const int kMostConnections = 1024;

// Port 0 lets the system choose; listen() stores the chosen number, so later restarts use the same
// port.
FakeMmiServer::FakeMmiServer(std::uint16_t port)
    : boundPort(port), pool("FakeMmiServer", 2, kMostConnections, 60)
{
    delayThread = std::thread([this] { runDelayed(); });
    try
    {
        listen();
    }
    catch (...)
    {
        // The destructor does not run when the constructor throws, and destroying a std::thread
        // that is still joinable ends the program.
        endDelayThread();
        throw;
    }
}

FakeMmiServer::~FakeMmiServer()
{
    // The connection threads have to end first, since they can still queue answers for the delay
    // thread.
    stop();
    endDelayThread();
}

// The flag is set under delayMutex so that runDelayed() cannot miss the notification between
// testing it and going to sleep. Queued answers that are not yet due are not sent. It may run only
// once, because of the join.
void FakeMmiServer::endDelayThread()
{
    {
        std::lock_guard<std::mutex> lock(delayMutex);
        delayQuit = true;
    }
    delayChanged.notify_all();
    delayThread.join();
}

void FakeMmiServer::listen()
{
    // Gives up the port that stopHoldingPort() may have bound; otherwise the bind below could find
    // it taken.
    portHold.reset();
    Poco::Net::ServerSocket socket;
    // Reusing the address lets a restart take the port again while old connections still linger in
    // the system.
    socket.bind(Poco::Net::SocketAddress("127.0.0.1", boundPort), true, false);
    socket.listen(64);
    if (boundPort == 0)
        boundPort = socket.address().port();

    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setKeepAlive(false);
    params->setTimeout(Poco::Timespan(5, 0));  // for a handshake that never comes
    params->setMaxThreads(kMostConnections);
    params->setMaxQueued(64);
    // HTTPServer takes ownership of the factory. It gets the member pool rather than POCO's
    // default one, so that stop() can join exactly these threads.
    httpServer = std::make_unique<Poco::Net::HTTPServer>(new HandlerFactory(*this), pool, socket, params);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set before the server starts, because serve() turns connections away while it is false.
        listening = true;
    }
    httpServer->start();
}

// Does nothing while the server runs. Records and application state from before a stop() are still
// there afterwards.
void FakeMmiServer::start()
{
    if (!running())
        listen();
}

bool FakeMmiServer::running() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return listening;
}

// Ends the threads in order: nothing new registers, queued answers are dropped, receives are
// woken, the accept thread stops, and the handlers run out and are joined. Does nothing when
// already stopped.
void FakeMmiServer::stop()
{
    // Copied so that wake() is called without `mutex`, which the woken threads need in order to
    // unregister in serve().
    std::vector<std::shared_ptr<Live>> open;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!listening)
            return;
        listening = false;  // from here no connection registers
        changed.notify_all();  // held handshakes end
        for (const auto& entry : liveConnections)
            open.push_back(entry.second);
    }
    {
        std::lock_guard<std::mutex> lock(delayMutex);
        delayed.clear();
    }
    for (const auto& live : open)
        live->wake(false);
    {
        // The accept thread looks at its stop flag only between polls of
        // 250 ms; a connection attempt ends its poll at once. A few attempts
        // stay well inside the listen backlog, so none of them blocks.
        std::atomic<bool> stopped{false};
        std::thread waker([this, &stopped] {
            // The limit of 32 attempts compares with the backlog of 64 given in listen().
            for (int attempt = 0; attempt < 32 && !stopped; ++attempt)
            {
                try
                {
                    Poco::Net::StreamSocket(Poco::Net::SocketAddress("127.0.0.1", boundPort));
                }
                catch (const Poco::Exception&)
                {
                }
                std::this_thread::yield();
            }
        });
        httpServer->stop();
        // The waker refers to this local flag, so it has to be joined before the block ends.
        stopped = true;
        waker.join();
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // activeHandlers covers serve() from its first step to its last. A thread that stays in it
        // would make joinAll() below wait without end, so the test program is aborted with a
        // message instead.
        if (!changed.wait_for(lock, kStopBound, [this] { return activeHandlers == 0; }))
        {
            std::fprintf(stderr, "FakeMmiServer: a connection thread did not end within %d s\n",
                         static_cast<int>(kStopBound.count()));
            std::abort();
        }
    }
    // Still needed once the count is zero, since a thread lowers it shortly before it leaves
    // serve().
    pool.joinAll();
    httpServer.reset();
    // Released only now, after the accept thread and the connection threads
    // have been joined: POCO's reference counts are invisible to
    // ThreadSanitizer, which would otherwise take the accept thread's final
    // release of a short connection's socket for a race.
    std::lock_guard<std::mutex> lock(mutex);
    ended.clear();
}

void FakeMmiServer::stopHoldingPort()
{
    stop();
    // Bound without listening, the port refuses every connection, and no
    // other server of the machine (another test's, on an ephemeral port of
    // its own) can be given it meanwhile. Without the address reused when
    // that can be had: a socket that reuses it would not keep others out.
    for (const bool reuse : {false, true})
    {
        try
        {
            auto hold = std::make_unique<Poco::Net::ServerSocket>();
            hold->bind(Poco::Net::SocketAddress("127.0.0.1", boundPort), reuse, false);
            // Kept until listen() lets it go. If neither bind succeeds, the method returns with
            // the server stopped and the port not held.
            portHold = std::move(hold);
            return;
        }
        catch (const Poco::Exception&)
        {
        }
    }
}

// Behaves like a server that lost its state: the next request of an application gets a new
// AppState, with its numbering started over. Connections and records are not touched.
void FakeMmiServer::forgetApplications()
{
    std::lock_guard<std::mutex> lock(mutex);
    apps.clear();
}

bool FakeMmiServer::holdsApplication(const std::string& appId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Looks up with find(), because operator[] would create an entry for an application that was
    // only asked about.
    const auto it = apps.find(appId);
    return it != apps.end() && it->second.created;
}

// Says goodbye before stopping: each open connection gets a close frame and has up to `wait`, in
// total, to end. Those still open then are shut down by stop().
void FakeMmiServer::stopWithDisconnect(std::chrono::milliseconds wait)
{
    std::vector<std::shared_ptr<Live>> open;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& entry : liveConnections)
            open.push_back(entry.second);
    }
    // 0x03e8 is status 1000, a normal closure. The literal is split because the D of "Disconnect"
    // is a hex digit and would otherwise be read as part of the escape before it.
    const std::string payload = std::string("\x03\xe8", 2) + "Disconnect";
    for (const auto& live : open)
    {
        // Set before sending, as the client's reply may reach the connection's thread before
        // send() returns.
        live->closeSent = true;
        live->send({{kFin | kClose, payload}});
    }
    waitForOpenConnections(0, wait);
    stop();
}

// ---------------------------------------------------------------------------
// Connections

void FakeMmiServer::serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Counted before anything else, so that stop() also waits for handshakes that are refused
        // or held.
        ++activeHandlers;
    }
    std::shared_ptr<Live> live;
    try
    {
        // A request that is no WebSocket upgrade, or that comes while stopping, gets 400. Refusal
        // is tested before holding, so a refused connection is not held. A handshake whose wait is
        // ended by stop() gets no answer here.
        if (Poco::icompare(request.get("Upgrade", ""), "websocket") != 0 || !running())
        {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
            response.setContentLength(0);
            response.send();
        }
        else if (refusesConnection())
        {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
            response.setContentLength(0);
            response.send();
        }
        else if (mayAnswerHandshake())
        {
            ConnectionInfo info;
            info.method = request.getMethod();
            info.uri = request.getURI();
            info.version = request.getVersion();
            for (const auto& header : request)
                info.headers.push_back(header);
            // Taken before the handshake, which detaches the socket from the request.
            const Poco::Net::StreamSocket tcp = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
            Poco::Net::WebSocket ws(request, response);  // sends the 101 answer
            ws.setReceiveTimeout(Poco::Timespan(0));     // none: stop() wakes the receive
            ws.setSendTimeout(Poco::Timespan(10, 0));    // a client that stops reading fails a send
            std::lock_guard<std::mutex> lock(mutex);
            // Tested again under the lock: stop() may have run during the handshake, and a
            // connection registered after it took its list would not be woken.
            if (listening)
            {
                // The id is the index into `records`. Ended connections stay in that vector, so
                // the index keeps its meaning.
                info.id = static_cast<int>(records.size());
                live = std::make_shared<Live>(info.id, ws, tcp);
                records.push_back(std::move(info));
                liveConnections[live->id] = live;
                changed.notify_all();
            }
        }
    }
    catch (const Poco::Exception&)
    {
        // A handshake that failed before any answer went out gets 400. Sending that can fail as
        // well when the client has gone, and this is ignored.
        if (!response.sent())
        {
            try
            {
                response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
                response.setContentLength(0);
                response.send();
            }
            catch (const Poco::Exception&)
            {
            }
        }
    }
    if (live)
    {
        receiveLoop(live);
        // Closed before the connection is unregistered below, so a test that sees it gone knows
        // that the descriptor has been closed.
        live->close();
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (live)
    {
        liveConnections.erase(live->id);
        // Keeps the Live, and with it its sockets, until stop() clears the list.
        ended.push_back(live);
        records[live->id].open = false;
    }
    --activeHandlers;
    changed.notify_all();
}

// Counts the refusal as well as reporting it, so the waiting test is woken before the 503 has been
// sent.
bool FakeMmiServer::refusesConnection()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!refuseConnections)
        return false;
    ++refusedConnections;
    changed.notify_all();
    return true;
}

// Holds a handshake while silence is on. Each one notes the release count when it arrives and goes
// on once the count differs, so a release frees those held at that moment and later arrivals are
// held again. The result is false when stop() ended the wait.
bool FakeMmiServer::mayAnswerHandshake()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!silentHandshakes)
        return true;
    const std::uint64_t releases = handshakeReleases;
    ++heldHandshakes;
    changed.notify_all();
    changed.wait(lock, [&] { return handshakeReleases != releases || !listening; });
    --heldHandshakes;
    changed.notify_all();
    return listening;
}

// Runs until the connection fails, the client closes it, or onMessage() returns false. Fragments
// are gathered in `message` until one carries the FIN bit.
void FakeMmiServer::receiveLoop(const std::shared_ptr<Live>& live)
{
    Message message;  // the data message being assembled
    for (;;)
    {
        // A new buffer for each frame, since receiveFrame() adds the payload behind what the
        // buffer already holds.
        Poco::Buffer<char> buffer(0);
        int flags = 0;
        int n = 0;
        try
        {
            n = live->ws.receiveFrame(buffer, flags);
        }
        catch (const Poco::Exception&)
        {
            return;  // reset, shut down by stop() or drop(), or a malformed frame
        }
        // A final frame with no payload also gives a length of 0, but its flags are set; that
        // tells it from the end of the stream.
        if (n <= 0 && flags == 0)
            return;  // the client closed the TCP connection
        const FrameInfo frame{flags, static_cast<std::size_t>(n > 0 ? n : 0)};
        if (frame.opcode() >= kClose)
        {
            // A control frame may come between the fragments of a message.
            Message control;
            control.text.assign(buffer.begin(), frame.size);
            control.frames.push_back(frame);
            if (!onMessage(live, std::move(control)))
                return;
            continue;
        }
        message.text.append(buffer.begin(), frame.size);
        message.frames.push_back(frame);
        if (frame.fin())
        {
            if (!onMessage(live, std::move(message)))
                return;
            // The message was moved from, so a fresh one is needed before the next fragment is
            // appended.
            message = Message();
        }
    }
}

// Changes one record and wakes the waiting tests. `change` runs with `mutex` held, so it must
// neither lock it again nor send.
void FakeMmiServer::record(int id, const std::function<void(ConnectionInfo&)>& change)
{
    std::lock_guard<std::mutex> lock(mutex);
    change(records[id]);
    changed.notify_all();
}

// Handles one whole message; a false result ends the connection. `mutex` is taken in short steps
// and not held while sending, so a slow client does not block the tests.
bool FakeMmiServer::onMessage(const std::shared_ptr<Live>& live, Message message)
{
    const int id = live->id;
    bool registration = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The first message that is not a control frame counts as the registration, whatever its
        // text.
        registration = !records[id].registered && message.opcode() < kClose;
    }

    if (message.isClose())
    {
        // Only the status is echoed, without the reason. A close frame with no payload gets an
        // empty one back.
        const std::string status = message.text.substr(0, 2);
        bool answer = false;
        record(id, [&](ConnectionInfo& info) {
            info.messages.push_back(std::move(message));
            answer = answerCloseFrames;
        });
        if (live->closeSent)
            return false;  // the client's answer to our close
        // With close answers switched off the connection stays open and reading goes on.
        if (!answer)
            return true;
        live->closeSent = true;
        live->send({{kFin | kClose, status}});
        return false;
    }

    if (message.opcode() == kPing)
    {
        // Answered as a server answers: a pong with the same payload.
        const std::string payload = message.text;
        record(id, [&](ConnectionInfo& info) { info.messages.push_back(std::move(message)); });
        live->send({{kFin | kPong, payload}});
        return true;
    }

    if (registration)
    {
        // The registration is kept apart from `messages` and gets no answer. Without the prefix
        // the connection still counts as registered, but `app` is not set.
        record(id, [&](ConnectionInfo& info) {
            info.registered = true;
            if (message.text.compare(0, kRegistrationPrefix.size(), kRegistrationPrefix) == 0)
                info.app = message.text.substr(kRegistrationPrefix.size());
            info.registration = std::move(message);
        });
        return true;
    }

    bool invalidText = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        invalidText = closeOnNonUtf8Text && message.opcode() == kText && !isUtf8(message.text);
    }
    if (invalidText)
    {
        record(id, [&](ConnectionInfo& info) { info.messages.push_back(std::move(message)); });
        live->closeSent = true;
        live->send({{kFin | kClose, std::string("\x03\xef", 2)}});  // 1007: invalid frame payload data
        return false;
    }

    // Pongs and binary messages get this far too. Whatever does not parse as a request is recorded
    // and left unanswered.
    message.request = Request::parse(message.text);
    // A copy, because the message is moved into the record below.
    const Request request = message.request;
    Answer answer;
    // Recording and choosing the answer happen under one lock, so a test that sees the request and
    // then calls setAnswer() affects only later requests.
    record(id, [&](ConnectionInfo& info) {
        info.messages.push_back(std::move(message));
        // Trims in batches instead of on each message: with a limit of 100, the 201st message
        // makes the oldest 101 go and leaves 100. A limit of 0 keeps everything.
        if (recordLimit != 0 && info.messages.size() > 2 * recordLimit)
            info.messages.erase(info.messages.begin(), info.messages.end() - static_cast<std::ptrdiff_t>(recordLimit));
        const auto it = answers.find(request.name);
        if (it != answers.end())
            answer = it->second;
        if (request.valid)
            ++counted.requests;
    });
    if (!request.valid)
        return true;

    std::vector<std::string> texts;
    std::string malformed;
    const std::string query = request.appId + "|" + request.name;
    std::string heldFor;
    if (answer.isStandard)
    {
        std::lock_guard<std::mutex> lock(mutex);
        texts = standardAnswer(request);
        // Requests that get no standard answer do not count towards the shares, so the percentages
        // refer to answers.
        if (!texts.empty())
        {
            const bool fixed = isFixedQuery(request.name);
            LateShare& share = lateShares[fixed ? 1 : 0];
            // A late share replaces a delay set through after().
            if (takesShare(share.percent, share.seen))
            {
                answer.answerDelay = share.delay;
                // Lets the next query of the same name and application bring this answer out
                // early; see releaseHeld().
                if (fixed && share.untilNextQuery)
                    heldFor = query;
                ++counted.late;
            }
            if (takesShare(malformedPercent, malformedSeen))
            {
                // Sent in addition to the proper answer, not in its place, and ahead of it.
                malformed = malformedText(request);
                ++counted.malformed;
            }
            ++counted.answered;
        }
    }
    else
    {
        try
        {
            // Called without `mutex`, so the maker may itself use the server's methods. If it
            // throws, the request stays unanswered.
            texts = answer.maker(request);
        }
        catch (const std::exception& e)
        {
            std::cerr << "FakeMmiServer: the answer to " << request.name << " threw: " << e.what() << std::endl;
        }
    }
    if (texts.empty())
        return true;
    // An answer held since the previous query goes out before the one to this query. A query that
    // gets no answer does not reach this line and releases nothing.
    releaseHeld(query);
    if (!malformed.empty())
        live->send({{kFin | kText, malformed}});
    if (answer.answerDelay.count() > 0)
    {
        {
            std::lock_guard<std::mutex> lock(delayMutex);
            delayed.emplace(std::chrono::steady_clock::now() + answer.answerDelay,
                            Delayed{live, std::move(texts), std::move(heldFor)});
        }
        // The new entry may be due before the one the delay thread is waiting for.
        delayChanged.notify_all();
        return true;
    }
    for (const std::string& text : texts)
        live->send({{kFin | kText, text}});
    return true;
}

// The caller must hold `mutex`, as this reads and changes the application's state. An unknown
// application gets its entry here. An empty result means that no answer is sent.
std::vector<std::string> FakeMmiServer::standardAnswer(const Request& request)
{
    AppState& app = apps[request.appId];
    const std::string& method = request.name;
    const std::string& appId = request.appId;
    if (method == "GetCreatedWindowId")
        return {createdWindowId(appId, app.nextWindowId++)};
    // Reports the WndId of the last CREATEWINDOW, not the last number handed out by
    // GetCreatedWindowId.
    if (method == "GetLastWindowId")
        return {lastWindowId(appId, app.lastWindowId)};
    if (method == "CheckApplicationCreated")
        return {applicationCreated(appId, app.created ? 1 : 0)};
    if (method == "GetApplicationFocus")
    {
        ++app.focusQueries;
        // With alternating focus the first query gets true, the second false, the third true;
        // otherwise the answer is always true.
        return {applicationFocus(appId, !alternatingFocus || app.focusQueries % 2 == 1)};
    }
    if (method == "GetItemInfo")
        return {itemInfo("{\"item\": {" + member("name", jsonString(request.field("ItemName"))) + "," +
                         member("WndId", jsonString(request.field("WndId"))) + "}}")};
    if (method == "GetCreatedDocId")
        return {createdDocId(appId, app.nextDocId++)};
    if (method == "ResetAllData" || method == "OPENDOC" || method == "CLOSEDOC")
        return {};

    // These requests change the state and then go on to the ACK below. A WndId that is missing or
    // not a number is stored as 0.
    if (method == "CREATEWINDOW")
        app.lastWindowId = std::atoi(request.field("WndId").c_str());
    else if (method == "CREATEAPPWITHTITLE")
        app.created = true;
    else if (method == "DESTROYAPPLICATION")
        app.created = false;
    // The ACK repeats the WndId only when the request has one and its method is not among the
    // windowless ones.
    if (C_WindowlessAcks::isWindowlessAck(method) || !request.has("WndId"))
        return {ack(method, appId)};
    return {ack(method, appId, request.field("WndId"))};
}

// Spreads the chosen cases evenly and without chance, so a run can be repeated. `seen` grows only
// while the share is above zero.
bool FakeMmiServer::takesShare(unsigned percent, std::uint64_t& seen)
{
    if (percent == 0)
        return false;
    // True whenever the whole part of seen * percent / 100 moves on. At 30 percent the fourth case
    // is the first taken (90 / 100 = 0, then 120 / 100 = 1), followed by the seventh and the
    // tenth.
    const std::uint64_t before = seen++ * percent / 100;
    return seen * percent / 100 != before;
}

std::string FakeMmiServer::malformedText(const Request& request) const
{
    // A different kind each time, in turn: each reaches another branch of
    // the client's reading of server messages.
    static const char* const shapes[] = {
        "ACK|{\"method\": {\"name\": ",                                // JSON cut short
        "Unknown|{\"method\": {\"name\": \"Unknown\",\"appId\": %s}}",   // a type no one waits for
        "ACK|{\"other\": 1}",                                           // no method object
        "ACK|[1, 2",                                                    // not an object, and cut
        "no separator at all",
    };
    // The caller raises the counter after this call, so the shapes come in their listed order and
    // start over after the fifth.
    std::string text = shapes[counted.malformed % (sizeof shapes / sizeof shapes[0])];
    // Only one shape has the placeholder; jsonString() supplies the quotes around the id.
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, jsonString(request.appId));
    return text;
}

// Sends queued answers when they fall due. After each wait it starts again from the first entry,
// because the queue may meanwhile have gained an earlier one or been cleared by stop().
void FakeMmiServer::runDelayed()
{
    std::unique_lock<std::mutex> lock(delayMutex);
    while (!delayQuit)
    {
        if (delayed.empty())
        {
            delayChanged.wait(lock);
            continue;
        }
        const auto first = delayed.begin();
        const auto due = first->first;  // a copy: stop() may erase the entry while this waits
        if (std::chrono::steady_clock::now() < due)
        {
            delayChanged.wait_until(lock, due);
            continue;
        }
        // Taken out of the queue before the lock is released, so releaseHeld() cannot send the
        // same answer a second time.
        const Delayed answer = std::move(first->second);
        delayed.erase(first);
        // Sending can block until the send timeout, and connection threads need this lock to queue
        // their own answers.
        lock.unlock();
        for (const std::string& text : answer.texts)
            answer.connection->send({{kFin | kText, text}});
        lock.lock();
    }
}

// Sends a held answer as soon as its query is repeated, so the client receives the old answer just
// after asking again. At most one entry goes per call. Entries not held have an empty `heldFor`,
// which cannot match because a query contains a bar.
void FakeMmiServer::releaseHeld(const std::string& query)
{
    Delayed held;
    {
        std::lock_guard<std::mutex> lock(delayMutex);
        const auto it = std::find_if(delayed.begin(), delayed.end(),
                                     [&](const auto& entry) { return entry.second.heldFor == query; });
        if (it == delayed.end())
            return;
        held = std::move(it->second);
        delayed.erase(it);
    }
    for (const std::string& text : held.texts)
        held.connection->send({{kFin | kText, text}});
}

// ---------------------------------------------------------------------------
// Answers and options

void FakeMmiServer::setAnswer(const std::string& method, Answer answer)
{
    // Applies to this method name for all applications, from the next recorded request on.
    std::lock_guard<std::mutex> lock(mutex);
    answers[method] = std::move(answer);
}

// Takes a whole client message and runs the same code as a received one, so it changes state too:
// a GetCreatedWindowId uses up a number. Nothing is recorded, counted or sent.
std::vector<std::string> FakeMmiServer::standardAnswerTo(const std::string& text)
{
    const Request request = Request::parse(text);
    if (!request.valid)
        return {};
    std::lock_guard<std::mutex> lock(mutex);
    return standardAnswer(request);
}

void FakeMmiServer::resetAnswer(const std::string& method)
{
    std::lock_guard<std::mutex> lock(mutex);
    answers.erase(method);
}

void FakeMmiServer::resetAnswers()
{
    std::lock_guard<std::mutex> lock(mutex);
    answers.clear();
}

void FakeMmiServer::setAnswerCloseFrames(bool answer)
{
    std::lock_guard<std::mutex> lock(mutex);
    answerCloseFrames = answer;
}

void FakeMmiServer::setCloseOnNonUtf8Text(bool close)
{
    std::lock_guard<std::mutex> lock(mutex);
    closeOnNonUtf8Text = close;
}

// Affects handshakes that arrive later. Switching it off does not free those already held; that
// takes releaseHandshakes() or stop().
void FakeMmiServer::setSilentHandshakes(bool silent)
{
    std::lock_guard<std::mutex> lock(mutex);
    silentHandshakes = silent;
}

void FakeMmiServer::releaseHandshakes()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++handshakeReleases;
    changed.notify_all();
}

void FakeMmiServer::setRefuseConnections(bool refuse)
{
    std::lock_guard<std::mutex> lock(mutex);
    refuseConnections = refuse;
}

std::size_t FakeMmiServer::refusedConnectionCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return refusedConnections;
}

bool FakeMmiServer::waitForRefusedConnections(std::size_t n, std::chrono::milliseconds timeout) const
{
    // The condition may read the counter directly because waitUntil() holds `mutex`. Refusals only
    // add up, so "at least n" is enough.
    return waitUntil([&](const std::vector<ConnectionInfo>&) { return refusedConnections >= n; }, timeout);
}

std::size_t FakeMmiServer::heldHandshakeCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return heldHandshakes;
}

bool FakeMmiServer::waitForHeldHandshakes(std::size_t n, std::chrono::milliseconds timeout) const
{
    // Compares for equality, since this count falls again; waiting for 0 shows that all held
    // handshakes have gone on.
    return waitUntil([&](const std::vector<ConnectionInfo>&) { return heldHandshakes == n; }, timeout);
}

void FakeMmiServer::setLateAnswers(Family family, unsigned percent, std::chrono::milliseconds delay,
                                   bool untilNextQuery)
{
    std::lock_guard<std::mutex> lock(mutex);
    LateShare& share = lateShares[family == Family::fixedQueries ? 1 : 0];
    share.percent = percent;
    share.delay = delay;
    share.untilNextQuery = untilNextQuery;
    // Starting the count over makes the pattern of late answers the same after each call.
    share.seen = 0;
}

void FakeMmiServer::setMalformedAnswers(unsigned percent)
{
    std::lock_guard<std::mutex> lock(mutex);
    malformedPercent = percent;
    malformedSeen = 0;
}

void FakeMmiServer::setRecordLimit(std::size_t limit)
{
    std::lock_guard<std::mutex> lock(mutex);
    recordLimit = limit;
}

// Numbers the reports separately for each application, window and kind: events for window 3 are
// named "event3_1", "event3_2" and so on. Returns the number, or 0 when nothing was sent. Calls
// for the same three must come one at a time, since the number is read and stored in separate
// locked steps.
long FakeMmiServer::pushNextReport(const std::string& app, int window, ReportKind kind)
{
    const bool action = kind == ReportKind::userAction;
    const std::string item = (action ? "action" : "event") + std::to_string(window) + "_";
    const std::string key = app + "|" + item;
    long seq = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        seq = reportSeqs[key] + 1;
    }
    const std::string name = item + std::to_string(seq);
    // Sent without `mutex`, which push() takes itself. A failed push leaves the stored number as
    // it was, so the sequence has no gaps.
    if (!push(app, action ? userAction(app, window, name) : event(app, window, name, "Click", "Button")))
        return 0;
    std::lock_guard<std::mutex> lock(mutex);
    reportSeqs[key] = seq;
    ++(action ? counted.userActions : counted.events);
    return seq;
}

FakeMmiServer::Counters FakeMmiServer::counters() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return counted;
}

FakeMmiServer::Numbers FakeMmiServer::numbers(const std::string& appId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = apps.find(appId);
    if (it == apps.end())
        return {};
    // The counters hold the next number to give, so one less is the last one given.
    return {it->second.nextWindowId - 1, it->second.nextDocId - 1, it->second.focusQueries};
}

void FakeMmiServer::setAlternatingFocus(bool alternate)
{
    std::lock_guard<std::mutex> lock(mutex);
    alternatingFocus = alternate;
}

// The time that sending methods wait for an application to connect, and that drop() and
// closePlainly() wait for the end.
void FakeMmiServer::setConnectionWait(std::chrono::milliseconds wait)
{
    std::lock_guard<std::mutex> lock(mutex);
    connectionWaitTime = wait;
}

std::chrono::milliseconds FakeMmiServer::connectionWait() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return connectionWaitTime;
}

// ---------------------------------------------------------------------------
// Sending

const ConnectionInfo* FakeMmiServer::findOpen(const std::string& app) const
{
    // Searched from the newest, so after a reconnect the new connection is found even if the old
    // one has not ended yet. The caller must hold `mutex` and may use the pointer only that long,
    // since a new connection can move the records.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->open && it->registered && it->app == app)
            return &*it;
    return nullptr;
}

// Waits for the application to register, so a test may push right after starting its client. The
// shared pointer remains usable after the lock is released, even if the connection ends.
std::shared_ptr<FakeMmiServer::Live> FakeMmiServer::liveConnection(const std::string& app) const
{
    std::unique_lock<std::mutex> lock(mutex);
    const ConnectionInfo* info = nullptr;
    changed.wait_for(lock, connectionWaitTime, [&] { return (info = findOpen(app)) != nullptr; });
    if (!info)
        return nullptr;
    const auto it = liveConnections.find(info->id);
    return it == liveConnections.end() ? nullptr : it->second;
}

// Splits the text into frames of `frameSize` bytes, with the frames in `between` placed after each
// fragment but the last. With size 0, or a text that fits, one frame is sent and `between` is not
// used. True means the frames were written, not that the client has handled them.
bool FakeMmiServer::push(const std::string& app, const std::string& text, std::size_t frameSize,
                         const std::vector<OutFrame>& between)
{
    if (frameSize == 0 || text.size() <= frameSize)
        return pushFrames(app, {{kFin | kText, text}});
    std::vector<OutFrame> frames;
    for (std::size_t offset = 0; offset < text.size(); offset += frameSize)
    {
        const bool last = offset + frameSize >= text.size();
        // The first fragment has the text opcode, later ones opcode 0 for continuation, and the
        // last one the FIN bit: 10 bytes at size 4 give the flags 0x01, 0x00 and 0x80.
        frames.push_back({(last ? kFin : 0) | (offset == 0 ? kText : 0), text.substr(offset, frameSize)});
        if (!last)
            frames.insert(frames.end(), between.begin(), between.end());
    }
    return pushFrames(app, frames);
}

bool FakeMmiServer::pushFrames(const std::string& app, const std::vector<OutFrame>& frames)
{
    const auto live = liveConnection(app);
    return live && live->send(frames);
}

// A negative status sends an empty payload and drops the reason; otherwise the status goes first,
// high byte first. The connection is not ended here but when the client's reply or its disconnect
// reaches receiveLoop().
bool FakeMmiServer::pushClose(const std::string& app, const std::string& reason, int status)
{
    const auto live = liveConnection(app);
    if (!live)
        return false;
    std::string payload;
    if (status >= 0)
        payload = std::string{static_cast<char>((status >> 8) & 0xff), static_cast<char>(status & 0xff)} + reason;
    live->closeSent = true;
    return live->send({{kFin | kClose, payload}});
}

bool FakeMmiServer::pushRaw(const std::string& app, const std::string& bytes)
{
    const auto live = liveConnection(app);
    return live && live->sendRaw(bytes);
}

bool FakeMmiServer::drop(const std::string& app)
{
    return end(app, true);
}

bool FakeMmiServer::closePlainly(const std::string& app)
{
    return end(app, false);
}

// Ends the TCP connection without a close frame, then waits until serve() has marked the record
// closed. False means that no connection was found or that it did not end in time.
bool FakeMmiServer::end(const std::string& app, bool reset)
{
    const auto live = liveConnection(app);
    if (!live)
        return false;
    live->wake(reset);
    return waitUntil([&](const std::vector<ConnectionInfo>& all) { return !all[live->id].open; }, connectionWait());
}

// ---------------------------------------------------------------------------
// Reading what was received

std::vector<ConnectionInfo> FakeMmiServer::connections() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // A copy, so the caller can read it without the lock while the connections go on.
    return records;
}

// Joins the messages of all the application's connections, ended ones too, in the order they
// connected. Control frames are included, registrations are not, and a record limit may have
// removed the oldest.
std::vector<Message> FakeMmiServer::messages(const std::string& app) const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Message> all;
    for (const ConnectionInfo& info : records)
        if (info.registered && info.app == app)
            all.insert(all.end(), info.messages.begin(), info.messages.end());
    return all;
}

std::size_t FakeMmiServer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return records.size();
}

std::size_t FakeMmiServer::openConnectionCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Includes connections that have not registered an application yet.
    return liveConnections.size();
}

// Runs the condition under `mutex`, so it may read members directly but must not call methods that
// lock. It is tested again only when `changed` is notified or time runs out, so code that changes
// awaited state has to notify.
bool FakeMmiServer::waitUntil(const std::function<bool(const std::vector<ConnectionInfo>&)>& condition,
                              std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return condition(records); });
}

bool FakeMmiServer::waitForConnections(std::size_t n, std::chrono::milliseconds timeout) const
{
    // Counts each connection ever registered by serve(), ended ones too, unlike
    // waitForOpenConnections().
    return waitUntil([n](const std::vector<ConnectionInfo>& all) { return all.size() >= n; }, timeout);
}

bool FakeMmiServer::waitForOpenConnections(std::size_t n, std::chrono::milliseconds timeout) const
{
    return waitUntil([&](const std::vector<ConnectionInfo>&) { return liveConnections.size() == n; }, timeout);
}

bool FakeMmiServer::waitForRegistration(const std::string& app, std::chrono::milliseconds timeout) const
{
    return waitUntil([&](const std::vector<ConnectionInfo>&) { return findOpen(app) != nullptr; }, timeout);
}

bool FakeMmiServer::waitForDisconnect(const std::string& app, std::chrono::milliseconds timeout) const
{
    // Also true at once when the application has not connected at all.
    return waitUntil([&](const std::vector<ConnectionInfo>&) { return findOpen(app) == nullptr; }, timeout);
}

// Returns the first `count` matches, or fewer when the time runs out, so the caller has to check
// the size. `match` runs with `mutex` held.
std::vector<Message> FakeMmiServer::waitForMessages(const std::string& app,
                                                    const std::function<bool(const Message&)>& match,
                                                    std::size_t count, std::chrono::milliseconds timeout) const
{
    std::vector<Message> found;
    waitUntil(
        [&](const std::vector<ConnectionInfo>& all) {
            // Searches from the beginning on each wake, since a record limit may have removed
            // messages in between.
            found.clear();
            for (const ConnectionInfo& info : all)
                if (info.registered && info.app == app)
                    for (const Message& message : info.messages)
                        if (found.size() < count && match(message))
                            found.push_back(message);
            return found.size() >= count;
        },
        timeout);
    return found;
}

std::optional<Message> FakeMmiServer::waitForMessage(const std::string& app,
                                                     const std::function<bool(const Message&)>& match,
                                                     std::chrono::milliseconds timeout) const
{
    auto found = waitForMessages(app, match, 1, timeout);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

std::optional<Message> FakeMmiServer::waitForRequest(const std::string& app, const std::string& method,
                                                     std::chrono::milliseconds timeout) const
{
    return waitForMessage(
        app, [&](const Message& m) { return m.request.valid && m.request.name == method; }, timeout);
}

// ---------------------------------------------------------------------------
// Message texts

std::string FakeMmiServer::jsonString(const std::string& text)
{
    static const char* const hex = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += {'\\', c};
        else if (byte < 0x20)
            out += std::string("\\u00") + hex[byte >> 4] + hex[byte & 0x0f];
        else
            out += c;
    }
    return out + "\"";
}

std::string FakeMmiServer::ack(const std::string& method, const std::string& appId)
{
    return "ACK|{\"method\": {" + member("name", jsonString(method)) + "," + member("appId", jsonString(appId)) + "}}";
}

// Here the WndId is a JSON string, while the reports and query answers below carry it as a number.
std::string FakeMmiServer::ack(const std::string& method, const std::string& appId, const std::string& wndId)
{
    return "ACK|{\"method\": {" + member("name", jsonString(method)) + "," + member("appId", jsonString(appId)) + "," +
           member("WndId", jsonString(wndId)) + "}}";
}

std::string FakeMmiServer::userAction(const std::string& appId, int wndId, const std::string& item)
{
    return serverMessage("UserAction", member("appId", jsonString(appId)) + "," +
                                           member("WndId", std::to_string(wndId)) + "," +
                                           member("ItemName", jsonString(item)));
}

std::string FakeMmiServer::event(const std::string& appId, int wndId, const std::string& item,
                                 const std::string& eventType, const std::string& objectType)
{
    return serverMessage("Event", member("appId", jsonString(appId)) + "," + member("WndId", std::to_string(wndId)) +
                                      "," + member("ItemName", jsonString(item)) + "," +
                                      member("EventType", jsonString(eventType)) + "," +
                                      member("ObjectType", jsonString(objectType)));
}

std::string FakeMmiServer::createdWindowId(const std::string& appId, int wndId)
{
    return serverMessage("GetCreatedWindowId",
                         member("appId", jsonString(appId)) + "," + member("WndId", std::to_string(wndId)));
}

std::string FakeMmiServer::lastWindowId(const std::string& appId, int wndId)
{
    return serverMessage("GetLastWindowId",
                         member("appId", jsonString(appId)) + "," + member("WndId", std::to_string(wndId)));
}

// Written as the number 0 or 1, unlike the focus answer, which is a JSON boolean.
std::string FakeMmiServer::applicationCreated(const std::string& appId, int isAppCreated)
{
    return serverMessage("CheckApplicationCreated",
                         member("appId", jsonString(appId)) + "," + member("isAppCreated", std::to_string(isAppCreated)));
}

std::string FakeMmiServer::applicationFocus(const std::string& appId, bool hasFocus)
{
    return serverMessage("GetApplicationFocus",
                         member("appId", jsonString(appId)) + "," + member("bHasFocus", hasFocus ? "true" : "false"));
}

std::string FakeMmiServer::createdDocId(const std::string& appId, int docId)
{
    return serverMessage("GetCreatedDocId",
                         member("appId", jsonString(appId)) + "," + member("docId", std::to_string(docId)));
}

std::string FakeMmiServer::canClose(const std::string& value)
{
    return serverMessage("CanClose", member("CANCLOSE", jsonString(value)));
}

// Builds an unmasked header: lengths under 126 fit the second byte, up to 0xffff they follow the
// marker 126 in two bytes, and above that the marker 127 in eight, high byte first. So 300 gives
// 0x7e 0x01 0x2c after the flags. No payload is involved, so a test can announce a length it does
// not send.
std::string FakeMmiServer::frameHeader(int flags, std::size_t length)
{
    std::string header(1, static_cast<char>(flags));
    int lengthBytes = 0;
    if (length < 126)
        header += static_cast<char>(length);
    else if (length <= 0xffff)
    {
        header += static_cast<char>(126);
        lengthBytes = 2;
    }
    else
    {
        header += static_cast<char>(127);
        lengthBytes = 8;
    }
    // Does nothing for short lengths, where lengthBytes is 0. The 64-bit cast makes the shift by
    // 56 valid whatever the width of size_t.
    for (int i = lengthBytes - 1; i >= 0; --i)
        header += static_cast<char>((static_cast<std::uint64_t>(length) >> (8 * i)) & 0xff);
    return header;
}

// Builds a frame masked the way clients send theirs: the mask bit, the key, then the payload
// combined with the key bytes in turn. `key` needs at least four bytes; further ones are ignored.
std::string FakeMmiServer::maskedFrame(int flags, const std::string& payload, const std::string& key)
{
    std::string bytes = frameHeader(flags, payload.size());
    // The mask bit shares the second byte with the length or its marker, so it is added after the
    // header is built: 0x7e becomes 0xfe.
    bytes[1] = static_cast<char>(bytes[1] | 0x80);
    bytes += key.substr(0, 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        bytes += static_cast<char>(payload[i] ^ key[i % 4]);
    return bytes;
}

} // namespace qvztest
