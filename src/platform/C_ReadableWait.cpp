#include "C_ReadableWait.h"

#include <Poco/Exception.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace
{

int newWakeDescriptor()
{
    const int descriptor = ::eventfd(0, EFD_CLOEXEC);
    if (descriptor < 0)
        throw Poco::SystemException("eventfd failed", std::to_string(errno));
    return descriptor;
}

} // namespace

C_ReadableWait::C_ReadableWait() : wakeDescriptor(newWakeDescriptor())
{
}

C_ReadableWait::~C_ReadableWait()
{
    ::close(wakeDescriptor);
}

C_ReadableWait::Outcome C_ReadableWait::wait(int socket, int milliseconds)
{
    // The wake-up is checked first: a socket with data never hides a stop.
    pollfd descriptors[2] = {{wakeDescriptor, POLLIN, 0}, {socket, POLLIN, 0}};
    // An interrupted wait starts again with its whole time: a few signals
    // lengthen it a little, never end it early.
    int ready = 0;
    while ((ready = ::poll(descriptors, 2, milliseconds)) < 0)
    {
        if (errno != EINTR)
            throw Poco::SystemException("poll failed", std::to_string(errno));
    }
    if (ready == 0)
        return Outcome::TimedOut;
    if ((descriptors[0].revents & POLLIN) != 0)
        return Outcome::Woken;
    // POLLHUP and POLLNVAL (a descriptor closed under the wait) are left to
    // the read, which reports them.
    if ((descriptors[1].revents & POLLERR) != 0 && (descriptors[1].revents & (POLLIN | POLLHUP)) == 0)
        return Outcome::Error;
    return Outcome::Readable;
}

void C_ReadableWait::wake() noexcept
{
    // The counter stays above 0: it is never read, so every wait after this
    // one returns at once too.
    const std::uint64_t one = 1;
    while (::write(wakeDescriptor, &one, sizeof one) < 0 && errno == EINTR)
    {
    }
}
