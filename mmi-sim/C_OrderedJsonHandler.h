// A handler for POCO's JSON parser that builds a C_JsonNode, so that member
// order and repeated names survive (POCO's own Object sorts its keys and keeps
// only the last of two members of one name; the library's screen JSON
// repeats names for siblings that are not consecutive).
#ifndef MMISIM_C_ORDEREDJSONHANDLER_H
#define MMISIM_C_ORDEREDJSONHANDLER_H

#include "C_JsonNode.h"

#include <Poco/JSON/Handler.h>

#include <optional>
#include <string>
#include <vector>

namespace mmisim {

class C_OrderedJsonHandler : public Poco::JSON::Handler
{
public:
    // The tree of `text`; empty when it is not JSON. A text that is not UTF-8
    // is read as Latin-1 (hosts of the legacy line write Latin-1 bytes), and
    // `wasLatin1` (when given) tells so; the tree then holds UTF-8.
    static std::optional<C_JsonNode> parse(const std::string& text, bool* wasLatin1 = nullptr);

    void reset() override;
    void startObject() override;
    void endObject() override;
    void startArray() override;
    void endArray() override;
    void key(const std::string& k) override;
    void null() override;
    void value(int v) override;
    void value(unsigned v) override;
    void value(Poco::Int64 v) override;
    void value(Poco::UInt64 v) override;
    void value(const std::string& s) override;
    void value(double d) override;
    void value(bool b) override;

    const C_JsonNode& root() const { return top; }

private:
    // Puts `node` where the parser is: as the pending member of the open
    // object, as the next element of the open array, or as the root.
    C_JsonNode& place(C_JsonNode node);
    void scalar(const std::string& text, bool isString) { place(C_JsonNode::scalar(text, isString)); }

    C_JsonNode top;
    std::vector<C_JsonNode*> open;  // the objects and arrays being filled, innermost last
    std::string pendingKey;
};

} // namespace mmisim

#endif
