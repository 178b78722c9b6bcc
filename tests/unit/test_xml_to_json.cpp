#include "C_XmlToJsonParser.h"
#include "LogCapture.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct Case
{
    const char* xml;
    const char* json;
};

void expectConversions(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        std::string json;
        EXPECT_TRUE(C_XmlToJsonParser::parseXmlDataWithSAX(c.xml, json)) << c.xml;
        EXPECT_EQ(c.json, json) << c.xml;
    }
}

const char* const kWorkedExample =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><method><name>SETITEM</name><appId>Main</appId><WndId>2</WndId>"
    "<ItemName>Status</ItemName><Data><list kind=\"A\"><entry id=\"1\">first</entry><entry id=\"2\"/>"
    "<entry id=\"3\">say \"hi\"</entry></list><note/></Data></method>";
const char* const kWorkedExampleJson =
    "{\"method\": {\"name\": \"SETITEM\",\"appId\": \"Main\",\"WndId\": \"2\",\"ItemName\": \"Status\",\"Data\": "
    "{\"list\": {\"kind\":\"A\",\"entry\":[{\"id\":\"1\",\"text\": \"first\"},{\"id\":\"2\"},{\"id\":\"3\",\"text\": "
    "\"say \\\"hi\\\"\"}]},\"note\": {}}}}";

