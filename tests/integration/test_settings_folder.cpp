// QVZIZUDAD_CONFIG_DIR: one installed library, settings in a folder of the
// host's own. QVZIZUdad.ini and LogQVZIZUdad.xml are read from the folder it
// names; the libraries they name are still looked for beside the library.
#include "WebSocketHost.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

using namespace qvztest;

const char* const kVariable = "QVZIZUDAD_CONFIG_DIR";

// In the child, before the library is loaded: the variable as the case has it.
void setVariable(const std::optional<std::string>& value)
{
    if (value)
        setenv(kVariable, value->c_str(), 1);
    else
        unsetenv(kVariable);
}

std::string legacyIni(const std::string& login)
{
    return "[WebSocket]\nAppName=none\n" + HostSandbox::logSection() + "[MMI]\nLogin=" + login + "\n";
}

bool containsLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> fileLines(const std::string& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The library's folder says Login=beside and logs to qvz.log; the folder
// "settings" says Login=elsewhere and logs to settings/qvz.log. Neither the
// settings folder nor, for most cases, the current folder holds the legacy
// libraries: Connect finds them beside the library or fails.
TEST(SettingsFolder, TheSettingsFilesComeFromTheFolderItNamesTheLibrariesFromTheLibrarysFolder)
{
    HostSandbox box(legacyIni("beside"));
    Poco::File(box.path("settings")).createDirectories();
    box.writeFile("settings/QVZIZUdad.ini", legacyIni("elsewhere"));
    std::string logConfiguration = box.readFile("LogQVZIZUdad.xml");
    const std::string besideLog = box.path("qvz.log");
    logConfiguration.replace(logConfiguration.find(besideLog), besideLog.size(), box.path("settings/qvz.log"));
    box.writeFile("settings/LogQVZIZUdad.xml", logConfiguration);
    box.setEnv("QVZ_LEGACY_CALL_LOG", box.path("calls.log"));

    struct Case
    {
        const char* name;
        std::optional<std::string> value;
        const char* login;    // whose QVZIZUdad.ini was read
        const char* logFile;  // whose LogQVZIZUdad.xml was read
        const char* cwd;      // the host's current folder, relative to the library's
    } cases[] = {
        {"unset", std::nullopt, "beside", "qvz.log", "."},
        {"empty", std::string(), "beside", "qvz.log", "."},
        {"absolute", box.path("settings"), "elsewhere", "settings/qvz.log", "."},
        {"absolute, final slash", box.path("settings") + "/", "elsewhere", "settings/qvz.log", "."},
        {"relative to the current folder", std::string("settings"), "elsewhere", "settings/qvz.log", "."},
        {"relative, from a subfolder", std::string("../settings/."), "elsewhere", "settings/qvz.log", "settings"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const char* file : {"calls.log", "qvz.log", "settings/qvz.log"})
            box.removeFile(file);
        const std::string cwd = box.path(c.cwd);
        const ChildOutcome out = box.runLoadedAfter(
            [&] {
                setVariable(c.value);
                if (chdir(cwd.c_str()) != 0)
                    _exit(92);
            },
            [](HostApi& api) {
                api.record("connect", QVZ_FN(api, Connect)());
                api.record("disconnect", QVZ_FN(api, Disconnect)());
            });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((Lines{"connect=0", "disconnect=0"}), out.results) << out.describe();
        EXPECT_TRUE(containsLine(fileLines(box.path("calls.log")),
                                 std::string("ORVIKclientConnectEx|127.0.0.1:8085|") + c.login + "|***|[out]"));
        const std::string otherLog = std::string(c.logFile) == "qvz.log" ? "settings/qvz.log" : "qvz.log";
        EXPECT_FALSE(fileLines(box.path(c.logFile)).empty());
        EXPECT_TRUE(fileLines(box.path(otherLog)).empty());
    }
}

// The WebSocket back end from settings that lie elsewhere, the library's own
// folder holding only a QVZIZUdad.ini for the legacy back end and no log
// configuration: the server's port, the translation (the library beside this
// one, the dictionaries that the moved settings name) and the log all follow
// the folder.
TEST(SettingsFolder, AWebSocketHostTakesEverySettingFromTheFolder)
{
    WebSocketSandbox box;
    box.writeFile("QVZIZUdad.ini", legacyIni("beside"));
    Poco::File(box.path("settings")).createDirectories();
    Poco::File(box.path("LogQVZIZUdad.xml")).renameTo(box.path("settings/LogQVZIZUdad.xml"));
    std::unique_ptr<FakeMmiServer> server;
    const ChildOutcome out = box.runLoadedAfter(
        [&] {
            server = std::make_unique<FakeMmiServer>();
            box.writeFile("settings/QVZIZUdad.ini", box.ini(server->port()));
            setVariable(box.path("settings"));
        },
        [&](HostApi& api) {
            api.record("connect", QVZ_FN(api, Connect)());
            api.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "@TMain"));
            const auto request = server->waitForRequest("App", "CREATEAPPWITHTITLE", std::chrono::seconds(10));
            api.record("title " + (request ? request->request.field("title") : std::string("(none)")));
            server.reset();
        });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"connect=0", "create=0", "title Main window"}), out.results);
    EXPECT_TRUE(box.hasMessage("INFO|LogTrace is disabled"));
}

} // namespace
