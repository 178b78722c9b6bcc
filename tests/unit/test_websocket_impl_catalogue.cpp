// The request texts byte for byte: every template with values that need
// escaping, and the names and quotations the back end builds on them.
#include "C_RequestCatalogue.h"
#include "C_XmlToJsonParser.h"

#include <Poco/UTF8Encoding.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using C = C_RequestCatalogue;

// A quotation mark, a backslash, &, < and >: JSON escapes the first two
// only, XML element text the last three only.
const std::string kApp = "A\"p\\p&<>";
// The same name as it must stand inside a JSON string, written out by hand so that the expected
// texts do not depend on the escaping under test. The quotation mark and the backslash each gain a
// backslash in front; &, < and > stay as they are.
const std::string kAppInJson = "A\\\"p\\\\p&<>";
const std::string kText = "T\"i\\t&<>";
const std::string kTextInJson = "T\\\"i\\\\t&<>";
// As XML element text the same title keeps its quotation mark and backslash, and &, < and > become
// entities. This holds for element text only: inside an attribute the quotation mark is escaped
// too, as the XML focus trace further down shows.
const std::string kTextInXml = "T\"i\\t&amp;&lt;&gt;";
// The envelope carries the name raw, so this is built from kApp and not from kAppInJson. The name
// ends at the first "|", which is why a name containing one cannot be served.
const std::string kHead = "AppId=" + kApp + "|";

// One row of a table: the text the catalogue built beside the text written out by hand. The
// request member is only a label printed when the two differ, so it may carry a remark such as
// "popup" and need not equal the method name.
struct Wire
{
    const char* request;
    std::string built;
    std::string expected;
};

