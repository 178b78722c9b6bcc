// The manager's XML-to-JSON conversion: a fresh handler and SAX parser for
// every document, so that conversions may run on any thread at once.
#include "I_CommunicationMngr.h"

#include "C_Guard.h"
#include "C_Logger.h"
#include "C_XmlToJsonParser.h"

#include <Poco/Exception.h>

namespace
{

// This conversion's texts spell "exception" in lower case.
constexpr C_Guard::Prefixes kPrefixes{"Exception ZIZUdad failure : ", "std exception ZIZUdad failure : ",
                                      "Unknown exception ZIZUdad failure"};

} // namespace

bool I_CommunicationMngr::parseXmlDataWithSAX(const std::string& xml, std::string& json)
{
    std::string refusal;
    return parseXmlDataWithSAX(xml, json, refusal);
}

bool I_CommunicationMngr::parseXmlDataWithSAX(const std::string& xml, std::string& json, std::string& refusal)
{
    bool result = false;
    C_Guard::run(QVZ_HERE("I_CommunicationMngr::parseXmlDataWithSAX"), kPrefixes, [&] {
        if (xml.empty())
            return;
        try
        {
            json = C_XmlToJsonParser::convert(xml);
            result = true;
        }
        catch (const Poco::Exception& e)
        {
            QVZ_LOG_FATAL("I_CommunicationMngr::parseXmlDataWithSAX",
                          "Exception ZIZUdad SAXParser failure : " << e.displayText());
            refusal = C_XmlToJsonParser::refusalText(e);
        }
    });
    return result;
}
