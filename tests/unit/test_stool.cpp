/*
 * Checks C_STOOL's string helpers: the split at the first bar, the change of letter case and the
 * search for ill-formed UTF-8. Most tests call a helper directly and compare its result. The one
 * for a failing allocation runs in a child process, because it lowers a limit that holds for the
 * whole process.
 */
#include "C_STOOL.h"

#include "ChildProcess.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

// The sanitizers reserve far more address space than they use: a limit on it
// cannot make one allocation fail there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QVZ_ADDRESS_SPACE_LIMIT_WORKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// __has_feature needs its own nested #if: a compiler that lacks it could not parse the call, even
// behind a defined() test in the same condition.
#define QVZ_ADDRESS_SPACE_LIMIT_WORKS 0
#endif
#endif
#ifndef QVZ_ADDRESS_SPACE_LIMIT_WORKS
#define QVZ_ADDRESS_SPACE_LIMIT_WORKS 1
#endif

namespace
{

using Pieces = std::vector<std::string>;

TEST(StoolFirstSplit, SplitsAtTheFirstBar)
{
    struct Case
    {
        std::string text;
        // The whole list after the call. An empty first piece is kept, so "|" gives one empty
        // string, while a text without a bar gives no piece at all.
        Pieces expected;
    } cases[] = {
        {"AppId=A|{\"x\":1}", {"AppId=A", "{\"x\":1}"}},
        {"a|b|c", {"a", "b|c"}}, // later bars stay in the rest
        {"a|", {"a"}},           // an empty rest is not appended
        {"|b", {"", "b"}},
        {"|", {""}},
        {"ab", {}},
        {"", {}},
        {"||", {"", "|"}},
        {std::string("a\0b|c\0d", 7), {std::string("a\0b", 3), std::string("c\0d", 3)}},
    };
    for (const auto& c : cases)
    {
        Pieces pieces;
        C_STOOL::first_split(c.text, pieces);
        EXPECT_EQ(c.expected, pieces) << c.text;
    }
}

TEST(StoolFirstSplit, AppendsToWhatTheListHolds)
{
    Pieces pieces{"kept"};
    C_STOOL::first_split("x|y", pieces);
    EXPECT_EQ((Pieces{"kept", "x", "y"}), pieces);
}

TEST(StoolFirstSplit, NoLimitOnTheLengthOfEitherPiece)
{
    const std::string name(3 * 1024 * 1024, 'n');
    const std::string body(5 * 1024 * 1024, 'b');
    Pieces pieces;
    C_STOOL::first_split(name + "|" + body, pieces);
    ASSERT_EQ(2u, pieces.size());
    EXPECT_EQ(name, pieces[0]);
    EXPECT_EQ(body, pieces[1]);
}

// The process's address space in bytes, 0 when the system cannot tell.
rlim_t addressSpaceInUse()
{
    std::ifstream statm("/proc/self/statm");
    // Stays 0 if the file cannot be opened, which makes the result 0 as well. The first field of
    // statm is the total size, counted in pages.
    unsigned long long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

TEST(StoolFirstSplit, ACopyThatFailsIsLoggedAndThePiecesBeforeItStay)
{
    if (!QVZ_ADDRESS_SPACE_LIMIT_WORKS)
        GTEST_SKIP() << "the sanitizers' address space cannot be limited";
    // Each failure has its own code: 10 and 11 for a setup that did not work, 1 to 4 for a wrong
    // result.
    const int status = qvztest::runInChild([] {
        qvztest::LogCapture log;
        // These 128 MiB are allocated before the limit is set. Copying the rest needs as much
        // again, which cannot fit in the 32 MiB left, whereas "name" does.
        const std::string text = "name|" + std::string(std::size_t{128} << 20, 'b');
        const rlim_t inUse = addressSpaceInUse();
        if (inUse == 0)
            return 10;
        // Room for the log line, not for a copy of the rest.
        const rlimit limit{inUse + (rlim_t{32} << 20), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return 11;
        Pieces pieces;
        C_STOOL::first_split(text, pieces);
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        // Lifted before the checks, which allocate memory themselves. This is possible because the
        // hard limit was left at infinity and just the soft one lowered.
        setrlimit(RLIMIT_AS, &none);
        if (pieces != Pieces{"name"})
            return 1;
        const std::vector<qvztest::LogLine> lines = log.lines();
        if (lines.size() != 1)
            return 2;
        // log4cxx holds the Latin-1 e acute as UTF-8.
        if (lines[0].text() != "FATAL|a lev\xc3\xa9 une exception : std::bad_alloc")
            return 3;
        if (lines[0].location != "C_STOOL::first_split" || lines[0].file != "./src/C_STOOL.cpp")
            return 4;
        return 0;
    });
    EXPECT_EQ(0, status);
}

TEST(StoolLetterCase, OnlyAsciiLettersChange)
{
    EXPECT_EQ("ALL", C_STOOL::toUpper("all"));
    // The bytes @ [ ` { sit directly beside A, Z, a and z, so a range that is off by one would
    // change them.
    EXPECT_EQ("FR_FR-1 Z@[`{", C_STOOL::toUpper("fr_Fr-1 z@[`{"));
    EXPECT_EQ("all", C_STOOL::toLower("ALL"));
    EXPECT_EQ("fr_fr-1 z@[`{", C_STOOL::toLower("fr_Fr-1 Z@[`{"));
    // Latin-1 letters keep their case (\xe9 is e acute, \xc9 its upper case).
    EXPECT_EQ("\xe9T\xc9", C_STOOL::toUpper("\xe9t\xc9"));
    EXPECT_EQ("\xe9t\xc9", C_STOOL::toLower("\xe9T\xc9"));
}

TEST(StoolUtf8, TheFirstByteWhereWellFormedUtf8Stops)
{
    const std::string::size_type none = std::string::npos;
    const struct
    {
        const char* name;
        std::string text;
        // The offset of the sequence's first byte, not of the byte that breaks it: "a\xE2(\xAC"
        // gives 1, where \xE2 stands, although the bracket at 2 is what does not fit.
        std::string::size_type expected;
    } cases[] = {
        {"empty", "", none},
        {"ASCII with a zero byte", std::string("a\0b", 3), none},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", none},
        {"the last code point", "\xF4\x8F\xBF\xBF", none},
        {"Latin-1 e acute", "caf\xE9", 3},
        {"a stray continuation byte", "ab\x80", 2},
        {"a sequence cut at the end", "ab\xE2\x82", 2},
        {"a sequence broken by ASCII", "a\xE2(\xAC", 1},
        {"overlong two bytes", "\xC0\xAF", 0},
        {"overlong three bytes", "x\xE0\x80\xAF", 1},
        {"a surrogate", "xy\xED\xA0\x80", 2},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"not a lead byte", "\xC3\xA9\xFF", 2},
        {"the first of two", "\xE9\xE9", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, C_STOOL::firstNonUtf8Byte(c.text)) << c.name;
    // From a later byte on, the offset still counts from the text's start.
    EXPECT_EQ(4u, C_STOOL::firstNonUtf8Byte("\xE9" "a\xC3\xA9\xE9", 1));
    EXPECT_EQ(none, C_STOOL::firstNonUtf8Byte("\xE9\xC3\xA9", 1));
}

} // namespace
