// What the transport leaves in the host process, checked in child processes
// with the fake MMI server in a process of its own: no SIGPIPE death when a
// send meets a vanished server, and no thread or socket left after
// DisconnectAll.
#include "C_Logger.h"
#include "C_WebSocketClient.h"
#include "FakeMmiServerProcess.h"
#include "TempFolder.h"
#include "TransportTesting.h"

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define QVZ_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QVZ_THREAD_SANITIZER 1
#endif
#endif
#ifndef QVZ_THREAD_SANITIZER
#define QVZ_THREAD_SANITIZER 0
#endif

namespace {

using namespace std::chrono_literals;

bool sigPipeBlocked()
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

bool sigPipePending()
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// Bytes sent on the socket that its peer has not acknowledged.
int unsentBytes(int fd)
{
    int bytes = 0;
    return ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

sigset_t sigPipeOnly()
{
    sigset_t sigPipe;
    sigemptyset(&sigPipe);
    sigaddset(&sigPipe, SIGPIPE);
    return sigPipe;
}

// The server freezes: a long text fills the socket's buffers and the send
// blocks, until the disconnection shuts the socket down under it (EPIPE).
void sendFailsOnAFrozenServer(C_WebSocketClient& client, qvztest::FakeMmiServerProcess& server)
{
    const std::vector<int> sockets = qvztest::connectionsTo(server.port());
    ASSERT_EQ(sockets.size(), 1u);
    kill(server.pid(), SIGSTOP);
    std::thread disconnect(
        [&]
        {
            EXPECT_TRUE(qvztest::eventually([&] { return unsentBytes(sockets[0]) > 1000000; }, 10s));
            client.webSocketDisconnect("App1");
        });
    EXPECT_FALSE(client.sendData(std::string(64 * 1000 * 1000, 'x'), "App1"));
    disconnect.join();
    kill(server.pid(), SIGCONT);
}

// The child ended normally, killed by no signal.
void expectCleanEnd(const qvztest::ChildEnd& end)
{
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.signal, 0) << "the child died of signal " << end.signal;
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);
}

TEST(TransportProcess, ASendToAVanishedServerFromAHostThreadDoesNotKillTheHost)
{
    const qvztest::ChildEnd end = qvztest::runInChild(
        []
        {
            // A host whose threads take SIGPIPE's default action (death).
            signal(SIGPIPE, SIG_DFL);
            qvztest::FakeMmiServerProcess server;
            qvztest::TempFolder folder;
            // The host thread exists before the client.
            std::thread host(
                [&]
                {
                    const sigset_t sigPipe = sigPipeOnly();
                    pthread_sigmask(SIG_UNBLOCK, &sigPipe, nullptr);

                    const auto client = qvztest::makeClient(folder, server.port());
                    client->resetThreadPool();
                    ASSERT_TRUE(client->webSocketConnect("App1"));
                    ASSERT_EQ(server.command("wait-registration App1 5000"), "OK");

                    sendFailsOnAFrozenServer(*client, server);

                    // The server vanishes: the next sends meet a reset
                    // connection until the client sees it is gone.
                    ASSERT_EQ(server.command("wait-open 0 5000"), "OK");
                    ASSERT_TRUE(client->webSocketConnect("App1"));
                    ASSERT_EQ(server.command("wait-registration App1 5000"), "OK");
                    kill(server.pid(), SIGKILL);
                    for (int i = 0; i < 100 && client->isWebSocketConnected("App1"); ++i)
                        client->sendData(std::string(100000, 'y'), "App1");

                    EXPECT_FALSE(sigPipeBlocked());  // the host's mask is back
                    EXPECT_FALSE(sigPipePending());
                    client->DisconnectAll();
                });
            host.join();
        },
        30s);
    expectCleanEnd(end);
}

