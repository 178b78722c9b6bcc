/*
 * Builds the texts for the library by plain string concatenation. A public method turns its values
 * into JSON fragments with member(), and body() sets them after the name and appId inside the
 * method object. The ack() texts put ACK before the bar while their body names the acknowledged
 * method; the others go through message(), which uses one name in both places.
 */
#include "C_ServerMessages.h"

#include "C_JsonNode.h"

namespace mmisim {

namespace {

// {"method": {"name": "name","appId": "app"<members>}}
std::string body(const std::string& name, const std::string& appId, const std::string& members)
{
    // `members` is pasted in as it stands, so it must be empty or begin with a comma, as member()
    // makes it. The name and appId must arrive raw, since they are quoted here.
    return "{\"method\": {\"name\": " + C_JsonNode::quote(name) + ",\"appId\": " + C_JsonNode::quote(appId) + members +
           "}}";
}

std::string message(const std::string& name, const std::string& appId, const std::string& members)
{
    return name + "|" + body(name, appId, members);
}

std::string member(const std::string& key, const std::string& jsonValue)
{
    // The value must already be JSON: texts are quoted by the caller, numbers and booleans go in
    // bare. The key WndId with the value 7 gives ,"WndId": 7.
    return "," + C_JsonNode::quote(key) + ": " + jsonValue;
}

} // namespace

std::string C_ServerMessages::ack(const std::string& method, const std::string& appId)
{
    return "ACK|" + body(method, appId, "");
}

std::string C_ServerMessages::ack(const std::string& method, const std::string& appId, const std::string& wndId)
{
    // The id is a string here and is quoted, unlike the bare number that the other messages carry
    // as WndId.
    return "ACK|" + body(method, appId, member("WndId", C_JsonNode::quote(wndId)));
}

std::string C_ServerMessages::userAction(const std::string& appId, int wndId, const std::string& item)
{
    return message("UserAction", appId,
                   member("WndId", std::to_string(wndId)) + member("ItemName", C_JsonNode::quote(item)));
}

std::string C_ServerMessages::event(const std::string& appId, int wndId, const std::string& item,
                                    const std::string& eventType, const std::string& objectType)
{
    return message("Event", appId,
                   member("WndId", std::to_string(wndId)) + member("ItemName", C_JsonNode::quote(item)) +
                       member("EventType", C_JsonNode::quote(eventType)) +
                       member("ObjectType", C_JsonNode::quote(objectType)));
}

std::string C_ServerMessages::createdWindowId(const std::string& appId, int wndId)
{
    return message("GetCreatedWindowId", appId, member("WndId", std::to_string(wndId)));
}

std::string C_ServerMessages::lastWindowId(const std::string& appId, int wndId)
{
    return message("GetLastWindowId", appId, member("WndId", std::to_string(wndId)));
}

std::string C_ServerMessages::applicationCreated(const std::string& appId, int isAppCreated)
{
    return message("CheckApplicationCreated", appId, member("isAppCreated", std::to_string(isAppCreated)));
}

std::string C_ServerMessages::applicationFocus(const std::string& appId, bool hasFocus)
{
    return message("GetApplicationFocus", appId, member("bHasFocus", hasFocus ? "true" : "false"));
}

std::string C_ServerMessages::createdDocId(const std::string& appId, int docId)
{
    return message("GetCreatedDocId", appId, member("docId", std::to_string(docId)));
}

} // namespace mmisim
