/*
 * Builds the log line of a call and supplies the statuses and ids the entry points answer with. A
 * CallLine gathers '|'-separated fields in memory, and its destructor appends the finished line to
 * the log; a failure there is dropped, so it does not change the call's result. Settings are read
 * from the environment at each use, so a changed variable takes effect at the next call.
 */
#include "StandIn.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace legacystandin {

CallLine::CallLine(const char* entryPoint) : line(entryPoint) {}

CallLine::~CallLine()
{
    const char* path = std::getenv("QVZ_LEGACY_CALL_LOG");
    if (path == nullptr || *path == '\0')
        return;
    line += '\n';
    // One write per line with O_APPEND: lines of concurrent callers, of both
    // libraries, never mix.
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0)
    {
        const ssize_t n = write(fd, data, left);
        // A signal that came before a byte was written is retried; other errors give up on the
        // rest of the line.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        left -= static_cast<size_t>(n);
    }
    close(fd);
}

// The backslash is escaped too, so the escapes can be undone: a|b is written as a\|b and a\b as
// a\\b.
CallLine& CallLine::text(const char* value)
{
    line += '|';
    if (value == nullptr)
    {
        line += "(null)";
        return *this;
    }
    for (const char* p = value; *p != '\0'; ++p)
    {
        switch (*p)
        {
        case '\\':
            line += "\\\\";
            break;
        case '|':
            line += "\\|";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        default:
            line += *p;
        }
    }
    return *this;
}

CallLine& CallLine::secret(const char* value)
{
    line += value != nullptr ? "|***" : "|(null)";
    return *this;
}

CallLine& CallLine::number(long long value)
{
    line += '|';
    line += std::to_string(value);
    return *this;
}

CallLine& CallLine::flag(bool value)
{
    line += value ? "|1" : "|0";
    return *this;
}

CallLine& CallLine::out(const void* pointer)
{
    line += pointer != nullptr ? "|[out]" : "|(null)";
    return *this;
}

CallLine& CallLine::numberAt(const unsigned int* pointer)
{
    if (pointer == nullptr)
        return out(pointer);
    return number(*pointer);
}

CallLine& CallLine::numberAt(const int64_t* pointer)
{
    if (pointer == nullptr)
        return out(pointer);
    return number(*pointer);
}

int configuredStatus(const char* entryPoint)
{
    const char* list = std::getenv("QVZ_LEGACY_STATUS");
    if (list == nullptr)
        return 1;
    const size_t nameLength = std::strlen(entryPoint);
    for (const char* entry = list; *entry != '\0';)
    {
        const char* end = std::strchr(entry, ',');
        if (end == nullptr)
            end = entry + std::strlen(entry);
        // The '=' right after the name keeps ORVIKclientAddListener from taking the entry
        // ORVIKclientAddListenerEx=5.
        if (static_cast<size_t>(end - entry) > nameLength && std::strncmp(entry, entryPoint, nameLength) == 0 &&
            entry[nameLength] == '=')
        {
            char* parsed = nullptr;
            const long value = std::strtol(entry + nameLength + 1, &parsed, 10);
            // A value with trailing text, as in 5x, is passed over and the search goes on, so a
            // later entry can still apply.
            if (parsed == end)
                return static_cast<int>(value);
        }
        entry = *end == ',' ? end + 1 : end;
    }
    return 1;
}

std::string longId(char prefix, unsigned long number)
{
    const size_t defaultLength = 29;
    const size_t longest = 1023;
    size_t length = defaultLength;
    if (const char* configured = std::getenv("QVZ_LEGACY_ID_LENGTH"))
    {
        char* end = nullptr;
        const unsigned long value = std::strtoul(configured, &end, 10);
        if (end != configured && *end == '\0')
            length = value;
    }
    const std::string digits = std::to_string(number);
    // Digits are never cut: number 12 with length 1 becomes the prefix and 12, 3 characters. With
    // length 29 it gets 26 zeros between them.
    length = std::min(std::max(length, digits.size() + 1), longest);
    return std::string(1, prefix) + std::string(length - 1 - digits.size(), '0') + digits;
}

// Has no size to check against: the caller's buffer must hold value.size() + 1 bytes.
void copyOut(char* buffer, const std::string& value)
{
    if (buffer != nullptr)
        std::memcpy(buffer, value.c_str(), value.size() + 1);
}

} // namespace legacystandin
