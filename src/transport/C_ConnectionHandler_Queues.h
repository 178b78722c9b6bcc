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
#include "C_NotificationQueueFamily.h"
#include "C_Notifications.h"
#include "C_Reply.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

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

    C_ConnectionHandlerQueues() = default;
    C_ConnectionHandlerQueues(const C_ConnectionHandlerQueues&) = delete;
    C_ConnectionHandlerQueues& operator=(const C_ConnectionHandlerQueues&) = delete;

    // Handles one complete server message: "name|body" (C_ServerMessage
    // reads it). Malformed or unknown messages are logged and dropped. An exception other than the JSON
    // reading errors (memory exhaustion) reaches the caller.
    void dispatchMessage(const std::string& message);

    // Enqueues (reactor thread). A keyed queue that does not exist yet is
    // created, so an answer that arrives before its waiter is kept; when its
    // family has no room for the key, the report is dropped.
    void enqueueReply(const C_Reply& reply, Poco::Notification::Ptr notification);
    void enqueueUserActionNotification(const std::string& appId, std::int32_t windowId,
                                       const C_UserActionNotification::Ptr& notification);
    void enqueueEventNotification(const std::string& appId, std::int32_t windowId,
                                  const C_EventNotification::Ptr& notification);

    // Waits: the oldest notification, with one reference for the caller, or
    // null (time-out, released, woken, after endAllWaits with nothing pending,
    // or after wakeUpAllNotificationQueues).
    // A keyed wait whose family has no room for its key returns null at once:
    // no report could reach it.
    // Replies: ms > 0 waits at most ms; otherwise the item information does
    // not wait and the others wait without limit.
    Poco::Notification::Ptr waitReply(const C_Reply& reply, long ms);
    // Without limit, until a notification arrives or the key is released.
    Poco::Notification::Ptr waitDequeueUserActionNotification(const std::string& appId, std::int32_t windowId);
    Poco::Notification::Ptr waitDequeueEventNotification(const std::string& appId, std::int32_t windowId);

    // Empties the queue of an answer before its request is sent; nobody is
    // woken. Acknowledgements are never cleared.
    void clearReplies(const C_Reply& reply);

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
    struct Dispatch;
    // A user action or an event: `okText` + appId + window id is logged once queued.
    void enqueueWindowReport(const char* operation, const char* okText, std::mutex& lock,
                             C_NotificationQueueFamily& family, const std::string& appId, std::int32_t windowId,
                             Poco::Notification::Ptr notification);
    bool enqueueKeyed(const char* operation, C_NotificationQueueFamily& family, const std::string& key,
                      Poco::Notification::Ptr notification);
    void enqueueAck(const C_Reply& ack, Poco::Notification::Ptr notification);
    Poco::Notification::Ptr waitAck(const C_Reply& ack, long ms);
    // Each keyed family with its lock.
    std::array<std::pair<std::mutex*, C_NotificationQueueFamily*>, 3> keyedFamilies()
    {
        return {{{&userActionLock, &userActionQueues}, {&eventLock, &eventQueues}, {&ackLock, &ackQueues}}};
    }
    Poco::Notification::Ptr waitKeyed(const char* operation, std::mutex& lock, C_NotificationQueueFamily& family,
                                      const std::string& key, long ms);

    // The answer queues by C_Reply::answerIndex, in the order
    // wakeUpAllNotificationQueues wakes them.
    C_NotificationWaitQueue answers[C_Reply::kAnswerKinds]{
        C_NotificationWaitQueue(kMaxPendingPerQueue), C_NotificationWaitQueue(kMaxPendingPerQueue),
        C_NotificationWaitQueue(kMaxPendingPerQueue), C_NotificationWaitQueue(kMaxPendingPerQueue),
        C_NotificationWaitQueue(kMaxPendingPerQueue), C_NotificationWaitQueue(kMaxPendingPerQueue)};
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
