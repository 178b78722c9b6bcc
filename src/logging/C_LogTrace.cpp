#include "C_LogTrace.h"

#include "C_Logger.h"
#include "C_STOOL.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/LocalDateTime.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

const char* const kLockFile = "/tmp/QVZIZUdad_vc80.lock";
const char* const kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><method";
const char* const kDateFormat = "%H%M%S%i";
const std::string::size_type kNumberDigits = 6;

// The members of a method message that its XML trace shows, in this order.
const char* const kTracedMembers[] = {"name",       "WndId",       "DocId",     "appId",       "WndStyle",
                                      "title",      "Type",        "ItemName",  "AppName",     "DocumentId",
                                      "FileName",   "VRepository", "DisplayType", "XmlProcessing", "selected",
                                      "containerId", "Visible"};

bool isSwitchOn(const std::string& text)
{
    return text == "On" || text == "on" || text == "ON";
}

// The method name as a piece of a file name: letters, digits, "_" and "-"
// stay, every other byte becomes "_", so no name leaves the trace folder.
std::string fileNamePart(const std::string& methodName)
{
    std::string part = methodName;
    for (char& c : part)
    {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        if (!kept)
            c = '_';
    }
    return part;
}

// Logs the exception being handled at FATAL level for `operation`.
void logCaught(const char* operation)
{
    try
    {
        throw;
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL(operation, "Exception : " << e.displayText());
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_FATAL(operation, "Exception : " << e.what());
    }
    catch (...)
    {
        QVZ_LOG_FATAL(operation, "Unknown Exception");
    }
}

void writeFile(const std::string& path, const char* data, std::size_t size)
{
    Poco::FileOutputStream out(path);
    out.write(data, static_cast<std::streamsize>(size));
    out.close();
    if (!out.good())
        throw Poco::WriteFileException(path);
}

} // namespace

C_LogTrace& C_LogTrace::getInstance()
{
    static C_LogTrace instance;
    return instance;
}

C_LogTrace::C_LogTrace() = default;

C_LogTrace::~C_LogTrace() = default;

const char* C_LogTrace::lockFilePath()
{
    return kLockFile;
}

bool C_LogTrace::isFilesystemRoot(const std::string& folder)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(folder, error);
    return error || real == real.root_path();
}

