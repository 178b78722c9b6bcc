/*
 * Checks the logging layer from the parsing of its application list to statements made while the
 * process exits. Most of the statement tests put a LogCapture in place, log through the QVZ_LOG
 * macros and read the captured lines back, so the capture has to exist before the statement it is
 * to see. The encoding test goes further and writes through real file appenders, whose files are
 * read once the appenders are closed. The exit test ends its own process, so it runs in a child
 * and is judged by the exit code.
 */
#include "C_LibraryContext.h"
#include "C_LogTrace.h"
#include "C_Logger.h"
#include "C_Wrapper_Lexor.h"

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Platform.h"
#include "TempFolder.h"

#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/mdc.h>
#include <log4cxx/patternlayout.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Map = std::map<std::string, std::string>;

TEST(LoggerApplicationList, SplitsIntoPairs)
{
    // Names are expected in upper case and values as written. The list is cut at each bar and the
    // pieces are taken two by two: "A||B" gives A, an empty piece and B, so A gets the empty value
    // and B, left without a partner, gets one too.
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
    // Compiles only while shortFileName can be evaluated at compile time. The first character is C
    // only when the folders in front have been removed.
    static_assert(C_Logger::shortFileName("./src/C_Logger.cpp")[0] == 'C', "compile-time");
    EXPECT_STREQ("C_Logger.cpp", C_Logger::shortFileName("./src/C_Logger.cpp"));
    // Backslashes separate folders too, whatever the platform the test runs on.
    EXPECT_STREQ("x.cpp", C_Logger::shortFileName(".\\src\\x.cpp"));
    EXPECT_STREQ("plain", C_Logger::shortFileName("plain"));
}

TEST(LoggerLocation, StatementsNameTheirSourceUnderSrcWhateverItsFolder)
{
    // Placed before init and the wrapper, because the lines examined below are logged while those
    // two run.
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
        // Collects the source file of each line logged at this location. The check that there is
        // at least one keeps the loop over them from passing with nothing compared.
        std::vector<std::string> files;
        for (const qvztest::LogLine& line : log.lines())
            if (line.location == c.location)
                files.push_back(line.file);
        ASSERT_FALSE(files.empty()) << c.location;
        for (const std::string& file : files)
            EXPECT_EQ(c.file, file) << c.location;
    }
}

// Counts how often a log statement evaluated its operand; the test sets it back to 0 before use.
int g_evaluations = 0;

int countedValue()
{
    return ++g_evaluations;
}

TEST(LoggerStatements, ADisabledStatementFormatsNothing)
{
    // With the threshold at INFO the DEBUG statement below is disabled and the INFO one enabled.
    qvztest::LogCapture log(log4cxx::Level::getInfo());
    g_evaluations = 0;
    // The operand has a side effect, so a macro that built its text before looking at the level
    // would leave the counter at 1 here and log "value 2" further down.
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
    // The literal ends right after the escape because a hex escape takes in every hex digit that
    // follows, and the c of "connexion" is one.
    QVZ_LOG_DEBUG("C_Test::latin1", "SUCCES de d\xe9" << "connexion " << qvzText(nullptr));
    ASSERT_EQ(1u, log.lines().size());
    // The captured message is UTF-8: the single byte E9 comes back as the two bytes C3 A9, and a
    // null text as [null].
    EXPECT_EQ("SUCCES de d\xc3\xa9" "connexion [null]", log.lines()[0].message);
}

