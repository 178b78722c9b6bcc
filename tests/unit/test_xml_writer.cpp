#include "C_XmlWriter.h"
#include "DomXmlWriter.h"
#include "LogCapture.h"
#include "OracleTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(XmlWriter, BuildsAndWritesADocument)
{
    C_XmlWriter writer;
    const C_XmlWriter::ElementPtr root = writer.createElement("Root");
    const C_XmlWriter::ElementPtr child = writer.createElement("Child");
    writer.setRootElement(root);
    writer.appendChildElement(root, child);
    writer.appendChildElement(root, writer.createElement("Empty"));
    writer.setAttribute(root, "b", "2");
    writer.setAttribute(root, "a", "1");
    writer.setAttribute(root, "C", "3");
    writer.setAttribute(root, "b", "<&\">");  // replaced
    writer.setAttribute(child, "x", "y");
    EXPECT_EQ(R"(<Root C="3" a="1" b="&lt;&amp;&quot;&gt;"><Child x="y"/><Empty/></Root>)", writer.getDocument());
}

TEST(XmlWriter, NullHandlesAndEmptyNamesChangeNothingAndLogNothing)
{
    qvztest::LogCapture log;
    C_XmlWriter writer;
    const C_XmlWriter::ElementPtr root = writer.createElement("r");
    const C_XmlWriter::ElementPtr none;
    writer.setRootElement(none);
    EXPECT_EQ("", writer.getDocument());  // no root element: empty text
    writer.setRootElement(root);
    writer.setAttribute(root, "", "v");
    writer.setAttribute(none, "a", "v");
    writer.appendChildElement(none, root);
    writer.appendChildElement(root, none);
    EXPECT_EQ("<r/>", writer.getDocument());
    EXPECT_TRUE(log.lines().empty());
}

TEST(XmlWriter, FailuresAreLoggedAndLeaveTheElementMissing)
{
    qvztest::LogCapture log;
    C_XmlWriter writer;
    EXPECT_TRUE(writer.createElement("a b").isNull());
    EXPECT_TRUE(log.has("ERROR|Error while creating XML Element: DOMException: An invalid character is specified"));
    EXPECT_EQ("C_XmlWriter::createElement", log.lines().at(0).location);

    const C_XmlWriter::ElementPtr root = writer.createElement("r");
    writer.setRootElement(root);
    writer.setAttribute(root, "=\"", "v");
    EXPECT_TRUE(log.has("ERROR|Error while setting XML Attribute: DOMException: An invalid character is specified"));

    writer.appendChildElement(root, root);
    EXPECT_TRUE(log.has("ERROR|Error while appending Child Node: DOMException: A node is inserted somewhere it "
                        "doesn't belong"));

    C_XmlWriter other;
    other.setRootElement(root);  // an element of another document
    EXPECT_TRUE(log.hasPrefix("ERROR", "Error while setting Root Element: DOMException: "));

    writer.setAttribute(root, "v", "\x01");
    EXPECT_EQ("", writer.getDocument());
    EXPECT_TRUE(log.has("ERROR|XML Exception: Invalid character token."));
    EXPECT_EQ("C_XmlWriter::getDocument", log.lines().back().location);
}

TEST(XmlWriter, CreateXMLDocumentStartsAnEmptyDocument)
{
    C_XmlWriter writer;
    writer.setRootElement(writer.createElement("old"));
    writer.createXMLDocument();
    EXPECT_EQ("", writer.getDocument());
    writer.setRootElement(writer.createElement("new"));
    EXPECT_EQ("<new/>", writer.getDocument());
}

// A writer's calls as a script, played on the library's writer and on the
// DOM-based one it had before (tests/support/oracle).
struct Step
{
    enum Kind
    {
        create,     // element `name`, handle number = its place among the creates
        attribute,  // on handle `a`: `name` = `value`
        root,       // handle `a`
        append,     // handle `b` into handle `a`
        newDocument,
        write,      // the document's text, kept
    } kind;
    std::string name;
    std::string value;
    int a;
    int b;
};

