/*
 * Turns a JSON message into a single XML element whose attributes are a fixed selection of its
 * members. The members are read from the "method" object when there is one, otherwise from the
 * outer object. A guard surrounds the work, and the two outputs are completed only at its end, so
 * a failure midway leaves no partial attribute list.
 */
#include "C_TraceMessageXml.h"

#include "C_Guard.h"
#include "C_Logger.h"
#include "C_STOOL.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <stdexcept>

namespace {

// The log names the conversion as the trace's own operation.
const char* const kConversion = "C_LogTrace::JSON2XML";
const char* const kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><method";

// The members of a method message that its XML trace shows, in this order.
const char* const kTracedMembers[] = {"name",       "WndId",       "DocId",     "appId",       "WndStyle",
                                      "title",      "Type",        "ItemName",  "AppName",     "DocumentId",
                                      "FileName",   "VRepository", "DisplayType", "XmlProcessing", "selected",
                                      "containerId", "Visible"};

} // namespace

void C_TraceMessageXml::convert(const std::string& message, std::string& xml, std::string& methodName)
{
    C_Guard::run(QVZ_HERE(kConversion), C_Guard::trace, [&] {
        // Anything before the first brace is skipped, so the message may carry a prefix ahead of
        // its JSON.
        const std::string::size_type brace = message.find('{');
        if (brace == std::string::npos)
        {
            QVZ_LOG_DEBUG(kConversion, "Not a valid JSON input: ");
            throw std::runtime_error("Not a valid JSON input");
        }
        xml = kXmlHead;

        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr object = parser.parse(message.substr(brace)).extract<Poco::JSON::Object::Ptr>();
        if (object->has("method"))
        {
            // A "method" member that is not an object leaves the outer level.
            C_Guard::run(QVZ_HERE(kConversion), C_Guard::trace,
                         [&] { object = object->get("method").extract<Poco::JSON::Object::Ptr>(); });
        }

        // Gathered apart from `xml`: a value that fails to convert then leaves just the opening
        // text there.
        std::string attributes;
        std::string name;
        // The table sets the order, not the message: {"method":{"title":"A","name":"open"}} gives
        // name="open" title="A", and the method name OPEN. Absent members leave no attribute.
        for (const char* member : kTracedMembers)
        {
            if (!object->has(member))
                continue;
            const std::string value = object->get(member).convert<std::string>();
            addXmlAttribute(attributes, member, value);
            if (std::string(member) == "name")
                name = value;
        }
        xml += attributes + "></method>";
        methodName = C_STOOL::toUpper(name);
    });
}

void C_TraceMessageXml::addXmlAttribute(std::string& xml, const std::string& name, const std::string& value)
{
    xml += " " + name + "=\"" + value + "\"";
}
