// What both stand-in libraries share: the call log, the configured statuses
// and the ids they hand out. Built into each library, exported by neither.
//
// The stand-ins exist for the tests; they are steered through environment
// variables that only tests set (test hooks, read by no production code):
//
// QVZ_LEGACY_CALL_LOG names a file to which every call appends one line: the
// entry point's name, then each argument, separated by "|". Texts as they are
// (a backslash, "|", line feed and carriage return written as "\\", "\|",
// "\n" and "\r"), numbers in decimal, flags as 1 or 0, null pointers as
// "(null)", output buffers and pointers as "[out]", an in-out number as its
// value on entry, and a password as "***": it is a secret even here, so the
// log shows only that one was passed, in its place.
//
// QVZ_LEGACY_STATUS ("PLserverConnect=0,ORVIKclientBuildScreen=300") gives
// entry points the status they return instead of 1. It is read when each
// call starts, so a scenario may change it between calls.
//
// QVZ_LEGACY_ID_LENGTH sets the length of the ids the client library hands
// out (handles, listener ids, document ids): 29 by default, at most 1023, so
// that tests can see that the back end takes every character written.
#ifndef LEGACY_STANDIN_H
#define LEGACY_STANDIN_H

#include <cstdint>
#include <string>

namespace legacystandin {

class CallLine
{
public:
    explicit CallLine(const char* entryPoint);
    // Appends the line to the call log, if there is one.
    ~CallLine();
    CallLine(const CallLine&) = delete;
    CallLine& operator=(const CallLine&) = delete;

    CallLine& text(const char* value);
    CallLine& secret(const char* value);
    CallLine& number(long long value);
    CallLine& flag(bool value);
    CallLine& out(const void* pointer);
    CallLine& numberAt(const unsigned int* pointer);
    CallLine& numberAt(const int64_t* pointer);

private:
    std::string line;
};

// The status QVZ_LEGACY_STATUS gives `entryPoint`, 1 when it names none.
int configuredStatus(const char* entryPoint);

// `prefix` followed by `number`, zero-padded to the length QVZ_LEGACY_ID_LENGTH
// gives (29 by default).
std::string longId(char prefix, unsigned long number);

// Copies `value` and its zero into `buffer` when the buffer is not null.
void copyOut(char* buffer, const std::string& value);

} // namespace legacystandin

#endif
