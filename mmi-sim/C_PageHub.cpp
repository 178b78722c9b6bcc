/*
 * Sends the state of the model to the open pages from one hub thread, with a queue and a sending
 * thread for each page. changed() and add() only mark the hub dirty and wake it; run() then takes
 * a state, has write() compare it with what was last sent, and pushes the resulting text into each
 * page's Outbox. The hub's mutex guards the page map and the flags and is let go while a state is
 * taken, written and pushed. An Outbox has a mutex of its own, let go during each send.
 */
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
        // `quit` changes under the mutex so that a thread between testing its wait condition and
        // going to sleep cannot miss the wake-up.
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
    // Started in the body, not in the initializer list: run() uses the mutex, the queue and the
    // flags, which are declared after `thread` and so are built after it.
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
        // A later push to a dropped page returns false, so the drop is reported once.
        if (dropped)
            return false;
        // The update being sent has already left the queue and does not count: with one in send()
        // and four waiting, the next push drops the page.
        if (queue.size() < kMaxQueued)
            queue.push_back(std::move(update));
        else
        {
            dropped = true;
            // None of the waiting updates is kept, because a change tells only the difference from
            // the one before: a page that missed one could not make sense of the next.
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
        // Tested first, so updates still waiting at a stop are not sent.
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
        // The send may block for as long as the page does not read; without the lock, push() never
        // waits for it.
        lock.unlock();
        const bool sent = connection->send(update) == C_Connection::Sent::Out;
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

C_PageHub::C_PageHub(std::function<C_StateSnapshot()> takeState, C_TrafficLog& trafficLog)
    : take(std::move(takeState)), log(trafficLog), thread("mmi-sim page updates")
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
        pages[page->id] = {page, std::make_shared<Outbox>(page), 0, false};
        // Makes the thread run a round for the new page even when the model has not changed;
        // `synced` being false gets it the whole state.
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
    // Outside the hub's mutex, since the join may have to wait for a send and the hub's thread
    // needs that mutex. A round under way may still hold this outbox and push to it; nothing is
    // sent after the stop.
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
    // The hub's thread ends first, so nothing pushes to the outboxes stopped below. Swapping the
    // map out leaves it empty for a second stop(), such as the destructor's.
    quitAndJoin(mutex, quit, wake, thread, joined);
    std::map<int, Page> left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        left.swap(pages);
    }
    for (auto& entry : left)
        entry.second.outbox->stop();
}

