// One application of the current Connect cycle, as the back ends keep it
// from the first operation that names it until Connect or Disconnect: its
// creation count, its last main window and listeners, and, for the WebSocket
// back end, the connection its requests go on and what a connection made
// again must restore. Used under the manager mutex, or, when the WebSocket
// back end serves applications in parallel, during the turn of one of its
// requests (`turn`).
#ifndef C_APPLICATIONSESSION_H
#define C_APPLICATIONSESSION_H

#include "C_Connection.h"
#include "C_RequestTurn.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

struct C_ApplicationSession
{
    explicit C_ApplicationSession(std::string applicationName) : name(std::move(applicationName)) {}

    const std::string name;
    // The host's creations not yet matched by a destruction.
    int refCount = 0;
    // A creation was asked for in this cycle (the legacy back end then
    // forgets the window ids of before it).
    bool counted = false;
    // The id of the last standard window created; -1 before the first.
    int lastMainWindowId = -1;
    // The listener the legacy back end adds at the creation, and those the
    // host added.
    std::string listenerId;
    std::list<std::string> listeners;

    // The connection its requests go on: the one last used, replaced once it
    // has ended.
    C_Connection connection;
    // The number of the connection its state on the server was last seen on;
    // 0 before its first.
    std::uint64_t connectionSeen = 0;
    // Of its creation, or of its last title acknowledged.
    std::string title;
    // Its last destruction did not reach the server.
    bool destroyPending = false;

    // The turns of its requests when applications are served in parallel.
    C_RequestTurn turn;
    // Its Connect cycle has ended (Connect, Disconnect): a request still
    // under way on it connects nothing any more.
    std::atomic<bool> retired{false};
};

#endif
