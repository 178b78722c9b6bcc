/*
 * Serves the library's and the page's web sockets, the page files and the control requests over
 * one HTTP server. handle() picks the service by path and runs on a pool thread; for a web socket
 * it stays there until the connection ends. Library messages are joined from frames, go through
 * registration first and then to the request processor, and their answers return on the same
 * connection. Changes of the model or the log wake the hub, which updates the pages. stop() ends
 * the sockets first and then waits for the threads that used them.
 */
#include "C_Server.h"

#include "C_OrderedJsonHandler.h"
#include "C_PageFiles.h"
#include "C_Text.h"

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace mmisim {

namespace {

// The first message on a library connection must be this text followed directly by the
// application's name.
const std::string kRegistrationPrefix = "QVZIZUdad_";
// How long a stop waits for the hosts to close after the close frames.
const std::chrono::milliseconds kCloseWait(1000);
// How long a stop waits for the connection threads once their sockets are
// shut down; beyond it something is badly wrong and the program ends.
const std::chrono::seconds kThreadsBound(10);
// What a page command may hold.
const std::streamsize kMaxCommand = 1024 * 1024;

// Made anew for each request and deleted by POCO afterwards; what lasts longer is held by the
// C_Server it refers to.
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

void sendPlain(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
               const std::string& body, const std::string& type = "text/plain; charset=utf-8")
{
    // Lets the error paths of handle() call this at any time: once a response has begun, such as a
    // completed handshake, no second one is written.
    if (response.sent())
        return;
    response.setStatusAndReason(status);
    response.setContentType(type);
    // The state changes all the time, so a browser must not show a stored copy.
    response.set("Cache-Control", "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.setContentLength(static_cast<std::streamsize>(body.size()));
    response.send() << body;
}

bool isLoopback(const std::string& address)
{
    Poco::Net::IPAddress ip;
    // A text that is no IP address counts as not loopback.
    return Poco::Net::IPAddress::tryParse(address, ip) && ip.isLoopback();
}

// "host" of "host:port" or "[v6]:port".
std::string hostName(const std::string& hostHeader)
{
    // The colons of a v6 address are not the port's, hence the brackets decide: "[::1]:8080" gives
    // "::1". A missing closing bracket gives an empty name. Otherwise "localhost:8080" is cut at
    // the colon, and a host without a port stays whole.
    if (!hostHeader.empty() && hostHeader[0] == '[')
    {
        const std::size_t end = hostHeader.find(']');
        return end == std::string::npos ? std::string() : hostHeader.substr(1, end - 1);
    }
    return hostHeader.substr(0, hostHeader.find(':'));
}

// One frame read from a connection; pings are answered and pongs skipped
// on the way, so the caller sees data and close frames only.
struct Frame
{
    enum class Outcome
    {
        Data,        // a text, binary or continuation frame
        Close,       // a close frame; `payload` holds its status and reason
        PeerClosed,  // the TCP connection ended
        Failed       // reset, shut down by a stop, or a malformed frame; `payload` says why
    };
    // Failed from the start, so the catch in readFrame() has only to add the reason.
    Outcome outcome = Outcome::Failed;
    int opcode = 0;
    bool fin = false;
    std::string payload;
};

// Blocks until there is a frame the caller must act on. Exceptions from the socket become an
// outcome, so the receive loops need no handling of their own.
Frame readFrame(C_Connection& connection)
{
    for (;;)
    {
        Frame frame;
        // Fresh on each pass, because receiveFrame() appends to what the buffer already holds.
        Poco::Buffer<char> buffer(0);
        int flags = 0;
        int n = 0;
        try
        {
            n = connection.socket.receiveFrame(buffer, flags);
        }
        catch (const Poco::Exception& e)
        {
            frame.payload = e.displayText();
            return frame;
        }
        frame.opcode = flags & Poco::Net::WebSocket::FRAME_OP_BITMASK;
        frame.fin = (flags & Poco::Net::WebSocket::FRAME_FLAG_FIN) != 0;
        frame.payload.assign(buffer.begin(), static_cast<std::size_t>(n > 0 ? n : 0));
        // Zero bytes alone don't mean the end: an empty text message has n at 0 too, but its flags
        // carry the opcode.
        if (n <= 0 && flags == 0)
            frame.outcome = Frame::Outcome::PeerClosed;
        else if (frame.opcode == Poco::Net::WebSocket::FRAME_OP_CLOSE)
            frame.outcome = Frame::Outcome::Close;
        else if (frame.opcode == Poco::Net::WebSocket::FRAME_OP_PING)
        {
            // The pong must carry the same payload as the ping.
            connection.sendPong(frame.payload);
            continue;
        }
        else if (frame.opcode == Poco::Net::WebSocket::FRAME_OP_PONG)
            continue;
        else
            frame.outcome = Frame::Outcome::Data;
        return frame;
    }
}

} // namespace

// Ties the parts together through callbacks. The hub's thread begins at once but asks for
// stateText() only after a page has been added, which takes a running server.
C_Server::C_Server(C_ServerOptions serverOptions)
    : options(std::move(serverOptions)),
      log(options.printTraffic),
      processor(state),
      operatorControl(state, registry, log),
      hub([this] { return stateText(); }, log),
      delayed([this](const std::shared_ptr<C_Connection>& connection, const std::string& app,
                     const std::vector<std::string>& texts) { sendAnswers(connection, app, texts); }),
      pool("mmi-sim", 2, options.maxThreads)
{
    // Both listeners lead to the hub, so a traffic entry refreshes the pages just as a change of
    // the model does.
    state.setListener([this] { hub.changed(); });
    log.setListener([this] { hub.changed(); });
}

C_Server::~C_Server()
{
    // Does nothing when stop() was already called or the server never started.
    stop(true);
}

void C_Server::start()
{
    Poco::Net::ServerSocket socket;
    socket.bind(Poco::Net::SocketAddress(options.address, options.port), true, false);
    socket.listen(64);
    // Read back from the socket, because with port 0 the system chooses a free one.
    boundPort = socket.address().port();
    if (!isLoopback(socket.address().host().toString()))
        std::cerr << "mmi-sim: WARN listening on " << socket.address().toString()
                  << ", which is not a loopback address: other machines can drive every application" << std::endl;

    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    // One request per connection, so that no pool thread sits idle waiting for a second request.
    params->setKeepAlive(false);
    params->setTimeout(Poco::Timespan(10, 0));  // a handshake that never comes
    // Each open web socket occupies a thread for its whole life, so this also bounds how many
    // hosts and pages can be connected at once.
    params->setMaxThreads(options.maxThreads);
    params->setMaxQueued(64);
    httpServer = std::make_unique<Poco::Net::HTTPServer>(new HandlerFactory(*this), pool, socket, params);
    httpServer->start();
}

// Closes in stages: hosts get a close frame and a short time to answer, then the remaining sockets
// are ended, then the helper threads, the HTTP server and the pool threads follow. The order
// matters, as threads blocked in a read or send come free only once their sockets are down.
void C_Server::stop(bool disconnect)
{
    // The exchange lets one caller through; a second one returns at once without waiting for the
    // first to finish.
    if (!httpServer || stopping.exchange(true))
        return;
    registry.close();
    const std::string reason = disconnect ? "Disconnect" : "Server stopping";
    for (const auto& connection : registry.all(C_ConnectionRegistry::Kind::Library))
    {
        log.add(connection->id, "", C_TrafficLog::Direction::Note, "server stops: close frame \"" + reason + "\"");
        // Status 1001 means that the endpoint is going away.
        connection->sendClose(1001, reason);
    }
    registry.waitUntilNone(C_ConnectionRegistry::Kind::Library, kCloseWait);
    for (const auto kind : {C_ConnectionRegistry::Kind::Library, C_ConnectionRegistry::Kind::Page})
        for (const auto& connection : registry.all(kind))
            connection->end(false);
    hub.stop();
    delayed.stop();
    httpServer->stop();
    {
        // Counts calls still inside handle(), including those that serve a web socket.
        std::unique_lock<std::mutex> lock(activeMutex);
        if (!activeChanged.wait_for(lock, kThreadsBound, [this] { return active == 0; }))
        {
            std::cerr << "mmi-sim: a connection thread did not end within " << kThreadsBound.count() << " s"
                      << std::endl;
            // Those threads use this object; going on to destroy it under them would be worse than
            // ending the program.
            std::abort();
        }
    }
    // A thread still has to notify activeChanged after the count has reached 0. Joining the pool
    // lets it finish before the members can go.
    pool.joinAll();
    httpServer.reset();
}

// Gives the model and the connections as one JSON text, both for GET /state and for the hub's
// updates, so a page and a tool see the same form. It is called from connection threads as well as
// from the hub's thread.
std::string C_Server::stateText() const
{
    std::string text;
    state.read([&] {
        // Built and written out within the read, so the text shows the model at a single moment.
        C_JsonNode root = state.toState();
        root.add("connections", registry.toState());
        text = root.toJson();
    });
    return text;
}

bool C_Server::fromOwnPage(const Poco::Net::HTTPServerRequest& request)
{
    const std::string host = request.getHost();
    if (!request.has("Origin") || request.get("Origin") != "http://" + host)
        return false;
    const std::string name = hostName(host);
    Poco::Net::IPAddress ip;
    // A matching pair is not enough, because any name that resolves to this machine gives one.
    // Only localhost and literal IP addresses count.
    return Poco::icompare(name, "localhost") == 0 || Poco::Net::IPAddress::tryParse(name, ip);
}

void C_Server::handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    {
        // Counted before any work, so that stop() waits for this call too.
        std::lock_guard<std::mutex> lock(activeMutex);
        ++active;
    }
    try
    {
        // Only the path decides the service; a query behind it is left out.
        const std::string path = Poco::URI(request.getURI()).getPath();
        if (path == "/ws")
            serveLibrary(request, response);
        else if (path == "/page/socket")
            servePage(request, response);
        else if (path == "/state" && request.getMethod() == "GET")
            sendPlain(response, Poco::Net::HTTPResponse::HTTP_OK, stateText(), "application/json");
        else if (path == "/control")
            serveControl(request, response);
        else if (path == "/" || path == "/page")
        {
            // The closing slash matters: relative names in the page resolve below "/page/" only
            // with it.
            response.redirect("/page/");
        }
        else if (C_Text::startsWith(path, "/page/") && request.getMethod() == "GET")
        {
            // "/page/" is 6 characters, so "/page/app.js" asks for "app.js". Names are looked up
            // among the built-in files, with no path handling needed.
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
        // Covers a malformed URI or a failed handshake. If a response was already sent,
        // sendPlain() leaves it alone.
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, e.displayText() + "\n");
    }
    catch (const std::exception& e)
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, std::string(e.what()) + "\n");
    }
    {
        std::lock_guard<std::mutex> lock(activeMutex);
        --active;
    }
    activeChanged.notify_all();
}