// A file appender on the library's logger, writing one message a line, for
// as long as it lives.
class FileOnLogger
{
public:
    // The options are set before activateOptions, which opens the file with them, and the appender
    // joins the logger last, so no message reaches it unopened. Append is off, so an existing file
    // is emptied and the line count matches the messages of this run.
    FileOnLogger(const std::string& path, const std::string& encoding)
        : logger(C_Logger::getInstance().logger()), appender(std::make_shared<log4cxx::FileAppender>())
    {
        appender->setLayout(std::make_shared<log4cxx::PatternLayout>("%m%n"));
        appender->setFile(path);
        appender->setAppend(false);
        appender->setEncoding(encoding);
        log4cxx::helpers::Pool pool;
        appender->activateOptions(pool);
        logger->addAppender(appender);
    }
    // Detaches before closing, so that no later message is sent to a closed appender.
    ~FileOnLogger()
    {
        logger->removeAppender(appender);
        appender->close();
    }
    // A copy would detach and close the same appender a second time, and the first of the two to
    // go would end the other's output.
    FileOnLogger(const FileOnLogger&) = delete;
    FileOnLogger& operator=(const FileOnLogger&) = delete;

private:
    log4cxx::LoggerPtr logger;
    std::shared_ptr<log4cxx::FileAppender> appender;
};

