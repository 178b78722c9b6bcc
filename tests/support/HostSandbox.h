// A host's view of the library for integration tests: a temporary folder with
// libQVZIZUdad.so, the stand-in libraries, QVZIZUdad.ini and LogQVZIZUdad.xml,
// and a child process per scenario that loads the library from there (the
// settings are read once, at load). Log lines are read back from the file
// appender in that folder.
#ifndef QVZ_TEST_HOSTSANDBOX_H
#define QVZ_TEST_HOSTSANDBOX_H

#include "QVZIZUdad.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qvztest {

// What a scenario's child process did.
struct ChildOutcome
{
    bool exited = false;    // ended by exit() or return
    int exitCode = -1;
    int signal = 0;         // the signal that killed it, if any
    bool timedOut = false;  // killed by the sandbox after the time limit
    std::vector<std::string> results;  // the lines the scenario recorded
    std::string errorOutput;           // what it wrote to standard error
    std::string stacks;                // its threads' stacks when it was killed after the time limit

    bool ok() const { return exited && exitCode == 0 && !timedOut; }
    std::string describe() const;
};

// Handed to a scenario in its child process.
class HostApi
{
public:
    explicit HostApi(void* library, const std::string& results) : handle(library), resultsFile(results) {}
    void* library() const { return handle; }
    // An exported function; the child ends with exit code 90 when missing.
    void* symbol(const char* name) const;
    // One line for the parent (ChildOutcome::results).
    void record(const std::string& line) const;
    void record(const std::string& key, long long value) const { record(key + "=" + std::to_string(value)); }

private:
    void* handle;
    std::string resultsFile;
};

// Calls an exported function of the loaded library: QVZ_FN(api, Connect)().
#define QVZ_FN(API, NAME) reinterpret_cast<decltype(&::NAME)>((API).symbol(#NAME))

class HostSandbox
{
public:
    // The logger name the sandbox's LogQVZIZUdad.xml gives an appender.
    static const char* loggerName() { return "QVZTest"; }
    // "[LOG]" section mapping this test program (or `program`) to loggerName().
    static std::string logSection(const std::string& program = std::string());

    // `ini`: the whole QVZIZUdad.ini (none written when `writeIni` is false).
    explicit HostSandbox(const std::string& ini, const std::string& logLevel = "ALL", bool writeIni = true);
    ~HostSandbox();
    HostSandbox(const HostSandbox&) = delete;
    HostSandbox& operator=(const HostSandbox&) = delete;

    const std::string& dir() const { return folder; }
    std::string path(const std::string& name) const { return folder + "/" + name; }
    std::string libraryPath() const { return path("libQVZIZUdad.so"); }
    void writeFile(const std::string& name, const std::string& content) const;
    std::string readFile(const std::string& name) const;
    void removeFile(const std::string& name) const;

    // Set in the child before the library is loaded.
    void setEnv(const std::string& name, const std::string& value) { env[name] = value; }

    enum class Exit
    {
        Normal,        // return from the scenario, then exit(0) without dlclose
        AfterDlclose,  // dlclose, then exit(0)
        Immediate      // _exit(0): no clean-up at all
    };
    // Runs `scenario` in a child whose current folder is dir() and which has
    // loaded the library with dlopen. Bounded by `timeoutSeconds`.
    ChildOutcome run(const std::function<void(HostApi&)>& scenario, int timeoutSeconds = 30,
                     Exit exitMode = Exit::Normal) const;
    // As run(), with `beforeLoad` run in the child before the library is
    // loaded: an exit handler it registers runs after the library's own.
    ChildOutcome runLoadedAfter(const std::function<void()>& beforeLoad,
                                const std::function<void(HostApi&)>& scenario, int timeoutSeconds = 30,
                                Exit exitMode = Exit::Normal) const;
    // Runs a program with dir() as current folder and in LD_LIBRARY_PATH;
    // its standard output becomes the outcome's results, line by line.
    ChildOutcome runProgram(const std::string& program, const std::vector<std::string>& args,
                            int timeoutSeconds = 30) const;

    // The log file, line by line: "LEVEL|pid|file:line|class|method|message".
    std::vector<std::string> logLines() const;
    // "LEVEL|message" of every log line.
    std::vector<std::string> messages() const;
    bool hasMessage(const std::string& levelAndMessage) const;

private:
    // Forks a child in dir() with the sandbox's environment, its standard
    // error (and, if asked, its standard output) going to files read back
    // into the outcome.
    ChildOutcome inChild(const std::function<void(const std::string& resultsFile)>& body, bool outputIsResults,
                         int timeoutSeconds) const;
    ChildOutcome wait(int pid, int timeoutSeconds, const std::string& resultsFile, const std::string& errorFile) const;

    std::string folder;
    std::map<std::string, std::string> env;
};

} // namespace qvztest

#endif
