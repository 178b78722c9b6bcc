#include "C_XmlToJsonParser.h"

#include "C_Guard.h"
#include "C_Logger.h"

#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/Locator.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>

#include <utility>

namespace {

// The conversion's log lines name it as the manager's operation, as they
// always have, and spell "exception" in lower case.
const char* const kConversion = "I_CommunicationMngr::parseXmlDataWithSAX";
constexpr C_Guard::Prefixes kConversionPrefixes{"Exception ZIZUdad failure : ", "std exception ZIZUdad failure : ",
                                                "Unknown exception ZIZUdad failure"};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Characters in a UTF-8 text: the parser's columns count characters, not bytes.
int characterCount(const char* begin, const char* end)
{
    int count = 0;
    for (const char* p = begin; p != end; ++p)
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80)
            ++count;
    return count;
}

struct Replacement
{
    const char* text;
    std::size_t length;
    std::size_t consumed;  // bytes of the value it stands for
};

constexpr Replacement kLineEnd{"<br/>", 5, 1};
constexpr Replacement kBackslash{"\\\\", 2, 1};
constexpr Replacement kQuote{"\\\"", 2, 1};
constexpr Replacement kTab{"\\t", 2, 1};
constexpr Replacement kReturn{"\\r", 2, 1};
constexpr Replacement kLineEndReference{"<br/>", 5, 5};
constexpr Replacement kTabReference{"\\t", 2, 5};
constexpr Replacement kReturnReference{"\\r", 2, 5};

// The bytes that may start a replaced pattern.
struct EscapeLeads
{
    bool lead[256] = {};

    constexpr EscapeLeads()
    {
        for (const unsigned char c : {'\n', '\\', '"', '\t', '\r', '&'})
            lead[c] = true;
    }

    constexpr bool operator[](unsigned char c) const { return lead[c]; }
};

constexpr EscapeLeads kEscapeLead;

// The replacement of the character reference written out at `p` ("&#xA;",
// "&#x9;" or "&#xD;" as plain text), or null.
const Replacement* referenceReplacement(const char* p, const char* end)
{
    if (end - p < 5 || p[1] != '#' || p[2] != 'x' || p[4] != ';')
        return nullptr;
    switch (p[3])
    {
    case 'A':
        return &kLineEndReference;
    case '9':
        return &kTabReference;
    case 'D':
        return &kReturnReference;
    default:
        return nullptr;
    }
}

} // namespace

std::string C_XmlToJsonParser::convert(const std::string& xml)
{
    C_XmlToJsonParser handler;
    handler.reserveOutput(xml.size());
    Poco::XML::SAXParser parser;
    // Element and attribute names reach the handler without their prefixes.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    // A document must never make the library read a file or the network:
    // no external entity, no external DTD.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    parser.setContentHandler(&handler);
    // Comments and CDATA marks end a text piece: without them a piece
    // that the parser's read blocks split could not be told from two.
    parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                       static_cast<Poco::XML::LexicalHandler*>(&handler));
    parser.parseString(xml);
    return handler.output();
}

bool C_XmlToJsonParser::parseXmlDataWithSAX(const std::string& xml, std::string& json)
{
    std::string refusal;
    return parseXmlDataWithSAX(xml, json, refusal);
}

bool C_XmlToJsonParser::parseXmlDataWithSAX(const std::string& xml, std::string& json, std::string& refusal)
{
    bool result = false;
    C_Guard::run(QVZ_HERE(kConversion), kConversionPrefixes, [&] {
        if (xml.empty())
            return;
        try
        {
            json = convert(xml);
            result = true;
        }
        catch (const Poco::Exception& e)
        {
            QVZ_LOG_FATAL(kConversion, "Exception ZIZUdad SAXParser failure : " << e.displayText());
            refusal = refusalText(e);
        }
    });
    return result;
}

// A SAXParseException's message ends with " in line L column C"; the
// refusal says it in its own words.
std::string C_XmlToJsonParser::refusalText(const Poco::Exception& refusal)
{
    const auto* parse = dynamic_cast<const Poco::XML::SAXParseException*>(&refusal);
    if (parse == nullptr)
        return refusal.displayText();
    const std::string at =
        "line " + std::to_string(parse->getLineNumber()) + " column " + std::to_string(parse->getColumnNumber());
    std::string message = parse->message();
    const std::string suffix = " in " + at;
    if (message.size() >= suffix.size() && message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0)
        message.resize(message.size() - suffix.size());
    return message + " at " + at;
}

