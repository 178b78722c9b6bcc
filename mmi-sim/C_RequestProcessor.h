// Turns one request text of an application's connection into the change of
// the model and the answers the library waits for. Routing is by
// connection: `app` is the name the connection registered, and every answer
// carries it as appId, whatever the envelope ("superviseur" for
// CREATEAPPWITHTITLE and DESTROYAPPLICATION) or the body says.
#ifndef MMISIM_C_REQUESTPROCESSOR_H
#define MMISIM_C_REQUESTPROCESSOR_H

#include "C_JsonNode.h"
#include "C_SimState.h"

#include <string>
#include <vector>

namespace mmisim {

struct C_Reply
{
    std::string method;              // the request's name; empty when it could not be read
    std::vector<std::string> texts;  // to send on the request's connection, in order
    int delayMs = 0;                 // a delay fault: send them that much later
    std::string note;                // what a fault did, for the traffic log
    bool latin1 = false;             // the request was written in Latin-1
};

class C_RequestProcessor
{
public:
    explicit C_RequestProcessor(C_SimState& simState) : state(simState) {}

    C_Reply process(const std::string& app, const std::string& text);

private:
    // Under the state's lock.
    std::vector<std::string> serve(C_Application& app, const std::string& name, const C_JsonNode& method);
    void serveScreen(C_Application& app, const std::string& name, const C_JsonNode& method);
    void applyFaults(C_Application& app, C_Reply& reply);

    C_SimState& state;
};

} // namespace mmisim

#endif
