// Feeds arbitrary bytes, as the MMI server's item description, to POCO's JSON
// parser with the JSON-to-XML converter as its handler, the way the
// item-information request does. The text delivered, the parse's error and
// the lines logged are those of the same converter over the DOM-based writer
// it had before (tests/support/oracle); and the text is empty or well-formed
// XML (non-ASCII bytes are read as letters, since the converter leaves
// non-ASCII names to the parser's UTF-8 check).
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQVZ_FUZZ=ON -DQVZ_BUILD_TESTS=OFF
//   cmake --build build-fuzz --target json_to_xml_fuzzer
//   build-fuzz/fuzz/json_to_xml_fuzzer -max_total_time=60 fuzz/corpus/json_to_xml_fuzzer
#include "C_JsonToXmlConverter.h"
#include "JsonToXmlOracle.h"
#include "LogCapture.h"

#include <Poco/Exception.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/SAXParser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Outcome
{
    qvzoracle::Conversion conversion;
    std::vector<std::string> lines; // "LEVEL|message|location"
};

template <class Convert>
Outcome logged(Convert&& convert)
{
    qvztest::LogCapture log;
    Outcome outcome{convert(), {}};
    for (const qvztest::LogLine& line : log.lines())
        outcome.lines.push_back(line.text() + "|" + line.location);
    return outcome;
}

void report(const char* side, const Outcome& outcome)
{
    std::fprintf(stderr, "%s text [%s] error [%s]\n", side, outcome.conversion.text.c_str(),
                 outcome.conversion.error.c_str());
    for (const std::string& line : outcome.lines)
        std::fprintf(stderr, "%s %s\n", side, line.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string json(reinterpret_cast<const char*>(data), size);
    const Outcome mine = logged([&] { return qvzoracle::convert<C_JsonToXmlConverter>(json); });
    const Outcome dom = logged([&] { return qvzoracle::throughDom(json); });
    if (!(mine.conversion == dom.conversion) || mine.lines != dom.lines)
    {
        std::fprintf(stderr, "not as through the DOM writer: %s\n", json.c_str());
        report("dom ", dom);
        report("mine", mine);
        std::abort();
    }
    if (mine.conversion.text.empty())
        return 0;

    std::string ascii = mine.conversion.text;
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
        std::fprintf(stderr, "not well-formed (%s): %s\n", e.displayText().c_str(), mine.conversion.text.c_str());
        std::abort();
    }
    return 0;
}
