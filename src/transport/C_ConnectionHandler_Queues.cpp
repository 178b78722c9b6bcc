#include "C_ConnectionHandler_Queues.h"

#include "C_Logger.h"
#include "C_STOOL.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <typeinfo>
#include <vector>

namespace
{


std::string windowKey(const std::string& first, std::int32_t windowId)
{
    return first + "_" + std::to_string(windowId);
}

std::string ackKey(const C_Reply& ack)
{
    const std::string key = ack.method + "_" + ack.app;
    return ack.hasWindow ? windowKey(key, ack.window) : key;
}

// What the acknowledgement lines write after the method name.
std::string ackTail(const C_Reply& ack)
{
    const std::string tail = ", AppId : " + ack.app;
    return ack.hasWindow ? tail + ", WindowID : " + std::to_string(ack.window) : tail;
}

// The texts of one answer queue: its operations' log locations and its name
// in the drop warnings.
struct AnswerTexts
{
    const char* enqueue;
    const char* queueName;
    const char* wait;
    const char* clear;
};

// By C_Reply::answerIndex.
constexpr AnswerTexts kAnswerTexts[C_Reply::kAnswerKinds] = {
    {"C_ConnectionHandler::enqueueItemInfoNotification", "itemInfoQueue",
     "C_ConnectionHandler::waitDequeueItemInfoNotification", "C_ConnectionHandler::clearItemInfoNotificationQueue"},
    {"C_ConnectionHandler::enqueueApplicationFocusNotification", "appFocusQueue",
     "C_ConnectionHandler::waitDequeueApplicationFocusNotification",
     "C_ConnectionHandler::clearAppFocusNotificationQueue"},
    {"C_ConnectionHandler::enqueueWindowIdNotification", "windowIdQueue",
     "C_ConnectionHandler::waitDequeueWindowIdNotification", "C_ConnectionHandler::clearWindowIdNotificationQueue"},
    {"C_ConnectionHandler::enqueueCheckAppCreatedNotification", "appCreatedQueue",
     "C_ConnectionHandler::waitDequeueCheckAppCreatedNotification",
     "C_ConnectionHandler::clearAppCreatedNotificationQueue"},
    {"C_ConnectionHandler::enqueueLastWindowIdNotification", "lastWindowIdQueue",
     "C_ConnectionHandler::waitDequeueLastWindowIdNotification",
     "C_ConnectionHandler::clearLastWindowIdNotificationQueue"},
    {"C_ConnectionHandler::enqueueDocIdNotification", "docIdQueue", "C_ConnectionHandler::waitDequeueDocIdNotification",
     "C_ConnectionHandler::clearDocIdNotificationQueue"},
};

// The first drop and then every kDropsPerWarning-th is logged.
bool worthWarning(std::uint64_t dropped)
{
    return dropped == 1 || dropped % C_ConnectionHandlerQueues::kDropsPerWarning == 0;
}

// `dropped`: what C_NotificationWaitQueue::enqueue returned. `key` is null
// for a fixed queue.
void warnIfOldestDropped(const char* operation, std::uint64_t dropped, const char* queueName, const std::string* key)
{
    if (dropped == 0 || !worthWarning(dropped))
        return;
    QVZ_LOG_WARN(operation, "Queue full, oldest notification dropped for Queue : "
                                << queueName << (key != nullptr ? ", Key : " + *key : std::string())
                                << ", Dropped so far : " << dropped);
}

// The clear and release operations of a keyed family with last values.
template <class LastValues>
int resetKey(const char* operation, std::mutex& lock, C_NotificationQueueFamily& queues, LastValues& lastValues,
             const std::string& key, bool wakeWaiters)
{
    int result = C_ConnectionHandlerQueues::kNotDone;
    C_Guard::run(QVZ_HERE(operation), C_ConnectionHandlerQueues::kExceptionPrefixes,
                 [&]
                 {
                     std::lock_guard<std::mutex> guard(lock);
                     // Without room for the key nothing is pending and nobody waits on it.
                     if (const C_NotificationQueueFamily::QueuePtr queue = queues.findOrCreate(key))
                     {
                         queue->clear();
                         if (wakeWaiters)
                             queue->wakeUpAll();
                     }
                     queues.letGo();
                     lastValues.erase(key);
                     result = C_ConnectionHandlerQueues::kDone;
                 });
    return result;
}

// getLastUserAction and getLastEvent: `buffers` receive the item name, the
// event type and the object type, in that order, where given.
template <class LastValues>
int takeLast(const char* operation, std::mutex& lock, C_NotificationQueueFamily& queues, LastValues& lastValues,
             const std::string& key, char* const (&buffers)[3])
{
    int result = C_ConnectionHandlerQueues::kNotDone;
    C_Guard::run(
        QVZ_HERE(operation), C_ConnectionHandlerQueues::kExceptionPrefixes,
        [&]
        {
            std::lock_guard<std::mutex> guard(lock);
            const C_NotificationQueueFamily::QueuePtr queue = queues.findOrCreate(key);
            for (char* buffer : buffers)
                if (buffer != nullptr)
                    buffer[0] = '\0';
            result = C_ConnectionHandlerQueues::kDone;

            const Poco::Notification::Ptr newest = queue ? queue->takeAll() : nullptr;
            const C_EventNotification* source = nullptr;
            if (newest)
            {
                lastValues.erase(key);
                source = dynamic_cast<const C_EventNotification*>(newest.get());
            }
            else
            {
                const auto last = lastValues.find(key);
                if (last != lastValues.end())
                    source = &last->second;
            }
            if (source != nullptr)
            {
                const std::string* const texts[3] = {&source->itemName, &source->eventType, &source->objectType};
                for (int i = 0; i < 3; ++i)
                {
                    if (buffers[i] != nullptr && !C_ConnectionHandlerQueues::copyToBuffer(*texts[i], buffers[i]))
                    {
                        result = C_ConnectionHandlerQueues::kTooLong;
                        break;
                    }
                }
            }
            if (queue)
                queue->wakeUpAll();
            queues.letGo();
        });
    return result;
}

template <class LastValues, class Notification>
void storeLast(std::mutex& lock, LastValues& lastValues, const std::string& key, const Notification& notification)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto last = lastValues.find(key);
    if (last == lastValues.end())
    {
        lastValues.emplace(key, notification);
        return;
    }
    last->second.itemName = notification.itemName;
    last->second.eventType = notification.eventType;
    last->second.objectType = notification.objectType;
}

} // namespace

