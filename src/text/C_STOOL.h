// The library's shared text functions: plain functions without state. They
// sit below every other subsystem, the logger included: a failure they catch
// reaches the log through the report the logger installs.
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
    // A standard exception inside it is reported as "a lev\xe9 une exception
    // : " and its description; the pieces appended so far stay.
    static void first_split(const std::string& text, std::vector<std::string>& pieces);

    // A failure these functions caught and kept from their caller: where it
    // was caught (source file, line, operation) and what to report, `text`
    // followed by `description` (null for an exception that has none).
    struct Failure
    {
        const char* file;
        int line;
        const char* method;
        const char* text;
        const char* description;
    };
    using FailureReport = void (*)(const Failure& failure) noexcept;
    // The logging subsystem installs the report when the library is loaded;
    // without one a failure goes unreported. Returns the report replaced.
    static FailureReport setFailureReport(FailureReport report) noexcept;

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
