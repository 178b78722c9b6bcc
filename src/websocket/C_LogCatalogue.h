// The log texts of the WebSocket back end's requests and waits, by request
// and by operation, in one place: what an acknowledged request logs once
// sent, when it could not be sent and when its acknowledgement did not come;
// what a fixed query logs; what a report wait logs when no report came; and
// the text each operation's guard writes before a library exception's. Each
// function returns one line byte for byte: hosts and log readers match on
// them, odd spellings and blanks included ("SETSETLECTED", "for  AppName");
// do not "tidy" them. The texts sent to the server are C_RequestCatalogue's.
#ifndef C_LOGCATALOGUE_H
#define C_LOGCATALOGUE_H

#include "C_Guard.h"
#include "C_Reply.h"

#include <initializer_list>

#include <string>
#include <string_view>

class C_LogCatalogue
{
public:
    // --- Acknowledged requests, by method -----------------------------------
    // DEBUG once the request of `app` is sent.
    static std::string ackWaiting(const std::string& method, const std::string& app);
    // WARN when it could not be sent.
    static std::string unsent(const std::string& method, const std::string& app);
    // ERROR when its acknowledgement did not come.
    static std::string ackMissing(const std::string& method, const std::string& app, int windowId);
    // Of a translated request: FATAL when the translation cannot run (null:
    // the request is refused with its ERROR line instead), and WARN when the
    // projected document is not XML.
    static const char* noTranslator(const std::string& method);
    static const char* unconvertible(const std::string& method);

    // --- Fixed queries, by the answer they wait for -------------------------
    // DEBUG once sent.
    static const char* queryWaiting(C_Reply::Kind answer);
    // ERROR when no answer came.
    static std::string queryMissing(C_Reply::Kind answer, const std::string& app);

    // --- Report waits, by operation ("ServerWaitForUserAction") ---------------
    // ERROR when the wait ended without a report.
    static std::string reportMissing(const std::string& operation, const std::string& app, int windowId);

    // --- Guards, by operation ("ClientShowWindow") ----------------------------
    // What the guard of an operation's request writes before a library
    // exception's text, with the back end's other prefixes; null for an
    // operation whose request has no guard of its own.
    static const char* libraryFailure(std::string_view operation);
    static C_Guard::Prefixes guard(std::string_view operation)
    {
        return {libraryFailure(operation), C_Guard::backEnd.standard, C_Guard::backEnd.unknown};
    }
};

#endif
