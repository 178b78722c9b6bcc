// The scripted operator: runs the steps of a script file one after the
// other, on a thread of its own, and reports whether all of them were done
// within their time-outs. The file is a JSON array of steps (README.md):
//   [{"do": "click", "app": "Demo", "window": "last", "item": "OK", "timeout": 20}, ...]
// A step that acts (click, event, type, closeMessage, fault, close, ...)
// is tried until it succeeds, so it waits for its item, message box or
// connection; a step that waits (waitItem, waitMessage, waitApp) only
// waits. The first step that fails within its time-out ends the script.
#ifndef MMISIM_C_OPERATOR_H
#define MMISIM_C_OPERATOR_H

#include "C_Control.h"
#include "C_JsonNode.h"
#include "C_SimState.h"

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace mmisim {

class C_Operator : private Poco::Runnable
{
public:
    // `finished` gets true when every step was done; it runs on the
    // operator's thread.
    C_Operator(C_SimState& simState, C_Control& operatorControl, std::function<void(bool)> finished);
    ~C_Operator() override;

    // Reads the steps; false (and `error` says why) when the text is not a
    // JSON array of step objects with known "do" values.
    bool load(const std::string& scriptText, std::string& error);
    void start();
    // Ends the script early (the remaining steps count as not done).
    void cancel();

private:
    void run() override;
    // Empty when the step was done, else why not.
    std::string perform(const C_JsonNode& step);
    std::string waitUntil(const C_JsonNode& step, const std::function<std::string()>& missing);

    C_SimState& state;
    C_Control& control;
    std::function<void(bool)> onFinished;
    std::vector<C_JsonNode> steps;
    Poco::Thread thread;
    bool started = false;
    std::atomic<bool> cancelled{false};
};

} // namespace mmisim

#endif