C_XmlToJsonParser::C_XmlToJsonParser()
    : endedValuePosition(0), attributeCount(0), textSeen(false), depth(0), firstElement(true), justEnded(false),
      arrayFlags(1, false), locator(nullptr), pieceStart{0, 0}, pieceEnd{0, 0}, lastPieceBegin(std::string::npos),
      lastPieceStart{0, 0}
{
}

C_XmlToJsonParser::~C_XmlToJsonParser() = default;

void C_XmlToJsonParser::setDocumentLocator(const Poco::XML::Locator* documentLocator)
{
    locator = documentLocator;
}

void C_XmlToJsonParser::startDocument()
{
    json += '{';
}

void C_XmlToJsonParser::endDocument()
{
    if (refusal)
        refusal->rethrow();
    json += '}';
}

void C_XmlToJsonParser::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                     const Poco::XML::XMLString&, const Poco::XML::Attributes& attributes)
{
    endPiece();
    if (firstElement)
    {
        firstElement = false;
    }
    else if (justEnded)
    {
        // A sibling has just ended; a different name closes the array of its predecessors.
        if (lastEndedName != localName && arrayFlags[depth])
        {
            json += ']';
            arrayFlags[depth] = false;
        }
        json += ',';
        justEnded = false;
    }
    else
    {
        // The first child: it opens the parent's object, unless its attributes already did.
        if (textSeen)
            refuseMixedContent(localName, position());
        json += attributeCount == 0 ? '{' : ',';
        lastEndedName.clear();
    }
    textSeen = false;
    attributeCount = 0;

    if (lastEndedName != localName)
    {
        json += '"';
        json += localName;
        json += "\": ";
        lastEndedName.clear();
    }
    else if (!arrayFlags[depth])
    {
        // The second of a run of same-named siblings: the space after the
        // first one's key becomes the opening bracket.
        json[endedValuePosition - 1] = '[';
        arrayFlags[depth] = true;
    }
    positions.push_back(json.size());

    const int count = attributes.getLength();
    for (int i = 0; i < count; ++i)
    {
        json += i == 0 ? '{' : ',';
        json += '"';
        json += attributes.getLocalName(i);
        json += "\":\"";
        const Poco::XML::XMLString& value = attributes.getValue(i);
        appendEscaped(json, value.data(), value.size());
        json += '"';
        ++attributeCount;
    }
    ++depth;
    arrayFlags.push_back(false);
}

void C_XmlToJsonParser::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                   const Poco::XML::XMLString&)
{
    endPiece();
    endedValuePosition = positions.back();
    positions.pop_back();
    if (textSeen)
        json += '"';
    if (arrayFlags[depth])
    {
        json += ']';
        arrayFlags[depth] = false;
    }
    if (attributeCount > 0)
        json += '}';
    else if (!textSeen)
        json += justEnded ? "}" : "{}";  // children were written into the object the first one opened
    lastEndedName = localName;
    textSeen = false;
    attributeCount = 0;
    --depth;
    justEnded = true;
    arrayFlags.pop_back();
}

void C_XmlToJsonParser::characters(const Poco::XML::XMLChar ch[], int start, int length)
{
    if (length <= 0)
        return;
    const Position at = position();
    settleLastPiece(at);
    if (!piece.empty() && at == pieceEnd)
    {
        lastPieceBegin = piece.size();
        lastPieceStart = at;
    }
    else
    {
        writePiece();
        pieceStart = at;
    }
    piece.append(ch + start, static_cast<std::size_t>(length));
    pieceEnd = Position{at.line, at.column + characterCount(ch + start, ch + start + length)};
}

// A piece that the parser delivers exactly where the previous one ended is
// either the rest of a run that it split at the end of its input block, or a
// piece of its own: a line end, or a reference (which is longer in the
// document than its text). Only the rest of a split run ends where the next
// event starts. (The text of an internal entity comes at the position of its
// reference; text as long as the reference is therefore taken for the rest
// of the run before it.)
void C_XmlToJsonParser::settleLastPiece(const Position& next)
{
    if (lastPieceBegin == std::string::npos)
        return;
    if (!(next == pieceEnd))
    {
        std::string own = piece.substr(lastPieceBegin);
        piece.resize(lastPieceBegin);
        writePiece();
        piece.swap(own);
        pieceStart = lastPieceStart;
        writePiece();
    }
    lastPieceBegin = std::string::npos;
}

