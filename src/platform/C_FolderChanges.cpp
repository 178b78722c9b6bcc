/*
 * Turns inotify's event stream into a list of Change records. A folder is watched only after open
 * has made the descriptor, and read then drains what the kernel has queued for all watches
 * together. The descriptor is the only state, with -1 for closed. A failed read returns there, so
 * the caller has to open again and renew its watches.
 */
#include "C_FolderChanges.h"

#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// A folder moved away or removed shows in its identity, not here; a removed
// one also ends its watch (IN_IGNORED).
constexpr std::uint32_t kChanges = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

} // namespace

bool C_FolderChanges::open()
{
    close();
    notifications = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return notifications >= 0;
}

void C_FolderChanges::close()
{
    if (notifications >= 0)
        ::close(notifications);
    notifications = -1;
}

int C_FolderChanges::watch(const std::string& path)
{
    return notifications < 0 ? -1 : ::inotify_add_watch(notifications, path.c_str(), kChanges);
}

void C_FolderChanges::unwatch(int watch)
{
    if (notifications >= 0)
        ::inotify_rm_watch(notifications, watch);
}

bool C_FolderChanges::read(std::vector<Change>& changes)
{
    // Events are read in place, hence the alignment. The size holds at least 16 events with the
    // longest names; the kernel refuses a buffer too small for the next event.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;)
    {
        const ssize_t size = ::read(notifications, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR)
            continue;
        // A closed object also ends here, as reading descriptor -1 fails with EBADF.
        if (size < 0 && errno != EAGAIN)
        {
            close();
            return false;
        }
        // EAGAIN means that the queue is empty, the normal way out of the outer loop.
        if (size <= 0)
            return true;
        for (ssize_t at = 0; at < size;)
        {
            const inotify_event& event = *reinterpret_cast<const inotify_event*>(buffer + at);
            // The length counts the zero bytes that pad the name: a name padded to 16 bytes after
            // the 16-byte header moves on by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            using Kind = Change::Kind;
            const std::string name = event.len > 0 ? std::string(event.name) : std::string();
            if (event.mask & IN_Q_OVERFLOW)
                changes.push_back({Kind::notificationsLost, event.wd, std::string()});
            else if (event.mask & IN_IGNORED)
                changes.push_back({Kind::watchEnded, event.wd, std::string()});
            else if (event.mask & (IN_CREATE | IN_MOVED_TO))
                changes.push_back({Kind::entryAdded, event.wd, name});
            else if (event.mask & (IN_DELETE | IN_MOVED_FROM))
                changes.push_back({Kind::entryRemoved, event.wd, name});
        }
    }
}