TEST(RequestCatalogue, EveryJsonRequestIsItsTemplate)
{
    const std::string a = kAppInJson;
    const std::string t = kTextInJson;
    // Spacing and member order are part of each expected text and differ between templates:
    // GetApplicationFocus has no blank after "appId": while CheckApplicationCreated has one, and
    // CLEARSCREEN puts appId before WndId where DESTROYWINDOW does the reverse. Do not even them
    // out. DESTROYAPPLICATION is the one row here sent under the superviseur envelope, with the
    // application named only in the body.
    const std::vector<Wire> table = {
        {"CheckApplicationCreated", C::checkApplicationCreated(kApp),
         kHead + R"({"method": {"name": "CheckApplicationCreated","appId": ")" + a + R"("}})"},
        {"DESTROYAPPLICATION", C::destroyApplication(kApp),
         R"(AppId=superviseur|{"method": {"name": "DESTROYAPPLICATION","appId": ")" + a + R"("}})"},
        {"ResetAllData", C::oneName(kApp, "ResetAllData"),
         kHead + R"({"method": {"name": "ResetAllData","appId": ")" + a + R"("}})"},
        {"GetApplicationFocus", C::getApplicationFocus(kApp),
         kHead + R"({"method": {"name": "GetApplicationFocus","appId":")" + a + R"("}})"},
        {"GetCreatedWindowId", C::getCreatedWindowId(kApp),
         kHead + R"({"method": {"name": "GetCreatedWindowId","appId": ")" + a + R"("}})"},
        {"CREATEWINDOW", C::createWindow(kApp, 7, 0),
         kHead + R"({"method": {"name": "CREATEWINDOW","WndId":"7","appId": ")" + a + R"(","WndStyle": "STD"}})"},
        {"CREATEWINDOW popup", C::createWindow(kApp, -3, 2),
         kHead + R"({"method": {"name": "CREATEWINDOW","WndId":"-3","appId": ")" + a +
             R"(","WndStyle": "NOTMODALPOPUP"}})"},
        {"DESTROYWINDOW", C::destroyWindow(kApp, 12),
         kHead + R"({"method": {"name": "DESTROYWINDOW","WndId":"12","appId": ")" + a + R"("}})"},
        {"GetLastWindowId", C::getLastWindowId(kApp),
         kHead + R"({"method": {"name": "GetLastWindowId","appId": ")" + a + R"("}})"},
        {"SHOWWINDOW visible", C::showWindow(kApp, 2, true),
         kHead + R"({"method": {"name": "SHOWWINDOW","WndId":"2","Visible": "1","appId": ")" + a + R"("}})"},
        {"SHOWWINDOW hidden", C::showWindow(kApp, 2, false),
         kHead + R"({"method": {"name": "SHOWWINDOW","WndId":"2","Visible": "0","appId": ")" + a + R"("}})"},
        {"CLEARSCREEN", C::clearScreen(kApp, 4),
         kHead + R"({"method": {"name": "CLEARSCREEN","appId": ")" + a + R"(","WndId": "4"}})"},
        {"RESETITEM", C::itemRequest(kApp, "RESETITEM", 4),
         kHead + R"({"method": {"name": "RESETITEM","WndId":"4","appId": ")" + a + R"("}})"},
        {"DELSCREENITEM", C::itemRequest(kApp, "DELSCREENITEM", 4),
         kHead + R"({"method": {"name": "DELSCREENITEM","WndId":"4","appId": ")" + a + R"("}})"},
        {"GetItemInfo", C::getItemInfo(kApp, 4, kText),
         kHead + R"({"method": {"name": "GetItemInfo","appId":")" + a + R"(","WndId": "4","ItemName": ")" + t +
             R"("}})"},
        {"SETSELECTED", C::setSelected(kApp, 4, kText, true),
         kHead + R"({"method": {"name": "SETSELECTED","WndId":"4","appId": ")" + a + R"(","ItemName": ")" + t +
             R"(","selected": "1"}})"},
        {"SETEVENT", C::setEvent(kApp, 4, "Click", kText),
         kHead + R"({"method": {"name": "SETEVENT","WndId":"4","appId": ")" + a + R"(","Type": "Click","ItemName": ")" +
             t + R"("}})"},
        {"GetCreatedDocId", C::getCreatedDocId(kApp),
         kHead + R"({"method": {"name": "GetCreatedDocId","appId": ")" + a + R"("}})"},
        {"OPENDOC", C::openDoc(kApp, kText, "R\\x", -1, 2, "D1"),
         kHead + R"({"method": {"name": "OPENDOC","appId":")" + a + R"(","FileName":")" + t +
             R"(","VRepository":"R\\x","DisplayType":"-1","XmlProcessing":"2","DocId":"D1"}})"},
        {"CLOSEDOC", C::closeDoc(kApp, kText),
         kHead + R"({"method": {"name": "CLOSEDOC","appId":")" + a + R"(","DocId":")" + t + R"("}})"},
        {"CHANGELANGUAGE", C::changeLanguage(kApp),
         kHead + R"({"method": {"name": "CHANGELANGUAGE","appId":")" + a + R"("}})"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows every template that changed
    // and not just the first.
    for (const Wire& w : table)
        EXPECT_EQ(w.expected, w.built) << w.request;
}

