/*
 * Hands out shared queues by key from a map that stops growing at keyLimit. When a new key meets a
 * full map, idle entries are swept out first, but only if letGo was called since the last sweep.
 * If that frees no room, the caller gets null.
 */
#include "C_NotificationQueueFamily.h"

C_NotificationQueueFamily::C_NotificationQueueFamily(const char* name, std::size_t maxKeys,
                                                     std::size_t maxPendingPerQueue)
    : familyName(name), keyLimit(maxKeys), queueCapacity(maxPendingPerQueue)
{
}

C_NotificationQueueFamily::QueuePtr C_NotificationQueueFamily::findOrCreate(const std::string& key)
{
    const auto found = queues.find(key);
    if (found != queues.end())
        return found->second;
    // The exchange clears the flag before the sweep starts, so a letGo arriving during the sweep
    // sets it again and is not lost.
    if (queues.size() >= keyLimit && mayHaveIdle.exchange(false))
        removeIdle();
    if (queues.size() >= keyLimit)
        return nullptr;
    return queues.emplace(key, std::make_shared<C_NotificationWaitQueue>(queueCapacity)).first->second;
}

C_NotificationQueueFamily::QueuePtr C_NotificationQueueFamily::find(const std::string& key) const
{
    const auto found = queues.find(key);
    return found != queues.end() ? found->second : nullptr;
}

void C_NotificationQueueFamily::removeIdle()
{
    // Under the family's lock nobody can take a new reference, so a use count
    // of one stays one.
    for (auto entry = queues.begin(); entry != queues.end();)
    {
        // A count above one means a caller still holds this queue; erasing it would send later
        // reports to a new queue that caller isn't waiting on.
        if (entry->second.use_count() == 1 && entry->second->size() == 0)
            entry = queues.erase(entry);
        else
            ++entry;
    }
}

void C_NotificationQueueFamily::endAll()
{
    for (auto& entry : queues)
        entry.second->end();
}

void C_NotificationQueueFamily::closeAll()
{
    for (auto& entry : queues)
        entry.second->close();
    queues.clear();
}

std::size_t C_NotificationQueueFamily::pendingCount() const
{
    std::size_t count = 0;
    for (const auto& entry : queues)
        count += entry.second->size();
    return count;
}