TEST(XmlToJson, WorkedExampleAndRules)
{
    expectConversions({
        {kWorkedExample, kWorkedExampleJson},
        {"<a/>", "{\"a\": {}}"},
        {"<a>hi</a>", "{\"a\": \"hi\"}"},
        {"<a x=\"1\">hi</a>", "{\"a\": {\"x\":\"1\",\"text\": \"hi\"}}"},
        {"<r><i>1</i><i>2</i><j/><j/></r>", "{\"r\": {\"i\":[\"1\",\"2\"],\"j\":[{},{}]}}"},
        {"<r x=\"1\"><i/><i/></r>", "{\"r\": {\"x\":\"1\",\"i\":[{},{}]}}"},
        {"<r><i>1</i><k/><i>2</i></r>", "{\"r\": {\"i\": \"1\",\"k\": {},\"i\": \"2\"}}"},
        {"<a><a/></a>", "{\"a\": {\"a\": {}}}"},
        {"<r v=\"a&#xA;b&#x9;c\\d\"/>", "{\"r\": {\"v\":\"a<br/>b\\tc\\\\d\"}}"},
        {"<root/>", "{\"root\": {}}"},
        // three or more: "[" once, "]" once
        {"<r><i/><i/><i/><i>x</i></r>", "{\"r\": {\"i\":[{},{},{},\"x\"]}}"},
        // an array closed by the end of its parent, then the parent repeated
        {"<r><a><b/><b/></a><a/></r>", "{\"r\": {\"a\":[{\"b\":[{},{}]},{}]}}"},
        {"<a text=\"t\">x</a>", "{\"a\": {\"text\":\"t\",\"text\": \"x\"}}"},
        // names reach the handler without prefixes; xmlns attributes are not reported
        {"<p:a xmlns:p=\"urn:p\" p:x=\"1\"><p:b/></p:a>", "{\"a\": {\"x\":\"1\",\"b\": {}}}"},
        // comments and processing instructions leave no trace, also between siblings
        {"<r><!-- c --><i/><?pi data?><i/></r>", "{\"r\": {\"i\":[{},{}]}}"},
        {"<a><![CDATA[x < y]]></a>", "{\"a\": \"x < y\"}"},
        // bytes above 127 pass unchanged; a Latin-1 document arrives as UTF-8
        {"<a t=\"\xc3\xa9\">\xc3\xbc/\x7f</a>", "{\"a\": {\"t\":\"\xc3\xa9\",\"text\": \"\xc3\xbc/\x7f\"}}"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>", "{\"a\": \"\xc3\xa9\"}"},
    });
}

TEST(XmlToJson, EachPieceOfTextLosesItsLeadingWhiteSpace)
{
    expectConversions({
        {"<a>  word  </a>", "{\"a\": \"word  \"}"},
        // the parser delivers entity and character references as pieces of their own
        {"<a>a &amp; b</a>", "{\"a\": \"a &b\"}"},
        {"<a>x&#65;y &lt; z</a>", "{\"a\": \"xAy <z\"}"},
        {"<a>x&#32;y</a>", "{\"a\": \"xy\"}"},
        // and every line end
        {"<a>line one\nline two</a>", "{\"a\": \"line oneline two\"}"},
        {"<a>one\r\n   two</a>", "{\"a\": \"onetwo\"}"},
        {"<a x=\"1\">\n  t\n</a>", "{\"a\": {\"x\":\"1\",\"text\": \"t\"}}"},
        {"<a>   </a>", "{\"a\": {}}"},
        // a line end inside an attribute value is inside the value
        {"<r v=\"a&#xA;b\" w=\"a&amp;#xA;b\"/>", "{\"r\": {\"v\":\"a<br/>b\",\"w\":\"a<br/>b\"}}"},
    });
}

TEST(XmlToJson, IndentedDocumentConvertsLikeOneLine)
{
    const std::string indented = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<method>\n"
                                 "  <name>SETITEM</name>\n"
                                 "\t<appId>Main</appId>\r\n"
                                 "  <WndId>2</WndId>\n"
                                 "  <ItemName>Status</ItemName>\n"
                                 "  <Data>\n"
                                 "    <list kind=\"A\">\n"
                                 "      <entry id=\"1\">first</entry>\n"
                                 "      <entry id=\"2\"/>\n"
                                 "      <entry id=\"3\">say \"hi\"</entry>\n"
                                 "    </list>\n"
                                 "    <note/>\n"
                                 "  </Data>\n"
                                 "</method>\n";
    expectConversions({{indented.c_str(), kWorkedExampleJson}});
}

// The parser reads its input in blocks of 4096 bytes and splits text where a
// block ends, wherever that is: inside a run, or just before or after a line
// end, a reference, a comment or a CDATA mark. Every document here converts
// the same wherever the end of a block falls in it.
TEST(XmlToJson, ConversionDoesNotDependOnWhereTheParsersInputBlocksEnd)
{
    struct Shifted
    {
        std::string prolog;  // what must stay at the start; blanks may follow it
        std::string body;
        std::string json;
    };
    const std::string spaces(5000, ' ');
    const std::string latin1Run(1030, 'l');  // more than one conversion buffer of the parser
    const Shifted cases[] = {
        // white space before a CDATA section's end, once found by the fuzzer
        {"", "<p:a xmlns:p=\"urn:p\" p:x=\"1\">-- c --><?pi d?>\ndIod><![CDATA[ c ]]></p:a>",
         "{\"a\": {\"x\":\"1\",\"text\": \"-- c -->dIod>c \"}}"},
        // white space on both sides of comments, CDATA marks and processing instructions
        {"", "<a>x <!-- c --> y <![CDATA[ z ]]> w <?pi d?> v </a>", "{\"a\": \"x y z w v \"}"},
        {"", "<a>x<![CDATA[  ]]>  <![CDATA[]]> y<!---->  </a>", "{\"a\": \"xy\"}"},
        // the escaped texts, written out in a CDATA section, are escaped as a whole
        {"", "<a><![CDATA[b&#x9;c &#xA; &#xD;\\]]></a>", "{\"a\": \"b\\tc <br/> \\r\\\\\"}"},
        // references to white space are pieces of their own, and so is what follows them
        {"", "<a>x&#32; y&#9;&#x20;z &amp; &#13;w&#xA;</a>", "{\"a\": \"xyz &w\"}"},
        {"", "<r><t>ab  cd\t\xc3\xa9 x&amp; y &lt;z&#32;w \n  v  w  </t></r>",
         "{\"r\": {\"t\": \"ab  cd\\t\xc3\xa9 x&y <zw v  w  \"}}"},
        // line ends, whichever way they are written
        {"", "<a>one  \n  two\r\n\tthree \r four</a>", "{\"a\": \"one  twothree four\"}"},
        // characters of two, three and four bytes
        {"", "<a>\xc3\xa9 \xe2\x82\xac  \xf0\x9f\x98\x80 x </a>", "{\"a\": \"\xc3\xa9 \xe2\x82\xac  \xf0\x9f\x98\x80 x \"}"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<a>\xe9 \xe9  x " + latin1Run + "  y</a>",
         "{\"a\": \"\xc3\xa9 \xc3\xa9  x " + latin1Run + "  y\"}"},
        // an internal entity's text is a piece of its own
        {"<!DOCTYPE r [<!ENTITY e \"e  v\"><!ENTITY s \" \">]>", "<r>x &e; y&s;z</r>", "{\"r\": \"x e  vyz\"}"},
        // text next to attributes, and white space next to children
        {"", "<t a=\"1\">x" + spaces + "y</t>", "{\"t\": {\"a\":\"1\",\"text\": \"x" + spaces + "y\"}}"},
        {"", "<r> <i> x </i>\n <i/> <!-- --> </r>", "{\"r\": {\"i\":[\"x \",{}]}}"},
    };
    for (const Shifted& c : cases)
    {
        std::string json;
        ASSERT_TRUE(C_XmlToJsonParser::parseXmlDataWithSAX(c.prolog + c.body, json)) << c.body;
        ASSERT_EQ(c.json, json) << c.body;
        // A block ends at every offset of the body: the first block, on the
        // first line, and the second, after 4096 line ends.
        for (std::size_t at = 0; at <= c.body.size() && c.prolog.size() + at <= 4096; ++at)
        {
            for (const std::string& lines : {std::string(), std::string(4096, '\n')})
            {
                const std::string xml =
                    c.prolog + lines + std::string(4096 - c.prolog.size() - at, ' ') + c.body;
                ASSERT_TRUE(C_XmlToJsonParser::parseXmlDataWithSAX(xml, json)) << c.body;
                ASSERT_EQ(c.json, json) << "block end " << at << " bytes into " << c.body.substr(0, 80)
                                        << (lines.empty() ? "" : ", on a later line");
            }
        }
    }
}

TEST(XmlToJson, EmptyOrMalformedDocumentFails)
{
    qvztest::LogCapture log;
    std::string json = "untouched";
    EXPECT_FALSE(C_XmlToJsonParser::parseXmlDataWithSAX("", json));
    EXPECT_EQ("untouched", json);
    EXPECT_TRUE(log.lines().empty());

    for (const char* xml : {"<a>", "<a></b>", "not xml", "<a/><b/>", "<a x=\"1\" x=\"2\"/>", "<a>&undefined;</a>"})
    {
        log.clear();
        EXPECT_FALSE(C_XmlToJsonParser::parseXmlDataWithSAX(xml, json)) << xml;
        EXPECT_EQ("untouched", json) << xml;
        ASSERT_EQ(1u, log.lines().size()) << xml;
        EXPECT_TRUE(log.hasPrefix("FATAL", "Exception ZIZUdad SAXParser failure : SAXParseException: ")) << xml;
        EXPECT_EQ("I_CommunicationMngr::parseXmlDataWithSAX", log.lines()[0].location);
    }
    log.clear();
    EXPECT_FALSE(C_XmlToJsonParser::parseXmlDataWithSAX("<a></b>", json));
    EXPECT_TRUE(log.has("FATAL|Exception ZIZUdad SAXParser failure : SAXParseException: Tag mismatch in line 1 "
                        "column 5"));
}

// The refusal handed back says the parser's message and where it stopped,
// as the back end's refusal lines quote it; an accepted document leaves it
// as it was.
TEST(XmlToJson, ARefusalSaysWhyAndWhere)
{
    qvztest::LogCapture log;
    const struct
    {
        const char* xml;
        const char* refusal;
    } cases[] = {
        {"<a></b>", "Tag mismatch at line 1 column 5"},
        {"<a>\n<b>", "No element found at line 2 column 3"},
        {"<a>&undefined;</a>", "Undefined entity at line 1 column 3"},
        {"<a>caf\xE9</a>", "Invalid token at line 1 column 6"},
        {"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>",
         "Error in processing external entity reference at line 1 column 59"},
        {"<a>text<b/></a>", "Mixed content: element text next to child element b at line 1 column 7"},
    };
    for (const auto& c : cases)
    {
        std::string json = "untouched";
        std::string refusal;
        EXPECT_FALSE(C_XmlToJsonParser::parseXmlDataWithSAX(c.xml, json, refusal)) << c.xml;
        EXPECT_EQ(c.refusal, refusal) << c.xml;
        EXPECT_EQ("untouched", json);
    }
    std::string json;
    std::string refusal = "kept";
    EXPECT_TRUE(C_XmlToJsonParser::parseXmlDataWithSAX("<a/>", json, refusal));
    EXPECT_EQ("kept", refusal);
}

// Text next to child elements has no JSON form; converting it would send
// invalid JSON, so the document is refused.
TEST(XmlToJson, MixedContentIsRefused)
{
    qvztest::LogCapture log;
    struct Refused
    {
        const char* xml;
        const char* message;
    } cases[] = {
        {"<a>x<b/></a>", "Mixed content: element text next to child element b in line 1 column 4"},
        // an empty child that declares a namespace: the refusal must not
        // leak what the parser holds for the child (LeakSanitizer tells)
        {"<a>x<p:b xmlns:p=\"urn:p\"/></a>", "Mixed content: element text next to child element b in line 1 column 4"},
        {"<a><p:b xmlns:p=\"urn:p\"/>x</a>", "Mixed content: element text next to child element b in line 1 column 25"},
        {"<a><b/>x</a>", "Mixed content: element text next to child element b in line 1 column 7"},
        {"<a><b/>x<c/></a>", "Mixed content: element text next to child element b in line 1 column 7"},
        {"<a y=\"1\">x<b/></a>", "Mixed content: element text next to child element b in line 1 column 10"},
        {"<a><b/>&amp;</a>", "Mixed content: element text next to child element b in line 1 column 7"},
        {"<m><Data><p>caption <i>it</i> more</p></Data></m>",
         "Mixed content: element text next to child element i in line 1 column 20"},
    };
    for (const Refused& c : cases)
    {
        log.clear();
        std::string json = "untouched";
        EXPECT_FALSE(C_XmlToJsonParser::parseXmlDataWithSAX(c.xml, json)) << c.xml;
        EXPECT_EQ("untouched", json) << c.xml;
        EXPECT_EQ(std::vector<std::string>{std::string("FATAL|Exception ZIZUdad SAXParser failure : "
                                                       "SAXParseException: ") +
                                           c.message},
                  log.messages())
            << c.xml;
    }
    // white space next to children is indentation, not content
    expectConversions({{"<a> <b/> \n <c/>\t</a>", "{\"a\": {\"b\": {},\"c\": {}}}"}});
}

class TemporaryFolder
{
public:
    TemporaryFolder() : path(Poco::TemporaryFile::tempName()) { Poco::File(path).createDirectories(); }
    ~TemporaryFolder() { Poco::File(path).remove(true); }
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string file = Poco::Path(path).append(name).toString();
        Poco::FileOutputStream(file) << content;
        return file;
    }

private:
    std::string path;
};

