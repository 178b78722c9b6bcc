#include "C_JsonToXmlConverter.h"
#include "I_CommunicationMngr.h"
#include "LogCapture.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The item-information calling sequence: the converter writes into the very
// string that holds the JSON text once the parser has let it go.
std::string toXml(const std::string& json)
{
    std::string text = json;
    {
        Poco::JSON::Parser parser(new C_JsonToXmlConverter(text));
        parser.parse(text);
    }
    return text;
}

struct Case
{
    const char* json;
    const char* xml;
};

void expectConversions(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(c.xml, toXml(c.json)) << c.json;
}

TEST(JsonToXml, ExampleAndRules)
{
    expectConversions({
        {R"({"ItemInfo": {"Name": "Btn1", "Visible": true, "Value": null, "Pos": {"x": 10, "y": 20}, "Label": "OK"}})",
         R"(<ItemInfo Name="Btn1" Value="null" Visible="true"><Pos x="10" y="20"/></ItemInfo>)"},
        {R"({"a": {"b": {"c": 1}}})", R"(<a><b c="1"/></a>)"},
        {R"({"a": {"b": {"x": 1}, "c": {"y": 2}}})", R"(<a><b x="1"/><c y="2"/></a>)"},
        {R"({"a": {"items": [{"x": 1}, {"x": 2}]}})", R"(<a><items x="1"/><items x="2"/></a>)"},
        {R"({"a": {"items": [{"sub": {"y": 1}}]}})", R"(<a><items><sub y="1"/></items></a>)"},
        {R"({"a": {"ids": [1, 2, 3]}})", R"(<a ids="3"/>)"},
        {R"({"a": {"x": "1"}, "b": {"y": 2}})", R"(<a x="1"/>)"},
        {R"({"k": 1})", ""},
        {R"([{"a": 1}])", ""},
        {R"({"a": {}})", "<a/>"},
    });
}

TEST(JsonToXml, EdgesOfTheRules)
{
    expectConversions({
        // scalars after a nested object are not written, nor after an array of objects ...
        {R"({"a": {"x": 1, "b": {}, "y": 2}})", R"(<a x="1"><b/></a>)"},
        {R"({"a": {"l": [{"v": 1}], "y": 2}})", R"(<a><l v="1"/></a>)"},
        {R"({"a": {"items": [{"sub": {"y": 1}, "z": 2}]}})", R"(<a><items><sub y="1"/></items></a>)"},
        // ... but an array of scalars leaves the element current
        {R"({"a": {"ids": [1, 2], "y": 2}})", R"(<a ids="2" y="2"/>)"},
        // scalar members of the outermost object are dropped
        {R"({"n": 1, "a": {"x": 1}, "m": 2})", R"(<a x="1"/>)"},
        // an empty key leaves the previous one current; a repeated key keeps the later value
        {R"({"a": {"x": 1, "": 2}})", R"(<a x="2"/>)"},
        {R"({"a": {"x": 1, "x": 2}})", R"(<a x="2"/>)"},
        // mixed arrays and arrays of arrays follow the same rules
        {R"({"a": {"m": [1, {"x": 1}, 2]}})", R"(<a m="1"><m x="1"/></a>)"},
        // (an array takes the key current when it starts, the last one used)
        {R"({"a": {"g": [[{"x": 1}], [{"x": 2}]]}})", R"(<a><g x="1"/><x x="2"/></a>)"},
        {R"({"a": [{"x": 1}]})", ""},
        // names: letters beyond ASCII, digits, '-', '.', ':'
        {R"({"\u00e9l-1.x:y": {"_a": 1}})", "<\xc3\xa9l-1.x:y _a=\"1\"/>"},
    });
}

