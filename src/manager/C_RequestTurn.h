// The turns of one application's requests when applications are served in
// parallel: a lock taken in the order the calls asked for it (first come,
// first served), so that one application's requests reach the server in the
// host's call order. Not recursive.
#ifndef C_REQUESTTURN_H
#define C_REQUESTTURN_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

class C_RequestTurn
{
public:
    // Waits until every call that asked before has had its turn.
    void lock();
    void unlock();

private:
    std::mutex mutex;
    std::condition_variable served;
    std::uint64_t nextTicket = 0;
    std::uint64_t serving = 0;
};

#endif
