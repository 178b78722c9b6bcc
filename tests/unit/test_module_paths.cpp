/*
 * Checks how C_ModulePaths splits a library path and a host path into folder, file name and drive,
 * and how it turns a configured file name into a path beside the library. Most tests build objects
 * from plain strings, so Windows, POSIX and network forms can be checked in one run; the last one
 * uses the shared instance, whose values come from the running process. A path that cannot be
 * split gives empty strings rather than an error, and a bare name resolved against such a library
 * path comes back unchanged.
 */
#include "C_ModulePaths.h"

#include <gtest/gtest.h>

namespace {

struct PathCase
{
    const char* libraryPath;
    const char* folder;
    const char* file;
    const char* drive;
};

TEST(ModulePaths, SplitsTheLibraryPath)
{
    const PathCase cases[] = {
        {"D:\\A\\B\\x.dll", "D:\\A\\B\\", "x.dll", "D:"},
        {"C:/dir/q.dll", "C:/dir/", "q.dll", "C:"},  // forward slashes count too
        {"/usr/lib/qvz/libQVZIZUdad.so", "/usr/lib/qvz/", "libQVZIZUdad.so", ""},
        {"/libQVZIZUdad.so", "/", "libQVZIZUdad.so", ""},
        {"\\\\server\\share\\x.dll", "", "", ""},  // network path
        {"//server/share/x.so", "", "", ""},
        {"x.dll", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases)
    {
        const C_ModulePaths paths(c.libraryPath, "/opt/host/bin/myhost");
        EXPECT_EQ(c.folder, paths.getLibraryFolder()) << c.libraryPath;
        EXPECT_EQ(c.file, paths.getLibraryFileName()) << c.libraryPath;
        EXPECT_EQ(c.drive, paths.getLibraryDrive()) << c.libraryPath;
    }
}

TEST(ModulePaths, SplitsTheHostPath)
{
    const C_ModulePaths posix("/lib/x.so", "/opt/host/bin/myhost");
    EXPECT_EQ("/opt/host/bin/", posix.getHostFolder());
    EXPECT_EQ("myhost", posix.getHostFileName());
    const C_ModulePaths windows("D:\\x.dll", "C:\\Prog\\Host.exe");
    EXPECT_EQ("C:\\Prog\\", windows.getHostFolder());
    EXPECT_EQ("Host.exe", windows.getHostFileName());
    // Without a separator there is no folder to split off, and the file name stays empty too, just
    // as for the library path "x.dll".
    const C_ModulePaths bare("D:\\x.dll", "host");
    EXPECT_EQ("", bare.getHostFolder());
    EXPECT_EQ("", bare.getHostFileName());
}

TEST(ModulePaths, ResolvesConfiguredNames)
{
    const C_ModulePaths windows("D:\\A\\B\\x.dll", "");
    const C_ModulePaths posix("/opt/qvz/lib/libQVZIZUdad.so", "");
    const C_ModulePaths network("\\\\srv\\share\\x.dll", "");
    struct Case
    {
        // Refers to the objects declared above, so they must live as long as the table.
        const C_ModulePaths& paths;
        const char* name;
        const char* expected;
    } cases[] = {
        {windows, "", ""},
        {windows, "QVZIZUdad.ini", "D:\\A\\B\\QVZIZUdad.ini"},
        {windows, ".\\x.ini", "D:\\A\\B\\.\\x.ini"},
        {windows, "\\conf\\s.ini", "D:\\conf\\s.ini"},
        {windows, "E:\\s.ini", "E:\\s.ini"},
        {windows, "D:/x", "D:\\A\\B\\D:/x"},  // drive paths need a backslash
        {windows, "E:", "D:\\A\\B\\E:"},
        {posix, "QVZIZUdad.ini", "/opt/qvz/lib/QVZIZUdad.ini"},
        {posix, "/etc/qvz/QVZIZUdad.ini", "/etc/qvz/QVZIZUdad.ini"},  // absolute, unchanged
        {posix, "./conf/s.ini", "/opt/qvz/lib/./conf/s.ini"},
        {posix, "\\conf\\s.ini", "\\conf\\s.ini"},  // no drive on this platform
        {network, "QVZIZUdad.ini", "QVZIZUdad.ini"},  // the current folder
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.paths.getAbsolutePath(c.name)) << c.name;
}

TEST(ModulePaths, LongSystemNamesAreCutAt1023Characters)
{
    // 1 + 1100 + 5 = 1106 characters. The cut at 1023 keeps the leading slash and 1022 letters,
    // which then read as the file name.
    const std::string longName = "/" + std::string(1100, 'a') + "/x.so";
    const C_ModulePaths paths(longName, "");
    // The cut removes the last separator: only the first one is left.
    EXPECT_EQ("/", paths.getLibraryFolder());
    EXPECT_EQ(std::string(1022, 'a'), paths.getLibraryFileName());
}

TEST(ModulePaths, TheInstanceKnowsThisProcess)
{
    const C_ModulePaths& paths = C_ModulePaths::getInstance();
    // This is the name of the test executable, so renaming that target breaks the line.
    EXPECT_EQ("qvz_unit_tests", paths.getHostFileName());
    EXPECT_FALSE(paths.getLibraryFolder().empty());
    EXPECT_EQ('/', paths.getLibraryFolder().back());
}

} // namespace
