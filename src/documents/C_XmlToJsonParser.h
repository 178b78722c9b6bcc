// SAX content handler that turns an XML method document into the JSON text
// sent to the MMI server, in one pass that appends to one string:
//   - every element becomes a member keyed by its local name;
//   - attributes become string members of an object;
//   - element text becomes a string: the whole value of an element without
//     attributes, else a member named "text";
//   - consecutive same-named siblings become one member holding an array.
// <r x="1"><i>a</i><i>b</i></r> gives {"r": {"x":"1","i":["a","b"]}}.
//
// Element text is taken in pieces, and each piece loses its leading white
// space, so that indentation vanishes: a piece ends at every line end, every
// reference ("a &amp; b" gives "a &b"), every comment, processing instruction
// and CDATA mark, and at child elements. Where the parser's input blocks end
// does not matter: the parser splits text there too, and the handler joins
// such splits again, which it can tell only when it sees the comments and
// CDATA marks. It must therefore be the parser's lexical handler as well:
//     parser.setContentHandler(&handler);
//     parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
//                        static_cast<Poco::XML::LexicalHandler*>(&handler));
//
// Element text next to child elements (mixed content) has no JSON form: the
// handler refuses it with a SAXParseException at the end of the document.
//
// One handler serves one document; it is never reset. The text is complete
// after endDocument.
#ifndef C_XMLTOJSONPARSER_H
#define C_XMLTOJSONPARSER_H

#include <Poco/Exception.h>
#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class C_XmlToJsonParser : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler
{
public:
    C_XmlToJsonParser();
    ~C_XmlToJsonParser() override;

    C_XmlToJsonParser(const C_XmlToJsonParser&) = delete;
    C_XmlToJsonParser& operator=(const C_XmlToJsonParser&) = delete;

    void setDocumentLocator(const Poco::XML::Locator* documentLocator) override;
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

    // Lexical events: comments and CDATA marks end a piece of text; they
    // write nothing.
    void startDTD(const Poco::XML::XMLString& name, const Poco::XML::XMLString& publicId,
                  const Poco::XML::XMLString& systemId) override;
    void endDTD() override;
    void startEntity(const Poco::XML::XMLString& name) override;
    void endEntity(const Poco::XML::XMLString& name) override;
    void startCDATA() override;
    void endCDATA() override;
    void comment(const Poco::XML::XMLChar ch[], int start, int length) override;

    // The JSON text of the XML method document `xml`, from a fresh handler
    // and a SAX parser of its own: names without their prefixes, no external
    // entity, no external DTD. A document the parser or the handler refuses
    // throws a Poco::XML::SAXParseException, which names where it stopped.
    static std::string convert(const std::string& xml);
    // What a refusal of convert says: "<the parser's message> at line L
    // column C" ("Tag mismatch at line 1 column 83"); another exception's
    // display text.
    static std::string refusalText(const Poco::Exception& refusal);

    // XML method document -> JSON text sent to the MMI server (convert):
    // true with the text in `json`; false for an empty document and for one
    // that is refused, logged at FATAL. Safe on any thread at once.
    static bool parseXmlDataWithSAX(const std::string& xml, std::string& json);
    // The same; a document the parser refuses also leaves why in `refusal`
    // (refusalText).
    static bool parseXmlDataWithSAX(const std::string& xml, std::string& json, std::string& refusal);

    // Room for a JSON text of `bytes`, made once rather than grown: the
    // text of a document is about as long as the document.
    void reserveOutput(std::size_t bytes) { json.reserve(bytes); }
    // Hands the JSON text over; the handler keeps none of it. Call once,
    // after endDocument.
    std::string output();

    // Appends a value escaped for the JSON text. The result is that of eight
    // replace-all passes in this order: "&#xA;" -> "<br/>", LF -> "<br/>",
    // \ -> \\, " -> \", TAB -> \t, "&#x9;" -> \t, CR -> \r, "&#xD;" -> \r.
    // Nothing else is escaped.
    static void appendEscaped(std::string& out, const char* text, std::size_t length);

private:
    struct Position
    {
        int line;
        int column;  // in characters

        bool operator==(const Position& other) const { return line == other.line && column == other.column; }
    };

    Position position() const;
    void settleLastPiece(const Position& next);
    void writePiece();
    void endPiece();
    void refuseMixedContent(const std::string& elementName, const Position& at);

    std::string lastEndedName;
    std::size_t endedValuePosition;
    std::string json;
    std::vector<std::size_t> positions;
    int attributeCount;
    bool textSeen;
    int depth;
    bool firstElement;
    bool justEnded;
    // Entry d tells whether the children of the open element at depth d-1
    // form an open array; always depth + 1 entries.
    std::vector<bool> arrayFlags;

    // Where each event starts in the document.
    const Poco::XML::Locator* locator;
    // The piece of text not yet written, as the document has it, and where
    // it starts and ends. Its last part, from lastPieceBegin (npos: none), is
    // what the parser delivered last, starting where the rest ended: the next
    // event tells whether it belongs to the piece.
    std::string piece;
    Position pieceStart;
    Position pieceEnd;
    std::size_t lastPieceBegin;
    Position lastPieceStart;

    // Why the document is refused, thrown at its end; null while it is not.
    std::unique_ptr<Poco::Exception> refusal;
};

#endif
