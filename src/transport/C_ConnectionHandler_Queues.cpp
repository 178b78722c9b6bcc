/*
 * Keeps the reports the receive thread brings until a caller takes them. Answers go to a fixed set
 * of queues picked by index; acknowledgements, user actions and events go to keyed families, where
 * enqueue and wait build the same key and so meet at the same queue. Each family has a mutex,
 * which also guards the last values of its keys. A keyed wait looks its queue up under that mutex
 * but blocks without it. The flags ended and stopped are set before the families are gone through,
 * so that late waits do not block. Queue names, drop counts and refused keys go back to the caller
 * in the results.
 */
#include "C_ConnectionHandler_Queues.h"

#include <cstring>

namespace
{

// For example "app" and 3 give "app_3", and -1 gives "app_-1". The number holds no underscore, so
// the last one splits the key and two different pairs never share a key.
std::string windowKey(const std::string& first, std::int32_t windowId)
{
    return first + "_" + std::to_string(windowId);
}

// The names of the answer queues in the drop warnings, by C_Reply::answerIndex.
constexpr const char* kAnswerQueueNames[C_Reply::kAnswerKinds] = {
    "itemInfoQueue", "appFocusQueue", "windowIdQueue", "appCreatedQueue", "lastWindowIdQueue", "docIdQueue"};

// The clear and release operations of a keyed family with last values.
template <class LastValues>
void resetKey(std::mutex& lock, C_NotificationQueueFamily& queues, LastValues& lastValues, const std::string& key,
              bool wakeWaiters)
{
    // One lock covers the queue and the last value, so no other thread finds one of them reset and
    // the other not.
    std::lock_guard<std::mutex> guard(lock);
    // Without room for the key nothing is pending and nobody waits on it.
    if (const C_NotificationQueueFamily::QueuePtr queue = queues.findOrCreate(key))
    {
        // Emptied before the wake-up, so that a released caller finds none of the reports just
        // removed.
        queue->clear();
        if (wakeWaiters)
            queue->wakeUpAll();
    }
    queues.letGo();
    // Done even when the family had no room for the key; erasing a key that is absent changes
    // nothing.
    lastValues.erase(key);
}

// getLastUserAction and getLastEvent: `buffers` receive the item name, the
// event type and the object type, in that order, where given.
template <class LastValues>
void takeLast(std::mutex& lock, C_NotificationQueueFamily& queues, LastValues& lastValues, const std::string& key,
              char* const (&buffers)[3], int& result)
{
    // Held to the end: source may point into lastValues, and the texts are copied from there.
    std::lock_guard<std::mutex> guard(lock);
    const C_NotificationQueueFamily::QueuePtr queue = queues.findOrCreate(key);
    // Emptied only after the look-up: if that throws, the buffers and result are as the caller
    // left them.
    for (char* buffer : buffers)
        if (buffer != nullptr)
            buffer[0] = '\0';
    // Set through the reference before any copying, so the caller keeps this value even if a later
    // step throws.
    result = C_ConnectionHandlerQueues::kDone;

    // Takes every pending report out and keeps the newest; null when there is no queue or nothing
    // was pending.
    const Poco::Notification::Ptr newest = queue ? queue->takeAll() : nullptr;
    const C_EventNotification* source = nullptr;
    if (newest)
    {
        // The pending report replaces the stored value but is not stored itself. A second call
        // with nothing new then finds neither and gives empty texts with kDone, whereas a stored
        // value read in the other branch stays for the next call.
        lastValues.erase(key);
        // source only borrows the object, which newest keeps alive. For a notification of another
        // type the cast gives null, and the buffers stay empty with kDone.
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
        // Stops at the first text that does not fit. With an event type that is too long, the item
        // name is already copied, while the event type and object type stay empty. A text whose
        // buffer is null is not measured, so it cannot cause kTooLong.
        for (int i = 0; i < 3; ++i)
        {
            if (buffers[i] != nullptr && !C_ConnectionHandlerQueues::copyToBuffer(*texts[i], buffers[i]))
            {
                result = C_ConnectionHandlerQueues::kTooLong;
                break;
            }
        }
    }
    // Waiting callers are released whether or not a report was found.
    if (queue)
        queue->wakeUpAll();
    queues.letGo();
}

template <class LastValues, class Notification>
void storeLast(std::mutex& lock, LastValues& lastValues, const std::string& key, const Notification& notification)
{
    // The mutex of the family the map belongs to, since resetKey and takeLast change the same map
    // under it.
    std::lock_guard<std::mutex> guard(lock);
    const auto last = lastValues.find(key);
    if (last == lastValues.end())
    {
        // The map holds its own copy, so the caller may let its notification go afterwards.
        lastValues.emplace(key, notification);
        return;
    }
    // Replaces only the three texts that takeLast reads; the stored object itself stays in place.
    last->second.itemName = notification.itemName;
    last->second.eventType = notification.eventType;
    last->second.objectType = notification.objectType;
}

// Time-out of the answer and acknowledgement waits: 0 or less is no limit.
long limitOrNone(long ms)
{
    // 250 stays 250, while 0 and -5 both become kNoLimit.
    return ms > 0 ? ms : C_NotificationWaitQueue::kNoLimit;
}

} // namespace

