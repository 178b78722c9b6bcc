#include "JsonToXmlOracle.h"

#include "DomXmlWriter.h"

// The converter's own source compiled once more with DomXmlWriter as its
// writer: the writer's include guard keeps the library's writer out, and the
// converter is renamed so that both live in one program. Its log lines keep
// the library's locations, which are string literals.
#define C_XMLWRITER_H
#define C_XmlWriter qvzoracle::DomXmlWriter
#define C_JsonToXmlConverter DomJsonToXmlConverter
#include "C_JsonToXmlConverter.cpp"
#undef C_JsonToXmlConverter
#undef C_XmlWriter

namespace qvzoracle {

Conversion throughDom(const std::string& json)
{
    return convert<DomJsonToXmlConverter>(json);
}

} // namespace qvzoracle