Step create(const std::string& name)
{
    return {Step::create, name, "", 0, 0};
}
Step attribute(int element, const std::string& name, const std::string& value)
{
    return {Step::attribute, name, value, element, 0};
}
Step root(int element)
{
    return {Step::root, "", "", element, 0};
}
Step append(int parent, int child)
{
    return {Step::append, "", "", parent, child};
}
const Step newDocument{Step::newDocument, "", "", 0, 0};
const Step write{Step::write, "", "", 0, 0};

template <class Writer>
std::vector<std::string> play(const std::vector<Step>& script)
{
    Writer writer;
    std::vector<typename Writer::ElementPtr> made;
    const auto handle = [&](int n) {
        return n >= 0 && n < static_cast<int>(made.size()) ? made[n] : typename Writer::ElementPtr();
    };
    std::vector<std::string> texts;
    for (const Step& step : script)
        switch (step.kind)
        {
        case Step::create: made.push_back(writer.createElement(step.name)); break;
        case Step::attribute: writer.setAttribute(handle(step.a), step.name, step.value); break;
        case Step::root: writer.setRootElement(handle(step.a)); break;
        case Step::append: writer.appendChildElement(handle(step.a), handle(step.b)); break;
        case Step::newDocument: writer.createXMLDocument(); break;
        case Step::write: texts.push_back(writer.getDocument()); break;
        }
    texts.push_back(writer.getDocument());
    return texts;
}

::testing::AssertionResult playsAsTheDomWriter(const std::vector<Step>& script)
{
    const auto mine = qvztest::logged([&] { return play<C_XmlWriter>(script); });
    const auto dom = qvztest::logged([&] { return play<qvzoracle::DomXmlWriter>(script); });
    if (mine.result == dom.result && mine.lines == dom.lines)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (std::size_t i = 0; i < dom.result.size() && i < mine.result.size(); ++i)
        failure << "\n text " << i << " dom  [" << dom.result[i] << "]\n text " << i << " mine [" << mine.result[i]
                << "]";
    for (const std::string& line : dom.lines)
        failure << "\n dom  " << line;
    for (const std::string& line : mine.lines)
        failure << "\n mine " << line;
    return failure;
}

// A root element r whose attribute v holds the value, with a child or not.
std::vector<Step> valueOnRoot(const std::string& value, bool withChild)
{
    std::vector<Step> script{create("r"), root(0), attribute(0, "v", value), attribute(0, "w", "after")};
    if (withChild)
    {
        script.push_back(create("c"));
        script.push_back(append(0, 1));
        script.push_back(attribute(1, "x", "after"));
    }
    return script;
}

TEST(XmlWriter, AttributeValuesAreEscapedAsByTheDomWriter)
{
    std::string printable;
    for (int c = 0x20; c < 0x7F; ++c)
        printable += static_cast<char>(c);
    std::vector<std::string> values{printable, "\t\n\r", "\r\n", "\x7F", "", "'\"'", "&amp;", "]]>", "a\tb\nc\rd"};
    // every other control character makes the document unwritable, wherever it stands
    for (int c = 0; c < 0x20; ++c)
        if (c != '\t' && c != '\n' && c != '\r')
            values.push_back(std::string("ok") + static_cast<char>(c) + "ok");
    for (const std::string& value : values)
        for (const bool withChild : {false, true})
            EXPECT_TRUE(playsAsTheDomWriter(valueOnRoot(value, withChild))) << '[' << value << ']';

    C_XmlWriter writer;
    const C_XmlWriter::ElementPtr r = writer.createElement("r");
    writer.setRootElement(r);
    writer.setAttribute(r, "v", printable + "\t\n\r\x7F");
    EXPECT_EQ("<r v=\" !&quot;#$%&amp;'()*+,-./0123456789:;&lt;=&gt;?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
              "abcdefghijklmnopqrstuvwxyz{|}~&#x9;&#xA;&#xD;\x7F\"/>",
              writer.getDocument());
}

