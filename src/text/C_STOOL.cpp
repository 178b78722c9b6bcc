#include "C_STOOL.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace {

std::atomic<C_STOOL::FailureReport> failureReport{nullptr};

// Reports the exception being handled; call only inside a catch block.
void reportCurrentException(const char* file, int line, const char* method) noexcept
{
    const C_STOOL::FailureReport report = failureReport.load();
    if (report == nullptr)
        return;
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        report({file, line, method, "a lev\xe9 une exception : ", e.what()});
    }
    catch (...)
    {
        report({file, line, method, "a lev\xe9 une exception", nullptr});
    }
}

} // namespace

C_STOOL::FailureReport C_STOOL::setFailureReport(FailureReport report) noexcept
{
    return failureReport.exchange(report);
}

// Well-formed sequences only: a stray continuation byte, an overlong form,
// a surrogate, a code point above U+10FFFF, a 5- or 6-byte form, or a
// sequence cut short, also by the end of the text, is where it stops.
std::string::size_type C_STOOL::firstNonUtf8Byte(const std::string& text, std::string::size_type from)
{
    const unsigned char* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = begin + text.size();
    const unsigned char* at = begin + std::min(from, text.size());
    while (at != end)
    {
        const unsigned char lead = *at;
        if (lead < 0x80)
        {
            ++at;
            continue;
        }
        const std::ptrdiff_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (lead < 0xC2 || lead > 0xF4 || end - at < length)
            return static_cast<std::string::size_type>(at - begin);
        const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        if (at[1] < low || at[1] > high || (length > 2 && (at[2] & 0xC0) != 0x80) ||
            (length > 3 && (at[3] & 0xC0) != 0x80))
            return static_cast<std::string::size_type>(at - begin);
        at += length;
    }
    return std::string::npos;
}

void C_STOOL::first_split(const std::string& text, std::vector<std::string>& pieces)
{
    // Only the copies of the pieces can fail, with a standard exception.
    try
    {
        const std::string::size_type bar = text.find('|');
        if (bar == std::string::npos)
            return;
        pieces.push_back(text.substr(0, bar));
        if (bar + 1 < text.size())
            pieces.push_back(text.substr(bar + 1));
    }
    catch (...)
    {
        reportCurrentException(__FILE__, __LINE__, "C_STOOL::first_split");
    }
}
