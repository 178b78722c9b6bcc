#include "C_SigPipeBlock.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <exception>

C_SigPipeBlock::C_SigPipeBlock() : exceptionsBefore(std::uncaught_exceptions())
{
    sigemptyset(&sigPipe);
    sigaddset(&sigPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigPipe, &savedMask);
    alreadyBlocked = sigismember(&savedMask, SIGPIPE) == 1;
    // A SIGPIPE pending now came from elsewhere: it is not ours to consume.
    // Only a thread that blocked it can find one pending: one raised while
    // this thread let it through was delivered.
    if (alreadyBlocked)
    {
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
}

C_SigPipeBlock::~C_SigPipeBlock()
{
    // Only a send that fails with EPIPE raises SIGPIPE, and a failed send
    // throws: on a thread that blocks SIGPIPE itself (POCO's threads, most
    // servers' threads) a send that went through leaves nothing to consume.
    const bool mayHaveRaised = !alreadyBlocked || std::uncaught_exceptions() > exceptionsBefore;
    if (!wasPending && mayHaveRaised)
    {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1)
        {
            const timespec noWait{0, 0};
            while (sigtimedwait(&sigPipe, nullptr, &noWait) == -1 && errno == EINTR)
            {
            }
        }
    }
    if (!alreadyBlocked)
        pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
}
