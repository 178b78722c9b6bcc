/*
 * Checks, converts and cuts byte strings, and reads a leading integer, without keeping any state.
 * For a log entry the path is isUtf8(), then latin1ToUtf8() if that fails, then shortened(), which
 * finds character boundaries by their continuation bytes and so needs UTF-8 by then.
 */
#include "C_Text.h"

#include <cctype>
#include <climits>

namespace mmisim {

bool C_Text::isUtf8(const std::string& text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned int code = 0;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        // The lead byte gives the length and the top bits of the code. 0xc0 and 0xc1 could only
        // begin overlong ASCII, and 0xf5 upwards would exceed U+10FFFF. For E2 82 AC the code
        // grows from 0x2 to 0x82 to 0x20AC.
        if (c >= 0xc2 && c <= 0xdf)
        {
            length = 2;
            code = c & 0x1f;
        }
        else if (c >= 0xe0 && c <= 0xef)
        {
            length = 3;
            code = c & 0x0f;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            length = 4;
            code = c & 0x07;
        }
        else
            return false;
        // Must come before the loop, which would otherwise read past the end of a sequence that is
        // cut off.
        if (i + length > n)
            return false;
        for (std::size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and values above U+10FFFF.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
            (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

std::string C_Text::latin1ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            out += c;
        else
        {
            // A Latin-1 byte is its own code point, so two bytes are enough: 0xE9 becomes 0xC3
            // 0xA9.
            out += static_cast<char>(0xc0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3f));
        }
    }
    return out;
}

std::string C_Text::utf8ToLatin1(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80)
        {
            out += static_cast<char>(c);
            ++i;
        }
        else if ((c == 0xc2 || c == 0xc3) && i + 1 < text.size())
        {
            // Only the lead bytes C2 and C3 encode U+0080 to U+00FF; C3 A9 gives 0xC0 | 0x29 =
            // 0xE9.
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f));
            i += 2;
        }
        else
        {
            // The continuation bytes are skipped too, so E2 82 AC gives one '?' and not three.
            out += '?';
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80)
                ++i;
        }
    }
    return out;
}

std::string C_Text::shortened(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t cut = limit;
    // text[cut] is the first byte left out; if it continues a character, that whole character
    // goes. For 61 C3 A9 and a limit of 2, cut moves from 2 to 1. The note is added on top of the
    // limit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

void C_Text::entry(const std::string& rawApp, const std::string& rawText, std::size_t limit, std::string& app,
                   std::string& text)
{
    app = shortened(readable(rawApp), limit / 4);
    // The length note can take the name past its quarter, so its real size is subtracted, and the
    // test keeps the unsigned difference from wrapping round.
    text = shortened(readable(rawText), limit > app.size() ? limit - app.size() : 0);
}

int C_Text::leadingInt(const std::string& text, int fallback)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return fallback;
    long long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
    {
        value = value * 10 + (text[i++] - '0');
        // Tested after each digit, so the sum cannot overflow a long long. The test is on the
        // magnitude: 2147483648 gives the fallback with either sign.
        if (value > INT_MAX)
            return fallback;
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace mmisim
