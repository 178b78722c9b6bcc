// Captures what the library's logger writes while a LogCapture lives:
//     qvztest::LogCapture log;
//     ...
//     EXPECT_TRUE(log.has("WARN|Invalid request"));
// The logger's level is set to ALL (or the level given) and restored after.
#ifndef QVZ_TEST_LOGCAPTURE_H
#define QVZ_TEST_LOGCAPTURE_H

#include "C_Logger.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/spi/loggingevent.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvztest
{

struct LogLine
{
    std::string level;    // "DEBUG", "WARN", ...
    std::string message;  // as log4cxx holds it (UTF-8)
    std::string location; // qualified operation name, "C_Class::operation"
    std::string file;     // the statement's source file, "./src/C_Class.cpp"

    // The same form as the entries of HostSandbox::messages(), so expected texts look alike in
    // unit and integration tests.
    std::string text() const { return level + "|" + message; }
};

// log4cxx's cast-map macros name helpers:: unqualified.
namespace helpers = ::log4cxx::helpers;

// Keeps log events in memory as LogLine values. The mutex guards the list, because threads of the
// library may append while the test reads or clears it.
class MemoryAppender : public log4cxx::AppenderSkeleton
{
public:
    class ClazzMemoryAppender : public log4cxx::helpers::Class
    {
    public:
        log4cxx::LogString getName() const override { return LOG4CXX_STR("MemoryAppender"); }
    };
    const log4cxx::helpers::Class& getClass() const override { return getStaticClass(); }
    static const log4cxx::helpers::Class& getStaticClass()
    {
        static ClazzMemoryAppender theClass;
        return theClass;
    }
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(MemoryAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    void close() override {}
    // append takes the fields straight from the event, so no layout has to format them.
    bool requiresLayout() const override { return false; }

    // Returns a copy made under the lock, so the caller can walk through it while logging goes on.
    std::vector<LogLine> lines() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return logged;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        logged.clear();
    }

protected:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
    {
        const log4cxx::spi::LocationInfo& where = event->getLocationInformation();
        // Built before the lock is taken, which keeps the locked part down to the push.
        LogLine line{event->getLevel()->toString(), event->getRenderedMessage(),
                     where.getClassName() + "::" + where.getMethodName(), where.getFileName()};
        std::lock_guard<std::mutex> guard(mutex);
        logged.push_back(std::move(line));
    }

private:
    mutable std::mutex mutex;
    std::vector<LogLine> logged;
};

// Works on the logger shared by the whole process, so lines from other threads are captured too.
// Captures that overlap must end in reverse order: if A saves INFO and B then saves ALL, ending A
// first would leave the logger at ALL after B.
class LogCapture
{
public:
    explicit LogCapture(const log4cxx::LevelPtr& level = log4cxx::Level::getAll())
        : logger(C_Logger::getInstance().logger()), savedLevel(logger->getLevel()),
          appender(std::make_shared<MemoryAppender>())
    {
        logger->addAppender(appender);
        logger->setLevel(level);
    }
    ~LogCapture()
    {
        // The appender goes first, so nothing more reaches it while the level is put back.
        logger->removeAppender(appender);
        logger->setLevel(savedLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const { return appender->lines(); }
    // Every line as "LEVEL|message".
    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        for (const LogLine& line : lines())
            texts.push_back(line.text());
        return texts;
    }
    std::size_t count(const std::string& levelAndMessage) const
    {
        // Counts whole texts: "WARN|Invalid request" does not count a line "WARN|Invalid request
        // 7", while countPrefix("WARN", "Invalid request") does.
        const std::vector<std::string> texts = messages();
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), levelAndMessage));
    }
    bool has(const std::string& levelAndMessage) const { return count(levelAndMessage) > 0; }
    // The lines at `level` whose message starts with `prefix`.
    std::size_t countPrefix(const std::string& level, const std::string& prefix) const
    {
        std::size_t n = 0;
        // A message shorter than the prefix does not match, and an empty prefix counts every line
        // at the level.
        for (const LogLine& line : lines())
            if (line.level == level && line.message.compare(0, prefix.size(), prefix) == 0)
                ++n;
        return n;
    }
    bool hasPrefix(const std::string& level, const std::string& prefix) const { return countPrefix(level, prefix) > 0; }
    void clear() { appender->clear(); }

private:
    // Must stay declared before savedLevel: members are initialised in this order, and savedLevel
    // is read through logger.
    log4cxx::LoggerPtr logger;
    log4cxx::LevelPtr savedLevel;
    std::shared_ptr<MemoryAppender> appender;
};

} // namespace qvztest

#endif
