// Helpers of the transport tests (C_WebSocketClient, C_ConnectionHandler):
// clients pointed at a port, bounded waits, a watchdog for calls that must
// not hang, child processes, and what this process holds (threads,
// descriptors, the client side of its TCP connections).
#ifndef QVZ_TEST_TRANSPORTTESTING_H
#define QVZ_TEST_TRANSPORTTESTING_H

#include "C_WebSocketClient.h"
#include "FakeMmiServer.h"
#include "LogCapture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qvztest {

// A client whose QVZIZUdad.ini (written into `folder`) names 127.0.0.1 and
// `port`, and holds the lines `moreSettings` of its section WebSocket.
inline std::unique_ptr<C_WebSocketClient> makeClient(const TempFolder& folder, std::uint16_t port,
                                                     const C_WebSocketClient::Timing& timing = {},
                                                     const std::string& moreSettings = "")
{
    const std::string ini = folder.write("QVZIZUdad.ini", "[WebSocket]\nServerAddress=127.0.0.1\nWebsocketPort=" +
                                                              std::to_string(port) + "\n" + moreSettings);
    return std::make_unique<C_WebSocketClient>(ini, timing);
}

// Polls `condition` until it holds; false after `timeout`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Ends the test program with a message when it is still alive after
// `bound`: a call that hangs fails the test instead of blocking the run.
class Watchdog
{
public:
    Watchdog(std::chrono::milliseconds bound, std::string what)
        : thread(
              [this, bound, what = std::move(what)]
              {
                  std::unique_lock<std::mutex> lock(mutex);
                  if (!done.wait_for(lock, bound, [this] { return finished; }))
                  {
                      std::fprintf(stderr, "Watchdog: %s did not end within %lld ms\n", what.c_str(),
                                   static_cast<long long>(bound.count()));
                      std::abort();
                  }
              })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

// A fake MMI server, a client with a pool pointed at it, and the log lines.
class TransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // log4cxx makes each level on its first use, and the tests' threads
        // often log their first ERROR lines together: made here, before any
        // of them runs, ThreadSanitizer sees no race between the making and
        // a use.
        const log4cxx::LevelPtr levels[] = {log4cxx::Level::getTrace(), log4cxx::Level::getDebug(),
                                            log4cxx::Level::getInfo(),  log4cxx::Level::getWarn(),
                                            log4cxx::Level::getError(), log4cxx::Level::getFatal()};
        static_cast<void>(levels);
        useTiming({});
    }
    void TearDown() override
    {
        Watchdog dog(std::chrono::seconds(10), "the client's destruction");
        client.reset();
    }
    // A new client with these delays and settings, its pool ready.
    void useTiming(const C_WebSocketClient::Timing& timing, const std::string& moreSettings = "")
    {
        client.reset();
        client = makeClient(folder, server.port(), timing, moreSettings);
        client->resetThreadPool();
    }

    LogCapture log;
    TempFolder folder;
    FakeMmiServer server;
    std::unique_ptr<C_WebSocketClient> client;
};

// The milliseconds `call` took.
template <class Call>
long long millisecondsOf(Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// How a child process ended.
struct ChildEnd
{
    bool timedOut = false;
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
};

// Runs `body` in a forked child and waits at most `timeout` for it (then
// kills it). The child exits 0 when `body` recorded no test failure, else 1;
// its failures are printed by the child itself. The child leads a process
// group of its own, which is killed when it has ended: processes it started
// (a fake server it froze, say) never outlive it.
inline ChildEnd runInChild(const std::function<void()>& body, std::chrono::milliseconds timeout)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        setpgid(0, 0);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ChildEnd end;
    if (pid < 0)
        return end;
    setpgid(pid, pid);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            end.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(-pid, SIGKILL);
    if (end.timedOut)
        return end;
    end.exited = WIFEXITED(status);
    end.exitCode = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

inline std::size_t entriesOf(const char* folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

inline std::size_t threadCount()
{
    return entriesOf("/proc/self/task");
}

// Open descriptors of this process (the one that lists them included).
inline std::size_t descriptorCount()
{
    return entriesOf("/proc/self/fd");
}

// What each open descriptor of this process is ("socket:[…]",
// "anon_inode:[eventpoll]", a file's path): a failure message that names the
// descriptor too many.
inline std::string descriptorList()
{
    std::string list;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        std::error_code error;
        list += entry.path().filename().string() + " " +
                std::filesystem::read_symlink(entry.path(), error).string() + "\n";
    }
    return list;
}

inline std::size_t socketCount()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().compare(0, 7, "socket:") == 0)
            ++count;
    }
    return count;
}

// This process's descriptors of TCP connections to `port` on the loop-back
// address: the client side of its connections to a server there.
inline std::vector<int> connectionsTo(std::uint16_t port)
{
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port)
            found.push_back(fd);
    }
    return found;
}

// TCP connects to `port` on this machine that wait for the server's answer
// (state SYN_SENT in /proc/net/tcp).
inline std::size_t synSentTo(std::uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    std::size_t count = 0;
    while (std::getline(table, line))
    {
        std::istringstream columns(line);
        std::string slot, local, remote, state;
        columns >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (colon != std::string::npos && state == "02" &&
            std::stoul(remote.substr(colon + 1), nullptr, 16) == port)
            ++count;
    }
    return count;
}

// A time-out socket option (SO_RCVTIMEO, SO_SNDTIMEO) in whole seconds.
inline long timeoutSeconds(int fd, int option)
{
    timeval value{};
    socklen_t length = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0)
        return -1;
    return static_cast<long>(value.tv_sec) + (value.tv_usec >= 500000 ? 1 : 0);
}

} // namespace qvztest

#endif
