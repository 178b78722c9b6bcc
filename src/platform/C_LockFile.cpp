/*
 * Takes turns between processes through flock on a shared file. A caller opens the file, repeats
 * tryLock while it answers busy, and closes to let the next holder in. The descriptor and the
 * locked flag change together on close, so an object can be opened again afterwards.
 */
#include "C_LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

std::string systemText(int error)
{
    return std::generic_category().message(error);
}

} // namespace

bool C_LockFile::open(std::string& whyNot)
{
    close();
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // An existing file is opened without O_CREAT: in /tmp, O_CREAT on
    // another user's file is refused where fs.protected_regular is set.
    int opened = ::open(path.c_str(), flags);
    if (opened < 0 && errno == ENOENT)
    {
        // O_EXCL settles a race between two creators: one makes the file, the other gets EEXIST
        // and opens that same file below.
        opened = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
        if (opened >= 0)
            ::fchmod(opened, 0644);  // whatever the umask: every user's processes open it for reading
        else if (errno == EEXIST)
            opened = ::open(path.c_str(), flags);
    }
    const auto notRegular = [this] { return "the lock " + path + " is not a regular file"; };
    if (opened < 0)
    {
        // Saved first, because building the text may change errno.
        const int error = errno;
        whyNot = error == ELOOP ? notRegular() : "cannot open the lock " + path + ": " + systemText(error);
        return false;
    }
    struct stat status;
    if (::fstat(opened, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(opened);
        whyNot = notRegular();
        return false;
    }
    fd = opened;
    return true;
}

C_LockFile::Attempt C_LockFile::tryLock(std::string& whyNot)
{
    // The lock belongs to this opening of the file, so two objects in one process exclude each
    // other too.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
    {
        locked = true;
        return Attempt::locked;
    }
    const int error = errno;
    if (error == EWOULDBLOCK || error == EINTR)
        return Attempt::busy;
    whyNot = "cannot lock " + path + ": " + systemText(error);
    return Attempt::failed;
}

void C_LockFile::close()
{
    if (fd < 0)
        return;
    // Unlocking explicitly frees the lock even if a forked child still holds a copy of the
    // descriptor.
    if (locked)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
    locked = false;
}
