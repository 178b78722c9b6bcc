#include "C_STOOL.h"

#include <gtest/gtest.h>

namespace
{

using Pieces = std::vector<std::string>;

TEST(StoolFirstSplit, SplitsAtTheFirstBar)
{
    struct Case
    {
        std::string text;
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

TEST(StoolLetterCase, OnlyAsciiLettersChange)
{
    EXPECT_EQ("ALL", C_STOOL::toUpper("all"));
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