// What is not UTF-8 ends the text where it begins (nothing of it, nor after
// it, is written); what is UTF-8 passes unchanged.
const std::vector<std::string>& utf8Cases()
{
    static const std::vector<std::string> cases{
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF", "\xED\x9F\xBF",
        "\xE0\xA0\x80", "\xF0\x90\x80\x80", "\xC2\x80",
        "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF",  // overlong
        "\xED\xA0\x80", "\xED\xBF\xBF",                                                          // surrogates
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF7\xBF\xBF\xBF",                              // above U+10FFFF
        "\x80", "\xBF", "a\x80z", "\xC3\xA9\xA9", "\xFE", "\xFF",                                // stray bytes
        "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xE2", "\xE2\x82z", "\xF0\x9F\x98z", "\xC3\xC3\xA9", // cut short
        "\xE2\x82\xC0", "ok\xC3\xA9\xE2\x82",
    };
    return cases;
}

TEST(XmlWriter, TextThatIsNotUtf8EndsTheDocumentAsWithTheDomWriter)
{
    for (const std::string& bytes : utf8Cases())
    {
        for (const bool withChild : {false, true})
            EXPECT_TRUE(playsAsTheDomWriter(valueOnRoot(bytes, withChild)));
        // in element and attribute names, which take any byte above 127
        EXPECT_TRUE(playsAsTheDomWriter({create("r" + bytes), root(0), attribute(0, "a", "1")}));
        EXPECT_TRUE(playsAsTheDomWriter({create("r"), root(0), create("c" + bytes), append(0, 1), create("d"),
                                         append(0, 2), attribute(2, "z", "1")}));
        EXPECT_TRUE(
            playsAsTheDomWriter({create("r"), root(0), attribute(0, "a" + bytes, "1"), attribute(0, "b", "2")}));
        // a control character after it still makes the document unwritable
        EXPECT_TRUE(playsAsTheDomWriter({create("r"), root(0), attribute(0, "a", bytes), attribute(0, "b", "\x01")}));
    }

    C_XmlWriter writer;
    const C_XmlWriter::ElementPtr r = writer.createElement("r");
    writer.setRootElement(r);
    writer.setAttribute(r, "a", "ok\xE2\x82\xAC");
    writer.setAttribute(r, "b", "x\xED\xA0\x80y");
    writer.appendChildElement(r, writer.createElement("c"));
    EXPECT_EQ("<r a=\"ok\xE2\x82\xAC\" b=\"x", writer.getDocument());
}

// POCO's UTF-8 converter held 5- and 6-byte forms in a 4-byte buffer and ran
// over it with the bytes that follow: only a form with the document's last
// three bytes behind it can be compared. The text ends where the form begins.
TEST(XmlWriter, FiveAndSixByteFormsEndTheDocument)
{
    for (const char* lead : {"\xF8", "\xFB", "\xFC", "\xFD"})
        EXPECT_TRUE(playsAsTheDomWriter({create("r"), root(0), attribute(0, "v", std::string(lead))}));
    for (const char* form : {"\xF8\x88\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80", "\xF8"})
    {
        C_XmlWriter writer;
        const C_XmlWriter::ElementPtr r = writer.createElement("r");
        writer.setRootElement(r);
        writer.setAttribute(r, "a", std::string("ok") + form + "more");
        writer.setAttribute(r, "b", "after");
        writer.appendChildElement(r, writer.createElement("c"));
        EXPECT_EQ("<r a=\"ok", writer.getDocument());
    }
}

