/*
 * Sets up the library inside the benchmark program. attachLibrary writes the settings, dictionary
 * and log configuration beside the executable and only then attaches, since the library reads its
 * settings once per process; detachLibrary undoes the attach at the end.
 */
#include "BenchLibrary.h"

#include "C_Logger.h"
#include "Platform.h"

#include <Poco/File.h>

#include <log4cxx/logger.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

// The program is linked as one module: the exit ordering that a shared
// library must tell apart does not arise.
void qvzWatchProcessExit() {}

namespace qvzbench {

namespace {

std::string programFolder()
{
    // The link names the running executable whatever the working directory is. The closing slash
    // lets callers append names directly.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

void write(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void anchor() {}

} // namespace

void attachLibrary(std::uint16_t port, const std::string& lexorPath, const std::string& moreWebSocketSettings)
{
    const std::string folder = programFolder();
    // The folders come first: an output stream creates a missing file but not a missing folder.
    for (const char* sub : {"bench-data/lang", "bench-data/xml", "bench-data/json"})
        Poco::File(folder + sub).createDirectories();
    write(folder + "bench-data/lang/Language.ini", "[LANGUAGE]\nCurrent=en_gb\n");
    write(folder + "bench-data/lang/Menus_en_GB.xml",
          "<dictionary><entry key=\"@TMain\">Main window</entry></dictionary>");
    // moreWebSocketSettings lands between the port and [Traces], so it belongs to [WebSocket] and
    // must end with a newline, as in "MaxConnections=80\n"; otherwise the next section header
    // would join its last line.
    write(folder + "QVZIZUdad.ini", "[WebSocket]\nAppName=all\nServerAddress=127.0.0.1\nWebsocketPort=" +
                                        std::to_string(port) + "\n" + moreWebSocketSettings + "[Traces]\nTRACE=Off\nPATH_XML=" + folder +
                                        "bench-data/xml\nPATH_JSON=" + folder + "bench-data/json\n[CONFIG]\n" +
                                        "LanguageIniFile=" + folder + "bench-data/lang/Language.ini\nLexorPath=" +
                                        lexorPath + "\nNotificationTimeout=10\n[LOG]\nApplication=qvz_bench|bench|qvz_bench_memory|bench\n");
    write(folder + "LogQVZIZUdad.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
          "  <root><priority value=\"off\"/></root>\n"
          "</log4j:configuration>\n");
    qvzProcessAttach(reinterpret_cast<const void*>(&anchor));
}

void detachLibrary()
{
    qvzProcessDetach();
}

std::string loggerLevel()
{
    const log4cxx::LoggerPtr& logger = C_Logger::getLogger().logger();
    // Fatal is the highest of the standard levels, so a logger that refuses it refuses the lower
    // ones too.
    if (!logger || !log4cxx::Logger::isFatalEnabledFor(logger))
        return "OFF";
    return "ON";
}

} // namespace qvzbench
