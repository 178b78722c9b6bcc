// The content of one window: the elements of the last BUILDSCREEN and what
// later requests changed. Each change returns the warnings a person should
// see (unknown items and containers); an empty list means it went as asked.
#ifndef MMISIM_C_SCREEN_H
#define MMISIM_C_SCREEN_H

#include "C_Element.h"
#include "C_JsonNode.h"

#include <string>
#include <vector>

namespace mmisim {

class C_Screen
{
public:
    using Warnings = std::vector<std::string>;

    // `data` is the JSON value of the request's "Data" member.
    Warnings build(const C_JsonNode& data);
    Warnings update(const C_JsonNode& data);
    Warnings add(const std::string& container, const C_JsonNode& data);
    Warnings set(const std::string& itemName, const C_JsonNode& data);
    void clear() { roots.clear(); }

    C_Element* find(const std::string& itemName);
    const C_Element* find(const std::string& itemName) const;
    bool empty() const { return roots.empty(); }

    C_JsonNode toState() const;

    std::vector<C_Element> roots;

private:
    static std::vector<C_Element> elementsOf(const C_JsonNode& data);
};

} // namespace mmisim

#endif
