// The notification queues of one connection: waits, time-outs, wake-ups,
// clears, releases, last values and bounds.
#include "BackgroundWait.h"
#include "C_ConnectionHandler_Queues.h"
#include "LogCapture.h"
#include "Platform.h"
#include "UnconnectedHandler.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

namespace
{

using Queues = qvztest::UnconnectedHandler;
using Ptr = Poco::Notification::Ptr;
using namespace std::chrono_literals;

// A wait on its own thread, released by waking the queues up.
class Waiter : public qvztest::BackgroundWait
{
public:
    // The release function keeps a reference to the queues, so they must outlive the waiter; the
    // tests declare them first. Releasing wakes every queue of the connection and ends later waits
    // too, not just this one.
    Waiter(Queues& queues, std::function<Ptr()> wait)
        : BackgroundWait(std::move(wait), [&queues] { queues.wakeUpAllNotificationQueues(); })
    {
    }
};

// A wait that should return at once, bounded all the same.
Ptr boundedWait(Queues& queues, std::function<Ptr()> wait)
{
    // The temporary lives until the end of the statement, so the result is out before the waiter
    // is destroyed.
    return Waiter(queues, std::move(wait)).result();
}

// Set as the before-block hook: tells the test that a waiter has looked its
// queue up, and (when holding) keeps it there until opened.
class Pause
{
public:
    // With holding false the hook just records; with true each waiter stops in it until open is
    // called.
    explicit Pause(bool holding) : hold(holding) {}

    // Runs on the waiter's thread. The key is recorded and announced before the hold, so arrived
    // can return while the waiter is still kept here. Waiting on the condition releases the mutex,
    // which lets the test call arrived, keys and open meanwhile. After 5 seconds the waiter goes
    // on even if nobody opened.
    void operator()(const std::string& key)
    {
        std::unique_lock<std::mutex> lock(mutex);
        seenKeys.push_back(key);
        changed.notify_all();
        if (hold)
            changed.wait_for(lock, 5s, [&] { return opened; });
    }
    // True once `count` waiters have looked their queue up.
    bool arrived(std::size_t count = 1)
    {
        // Gives false when too few waiters came within 5 seconds, so a missing one fails the test
        // instead of hanging it.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return seenKeys.size() >= count; });
    }
    // The flag is set under the mutex, so a waiter that has just tested it cannot miss the
    // notification. It is not reset: a waiter that comes later passes straight through.
    void open()
    {
        std::lock_guard<std::mutex> guard(mutex);
        opened = true;
        changed.notify_all();
    }
    // Returns a copy made under the lock, since waiters may still be adding keys.
    std::vector<std::string> keys()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return seenKeys;
    }

private:
    // Constant after construction, so it is the one setting read without regard to the mutex; the
    // mutex guards the list of keys and the opened flag.
    const bool hold;
    std::mutex mutex;
    // Serves both directions, arrivals told to the test and the opening told to the waiters, so it
    // is signalled with notify_all and each side tests its own condition.
    std::condition_variable changed;
    std::vector<std::string> seenKeys;
    bool opened = false;
};

// `count` callers of `wait` on their own threads, each past its look-up on
// return. Sets the before-block hook.
std::vector<std::unique_ptr<Waiter>> startWaiters(Queues& queues, std::size_t count, const std::function<Ptr()>& wait)
{
    // Shared with the hook, because the queues keep the hook after this function has returned. A
    // local caught by reference would be gone at the next wait.
    const auto looked = std::make_shared<Pause>(false);
    queues.setBeforeBlockHook([looked](const std::string& key) { (*looked)(key); });
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (std::size_t i = 0; i < count; ++i)
        waiters.push_back(std::make_unique<Waiter>(queues, wait));
    // Past the look-up does not mean blocked yet: a waiter may still be on its way there when this
    // returns.
    EXPECT_TRUE(looked->arrived(count));
    return waiters;
}

// Gives the item name of an event or of a user action, which passes the same cast. A null pointer
// fails the cast as well, so a wait that came back empty reads as "(not an event)" rather than
// crashing the test.
std::string itemOf(const Ptr& n)
{
    auto* event = dynamic_cast<const C_EventNotification*>(n.get());
    return event != nullptr ? event->itemName : "(not an event)";
}

// Document identifiers pass this cast too, so the docId queue can share it. The value -999 stands
// for null or another type and is not used as an identifier by these tests.
int windowIdOf(const Ptr& n)
{
    auto* window = dynamic_cast<const C_WindowIdNotification*>(n.get());
    return window != nullptr ? window->windowId : -999;
}

// One fixed queue: how to fill it and how to wait on it.
struct FixedQueue
{
    const char* name;
    // Selects the queue in all three operations below, so filling, waiting and clearing reach the
    // same one.
    C_Reply::Kind kind;
    // Makes a new notification carrying the number; its first reference goes to the queue.
    std::function<Poco::Notification*(int)> make;
    // The inverse of make: reading a notification made from 7 gives 7. That lets one test body
    // compare the contents of every kind of queue.
    std::function<int(const Ptr&)> value;

    void enqueue(Queues& q, int v) const { q.enqueueReply(C_Reply::answer(kind), make(v)); }
    // The time-out goes through unchanged, so each test decides between a bounded wait and one of
    // 0 or less.
    Ptr wait(Queues& q, long ms) const { return q.waitReply(C_Reply::answer(kind), ms); }
    void clear(Queues& q) const { q.clearReplies(C_Reply::answer(kind)); }
    // A wait of 0 blocks without limit; the item information's does not wait.
    bool waitsWithoutLimit() const { return kind != C_Reply::Kind::ItemInfo; }
};

// One entry for each fixed queue. The item information and the focus carry their number as text,
// so value turns it back with stoi; the other four hold it as an integer.
const std::vector<FixedQueue>& fixedQueues()
{
    // Built once and not changed afterwards. Waiters and the table of bounded queues keep
    // references to the elements, which a change to the vector could leave dangling.
    static const std::vector<FixedQueue> queues = {
        {"itemInfo", C_Reply::Kind::ItemInfo, [](int v) { return new C_ItemInfoNotification(std::to_string(v)); },
         [](const Ptr& n) { return std::stoi(dynamic_cast<const C_ItemInfoNotification&>(*n).itemInfo); }},
        {"appFocus", C_Reply::Kind::ApplicationFocus,
         [](int v) { return new C_ApplicationFocusNotification(std::to_string(v), true); },
         [](const Ptr& n) { return std::stoi(dynamic_cast<const C_ApplicationFocusNotification&>(*n).appId); }},
        {"windowId", C_Reply::Kind::WindowId, [](int v) { return new C_WindowIdNotification(v); }, windowIdOf},
        {"appCreated", C_Reply::Kind::AppCreated, [](int v) { return new C_CheckAppCreatedNotification(v); },
         [](const Ptr& n) { return dynamic_cast<const C_CheckAppCreatedNotification&>(*n).appCreated; }},
        {"lastWindowId", C_Reply::Kind::LastWindowId, [](int v) { return new C_WindowIdNotification(v); },
         windowIdOf},
        {"docId", C_Reply::Kind::DocId, [](int v) { return new C_DocumentIdNotification(v); }, windowIdOf},
    };
    return queues;
}

// `waiter` still waits on `fixed`, and takes the notification queued now.
void expectDelivered(Queues& queues, const FixedQueue& fixed, Waiter& waiter, int value)
{
    // Checked before the enqueue, so a waiter that had ended early, with null, is noticed here and
    // not mistaken for a late delivery.
    EXPECT_FALSE(waiter.finished(0ms));
    fixed.enqueue(queues, value);
    const Ptr n = waiter.result();
    // A fatal failure here leaves this helper only; the calling test goes on with its next case.
    ASSERT_TRUE(n);
    EXPECT_EQ(value, fixed.value(n));
}

TEST(NotificationReferences, AQueueHoldsOneAndAWaitHandsOneToTheCaller)
{
    Queues queues;
    // The smart pointer takes over the reference that new created, so the count starts at 1.
    C_WindowIdNotification::Ptr mine(new C_WindowIdNotification(5));
    EXPECT_EQ(1, mine->referenceCount());
    // The queue adds its own reference and the test keeps one, hence 2. That is how the counts
    // below can follow where the queue's reference goes.
    queues.enqueueReply(C_Reply::windowId(), mine);
    EXPECT_EQ(2, mine->referenceCount());
    {
        // The count remains 2 while the caller has the notification: the queue gave its reference
        // away instead of adding a third. It falls to 1 when this scope ends.
        Ptr taken = queues.waitReply(C_Reply::windowId(), 1000);
        EXPECT_EQ(mine.get(), taken.get());
        EXPECT_EQ(2, mine->referenceCount()); // the queue's reference went to the caller
    }
    EXPECT_EQ(1, mine->referenceCount());

    queues.enqueueReply(C_Reply::windowId(), mine);
    // Clearing must give back the reference of a notification nobody took, otherwise it would
    // leak.
    queues.clearReplies(C_Reply::windowId());
    EXPECT_EQ(1, mine->referenceCount());

    C_UserActionNotification::Ptr action(new C_UserActionNotification("OK"));
    queues.enqueueUserActionNotification("app1", 3, action);
    // The general wake-up empties the queues too, so the pending user action is back to the test's
    // single reference.
    queues.wakeUpAllNotificationQueues();
    EXPECT_EQ(1, action->referenceCount());
}

