#include "C_JsonToXmlConverter.h"
#include "C_XmlToJsonParser.h"
#include "JsonToXmlOracle.h"
#include "LogCapture.h"
#include "OracleTesting.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <random>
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

// Every scalar is written as the text POCO's Dynamic::Var gives for the value
// the parser hands over: integers of every width and sign, doubles in fixed
// and exponent forms, at the ends of their range and beyond.
TEST(JsonToXml, ScalarTextsAreThoseOfDynamicVar)
{
    const char* const scalars[] = {
        "0", "-0", "7", "-12", "2147483647", "2147483648", "-2147483649", "4294967296", "9223372036854775807",
        "-9223372036854775808", "9223372036854775808", "18446744073709551615", "18446744073709551616",
        "123456789012345678901234567890", "1.5", "12.5", "-2.5e-3", "0.1", "0.3", "1.0", "-0.0", "100.25",
        "123456789.123456789", "0.000001", "0.0000001", "1e5", "1E-5", "1E20", "1e15", "1e16", "1e17", "1e21",
        "2.5E+10", "-1e-7", "1.7976931348623157e308", "5e-324", "2.2250738585072014e-308", "3.141592653589793",
        "true", "false", "null", "\"s\""};
    for (const char* scalar : scalars)
    {
        const std::string member = std::string(R"({"a": {"v": )") + scalar + "}}";
        Poco::Dynamic::Var parsed;
        try
        {
            parsed = Poco::JSON::Parser().parse(member).extract<Poco::JSON::Object::Ptr>()->getObject("a")->get("v");
        }
        catch (const Poco::Exception&)
        {
            // a number out of every range is the parser's error either way
            EXPECT_THROW(toXml(member), Poco::Exception) << scalar;
            continue;
        }
        const std::string expected = parsed.isEmpty() ? "null" : parsed.convert<std::string>();
        EXPECT_EQ("<a v=\"" + expected + "\"/>", toXml(member)) << scalar;
    }
    // those texts, as they stand
    EXPECT_EQ(R"(<a a="1e+20" b="0.00001" c="-0.0025" d="123456789.12345679" e="5e-324" f="0" g="0" h="25000000000"/>)",
              toXml(R"({"a": {"a": 1E20, "b": 1E-5, "c": -2.5e-3, "d": 123456789.123456789, "e": 5e-324, "f": -0.0, )"
                    R"("g": 18446744073709551616, "h": 2.5E+10}})"));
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
        ASSERT_TRUE(C_XmlToJsonParser::parseXmlDataWithSAX(c.first, json)) << c.first;
        EXPECT_EQ(c.second, json);
        EXPECT_EQ(c.first, toXml(json)) << json;
    }
}

// The converter and the same converter over the DOM-based writer it had
// before: the same text, the same parse error and the same log lines.
::testing::AssertionResult convertsAsThroughDom(const std::string& json)
{
    const auto mine = qvztest::logged([&] { return qvzoracle::convert<C_JsonToXmlConverter>(json); });
    const auto dom = qvztest::logged([&] { return qvzoracle::throughDom(json); });
    if (mine.result == dom.result && mine.lines == dom.lines)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "json [" << json << "]\n dom  " << dom.result << "\n mine "
                                                 << mine.result;
    for (const std::string& line : dom.lines)
        failure << "\n dom  " << line;
    for (const std::string& line : mine.lines)
        failure << "\n mine " << line;
    return failure;
}

std::string nested(int depth, const std::string& inner)
{
    std::string json;
    for (int level = 0; level < depth; ++level)
        json += "{\"l" + std::to_string(level % 7) + "\": ";
    return json + inner + std::string(static_cast<std::size_t>(depth), '}');
}

