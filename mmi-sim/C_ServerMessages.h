// The texts the server sends to the library: a message name, "|" and a
// body {"method": {"name": ..., "appId": ..., ...}}. Value forms are those
// the library reads: ids and isAppCreated as JSON numbers, bHasFocus as a
// JSON boolean, the WndId of an acknowledgement as the request wrote it.
#ifndef MMISIM_C_SERVERMESSAGES_H
#define MMISIM_C_SERVERMESSAGES_H

#include <string>

namespace mmisim {

class C_ServerMessages
{
public:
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
    static std::string itemNotFound() { return itemInfo("ItemNotFound"); }
};

} // namespace mmisim

#endif
