// Runs part of a test in a forked child, for what must not touch the test
// process (process-wide flags, exit handlers, a fork of an instance):
//     EXPECT_EQ(0, qvztest::runInChild([] { return check() ? 0 : 1; }));
// The child ends with _exit(body's result); a child still running after
// `limit` is killed, so a fault fails the test instead of hanging it.
#ifndef QVZ_TEST_CHILDPROCESS_H
#define QVZ_TEST_CHILDPROCESS_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace qvztest {

// The exit status of `child`, waited for until `deadline`; -1 when it was
// killed, by a signal or because the deadline passed.
inline int waitForChild(pid_t child, std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0)
    {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child's exit status, as waitForChild gives it.
inline int runInChild(const std::function<int()>& body, std::chrono::seconds limit = std::chrono::seconds(30))
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        int result = 99;
        try
        {
            result = body();
        }
        catch (...)
        {
        }
        _exit(result);
    }
    return waitForChild(child, std::chrono::steady_clock::now() + limit);
}

} // namespace qvztest

#endif
