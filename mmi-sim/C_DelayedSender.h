// Sends answers later, for the delay fault, on a thread of its own, so that
// the connection goes on reading and answering meanwhile. A delayed answer
// is sent once, even after the library stopped waiting for it.
#ifndef MMISIM_C_DELAYEDSENDER_H
#define MMISIM_C_DELAYEDSENDER_H

#include "C_Connection.h"

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mmisim {

class C_DelayedSender : private Poco::Runnable
{
public:
    using Send = std::function<void(const std::shared_ptr<C_Connection>&, const std::string& app,
                                    const std::vector<std::string>&)>;

    explicit C_DelayedSender(Send sendNow);
    ~C_DelayedSender() override;

    void schedule(const std::shared_ptr<C_Connection>& connection, const std::string& app, std::vector<std::string> texts,
                  std::chrono::milliseconds delay);
    // Drops what is still waiting and ends the thread.
    void stop();

private:
    struct Pending
    {
        std::shared_ptr<C_Connection> connection;
        std::string app;
        std::vector<std::string> texts;
    };

    void run() override;

    Send send;
    Poco::Thread thread;
    bool joined = false;  // stop() runs on one thread at a time
    std::mutex mutex;
    std::condition_variable changed;
    std::multimap<std::chrono::steady_clock::time_point, Pending> pending;
    bool quit = false;
};

} // namespace mmisim

#endif
