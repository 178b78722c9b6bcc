// The notification queues of one application's connection and the dispatch
// of the MMI server's messages into them.
//
// C_ConnectionHandler owns one C_ConnectionHandlerQueues, which the client
// reaches through C_ConnectionHandler::queues(); the object needs no socket, so the queues
// and the dispatch are built and tested on their own. Its log lines carry the
// locations "C_ConnectionHandler::" + operation.
//
// Threads: the dispatch and the enqueue operations run on the connection's
// reactor thread, everything else on the callers' threads. Each keyed family
// (user actions, events, acknowledgements) and its last values are guarded by
// the family's lock; no operation holds more than one family lock, and no wait
// holds one while it blocks.
//
// Bounds: the server decides what it sends, and a host may never read a
// queue (nobody reads the event copy of a user action if the host waits for
// user actions only), so every queue holds at most kMaxPendingPerQueue
// notifications (the oldest goes) and every family at most kMaxKeysPerFamily
// keys (a report for a further key goes). What is dropped is logged at WARN
// on the first drop and then on every kDropsPerWarning-th.
#ifndef C_CONNECTIONHANDLER_QUEUES_H
#define C_CONNECTIONHANDLER_QUEUES_H

#include "C_Guard.h"
#include "C_Notifications.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

// A queue of notifications that callers wait on, oldest first; each
// notification goes to exactly one caller. Safe for concurrent use.
//
// A wake-up releases, with null, every caller whose wait began before it: a
// caller that read generation() before the wake-up is released even if it
// starts blocking only afterwards, so a look-up followed by a wait never misses
// one. A wake-up with no such caller has no effect on later waits. After
// end() no wait blocks any more: each takes what is pending or returns null at
// once. After close() every wait returns null at once.
class C_NotificationWaitQueue
{
public:
    using Generation = std::uint64_t;

    // Time-out values of waitDequeue besides a positive number of milliseconds.
    static constexpr long kNoWait = 0;
    static constexpr long kNoLimit = -1;

    // Holds at most `maxPending` notifications (at least one).
    explicit C_NotificationWaitQueue(std::size_t maxPending);

    // Appends; a full queue first drops its oldest notification, which leaves
    // the callers waiting and the wake-up generation as they were. The number
    // of notifications this queue has dropped so far when this call dropped
    // one, else 0.
    std::uint64_t enqueue(Poco::Notification::Ptr notification);

    // The wake-up generation a caller reads before it waits.
    Generation generation() const;

    // The oldest notification, waiting for one: with ms > 0 at most ms
    // milliseconds, with kNoWait not at all, with a negative ms without limit.
    // Null on time-out, when the queue was woken after `seen` was read, when
    // it is closed, or when it has ended and nothing is pending. A wait that
    // may block first spins for a moment: an answer usually comes within the
    // round trip, and a caller still running takes it without being woken,
    // which costs about as much as the round trip itself.
    Poco::Notification::Ptr waitDequeue(Generation seen, long ms);
    // The same for a caller that looks nothing up first.
    Poco::Notification::Ptr waitDequeue(long ms);

    // Removes every pending notification and returns the most recently
    // queued one (null when none was pending). Wakes nobody.
    Poco::Notification::Ptr takeAll();
    void clear() { takeAll(); }
    std::size_t size() const;

    void wakeUpAll();
    // Releases every waiting caller and keeps later waits from blocking;
    // what is pending stays.
    void end();
    // wakeUpAll, removes what is pending, and ends every later wait at once.
    void close();

private:
    // How long a wait spins before it blocks.
    static constexpr std::chrono::microseconds kSpin{100};

    Poco::Notification::Ptr waitLocked(std::unique_lock<std::mutex>& lock, Generation seen, long ms);
    // Leaves the lock for at most kSpin (and `ms`, when positive) while
    // nothing changes, when the process may run on more than one core.
    void spinWhileUnchanged(std::unique_lock<std::mutex>& lock, long ms);

    const std::size_t capacity;
    mutable std::mutex itemsMutex;
    std::condition_variable changed;
    std::deque<Poco::Notification::Ptr> items;
    Generation wakeUps = 0;
    bool ended = false;
    bool closed = false;
    std::uint64_t dropped = 0;
    // Counts every change that can end a wait, for the spinning wait to see
    // without the lock; changed under the lock.
    std::atomic<std::uint64_t> changes{0};
};

