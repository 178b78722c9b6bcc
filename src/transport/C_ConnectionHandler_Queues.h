// The notification queues of one application's connection: the answer
// queues, the keyed families of user actions, events and acknowledgements
// with their last values, and their bounds.
//
// C_ConnectionHandler owns one C_ConnectionHandlerQueues and runs every
// operation on it: the handler's operations write the log lines and catch
// what these throw; the operations here only change the queues and return
// what those lines need (a queue's name, a key, what was dropped).
//
// Threads: the enqueue operations run on the connection's receive thread,
// everything else on the callers' threads. Each keyed family (user actions,
// events, acknowledgements) and its last values are guarded by the family's
// lock; no operation holds more than one family lock, and no wait holds one
// while it blocks.
//
// Bounds: the server decides what it sends, and a host may never read a
// queue (nobody reads the event copy of a user action if the host waits for
// user actions only), so every queue holds at most kMaxPendingPerQueue
// notifications (the oldest goes) and every family at most kMaxKeysPerFamily
// keys (a report for a further key goes). The handler warns of a drop on the
// first and then on every kDropsPerWarning-th (worthWarning).
#ifndef C_CONNECTIONHANDLER_QUEUES_H
#define C_CONNECTIONHANDLER_QUEUES_H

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

    // The bounds of the class comment.
    static constexpr std::size_t kMaxPendingPerQueue = 10000;
    static constexpr std::size_t kMaxKeysPerFamily = 10000;
    static constexpr std::uint64_t kDropsPerWarning = 1000;
    // True for the drops that are warned of: the first and every
    // kDropsPerWarning-th.
    static bool worthWarning(std::uint64_t dropped);

    // Results of the user-action and event operations.
    static constexpr int kDone = 1;
    static constexpr int kNotDone = 300;
    static constexpr int kTooLong = 303;
    // Caller buffers hold 1024 bytes: texts of 1024 characters or more do not fit.
    static constexpr std::size_t kBufferSize = 1024;
    // Copies `text` with its terminator into a caller buffer of kBufferSize
    // bytes when it fits; false, the buffer untouched, when it does not.
    static bool copyToBuffer(const std::string& text, char* buffer);

    // The key of an acknowledgement: method + "_" + appId, then "_" + window
    // id when it carries one.
    static std::string ackKey(const C_Reply& ack);

    // What an enqueue did.
    struct Enqueued
    {
        // The queue's name ("windowIdQueue") or its family's ("ackQueues").
        const char* queue = "";
        // Empty for an answer queue.
        std::string key;
        // False when the report was dropped: its family had no room for the key.
        bool queued = false;
        // Queued: how many notifications the queue has dropped so far when
        // this one made it drop its oldest, else 0. Not queued: how many
        // reports the family has refused so far.
        std::uint64_t dropped = 0;
    };

    // What a keyed wait came to.
    struct Waited
    {
        Poco::Notification::Ptr notification;
        // True when the wait was refused at once: its family had no room for
        // the key, so no report could reach it.
        bool refused = false;
        // The family's name and the key, for the refusal's line.
        const char* queue = "";
        std::string key;
    };

    C_ConnectionHandlerQueues() = default;
    C_ConnectionHandlerQueues(const C_ConnectionHandlerQueues&) = delete;
    C_ConnectionHandlerQueues& operator=(const C_ConnectionHandlerQueues&) = delete;

    // The work of the handler's queue operations (C_ConnectionHandler.h says
    // what each does); each throws what it meets and writes no line.
    //
    // Enqueues (receive thread). enqueueAnswer takes the answers
    // (C_Reply::isAnswer), enqueueAck the acknowledgements.
    Enqueued enqueueAnswer(const C_Reply& answer, Poco::Notification::Ptr notification);
    Enqueued enqueueAck(const C_Reply& ack, Poco::Notification::Ptr notification);
    Enqueued enqueueUserAction(const std::string& appId, std::int32_t windowId, Poco::Notification::Ptr notification);
    Enqueued enqueueEvent(const std::string& appId, std::int32_t windowId, Poco::Notification::Ptr notification);

    // Waits. waitAnswer and waitAck are those of C_ConnectionHandler::waitReply;
    // an acknowledgement waits at most ms when ms > 0, otherwise without limit.
    Poco::Notification::Ptr waitAnswer(const C_Reply& answer, long ms);
    Waited waitAck(const C_Reply& ack, long ms);
    Waited waitUserAction(const std::string& appId, std::int32_t windowId);
    Waited waitEvent(const std::string& appId, std::int32_t windowId);

    void clearAnswers(const C_Reply& answer);

    void clearUserActions(const std::string& appId, std::int32_t windowId);
    void releaseWaitUserAction(const std::string& appId, std::int32_t windowId);
    void clearEvents(const std::string& appId, std::int32_t windowId);
    void releaseWaitEvent(const std::string& appId, std::int32_t windowId);

    // `result` becomes kDone once the given buffers are emptied, kTooLong
    // when a text does not fit; an exception before that leaves it as it was.
    void getLastUserAction(const std::string& appId, std::int32_t windowId, char* itemName, int& result);
    void getLastEvent(const std::string& appId, std::int32_t windowId, char* itemName, char* eventType,
                      char* objectType, int& result);

    void setLastUserActionRetrievedValue(const std::string& appId, std::int32_t windowId,
                                         const C_UserActionNotification& notification);
    void setLastEventRetrievedValue(const std::string& appId, std::int32_t windowId,
                                    const C_EventNotification& notification);
    void clearUserActionsNotificationQueue(const std::string& appId, std::int32_t windowId);

    void endAllWaits();
    void wakeUpAllNotificationQueues();

    std::size_t pendingCount();
    void setBeforeBlockHook(std::function<void(const std::string& key)> hook) { beforeBlockHook = std::move(hook); }

private:
    Enqueued enqueueKeyed(std::mutex& lock, C_NotificationQueueFamily& family, std::string key,
                          Poco::Notification::Ptr notification);
    Waited waitKeyed(std::mutex& lock, C_NotificationQueueFamily& family, std::string key, long ms);
    // Each keyed family with its lock.
    std::array<std::pair<std::mutex*, C_NotificationQueueFamily*>, 3> keyedFamilies()
    {
        return {{{&userActionLock, &userActionQueues}, {&eventLock, &eventQueues}, {&ackLock, &ackQueues}}};
    }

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