TEST(FixedQueues, AnswersComeOutInArrivalOrderAndAreKeptForALaterWaiter)
{
    for (const FixedQueue& fixed : fixedQueues())
    {
        SCOPED_TRACE(fixed.name);
        // New queues for each kind, so nothing left over from one reaches the next.
        Queues queues;
        fixed.enqueue(queues, 1);
        fixed.enqueue(queues, 2);
        // Both answers were queued before anyone waited, so these waits find them at once and the
        // second of time-out is only a bound.
        const Ptr first = fixed.wait(queues, 1000);
        const Ptr second = fixed.wait(queues, 1000);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(1, fixed.value(first));
        EXPECT_EQ(2, fixed.value(second));
        // The third wait finds the queue empty and gives null after 10 ms, which also shows that
        // the first two took their notifications out.
        EXPECT_FALSE(fixed.wait(queues, 10));
    }
}

TEST(FixedQueues, ZeroOrNegativeTimeOut)
{
    for (const FixedQueue& fixed : fixedQueues())
    {
        // Zero, just below it and far below it are meant to behave alike.
        for (long ms : {0L, -1L, -1000L})
        {
            SCOPED_TRACE(std::string(fixed.name) + " " + std::to_string(ms));
            Queues queues;
            // On its own thread because for most kinds this wait has no limit and would otherwise
            // hold up the test.
            Waiter waiter(queues, [&] { return fixed.wait(queues, ms); });
            if (std::string(fixed.name) == "itemInfo")
            {
                // Item information is not waited for at all.
                ASSERT_TRUE(waiter.finished(2s));
                EXPECT_FALSE(waiter.result());
                // Even a wait that does not block hands out what is already pending.
                fixed.enqueue(queues, 4);
                const Ptr pending = fixed.wait(queues, ms);
                ASSERT_TRUE(pending);
                EXPECT_EQ(4, fixed.value(pending));
                continue;
            }
            // The others wait without limit.
            EXPECT_FALSE(waiter.finished(100ms));
            expectDelivered(queues, fixed, waiter, 7);
        }
    }
}

TEST(FixedQueues, PositiveTimeOutEndsTheWait)
{
    Queues queues;
    // The start is taken before the wait. The check below allows 5 ms less than the 60 asked for,
    // so a wait that ends slightly early by rounding still passes.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queues.waitReply(C_Reply::windowId(), 60));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);

    // A notification that comes within the time-out ends the wait.
    Waiter waiter(queues, [&] { return queues.waitReply(C_Reply::docId(), 10000); });
    // May come before or after the waiter has blocked; the result is 8 in both orders, well within
    // the 10 seconds.
    queues.enqueueReply(C_Reply::docId(), new C_DocumentIdNotification(8));
    EXPECT_EQ(8, windowIdOf(waiter.result()));
}

TEST(FixedQueues, ClearEmptiesWithoutWaking)
{
    for (const FixedQueue& fixed : fixedQueues())
    {
        // The item information's wait of 0 returns at once, so it cannot show whether a clear
        // leaves a waiter alone.
        if (!fixed.waitsWithoutLimit())
            continue;
        SCOPED_TRACE(fixed.name);
        Queues queues;
        fixed.enqueue(queues, 1);
        fixed.enqueue(queues, 2);
        fixed.clear(queues);
        // Two were queued and none taken, so a count of 0 shows that the clear removes all of them
        // and not just the oldest.
        EXPECT_EQ(0u, queues.pendingCount());

        Waiter waiter(queues, [&] { return fixed.wait(queues, 0); });
        EXPECT_FALSE(waiter.finished(50ms));
        // This time someone waits on the queue. The clear must not end that wait with null, and
        // the delivery afterwards shows that the waiter is still attached to the same queue.
        fixed.clear(queues);
        expectDelivered(queues, fixed, waiter, 3);
    }
}

TEST(KeyedQueues, KeysKeepWindowsApartAndAnswersWaitForTheirWaiter)
{
    Queues queues;
    // Application and window together make the key. The reports below go to three user action
    // queues and one event queue, and "second" joins "first" in the same one.
    queues.enqueueUserActionNotification("app1", 3, new C_UserActionNotification("first"));
    queues.enqueueUserActionNotification("app1", 4, new C_UserActionNotification("other window"));
    queues.enqueueUserActionNotification("app2", 3, new C_UserActionNotification("other app"));
    queues.enqueueUserActionNotification("app1", 3, new C_UserActionNotification("second"));
    queues.enqueueEventNotification("app1", 3, new C_EventNotification("event", "E", "O"));

    // These waits have no time limit, so each relies on its report being queued already.
    const Ptr first = queues.waitDequeueUserActionNotification("app1", 3);
    EXPECT_EQ("first", itemOf(first));
    // The notification keeps its own type on the way through, although its name is read through
    // the event type.
    EXPECT_NE(nullptr, dynamic_cast<const C_UserActionNotification*>(first.get()));
    EXPECT_EQ("second", itemOf(queues.waitDequeueUserActionNotification("app1", 3)));
    EXPECT_EQ("other window", itemOf(queues.waitDequeueUserActionNotification("app1", 4)));
    EXPECT_EQ("other app", itemOf(queues.waitDequeueUserActionNotification("app2", 3)));
    // The same application and window as the first user action, yet a separate queue: the two
    // families do not share keys.
    EXPECT_EQ("event", itemOf(queues.waitDequeueEventNotification("app1", 3)));
    EXPECT_EQ(0u, queues.pendingCount());
}

TEST(KeyedQueues, AcknowledgementKeysAndTimeOuts)
{
    Queues queues;
    // The key of an acknowledgement is made of the method, the application and, where given, the
    // window.
    queues.enqueueReply(C_Reply::ack("CREATEWINDOW", "app1", 5), new C_AckNotification);
    queues.enqueueReply(C_Reply::ack("SHOWMSG", "app1"), new C_AckNotification);
    // A different window, or none, is a different key. Both waits run out after 10 ms and leave
    // the acknowledgement for window 5 in place, where the next matching wait takes it.
    EXPECT_FALSE(queues.waitReply(C_Reply::ack("CREATEWINDOW", "app1", 6), 10));
    EXPECT_FALSE(queues.waitReply(C_Reply::ack("CREATEWINDOW", "app1"), 10));
    // A time-out of 0 means no limit, but an acknowledgement that is pending ends the wait at
    // once; so does -1 below.
    EXPECT_TRUE(queues.waitReply(C_Reply::ack("CREATEWINDOW", "app1", 5), 0));
    EXPECT_TRUE(queues.waitReply(C_Reply::ack("SHOWMSG", "app1"), -1));

    // 0 or less waits without limit.
    for (long ms : {0L, -5L})
    {
        // One key with a window and one without, since the two have separate forms and log texts.
        Waiter windowed(queues, [&] { return queues.waitReply(C_Reply::ack("SETITEM", "app1", 2), ms); });
        Waiter windowless(queues, [&] { return queues.waitReply(C_Reply::ack("SHOWMSG", "app1"), ms); });
        EXPECT_FALSE(windowed.finished(100ms));
        // No further time is needed: both waiters were started before the 100 ms of the line
        // above.
        EXPECT_FALSE(windowless.finished(0ms));
        queues.enqueueReply(C_Reply::ack("SETITEM", "app1", 2), new C_AckNotification);
        queues.enqueueReply(C_Reply::ack("SHOWMSG", "app1"), new C_AckNotification);
        EXPECT_TRUE(windowed.result());
        EXPECT_TRUE(windowless.result());
    }
}

TEST(KeyedQueues, AckWaitLogs)
{
    // Shared by the three blocks, each of which leaves its queues empty for the next.
    Queues queues;
    {
        // Each block has its own capture, so the lines of one wait are compared without those of
        // another.
        qvztest::LogCapture log;
        // Nothing is queued, so the wait runs out after 5 ms. The key joins method, application
        // and window with underscores, and the last line is an ERROR.
        EXPECT_FALSE(queues.waitReply(C_Reply::ack("CLEARSCREEN", "app1", 3), 5));
        EXPECT_EQ((std::vector<std::string>{
                      "DEBUG|Key is : CLEARSCREEN_app1_3",
                      "DEBUG|wait ACK Notification for MethodName : CLEARSCREEN, AppId : app1, WindowID : 3 ...",
                      "ERROR|wait ACK Notification is NOK !!! for MethodName : CLEARSCREEN, AppId : app1, WindowID : 3",
                  }),
                  log.messages());
        // The wait is called through waitReply, but its lines carry the location of the
        // acknowledgement wait.
        for (const qvztest::LogLine& line : log.lines())
            EXPECT_EQ("C_ConnectionHandler::waitDequeueAckNotification", line.location);
    }
    {
        qvztest::LogCapture log;
        queues.enqueueReply(C_Reply::ack("SHOWMSG", "app1"), new C_AckNotification);
        // Drops what the enqueue logged, so only the lines of the wait are compared.
        log.clear();
        EXPECT_TRUE(queues.waitReply(C_Reply::ack("SHOWMSG", "app1"), 1000));
        EXPECT_EQ((std::vector<std::string>{
                      "DEBUG|Key is : SHOWMSG_app1",
                      "DEBUG|wait ACK Notification for MethodName : SHOWMSG, AppId : app1 ...",
                      "DEBUG|wait ACK Notification is OK for MethodName : SHOWMSG, AppId : app1",
                  }),
                  log.messages());
    }
    {
        // Without limit: only the key is logged.
        qvztest::LogCapture log;
        // Queued before the wait, which has no time limit and runs on this very thread.
        queues.enqueueReply(C_Reply::ack("SHOWMSG", "app1"), new C_AckNotification);
        log.clear();
        EXPECT_TRUE(queues.waitReply(C_Reply::ack("SHOWMSG", "app1"), 0));
        EXPECT_EQ((std::vector<std::string>{"DEBUG|Key is : SHOWMSG_app1"}), log.messages());
    }
}

