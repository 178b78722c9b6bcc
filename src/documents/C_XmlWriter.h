// A thin layer over the POCO XML DOM for the JSON-to-XML converter: one
// document, its elements, their attributes, and the document as text.
//
// No operation throws: each catches the DOM's errors and the standard ones,
// logs them at ERROR and leaves the element or the document missing. Element
// and attribute names must be XML names; any other name is refused that way,
// so that no name can change the structure of the text.
#ifndef C_XMLWRITER_H
#define C_XMLWRITER_H

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMWriter.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>

#include <string>

class C_XmlWriter
{
public:
    using ElementPtr = Poco::AutoPtr<Poco::XML::Element>;

    C_XmlWriter();
    ~C_XmlWriter();

    C_XmlWriter(const C_XmlWriter&) = delete;
    C_XmlWriter& operator=(const C_XmlWriter&) = delete;

    // Replaces the document by a new empty one.
    void createXMLDocument();
    // A new element of the document, attached nowhere; null on failure.
    ElementPtr createElement(const std::string& name);
    // Sets or replaces an attribute; nothing for a null element or an empty name.
    void setAttribute(ElementPtr element, const std::string& name, const std::string& value);
    // Appends the element to the document as its root; nothing for null.
    void setRootElement(ElementPtr element);
    // Appends the child as the parent's last child; nothing when either is null.
    void appendChildElement(ElementPtr parent, ElementPtr child);
    // The document as text: no XML declaration, no line breaks, attributes
    // ordered by name, <e/> for an element without children. Empty text when
    // the document has no root element or cannot be written.
    std::string getDocument();

private:
    Poco::XML::DOMWriter serialiser;
    Poco::AutoPtr<Poco::XML::Document> document;
};

#endif