TEST(RequestCatalogue, EveryMethodDocumentIsItsTemplate)
{
    const std::string d = R"(<?xml version="1.0" encoding="UTF-8"?><method><name>)";
    // Spelled out by hand and not taken from C::xmlEscape, so that a change in the escaping shows
    // up here as a difference.
    const std::string a = "<appId>A\"p\\p&amp;&lt;&gt;</appId>";
    // Screen data is markup already and must go into the Data element unescaped. The rows below
    // expect its < and " untouched, whereas the item name beside it turns from Box& into Box&amp;.
    const std::string data = "<screen><item name=\"x\"/></screen>";
    const std::vector<Wire> table = {
        {"CREATEAPPWITHTITLE", C::createAppWithTitleDocument(kApp, kText),
         d + "CREATEAPPWITHTITLE</name>" + a + "<title>" + kTextInXml + "</title></method>"},
        {"SETAPPLICATIONTITLE", C::setApplicationTitleDocument(kApp, kText),
         d + "SETAPPLICATIONTITLE</name>" + a + "<title>" + kTextInXml + "</title></method>"},
        {"SETWINDOWTITLE", C::setWindowTitleDocument(kApp, kText, -1),
         d + "SETWINDOWTITLE</name>" + a + "<title>" + kTextInXml + "</title><WndId>-1</WndId></method>"},
        {"SHOWMSG", C::showMessageDocument(kApp, kText, "m<"),
         d + "SHOWMSG</name>" + a + "<title>" + kTextInXml + "</title><message>m&lt;</message></method>"},
        {"BUILDSCREEN", C::screenDocument("BUILDSCREEN", kApp, 3, data),
         d + "BUILDSCREEN</name>" + a + "<WndId>3</WndId><Data>" + data + "</Data></method>"},
        {"UPDATESCREENITEM", C::screenDocument("UPDATESCREENITEM", kApp, 3, data),
         d + "UPDATESCREENITEM</name>" + a + "<WndId>3</WndId><Data>" + data + "</Data></method>"},
        {"SETITEM", C::setItemDocument(kApp, 3, "Box&", data),
         d + "SETITEM</name>" + a + "<WndId>3</WndId><ItemName>Box&amp;</ItemName><Data>" + data + "</Data></method>"},
        {"ADDSCREENITEM", C::addScreenItemDocument(kApp, 3, "Box&", data),
         d + "ADDSCREENITEM</name>" + a + "<WndId>3</WndId><containerId>Box&amp;</containerId><Data>" + data +
             "</Data></method>"},
    };
    for (const Wire& w : table)
        EXPECT_EQ(w.expected, w.built) << w.request;
}

// What the server receives for a translated request when the translation
// leaves the document as it is: the envelope plus the document converted to
// JSON. An empty title becomes {} by the converter's rule for an empty
// element.
TEST(RequestCatalogue, ATranslatedRequestIsItsDocumentConverted)
{
    // Takes a document the way of a request: convert it to JSON, then put an envelope in front. An
    // empty envelopeApp selects the supervisor's envelope, as for the creation rows. The check
    // inside is an EXPECT because a fatal ASSERT cannot be used in a function that returns a
    // value.
    const auto sent = [](const std::string& envelopeApp, const std::string& document) {
        std::string json;
        EXPECT_TRUE(C_XmlToJsonParser::parseXmlDataWithSAX(document, json)) << document;
        return envelopeApp.empty() ? C::supervisorEnvelope(json) : C::envelope(envelopeApp, json);
    };
    // Numbers come out of the conversion as strings: window 3 is expected as "WndId": "3". The
    // escaped rows cross both escapings: & is written as &amp; in the document, read back as & by
    // the conversion and left so in the JSON, while the quotation mark gains its backslash only in
    // the JSON.
    const std::vector<Wire> table = {
        {"creation", sent("", C::createAppWithTitleDocument("app1", "Main")),
         R"(AppId=superviseur|{"method": {"name": "CREATEAPPWITHTITLE","appId": "app1","title": "Main"}})"},
        {"window title", sent("app1", C::setWindowTitleDocument("app1", "Main", 3)),
         R"(AppId=app1|{"method": {"name": "SETWINDOWTITLE","appId": "app1","title": "Main","WndId": "3"}})"},
        {"escaped title", sent("", C::createAppWithTitleDocument("App", kText)),
         R"(AppId=superviseur|{"method": {"name": "CREATEAPPWITHTITLE","appId": "App","title": ")" + kTextInJson +
             R"("}})"},
        {"escaped name", sent(kApp, C::setApplicationTitleDocument(kApp, "T")),
         kHead + R"({"method": {"name": "SETAPPLICATIONTITLE","appId": ")" + kAppInJson + R"(","title": "T"}})"},
        {"empty title", sent("App", C::setApplicationTitleDocument("App", "")),
         R"(AppId=App|{"method": {"name": "SETAPPLICATIONTITLE","appId": "App","title": {}}})"},
        {"empty window title", sent("App", C::setWindowTitleDocument("App", "", 1)),
         R"(AppId=App|{"method": {"name": "SETWINDOWTITLE","appId": "App","title": {},"WndId": "1"}})"},
    };
    for (const Wire& w : table)
        EXPECT_EQ(w.expected, w.built) << w.request;
}