void C_LogTrace::NamedLock::lock()
{
    m_mutex.lock();
    // An existing file is opened without O_CREAT: in /tmp, O_CREAT on another
    // user's file is refused where fs.protected_regular is set.
    int fd = ::open(kLockFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
    {
        fd = ::open(kLockFile, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            ::fchmod(fd, 0666);  // whatever the umask: every user's processes share it
        else if (errno == EEXIST)
            fd = ::open(kLockFile, O_RDONLY | O_CLOEXEC);
    }
    int result = -1;
    if (fd >= 0)
        while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR)
        {
        }
    if (result != 0)
    {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        m_mutex.unlock();
        throw Poco::SystemException(std::string("cannot lock ") + kLockFile + ": " +
                                    std::generic_category().message(error));
    }
    m_fd = fd;
}

void C_LogTrace::NamedLock::unlock()
{
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
    m_mutex.unlock();
}

void C_LogTrace::init(const std::string& xmlFolderSetting, const std::string& jsonFolderSetting,
                      const std::string& traceSwitch)
{
    try
    {
        if (isSwitchOn(traceSwitch))
            m_enabled = true;
        if (!m_enabled)
        {
            QVZ_LOG_INFO("C_LogTrace::init", "LogTrace is disabled");
            return;
        }
        m_xmlFolder = xmlFolderSetting + "/";
        m_jsonFolder = jsonFolderSetting + "/";
        for (const std::string* folder : {&m_xmlFolder, &m_jsonFolder})
        {
            Poco::File directory(*folder);
            if (!directory.exists())
                directory.createDirectories();
        }
    }
    catch (...)
    {
        logCaught("C_LogTrace::init");
    }
}

bool C_LogTrace::removeLogTrace()
{
    try
    {
        for (const std::string* folder : {&m_xmlFolder, &m_jsonFolder})
        {
            if (folder->empty())
                continue;
            Poco::File directory(*folder);
            if (!directory.exists())
                continue;
            if (isFilesystemRoot(*folder))
            {
                QVZ_LOG_ERROR("C_LogTrace::removeLogTrace", "Trace folder not removed, it is a filesystem root: "
                                                                << *folder);
                continue;
            }
            directory.remove(true);
        }
    }
    catch (...)
    {
        logCaught("C_LogTrace::removeLogTrace");
    }
    return true;
}

void C_LogTrace::logXMLANDJSON(const std::string& message)
{
    if (!m_enabled)
        return;
    try
    {
        std::string xml;
        std::string methodName;
        JSON2XML(message, xml, methodName);
        logXMLANDJSON(message, methodName, xml);
    }
    catch (...)
    {
        logCaught("C_LogTrace::logXMLANDJSON");
    }
}

void C_LogTrace::logXMLANDJSON(const std::string& message, const std::string& methodName, const std::string& xml)
{
    if (!m_enabled)
        return;
    // Tracing never fails its caller: a lock that cannot be had costs this
    // message's files and a log line.
    try
    {
        std::lock_guard<NamedLock> lock(m_fileLock);
        setFormattedDate();
        const unsigned x = setFileCount(m_xmlFolder);
        const unsigned j = setFileCount(m_jsonFolder);
        bool replaced = false;
        if (m_messageNumber < x)
        {
            m_messageNumber = x;
            replaced = true;
        }
        if (m_messageNumber < j)
        {
            m_messageNumber = j;
            replaced = true;
        }
        if (!replaced)
            ++m_messageNumber;

        if (methodName.empty() && xml.empty())
        {
            QVZ_LOG_DEBUG("C_LogTrace::logXMLANDJSON", "conversion JSON to XML : empty result");
            return;
        }
        writeXMLLog(methodName, xml);
        writeJSONLog(methodName, message);
    }
    catch (...)
    {
        logCaught("C_LogTrace::logXMLANDJSON");
    }
}

void C_LogTrace::JSON2XML(const std::string& message, std::string& xml, std::string& methodName)
{
    try
    {
        const std::string::size_type brace = message.find('{');
        if (brace == std::string::npos)
        {
            QVZ_LOG_DEBUG("C_LogTrace::JSON2XML", "Not a valid JSON input: ");
            throw std::runtime_error("Not a valid JSON input");
        }
        xml = kXmlHead;

        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr object = parser.parse(message.substr(brace)).extract<Poco::JSON::Object::Ptr>();
        if (object->has("method"))
        {
            try
            {
                object = object->get("method").extract<Poco::JSON::Object::Ptr>();
            }
            catch (...)
            {
                logCaught("C_LogTrace::JSON2XML");
            }
        }

        std::string attributes;
        std::string name;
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
    }
    catch (...)
    {
        logCaught("C_LogTrace::JSON2XML");
    }
}

void C_LogTrace::addXmlAttribute(std::string& xml, const std::string& name, const std::string& value)
{
    xml += " " + name + "=\"" + value + "\"";
}

void C_LogTrace::setFormattedDate()
{
    try
    {
        m_dateText = Poco::DateTimeFormatter::format(Poco::LocalDateTime(), kDateFormat);
    }
    catch (...)
    {
        logCaught("C_LogTrace::setFormattedDate");
    }
}

unsigned C_LogTrace::setFileCount(const std::string& folder)
{
    try
    {
        Poco::File directory(folder);
        if (!directory.exists())
        {
            directory.createDirectories();
            return 1;
        }
        // The highest name is the highest number: the numbers are zero-padded.
        std::string last;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
            last = std::max(last, it.name());
        if (last.size() < kNumberDigits)
            return 1;
        unsigned number = 0;
        for (std::string::size_type i = 0; i < kNumberDigits && last[i] >= '0' && last[i] <= '9'; ++i)
            number = number * 10 + static_cast<unsigned>(last[i] - '0');
        return number + 1;
    }
    catch (...)
    {
        logCaught("C_LogTrace::setFileCount");
    }
    return 0;
}

std::string C_LogTrace::getFileName(const std::string& folder, const std::string& methodName,
                                    const std::string& extension) const
{
    std::string number = std::to_string(m_messageNumber);
    if (number.size() < kNumberDigits)
        number.insert(0, kNumberDigits - number.size(), '0');
    return folder + number + "_" + fileNamePart(methodName) + "_" + m_dateText + extension;
}

void C_LogTrace::writeXMLLog(const std::string& methodName, const std::string& xml)
{
    try
    {
        writeFile(getFileName(m_xmlFolder, methodName, ".xml"), xml.data(), xml.size());
    }
    catch (...)
    {
        logCaught("C_LogTrace::writeXMLLog");
    }
}

void C_LogTrace::writeJSONLog(const std::string& methodName, const std::string& message)
{
    try
    {
        const std::string::size_type brace = message.find('{');
        const std::string json = brace == std::string::npos ? std::string() : message.substr(brace);
        writeFile(getFileName(m_jsonFolder, methodName, ".json"), json.data(), json.size());
    }
    catch (...)
    {
        logCaught("C_LogTrace::writeJSONLog");
    }
}
