/*
 * Answers wait in a multimap ordered by due time; one thread waits for the earliest and hands it
 * to the send callback. The map and the quit flag are shared under one mutex, and the condition
 * variable tells the thread that either has changed.
 */
#include "C_DelayedSender.h"

namespace mmisim {

C_DelayedSender::C_DelayedSender(Send sendNow) : send(std::move(sendNow)), thread("mmi-sim delayed answers")
{
    thread.start(*this);
}

C_DelayedSender::~C_DelayedSender()
{
    stop();
}

void C_DelayedSender::schedule(const std::shared_ptr<C_Connection>& connection, const std::string& app,
                               std::vector<std::string> texts,
                               std::chrono::milliseconds delay)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.emplace(std::chrono::steady_clock::now() + delay, Pending{connection, app, std::move(texts)});
    }
    changed.notify_all();
}

void C_DelayedSender::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
        pending.clear();
    }
    changed.notify_all();
    // Joined whatever isRunning() says: it turns false before the thread
    // has quite ended.
    if (!joined)
    {
        thread.join();
        joined = true;
    }
}

void C_DelayedSender::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!quit)
    {
        if (pending.empty())
        {
            changed.wait(lock);
            continue;
        }
        const auto due = pending.begin()->first;
        if (std::chrono::steady_clock::now() < due)
        {
            // Also wakes when an answer with an earlier due time is scheduled, so the loop looks
            // at the first entry afresh.
            changed.wait_until(lock, due);
            continue;
        }
        const Pending next = std::move(pending.begin()->second);
        pending.erase(pending.begin());
        // Unlocked while sending, so that schedule() and stop() need not wait for it; the entry
        // has left the map by then, and stop() no longer drops it.
        lock.unlock();
        send(next.connection, next.app, next.texts);
        lock.lock();
    }
}

} // namespace mmisim