TEST(RequestCatalogue, TheAnswerTracesAreTheirTemplates)
{
    // The focus flag is a quoted "true" or "false" in both forms, not a bare JSON boolean.
    EXPECT_EQ(R"({"application": {"appId": ")" + kAppInJson + R"(","bHasFocus":"true"}})",
              C::focusTraceJson(kApp, true));
    // Here the name is an attribute value, so its quotation mark must become &quot; or it would
    // end the attribute early. The backslash needs no escape in XML.
    EXPECT_EQ(R"(<?xml version="1.0" encoding="UTF-8"?>)"
              R"(<application appId="A&quot;p\p&amp;&lt;&gt;" bHasFocus="false"></application>)",
              C::focusTraceXml(kApp, false));
    // The blanks of the traces differ from those of the requests: none after "name": and one after
    // the comma before "appId". They are compared byte for byte as well.
    EXPECT_EQ(R"({"method": {"name":"USERACTION","WndId":"5", "appId":")" + kAppInJson + R"(", "ItemName": "OK"}})",
              C::userActionTrace(kApp, 5, "OK"));
    EXPECT_EQ(R"({"method": {"name":"EVENT","WndId":"-1", "appId":"App", "ItemName": "I", )"
              R"("Type":"Button", "EventType":"Click"}})",
              C::eventTrace("App", -1, "I", "Button", "Click"));
}

TEST(RequestCatalogue, StylesAndEscapes)
{
    // Only 1, 2 and 3 have a style text of their own. The rows for 4 and -1 pin that a value
    // outside that range gives STD, the same as 0.
    const std::vector<std::pair<int, std::string>> styles = {
        {0, "STD"}, {1, "MODALPOPUP"}, {2, "NOTMODALPOPUP"}, {3, "APPMODALPOPUP"}, {4, "STD"}, {-1, "STD"}};
    for (const auto& s : styles)
        EXPECT_EQ(s.second, C::styleText(s.first)) << s.first;

    EXPECT_EQ("\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\xc3\xa9",
              C::jsonEscape("\"\\\b\f\n\r\t\x01\x1f/\x7f\xc3\xa9"));
    EXPECT_EQ("", C::jsonEscape(""));
    // Text that already looks like an entity is escaped again, &amp; becoming &amp;amp;, so that
    // reading the XML gives back exactly what was put in. Both kinds of quotation mark and the
    // backslash are left alone.
    EXPECT_EQ("&amp;amp; &lt;a&gt; \"'\\", C::xmlEscape("&amp; <a> \"'\\"));
}

struct NameCase
{
    std::string name;
    bool servable;
    const char* why;
};

