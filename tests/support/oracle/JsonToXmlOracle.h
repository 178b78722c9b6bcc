// The item-information conversion twice: by the library's converter, and by
// the same converter's code over DomXmlWriter, the DOM-based writer it had
// before. Both run as the item-information request runs them: the XML lands
// in the very string that holds the JSON text.
//     EXPECT_EQ(qvzoracle::throughDom(json), qvzoracle::convert<C_JsonToXmlConverter>(json));
#ifndef QVZ_ORACLE_JSONTOXMLORACLE_H
#define QVZ_ORACLE_JSONTOXMLORACLE_H

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <ostream>
#include <string>

namespace qvzoracle {

struct Conversion
{
    std::string text;  // what the converter delivered, also after a failed parse
    std::string error; // the parse's exception, empty when it succeeded

    bool operator==(const Conversion& other) const { return text == other.text && error == other.error; }
    friend std::ostream& operator<<(std::ostream& out, const Conversion& conversion)
    {
        return out << "text [" << conversion.text << "] error [" << conversion.error << "]";
    }
};

template <class Converter>
Conversion convert(const std::string& json)
{
    Conversion result{json, std::string()};
    try
    {
        Poco::JSON::Parser parser(new Converter(result.text));
        parser.parse(result.text);
    }
    catch (const Poco::Exception& e)
    {
        result.error = e.displayText();
    }
    return result;
}

Conversion throughDom(const std::string& json);

} // namespace qvzoracle

#endif