TEST(JsonToXml, ConvertsAsThroughTheDomWriter)
{
    std::string longArray = R"({"a": {"n": [)";
    for (int i = 0; i < 5000; ++i)
        longArray += (i == 0 ? "" : ",") + std::string(R"({"i": )") + std::to_string(i) + R"(, "s": "<&>"})";
    longArray += "]}}";
    std::string longScalars = R"({"a": {"v": [)";
    for (int i = 0; i < 5000; ++i)
        longScalars += (i == 0 ? "" : ",") + std::to_string(i);
    longScalars += "]}}";

    const std::vector<std::string> inputs{
        // escapes, from the parser's escape sequences and as they stand
        R"({"a": {"s": "q\"<&>'\n\t\r\\\/ ]]> &amp;", "v": "\u007f"}})",
        R"({"a": {"t": "\b"}})", R"({"a": {"t": "\f"}})", R"({"a": {"u": "\u0000"}})", R"({"a": {"w": "\u001f"}})",
        R"({"a": {"s": "ok", "b": {"t": "\u0001"}}})",
        R"({"a": {"ok": "1", "later": {"x": "fine"}, "after": "\u0002"}})",
        "{\"a\": {\"s\": \"raw\x7f\", \"u\": \"\\u00e9\\u20ac\\ud83d\\ude00\\uffff\\ufffe\\u0800\", "
        "\"v\": \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"}}",
        // what is not UTF-8 stops the parse: the text holds what was built until then
        "{\"a\": {\"x\": \"1\", \"b\": {\"y\": \"\xc0\x80\"}}}",
        "{\"a\": {\"x\": \"1\", \"b\": {\"y\": \"\xed\xa0\x80\"}}}",
        "{\"a\": {\"x\": \"1\", \"b\": {\"y\": \"\xf4\x90\x80\x80\"}}}",
        "{\"a\": {\"x\": \"1\", \"b\": {\"y\": \"\xf8\x88\x80\x80\x80\"}}}",
        "{\"a\": {\"x\": \"1\", \"b\": {\"y\": \"\xfc\x84\x80\x80\x80\x80\"}}}",
        "{\"a\": {\"x\": \"1\", \"b\": {\"y\": \"z\x80\"}}}",
        "{\"a\": {\"x\": \"1\", \"b\": {\"y\": \"\xe2\x82\"}}}",
        "{\"a\": {\"x\": \"1\", \"b\": {\"y\": \"\xe2\x82",
        "{\"a\": {\"x\": \"1\", \"b\": {\"y\xff\": 1}}}",
        "{\"a\": {\"x\": \"1\", \"\xe0\x80\x80\": {}}}",
        R"({"a": {"x": "\ud800"}})", R"({"a": {"x": "\udc00"}})", R"({"a": {"x": "\ud800\u0041"}})",
        // keys: ':' anywhere, names beyond ASCII, keys that are no XML names, namespace attributes
        R"({"p:a": {":": 1, "a:b:c": 2, ":x": 3, "y:": 4, "xmlns": "u", "xmlns:p": "v", "\u00e9": {"\u20ac": 5}}})",
        R"({"a": {"x y": 1, "1x": 2, "-x": 3, ".x": 4, "x\"": 5, "x>": 6, "x\u0000": 7, "ok": 8, "b c": {"z": 1}, )"
        R"("d": {"in": 1}, "e/": [{"q": 1}]}})",
        R"({"1a": {"x": 1}, "b": {"y": 2}})",
        R"({"x\u00e9": {"\u00e9": 1, "e": 2, "E": 3, "_": 4, "Z": 5, ":": 6, "a0": 7, "a-": 8, "a.": 9}})",
        // repeated keys: a value set again, an object key twice, arrays under one key
        R"({"a": {"x": 1, "y": 2, "x": 3, "b": {"x": 1}, "b": {"x": 2}, "l": [{"i": 1}], "l": [{"i": 2}]}})",
        R"({"a": {"l": [{"l": [{"l": {"x": 1}}]}, {"l": 2}]}})",
        // numbers, booleans, nulls
        R"({"a": {"i": 0, "n": -0, "b": 9223372036854775807, "c": -9223372036854775808, "d": 18446744073709551615, )"
        R"("e": 18446744073709551616, "f": 1e5, "g": 1E-5, "h": -0.0, "j": 0.1, "k": 1.7976931348623157e308, )"
        R"("m": 5e-324, "o": 123456789012345678901234567890, "t": true, "u": false, "v": null, "w": [null, true]}})",
        R"({"a": {"x": 1e999}})",
        // arrays of arrays, mixed, empty
        R"({"a": {"m": [[1, [2, {"x": 1}]], {}, [], [[]], "s", null, {"y": [{"z": 1}]}]}})",
        R"({"a": {"e": [], "o": {}, "n": [{}, {}]}})",
        // roots: none, several, scalars first, arrays and scalars outside
        R"({"k": 1, "l": [1, {"x": 1}], "a": {"x": 1}, "b": {"y": 2}})",
        R"([{"a": {"x": 1}}, {"b": 1}])", R"("text")", "17", "null", "{}", "[]",
        // malformed JSON after part of the document
        R"({"a": {"x": 1, "b": {"y": 2}, )", R"({"a": {"x": 1, "b": {"y": 2 "z": 3}}})", R"({"a": {"x": 1} "b": {}})",
        R"({"a": {"x": 1}})" "   trailing", R"({"a": {"x": tru}})", "{\"a\": {\"x\": \"unescaped\tcontrol\"}}",
        // long arrays and deep nesting
        longArray, longScalars, nested(300, R"({"x": "deep"})"), nested(300, R"([{"x": 1}])"),
    };
    for (const std::string& json : inputs)
        EXPECT_TRUE(convertsAsThroughDom(json));
}

// Random JSON documents, seeded: keys with odd bytes, ':' and non-names, some
// repeated; strings with every escape, control characters and, now and then,
// bytes that are not UTF-8; numbers, booleans, nulls, long arrays and deep
// nesting; and now and then a document cut short.
class RandomJson
{
public:
    explicit RandomJson(unsigned seed) : random(seed) {}

