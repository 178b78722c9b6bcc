#include "C_LogTrace.h"
#include "C_Logger.h"
#include "C_Wrapper_Lexor.h"

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Platform.h"
#include "TempFolder.h"

#include <log4cxx/mdc.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Map = std::map<std::string, std::string>;

TEST(LoggerApplicationList, SplitsIntoPairs)
{
    struct Case
    {
        const char* list;
        Map expected;
    } cases[] = {
        {"", {}},
        {"host.exe|HostLog|tool.exe|ToolLog", {{"HOST.EXE", "HostLog"}, {"TOOL.EXE", "ToolLog"}}},
        {"A|B|", {{"A", "B"}}},            // no empty last piece
        {"A||B", {{"A", ""}, {"B", ""}}},  // adjacent separators give an empty piece
        {"single", {{"SINGLE", ""}}},
        {"a|One|A|Two", {{"A", "Two"}}},   // a later pair replaces an earlier one
        {"|x", {{"", "x"}}},
        {"Host|MixedCase", {{"HOST", "MixedCase"}}},  // values keep their case
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, C_Logger::parseApplicationList(c.list)) << c.list;
}

TEST(LoggerLocation, ShortFileName)
{
    static_assert(C_Logger::shortFileName("./src/C_Logger.cpp")[0] == 'C', "compile-time");
    EXPECT_STREQ("C_Logger.cpp", C_Logger::shortFileName("./src/C_Logger.cpp"));
    EXPECT_STREQ("x.cpp", C_Logger::shortFileName(".\\src\\x.cpp"));
    EXPECT_STREQ("plain", C_Logger::shortFileName("plain"));
}

TEST(LoggerLocation, StatementsNameTheirSourceUnderSrcWhateverItsFolder)
{
    qvztest::LogCapture log;
    C_LogTrace trace;
    trace.init("xml", "json", "Off");
    qvztest::TempFolder dir;
    C_Wrapper_Lexor wrapper(dir.file("QVZIZUdad.ini"));  // missing: FATAL lines
    struct Case
    {
        const char* location;
        const char* file;
    } cases[] = {
        {"C_LogTrace::init", "./src/C_LogTrace.cpp"},
        {"C_Wrapper_Lexor::init", "./src/C_Wrapper_Lexor.cpp"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> files;
        for (const qvztest::LogLine& line : log.lines())
            if (line.location == c.location)
                files.push_back(line.file);
        ASSERT_FALSE(files.empty()) << c.location;
        for (const std::string& file : files)
            EXPECT_EQ(c.file, file) << c.location;
    }
}

int g_evaluations = 0;

int countedValue()
{
    return ++g_evaluations;
}

TEST(LoggerStatements, ADisabledStatementFormatsNothing)
{
    qvztest::LogCapture log(log4cxx::Level::getInfo());
    g_evaluations = 0;
    QVZ_LOG_DEBUG("C_Test::disabled", "value " << countedValue());
    EXPECT_EQ(0, g_evaluations);
    EXPECT_TRUE(log.lines().empty());
    QVZ_LOG_INFO("C_Test::enabled", "value " << countedValue());
    EXPECT_EQ(1, g_evaluations);
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("INFO|value 1", log.lines()[0].text());
    EXPECT_EQ("C_Test::enabled", log.lines()[0].location);
}

TEST(LoggerStatements, Latin1BytesReachLog4cxxAsTheirCharacters)
{
    qvztest::LogCapture log;
    QVZ_LOG_DEBUG("C_Test::latin1", "SUCCES de d\xe9" << "connexion " << qvzText(nullptr));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("SUCCES de d\xc3\xa9" "connexion [null]", log.lines()[0].message);
}

TEST(LoggerStatements, EachThreadGetsThePidOnceAndKeepsAValueItHad)
{
    qvztest::LogCapture log;
    std::string fresh;
    std::string kept;
    std::thread([&] {
        QVZ_LOG_DEBUG("C_Test::pid", "first");
        fresh = log4cxx::MDC::get("pid");
    }).join();
    std::thread([&] {
        log4cxx::MDC::put("pid", "preset");
        QVZ_LOG_DEBUG("C_Test::pid", "first");
        kept = log4cxx::MDC::get("pid");
    }).join();
    EXPECT_EQ(std::to_string(getpid()), fresh);
    EXPECT_EQ("preset", kept);
}

// Left to the end of the process, as a configured appender is.
qvztest::LogCapture* volatile g_captureToTheEnd = nullptr;

TEST(LoggerAtExit, HostThreadsInsideTheLibraryMayGoOnLoggingWhileTheProcessExits)
{
    EXPECT_EQ(0, qvztest::runInChild([] {
        g_captureToTheEnd = new qvztest::LogCapture;
        std::atomic<int> logged{0};
        for (int t = 0; t < 2; ++t)
            std::thread([&logged] {
                qvz::platform::callBegins();  // inside an exported function, as a blocking wait is
                for (;;)
                {
                    QVZ_LOG_DEBUG("C_Test::exit", "still here " << logged.load());
                    ++logged;
                }
            }).detach();
        while (logged < 1000)
            std::this_thread::yield();
        qvz::platform::setProcessExiting();
        std::exit(0);
        return 1;
    }));
}

} // namespace
