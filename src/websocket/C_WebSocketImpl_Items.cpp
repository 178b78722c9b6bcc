// Single items of a window: their description as XML, their selection, the
// events they report, and the listener operations kept for callers written
// for the legacy back end.
#include "C_WebSocketImpl.h"

#include "C_JsonToXmlConverter.h"
#include "C_LogCatalogue.h"
#include "C_LogTrace.h"
#include "C_Logger.h"
#include "C_Notifications.h"
#include "C_RequestCatalogue.h"
#include "C_WebSocketClient.h"
#include "C_Wrapper_Lexor.h"
#include "C_XmlToJsonParser.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Timestamp.h>

#include <chrono>
#include <cstring>
#include <exception>

namespace {

// Hosts written for the legacy back end hand listener ids over in buffers of
// this size.
constexpr std::size_t kListenerIdBufferSize = 1024;

// Passes the parser's events on to the converter and notes the item an
// answer names: the string member "name" of the object that is the root's
// one member ({"button": {"name": "Ok", ...}}).
class ItemNameReader : public Poco::JSON::Handler
{
public:
    // The reader shares ownership of the converter, so the converter lives at least as long as the
    // reader does.
    explicit ItemNameReader(Poco::JSON::Handler::Ptr converter) : next(std::move(converter)) {}

    // Whether the answer has that shape; name() is then the item's name.
    bool named() const { return seen.rootIsObject && seen.rootMembers == 1 && seen.name; }
    // Meaningful only while named() is true: a root with two members can still leave the first
    // member's name here.
    const std::string& name() const { return seen.itemName; }

    void reset() override
    {
        // Depth and counts start again from zero, so what an aborted parse left behind cannot
        // shift the levels of the next document.
        seen = Seen();
        next->reset();
    }
    void startObject() override
    {
        // Tested before opened() raises the depth, which therefore still tells where the object
        // begins. For {"button": {"name": "Ok"}} the outer brace comes at depth 0 and sets
        // rootIsObject, the inner one at depth 1 after one key and sets memberIsObject. In a root
        // array no key has been counted, so its objects do not qualify.
        if (seen.depth == 0)
            seen.rootIsObject = true;
        else if (seen.depth == 1 && seen.rootMembers == 1)
            seen.memberIsObject = true;
        opened();
        next->startObject();
    }
    void endObject() override
    {
        // The depth has to fall for each container that opened() counted, otherwise a second root
        // member would be taken for a nested key.
        --seen.depth;
        next->endObject();
    }
    void startArray() override
    {
        opened();
        next->startArray();
    }
    void endArray() override
    {
        --seen.depth;
        next->endArray();
    }
    void key(const std::string& k) override
    {
        // Keys at depth 1 are the root's own. Counting goes on after the name was found, so that a
        // second member makes named() false.
        if (seen.depth == 1)
            ++seen.rootMembers;
        // A "name" nested deeper comes at depth 3 or more and is passed over. Once a string was
        // taken, seen.name keeps a repeated key from replacing it. The flag is assigned anew for
        // each key, so any other key clears it.
        seen.nameFollows = seen.depth == 2 && seen.memberIsObject && seen.rootMembers == 1 && !seen.name &&
                           k == "name";
        next->key(k);
    }
    void value(const std::string& v) override
    {
        if (seen.nameFollows)
        {
            seen.itemName = v;
            seen.name = true;
        }
        // Cleared after any string, so that only the value directly behind the key can become the
        // name.
        seen.nameFollows = false;
        next->value(v);
    }
    void null() override
    {
        seen.nameFollows = false;
        next->null();
    }
    // These overloads share one template so that the converter is called with the very type the
    // parser reported, without a conversion between number types.
    void value(int v) override { scalar(v); }
    void value(unsigned v) override { scalar(v); }
    void value(Poco::Int64 v) override { scalar(v); }
    void value(Poco::UInt64 v) override { scalar(v); }
    void value(double v) override { scalar(v); }
    void value(bool v) override { scalar(v); }

private:
    struct Seen
    {
        // Objects and arrays open at the moment: 0 outside the root, 1 directly inside it, 2
        // inside the value of one of its members.
        int depth = 0;
        bool rootIsObject = false;
        int rootMembers = 0;
        bool memberIsObject = false;  // the value of the root's first member
        bool nameFollows = false;     // the key "name" in that object came last
        bool name = false;
        std::string itemName;
    };

