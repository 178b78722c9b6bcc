/*
 * Runs a TCP server whose connections each hold a pool thread from admission to end, and routes
 * the one HTTP request of each to a page file, the state, a command or a WebSocket. Library
 * sockets hand complete messages to the processor and get its answers; page sockets hand commands
 * to operatorControl. admit, settle, awaitRegistration and release move a connection through the
 * admission table, which admittedMutex guards and the watch thread checks for missed deadlines.
 * stop depends on that table too: it shuts the sockets down and waits until the entries are
 * released.
 */
#include "C_Server.h"

#include "C_OrderedJsonHandler.h"
#include "C_PageFiles.h"
#include "C_Text.h"

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>

namespace mmisim {

namespace {

const std::string kRegistrationPrefix = "QVZIZUdad_";
// How long a stop waits for the hosts to close after the close frames.
const std::chrono::milliseconds kCloseWait(1000);
// How long a stop waits for the connection threads once their sockets are
// shut down; beyond it something is badly wrong and the program ends.
const std::chrono::seconds kThreadsBound(10);
// How long a connection waits for its peer to close once its last close
// frame is out.
const std::chrono::milliseconds kCloseDrain(5000);
// What a page command may hold.
const std::streamsize kMaxCommand = 1024 * 1024;
// Threads beyond the limits of the connection kinds, for plain requests.
const int kSpareThreads = 32;
// How often the deadlines are looked at.
const std::chrono::milliseconds kWatchPeriod(100);

// Poco asks the factory for a handler for the request and deletes it afterwards, so it holds
// nothing but the reference to the server.
class Handler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit Handler(C_Server& owner) : server(owner) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        server.handle(request, response);
    }

private:
    C_Server& server;
};

class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit HandlerFactory(C_Server& owner) : server(owner) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new Handler(server);
    }

private:
    C_Server& server;
};

// One accepted connection: an HTTP request (keep-alive is off), perhaps
// upgraded, known to the server from before its header is read to its end.
class AdmittedConnection : public Poco::Net::HTTPServerConnection
{
public:
    AdmittedConnection(const Poco::Net::StreamSocket& socket, const Poco::Net::HTTPServerParams::Ptr& params,
                       const Poco::Net::HTTPRequestHandlerFactory::Ptr& factory, C_Server& owner)
        : HTTPServerConnection(socket, params, factory), server(owner), ticket(owner.admit(socket))
    {
    }
    // Released here and not at the end of run(), so that the entry also goes when run() is left by
    // an exception or never reached. stop waits for these entries to go.
    ~AdmittedConnection() override { server.release(ticket); }
    void run() override
    {
        // Handlers run on this thread inside run(), so the thread-local ticket tells handle and
        // the methods it calls which entry is theirs. It is cleared afterwards, as the pool gives
        // the thread to other connections.
        C_Server::currentTicket = ticket;
        HTTPServerConnection::run();
        C_Server::currentTicket = 0;
    }

private:
    C_Server& server;
    const int ticket;
};

class AdmittedConnectionFactory : public Poco::Net::TCPServerConnectionFactory
{
public:
    AdmittedConnectionFactory(Poco::Net::HTTPServerParams::Ptr serverParams, C_Server& owner)
        : params(std::move(serverParams)), handlers(new HandlerFactory(owner)), server(owner)
    {
    }
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override
    {
        return new AdmittedConnection(socket, params, handlers, server);
    }

private:
    Poco::Net::HTTPServerParams::Ptr params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr handlers;
    C_Server& server;
};

void sendPlain(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
               const std::string& body, const std::string& type = "text/plain; charset=utf-8")
{
    // A failure may come after an answer or a WebSocket handshake has gone out; a second HTTP
    // answer would then land in the middle of the stream.
    if (response.sent())
        return;
    response.setStatusAndReason(status);
    response.setContentType(type);
    response.set("Cache-Control", "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.setContentLength(static_cast<std::streamsize>(body.size()));
    response.send() << body;
}

bool isLoopback(const std::string& address)
{
    Poco::Net::IPAddress ip;
    return Poco::Net::IPAddress::tryParse(address, ip) && ip.isLoopback();
}

// "host" of "host:port" or "[v6]:port".
std::string hostName(const std::string& hostHeader)
{
    if (!hostHeader.empty() && hostHeader[0] == '[')
    {
        // For "[ab]:80" the bracket closes at 3 and characters 1 and 2 give "ab". Cutting at the
        // first colon, as is done below, would break an IPv6 address. A bracket that is never
        // closed gives an empty name.
        const std::size_t end = hostHeader.find(']');
        return end == std::string::npos ? std::string() : hostHeader.substr(1, end - 1);
    }
    return hostHeader.substr(0, hostHeader.find(':'));
}

// Whether `request` is an opening handshake a WebSocket server may accept:
// a GET over HTTP/1.1 with a key of 16 bytes in base64 and version 13.
// When not, the refusal is sent.
bool acceptableHandshake(const Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    if (request.getMethod() != Poco::Net::HTTPRequest::HTTP_GET)
    {
        response.set("Allow", "GET");
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED, "a WebSocket opens with a GET\n");
        return false;
    }
    if (request.getVersion() != Poco::Net::HTTPMessage::HTTP_1_1)
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "a WebSocket opens over HTTP/1.1\n");
        return false;
    }
    if (request.get("Sec-WebSocket-Version", "") != "13")
    {
        response.set("Sec-WebSocket-Version", "13");
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_UPGRADE_REQUIRED, "WebSocket version 13 only\n");
        return false;
    }
    // 16 bytes in base64: 22 characters of the alphabet, then "==".
    const std::string key = request.get("Sec-WebSocket-Key", "");
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The first character outside the alphabet must be the one at 22, where the padding starts; an
    // earlier one makes the key invalid. 16 bytes are 128 bits, and 21 characters of 6 bits would
    // hold only 126.
    if (key.size() != 24 || key.compare(22, 2, "==") != 0 || key.find_first_not_of(alphabet) != 22)
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST,
                  "Sec-WebSocket-Key must be 16 bytes in base64\n");
        return false;
    }
    return true;
}

