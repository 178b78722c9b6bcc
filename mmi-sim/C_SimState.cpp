/*
 * Keeps the model and turns it into JSON. Callers enter through change() or read(), which run
 * their function under the one mutex; the methods that touch the applications and warnings
 * directly take no lock and rely on that. After a change, the threads in waitFor() are woken and
 * the listener is called. For output, snapshot() copies the model under the lock, and the tree can
 * then be built from the copy without it.
 */
#include "C_SimState.h"

#include "C_Text.h"

#include <iostream>

namespace mmisim {

namespace {

// Enough for a person to scroll back; older ones are dropped.
const std::size_t kWarningsKept = 200;

C_JsonNode flag(bool value)
{
    return C_JsonNode::scalar(value ? "true" : "false", false);
}

C_JsonNode number(long long value)
{
    return C_JsonNode::scalar(std::to_string(value), false);
}

C_JsonNode windowState(const std::string& app, const C_Window& window, const C_StateSnapshot::ScreenWriter& screen)
{
    C_JsonNode node = C_JsonNode::object();
    node.add("id", number(window.id));
    node.add("style", window.style);
    node.add("title", window.title);
    node.add("visible", flag(window.visible));
    if (std::optional<C_JsonNode> elements = screen(app, window))
        node.add("screen", std::move(*elements));
    // add() hands back the member inside `node`, so the pushes below fill it in place. Here and in
    // the functions below, an array is filled completely before its parent gets another member, so
    // nothing depends on the reference outliving a later add().
    C_JsonNode& subscriptions = node.add("subscriptions", C_JsonNode::array());
    for (const auto& entry : window.subscriptions)
    {
        C_JsonNode subscription = C_JsonNode::object();
        subscription.add("item", entry.first);
        subscription.add("type", entry.second);
        subscriptions.push(std::move(subscription));
    }
    return node;
}

} // namespace

std::optional<C_JsonNode> C_StateSnapshot::wholeScreen(const std::string&, const C_Window& window)
{
    return window.screen.toState();
}

C_JsonNode C_StateSnapshot::application(const C_Application& app, const ScreenWriter& screen) const
{
    // Focus is derived by comparing names, not stored in the application. No application shows it
    // when focusApp names none of them.
    const bool focused = app.name == focusApp;
    C_JsonNode node = C_JsonNode::object();
    node.add("name", app.name);
    node.add("created", flag(app.created));
    node.add("title", app.title);
    node.add("focus", flag(focused));
    node.add("lastWindowId", number(app.lastWindowId));
    node.add("languageChanges", number(app.languageChanges));
    node.add("lastClicked", app.lastClicked);
    node.add("stopAnswering", flag(app.stopAnswering));
    C_JsonNode& windows = node.add("windows", C_JsonNode::array());
    for (const auto& entry : app.windows)
        windows.push(windowState(app.name, entry.second, screen));
    C_JsonNode& messages = node.add("messages", C_JsonNode::array());
    for (const auto& box : app.messages)
    {
        C_JsonNode message = C_JsonNode::object();
        message.add("id", number(box.id));
        message.add("title", box.title);
        message.add("message", box.message);
        message.add("open", flag(box.open));
        messages.push(std::move(message));
    }
    C_JsonNode& documents = node.add("documents", C_JsonNode::array());
    for (const auto& doc : app.documents)
    {
        C_JsonNode document = C_JsonNode::object();
        document.add("id", doc.id);
        document.add("fileName", doc.fileName);
        document.add("repository", doc.repository);
        document.add("displayType", doc.displayType);
        document.add("xmlProcessing", doc.xmlProcessing);
        document.add("open", flag(doc.open));
        documents.push(std::move(document));
    }
    C_JsonNode& faults = node.add("faults", C_JsonNode::array());
    for (const C_Fault& fault : app.faults)
    {
        C_JsonNode entry = C_JsonNode::object();
        entry.add("kind", C_Fault::kindName(fault.kind));
        entry.add("method", fault.method);
        entry.add("delayMs", number(fault.delayMs));
        entry.add("text", fault.text);
        faults.push(std::move(entry));
    }
    return node;
}

C_JsonNode C_StateSnapshot::warningList() const
{
    C_JsonNode list = C_JsonNode::array();
    for (const Warning& warning : warnings)
    {
        C_JsonNode entry = C_JsonNode::object();
        entry.add("id", number(static_cast<long long>(warning.id)));
        entry.add("app", warning.app);
        entry.add("text", warning.text);
        list.push(std::move(entry));
    }
    return list;
}

C_JsonNode C_StateSnapshot::whole(bool withConnections, const ScreenWriter& screen) const
{
    C_JsonNode root = C_JsonNode::object();
    C_JsonNode& list = root.add("applications", C_JsonNode::array());
    for (const auto& entry : apps)
        list.push(application(entry.second, screen));
    root.add("focusApplication", focusApp);
    root.add("focusWindow", number(focusWindow));
    root.add("warnings", warningList());
    if (withConnections)
        root.add("connections", connections);
    return root;
}

void C_SimState::change(const std::function<void()>& body)
{
    {
        // The inner block releases the mutex before the waiters and the listener are told. The
        // mutex is not recursive, so a listener that reads the model would deadlock inside the
        // block, and for the same reason `body` must not call change(), read() or waitFor(). If
        // `body` throws, the lock is released but nobody is notified.
        std::lock_guard<std::mutex> lock(mutex);
        body();
    }
    changed.notify_all();
    if (onChange)
        onChange();
}

void C_SimState::read(const std::function<void()>& body) const
{
    // Nobody is woken afterwards, so a body that altered the model here would leave a waitFor()
    // asleep until the next change or its timeout.
    std::lock_guard<std::mutex> lock(mutex);
    body();
}

bool C_SimState::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before sleeping and again after each wake, so one that already holds
    // returns at once and a spurious wake does no harm. At the timeout the result is the
    // condition's value at that moment.
    return changed.wait_for(lock, timeout, condition);
}

