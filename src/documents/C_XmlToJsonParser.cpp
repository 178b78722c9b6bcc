#include "C_XmlToJsonParser.h"

#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/Locator.h>
#include <Poco/SAX/SAXException.h>

namespace {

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

// The replacement of the character reference written out at `p` ("&#xA;",
// "&#x9;" or "&#xD;" as plain text), or null.
const char* referenceReplacement(const char* p, const char* end)
{
    if (end - p < 5 || p[1] != '#' || p[2] != 'x' || p[4] != ';')
        return nullptr;
    switch (p[3])
    {
    case 'A':
        return "<br/>";
    case '9':
        return "\\t";
    case 'D':
        return "\\r";
    default:
        return nullptr;
    }
}

} // namespace

C_XmlToJsonParser::C_XmlToJsonParser()
    : m_endedValuePosition(0), m_attributeCount(0), m_textSeen(false), m_depth(0), m_firstElement(true),
      m_justEnded(false), m_arrayFlags(1, false), m_locator(nullptr), m_textRunOpen(false), m_pieceLine(0),
      m_pieceEndColumn(0), m_holdingSpace(false), m_heldSpaceBegin(0), m_heldSpaceEnd(0)
{
}

C_XmlToJsonParser::~C_XmlToJsonParser() = default;

void C_XmlToJsonParser::setDocumentLocator(const Poco::XML::Locator* locator)
{
    m_locator = locator;
}

void C_XmlToJsonParser::startDocument()
{
    m_output += '{';
}

void C_XmlToJsonParser::endDocument()
{
    m_output += '}';
}

void C_XmlToJsonParser::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                     const Poco::XML::XMLString&, const Poco::XML::Attributes& attributes)
{
    settleHeldSpace();
    m_textRunOpen = false;
    if (m_firstElement)
    {
        m_firstElement = false;
    }
    else if (m_justEnded)
    {
        // A sibling has just ended; a different name closes the array of its predecessors.
        if (m_lastEndedName != localName && m_arrayFlags[m_depth])
        {
            m_output += ']';
            m_arrayFlags[m_depth] = false;
        }
        m_output += ',';
        m_justEnded = false;
    }
    else
    {
        // The first child: it opens the parent's object, unless its attributes already did.
        if (m_textSeen)
            throw Poco::XML::SAXException(mixedContentMessage(localName));  // the parser adds the position
        m_output += m_attributeCount == 0 ? '{' : ',';
        m_lastEndedName.clear();
    }
    m_textSeen = false;
    m_attributeCount = 0;

    if (m_lastEndedName != localName)
    {
        m_output += '"';
        m_output += localName;
        m_output += "\": ";
        m_lastEndedName.clear();
    }
    else if (!m_arrayFlags[m_depth])
    {
        // The second of a run of same-named siblings: the space after the
        // first one's key becomes the opening bracket.
        m_output[m_endedValuePosition - 1] = '[';
        m_arrayFlags[m_depth] = true;
    }
    m_positions.push_back(m_output.size());

    const int count = attributes.getLength();
    for (int i = 0; i < count; ++i)
    {
        m_output += i == 0 ? '{' : ',';
        m_output += '"';
        m_output += attributes.getLocalName(i);
        m_output += "\":\"";
        const Poco::XML::XMLString& value = attributes.getValue(i);
        appendEscaped(m_output, value.data(), value.size());
        m_output += '"';
        ++m_attributeCount;
    }
    ++m_depth;
    m_arrayFlags.push_back(false);
}

void C_XmlToJsonParser::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                   const Poco::XML::XMLString&)
{
    settleHeldSpace();
    m_textRunOpen = false;
    m_endedValuePosition = m_positions.back();
    m_positions.pop_back();
    if (m_textSeen)
        m_output += '"';
    if (m_arrayFlags[m_depth])
    {
        m_output += ']';
        m_arrayFlags[m_depth] = false;
    }
    if (m_attributeCount > 0)
        m_output += '}';
    else if (!m_textSeen)
        m_output += m_justEnded ? "}" : "{}";  // children were written into the object the first one opened
    m_lastEndedName = localName;
    m_textSeen = false;
    m_attributeCount = 0;
    --m_depth;
    m_justEnded = true;
    m_arrayFlags.pop_back();
}

