// The system's change notifications for folders (inotify), read without
// waiting: entries created or moved in, entries removed or moved out, the
// end of a folder's watch (the folder removed), and a loss of
// notifications. Used by one thread at a time.
#ifndef C_FOLDERCHANGES_H
#define C_FOLDERCHANGES_H

#include <string>
#include <vector>

class C_FolderChanges
{
public:
    struct Change
    {
        enum class Kind
        {
            entryAdded,
            entryRemoved,
            watchEnded,
            notificationsLost,  // of every watch; `watch` is meaningless
        };
        Kind kind;
        int watch;
        std::string name;  // of the entry added or removed
    };

    C_FolderChanges() = default;
    ~C_FolderChanges() { close(); }
    C_FolderChanges(const C_FolderChanges&) = delete;
    C_FolderChanges& operator=(const C_FolderChanges&) = delete;

    // False when the system's limits are reached.
    bool open();
    bool isOpen() const { return notifications >= 0; }
    // Ends the notifications and every watch.
    void close();

    // Starts watching the folder `path` and returns the watch; a folder
    // already watched gives its watch again. -1 when closed or when the
    // system refuses it.
    int watch(const std::string& path);
    void unwatch(int watch);

    // Appends the changes noted since the last read. False when reading
    // failed: what was missed cannot be told, and the notifications are
    // closed.
    bool read(std::vector<Change>& changes);

private:
    int notifications = -1;
};

#endif
