/*
 * Builds a temporary folder holding the library and its settings, runs test code in forked
 * children inside it, and turns what a child left behind into a ChildOutcome. Each run method goes
 * through inChild, which forks, redirects output to files and hands the pid to wait; wait polls,
 * kills at the time limit and reads the files back. Result lines travel through a file because
 * parent and child share no ordinary memory after the fork. A step that fails inside a child ends
 * it with its own code: 90 missing symbol, 91 chdir, 92 dlopen, 93 execv, 94 exception.
 */
#include "HostSandbox.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
// GCC 12's sanitizer run-time misreads a dynamic TLS block as one with the
// header of glibc before 2.25 when the block happens to lie at that offset in
// a page; the leak check at exit then crashes in its tracer. A library opened
// with dlopen has dynamic TLS, and scenarios exit with its threads still
// running.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
#endif

namespace qvztest {

namespace {

void copyInto(const std::string& from, const std::string& dir, const std::string& name)
{
    Poco::File(from).copyTo(dir + "/" + name);
}

// A file that cannot be opened gives an empty list, so a scenario that recorded nothing has no
// results. The newline after the last line adds no empty entry.
std::vector<std::string> readLines(const std::string& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string programName()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink writes no terminating zero, so the string is built from the returned length.
    const std::string path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    // "/build/bin/tests" gives "tests". Without a slash npos + 1 wraps to 0 and the whole string
    // is kept.
    return path.substr(path.find_last_of('/') + 1);
}

} // namespace

namespace {

// Every thread's stack of the process `pid`, by gdb when it is installed
// (at most 30 s); empty otherwise.
std::string threadStacks(int pid)
{
    // Without gdb the && stops the command and the text stays empty. gdb's own errors are captured
    // too, so a refused attach shows in the stacks.
    const std::string command = "command -v gdb >/dev/null && timeout 30 gdb -batch -p " + std::to_string(pid) +
                                " -ex 'thread apply all bt' 2>&1";
    std::string stacks;
    if (FILE* out = popen(command.c_str(), "r"))
    {
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0)
            stacks.append(chunk, n);
        pclose(out);
    }
    return stacks;
}

} // namespace

std::string ChildOutcome::describe() const
{
    std::ostringstream text;
    text << "exited=" << exited << " code=" << exitCode << " signal=" << signal << " timedOut=" << timedOut
         << "\nresults:";
    for (const auto& r : results)
        text << "\n  " << r;
    text << "\nstderr:\n" << errorOutput;
    if (!stacks.empty())
        text << "\nthreads when the time limit was reached:\n" << stacks;
    return text.str();
}

void* HostApi::symbol(const char* name) const
{
    void* address = dlsym(handle, name);
    if (address == nullptr)
    {
        // Recorded before _exit, so the parent finds the name among the results.
        record(std::string("missing symbol ") + name);
        _exit(90);
    }
    return address;
}

void HostApi::record(const std::string& line) const
{
    // Opened and closed on each call: the line is in the file even if the child crashes next or
    // leaves by _exit, which flushes no C++ stream.
    std::ofstream out(resultsFile, std::ios::app | std::ios::binary);
    out << line << '\n';
}

std::string HostSandbox::logSection(const std::string& program)
{
    // For the program "host" this gives the line "Application=host|QVZTest" under [LOG].
    return "[LOG]\nApplication=" + (program.empty() ? programName() : program) + "|" + loggerName() + "\n";
}