TEST(XmlWriter, NamesAndAttributeOrderAsWithTheDomWriter)
{
    const std::vector<std::vector<Step>> scripts{
        // ordered by bytes; a name set again keeps one place and the later value
        {create("r"), root(0), attribute(0, "b", "1"), attribute(0, "a", "2"), attribute(0, "_", "3"),
         attribute(0, "B", "4"), attribute(0, ":", "5"), attribute(0, "\xC3\xA9", "6"), attribute(0, "a", "7"),
         attribute(0, "a-", "8"), attribute(0, "a.", "9"), attribute(0, "a0", "10"), attribute(0, "b", "")},
        // ':' anywhere, and the namespace attributes, are written as they are
        {create("p:r"), root(0), attribute(0, "xmlns", "u"), attribute(0, "xmlns:p", "v"), attribute(0, "q:x", "1"),
         create(":"), append(0, 1), create("a:b:c"), append(0, 2), create("a:"), append(2, 3), create(":a"),
         append(3, 4), attribute(4, "::", "2")},
        // names refused, each with its line
        {create("r"), root(0), create(""), create(" a"), create("a b"), create("1a"), create("-a"), create(".a"),
         create("a>"), create("a/"), create("a\""), create("a="), create("a\x01"), create("\x7F"),
         attribute(0, " ", "1"), attribute(0, "9", "1"), attribute(0, "a b", "1"), attribute(0, "a\"", "1"),
         attribute(0, "", "empty names are passed over")},
        {create("\xC3\xA9l-1.x_y:z9"), root(0), attribute(0, "_", "1")},
    };
    for (const std::vector<Step>& script : scripts)
        EXPECT_TRUE(playsAsTheDomWriter(script));
}

TEST(XmlWriter, TreeRulesAsWithTheDomWriter)
{
    const std::vector<std::vector<Step>> scripts{
        {write, create("r"), write, root(0), write, root(-1), append(0, -1), append(-1, 0), attribute(-1, "a", "1")},
        // a second root element is written after a first root without children ...
        {create("a"), root(0), create("b"), root(1), write, create("x"), append(1, 2)},
        // ... and refused after one with children, or after the second
        {create("a"), create("x"), append(0, 1), root(0), create("b"), root(2)},
        {create("a"), root(0), create("b"), root(1), create("c"), root(2)},
        {create("a"), root(0), create("b"), create("x"), append(1, 2), root(1), create("c"), root(3)},
        // whichever comes first: a control character or the second root
        {create("a"), create("x"), append(0, 1), root(0), attribute(1, "v", "\x02"), create("b"), root(2)},
        {create("a"), create("x"), append(0, 1), root(0), create("b"), root(2), attribute(2, "v", "\x02")},
        // an element with a parent moves; appended again, it moves to the end
        {create("r"), root(0), create("b"), create("c"), append(0, 1), append(0, 2), write, append(2, 1), write,
         append(0, 1), write, append(0, 1)},
        // the root moved into another element leaves the document without root
        {create("r"), root(0), create("z"), append(1, 0), write, root(1), write, root(1), write, root(0)},
        // into itself
        {create("r"), root(0), append(0, 0), create("c"), append(0, 1), append(1, 1)},
        // a new document (the old elements are not used again: POCO's DOM has
        // freed their document, see the test of earlier documents below)
        {create("r"), root(0), create("c"), append(0, 1), write, newDocument, write, create("n"), root(2), write},
    };
    for (const std::vector<Step>& script : scripts)
        EXPECT_TRUE(playsAsTheDomWriter(script));
}

// The text is written into room taken for it beforehand; a value of nothing
// but references, long names closing deep nesting and text that stops being
// UTF-8 at each place of an eight-byte word all fill it as they should.
TEST(XmlWriter, TextsOfEveryLengthAsWithTheDomWriter)
{
    const std::string longName(300, 'n');
    std::vector<Step> deep{create(longName), root(0), attribute(0, "q", std::string(500, '"'))};
    for (int level = 1; level < 40; ++level)
    {
        deep.push_back(create(longName + std::to_string(level)));
        deep.push_back(append(level - 1, level));
        deep.push_back(attribute(level, "v", std::string(static_cast<std::size_t>(level), '\t') + "&<>\r\n"));
    }
    EXPECT_TRUE(playsAsTheDomWriter(deep));

    for (std::size_t before = 0; before < 20; ++before)
        for (const char* bytes : {"\x80", "\xC3\xA9", "\xC3\xA9\xFF", "\xED\xA0\x80"})
            EXPECT_TRUE(playsAsTheDomWriter({create("r"), root(0), attribute(0, "v", std::string(before, 'a') + bytes),
                                             create("c"), append(0, 1)}))
                << before << ' ' << bytes;
}