bool C_ConnectionHandlerQueues::copyToBuffer(const std::string& text, char* buffer)
{
    if (text.size() >= kBufferSize)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// ---------------------------------------------------------------------------
// JSON reading

bool C_ConnectionHandlerQueues::parseJSON(const std::string& text, Poco::Dynamic::Var& value)
{
    try
    {
        Poco::JSON::Parser parser;
        value = parser.parse(text);
        return true;
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_ConnectionHandler::parseJSON", "Problem while parsing JSON data : " << e.displayText());
    }
    return false;
}

bool C_ConnectionHandlerQueues::getJSONSubObject(const std::string& name, const Poco::Dynamic::Var& root,
                                                 Poco::JSON::Object::Ptr& object)
{
    if (root.isEmpty())
        return false;
    try
    {
        object = root.extract<Poco::JSON::Object::Ptr>();
        if (!object->has(name))
            return false;
        object = object->get(name).extract<Poco::JSON::Object::Ptr>();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_ConnectionHandler::getJSONSubObject",
                      "Problem while extacting JSON object : " << e.displayText());
    }
    return false;
}

bool C_ConnectionHandlerQueues::getJSONValue(const Poco::JSON::Object::Ptr& object, const std::string& name,
                                             std::string& text)
{
    try
    {
        if (!object->has(name))
        {
            text.clear();
            return true;
        }
        const Poco::Dynamic::Var& member = object->get(name);
        // POCO would print an object or an array as JSON text; a field is a value.
        if (member.type() == typeid(Poco::JSON::Object::Ptr) || member.type() == typeid(Poco::JSON::Array::Ptr))
            throw Poco::BadCastException("member " + name + " is an object or an array, not a value");
        text = member.convert<std::string>();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_ConnectionHandler::getJSONValue",
                      "Problem while reading JSON parameter Value :" << e.displayText());
    }
    return false;
}

// ---------------------------------------------------------------------------
// Dispatch

