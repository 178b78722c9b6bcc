// The manager's XML-to-JSON conversion: a fresh handler and SAX parser for
// every document, so that conversions may run on any thread at once.
#include "I_CommunicationMngr.h"

#include "C_Guard.h"
#include "C_Logger.h"
#include "C_XmlToJsonParser.h"

#include <Poco/Exception.h>
#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/SAXParser.h>

namespace
{

// This conversion's texts spell "exception" in lower case.
constexpr C_Guard::Prefixes kPrefixes{"Exception ZIZUdad failure : ", "std exception ZIZUdad failure : ",
                                      "Unknown exception ZIZUdad failure"};

} // namespace

bool I_CommunicationMngr::parseXmlDataWithSAX(const std::string& xml, std::string& json)
{
    bool result = false;
    C_Guard::run(QVZ_HERE("I_CommunicationMngr::parseXmlDataWithSAX"), kPrefixes, [&] {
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
        if (!xml.empty())
        {
            try
            {
                parser.parseString(xml);
                json = handler.output();
                result = true;
            }
            catch (const Poco::Exception& e)
            {
                QVZ_LOG_FATAL("I_CommunicationMngr::parseXmlDataWithSAX",
                              "Exception ZIZUdad SAXParser failure : " << e.displayText());
            }
        }
    });
    return result;
}