// One frame read from a connection; pings are answered and pongs skipped
// on the way, so the caller sees data and close frames only. Every frame
// is checked before its payload is read: one the protocol forbids, or one
// above `maxPayload`, is not read further and ends the connection.
struct Frame
{
    enum class Outcome
    {
        Data,        // a text, binary or continuation frame
        Close,       // a close frame; `payload` holds its status and reason
        PeerClosed,  // the TCP connection ended
        Refused,     // a frame to fail the connection for: `status` and why in `payload`
        Failed       // reset, shut down by a stop, or ended inside a frame; `payload` says why
    };
    // The default covers the early returns of readOneFrame that set no outcome: a frame cut short
    // is a failure unless something else was established.
    Outcome outcome = Outcome::Failed;
    int opcode = 0;
    bool fin = false;
    int status = 0;
    std::string payload;
};

Frame refusedFrame(int status, std::string why)
{
    Frame frame;
    frame.outcome = Frame::Outcome::Refused;
    frame.status = status;
    frame.payload = std::move(why);
    return frame;
}

Frame readOneFrame(C_Connection& connection, std::size_t maxPayload)
{
    Frame frame;
    unsigned char header[8];
    if (!connection.receiveExactly(reinterpret_cast<char*>(header), 2))
    {
        frame.outcome = Frame::Outcome::PeerClosed;
        return frame;
    }
    // In the first byte 0x80 marks the last frame of a message, 0x70 the reserved bits and the low
    // four bits the opcode, whose 0x08 bit marks control frames: 0x81 is a whole text message,
    // 0x89 a ping.
    frame.fin = (header[0] & 0x80) != 0;
    frame.opcode = header[0] & 0x0f;
    const bool control = (frame.opcode & 0x08) != 0;
    if ((header[0] & 0x70) != 0)
        return refusedFrame(1002, "a frame with reserved bits set");
    if ((frame.opcode > 0x2 && frame.opcode < 0x8) || frame.opcode > 0xa)
        return refusedFrame(1002, "a frame with the reserved opcode " + std::to_string(frame.opcode));
    if ((header[1] & 0x80) == 0)
        return refusedFrame(1002, "an unmasked frame");
    if (control && !frame.fin)
        return refusedFrame(1002, "a fragmented control frame");
    std::uint64_t length = header[1] & 0x7f;
    // A length of 126 or 127 says that the real one follows in 2 or 8 bytes, highest first: a
    // second byte of 0xFE gives 126, and 0x01 0x00 after it make 256. The same buffer takes them,
    // as the first two bytes have been evaluated by then.
    const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extra > 0)
    {
        if (!connection.receiveExactly(reinterpret_cast<char*>(header), extra))
            return frame;
        length = 0;
        for (std::size_t i = 0; i < extra; ++i)
            length = (length << 8) | header[i];
        if ((length >> 63) != 0)
            return refusedFrame(1002, "a frame length with its top bit set");
    }
    if (control && length > 125)
        return refusedFrame(1002, "a control frame above 125 bytes");
    // Checked before the resize below, so that a length the peer merely claims takes no memory.
    if (length > maxPayload)
        return refusedFrame(1009, "a frame of " + std::to_string(length) + " bytes, above " +
                                      std::to_string(maxPayload));
    if (!connection.holdFrame(length))
        return refusedFrame(1009, "a frame of " + std::to_string(length) +
                                      " bytes while the messages being received hold all their room");
    unsigned char mask[4];
    frame.payload.resize(static_cast<std::size_t>(length));
    // The mask precedes the payload. An empty payload passes through here too: element 0 of an
    // empty string is its terminator, and no payload byte is asked for.
    if (!connection.receiveExactly(reinterpret_cast<char*>(mask), 4) ||
        !connection.receiveExactly(&frame.payload[0], frame.payload.size()))
    {
        frame.payload = "the connection ended inside a frame";
        return frame;
    }
    // Byte i is masked with byte i modulo 4 of the mask, so the sixth byte (i = 5) goes with
    // mask[1].
    for (std::size_t i = 0; i < frame.payload.size(); ++i)
        frame.payload[i] = static_cast<char>(frame.payload[i] ^ mask[i % 4]);
    frame.outcome = frame.opcode == Poco::Net::WebSocket::FRAME_OP_CLOSE ? Frame::Outcome::Close
                                                                        : Frame::Outcome::Data;
    return frame;
}

