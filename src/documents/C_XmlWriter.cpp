#include "C_XmlWriter.h"

#include "C_Logger.h"
#include "C_STOOL.h"

#include <Poco/DOM/DOMException.h>
#include <Poco/XML/XMLException.h>

#include <algorithm>
#include <exception>

// The text is the one POCO's DOM writer used to give for the same document,
// byte for byte: its escapes, its attribute order, its rules for appending and
// for root elements, and its errors, whose texts are those of POCO's DOM and
// XML exceptions.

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

// Markup characters but the apostrophe, tab, line feed and carriage return
// become references; any other control character cannot be written at all.
void appendAttributeValue(std::string& text, std::string_view value)
{
    const char* run = value.data();
    const char* const end = run + value.size();
    for (const char* at = run; at != end; ++at)
    {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c > '>')
            continue;
        const char* reference;
        std::size_t length;
        switch (c)
        {
        case '"': reference = "&quot;", length = 6; break;
        case '&': reference = "&amp;", length = 5; break;
        case '<': reference = "&lt;", length = 4; break;
        case '>': reference = "&gt;", length = 4; break;
        case '\t': reference = "&#x9;", length = 5; break;
        case '\n': reference = "&#xA;", length = 5; break;
        case '\r': reference = "&#xD;", length = 5; break;
        default:
            if (c < 0x20)
                throw Poco::XML::XMLException("Invalid character token.");
            continue;
        }
        text.append(run, at);
        text.append(reference, length);
        run = at + 1;
    }
    text.append(run, end);
}

} // namespace

C_XmlWriter::C_XmlWriter()
{
    createXMLDocument();
}

C_XmlWriter::~C_XmlWriter() = default;

C_XmlWriter::Document& C_XmlWriter::currentDocument()
{
    if (documents.empty())
        throw Poco::XML::XMLException("No XML document");
    return documents.back();
}

C_XmlWriter::Text C_XmlWriter::store(const std::string& text)
{
    const Text stored{characters.size(), text.size()};
    characters += text;
    return stored;
}

std::string_view C_XmlWriter::view(Text text) const
{
    return std::string_view(characters).substr(text.at, text.size);
}

void C_XmlWriter::createXMLDocument()
{
    try
    {
        documents.emplace_back();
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
        const Document& document = currentDocument();
        requireXmlName(name);
        elements.emplace_back(document, store(name));
        return ElementPtr(&elements.back());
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
        std::vector<Attribute>& attributes = element.element->attributes;
        const auto at = std::lower_bound(attributes.begin(), attributes.end(), name,
                                         [this](const Attribute& attribute, const std::string& key) {
                                             return view(attribute.name) < key;
                                         });
        if (at != attributes.end() && view(at->name) == name)
            at->value = store(value);
        else
        {
            const Attribute attribute{store(name), store(value)};
            if (attributes.empty())
            {
                attributes.reserve(4); // most elements have a few
                attributes.push_back(attribute);
            }
            else
                attributes.insert(at, attribute);
        }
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

// Refused: an element of another document, and an element put into itself or
// below itself.
void C_XmlWriter::adopt(Node& parent, const Document& parentDocument, Element& child)
{
    if (child.document != &parentDocument)
        throw Poco::XML::DOMException(Poco::XML::DOMException::WRONG_DOCUMENT_ERR);
    // Only an element with children can be above another: a new one is not,
    // and the way up is not walked for it.
    bool below = &parent == &child;
    for (const Node* up = child.firstChild == nullptr ? nullptr : &parent; up != nullptr && !below; up = up->parent)
        below = up == &child;
    if (below)
        throw Poco::XML::DOMException(Poco::XML::DOMException::HIERARCHY_REQUEST_ERR);

    // An element that has a parent leaves it, also when the parent stays the
    // same: it becomes the last child.
    if (child.parent != nullptr)
    {
        (child.previous != nullptr ? child.previous->next : child.parent->firstChild) = child.next;
        (child.next != nullptr ? child.next->previous : child.parent->lastChild) = child.previous;
        child.next = nullptr;
    }
    child.previous = parent.lastChild;
    (parent.lastChild != nullptr ? parent.lastChild->next : parent.firstChild) = &child;
    parent.lastChild = &child;
    child.parent = &parent;
}

void C_XmlWriter::setRootElement(ElementPtr element)
{
    if (element.isNull())
        return;
    try
    {
        Document& document = currentDocument();
        adopt(document, document, *element.element);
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
        adopt(*parent.element, *parent.element->document, *child.element);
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

std::string C_XmlWriter::write(const Document& document) const
{
    // The text's length without escapes, taken over every element of the
    // writer's, written or not.
    std::size_t length = 0;
    for (const Element& element : elements)
    {
        length += 2 * element.name.size + 5;
        for (const Attribute& attribute : element.attributes)
            length += attribute.name.size + attribute.value.size + 4;
    }
    std::string text;
    text.reserve(length);
    std::size_t started = 0;
    for (const Element* root = document.firstChild; root != nullptr; root = root->next)
    {
        // A further root element is written only while a single element has
        // been: after a first root without children.
        if (started > 1)
            throw Poco::XML::XMLException("Not well-formed. Second root element found", std::string(view(root->name)));
        const Element* element = root;
        for (;;)
        {
            ++started;
            text += '<';
            text += view(element->name);
            for (const Attribute& attribute : element->attributes)
            {
                text += ' ';
                text += view(attribute.name);
                text.append("=\"", 2);
                appendAttributeValue(text, view(attribute.value));
                text += '"';
            }
            if (element->firstChild != nullptr)
            {
                text += '>';
                element = element->firstChild;
                continue;
            }
            text.append("/>", 2);
            // Up to the next element not written yet, closing those left.
            while (element != root && element->next == nullptr)
            {
                element = static_cast<const Element*>(element->parent);
                text.append("</", 2);
                text += view(element->name);
                text += '>';
            }
            if (element == root)
                break;
            element = element->next;
        }
    }
    // Names and values are not checked as they come (the JSON parser gives
    // UTF-8 only); the text simply ends where a sequence that is not UTF-8
    // begins, as it did when it went through POCO's UTF-8 stream converter.
    const std::string::size_type utf8 = C_STOOL::firstNonUtf8Byte(text);
    if (utf8 != std::string::npos)
        text.resize(utf8);
    return text;
}

std::string C_XmlWriter::getDocument()
{
    try
    {
        // A document without root element is not an error: it is empty text.
        if (documents.empty() || documents.back().firstChild == nullptr)
            return std::string();
        return write(documents.back());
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
