/*
 * Builds a C_JsonNode tree from the events POCO's parser fires while it reads a text. parse()
 * makes one handler per call; start events push a node on the stack of open containers, end events
 * pop it, and key() remembers the name that the next value gets. Scalars arrive through null() and
 * the value() overloads, and all nodes go through place().
 */
#include "C_OrderedJsonHandler.h"

#include "C_Text.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/NumberFormatter.h>

namespace mmisim {

std::optional<C_JsonNode> C_OrderedJsonHandler::parse(const std::string& text, bool* wasLatin1)
{
    // Settled before parsing, so the caller learns the encoding even when the text turns out not
    // to be JSON.
    const bool latin1 = !C_Text::isUtf8(text);
    if (wasLatin1)
        *wasLatin1 = latin1;
    Poco::SharedPtr<C_OrderedJsonHandler> handler = new C_OrderedJsonHandler;
    try
    {
        Poco::JSON::Parser parser(handler);
        parser.parse(latin1 ? C_Text::latin1ToUtf8(text) : text);
    }
    catch (const Poco::Exception&)
    {
        return std::nullopt;
    }
    // Copied out of the handler, which ends with this call.
    return handler->root();
}

void C_OrderedJsonHandler::reset()
{
    top = C_JsonNode();
    open.clear();
    pendingKey.clear();
}

// The returned reference goes on the stack for containers. It stays good while the container is
// open: a parent gains further children only after this one is closed and popped, so growth of the
// parent moves no node that is still on the stack.
C_JsonNode& C_OrderedJsonHandler::place(C_JsonNode node)
{
    if (open.empty())
    {
        top = std::move(node);
        return top;
    }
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
    // One name is enough despite nesting: an object is placed under its name before its own keys
    // overwrite it.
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
    scalar(Poco::NumberFormatter::format(d), false);
}

void C_OrderedJsonHandler::value(bool b)
{
    scalar(b ? "true" : "false", false);
}

} // namespace mmisim