void C_Server::serveControl(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    if (request.getMethod() != "POST")
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED, "POST a command\n");
        return;
    }
    // Tools outside a browser send no Origin and are let in; a browser's request must come from
    // the own page. The page socket is stricter and demands the Origin.
    if (request.has("Origin") && !fromOwnPage(request))
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "foreign origin\n");
        return;
    }
    std::string body;
    Poco::StreamCopier::copyToString(request.stream(), body, static_cast<std::size_t>(kMaxCommand));
    const std::optional<C_JsonNode> command = C_OrderedJsonHandler::parse(body);
    // An empty text from execute() means success, so the one string carries both the result and
    // the reason.
    const std::string error = command ? operatorControl.execute(*command) : "the command is not JSON";
    if (error.empty())
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_OK, "{\"ok\":true}", "application/json");
    else
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST,
                  "{\"ok\":false,\"error\":" + C_JsonNode::quote(error) + "}", "application/json");
}

// Turns a request into a registered web socket connection. Callers must check for null, which
// means there is nothing to serve, and must not write to the response afterwards.
std::shared_ptr<C_Connection> C_Server::upgrade(Poco::Net::HTTPServerRequest& request,
                                               Poco::Net::HTTPServerResponse& response,
                                               C_ConnectionRegistry::Kind kind, std::size_t maxPayload)
{
    if (stopping)
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "stopping\n");
        return nullptr;
    }
    // Taken before the handshake, which detaches the socket from the request.
    const Poco::Net::StreamSocket tcp = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
    // The constructor performs the handshake and sends the response. It throws when the request is
    // no proper upgrade, and handle() deals with that.
    Poco::Net::WebSocket socket(request, response);
    socket.setReceiveTimeout(Poco::Timespan(0));  // none: a stop shuts the socket down
    socket.setSendTimeout(Poco::Timespan(10, 0));  // a peer that stops reading fails a send
    // Limits single frames only; the receive loops check the length of a message joined from
    // several.
    socket.setMaxPayloadSize(static_cast<int>(maxPayload));
    return registry.open(socket, tcp, kind);
}

