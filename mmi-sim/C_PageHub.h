// Keeps the open page sockets up to date: after a change of the model or a
// new traffic entry, each socket gets the whole state and the traffic
// entries it has not seen yet. Changes that come close together are sent
// as one update, from a thread of the hub's own, so that no request waits
// for a slow browser.
#ifndef MMISIM_C_PAGEHUB_H
#define MMISIM_C_PAGEHUB_H

#include "C_Connection.h"
#include "C_TrafficLog.h"

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace mmisim {

class C_PageHub : private Poco::Runnable
{
public:
    // `stateText` gives the state as JSON text; it runs on the hub's thread.
    C_PageHub(std::function<std::string()> stateText, C_TrafficLog& trafficLog);
    ~C_PageHub() override;

    void add(const std::shared_ptr<C_Connection>& page);
    void remove(int id);
    void changed();
    void stop();

private:
    struct Page
    {
        std::shared_ptr<C_Connection> connection;
        std::uint64_t lastLogId = 0;
    };

    void run() override;

    std::function<std::string()> state;
    C_TrafficLog& log;
    Poco::Thread thread;
    bool joined = false;  // stop() runs on one thread at a time
    std::mutex mutex;
    std::condition_variable wake;
    std::map<int, Page> pages;
    bool dirty = false;
    bool quit = false;
};

} // namespace mmisim

#endif