C_Application& C_SimState::app(const std::string& name)
{
    // A missing application is created here, so asking for a name can enlarge the map; findApp()
    // looks without creating. Map entries do not move, so the reference stays valid until the
    // entry is erased, as reset() does, but it may only be used under the lock.
    C_Application& entry = apps[name];
    entry.name = name;
    return entry;
}

C_Application* C_SimState::findApp(const std::string& name)
{
    const auto it = apps.find(name);
    return it == apps.end() ? nullptr : &it->second;
}

void C_SimState::warn(const std::string& rawApp, const std::string& rawText)
{
    std::string app;
    std::string text;
    C_Text::entry(rawApp, rawText, limits.entryBytes, app, text);
    std::cerr << "mmi-sim: WARN [" << app << "] " << text << std::endl;
    warnings.push_back({nextWarningId++, app, text});
    warningBytes += app.size() + text.size();
    // The sizes added above and subtracted here must be reckoned alike, or warningBytes drifts.
    // With logBytes at 4096 and two warnings of 3000 bytes, the sum of 6000 drops the older one
    // and leaves 3000. The newest warning stays even when it alone is over the limit.
    while (warnings.size() > kWarningsKept || (warnings.size() > 1 && warningBytes > limits.logBytes))
    {
        warningBytes -= warnings.front().app.size() + warnings.front().text.size();
        warnings.pop_front();
    }
}

void C_SimState::reset()
{
    apps.clear();
    warnings.clear();
    warningBytes = 0;
    // Runs while the caller holds the mutex, so the reset listener must not enter the model
    // through change() or read(). nextWarningId is left alone, so ids are not used twice across a
    // reset.
    if (onReset)
        onReset();
    focusApp.clear();
    focusWindow = -1;
}

C_JsonNode C_SimState::toState() const
{
    // The whole tree is built while the caller holds the lock. Taking snapshot() under the lock
    // and calling whole() after it holds the lock for the copy only.
    return snapshot().whole(false);
}

C_StateSnapshot C_SimState::snapshot() const
{
    // `connections` keeps its empty array, as the model has none to give; whoever wants them in
    // whole(true) fills them in.
    C_StateSnapshot taken;
    taken.apps = apps;
    taken.focusApp = focusApp;
    taken.focusWindow = focusWindow;
    taken.warnings.assign(warnings.begin(), warnings.end());
    return taken;
}

} // namespace mmisim