TEST(RequestCatalogue, NamesTheServerCanBeSentRequestsFor)
{
    // The rows mark where each rule ends. A blank is refused in front but kept at the end, and
    // "R&D" passes while "R & D" does not. An @ counts only as the first character. The byte
    // sequences at the end are each ill-formed UTF-8 in a different way.
    const std::vector<NameCase> table = {
        {"App", true, "plain"},
        {"Quo\"te", true, "a quotation mark is escaped both ways"},
        {"Back\\slash", true, "a backslash is escaped both ways"},
        {"R&D", true, "a single & comes through"},
        {"a>b<c", true, "< and > next to letters come through"},
        {"trailing ", true, "a trailing blank is kept"},
        {"Caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80", true, "UTF-8 of two, three and four bytes"},
        {"a&amp;b", true, "entity-like text is written escaped"},
        {"a|b", false, "the envelope ends at |"},
        {"@TMain", false, "a translation key"},
        {"@", false, "a translation key"},
        {"Mid@dle", true, "@ inside"},
        {" lead", false, "leading blank dropped by the converter"},
        {"R & D", false, "the converter makes it R &D"},
        {"a < b", false, "the converter makes it a <b"},
        {"tab\there", false, "control character"},
        {"line\nbreak", false, "control character"},
        {"ctl\x01", false, "control character"},
        {"Caf\xe9", false, "Latin-1, not UTF-8"},
        {"cut\xc3", false, "truncated UTF-8"},
        {"\xc0\xaf", false, "overlong UTF-8"},
        {"\xed\xa0\x80", false, "UTF-16 surrogate"},
        {"\xf4\x90\x80\x80", false, "above U+10FFFF"},
        {"\xbf", false, "lone continuation byte"},
    };
    for (const NameCase& c : table)
        EXPECT_EQ(c.servable, C::isServableApplicationName(c.name)) << c.why << ": " << c.name;
}

TEST(RequestCatalogue, ANameFoundServableBeforeDecidesNothingForAnother)
{
    // Asked again, in any order, among many names, each keeps its own
    // answer, and one of the same length as a servable one is not taken for
    // it.
    std::vector<NameCase> table = {
        {"trailing ", true, "servable"},
        {" trailing", false, "same length, leading blank"},
        {"R&D", true, "servable"},
        {"R D", true, "same length"},
        {"R	D", false, "same length, control character"},
        {std::string(200, 'L'), true, "longer than any remembered name"},
        {std::string(199, 'L') + "|", false, "as long, with the envelope's end"},
    };
    // App0 to App9 have four characters and App10 to App39 five, so the table holds many servable
    // names that equal one another in length and differ only in their digits.
    for (int i = 0; i < 40; ++i)
        table.push_back({"App" + std::to_string(i), true, "one of many"});
    // The table has 47 names, so from the second round on each name is asked again after the 46
    // others. An answer that depended on what was asked in between would show as a difference
    // between rounds.
    for (int round = 0; round < 3; ++round)
        for (const NameCase& c : table)
            EXPECT_EQ(c.servable, C::isServableApplicationName(c.name)) << "round " << round << ", " << c.why << ": " << c.name;
}

