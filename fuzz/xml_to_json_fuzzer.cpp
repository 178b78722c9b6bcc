// Feeds arbitrary bytes, as an XML method document, to the manager's
// XML-to-JSON conversion. A refused document leaves the JSON text untouched;
// an accepted one gives a text that POCO's JSON parser accepts, and the same
// text when the document is moved by leading white space so that the
// parser's input blocks (4096 bytes) end elsewhere in it.
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQVZ_FUZZ=ON -DQVZ_BUILD_TESTS=OFF
//   cmake --build build-fuzz --target xml_to_json_fuzzer
//   build-fuzz/fuzz/xml_to_json_fuzzer -max_total_time=60 fuzz/corpus/xml_to_json_fuzzer
#include "C_XmlToJsonParser.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool convert(const std::string& xml, std::string& json)
{
    static const std::string untouched = "untouched";
    json = untouched;
    if (!C_XmlToJsonParser::parseXmlDataWithSAX(xml, json))
    {
        if (json != untouched)
            std::abort();
        return false;
    }
    Poco::JSON::Parser parser;
    parser.setDepth(json.size() + 1);  // no text nests deeper than it is long
    try
    {
        parser.parse(json);
    }
    catch (const Poco::Exception& e)
    {
        std::fprintf(stderr, "invalid JSON (%s): %s\n", e.displayText().c_str(), json.c_str());
        std::abort();
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string xml(reinterpret_cast<const char*>(data), size);
    std::string json;
    // White space may precede the root element, but not an XML declaration,
    // a byte order mark or a UTF-16 text.
    if (!convert(xml, json) || xml[0] != '<' || xml.compare(0, 5, "<?xml") == 0)
        return 0;
    // The first block then ends at an offset of the document chosen by its bytes.
    const std::size_t offset = (size * 2654435761u + data[size - 1]) % size;
    std::string moved;
    // (Moving may also let through a document that the parser's limit on
    // entity amplification refused, as it compares with the document's size.)
    if (convert(std::string(4096 - offset % 4096, ' ') + xml, moved) && moved != json)
    {
        std::fprintf(stderr, "moved by %zu bytes:\n%s\n%s\n", 4096 - offset % 4096, json.c_str(), moved.c_str());
        std::abort();
    }
    return 0;
}
