#include "C_XmlWriter.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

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

} // namespace
