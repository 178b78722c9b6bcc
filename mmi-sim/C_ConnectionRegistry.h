// Every open connection of the server, and which library connection is each
// application's own: the newest one that registered its name. An older
// connection of the same name stays open and is still answered, but
// operator input goes to the newest.
#ifndef MMISIM_C_CONNECTIONREGISTRY_H
#define MMISIM_C_CONNECTIONREGISTRY_H

#include "C_Connection.h"
#include "C_JsonNode.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mmisim {

class C_ConnectionRegistry
{
public:
    enum class Kind
    {
        Library,
        Page
    };

    // A new connection; null once the registry is closed (the server stops).
    std::shared_ptr<C_Connection> open(const Poco::Net::WebSocket& socket, const Poco::Net::StreamSocket& tcp,
                                       Kind kind);
    enum class Registration
    {
        Done,
        NotOpen,
        Full  // `maxApplications` registered library connections are open
    };
    // The connection now speaks for `app` unless it was not open or the
    // limit is reached. `superseded` tells the id of the connection it
    // replaces (-1: none).
    Registration registerApp(int id, const std::string& app, std::size_t maxApplications, int& superseded);
    void remove(int id);
    // No connection is accepted from now on.
    void close();

    std::shared_ptr<C_Connection> newest(const std::string& app) const;
    // Every open library connection registered as `app`, oldest first.
    std::vector<std::shared_ptr<C_Connection>> of(const std::string& app) const;
    std::vector<std::shared_ptr<C_Connection>> all(Kind kind) const;
    std::size_t count(Kind kind) const;
    // Until no connection of `kind` is open, at most `timeout`.
    bool waitUntilNone(Kind kind, std::chrono::milliseconds timeout) const;

    C_JsonNode toState() const;

private:
    struct Entry
    {
        std::shared_ptr<C_Connection> connection;
        Kind kind;
        std::string app;  // empty until it registers
    };

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<int, Entry> entries;
    std::map<std::string, int> newestByApp;
    int nextId = 1;
    bool closed = false;
};

} // namespace mmisim

#endif
