// The one way the library runs a body whose exceptions must not go further:
// every exported function, the attach and detach steps, and each operation
// that catches what its body raises.
//
//     C_Guard::run(QVZ_HERE("C_ORVIKImpl::Connect"), C_Guard::backEnd, [&] { ... });
//
// What the body throws is logged at FATAL at the given location, with the
// calling class's own prefix and the exception's display text; nothing
// leaves run, not even a failure of that log line.
#ifndef C_GUARD_H
#define C_GUARD_H

#include "C_Logger.h"

class C_Guard
{
public:
    // The texts a class writes before a caught exception's display text.
    struct Prefixes
    {
        const char* poco;     // + Poco::Exception::displayText()
        const char* standard; // + std::exception::what()
        const char* unknown;  // anything else, alone
    };

    // The back ends and the exported functions.
    static constexpr Prefixes backEnd{"Exception ZIZUdad failure : ", "std Exception ZIZUdad failure : ",
                                      "Unknown Exception ZIZUdad failure"};
    // The transport client.
    static constexpr Prefixes transport{"Exception: ", "std Exception : ", "Unknown Exception"};
    // The message trace.
    static constexpr Prefixes trace{"Exception : ", "Exception : ", "Unknown Exception"};

    // Runs body; true when it returned, false when it threw (and was logged).
    template <class Body>
    static bool run(const C_LogLocation& where, const Prefixes& prefixes, Body&& body) noexcept
    {
        try
        {
            body();
            return true;
        }
        catch (...)
        {
            logCurrentException(where, prefixes);
            return false;
        }
    }

    // Logs the exception being handled; call only inside a catch block.
    static void logCurrentException(const C_LogLocation& where, const Prefixes& prefixes) noexcept;
};

#endif