// The queues of one keyed family by key, with room for a fixed number of keys.
// Not locked by itself: every call is made under the family's lock, except
// letGo.
//
// A key whose queue is empty and held by nobody but the family is idle; when
// the family is full, idle keys make room for new ones (a later use of such a
// key finds a new empty queue, which is all it could have found), so a
// connection that lives through more windows than there are keys keeps
// working as long as its callers read their queues.
class C_NotificationQueueFamily
{
public:
    using QueuePtr = std::shared_ptr<C_NotificationWaitQueue>;

    // `name` is the family's in log lines.
    C_NotificationQueueFamily(const char* name, std::size_t maxKeys, std::size_t maxPendingPerQueue);

    const char* name() const { return familyName; }

    // The queue of `key`, created empty if absent; null when the family has
    // no room for a further key.
    QueuePtr findOrCreate(const std::string& key);
    QueuePtr find(const std::string& key) const;

    // A report for a further key was dropped: how many so far.
    std::uint64_t countRefusedReport() { return ++refusedReports; }

    // A caller emptied one of the queues or dropped its reference to one, so
    // the queue may be idle now. Needs no lock.
    void letGo() { mayHaveIdle = true; }

    // Ends every queue (see C_NotificationWaitQueue::end); the keys stay.
    void endAll();
    // Closes every queue (see C_NotificationWaitQueue::close) and removes
    // every key.
    void closeAll();
    std::size_t pendingCount() const;

private:
    void removeIdle();

    const char* const familyName;
    const std::size_t keyLimit;
    const std::size_t queueCapacity;
    std::map<std::string, QueuePtr> queues;
    std::uint64_t refusedReports = 0;
    // Set when a queue may have become idle since the last sweep, so that a
    // family full of busy queues is not searched again for every report.
    std::atomic<bool> mayHaveIdle{false};
};

class C_ConnectionHandlerQueues
{
public:
    using QueuePtr = C_NotificationQueueFamily::QueuePtr;

    // What the handler's operations write before a caught exception's text.
    static constexpr C_Guard::Prefixes kExceptionPrefixes{"Exception : ", "std Exception : ", "Unknown Exception"};

    // The bounds of the class comment.
    static constexpr std::size_t kMaxPendingPerQueue = 10000;
    static constexpr std::size_t kMaxKeysPerFamily = 10000;
    static constexpr std::uint64_t kDropsPerWarning = 1000;

    // Results of the user-action and event operations.
    static constexpr int kDone = 1;
    static constexpr int kNotDone = 300;
    static constexpr int kTooLong = 303;
    // Caller buffers hold 1024 bytes: texts of 1024 characters or more do not fit.
    static constexpr std::size_t kBufferSize = 1024;
    // Copies `text` with its terminator into a caller buffer of kBufferSize
    // bytes when it fits; false, the buffer untouched, when it does not.
    static bool copyToBuffer(const std::string& text, char* buffer);
    // The window id of a "UserAction", "Event" or window-keyed "ACK" whose
    // "WndId" is absent or does not start with an integer.
    static constexpr std::int32_t kNoWindow = -1;

    C_ConnectionHandlerQueues() = default;
    C_ConnectionHandlerQueues(const C_ConnectionHandlerQueues&) = delete;
    C_ConnectionHandlerQueues& operator=(const C_ConnectionHandlerQueues&) = delete;

    // Handles one complete server message: "name|body". Malformed or unknown
    // messages are logged and dropped. An exception other than the JSON
    // reading errors (memory exhaustion) reaches the caller.
    void dispatchMessage(const std::string& message);

    // JSON reading used by the dispatch; each logs its FATAL line on failure.
    static bool parseJSON(const std::string& text, Poco::Dynamic::Var& value);
    // `object` becomes the member `name` of `root`; false when `root` is empty,
    // has no such member (`object` is then the root object) or either is not
    // an object.
    static bool getJSONSubObject(const std::string& name, const Poco::Dynamic::Var& root,
                                 Poco::JSON::Object::Ptr& object);
    // `text` becomes the member's text ("" when absent); false when it is an
    // object or an array, or has no text form.
    static bool getJSONValue(const Poco::JSON::Object::Ptr& object, const std::string& name, std::string& text);

