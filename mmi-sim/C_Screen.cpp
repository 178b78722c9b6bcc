/*
 * Turns the JSON of screen requests into elements and puts them in place once beyondLimits has
 * found that the result fits. Build and clear install a fresh tree, while the other changes look
 * their target up in the index and then go through own(), which parts the tree from its copies and
 * draws a revision. own() may replace the whole tree, so what was looked up before it must be
 * looked up again after it. Even const look-ups may fill the index, so two threads must not run
 * them at once on one screen.
 */
#include "C_Screen.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace mmisim {

namespace {

// The outermost items of `elements`, looking through elements without a
// name (a wrapper such as <items>). Run on what one request describes,
// whose nesting the JSON parser bounds.
void outermostItems(const C_Element::List& elements, std::vector<const C_Element*>& out)
{
    for (const C_Element& element : elements)
    {
        if (element.isItem())
            out.push_back(&element);
        else
            outermostItems(element.children, out);
    }
}

std::uint64_t newRevision()
{
    // Atomic, so that two threads never draw the same number; the first revision is 1.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

} // namespace

C_Screen::C_Screen() : shared(std::make_shared<Elements>()), version(newRevision()) {}

C_Screen::C_Screen(const C_Screen& other)
    : shared(other.shared), version(other.version), limits(other.limits), indexValid(false)
{
    // Set through the pointer both screens hold, so the source also copies before its next change.
    // The mark is never taken back: that copy is made even if the other screen is gone by then.
    shared->frozen = true;
}

C_Screen& C_Screen::operator=(const C_Screen& other)
{
    if (this != &other)
    {
        shared = other.shared;
        shared->frozen = true;
        version = other.version;
        limits = other.limits;
        dropIndex();
    }
    return *this;
}

C_Element::List& C_Screen::own()
{
    if (shared->frozen)
    {
        shared = std::make_shared<Elements>(Elements{shared->elements, false});
        dropIndex();
    }
    version = newRevision();
    return shared->elements;
}

C_Screen::Indexed* C_Screen::ownItem(const std::string& itemName)
{
    // Before the look-up, or the entry could point into the tree a copy still reads. An unknown
    // name would cost a copy and a revision here, so callers check for it first.
    own();
    ensureIndex();
    const auto it = items.find(itemName);
    return it == items.end() ? nullptr : &it->second;
}

C_Element::List C_Screen::elementsOf(const C_JsonNode& data)
{
    return data.isObject() ? C_Element::fromMembers(data) : C_Element::List();
}

void C_Screen::index(C_Element& element, std::size_t depth) const
{
    // Depth first, children in order, so that of two items of one name the
    // first in the screen's order is kept.
    std::vector<std::pair<C_Element*, std::size_t>> pending{{&element, depth}};
    while (!pending.empty())
    {
        const auto [next, level] = pending.back();
        pending.pop_back();
        ++count;
        if (next->isItem())
            items.emplace(next->name(), Indexed{next, level});
        // Pushed last to first because the vector is popped from its end: of children a and b, a
        // comes off first, and emplace then keeps a's entry if both bear one name.
        for (auto child = next->children.rbegin(); child != next->children.rend(); ++child)
            pending.emplace_back(&*child, level + 1);
    }
}

void C_Screen::ensureIndex() const
{
    if (indexValid)
        return;
    items.clear();
    count = 0;
    for (const C_Element& root : roots())
        index(const_cast<C_Element&>(root), 1);
    indexValid = true;
}

const C_Element* C_Screen::find(const std::string& itemName) const
{
    ensureIndex();
    const auto it = items.find(itemName);
    return it == items.end() ? nullptr : it->second.element;
}

C_Element* C_Screen::findToChange(const std::string& itemName)
{
    if (!find(itemName))
        return nullptr;
    return ownItem(itemName)->element;
}

std::size_t C_Screen::elementCount() const
{
    ensureIndex();
    return count;
}

void C_Screen::clear()
{
    shared = std::make_shared<Elements>();
    version = newRevision();
    items.clear();
    count = 0;
    indexValid = true;
}

std::string C_Screen::beyondLimits(const C_Element::List& elements, std::size_t depth, std::size_t replaced) const
{
    std::size_t deepest = 0;
    std::size_t added = 0;
    for (const C_Element& element : elements)
    {
        deepest = std::max(deepest, element.depth());
        added += element.size();
    }
    // `depth` is the level the outermost elements take, so a tree 2 levels deep put at level 3
    // ends at 3 - 1 + 2 = 4.
    if (deepest > 0 && depth - 1 + deepest > limits.depth)
        return "refused by --max-depth: the screen would be " + std::to_string(depth - 1 + deepest) +
               " levels deep, more than the " + std::to_string(limits.depth) + " allowed";
    // The min keeps the unsigned subtraction from wrapping. With 100 held, 10 replaced and 15
    // added the total is 105.
    const std::size_t total = elementCount() - std::min(replaced, elementCount()) + added;
    if (total > limits.elements)
        return "refused by --max-items: the screen would hold " + std::to_string(total) +
               " elements, more than the " + std::to_string(limits.elements) + " allowed";
    return {};
}

C_Screen::Warnings C_Screen::build(const C_JsonNode& data)
{
    C_Element::List described = elementsOf(data);
    if (described.empty())
    {
        // An empty description still empties the screen; one beyond the limits, below, leaves it
        // as it was.
        clear();
        return {"the screen description holds no element"};
    }
    const std::string beyond = beyondLimits(described, 1, elementCount());
    if (!beyond.empty())
        return {beyond};
    shared = std::make_shared<Elements>(Elements{std::move(described), false});
    version = newRevision();
    dropIndex();
    return {};
}

C_Screen::Warnings C_Screen::update(const C_JsonNode& data)
{
    const C_Element::List described = elementsOf(data);
    std::vector<const C_Element*> updates;
    outermostItems(described, updates);
    Warnings warnings;
    if (updates.empty())
        warnings.push_back("the update names no item");
    for (const C_Element* update : updates)
    {
        // Made again here if an earlier update of this request brought children, so each update is
        // judged on the screen as the ones before it left it.
        ensureIndex();
        const auto it = items.find(update->name());
        if (it == items.end())
        {
            warnings.push_back("no item \"" + update->name() + "\" to update");
            continue;
        }
        const C_Element& target = *it->second.element;
        if (!update->children.empty())
        {
            // Only what lies below the item gives way: for an item of size 5 that is 4 elements.
            const std::string beyond = beyondLimits(update->children, it->second.depth + 1, target.size() - 1);
            if (!beyond.empty())
            {
                warnings.push_back("item \"" + update->name() + "\": " + beyond);
                continue;
            }
        }
        // The same item in elements of this screen's own.
        ownItem(update->name())->element->merge(*update);
        if (!update->children.empty())
            dropIndex();
    }
    return warnings;
}

C_Screen::Warnings C_Screen::add(const std::string& container, const C_JsonNode& data)
{
    ensureIndex();
    const auto it = items.find(container);
    if (it == items.end())
        return {"no container \"" + container + "\" to add to"};
    const std::size_t depth = it->second.depth + 1;
    C_Element::List added = elementsOf(data);
    const std::string beyond = beyondLimits(added, depth, 0);
    if (!beyond.empty())
        return {beyond};
    Warnings warnings;
    std::vector<const C_Element*> addedItems;
    outermostItems(added, addedItems);
    // Asked before the splice, so only names already on the screen count. The item is added all
    // the same, and the index keeps pointing to the earlier one.
    for (const C_Element* item : addedItems)
        if (items.count(item->name()))
            warnings.push_back("item \"" + item->name() + "\" added a second time");
    C_Element& target = *ownItem(container)->element;
    while (!added.empty())
    {
        // Splicing moves the list node without copying the element, so entries already in the
        // index stay good and only the new element needs indexing.
        target.children.splice(target.children.end(), added, added.begin());
        index(target.children.back(), depth);
    }
    return warnings;
}

C_Screen::Warnings C_Screen::set(const std::string& itemName, const C_JsonNode& data)
{
    ensureIndex();
    const auto it = items.find(itemName);
    if (it == items.end())
        return {"no item \"" + itemName + "\" to set"};
    const C_Element& current = *it->second.element;
    const C_Element::List described = elementsOf(data);
    std::vector<const C_Element*> found;
    outermostItems(described, found);
    // The first item described, or the first element when there is no item; further ones are
    // ignored.
    const C_Element* source = !found.empty() ? found.front() : (!described.empty() ? &described.front() : nullptr);
    if (!source)
        return {"the description for \"" + itemName + "\" holds no element"};
    C_Element::List replacement{*source};
    // Whatever name the description gives, so that later requests still find the item.
    replacement.front().setAttribute("name", itemName);
    const std::string beyond = beyondLimits(replacement, it->second.depth, current.size());
    if (!beyond.empty())
        return {beyond};
    *ownItem(itemName)->element = std::move(replacement.front());
    dropIndex();
    return {};
}

C_JsonNode C_Screen::toState() const
{
    C_JsonNode list = C_JsonNode::array();
    for (const C_Element& root : roots())
        list.push(root.toState());
    return list;
}

} // namespace mmisim
