/*
 * Checks how the library and host paths are split and how configured file names are turned into
 * full paths. The tests build C_ModulePaths from literal paths, so Windows and POSIX forms are
 * both covered on one platform; only the last test asks for the instance that describes the
 * running process. Names of libraries are resolved against the library's folder, while the
 * settings files may be moved by a third constructor argument. That argument is resolved during
 * construction, so the current folder at that moment counts.
 */
#include "C_ModulePaths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A library path and its three expected parts. The folder keeps its trailing separator, so a file
// name can be appended to it directly.
struct PathCase
{
    const char* libraryPath;
    const char* folder;
    const char* file;
    const char* drive;
};

TEST(ModulePaths, SplitsTheLibraryPath)
{
    // A path without a separator and a network path leave all three parts empty, the file name
    // included.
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
    // Without a separator the host path gives neither a folder nor a file name.
    const C_ModulePaths bare("D:\\x.dll", "host");
    EXPECT_EQ("", bare.getHostFolder());
    EXPECT_EQ("", bare.getHostFileName());
}

TEST(ModulePaths, ResolvesConfiguredNames)
{
    // The host path is empty in all three because names are resolved against the library's path
    // alone.
    const C_ModulePaths windows("D:\\A\\B\\x.dll", "");
    const C_ModulePaths posix("/opt/qvz/lib/libQVZIZUdad.so", "");
    const C_ModulePaths network("\\\\srv\\share\\x.dll", "");
    // A relative name is appended as it stands, so the dot in ".\x.ini" stays. With library drive
    // D:, the name "\conf\s.ini" gets just the drive in front and becomes "D:\conf\s.ini". The
    // network library has an empty folder, so its name comes back unchanged.
    struct Case
    {
        // A reference to one of the three objects above, which therefore have to outlive the
        // table.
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

// QVZIZUDAD_CONFIG_DIR moves the two settings files; the libraries they name
// are still looked for beside the library.
TEST(ModulePaths, TheSettingsFolderHoldsOnlyTheSettingsFiles)
{
    // Read at run time, so the relative cases hold wherever the tests are started.
    const std::string current = std::filesystem::current_path().string();
    struct Case
    {
        // The setting is normalised before use: "/etc//myhost/./conf/.." loses the doubled slash
        // and the dot, then conf and its parent step cancel out, leaving "/etc/myhost".
        std::string setting;
        std::string settingsFile;  // where QVZIZUdad.ini is read
    } cases[] = {
        {"", "/opt/qvz/lib/QVZIZUdad.ini"},  // unset or empty: the library's folder
        {"/etc/myhost", "/etc/myhost/QVZIZUdad.ini"},
        {"/etc/myhost/", "/etc/myhost/QVZIZUdad.ini"},
        {"/etc//myhost/./conf/..", "/etc/myhost/QVZIZUdad.ini"},
        {"/", "/QVZIZUdad.ini"},
        {"conf", current + "/conf/QVZIZUdad.ini"},  // relative: from the current folder at load
        {".", current + "/QVZIZUdad.ini"},
        {"../conf", std::filesystem::current_path().parent_path().string() + "/conf/QVZIZUdad.ini"},
    };
    for (const Case& c : cases)
    {
        const C_ModulePaths paths("/opt/qvz/lib/libQVZIZUdad.so", "/opt/host/myhost", c.setting);
        EXPECT_EQ(c.settingsFile, paths.getSettingsPath("QVZIZUdad.ini")) << c.setting;
        // Whatever the setting, a library name still resolves beside the library.
        EXPECT_EQ("/opt/qvz/lib/libORVIKclient.so", paths.getAbsolutePath("libORVIKclient.so")) << c.setting;
        EXPECT_EQ("/opt/qvz/lib/", paths.getLibraryFolder()) << c.setting;
    }
    // A library whose folder is unknown reads unset settings from the current folder.
    EXPECT_EQ("QVZIZUdad.ini", C_ModulePaths("//server/x.so", "", "").getSettingsPath("QVZIZUdad.ini"));
    // A given setting also works where the library's own folder is unknown.
    EXPECT_EQ("/etc/myhost/QVZIZUdad.ini",
              C_ModulePaths("//server/x.so", "", "/etc/myhost").getSettingsPath("QVZIZUdad.ini"));
}

// A relative setting cannot be resolved once the current folder is gone: the
// settings are then read from the library's folder.
TEST(ModulePaths, ARelativeSettingsFolderWithoutACurrentFolderLeavesTheLibrarysFolder)
{
    const std::filesystem::path before = std::filesystem::current_path();
    const std::filesystem::path gone = std::filesystem::temp_directory_path() / "qvz-module-paths-gone";
    // The order matters: the folder is made, entered and then removed, which leaves the process in
    // a folder that no longer exists.
    std::filesystem::create_directories(gone);
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);
    const C_ModulePaths paths("/opt/qvz/lib/libQVZIZUdad.so", "", "conf");
    // Goes back before the checks, so that later tests have a current folder again whatever these
    // find.
    std::filesystem::current_path(before);
    // The empty settings folder is what makes getSettingsPath fall back to the library's folder.
    EXPECT_EQ("", paths.getSettingsFolder());
    EXPECT_EQ("/opt/qvz/lib/QVZIZUdad.ini", paths.getSettingsPath("QVZIZUdad.ini"));
}

TEST(ModulePaths, LongSystemNamesAreCutAt1023Characters)
{
    // The path has 1 + 1100 + 5 = 1106 characters. Cut at 1023 it is the first slash and 1022
    // letters, so the slash is the folder and the letters are the file name.
    const std::string longName = "/" + std::string(1100, 'a') + "/x.so";
    const C_ModulePaths paths(longName, "");
    // The cut removes the last separator: only the first one is left.
    EXPECT_EQ("/", paths.getLibraryFolder());
    EXPECT_EQ(std::string(1022, 'a'), paths.getLibraryFileName());
}

TEST(ModulePaths, TheInstanceKnowsThisProcess)
{
    const C_ModulePaths& paths = C_ModulePaths::getInstance();
    // The host is the test program itself, so renaming the executable makes this fail.
    EXPECT_EQ("qvz_unit_tests", paths.getHostFileName());
    EXPECT_FALSE(paths.getLibraryFolder().empty());
    EXPECT_EQ('/', paths.getLibraryFolder().back());
}

} // namespace