HostSandbox::HostSandbox(const std::string& ini, const std::string& logLevel, bool writeIni)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qvz-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs the writable buffer, and pattern holds the
    // real folder name afterwards.
    if (mkdtemp(&pattern[0]) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    folder = pattern;
    Poco::File(folder).createDirectories();

    copyInto(QVZ_LIBRARY, folder, "libQVZIZUdad.so");
    // Linked hosts ask the loader for the SONAME.
    if (symlink("libQVZIZUdad.so", path("libQVZIZUdad.so.1").c_str()) != 0)
        throw std::runtime_error("symlink failed");
#ifdef QVZ_LIB_ORVIKclient
    copyInto(QVZ_LIB_ORVIKclient, folder, "libORVIKclient.so");
#endif
#ifdef QVZ_LIB_PelorusServer
    copyInto(QVZ_LIB_PelorusServer, folder, "libPelorusServer.so");
#endif
#ifdef QVZ_LIB_Lexor_vc80
    copyInto(QVZ_LIB_Lexor_vc80, folder, "libLexor_vc80.so");
#endif
    if (writeIni)
        writeFile("QVZIZUdad.ini", ini);
    // messages() relies on this ConversionPattern: five bars come before the message, so the two
    // must change together. Append keeps the lines of earlier children when a later one opens the
    // same log.
    writeFile("LogQVZIZUdad.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
              "  <appender name=\"F\" class=\"org.apache.log4j.FileAppender\">\n"
              "    <param name=\"File\" value=\"" + path("qvz.log") + "\"/>\n"
              "    <param name=\"Append\" value=\"true\"/>\n"
              "    <param name=\"Encoding\" value=\"ISO-8859-1\"/>\n"
              "    <layout class=\"org.apache.log4j.PatternLayout\">\n"
              "      <param name=\"ConversionPattern\" value=\"%p|%X{pid}|%F:%L|%C|%M|%m%n\"/>\n"
              "    </layout>\n"
              "  </appender>\n"
              "  <logger name=\"" + std::string(loggerName()) + "\">\n"
              "    <level value=\"" + logLevel + "\"/>\n"
              "    <appender-ref ref=\"F\"/>\n"
              "  </logger>\n"
              "</log4j:configuration>\n");
}

HostSandbox::~HostSandbox()
{
    // An exception leaving a destructor would end the test program. A sandbox local to a test is
    // destroyed in the parent only, because a child ends by exit, _exit or execv and none of them
    // unwinds the stack.
    try
    {
        Poco::File(folder).remove(true);
    }
    catch (...)
    {
    }
}

void HostSandbox::writeFile(const std::string& name, const std::string& content) const
{
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string HostSandbox::readFile(const std::string& name) const
{
    // A file that cannot be opened reads as an empty string, just like an empty one.
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void HostSandbox::removeFile(const std::string& name) const
{
    std::remove(path(name).c_str());
}

ChildOutcome HostSandbox::inChild(const std::function<void(const std::string& resultsFile)>& body,
                                  bool outputIsResults, int timeoutSeconds) const
{
    // Chosen before the fork, so both processes know the same two paths.
    const std::string resultsFile = path("results-" + std::to_string(std::rand()) + ".txt");
    const std::string errorFile = resultsFile + ".stderr";
    // Output still in stdio buffers would be copied by the fork and written a second time when the
    // child leaves through std::exit.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (outputIsResults)
        {
            const int out = open(resultsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0)
                dup2(out, STDOUT_FILENO);
        }
        const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0)
            dup2(err, STDERR_FILENO);
        if (chdir(folder.c_str()) != 0)
            _exit(91);
        // Done in the child, so the test process keeps its own environment, and before the body,
        // so the library finds the values when it is loaded. The 1 replaces an inherited variable.
        for (const auto& kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        // An exception must end the child, not go on running the test
        // program's other tests in it.
        try
        {
            body(resultsFile);
        }
        catch (const std::exception& e)
        {
            std::fprintf(stderr, "scenario threw: %s\n", e.what());
            _exit(94);
        }
        catch (...)
        {
            std::fprintf(stderr, "scenario threw\n");
            _exit(94);
        }
        // Reached when the body returns; the bodies of runLoadedAfter and runProgram end the child
        // themselves.
        _exit(0);
    }
    return wait(pid, timeoutSeconds, resultsFile, errorFile);
}

ChildOutcome HostSandbox::run(const std::function<void(HostApi&)>& scenario, int timeoutSeconds, Exit exitMode) const
{
    return runLoadedAfter([] {}, scenario, timeoutSeconds, exitMode);
}

ChildOutcome HostSandbox::runLoadedAfter(const std::function<void()>& beforeLoad,
                                         const std::function<void(HostApi&)>& scenario, int timeoutSeconds,
                                         Exit exitMode) const
{
    return inChild(
        [&](const std::string& resultsFile) {
            beforeLoad();
            // RTLD_NOW makes an unresolved function fail here, with code 92 and the loader's text,
            // and not in the middle of a scenario.
            void* library = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr)
            {
                std::fprintf(stderr, "dlopen: %s\n", dlerror());
                _exit(92);
            }
            HostApi api(library, resultsFile);
            scenario(api);
            // Leaving from inside the body matters: std::exit runs exit handlers and static
            // destructors, which the _exit(0) in inChild would skip.
            switch (exitMode)
            {
            case Exit::Normal:
                std::exit(0);
            case Exit::AfterDlclose:
                dlclose(library);
                std::exit(0);
            case Exit::Immediate:
                _exit(0);
            }
        },
        false, timeoutSeconds);
}

