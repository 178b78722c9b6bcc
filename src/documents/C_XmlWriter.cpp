#include "C_XmlWriter.h"

#include "C_Logger.h"
#include "C_STOOL.h"

#include <Poco/DOM/DOMException.h>
#include <Poco/XML/XMLException.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// How each byte of an attribute value is written: markup characters but the
// apostrophe, tab, line feed and carriage return become references; any
// other control character cannot be written at all.
struct ValueBytes
{
    unsigned char length[256] = {}; // as written; 0: cannot be written
    const char* reference[256] = {};
};

constexpr ValueBytes makeValueBytes()
{
    ValueBytes bytes;
    for (int c = 0x20; c < 256; ++c)
        bytes.length[c] = 1;
    const struct
    {
        unsigned char c;
        const char* reference;
        unsigned char length;
    } references[] = {{'"', "&quot;", 6}, {'&', "&amp;", 5}, {'<', "&lt;", 4}, {'>', "&gt;", 4},
                      {'\t', "&#x9;", 5}, {'\n', "&#xA;", 5}, {'\r', "&#xD;", 5}};
    for (const auto& r : references)
    {
        bytes.length[r.c] = r.length;
        bytes.reference[r.c] = r.reference;
    }
    return bytes;
}

constexpr ValueBytes kValueBytes = makeValueBytes();

std::size_t writtenLength(std::string_view value)
{
    std::size_t length = 0;
    for (const char c : value)
        length += kValueBytes.length[static_cast<unsigned char>(c)];
    return length;
}

char* writeValue(char* out, std::string_view value)
{
    for (const char ch : value)
    {
        const unsigned char c = static_cast<unsigned char>(ch);
        const unsigned char length = kValueBytes.length[c];
        if (length == 1)
            *out++ = ch;
        else if (length == 0)
            throw Poco::XML::XMLException("Invalid character token.");
        else
        {
            std::memcpy(out, kValueBytes.reference[c], length);
            out += length;
        }
    }
    return out;
}

// A length of the text's beginning that is ASCII only, found eight bytes at a
// time: a multiple of eight.
std::size_t asciiLength(const std::string& text)
{
    std::size_t length = 0;
    for (std::uint64_t word; text.size() - length >= sizeof word; length += sizeof word)
    {
        std::memcpy(&word, text.data() + length, sizeof word);
        if ((word & 0x8080808080808080u) != 0)
            break;
    }
    return length;
}

char* put(char* out, std::string_view piece)
{
    std::memcpy(out, piece.data(), piece.size());
    return out + piece.size();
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
    // Room for the text: every element of the document, written or not.
    std::size_t length = 0;
    for (const Element& element : elements)
    {
        if (element.document != &document)
            continue;
        length += 2 * element.name.size + 5;
        for (const Attribute& attribute : element.attributes)
            length += attribute.name.size + 4 + writtenLength(view(attribute.value));
    }
    std::string text(length, '\0');
    char* out = &text[0];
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
            *out++ = '<';
            out = put(out, view(element->name));
            for (const Attribute& attribute : element->attributes)
            {
                *out++ = ' ';
                out = put(out, view(attribute.name));
                *out++ = '=';
                *out++ = '"';
                out = writeValue(out, view(attribute.value));
                *out++ = '"';
            }
            if (element->firstChild != nullptr)
            {
                *out++ = '>';
                element = element->firstChild;
                continue;
            }
            *out++ = '/';
            *out++ = '>';
            // Up to the next element not written yet, closing those left.
            while (element != root && element->next == nullptr)
            {
                element = static_cast<const Element*>(element->parent);
                *out++ = '<';
                *out++ = '/';
                out = put(out, view(element->name));
                *out++ = '>';
            }
            if (element == root)
                break;
            element = element->next;
        }
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
    // Names and values are not checked as they come (the JSON parser gives
    // UTF-8 only); the text simply ends where a sequence that is not UTF-8
    // begins, as it did when it went through POCO's UTF-8 stream converter.
    const std::string::size_type utf8 = C_STOOL::firstNonUtf8Byte(text, asciiLength(text));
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