bool C_PageHub::write(const C_StateSnapshot& state, bool wanted, std::string& whole, std::string& change)
{
    Sent next;
    C_JsonNode changedApps = C_JsonNode::array();
    for (const auto& [name, app] : state.apps)
    {
        Sent::Application& written = next.apps[name];
        const auto before = sent.apps.find(name);
        bool changed = before == sent.apps.end();
        for (const auto& [id, window] : app.windows)
        {
            Sent::Screen& screen = written.screens[id];
            screen.revision = window.screen.revision();
            // A screen of the same revision is the same: written once.
            Sent::Screen* old = nullptr;
            if (before != sent.apps.end())
            {
                const auto found = before->second.screens.find(id);
                old = found == before->second.screens.end() ? nullptr : &found->second;
            }
            if (old && old->revision == screen.revision)
            {
                // Moved out of `sent`, which is therefore incomplete until `next` replaces it at
                // the end; from here on its screens' text must not be read.
                screen.json = std::move(old->json);
                screen.changed = false;
            }
            if (screen.changed)
            {
                screen.json = window.screen.toState().toJson();
                changed = true;
            }
        }
        written.head = state.application(app, [](const std::string&, const C_Window&) {
                                return std::optional<C_JsonNode>();
                            }).toJson();
        // `before` is read only when `changed` is false, which implies that the application was in
        // `sent`. The head catches changes outside the screens.
        if (!changed && written.head == before->second.head)
            continue;
        // Each window with its screen only when that changed.
        changedApps.push(state.application(app, [&](const std::string&, const C_Window& window) {
            // The screen is JSON already, so it goes in as an unquoted scalar and is not built a
            // second time.
            const Sent::Screen& screen = written.screens[window.id];
            return screen.changed ? std::optional<C_JsonNode>(C_JsonNode::scalar(screen.json, false))
                                  : std::optional<C_JsonNode>();
        }));
    }
    C_JsonNode removed = C_JsonNode::array();
    for (const auto& entry : sent.apps)
        if (!state.apps.count(entry.first))
            removed.push(C_JsonNode::scalar(entry.first));
    next.focus = C_JsonNode::quote(state.focusApp) + "," + std::to_string(state.focusWindow);
    next.warnings = state.warningList().toJson();
    next.connections = state.connections.toJson();

    C_JsonNode message = C_JsonNode::object();
    message.add("kind", "change");
    // Has to be worked out before the two lists are moved into the message.
    const bool changed = !changedApps.elements.empty() || !removed.elements.empty() || next.focus != sent.focus ||
                         next.warnings != sent.warnings || next.connections != sent.connections;
    message.add("applications", std::move(changedApps));
    message.add("removed", std::move(removed));
    message.add("focusApplication", state.focusApp);
    message.add("focusWindow", C_JsonNode::scalar(std::to_string(state.focusWindow), false));
    if (next.warnings != sent.warnings)
        message.add("warnings", C_JsonNode::scalar(next.warnings, false));
    if (next.connections != sent.connections)
        message.add("connections", C_JsonNode::scalar(next.connections, false));
    change = message.toJson();
    change.pop_back();  // the closing brace: the traffic entries come first

    if (wanted)
    {
        // Uses every screen's text, the unchanged ones included, and so must run before `next` is
        // moved away. It too lacks its closing brace, which run() adds after the log.
        whole = "{\"kind\":\"update\",\"state\":";
        state.whole(true, [&](const std::string& app, const C_Window& window) {
                 return std::optional<C_JsonNode>(C_JsonNode::scalar(next.apps[app].screens[window.id].json, false));
             }).appendJson(whole);
    }
    sent = std::move(next);
    return changed;
}

void C_PageHub::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!quit)
    {
        // While no page is open `dirty` just stays set, and no state is taken.
        wake.wait(lock, [this] { return quit || (dirty && !pages.empty()); });
        if (quit)
            break;
        wake.wait_for(lock, kCoalesce, [this] { return quit; });
        // Cleared after the pause but before the state is taken: changes made during the pause are
        // covered by this round, and one made later sets the flag again for the next.
        dirty = false;
        std::vector<Page> targets;
        bool fresh = false;
        for (const auto& entry : pages)
        {
            targets.push_back(entry.second);
            fresh = fresh || !entry.second.synced;
        }
        lock.unlock();

        std::string whole;
        std::string change;
        bool changed = false;
        {
            // Released here, on this thread: the model copies a screen it
            // changes while this holds it.
            const C_StateSnapshot state = take();
            if (writing)
                writing();
            changed = write(state, fresh, whole, change);
        }
        // Read before the entries are fetched. Read after them, an entry added in between would
        // count as seen without having been sent.
        const std::uint64_t newest = log.lastId();
        for (const Page& page : targets)
        {
            const C_JsonNode entries = log.since(page.lastLogId);
            if (page.synced && !changed && entries.elements.empty())
                continue;
            std::string text = page.synced ? change : whole;
            text += ",\"log\":";
            entries.appendJson(text);
            text += '}';
            if (page.outbox->push(std::move(text)))
                log.add(page.connection->id, "", C_TrafficLog::Direction::Note,
                        "page dropped: " + std::to_string(kMaxQueued) + " updates waited for it (close 1008)");
        }

        lock.lock();
        for (const Page& page : targets)
        {
            // Pages may have come or gone while the lock was open. A removed one is not put back,
            // and a new one, not among the targets, stays unsynced for the next round.
            const auto it = pages.find(page.connection->id);
            if (it != pages.end())
            {
                it->second.lastLogId = newest;
                it->second.synced = true;
            }
        }
    }
}

} // namespace mmisim