// `unanswered` hears of each ping whose pong did not go out at once (held
// while the connection is frozen, say).
Frame readFrame(C_Connection& connection, std::size_t maxPayload,
                const std::function<void(const std::string& ping, C_Connection::Sent pong)>& unanswered = nullptr)
{
    for (;;)
    {
        Frame frame;
        // A reset, a time-out or a shutdown by stop surfaces as an exception. Turned into a Failed
        // frame it reaches the callers as an ordinary outcome, so the clean-up after their loops
        // still runs.
        try
        {
            frame = readOneFrame(connection, maxPayload);
        }
        catch (const Poco::Exception& e)
        {
            frame.outcome = Frame::Outcome::Failed;
            frame.payload = e.displayText();
        }
        if (frame.outcome == Frame::Outcome::Data && frame.opcode == Poco::Net::WebSocket::FRAME_OP_PING)
        {
            // The pong carries the ping's own payload, as the protocol asks. Control frames may
            // arrive between the fragments of a message; handled here, they do not disturb the
            // callers' record of which message is open.
            const C_Connection::Sent pong = connection.sendPong(frame.payload);
            if (pong != C_Connection::Sent::Out && unanswered)
                unanswered(frame.payload, pong);
        }
        else if (!(frame.outcome == Frame::Outcome::Data && frame.opcode == Poco::Net::WebSocket::FRAME_OP_PONG))
            return frame;
    }
}

// The status a close frame's payload carries, 1005 for none; 1002 when the
// payload cannot be a close frame's (one byte, a status no endpoint may
// send) and 1007 when its reason is not UTF-8.
int closeStatus(const std::string& payload, bool& valid)
{
    valid = true;
    if (payload.empty())
        return 1005;
    // Highest byte first: 0x03 0xE8 is 3 * 256 + 232 = 1000. A single byte yields 0, which none of
    // the ranges below admits.
    const int status = payload.size() >= 2 ? ((static_cast<unsigned char>(payload[0]) << 8) |
                                              static_cast<unsigned char>(payload[1]))
                                           : 0;
    // 1004 to 1006 and everything from 1015 to 2999 fall outside; 1005 and 1006 are for reporting
    // only and must not travel in a frame.
    const bool known = (status >= 1000 && status <= 1003) || (status >= 1007 && status <= 1014) ||
                       (status >= 3000 && status <= 4999);
    if (payload.size() < 2 || !known)
    {
        valid = false;
        return 1002;
    }
    if (!C_Text::isUtf8(payload.substr(2)))
    {
        valid = false;
        return 1007;
    }
    return status;
}

// Once the close frame is out: the server's side of the TCP connection is
// shut, then what the peer still sends is read and dropped until it closes
// or a moment passes, so that no unread data turns the close into a reset
// that could lose the close frame on the way.
void drainAfterClose(C_Connection& connection)
{
    connection.shutdownSend();
    const auto until = std::chrono::steady_clock::now() + kCloseDrain;
    char sink[16384];
    try
    {
        // The time left is worked out anew for each read, so that a peer that keeps sending cannot
        // stretch the wait beyond kCloseDrain. A rest below 1 ms becomes 0 and ends the loop; as a
        // receive time-out, 0 would mean waiting without end.
        for (auto left = kCloseDrain; left.count() > 0;
             left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()))
        {
            connection.socket.setReceiveTimeout(Poco::Timespan(static_cast<long>(left.count()) * 1000));
            if (connection.receiveSome(sink, sizeof sink) == 0)
                return;
        }
    }
    catch (const Poco::Exception&)
    {
        // A time-out, a reset or a stop: the connection ends anyway.
    }
}

// Ends a connection the peer broke the protocol on with `status`.
void failConnection(C_Connection& connection, int status, const std::string& reason)
{
    connection.sendClose(status, reason);
    drainAfterClose(connection);
}

} // namespace

// An open connection keeps its thread until it ends, so the pool needs room for the pending
// connections, the applications and the pages at once; with fewer threads, new connections would
// have to wait for another one to end.
C_Server::C_Server(C_ServerOptions serverOptions)
    : options(std::move(serverOptions)),
      incoming(options.maxUnfinishedBytes),
      log(options.printTraffic),
      processor(state),
      operatorControl(state, registry, log),
      hub([this] { return snapshot(); }, log),
      delayed([this](const std::shared_ptr<C_Connection>& connection, const std::string& app,
                     const std::vector<std::string>& texts) { sendAnswers(connection, app, texts); }),
      pool("mmi-sim", 2, options.maxPending + options.maxApplications + options.maxPages + kSpareThreads)
{
    // The model and the log both report to the hub, which fetches its picture through snapshot().
    // The listeners are set before start(), while no connection thread exists yet.
    state.setListener([this] { hub.changed(); });
    log.setListener([this] { hub.changed(); });
}

C_Server::~C_Server()
{
    // Does nothing when the server was never started or has been stopped already; otherwise the
    // hosts are told "Disconnect".
    stop(true);
}

void C_Server::start()
{
    Poco::Net::ServerSocket socket;
    socket.bind(Poco::Net::SocketAddress(options.address, options.port), true, false);
    socket.listen(64);
    // Read back from the socket, as port 0 lets the system choose one.
    boundPort = socket.address().port();
    if (!isLoopback(socket.address().host().toString()))
        std::cerr << "mmi-sim: WARN listening on " << socket.address().toString()
                  << ", which is not a loopback address: other machines can drive every application" << std::endl;

    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setKeepAlive(false);
    params->setTimeout(Poco::Timespan(10, 0));  // each read; the watch bounds the whole header
    params->setMaxThreads(pool.capacity());
    params->setMaxQueued(64);
    params->setThreadIdleTime(Poco::Timespan(1, 0));  // an idle thread sees a stop within it
    // The TCP server owns the factory given here and deletes it; the pool stays this object's and
    // must outlive the TCP server.
    tcpServer = std::make_unique<Poco::Net::TCPServer>(new AdmittedConnectionFactory(params, *this), pool, socket,
                                                       params);
    tcpServer->start();
    watcher = std::thread([this] { watch(); });
}