    void opened()
    {
        // An object or array given as the value of "name" is no string: {"button": {"name":
        // ["Ok"]}} names no item.
        seen.nameFollows = false;
        ++seen.depth;
    }
    // A "name" that is not a string names no item.
    template <class Value>
    void scalar(Value v)
    {
        seen.nameFollows = false;
        next->value(v);
    }

    Poco::JSON::Handler::Ptr next;
    Seen seen;
};

// An answer's description converted to XML, and the item it names.
struct ConvertedItemInfo
{
    std::string xml;
    bool named = false;
    std::string name;
};

// False after the DEBUG line when the answer is not valid JSON.
bool convertItemInfo(const C_LogLocation& where, const std::string& json, ConvertedItemInfo& converted)
{
    try
    {
        // The converter hands its text over when the reader lets it go.
        Poco::SharedPtr<ItemNameReader> reader(new ItemNameReader(new C_JsonToXmlConverter(converted.xml)));
        Poco::JSON::Parser parser(reader);
        parser.parse(json);
        // Name and flag must be copied while the reader still exists. The XML is the opposite
        // case: it arrives only when parser and reader are destroyed on leaving this block, so
        // converted.xml must not be read in here.
        converted.named = reader->named();
        converted.name = reader->name();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        // Poco::Exception derives from std::exception, so its handler has to come first;
        // displayText() gives the exception's name along with its message.
        QVZ_LOG_AT_LOCATION(Debug, where, "Error while converting Json to XML : " << e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_AT_LOCATION(Debug, where, "Error while converting Json to XML : " << e.what());
    }
    return false;
}

} // namespace

// Sends one query, then takes replies from the connection until one fits the item. The buffer is
// written only when the result is Ok; the size is also written when the buffer was too small, so
// that the caller learns the length.
int C_WebSocketImpl::ClientGetItemInfo(const char* appName, const char* itemName, char* itemInfo, int windowId,
                                       unsigned int* itemInfoSize)
{
    OperationLock lock(*this);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientGetItemInfo");
    const std::string app = textOf(appName);
    // Zero from admit() lets the operation go on; any other value is already the code to return to
    // the host.
    if (const int refused = admit(where, Gate::Silent, app))
        return refused;
    const std::string item = textOf(itemName);
    if (refusesNonUtf8(where, "GetItemInfo", {{"itemName", item}}))
        return returnCode(C_ResultCode::Failed);
    C_ResultCode result = C_ResultCode::Failed;
    const bool completed = C_Guard::run(where, C_LogCatalogue::guard("ClientGetItemInfo"), [&] {
        // lacksApplication() needs a status to write to, but what it stores is dropped: a missing
        // application name leaves result at Failed.
        C_ResultCode ignoredStatus = C_ResultCode::Failed;
        if (lacksApplication(where, app.empty(), ignoredStatus))
            return;
        C_ApplicationSession* session = connectApplication(where, lock.enter(app));
        if (session == nullptr)
            return;
        // An answer that came too late for an earlier query is not this one's.
        const C_Connection to = requestConnection(*session);
        // This has to happen before the send. Afterwards it could remove the very answer being
        // waited for.
        to.clearReplies(C_Reply::itemInfo());
        const std::string text = C_RequestCatalogue::getItemInfo(app, windowId, item);
        if (!to.send(text))
        {
            QVZ_LOG_AT_LOCATION(Warn, where, "Could not send GetItemInfo data ! ");
            return;
        }
        traceSent(text);
        QVZ_LOG_AT_LOCATION(Debug, where, "GetItemInfo OK is sent to server and wait for ItemInfo Notification");
        // Answers naming another item are dropped within the one time-out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(notificationTimeout);
        ConvertedItemInfo converted;
        for (;;)
        {
            // Recomputed on each pass, so dropped answers do not extend the wait: with a limit of
            // 5000 ms and a foreign answer after 3000 ms, the next wait gets at most 2000 ms. The
            // steady clock keeps changes of the system time out of this.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            // A remainder below one millisecond is cut to 0. Then waitReply() is not called, and
            // the null pointer leads to the time-out branch.
            const Poco::Notification::Ptr answer =
                left.count() > 0 ? to.waitReply(C_Reply::itemInfo(), static_cast<long>(left.count()))
                                 : Poco::Notification::Ptr();
            // The cast gives null for a null answer and for a notification of another type alike,
            // so both are reported as a time-out. The pointer is valid only for this pass, while
            // answer holds the object.
            const auto* reply = dynamic_cast<const C_ItemInfoNotification*>(answer.get());
            if (reply == nullptr)
            {
                QVZ_LOG_AT_LOCATION(Warn, where, "GetItemInfo Timed Out");
                result = C_ResultCode::Timeout;
                return;
            }
            if (reply->itemInfo.empty())
            {
                QVZ_LOG_AT_LOCATION(Warn, where, "ItemDescription is empty !!!");
                return;
            }
            // This answer is a bare word and not JSON, so it must be recognised before the
            // conversion, which would report it as a parse error.
            if (reply->itemInfo == "ItemNotFound")
            {
                QVZ_LOG_AT_LOCATION(Warn, where, "ItemNotFound");
                return;
            }
            // Emptied on each pass, so that neither text nor name of a dropped answer remains.
            converted = ConvertedItemInfo();
            if (!convertItemInfo(where, reply->itemInfo, converted))
                return;
            // An answer without a recognisable name cannot be compared and is accepted as the one
            // awaited. When "Ok" was asked for, {"button": {"name": "Cancel"}} is dropped and the
            // loop waits on. The comparison is exact, upper and lower case included.
            if (!converted.named || converted.name == item)
                break;
            QVZ_LOG_AT_LOCATION(Warn, where,
                                "GetItemInfo answer for item : " << converted.name
                                                                 << " dropped, waiting for item : " << item);
        }
        const std::string& xml = converted.xml;
        // Includes the terminating zero, which is copied along: 120 bytes of XML need a buffer of
        // 121, and 121 is the size reported.
        const std::size_t needed = xml.size() + 1;
        // Without a size the buffer's bounds are unknown: nothing is written.
        if (itemInfoSize == nullptr || *itemInfoSize < needed)
        {
            // The caller can call again with a buffer of this size. That call sends a new query,
            // so the description may have grown in the meantime.
            if (itemInfoSize != nullptr)
                *itemInfoSize = static_cast<unsigned int>(needed);
            QVZ_LOG_AT_LOCATION(Warn, where, "Buffer too small");
            result = C_ResultCode::BufferTooSmall;
            return;
        }
        *itemInfoSize = static_cast<unsigned int>(needed);
        // A null buffer with size 0 was already answered above with BufferTooSmall and the length.
        // Only a null buffer that claims enough room gets here; the call then ends as Failed with
        // the size set.
        if (itemInfo == nullptr)
            return;
        std::memcpy(itemInfo, xml.c_str(), needed);
        result = C_ResultCode::Ok;
        traceItemInfo(where, xml);
    });
    // A run that did not complete overrides whatever result held by then, even Ok.
    return returnCode(completed ? result : C_ResultCode::Failed);
}

void C_WebSocketImpl::traceItemInfo(const C_LogLocation& where, const std::string& xml) const
{
    C_LogTrace& trace = C_LogTrace::getInstance();
    // Leaves before the XML is converted back to JSON, work that only the trace needs.
    if (!trace.isEnabled())
        return;
    trace.write([&] {
        std::string json;
        // Without a lexer instance or loaded dictionaries no conversion is tried. The entry is
        // written all the same, with the XML and an empty JSON text, and a failed conversion does
        // not change what the host gets back.
        if (C_Wrapper_Lexor::getInstance() != nullptr && dictionariesLoaded)
        {
            if (C_XmlToJsonParser::parseXmlDataWithSAX(xml, json))
                QVZ_LOG_AT_LOCATION(Debug, where, "ClientGetItemInfo OK");
            else
                QVZ_LOG_AT_LOCATION(Warn, where, "Error parseXmlDataWithSAX !");
        }
        trace.logXMLANDJSON(json, "DATA", xml);
    });
}

int C_WebSocketImpl::ClientSelectItem(const char* appName, const char* itemName, bool selected, int windowId)
{
    OperationLock lock(*this);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientSelectItem");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Silent, app))
        return refused;
    const std::string item = textOf(itemName);
    if (refusesNonUtf8(where, "SETSELECTED", {{"itemName", item}}))
        return returnCode(C_ResultCode::Failed);
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        // Here the status that lacksApplication() stores for a missing name does reach the host,
        // unlike in ClientGetItemInfo. The flag travels in the request, so the same operation
        // selects and deselects.
        if (!lacksApplication(where, app.empty(), status))
            status = ackedRequest(where, "ClientSelectItem", lock.enter(app), {"SETSELECTED", app, windowId},
                                  C_RequestCatalogue::setSelected(app, windowId, item, selected));
    });
    return returnCode(status);
}