    // Enqueues (reactor thread). A keyed queue that does not exist yet is
    // created, so an answer that arrives before its waiter is kept; when its
    // family has no room for the key, the report is dropped.
    void enqueueItemInfoNotification(const C_ItemInfoNotification::Ptr& notification);
    void enqueueApplicationFocusNotification(const C_ApplicationFocusNotification::Ptr& notification);
    void enqueueCheckAppCreatedNotification(const C_CheckAppCreatedNotification::Ptr& notification);
    void enqueueWindowIdNotification(const C_WindowIdNotification::Ptr& notification);
    void enqueueDocIdNotification(const C_DocumentIdNotification::Ptr& notification);
    void enqueueLastWindowIdNotification(const C_WindowIdNotification::Ptr& notification);
    void enqueueUserActionNotification(const std::string& appId, std::int32_t windowId,
                                       const C_UserActionNotification::Ptr& notification);
    void enqueueEventNotification(const std::string& appId, std::int32_t windowId,
                                  const C_EventNotification::Ptr& notification);
    void enqueueAckNotification(const std::string& methodName, const std::string& appId, std::int32_t windowId,
                                const C_AckNotification::Ptr& notification);
    void enqueueAckNotification(const std::string& methodName, const std::string& appId,
                                const C_AckNotification::Ptr& notification);

    // Waits: the oldest notification, with one reference for the caller, or
    // null (time-out, released, woken, after endAllWaits with nothing pending,
    // or after wakeUpAllNotificationQueues).
    // A keyed wait whose family has no room for its key returns null at once:
    // no report could reach it.
    // Item information: ms > 0 waits at most ms, otherwise does not wait.
    Poco::Notification::Ptr waitDequeueItemInfoNotification(long ms);
    // These five and the acknowledgement waits: ms > 0 waits at most ms,
    // 0 or less waits without limit.
    Poco::Notification::Ptr waitDequeueApplicationFocusNotification(long ms);
    Poco::Notification::Ptr waitDequeueCheckAppCreatedNotification(long ms);
    Poco::Notification::Ptr waitDequeueWindowIdNotification(long ms);
    Poco::Notification::Ptr waitDequeueDocIdNotification(long ms);
    Poco::Notification::Ptr waitDequeueLastWindowIdNotification(long ms);
    // Without limit, until a notification arrives or the key is released.
    Poco::Notification::Ptr waitDequeueUserActionNotification(const std::string& appId, std::int32_t windowId);
    Poco::Notification::Ptr waitDequeueEventNotification(const std::string& appId, std::int32_t windowId);
    Poco::Notification::Ptr waitDequeueAckNotification(const std::string& methodName, const std::string& appId,
                                                       std::int32_t windowId, long ms);
    Poco::Notification::Ptr waitDequeueAckNotification(const std::string& methodName, const std::string& appId,
                                                       long ms);

    // Empty one fixed queue before a request is sent; nobody is woken.
    void clearItemInfoNotificationQueue();
    void clearAppCreatedNotificationQueue();
    void clearWindowIdNotificationQueue();
    void clearLastWindowIdNotificationQueue();
    void clearDocIdNotificationQueue();
    void clearAppFocusNotificationQueue();

    // Each removes what is pending and forgets the key's last value; result
    // kDone, or kNotDone on an exception before that. releaseWaitUserAction and
    // clearEvents also release the callers waiting on the key (with null);
    // clearUserActions and releaseWaitEvent leave them waiting.
    int clearUserActions(const std::string& appId, std::int32_t windowId);
    int releaseWaitUserAction(const std::string& appId, std::int32_t windowId);
    int clearEvents(const std::string& appId, std::int32_t windowId);
    int releaseWaitEvent(const std::string& appId, std::int32_t windowId);

    // The newest pending report of the key (all pending ones are taken out
    // and the last value forgotten), or else the stored last value, copied
    // into the given 1024-byte buffers (each may be null; all given ones are
    // emptied first); releases the callers waiting on the key. kDone, or
    // kTooLong when a text has 1024 characters or more (that buffer and those
    // after it stay empty).
    int getLastUserAction(const std::string& appId, std::int32_t windowId, char* itemName);
    int getLastEvent(const std::string& appId, std::int32_t windowId, char* itemName, char* eventType,
                     char* objectType);