void C_Server::serveLibrary(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // Browsers add an Origin to every web socket handshake, so its presence marks a web page.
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
    log.add(connection->id, "", C_TrafficLog::Direction::Note, "library connection from " +
                                                                   request.clientAddress().toString());
    // Returns only when the conversation is over; what follows takes the connection out of use.
    receiveLibrary(connection);
    connection->close();
    registry.remove(connection->id);
    state.change([] {});  // the page shows the connection gone
}

// Reads one host's messages until its connection ends. Fragments gather in message until a frame
// with the fin flag; the first whole text must register the application, and every later one is a
// request. Returning is the way to end the conversation, and the caller then closes and removes
// the connection.
void C_Server::receiveLibrary(const std::shared_ptr<C_Connection>& connection)
{
    std::string app;
    bool registered = false;
    std::string message;
    bool inBinary = false;
    for (;;)
    {
        const Frame frame = readFrame(*connection);
        if (frame.outcome == Frame::Outcome::Failed)
        {
            // During a stop the broken read is expected and not worth an entry.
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
            // Tells the two directions apart: either this side began the closing and the frame is
            // the host's answer, or the host began it and needs one.
            if (connection->closeSent())
                log.add(connection->id, app, C_TrafficLog::Direction::Note, "close answered by the host");
            else
            {
                // Answered at once with the host's own status: the library
                // waits a second at most for it.
                const int status = payload.size() >= 2 ? ((static_cast<unsigned char>(payload[0]) << 8) |
                                                          static_cast<unsigned char>(payload[1]))
                                                       : 1000;
                // The status is the first two payload bytes, high byte first: 0x03 0xE9 gives 3 *
                // 256 + 233 = 1001. A payload too short to hold one is answered with 1000.
                connection->sendClose(status, "");
                log.add(connection->id, app, C_TrafficLog::Direction::Note,
                        "close frame " + std::to_string(status) + " from the host, answered");
            }
            return;
        }
        const int opcode = frame.opcode;
        const bool fin = frame.fin;
        // A continuation frame doesn't say what it continues, so inBinary remembers it. The
        // warning comes with the opening frame only, not with each fragment.
        if (opcode == Poco::Net::WebSocket::FRAME_OP_BINARY ||
            (opcode == Poco::Net::WebSocket::FRAME_OP_CONT && inBinary))
        {
            if (opcode == Poco::Net::WebSocket::FRAME_OP_BINARY)
                state.change([&] { state.warn(app, "a binary message was ignored"); });
            // A binary frame without fin sets this, and the continuation with fin clears it, after
            // which continuations belong to text again.
            inBinary = !fin;
            continue;
        }
        if (opcode == Poco::Net::WebSocket::FRAME_OP_TEXT && !message.empty())
        {
            state.change([&] { state.warn(app, "a message began before the last one ended; the first is dropped"); });
            message.clear();
        }
        message += payload;
        // Checked after each fragment, so an endless message can't grow until its fin arrives.
        // Status 1009 stands for a message that is too big.
        if (message.size() > kMaxMessage)
        {
            state.change([&] { state.warn(app, "a message above " + std::to_string(kMaxMessage) + " bytes"); });
            connection->sendClose(1009, "Message too big");
            return;
        }
        if (!fin)
            continue;
        const std::string text = std::move(message);
        // A moved-from string has no defined content; the next message must start empty.
        message.clear();
        if (text.empty())
        {
            state.change([&] { state.warn(app, "an empty message was ignored"); });
            continue;
        }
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
                // registered stays false, so further texts meet the same refusal and never reach
                // the processor.
                continue;  // until the host answers the close frame
            }
            const std::string raw = text.substr(kRegistrationPrefix.size());
            app = C_Text::readable(raw);
            // Judged on the raw bytes of the name, before they are made readable.
            connection->setLatin1(!C_Text::isUtf8(raw));
            registered = true;
            // Stays -1 unless registerApp() reports an older connection that held the same name.
            int superseded = -1;
            registry.registerApp(connection->id, app, superseded);
            log.add(connection->id, app, C_TrafficLog::Direction::In, text);
            log.add(connection->id, app, C_TrafficLog::Direction::Note,
                    superseded < 0 ? "registered as \"" + app + "\""
                                   : "registered as \"" + app + "\", superseding connection #" +
                                         std::to_string(superseded));
            state.change([&] { state.app(app); });
            continue;
        }
        // Logged before it is processed, so the request stands ahead of its answer in the log.
        log.add(connection->id, app, C_TrafficLog::Direction::In, text);
        const C_Reply reply = processor.process(app, text);
        // Only switched on here, never off: a request in plain ASCII passes as UTF-8 and says
        // nothing about the host's encoding.
        if (reply.latin1)
            connection->setLatin1(true);
        answer(connection, app, reply);
    }
}

