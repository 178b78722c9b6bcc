/*
 * Builds an XML document as a POCO DOM tree and turns it into text on request. The constructor
 * creates the first document; createElement() makes elements that belong to it, and they show in
 * the text only once setRootElement() or appendChildElement() has linked them into the tree. The
 * DOM work runs inside attempt(), which turns a failure into an ERROR log line and an empty
 * result, so the caller carries on.
 */
#include "DomXmlWriter.h"

#include "C_Logger.h"

#include <Poco/DOM/DOMException.h>
#include <Poco/XML/XMLException.h>

#include <exception>
#include <sstream>

namespace qvzoracle {

namespace {

// Name letters: ASCII letters, '_', ':' and every byte above 127.
const std::string& nameStarts()
{
    static const std::string starts = [] {
        std::string bytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_:";
        // The counter is an int because a char type could not pass 0xFF to end the loop. With
        // these bytes, UTF-8 multi-byte letters are accepted without being decoded.
        for (int byte = 0x80; byte <= 0xFF; ++byte)
            bytes += static_cast<char>(byte);
        return bytes;
    }();
    return starts;
}

void requireXmlName(const std::string& name)
{
    static const std::string nameBytes = nameStarts() + "0123456789-.";
    // "a1-b" passes; an empty name, "1a", "-a" and "a b" throw.
    if (name.empty() || nameStarts().find(name[0]) == std::string::npos ||
        name.find_first_not_of(nameBytes) != std::string::npos)
        throw Poco::XML::DOMException(Poco::XML::DOMException::INVALID_CHARACTER_ERR);
}

// One operation: the DOM's and the standard exceptions logged at ERROR at the
// writer's own location behind the operation's text, and the result missing.
template <class Result, class Body>
Result attempt(const char* where, const char* text, Body&& body)
{
    try
    {
        return body();
    }
    catch (const Poco::XML::XMLException& e)
    {
        // XMLException is itself a std::exception, so it must be caught first: displayText()
        // carries the message.
        QVZ_LOG_ERROR(where, text << e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_ERROR(where, text << e.what());
    }
    // For an element this is a null pointer, which the other operations ignore.
    return Result();
}

} // namespace

DomXmlWriter::DomXmlWriter()
{
    createXMLDocument();
}

void DomXmlWriter::createXMLDocument()
{
    // The AutoPtr takes over the new document and releases its hold on the previous one.
    attempt<void>("C_XmlWriter::createXMLDocument", "Error while creating XML Document: ",
                  [&] { document = new Poco::XML::Document; });
}

DomXmlWriter::ElementPtr DomXmlWriter::createElement(const std::string& name)
{
    return attempt<ElementPtr>("C_XmlWriter::createElement", "Error while creating XML Element: ", [&] {
        if (document.isNull())
            throw Poco::XML::XMLException("No XML document");
        requireXmlName(name);
        // The DOM hands over a reference with the new element; the AutoPtr adopts it without
        // counting another.
        return ElementPtr(document->createElement(name));
    });
}

void DomXmlWriter::setAttribute(ElementPtr element, const std::string& name, const std::string& value)
{
    if (element.isNull() || name.empty())
        return;
    attempt<void>("C_XmlWriter::setAttribute", "Error while setting XML Attribute: ", [&] {
        requireXmlName(name);
        element->setAttribute(name, value);
    });
}

void DomXmlWriter::setRootElement(ElementPtr element)
{
    if (element.isNull())
        return;
    attempt<void>("C_XmlWriter::setRootElement", "Error while setting Root Element: ", [&] {
        if (document.isNull())
            throw Poco::XML::XMLException("No XML document");
        document->appendChild(element);
    });
}

void DomXmlWriter::appendChildElement(ElementPtr parent, ElementPtr child)
{
    if (parent.isNull() || child.isNull())
        return;
    attempt<void>("C_XmlWriter::appendChildElement", "Error while appending Child Node: ",
                  [&] { parent->appendChild(child); });
}

std::string DomXmlWriter::getDocument()
{
    return attempt<std::string>("C_XmlWriter::getDocument", "", [&] {
        // Without a root element the text is empty and nothing is logged.
        if (document.isNull() || document->documentElement() == nullptr)
            return std::string();
        std::ostringstream text;
        serialiser.writeNode(text, document);
        return text.str();
    });
}

} // namespace qvzoracle