    // Store the report a waiting caller took as the key's last value.
    void setLastUserActionRetrievedValue(const std::string& appId, std::int32_t windowId,
                                         const C_UserActionNotification& notification);
    void setLastEventRetrievedValue(const std::string& appId, std::int32_t windowId,
                                    const C_EventNotification& notification);

    // Removes the pending user actions of the key if its queue exists; no
    // wake-up, the last value is kept.
    void clearUserActionsNotificationQueue(const std::string& appId, std::int32_t windowId);

    // The connection has stopped: every waiting caller returns at once (null),
    // and from then on no wait blocks: each takes what is pending or returns
    // null at once. Pending reports and last values stay readable through
    // getLastUserAction and getLastEvent, until the handler goes.
    void endAllWaits();

    // The connection is gone (replaced, removed or destroyed): wakes every
    // waiting caller, empties every queue, removes the keyed queues and last
    // values; from then on every wait returns null at once.
    void wakeUpAllNotificationQueues();

    // Notifications pending in all queues.
    std::size_t pendingCount();

    // For tests: called by the keyed waits with the key after the look-up and
    // before blocking. Set it before any wait starts.
    void setBeforeBlockHook(std::function<void(const std::string& key)> hook) { beforeBlockHook = std::move(hook); }

private:
    void enqueueFixed(const char* operation, C_NotificationWaitQueue& queue, const char* queueName,
                      Poco::Notification::Ptr notification);
    // A user action or an event: `okText` + appId + window id is logged once queued.
    void enqueueWindowReport(const char* operation, const char* okText, std::mutex& lock,
                             C_NotificationQueueFamily& family, const std::string& appId, std::int32_t windowId,
                             Poco::Notification::Ptr notification);
    bool enqueueKeyed(const char* operation, C_NotificationQueueFamily& family, const std::string& key,
                      Poco::Notification::Ptr notification);
    void enqueueAck(const std::string& key, const std::string& methodName, const std::string& tail,
                    const C_AckNotification::Ptr& notification);
    Poco::Notification::Ptr waitAck(const std::string& key, const std::string& methodName, const std::string& tail,
                                    long ms);
    // In the order wakeUpAllNotificationQueues wakes them.
    std::array<C_NotificationWaitQueue*, 6> fixedQueues()
    {
        return {&itemInfoQueue, &appFocusQueue, &windowIdQueue, &appCreatedQueue, &lastWindowIdQueue, &docIdQueue};
    }
    // Each keyed family with its lock.
    std::array<std::pair<std::mutex*, C_NotificationQueueFamily*>, 3> keyedFamilies()
    {
        return {{{&userActionLock, &userActionQueues}, {&eventLock, &eventQueues}, {&ackLock, &ackQueues}}};
    }
    Poco::Notification::Ptr waitKeyed(const char* operation, std::mutex& lock, C_NotificationQueueFamily& family,
                                      const std::string& key, long ms);

    C_NotificationWaitQueue itemInfoQueue{kMaxPendingPerQueue};
    C_NotificationWaitQueue appFocusQueue{kMaxPendingPerQueue};
    C_NotificationWaitQueue windowIdQueue{kMaxPendingPerQueue};
    C_NotificationWaitQueue appCreatedQueue{kMaxPendingPerQueue};
    C_NotificationWaitQueue lastWindowIdQueue{kMaxPendingPerQueue};
    C_NotificationWaitQueue docIdQueue{kMaxPendingPerQueue};
    C_NotificationQueueFamily userActionQueues{"userActionQueues", kMaxKeysPerFamily, kMaxPendingPerQueue};
    std::map<std::string, C_UserActionNotification> lastUserActions;
    C_NotificationQueueFamily eventQueues{"eventQueues", kMaxKeysPerFamily, kMaxPendingPerQueue};
    std::map<std::string, C_EventNotification> lastEvents;
    C_NotificationQueueFamily ackQueues{"ackQueues", kMaxKeysPerFamily, kMaxPendingPerQueue};
    std::mutex userActionLock;
    std::mutex eventLock;
    std::mutex ackLock;
    // Set by endAllWaits and by wakeUpAllNotificationQueues; read under a
    // family lock by the keyed waits.
    std::atomic<bool> ended{false};
    std::atomic<bool> stopped{false};
    std::function<void(const std::string& key)> beforeBlockHook;
};

#endif
