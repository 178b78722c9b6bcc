// A JSON value that keeps what a tree of Poco::JSON::Object loses: the order
// of an object's members and members that repeat a name. Every scalar is
// kept as its text; `quoted` tells a string from a number, a boolean or null.
#ifndef MMISIM_C_JSONNODE_H
#define MMISIM_C_JSONNODE_H

#include <string>
#include <utility>
#include <vector>

namespace mmisim {

class C_JsonNode
{
public:
    enum class Kind
    {
        Scalar,
        Object,
        Array
    };

    static C_JsonNode scalar(std::string text, bool isString = true);
    static C_JsonNode object();
    static C_JsonNode array();

    Kind kind = Kind::Scalar;
    std::string text;    // of a scalar: the string itself, or "12", "true", "null"
    bool quoted = true;  // of a scalar: it was a JSON string
    std::vector<std::pair<std::string, C_JsonNode>> members;  // of an object, in order, repeats kept
    std::vector<C_JsonNode> elements;                          // of an array

    bool isObject() const { return kind == Kind::Object; }
    bool isArray() const { return kind == Kind::Array; }
    bool isScalar() const { return kind == Kind::Scalar; }

    // The first member of that name; null when there is none.
    const C_JsonNode* member(const std::string& name) const;
    // The text of a scalar member; empty when absent or not a scalar.
    std::string memberText(const std::string& name) const;

    C_JsonNode& add(const std::string& name, C_JsonNode value);
    C_JsonNode& add(const std::string& name, const std::string& value) { return add(name, scalar(value)); }
    C_JsonNode& push(C_JsonNode value);

    // Compact JSON text; bytes of 0x80 and above are written unchanged.
    std::string toJson() const;
    void appendJson(std::string& out) const;

    // `text` as a JSON string, quotation marks included.
    static std::string quote(const std::string& text);
};

} // namespace mmisim

#endif