namespace
{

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

struct MessageName
{
    const char* name;
    MessageKind kind;
    // Unreadable members of these messages are reported with a WARN line.
    bool warns;
};

const MessageName kMessageNames[] = {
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

// The acknowledgements of these requests carry no window id.
const char* const kWindowlessAcks[] = {"SHOWMSG", "CREATEAPPWITHTITLE", "DESTROYAPPLICATION", "SETAPPLICATIONTITLE",
                                       "CHANGELANGUAGE"};

bool isWindowlessAck(const std::string& methodName)
{
    return std::any_of(std::begin(kWindowlessAcks), std::end(kWindowlessAcks),
                       [&](const char* name) { return methodName == name; });
}

// The decimal integer at the start of `text` (leading white space and one sign
// allowed), saturated to 32 bits; `fallback` when the text does not start
// with one.
std::int32_t leadingInteger(const std::string& text, std::int32_t fallback)
{
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size() || text[i] < '0' || text[i] > '9')
        return fallback;
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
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
// or not start with an integer, the report is queued for window -1 ("no
// window"), where a caller asking for window -1 finds it, rather than under
// whatever window an unread number happens to hold.
std::int32_t reportWindowId(const std::string& text)
{
    return leadingInteger(text, C_ConnectionHandlerQueues::kNoWindow);
}

} // namespace

void C_ConnectionHandlerQueues::dispatchMessage(const std::string& message)
{
    std::vector<std::string> pieces;
    C_STOOL::first_split(message, pieces);
    if (pieces.size() != 2)
    {
        QVZ_LOG_WARN("C_ConnectionHandler::dispatchMessage", "Invalid request");
        return;
    }
    const std::string& name = pieces[0];
    const std::string& body = pieces[1];

    const MessageName* known = std::find_if(std::begin(kMessageNames), std::end(kMessageNames),
                                            [&](const MessageName& m) { return name == m.name; });
    if (known == std::end(kMessageNames))
    {
        QVZ_LOG_ERROR("C_ConnectionHandler::dispatchMessage", "Response is : " << name);
        return;
    }
    if (known->kind == MessageKind::GetItemInfo)
    {
        enqueueReply(C_Reply::itemInfo(), new C_ItemInfoNotification(body));
        return;
    }

    Poco::Dynamic::Var root;
    if (!parseJSON(body, root))
        return;
    Poco::JSON::Object::Ptr method;
    if (!getJSONSubObject("method", root, method))
    {
        if (known->warns)
            QVZ_LOG_WARN("C_ConnectionHandler::dispatchMessage", "Problem while reading method JSON attribute");
        return;
    }
    // Reads one member of "method"; false ends the message.
    const auto read = [&](const char* field, std::string& text, bool warn)
    {
        if (getJSONValue(method, field, text))
            return true;
        if (warn)
            QVZ_LOG_WARN("C_ConnectionHandler::dispatchMessage",
                         "Problem while reading " << field << " JSON attribute");
        return false;
    };
    const bool warns = known->warns;

    std::string appId;
    std::string windowId;
    std::string itemName;
    switch (known->kind)
    {
    case MessageKind::UserAction:
        if (read("appId", appId, warns) && read("WndId", windowId, warns) && read("ItemName", itemName, warns))
        {
            const std::int32_t window = reportWindowId(windowId);
            enqueueUserActionNotification(appId, window, new C_UserActionNotification(itemName));
            enqueueEventNotification(appId, window, new C_EventNotification(itemName, "", ""));
        }
        break;
    case MessageKind::Event:
    {
        std::string eventType;
        std::string objectType;
        if (read("appId", appId, warns) && read("WndId", windowId, warns) && read("ItemName", itemName, warns) &&
            read("EventType", eventType, warns) && read("ObjectType", objectType, warns))
            enqueueEventNotification(appId, reportWindowId(windowId),
                                     new C_EventNotification(itemName, eventType, objectType));
        break;
    }
    case MessageKind::GetCreatedWindowId:
        if (read("appId", appId, warns) && read("WndId", windowId, warns))
            enqueueReply(C_Reply::windowId(), new C_WindowIdNotification(integerPrefix(windowId)));
        break;
    case MessageKind::GetLastWindowId:
        if (read("appId", appId, warns) && read("WndId", windowId, warns))
            enqueueReply(C_Reply::lastWindowId(), new C_WindowIdNotification(integerPrefix(windowId)));
        break;
    case MessageKind::GetCreatedDocId:
    {
        std::string docId;
        if (read("appId", appId, warns) && read("docId", docId, warns))
            enqueueReply(C_Reply::docId(), new C_DocumentIdNotification(integerPrefix(docId)));
        break;
    }
    case MessageKind::CheckApplicationCreated:
    {
        std::string created;
        if (read("appId", appId, warns) && read("isAppCreated", created, warns))
            enqueueReply(C_Reply::appCreated(),
                         new C_CheckAppCreatedNotification(integerPrefix(created)));
        break;
    }
    case MessageKind::GetApplicationFocus:
    {
        std::string focus;
        if (read("appId", appId, warns) && read("bHasFocus", focus, false))
            enqueueReply(C_Reply::applicationFocus(),
                         new C_ApplicationFocusNotification(appId, focus == "true"));
        break;
    }
    case MessageKind::CanClose:
    {
        // Read for its warnings only: nobody waits for it, so queueing it
        // would only fill memory for the life of the connection.
        std::string canClose;
        read("CANCLOSE", canClose, warns);
        break;
    }
    case MessageKind::Ack:
    {
        std::string methodName;
        if (!read("name", methodName, warns) || !read("appId", appId, warns))
            break;
        if (isWindowlessAck(methodName))
            enqueueReply(C_Reply::ack(methodName, appId), new C_AckNotification);
        else if (read("WndId", windowId, warns))
            enqueueReply(C_Reply::ack(methodName, appId, reportWindowId(windowId)), new C_AckNotification);
        break;
    }
    case MessageKind::GetItemInfo:
        break;
    }
}

// ---------------------------------------------------------------------------
// Enqueue

void C_ConnectionHandlerQueues::enqueueReply(const C_Reply& reply, Poco::Notification::Ptr notification)
{
    if (!reply.isAnswer())
    {
        enqueueAck(reply, std::move(notification));
        return;
    }
    const AnswerTexts& texts = kAnswerTexts[reply.answerIndex()];
    C_NotificationWaitQueue& queue = answers[reply.answerIndex()];
    C_Guard::run(QVZ_HERE(texts.enqueue), kExceptionPrefixes, [&] {
        warnIfOldestDropped(texts.enqueue, queue.enqueue(std::move(notification)), texts.queueName, nullptr);
    });
}

// Under the family's lock; false when the report was dropped for want of room
// for its key.
bool C_ConnectionHandlerQueues::enqueueKeyed(const char* operation, C_NotificationQueueFamily& family,
                                             const std::string& key, Poco::Notification::Ptr notification)
{
    const QueuePtr queue = family.findOrCreate(key);
    if (!queue)
    {
        const std::uint64_t refused = family.countRefusedReport();
        if (worthWarning(refused))
            QVZ_LOG_WARN(operation, "Too many keys, notification dropped for Queue : "
                                        << family.name() << ", Key : " << key << ", Dropped so far : " << refused);
        return false;
    }
    warnIfOldestDropped(operation, queue->enqueue(std::move(notification)), family.name(), &key);
    return true;
}

void C_ConnectionHandlerQueues::enqueueWindowReport(const char* operation, const char* okText, std::mutex& lock,
                                                    C_NotificationQueueFamily& family, const std::string& appId,
                                                    std::int32_t windowId, Poco::Notification::Ptr notification)
{
    C_Guard::run(QVZ_HERE(operation), kExceptionPrefixes,
                 [&]
                 {
                     std::lock_guard<std::mutex> guard(lock);
                     if (enqueueKeyed(operation, family, windowKey(appId, windowId), std::move(notification)))
                         QVZ_LOG_DEBUG(operation, okText << appId << ", WindowID : " << windowId);
                 });
}

void C_ConnectionHandlerQueues::enqueueUserActionNotification(const std::string& appId, std::int32_t windowId,
                                                              const C_UserActionNotification::Ptr& notification)
{
    enqueueWindowReport("C_ConnectionHandler::enqueueUserActionNotification",
                        "enqueueUserActionNotification is OK for AppId : ", userActionLock, userActionQueues, appId,
                        windowId, notification);
}

void C_ConnectionHandlerQueues::enqueueEventNotification(const std::string& appId, std::int32_t windowId,
                                                         const C_EventNotification::Ptr& notification)
{
    enqueueWindowReport("C_ConnectionHandler::enqueueEventNotification",
                        "enqueueEventNotification is OK for AppId : ", eventLock, eventQueues, appId, windowId,
                        notification);
}

void C_ConnectionHandlerQueues::enqueueAck(const C_Reply& ack, Poco::Notification::Ptr notification)
{
    const std::string key = ackKey(ack);
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::enqueueAckNotification"), kExceptionPrefixes,
                 [&]
                 {
                     std::lock_guard<std::mutex> guard(ackLock);
                     QVZ_LOG_DEBUG("C_ConnectionHandler::enqueueAckNotification", "Key is : " << key);
                     if (enqueueKeyed("C_ConnectionHandler::enqueueAckNotification", ackQueues, key, notification))
                         QVZ_LOG_DEBUG("C_ConnectionHandler::enqueueAckNotification",
                                       "enqueueNotification ACK is OK for MethodName : " << ack.method
                                                                                          << ackTail(ack));
                 });
}

