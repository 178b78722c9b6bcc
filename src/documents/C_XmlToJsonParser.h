// SAX content handler that turns an XML method document into the JSON text
// sent to the MMI server, in one pass that appends to one string:
//   - every element becomes a member keyed by its local name;
//   - attributes become string members of an object;
//   - element text becomes a string: the whole value of an element without
//     attributes, else a member named "text";
//   - consecutive same-named siblings become one member holding an array.
// <r x="1"><i>a</i><i>b</i></r> gives {"r": {"x":"1","i":["a","b"]}}.
//
// Element text next to child elements (mixed content) has no JSON form: the
// handler refuses it with a SAXException, which ends the parse.
//
// One handler serves one document; it is never reset. The text is complete
// after endDocument.
#ifndef C_XMLTOJSONPARSER_H
#define C_XMLTOJSONPARSER_H

#include <Poco/SAX/ContentHandler.h>

#include <cstddef>
#include <string>
#include <vector>

class C_XmlToJsonParser : public Poco::XML::ContentHandler
{
public:
    C_XmlToJsonParser();
    ~C_XmlToJsonParser() override;

    C_XmlToJsonParser(const C_XmlToJsonParser&) = delete;
    C_XmlToJsonParser& operator=(const C_XmlToJsonParser&) = delete;

    void setDocumentLocator(const Poco::XML::Locator* locator) override;
    void startDocument() override;
    void endDocument() override;
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override;
    void ignorableWhitespace(const Poco::XML::XMLChar ch[], int start, int length) override;
    void processingInstruction(const Poco::XML::XMLString& target, const Poco::XML::XMLString& data) override;
    void startPrefixMapping(const Poco::XML::XMLString& prefix, const Poco::XML::XMLString& uri) override;
    void endPrefixMapping(const Poco::XML::XMLString& prefix) override;
    void skippedEntity(const Poco::XML::XMLString& name) override;

    // The JSON text built so far.
    std::string output() const;

    // Appends a value escaped for the JSON text. The result is that of eight
    // replace-all passes in this order: "&#xA;" -> "<br/>", LF -> "<br/>",
    // \ -> \\, " -> \", TAB -> \t, "&#x9;" -> \t, CR -> \r, "&#xD;" -> \r.
    // Nothing else is escaped.
    static void appendEscaped(std::string& out, const char* text, std::size_t length);

private:
    void appendText(const char* begin, const char* end);
    void settleHeldSpace();
    static std::string mixedContentMessage(const std::string& elementName);

    std::string m_lastEndedName;
    std::size_t m_endedValuePosition;
    std::string m_output;
    std::vector<std::size_t> m_positions;
    int m_attributeCount;
    bool m_textSeen;
    int m_depth;
    bool m_firstElement;
    bool m_justEnded;
    // Entry d tells whether the children of the open element at depth d-1
    // form an open array; always depth + 1 entries.
    std::vector<bool> m_arrayFlags;

    // The parser splits a run of text where its input buffer ends; the piece
    // after such a split must keep its leading white space. The locator tells
    // where each piece starts in the document.
    const Poco::XML::Locator* m_locator;
    bool m_textRunOpen;  // the last event was a piece of text that wrote characters
    int m_pieceLine;     // where that piece ended in the document
    int m_pieceEndColumn;
    bool m_holdingSpace;  // the last piece's leading white space is kept only if the next event follows on
    std::size_t m_heldSpaceBegin;
    std::size_t m_heldSpaceEnd;
};

#endif
