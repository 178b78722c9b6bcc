#ifndef C_SIGPIPEBLOCK_H
#define C_SIGPIPEBLOCK_H

#include <signal.h>

// Keeps a send on the calling thread from raising SIGPIPE while it lives: a
// send to a vanished peer from a thread that does not block SIGPIPE would end
// the host process. The thread's signal mask is restored afterwards, and a
// SIGPIPE that the guarded sends raised is consumed; the host's signal
// handling is never changed.
class C_SigPipeBlock
{
public:
    C_SigPipeBlock();
    ~C_SigPipeBlock();
    C_SigPipeBlock(const C_SigPipeBlock&) = delete;
    C_SigPipeBlock& operator=(const C_SigPipeBlock&) = delete;

private:
    sigset_t sigPipe;
    sigset_t savedMask;
    const int exceptionsBefore;
    bool alreadyBlocked = false;
    bool wasPending = false;
};

#endif
