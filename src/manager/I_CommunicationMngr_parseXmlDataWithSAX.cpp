// The manager's XML-to-JSON conversion: a fresh handler and SAX parser for
// every document, so that conversions may run on any thread at once.
#include "I_CommunicationMngr.h"

#include "C_Logger.h"
#include "C_XmlToJsonParser.h"

#include <Poco/Exception.h>
#include <Poco/SAX/SAXParser.h>

#include <exception>

bool I_CommunicationMngr::parseXmlDataWithSAX(const std::string& xml, std::string& json)
{
    bool result = false;
    try
    {
        C_XmlToJsonParser handler;
        Poco::XML::SAXParser parser;
        // Element and attribute names reach the handler without their prefixes.
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
        // A document must never make the library read a file or the network:
        // no external entity, no external DTD.
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        parser.setContentHandler(&handler);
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
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("I_CommunicationMngr::parseXmlDataWithSAX", "Exception ZIZUdad failure : " << e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_FATAL("I_CommunicationMngr::parseXmlDataWithSAX", "std exception ZIZUdad failure : " << e.what());
    }
    catch (...)
    {
        QVZ_LOG_FATAL("I_CommunicationMngr::parseXmlDataWithSAX", "Unknown exception ZIZUdad failure");
    }
    return result;
}