thread_local int C_Server::currentTicket = 0;

int C_Server::admit(const Poco::Net::StreamSocket& socket)
{
    // One lock covers the count, the displacement and the new entry, so two connections arriving
    // together cannot both take the last place.
    std::lock_guard<std::mutex> lock(admittedMutex);
    const int ticket = nextTicket++;
    if (stopping)
    {
        Poco::Net::StreamSocket(socket).shutdown();
        return ticket;  // unknown: its request fails at once
    }
    std::size_t pending = 0;
    auto oldest = admitted.end();
    for (auto it = admitted.begin(); it != admitted.end(); ++it)
        if (it->second.pending)
        {
            ++pending;
            if (oldest == admitted.end() || it->second.since < oldest->second.since)
                oldest = it;
        }
    if (pending >= static_cast<std::size_t>(options.maxPending) && oldest != admitted.end())
    {
        // The oldest pending connection makes room: a peer that holds many
        // idle connections then displaces its own, not a host that is
        // about to register.
        oldest->second.pending = false;
        // The entry stopped being pending above although its thread may take a while to end;
        // otherwise the next arrival would count it and pick it again. Neither branch applies to
        // an upgraded connection whose reference watch() has already taken back: it was sent its
        // close frame, and the close wait ends it.
        if (oldest->second.webSocket)
            oldest->second.webSocket->end(false);
        else if (!oldest->second.upgraded)
            oldest->second.socket.shutdown();
        // Warned once per surge. With a limit of 10 the warning comes at 10 pending and is armed
        // again when an arrival finds 8 or fewer, so that a count hovering at the limit does not
        // repeat it.
        if (!displacing)
            std::cerr << "mmi-sim: WARN " << options.maxPending
                      << " connections are pending (no header yet or no registration): the oldest are dropped"
                      << std::endl;
        displacing = true;
    }
    else if (pending + 1 < static_cast<std::size_t>(options.maxPending))
        displacing = false;
    admitted[ticket] = {socket, std::chrono::steady_clock::now(), true, false, nullptr};
    return ticket;
}

void C_Server::release(int ticket)
{
    {
        std::lock_guard<std::mutex> lock(admittedMutex);
        admitted.erase(ticket);
    }
    // stop waits for the table to become empty; watch is woken as well, but its condition makes it
    // wait on.
    admittedChanged.notify_all();
}

void C_Server::settle(int ticket, bool upgrading)
{
    std::lock_guard<std::mutex> lock(admittedMutex);
    const auto it = admitted.find(ticket);
    if (it == admitted.end())
        return;
    it->second.pending = false;
    // Once set it stays: from the upgrade on, the socket belongs to the C_Connection, and endAll
    // and watch must not shut it down behind its back.
    it->second.upgraded = it->second.upgraded || upgrading;
    it->second.webSocket.reset();
}

void C_Server::awaitRegistration(int ticket, const std::shared_ptr<C_Connection>& connection)
{
    std::lock_guard<std::mutex> lock(admittedMutex);
    const auto it = admitted.find(ticket);
    if (it == admitted.end())
        return;
    // Pending a second time, with a fresh start, so that the time spent on the header is not taken
    // from registrationWait.
    it->second.pending = true;
    it->second.since = std::chrono::steady_clock::now();
    it->second.webSocket = connection;
}

void C_Server::endAll()
{
    // Open WebSockets are ended through their C_Connection, the connections not upgraded by their
    // bare socket. stop calls this repeatedly, which is why a socket that is already shut down is
    // no error here.
    for (const auto kind : {C_ConnectionRegistry::Kind::Library, C_ConnectionRegistry::Kind::Page})
        for (const auto& connection : registry.all(kind))
            connection->end(false);
    std::lock_guard<std::mutex> lock(admittedMutex);
    for (auto& entry : admitted)
        if (!entry.second.upgraded)
        {
            try
            {
                entry.second.socket.shutdown();
            }
            catch (const Poco::Exception&)
            {
                // Already shut down or reset: its thread ends anyway.
            }
        }
}

void C_Server::watch()
{
    std::unique_lock<std::mutex> lock(admittedMutex);
    while (!stopping)
    {
        admittedChanged.wait_for(lock, kWatchPeriod, [this] { return stopping.load(); });
        const auto now = std::chrono::steady_clock::now();
        // Gathered under the lock and closed after it: a send can block up to its time-out, and
        // meanwhile admit, settle and release need the mutex.
        std::vector<std::shared_ptr<C_Connection>> unregistered;
        for (auto& entry : admitted)
        {
            Admitted& a = entry.second;
            if (!a.pending)
                continue;
            if (a.webSocket && now - a.since >= options.registrationWait)
            {
                unregistered.push_back(a.webSocket);
                a.webSocket.reset();  // once; the close wait ends it if the peer does not answer
            }
            else if (!a.webSocket && !a.upgraded && now - a.since >= options.headerWait)
            {
                a.pending = false;
                try
                {
                    a.socket.shutdown();
                }
                catch (const Poco::Exception&)
                {
                    // Already reset: its thread ends anyway.
                }
            }
        }
        lock.unlock();
        for (const auto& connection : unregistered)
        {
            log.add(connection->id, "", C_TrafficLog::Direction::Note,
                    "no registration within " + std::to_string(options.registrationWait.count()) + " ms; closed");
            connection->sendClose(1008, "Registration expected");
        }
        // This covers close frames sent by other threads as well as those sent just above: a peer
        // that does not answer within closeWait is cut off.
        for (const auto kind : {C_ConnectionRegistry::Kind::Library, C_ConnectionRegistry::Kind::Page})
            for (const auto& connection : registry.all(kind))
                if (connection->closeOverdue(options.closeWait))
                    connection->end(false);
        // wait_for expects the mutex to be held, and the table must not be walked without it.
        lock.lock();
    }
}

