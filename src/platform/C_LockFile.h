// A file that processes lock to take turns (flock, exclusive). The kernel
// drops the lock when its holder dies; the file is never deleted. Any local
// user may have made the file, so it is opened without following a link or
// waiting for a writer, and used only when it is a regular file.
#ifndef C_LOCKFILE_H
#define C_LOCKFILE_H

#include <string>
#include <utility>

class C_LockFile
{
public:
    enum class Attempt
    {
        locked,
        busy,    // another holder has it; try again
        failed,  // the system refused the lock
    };

    explicit C_LockFile(std::string lockPath) : path(std::move(lockPath)) {}
    ~C_LockFile() { close(); }
    C_LockFile(const C_LockFile&) = delete;
    C_LockFile& operator=(const C_LockFile&) = delete;

    // Opens the file (again, after a close), created for every user's
    // processes to read when missing; false, with `whyNot`, when it cannot
    // be used.
    bool open(std::string& whyNot);
    // One try of the open file's lock, without waiting; on failure `whyNot`
    // says why.
    Attempt tryLock(std::string& whyNot);
    // Gives up the lock, if held, and the file. Nothing when not open.
    void close();

private:
    const std::string path;
    int fd = -1;
    bool locked = false;
};

#endif
