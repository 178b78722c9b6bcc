// The server's whole model: the applications by name, which one has the
// focus, and the warnings a person should see. One mutex guards it; nobody
// holds it across network I/O. Every change wakes those who wait for a
// condition on the state (scripted steps) and tells the listener (the page).
#ifndef MMISIM_C_SIMSTATE_H
#define MMISIM_C_SIMSTATE_H

#include "C_Application.h"
#include "C_JsonNode.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mmisim {

// What the model keeps at most, so that a host cannot make the server take
// all memory; each reached limit is warned about.
struct C_ModelLimits
{
    std::size_t depth = 256;           // levels of a screen's elements
    std::size_t items = 10000;         // elements of one window's screen
    std::size_t windows = 1024;        // per application
    std::size_t messages = 100;        // message boxes kept per application
    std::size_t documents = 1000;      // documents kept per application
    std::size_t entryBytes = 4096;     // of one warning (application and text)
    std::size_t logBytes = 16u << 20;  // of all warnings kept
};

// The state as the page and /state show it, taken under the state's lock
// and written without it. Taking it costs little whatever the screens hold:
// they are shared with the model until the model changes them.
struct C_StateSnapshot
{
    struct Warning
    {
        std::uint64_t id;
        std::string app;
        std::string text;
    };

    std::map<std::string, C_Application> apps;
    std::string focusApp;
    int focusWindow = -1;
    std::vector<Warning> warnings;
    C_JsonNode connections = C_JsonNode::array();  // the server's, when it adds them

    // What a window's "screen" member holds; none leaves the member out.
    using ScreenWriter = std::function<std::optional<C_JsonNode>(const std::string& app, const C_Window& window)>;
    // The screen as its elements.
    static std::optional<C_JsonNode> wholeScreen(const std::string& app, const C_Window& window);

    C_JsonNode application(const C_Application& app, const ScreenWriter& screen) const;
    C_JsonNode warningList() const;
    // applications, focusApplication, focusWindow, warnings, and then
    // connections when `withConnections`.
    C_JsonNode whole(bool withConnections, const ScreenWriter& screen = wholeScreen) const;
};

class C_SimState
{
public:
    // Runs `body` under the state's lock as a change.
    void change(const std::function<void()>& body);
    // Runs `body` under the state's lock without counting a change.
    void read(const std::function<void()>& body) const;
    // Until `condition` (run under the lock) holds, at most `timeout`.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;
    // Called after every change, without the lock held. Set once, before
    // the server starts.
    void setListener(std::function<void()> listener) { onChange = std::move(listener); }
    // Called by reset(), under the lock. Set once, before the server starts.
    void setResetListener(std::function<void()> listener) { onReset = std::move(listener); }
    // Set once, before the server starts.
    void setLimits(const C_ModelLimits& modelLimits) { limits = modelLimits; }

    // --- Under the lock (inside change or read) ---------------------------
    C_Application& app(const std::string& name);
    C_Application* findApp(const std::string& name);
    // Kept for the page and written to standard error, cut to the bytes
    // an entry may have.
    void warn(const std::string& app, const std::string& text);
    // Every application and warning forgotten, and the traffic log through
    // the reset listener: what a host that crashed left behind goes.
    void reset();
    C_JsonNode toState() const;
    C_StateSnapshot snapshot() const;

    std::map<std::string, C_Application> apps;
    std::string focusApp;  // the application last created or last clicked
    int focusWindow = -1;
    C_ModelLimits limits;

private:
    using Warning = C_StateSnapshot::Warning;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::function<void()> onChange;
    std::function<void()> onReset;
    std::deque<Warning> warnings;
    std::size_t warningBytes = 0;
    std::uint64_t nextWarningId = 1;
};

} // namespace mmisim

#endif
