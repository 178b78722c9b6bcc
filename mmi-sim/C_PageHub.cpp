/*
 * Runs one thread that pushes updates to the page sockets. add() and changed() set a dirty flag
 * and wake the thread, which waits a moment to gather further changes, copies the page list, sends
 * without holding the lock, and then records what was sent. The mutex guards the pages and both
 * flags; stop() sets quit and joins the thread.
 */
#include "C_PageHub.h"

#include <chrono>
#include <vector>

namespace mmisim {

namespace {

// Updates closer together than this are sent as one.
const std::chrono::milliseconds kCoalesce(80);

} // namespace

C_PageHub::C_PageHub(std::function<std::string()> stateText, C_TrafficLog& trafficLog)
    : state(std::move(stateText)), log(trafficLog), thread("mmi-sim page updates")
{
    // Started in the body and not in the initialiser list, because run() uses members declared
    // after the thread.
    thread.start(*this);
}

C_PageHub::~C_PageHub()
{
    stop();
}

void C_PageHub::add(const std::shared_ptr<C_Connection>& page)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Log id 0 and the dirty flag give a new page its first update without waiting for a
        // change.
        pages[page->id] = {page, 0};
        dirty = true;
    }
    wake.notify_all();
}

void C_PageHub::remove(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    pages.erase(id);
}

void C_PageHub::changed()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        dirty = true;
    }
    wake.notify_all();
}

void C_PageHub::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    wake.notify_all();
    // Joined whatever isRunning() says: it turns false before the thread
    // has quite ended.
    if (!joined)
    {
        thread.join();
        joined = true;
    }
}

void C_PageHub::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!quit)
    {
        wake.wait(lock, [this] { return quit || (dirty && !pages.empty()); });
        if (quit)
            break;
        // Only quit ends this wait early. Changes at 0, 30 and 70 ms thus leave together after 80
        // ms.
        wake.wait_for(lock, kCoalesce, [this] { return quit; });
        // Cleared before the state is read, so a change during the sending causes another round.
        dirty = false;
        std::vector<Page> targets;
        for (const auto& entry : pages)
            targets.push_back(entry.second);
        // Sending may block; add(), remove() and changed() must not wait for it. The copied shared
        // pointers keep the connections alive meanwhile.
        lock.unlock();

        const std::string stateText = state();
        // Taken before the entries are gathered: one logged in between is repeated next time, not
        // lost.
        const std::uint64_t newest = log.lastId();
        std::vector<int> failed;
        for (const Page& page : targets)
        {
            const std::string update = "{\"kind\":\"update\",\"state\":" + stateText +
                                       ",\"log\":" + log.since(page.lastLogId).toJson() + "}";
            if (!page.connection->send(update))
                failed.push_back(page.connection->id);
        }

        lock.lock();
        for (const Page& page : targets)
        {
            // Looked up again, as remove() may have run while the lock was free.
            const auto it = pages.find(page.connection->id);
            if (it != pages.end())
                it->second.lastLogId = newest;
        }
        for (const int id : failed)
        {
            const auto it = pages.find(id);
            if (it != pages.end())
            {
                it->second.connection->end(false);
                pages.erase(it);
            }
        }
    }
}

} // namespace mmisim
