/*
 * Answers lookups of a folder's highest entry name from memory for as long as change notifications
 * keep that name right. Each lookup first applies the pending notifications to the kept folders,
 * then checks that the path still names the same folder, and lists the folder only when the kept
 * name is no longer current. The watch number ties a notification to its folders, and -1 stands
 * for no watch.
 */
#include "C_TraceFolderIndex.h"

#include <Poco/DirectoryIterator.h>

#include <algorithm>

bool C_TraceFolderIndex::lastEntry(const std::string& path, std::string& last)
{
    followChanges();
    Folder& folder = find(path);
    qvz::platform::FileIdentity identity;
    if (!qvz::platform::fileIdentity(path, identity))
    {
        folder.current = false;
        return false;
    }
    if (!folder.current || folder.identity != identity)
    {
        // Watched before it is listed, so that no change falls between.
        watch(folder, identity);
        // Cleared before the listing, so that if the listing throws, the next call lists again. An
        // entry added since the watch began may be both listed and notified; taking the maximum
        // makes that harmless.
        folder.current = false;
        folder.last = highestEntry(path);
        folder.current = folder.watch >= 0;
    }
    last = folder.last;
    return true;
}

C_TraceFolderIndex::Folder& C_TraceFolderIndex::find(const std::string& path)
{
    for (Folder& folder : folders)
        if (folder.path == path)
            return folder;
    folders.emplace_back();
    folders.back().path = path;
    return folders.back();
}

void C_TraceFolderIndex::closeNotifications()
{
    notifications.close();
    for (Folder& folder : folders)
    {
        // The numbers belong to the closed notifications and must not match a change from those
        // opened next.
        folder.watch = -1;
        folder.current = false;
    }
}

void C_TraceFolderIndex::followChanges()
{
    // A forked child shares its parent's notifications, and each
    // notification reaches only one of the two: the child opens its own.
    const unsigned long pid = qvz::platform::processId();
    if (notifications.isOpen() && owner != pid)
        closeNotifications();
    if (!notifications.isOpen())
    {
        notifications.open();
        owner = pid;
        return;
    }
    changes.clear();
    const bool nothingMissed = notifications.read(changes);
    for (const C_FolderChanges::Change& change : changes)
        apply(change);
    if (!nothingMissed)
        closeNotifications();  // start afresh
}

void C_TraceFolderIndex::apply(const C_FolderChanges::Change& change)
{
    using Kind = C_FolderChanges::Change::Kind;
    if (change.kind == Kind::notificationsLost)
    {
        for (Folder& folder : folders)
            folder.current = false;
        return;
    }
    // No early exit after a match, since several folders may share one watch.
    for (Folder& folder : folders)
    {
        if (folder.watch != change.watch)
            continue;
        // With "0007" kept, an added "0008" replaces it and an added "0003" changes nothing. When
        // "0007" itself goes, the next highest is unknown, so the folder must be listed.
        if (change.kind == Kind::watchEnded)
        {
            folder.watch = -1;
            folder.current = false;
        }
        else if (change.kind == Kind::entryAdded)
            folder.last = std::max(folder.last, change.name);
        else if (change.name == folder.last)
            folder.current = false;
    }
}

void C_TraceFolderIndex::watch(Folder& folder, const qvz::platform::FileIdentity& identity)
{
    const int added = notifications.watch(folder.path);
    // Two folder texts may name one folder, and then share its watch.
    const bool shared = std::any_of(folders.begin(), folders.end(), [&](const Folder& other) {
        return &other != &folder && other.watch == folder.watch;
    });
    // The old watch is ended only if the new one has another number and no other folder still
    // relies on it.
    if (folder.watch >= 0 && folder.watch != added && !shared)
        notifications.unwatch(folder.watch);
    folder.watch = added;
    folder.identity = identity;
}

std::string C_TraceFolderIndex::highestEntry(const std::string& path)
{
    ++scanCount;
    // The highest name is the highest number: the numbers are zero-padded.
    std::string last;
    for (Poco::DirectoryIterator it(path), end; it != end; ++it)
        last = std::max(last, it.name());
    return last;
}