// True for the first drop and then for each multiple of kDropsPerWarning, which keeps a steady
// loss from flooding the log. Ask only after a drop: a count of 0 gives true as well.
bool C_ConnectionHandlerQueues::worthWarning(std::uint64_t dropped)
{
    return dropped == 1 || dropped % kDropsPerWarning == 0;
}

// The buffer must not be null and must have room for kBufferSize bytes. The terminator needs one
// of them, so 1023 characters fit into 1024 bytes and 1024 do not; a refused text leaves the
// buffer untouched.
bool C_ConnectionHandlerQueues::copyToBuffer(const std::string& text, char* buffer)
{
    if (text.size() >= kBufferSize)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// Method "m" and application "a" give "m_a", or "m_a_7" with window 7. The wait must be given the
// same fields as the arriving acknowledgement, hasWindow included, or the two use different
// queues.
std::string C_ConnectionHandlerQueues::ackKey(const C_Reply& ack)
{
    const std::string key = ack.method + "_" + ack.app;
    return ack.hasWindow ? windowKey(key, ack.window) : key;
}

// ---------------------------------------------------------------------------
// Enqueue

C_ConnectionHandlerQueues::Enqueued C_ConnectionHandlerQueues::enqueueAnswer(const C_Reply& answer,
                                                                             Poco::Notification::Ptr notification)
{
    Enqueued enqueued;
    // The index picks both the name and the queue, so the names must stay in the order of
    // answerIndex. Answers need no key or family lock and are never refused for lack of room.
    enqueued.queue = kAnswerQueueNames[answer.answerIndex()];
    enqueued.dropped = answers[answer.answerIndex()].enqueue(std::move(notification));
    enqueued.queued = true;
    return enqueued;
}

C_ConnectionHandlerQueues::Enqueued C_ConnectionHandlerQueues::enqueueKeyed(std::mutex& lock,
                                                                            C_NotificationQueueFamily& family,
                                                                            std::string key,
                                                                            Poco::Notification::Ptr notification)
{
    Enqueued enqueued;
    enqueued.queue = family.name();
    // Held over look-up and enqueue, so the queue cannot be closed or reset between the two.
    std::lock_guard<std::mutex> guard(lock);
    if (const QueuePtr queue = family.findOrCreate(key))
    {
        enqueued.dropped = queue->enqueue(std::move(notification));
        enqueued.queued = true;
    }
    else
    {
        // With no queue to put it in, the report is lost: queued stays false and dropped carries
        // the family's count of refusals instead of a queue's.
        enqueued.dropped = family.countRefusedReport();
    }
    // Moved last, because the look-up above still reads it.
    enqueued.key = std::move(key);
    return enqueued;
}

C_ConnectionHandlerQueues::Enqueued C_ConnectionHandlerQueues::enqueueAck(const C_Reply& ack,
                                                                          Poco::Notification::Ptr notification)
{
    return enqueueKeyed(ackLock, ackQueues, ackKey(ack), std::move(notification));
}

C_ConnectionHandlerQueues::Enqueued C_ConnectionHandlerQueues::enqueueUserAction(const std::string& appId,
                                                                                 std::int32_t windowId,
                                                                                 Poco::Notification::Ptr notification)
{
    return enqueueKeyed(userActionLock, userActionQueues, windowKey(appId, windowId), std::move(notification));
}

C_ConnectionHandlerQueues::Enqueued C_ConnectionHandlerQueues::enqueueEvent(const std::string& appId,
                                                                            std::int32_t windowId,
                                                                            Poco::Notification::Ptr notification)
{
    return enqueueKeyed(eventLock, eventQueues, windowKey(appId, windowId), std::move(notification));
}

// ---------------------------------------------------------------------------
// Waits

Poco::Notification::Ptr C_ConnectionHandlerQueues::waitAnswer(const C_Reply& answer, long ms)
{
    // The item information is asked for again and again by one caller, who
    // gives what is left of its time-out: none left is no wait.
    const long limit = answer.kind == C_Reply::Kind::ItemInfo ? (ms > 0 ? ms : C_NotificationWaitQueue::kNoWait)
                                                              : limitOrNone(ms);
    // No family lock is involved; endAllWaits and wakeUpAllNotificationQueues reach these waits
    // through the queue's own end and close.
    return answers[answer.answerIndex()].waitDequeue(limit);
}

// The lock covers the look-up only. Enqueues, clears and releases need the same lock, so blocking
// while holding it would keep out the very report being waited for. ms is passed on as it is, so
// callers first turn "no limit" into kNoLimit.
C_ConnectionHandlerQueues::Waited C_ConnectionHandlerQueues::waitKeyed(std::mutex& lock,
                                                                       C_NotificationQueueFamily& family,
                                                                       std::string key, long ms)
{
    Waited waited;
    waited.queue = family.name();
    QueuePtr queue;
    C_NotificationWaitQueue::Generation seen = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Tested before ended, as both may be set: once the families are emptied, nothing is left
        // to take and no key may be created again.
        if (stopped)
            return waited;
        if (ended)
        {
            // No report can come any more: what is pending, or nothing, and
            // no new key on a connection that has stopped.
            queue = family.find(key);
            // May run under the lock because kNoWait does not block.
            if (queue)
                waited.notification = queue->waitDequeue(C_NotificationWaitQueue::kNoWait);
            return waited;
        }
        queue = family.findOrCreate(key);
        if (!queue)
        {
            // Tells a refusal from a plain null result; this is the only return that fills in the
            // key.
            waited.refused = true;
            waited.key = std::move(key);
            return waited;
        }
        // Read with the look-up: a wake-up from now on releases this wait,
        // even one that comes before the wait blocks.
        seen = queue->generation();
    }
    // Runs without the lock, so a hook may itself enqueue to the key or release it.
    if (beforeBlockHook)
        beforeBlockHook(key);
    // The local pointer keeps the queue alive during the wait, even when the family drops it
    // meanwhile.
    waited.notification = queue->waitDequeue(seen, ms);
    queue.reset();
    // Called here without the family's lock but elsewhere under it, so letGo has to work both
    // ways.
    family.letGo();
    return waited;
}

