/*
 * Builds JSON trees and writes them as compact text. The factories make a node of one kind, add()
 * and push() fill it, and appendJson() walks the tree recursively, with every level appending to
 * the same string. Names are not checked for repeats: add() appends another member, while member()
 * finds the first.
 */
#include "C_JsonNode.h"

namespace mmisim {

C_JsonNode C_JsonNode::scalar(std::string value, bool isString)
{
    C_JsonNode node;
    node.text = std::move(value);
    node.quoted = isString;
    return node;
}

C_JsonNode C_JsonNode::object()
{
    C_JsonNode node;
    node.kind = Kind::Object;
    return node;
}

C_JsonNode C_JsonNode::array()
{
    C_JsonNode node;
    node.kind = Kind::Array;
    return node;
}

const C_JsonNode* C_JsonNode::member(const std::string& name) const
{
    for (const auto& entry : members)
        if (entry.first == name)
            return &entry.second;
    return nullptr;
}

std::string C_JsonNode::memberText(const std::string& name) const
{
    const C_JsonNode* found = member(name);
    return found && found->isScalar() ? found->text : std::string();
}

// The reference points into the vector and may dangle after the next add() to the same node, so a
// nested value has to be filled before its next sibling is added.
C_JsonNode& C_JsonNode::add(const std::string& name, C_JsonNode value)
{
    members.emplace_back(name, std::move(value));
    return members.back().second;
}

C_JsonNode& C_JsonNode::push(C_JsonNode value)
{
    elements.push_back(std::move(value));
    return elements.back();
}

std::string C_JsonNode::quote(const std::string& value)
{
    static const char* const hex = "0123456789abcdef";
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (const char c : value)
    {
        // Where plain char is signed, bytes from 0x80 up would be negative and be taken for
        // control characters below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (byte < 0x20)
        {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
        else
            out += c;
    }
    out += '"';
    return out;
}

void C_JsonNode::appendJson(std::string& out) const
{
    switch (kind)
    {
    case Kind::Scalar:
        // Unquoted text goes out as it stands, so it must already be valid JSON, such as 12 or
        // true.
        out += quoted ? quote(text) : text;
        break;
    case Kind::Object:
    {
        out += '{';
        bool first = true;
        for (const auto& entry : members)
        {
            if (!first)
                out += ',';
            first = false;
            out += quote(entry.first);
            out += ':';
            entry.second.appendJson(out);
        }
        out += '}';
        break;
    }
    case Kind::Array:
    {
        out += '[';
        bool first = true;
        for (const C_JsonNode& element : elements)
        {
            if (!first)
                out += ',';
            first = false;
            element.appendJson(out);
        }
        out += ']';
        break;
    }
    }
}

std::string C_JsonNode::toJson() const
{
    std::string out;
    appendJson(out);
    return out;
}

} // namespace mmisim
