// The XML document the JSON-to-XML converter builds: one document, its
// elements, their attributes, and the document as text, written in one pass.
//
// No operation throws: each failure is logged at ERROR and leaves the element
// or the document missing. Element and attribute names must be XML names; any
// other name is refused that way, so that no name can change the structure of
// the text.
//
// The writer keeps every element it made until it is destroyed, also across
// createXMLDocument, so a handle stays valid as long as its writer lives; so
// too every name and value it was given, a replaced value included.
#ifndef C_XMLWRITER_H
#define C_XMLWRITER_H

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class C_XmlWriter
{
    struct Element;

public:
    // An element of one of the writer's documents; null when none was made.
    class ElementPtr
    {
    public:
        ElementPtr() = default;
        bool isNull() const { return element == nullptr; }

    private:
        friend class C_XmlWriter;
        explicit ElementPtr(Element* made) : element(made) {}
        Element* element = nullptr;
    };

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
    // A child that has a parent already is moved.
    void appendChildElement(ElementPtr parent, ElementPtr child);
    // The document as text: no XML declaration, no line breaks, attributes
    // ordered by name, <e/> for an element without children. Empty text when
    // the document has no root element or cannot be written.
    std::string getDocument();

private:
    struct Document;

    // A name or a value: its place in the writer's characters.
    struct Text
    {
        std::size_t at;
        std::size_t size;
    };

    struct Attribute
    {
        Text name;
        Text value;
    };

    struct Node
    {
        Node* parent = nullptr;
        Element* firstChild = nullptr;
        Element* lastChild = nullptr;
    };

    struct Document : Node
    {
    };

    struct Element : Node
    {
        Element(const Document& owner, Text tag) : document(&owner), name(tag) {}

        const Document* document;
        Text name;
        Element* previous = nullptr; // siblings
        Element* next = nullptr;
        std::vector<Attribute> attributes; // ordered by name, each name once
    };

    Document& currentDocument();
    Text store(const std::string& text);
    std::string_view view(Text text) const;
    static void adopt(Node& parent, const Document& parentDocument, Element& child);
    std::string write(const Document& document) const;

    std::deque<Document> documents; // back: the current one
    std::deque<Element> elements;   // of every document, never moved
    std::string characters;         // every name and value given, one after the other
};

#endif