// What the rule stands for: the name goes through the XML-to-JSON
// conversion as element text and comes out as it went in (quotation marks
// and backslashes escaped). Compared for every code point up to U+0FFF and
// at the edges of the rest, alone and with letters before and after, and for
// every name of up to five characters of the characters that escaping and
// blanks make tricky.
TEST(RequestCatalogue, TheNameRuleIsWhatTheConversionLetsThroughUnchanged)
{
    const auto comesThrough = [](const std::string& name)
    {
        std::string json;
        std::string expected;
        for (const char c : name)
        {
            // These two are the only escapes a name may come back with. If the conversion drops a
            // character or writes any other escape, the comparison below fails and the name counts
            // as changed.
            if (c == '\\' || c == '"')
                expected += '\\';
            expected += c;
        }
        // The JSON is looked at only when the conversion succeeded; a document the parser refuses
        // counts as a name that does not come through. For R&D the document holds R&amp;D and the
        // JSON must be exactly {"a": "R&D"}.
        return C_XmlToJsonParser::parseXmlDataWithSAX("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>" +
                                                          C::xmlEscape(name) + "</a>",
                                                      json) &&
               json == "{\"a\": \"" + expected + "\"}";
    };
    const auto utf8 = [](std::uint32_t cp)
    {
        Poco::UTF8Encoding encoding;
        // Four bytes are enough for any code point up to U+10FFFF. They are not null-terminated,
        // so the string is built from the returned length.
        unsigned char bytes[4];
        const int length = encoding.convert(static_cast<int>(cp), bytes, 4);
        return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    };
    std::vector<std::string> names;
    std::vector<std::uint32_t> points;
    for (std::uint32_t cp = 1; cp < 0x1000; ++cp)
        points.push_back(cp);
    // The edges: the last code point before the surrogates and the first after them, several
    // noncharacters, the byte-order mark, the replacement character, the step from three to four
    // bytes at U+10000, and the very last code point. Surrogates are left out, having no valid
    // UTF-8 form.
    for (std::uint32_t cp : {0xD7FFu, 0xE000u, 0xFDD0u, 0xFEFFu, 0xFFFDu, 0xFFFEu, 0xFFFFu, 0x10000u, 0x1FFFEu,
                             0x10FFFFu})
        points.push_back(cp);
    for (const std::uint32_t cp : points)
        for (const std::string& name : {utf8(cp), "x" + utf8(cp), utf8(cp) + "y", "x" + utf8(cp) + "y"})
            names.push_back(name);
    // Eight characters in lengths one to five give 8 + 64 + 512 + 4096 + 32768 = 37448 names. One
    // more length would add 262144, so extend this with the running time in mind.
    const std::string tricky = "a &<>;#@";
    for (std::size_t length = 1; length <= 5; ++length)
    {
        // The digits count in base eight with the first as the lowest, each digit choosing one
        // character of tricky. All zeros is the first name of a length, such as "aa".
        std::vector<std::size_t> digits(length, 0);
        for (;;)
        {
            std::string name;
            for (const std::size_t d : digits)
                name += tricky[d];
            names.push_back(name);
            std::size_t i = 0;
            // Adds one and carries: a digit that reaches eight goes back to zero and the next one
            // is raised. After "@a", digits 7 and 0, comes "a ", digits 0 and 1. When the carry
            // runs past the last digit, every name of this length has been made.
            while (i < length && ++digits[i] == tricky.size())
                digits[i++] = 0;
            if (i == length)
                break;
        }
    }
    int differences = 0;
    for (const std::string& name : names)
    {
        // A "|" or a leading "@" fail for reasons of their own.
        const bool expected = name.find('|') == std::string::npos && name[0] != '@' && comesThrough(name);
        // The counter is raised only for a mismatch, since && evaluates it last. The first ten are
        // reported by name and the rest only counted, which keeps the output readable when a rule
        // changes for thousands of names.
        if (C::isServableApplicationName(name) != expected && ++differences <= 10)
            ADD_FAILURE() << "[" << name << "]: the conversion says " << expected;
    }
    EXPECT_EQ(0, differences) << "of " << names.size() << " names";
}

TEST(RequestCatalogue, QuotedRequestsAreCutBeforeACharacterThatDoesNotFit)
{
    const std::size_t max = C::kQuotedBytes;
    const std::string exact(max, 'a');
    EXPECT_EQ(exact, C::quoted(exact));
    // A text of exactly the bound comes back whole and without a note; one byte more brings the
    // cut. The literal 4097 ties this line to a bound of 4096 bytes. The number in the note is the
    // size of the whole text, not of the part kept.
    EXPECT_EQ(std::string(max, 'a') + " ... (4097 bytes)", C::quoted(exact + "b"));

    struct Cut
    {
        const char* what;
        std::string text;
        // How many bytes of the text stand before the note. It falls below the bound when the cut
        // would split a character.
        std::size_t kept;
    };
    const std::string e = "\xc3\xa9";                // 2 bytes
    const std::string emoji = "\xf0\x9f\x98\x80";    // 4 bytes
    // With a bound of 4096, 4095 letters and a two-byte character make 4097 bytes; a cut at 4096
    // would leave half the character, so 4095 are kept. A four-byte character after 4093 letters
    // has three bytes inside and is dropped whole, leaving 4093.
    const std::vector<Cut> cuts = {
        {"two-byte character ending at the bound", std::string(max - 2, 'a') + e + "b", max},
        {"two-byte character across the bound", std::string(max - 1, 'a') + e, max - 1},
        {"four-byte character, one byte inside", std::string(max - 1, 'a') + emoji, max - 1},
        {"four-byte character, three bytes inside", std::string(max - 3, 'a') + emoji, max - 3},
        {"four-byte character ending at the bound", std::string(max - 4, 'a') + emoji + "b", max},
        // Not UTF-8: at most three bytes are given up.
        {"continuation bytes only", std::string(max + 10, '\x80'), max - 3},
    };
    for (const Cut& c : cuts)
        EXPECT_EQ(c.text.substr(0, c.kept) + " ... (" + std::to_string(c.text.size()) + " bytes)", C::quoted(c.text))
            << c.what;
}