TEST(TransportProcess, AHostThreadThatBlocksSigPipeKeepsItsMaskAndItsOwnPendingSignalOnly)
{
    // The SIGPIPE that a failed send raises is consumed also on a thread that
    // blocks SIGPIPE itself: unblocked later, it would end the host. One the
    // host had pending before the call is its own and stays.
    for (const bool pendingBefore : {false, true})
    {
        SCOPED_TRACE(pendingBefore ? "a SIGPIPE pending before" : "none pending before");
        const qvztest::ChildEnd end = qvztest::runInChild(
            [pendingBefore]
            {
                signal(SIGPIPE, SIG_DFL);
                qvztest::FakeMmiServerProcess server;
                qvztest::TempFolder folder;
                std::thread host(
                    [&]
                    {
                        const sigset_t sigPipe = sigPipeOnly();
                        pthread_sigmask(SIG_BLOCK, &sigPipe, nullptr);
                        if (pendingBefore)
                            pthread_kill(pthread_self(), SIGPIPE);
                        ASSERT_EQ(pendingBefore, sigPipePending());

                        const auto client = qvztest::makeClient(folder, server.port());
                        client->resetThreadPool();
                        ASSERT_TRUE(client->webSocketConnect("App1"));
                        ASSERT_EQ(server.command("wait-registration App1 5000"), "OK");
                        sendFailsOnAFrozenServer(*client, server);

                        EXPECT_TRUE(sigPipeBlocked());
                        EXPECT_EQ(pendingBefore, sigPipePending());
                        const timespec noWait{0, 0};
                        sigtimedwait(&sigPipe, nullptr, &noWait);
                        client->DisconnectAll();
                    });
                host.join();
            },
            30s);
        expectCleanEnd(end);
    }
}

TEST(TransportProcess, AfterDisconnectAllNoThreadOrSocketOfTheLibraryIsLeft)
{
    const qvztest::ChildEnd end = qvztest::runInChild(
        []
        {
            qvztest::FakeMmiServerProcess server;
            qvztest::TempFolder folder;
            C_Logger::getInstance();
            const auto client = qvztest::makeClient(folder, server.port());
            std::size_t threads = qvztest::threadCount();
            std::size_t descriptors = qvztest::descriptorCount();
            std::size_t sockets = qvztest::socketCount();
            // Three applications, ended in three ways: by the server, by a
            // disconnection, by DisconnectAll.
            const auto round = [&](bool counted)
            {
                client->resetThreadPool();
                for (const char* app : {"App1", "App2", "App3"})
                    ASSERT_TRUE(client->webSocketConnect(app));
                if (counted)
                {
                    EXPECT_GE(qvztest::threadCount(), threads + 3);
                    EXPECT_EQ(qvztest::socketCount(), sockets + 3);
                }
                ASSERT_EQ(server.command("close App1"), "OK");
                ASSERT_TRUE(qvztest::eventually([&] { return !client->isWebSocketConnected("App1"); }));
                EXPECT_TRUE(client->webSocketDisconnect("App2"));
                EXPECT_TRUE(client->DisconnectAll());
                if (counted)
                {
                    EXPECT_EQ(qvztest::threadCount(), threads);
                    EXPECT_EQ(qvztest::socketCount(), sockets);
                    EXPECT_EQ(qvztest::descriptorCount(), descriptors);
                }
            };
#if QVZ_THREAD_SANITIZER
            // ThreadSanitizer starts a thread of its own in a forked child
            // some time after the fork: counting starts after a first round.
            round(false);
            threads = qvztest::threadCount();
            descriptors = qvztest::descriptorCount();
            sockets = qvztest::socketCount();
#endif
            for (int i = 0; i < 2; ++i)
            {
                SCOPED_TRACE(i);
                round(true);
            }
        },
        30s);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exitCode, 0);
}

// A host that connected but never disconnected: the client, a static, is
// destroyed at exit with its pool and must not hold the exit up.
TEST(TransportProcess, TheLibrarysClientDestroyedAtExitWithItsPoolDoesNotHoldTheExit)
{
    const qvztest::ChildEnd end = qvztest::runInChild(
        []
        {
            C_Logger::getInstance();
            C_WebSocketClient::getInstance().resetThreadPool();
            std::exit(0);
        },
        10s);
    EXPECT_FALSE(end.timedOut);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);
}

} // namespace
