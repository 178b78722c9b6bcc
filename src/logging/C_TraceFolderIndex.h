// The highest entry name of each trace folder, for the numbering. A folder
// is listed once; after that the system's change notifications keep the
// name up to date whoever changes the folder, so a message lists nothing.
// The folder is listed again only when the notifications cannot tell the
// new highest name: that entry went away, the folder was moved, replaced or
// removed, or notifications were lost. Without notifications (the system's
// limits reached) every message lists the folders. Used under the trace's
// number lock, by one thread at a time.
#ifndef C_TRACEFOLDERINDEX_H
#define C_TRACEFOLDERINDEX_H

#include "C_FolderChanges.h"
#include "Platform.h"

#include <atomic>
#include <string>
#include <vector>

class C_TraceFolderIndex
{
public:
    C_TraceFolderIndex() = default;
    ~C_TraceFolderIndex() = default;
    C_TraceFolderIndex(const C_TraceFolderIndex&) = delete;
    C_TraceFolderIndex& operator=(const C_TraceFolderIndex&) = delete;

    // False when `path` does not exist; else `last` is the highest name of
    // its entries, empty when it has none.
    bool lastEntry(const std::string& path, std::string& last);

    // How often a folder was listed.
    unsigned long long scans() const { return scanCount; }

private:
    struct Folder
    {
        std::string path;
        qvz::platform::FileIdentity identity;
        int watch = -1;
        bool current = false;  // `last` is the folder's highest name now
        std::string last;
    };

    Folder& find(const std::string& path);
    void closeNotifications();
    void followChanges();
    void apply(const C_FolderChanges::Change& change);
    void watch(Folder& folder, const qvz::platform::FileIdentity& identity);
    std::string highestEntry(const std::string& path);

    C_FolderChanges notifications;
    unsigned long owner = 0;  // the process that opened the notifications
    std::vector<C_FolderChanges::Change> changes;
    std::vector<Folder> folders;  // the few folders this instance has traced into
    std::atomic<unsigned long long> scanCount{0};
};

#endif