int C_WebSocketImpl::ClientSetEvent(const char* appName, int windowId, const char* typeName, const char* itemName)
{
    OperationLock lock(*this);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientSetEvent");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Silent, app))
        return refused;
    const std::string type = textOf(typeName);
    const std::string item = textOf(itemName);
    if (refusesNonUtf8(where, "SETEVENT", {{"typeName", type}, {"itemName", item}}))
        return returnCode(C_ResultCode::Failed);
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        if (lacksApplication(where, app.empty(), status))
            return;
        // Application and window go both into the triple and into the request text, and the two
        // must stay in agreement.
        status = ackedRequest(where, "ClientSetEvent", lock.enter(app), {"SETEVENT", app, windowId},
                              C_RequestCatalogue::setEvent(app, windowId, type, item));
    });
    return returnCode(status);
}

std::string C_WebSocketImpl::listenerIdAt(std::chrono::system_clock::time_point utc)
{
    // Poco::Timestamp counts microseconds since the epoch, while the tick of system_clock depends
    // on the platform, hence the cast.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(utc.time_since_epoch()).count();
    const Poco::DateTime t{Poco::Timestamp(micros)};
    // The fields are not padded: a time of 07:08:09.010 ends the id with _7_8_9_10. Two calls
    // within the same millisecond get the same id.
    return Poco::format("fakeListener_%d_%d_%d_%d_%d_%d_%d", t.year(), t.month(), t.day(), t.hour(), t.minute(),
                        t.second(), t.millisecond());
}

