#include "C_LogTrace.h"

#include "C_Guard.h"
#include "C_Logger.h"
#include "C_TraceFolderIndex.h"
#include "C_TraceMessageXml.h"
#include "C_TraceNumberLock.h"
#include "Platform.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/LocalDateTime.h>

#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>

namespace {

const char* const kLockFile = "/tmp/QVZIZUdad_vc80.lock";
const char* const kDateFormat = "%H%M%S%i";
const std::string::size_type kNumberDigits = 6;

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
    // Host threads still inside a call at exit may be tracing.
    return qvz::platform::lastingInstance<C_LogTrace>([](void* storage) { return new (storage) C_LogTrace; });
}

C_LogTrace::C_LogTrace(std::string lockFile, std::chrono::milliseconds lockWait)
    : fileLock(std::make_unique<C_TraceNumberLock>(std::move(lockFile), lockWait)),
      folderIndex(std::make_unique<C_TraceFolderIndex>())
{
}

C_LogTrace::~C_LogTrace() = default;

const char* C_LogTrace::lockFilePath()
{
    return kLockFile;
}

unsigned long long C_LogTrace::folderScans() const
{
    return folderIndex->scans();
}

bool C_LogTrace::isFilesystemRoot(const std::string& folder)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(folder, error);
    return error || real == real.root_path();
}

void C_LogTrace::init(const std::string& xmlFolderSetting, const std::string& jsonFolderSetting,
                      const std::string& traceSwitch)
{
    C_Guard::run(QVZ_HERE("C_LogTrace::init"), C_Guard::trace, [&] {
        if (isSwitchOn(traceSwitch))
            enabled = true;
        if (!enabled)
        {
            QVZ_LOG_INFO("C_LogTrace::init", "LogTrace is disabled");
            return;
        }
        xmlFolder = xmlFolderSetting + "/";
        jsonFolder = jsonFolderSetting + "/";
        for (const std::string* folder : {&xmlFolder, &jsonFolder})
        {
            Poco::File directory(*folder);
            if (!directory.exists())
                directory.createDirectories();
        }
    });
}

bool C_LogTrace::removeLogTrace()
{
    C_Guard::run(QVZ_HERE("C_LogTrace::removeLogTrace"), C_Guard::trace, [&] {
        for (const std::string* folder : {&xmlFolder, &jsonFolder})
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
    });
    return true;
}

void C_LogTrace::logXMLANDJSON(const std::string& message)
{
    if (!enabled)
        return;
    C_Guard::run(QVZ_HERE("C_LogTrace::logXMLANDJSON"), C_Guard::trace, [&] {
        std::string xml;
        std::string methodName;
        JSON2XML(message, xml, methodName);
        logXMLANDJSON(message, methodName, xml);
    });
}

void C_LogTrace::logXMLANDJSON(const std::string& message, const std::string& methodName, const std::string& xml)
{
    if (!enabled)
        return;
    // Tracing never fails its caller nor holds it up: a lock that cannot be
    // had costs this message's files and a log line.
    C_Guard::run(QVZ_HERE("C_LogTrace::logXMLANDJSON"), C_Guard::trace, [&] {
        std::string whyNot;
        if (!fileLock->tryLock(whyNot))
        {
            QVZ_LOG_ERROR("C_LogTrace::logXMLANDJSON", "Message not traced: " << whyNot);
            return;
        }
        std::lock_guard<C_TraceNumberLock> lock(*fileLock, std::adopt_lock);
        setFormattedDate();
        const unsigned x = setFileCount(xmlFolder);
        const unsigned j = setFileCount(jsonFolder);
        bool replaced = false;
        if (messageNumber < x)
        {
            messageNumber = x;
            replaced = true;
        }
        if (messageNumber < j)
        {
            messageNumber = j;
            replaced = true;
        }
        if (!replaced)
            ++messageNumber;

        if (methodName.empty() && xml.empty())
        {
            QVZ_LOG_DEBUG("C_LogTrace::logXMLANDJSON", "conversion JSON to XML : empty result");
            return;
        }
        writeXMLLog(methodName, xml);
        writeJSONLog(methodName, message);
    });
}

void C_LogTrace::JSON2XML(const std::string& message, std::string& xml, std::string& methodName)
{
    C_TraceMessageXml::convert(message, xml, methodName);
}

void C_LogTrace::setFormattedDate()
{
    C_Guard::run(QVZ_HERE("C_LogTrace::setFormattedDate"), C_Guard::trace,
                 [&] { dateText = Poco::DateTimeFormatter::format(Poco::LocalDateTime(), kDateFormat); });
}

unsigned C_LogTrace::setFileCount(const std::string& folder)
{
    unsigned count = 0;
    C_Guard::run(QVZ_HERE("C_LogTrace::setFileCount"), C_Guard::trace, [&] {
        std::string last;
        if (!folderIndex->lastEntry(folder, last))
        {
            Poco::File(folder).createDirectories();
            count = 1;
            return;
        }
        unsigned number = 0;
        if (last.size() >= kNumberDigits)
            for (std::string::size_type i = 0; i < kNumberDigits && last[i] >= '0' && last[i] <= '9'; ++i)
                number = number * 10 + static_cast<unsigned>(last[i] - '0');
        count = number + 1;
    });
    return count;
}

std::string C_LogTrace::getFileName(const std::string& folder, const std::string& methodName,
                                    const std::string& extension) const
{
    std::string number = std::to_string(messageNumber);
    if (number.size() < kNumberDigits)
        number.insert(0, kNumberDigits - number.size(), '0');
    return folder + number + "_" + fileNamePart(methodName) + "_" + dateText + extension;
}

void C_LogTrace::writeXMLLog(const std::string& methodName, const std::string& xml)
{
    C_Guard::run(QVZ_HERE("C_LogTrace::writeXMLLog"), C_Guard::trace,
                 [&] { writeFile(getFileName(xmlFolder, methodName, ".xml"), xml.data(), xml.size()); });
}

void C_LogTrace::writeJSONLog(const std::string& methodName, const std::string& message)
{
    C_Guard::run(QVZ_HERE("C_LogTrace::writeJSONLog"), C_Guard::trace, [&] {
        const std::string::size_type brace = message.find('{');
        const std::string json = brace == std::string::npos ? std::string() : message.substr(brace);
        writeFile(getFileName(jsonFolder, methodName, ".json"), json.data(), json.size());
    });
}
