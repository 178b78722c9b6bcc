// Any input: the translation never crashes, leaves a document without keys
// byte for byte as it was, turns a well-formed document into a well-formed
// one and refuses the others; reading it as a dictionary never crashes.
#include "LexorXml.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const lexor::Entries& dictionary()
{
    static const lexor::Entries entries = {
        {"@A", "plain"},
        {"@B", "<&>\"' \t\r\n]]>"},
        {"@C", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // e acute, euro sign, an emoji
        {"@", ""},
    };
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* xml = input.c_str();  // the library sees texts up to their first NUL
    const std::size_t length = std::char_traits<char>::length(xml);

    const lexor::Lookup none = [](const std::string&) -> const std::string* { return nullptr; };
    const lexor::Lookup some = [](const std::string& key) -> const std::string* {
        const auto found = dictionary().find(key);
        return found != dictionary().end() ? &found->second : nullptr;
    };

    std::string unchanged;
    const bool wellFormed = lexor::translateDocument(xml, length, none, unchanged, nullptr);
    if (wellFormed && unchanged != std::string(xml, length))
        std::abort();

    std::string translated;
    std::vector<std::string> missing;
    if (lexor::translateDocument(xml, length, some, translated, &missing) != wellFormed)
        std::abort();
    std::string again;
    if (wellFormed && !lexor::translateDocument(translated.c_str(), translated.size(), none, again, nullptr))
        std::abort();

    lexor::Entries entries;
    std::string error;
    lexor::parseDictionary(input, entries, error);
    return 0;
}