// ---------------------------------------------------------------------------
// Waits

namespace
{

// Time-out of the fixed-queue and acknowledgement waits: 0 or less is no limit.
long limitOrNone(long ms)
{
    return ms > 0 ? ms : C_NotificationWaitQueue::kNoLimit;
}

} // namespace

Poco::Notification::Ptr C_ConnectionHandlerQueues::waitReply(const C_Reply& reply, long ms)
{
    if (!reply.isAnswer())
        return waitAck(reply, ms);
    // The item information is asked for again and again by one caller, who
    // gives what is left of its time-out: none left is no wait.
    const long limit = reply.kind == C_Reply::Kind::ItemInfo ? (ms > 0 ? ms : C_NotificationWaitQueue::kNoWait)
                                                             : limitOrNone(ms);
    Poco::Notification::Ptr notification;
    C_Guard::run(QVZ_HERE(kAnswerTexts[reply.answerIndex()].wait), kExceptionPrefixes,
                 [&] { notification = answers[reply.answerIndex()].waitDequeue(limit); });
    return notification;
}

Poco::Notification::Ptr C_ConnectionHandlerQueues::waitKeyed(const char* operation, std::mutex& lock,
                                                             C_NotificationQueueFamily& family, const std::string& key,
                                                             long ms)
{
    QueuePtr queue;
    C_NotificationWaitQueue::Generation seen = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopped)
            return nullptr;
        if (ended)
        {
            // No report can come any more: what is pending, or nothing, and
            // no new key on a connection that has stopped.
            queue = family.find(key);
            return queue ? queue->waitDequeue(C_NotificationWaitQueue::kNoWait) : nullptr;
        }
        queue = family.findOrCreate(key);
        if (!queue)
        {
            QVZ_LOG_WARN(operation, "Too many keys, wait refused for Queue : " << family.name() << ", Key : " << key);
            return nullptr;
        }
        // Read with the look-up: a wake-up from now on releases this wait,
        // even one that comes before the wait blocks.
        seen = queue->generation();
    }
    if (beforeBlockHook)
        beforeBlockHook(key);
    Poco::Notification::Ptr notification = queue->waitDequeue(seen, ms);
    queue.reset();
    family.letGo();
    return notification;
}