TEST(KeyedQueues, SeveralWaitersOnOneKeyEachGetADifferentNotification)
{
    Queues queues;
    // All four have looked the queue up before the first event is sent, so they really compete for
    // the events.
    auto waiters = startWaiters(queues, 4, [&] { return queues.waitDequeueEventNotification("a", 1); });
    for (const char* item : {"w", "x", "y", "z"})
        queues.enqueueEventNotification("a", 1, new C_EventNotification(item, "", ""));
    // Which waiter gets which event is not fixed, so the contents are compared without order. A
    // multiset keeps duplicates, and an event handed out twice would show.
    std::multiset<std::string> items;
    for (auto& waiter : waiters)
        items.insert(itemOf(waiter->result()));
    EXPECT_EQ((std::multiset<std::string>{"w", "x", "y", "z"}), items);
    // Four events for four waiters leave nothing behind.
    EXPECT_EQ(0u, queues.pendingCount());
}

// The four clears and releases and the two last-value reads, run from another
// thread while a caller waits on the same key.
struct KeyOperation
{
    // Also decides in later tests which entries are skipped or treated apart, so a changed name
    // has to be changed there too.
    const char* name;
    bool eventFamily; // the waiter waits for events, else for user actions
    // The names do not settle this, the column does: for user actions the release ends a wait and
    // the clear leaves it, while for events clearEvents ends it and releaseWaitEvent does not.
    bool releases;    // the waiter returns null
    // Returns the operation's own result, which is 1 for each of them in the tests here.
    std::function<int(Queues&)> run;
};

const std::vector<KeyOperation>& keyOperations()
{
    // Every entry works on app1 and window 3, the key that waitOn and enqueueOn use. An entry with
    // another key would not touch the waiter under test.
    static const std::vector<KeyOperation> operations = {
        {"releaseWaitUserAction", false, true, [](Queues& q) { return q.releaseWaitUserAction("app1", 3); }},
        {"clearUserActions", false, false, [](Queues& q) { return q.clearUserActions("app1", 3); }},
        {"getLastUserAction", false, true,
         [](Queues& q)
         {
             // As large as the texts allow: up to 1023 characters and the terminator.
             char item[1024];
             return q.getLastUserAction("app1", 3, item);
         }},
        {"clearEvents", true, true, [](Queues& q) { return q.clearEvents("app1", 3); }},
        {"releaseWaitEvent", true, false, [](Queues& q) { return q.releaseWaitEvent("app1", 3); }},
        {"getLastEvent", true, true, [](Queues& q) { return q.getLastEvent("app1", 3, nullptr, nullptr, nullptr); }},
        {"clearUserActionsNotificationQueue", false, false,
         [](Queues& q)
         {
             // This clear is wrapped to return 1 so that it fits the table's common check.
             q.clearUserActionsNotificationQueue("app1", 3);
             return 1;
         }},
    };
    return operations;
}

// Waits without limit on the key of the table above, in the family the entry names.
Ptr waitOn(Queues& queues, bool eventFamily)
{
    return eventFamily ? queues.waitDequeueEventNotification("app1", 3)
                       : queues.waitDequeueUserActionNotification("app1", 3);
}

// The counterpart of waitOn: a report sent here reaches a caller waiting there with the same
// family flag.
void enqueueOn(Queues& queues, bool eventFamily, const std::string& item)
{
    if (eventFamily)
        queues.enqueueEventNotification("app1", 3, new C_EventNotification(item, "", ""));
    else
        queues.enqueueUserActionNotification("app1", 3, new C_UserActionNotification(item));
}

TEST(KeyedQueues, ReleaseClearAndGetLastFromAnotherThread)
{
    for (const KeyOperation& operation : keyOperations())
    {
        SCOPED_TRACE(operation.name);
        Queues queues;
        Pause looked(false);
        // Passed by reference because a Pause holds a mutex and cannot be copied. It therefore has
        // to live as long as waits may call it.
        queues.setBeforeBlockHook(std::ref(looked));
        qvztest::LogCapture log;
        // Declared last, so it is destroyed first, while the capture, the pause and the queues it
        // works with still exist.
        Waiter waiter(queues, [&] { return waitOn(queues, operation.eventFamily); });
        // From here on the waiter has its queue, so the operation acts on a key that someone is
        // using.
        ASSERT_TRUE(looked.arrived());
        std::this_thread::sleep_for(20ms); // most often blocked by now; either way it must be reached

        // Runs on the test's thread while the waiter is on its own; the result is 1 whether or not
        // the operation releases anyone.
        EXPECT_EQ(1, operation.run(queues));
        if (operation.releases)
        {
            EXPECT_FALSE(waiter.result());
            // A released caller gets null and logs the same ERROR line as a wait that ended
            // without a notification.
            EXPECT_TRUE(log.has(operation.eventFamily
                                    ? "ERROR|wait EventNotification is NOK !!! for AppId : app1, WindowID : 3"
                                    : "ERROR|wait UserActionNotification is NOK !!! for AppId : app1, WindowID : 3"));
        }
        else
        {
            // Still waiting, and still served.
            EXPECT_FALSE(waiter.finished(100ms));
            // The operation may have emptied the queue, but a report sent afterwards must still
            // find the waiter. That would fail if the operation replaced the queue under it.
            enqueueOn(queues, operation.eventFamily, "later");
            EXPECT_EQ("later", itemOf(waiter.result()));
        }
    }
}