// Elements moved from the front, the middle and the end of their siblings,
// to another parent or to the end of their own.
TEST(XmlWriter, MovesAmongSiblingsAsWithTheDomWriter)
{
    std::vector<Step> script{create("r"), root(0)};
    for (int child = 1; child <= 5; ++child)
    {
        script.push_back(create(std::string(1, static_cast<char>('a' + child - 1))));
        script.push_back(append(0, child));
    }
    for (const Step& step : {append(0, 3), write, append(0, 1), write, append(0, 2), write, append(1, 4), write,
                             append(1, 5), write, append(1, 4), write, append(0, 4), write, append(2, 1), write,
                             append(0, 1), write, append(1, 2), write, append(2, 4), write, append(0, 3), write})
        script.push_back(step);
    EXPECT_TRUE(playsAsTheDomWriter(script));
    // the last child leaves, one more comes
    EXPECT_TRUE(playsAsTheDomWriter({create("r"), root(0), create("a"), create("b"), append(0, 1), append(0, 2),
                                     append(1, 2), create("x"), append(0, 3), create("y"), append(1, 4)}));
}

template <class Writer>
std::string acrossWriters()
{
    Writer one;
    Writer other;
    const typename Writer::ElementPtr r = one.createElement("r");
    const typename Writer::ElementPtr o = other.createElement("o");
    other.setRootElement(o);
    one.setRootElement(o);
    one.setRootElement(r);
    one.appendChildElement(r, o);
    other.appendChildElement(o, r);
    return one.getDocument() + "|" + other.getDocument();
}

TEST(XmlWriter, AnElementOfAnotherWriterIsRefusedAsByTheDomWriter)
{
    const auto mine = qvztest::logged([] { return acrossWriters<C_XmlWriter>(); });
    const auto dom = qvztest::logged([] { return acrossWriters<qvzoracle::DomXmlWriter>(); });
    EXPECT_EQ("<r/>|<o/>", mine.result);
    EXPECT_EQ(dom.result, mine.result);
    EXPECT_EQ(dom.lines, mine.lines);
    EXPECT_EQ(3u, mine.lines.size());
}

// POCO's DOM freed the old document with its elements still held, which
// then crashed when used; the writer keeps them until it goes.
TEST(XmlWriter, ElementsOfAnEarlierDocumentStayUsableAmongThemselves)
{
    qvztest::LogCapture log;
    C_XmlWriter writer;
    const C_XmlWriter::ElementPtr old = writer.createElement("old");
    writer.setRootElement(old);
    writer.createXMLDocument();
    const C_XmlWriter::ElementPtr kept = writer.createElement("kept");
    writer.setRootElement(kept);
    const C_XmlWriter::ElementPtr oldChild = writer.createElement("child");
    writer.createXMLDocument();
    writer.setAttribute(old, "a", "1");
    writer.appendChildElement(old, writer.createElement("new"));
    EXPECT_EQ(1u, log.count("ERROR|Error while appending Child Node: DOMException: A node is used in a different "
                            "document than the one that created it"));
    writer.appendChildElement(kept, oldChild);
    writer.setRootElement(writer.createElement("now"));
    EXPECT_EQ("<now/>", writer.getDocument());
    EXPECT_EQ(1u, log.lines().size());
}

// POCO's DOM did not check for this and crashed; the writer refuses it as it
// refuses an element put into itself.
TEST(XmlWriter, AnElementPutBelowItselfIsRefused)
{
    qvztest::LogCapture log;
    C_XmlWriter writer;
    const C_XmlWriter::ElementPtr r = writer.createElement("r");
    const C_XmlWriter::ElementPtr b = writer.createElement("b");
    const C_XmlWriter::ElementPtr c = writer.createElement("c");
    writer.setRootElement(r);
    writer.appendChildElement(r, b);
    writer.appendChildElement(b, c);
    writer.appendChildElement(c, r);
    writer.appendChildElement(c, b);
    EXPECT_EQ(2u, log.count("ERROR|Error while appending Child Node: DOMException: A node is inserted somewhere it "
                            "doesn't belong"));
    EXPECT_EQ("<r><b><c/></b></r>", writer.getDocument());
}

