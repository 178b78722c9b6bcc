#include "C_PageHub.h"

#include <chrono>
#include <vector>

namespace mmisim {

namespace {

// Updates closer together than this are sent as one.
const std::chrono::milliseconds kCoalesce(80);

// Sets `quit` and joins `thread` once, whatever isRunning() says: it turns
// false before the thread has quite ended.
void quitAndJoin(std::mutex& mutex, bool& quit, std::condition_variable& wake, Poco::Thread& thread, bool& joined)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    wake.notify_all();
    if (!joined)
    {
        thread.join();
        joined = true;
    }
}

} // namespace

C_PageHub::Outbox::Outbox(std::shared_ptr<C_Connection> page)
    : connection(std::move(page)), thread("mmi-sim page send")
{
    thread.start(*this);
}

C_PageHub::Outbox::~Outbox()
{
    stop();
}

bool C_PageHub::Outbox::push(std::string update)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (dropped)
            return false;
        if (queue.size() < kMaxQueued)
            queue.push_back(std::move(update));
        else
        {
            dropped = true;
            queue.clear();
            // Its close frame may never get through a page that does not
            // read: the server's watch ends the connection after its close
            // wait.
            connection->expectClose();
        }
    }
    wake.notify_all();
    return dropped;
}

void C_PageHub::Outbox::stop()
{
    quitAndJoin(mutex, quit, wake, thread, joined);
}

void C_PageHub::Outbox::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        wake.wait(lock, [this] { return quit || dropped || !queue.empty(); });
        if (quit)
            return;
        if (dropped && queue.empty())
        {
            lock.unlock();
            connection->sendClose(1008, "Page too slow");
            lock.lock();
            wake.wait(lock, [this] { return quit; });
            return;
        }
        std::string update = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        const bool sent = connection->send(update);
        lock.lock();
        if (!sent)
        {
            // The page is gone: its own thread sees the end and removes it.
            connection->end(false);
            wake.wait(lock, [this] { return quit; });
            return;
        }
    }
}

C_PageHub::C_PageHub(std::function<std::string()> stateText, C_TrafficLog& trafficLog)
    : state(std::move(stateText)), log(trafficLog), thread("mmi-sim page updates")
{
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
        pages[page->id] = {page, std::make_shared<Outbox>(page), 0};
        dirty = true;
    }
    wake.notify_all();
}

void C_PageHub::remove(int id)
{
    std::shared_ptr<Outbox> outbox;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = pages.find(id);
        if (it == pages.end())
            return;
        outbox = it->second.outbox;
        pages.erase(it);
    }
    outbox->stop();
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
    quitAndJoin(mutex, quit, wake, thread, joined);
    std::map<int, Page> left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        left.swap(pages);
    }
    for (auto& entry : left)
        entry.second.outbox->stop();
}

void C_PageHub::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!quit)
    {
        wake.wait(lock, [this] { return quit || (dirty && !pages.empty()); });
        if (quit)
            break;
        wake.wait_for(lock, kCoalesce, [this] { return quit; });
        dirty = false;
        std::vector<Page> targets;
        for (const auto& entry : pages)
            targets.push_back(entry.second);
        lock.unlock();

        const std::string stateText = state();
        const std::uint64_t newest = log.lastId();
        for (const Page& page : targets)
            if (page.outbox->push("{\"kind\":\"update\",\"state\":" + stateText +
                                  ",\"log\":" + log.since(page.lastLogId).toJson() + "}"))
                log.add(page.connection->id, "", C_TrafficLog::Direction::Note,
                        "page dropped: " + std::to_string(kMaxQueued) + " updates waited for it (close 1008)");

        lock.lock();
        for (const Page& page : targets)
        {
            const auto it = pages.find(page.connection->id);
            if (it != pages.end())
                it->second.lastLogId = newest;
        }
    }
}

} // namespace mmisim