void C_Server::answer(const std::shared_ptr<C_Connection>& connection, const std::string& app, const C_Reply& reply)
{
    // Before the check for texts, as a dropped answer has a note but nothing to send.
    if (!reply.note.empty())
        log.add(connection->id, app, C_TrafficLog::Direction::Note, reply.method + ": " + reply.note);
    if (reply.texts.empty())
        return;
    // Delayed answers end in sendAnswers() as well, through the callback given in the constructor.
    if (reply.delayMs > 0)
        delayed.schedule(connection, app, reply.texts, std::chrono::milliseconds(reply.delayMs));
    else
        sendAnswers(connection, app, reply.texts);
}

void C_Server::sendAnswers(const std::shared_ptr<C_Connection>& connection, const std::string& app,
                           const std::vector<std::string>& texts)
{
    for (const std::string& text : texts)
    {
        // Sent first and logged by the outcome, so an Out entry stands only for a send that
        // succeeded. A failure doesn't keep the remaining texts from being tried.
        if (connection->send(text))
            log.add(connection->id, app, C_TrafficLog::Direction::Out, text);
        else
            log.add(connection->id, app, C_TrafficLog::Direction::Note,
                    "could not send: " + C_Text::shortened(text, 200));
    }
}

void C_Server::servePage(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    if (!fromOwnPage(request))
    {
        sendPlain(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "the page socket is for the page only\n");
        return;
    }
    const std::shared_ptr<C_Connection> connection =
        upgrade(request, response, C_ConnectionRegistry::Kind::Page, static_cast<std::size_t>(kMaxCommand));
    if (!connection)
        return;
    // From here the hub's thread sends updates on this connection while this thread reads commands
    // from it.
    hub.add(connection);
    receivePage(connection);
    connection->close();
    hub.remove(connection->id);
    registry.remove(connection->id);
}