TEST(KeyedQueues, AWakeUpBetweenLookUpAndBlockIsNotLost)
{
    // Pairs a wait with one action that must end it. Two entries use a time-out of 60 seconds, far
    // beyond the bound checked below, so they cannot pass by running out.
    struct Case
    {
        const char* name;
        std::function<Ptr(Queues&)> wait;
        std::function<void(Queues&)> wakeUp;
    };
    // The three families are covered for both ways of ending all waits, and the user action and
    // event families for their own operations too.
    const Case cases[] = {
        {"releaseWaitUserAction", [](Queues& q) { return q.waitDequeueUserActionNotification("app1", 3); },
         [](Queues& q) { q.releaseWaitUserAction("app1", 3); }},
        {"getLastUserAction", [](Queues& q) { return q.waitDequeueUserActionNotification("app1", 3); },
         [](Queues& q) { q.getLastUserAction("app1", 3, nullptr); }},
        {"clearEvents", [](Queues& q) { return q.waitDequeueEventNotification("app1", 3); },
         [](Queues& q) { q.clearEvents("app1", 3); }},
        {"getLastEvent", [](Queues& q) { return q.waitDequeueEventNotification("app1", 3); },
         [](Queues& q) { q.getLastEvent("app1", 3, nullptr, nullptr, nullptr); }},
        {"wakeUpAll user action", [](Queues& q) { return q.waitDequeueUserActionNotification("app1", 3); },
         [](Queues& q) { q.wakeUpAllNotificationQueues(); }},
        {"wakeUpAll event", [](Queues& q) { return q.waitDequeueEventNotification("app1", 3); },
         [](Queues& q) { q.wakeUpAllNotificationQueues(); }},
        {"wakeUpAll ack", [](Queues& q) { return q.waitReply(C_Reply::ack("CREATEWINDOW", "app1", 3), 0); },
         [](Queues& q) { q.wakeUpAllNotificationQueues(); }},
        {"wakeUpAll timed ack", [](Queues& q) { return q.waitReply(C_Reply::ack("SHOWMSG", "app1"), 60000); },
         [](Queues& q) { q.wakeUpAllNotificationQueues(); }},
        {"endAllWaits user action", [](Queues& q) { return q.waitDequeueUserActionNotification("app1", 3); },
         [](Queues& q) { q.endAllWaits(); }},
        {"endAllWaits event", [](Queues& q) { return q.waitDequeueEventNotification("app1", 3); },
         [](Queues& q) { q.endAllWaits(); }},
        {"endAllWaits ack", [](Queues& q) { return q.waitReply(C_Reply::ack("CREATEWINDOW", "app1", 3), 0); },
         [](Queues& q) { q.endAllWaits(); }},
        {"endAllWaits timed ack", [](Queues& q) { return q.waitReply(C_Reply::ack("SHOWMSG", "app1"), 60000); },
         [](Queues& q) { q.endAllWaits(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Queues queues;
        // Holding, so the waiter stops in exactly the gap under test: it has found its queue but
        // has not begun to block.
        Pause between(true);
        queues.setBeforeBlockHook(std::ref(between));
        Waiter waiter(queues, [&] { return c.wait(queues); });
        // Without this the wake-up could come before the look-up, which is a different case.
        ASSERT_TRUE(between.arrived());
        c.wakeUp(queues); // the waiter has its queue but does not block yet
        // Now the waiter goes on to block. A wake-up that only signalled those already asleep
        // would be lost, so the wait has to notice that something happened since its look-up.
        between.open();
        // Checked with a bound before the result is asked for, so a lost wake-up is reported as
        // such.
        EXPECT_TRUE(waiter.finished(5s)) << "the wake-up was lost";
        EXPECT_FALSE(waiter.result());
    }
}

TEST(KeyedQueues, AWakeUpWithNobodyWaitingDoesNotAffectLaterWaits)
{
    Queues queues;
    // Each of these four ends a wait when there is one. Nobody waits yet, so if a wake-up were
    // stored for the next caller, the two waits started below would end at once.
    queues.releaseWaitUserAction("app1", 3);
    queues.getLastUserAction("app1", 3, nullptr);
    queues.clearEvents("app1", 3);
    queues.getLastEvent("app1", 3, nullptr, nullptr, nullptr);

    Waiter action(queues, [&] { return queues.waitDequeueUserActionNotification("app1", 3); });
    Waiter event(queues, [&] { return queues.waitDequeueEventNotification("app1", 3); });
    EXPECT_FALSE(action.finished(100ms));
    // The other check has already given both waiters their 100 ms.
    EXPECT_FALSE(event.finished(0ms));
    queues.enqueueUserActionNotification("app1", 3, new C_UserActionNotification("OK"));
    queues.enqueueEventNotification("app1", 3, new C_EventNotification("OK", "", ""));
    EXPECT_EQ("OK", itemOf(action.result()));
    EXPECT_EQ("OK", itemOf(event.result()));
}

TEST(KeyedQueues, UserActionWaitLogs)
{
    Queues queues;
    qvztest::LogCapture log;
    // The capture is already in place, so the enqueue lines belong to the expected list as well.
    queues.enqueueUserActionNotification("app1", 3, new C_UserActionNotification("OK"));
    EXPECT_TRUE(queues.waitDequeueUserActionNotification("app1", 3));
    // A window number of -1 is an ordinary key: it is logged and matched like any other.
    queues.enqueueEventNotification("app1", -1, new C_EventNotification("OK", "", ""));
    EXPECT_TRUE(queues.waitDequeueEventNotification("app1", -1));
    EXPECT_EQ((std::vector<std::string>{
                  "DEBUG|enqueueUserActionNotification is OK for AppId : app1, WindowID : 3",
                  "DEBUG|wait UserActionNotification for AppId : app1, WindowID : 3 ...",
                  "DEBUG|wait UserActionNotification is OK for AppId : app1, WindowID : 3",
                  "DEBUG|enqueueEventNotification is OK for AppId : app1, WindowID : -1",
                  "DEBUG|wait EventNotification for AppId : app1, WindowID : -1 ...",
                  "DEBUG|wait EventNotification is OK for AppId : app1, WindowID : -1",
              }),
              log.messages());
    EXPECT_EQ("C_ConnectionHandler::waitDequeueUserActionNotification", log.lines()[1].location);
}

// A wait that throws (here its before-block hook) ends with null and a FATAL
// line at its own location with the handler's prefixes, and logs no result.
TEST(KeyedQueues, AnExceptionInAWaitIsLoggedAtTheWaitsLocation)
{
    struct Wait
    {
        // Where the FATAL line is expected, which is also how the three waits are told apart in
        // the trace.
        const char* location;
        std::function<Ptr(Queues&)> run;
    };
    // One wait per family; the acknowledgement has a time-out of 1000 ms, the other two take none.
    const Wait waits[] = {
        {"C_ConnectionHandler::waitDequeueUserActionNotification",
         [](Queues& q) { return q.waitDequeueUserActionNotification("app1", 3); }},
        {"C_ConnectionHandler::waitDequeueEventNotification",
         [](Queues& q) { return q.waitDequeueEventNotification("app1", 3); }},
        {"C_ConnectionHandler::waitDequeueAckNotification",
         [](Queues& q) { return q.waitReply(C_Reply::ack("SHOWWINDOW", "app1", 3), 1000); }},
    };
    // A standard exception, a Poco one and a thrown number, each with its line. Poco exceptions
    // also derive from std::exception, so their handler must come first, otherwise the second
    // would be logged with the "std Exception" prefix.
    const std::pair<std::function<void()>, std::string> throws[] = {
        {[] { throw std::runtime_error("hook failed"); }, "FATAL|std Exception : hook failed"},
        {[] { throw Poco::IOException("hook failed"); }, "FATAL|Exception : I/O error: hook failed"},
        {[] { throw 7; }, "FATAL|Unknown Exception"},
    };
    for (const Wait& wait : waits)
    {
        for (const auto& [raise, line] : throws)
        {
            SCOPED_TRACE(std::string(wait.location) + " " + line);
            Queues queues;
            // The hook runs inside the wait, so what it throws surfaces there. The extra name in
            // the capture is needed because a structured binding could not be captured directly
            // before C++20.
            queues.setBeforeBlockHook([&raise = raise](const std::string&) { raise(); });
            // From WARN up, so the usual DEBUG lines stay out and the single expected line shows
            // that no further ERROR line follows the FATAL one.
            qvztest::LogCapture log(log4cxx::Level::getWarn());
            EXPECT_FALSE(boundedWait(queues, [&] { return wait.run(queues); }));
            // Fatal when it fails, because the lines below read the first entry.
            ASSERT_EQ(1u, log.lines().size()) << ::testing::PrintToString(log.messages());
            EXPECT_EQ(wait.location, log.lines()[0].location);
            EXPECT_EQ(line, log.lines()[0].text());
        }
    }
}

TEST(WakeUpAll, ReleasesEveryWaiterAndEndsLaterWaitsAtOnce)
{
    Queues queues;
    // Two pending replies and two stored last values, all of which the wake-up must discard.
    queues.enqueueReply(C_Reply::windowId(), new C_WindowIdNotification(1));
    queues.enqueueReply(C_Reply::ack("SHOWMSG", "app1"), new C_AckNotification);
    queues.setLastUserActionRetrievedValue("app1", 3, C_UserActionNotification("kept"));
    queues.setLastEventRetrievedValue("app1", 3, C_EventNotification("kept", "E", "O"));

    std::vector<std::unique_ptr<Waiter>> waiters;
    for (const FixedQueue& fixed : fixedQueues())
    {
        if (std::string(fixed.name) == "windowId")
            continue; // has a pending notification
        // Refers to the element of the static table, so the lambda stays valid after this pass of
        // the loop.
        const auto& f = fixed;
        // Each queue gets one wait with a long time-out and one of 0, since the two may take
        // different paths. For the item information the wait of 0 returns null by itself, which
        // matches what is expected of all.
        waiters.push_back(std::make_unique<Waiter>(queues, [&queues, &f] { return f.wait(queues, 60000); }));
        waiters.push_back(std::make_unique<Waiter>(queues, [&queues, &f] { return f.wait(queues, 0); }));
    }
    waiters.push_back(
        std::make_unique<Waiter>(queues, [&] { return queues.waitDequeueUserActionNotification("app1", 3); }));
    waiters.push_back(std::make_unique<Waiter>(queues, [&] { return queues.waitDequeueEventNotification("app1", 3); }));
    waiters.push_back(
        std::make_unique<Waiter>(queues, [&] { return queues.waitReply(C_Reply::ack("X", "app1", 1), 0); }));
    // Gives the waiters time to block. The outcome does not depend on it, since a wait that starts
    // after the wake-up ends at once as well.
    std::this_thread::sleep_for(50ms);

    // Called directly here; the waiters' own release function does the same, but only the effect
    // of this call is under test.
    queues.wakeUpAllNotificationQueues();
    for (auto& waiter : waiters)
        EXPECT_FALSE(waiter->result());

    // Nothing is left, and every later wait ends at once.
    EXPECT_EQ(0u, queues.pendingCount());
    // Queued after the wake-up. The waits below still give null, so nothing sent from now on is
    // handed out.
    queues.enqueueReply(C_Reply::windowId(), new C_WindowIdNotification(2));
    queues.enqueueUserActionNotification("app1", 3, new C_UserActionNotification("late"));
    Waiter late(queues, [&] { return queues.waitReply(C_Reply::windowId(), 0); });
    Waiter lateAction(queues, [&] { return queues.waitDequeueUserActionNotification("app1", 3); });
    Waiter lateAck(queues, [&] { return queues.waitReply(C_Reply::ack("SHOWMSG", "app1"), 0); });
    // Two seconds are a bound only; the first of these waits has no time limit of its own and
    // would hang if it blocked.
    EXPECT_TRUE(late.finished(2s) && lateAction.finished(2s) && lateAck.finished(2s));
    EXPECT_FALSE(late.result());
    EXPECT_FALSE(lateAction.result());
    EXPECT_FALSE(lateAck.result());

    // The last values are gone.
    queues.wakeUpAllNotificationQueues();
    // Filled first, so that an emptied buffer can be told from one that was left untouched.
    char item[1024] = "x";
    char event[1024] = "x";
    // The result is 1 even when there is nothing to report; the empty text is what tells the
    // caller.
    EXPECT_EQ(1, queues.getLastUserAction("app1", 3, item));
    EXPECT_STREQ("", item);
    EXPECT_EQ(1, queues.getLastEvent("app1", 3, item, event, nullptr));
    EXPECT_STREQ("", item);
    EXPECT_STREQ("", event);
}

// The connection has stopped: every caller returns at once, and no later
// wait blocks; what was pending and the last values stay readable.
TEST(EndAllWaits, ReleasesEveryWaiterAndKeepsWhatIsPendingAndTheLastValues)
{
    Queues queues;
    // Stored for window 3, the one the callers below wait on, to show that a stored value does not
    // end a wait.
    queues.setLastUserActionRetrievedValue("app1", 3, C_UserActionNotification("kept"));
    queues.setLastEventRetrievedValue("app1", 3, C_EventNotification("kept", "E", "O"));
    // On window 4, so that it stays pending instead of serving the wait on window 3.
    queues.enqueueUserActionNotification("app1", 4, new C_UserActionNotification("pending"));
    queues.enqueueReply(C_Reply::windowId(), new C_WindowIdNotification(9));

    std::vector<std::unique_ptr<Waiter>> waiters;
    for (const FixedQueue& fixed : fixedQueues())
    {
        if (std::string(fixed.name) == "windowId" || std::string(fixed.name) == "itemInfo")
            continue; // one has a pending notification, the other waits for none without a time-out
        const auto& f = fixed;
        // Ten minutes, so none of these can end by its own time-out while the test runs.
        waiters.push_back(std::make_unique<Waiter>(queues, [&queues, &f] { return f.wait(queues, 600000); }));
        waiters.push_back(std::make_unique<Waiter>(queues, [&queues, &f] { return f.wait(queues, 0); }));
    }
    // The item information needs a positive time-out to wait at all, so it is started apart from
    // the loop.
    waiters.push_back(std::make_unique<Waiter>(queues, [&] { return queues.waitReply(C_Reply::itemInfo(), 600000); }));
    // The number of waits started below that report to the hook: one for a user action, one for an
    // event and two for acknowledgements.
    const std::size_t keyed = 4;
    const auto looked = std::make_shared<Pause>(false);
    // Set after the waits on the fixed queues have been created, so the count is about the keyed
    // ones.
    queues.setBeforeBlockHook([looked](const std::string& key) { (*looked)(key); });
    waiters.push_back(
        std::make_unique<Waiter>(queues, [&] { return queues.waitDequeueUserActionNotification("app1", 3); }));
    waiters.push_back(std::make_unique<Waiter>(queues, [&] { return queues.waitDequeueEventNotification("app1", 3); }));
    waiters.push_back(
        std::make_unique<Waiter>(queues, [&] { return queues.waitReply(C_Reply::ack("X", "app1", 1), 0); }));
    waiters.push_back(
        std::make_unique<Waiter>(queues, [&] { return queues.waitReply(C_Reply::ack("SHOWMSG", "app1"), 600000); }));
    // Waits for the four to pass their look-up, so the end of all waits meets them on queues they
    // already hold.
    ASSERT_TRUE(looked->arrived(keyed));
    // Nobody may have left before the call under test, otherwise the null results below would
    // prove nothing.
    for (auto& waiter : waiters)
        EXPECT_FALSE(waiter->finished(0ms));

    queues.endAllWaits();
    for (auto& waiter : waiters)
        EXPECT_FALSE(waiter->result());
    // The user action of window 4 and the window identifier 9 are both still there, unlike after
    // the general wake-up.
    EXPECT_EQ(2u, queues.pendingCount());

    // Later waits never block: they take what is pending, else null at once.
    EXPECT_EQ(9, windowIdOf(boundedWait(queues, [&] { return queues.waitReply(C_Reply::windowId(), 0); })));
    // The one pending identifier is gone, so a wait without limit now gives null at once.
    EXPECT_FALSE(boundedWait(queues, [&] { return queues.waitReply(C_Reply::windowId(), 0); }));
    // Queues still accept reports after the end of all waits. The older "pending" comes out first,
    // which leaves this one to be read as the last value further down.
    queues.enqueueUserActionNotification("app1", 4, new C_UserActionNotification("late"));
    EXPECT_EQ("pending", itemOf(boundedWait(queues, [&] { return queues.waitDequeueUserActionNotification("app1", 4); })));
    EXPECT_FALSE(boundedWait(queues, [&] { return queues.waitDequeueUserActionNotification("app1", 3); }));
    EXPECT_FALSE(boundedWait(queues, [&] { return queues.waitDequeueEventNotification("app1", 5); }));
    EXPECT_FALSE(boundedWait(queues, [&] { return queues.waitReply(C_Reply::ack("SHOWMSG", "app1"), 0); }));
    EXPECT_EQ(keyed, looked->keys().size()); // none of them came to block

    char item[1024] = "x";
    char event[1024] = "x";
    // Nothing was stored for window 4; the text comes from the report still in its queue.
    EXPECT_EQ(1, queues.getLastUserAction("app1", 4, item));
    EXPECT_STREQ("late", item);
    // Window 3 has nothing pending, so the value stored at the start is returned.
    EXPECT_EQ(1, queues.getLastUserAction("app1", 3, item));
    EXPECT_STREQ("kept", item);
    EXPECT_EQ(1, queues.getLastEvent("app1", 3, item, event, nullptr));
    EXPECT_STREQ("kept", item);
    EXPECT_STREQ("E", event);

    // The handler's going forgets them.
    queues.wakeUpAllNotificationQueues();
    // The same read that gave "kept" a moment ago now gives an empty text.
    EXPECT_EQ(1, queues.getLastUserAction("app1", 3, item));
    EXPECT_STREQ("", item);
}

TEST(LastValues, GetLastTakesTheNewestAndForgetsTheStoredValue)
{
    Queues queues;
    char item[1024];
    // Three reports with one key. A wait would take "one" first, whereas the read below wants the
    // newest.
    for (const char* name : {"one", "two", "three"})
        queues.enqueueUserActionNotification("app1", 3, new C_UserActionNotification(name));
    EXPECT_EQ(1, queues.getLastUserAction("app1", 3, item));
    EXPECT_STREQ("three", item);
    // The older two are discarded together with the one that was returned.
    EXPECT_EQ(0u, queues.pendingCount());

    // Nothing pending and nothing stored.
    EXPECT_EQ(1, queues.getLastUserAction("app1", 3, item));
    EXPECT_STREQ("", item);

    // The stored value, kept over several reads; a later set replaces it.
    queues.setLastUserActionRetrievedValue("app1", 3, C_UserActionNotification("stored"));
    // A stored value is copied out and remains, so the replacement below is needed to see it
    // change.
    EXPECT_EQ(1, queues.getLastUserAction("app1", 3, item));
    EXPECT_STREQ("stored", item);
    queues.setLastUserActionRetrievedValue("app1", 3, C_UserActionNotification("replaced"));
    EXPECT_EQ(1, queues.getLastUserAction("app1", 3, item));
    EXPECT_STREQ("replaced", item);
    // Stored values are kept per key: window 4 of the same application has none.
    EXPECT_EQ(1, queues.getLastUserAction("app1", 4, item));
    EXPECT_STREQ("", item);

    // Something pending wins over the stored value, which is then forgotten.
    queues.enqueueUserActionNotification("app1", 3, new C_UserActionNotification("pending"));
    EXPECT_EQ(1, queues.getLastUserAction("app1", 3, item));
    EXPECT_STREQ("pending", item);
    // The read before returned "pending" and dropped "replaced". It does not store what it returns
    // either, so nothing is left for this one.
    EXPECT_EQ(1, queues.getLastUserAction("app1", 3, item));
    EXPECT_STREQ("", item);

    // Without a buffer the pending reports are still taken.
    queues.enqueueUserActionNotification("app1", 3, new C_UserActionNotification("lost"));
    // A null buffer means that the caller does not want the text, not that the queue is to be left
    // alone.
    EXPECT_EQ(1, queues.getLastUserAction("app1", 3, nullptr));
    EXPECT_EQ(0u, queues.pendingCount());
}

TEST(LastValues, GetLastEventFillsTheGivenBuffers)
{
    Queues queues;
    char item[1024];
    char event[1024];
    char object[1024];
    // The older event has to be passed over, so its texts differ from the ones expected.
    queues.enqueueEventNotification("app1", 3, new C_EventNotification("old", "", ""));
    queues.enqueueEventNotification("app1", 3, new C_EventNotification("item", "event", "object"));
    EXPECT_EQ(1, queues.getLastEvent("app1", 3, item, event, object));
    EXPECT_STREQ("item", item);
    EXPECT_STREQ("event", event);
    EXPECT_STREQ("object", object);

    // The first read emptied the queue, so from here on the stored value is used.
    queues.setLastEventRetrievedValue("app1", 3, C_EventNotification("I", "E", "O"));
    // A marker to show that a call given null for the item leaves this buffer alone while it fills
    // the others.
    std::strcpy(item, "untouched");
    EXPECT_EQ(1, queues.getLastEvent("app1", 3, nullptr, event, object));
    EXPECT_STREQ("untouched", item);
    EXPECT_STREQ("E", event);
    EXPECT_STREQ("O", object);

    // A user action stored as the last event has empty event and object types.
    queues.setLastEventRetrievedValue("app1", 3, C_UserActionNotification("action"));
    EXPECT_EQ(1, queues.getLastEvent("app1", 3, item, event, object));
    EXPECT_STREQ("action", item);
    EXPECT_STREQ("", event);
    EXPECT_STREQ("", object);
}

TEST(LastValues, TextsOf1024CharactersDoNotFit)
{
    // The buffers have 1024 bytes: 1023 characters and the terminator fit, one more does not.
    const std::string fits(1023, 'f');
    const std::string tooLong(1024, 'L');
    // Texts, the expected result and the state of the buffers afterwards. The result is 303 as
    // soon as one text is too long. With "I", a long event type and "O", the item is copied, the
    // event is emptied and the object, which is not reached, is empty too.
    struct Case
    {
        std::string itemName, eventType, objectType;
        int result;
        // Only empty or not empty counts here: "f" stands for the whole text of 1023 letters.
        const char *item, *event, *object; // what the buffers hold afterwards
    } cases[] = {
        {fits, fits, fits, 1, "f", "f", "f"},
        {tooLong, "E", "O", 303, "", "", ""},
        {"I", tooLong, "O", 303, "I", "", ""}, // copying stops at the first text too long
        {"I", "E", tooLong, 303, "I", "E", ""},
    };
    // The texts may come from the stored value or from a pending report, and the limit must hold
    // for both.
    for (bool stored : {false, true})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.itemName.size()) + "/" + std::to_string(c.eventType.size()) + "/" +
                         std::to_string(c.objectType.size()) + (stored ? " stored" : " pending"));
            Queues queues;
            if (stored)
                queues.setLastEventRetrievedValue("a", 1, C_EventNotification(c.itemName, c.eventType, c.objectType));
            else
                queues.enqueueEventNotification("a", 1, new C_EventNotification(c.itemName, c.eventType, c.objectType));
            // Filled with a letter, so a buffer that the call did not empty would fail the check
            // for an empty one.
            char item[1024] = "x", event[1024] = "x", object[1024] = "x";
            EXPECT_EQ(c.result, queues.getLastEvent("a", 1, item, event, object));
            // A buffer holds either the whole text or nothing.
            const auto expectBuffer = [](const char* expected, const char* buffer, const std::string& text)
            {
                // For an expected empty text the buffer must hold none of the long one; otherwise
                // it is compared with the full text, so a shortened copy fails.
                if (*expected == '\0')
                {
                    EXPECT_STREQ("", buffer);
                }
                else
                {
                    EXPECT_EQ(text, buffer);
                }
            };
            expectBuffer(c.item, item, c.itemName);
            expectBuffer(c.event, event, c.eventType);
            expectBuffer(c.object, object, c.objectType);

            // The same again for a user action, which has one text only. The key is the same, but
            // the families are separate, so the event read above does not matter.
            if (stored)
                queues.setLastUserActionRetrievedValue("a", 1, C_UserActionNotification(c.itemName));
            else
                queues.enqueueUserActionNotification("a", 1, new C_UserActionNotification(c.itemName));
            // 1023 characters pass and 1024 do not, so among the cases only the second has an item
            // that fails.
            const bool itemFits = c.itemName.size() < 1024;
            EXPECT_EQ(itemFits ? 1 : 303, queues.getLastUserAction("a", 1, item));
            EXPECT_EQ(itemFits ? c.itemName : std::string(), item);
        }
    }
}

