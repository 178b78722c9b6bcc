// The XML writer the JSON-to-XML converter had while its documents were
// POCO's DOM, written out by POCO's DOMWriter: kept to check the library's
// own writer against, byte for byte and log line for log line. Its interface
// is C_XmlWriter's.
#ifndef QVZ_ORACLE_DOMXMLWRITER_H
#define QVZ_ORACLE_DOMXMLWRITER_H

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMWriter.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>

#include <string>

namespace qvzoracle {

class DomXmlWriter
{
public:
    using ElementPtr = Poco::AutoPtr<Poco::XML::Element>;

    DomXmlWriter();

    DomXmlWriter(const DomXmlWriter&) = delete;
    DomXmlWriter& operator=(const DomXmlWriter&) = delete;

    void createXMLDocument();
    ElementPtr createElement(const std::string& name);
    void setAttribute(ElementPtr element, const std::string& name, const std::string& value);
    void setRootElement(ElementPtr element);
    void appendChildElement(ElementPtr parent, ElementPtr child);
    std::string getDocument();

private:
    Poco::XML::DOMWriter serialiser;
    Poco::AutoPtr<Poco::XML::Document> document;
};

} // namespace qvzoracle

#endif