// Reads commands until the page goes away and answers each with a result on the same socket. Any
// outcome other than data ends the loop; only a close frame is answered first.
void C_Server::receivePage(const std::shared_ptr<C_Connection>& connection)
{
    std::string message;
    for (;;)
    {
        const Frame frame = readFrame(*connection);
        if (frame.outcome != Frame::Outcome::Data)
        {
            if (frame.outcome == Frame::Outcome::Close)
                connection->sendClose(1000, "");
            return;
        }
        if (frame.opcode == Poco::Net::WebSocket::FRAME_OP_BINARY)
            continue;
        message += frame.payload;
        // Too long a command ends the connection without a result; servePage() then closes and
        // removes it.
        if (message.size() > static_cast<std::size_t>(kMaxCommand))
            return;
        if (!frame.fin)
            continue;
        const std::optional<C_JsonNode> command = C_OrderedJsonHandler::parse(message);
        message.clear();
        const std::string error = command ? operatorControl.execute(*command) : "the command is not JSON";
        // Handed back as it came, so the page can match a result to its command, while "kind"
        // tells results from the hub's updates. A text that isn't JSON gets an empty tag.
        const std::string tag = command ? command->memberText("tag") : std::string();
        connection->send("{\"kind\":\"result\",\"tag\":" + C_JsonNode::quote(tag) +
                         ",\"ok\":" + (error.empty() ? "true" : "false") + ",\"error\":" + C_JsonNode::quote(error) +
                         "}");
    }
}

} // namespace mmisim