TEST(LastValues, ClearsAndReleasesForgetTheLastValueAndThePending)
{
    for (const KeyOperation& operation : keyOperations())
    {
        // True for names that begin with "getLast". Those read the value themselves, so they
        // cannot show what a clear forgets.
        if (std::string(operation.name).rfind("getLast", 0) == 0)
            continue;
        SCOPED_TRACE(operation.name);
        Queues queues;
        // Both a stored value and a pending report are set up, because the operation has to deal
        // with each of them.
        if (operation.eventFamily)
            queues.setLastEventRetrievedValue("app1", 3, C_EventNotification("stored", "", ""));
        else
            queues.setLastUserActionRetrievedValue("app1", 3, C_UserActionNotification("stored"));
        enqueueOn(queues, operation.eventFamily, "pending");
        // Same key, opposite family: a control that the operation must leave in place.
        enqueueOn(queues, !operation.eventFamily, "other family");
        EXPECT_EQ(1, operation.run(queues));
        EXPECT_EQ(1u, queues.pendingCount()); // only the other family's report

        // The one entry that empties the queue but leaves the stored value.
        const bool keepsLastValue = std::string(operation.name) == "clearUserActionsNotificationQueue";
        char item[1024];
        // With nothing pending any more, this read can only show the stored value, or an empty
        // text if that was forgotten.
        if (operation.eventFamily)
            queues.getLastEvent("app1", 3, item, nullptr, nullptr);
        else
            queues.getLastUserAction("app1", 3, item);
        EXPECT_STREQ(keepsLastValue ? "stored" : "", item);
    }
}