ChildOutcome HostSandbox::runProgram(const std::string& program, const std::vector<std::string>& args,
                                     int timeoutSeconds) const
{
    return inChild(
        [&](const std::string&) {
            // Set after the sandbox's own variables, so it wins over an LD_LIBRARY_PATH given to
            // setEnv. The child is already in the folder and execv searches no PATH, so a relative
            // program path is resolved from there.
            setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached only when execv failed, as a successful call does not return.
            _exit(93);
        },
        true, timeoutSeconds);
}

ChildOutcome HostSandbox::wait(int pid, int timeoutSeconds, const std::string& resultsFile,
                               const std::string& errorFile) const
{
    ChildOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;)
    {
        // WNOHANG returns at once while the child runs, which lets the loop look at the deadline
        // between polls.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            // Taken before the kill, while the threads still exist. gdb may add up to 30 s to the
            // time limit.
            outcome.stacks = threadStacks(pid);
            kill(pid, SIGKILL);
            // Collects the killed child, so that no zombie stays behind, and fills in the status
            // read below.
            waitpid(pid, &status, 0);
            outcome.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
    {
        // The child can still end by itself between the deadline and the kill. The status then
        // holds an exit code, but the outcome stays a timeout and ok() is false.
        outcome.exited = !outcome.timedOut;
        outcome.exitCode = WEXITSTATUS(status);
    }
    else if (WIFSIGNALED(status))
    {
        outcome.signal = WTERMSIG(status);
    }
    // Read after the child was collected, so it can add no more lines.
    outcome.results = readLines(resultsFile);
    std::ifstream err(errorFile, std::ios::binary);
    std::ostringstream errText;
    errText << err.rdbuf();
    outcome.errorOutput = errText.str();
    std::remove(resultsFile.c_str());
    std::remove(errorFile.c_str());
    return outcome;
}

std::vector<std::string> HostSandbox::logLines() const
{
    return readLines(path("qvz.log"));
}

std::vector<std::string> HostSandbox::messages() const
{
    std::vector<std::string> result;
    for (const auto& line : logLines())
    {
        // LEVEL|pid|file:line|class|method|message; the message may hold "|".
        std::string::size_type p = line.find('|');
        const std::string level = line.substr(0, p);
        // The first bar ends the level and four more steps reach the fifth.
        // "WARN|12|a.cpp:3|C|m|x|y" becomes "WARN|x|y"; a line with fewer than five bars gets an
        // empty message.
        for (int i = 0; i < 4 && p != std::string::npos; ++i)
            p = line.find('|', p + 1);
        result.push_back(level + "|" + (p == std::string::npos ? std::string() : line.substr(p + 1)));
    }
    return result;
}

bool HostSandbox::hasMessage(const std::string& levelAndMessage) const
{
    // The whole text must be equal; a part of the message does not match. The log file is read
    // again on each call.
    for (const auto& m : messages())
        if (m == levelAndMessage)
            return true;
    return false;
}

} // namespace qvztest