C_ConnectionHandlerQueues::Waited C_ConnectionHandlerQueues::waitAck(const C_Reply& ack, long ms)
{
    return waitKeyed(ackLock, ackQueues, ackKey(ack), limitOrNone(ms));
}

C_ConnectionHandlerQueues::Waited C_ConnectionHandlerQueues::waitUserAction(const std::string& appId,
                                                                            std::int32_t windowId)
{
    return waitKeyed(userActionLock, userActionQueues, windowKey(appId, windowId), C_NotificationWaitQueue::kNoLimit);
}

C_ConnectionHandlerQueues::Waited C_ConnectionHandlerQueues::waitEvent(const std::string& appId,
                                                                       std::int32_t windowId)
{
    return waitKeyed(eventLock, eventQueues, windowKey(appId, windowId), C_NotificationWaitQueue::kNoLimit);
}

// ---------------------------------------------------------------------------
// Clears, releases and last values

void C_ConnectionHandlerQueues::clearAnswers(const C_Reply& answer)
{
    answers[answer.answerIndex()].clear();
}

void C_ConnectionHandlerQueues::clearUserActions(const std::string& appId, std::int32_t windowId)
{
    // With false, a caller already waiting stays blocked and can still get the key's next report.
    resetKey(userActionLock, userActionQueues, lastUserActions, windowKey(appId, windowId), false);
}

