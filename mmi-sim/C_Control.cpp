/*
 * Turns one JSON command into a change of the simulated state, a message on an application's
 * connection, or both. execute() picks the branch by "op"; commands about an item go through
 * itemInput(), which finds the item and builds the message under the state's lock, then hands the
 * text to pushTo() after the lock is released. An empty string means success and a sentence says
 * what failed.
 */
#include "C_Control.h"

#include "C_ServerMessages.h"
#include "C_Text.h"

namespace mmisim {

namespace {

std::string noConnection(const std::string& app)
{
    return "the application \"" + app + "\" has no connection";
}

} // namespace

// The id is not checked against the windows that exist: callers look it up with app.window() and
// must expect null.
int C_Control::windowOf(const C_Application& app, const std::string& text)
{
    if (text.empty() || text == "last")
        return app.lastWindowId;
    return C_Text::leadingInt(text, -1);
}

// The operator's note is logged before the send, so it stands ahead of the message it led to. The
// outcome is logged for a dropped or failed send too, before the error is returned.
std::string C_Control::pushTo(const std::string& app, const std::string& text, const std::string& what)
{
    const std::shared_ptr<C_Connection> connection = registry.newest(app);
    if (!connection)
        return noConnection(app);
    log.add(connection->id, app, C_TrafficLog::Direction::Note, "operator: " + what);
    const C_Connection::Sent sent = connection->send(text);
    log.addSent(connection->id, app, sent, text);
    if (sent == C_Connection::Sent::Dropped)
        return "the connection of \"" + app + "\" is frozen and holds all it may";
    if (sent == C_Connection::Sent::Failed)
        return "the send to \"" + app + "\" failed";
    return {};
}

// `make` runs inside state.change(), so it may alter the application and the window. What it
// changed stays even when the send then fails: a click without a connection still moves the focus,
// and the caller gets the error.
std::string C_Control::itemInput(const C_JsonNode& command, const std::string& what,
                                 const std::function<std::string(C_Application&, C_Window&, const C_Element&)>& make)
{
    const std::string appName = command.memberText("app");
    const std::string itemName = command.memberText("item");
    std::string error;
    std::string text;
    std::string described;
    state.change([&] {
        C_Application* app = state.findApp(appName);
        if (!app)
        {
            error = "no application \"" + appName + "\"";
            return;
        }
        const int windowId = windowOf(*app, command.memberText("window"));
        C_Window* window = app->window(windowId);
        const C_Element* item = window ? window->screen.find(itemName) : nullptr;
        if (!item)
        {
            error = "no item \"" + itemName + "\" in window " + std::to_string(windowId) + " of \"" + appName + "\"";
            return;
        }
        described = what + " " + itemName + " of window " + std::to_string(windowId);
        text = make(*app, *window, *item);
    });
    // An empty text without an error means that changing the state was the whole command, as for
    // "type": nothing is sent and the empty error reports success.
    if (!error.empty() || text.empty())
        return error;
    return pushTo(appName, text, described);
}

std::string C_Control::fault(const C_JsonNode& command)
{
    C_Fault fault;
    if (!C_Fault::kindFromName(command.memberText("kind"), fault.kind))
        return "unknown fault \"" + command.memberText("kind") + "\"";
    fault.method = command.memberText("method");
    // These two kinds belong to one request, so a "method" in the command is overwritten; for the
    // other kinds it is kept as given, even when empty.
    if (fault.kind == C_Fault::Kind::ItemNotFound)
        fault.method = "GetItemInfo";
    else if (fault.kind == C_Fault::Kind::AppCreated)
        fault.method = "CheckApplicationCreated";
    fault.delayMs = C_Text::leadingInt(command.memberText("delayMs"), 0);
    fault.text = command.memberText("text");
    if (fault.kind == C_Fault::Kind::Replace && fault.text.empty())
        return "a replacing answer needs a text";
    state.change([&] { state.app(command.memberText("app")).faults.push_back(fault); });
    return {};
}

// With `reset` set, `disconnect` has no effect; otherwise it only chooses the reason text of the
// close frame.
std::string C_Control::closeConnection(const std::string& app, bool reset, bool disconnect)
{
    const std::shared_ptr<C_Connection> connection = registry.newest(app);
    if (!connection)
        return noConnection(app);
    if (reset)
    {
        log.add(connection->id, app, C_TrafficLog::Direction::Note, "operator: connection dropped");
        connection->end(true);
        return {};
    }
    const std::string reason = disconnect ? "Disconnect" : "Closed by the operator";
    log.add(connection->id, app, C_TrafficLog::Direction::Note, "operator: close frame \"" + reason + "\"");
    connection->sendClose(1001, reason);
    return {};
}

std::string C_Control::freeze(const std::string& app)
{
    const std::shared_ptr<C_Connection> connection = registry.newest(app);
    if (!connection)
        return noConnection(app);
    if (connection->freeze())
        log.add(connection->id, app, C_TrafficLog::Direction::Note,
                "operator: connection frozen: no answer and no pong goes out until it is thawed");
    return {};
}

void C_Control::thaw(const std::string& app)
{
    // Goes over of() and not newest(), since a connection frozen earlier may have been superseded
    // by a newer one of the same name and would otherwise stay frozen.
    for (const std::shared_ptr<C_Connection>& connection : registry.of(app))
    {
        if (!connection->frozen())
            continue;
        const std::vector<C_Connection::Held> sent = connection->thaw();
        log.add(connection->id, app, C_TrafficLog::Direction::Note,
                "operator: connection thawed: " + std::to_string(sent.size()) + " held messages went out");
        for (const C_Connection::Held& message : sent)
            log.addSent(connection->id, app, C_Connection::Sent::Out,
                        message.pong ? C_TrafficLog::pong(message.text) : message.text);
    }
}

std::string C_Control::execute(const C_JsonNode& command)
{
    if (!command.isObject())
        return "a command is a JSON object";
    const std::string op = command.memberText("op");
    const std::string appName = command.memberText("app");
    if (op == "click")
        return itemInput(command, "click", [&](C_Application& app, C_Window& window, const C_Element& item) {
            state.focusApp = app.name;
            state.focusWindow = window.id;
            app.lastClicked = std::to_string(window.id) + "/" + item.name();
            return C_ServerMessages::userAction(app.name, window.id, item.name());
        });
    if (op == "event")
        return itemInput(command, "event " + command.memberText("type") + " of",
                         [&](C_Application& app, C_Window& window, const C_Element& item) {
                             return C_ServerMessages::event(app.name, window.id, item.name(),
                                                            command.memberText("type"), item.type);
                         });
    if (op == "type")
        return itemInput(command, "type into", [&](C_Application&, C_Window& window, const C_Element& item) {
            // The item arrives as const, so one that may be changed is fetched by its name. The
            // empty result keeps itemInput() from sending anything.
            window.screen.findToChange(item.name())->setShownText(command.memberText("text"));
            return std::string();
        });
    if (op == "closeMessage")
    {
        const int id = C_Text::leadingInt(command.memberText("id"), 0);
        // The error is assumed first and cleared on a hit. Id 0 matches whichever open box comes
        // first: with box 4 closed and boxes 5 and 6 open, it closes 5 and leaves 6.
        std::string error = "no open message box of \"" + appName + "\"";
        state.change([&] {
            if (C_Application* app = state.findApp(appName))
                for (C_Application::MessageBox& box : app->messages)
                    if (box.open && (id == 0 || box.id == id))
                    {
                        box.open = false;
                        error.clear();
                        return;
                    }
        });
        return error;
    }
    if (op == "fault")
        return fault(command);
    if (op == "clearFaults" || op == "stopAnswering")
    {
        // Only the text "false" turns this off, so a "stopAnswering" command without "on" stops
        // the answers. "clearFaults" ignores the value.
        const bool on = command.memberText("on") != "false";
        state.change([&] {
            C_Application& app = state.app(appName);
            if (op == "clearFaults")
            {
                app.faults.clear();
                app.stopAnswering = false;
            }
            else
                app.stopAnswering = on;
        });
        // Done after state.change() has returned, so that the held messages go out while this call
        // no longer holds the state's lock.
        if (op == "clearFaults")
            thaw(appName);
        return {};
    }
    if (op == "freeze")
        return freeze(appName);
    if (op == "thaw")
    {
        // thaw() reports nothing and would silently do no work for an application without
        // connections, so that case is caught here.
        if (registry.of(appName).empty())
            return noConnection(appName);
        thaw(appName);
        return {};
    }
    if (op == "drop")
        return closeConnection(appName, true, false);
    if (op == "close")
        return closeConnection(appName, false, command.memberText("disconnect") != "false");
    // Needs a connection only: the text is neither parsed nor matched against a window or an item.
    if (op == "send")
        return pushTo(appName, command.memberText("text"), "message sent as given");
    if (op == "reset")
    {
        state.change([&] { state.reset(); });
        return {};
    }
    return "unknown command \"" + op + "\"";
}

} // namespace mmisim
