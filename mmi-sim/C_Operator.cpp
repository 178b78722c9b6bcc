/*
 * Runs a script of steps on its own thread, one after another, and stops at the first that fails.
 * load() checks the steps, start() launches run(), and perform() turns each step into a condition
 * that waitUntil() tries until it holds, time runs out or cancel() is called. Steps that act go to
 * C_Control::execute() as commands. load() must come before start(), as the thread reads the steps
 * without a lock.
 */
#include "C_Operator.h"

#include "C_OrderedJsonHandler.h"
#include "C_Text.h"

#include <chrono>
#include <iostream>
#include <set>

namespace mmisim {

namespace {

const int kDefaultTimeoutSeconds = 10;
// How often a step that acts is tried again while nothing changes.
const std::chrono::milliseconds kRetry(100);

const std::set<std::string> kWaits = {"waitItem", "waitMessage", "waitApp", "sleep"};
// These names are passed on unchanged as "op", so they must match what C_Control::execute() knows.
// A name listed only here would pass load() and then be retried as an unknown command until its
// timeout.
const std::set<std::string> kActions = {"click", "event", "type", "closeMessage", "fault", "clearFaults",
                                        "stopAnswering", "freeze", "thaw", "close", "drop", "send", "reset"};

std::string describe(const C_JsonNode& step)
{
    std::string text = step.memberText("do");
    for (const char* key : {"app", "window", "item", "type", "kind", "text"})
        if (step.member(key))
            text += std::string(" ") + key + "=" + step.memberText(key);
    return text;
}

} // namespace

C_Operator::C_Operator(C_SimState& simState, C_Control& operatorControl, std::function<void(bool)> finished)
    : state(simState), control(operatorControl), onFinished(std::move(finished)), thread("mmi-sim operator")
{
}

C_Operator::~C_Operator()
{
    // Without this the join below could last until the remaining steps had run or timed out.
    cancel();
    // Joined whatever isRunning() says: it turns false before the thread
    // has quite ended.
    if (started)
        thread.join();
}

bool C_Operator::load(const std::string& scriptText, std::string& error)
{
    const std::optional<C_JsonNode> root = C_OrderedJsonHandler::parse(scriptText);
    if (!root || !root->isArray())
    {
        error = "the script is not a JSON array of steps";
        return false;
    }
    steps.clear();
    for (std::size_t i = 0; i < root->elements.size(); ++i)
    {
        const C_JsonNode& step = root->elements[i];
        const std::string kind = step.isObject() ? step.memberText("do") : std::string();
        if (!kWaits.count(kind) && !kActions.count(kind))
        {
            error = "step " + std::to_string(i + 1) + ": unknown \"do\" \"" + kind + "\"";
            return false;
        }
        steps.push_back(step);
    }
    return true;
}

void C_Operator::start()
{
    started = true;
    thread.start(*this);
}

void C_Operator::cancel()
{
    // Set before the change that wakes the waiting step, so that the step sees it on waking.
    cancelled = true;
    state.change([] {});  // wakes a waiting step
}

// `missing` returns why the step cannot finish yet, or empty when it is done. It is tried before
// the deadline is checked, so a timeout of 0 still gives one attempt. An action is repeated whole
// after each failure and must bear that.
std::string C_Operator::waitUntil(const C_JsonNode& step, const std::function<std::string()>& missing)
{
    const std::string timeoutText = step.memberText("timeout");
    const int seconds = timeoutText.empty() ? kDefaultTimeoutSeconds : C_Text::leadingInt(timeoutText, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string reason;
    for (;;)
    {
        if (cancelled)
            return "cancelled";
        reason = missing();
        if (reason.empty())
            return {};
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return reason + " (after " + std::to_string(seconds) + " s)";
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Woken by any change of the model; the retry bound covers what the
        // model does not show (a connection that registers, say).
        state.waitFor([&] { return cancelled.load(); }, std::min(left, kRetry));
    }
}

std::string C_Operator::perform(const C_JsonNode& step)
{
    const std::string kind = step.memberText("do");
    const std::string appName = step.memberText("app");
    if (kind == "sleep")
    {
        // Fixed once, outside the condition, or each retry would start the sleep anew.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(C_Text::leadingInt(step.memberText("ms"), 0));
        return waitUntil(step, [&] {
            return std::chrono::steady_clock::now() < until ? std::string("sleeping") : std::string();
        });
    }
    if (kind == "waitItem")
        return waitUntil(step, [&] {
            std::string reason;
            // The window is worked out again on each try, since "last" may mean another window by
            // then.
            state.read([&] {
                C_Application* app = state.findApp(appName);
                C_Window* window = app ? app->window(C_Control::windowOf(*app, step.memberText("window"))) : nullptr;
                if (!window || !window->screen.find(step.memberText("item")))
                    reason = "no item \"" + step.memberText("item") + "\" yet";
            });
            return reason;
        });
    if (kind == "waitMessage")
        return waitUntil(step, [&] {
            bool found = false;
            state.read([&] {
                if (C_Application* app = state.findApp(appName))
                    for (const auto& box : app->messages)
                        if (box.open && box.message.find(step.memberText("text")) != std::string::npos)
                            found = true;
            });
            return found ? std::string() : std::string("no such message box yet");
        });
    if (kind == "waitApp")
    {
        const bool created = step.memberText("created") != "false";
        return waitUntil(step, [&] {
            bool matches = false;
            state.read([&] {
                C_Application* app = state.findApp(appName);
                // An unknown application counts as not created: waiting for "created" false
                // succeeds at once when `app` is null.
                matches = (app && app->created) == created;
            });
            return matches ? std::string() : std::string(created ? "not created yet" : "not destroyed yet");
        });
    }
    // The step becomes a command by renaming "do" to "op". An "op" in the step itself is left out,
    // so that it cannot compete with the real one.
    C_JsonNode command = C_JsonNode::object();
    command.add("op", kind);
    for (const auto& member : step.members)
        if (member.first != "do" && member.first != "op")
            command.add(member.first, member.second);
    return waitUntil(step, [&] { return control.execute(command); });
}

void C_Operator::run()
{
    bool ok = true;
    for (std::size_t i = 0; i < steps.size() && ok; ++i)
    {
        const std::string error = perform(steps[i]);
        ok = error.empty();
        std::cout << "mmi-sim: step " << (i + 1) << " " << describe(steps[i]) << ": "
                  << (ok ? "done" : "FAILED: " + error) << std::endl;
    }
    // Called on the operator's thread, also after a failure or a cancelled step. The callback must
    // not destroy this object, whose destructor joins this very thread. An empty script reports
    // true.
    onFinished(ok);
}

} // namespace mmisim