// ---------------------------------------------------------------------------
// Bounds

// Every queue of a connection, filled with numbered notifications.
struct BoundedQueue
{
    // Compared letter by letter with the logged text, so the key must be written as the queues
    // build it.
    std::string name;      // as the WARN lines name it, with the key if any
    std::string operation; // the enqueue operation that logs
    // The number is ignored by the acknowledgements, whose notifications have nowhere to put it.
    std::function<void(Queues&, int)> enqueue;
    // The number of the oldest pending notification, taken out; none for
    // acknowledgements, which carry no number.
    std::function<int(Queues&)> takeOldest;
};

const std::vector<BoundedQueue>& boundedQueues()
{
    // Built by a lambda that is called on the spot, once, on first use.
    static const std::vector<BoundedQueue> queues = []
    {
        // Maps each fixed queue to the name its enqueue logs under. A queue added to fixedQueues
        // without an entry here makes at throw.
        const std::map<std::string, std::string> operations = {
            {"itemInfo", "enqueueItemInfoNotification"},         {"appFocus", "enqueueApplicationFocusNotification"},
            {"windowId", "enqueueWindowIdNotification"},         {"appCreated", "enqueueCheckAppCreatedNotification"},
            {"lastWindowId", "enqueueLastWindowIdNotification"}, {"docId", "enqueueDocIdNotification"},
        };
        std::vector<BoundedQueue> all;
        // The lambdas keep references to the elements of fixedQueues, which is static, so they
        // remain valid.
        for (const FixedQueue& fixed : fixedQueues())
            all.push_back({std::string(fixed.name) + "Queue", operations.at(fixed.name),
                           [&fixed](Queues& q, int v) { fixed.enqueue(q, v); },
                           [&fixed](Queues& q) { return fixed.value(fixed.wait(q, 1000)); }});
        all.push_back({"userActionQueues, Key : app1_3", "enqueueUserActionNotification",
                       [](Queues& q, int v)
                       { q.enqueueUserActionNotification("app1", 3, new C_UserActionNotification(std::to_string(v))); },
                       [](Queues& q) {
                           // An empty result would read as "(not an event)", which stoi rejects by
                           // throwing, so a missing report fails the test instead of passing as a
                           // number.
                           return std::stoi(
                               itemOf(boundedWait(q, [&q] { return q.waitDequeueUserActionNotification("app1", 3); })));
                       }});
        all.push_back({"eventQueues, Key : app1_3", "enqueueEventNotification",
                       [](Queues& q, int v)
                       { q.enqueueEventNotification("app1", 3, new C_EventNotification(std::to_string(v), "", "")); },
                       [](Queues& q) {
                           // Bounded in the same way, since this wait has no time-out of its own.
                           return std::stoi(
                               itemOf(boundedWait(q, [&q] { return q.waitDequeueEventNotification("app1", 3); })));
                       }});
        all.push_back({"ackQueues, Key : SHOWMSG_app1", "enqueueAckNotification",
                       [](Queues& q, int) { q.enqueueReply(C_Reply::ack("SHOWMSG", "app1"), new C_AckNotification); },
                       nullptr});
        return all;
    }();
    return queues;
}

TEST(Bounds, AFullQueueDropsItsOldestAndWarnsOnTheFirstAndEveryThousandthDrop)
{
    const int capacity = static_cast<int>(C_ConnectionHandlerQueues::kMaxPendingPerQueue);
    const int extra = 2001; // drops 1 to 2001: warned at 1, 1000 and 2000
    for (const BoundedQueue& bounded : boundedQueues())
    {
        SCOPED_TRACE(bounded.name);
        // From WARN up: thousands of enqueues would otherwise fill the capture with their DEBUG
        // lines.
        qvztest::LogCapture log(log4cxx::Level::getWarn());
        Queues queues;
        // Numbers 0 to capacity + 2000 are sent. The last 2001 each push out the oldest, so 0 to
        // 2000 are gone and 2001, the value of extra, is the oldest left.
        for (int i = 0; i < capacity + extra; ++i)
            bounded.enqueue(queues, i);
        EXPECT_EQ(C_ConnectionHandlerQueues::kMaxPendingPerQueue, queues.pendingCount());

        const std::string text =
            "WARN|Queue full, oldest notification dropped for Queue : " + bounded.name + ", Dropped so far : ";
        // The counter in the line is the total so far, so three lines are enough to account for
        // 2001 drops.
        EXPECT_EQ((std::vector<std::string>{text + "1", text + "1000", text + "2000"}), log.messages());
        for (const qvztest::LogLine& line : log.lines())
            EXPECT_EQ("C_ConnectionHandler::" + bounded.operation, line.location);

        // No number can be read from an acknowledgement, so the order of what is left cannot be
        // checked for it.
        if (!bounded.takeOldest)
            continue;
        // What is left is the newest, oldest first; once there is room again
        // nothing more is dropped.
        EXPECT_EQ(extra, bounded.takeOldest(queues));
        EXPECT_EQ(extra + 1, bounded.takeOldest(queues));
        // Two were taken, so these two fill the queue to its limit exactly. The count of log lines
        // below stays at 3 because nothing had to be dropped.
        bounded.enqueue(queues, -1);
        bounded.enqueue(queues, -2);
        EXPECT_EQ(C_ConnectionHandlerQueues::kMaxPendingPerQueue, queues.pendingCount());
        EXPECT_EQ(3u, log.lines().size());
    }
}

