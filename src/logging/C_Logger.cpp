#include "C_Logger.h"

#include "C_ModulePaths.h"
#include "C_STOOL.h"
#include "Platform.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/IniFileConfiguration.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/mdc.h>
#include <log4cxx/xml/domconfigurator.h>

#include <chrono>
#include <new>
#include <thread>


namespace {

const char* const kLogConfigurationFile = "LogQVZIZUdad.xml";
const char* const kSettingsFile = "QVZIZUdad.ini";
const char* const kApplicationKey = "LOG.Application";
const char* const kPidKey = "pid";

} // namespace

void C_Logger::destroyInstance()
{
    qvz::platform::destroyLastingInstance<C_Logger>();
}

void C_Logger::closeAtExit()
{
    C_Logger& instance = getInstance();
    if (instance.closed.load())
        return;
    QVZ_LOG_TRACE("C_Logger::~C_Logger", "QVZIZUdad logger clean up");
    instance.closed = true;
    constexpr std::chrono::milliseconds kWritesEnd{500};
    const auto deadline = std::chrono::steady_clock::now() + kWritesEnd;
    while (instance.writing.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    instance.closeAppenders();
}

C_Logger& C_Logger::make()
{
    // Host threads still inside a call at exit may be logging.
    C_Logger& instance = qvz::platform::lastingInstance<C_Logger>([](void* storage) { return new (storage) C_Logger; });
    made.store(&instance, std::memory_order_release);
    return instance;
}

void C_Logger::notePid()
{
    setPidInMDC();
    pidPending = false;
}

void C_Logger::setPidInMDC()
{
    if (log4cxx::MDC::get(kPidKey).empty())
        log4cxx::MDC::put(kPidKey, std::to_string(qvz::platform::processId()));
}

C_Logger::C_Logger()
{
    // Creating log4cxx's own statics first makes them outlive this object:
    // the clean-up in the destructor, and the lines the detach step logs at
    // exit, never meet a half-destroyed log4cxx. The levels are statics made
    // on their first use.
    log4cxx::LogManager::getLoggerRepository();
    for (const log4cxx::LevelPtr& level :
         {log4cxx::Level::getAll(), log4cxx::Level::getTrace(), log4cxx::Level::getDebug(), log4cxx::Level::getInfo(),
          log4cxx::Level::getWarn(), log4cxx::Level::getError(), log4cxx::Level::getFatal(), log4cxx::Level::getOff()})
        (void)level;

    const C_ModulePaths& paths = C_ModulePaths::getInstance();
    log4cxx::xml::DOMConfigurator::configure(paths.getSettingsPath(kLogConfigurationFile));

    std::string list;
    try
    {
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> settings(
            new Poco::Util::IniFileConfiguration(paths.getSettingsPath(kSettingsFile)));
        list = settings->getString(kApplicationKey);
    }
    catch (const Poco::Exception& e)
    {
        qvz::platform::debugOutput("QVZIZUdad: Error reading logger configuration file: ");
        qvz::platform::debugOutput(e.displayText());
        qvz::platform::debugOutput("\n");
    }
    applications = parseApplicationList(list);

    std::string loggerName;
    const auto found = applications.find(C_STOOL::toUpper(paths.getHostFileName()));
    if (found != applications.end())
        loggerName = found->second;

    loggerHandle = log4cxx::LogManager::getLogger(loggerName);
    if (loggerHandle && loggerHandle->getAllAppenders().empty())
        loggerHandle->setLevel(log4cxx::Level::getOff());
}

C_Logger::~C_Logger()
{
    QVZ_LOG_TRACE("C_Logger::~C_Logger", "QVZIZUdad logger clean up");
    closeAppenders();
    applications.clear();
    loggerHandle.reset();
}

void C_Logger::closeAppenders()
{
    if (!loggerHandle)
        return;
    loggerHandle->closeNestedAppenders();
    loggerHandle->removeAllAppenders();
}

std::map<std::string, std::string> C_Logger::parseApplicationList(const std::string& list)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    while (start < list.size())
    {
        const std::string::size_type bar = list.find('|', start);
        if (bar == std::string::npos)
        {
            pieces.push_back(list.substr(start));
            break;
        }
        pieces.push_back(list.substr(start, bar - start));
        start = bar + 1;
    }

    std::map<std::string, std::string> byExecutable;
    for (std::size_t i = 0; i < pieces.size(); i += 2)
        byExecutable[C_STOOL::toUpper(pieces[i])] = i + 1 < pieces.size() ? pieces[i + 1] : std::string();
    return byExecutable;
}

void C_Logger::write(const log4cxx::LoggerPtr& logger, const log4cxx::LevelPtr& level, const std::string& message,
                     const log4cxx::spi::LocationInfo& location)
{
    // Counted before the test, so that the exit's wait sees every write that
    // found the logger open.
    C_Logger& instance = getInstance();
    ++instance.writing;
    if (!instance.closed)
        forward(logger, level, message, location);
    --instance.writing;
}

void C_Logger::forward(const log4cxx::LoggerPtr& logger, const log4cxx::LevelPtr& level, const std::string& message,
                       const log4cxx::spi::LocationInfo& location)
{
    // log4cxx keeps text as UTF-8. The library's own texts are Latin-1 bytes,
    // a Linux host's texts are UTF-8, and a message may hold both; what can be
    // read as UTF-8 is taken as such. Latin-1 text forms a sequence only
    // where a letter from 0xC2 on is followed by a sign from 0x80 to 0xBF
    // ("\xc3\xa9" reads as U+00E9, not as the two Latin-1 signs it also is).
    std::string::size_type stray = C_STOOL::firstNonUtf8Byte(message);
    if (stray == std::string::npos)
    {
        logger->forcedLogLS(level, message, location);
        return;
    }
    std::string utf8;
    utf8.reserve(message.size() + 16);
    std::string::size_type done = 0;
    while (stray != std::string::npos)
    {
        const unsigned char c = static_cast<unsigned char>(message[stray]);
        utf8.append(message, done, stray - done);
        utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        done = stray + 1;
        stray = C_STOOL::firstNonUtf8Byte(message, done);
    }
    utf8.append(message, done, std::string::npos);
    logger->forcedLogLS(level, utf8, location);
}
