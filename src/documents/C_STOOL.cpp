#include "C_STOOL.h"

#include "C_Guard.h"

namespace {

// Only the copies of the pieces can fail, with a standard exception.
constexpr C_Guard::Prefixes kSplitPrefixes{"a lev\xe9 une exception : ", "a lev\xe9 une exception : ",
                                           "a lev\xe9 une exception"};

// Well-formed UTF-8 sequences by their lead byte: the length, and the range
// of the second byte (any later one is 0x80 to 0xBF). The ranges leave out
// overlong forms, surrogates and code points above U+10FFFF.
struct Utf8Lead
{
    unsigned char first;
    unsigned char last;
    std::string::size_type length;
    unsigned char low;
    unsigned char high;
};

constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// The length of the well-formed sequence of non-ASCII lead byte at
// `text[at]`, or 0.
std::string::size_type utf8SequenceAt(const std::string& text, std::string::size_type at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    for (const Utf8Lead& range : kUtf8Leads)
    {
        if (lead < range.first || lead > range.last)
            continue;
        if (text.size() - at < range.length)
            return 0;
        const unsigned char second = static_cast<unsigned char>(text[at + 1]);
        if (second < range.low || second > range.high)
            return 0;
        for (std::string::size_type k = 2; k < range.length; ++k)
            if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80)
                return 0;
        return range.length;
    }
    return 0;
}

} // namespace

std::string::size_type C_STOOL::firstNonUtf8Byte(const std::string& text, std::string::size_type from)
{
    std::string::size_type i = from;
    while (i < text.size())
    {
        if (static_cast<unsigned char>(text[i]) < 0x80)
        {
            ++i;
            continue;
        }
        const std::string::size_type length = utf8SequenceAt(text, i);
        if (length == 0)
            return i;
        i += length;
    }
    return std::string::npos;
}

void C_STOOL::first_split(const std::string& text, std::vector<std::string>& pieces)
{
    C_Guard::run(QVZ_HERE("C_STOOL::first_split"), kSplitPrefixes, [&] {
        const std::string::size_type bar = text.find('|');
        if (bar == std::string::npos)
            return;
        pieces.push_back(text.substr(0, bar));
        if (bar + 1 < text.size())
            pieces.push_back(text.substr(bar + 1));
    });
}