Poco::Notification::Ptr C_ConnectionHandlerQueues::waitDequeueUserActionNotification(const std::string& appId,
                                                                                     std::int32_t windowId)
{
    Poco::Notification::Ptr notification;
    C_Guard::run(
        QVZ_HERE("C_ConnectionHandler::waitDequeueUserActionNotification"), kExceptionPrefixes,
        [&]
        {
            QVZ_LOG_DEBUG("C_ConnectionHandler::waitDequeueUserActionNotification",
                          "wait UserActionNotification for AppId : " << appId << ", WindowID : " << windowId << " ...");
            notification = waitKeyed("C_ConnectionHandler::waitDequeueUserActionNotification", userActionLock,
                                     userActionQueues, windowKey(appId, windowId), C_NotificationWaitQueue::kNoLimit);
            if (notification)
                QVZ_LOG_DEBUG("C_ConnectionHandler::waitDequeueUserActionNotification",
                              "wait UserActionNotification is OK for AppId : " << appId << ", WindowID : " << windowId);
            else
                QVZ_LOG_ERROR("C_ConnectionHandler::waitDequeueUserActionNotification",
                              "wait UserActionNotification is NOK !!! for AppId : " << appId
                                                                                    << ", WindowID : " << windowId);
        });
    return notification;
}