// Each piece of text loses its leading white space, so that indentation and
// line ends vanish; the rest is escaped as a whole.
void C_XmlToJsonParser::writePiece()
{
    std::size_t text = 0;
    while (text != piece.size() && isSpace(piece[text]))
        ++text;
    if (text != piece.size())
    {
        if (justEnded)
            refuseMixedContent(lastEndedName, pieceStart);
        if (!textSeen)
            json += attributeCount > 0 ? ",\"text\": \"" : "\"";
        appendEscaped(json, piece.data() + text, piece.size() - text);
        textSeen = true;
    }
    piece.clear();
}

// Every event but text ends the piece of text before it. The parser works
// out a position by scanning the text since the last one it gave: it is
// asked only when a delivered part is still unsettled.
void C_XmlToJsonParser::endPiece()
{
    if (lastPieceBegin != std::string::npos)
        settleLastPiece(position());
    writePiece();
}

C_XmlToJsonParser::Position C_XmlToJsonParser::position() const
{
    if (locator == nullptr)
        return Position{0, 0};
    return Position{locator->getLineNumber(), locator->getColumnNumber()};
}

// An exception thrown from a handler unwinds through the parser's own frames
// and leaks what it holds for the element being reported (its namespace
// bindings): the first refusal is kept, the conversion goes on, and the end
// of the document, which the parser reports from outside, throws it.
void C_XmlToJsonParser::refuseMixedContent(const std::string& elementName, const Position& at)
{
    if (refusal)
        return;
    const std::string message = "Mixed content: element text next to child element " + elementName;
    if (locator != nullptr)
        refusal.reset(new Poco::XML::SAXParseException(message, locator->getPublicId(), locator->getSystemId(),
                                                       at.line, at.column));
    else
        refusal.reset(new Poco::XML::SAXException(message));
}

void C_XmlToJsonParser::ignorableWhitespace(const Poco::XML::XMLChar[], int, int) {}

void C_XmlToJsonParser::processingInstruction(const Poco::XML::XMLString&, const Poco::XML::XMLString&)
{
    endPiece();
}

void C_XmlToJsonParser::startPrefixMapping(const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}

void C_XmlToJsonParser::endPrefixMapping(const Poco::XML::XMLString&) {}

void C_XmlToJsonParser::skippedEntity(const Poco::XML::XMLString&)
{
    endPiece();
}

void C_XmlToJsonParser::startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                                 const Poco::XML::XMLString&)
{
}

void C_XmlToJsonParser::endDTD() {}

// The parser reports no entity boundaries (an entity's text comes as pieces
// at the position of its reference).
void C_XmlToJsonParser::startEntity(const Poco::XML::XMLString&) {}

void C_XmlToJsonParser::endEntity(const Poco::XML::XMLString&) {}

void C_XmlToJsonParser::startCDATA()
{
    endPiece();
}

void C_XmlToJsonParser::endCDATA()
{
    endPiece();
}

void C_XmlToJsonParser::comment(const Poco::XML::XMLChar[], int, int)
{
    endPiece();
}

std::string C_XmlToJsonParser::output()
{
    return std::move(json);
}

// One scan gives the result of the eight passes: no replacement produces a
// character of a later pattern, and no two patterns overlap. Runs of plain
// bytes are appended whole.
void C_XmlToJsonParser::appendEscaped(std::string& out, const char* text, std::size_t length)
{
    const char* const end = text + length;
    const char* copied = text;  // start of the bytes not yet appended
    for (const char* p = text; p != end; ++p)
    {
        if (!kEscapeLead[static_cast<unsigned char>(*p)])
            continue;
        const Replacement* replacement = nullptr;
        switch (*p)
        {
        case '\n':
            replacement = &kLineEnd;
            break;
        case '\\':
            replacement = &kBackslash;
            break;
        case '"':
            replacement = &kQuote;
            break;
        case '\t':
            replacement = &kTab;
            break;
        case '\r':
            replacement = &kReturn;
            break;
        default:
            replacement = referenceReplacement(p, end);
            break;
        }
        if (replacement == nullptr)
            continue;
        out.append(copied, static_cast<std::size_t>(p - copied));
        out.append(replacement->text, replacement->length);
        p += replacement->consumed - 1;
        copied = p + 1;
    }
    out.append(copied, static_cast<std::size_t>(end - copied));
}