void C_Server::stop(bool disconnect)
{
    // The exchange lets only one caller through: a later call, such as the destructor's after an
    // explicit stop, returns at once.
    if (!tcpServer || stopping.exchange(true))
        return;
    // A notification sent just before watch() begins to wait would be missed; the wait then ends
    // after kWatchPeriod at the latest.
    admittedChanged.notify_all();
    watcher.join();
    registry.close();
    const std::string reason = disconnect ? "Disconnect" : "Server stopping";
    // Hosts first get a close frame and up to kCloseWait to answer it, so that they can learn the
    // reason before the sockets are cut.
    for (const auto& connection : registry.all(C_ConnectionRegistry::Kind::Library))
    {
        log.add(connection->id, "", C_TrafficLog::Direction::Note, "server stops: close frame \"" + reason + "\"");
        connection->sendClose(1001, reason);
    }
    registry.waitUntilNone(C_ConnectionRegistry::Kind::Library, kCloseWait);
    // Every connection's socket is shut down, whatever it is doing: a
    // request header trickling in, an upgrade, a close never answered.
    endAll();
    hub.stop();
    delayed.stop();
    tcpServer->stop();
    const auto bound = std::chrono::steady_clock::now() + kThreadsBound;
    // Waits in steps of kWatchPeriod until each AdmittedConnection has released its ticket. After
    // kThreadsBound the program is aborted, since returning would let the server be destroyed
    // while a thread still uses it.
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(admittedMutex);
            if (admittedChanged.wait_for(lock, kWatchPeriod, [this] { return admitted.empty(); }))
                break;
        }
        if (std::chrono::steady_clock::now() >= bound)
        {
            std::cerr << "mmi-sim: a connection thread did not end within " << kThreadsBound.count() << " s"
                      << std::endl;
            std::abort();
        }
        endAll();  // one that was accepted meanwhile
    }
    // Only threads that ended their connection are left: they see the stop
    // within their idle time.
    pool.joinAll();
    // Last, as the pool's threads run code of the TCP server until they are joined.
    tcpServer.reset();
}

C_StateSnapshot C_Server::snapshot() const
{
    C_StateSnapshot taken;
    // The connections are listed inside the same read, so that they and the model belong to one
    // moment. stateText turns the copy into JSON only after the lock is released, which keeps the
    // lock short.
    state.read([&] {
        taken = state.snapshot();
        taken.connections = registry.toState();
    });
    return taken;
}

std::string C_Server::stateText() const
{
    return snapshot().whole(true).toJson();
}

bool C_Server::allowedHost(const Poco::Net::HTTPServerRequest& request) const
{
    if (!request.has("Host"))
        return false;
    const std::string name = hostName(request.getHost());
    Poco::Net::IPAddress ip;
    // A literal address passes whatever it is, since no name is involved. A name that merely
    // resolves to this machine is refused unless it is listed, so a web page loaded under a
    // foreign name cannot use the server as its own.
    if (Poco::icompare(name, "localhost") == 0 || Poco::Net::IPAddress::tryParse(name, ip))
        return true;
    for (const std::string& allowed : options.allowedHosts)
        if (Poco::icompare(name, allowed) == 0)
            return true;
    return false;
}

bool C_Server::fromOwnPage(const Poco::Net::HTTPServerRequest& request) const
{
    if (!request.has("Origin") || !allowedHost(request))
        return false;
    const std::string origin = request.get("Origin");
    const std::string host = request.getHost();
    // With the Host "localhost:8080" only http or https followed by exactly that text passes;
    // another port on the same machine is another origin.
    return origin == "http://" + host || origin == "https://" + host;
}

