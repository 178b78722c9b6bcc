// One application's connection as a request uses it: a handle on the
// connection handler the client made for it, which stays usable (its last
// values readable, its waits ending at once) after the connection ends.
// Copies share the handler. Made by C_WebSocketClient::connection (which
// connects first when needed) and existingConnection (which never does).
//
//     const C_Connection to = client.connection(app);
//     const C_Connection::Outcome outcome = to.request(text, C_Reply::windowId(), ms);
//     if (outcome.sent && outcome.reply) ...
//
// A request goes out and is awaited on the connection it was given, also
// when that one has ended meanwhile: the wait then ends at once, since the
// reply can no longer come (a new connection would wait out the whole
// time-out for it).
//
// Defined with the client (C_WebSocketClient.cpp), whose test hooks and wait
// lines it uses.
#ifndef C_CONNECTION_H
#define C_CONNECTION_H

#include "C_Reply.h"

#include <Poco/Notification.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class C_ConnectionHandler;
class C_WebSocketClient;

class C_Connection
{
public:
    // What a request came to: whether its text went out, and its reply,
    // null when none came.
    struct Outcome
    {
        bool sent = false;
        Poco::Notification::Ptr reply;
    };

    C_Connection() = default;
    explicit operator bool() const { return connectionHandler != nullptr; }
    // Not empty, not ended, and its client neither stopped by the server nor
    // being destroyed: a request may go out on it without connecting. Takes
    // no lock.
    bool isOpen() const;
    // Its number: 1, 2, ... in the order the client made its connections,
    // one for each (a new number means a new connection); 0 when empty.
    std::uint64_t number() const { return handlerNumber; }
    // False when the text could not be sent, or the connection is empty.
    bool send(const std::string& text) const;
    // The oldest reply of its kind, the time-out as
    // C_ConnectionHandler::waitReply takes it; null when none came or
    // the connection is empty.
    Poco::Notification::Ptr waitReply(const C_Reply& reply, long ms) const;
    // Empties the queue of an answer before its request is sent.
    void clearReplies(const C_Reply& reply) const;
    // Its handler, for the queues of the user actions and events the server
    // reports (with their own rules); on a connection that is not empty.
    C_ConnectionHandler& handler() const;
    // One request: the queue of an answer `expect` emptied (only an answer
    // to this request can be taken), `text` sent, `sent` called (what the
    // caller logs once it is sent), then the wait for `expect` as waitReply
    // waits. Nothing is awaited when the text could not be sent.
    Outcome request(const std::string& text, const C_Reply& expect, long ms,
                    const std::function<void()>& sent = {}) const;

private:
    friend class C_WebSocketClient;
    C_WebSocketClient* client = nullptr;
    std::string app;
    std::shared_ptr<C_ConnectionHandler> connectionHandler;
    std::uint64_t handlerNumber = 0;
};

#endif
