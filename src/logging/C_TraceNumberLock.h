// The named lock "QVZIZUdad_vc80" under which the message trace numbers and
// writes a message: one holder at a time among the threads of this process,
// then among all processes of the machine through the lock file, opened
// anew for each acquisition (C_LockFile). Since its holder may be any
// process, both waits end at the lock wait.
#ifndef C_TRACENUMBERLOCK_H
#define C_TRACENUMBERLOCK_H

#include "C_LockFile.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

class C_TraceNumberLock
{
public:
    C_TraceNumberLock(std::string lockPath, std::chrono::milliseconds lockWait);
    C_TraceNumberLock(const C_TraceNumberLock&) = delete;
    C_TraceNumberLock& operator=(const C_TraceNumberLock&) = delete;

    // True when locked within the lock wait; otherwise `whyNot` says why not.
    bool tryLock(std::string& whyNot);
    void unlock();

private:
    bool lockFile(std::chrono::steady_clock::time_point deadline, std::string& whyNot);
    std::string notObtained() const;
    void release();

    const std::string path;
    const std::chrono::milliseconds maxWait;
    // Between the threads of this process, with a wait that ends.
    std::mutex stateMutex;
    std::condition_variable released;
    bool held = false;
    C_LockFile file;
};

#endif
