// Byte-level text helpers. The server keeps every text as UTF-8; a host that
// writes Latin-1 bytes gets its texts back in Latin-1 (see C_Connection).
#ifndef MMISIM_C_TEXT_H
#define MMISIM_C_TEXT_H

#include <string>
#include <vector>

namespace mmisim {

class C_Text
{
public:
    static bool isUtf8(const std::string& text);
    static std::string latin1ToUtf8(const std::string& text);
    // `text` itself when it is UTF-8, else its bytes read as Latin-1: what
    // the page can show (a browser drops a page socket that sends a text
    // frame that is not UTF-8).
    static std::string readable(const std::string& text) { return isUtf8(text) ? text : latin1ToUtf8(text); }
    // Characters above U+00FF become '?'.
    static std::string utf8ToLatin1(const std::string& text);
    // At most `limit` bytes, cut on a character boundary, with a note of the
    // whole length when cut.
    static std::string shortened(const std::string& text, std::size_t limit);
    // A log entry's application name and text, each made readable, together
    // at most about `limit` bytes: the name gets at most a quarter of them,
    // the text the rest, each cut with its length noted.
    static void entry(const std::string& rawApp, const std::string& rawText, std::size_t limit, std::string& app,
                      std::string& text);
    static bool startsWith(const std::string& text, const std::string& prefix)
    {
        return text.compare(0, prefix.size(), prefix) == 0;
    }
    // The decimal integer at the start of `text` (white space and one sign
    // allowed); `fallback` when there is none.
    static int leadingInt(const std::string& text, int fallback);
};

} // namespace mmisim

#endif
