/*
 * Turns one text received from the server into a C_ServerMessage: a typed value plus a list of
 * problems for the caller to report. parse() first tries CanonicalAck, which scans the usual
 * acknowledgement without a JSON parser; other texts go to parseWithoutFastPath(). That one splits
 * off the message name, looks it up in kMessageNames, parses the body and reads the fields of its
 * "method" object in order through Fields. A step that fails ends the reading and leaves the value
 * as constructed. Both paths must give the same result for the same acknowledgement, so a change
 * to one belongs in the other.
 */
#include "C_ServerMessage.h"

#include "C_STOOL.h"
#include "C_WindowlessAcks.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <typeinfo>

namespace
{

using Problem = C_ServerMessage::Problem;

// The location recorded with the problems that parseWithoutFastPath and Fields add themselves; the
// JSON helpers give their own.
const char* const kDispatch = "C_ConnectionHandler::dispatchMessage";

enum class MessageKind
{
    UserAction,
    Event,
    GetItemInfo,
    GetCreatedWindowId,
    GetCreatedDocId,
    CheckApplicationCreated,
    GetLastWindowId,
    GetApplicationFocus,
    CanClose,
    Ack
};

// Ties a name on the wire to its kind. A new message needs a kind, a row in the table and a case
// in the switch of parseWithoutFastPath.
struct MessageName
{
    std::string_view name;
    MessageKind kind;
    // Unreadable members of these messages are reported with a WARN line.
    bool warns;
};

constexpr MessageName kMessageNames[] = {
    {"UserAction", MessageKind::UserAction, true},
    {"Event", MessageKind::Event, true},
    {"GetItemInfo", MessageKind::GetItemInfo, false},
    {"GetCreatedWindowId", MessageKind::GetCreatedWindowId, false},
    {"GetCreatedDocId", MessageKind::GetCreatedDocId, false},
    {"CheckApplicationCreated", MessageKind::CheckApplicationCreated, false},
    {"GetLastWindowId", MessageKind::GetLastWindowId, false},
    {"GetApplicationFocus", MessageKind::GetApplicationFocus, true},
    {"CanClose", MessageKind::CanClose, true},
    {"ACK", MessageKind::Ack, false},
};

// The decimal integer at the start of `text` (leading white space and one sign
// allowed), saturated to 32 bits; `fallback` when the text does not start
// with one.
std::int32_t leadingInteger(std::string_view text, std::int32_t fallback)
{
    // Covers the blank and the characters 0x09 to 0x0D, independent of the locale and without
    // trouble for negative char values.
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // A sign with no digit after it, such as "-", also ends up here. Text after the digits does no
    // harm: " +12px" reads as 12.
    if (i == text.size() || text[i] < '0' || text[i] > '9')
        return fallback;
    // The magnitude is collected as a positive 64-bit number, so the negative limit is 2147483648,
    // one more than the positive one.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    // Clamping after each digit keeps value * 10 + 9 far inside 64 bits however long the number
    // is. "-2147483649" is held at 2147483648 and returns the lowest 32-bit integer.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(limit, value * 10 + (text[i] - '0'));
    return static_cast<std::int32_t>(negative ? -value : value);
}

// "docId", "isAppCreated", and "WndId" of the two window-id answers: 0 when
// the text does not start with an integer.
std::int32_t integerPrefix(const std::string& text)
{
    return leadingInteger(text, 0);
}

// "WndId" of "UserAction", "Event" and window-keyed "ACK". Should it be absent
// or not start with an integer, the report goes to window -1 ("no window"),
// where a caller asking for window -1 finds it, rather than under whatever
// window an unread number happens to hold.
std::int32_t reportWindowId(std::string_view text)
{
    return leadingInteger(text, C_ServerMessage::kNoWindow);
}

// An acknowledgement exactly as the servers of this project write it,
//     ACK|{"method": {"name": "N","appId": "A"}}
//     ACK|{"method": {"name": "N","appId": "A","WndId": "W"}}
// its strings printable ASCII without escapes, is read here without building
// a DOM: it is most of what the server sends. For any other text, nothing:
// the JSON reading takes it, with its warnings.
class CanonicalAck
{
public:
    static std::optional<C_ServerMessage::Ack> read(std::string_view text)
    {
        // The scan works on views into the caller's text; the names are copied into strings when
        // the Ack is built, so the result does not depend on that text.
        CanonicalAck scan{text};
        std::string_view method;
        std::string_view appId;
        std::string_view windowId;
        if (!scan.literal("ACK|{\"method\": {\"name\": ") || !scan.quoted(method) || !scan.literal(",\"appId\": ") ||
            !scan.quoted(appId))
            return std::nullopt;
        // A literal that does not match consumes nothing, so a missing "WndId" simply leads on to
        // the test of the end. Once its key has matched, a readable string must follow.
        if (scan.literal(",\"WndId\": ") && !scan.quoted(windowId))
            return std::nullopt;
        // The rest must be exactly the two closing braces. A further member, or even a trailing
        // line break, hands the text to the JSON reading.
        if (scan.rest != "}}")
            return std::nullopt;
        // A window id that was read is dropped for these methods, just as the JSON reading leaves
        // it unread.
        if (C_WindowlessAcks::isWindowlessAck(method))
            return C_ServerMessage::Ack{std::string(method), std::string(appId), false, 0};
        // An absent "WndId" reads as "", as the JSON reading gives it.
        return C_ServerMessage::Ack{std::string(method), std::string(appId), true, reportWindowId(windowId)};
    }

private:
    explicit CanonicalAck(std::string_view text) : rest(text) {}