TEST(XmlToJson, NoExternalEntityOrDtdIsRead)
{
    TemporaryFolder folder;
    const std::string secret = folder.write("secret.txt", "SECRET-CONTENT");
    const std::string dtd =
        folder.write("entities.dtd", "<!ENTITY e \"SECRET-DTD\"><!ATTLIST r d CDATA \"SECRET-DEFAULT\">");
    qvztest::LogCapture log;

    // An external general entity is refused, not expanded from disk.
    std::string json = "untouched";
    EXPECT_FALSE(C_XmlToJsonParser::parseXmlDataWithSAX(
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret + "\">]><r>a&e;b</r>", json));
    EXPECT_EQ("untouched", json);
    EXPECT_TRUE(log.hasPrefix("FATAL", "Exception ZIZUdad SAXParser failure : SAXParseException: Error in "
                                       "processing external entity reference"));

    // An external DTD, named directly or through a parameter entity, is not
    // loaded: its entity stays unexpanded and its default attribute unset.
    for (const std::string& doctype :
         {"<!DOCTYPE r SYSTEM \"file://" + dtd + "\">", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]>"})
    {
        ASSERT_TRUE(C_XmlToJsonParser::parseXmlDataWithSAX(doctype + "<r>a&e;b</r>", json)) << doctype;
        EXPECT_EQ("{\"r\": \"ab\"}", json) << doctype;
    }
}

TEST(XmlToJson, EntityExpansionBombIsRefused)
{
    // Nine levels of ten references each: 10^9 copies of the first entity.
    std::string xml = "<!DOCTYPE r [<!ENTITY e0 \"lol\">";
    for (int level = 1; level < 10; ++level)
    {
        const std::string reference = "&e" + std::to_string(level - 1) + ";";
        std::string value;
        for (int copy = 0; copy < 10; ++copy)
            value += reference;
        xml += "<!ENTITY e" + std::to_string(level) + " \"" + value + "\">";
    }
    xml += "]><r>&e9;</r>";
    qvztest::LogCapture log;
    std::string json;
    EXPECT_FALSE(C_XmlToJsonParser::parseXmlDataWithSAX(xml, json));
    EXPECT_TRUE(log.hasPrefix("FATAL", "Exception ZIZUdad SAXParser failure : "));
}

TEST(XmlToJson, ConversionsRunOnSeveralThreadsAtOnce)
{
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::string& result : results)
        threads.emplace_back([&result] {
            for (int i = 0; i < 50; ++i)
                C_XmlToJsonParser::parseXmlDataWithSAX(kWorkedExample, result);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& result : results)
        EXPECT_EQ(kWorkedExampleJson, result);
}

std::string escaped(const std::string& text)
{
    std::string out = "kept:";
    C_XmlToJsonParser::appendEscaped(out, text.data(), text.size());
    return out.substr(5);
}

TEST(XmlToJsonEscaping, EightPassesInOrder)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"&#xA;", "<br/>"},
        {"a\nb", "a<br/>b"},
        {"\\", "\\\\"},
        {"\"", "\\\""},
        {"\t", "\\t"},
        {"&#x9;", "\\t"},
        {"\r", "\\r"},
        {"&#xD;", "\\r"},
        // the backslash pass runs before those that write backslashes
        {"\\\"", "\\\\\\\""},
        {"\\&#x9;", "\\\\\\t"},
        {"&#x&#x9;", "&#x\\t"},
        {"&&#xA;;", "&<br/>;"},
        // only these exact texts are references here
        {"&#xa; &#x0A; &#xA &#10; &amp;", "&#xa; &#x0A; &#xA &#10; &amp;"},
        // nothing else is escaped
        {std::string("/\x01\x1f\x7f\xc3\xa9\0z", 8), std::string("/\x01\x1f\x7f\xc3\xa9\0z", 8)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, escaped(c.first)) << c.first;
}

