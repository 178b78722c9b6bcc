/*
 * Plays the server's side of the protocol: takes one request text from an application's
 * connection, changes the model accordingly and returns the answer texts. process() checks the
 * envelope, parses the JSON behind it and hands the method to serve(), which picks the branch by
 * name and leaves screen contents to serveScreen(). applyFaults() then alters the finished reply
 * if a fault is waiting. All of this runs inside one state.change() call, and nothing is sent
 * here. Irregular requests are mostly warned about and still answered, and an empty list of texts
 * means no answer.
 */
#include "C_RequestProcessor.h"

#include "C_OrderedJsonHandler.h"
#include "C_ServerMessages.h"
#include "C_Text.h"
#include "C_WindowlessAcks.h"

#include <algorithm>

namespace mmisim {

namespace {

// A title or message: a string, or {} when the host gave an empty one.
std::string textOf(const C_JsonNode* node)
{
    if (!node)
        return {};
    // An object is asked for its "text" member; a missing title or message counts as empty.
    if (node->isScalar())
        return node->text;
    return node->memberText("text");
}

bool isSupervisorRequest(const std::string& name)
{
    return name == "CREATEAPPWITHTITLE" || name == "DESTROYAPPLICATION";
}

// Whether one more of `kept` (message boxes or documents) may be kept: at
// `limit` the oldest closed one goes; with none closed the oldest open one
// goes when `dropOpen`, else the new one is refused. Each is warned about.
template <typename Kept>
bool keptWithin(C_SimState& state, std::vector<Kept>& kept, std::size_t limit, bool dropOpen,
                const std::string& appId, const std::string& what, const std::string& option)
{
    if (kept.size() < limit)
        return true;
    const auto closed = std::find_if(kept.begin(), kept.end(), [](const Kept& k) { return !k.open; });
    if (closed == kept.end() && dropOpen && !kept.empty())
    {
        state.warn(appId, "the oldest " + what + " forgotten, open: " + std::to_string(limit) +
                              " are the most kept (" + option + ")");
        kept.erase(kept.begin());
        return true;
    }
    if (closed == kept.end())
    {
        state.warn(appId, "a new " + what + " refused: " + std::to_string(kept.size()) + " are open, the most kept (" +
                              option + ")");
        return false;
    }
    state.warn(appId, "the oldest closed " + what + " forgotten: " + std::to_string(limit) + " are the most kept (" +
                          option + ")");
    kept.erase(closed);
    return true;
}

} // namespace

C_Reply C_RequestProcessor::process(const std::string& appName, const std::string& text)
{
    C_Reply reply;
    state.change([&] {
        C_Application& app = state.app(appName);
        // The first bar ends the envelope, so bars inside the JSON do no harm. In
        // "AppId=Demo|{...}" the bar is at 10: the envelope is the 4 characters from 6, "Demo",
        // and the JSON starts at 11.
        const std::size_t bar = text.find('|');
        if (!C_Text::startsWith(text, "AppId=") || bar == std::string::npos)
        {
            state.warn(appName, "a request without the \"AppId=...|\" envelope is not answered: " +
                                    C_Text::shortened(text, 200));
            return;
        }
        const std::string envelope = text.substr(6, bar - 6);
        const std::optional<C_JsonNode> root = C_OrderedJsonHandler::parse(text.substr(bar + 1), &reply.latin1);
        const C_JsonNode* method = root ? root->member("method") : nullptr;
        if (!method || !method->isObject())
        {
            state.warn(appName, "a request that is not {\"method\": {...}} JSON is not answered: " +
                                    C_Text::shortened(text, 200));
            return;
        }
        reply.method = method->memberText("name");
        const std::string expectedEnvelope = isSupervisorRequest(reply.method) ? "superviseur" : appName;
        // The encoding found for the JSON part is applied to the envelope too, so that the
        // comparison and the warning work on UTF-8.
        const std::string envelopeRead = reply.latin1 ? C_Text::latin1ToUtf8(envelope) : envelope;
        // Neither this mismatch nor the one of the body's appId redirects the request: `app`,
        // chosen by the connection's name, is the one served.
        if (envelopeRead != expectedEnvelope)
            state.warn(appName, reply.method + " came with the envelope AppId=" + envelopeRead + " instead of AppId=" +
                                    expectedEnvelope + "; answered on its connection");
        const std::string bodyAppId = method->memberText("appId");
        if (bodyAppId != appName)
            state.warn(appName, reply.method + " names the application \"" + bodyAppId +
                                    "\"; answered for its connection's application");
        // The exempted requests are those that make sense before creation: asking for it, doing it
        // and resetting. The others get a warning and are still carried out.
        if (!app.created && reply.method != "CheckApplicationCreated" && reply.method != "CREATEAPPWITHTITLE" &&
            reply.method != "ResetAllData")
            state.warn(appName, reply.method + " for an application that was not created");
        reply.texts = serve(app, reply.method, *method);
        // Comes after serve(), so a dropped or replaced answer does not undo what the request
        // changed in the model.
        applyFaults(app, reply);
    });
    return reply;
}

void C_RequestProcessor::applyFaults(C_Application& app, C_Reply& reply)
{
    // A request that has no answer leaves the waiting faults untouched, and so does the stopped
    // state below.
    if (reply.texts.empty())
        return;
    if (app.stopAnswering)
    {
        reply.texts.clear();
        reply.note = "not answered: answering is stopped";
        return;
    }
    // The first fault in the list that fits is taken, and one without a method fits any request.
    // With a Drop for SHOWMSG ahead of a Delay for any method, GetItemInfo takes the Delay and the
    // Drop goes on waiting.
    const auto fault = std::find_if(app.faults.begin(), app.faults.end(), [&](const C_Fault& f) {
        return f.method.empty() || f.method == reply.method;
    });
    if (fault == app.faults.end())
        return;
    switch (fault->kind)
    {
    case C_Fault::Kind::Delay:
        // The delay is only noted in the reply. Waiting here would hold up the state.change() call
        // this runs in.
        reply.delayMs = fault->delayMs;
        reply.note = "answer delayed by " + std::to_string(fault->delayMs) + " ms";
        break;
    case C_Fault::Kind::Drop:
        reply.texts.clear();
        reply.note = "answer dropped";
        break;
    case C_Fault::Kind::Replace:
        reply.texts = {fault->text};
        reply.note = "answer replaced";
        break;
    case C_Fault::Kind::ItemNotFound:
        reply.texts = {C_ServerMessages::itemNotFound()};
        reply.note = "answered ItemNotFound";
        break;
    case C_Fault::Kind::AppCreated:
        reply.texts = {C_ServerMessages::applicationCreated(app.name, 1)};
        reply.note = "answered isAppCreated 1";
        break;
    }
    // Each fault works once. It is erased last because the switch still reads from it.
    app.faults.erase(fault);
}

std::vector<std::string> C_RequestProcessor::serve(C_Application& app, const std::string& name,
                                                   const C_JsonNode& method)
{
    const std::string& appId = app.name;
    const std::string wndText = method.memberText("WndId");
    // Text that does not start with a number gives -1, an id under which CREATEWINDOW stores no
    // window, so lookups with it end in the unknown window warning.
    const int wndId = C_Text::leadingInt(wndText, -1);
    // Echoes the window id as the host wrote it, not the number read from it; windowless requests
    // are acknowledged without one.
    const auto ack = [&] {
        return std::vector<std::string>{C_WindowlessAcks::isWindowlessAck(name)
                                            ? C_ServerMessages::ack(name, appId)
                                            : C_ServerMessages::ack(name, appId, wndText)};
    };
    // Warns by itself, so callers only have to skip their work on null. The window commands below
    // are acknowledged either way.
    const auto knownWindow = [&]() -> C_Window* {
        C_Window* window = app.window(wndId);
        if (!window)
            state.warn(appId, name + " for an unknown window " + wndText);
        return window;
    };

    if (name == "CheckApplicationCreated")
        return {C_ServerMessages::applicationCreated(appId, app.created ? 1 : 0)};
    if (name == "CREATEAPPWITHTITLE")
    {
        app.created = true;
        app.title = textOf(method.member("title"));
        state.focusApp = appId;
        return ack();
    }
    if (name == "DESTROYAPPLICATION")
    {
        // `appId` refers to app.name and is still read below, so forget() has to leave the name in
        // place.
        app.forget();
        if (state.focusApp == appId)
            state.focusApp.clear();
        return ack();
    }
    if (name == "ResetAllData")
    {
        app.forget();
        return {};
    }
    if (name == "SETAPPLICATIONTITLE")
    {
        app.title = textOf(method.member("title"));
        return ack();
    }
    if (name == "GetApplicationFocus")
        return {C_ServerMessages::applicationFocus(appId, state.focusApp == appId)};
    if (name == "GetCreatedWindowId")
        return {C_ServerMessages::createdWindowId(appId, app.nextWindowId++)};
    if (name == "GetLastWindowId")
        return {C_ServerMessages::lastWindowId(appId, app.lastStandardWindowId)};
    if (name == "CREATEWINDOW")
    {
        if (wndId < 0)
            state.warn(appId, "CREATEWINDOW with the window id \"" + wndText + "\"");
        else
        {
            // Making an existing window anew does not raise the count, so the limit is checked
            // only for a new id. A refusal is acknowledged like a success; the warning is the one
            // sign of it.
            if (app.window(wndId))
                state.warn(appId, "CREATEWINDOW for window " + wndText + ", which exists: made anew");
            else if (app.windows.size() >= state.limits.windows)
            {
                state.warn(appId, "CREATEWINDOW for window " + wndText + " refused: the application has " +
                                      std::to_string(app.windows.size()) + " windows, the most allowed (--max-windows)");
                return ack();
            }
            C_Window& window = app.windows[wndId];
            // Assigning a fresh window wipes title, screen and subscriptions of an earlier one
            // with this id, which is why the id and the screen limits are set after it.
            window = C_Window();
            window.id = wndId;
            window.screen.setLimits({state.limits.depth, state.limits.items});
            window.style = method.memberText("WndStyle");
            app.lastWindowId = wndId;
            if (window.style == "STD")
                app.lastStandardWindowId = wndId;
            // Keeps reserved ids ahead of those the host chose itself: with 3 as the next id,
            // creating window 7 makes it 8, while creating window 2 leaves it at 3.
            app.nextWindowId = std::max(app.nextWindowId, wndId + 1);
        }
        return ack();
    }
    if (name == "DESTROYWINDOW")
    {
        if (knownWindow())
            app.windows.erase(wndId);
        return ack();
    }
    if (name == "SHOWWINDOW")
    {
        if (C_Window* window = knownWindow())
            window->visible = method.memberText("Visible") == "1";
        return ack();
    }
    if (name == "SETWINDOWTITLE")
    {
        if (C_Window* window = knownWindow())
            window->title = textOf(method.member("title"));
        return ack();
    }
    if (name == "BUILDSCREEN" || name == "UPDATESCREENITEM" || name == "ADDSCREENITEM" || name == "SETITEM" ||
        name == "CLEARSCREEN")
    {
        serveScreen(app, name, method);
        return ack();
    }
    if (name == "RESETITEM" || name == "DELSCREENITEM")
    {
        state.warn(appId, name + " for window " + wndText +
                              " names no item (the request carries none): acknowledged, nothing changed");
        return ack();
    }
    if (name == "SHOWMSG")
    {
        // A new message box pushes out an old one even if that is open, whereas OPENDOC below
        // refuses a new document when all are open. The id is counted up only for a box that is
        // kept.
        if (keptWithin(state, app.messages, state.limits.messages, true, appId, "message box", "--max-messages"))
            app.messages.push_back(
                {app.nextMessageId++, textOf(method.member("title")), textOf(method.member("message")), true});
        return ack();
    }
    if (name == "GetItemInfo")
    {
        const std::string itemName = method.memberText("ItemName");
        const C_Window* window = knownWindow();
        const C_Element* item = window ? window->screen.find(itemName) : nullptr;
        if (!item)
        {
            // With the window unknown, knownWindow() has warned already; the answer is
            // ItemNotFound in both cases.
            if (window)
                state.warn(appId, "GetItemInfo for an unknown item \"" + itemName + "\" of window " + wndText);
            return {C_ServerMessages::itemNotFound()};
        }
        return {C_ServerMessages::itemInfo(item->itemInfo().toJson())};
    }
    if (name == "SETSELECTED" || name == "SETEVENT")
    {
        const std::string itemName = method.memberText("ItemName");
        if (C_Window* window = knownWindow())
        {
            if (!window->screen.find(itemName))
                state.warn(appId, name + " for an unknown item \"" + itemName + "\" of window " + wndText);
            else if (name == "SETSELECTED")
                window->screen.findToChange(itemName)->setAttribute("selected",
                                                                    method.memberText("selected") == "1" ? "1" : "0");
            // A subscription is kept per item and event type, once, and also when the window has
            // no such item at the moment: the unknown item is only warned about.
            const std::pair<std::string, std::string> subscription(itemName, method.memberText("Type"));
            if (name == "SETEVENT" && std::find(window->subscriptions.begin(), window->subscriptions.end(),
                                                subscription) == window->subscriptions.end())
                window->subscriptions.push_back(subscription);
        }
        return ack();
    }
    if (name == "GetCreatedDocId")
        return {C_ServerMessages::createdDocId(appId, app.nextDocId++)};
    if (name == "OPENDOC")
    {
        // No answer is sent whether the document is kept or refused, so a refusal shows only as a
        // warning.
        if (keptWithin(state, app.documents, state.limits.documents, false, appId, "document", "--max-documents"))
            app.documents.push_back({method.memberText("DocId"), method.memberText("FileName"),
                                     method.memberText("VRepository"), method.memberText("DisplayType"),
                                     method.memberText("XmlProcessing"), true});
        return {};
    }
    if (name == "CLOSEDOC")
    {
        const std::string docId = method.memberText("DocId");
        // OPENDOC does not check for repeated ids, so closed entries are passed over and the
        // oldest open one with this id is closed. It stays in the list until keptWithin() needs
        // its place.
        const auto doc = std::find_if(app.documents.begin(), app.documents.end(),
                                      [&](const C_Application::Document& d) { return d.id == docId && d.open; });
        if (doc == app.documents.end())
            state.warn(appId, "CLOSEDOC for an unknown document \"" + docId + "\"");
        else
            doc->open = false;
        return {};
    }
    if (name == "CHANGELANGUAGE")
    {
        ++app.languageChanges;
        return ack();
    }
    // Without an answer no fault is used up either, even one that fits any method.
    state.warn(appId, "unknown request \"" + name + "\" is not answered");
    return {};
}

void C_RequestProcessor::serveScreen(C_Application& app, const std::string& name,
                                     const C_JsonNode& method)
{
    const std::string wndText = method.memberText("WndId");
    C_Window* window = app.window(C_Text::leadingInt(wndText, -1));
    if (!window)
    {
        state.warn(app.name, name + " for an unknown window " + wndText);
        return;
    }
    // Stands in for a missing "Data", so that the screen methods get an object to read; static, so
    // that the reference below outlives the expression.
    static const C_JsonNode none = C_JsonNode::object();
    const C_JsonNode* data = method.member("Data");
    const C_JsonNode& described = data ? *data : none;
    C_Screen::Warnings warnings;
    if (name == "BUILDSCREEN")
        warnings = window->screen.build(described);
    else if (name == "UPDATESCREENITEM")
        warnings = window->screen.update(described);
    else if (name == "ADDSCREENITEM")
        warnings = window->screen.add(method.memberText("containerId"), described);
    else if (name == "SETITEM")
        warnings = window->screen.set(method.memberText("ItemName"), described);
    else
        window->screen.clear();
    // What the screen could not take ends up as warnings alone; serve() acknowledges the request
    // regardless.
    for (const std::string& warning : warnings)
        state.warn(app.name, name + " of window " + wndText + ": " + warning);
}

} // namespace mmisim
