// Handler for POCO's JSON parser that turns the MMI server's item description
// into XML: an object-valued member becomes an element named after its key, a
// scalar member an attribute of the element of its object, and the objects of
// an array repeated elements named after the array's key.
//   {"ItemInfo": {"Name": "Btn1", "Pos": {"x": 10}}}
//   gives <ItemInfo Name="Btn1"><Pos x="10"/></ItemInfo>
// Only the first object-valued member of the outermost object becomes the
// document; scalar members after a nested object or array are not written.
//
// The XML text is delivered into the caller's string when the converter is
// destroyed, that is when the parser and every other handle have let it go:
//     std::string text = answer;  // the JSON text
//     {
//         Poco::JSON::Parser parser(new C_JsonToXmlConverter(text));
//         parser.parse(text);  // throws Poco::Exception on malformed JSON
//     }
//     // text now holds the XML (empty when no element was made)
// The string may be the parsed text itself: it is written only at the end.
// When the parse throws, the string receives what was built until then.
#ifndef C_JSONTOXMLCONVERTER_H
#define C_JSONTOXMLCONVERTER_H

#include "C_XmlWriter.h"

#include <Poco/JSON/Handler.h>

#include <string>
#include <vector>

class C_JsonToXmlConverter : public Poco::JSON::Handler
{
public:
    explicit C_JsonToXmlConverter(std::string& xmlDestination);
    ~C_JsonToXmlConverter() override;

    C_JsonToXmlConverter(const C_JsonToXmlConverter&) = delete;
    C_JsonToXmlConverter& operator=(const C_JsonToXmlConverter&) = delete;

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
    void value(const std::string& v) override;
    void value(double d) override;
    void value(bool b) override;

private:
    // The text of a scalar, as POCO's Dynamic::Var gives it.
    struct Null
    {
    };
    static std::string text(Null);
    static std::string text(bool b);
    static const std::string& text(const std::string& v);
    template <class Number>
    static std::string text(Number v);
    // A scalar member: an attribute of the current element named after the
    // current key.
    template <class Value>
    void setValue(const Value& value);
    bool inArray() const;

    std::string& destination;
    C_XmlWriter writer;  // declared before the element handles below, so that none outlives it
    bool rootSet;
    C_XmlWriter::ElementPtr currentElement;
    std::string currentKey;
    std::vector<C_XmlWriter::ElementPtr> elementStack;  // back: the parent of the current level
    std::vector<bool> arrayFlags;                       // back: true while any array is open
    std::vector<std::string> arrayNames;                // per open array, the key it started under
    std::vector<int> arrayObjectDepths;                 // per open array, objects open in its element
};

#endif