void C_ConnectionHandlerQueues::releaseWaitUserAction(const std::string& appId, std::int32_t windowId)
{
    resetKey(userActionLock, userActionQueues, lastUserActions, windowKey(appId, windowId), true);
}

// For events the pair is the other way round: clearEvents releases a waiting
// caller, releaseWaitEvent leaves it waiting.
void C_ConnectionHandlerQueues::clearEvents(const std::string& appId, std::int32_t windowId)
{
    resetKey(eventLock, eventQueues, lastEvents, windowKey(appId, windowId), true);
}

void C_ConnectionHandlerQueues::releaseWaitEvent(const std::string& appId, std::int32_t windowId)
{
    resetKey(eventLock, eventQueues, lastEvents, windowKey(appId, windowId), false);
}

void C_ConnectionHandlerQueues::getLastUserAction(const std::string& appId, std::int32_t windowId, char* itemName,
                                                  int& result)
{
    // Only the item name is asked for, so the length of the other two texts has no effect on the
    // result.
    char* const buffers[3] = {itemName, nullptr, nullptr};
    takeLast(userActionLock, userActionQueues, lastUserActions, windowKey(appId, windowId), buffers, result);
}

void C_ConnectionHandlerQueues::getLastEvent(const std::string& appId, std::int32_t windowId, char* itemName,
                                             char* eventType, char* objectType, int& result)
{
    char* const buffers[3] = {itemName, eventType, objectType};
    takeLast(eventLock, eventQueues, lastEvents, windowKey(appId, windowId), buffers, result);
}

void C_ConnectionHandlerQueues::setLastUserActionRetrievedValue(const std::string& appId, std::int32_t windowId,
                                                                const C_UserActionNotification& notification)
{
    storeLast(userActionLock, lastUserActions, windowKey(appId, windowId), notification);
}

void C_ConnectionHandlerQueues::setLastEventRetrievedValue(const std::string& appId, std::int32_t windowId,
                                                           const C_EventNotification& notification)
{
    storeLast(eventLock, lastEvents, windowKey(appId, windowId), notification);
}

void C_ConnectionHandlerQueues::clearUserActionsNotificationQueue(const std::string& appId, std::int32_t windowId)
{
    std::lock_guard<std::mutex> guard(userActionLock);
    // Uses find, not findOrCreate, so clearing an unknown key takes up no room in the family.
    if (const QueuePtr queue = userActionQueues.find(windowKey(appId, windowId)))
        queue->clear();
    userActionQueues.letGo();
}

// ---------------------------------------------------------------------------
// The end of the connection

void C_ConnectionHandlerQueues::endAllWaits()
{
    // Before any family lock is taken: a keyed wait that looks its queue up
    // after its family was ended sees it and does not block.
    ended = true;
    for (C_NotificationWaitQueue& queue : answers)
        queue.end();
    // The family locks are taken one after another, never together, so no lock order has to be
    // kept.
    for (const auto& family : keyedFamilies())
    {
        std::lock_guard<std::mutex> guard(*family.first);
        family.second->endAll();
    }
}

void C_ConnectionHandlerQueues::wakeUpAllNotificationQueues()
{
    // Before any family lock is taken: a keyed wait that looks its queue up
    // after the families are emptied sees it and returns at once.
    stopped = true;
    for (C_NotificationWaitQueue& queue : answers)
        queue.close();
    {
        // Queues and last values go under one lock, so a getLastUserAction running at the same
        // time sees both or neither.
        std::lock_guard<std::mutex> guard(userActionLock);
        userActionQueues.closeAll();
        lastUserActions.clear();
    }
    {
        std::lock_guard<std::mutex> guard(eventLock);
        eventQueues.closeAll();
        lastEvents.clear();
    }
    // Acknowledgements have no last values to clear.
    std::lock_guard<std::mutex> guard(ackLock);
    ackQueues.closeAll();
}

std::size_t C_ConnectionHandlerQueues::pendingCount()
{
    // Each family is counted under its own lock in turn, so the sum is no snapshot: a report
    // arriving meanwhile may or may not be included.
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
