// What an operator can do, whether a person on the page, a test through the
// control endpoint or a script: each command is a JSON object with an "op"
// member (the list is in README.md). Input for the host goes on the newest
// connection of the application.
#ifndef MMISIM_C_CONTROL_H
#define MMISIM_C_CONTROL_H

#include "C_ConnectionRegistry.h"
#include "C_JsonNode.h"
#include "C_SimState.h"
#include "C_TrafficLog.h"

#include <string>

namespace mmisim {

class C_Control
{
public:
    C_Control(C_SimState& simState, C_ConnectionRegistry& connectionRegistry, C_TrafficLog& trafficLog)
        : state(simState), registry(connectionRegistry), log(trafficLog)
    {
    }

    // Empty when done, else why not.
    std::string execute(const C_JsonNode& command);

    // The window a command means: its number, or "last" (or nothing) for
    // the application's last created window. Under the state's lock.
    static int windowOf(const C_Application& app, const std::string& text);

private:
    // Runs `find` under the state's lock to locate the item of the command
    // and, when it did, sends the text it made on the application's
    // connection.
    std::string itemInput(const C_JsonNode& command, const std::string& what,
                          const std::function<std::string(C_Application&, C_Window&, const C_Element&)>& make);
    std::string pushTo(const std::string& app, const std::string& text, const std::string& what);
    std::string fault(const C_JsonNode& command);
    std::string closeConnection(const std::string& app, bool reset, bool disconnect);
    // The application's newest connection answers nothing until thawed.
    std::string freeze(const std::string& app);
    // Every frozen connection of the application sends what it held.
    void thaw(const std::string& app);

    C_SimState& state;
    C_ConnectionRegistry& registry;
    C_TrafficLog& log;
};

} // namespace mmisim

#endif