void C_Server::handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // The header has been read, so its deadline no longer applies and a new arrival cannot
    // displace this connection.
    settle(currentTicket, false);
    try
    {
        // On every answer: the page is never framed, and no answer is read
        // as another type than it says.
        response.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
        response.set("X-Frame-Options", "DENY");
        response.set("X-Content-Type-Options", "nosniff");
        // Takes the path without the query. A URI that cannot be parsed throws and is answered
        // with 400 at the end of this method.
        const std::string path = Poco::URI(request.getURI()).getPath();
        if (request.getVersion() != Poco::Net::HTTPMessage::HTTP_1_0 &&
            request.getVersion() != Poco::Net::HTTPMessage::HTTP_1_1)
        {
            response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
            sendPlain(response, Poco::Net::HTTPResponse::HTTP_VERSION_NOT_SUPPORTED, "HTTP/1.0 or HTTP/1.1 only\n");
        }
        else if (!allowedHost(request))
            sendPlain(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN,
                      "this server answers to localhost, its addresses and the names of --allowed-host only\n");
        else if (path == "/ws")
            serveLibrary(request, response);
        else if (path == "/page/socket")
            servePage(request, response);
        else if (path == "/state" && request.getMethod() == "GET")
            sendPlain(response, Poco::Net::HTTPResponse::HTTP_OK, stateText(), "application/json");
        else if (path == "/control")
            serveControl(request, response);
        else if (path == "/" || path == "/page")
        {
            // Redirected to the form with the closing slash, so that relative links in the page
            // resolve below /page/.
            response.redirect("/page/");
        }
        else if (C_Text::startsWith(path, "/page/") && request.getMethod() == "GET")
        {
            // The six characters of "/page/" are cut off, so "/page/a.js" asks for "a.js". The
            // name is only looked up among the C_PageFile entries.
            const std::string name = path == "/page/" ? "index.html" : path.substr(6);
            const C_PageFile* file = C_PageFile::find(name);
            if (file)
                sendPlain(response, Poco::Net::HTTPResponse::HTTP_OK, std::string(file->body, file->size),
                          file->contentType);
            else
                sendPlain(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "not found\n");
        }
        else
            sendPlain(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "not found\n");
    }
    catch (const Poco::Exception& e)
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, e.displayText() + "\n");
    }
    catch (const std::exception& e)
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, std::string(e.what()) + "\n");
    }
}

void C_Server::serveControl(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    if (request.getMethod() != "POST")
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED, "POST a command\n");
        return;
    }
    // A request without an Origin passes, as command-line tools send none. Browsers add one to a
    // POST from another site, and then it must be that of the server's own page.
    if (request.has("Origin") && !fromOwnPage(request))
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "foreign origin\n");
        return;
    }
    std::string body;
    Poco::StreamCopier::copyToString(request.stream(), body, static_cast<std::size_t>(kMaxCommand));
    const std::optional<C_JsonNode> command = C_OrderedJsonHandler::parse(body);
    const std::string error = command ? operatorControl.execute(*command) : "the command is not JSON";
    if (error.empty())
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_OK, "{\"ok\":true}", "application/json");
    else
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST,
                  "{\"ok\":false,\"error\":" + C_JsonNode::quote(error) + "}", "application/json");
}

std::shared_ptr<C_Connection> C_Server::upgrade(Poco::Net::HTTPServerRequest& request,
                                               Poco::Net::HTTPServerResponse& response,
                                               C_ConnectionRegistry::Kind kind, std::size_t maxPayload)
{
    if (stopping)
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "stopping\n");
        return nullptr;
    }
    // Pages are limited here, but applications only when they register: the name, under which a
    // connection may supersede an earlier one, is not known before.
    if (kind == C_ConnectionRegistry::Kind::Page &&
        registry.count(kind) >= static_cast<std::size_t>(options.maxPages))
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE,
                  std::to_string(options.maxPages) + " page sockets are open already\n");
        return nullptr;
    }
    // The refusals of this method come before the handshake, while the peer still expects an HTTP
    // answer.
    if (!acceptableHandshake(request, response))
        return nullptr;
    // Taken before the handshake, which detaches the socket from the request.
    auto& requestImpl = static_cast<Poco::Net::HTTPServerRequestImpl&>(request);
    const Poco::Net::StreamSocket tcp = requestImpl.socket();
    // What the peer sent behind its handshake is read by the connection
    // itself, frame by frame, so it is taken from the session here.
    Poco::Buffer<char> early(0);
    requestImpl.session().drainBuffer(early);
    settle(currentTicket, true);  // its socket is the connection's from here
    Poco::Net::WebSocket socket(request, response);
    socket.setReceiveTimeout(Poco::Timespan(0));  // none: a stop shuts the socket down
    socket.setSendTimeout(Poco::Timespan(10, 0));  // a peer that stops reading fails a send
    socket.setMaxPayloadSize(static_cast<int>(maxPayload));
    std::shared_ptr<C_Connection> connection = registry.open(socket, tcp, kind);
    // The connection must have these bytes before its first read, or the frames would be read out
    // of order. When the registry opens no connection, the null goes on to the caller, which then
    // returns without serving anything.
    if (connection)
        connection->setEarlyBytes(std::string(early.begin(), early.size()));
    return connection;
}

void C_Server::serveLibrary(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // Browsers send an Origin with a WebSocket upgrade, so its presence alone marks a web page.
    if (request.has("Origin"))
    {
        std::cerr << "mmi-sim: WARN refused a /ws upgrade with the Origin " << request.get("Origin") << std::endl;
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN,
                  "/ws is for the library; web pages have no access\n");
        return;
    }
    const std::shared_ptr<C_Connection> connection =
        upgrade(request, response, C_ConnectionRegistry::Kind::Library, kMaxMessage);
    if (!connection)
        return;
    awaitRegistration(currentTicket, connection);
    connection->setBudget(&incoming);
    log.add(connection->id, "", C_TrafficLog::Direction::Note, "library connection from " +
                                                                   request.clientAddress().toString());
    // Returns when the connection has ended, whether by a close, a refusal or a failure, so the
    // clean-up below serves all these cases.
    receiveLibrary(connection);
    connection->close();
    registry.remove(connection->id);
    state.change([] {});  // the page shows the connection gone
}

