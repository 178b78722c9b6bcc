#include "C_RequestTurn.h"

void C_RequestTurn::lock()
{
    std::unique_lock<std::mutex> guard(mutex);
    const std::uint64_t ticket = nextTicket++;
    served.wait(guard, [&] { return serving == ticket; });
}

void C_RequestTurn::unlock()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++serving;
    }
    // Several calls may wait; only the next ticket goes on.
    served.notify_all();
}