TEST(JsonToXml, ValueTexts)
{
    // POCO's parser hands every integer to value(Int64), and those above
    // INT64_MAX to value(UInt64).
    EXPECT_EQ(R"(<a d="1.5" e="1" f="false" i="-9223372036854775808" n="null" t="true" u="18446744073709551615" )"
              R"(z="0"/>)",
              toXml(R"({"a": {"i": -9223372036854775808, "u": 18446744073709551615, "d": 1.5, "e": 1.0, )"
                    R"("t": true, "f": false, "n": null, "z": -0}})"));
    // escape sequences are decoded by the parser, special characters escaped by the writer
    EXPECT_EQ("<a s=\"q&quot;&lt;&amp;&gt;'&#xA;&#x9;\\/\" u=\"\xe2\x82\xac\"/>",
              toXml(R"({"a": {"s": "q\"<&>'\n\t\\\/", "u": "\u20ac"}})"));
}

// A key that is not an XML name would change the structure of the text.
TEST(JsonToXml, KeysThatAreNoXmlNamesAreRefused)
{
    const std::string invalid = "DOMException: An invalid character is specified";
    qvztest::LogCapture log;
    EXPECT_EQ("", toXml(R"({"a b": {"x": 1}})"));
    EXPECT_TRUE(log.has("ERROR|Error while creating XML Element: " + invalid));

    log.clear();
    EXPECT_EQ(R"(<a ok="2"><b/></a>)", toXml(R"({"a": {"x y": 1, "1x": 1, "x\"/><z": 1, "ok": 2, "b": {}, )"
                                             R"("c/><d": {}}})"));
    EXPECT_EQ(3u, log.count("ERROR|Error while setting XML Attribute: " + invalid));
    EXPECT_EQ(1u, log.count("ERROR|Error while creating XML Element: " + invalid));
}

TEST(JsonToXml, TextIsDeliveredWhenTheLastHandleGoes)
{
    const std::string json = R"({"a": {"x": 1}})";
    std::string text = json;
    Poco::JSON::Handler::Ptr converter(new C_JsonToXmlConverter(text));
    {
        Poco::JSON::Parser parser(converter);
        parser.parse(text);
    }
    EXPECT_EQ(json, text);
    converter = nullptr;
    EXPECT_EQ(R"(<a x="1"/>)", text);
}

TEST(JsonToXml, MalformedJsonIsThrownToTheCaller)
{
    for (const char* json : {R"({"a": {"x": 1})", R"({"a" 1})", "{\"a\": \"\xff\"}", R"({"a": 1e999})", ""})
        EXPECT_THROW(toXml(json), Poco::Exception) << json;
}

// A character that XML cannot carry makes the whole document unwritable.
TEST(JsonToXml, ValueThatXmlCannotCarryLeavesNoDocument)
{
    qvztest::LogCapture log;
    EXPECT_EQ("", toXml(R"({"a": {"x": "\u0001"}})"));
    EXPECT_TRUE(log.has("ERROR|XML Exception: Invalid character token."));
}

// An item description that went to JSON for the message trace comes back as
// the same XML.
TEST(JsonToXml, ItemDescriptionRoundTrip)
{
    const std::pair<std::string, std::string> cases[] = {
        {R"(<ItemInfo Name="Btn1" Value="null" Visible="true"><Pos x="10" y="20"/></ItemInfo>)",
         R"({"ItemInfo": {"Name":"Btn1","Value":"null","Visible":"true","Pos": {"x":"10","y":"20"}}})"},
        {R"(<a><items x="1"/><items x="2"/><b/></a>)", R"({"a": {"items":[{"x":"1"},{"x":"2"}],"b": {}}})"},
        {"<a s=\"q&quot;&lt;&amp;&gt;'&#x9;\\\" t=\"\xe2\x82\xac\"/>",
         "{\"a\": {\"s\":\"q\\\"<&>'\\t\\\\\",\"t\":\"\xe2\x82\xac\"}}"},
    };
    for (const auto& c : cases)
    {
        std::string json;
        ASSERT_TRUE(I_CommunicationMngr::parseXmlDataWithSAX(c.first, json)) << c.first;
        EXPECT_EQ(c.second, json);
        EXPECT_EQ(c.first, toXml(json)) << json;
    }
}

} // namespace
