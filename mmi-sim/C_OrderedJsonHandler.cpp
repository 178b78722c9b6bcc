/*
 * Turns JSON text into a C_JsonNode tree by listening to POCO's parser. parse() first brings the
 * text into a form the parser takes, UTF-8 without lone surrogate escapes. The parser then calls
 * the handler in document order: place() hangs each value on the innermost open container, and the
 * start and end calls push and pop that container on `open`. A name from key() waits in pendingKey
 * until its value arrives.
 */
#include "C_OrderedJsonHandler.h"

#include "C_Text.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/NumberFormatter.h>

namespace mmisim {

namespace {

// The value of the four hexadecimal digits at `at`, -1 when they are not.
int hex4(const std::string& text, std::size_t at)
{
    if (at + 4 > text.size())
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + 4; ++i)
    {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// `text` with every \u escape of a lone half of a surrogate pair, which
// the parser refuses, made \ufffd.
std::string withoutLoneSurrogates(const std::string& text)
{
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
    {
        if (text[i] != '\\')
            continue;
        if (text[i + 1] != 'u')
        {
            ++i;  // an escaped character, perhaps a backslash
            continue;
        }
        const int unit = hex4(text, i + 2);
        if (unit >= 0xd800 && unit <= 0xdbff && i + 8 <= text.size() && text.compare(i + 6, 2, "\\u") == 0)
        {
            const int low = hex4(text, i + 8);
            if (low >= 0xdc00 && low <= 0xdfff)
            {
                i += 11;  // a whole pair
                continue;
            }
        }
        // Of two high halves in a row the first is replaced here and the second is looked at on
        // the next turn. A malformed escape gave -1, matches no range and stays as it is for the
        // parser.
        if (unit >= 0xd800 && unit <= 0xdfff)
        {
            out.append(text, copied, i - copied).append("\\ufffd");
            copied = i + 6;
        }
        i += 5;
    }
    if (copied == 0)
        return text;
    return out.append(text, copied, std::string::npos);
}

} // namespace

std::optional<C_JsonNode> C_OrderedJsonHandler::parse(const std::string& text, bool* wasLatin1)
{
    const bool latin1 = !C_Text::isUtf8(text);
    // Set before parsing, so the caller learns the encoding even when the result is empty.
    if (wasLatin1)
        *wasLatin1 = latin1;
    Poco::SharedPtr<C_OrderedJsonHandler> handler = new C_OrderedJsonHandler;
    try
    {
        Poco::JSON::Parser parser(handler);
        parser.parse(withoutLoneSurrogates(latin1 ? C_Text::latin1ToUtf8(text) : text));
    }
    catch (const Poco::Exception&)
    {
        return std::nullopt;
    }
    return handler->root();
}

void C_OrderedJsonHandler::reset()
{
    top = C_JsonNode();
    open.clear();
    pendingKey.clear();
}

C_JsonNode& C_OrderedJsonHandler::place(C_JsonNode node)
{
    if (open.empty())
    {
        top = std::move(node);
        return top;
    }
    // The pointers in `open` stay valid because a container gets new members only while it is the
    // innermost one: a parent's elements cannot move while a child of it is still being filled.
    C_JsonNode& parent = *open.back();
    if (parent.isArray())
        return parent.push(std::move(node));
    return parent.add(pendingKey, std::move(node));
}

void C_OrderedJsonHandler::startObject()
{
    open.push_back(&place(C_JsonNode::object()));
}

void C_OrderedJsonHandler::endObject()
{
    if (!open.empty())
        open.pop_back();
}

void C_OrderedJsonHandler::startArray()
{
    open.push_back(&place(C_JsonNode::array()));
}

void C_OrderedJsonHandler::endArray()
{
    if (!open.empty())
        open.pop_back();
}

void C_OrderedJsonHandler::key(const std::string& k)
{
    pendingKey = k;
}

void C_OrderedJsonHandler::null()
{
    scalar("null", false);
}

void C_OrderedJsonHandler::value(int v)
{
    scalar(Poco::NumberFormatter::format(v), false);
}

void C_OrderedJsonHandler::value(unsigned v)
{
    scalar(Poco::NumberFormatter::format(v), false);
}

void C_OrderedJsonHandler::value(Poco::Int64 v)
{
    scalar(Poco::NumberFormatter::format(v), false);
}

void C_OrderedJsonHandler::value(Poco::UInt64 v)
{
    scalar(Poco::NumberFormatter::format(v), false);
}

void C_OrderedJsonHandler::value(const std::string& s)
{
    scalar(s, true);
}

void C_OrderedJsonHandler::value(double d)
{
    // The number has been through a double, so its spelling is not kept: 1.50 comes out as 1.5.
    scalar(Poco::NumberFormatter::format(d), false);
}

void C_OrderedJsonHandler::value(bool b)
{
    scalar(b ? "true" : "false", false);
}

} // namespace mmisim
