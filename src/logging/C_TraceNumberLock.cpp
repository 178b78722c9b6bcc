/*
 * Takes a lock in two stages under one deadline: first the flag `held` among the threads, then the
 * lock file among the processes. The flag comes first so that one thread at a time uses `file`.
 * Both stages are given back in reverse order, by unlock or when the second stage fails.
 */
#include "C_TraceNumberLock.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace {

// A short hold is the usual case: the first tries follow each other
// closely, later ones less so.
constexpr std::chrono::microseconds kFirstPause{100};
constexpr std::chrono::microseconds kLongestPause{2000};

} // namespace

// `file` is built from the member `path`, as `lockPath` has been moved from; this needs `path`
// declared before `file`.
C_TraceNumberLock::C_TraceNumberLock(std::string lockPath, std::chrono::milliseconds lockWait)
    : path(std::move(lockPath)), maxWait(lockWait), file(path)
{
}

bool C_TraceNumberLock::tryLock(std::string& whyNot)
{
    // Shared by both stages: of a 500 ms wait, 450 ms spent behind other threads leave 50 ms for
    // the file.
    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    {
        std::unique_lock<std::mutex> guard(stateMutex);
        if (!released.wait_until(guard, deadline, [this] { return !held; }))
        {
            whyNot = notObtained();
            return false;
        }
        held = true;
    }
    if (file.open(whyNot) && lockFile(deadline, whyNot))
        return true;
    // Closed before the release, because the next thread may open `file` as soon as `held` is
    // false.
    file.close();
    release();
    return false;
}

void C_TraceNumberLock::unlock()
{
    file.close();
    release();
}

// flock cannot wait for a limited time: it is tried until the deadline.
bool C_TraceNumberLock::lockFile(std::chrono::steady_clock::time_point deadline, std::string& whyNot)
{
    std::chrono::microseconds pause = kFirstPause;
    for (;;)
    {
        const C_LockFile::Attempt attempt = file.tryLock(whyNot);
        // Only a busy lock is tried again; any other failure ends the wait at once.
        if (attempt != C_LockFile::Attempt::busy)
            return attempt == C_LockFile::Attempt::locked;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
        {
            whyNot = notObtained();
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // The pauses run 100, 200, 400, 800, 1600 and then 2000 microseconds, each cut short at
        // the deadline.
        pause = std::min(pause * 2, kLongestPause);
    }
}

std::string C_TraceNumberLock::notObtained() const
{
    return "the lock " + path + " was not obtained within " + std::to_string(maxWait.count()) + " ms";
}

void C_TraceNumberLock::release()
{
    {
        std::lock_guard<std::mutex> guard(stateMutex);
        held = false;
    }
    released.notify_one();
}