    bool literal(std::string_view expected)
    {
        // substr stops at the end of the text, so a rest shorter than the expected literal
        // compares unequal instead of being read past its end.
        if (rest.substr(0, expected.size()) != expected)
            return false;
        rest.remove_prefix(expected.size());
        return true;
    }
    // Reads a string with its quotes and yields the inside. After a failure the opening quote may
    // already be consumed, so the caller has to give up the scan.
    bool quoted(std::string_view& value)
    {
        if (!literal("\""))
            return false;
        // Bytes from 0x80 up fail this test whether char is signed or not. A backslash stops the
        // search as well, and since it is not a quote, strings with escapes are left to the JSON
        // parser.
        const auto plain = [](char c) { return c >= 0x20 && c <= 0x7e && c != '\\' && c != '"'; };
        const std::size_t end = std::find_if_not(rest.begin(), rest.end(), plain) - rest.begin();
        if (end == rest.size() || rest[end] != '"')
            return false;
        value = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return true;
    }

    std::string_view rest;
};

void fatal(std::vector<Problem>& problems, const char* location, std::string text)
{
    problems.push_back({Problem::Level::Fatal, location, std::move(text)});
}

// The fields of one message's "method" member, read in order; a field that
// cannot be read ends the message.
class Fields
{
public:
    Fields(const Poco::JSON::Object::Ptr& method, bool warns, std::vector<Problem>& problems)
        : object(method), warning(warns), found(problems)
    {
    }

    // Uses the message's own warning setting; the overload below lets a single field depart from
    // it.
    bool read(const char* field, std::string& text) { return read(field, text, warning); }
    bool read(const char* field, std::string& text, bool warn)
    {
        // getJSONValue has already recorded a Fatal problem when it fails, so the warning is added
        // behind it. An absent member is no failure: it gives true and an empty text.
        if (C_ServerMessage::getJSONValue(object, field, text, found))
            return true;
        if (warn)
            found.push_back(
                {Problem::Level::Warn, kDispatch, std::string("Problem while reading ") + field + " JSON attribute"});
        return false;
    }

private:
    // References, not copies: a Fields object must not outlive the method pointer and the problem
    // list it was built with.
    const Poco::JSON::Object::Ptr& object;
    const bool warning;
    std::vector<Problem>& found;
};

} // namespace

bool C_ServerMessage::parseJSON(const std::string& text, Poco::Dynamic::Var& value, std::vector<Problem>& problems)
{
    try
    {
        Poco::JSON::Parser parser;
        // The value is assigned only if the whole text parses; on a syntax error it keeps what it
        // held.
        value = parser.parse(text);
        return true;
    }
    catch (const Poco::Exception& e)
    {
        fatal(problems, "C_ConnectionHandler::parseJSON", "Problem while parsing JSON data : " + e.displayText());
    }
    return false;
}

bool C_ServerMessage::getJSONSubObject(const std::string& name, const Poco::Dynamic::Var& root,
                                       Poco::JSON::Object::Ptr& object, std::vector<Problem>& problems)
{
    // An empty root and a missing member return false without adding a problem, so a caller that
    // wants a trace of that must add its own.
    if (root.isEmpty())
        return false;
    try
    {
        // Extracting needs the exact type: a root such as [1] throws and is reported as Fatal.
        object = root.extract<Poco::JSON::Object::Ptr>();
        if (!object->has(name))
            return false;
        // The pointer is reused and moves from the root object to its member. If this line throws,
        // it still holds the root object, so callers must not use it after false.
        object = object->get(name).extract<Poco::JSON::Object::Ptr>();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        fatal(problems, "C_ConnectionHandler::getJSONSubObject",
              "Problem while extacting JSON object : " + e.displayText());
    }
    return false;
}

bool C_ServerMessage::getJSONValue(const Poco::JSON::Object::Ptr& object, const std::string& name, std::string& text,
                                   std::vector<Problem>& problems)
{
    try
    {
        if (!object->has(name))
        {
            // Clearing keeps a value from an earlier read from passing for this member; the
            // callers then apply their defaults to the empty text.
            text.clear();
            return true;
        }
        const Poco::Dynamic::Var& member = object->get(name);
        // POCO would print an object or an array as JSON text; a field is a value.
        if (member.type() == typeid(Poco::JSON::Object::Ptr) || member.type() == typeid(Poco::JSON::Array::Ptr))
            throw Poco::BadCastException("member " + name + " is an object or an array, not a value");
        // Numbers and booleans become text too, so 7 and "7", or true and "true", read the same to
        // the callers.
        text = member.convert<std::string>();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        fatal(problems, "C_ConnectionHandler::getJSONValue",
              "Problem while reading JSON parameter Value :" + e.displayText());
    }
    return false;
}