// Common body of the listener calls. It builds no request and stores no listener: past the gate it
// writes an id where one is wanted, logs okLine and returns Ok. No application name is passed in,
// so gate() is used here and not admit().
int C_WebSocketImpl::listenerOperation(const C_LogLocation& where, const char* okLine, bool writesId,
                                       char* listenerId)
{
    OperationLock lock(*this);
    if (const int refused = gate(where, Gate::Logged))
        return refused;
    C_ResultCode result = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        if (writesId)
        {
            // Checked before anything is written; the host gets BufferTooSmall for a null buffer.
            if (listenerId == nullptr)
            {
                QVZ_LOG_AT_LOCATION(Warn, where, "Listener id buffer is null");
                result = C_ResultCode::BufferTooSmall;
                return;
            }
            const std::string id = listenerIdAt(std::chrono::system_clock::now());
            // Clears the full 1024 bytes, so the host's buffer must really have that size. The
            // zeros also end the text, because the copy below brings no terminator. With a
            // four-digit year the id has at most 36 characters.
            std::memset(listenerId, 0, kListenerIdBufferSize);
            std::memcpy(listenerId, id.data(), id.size());
        }
        QVZ_LOG_AT_LOCATION(Debug, where, okLine);
        result = C_ResultCode::Ok;
    });
    return returnCode(result);
}

int C_WebSocketImpl::ClientAddListenerOnApplication(const char*)
{
    // With writesId false the buffer is not looked at, so the null pointer is harmless here.
    return listenerOperation(QVZ_HERE("C_WebSocketImpl::ClientAddListenerOnApplication"),
                             "ClientAddListenerOnApplication OK", false, nullptr);
}

int C_WebSocketImpl::ClientAddListenerOnApplicationEx(const char*, char* listenerId)
{
    return listenerOperation(QVZ_HERE("C_WebSocketImpl::ClientAddListenerOnApplicationEx"),
                             "ClientAddListenerOnApplicationEx OK", true, listenerId);
}

int C_WebSocketImpl::ClientAddListenerOnItem(const char*, int, const char*, const char*, const char*,
                                             char* listenerId)
{
    // Window, item and the other texts are ignored: ids for different items differ only by the
    // time of the call.
    return listenerOperation(QVZ_HERE("C_WebSocketImpl::ClientAddListenerOnItem"), "ClientAddListenerOnItem OK",
                             true, listenerId);
}

int C_WebSocketImpl::ClientRemoveListener(const char*)
{
    // The id is not looked up, so once the gate is passed an unknown id gets the same answer as
    // one handed out earlier.
    return listenerOperation(QVZ_HERE("C_WebSocketImpl::ClientRemoveListener"), "ClientRemoveListener OK",
                             false, nullptr);
}
