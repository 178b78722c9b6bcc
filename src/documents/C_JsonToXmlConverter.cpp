/*
 * Builds an XML tree from the events of a JSON parser, without holding the JSON as a tree. A key
 * event only stores the name; the next object start turns it into an element, and a scalar turns
 * it into an attribute of the current element. A stack of parents and one set of counters per open
 * array decide where a new element is attached. Errors inside an event are logged and go no
 * further, so the parser carries on with the next one. The text is handed over by the destructor,
 * so the destination string must outlive the converter.
 */
#include "C_JsonToXmlConverter.h"

#include "C_Logger.h"

#include <Poco/XML/XMLException.h>

#include <exception>

// Flags and depths start with a base entry for "outside any array", while arrayNames starts empty
// and holds names of open arrays only.
C_JsonToXmlConverter::C_JsonToXmlConverter(std::string& xmlDestination)
    : destination(xmlDestination), rootSet(false), arrayFlags(1, false), arrayObjectDepths(1, 0)
{
}

C_JsonToXmlConverter::~C_JsonToXmlConverter()
{
    destination = writer.getDocument();
}

// Clears nothing, so rootSet and the tree remain: use one converter per document.
void C_JsonToXmlConverter::reset() {}

bool C_JsonToXmlConverter::inArray() const
{
    return !arrayFlags.empty() && arrayFlags.back();
}

void C_JsonToXmlConverter::startObject()
{
    try
    {
        // Saves the enclosing element as parent. It is null when a sibling object has just closed;
        // the parent is then on the stack already.
        if (!currentElement.isNull())
            elementStack.push_back(currentElement);

        if (inArray())
        {
            // Counted before the early returns below, because endObject lowers the depth for each
            // object, whether or not it made an element.
            const int depth = ++arrayObjectDepths.back();
            if (depth == 1)
            {
                // No element encloses the array, for example when it is a member of the outermost
                // object, so its objects have nothing to hang from.
                if (elementStack.empty())
                    return;
                currentElement = elementStack.back();
            }
            if (elementStack.empty())
                return;
            if (depth >= 2)
            {
                // An object-valued member of an array element.
                if (currentKey.empty())
                    return;
                const C_XmlWriter::ElementPtr element = writer.createElement(currentKey);
                // Needed for the second object-valued member of an array element: closing the
                // first cleared currentElement, and the top of the stack is their common parent.
                if (currentElement.isNull())
                    currentElement = elementStack.back();
                writer.appendChildElement(currentElement, element);
                currentElement = element;
                return;
            }
            // An object directly inside the array: one more element named after the array.
            if (arrayNames.empty())
                return;
            const C_XmlWriter::ElementPtr element = writer.createElement(arrayNames.back());
            if (!elementStack.back().isNull())
            {
                writer.appendChildElement(elementStack.back(), element);
                currentElement = element;
            }
            return;
        }

        // The outermost object has no key and makes no element.
        if (currentKey.empty())
            return;
        // Cleared first, so that if no element gets attached, this object's scalars are dropped
        // and do not land on the parent.
        currentElement = C_XmlWriter::ElementPtr();
        const C_XmlWriter::ElementPtr element = writer.createElement(currentKey);
        if (!rootSet)
        {
            writer.setRootElement(element);
            currentElement = element;
            rootSet = true;
        }
        else if (!elementStack.empty())
        {
            writer.appendChildElement(elementStack.back(), element);
            currentElement = element;
        }
    }
    catch (const Poco::XML::XMLException& e)
    {
        QVZ_LOG_ERROR("C_JsonToXmlConverter::startObject", "Error on Start Object: " << e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_ERROR("C_JsonToXmlConverter::startObject", "Error on Start Object: " << e.what());
    }
}

void C_JsonToXmlConverter::endObject()
{
    try
    {
        // The current element goes on the stack and is popped with the level
        // that closes: the stack then holds the parent of that level.
        if (!currentElement.isNull())
        {
            // With ItemInfo on the stack and Pos current, the push gives ItemInfo, Pos and the pop
            // below leaves ItemInfo. If currentElement is already null, the pop removes the
            // closing element itself.
            elementStack.push_back(currentElement);
            currentElement = C_XmlWriter::ElementPtr();
        }
        if (inArray())
            --arrayObjectDepths.back();
        if (!elementStack.empty())
            elementStack.pop_back();
    }
    catch (const Poco::XML::XMLException& e)
    {
        QVZ_LOG_ERROR("C_JsonToXmlConverter::endObject", "Error on End Object: " << e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_ERROR("C_JsonToXmlConverter::endObject", "Error on End Object: " << e.what());
    }
}

void C_JsonToXmlConverter::startArray()
{
    try
    {
        arrayFlags.push_back(true);
        // Saved because keys inside the elements overwrite currentKey, while each further object
        // of the array still needs this name.
        arrayNames.push_back(currentKey);
        arrayObjectDepths.push_back(0);
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_ERROR("C_JsonToXmlConverter::startArray", "Error on Start Array: " << e.what());
    }
}

void C_JsonToXmlConverter::endArray()
{
    try
    {
        if (!arrayFlags.empty())
            arrayFlags.pop_back();
        if (!arrayObjectDepths.empty())
            arrayObjectDepths.pop_back();
        if (!arrayNames.empty())
            arrayNames.pop_back();
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_ERROR("C_JsonToXmlConverter::endArray", e.what());
    }
}

void C_JsonToXmlConverter::key(const std::string& k)
{
    // currentKey is not cleared after use, so scalars directly in an array are all set under the
    // array's key.
    if (!k.empty())
        currentKey = k;
}

void C_JsonToXmlConverter::null()
{
    setValue(Poco::Dynamic::Var());
}

void C_JsonToXmlConverter::value(int v)
{
    setValue(Poco::Dynamic::Var(v));
}

void C_JsonToXmlConverter::value(unsigned v)
{
    setValue(Poco::Dynamic::Var(v));
}

void C_JsonToXmlConverter::value(Poco::Int64 v)
{
    setValue(Poco::Dynamic::Var(v));
}

void C_JsonToXmlConverter::value(Poco::UInt64 v)
{
    setValue(Poco::Dynamic::Var(v));
}

void C_JsonToXmlConverter::value(const std::string& v)
{
    setValue(Poco::Dynamic::Var(v));
}

void C_JsonToXmlConverter::value(double d)
{
    setValue(Poco::Dynamic::Var(d));
}

void C_JsonToXmlConverter::value(bool b)
{
    setValue(Poco::Dynamic::Var(b));
}

void C_JsonToXmlConverter::setValue(const Poco::Dynamic::Var& value)
{
    try
    {
        // A JSON null becomes the text "null", whereas an empty JSON string stays an empty
        // attribute, since a Var holding "" is not itself empty.
        if (!currentElement.isNull() && !currentKey.empty())
            writer.setAttribute(currentElement, currentKey,
                                  value.isEmpty() ? std::string("null") : value.convert<std::string>());
    }
    catch (const Poco::XML::XMLException& e)
    {
        QVZ_LOG_ERROR("C_JsonToXmlConverter::setValue", "Error on Set Value: " << e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_ERROR("C_JsonToXmlConverter::setValue", "Error on Set Value: " << e.what());
    }
}
