// The content of one window: the elements of the last BUILDSCREEN and what
// later requests changed. Each change returns the warnings a person should
// see (unknown items and containers, limits reached); an empty list means it
// went as asked.
//
// A screen has bounded depth and size (see Limits): a change that would go
// beyond either is refused whole. Items are found through an index by name,
// so that an addition costs what it adds, whatever the screen already holds;
// a change that replaces elements has the index made again on the next
// look-up. Of two items of one name the index keeps the one found first.
//
// A copy shares the elements until either changes them (the change then
// copies them first), so that the state can be taken under its lock at the
// cost of a pointer and written without the lock. Each change gives the
// screen a new revision, unique among all screens: the same revision means
// the same elements.
#ifndef MMISIM_C_SCREEN_H
#define MMISIM_C_SCREEN_H

#include "C_Element.h"
#include "C_JsonNode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace mmisim {

class C_Screen
{
public:
    using Warnings = std::vector<std::string>;

    struct Limits
    {
        std::size_t depth = 256;       // levels of elements, the outermost being 1
        std::size_t elements = 10000;  // elements in all, items and those around them
    };

    C_Screen();
    // Shares `other`'s elements; they are copied by the first change of
    // either. Made under the state's lock, as every change is.
    C_Screen(const C_Screen& other);
    C_Screen& operator=(const C_Screen& other);

    void setLimits(const Limits& screenLimits) { limits = screenLimits; }

    // `data` is the JSON value of the request's "Data" member.
    Warnings build(const C_JsonNode& data);
    Warnings update(const C_JsonNode& data);
    Warnings add(const std::string& container, const C_JsonNode& data);
    Warnings set(const std::string& itemName, const C_JsonNode& data);
    void clear();

    const C_Element* find(const std::string& itemName) const;
    // The item to change in place (its attributes or text): a new revision.
    C_Element* findToChange(const std::string& itemName);
    bool empty() const { return roots().empty(); }
    std::size_t elementCount() const;
    const C_Element::List& roots() const { return shared->elements; }
    std::uint64_t revision() const { return version; }

    C_JsonNode toState() const;

private:
    struct Indexed
    {
        C_Element* element;
        std::size_t depth;
    };

    struct Elements
    {
        C_Element::List elements;
        bool frozen = false;  // shared with a copy: copied before a change
    };

    // The elements, this screen's own and unshared, about to change: a new
    // revision. Copying them drops the index, whose entries point into them.
    C_Element::List& own();
    // The indexed item of that name in elements of this screen's own.
    Indexed* ownItem(const std::string& itemName);

    static C_Element::List elementsOf(const C_JsonNode& data);
    // Indexes `element` and what it holds, `element` being at `depth`.
    void index(C_Element& element, std::size_t depth) const;
    void ensureIndex() const;
    void dropIndex() { indexValid = false; }
    // A warning when `elements`, put at `depth`, would go beyond a limit in
    // place of `replaced` elements; empty when they fit.
    std::string beyondLimits(const C_Element::List& elements, std::size_t depth, std::size_t replaced) const;

    std::shared_ptr<Elements> shared;
    std::uint64_t version;
    Limits limits;
    mutable std::unordered_map<std::string, Indexed> items;
    mutable std::size_t count = 0;
    mutable bool indexValid = true;
};

} // namespace mmisim

#endif
