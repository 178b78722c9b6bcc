#include "C_ConnectionHandler_Queues.h"

#include "C_Logger.h"
#include "C_ServerMessage.h"

#include <cstring>
#include <variant>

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
// Dispatch

namespace
{

void logProblem(const C_ServerMessage::Problem& problem)
{
    switch (problem.level)
    {
    case C_ServerMessage::Problem::Level::Warn:
        QVZ_LOG_WARN(problem.location, problem.text);
        break;
    case C_ServerMessage::Problem::Level::Error:
        QVZ_LOG_ERROR(problem.location, problem.text);
        break;
    case C_ServerMessage::Problem::Level::Fatal:
        QVZ_LOG_FATAL(problem.location, problem.text);
        break;
    }
}

} // namespace

// Each kind of message to its queue.
struct C_ConnectionHandlerQueues::Dispatch
{
    C_ConnectionHandlerQueues& queues;

    void operator()(C_ServerMessage::Nothing) const {}
    void operator()(C_ServerMessage::UserAction& action) const
    {
        queues.enqueueUserActionNotification(action.appId, action.windowId,
                                             new C_UserActionNotification(action.itemName));
        queues.enqueueEventNotification(action.appId, action.windowId,
                                        new C_EventNotification(action.itemName, "", ""));
    }
    void operator()(C_ServerMessage::Event& event) const
    {
        queues.enqueueEventNotification(event.appId, event.windowId,
                                        new C_EventNotification(event.itemName, event.eventType, event.objectType));
    }
    void operator()(C_ServerMessage::ItemInfo& info) const
    {
        queues.enqueueReply(C_Reply::itemInfo(), new C_ItemInfoNotification(std::move(info.body)));
    }
    void operator()(const C_ServerMessage::CreatedWindowId& answer) const
    {
        queues.enqueueReply(C_Reply::windowId(), new C_WindowIdNotification(answer.windowId));
    }
    void operator()(const C_ServerMessage::LastWindowId& answer) const
    {
        queues.enqueueReply(C_Reply::lastWindowId(), new C_WindowIdNotification(answer.windowId));
    }
    void operator()(const C_ServerMessage::CreatedDocId& answer) const
    {
        queues.enqueueReply(C_Reply::docId(), new C_DocumentIdNotification(answer.docId));
    }
    void operator()(const C_ServerMessage::AppCreated& answer) const
    {
        queues.enqueueReply(C_Reply::appCreated(), new C_CheckAppCreatedNotification(answer.created));
    }
    void operator()(const C_ServerMessage::ApplicationFocus& answer) const
    {
        queues.enqueueReply(C_Reply::applicationFocus(),
                            new C_ApplicationFocusNotification(answer.appId, answer.hasFocus));
    }
    void operator()(C_ServerMessage::Ack& ack) const
    {
        queues.enqueueReply(ack.hasWindow ? C_Reply::ack(std::move(ack.method), std::move(ack.appId), ack.windowId)
                                          : C_Reply::ack(std::move(ack.method), std::move(ack.appId)),
                            new C_AckNotification);
    }
};

void C_ConnectionHandlerQueues::dispatchMessage(const std::string& message)
{
    C_ServerMessage read = C_ServerMessage::parse(message);
    for (const C_ServerMessage::Problem& problem : read.problems)
        logProblem(problem);
    std::visit(Dispatch{*this}, read.value);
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