TEST(Bounds, DroppingTheOldestKeepsWaitersAndWakeUps)
{
    // Five more than fit, so 0 to 4 are dropped and 5 is the oldest left.
    const int total = static_cast<int>(C_ConnectionHandlerQueues::kMaxPendingPerQueue) + 5;
    const auto flood = [total](Queues& queues)
    {
        for (int i = 0; i < total; ++i)
            queues.enqueueUserActionNotification("app1", 3, new C_UserActionNotification(std::to_string(i)));
    };
    // Holds the level at ERROR, which keeps the many enqueue and drop lines out.
    qvztest::LogCapture quiet(log4cxx::Level::getError());

    // A caller that has looked its queue up but not blocked yet while the
    // flood drops: it is served the oldest left, or released by a release
    // that comes before it blocks.
    for (bool released : {false, true})
    {
        SCOPED_TRACE(released ? "released" : "served");
        Queues queues;
        // Keeps the caller between look-up and block, so the whole flood passes while it holds the
        // queue.
        Pause between(true);
        queues.setBeforeBlockHook(std::ref(between));
        Waiter waiter(queues, [&] { return queues.waitDequeueUserActionNotification("app1", 3); });
        ASSERT_TRUE(between.arrived());
        flood(queues);
        // Comes after the flood, so the queue is full at that moment. The caller must still get
        // null and not one of the reports that were pending.
        if (released)
            queues.releaseWaitUserAction("app1", 3);
        between.open();
        // Served, it gets 5: dropping moves the front of the queue on without ending or misleading
        // the wait.
        const Ptr n = waiter.result();
        if (released)
            EXPECT_FALSE(n);
        else
            EXPECT_EQ("5", itemOf(n));
    }

    // Callers already blocked each take a different notification.
    Queues queues;
    // These have passed their look-up and are blocked or about to be when the flood begins.
    auto waiters = startWaiters(queues, 3, [&] { return queues.waitDequeueUserActionNotification("app1", 3); });
    flood(queues);
    // A set merges equal items, so three entries mean that no report was handed out twice. A null
    // result would add the text "(not an event)", which is ruled out separately.
    std::set<std::string> taken;
    for (auto& waiter : waiters)
        taken.insert(itemOf(waiter->result()));
    EXPECT_EQ(3u, taken.size());
    EXPECT_EQ(0u, taken.count("(not an event)"));
    // Full, less what the callers took after the flood rather than before.
    EXPECT_LE(queues.pendingCount(), C_ConnectionHandlerQueues::kMaxPendingPerQueue);
    // The exact count depends on timing. A place freed during the flood is filled again, one freed
    // after it is not, so at most three are missing.
    EXPECT_GE(queues.pendingCount(), C_ConnectionHandlerQueues::kMaxPendingPerQueue - 3);
}

// The three keyed families, a report or a wait per window.
struct KeyedFamily
{
    // The queue name used in the WARN lines and in the name of the generated test.
    std::string name;
    // Builds the same key text that the queues log, for example "SETITEM_app1_5" for window 5 of
    // the acknowledgements.
    std::function<std::string(int window)> key;
    // Adds one notification for the window; a window not used before needs a new key.
    std::function<void(Queues&, int window)> enqueue;
    std::function<Ptr(Queues&, int window)> wait; // without limit
};

const std::vector<KeyedFamily>& keyedFamilies()
{
    // The same application throughout, so that the window number alone makes the keys differ.
    static const std::vector<KeyedFamily> families = {
        {"userActionQueues", [](int w) { return "app1_" + std::to_string(w); },
         [](Queues& q, int w) { q.enqueueUserActionNotification("app1", w, new C_UserActionNotification("x")); },
         [](Queues& q, int w) { return q.waitDequeueUserActionNotification("app1", w); }},
        {"eventQueues", [](int w) { return "app1_" + std::to_string(w); },
         [](Queues& q, int w) { q.enqueueEventNotification("app1", w, new C_EventNotification("x", "E", "O")); },
         [](Queues& q, int w) { return q.waitDequeueEventNotification("app1", w); }},
        {"ackQueues", [](int w) { return "SETITEM_app1_" + std::to_string(w); },
         [](Queues& q, int w) { q.enqueueReply(C_Reply::ack("SETITEM", "app1", w), new C_AckNotification); },
         [](Queues& q, int w) { return q.waitReply(C_Reply::ack("SETITEM", "app1", w), 0); }},
    };
    return families;
}

// One family per test: each fills ten thousand keys.
class FamilyBounds : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(FamilyBounds, AtMostTheKeyLimitAndIdleKeysMakeRoom)
{
    // The parameter is an index into the table of families; at throws if the two do not agree.
    const KeyedFamily& family = keyedFamilies().at(GetParam());
    const int keys = static_cast<int>(C_ConnectionHandlerQueues::kMaxKeysPerFamily);
    qvztest::LogCapture log(log4cxx::Level::getWarn());
    Queues queues;
    // The first windows up to the limit each create a key. The other 1000 find no room, since
    // every key has a report and none can be given up.
    for (int w = 0; w < keys + 1000; ++w)
        family.enqueue(queues, w);
    EXPECT_EQ(C_ConnectionHandlerQueues::kMaxKeysPerFamily, queues.pendingCount());
    // Builds the expected line. The first refused window equals the limit and has the count 1; the
    // thousandth is the limit plus 999.
    const auto dropped = [&](int w, int count)
    {
        return "WARN|Too many keys, notification dropped for Queue : " + family.name + ", Key : " + family.key(w) +
               ", Dropped so far : " + std::to_string(count);
    };
    EXPECT_EQ((std::vector<std::string>{dropped(keys, 1), dropped(keys + 999, 1000)}), log.messages());

    // A known key still takes reports.
    family.enqueue(queues, 0);
    EXPECT_EQ(C_ConnectionHandlerQueues::kMaxKeysPerFamily + 1, queues.pendingCount());

    // A further key's wait could never be served: it ends at once.
    log.clear();
    // Refused because no key can be made for it. Without that it would block on a queue that no
    // report could reach.
    EXPECT_FALSE(boundedWait(queues, [&] { return family.wait(queues, keys + 1); }));
    EXPECT_TRUE(
        log.has("WARN|Too many keys, wait refused for Queue : " + family.name + ", Key : " + family.key(keys + 1)));

    // Two keys read empty make room for two new ones, not three.
    EXPECT_TRUE(boundedWait(queues, [&] { return family.wait(queues, 1); }));
    EXPECT_TRUE(boundedWait(queues, [&] { return family.wait(queues, 2); }));
    // Three new windows for two free places: the first two get in and the third is dropped.
    for (int w = keys + 1; w <= keys + 3; ++w)
        family.enqueue(queues, w);
    // The total was the limit plus one, less the two read and plus the two accepted, which is the
    // limit plus one again.
    EXPECT_EQ(C_ConnectionHandlerQueues::kMaxKeysPerFamily + 1, queues.pendingCount());
    // These two waits show which of the new windows were accepted, and reading them brings the
    // total to the limit less one.
    EXPECT_TRUE(boundedWait(queues, [&] { return family.wait(queues, keys + 1); }));
    EXPECT_TRUE(boundedWait(queues, [&] { return family.wait(queues, keys + 2); }));
    EXPECT_EQ(C_ConnectionHandlerQueues::kMaxKeysPerFamily - 1, queues.pendingCount());
}

// Names the tests after the family instead of its index. GoogleTest wants such names to be letters
// and digits, which the family names are.
std::string familyName(const ::testing::TestParamInfo<std::size_t>& family)
{
    return keyedFamilies().at(family.param).name;
}

// The range gives 0, 1 and 2 and has to grow with keyedFamilies, otherwise a further family would
// not be tested.
INSTANTIATE_TEST_SUITE_P(Bounds, FamilyBounds, ::testing::Range<std::size_t>(0, 3), familyName);

TEST(Bounds, MakingRoomNeverTakesAQueueSomeoneHoldsOrOneWithReports)
{
    // The family here takes four keys: the four below fit and a fifth is refused.
    C_NotificationQueueFamily family("test", 4, 10);
    // The pointer kept here is what marks the queue as in use. The other three are not kept, so
    // one of them is protected only by its pending report.
    const auto held = family.findOrCreate("held");
    family.findOrCreate("pending")->enqueue(new C_AckNotification);
    family.findOrCreate("idle 1");
    family.findOrCreate("idle 2");
    // Refused although two keys are idle, because nobody has yet said that a queue was let go.
    EXPECT_FALSE(family.findOrCreate("refused"));

    // Only after a caller let go is the family searched for idle keys.
    family.letGo();
    // The two new keys take the places of the idle ones; after that only the held queue, the one
    // with a report and the new ones remain.
    EXPECT_TRUE(family.findOrCreate("new 1"));
    EXPECT_TRUE(family.findOrCreate("new 2"));
    // Again no room, and the two queues that must be kept were not taken for it, as the look-ups
    // below confirm.
    EXPECT_FALSE(family.findOrCreate("new 3"));
    // The very same queue, not a new one under the same key. A caller waiting on a replaced queue
    // would miss later reports.
    EXPECT_EQ(held, family.find("held"));
    ASSERT_TRUE(family.find("pending"));
    EXPECT_EQ(1u, family.find("pending")->size());
    // Finding does not create: a key that was given up gives null.
    EXPECT_FALSE(family.find("idle 1"));
    EXPECT_FALSE(family.find("idle 2"));
}

