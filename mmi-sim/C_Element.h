// One element of a window's screen, read back from the JSON into which the
// library converts the host's screen XML: its element name (the type), its
// attributes in order, its text and its child elements. An element with a
// "name" attribute is an item.
//
// The JSON forms read (the library's converter writes nothing else):
//   "label": "Hi"                          <label>Hi</label>
//   "label": {}                            <label/>
//   "label": {"name":"L","text": "Hi"}     <label name="L">Hi</label> (or text="Hi")
//   "row": [{...},{...}]                   two consecutive <row> siblings
//   "panel": {"name":"P","button": {...}}  a child element
// A member named "text" is the element's text when another scalar member
// (an attribute) stands beside it; alone it is taken as an attribute.
//
// Children are kept in a list, so that an element keeps its address while
// siblings are added beside it (a screen indexes its items by address).
// Walks over the tree are iterative; what still recurses (copying,
// destruction, item information) is bounded by the depth a screen may have.
#ifndef MMISIM_C_ELEMENT_H
#define MMISIM_C_ELEMENT_H

#include "C_JsonNode.h"

#include <list>
#include <string>
#include <utility>
#include <vector>

namespace mmisim {

class C_Element
{
public:
    // The elements that the member `name` with `value` stands for (several
    // for an array) appended to `out`.
    using List = std::list<C_Element>;

    static void fromMember(const std::string& name, const C_JsonNode& value, List& out);
    // The elements of every member of `object`, in order.
    static List fromMembers(const C_JsonNode& object);

    std::string type;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    bool hasText = false;
    List children;

    bool isItem() const { return hasAttribute("name"); }
    std::string name() const { return attribute("name"); }
    bool hasAttribute(const std::string& key) const;
    std::string attribute(const std::string& key) const;
    void setAttribute(const std::string& key, const std::string& value);

    // What the page shows as the element's text and what typing into an
    // edit changes: its element text when it has one, else its "text"
    // attribute.
    std::string shownText() const;
    void setShownText(const std::string& value);

    // Takes what an update describes: attributes set one by one, text and
    // children replaced when the update has any.
    void merge(const C_Element& update);

    // The levels of this element and its descendants (1 for a leaf) and how
    // many elements they are.
    std::size_t depth() const;
    std::size_t size() const;

    // The answer body of an item-information request: {"<type>": {scalars,
    // then children}}. Scalars come first because the library's converter
    // drops a scalar written after a nested object.
    C_JsonNode itemInfo() const;
    // The element as the page and the state endpoint show it.
    C_JsonNode toState() const;

private:
    C_JsonNode infoBody() const;
};

} // namespace mmisim

#endif