void C_XmlToJsonParser::characters(const Poco::XML::XMLChar ch[], int start, int length)
{
    settleHeldSpace();
    if (length <= 0)
        return;
    appendText(ch + start, ch + start + length);
}

// Each piece of text loses its leading white space, so that indentation and
// line ends vanish, "a &amp; b" giving "a &b". A piece that starts exactly
// where the previous one ended may instead be the rest of one run of text
// that the parser split at the end of its input buffer; which of the two it
// is shows where the next event starts, so its leading white space is written
// now and taken back by settleHeldSpace if the next event does not follow on.
// (Comments and CDATA marks raise no event: white space split off just before
// one is dropped.)
void C_XmlToJsonParser::appendText(const char* begin, const char* end)
{
    const char* text = begin;
    while (text != end && isSpace(*text))
        ++text;
    if (text != end && m_justEnded)
    {
        if (m_locator != nullptr)
            throw Poco::XML::SAXParseException(mixedContentMessage(m_lastEndedName), *m_locator);
        throw Poco::XML::SAXException(mixedContentMessage(m_lastEndedName));
    }

    int line = 0;
    int column = 0;
    bool followsOn = false;
    if (m_locator != nullptr)
    {
        line = m_locator->getLineNumber();
        column = m_locator->getColumnNumber();
        followsOn = m_textRunOpen && line == m_pieceLine && column == m_pieceEndColumn;
    }
    if (followsOn && text != begin)
    {
        m_heldSpaceBegin = m_output.size();
        appendEscaped(m_output, begin, static_cast<std::size_t>(text - begin));
        m_heldSpaceEnd = m_output.size();
        m_holdingSpace = true;
    }
    else if (text == end)
    {
        m_textRunOpen = false;
        return;
    }

    if (!m_textSeen)
        m_output += m_attributeCount > 0 ? ",\"text\": \"" : "\"";
    appendEscaped(m_output, text, static_cast<std::size_t>(end - text));
    m_textSeen = true;
    m_textRunOpen = true;
    m_pieceLine = line;
    m_pieceEndColumn = column + characterCount(begin, end);
}

void C_XmlToJsonParser::settleHeldSpace()
{
    if (!m_holdingSpace)
        return;
    m_holdingSpace = false;
    if (m_locator->getLineNumber() != m_pieceLine || m_locator->getColumnNumber() != m_pieceEndColumn)
        m_output.erase(m_heldSpaceBegin, m_heldSpaceEnd - m_heldSpaceBegin);
}

std::string C_XmlToJsonParser::mixedContentMessage(const std::string& elementName)
{
    return "Mixed content: element text next to child element " + elementName;
}

void C_XmlToJsonParser::ignorableWhitespace(const Poco::XML::XMLChar[], int, int) {}

void C_XmlToJsonParser::processingInstruction(const Poco::XML::XMLString&, const Poco::XML::XMLString&)
{
    settleHeldSpace();
    m_textRunOpen = false;
}

void C_XmlToJsonParser::startPrefixMapping(const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}

void C_XmlToJsonParser::endPrefixMapping(const Poco::XML::XMLString&) {}

void C_XmlToJsonParser::skippedEntity(const Poco::XML::XMLString&)
{
    settleHeldSpace();
    m_textRunOpen = false;
}

std::string C_XmlToJsonParser::output() const
{
    return m_output;
}

// One scan gives the result of the eight passes: no replacement produces a
// character of a later pattern, and no two patterns overlap.
void C_XmlToJsonParser::appendEscaped(std::string& out, const char* text, std::size_t length)
{
    const char* const end = text + length;
    const char* copied = text;  // start of the bytes not yet appended
    for (const char* p = text; p != end; ++p)
    {
        const char* replacement = nullptr;
        std::size_t consumed = 1;
        switch (*p)
        {
        case '\n':
            replacement = "<br/>";
            break;
        case '\\':
            replacement = "\\\\";
            break;
        case '"':
            replacement = "\\\"";
            break;
        case '\t':
            replacement = "\\t";
            break;
        case '\r':
            replacement = "\\r";
            break;
        case '&':
            replacement = referenceReplacement(p, end);
            consumed = 5;
            break;
        default:
            break;
        }
        if (replacement == nullptr)
            continue;
        out.append(copied, p);
        out += replacement;
        p += consumed - 1;
        copied = p + 1;
    }
    out.append(copied, end);
}
