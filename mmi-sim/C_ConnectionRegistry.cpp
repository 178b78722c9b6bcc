/*
 * Keeps the open connections by id and, for an application name, which of its connections is the
 * newest. A connection enters with open, gets its name through registerApp and leaves with remove,
 * which may hand the newest place to an older one. One mutex guards both tables, and changes to
 * them signal the condition that waitUntilNone waits on. Lookups return shared pointers, so a
 * connection found stays alive after its removal.
 */
#include "C_ConnectionRegistry.h"

namespace mmisim {

std::shared_ptr<C_Connection> C_ConnectionRegistry::open(const Poco::Net::WebSocket& socket,
                                                         const Poco::Net::StreamSocket& tcp, Kind kind)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (closed)
        return nullptr;
    // Ids rise with each connection opened, so a higher id means a later one; remove relies on
    // this order.
    const int id = nextId++;
    auto connection = std::make_shared<C_Connection>(id, socket, tcp);
    entries[id] = {connection, kind, std::string()};
    changed.notify_all();
    return connection;
}

C_ConnectionRegistry::Registration C_ConnectionRegistry::registerApp(int id, const std::string& app,
                                                                     std::size_t maxApplications, int& superseded)
{
    std::lock_guard<std::mutex> lock(mutex);
    superseded = -1;
    const auto entry = entries.find(id);
    if (entry == entries.end())
        return Registration::NotOpen;
    std::size_t registered = 0;
    for (const auto& other : entries)
        registered += other.second.kind == Kind::Library && !other.second.app.empty() ? 1 : 0;
    // Connections are counted, not names: with a maximum of 2, two connections of one application
    // already fill it.
    if (registered >= maxApplications)
        return Registration::Full;
    entry->second.app = app;
    const auto previous = newestByApp.find(app);
    // The older connection is just reported to the caller: it stays in the table, is still
    // returned by `of`, and can become the newest again.
    if (previous != newestByApp.end() && previous->second != id && entries.count(previous->second))
        superseded = previous->second;
    newestByApp[app] = id;
    changed.notify_all();
    return Registration::Done;
}

void C_ConnectionRegistry::remove(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto entry = entries.find(id);
    if (entry == entries.end())
        return;
    // Copied, since the erase destroys the entry. Erasing first also keeps the search below from
    // finding the connection that leaves.
    const std::string app = entry->second.app;
    entries.erase(entry);
    const auto newestEntry = newestByApp.find(app);
    if (newestEntry != newestByApp.end() && newestEntry->second == id)
    {
        // An older connection of the application that is still open takes
        // over: input then still reaches a live host.
        newestByApp.erase(newestEntry);
        // Goes from the highest id down: with 3, 5 and 8 of one application, removing 8 makes 5
        // the newest, while removing 3 changes nothing.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->second.kind == Kind::Library && it->second.app == app)
            {
                newestByApp[app] = it->first;
                break;
            }
    }
    changed.notify_all();
}

void C_ConnectionRegistry::close()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Bars new connections but leaves the open ones; called before waitUntilNone, it keeps their
    // number from rising during the wait.
    closed = true;
}

std::shared_ptr<C_Connection> C_ConnectionRegistry::newest(const std::string& app) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = newestByApp.find(app);
    if (it == newestByApp.end())
        return nullptr;
    const auto entry = entries.find(it->second);
    return entry == entries.end() ? nullptr : entry->second.connection;
}

std::vector<std::shared_ptr<C_Connection>> C_ConnectionRegistry::of(const std::string& app) const
{
    std::vector<std::shared_ptr<C_Connection>> list;
    std::lock_guard<std::mutex> lock(mutex);
    // Connections that have not registered carry an empty name, so an empty `app` must match none.
    for (const auto& entry : entries)
        if (entry.second.kind == Kind::Library && !app.empty() && entry.second.app == app)
            list.push_back(entry.second.connection);
    return list;
}

std::vector<std::shared_ptr<C_Connection>> C_ConnectionRegistry::all(Kind kind) const
{
    std::vector<std::shared_ptr<C_Connection>> list;
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : entries)
        if (entry.second.kind == kind)
            list.push_back(entry.second.connection);
    return list;
}

std::size_t C_ConnectionRegistry::count(Kind kind) const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t n = 0;
    for (const auto& entry : entries)
        n += entry.second.kind == kind ? 1 : 0;
    return n;
}

bool C_ConnectionRegistry::waitUntilNone(Kind kind, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // The wait releases the mutex, so remove can get in. The check also runs before the first
    // wait: with no such connection the answer is true at once.
    return changed.wait_for(lock, timeout, [&] {
        for (const auto& entry : entries)
            if (entry.second.kind == kind)
                return false;
        return true;
    });
}

C_JsonNode C_ConnectionRegistry::toState() const
{
    C_JsonNode list = C_JsonNode::array();
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : entries)
    {
        if (entry.second.kind != Kind::Library)
            continue;
        C_JsonNode node = C_JsonNode::object();
        node.add("id", C_JsonNode::scalar(std::to_string(entry.first), false));
        node.add("app", entry.second.app);
        const auto newestEntry = newestByApp.find(entry.second.app);
        const bool isNewest = newestEntry != newestByApp.end() && newestEntry->second == entry.first;
        node.add("newest", C_JsonNode::scalar(isNewest ? "true" : "false", false));
        // Reads an atomic flag and takes no send mutex, so a blocked send does not stall this
        // list.
        node.add("frozen", C_JsonNode::scalar(entry.second.connection->frozen() ? "true" : "false", false));
        list.push(std::move(node));
    }
    return list;
}

} // namespace mmisim
