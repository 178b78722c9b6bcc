// Keeps the open page sockets up to date: after a change of the model or a
// new traffic entry, each socket gets the whole state and the traffic
// entries it has not seen yet. Changes that come close together are sent
// as one update, from a thread of the hub's own, so that no request waits
// for a slow browser. Each page has an outgoing queue of its own, sent by
// a thread of its own: a page that stops reading holds up only itself, and
// once it is kMaxQueued updates behind it is dropped (close status 1008).
#ifndef MMISIM_C_PAGEHUB_H
#define MMISIM_C_PAGEHUB_H

#include "C_Connection.h"
#include "C_TrafficLog.h"

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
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

    // Updates a page may have waiting before it is dropped.
    static constexpr std::size_t kMaxQueued = 4;

    void add(const std::shared_ptr<C_Connection>& page);
    // Forgets the page and ends its sending thread; the page's connection
    // is to be ended first, so that no send holds that thread.
    void remove(int id);
    void changed();
    void stop();

private:
    // One page's queue and the thread that sends it.
    class Outbox : private Poco::Runnable
    {
    public:
        explicit Outbox(std::shared_ptr<C_Connection> page);
        ~Outbox() override;
        // Queues `update`; true when this one found the page kMaxQueued
        // updates behind and dropped it: nothing is sent to it from then
        // on but a close frame.
        bool push(std::string update);
        void stop();

    private:
        void run() override;

        std::shared_ptr<C_Connection> connection;
        Poco::Thread thread;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::string> queue;
        bool dropped = false;
        bool quit = false;
        bool joined = false;
    };

    struct Page
    {
        std::shared_ptr<C_Connection> connection;
        std::shared_ptr<Outbox> outbox;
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
