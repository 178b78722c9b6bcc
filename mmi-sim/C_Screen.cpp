/*
 * Holds a window's element tree and applies the descriptions sent for it. Each change first turns
 * JSON into elements with elementsOf(), then finds its targets by name. build() replaces the whole
 * tree, update() merges into named items, add() appends to a container, and set() swaps one item
 * for another.
 */
#include "C_Screen.h"

namespace mmisim {

namespace {

// The outermost items of `elements`, looking through elements without a
// name (a wrapper such as <items>).
void outermostItems(const std::vector<C_Element>& elements, std::vector<const C_Element*>& out)
{
    for (const C_Element& element : elements)
    {
        if (element.isItem())
            out.push_back(&element);
        else
            outermostItems(element.children, out);
    }
}

} // namespace

// Anything but a JSON object counts as no elements, which the callers report as a warning.
std::vector<C_Element> C_Screen::elementsOf(const C_JsonNode& data)
{
    return data.isObject() ? C_Element::fromMembers(data) : std::vector<C_Element>();
}

// The first root that contains the name wins. The pointer leads into the tree and must not be kept
// across a change of it.
C_Element* C_Screen::find(const std::string& itemName)
{
    for (C_Element& root : roots)
        if (C_Element* found = root.find(itemName))
            return found;
    return nullptr;
}

const C_Element* C_Screen::find(const std::string& itemName) const
{
    return const_cast<C_Screen*>(this)->find(itemName);
}

C_Screen::Warnings C_Screen::build(const C_JsonNode& data)
{
    // The old tree goes even when the new description is empty.
    roots = elementsOf(data);
    if (roots.empty())
        return {"the screen description holds no element"};
    return {};
}

C_Screen::Warnings C_Screen::update(const C_JsonNode& data)
{
    const std::vector<C_Element> described = elementsOf(data);
    std::vector<const C_Element*> items;
    // Items nested in a named item are not listed; they reach merge() as part of it.
    outermostItems(described, items);
    Warnings warnings;
    if (items.empty())
        warnings.push_back("the update names no item");
    for (const C_Element* item : items)
    {
        if (C_Element* target = find(item->name()))
            target->merge(*item);
        else
            warnings.push_back("no item \"" + item->name() + "\" to update");
    }
    return warnings;
}

C_Screen::Warnings C_Screen::add(const std::string& container, const C_JsonNode& data)
{
    C_Element* target = find(container);
    if (!target)
        return {"no container \"" + container + "\" to add to"};
    std::vector<C_Element> added = elementsOf(data);
    Warnings warnings;
    std::vector<const C_Element*> items;
    outermostItems(added, items);
    // Checked before the move below, while the pointers into added still lead to whole elements. A
    // repeated name only warns; the element is added anyway.
    for (const C_Element* item : items)
        if (find(item->name()))
            warnings.push_back("item \"" + item->name() + "\" added a second time");
    for (C_Element& element : added)
        target->children.push_back(std::move(element));
    return warnings;
}

C_Screen::Warnings C_Screen::set(const std::string& itemName, const C_JsonNode& data)
{
    C_Element* target = find(itemName);
    if (!target)
        return {"no item \"" + itemName + "\" to set"};
    const std::vector<C_Element> described = elementsOf(data);
    std::vector<const C_Element*> items;
    outermostItems(described, items);
    // Prefers the first named item, even inside a wrapper, and falls back to the first element.
    const C_Element* source = !items.empty() ? items.front() : (!described.empty() ? &described.front() : nullptr);
    if (!source)
        return {"the description for \"" + itemName + "\" holds no element"};
    C_Element replacement = *source;
    // Keeps the item findable: setting "B1" from an item called "X" leaves one called "B1".
    replacement.setAttribute("name", itemName);
    *target = std::move(replacement);
    return {};
}

C_JsonNode C_Screen::toState() const
{
    C_JsonNode list = C_JsonNode::array();
    for (const C_Element& root : roots)
        list.push(root.toState());
    return list;
}

} // namespace mmisim