// The eight passes written out as the rule states them.
std::string eightPasses(std::string text)
{
    const std::pair<std::string, std::string> passes[] = {
        {"&#xA;", "<br/>"}, {"\n", "<br/>"}, {"\\", "\\\\"}, {"\"", "\\\""},
        {"\t", "\\t"},      {"&#x9;", "\\t"}, {"\r", "\\r"},  {"&#xD;", "\\r"},
    };
    for (const auto& pass : passes)
        for (std::size_t at = text.find(pass.first); at != std::string::npos;
             at = text.find(pass.first, at + pass.second.size()))
            text.replace(at, pass.first.size(), pass.second);
    return text;
}

TEST(XmlToJsonEscaping, OneScanGivesWhatTheEightPassesGive)
{
    const std::vector<std::string> pieces = {"&#xA;", "&#x9;", "&#xD;", "&", "#", "x", "A", "9",
                                             "D",     ";",     "\n",    "\\", "\"", "\t", "\r", "b"};
    for (const std::string& a : pieces)
        for (const std::string& b : pieces)
            for (const std::string& c : pieces)
                for (const std::string& d : {std::string(), std::string("&#x"), std::string(";")})
                {
                    const std::string text = a + b + c + d;
                    ASSERT_EQ(eightPasses(text), escaped(text)) << text;
                }
}

} // namespace