// A description's declared encoding: only ISO-8859-1, by any name POCO
// knows it by and in any letter case, is transcoded, and only the
// declaration that deleteXmlHeader removes counts.
TEST(RequestCatalogue, ADescriptionDeclaringIso88591BecomesUtf8)
{
    // Transcoding turns each byte from 0x80 up into two, so E9 becomes C3 A9 and 80 becomes C2 80.
    // The declaration itself stays in the result, still naming ISO-8859-1. A byte-order mark in
    // front gets no special treatment: its three bytes are transcoded like any others. In the
    // remaining rows the text must come back byte for byte, even where it is not valid UTF-8.
    const struct
    {
        const char* what;
        std::string description;
        std::string expected;
    } cases[] = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a t=\"\xE9\xFF\x80\"/>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a t=\"\xC3\xA9\xC3\xBF\xC2\x80\"/>"},
        {"apostrophes, blanks, lower case", "<?xml version='1.0' encoding\t= 'iso-8859-1' ?>\xE9",
         "<?xml version='1.0' encoding\t= 'iso-8859-1' ?>\xC3\xA9"},
        {"Latin1", "<?xml encoding=\"Latin1\"?>\xE9", "<?xml encoding=\"Latin1\"?>\xC3\xA9"},
        {"after a byte-order mark", "\xEF\xBB\xBF<?xml encoding=\"ISO-8859-1\"?>\xE9",
         "\xC3\xAF\xC2\xBB\xC2\xBF<?xml encoding=\"ISO-8859-1\"?>\xC3\xA9"},
        {"US-ASCII", "<?xml encoding=\"US-ASCII\"?><a/>", "<?xml encoding=\"US-ASCII\"?><a/>"},
        {"UTF-8", "<?xml encoding=\"UTF-8\"?>\xC3\xA9", "<?xml encoding=\"UTF-8\"?>\xC3\xA9"},
        {"windows-1252", "<?xml encoding=\"windows-1252\"?>\xE9", "<?xml encoding=\"windows-1252\"?>\xE9"},
        {"ISO-8859-15", "<?xml encoding=\"ISO-8859-15\"?>\xE9", "<?xml encoding=\"ISO-8859-15\"?>\xE9"},
        {"no encoding", "<?xml version=\"1.0\"?>\xE9", "<?xml version=\"1.0\"?>\xE9"},
        {"no declaration", "<a t=\"\xE9\"/>", "<a t=\"\xE9\"/>"},
        {"a declaration never closed", "<?xml encoding=\"ISO-8859-1\"\xE9", "<?xml encoding=\"ISO-8859-1\"\xE9"},
        {"the name never closed", "<?xml encoding=\"ISO-8859-1?>\xE9", "<?xml encoding=\"ISO-8859-1?>\xE9"},
        {"an encoding after the declaration", "<?xml version=\"1.0\"?><a encoding=\"ISO-8859-1\">\xE9</a>",
         "<?xml version=\"1.0\"?><a encoding=\"ISO-8859-1\">\xE9</a>"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
    {
        // Each case gets a fresh string, so nothing left by the case before can reach the next
        // result.
        std::string transcoded;
        EXPECT_EQ(c.expected, C::utf8Description(c.description, transcoded)) << c.what;
    }
}

} // namespace
