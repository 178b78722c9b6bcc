// The library's shared text functions: plain functions without state.
#ifndef C_STOOL_H
#define C_STOOL_H

#include <string>
#include <vector>

class C_STOOL
{
public:
    // Splits `text` at its first "|" and appends the pieces to `pieces`: the
    // part before it (possibly empty) and, when anything follows the "|",
    // everything after it, further "|" included. A text without "|" appends
    // nothing. "a|b|c" -> "a", "b|c"; "a|" -> "a"; "|b" -> "", "b".
    static void first_split(const std::string& text, std::vector<std::string>& pieces);

    // Upper case for comparisons that ignore letter case: only the ASCII
    // letters a to z change; every other byte, those above 127 included,
    // stays as it is (whatever the C locale says).
    static std::string toUpper(std::string text)
    {
        for (char& c : text)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return text;
    }

    // Where `text`, from `from` on, stops being well-formed UTF-8: the
    // offset, counted from 0, of the first byte that does not begin a
    // well-formed sequence (a stray continuation byte, a lead byte whose
    // sequence is cut or broken, an overlong form, a surrogate, a code point
    // above U+10FFFF), or npos when the rest of the text is well-formed.
    static std::string::size_type firstNonUtf8Byte(const std::string& text, std::string::size_type from = 0);

    // Lower case in the same way: only A to Z change.
    static std::string toLower(std::string text)
    {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return text;
    }
};

#endif
