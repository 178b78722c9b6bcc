#include "C_Logger.h"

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

} // namespace
