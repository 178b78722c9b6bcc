// What a caller waits for once its request is sent: one of the server's
// answers to a query, or the acknowledgement of one method. An
// acknowledgement is keyed by its method and application, and by its window
// unless the method's acknowledgement carries none.
//
//     const C_Connection to = client.connection(app);
//     to.request(text, C_Reply::windowId(), ms);
//     to.request(text, C_Reply::ack("SHOWWINDOW", app, 3), ms);
#ifndef C_REPLY_H
#define C_REPLY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

struct C_Reply
{
    // The answers in the order a connection's end releases their waits.
    enum class Kind
    {
        ItemInfo,          // "GetItemInfo"
        ApplicationFocus,  // "GetApplicationFocus"
        WindowId,          // "GetCreatedWindowId"
        AppCreated,        // "CheckApplicationCreated"
        LastWindowId,      // "GetLastWindowId"
        DocId,             // "GetCreatedDocId"
        Ack                // "ACK"
    };
    // The kinds before Ack, each with one queue per connection.
    static constexpr std::size_t kAnswerKinds = static_cast<std::size_t>(Kind::Ack);

    Kind kind = Kind::Ack;
    // Of an acknowledgement only.
    std::string method;
    std::string app;
    bool hasWindow = false;
    std::int32_t window = 0;

    // An answer of kind `kind` (not Ack).
    static C_Reply answer(Kind kind)
    {
        C_Reply reply;
        reply.kind = kind;
        return reply;
    }
    static C_Reply itemInfo() { return answer(Kind::ItemInfo); }
    static C_Reply applicationFocus() { return answer(Kind::ApplicationFocus); }
    static C_Reply windowId() { return answer(Kind::WindowId); }
    static C_Reply appCreated() { return answer(Kind::AppCreated); }
    static C_Reply lastWindowId() { return answer(Kind::LastWindowId); }
    static C_Reply docId() { return answer(Kind::DocId); }
    // The acknowledgement of a method whose ACK carries no window id.
    static C_Reply ack(std::string method, std::string app)
    {
        C_Reply reply;
        reply.method = std::move(method);
        reply.app = std::move(app);
        return reply;
    }
    static C_Reply ack(std::string method, std::string app, std::int32_t windowId)
    {
        C_Reply reply = ack(std::move(method), std::move(app));
        reply.hasWindow = true;
        reply.window = windowId;
        return reply;
    }

    bool isAnswer() const { return kind != Kind::Ack; }
    std::size_t answerIndex() const { return static_cast<std::size_t>(kind); }
};

// The log locations of one answer's queue operations, on the connection's
// handler and on a request's connection, and its name in the wait lines; by
// C_Reply::answerIndex.
struct C_AnswerLines
{
    const char* what;
    const char* enqueue;
    const char* wait;
    const char* clear;
    const char* connectionWait;
    const char* connectionClear;
};

inline constexpr C_AnswerLines kAnswerLines[C_Reply::kAnswerKinds] = {
    {"ItemInfo", "C_ConnectionHandler::enqueueItemInfoNotification",
     "C_ConnectionHandler::waitDequeueItemInfoNotification", "C_ConnectionHandler::clearItemInfoNotificationQueue",
     "C_WebSocketClient::waitItemInfoDequeueNotification", "C_WebSocketClient::clearItemInfoNotificationQueue"},
    {"ApplicationFocus", "C_ConnectionHandler::enqueueApplicationFocusNotification",
     "C_ConnectionHandler::waitDequeueApplicationFocusNotification",
     "C_ConnectionHandler::clearAppFocusNotificationQueue",
     "C_WebSocketClient::waitApplicationFocusDequeueNotification", "C_WebSocketClient::clearAppFocusNotificationQueue"},
    {"WindowId", "C_ConnectionHandler::enqueueWindowIdNotification",
     "C_ConnectionHandler::waitDequeueWindowIdNotification", "C_ConnectionHandler::clearWindowIdNotificationQueue",
     "C_WebSocketClient::waitWindowIdDequeueNotification", "C_WebSocketClient::clearWindowIdNotificationQueue"},
    {"CheckAppCreated", "C_ConnectionHandler::enqueueCheckAppCreatedNotification",
     "C_ConnectionHandler::waitDequeueCheckAppCreatedNotification",
     "C_ConnectionHandler::clearAppCreatedNotificationQueue",
     "C_WebSocketClient::waitCheckAppCreatedDequeueNotification",
     "C_WebSocketClient::clearAppCreatedNotificationQueue"},
    {"LastWindowId", "C_ConnectionHandler::enqueueLastWindowIdNotification",
     "C_ConnectionHandler::waitDequeueLastWindowIdNotification",
     "C_ConnectionHandler::clearLastWindowIdNotificationQueue",
     "C_WebSocketClient::waitLastWindowIdDequeueNotification", "C_WebSocketClient::clearLastWindowIdNotificationQueue"},
    {"DocId", "C_ConnectionHandler::enqueueDocIdNotification", "C_ConnectionHandler::waitDequeueDocIdNotification",
     "C_ConnectionHandler::clearDocIdNotificationQueue", "C_WebSocketClient::waitDocIdDequeueNotification",
     "C_WebSocketClient::clearDocIdNotificationQueue"},
};

#endif
