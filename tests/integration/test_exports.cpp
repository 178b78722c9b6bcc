#include "HostSandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

namespace {

using qvztest::HostSandbox;

std::set<std::string> readNames(const std::string& command)
{
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
    {
        std::string name(line);
        name.erase(name.find_last_not_of("\r\n ") + 1);
        if (!name.empty())
            names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(Exports, TheLibraryExportsExactlyThe43Functions)
{
    std::set<std::string> expected;
    std::ifstream list(QVZ_SOURCE_DIR "/tests/integration/exported_symbols.txt");
    for (std::string name; std::getline(list, name);)
        if (!name.empty())
            expected.insert(name);
    ASSERT_EQ(43u, expected.size());

    const std::set<std::string> exported =
        readNames(std::string(QVZ_NM) + " -D --defined-only --format=posix " + QVZ_LIBRARY + " | cut -d' ' -f1");
    EXPECT_EQ(expected, exported);
}

} // namespace