C_ServerMessage C_ServerMessage::parse(const std::string& text)
{
    if (std::optional<Ack> ack = CanonicalAck::read(text))
    {
        C_ServerMessage message;
        message.value = std::move(*ack);
        return message;
    }
    return parseWithoutFastPath(text);
}

C_ServerMessage C_ServerMessage::parseWithoutFastPath(const std::string& text)
{
    C_ServerMessage message;
    std::vector<Problem>& problems = message.problems;
    std::vector<std::string> pieces;
    C_STOOL::first_split(text, pieces);
    if (pieces.size() != 2)
    {
        problems.push_back({Problem::Level::Warn, kDispatch, "Invalid request"});
        return message;
    }
    const std::string& name = pieces[0];
    std::string& body = pieces[1];

    // The comparison is exact and case-sensitive: "ACK" is known, "Ack" is not.
    const MessageName* known = std::find_if(std::begin(kMessageNames), std::end(kMessageNames),
                                            [&](const MessageName& m) { return name == m.name; });
    if (known == std::end(kMessageNames))
    {
        problems.push_back({Problem::Level::Error, kDispatch, "Response is : " + name});
        return message;
    }
    if (known->kind == MessageKind::GetItemInfo)
    {
        // The body is handed on unparsed, so malformed JSON in it goes unnoticed here. This is its
        // last use, hence the move.
        message.value = ItemInfo{std::move(body)};
        return message;
    }

    Poco::Dynamic::Var root;
    if (!parseJSON(body, root, problems))
        return message;
    Poco::JSON::Object::Ptr method;
    if (!getJSONSubObject("method", root, method, problems))
    {
        // When "method" is merely missing, this warning is the sole report, and message kinds that
        // do not warn leave no trace of it.
        if (known->warns)
            problems.push_back({Problem::Level::Warn, kDispatch, "Problem while reading method JSON attribute"});
        return message;
    }
    Fields fields(method, known->warns, problems);

    std::string appId;
    std::string windowId;
    std::string itemName;
    switch (known->kind)
    {
    case MessageKind::UserAction:
        // The chain stops at the first unreadable field, so at most one field per message is
        // reported and no half-filled value is stored.
        if (fields.read("appId", appId) && fields.read("WndId", windowId) && fields.read("ItemName", itemName))
            message.value = UserAction{appId, reportWindowId(windowId), itemName};
        break;
    case MessageKind::Event:
    {
        std::string eventType;
        std::string objectType;
        if (fields.read("appId", appId) && fields.read("WndId", windowId) && fields.read("ItemName", itemName) &&
            fields.read("EventType", eventType) && fields.read("ObjectType", objectType))
            message.value = Event{appId, reportWindowId(windowId), itemName, eventType, objectType};
        break;
    }
    case MessageKind::GetCreatedWindowId:
        // The application name is not part of the result, yet an unreadable one still discards the
        // answer.
        if (fields.read("appId", appId) && fields.read("WndId", windowId))
            message.value = CreatedWindowId{integerPrefix(windowId)};
        break;
    case MessageKind::GetLastWindowId:
        if (fields.read("appId", appId) && fields.read("WndId", windowId))
            message.value = LastWindowId{integerPrefix(windowId)};
        break;
    case MessageKind::GetCreatedDocId:
    {
        std::string docId;
        if (fields.read("appId", appId) && fields.read("docId", docId))
            message.value = CreatedDocId{integerPrefix(docId)};
        break;
    }
    case MessageKind::CheckApplicationCreated:
    {
        std::string created;
        // Read as a number: "1" gives 1, and an absent member gives 0.
        if (fields.read("appId", appId) && fields.read("isAppCreated", created))
            message.value = AppCreated{integerPrefix(created)};
        break;
    }
    case MessageKind::GetApplicationFocus:
    {
        std::string focus;
        // An unreadable focus adds its Fatal problem but, unlike "appId", no warning. The
        // comparison is exact, so an absent member or "1" counts as no focus.
        if (fields.read("appId", appId) && fields.read("bHasFocus", focus, false))
            message.value = ApplicationFocus{appId, focus == "true"};
        break;
    }
    case MessageKind::CanClose:
    {
        std::string canClose;
        // Read for its problem reports alone; the answer is not stored and the value stays as
        // constructed.
        fields.read("CANCLOSE", canClose);
        break;
    }
    case MessageKind::Ack:
    {
        std::string methodName;
        if (!fields.read("name", methodName) || !fields.read("appId", appId))
            break;
        // "WndId" is not touched for these methods, so an unreadable one cannot spoil their
        // acknowledgement. For the others an absent one gives window -1.
        if (C_WindowlessAcks::isWindowlessAck(methodName))
            message.value = Ack{methodName, appId, false, 0};
        else if (fields.read("WndId", windowId))
            message.value = Ack{methodName, appId, true, reportWindowId(windowId)};
        break;
    }
    // Cannot be reached, since this kind returned before the body was parsed; it keeps the switch
    // complete over the kinds.
    case MessageKind::GetItemInfo:
        break;
    }
    return message;
}
