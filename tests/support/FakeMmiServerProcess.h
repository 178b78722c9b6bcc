// The fake MMI server in a child process (the program qvz_fake_mmi_server),
// for tests that count the threads or descriptors of their own process:
//
//     qvztest::FakeMmiServerProcess server;            // listening once constructed
//     ... QVZIZUdad.ini with server.port() ...
//     EXPECT_EQ(server.command("wait-registration App1 5000"), "OK");
//     EXPECT_EQ(server.command("close App1 Disconnect"), "OK");
//
// command() sends one line of the program's command language (see
// tests/fakeserver/main.cpp) and returns its one-line answer. The program's
// descriptors in this process are close-on-exec, and the program ends when
// this object is destroyed or when this process ends (its input closes).
#ifndef QVZ_TEST_FAKEMMISERVERPROCESS_H
#define QVZ_TEST_FAKEMMISERVERPROCESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace qvztest {

class FakeMmiServerProcess
{
public:
    // Starts the program on `port` (0: a free one). Throws std::runtime_error
    // when it is not built or does not report its port within 10 s.
    explicit FakeMmiServerProcess(std::uint16_t port = 0);
    // Ends the program: its input is closed, and after 10 s it is killed.
    ~FakeMmiServerProcess();
    FakeMmiServerProcess(const FakeMmiServerProcess&) = delete;
    FakeMmiServerProcess& operator=(const FakeMmiServerProcess&) = delete;

    std::uint16_t port() const { return listenPort; }
    int pid() const { return childPid; }
    // The answer line, or "ERR no answer" when none comes within `timeout`.
    std::string command(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    void end();
    // The next line of the program's output; false at the deadline or its end.
    bool readLine(std::string& line, std::chrono::steady_clock::time_point deadline);

    int childPid = -1;
    int inputFd = -1;   // the program's standard input
    int outputFd = -1;  // its standard output
    std::string pendingOutput;
    std::uint16_t listenPort = 0;
};

} // namespace qvztest

#endif
