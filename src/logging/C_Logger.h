// The library's logger: log4cxx configured from LogQVZIZUdad.xml beside the
// library, the logger chosen by the host executable's name (LOG.Application).
//
// Every statement goes through one of the QVZ_LOG_* macros:
//     QVZ_LOG_DEBUG("C_ORVIKImpl::Connect", "SUCCES de connexion");
//     QVZ_LOG_FATAL("ClientBuildScreen", "Exception : " << e.displayText());
// The message is an ostream expression; it is built only when the level is
// enabled. Keep stream manipulators out of it. Print a C string that may be
// null through qvzText().
#ifndef C_LOGGER_H
#define C_LOGGER_H

#include "Platform.h"

#include <log4cxx/logger.h>
#include <log4cxx/spi/location/locationinfo.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>

class C_Logger
{
public:
    // Inline, as every exported call asks for it: once made, an atomic load.
    static C_Logger& getInstance()
    {
        C_Logger* const instance = made.load(std::memory_order_acquire);
        return instance != nullptr ? *instance : make();
    }
    // The instance, after the calling thread's process id is in its MDC.
    static C_Logger& getLogger()
    {
        C_Logger& instance = getInstance();
        if (pidPending)
            notePid();
        return instance;
    }
    static void setPidInMDC();
    // The library's detach step, once nothing can log any more (the clean-up
    // line is the last): closes the appenders and destroys the instance.
    static void destroyInstance();
    // At exit, while host threads are still inside exported calls and
    // log4cxx's statics are about to go: writes the clean-up line, lets the
    // writes under way end (for a moment at the most), closes the appenders
    // and from then on skips every statement. Once; later calls do nothing.
    static void closeAtExit();

    // Null once the process has begun to exit (statements are then skipped).
    const log4cxx::LoggerPtr& logger() const
    {
        return closed.load(std::memory_order_acquire) ? noLogger : loggerHandle;
    }

    // Hands a message to log4cxx as UTF-8: each well-formed UTF-8 sequence
    // as its character (a host's "Caf\xc3\xa9"), every other byte as its
    // Latin-1 character (the library's "SUCCES de d\xe9connexion").
    static void write(const log4cxx::LoggerPtr& logger, const log4cxx::LevelPtr& level, const std::string& message,
                      const log4cxx::spi::LocationInfo& location);

    // LOG.Application: "exe1|logger1|exe2|logger2" -> {EXE1: logger1, ...}.
    static std::map<std::string, std::string> parseApplicationList(const std::string& list);

    static constexpr const char* shortFileName(const char* path)
    {
        const char* name = path;
        for (const char* p = path; *p != '\0'; ++p)
            if (*p == '/' || *p == '\\')
                name = p + 1;
        return name;
    }

    C_Logger(const C_Logger&) = delete;
    C_Logger& operator=(const C_Logger&) = delete;

private:
    friend void qvz::platform::destroyLastingInstance<C_Logger>();

    C_Logger();
    ~C_Logger();
    static C_Logger& make();
    static void notePid();
    // Closes and removes the logger's own appenders.
    void closeAppenders();
    static void forward(const log4cxx::LoggerPtr& logger, const log4cxx::LevelPtr& level, const std::string& message,
                        const log4cxx::spi::LocationInfo& location);

    log4cxx::LoggerPtr loggerHandle;
    std::map<std::string, std::string> applications;
    const log4cxx::LoggerPtr noLogger;
    std::atomic<bool> closed{false};
    std::atomic<int> writing{0};  // statements inside write

    static inline std::atomic<C_Logger*> made{nullptr};
    // Set in every new thread until its process id is in the thread's MDC.
    static inline thread_local bool pidPending = true;
};

inline const char* qvzText(const char* text)
{
    return text != nullptr ? text : "[null]";
}

// Where a statement stands: source file, qualified operation, line.
struct C_LogLocation
{
    const char* file;
    const char* method;
    int line;
};

#define QVZ_HERE(METHOD) (C_LogLocation{__FILE__, (METHOD), __LINE__})

// The same with a logger already looked up (C_Logger::getLogger().logger()),
// for a function that writes several lines: the level check alone is left
// for each line.
#define QVZ_LOG_WITH(LOGGER, LEVEL, WHERE, MESSAGE)                                                         \
    do                                                                                                      \
    {                                                                                                       \
        const ::log4cxx::LoggerPtr& qvzLogger_ = (LOGGER);                                                  \
        if (::log4cxx::Logger::is##LEVEL##EnabledFor(qvzLogger_))                                              \
            /* Out of line: the caller's frame does not carry the stream. */                                \
            [&]() __attribute__((noinline, cold)) {                                                         \
                const C_LogLocation& qvzWhere_ = (WHERE);                                                   \
                std::ostringstream qvzMessage_;                                                             \
                qvzMessage_ << MESSAGE;                                                                     \
                C_Logger::write(qvzLogger_, ::log4cxx::Level::get##LEVEL(), qvzMessage_.str(),              \
                                ::log4cxx::spi::LocationInfo(qvzWhere_.file,                                \
                                                             C_Logger::shortFileName(qvzWhere_.file),       \
                                                             qvzWhere_.method, qvzWhere_.line));            \
            }();                                                                                            \
    } while (false)

#define QVZ_LOG_AT_LOCATION(LEVEL, WHERE, MESSAGE) QVZ_LOG_WITH(C_Logger::getLogger().logger(), LEVEL, WHERE, MESSAGE)

#define QVZ_LOG_AT(LEVEL, METHOD, MESSAGE) QVZ_LOG_AT_LOCATION(LEVEL, QVZ_HERE(METHOD), MESSAGE)

#define QVZ_LOG_TRACE(METHOD, MESSAGE) QVZ_LOG_AT(Trace, METHOD, MESSAGE)
#define QVZ_LOG_DEBUG(METHOD, MESSAGE) QVZ_LOG_AT(Debug, METHOD, MESSAGE)
#define QVZ_LOG_INFO(METHOD, MESSAGE) QVZ_LOG_AT(Info, METHOD, MESSAGE)
#define QVZ_LOG_WARN(METHOD, MESSAGE) QVZ_LOG_AT(Warn, METHOD, MESSAGE)
#define QVZ_LOG_ERROR(METHOD, MESSAGE) QVZ_LOG_AT(Error, METHOD, MESSAGE)
#define QVZ_LOG_FATAL(METHOD, MESSAGE) QVZ_LOG_AT(Fatal, METHOD, MESSAGE)

#endif
