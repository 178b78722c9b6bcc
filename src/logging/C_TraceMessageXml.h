// The XML form of a traced JSON message, as the message trace writes it
// beside the JSON text.
#ifndef C_TRACEMESSAGEXML_H
#define C_TRACEMESSAGEXML_H

#include <string>

class C_TraceMessageXml
{
public:
    // <method> with the known members of the message's "method" object as
    // attributes, values unescaped; the method name is its "name" member in
    // upper case. Both stay empty for a message without "{"; an unreadable
    // JSON text gives only the opening text. Failures are logged at FATAL,
    // never raised.
    static void convert(const std::string& message, std::string& xml, std::string& methodName);

private:
    static void addXmlAttribute(std::string& xml, const std::string& name, const std::string& value);
};

#endif
