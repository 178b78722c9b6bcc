// A fault set for an application's next answer (from the page, the control
// endpoint or a script). It is used up by the first answer it applies to.
#ifndef MMISIM_C_FAULT_H
#define MMISIM_C_FAULT_H

#include <string>

namespace mmisim {

struct C_Fault
{
    enum class Kind
    {
        Delay,         // the answer goes out `delayMs` later
        Drop,          // no answer
        Replace,       // `text` is sent instead of the answer
        ItemNotFound,  // the next GetItemInfo answers "ItemNotFound"
        AppCreated     // the next CheckApplicationCreated answers isAppCreated 1
    };

    Kind kind = Kind::Drop;
    std::string method;  // the request it waits for; empty: the next answered one
    int delayMs = 0;
    std::string text;

    static const char* kindName(Kind kind);
    // Reads "delay", "drop", ...; false when the name is none of them.
    static bool kindFromName(const std::string& name, Kind& kind);
};

} // namespace mmisim

#endif