Poco::Notification::Ptr C_ConnectionHandlerQueues::waitDequeueEventNotification(const std::string& appId,
                                                                                std::int32_t windowId)
{
    Poco::Notification::Ptr notification;
    C_Guard::run(
        QVZ_HERE("C_ConnectionHandler::waitDequeueEventNotification"), kExceptionPrefixes,
        [&]
        {
            QVZ_LOG_DEBUG("C_ConnectionHandler::waitDequeueEventNotification",
                          "wait EventNotification for AppId : " << appId << ", WindowID : " << windowId << " ...");
            notification = waitKeyed("C_ConnectionHandler::waitDequeueEventNotification", eventLock, eventQueues,
                                     windowKey(appId, windowId), C_NotificationWaitQueue::kNoLimit);
            if (notification)
                QVZ_LOG_DEBUG("C_ConnectionHandler::waitDequeueEventNotification",
                              "wait EventNotification is OK for AppId : " << appId << ", WindowID : " << windowId);
            else
                QVZ_LOG_ERROR("C_ConnectionHandler::waitDequeueEventNotification",
                              "wait EventNotification is NOK !!! for AppId : " << appId << ", WindowID : " << windowId);
        });
    return notification;
}

Poco::Notification::Ptr C_ConnectionHandlerQueues::waitAck(const C_Reply& ack, long ms)
{
    const std::string key = ackKey(ack);
    const std::string& methodName = ack.method;
    const std::string tail = ackTail(ack);
    Poco::Notification::Ptr notification;
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::waitDequeueAckNotification"), kExceptionPrefixes,
                 [&]
                 {
                     QVZ_LOG_DEBUG("C_ConnectionHandler::waitDequeueAckNotification", "Key is : " << key);
                     // Without limit the wait logs nothing more.
                     if (ms <= 0)
                     {
                         notification = waitKeyed("C_ConnectionHandler::waitDequeueAckNotification", ackLock, ackQueues,
                                                  key, C_NotificationWaitQueue::kNoLimit);
                         return;
                     }
                     QVZ_LOG_DEBUG("C_ConnectionHandler::waitDequeueAckNotification",
                                   "wait ACK Notification for MethodName : " << methodName << tail << " ...");
                     notification =
                         waitKeyed("C_ConnectionHandler::waitDequeueAckNotification", ackLock, ackQueues, key, ms);
                     if (notification)
                         QVZ_LOG_DEBUG("C_ConnectionHandler::waitDequeueAckNotification",
                                       "wait ACK Notification is OK for MethodName : " << methodName << tail);
                     else
                         QVZ_LOG_ERROR("C_ConnectionHandler::waitDequeueAckNotification",
                                       "wait ACK Notification is NOK !!! for MethodName : " << methodName << tail);
                 });
    return notification;
}

// ---------------------------------------------------------------------------
// Answer-queue clears

void C_ConnectionHandlerQueues::clearReplies(const C_Reply& reply)
{
    if (!reply.isAnswer())
        return;
    C_Guard::run(QVZ_HERE(kAnswerTexts[reply.answerIndex()].clear), kExceptionPrefixes,
                 [&] { answers[reply.answerIndex()].clear(); });
}

// ---------------------------------------------------------------------------
// Clear, release and last values of the keyed families

int C_ConnectionHandlerQueues::clearUserActions(const std::string& appId, std::int32_t windowId)
{
    return resetKey("C_ConnectionHandler::clearUserActions", userActionLock, userActionQueues, lastUserActions,
                    windowKey(appId, windowId), false);
}

int C_ConnectionHandlerQueues::releaseWaitUserAction(const std::string& appId, std::int32_t windowId)
{
    return resetKey("C_ConnectionHandler::releaseWaitUserAction", userActionLock, userActionQueues, lastUserActions,
                    windowKey(appId, windowId), true);
}

