// Feeds arbitrary bytes, as the MMI server's item description, to POCO's JSON
// parser with the JSON-to-XML converter as its handler, the way the
// item-information request does. Whatever the parse gives, the text delivered
// is empty or well-formed XML (non-ASCII bytes are read as letters, since the
// converter leaves non-ASCII names to the parser's UTF-8 check).
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQVZ_FUZZ=ON -DQVZ_BUILD_TESTS=OFF
//   cmake --build build-fuzz --target json_to_xml_fuzzer
//   build-fuzz/fuzz/json_to_xml_fuzzer -max_total_time=60 fuzz/corpus/json_to_xml_fuzzer
#include "C_JsonToXmlConverter.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/SAXParser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    try
    {
        Poco::JSON::Parser parser(new C_JsonToXmlConverter(text));
        parser.parse(text);
    }
    catch (const Poco::Exception&)
    {
        // malformed JSON: the text holds what was built until then
    }
    if (text.empty())
        return 0;

    std::string ascii = text;
    for (char& c : ascii)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = 'x';
    Poco::XML::DefaultHandler ignore;
    Poco::XML::SAXParser xml;
    xml.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);  // "a:b" is an XML name
    xml.setContentHandler(&ignore);
    try
    {
        xml.parseString(ascii);
    }
    catch (const Poco::Exception& e)
    {
        std::fprintf(stderr, "not well-formed (%s): %s\n", e.displayText().c_str(), text.c_str());
        std::abort();
    }
    return 0;
}