// Random scripts: elements of a few names (some refused), attributes with
// escapes, control characters and bytes that are not UTF-8, roots, moves and
// new documents. No element is put below itself and no element of an earlier
// document is used again, which POCO's DOM could not take; 5- and 6-byte
// forms are left to the test above.
std::vector<Step> randomScript(std::mt19937& random)
{
    static const std::vector<std::string> names{"a", "b", "a:b", ":", "\xC3\xA9", "x.y-z", "1bad", "bad name", "e\x80"};
    static const std::vector<bool> accepted{true, true, true, true, true, true, false, false, true};
    static const std::vector<std::string> pieces{"plain", "&", "<", ">", "\"", "'", "\t", "\n", "\r", "\x7F",
                                                 "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF",
                                                 "\x80", "\x01", "\x1F", " "};
    const auto pick = [&](std::size_t n) { return static_cast<int>(random() % n); };
    // the tree as the writers will hold it: per handle its document, its parent
    // (-1 none, -2 the document) and whether it exists
    std::vector<int> documentOf;
    std::vector<int> parentOf;
    std::vector<bool> exists;
    int document = 0;
    const auto below = [&](int element, int above) {
        for (int up = element; up >= 0; up = parentOf[up])
            if (up == above)
                return true;
        return false;
    };

    std::vector<Step> script;
    const int length = 1 + pick(40);
    for (int i = 0; i < length; ++i)
    {
        const int kind = pick(20);
        const int count = static_cast<int>(exists.size());
        if (kind < 6 || count == 0)
        {
            const int name = pick(names.size());
            script.push_back(create(names[name]));
            documentOf.push_back(document);
            parentOf.push_back(-1);
            exists.push_back(accepted[name]);
        }
        else if (kind < 12)
        {
            const int element = pick(count + 1);
            if (element < count && documentOf[element] != document)
                continue;
            std::string value;
            for (int n = pick(5); n > 0; --n)
                value += pieces[pick(pieces.size())];
            script.push_back(attribute(element, names[pick(names.size())], value));
        }
        else if (kind < 14)
        {
            const int element = pick(count);
            if (documentOf[element] != document)
                continue;
            script.push_back(root(element));
            if (exists[element])
                parentOf[element] = -2;
        }
        else if (kind < 19)
        {
            const int parent = pick(count);
            const int child = pick(count);
            if (exists[parent] && exists[child] && below(parent, child) && parent != child)
                continue;
            if (documentOf[parent] != document || documentOf[child] != document)
                continue;
            script.push_back(append(parent, child));
            if (exists[parent] && exists[child] && parent != child)
                parentOf[child] = parent;
        }
        else
        {
            script.push_back(pick(4) == 0 ? newDocument : write);
            document += script.back().kind == Step::newDocument ? 1 : 0;
        }
    }
    return script;
}

TEST(XmlWriter, RandomScriptsPlayAsWithTheDomWriter)
{
    std::mt19937 random(20261223);
    int failures = 0;
    int written = 0;   // scripts with a text with elements
    int truncated = 0; // ... ending in an unfinished start tag
    int refused = 0;   // scripts with a document that could not be written
    for (int n = 0; n < 3000 && failures < 3; ++n)
    {
        const std::vector<Step> script = randomScript(random);
        const auto dom = qvztest::logged([&] { return play<qvzoracle::DomXmlWriter>(script); });
        const ::testing::AssertionResult same = playsAsTheDomWriter(script);
        if (!same)
        {
            ++failures;
            ADD_FAILURE() << "script " << n << same.message();
        }
        const auto any = [&](auto&& holds) { return std::any_of(dom.result.begin(), dom.result.end(), holds); };
        written += any([](const std::string& text) { return text.find("/>") != std::string::npos; }) ? 1 : 0;
        truncated += any([](const std::string& text) { return !text.empty() && text.back() != '>'; }) ? 1 : 0;
        refused += std::any_of(dom.lines.begin(), dom.lines.end(),
                               [](const std::string& line) { return line.find("getDocument") != std::string::npos; })
                       ? 1
                       : 0;
    }
    // the scripts reach every kind of text
    EXPECT_GT(written, 600);
    EXPECT_GT(truncated, 100);
    EXPECT_GT(refused, 100);
}

} // namespace