void C_Server::receiveLibrary(const std::shared_ptr<C_Connection>& connection)
{
    // `app` stays empty until registration and then names the application for each request. inText
    // and inBinary tell which kind of fragmented message is open; at most one of them is true.
    std::string app;
    bool registered = false;
    std::string message;
    bool inBinary = false;
    bool inText = false;
    const auto refuse = [&](int status, const std::string& why) {
        state.change([&] { state.warn(app, why + "; the connection is closed with " + std::to_string(status)); });
        failConnection(*connection, status, status == 1009 ? "Message too big" : "Protocol error");
    };
    // Called only for a pong that did not go out at once, so ordinary pings leave no trace in the
    // log.
    const auto notePing = [&](const std::string& ping, C_Connection::Sent pong) {
        log.addSent(connection->id, app, pong, C_TrafficLog::pong(ping));
    };
    for (;;)
    {
        const Frame frame = readFrame(*connection, kMaxMessage, notePing);
        if (frame.outcome == Frame::Outcome::Refused)
        {
            refuse(frame.status, frame.payload);
            return;
        }
        if (frame.outcome == Frame::Outcome::Failed)
        {
            if (!stopping)
                log.add(connection->id, app, C_TrafficLog::Direction::Note, "connection ended: " + frame.payload);
            return;
        }
        if (frame.outcome == Frame::Outcome::PeerClosed)
        {
            log.add(connection->id, app, C_TrafficLog::Direction::Note, "connection closed by the host");
            return;
        }
        const std::string& payload = frame.payload;
        if (frame.outcome == Frame::Outcome::Close)
        {
            // The server closed first: this is the host's answer, and a second close frame must
            // not follow.
            if (connection->closeSent())
                log.add(connection->id, app, C_TrafficLog::Direction::Note, "close answered by the host");
            else
            {
                // Answered at once with the host's own status: the library
                // waits a second at most for it. A status no endpoint may
                // send is answered with 1002 (1007 for a reason that is not
                // UTF-8).
                bool valid = true;
                const int status = closeStatus(payload, valid);
                if (!valid)
                {
                    refuse(status, "a close frame that is not one a host may send");
                    return;
                }
                // 1005 means that the host gave no status and may not itself be sent, so 1000
                // takes its place.
                connection->sendClose(status == 1005 ? 1000 : status, "");
                log.add(connection->id, app, C_TrafficLog::Direction::Note,
                        "close frame " + std::to_string(status) + " from the host, answered");
                drainAfterClose(*connection);
            }
            return;
        }
        const int opcode = frame.opcode;
        const bool fin = frame.fin;
        const bool continuation = opcode == Poco::Net::WebSocket::FRAME_OP_CONT;
        // A continuation is right exactly when a message is open. A text frame without fin opens
        // one; the next data frame must then be a continuation, and the one with fin closes the
        // message.
        if (continuation != (inText || inBinary))
        {
            refuse(1002, continuation ? "a continuation frame with no message begun"
                                      : "a message began before the last one ended");
            return;
        }
        const bool binary = opcode == Poco::Net::WebSocket::FRAME_OP_BINARY || (continuation && inBinary);
        // Kept up even after a close frame is out, since the frames still read have to pass the
        // check above.
        inText = !fin && !binary;
        inBinary = !fin && binary;
        // Once a close frame is out, nothing more is read as a request:
        // the connection ends when the host answers it.
        if (connection->closeSent())
        {
            message.clear();
            continue;
        }
        if (binary)
        {
            // Only the first frame of a message has this opcode, so a binary message in several
            // frames is warned of once.
            if (opcode == Poco::Net::WebSocket::FRAME_OP_BINARY)
                state.change([&] { state.warn(app, "a binary message was ignored"); });
            continue;
        }
        message += payload;
        // readFrame bounds a single frame; this bounds the sum of a message's fragments.
        if (message.size() > kMaxMessage)
        {
            refuse(1009, "a message above " + std::to_string(kMaxMessage) + " bytes");
            return;
        }
        // An unfinished message is counted with all its bytes so far, a finished one with 0, since
        // it is no longer being received.
        if (!connection->holdFrame(payload.size()) || !connection->holdMessage(fin ? 0 : message.size()))
        {
            refuse(1009, "a message of " + std::to_string(message.size()) +
                             " bytes so far while the messages being received hold all their room");
            return;
        }
        if (!fin)
            continue;
        const std::string text = std::move(message);
        // A moved-from string has no defined content, and the next message must start from an
        // empty one.
        message.clear();
        if (text.empty())
        {
            state.change([&] { state.warn(app, "an empty message was ignored"); });
            continue;
        }
        // Until a registration succeeds, a message is taken as an attempt at one. After a refusal
        // the close frame is out, and the closeSent() test above drops what follows.
        if (!registered)
        {
            if (!C_Text::startsWith(text, kRegistrationPrefix))
            {
                log.add(connection->id, "", C_TrafficLog::Direction::In, text);
                state.change([&] {
                    state.warn("", "a connection began with " + C_Text::shortened(text, 100) +
                                       " instead of \"" + kRegistrationPrefix + "\" + name; closed");
                });
                connection->sendClose(1008, "Registration expected");
                continue;  // until the host answers the close frame
            }
            const std::string raw = text.substr(kRegistrationPrefix.size());
            const std::string name = C_Text::readable(raw);
            int superseded = -1;
            if (registry.registerApp(connection->id, name, static_cast<std::size_t>(options.maxApplications),
                                     superseded) == C_ConnectionRegistry::Registration::Full)
            {
                log.add(connection->id, "", C_TrafficLog::Direction::In, text);
                state.change([&] {
                    state.warn("", "a registration as \"" + C_Text::shortened(name, 100) + "\" beyond the " +
                                       std::to_string(options.maxApplications) + " applications; closed");
                });
                connection->sendClose(1008, "Too many applications");
                continue;  // until the host answers the close frame
            }
            // The registration deadline is off from here, and new arrivals can no longer displace
            // the connection.
            settle(currentTicket, true);
            app = name;
            connection->setLatin1(!C_Text::isUtf8(raw));
            registered = true;
            log.add(connection->id, app, C_TrafficLog::Direction::In, text);
            log.add(connection->id, app, C_TrafficLog::Direction::Note,
                    superseded < 0 ? "registered as \"" + app + "\""
                                   : "registered as \"" + app + "\", superseding connection #" +
                                         std::to_string(superseded));
            state.change([&] { state.app(app); });
            continue;
        }
        log.add(connection->id, app, C_TrafficLog::Direction::In, text);
        // Requests are worked off on this receiving thread, one after another, so the next is read
        // only when this one's immediate answers have been dealt with.
        const C_Reply reply = processor.process(app, text);
        if (reply.latin1)
            connection->setLatin1(true);
        answer(connection, app, reply);
    }
}

