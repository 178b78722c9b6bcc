// The queues of one keyed family of a connection (user actions, events,
// acknowledgements), by key.
#ifndef C_NOTIFICATIONQUEUEFAMILY_H
#define C_NOTIFICATIONQUEUEFAMILY_H

#include "C_NotificationWaitQueue.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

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

#endif
