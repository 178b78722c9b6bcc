// A message of the MMI server read into what it says. A message is
// "name|body": the body is a JSON object whose "method" member holds the
// fields, except for the item information, whose body is the answer as it
// came.
//
//     const C_ServerMessage message = C_ServerMessage::parse(text);
//     for (const C_ServerMessage::Problem& problem : message.problems)
//         ...log problem.text at problem.location...
//     if (const auto* ack = std::get_if<C_ServerMessage::Ack>(&message.value))
//         ...
//
// Reading never logs and never throws for what the server sends: what it ran
// into comes back with the message, each problem with the log location and
// text the receive side writes it with, in the order met. Only memory
// exhaustion reaches the caller.
#ifndef C_SERVERMESSAGE_H
#define C_SERVERMESSAGE_H

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

struct C_ServerMessage
{
    // "UserAction": the user used an item.
    struct UserAction
    {
        std::string appId;
        std::int32_t windowId;
        std::string itemName;
    };
    // "Event": an item raised an event.
    struct Event
    {
        std::string appId;
        std::int32_t windowId;
        std::string itemName;
        std::string eventType;
        std::string objectType;
    };
    // The answers to the queries.
    struct ItemInfo
    {
        std::string body;
    };
    struct CreatedWindowId
    {
        std::int32_t windowId;
    };
    struct LastWindowId
    {
        std::int32_t windowId;
    };
    struct CreatedDocId
    {
        std::int32_t docId;
    };
    struct AppCreated
    {
        std::int32_t created;
    };
    struct ApplicationFocus
    {
        std::string appId;
        bool hasFocus;
    };
    // "ACK": the server acknowledged a request; window-keyed unless its
    // method's acknowledgement carries no window id.
    struct Ack
    {
        std::string method;
        std::string appId;
        bool hasWindow;
        std::int32_t windowId;
    };
    struct Problem
    {
        enum class Level
        {
            Warn,
            Error,
            Fatal
        };
        Level level;
        const char* location;
        std::string text;
    };
    // Nothing to hand on: a message that could not be read, one of an
    // unknown name, or "CanClose" (read for its warnings only: nobody waits
    // for it).
    using Nothing = std::monostate;

    std::variant<Nothing, UserAction, Event, ItemInfo, CreatedWindowId, LastWindowId, CreatedDocId, AppCreated,
                 ApplicationFocus, Ack>
        value;
    std::vector<Problem> problems;

    // The window id of a "UserAction", "Event" or window-keyed "ACK" whose
    // "WndId" is absent or does not start with an integer.
    static constexpr std::int32_t kNoWindow = -1;

    // parse reads an acknowledgement in the form the servers write it
    // without building a JSON DOM; parseWithoutFastPath reads every text
    // through the JSON reading, to the same message, for the tests that hold
    // the two side by side.
    static C_ServerMessage parse(const std::string& text);
    static C_ServerMessage parseWithoutFastPath(const std::string& text);

    // The JSON reading of parse; each adds its FATAL problem on failure.
    static bool parseJSON(const std::string& text, Poco::Dynamic::Var& value, std::vector<Problem>& problems);
    // `object` becomes the member `name` of `root`; false when `root` is empty,
    // has no such member (`object` is then the root object) or either is not
    // an object.
    static bool getJSONSubObject(const std::string& name, const Poco::Dynamic::Var& root,
                                 Poco::JSON::Object::Ptr& object, std::vector<Problem>& problems);
    // `text` becomes the member's text ("" when absent); false when it is an
    // object or an array, or has no text form.
    static bool getJSONValue(const Poco::JSON::Object::Ptr& object, const std::string& name, std::string& text,
                             std::vector<Problem>& problems);
};

#endif
