/*
 * Checks two kinds of C_STOOL helper against literal inputs: the cut of a text at its first bar,
 * which appends its pieces to a list the caller passes in, and the letter-case conversions, which
 * change ASCII letters alone. The tests share no state and can run in any order.
 */
#include "C_STOOL.h"

#include <gtest/gtest.h>

namespace
{

using Pieces = std::vector<std::string>;

TEST(StoolFirstSplit, SplitsAtTheFirstBar)
{
    struct Case
    {
        // A std::string, because the case with embedded zero bytes needs all 7 bytes of its text;
        // a plain C string would end after the "a".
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
        // A new list for each case: first_split appends, so pieces of the case before would stay
        // in it.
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

} // namespace