// For events the pair is the other way round: clearEvents releases a waiting
// caller, releaseWaitEvent leaves it waiting.
int C_ConnectionHandlerQueues::clearEvents(const std::string& appId, std::int32_t windowId)
{
    return resetKey("C_ConnectionHandler::clearEvents", eventLock, eventQueues, lastEvents, windowKey(appId, windowId),
                    true);
}

int C_ConnectionHandlerQueues::releaseWaitEvent(const std::string& appId, std::int32_t windowId)
{
    return resetKey("C_ConnectionHandler::releaseWaitEvent", eventLock, eventQueues, lastEvents,
                    windowKey(appId, windowId), false);
}

int C_ConnectionHandlerQueues::getLastUserAction(const std::string& appId, std::int32_t windowId, char* itemName)
{
    char* const buffers[3] = {itemName, nullptr, nullptr};
    return takeLast("C_ConnectionHandler::getLastUserAction", userActionLock, userActionQueues, lastUserActions,
                    windowKey(appId, windowId), buffers);
}

int C_ConnectionHandlerQueues::getLastEvent(const std::string& appId, std::int32_t windowId, char* itemName,
                                            char* eventType, char* objectType)
{
    char* const buffers[3] = {itemName, eventType, objectType};
    return takeLast("C_ConnectionHandler::getLastEvent", eventLock, eventQueues, lastEvents, windowKey(appId, windowId),
                    buffers);
}

void C_ConnectionHandlerQueues::setLastUserActionRetrievedValue(const std::string& appId, std::int32_t windowId,
                                                                const C_UserActionNotification& notification)
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::setLastUserActionRetrievedValue"), kExceptionPrefixes,
                 [&] { storeLast(userActionLock, lastUserActions, windowKey(appId, windowId), notification); });
}

void C_ConnectionHandlerQueues::setLastEventRetrievedValue(const std::string& appId, std::int32_t windowId,
                                                           const C_EventNotification& notification)
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::setLastEventRetrievedValue"), kExceptionPrefixes,
                 [&] { storeLast(eventLock, lastEvents, windowKey(appId, windowId), notification); });
}

void C_ConnectionHandlerQueues::clearUserActionsNotificationQueue(const std::string& appId, std::int32_t windowId)
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::clearUserActionsNotificationQueue"), kExceptionPrefixes,
                 [&]
                 {
                     std::lock_guard<std::mutex> guard(userActionLock);
                     if (const QueuePtr queue = userActionQueues.find(windowKey(appId, windowId)))
                         queue->clear();
                     userActionQueues.letGo();
                 });
}

void C_ConnectionHandlerQueues::endAllWaits()
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::endAllWaits"), kExceptionPrefixes,
                 [&]
                 {
                     // Before any family lock is taken: a keyed wait that looks its
                     // queue up after its family was ended sees it and does not block.
                     ended = true;
                     for (C_NotificationWaitQueue& queue : answers)
                         queue.end();
                     for (const auto& family : keyedFamilies())
                     {
                         std::lock_guard<std::mutex> guard(*family.first);
                         family.second->endAll();
                     }
                 });
}

void C_ConnectionHandlerQueues::wakeUpAllNotificationQueues()
{
    C_Guard::run(QVZ_HERE("C_ConnectionHandler::wakeUpAllNotificationQueues"), kExceptionPrefixes,
                 [&]
                 {
                     // Before any family lock is taken: a keyed wait that looks its queue up
                     // after the families are emptied sees it and returns at once.
                     stopped = true;
                     for (C_NotificationWaitQueue& queue : answers)
                         queue.close();
                     {
                         std::lock_guard<std::mutex> guard(userActionLock);
                         userActionQueues.closeAll();
                         lastUserActions.clear();
                     }
                     {
                         std::lock_guard<std::mutex> guard(eventLock);
                         eventQueues.closeAll();
                         lastEvents.clear();
                     }
                     std::lock_guard<std::mutex> guard(ackLock);
                     ackQueues.closeAll();
                 });
}

std::size_t C_ConnectionHandlerQueues::pendingCount()
{
    std::size_t count = 0;
    for (const C_NotificationWaitQueue& queue : answers)
        count += queue.size();
    for (const auto& family : keyedFamilies())
    {
        std::lock_guard<std::mutex> guard(*family.first);
        count += family.second->pendingCount();
    }
    return count;
}
