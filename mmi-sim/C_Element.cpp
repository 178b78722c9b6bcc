/*
 * Turns ordered JSON nodes into a tree of elements and back, and finds and changes elements in
 * that tree. Reading goes through fromMember() and elementOf(), which call each other for nested
 * values; writing goes through infoBody() for an item's answer and through toState() for the full
 * state. Shown text lives either in `text` or in a "text" attribute, and hasText decides which.
 */
#include "C_Element.h"

namespace mmisim {

namespace {

C_Element elementOf(const std::string& name, const C_JsonNode& value)
{
    C_Element element;
    element.type = name;
    if (value.isScalar())
    {
        element.text = value.text;
        // An empty string counts as no text, so "label": "" gives the same element as "label": {}.
        element.hasText = !value.text.empty();
        return element;
    }
    // Found out before the members are read, so that their order makes no difference:
    // {"text":"Hi","name":"L"} gives the element text "Hi" just as the reverse order does.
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

void C_Element::fromMember(const std::string& name, const C_JsonNode& value, std::vector<C_Element>& out)
{
    if (value.isArray())
    {
        // An empty array adds no element, and an array directly inside an array is skipped.
        for (const C_JsonNode& element : value.elements)
            if (!element.isArray())
                out.push_back(elementOf(name, element));
        return;
    }
    out.push_back(elementOf(name, value));
}

std::vector<C_Element> C_Element::fromMembers(const C_JsonNode& object)
{
    std::vector<C_Element> elements;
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

std::string C_Element::attribute(const std::string& key) const
{
    for (const auto& entry : attributes)
        if (entry.first == key)
            return entry.second;
    return {};
}

void C_Element::setAttribute(const std::string& key, const std::string& value)
{
    for (auto& entry : attributes)
        if (entry.first == key)
        {
            // Changed in place, so the attribute keeps its position; a new key goes to the end.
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
    // The children are replaced as a whole, not matched by name, so pointers that find() gave into
    // the old ones are no longer valid. An update without children leaves them as they are.
    if (!update.children.empty())
        children = update.children;
}

// Searches depth first, the element itself before its children, so among items of the same name
// the first in document order wins. The pointer leads into this tree and is not owned by the
// caller.
C_Element* C_Element::find(const std::string& itemName)
{
    if (isItem() && name() == itemName)
        return this;
    for (C_Element& child : children)
        if (C_Element* found = child.find(itemName))
            return found;
    return nullptr;
}

const C_Element* C_Element::find(const std::string& itemName) const
{
    // The cast is sound because the other find() changes nothing, and the result is const again.
    return const_cast<C_Element*>(this)->find(itemName);
}

C_JsonNode C_Element::infoBody() const
{
    C_JsonNode body = C_JsonNode::object();
    for (const auto& entry : attributes)
        body.add(entry.first, entry.second);
    // A "text" attribute takes precedence here, which keeps the body from getting a second "text"
    // member.
    if (hasText && !hasAttribute("text"))
        body.add("text", text);
    // A run of same-named children as one array, as the library's own
    // converter writes them; the converter turns it back into siblings.
    for (std::size_t i = 0; i < children.size();)
    {
        // For button, button, label the first run is 0 to 2 and becomes an array of two; the label
        // is a run of one and is added plainly. Only neighbours are joined: button, label, button
        // gives two "button" members, which keeps the order.
        std::size_t end = i + 1;
        while (end < children.size() && children[end].type == children[i].type)
            ++end;
        if (end - i == 1)
            body.add(children[i].type, children[i].infoBody());
        else
        {
            C_JsonNode& run = body.add(children[i].type, C_JsonNode::array());
            for (std::size_t k = i; k < end; ++k)
                run.push(children[k].infoBody());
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
    C_JsonNode node = C_JsonNode::object();
    node.add("type", type);
    C_JsonNode& attributeList = node.add("attributes", C_JsonNode::array());
    for (const auto& entry : attributes)
    {
        // Pairs in an array rather than members of an object, so a reader keeps the order and any
        // repeated names.
        C_JsonNode pair = C_JsonNode::array();
        pair.push(C_JsonNode::scalar(entry.first));
        pair.push(C_JsonNode::scalar(entry.second));
        attributeList.push(std::move(pair));
    }
    node.add("text", text);
    node.add("hasText", C_JsonNode::scalar(hasText ? "true" : "false", false));
    C_JsonNode& childList = node.add("children", C_JsonNode::array());
    for (const C_Element& child : children)
        childList.push(child.toState());
    return node;
}

} // namespace mmisim