    std::string document()
    {
        values = 0;
        notUtf8Left = pick(8) == 0 ? 1 : 0;
        controlsLeft = pick(5) == 0 ? 1 : 0;
        std::string json = "{";
        for (int n = pick(3); n > 0; --n)
            json += key() + ": " + scalar() + ", ";
        json += key() + ": " + object(0);
        for (int n = pick(3); n > 0; --n)
            json += ", " + key() + ": " + value(1);
        json += "}";
        if (pick(20) == 0)
            json.resize(static_cast<std::size_t>(pick(static_cast<int>(json.size()) + 1)));
        return json;
    }

private:
    int pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

    std::string text(const std::vector<const char*>& pieces, int most)
    {
        std::string json = "\"";
        for (int n = pick(most + 1); n > 0; --n)
            json += pieces[pick(static_cast<int>(pieces.size()))];
        if (notUtf8Left > 0 && pick(30) == 0)
        {
            --notUtf8Left;
            json += notUtf8[pick(static_cast<int>(notUtf8.size()))];
        }
        return json + "\"";
    }

    std::string key()
    {
        static const std::vector<const char*> common{"a", "b", "Name", "x", "items", "p:q"};
        if (pick(2) == 0)
            return "\"" + std::string(common[pick(static_cast<int>(common.size()))]) + "\"";
        static const std::vector<const char*> pieces{"k", "Z", "_", ":", "-", ".", "9", "\\u00e9", "\xc3\xa9", " ", "<",
                                                     ">", "&", "=", "/", "\\\"", "\\u0000", "\\t", "\\ud83d\\ude00"};
        return text(pieces, 4);
    }

    std::string scalar()
    {
        static const std::vector<const char*> numbers{"0",    "-0",      "7",    "-12", "9223372036854775807",
                                                      "1.5",  "-2.5e-3", "1E20", "0.1", "18446744073709551615"};
        static const std::vector<const char*> pieces{
            "plain", " ", "&", "<", ">", "'", "\\\"", "\\\\", "\\/", "\\n", "\\r", "\\t", "\\u007f", "\\u00e9",
            "\\u20ac", "\\ud83d\\ude00", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "]]>", "&amp;", "\x7f"};
        switch (pick(6))
        {
        case 0: return numbers[pick(static_cast<int>(numbers.size()))];
        case 1: return pick(2) == 0 ? "true" : "false";
        case 2: return "null";
        default:
            if (controlsLeft > 0 && pick(30) == 0)
            {
                --controlsLeft;
                return text(controls, 2);
            }
            return text(pieces, 5);
        }
    }

    std::string value(int depth)
    {
        // a few hundred values at the most; long arrays only early on
        const int kind = ++values > 400 ? 0 : pick(depth > 12 ? 3 : 6);
        if (kind < 3)
            return scalar();
        return kind < 5 ? object(depth + 1) : array(depth + 1);
    }

    std::string object(int depth)
    {
        std::string json = "{";
        for (int n = pick(6); n > 0; --n)
            json += key() + ": " + value(depth) + (n > 1 ? ", " : "");
        return json + "}";
    }

    std::string array(int depth)
    {
        const int length = values < 20 && pick(10) == 0 ? 300 : pick(5);
        std::string json = "[";
        for (int n = 0; n < length; ++n)
            json += (n > 0 ? ", " : "") + (pick(3) == 0 || values > 400 ? value(depth) : object(depth));
        return json + "]";
    }

    std::mt19937 random;
    int values = 0;       // in the document so far
    int notUtf8Left = 0;  // texts that are not UTF-8 still to come in the document
    int controlsLeft = 0; // texts with control characters XML cannot carry, still to come
    const std::vector<const char*> controls{"\\b", "\\f", "\\u0001", "\\u001f", "\\u0000", "ok"};
    const std::vector<const char*> notUtf8{"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
                                           "\x80",     "\xe2\x82",     "\xff",             "\xc3"};
};

TEST(JsonToXml, RandomDocumentsConvertAsThroughTheDomWriter)
{
    RandomJson generator(20261223);
    int failures = 0;
    int written = 0;
    int failedParses = 0;
    int writerErrors = 0;
    for (int n = 0; n < 3000 && failures < 3; ++n)
    {
        const std::string json = generator.document();
        const ::testing::AssertionResult same = convertsAsThroughDom(json);
        if (!same)
        {
            ++failures;
            ADD_FAILURE() << "document " << n << ": " << same.message();
        }
        const auto dom = qvztest::logged([&] { return qvzoracle::throughDom(json); });
        written += dom.result.text.empty() ? 0 : 1;
        failedParses += dom.result.error.empty() ? 0 : 1;
        writerErrors += dom.lines.empty() ? 0 : 1;
    }
    // the documents reach every kind of outcome
    EXPECT_GT(written, 1500);
    EXPECT_GT(failedParses, 200);
    EXPECT_GT(writerErrors, 1000);
}

} // namespace
