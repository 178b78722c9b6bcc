// A queue of notifications that callers wait on: each notification goes to
// exactly one caller. The building block of a connection's queues.
#ifndef C_NOTIFICATIONWAITQUEUE_H
#define C_NOTIFICATIONWAITQUEUE_H

#include <Poco/Notification.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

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
    // may block first spins for a moment: an answer often comes within the
    // round trip, and a caller still running takes it without being woken.
    // How long it spins adapts to this queue's waits: longer after a spin
    // that caught its change, shorter after one that did not, down to no
    // spin at all (then one wait in kProbeEvery spins a little to see whether
    // spinning would pay again).
    Poco::Notification::Ptr waitDequeue(Generation seen, long ms);
    // The same for a caller that looks nothing up first.
    Poco::Notification::Ptr waitDequeue(long ms);

    // Removes every pending notification and returns the most recently
    // queued one (null when none was pending). Wakes nobody.
    Poco::Notification::Ptr takeAll();
    void clear() { takeAll(); }
    std::size_t size() const;
    // How many turns the next wait that may block spins; 0 when it only
    // probes.
    unsigned spinTurns() const { return spinBudget.load(std::memory_order_relaxed); }

    void wakeUpAll();
    // Releases every waiting caller and keeps later waits from blocking;
    // what is pending stays.
    void end();
    // wakeUpAll, removes what is pending, and ends every later wait at once.
    void close();

private:
    // The bounds of a spin: turns of the spin loop, and time, which the
    // loop reads once every kTurnsPerClockRead turns. Spinning pays for an
    // answer that comes within a few times what blocking and being woken
    // cost (some microseconds each); to wait longer costs less blocked.
    static constexpr unsigned kMaxSpinTurns = 1u << 13;
    static constexpr unsigned kFirstSpinTurns = 1u << 11;
    static constexpr unsigned kProbeTurns = 1u << 8;
    static constexpr unsigned kProbeEvery = 16;
    static constexpr unsigned kTurnsPerClockRead = 256;
    static constexpr std::chrono::microseconds kSpin{20};

    Poco::Notification::Ptr waitLocked(std::unique_lock<std::mutex>& lock, Generation seen, long ms);
    // Leaves the lock and spins while nothing changes, for this queue's
    // current number of turns and until `end` at most, when the process may
    // run on more than one core; then adapts that number to whether the spin
    // saw a change.
    void spinWhileUnchanged(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point end);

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
    // The spin's adaptation: its turns, and the waits that did not spin
    // since the last probe. Read and written by the waiting callers without
    // the lock; a lost update only makes one spin longer or shorter.
    std::atomic<unsigned> spinBudget{kFirstSpinTurns};
    std::atomic<unsigned> unspunWaits{0};
};

#endif
