// Keeps the open page sockets up to date: a page that opens gets the whole
// state first ("update"), then after each change of the model or new
// traffic entries only what changed ("change": the applications that
// changed, each window's screen only when it changed) and the traffic
// entries it has not seen yet. Changes that come close together are sent
// as one message, from a thread of the hub's own, so that no request waits
// for a slow browser; the state is taken under the model's lock and
// written without it. Each page has an outgoing queue of its own, sent by
// a thread of its own: a page that stops reading holds up only itself, and
// once it is kMaxQueued updates behind it is dropped (close status 1008).
#ifndef MMISIM_C_PAGEHUB_H
#define MMISIM_C_PAGEHUB_H

#include "C_Connection.h"
#include "C_SimState.h"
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
    // `takeState` takes the state (under the model's lock); it runs on the
    // hub's thread.
    C_PageHub(std::function<C_StateSnapshot()> takeState, C_TrafficLog& trafficLog);
    ~C_PageHub() override;

    // Runs on the hub's thread once each state is taken, before it is
    // written: a seam for tests. Set before the first page opens.
    void setWritingHook(std::function<void()> hook) { writing = std::move(hook); }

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
        bool synced = false;  // it has the whole state, as last sent
    };

    // The state as the pages were last sent it, written: what the next
    // change is told against, and what a new page's whole state reuses.
    struct Sent
    {
        struct Screen
        {
            std::uint64_t revision = 0;
            std::string json;
            bool changed = true;  // since the state before
        };
        struct Application
        {
            std::string head;  // the application without its windows' screens
            std::map<int, Screen> screens;
        };
        std::map<std::string, Application> apps;
        std::string focus;
        std::string warnings;
        std::string connections;
    };

    // Writes `state` as `sent` and returns whether anything changed since
    // the `sent` before: `change` is the opening of the message that tells
    // what did, `whole` (when `wanted`) that of the whole state's update;
    // each page's traffic entries end them.
    bool write(const C_StateSnapshot& state, bool wanted, std::string& whole, std::string& change);
    void run() override;

    std::function<C_StateSnapshot()> take;
    std::function<void()> writing;
    Sent sent;  // the hub's thread only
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
