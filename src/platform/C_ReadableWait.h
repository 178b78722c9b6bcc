#ifndef C_READABLEWAIT_H
#define C_READABLEWAIT_H

// One thread's wait until a socket has something to read, which another
// thread can end at any time: a connection's receive loop blocks here between
// messages without using the processor, and its stop wakes it, even when the
// socket was closed meanwhile (a shutdown could no longer reach it then).
// Holds one descriptor (an eventfd).
class C_ReadableWait
{
public:
    enum class Outcome
    {
        Readable, // data, the peer's end or a reset: a read does not block
        Error,    // only an error is pending on the socket
        Woken,    // wake was called
        TimedOut  // nothing within the wait's time
    };

    // Throws Poco::SystemException when the system gives no descriptor.
    C_ReadableWait();
    ~C_ReadableWait();
    C_ReadableWait(const C_ReadableWait&) = delete;
    C_ReadableWait& operator=(const C_ReadableWait&) = delete;

    // Blocks until `socket` (a descriptor) is readable or has an error, or
    // until wake is called, for at most `milliseconds` when not negative;
    // once woken, every wait returns Woken at once.
    Outcome wait(int socket, int milliseconds = -1);
    // Ends the wait under way and every later one; from any thread.
    void wake() noexcept;

private:
    const int wakeDescriptor;
};

#endif
