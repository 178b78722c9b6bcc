/*
 * Passes notifications between threads through a bounded deque guarded by one mutex. A wait checks
 * its conditions under the lock, may spin briefly with the lock released, then blocks on the
 * condition variable until something arrives, a wake-up, end or close happens, or time runs out.
 * Each of those changes also bumps an atomic counter, which is what the spin watches. Spin length
 * adapts to whether earlier spins caught a change.
 */
#include "C_NotificationWaitQueue.h"

#include "Platform.h"

#include <algorithm>

namespace
{

// Tells the core that this thread is spinning.
inline void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

C_NotificationWaitQueue::C_NotificationWaitQueue(std::size_t maxPending)
    : capacity(std::max<std::size_t>(1, maxPending))
{
}

std::uint64_t C_NotificationWaitQueue::enqueue(Poco::Notification::Ptr notification)
{
    // The dropped notification is released outside the lock.
    Poco::Notification::Ptr oldest;
    std::uint64_t droppedNow = 0;
    {
        std::lock_guard<std::mutex> guard(itemsMutex);
        // With capacity 2 and A, B pending, enqueuing C drops A, leaves B, C and returns 1; the
        // next overflow returns 2.
        if (items.size() >= capacity)
        {
            oldest = std::move(items.front());
            items.pop_front();
            droppedNow = ++dropped;
        }
        items.push_back(std::move(notification));
        // Relaxed order is enough because the counter is only a hint: a spinning caller takes the
        // lock again before it looks at the items.
        changes.fetch_add(1, std::memory_order_relaxed);
    }
    changed.notify_one();
    return droppedNow;
}

C_NotificationWaitQueue::Generation C_NotificationWaitQueue::generation() const
{
    std::lock_guard<std::mutex> guard(itemsMutex);
    return wakeUps;
}

Poco::Notification::Ptr C_NotificationWaitQueue::waitDequeue(Generation seen, long ms)
{
    std::unique_lock<std::mutex> lock(itemsMutex);
    return waitLocked(lock, seen, ms);
}

Poco::Notification::Ptr C_NotificationWaitQueue::waitDequeue(long ms)
{
    std::unique_lock<std::mutex> lock(itemsMutex);
    // The generation is read under the same lock the wait starts with, so no wake-up can slip in
    // between.
    return waitLocked(lock, wakeUps, ms);
}

Poco::Notification::Ptr C_NotificationWaitQueue::waitLocked(std::unique_lock<std::mutex>& lock, Generation seen,
                                                            long ms)
{
    const auto ready = [&] { return closed || ended || wakeUps != seen || !items.empty(); };
    if (ms != kNoWait && !ready())
    {
        // The time-out counts the spin in.
        const auto start = std::chrono::steady_clock::now();
        if (ms < 0)
        {
            spinWhileUnchanged(lock, start + kSpin);
            changed.wait(lock, ready);
        }
        else
        {
            // Beyond about 30 years the deadline would overflow the clock.
            const auto deadline = start + std::chrono::milliseconds(std::min(ms, 1000L * 60 * 60 * 24 * 365 * 30));
            spinWhileUnchanged(lock, std::min(start + kSpin, deadline));
            changed.wait_until(lock, deadline, ready);
        }
    }
    // A wake-up or close wins over pending items, which a woken caller leaves in place. ended is
    // not tested here, so after end() callers still drain what is left.
    if (closed || wakeUps != seen || items.empty())
        return nullptr;
    Poco::Notification::Ptr oldest = std::move(items.front());
    items.pop_front();
    return oldest;
}

void C_NotificationWaitQueue::spinWhileUnchanged(std::unique_lock<std::mutex>& lock,
                                                 std::chrono::steady_clock::time_point end)
{
    // Spinning only pays while another core runs the thread that brings the
    // answer: on a single core it would only hold that thread up.
    static const bool coresToSpare = qvz::platform::usableCores() >= 2;
    if (!coresToSpare)
        return;
    // From 2048 turns, successive misses give 1024, 512, 256 and then 0, since 128 is below
    // kProbeTurns. A probe that catches restarts at 512, and further catches double that up to
    // 8192.
    const unsigned budget = spinBudget.load(std::memory_order_relaxed);
    const bool probe = budget == 0;
    // fetch_add returns the old count, so fifteen waits return here and the sixteenth probes.
    if (probe && unspunWaits.fetch_add(1, std::memory_order_relaxed) + 1 < kProbeEvery)
        return;
    const unsigned turns = probe ? kProbeTurns : budget;
    // Read before the lock is released: a change made right after the unlock then differs from
    // this value and is noticed.
    const std::uint64_t before = changes.load(std::memory_order_relaxed);
    lock.unlock();
    bool caught = false;
    for (unsigned turn = 1; turn <= turns; ++turn)
    {
        if (changes.load(std::memory_order_relaxed) != before)
        {
            caught = true;
            break;
        }
        pause();
        if (turn % kTurnsPerClockRead == 0 && std::chrono::steady_clock::now() >= end)
            break;
    }
    // Doubling after a catch and halving after a miss follows a change in
    // how soon the answers come within a few waits; a spin that keeps
    // missing ends at no spin, and a probe that catches starts it again.
    if (caught)
        spinBudget.store(std::min(kMaxSpinTurns, std::max(2 * budget, 2 * kProbeTurns)), std::memory_order_relaxed);
    else if (!probe)
        spinBudget.store(budget / 2 < kProbeTurns ? 0 : budget / 2, std::memory_order_relaxed);
    if (probe)
        unspunWaits.store(0, std::memory_order_relaxed);
    // The condition variable wait that follows needs the lock held, and it checks the predicate
    // again before blocking, so a change during the spin is not missed.
    lock.lock();
}

Poco::Notification::Ptr C_NotificationWaitQueue::takeAll()
{
    // Declared outside the locked block, so the removed notifications are released after the mutex
    // is free. The counter stays as it is, since removing items cannot end a wait.
    std::deque<Poco::Notification::Ptr> taken;
    {
        std::lock_guard<std::mutex> guard(itemsMutex);
        taken.swap(items);
    }
    return taken.empty() ? nullptr : taken.back();
}

std::size_t C_NotificationWaitQueue::size() const
{
    std::lock_guard<std::mutex> guard(itemsMutex);
    return items.size();
}

void C_NotificationWaitQueue::wakeUpAll()
{
    {
        std::lock_guard<std::mutex> guard(itemsMutex);
        ++wakeUps;
        changes.fetch_add(1, std::memory_order_relaxed);
    }
    changed.notify_all();
}

void C_NotificationWaitQueue::end()
{
    {
        std::lock_guard<std::mutex> guard(itemsMutex);
        ended = true;
        // wakeUps is left alone here, so a caller released by end() can still take a pending
        // notification.
        changes.fetch_add(1, std::memory_order_relaxed);
    }
    changed.notify_all();
}

void C_NotificationWaitQueue::close()
{
    std::deque<Poco::Notification::Ptr> pending;
    {
        std::lock_guard<std::mutex> guard(itemsMutex);
        ++wakeUps;
        closed = true;
        pending.swap(items);
        changes.fetch_add(1, std::memory_order_relaxed);
    }
    changed.notify_all();
}
