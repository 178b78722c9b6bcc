/*
 * Builds an XML tree from the stream of JSON parse events and hands over its text when the object
 * dies. A key is only remembered; the event after it decides whether it names an element (object),
 * a repeated element (array) or an attribute (scalar). The open element and the stack of its
 * ancestors say where new nodes are attached, and per-array records switch startObject to the
 * array rules. Start and end events must come in matching pairs, since each end undoes what its
 * start pushed.
 */
#include "C_JsonToXmlConverter.h"

#include "C_Logger.h"

#include <Poco/NumberFormatter.h>
#include <Poco/XML/XMLException.h>

#include <exception>

// The bottom entries, false and 0, stand for being outside any array. Paired array events never
// pop them, while arrayNames starts empty.
C_JsonToXmlConverter::C_JsonToXmlConverter(std::string& xmlDestination)
    : destination(xmlDestination), rootSet(false), arrayFlags(1, false), arrayObjectDepths(1, 0)
{
}

C_JsonToXmlConverter::~C_JsonToXmlConverter()
{
    // Runs before the members are destroyed, so the writer still holds its tree here.
    destination = writer.getDocument();
}

// Clears nothing: tree, stack and rootSet stay, so one converter serves one document.
void C_JsonToXmlConverter::reset() {}

bool C_JsonToXmlConverter::inArray() const
{
    return !arrayFlags.empty() && arrayFlags.back();
}

void C_JsonToXmlConverter::startObject()
{
    try
    {
        if (!currentElement.isNull())
            elementStack.push_back(currentElement);

        if (inArray())
        {
            // Counted before the early returns below, because endObject decrements even for an
            // object that made no element.
            const int depth = ++arrayObjectDepths.back();
            if (depth == 1)
            {
                if (elementStack.empty())
                    return;
                // Moves back to the array's owner, so that the second object of "items":[{},{}]
                // becomes a sibling of the first and not its child.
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
                // After an earlier nested object has closed, no element is current; the array
                // element is then on top of the stack and becomes the parent again.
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
        // The parent is already on the stack. If createElement throws, the scalars of this object
        // are then dropped and do not land on the parent.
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
            // With ItemInfo on the stack and Pos open, Pos is pushed and popped, leaving ItemInfo.
            // When ItemInfo closes next, nothing is current, so the pop removes ItemInfo itself.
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
        // The name is saved because keys inside the array's objects overwrite currentKey before
        // the next object starts.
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
    // An empty key leaves the previous one in force; an empty currentKey thus means that no named
    // member has been met yet.
    if (!k.empty())
        currentKey = k;
}

// The texts are those POCO's Dynamic::Var gives for the same values: its
// conversions to text are these formatters.
std::string C_JsonToXmlConverter::text(Null)
{
    return "null";
}

std::string C_JsonToXmlConverter::text(bool b)
{
    return b ? "true" : "false";
}

const std::string& C_JsonToXmlConverter::text(const std::string& v)
{
    return v;
}

// Serves the numeric types only: for bool and std::string the plain overloads match equally well
// and win over a template.
template <class Number>
std::string C_JsonToXmlConverter::text(Number v)
{
    return Poco::NumberFormatter::format(v);
}

// Does nothing while no element is open, as in the outermost object or after a nested object has
// closed. A caught exception costs this one attribute and the parse goes on.
template <class Value>
void C_JsonToXmlConverter::setValue(const Value& value)
{
    try
    {
        // The value is turned into text only when it is written.
        if (!currentElement.isNull() && !currentKey.empty())
            writer.setAttribute(currentElement, currentKey, text(value));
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

void C_JsonToXmlConverter::null()
{
    // A JSON null and the string "null" give the same attribute text.
    setValue(Null());
}

void C_JsonToXmlConverter::value(int v)
{
    setValue(v);
}

void C_JsonToXmlConverter::value(unsigned v)
{
    setValue(v);
}

void C_JsonToXmlConverter::value(Poco::Int64 v)
{
    setValue(v);
}

void C_JsonToXmlConverter::value(Poco::UInt64 v)
{
    setValue(v);
}

void C_JsonToXmlConverter::value(const std::string& v)
{
    setValue(v);
}

void C_JsonToXmlConverter::value(double d)
{
    setValue(d);
}

void C_JsonToXmlConverter::value(bool b)
{
    setValue(b);
}