TEST(Concurrency, ProducerAndCallersOnOneConnection)
{
    // Declared before the threads and the waiter, which all refer to it.
    Queues queues;
    const int count = 2000;
    // Tells the bystander to end; atomic because it is set on another thread than the one that
    // reads it.
    std::atomic<bool> stop{false};
    // Callers on other keys of both families, and on the fixed queues.
    std::thread bystander(
        [&]
        {
            char item[1024];
            for (int i = 0; !stop; ++i)
            {
                // Window 9 belongs to the bystander and window 1 to the consumer, so these stores,
                // reads and clears must not disturb the order checked there.
                queues.setLastUserActionRetrievedValue("app1", 9, C_UserActionNotification("x"));
                queues.getLastUserAction("app1", 9, item);
                queues.clearEvents("app1", 9);
                queues.getLastEvent("app1", 9, item, nullptr, nullptr);
                // The producer uses the same five keys, so waits and enqueues really meet. The 1
                // ms bound keeps the loop going when nothing is there.
                queues.waitReply(C_Reply::ack("SETITEM", "app1", i % 5), 1);
                // Competes with the producer's enqueues on the shared window identifier queue; how
                // many are left at the end does not matter.
                queues.clearReplies(C_Reply::windowId());
            }
        });
    Waiter consumer(queues,
                    [&]() -> Ptr
                    {
                        // Expects the numbers 0, 1, 2 and so on. Null means that all came in
                        // order; otherwise the returned notification says what was wrong.
                        for (int i = 0; i < count; ++i)
                        {
                            const Ptr n = queues.waitDequeueUserActionNotification("app1", 1);
                            // An empty wait is turned into a notification with the position,
                            // because null already stands for success.
                            if (!n)
                                return new C_UserActionNotification("nothing at " + std::to_string(i));
                            // Both a swapped and a missing number show up here, and so would one
                            // dropped by a full queue.
                            if (itemOf(n) != std::to_string(i))
                                return n;
                        }
                        return nullptr;
                    });
    std::thread producer(
        [&]
        {
            for (int i = 0; i < count; ++i)
            {
                // The number is sent as text and compared as text by the consumer.
                queues.enqueueUserActionNotification("app1", 1, new C_UserActionNotification(std::to_string(i)));
                queues.enqueueReply(C_Reply::ack("SETITEM", "app1", i % 5), new C_AckNotification);
                queues.enqueueReply(C_Reply::windowId(), new C_WindowIdNotification(i));
            }
        });
    // Joined before the result is asked for, so by then everything the consumer expects has been
    // sent.
    producer.join();
    const Ptr wrong = consumer.result();
    EXPECT_FALSE(wrong) << "out of order or missing: " << itemOf(wrong);
    // The bystander runs until the consumer is done, so there is traffic on the other keys the
    // whole time, and it is joined before the queues go.
    stop = true;
    bystander.join();
}

} // namespace

TEST(WaitQueue, EveryChangeEndsAWaitWhetherItComesWhileTheWaitSpinsOrOnceItBlocks)
{
    // A wait first spins for a moment, then blocks: a change that comes in
    // either phase, or right between them, ends it as it should.
    struct Change
    {
        const char* name;
        // Runs on the test's thread against the queue that the other thread is waiting on.
        std::function<void(C_NotificationWaitQueue&)> make;
        // Whether the wait ends with a notification; the other three changes end it with null.
        bool served;
    };
    const std::vector<Change> changes = {
        {"enqueue", [](C_NotificationWaitQueue& q) { q.enqueue(new C_UserActionNotification("Btn")); }, true},
        {"wake-up", [](C_NotificationWaitQueue& q) { q.wakeUpAll(); }, false},
        {"end", [](C_NotificationWaitQueue& q) { q.end(); }, false},
        {"close", [](C_NotificationWaitQueue& q) { q.close(); }, false},
    };
    // From no delay to 2 ms, closer together around 100 microseconds, so that the change falls
    // before, during and after the spin on different rounds.
    const std::vector<std::chrono::microseconds> delays = {0us, 10us, 50us, 90us, 100us, 110us, 300us, 2ms};
    for (const Change& change : changes)
        for (const auto delay : delays)
            for (int round = 0; round < 5; ++round)
            {
                SCOPED_TRACE(std::string(change.name) + " after " + std::to_string(delay.count()) + " us");
                C_NotificationWaitQueue queue(4);
                // Taken before the waiter starts. The wait compares against it, so a change made
                // before the thread even reaches the queue still counts as new.
                const auto seen = queue.generation();
                // The wait's own limit is 20 seconds and the check below allows 10, so a lost
                // change shows as not ready and not as a null that looks like a wake-up.
                auto waiter = std::async(std::launch::async, [&] { return queue.waitDequeue(seen, 20000); });
                // The delay runs from the start of the thread, not from the start of the wait, so
                // the phase that is hit varies; hence the several rounds.
                std::this_thread::sleep_for(delay);
                change.make(queue);
                ASSERT_EQ(std::future_status::ready, waiter.wait_for(10s));
                const Ptr n = waiter.get();
                EXPECT_EQ(change.served, !n.isNull());
            }
}

namespace
{

// Spinning needs a second core on which the other side can work meanwhile, so with one core the
// tests must not expect it.
bool spinsAtAll()
{
    return qvz::platform::usableCores() >= 2;
}

// Spins a wait on an empty queue misses, until the queue stops spinning.
bool missUntilNoSpin(C_NotificationWaitQueue& queue)
{
    // Each 1 ms wait ends empty, which counts against spinning. The limit of 64 ends the loop if
    // the queue does not react, and the result then is false.
    for (int wait = 0; wait < 64 && queue.spinTurns() > 0; ++wait)
        EXPECT_TRUE(queue.waitDequeue(1).isNull());
    return queue.spinTurns() == 0;
}

} // namespace

TEST(WaitQueue, SpinningStopsAfterWaitsWhereItNeverPaidAndResumesWhenItPays)
{
    // Without spinning there is nothing to switch off, and the first check below would fail.
    if (!spinsAtAll())
        GTEST_SKIP() << "a single core never spins";
    C_NotificationWaitQueue queue(4);
    // A new queue starts with spinning on, before it has any experience to go by.
    ASSERT_GT(queue.spinTurns(), 0u);
    ASSERT_TRUE(missUntilNoSpin(queue));
    // Probes that miss too leave it off.
    for (int wait = 0; wait < 64; ++wait)
        EXPECT_TRUE(queue.waitDequeue(1).isNull());
    // After 64 more empty waits the spin is still off: an occasional probe that finds nothing must
    // not bring it back.
    EXPECT_EQ(0u, queue.spinTurns());

    // A producer that refills the queue the moment it is empty: the probes
    // now see the notification arrive while they spin.
    std::atomic<bool> stop{false};
    // Looks at the size and adds one only when there is none, so the queue of four does not fill
    // up and each wait has a fresh notification to catch.
    std::thread producer([&] {
        while (!stop)
            if (queue.size() == 0)
                queue.enqueue(new C_UserActionNotification("Btn"));
    });
    // Resuming depends on when a probe is made and on the scheduler, so the loop runs until it
    // happens, for 10 seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (queue.spinTurns() == 0 && std::chrono::steady_clock::now() < deadline)
        EXPECT_FALSE(queue.waitDequeue(1000).isNull());
    // Read while the producer still runs and judged after the join. A fatal check before the join
    // would leave with the thread still running, which ends the program.
    const unsigned resumed = queue.spinTurns();
    stop = true;
    producer.join();
    EXPECT_GT(resumed, 0u);
}

TEST(WaitQueue, ASpinNeverOutlastsAShortWaitsTimeOut)
{
    // Each spin length the adaptation reaches: the first one, the longest
    // (after catches), none (probes only).
    C_NotificationWaitQueue longest(4);
    {
        // Brings this queue to its long spin by letting 200 waits succeed against a producer that
        // refills it at once.
        std::atomic<bool> stop{false};
        std::thread producer([&] {
            while (!stop)
                if (longest.size() == 0)
                    longest.enqueue(new C_UserActionNotification("Btn"));
        });
        for (int wait = 0; wait < 200; ++wait)
            longest.waitDequeue(1000);
        // The producer loops until told otherwise, so the flag has to be set before the join.
        stop = true;
        producer.join();
        // The producer may have left a notification behind, which would end the first timed wait
        // below with a result instead of null.
        longest.clear();
    }
    // Not used before the measurement, so it still has the spin length every queue starts with.
    C_NotificationWaitQueue first(4);
    C_NotificationWaitQueue none(4);
    if (spinsAtAll())
    {
        // Fatal, because a queue that still spins would make this the first case again and leave
        // the one without spinning untested.
        ASSERT_TRUE(missUntilNoSpin(none));
    }
    for (C_NotificationWaitQueue* queue : {&first, &longest, &none})
    {
        SCOPED_TRACE("spin turns " + std::to_string(queue->spinTurns()));
        // Kept so that the check after the wait can show that it left the adaptation alone.
        const unsigned turnsBefore = queue->spinTurns();
        auto start = std::chrono::steady_clock::now();
        // All three queues are empty, so the result is null and what is measured is only how soon
        // it comes.
        EXPECT_TRUE(queue->waitDequeue(C_NotificationWaitQueue::kNoWait).isNull());
        // A wait that does not wait neither spins nor changes the spin.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
        EXPECT_EQ(turnsBefore, queue->spinTurns());
        // Twenty empty waits, during which the spin length may change. The bound must hold at each
        // length on the way, not just at the first.
        for (int round = 0; round < 20; ++round)
        {
            start = std::chrono::steady_clock::now();
            EXPECT_TRUE(queue->waitDequeue(1).isNull());
            // The time-out is 1 ms; the 500 allow for a busy machine but not for a spin that goes
            // on regardless of the time-out.
            EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
        }
    }
}
