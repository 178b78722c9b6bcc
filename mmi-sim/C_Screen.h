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
#ifndef MMISIM_C_SCREEN_H
#define MMISIM_C_SCREEN_H

#include "C_Element.h"
#include "C_JsonNode.h"

#include <cstddef>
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

    C_Screen() = default;
    C_Screen(const C_Screen& other) : roots(other.roots), limits(other.limits) {}
    C_Screen& operator=(const C_Screen& other);

    void setLimits(const Limits& screenLimits) { limits = screenLimits; }

    // `data` is the JSON value of the request's "Data" member.
    Warnings build(const C_JsonNode& data);
    Warnings update(const C_JsonNode& data);
    Warnings add(const std::string& container, const C_JsonNode& data);
    Warnings set(const std::string& itemName, const C_JsonNode& data);
    void clear();

    C_Element* find(const std::string& itemName);
    const C_Element* find(const std::string& itemName) const;
    bool empty() const { return roots.empty(); }
    std::size_t elementCount() const;

    C_JsonNode toState() const;

    // Read only from outside: a change made to it directly is not indexed.
    C_Element::List roots;

private:
    struct Indexed
    {
        C_Element* element;
        std::size_t depth;
    };

    static C_Element::List elementsOf(const C_JsonNode& data);
    // Indexes `element` and what it holds, `element` being at `depth`.
    void index(C_Element& element, std::size_t depth) const;
    void ensureIndex() const;
    void dropIndex() { indexValid = false; }
    // A warning when `elements`, put at `depth`, would go beyond a limit in
    // place of `replaced` elements; empty when they fit.
    std::string beyondLimits(const C_Element::List& elements, std::size_t depth, std::size_t replaced) const;

    Limits limits;
    mutable std::unordered_map<std::string, Indexed> items;
    mutable std::size_t count = 0;
    mutable bool indexValid = true;
};

} // namespace mmisim

#endif
