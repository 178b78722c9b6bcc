// What passed on every connection, for the page and standard output: each
// entry names its connection and application, its direction and its text
// (long texts shortened). The newest entries are kept, within a count and a
// number of bytes; each entry's application name and text are cut to the
// bytes an entry may have, with their whole length noted.
#ifndef MMISIM_C_TRAFFICLOG_H
#define MMISIM_C_TRAFFICLOG_H

#include "C_Connection.h"
#include "C_JsonNode.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace mmisim {

class C_TrafficLog
{
public:
    enum class Direction
    {
        In,    // from the library
        Out,   // to the library
        Note   // what the server did about it (fault, close, registration)
    };

    explicit C_TrafficLog(bool toStandardOutput = true) : printing(toStandardOutput) {}

    // Set once, before the server starts.
    void setLimits(std::size_t bytesPerEntry, std::size_t bytesInAll)
    {
        entryBytes = bytesPerEntry;
        logBytes = bytesInAll;
    }

    void add(int connection, const std::string& app, Direction direction, const std::string& text);
    // A text sent to the library, or a note of why it did not go out.
    void addSent(int connection, const std::string& app, C_Connection::Sent sent, const std::string& text);
    // How a pong with `payload` is shown.
    static std::string pong(const std::string& payload);
    // The entries after `afterId`, oldest first, as JSON.
    C_JsonNode since(std::uint64_t afterId) const;
    std::uint64_t lastId() const;
    // Every entry forgotten; the ids go on from where they were.
    void clear();
    // Called after each entry, without the log's lock held.
    void setListener(std::function<void()> listener) { onAdd = std::move(listener); }

private:
    struct Entry
    {
        std::uint64_t id;
        long long timeMs;
        int connection;
        std::string app;
        Direction direction;
        std::string text;
        std::size_t bytes;
    };

    const bool printing;
    mutable std::mutex mutex;
    std::size_t entryBytes = 4096;
    std::size_t logBytes = 16u << 20;
    std::deque<Entry> entries;
    std::size_t keptBytes = 0;
    std::uint64_t nextId = 1;
    std::function<void()> onAdd;
};

} // namespace mmisim

#endif