// Splits the file at its newlines. The newline that ends the last message adds no empty line, so n
// messages give n lines.
std::vector<std::string> fileLines(const std::string& path)
{
    std::istringstream text(qvztest::TempFolder::read(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// Host texts arrive as UTF-8, the library's own as Latin-1 bytes, and one
// message may hold both.
TEST(LoggerStatements, UTF8SequencesAndLatin1BytesAreWrittenAsTheirCharacters)
{
    // One text with the bytes expected in each file. E2 82 AC is one character, U+20AC, which
    // ISO-8859-1 lacks, hence the question mark there. Bytes that form no valid sequence count one
    // by one as Latin-1: in the cut E2 82 x, E2 becomes C3 A2 and 82 becomes C2 82 in the UTF-8
    // file, while the Latin-1 file gets the bytes back unchanged.
    struct Case
    {
        const char* what;
        const char* text;
        const char* utf8;    // as a UTF-8 appender writes it
        const char* latin1;  // as an ISO-8859-1 appender writes it
    } cases[] = {
        {"ASCII", "plain 0-9 ~", "plain 0-9 ~", "plain 0-9 ~"},
        {"2-byte sequence", "Caf\xc3\xa9", "Caf\xc3\xa9", "Caf\xe9"},
        {"3-byte sequence", "5 \xe2\x82\xac", "5 \xe2\x82\xac", "5 ?"},
        {"4-byte sequence", "\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!", "?!"},
        {"first and last code points of each length, either side of the surrogates",
         "\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
         "\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
         "\x80 ? ? ? ? ? ? ?"},
        {"the library's Latin-1 byte", "SUCCES de d\xe9" "connexion", "SUCCES de d\xc3\xa9" "connexion",
         "SUCCES de d\xe9" "connexion"},
        {"UTF-8 and Latin-1 in one text", "Caf\xc3\xa9 d\xe9j\xe0", "Caf\xc3\xa9 d\xc3\xa9j\xc3\xa0",
         "Caf\xe9 d\xe9j\xe0"},
        {"a Latin-1 byte right before a sequence", "\xe9\xc3\xa9", "\xc3\xa9\xc3\xa9", "\xe9\xe9"},
        {"continuation bytes alone, 0xFF", "\x80\xbf\xff", "\xc2\x80\xc2\xbf\xc3\xbf", "\x80\xbf\xff"},
        {"overlong forms", "\xc0\xaf \xc1\xbf \xe0\x9f\xbf \xf0\x8f\xbf\xbf",
         "\xc3\x80\xc2\xaf \xc3\x81\xc2\xbf \xc3\xa0\xc2\x9f\xc2\xbf \xc3\xb0\xc2\x8f\xc2\xbf\xc2\xbf",
         "\xc0\xaf \xc1\xbf \xe0\x9f\xbf \xf0\x8f\xbf\xbf"},
        {"a surrogate, code points above U+10FFFF", "\xed\xa0\x80 \xf4\x90\x80\x80 \xf5\x80\x80\x80",
         "\xc3\xad\xc2\xa0\xc2\x80 \xc3\xb4\xc2\x90\xc2\x80\xc2\x80 \xc3\xb5\xc2\x80\xc2\x80\xc2\x80",
         "\xed\xa0\x80 \xf4\x90\x80\x80 \xf5\x80\x80\x80"},
        {"cut sequences, inside and at the end", "\xe2\x82x \xf0\x9f\x98",
         "\xc3\xa2\xc2\x82x \xc3\xb0\xc2\x9f\xc2\x98", "\xe2\x82x \xf0\x9f\x98"},
    };
    qvztest::TempFolder dir;
    {
        // Lets the DEBUG statements through to the two file appenders. All three objects end with
        // this block, which closes the files before they are read below.
        qvztest::LogCapture levelAll;
        FileOnLogger utf8(dir.file("utf8.log"), "UTF-8");
        FileOnLogger latin1(dir.file("latin1.log"), "ISO-8859-1");
        for (const auto& c : cases)
            QVZ_LOG_DEBUG("C_Test::encoding", c.text);
    }
    const std::vector<std::string> utf8 = fileLines(dir.file("utf8.log"));
    const std::vector<std::string> latin1 = fileLines(dir.file("latin1.log"));
    // Both counts must match first, since the loop uses one index for the cases and for the lines
    // of both files.
    ASSERT_EQ(std::size(cases), utf8.size());
    ASSERT_EQ(std::size(cases), latin1.size());
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(cases[i].utf8, utf8[i]) << cases[i].what;
        EXPECT_EQ(cases[i].latin1, latin1[i]) << cases[i].what;
    }
}

TEST(LoggerStatements, EachThreadGetsThePidOnceAndKeepsAValueItHad)
{
    qvztest::LogCapture log;
    std::string fresh;
    std::string kept;
    // MDC values belong to a thread, so a new thread begins without a pid, whatever earlier tests
    // logged on this one. The join comes before the result is read.
    std::thread([&] {
        QVZ_LOG_DEBUG("C_Test::pid", "first");
        fresh = log4cxx::MDC::get("pid");
    }).join();
    std::thread([&] {
        // Set before the thread's first statement, the moment at which the logging layer would
        // otherwise put its own value.
        log4cxx::MDC::put("pid", "preset");
        QVZ_LOG_DEBUG("C_Test::pid", "first");
        kept = log4cxx::MDC::get("pid");
    }).join();
    EXPECT_EQ(std::to_string(getpid()), fresh);
    EXPECT_EQ("preset", kept);
}

// Left to the end of the process, as a configured appender is.
qvztest::LogCapture* volatile g_captureToTheEnd = nullptr;

// The library's detach step at exit, from the handler the library registers
// once log4cxx's statics are made.
void detachAtExit()
{
    // The exiting state is set before the detach is asked for, and the detach itself runs only if
    // beginDetach grants it.
    qvz::platform::setProcessExiting();
    if (qvz::platform::beginDetach())
        C_LibraryContext::detach();
}

TEST(LoggerAtExit, HostThreadsInsideTheLibraryMayGoOnLoggingWhileTheProcessExits)
{
    // The expected 0 is the code given to std::exit. The return of 1 is there for the lambda's
    // type and cannot be reached.
    EXPECT_EQ(0, qvztest::runInChild([] {
        g_captureToTheEnd = new qvztest::LogCapture;
        // Exit handlers run in reverse order of registration. Registered after the capture was
        // made, this one runs before the destruction of the statics completed up to then.
        std::atexit(detachAtExit);
        // The detached threads hold a reference to this local. It stays valid because std::exit
        // does not unwind the stack; returning from the lambda would leave them with a dangling
        // one.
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
        // A thousand statements show that the threads are well into logging when the exit begins.
        while (logged < 1000)
            std::this_thread::yield();
        std::exit(0);
        return 1;
    }));
}

} // namespace
