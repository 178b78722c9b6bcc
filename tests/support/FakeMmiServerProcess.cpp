/*
 * Runs a helper program as a child process and talks to it in text lines over two pipes joined to
 * its standard input and output. The constructor spawns it and needs a "PORT <number>" line first;
 * after that, command writes one line and takes the next output line as the answer. The destructor
 * goes through end, which closes the child's input and reaps it. All three read through readLine,
 * which keeps bytes past a newline in pendingOutput for its next call.
 */
#include "FakeMmiServerProcess.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>

extern char** environ;

namespace qvztest {

namespace {

const std::chrono::seconds kStartAndEndBound(10);

} // namespace

FakeMmiServerProcess::FakeMmiServerProcess(std::uint16_t port)
{
#ifndef QVZ_FAKE_SERVER
    (void)port;
    throw std::runtime_error("qvz_fake_mmi_server is not built");
#else
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    // O_CLOEXEC keeps the original pipe ends out of the child, while the dup2 copies on 0 and 1
    // survive the exec. If the child inherited input[1], it would never see the end of its own
    // input.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::string program = QVZ_FAKE_SERVER;
    std::string portText = std::to_string(port);
    char* argv[] = {program.data(), portText.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; with output[1] still open here, reads would not report
    // end of file when the child exits.
    close(input[0]);
    close(output[1]);
    inputFd = input[1];
    outputFd = output[0];
    if (rc != 0)
    {
        close(inputFd);
        close(outputFd);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    childPid = pid;

    std::string line;
    const bool started = readLine(line, std::chrono::steady_clock::now() + kStartAndEndBound);
    if (!started || line.compare(0, 5, "PORT ") != 0)
    {
        // A constructor that throws gets no destructor call, so the child is ended here.
        end();
        throw std::runtime_error(program + " did not start: " + line);
    }
    // "PORT 8080" gives the substring "8080", hence 8080.
    listenPort = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
#endif
}

FakeMmiServerProcess::~FakeMmiServerProcess()
{
    end();
}

void FakeMmiServerProcess::end()
{
    if (childPid < 0)
        return;
    close(inputFd);
    inputFd = -1;
    // The program exits at the end of its input; its output then ends too.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kStartAndEndBound;
    // Draining discards unread output, so a child blocked on a full pipe can go on and exit.
    while (readLine(line, deadline))
    {
    }
    if (std::chrono::steady_clock::now() >= deadline)
        kill(childPid, SIGKILL);
    int status = 0;
    while (waitpid(childPid, &status, 0) < 0 && errno == EINTR)
    {
    }
    close(outputFd);
    outputFd = -1;
    childPid = -1;
}

std::string FakeMmiServerProcess::command(const std::string& line, std::chrono::milliseconds timeout)
{
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size())
    {
        const ssize_t n = write(inputFd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "ERR no answer";
        written += static_cast<std::size_t>(n);
    }
    std::string answer;
    return readLine(answer, std::chrono::steady_clock::now() + timeout) ? answer : "ERR no answer";
}

bool FakeMmiServerProcess::readLine(std::string& line, std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        // Buffered lines come first, even past the deadline: after reading "PORT 8080\nOK\n" this
        // call returns "PORT 8080" and the next "OK".
        const auto end = pendingOutput.find('\n');
        if (end != std::string::npos)
        {
            line = pendingOutput.substr(0, end);
            pendingOutput.erase(0, end + 1);
            return true;
        }
        // Recomputed each round, so partial reads and interrupted polls do not extend the
        // time-out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd readable{outputFd, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(outputFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;  // the program has ended
        pendingOutput.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace qvztest
