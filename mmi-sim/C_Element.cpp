/*
 * Builds a tree of elements from JSON members, changes it in place, and writes it back in two
 * forms. fromMember() and elementOf() call each other to read nested objects, and infoBody()
 * recurses the same way to write the answer to the library, while toState() fills the page's form
 * with a stack of its own. An element's text may live in `text` or in a "text" attribute, and
 * `hasText` decides which one is meant.
 */
#include "C_Element.h"

#include <algorithm>
#include <iterator>

namespace mmisim {

namespace {

// Expects a scalar or an object; fromMember() has taken arrays apart before. An empty scalar
// leaves `hasText` false, so "label": "" and "label": {} read as the same element.
C_Element elementOf(const std::string& name, const C_JsonNode& value)
{
    C_Element element;
    element.type = name;
    if (value.isScalar())
    {
        element.text = value.text;
        element.hasText = !value.text.empty();
        return element;
    }
    // Found in a pass of its own because "text" may come before the attribute that decides its
    // meaning. In {"text":"Hi","name":"L"} the later "name" makes "Hi" the element's text; in
    // {"text":"Hi"} alone it becomes an attribute.
    bool otherScalar = false;
    for (const auto& member : value.members)
        if (member.second.isScalar() && member.first != "text")
            otherScalar = true;
    for (const auto& member : value.members)
    {
        if (member.second.isScalar())
        {
            if (member.first == "text" && otherScalar && !element.hasText)
            {
                element.text = member.second.text;
                element.hasText = true;
            }
            else
                element.attributes.emplace_back(member.first, member.second.text);
        }
        else
            C_Element::fromMember(member.first, member.second, element.children);
    }
    return element;
}

} // namespace

void C_Element::fromMember(const std::string& name, const C_JsonNode& value, List& out)
{
    if (value.isArray())
    {
        for (const C_JsonNode& element : value.elements)
            if (!element.isArray())
                out.push_back(elementOf(name, element));
        return;
    }
    out.push_back(elementOf(name, value));
}

C_Element::List C_Element::fromMembers(const C_JsonNode& object)
{
    List elements;
    for (const auto& member : object.members)
        fromMember(member.first, member.second, elements);
    return elements;
}

bool C_Element::hasAttribute(const std::string& key) const
{
    for (const auto& attribute : attributes)
        if (attribute.first == key)
            return true;
    return false;
}

// Empty both for an absent attribute and for one with an empty value; hasAttribute() tells them
// apart.
std::string C_Element::attribute(const std::string& key) const
{
    for (const auto& entry : attributes)
        if (entry.first == key)
            return entry.second;
    return {};
}

// A known key keeps its position and a new one goes to the end, so the order of attributes
// survives updates.
void C_Element::setAttribute(const std::string& key, const std::string& value)
{
    for (auto& entry : attributes)
        if (entry.first == key)
        {
            entry.second = value;
            return;
        }
    attributes.emplace_back(key, value);
}

std::string C_Element::shownText() const
{
    return hasText ? text : attribute("text");
}

void C_Element::setShownText(const std::string& value)
{
    if (hasText)
        text = value;
    else
        setAttribute("text", value);
}

// An update that has no text or no children leaves the present ones alone. New children replace
// the whole list, so pointers to the old children, or to anything below them, must not be used
// afterwards.
void C_Element::merge(const C_Element& update)
{
    type = update.type;
    for (const auto& entry : update.attributes)
        setAttribute(entry.first, entry.second);
    if (update.hasText)
    {
        text = update.text;
        hasText = true;
    }
    if (!update.children.empty())
        children = update.children;
}

std::size_t C_Element::depth() const
{
    std::size_t deepest = 0;
    std::vector<std::pair<const C_Element*, std::size_t>> pending{{this, 1}};
    while (!pending.empty())
    {
        // Copied, not referenced, because pop_back() destroys the stack's entry before the values
        // are used.
        const auto [element, level] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, level);
        for (const C_Element& child : element->children)
            pending.emplace_back(&child, level + 1);
    }
    return deepest;
}

std::size_t C_Element::size() const
{
    std::size_t count = 0;
    std::vector<const C_Element*> pending{this};
    while (!pending.empty())
    {
        const C_Element* element = pending.back();
        pending.pop_back();
        ++count;
        for (const C_Element& child : element->children)
            pending.push_back(&child);
    }
    return count;
}

C_JsonNode C_Element::infoBody() const
{
    C_JsonNode body = C_JsonNode::object();
    for (const auto& entry : attributes)
        body.add(entry.first, entry.second);
    // A "text" attribute has already been written under this name, so it wins and the member is
    // not repeated.
    if (hasText && !hasAttribute("text"))
        body.add("text", text);
    // A run of same-named children as one array, as the library's own
    // converter writes them; the converter turns it back into siblings.
    for (auto i = children.begin(); i != children.end();)
    {
        // `end` stops at the first child of another type, so only neighbours are grouped: row,
        // row, label gives one "row" array and a "label", while row, label, row gives two separate
        // "row" members around the "label", which keeps the order.
        auto end = std::next(i);
        while (end != children.end() && end->type == i->type)
            ++end;
        if (std::next(i) == end)
            body.add(i->type, i->infoBody());
        else
        {
            C_JsonNode& run = body.add(i->type, C_JsonNode::array());
            for (auto k = i; k != end; ++k)
                run.push(k->infoBody());
        }
        i = end;
    }
    return body;
}

C_JsonNode C_Element::itemInfo() const
{
    C_JsonNode root = C_JsonNode::object();
    root.add(type, infoBody());
    return root;
}

C_JsonNode C_Element::toState() const
{
    // Each node is made with room for all its children's nodes before any
    // of them is filled, so the addresses waiting on the stack stay valid.
    C_JsonNode root;
    std::vector<std::pair<const C_Element*, C_JsonNode*>> pending{{this, &root}};
    while (!pending.empty())
    {
        const auto [element, node] = pending.back();
        pending.pop_back();
        *node = C_JsonNode::object();
        node->add("type", element->type);
        // This reference points into the node's member list, which the next add() may move, so the
        // attributes must be filled in before "text" is added.
        C_JsonNode& attributeList = node->add("attributes", C_JsonNode::array());
        for (const auto& entry : element->attributes)
        {
            C_JsonNode pair = C_JsonNode::array();
            pair.push(C_JsonNode::scalar(entry.first));
            pair.push(C_JsonNode::scalar(entry.second));
            attributeList.push(std::move(pair));
        }
        node->add("text", element->text);
        node->add("hasText", C_JsonNode::scalar(element->hasText ? "true" : "false", false));
        C_JsonNode& childList = node->add("children", C_JsonNode::array());
        childList.elements.resize(element->children.size());
        auto slot = childList.elements.begin();
        for (const C_Element& child : element->children)
            pending.emplace_back(&child, &*slot++);
    }
    return root;
}

} // namespace mmisim
