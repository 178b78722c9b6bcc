/*
 * Keeps a bounded list of traffic entries under a mutex of its own and hands them out as JSON. New
 * entries go in through add(), which cuts, prints if wanted, appends, drops the oldest over the
 * limits and calls the listener once the lock is released. addSent() first turns the outcome of a
 * send into an outgoing entry or a note. A reader keeps up by passing the last id it has to
 * since().
 */
#include "C_TrafficLog.h"

#include "C_Text.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Timestamp.h>

#include <iostream>

namespace mmisim {

namespace {

const std::size_t kEntriesKept = 2000;
const std::size_t kPrintedTextLimit = 400;

const char* arrow(C_TrafficLog::Direction direction)
{
    switch (direction)
    {
    case C_TrafficLog::Direction::In:
        return "<-";
    case C_TrafficLog::Direction::Out:
        return "->";
    case C_TrafficLog::Direction::Note:
        break;
    }
    return "--";
}

} // namespace

void C_TrafficLog::add(int connection, const std::string& app, Direction direction, const std::string& text)
{
    // Taken before waiting for the lock, so with several threads the times may be slightly out of
    // order while the ids are not.
    const Poco::Timestamp now;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The size is taken from the uncut text, so an entry still tells how long the original
        // was.
        Entry entry{nextId++, static_cast<long long>(now.epochMicroseconds() / 1000), connection, {}, direction, {},
                    text.size()};
        C_Text::entry(app, text, entryBytes, entry.app, entry.text);
        // Printing under the lock keeps the lines whole and in the order of their ids.
        if (printing)
            std::cout << Poco::DateTimeFormatter::format(Poco::LocalDateTime(now), "%H:%M:%S.%i") << " #"
                      << connection << " [" << C_Text::shortened(entry.app, kPrintedTextLimit / 4) << "] "
                      << arrow(direction) << " " << C_Text::shortened(entry.text, kPrintedTextLimit) << std::endl;
        // The entry's own size counts too, so that many empty texts still reach the byte limit. It
        // must be summed before the move empties the strings, and the same sum is subtracted when
        // an entry is dropped.
        keptBytes += sizeof(Entry) + entry.app.size() + entry.text.size();
        entries.push_back(std::move(entry));
        while (entries.size() > kEntriesKept || (entries.size() > 1 && keptBytes > logBytes))
        {
            keptBytes -= sizeof(Entry) + entries.front().app.size() + entries.front().text.size();
            entries.pop_front();
        }
    }
    // The listener may call since() or lastId(), which take the same mutex, so it has to run after
    // the block.
    if (onAdd)
        onAdd();
}

void C_TrafficLog::addSent(int connection, const std::string& app, C_Connection::Sent sent, const std::string& text)
{
    switch (sent)
    {
    case C_Connection::Sent::Out:
        add(connection, app, Direction::Out, text);
        return;
    case C_Connection::Sent::Held:
        // The recorded size is that of this note, with its cut text, and not that of the message.
        add(connection, app, Direction::Note, "held while frozen: " + C_Text::shortened(text, 200));
        return;
    case C_Connection::Sent::Dropped:
        add(connection, app, Direction::Note,
            "dropped: the frozen connection holds all it may already: " + C_Text::shortened(text, 200));
        return;
    case C_Connection::Sent::Failed:
        break;
    }
    add(connection, app, Direction::Note, "could not send: " + C_Text::shortened(text, 200));
}

std::string C_TrafficLog::pong(const std::string& payload)
{
    return "pong " + C_JsonNode::quote(C_Text::readable(payload));
}

C_JsonNode C_TrafficLog::since(std::uint64_t afterId) const
{
    C_JsonNode list = C_JsonNode::array();
    std::lock_guard<std::mutex> lock(mutex);
    for (const Entry& entry : entries)
    {
        // Ids start at 1, so 0 asks for all that is kept. Entries dropped since the last call show
        // only as a gap in the ids.
        if (entry.id <= afterId)
            continue;
        C_JsonNode node = C_JsonNode::object();
        node.add("id", C_JsonNode::scalar(std::to_string(entry.id), false));
        node.add("time", C_JsonNode::scalar(std::to_string(entry.timeMs), false));
        node.add("connection", C_JsonNode::scalar(std::to_string(entry.connection), false));
        node.add("app", entry.app);
        node.add("direction", arrow(entry.direction));
        node.add("text", entry.text);
        node.add("bytes", C_JsonNode::scalar(std::to_string(entry.bytes), false));
        list.push(std::move(node));
    }
    return list;
}

void C_TrafficLog::clear()
{
    // A model reset gets here with the model's mutex held, so the order is model first, then log;
    // code holding this mutex must not wait for the model.
    std::lock_guard<std::mutex> lock(mutex);
    entries.clear();
    keptBytes = 0;
}

std::uint64_t C_TrafficLog::lastId() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // 0 before the first entry. It does not fall back after clear(), so since(lastId()) still
    // gives only newer entries.
    return nextId - 1;
}

} // namespace mmisim
