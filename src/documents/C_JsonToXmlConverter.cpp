#include "C_JsonToXmlConverter.h"

#include "C_Logger.h"

#include <Poco/XML/XMLException.h>

#include <exception>

C_JsonToXmlConverter::C_JsonToXmlConverter(std::string& destination)
    : m_destination(destination), m_rootSet(false), m_arrayFlags(1, false), m_arrayObjectDepths(1, 0)
{
}

C_JsonToXmlConverter::~C_JsonToXmlConverter()
{
    m_destination = m_writer.getDocument();
}

void C_JsonToXmlConverter::reset() {}

bool C_JsonToXmlConverter::inArray() const
{
    return !m_arrayFlags.empty() && m_arrayFlags.back();
}

void C_JsonToXmlConverter::startObject()
{
    try
    {
        if (!m_currentElement.isNull())
            m_elementStack.push_back(m_currentElement);

        if (inArray())
        {
            const int depth = ++m_arrayObjectDepths.back();
            if (depth == 1)
            {
                if (m_elementStack.empty())
                    return;
                m_currentElement = m_elementStack.back();
            }
            if (m_elementStack.empty())
                return;
            if (depth >= 2)
            {
                // An object-valued member of an array element.
                if (m_currentKey.empty())
                    return;
                const C_XmlWriter::ElementPtr element = m_writer.createElement(m_currentKey);
                if (m_currentElement.isNull())
                    m_currentElement = m_elementStack.back();
                m_writer.appendChildElement(m_currentElement, element);
                m_currentElement = element;
                return;
            }
            // An object directly inside the array: one more element named after the array.
            if (m_arrayNames.empty())
                return;
            const C_XmlWriter::ElementPtr element = m_writer.createElement(m_arrayNames.back());
            if (!m_elementStack.back().isNull())
            {
                m_writer.appendChildElement(m_elementStack.back(), element);
                m_currentElement = element;
            }
            return;
        }

        // The outermost object has no key and makes no element.
        if (m_currentKey.empty())
            return;
        m_currentElement = C_XmlWriter::ElementPtr();
        const C_XmlWriter::ElementPtr element = m_writer.createElement(m_currentKey);
        if (!m_rootSet)
        {
            m_writer.setRootElement(element);
            m_currentElement = element;
            m_rootSet = true;
        }
        else if (!m_elementStack.empty())
        {
            m_writer.appendChildElement(m_elementStack.back(), element);
            m_currentElement = element;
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
        if (!m_currentElement.isNull())
        {
            m_elementStack.push_back(m_currentElement);
            m_currentElement = C_XmlWriter::ElementPtr();
        }
        if (inArray())
            --m_arrayObjectDepths.back();
        if (!m_elementStack.empty())
            m_elementStack.pop_back();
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
        m_arrayFlags.push_back(true);
        m_arrayNames.push_back(m_currentKey);
        m_arrayObjectDepths.push_back(0);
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
        if (!m_arrayFlags.empty())
            m_arrayFlags.pop_back();
        if (!m_arrayObjectDepths.empty())
            m_arrayObjectDepths.pop_back();
        if (!m_arrayNames.empty())
            m_arrayNames.pop_back();
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_ERROR("C_JsonToXmlConverter::endArray", e.what());
    }
}

void C_JsonToXmlConverter::key(const std::string& k)
{
    if (!k.empty())
        m_currentKey = k;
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
        if (!m_currentElement.isNull() && !m_currentKey.empty())
            m_writer.setAttribute(m_currentElement, m_currentKey,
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
