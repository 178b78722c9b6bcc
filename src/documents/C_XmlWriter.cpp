#include "C_XmlWriter.h"

#include "C_Logger.h"

#include <Poco/DOM/DOMException.h>
#include <Poco/XML/XMLException.h>

#include <exception>
#include <sstream>

namespace {

bool isNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

// An XML name. Bytes above 127 are taken as letters: the JSON parser has
// already checked that they form UTF-8, and none of them can end a name.
bool isXmlName(const std::string& name)
{
    if (name.empty() || !isNameStart(static_cast<unsigned char>(name[0])))
        return false;
    for (const char ch : name)
    {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!isNameStart(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return false;
    }
    return true;
}

void requireXmlName(const std::string& name)
{
    if (!isXmlName(name))
        throw Poco::XML::DOMException(Poco::XML::DOMException::INVALID_CHARACTER_ERR);
}

} // namespace

C_XmlWriter::C_XmlWriter()
{
    createXMLDocument();
}

C_XmlWriter::~C_XmlWriter() = default;

void C_XmlWriter::createXMLDocument()
{
    try
    {
        document = new Poco::XML::Document;
    }
    catch (const Poco::XML::XMLException& e)
    {
        QVZ_LOG_ERROR("C_XmlWriter::createXMLDocument", "Error while creating XML Document: " << e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_ERROR("C_XmlWriter::createXMLDocument", "Error while creating XML Document: " << e.what());
    }
}

C_XmlWriter::ElementPtr C_XmlWriter::createElement(const std::string& name)
{
    try
    {
        if (document.isNull())
            throw Poco::XML::XMLException("No XML document");
        requireXmlName(name);
        return ElementPtr(document->createElement(name));
    }
    catch (const Poco::XML::XMLException& e)
    {
        QVZ_LOG_ERROR("C_XmlWriter::createElement", "Error while creating XML Element: " << e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_ERROR("C_XmlWriter::createElement", "Error while creating XML Element: " << e.what());
    }
    return ElementPtr();
}

void C_XmlWriter::setAttribute(ElementPtr element, const std::string& name, const std::string& value)
{
    if (element.isNull() || name.empty())
        return;
    try
    {
        requireXmlName(name);
        element->setAttribute(name, value);
    }
    catch (const Poco::XML::XMLException& e)
    {
        QVZ_LOG_ERROR("C_XmlWriter::setAttribute", "Error while setting XML Attribute: " << e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_ERROR("C_XmlWriter::setAttribute", "Error while setting XML Attribute: " << e.what());
    }
}

void C_XmlWriter::setRootElement(ElementPtr element)
{
    if (element.isNull())
        return;
    try
    {
        if (document.isNull())
            throw Poco::XML::XMLException("No XML document");
        document->appendChild(element);
    }
    catch (const Poco::XML::XMLException& e)
    {
        QVZ_LOG_ERROR("C_XmlWriter::setRootElement", "Error while setting Root Element: " << e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_ERROR("C_XmlWriter::setRootElement", "Error while setting Root Element: " << e.what());
    }
}

void C_XmlWriter::appendChildElement(ElementPtr parent, ElementPtr child)
{
    if (parent.isNull() || child.isNull())
        return;
    try
    {
        parent->appendChild(child);
    }
    catch (const Poco::XML::XMLException& e)
    {
        QVZ_LOG_ERROR("C_XmlWriter::appendChildElement", "Error while appending Child Node: " << e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_ERROR("C_XmlWriter::appendChildElement", "Error while appending Child Node: " << e.what());
    }
}

std::string C_XmlWriter::getDocument()
{
    try
    {
        // A document without root element is not an error: it is empty text.
        if (document.isNull() || document->documentElement() == nullptr)
            return std::string();
        std::ostringstream text;
        serialiser.writeNode(text, document);
        return text.str();
    }
    catch (const Poco::XML::XMLException& e)
    {
        QVZ_LOG_ERROR("C_XmlWriter::getDocument", e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_ERROR("C_XmlWriter::getDocument", e.what());
    }
    return std::string();
}