void C_Server::answer(const std::shared_ptr<C_Connection>& connection, const std::string& app, const C_Reply& reply)
{
    if (!reply.note.empty())
        log.add(connection->id, app, C_TrafficLog::Direction::Note, reply.method + ": " + reply.note);
    if (reply.texts.empty())
        return;
    // A scheduled answer comes back to sendAnswers later, through the callback given in the
    // constructor. The receiving loop does not wait for it, so answers to later requests may go
    // out first.
    if (reply.delayMs > 0)
        delayed.schedule(connection, app, reply.texts, std::chrono::milliseconds(reply.delayMs));
    else
        sendAnswers(connection, app, reply.texts);
}

void C_Server::sendAnswers(const std::shared_ptr<C_Connection>& connection, const std::string& app,
                           const std::vector<std::string>& texts)
{
    // The send runs first, as an argument, so the log gets its outcome along with the text. That
    // outcome does not decide whether the next text is tried.
    for (const std::string& text : texts)
        log.addSent(connection->id, app, connection->send(text), text);
}

void C_Server::servePage(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // Stricter than serveControl: a missing Origin is refused too, since a browser sends one when
    // it opens a WebSocket.
    if (!fromOwnPage(request))
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "the page socket is for the page only\n");
        return;
    }
    const std::shared_ptr<C_Connection> connection =
        upgrade(request, response, C_ConnectionRegistry::Kind::Page, static_cast<std::size_t>(kMaxCommand));
    if (!connection)
        return;
    hub.add(connection);
    receivePage(connection);
    // Ended before its sending thread is joined: a send blocked on a page
    // that stopped reading ends with it.
    connection->end(false);
    hub.remove(connection->id);
    connection->close();
    registry.remove(connection->id);
}

void C_Server::receivePage(const std::shared_ptr<C_Connection>& connection)
{
    std::string message;
    // One flag tells that a message is open, the other that it is binary. A binary message is
    // followed to its last frame but dropped without an answer.
    bool inMessage = false;
    bool inBinary = false;
    for (;;)
    {
        const Frame frame = readFrame(*connection, static_cast<std::size_t>(kMaxCommand));
        if (frame.outcome == Frame::Outcome::Refused)
        {
            failConnection(*connection, frame.status, frame.status == 1009 ? "Message too big" : "Protocol error");
            return;
        }
        if (frame.outcome != Frame::Outcome::Data)
        {
            // A connection that ended without a close frame leaves `valid` true and passes both
            // branches below: there is no one left to answer.
            bool valid = true;
            const int status = frame.outcome == Frame::Outcome::Close ? closeStatus(frame.payload, valid) : 0;
            if (!valid)
                failConnection(*connection, status, "Protocol error");
            else if (frame.outcome == Frame::Outcome::Close)
            {
                connection->sendClose(status == 1005 ? 1000 : status, "");
                drainAfterClose(*connection);
            }
            return;
        }
        if ((frame.opcode == Poco::Net::WebSocket::FRAME_OP_CONT) != inMessage)
        {
            failConnection(*connection, 1002, "Protocol error");
            return;
        }
        inMessage = !frame.fin;
        const bool binary = frame.opcode == Poco::Net::WebSocket::FRAME_OP_BINARY ||
                            (frame.opcode == Poco::Net::WebSocket::FRAME_OP_CONT && inBinary);
        inBinary = binary && !frame.fin;
        if (binary)
            continue;
        message += frame.payload;
        if (message.size() > static_cast<std::size_t>(kMaxCommand))
        {
            failConnection(*connection, 1009, "Message too big");
            return;
        }
        if (!frame.fin)
            continue;
        const std::optional<C_JsonNode> command = C_OrderedJsonHandler::parse(message);
        message.clear();
        const std::string error = command ? operatorControl.execute(*command) : "the command is not JSON";
        // Sent back so that the page can match the result to its command; empty when the text was
        // not JSON.
        const std::string tag = command ? command->memberText("tag") : std::string();
        connection->send("{\"kind\":\"result\",\"tag\":" + C_JsonNode::quote(tag) +
                         ",\"ok\":" + (error.empty() ? "true" : "false") + ",\"error\":" + C_JsonNode::quote(error) +
                         "}");
    }
}

} // namespace mmisim
