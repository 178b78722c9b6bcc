#include "C_LogTrace.h"

#include "C_Guard.h"
#include "C_Logger.h"
#include "C_STOOL.h"
#include "Platform.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/LocalDateTime.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

const char* const kLockFile = "/tmp/QVZIZUdad_vc80.lock";
const char* const kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><method";
const char* const kDateFormat = "%H%M%S%i";
const std::string::size_type kNumberDigits = 6;

// What this class logs before a caught exception's text.
constexpr C_Guard::Prefixes kTracePrefixes{"Exception : ", "Exception : ", "Unknown Exception"};

// The members of a method message that its XML trace shows, in this order.
const char* const kTracedMembers[] = {"name",       "WndId",       "DocId",     "appId",       "WndStyle",
                                      "title",      "Type",        "ItemName",  "AppName",     "DocumentId",
                                      "FileName",   "VRepository", "DisplayType", "XmlProcessing", "selected",
                                      "containerId", "Visible"};

bool isSwitchOn(const std::string& text)
{
    return text == "On" || text == "on" || text == "ON";
}

// The method name as a piece of a file name: letters, digits, "_" and "-"
// stay, every other byte becomes "_", so no name leaves the trace folder.
std::string fileNamePart(const std::string& methodName)
{
    std::string part = methodName;
    for (char& c : part)
    {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        if (!kept)
            c = '_';
    }
    return part;
}

void writeFile(const std::string& path, const char* data, std::size_t size)
{
    Poco::FileOutputStream out(path);
    out.write(data, static_cast<std::streamsize>(size));
    out.close();
    if (!out.good())
        throw Poco::WriteFileException(path);
}

std::string systemText(int error)
{
    return std::generic_category().message(error);
}

} // namespace

// The named lock "QVZIZUdad_vc80": an in-process mutex, then flock on the
// lock file, opened anew for each acquisition. The kernel drops the file
// lock when its holder dies; the file is never deleted. Any local user may
// have made the file, so it is opened without following a link or waiting
// for a writer, and used only when it is a regular file; and since its holder
// may be any process, both waits end at the lock wait.
class C_LogTrace::NamedLock
{
public:
    NamedLock(std::string lockPath, std::chrono::milliseconds lockWait) : path(std::move(lockPath)), maxWait(lockWait)
    {
    }

    // True when locked; otherwise `whyNot` says why not.
    bool tryLock(std::string& whyNot)
    {
        const auto deadline = std::chrono::steady_clock::now() + maxWait;
        {
            std::unique_lock<std::mutex> guard(stateMutex);
            if (!released.wait_until(guard, deadline, [this] { return !held; }))
            {
                whyNot = notObtained();
                return false;
            }
            held = true;
        }
        const int opened = openFile(whyNot);
        if (opened >= 0 && lockFile(opened, deadline, whyNot))
        {
            fd = opened;
            return true;
        }
        if (opened >= 0)
            ::close(opened);
        release();
        return false;
    }

    void unlock()
    {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        fd = -1;
        release();
    }

private:
    // A short hold is the usual case: the first tries follow each other
    // closely, later ones less so.
    static constexpr std::chrono::microseconds kFirstPause{100};
    static constexpr std::chrono::microseconds kLongestPause{2000};

    int openFile(std::string& whyNot) const
    {
        const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        // An existing file is opened without O_CREAT: in /tmp, O_CREAT on
        // another user's file is refused where fs.protected_regular is set.
        int opened = ::open(path.c_str(), flags);
        if (opened < 0 && errno == ENOENT)
        {
            opened = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
            if (opened >= 0)
                ::fchmod(opened, 0644);  // whatever the umask: every user's processes open it for reading
            else if (errno == EEXIST)
                opened = ::open(path.c_str(), flags);
        }
        if (opened < 0)
        {
            const int error = errno;
            whyNot = error == ELOOP ? notRegular() : "cannot open the lock " + path + ": " + systemText(error);
            return -1;
        }
        struct stat status;
        if (::fstat(opened, &status) != 0 || !S_ISREG(status.st_mode))
        {
            ::close(opened);
            whyNot = notRegular();
            return -1;
        }
        return opened;
    }

    // flock cannot wait for a limited time: it is tried until the deadline.
    bool lockFile(int opened, std::chrono::steady_clock::time_point deadline, std::string& whyNot) const
    {
        std::chrono::microseconds pause = kFirstPause;
        for (;;)
        {
            if (::flock(opened, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR)
            {
                whyNot = "cannot lock " + path + ": " + systemText(errno);
                return false;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
            {
                whyNot = notObtained();
                return false;
            }
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, kLongestPause);
        }
    }

    std::string notObtained() const
    {
        return "the lock " + path + " was not obtained within " + std::to_string(maxWait.count()) + " ms";
    }
    std::string notRegular() const { return "the lock " + path + " is not a regular file"; }

    void release()
    {
        {
            std::lock_guard<std::mutex> guard(stateMutex);
            held = false;
        }
        released.notify_one();
    }

    const std::string path;
    const std::chrono::milliseconds maxWait;
    // Between the threads of this process, with a wait that ends.
    std::mutex stateMutex;
    std::condition_variable released;
    bool held = false;
    int fd = -1;
};

// The highest entry name of each trace folder, for the numbering. A folder
// is listed once; after that the system's change notifications keep the
// name up to date whoever changes the folder, so a message lists nothing.
// The folder is listed again only when the notifications cannot tell the
// new highest name: that entry went away, the folder was moved, replaced or
// removed, or notifications were lost. Without notifications (the system's
// limits reached) every message lists the folders.
class C_LogTrace::FolderIndex
{
public:
    FolderIndex() = default;
    ~FolderIndex() { closeNotifications(); }
    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;

    // False when `path` does not exist; else `last` is the highest name of
    // its entries, empty when it has none.
    bool lastEntry(const std::string& path, std::string& last)
    {
        followChanges();
        Folder& folder = find(path);
        struct stat status;
        if (::stat(path.c_str(), &status) != 0)
        {
            folder.current = false;
            return false;
        }
        if (!folder.current || folder.device != status.st_dev || folder.inode != status.st_ino)
        {
            // Watched before it is listed, so that no change falls between.
            watch(folder, status);
            folder.current = false;
            folder.last = highestEntry(path);
            folder.current = folder.watch >= 0;
        }
        last = folder.last;
        return true;
    }

    unsigned long long scans() const { return scanCount; }

private:
    struct Folder
    {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        int watch = -1;
        bool current = false;  // `last` is the folder's highest name now
        std::string last;
    };

    // A folder moved away or removed shows in its identity at the next
    // message; a removed one also ends its watch (IN_IGNORED).
    static constexpr std::uint32_t kChanges = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

    Folder& find(const std::string& path)
    {
        for (Folder& folder : folders)
            if (folder.path == path)
                return folder;
        folders.emplace_back();
        folders.back().path = path;
        return folders.back();
    }

    void closeNotifications()
    {
        if (notifications >= 0)
            ::close(notifications);
        notifications = -1;
        for (Folder& folder : folders)
        {
            folder.watch = -1;
            folder.current = false;
        }
    }

    void followChanges()
    {
        // A forked child shares its parent's notifications, and each
        // notification reaches only one of the two: the child opens its own.
        const pid_t pid = ::getpid();
        if (notifications >= 0 && owner != pid)
            closeNotifications();
        if (notifications < 0)
        {
            notifications = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            owner = pid;
            return;
        }
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;)
        {
            const ssize_t size = ::read(notifications, buffer, sizeof buffer);
            if (size < 0 && errno == EINTR)
                continue;
            if (size < 0 && errno != EAGAIN)
                closeNotifications();  // what was missed cannot be told: start afresh
            if (size <= 0)
                return;
            for (ssize_t at = 0; at < size;)
            {
                const inotify_event& event = *reinterpret_cast<const inotify_event*>(buffer + at);
                apply(event);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            }
        }
    }

    void apply(const inotify_event& event)
    {
        if (event.mask & IN_Q_OVERFLOW)
        {
            for (Folder& folder : folders)
                folder.current = false;
            return;
        }
        const std::string name = event.len > 0 ? std::string(event.name) : std::string();
        for (Folder& folder : folders)
        {
            if (folder.watch != event.wd)
                continue;
            if (event.mask & IN_IGNORED)
            {
                folder.watch = -1;
                folder.current = false;
            }
            else if (event.mask & (IN_CREATE | IN_MOVED_TO))
                folder.last = std::max(folder.last, name);
            else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) && name == folder.last)
                folder.current = false;
        }
    }

    void watch(Folder& folder, const struct stat& status)
    {
        const int added = notifications < 0 ? -1 : ::inotify_add_watch(notifications, folder.path.c_str(), kChanges);
        // Two folder texts may name one folder, and then share its watch.
        const bool shared = std::any_of(folders.begin(), folders.end(), [&](const Folder& other) {
            return &other != &folder && other.watch == folder.watch;
        });
        if (folder.watch >= 0 && folder.watch != added && !shared)
            ::inotify_rm_watch(notifications, folder.watch);
        folder.watch = added;
        folder.device = status.st_dev;
        folder.inode = status.st_ino;
    }

    std::string highestEntry(const std::string& path)
    {
        ++scanCount;
        // The highest name is the highest number: the numbers are zero-padded.
        std::string last;
        for (Poco::DirectoryIterator it(path), end; it != end; ++it)
            last = std::max(last, it.name());
        return last;
    }

    int notifications = -1;
    pid_t owner = 0;
    std::vector<Folder> folders;  // the few folders this instance has traced into
    std::atomic<unsigned long long> scanCount{0};
};

C_LogTrace& C_LogTrace::getInstance()
{
    // Host threads still inside a call at exit may be tracing.
    return qvz::platform::lastingInstance<C_LogTrace>([](void* storage) { return new (storage) C_LogTrace; });
}

C_LogTrace::C_LogTrace(std::string lockFile, std::chrono::milliseconds lockWait)
    : fileLock(std::make_unique<NamedLock>(std::move(lockFile), lockWait)), folderIndex(std::make_unique<FolderIndex>())
{
}

C_LogTrace::~C_LogTrace() = default;

const char* C_LogTrace::lockFilePath()
{
    return kLockFile;
}

unsigned long long C_LogTrace::folderScans() const
{
    return folderIndex->scans();
}

bool C_LogTrace::isFilesystemRoot(const std::string& folder)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(folder, error);
    return error || real == real.root_path();
}

void C_LogTrace::init(const std::string& xmlFolderSetting, const std::string& jsonFolderSetting,
                      const std::string& traceSwitch)
{
    C_Guard::run(QVZ_HERE("C_LogTrace::init"), kTracePrefixes, [&] {
        if (isSwitchOn(traceSwitch))
            enabled = true;
        if (!enabled)
        {
            QVZ_LOG_INFO("C_LogTrace::init", "LogTrace is disabled");
            return;
        }
        xmlFolder = xmlFolderSetting + "/";
        jsonFolder = jsonFolderSetting + "/";
        for (const std::string* folder : {&xmlFolder, &jsonFolder})
        {
            Poco::File directory(*folder);
            if (!directory.exists())
                directory.createDirectories();
        }
    });
}

bool C_LogTrace::removeLogTrace()
{
    C_Guard::run(QVZ_HERE("C_LogTrace::removeLogTrace"), kTracePrefixes, [&] {
        for (const std::string* folder : {&xmlFolder, &jsonFolder})
        {
            if (folder->empty())
                continue;
            Poco::File directory(*folder);
            if (!directory.exists())
                continue;
            if (isFilesystemRoot(*folder))
            {
                QVZ_LOG_ERROR("C_LogTrace::removeLogTrace", "Trace folder not removed, it is a filesystem root: "
                                                                << *folder);
                continue;
            }
            directory.remove(true);
        }
    });
    return true;
}

void C_LogTrace::logXMLANDJSON(const std::string& message)
{
    if (!enabled)
        return;
    C_Guard::run(QVZ_HERE("C_LogTrace::logXMLANDJSON"), kTracePrefixes, [&] {
        std::string xml;
        std::string methodName;
        JSON2XML(message, xml, methodName);
        logXMLANDJSON(message, methodName, xml);
    });
}

void C_LogTrace::logXMLANDJSON(const std::string& message, const std::string& methodName, const std::string& xml)
{
    if (!enabled)
        return;
    // Tracing never fails its caller nor holds it up: a lock that cannot be
    // had costs this message's files and a log line.
    C_Guard::run(QVZ_HERE("C_LogTrace::logXMLANDJSON"), kTracePrefixes, [&] {
        std::string whyNot;
        if (!fileLock->tryLock(whyNot))
        {
            QVZ_LOG_ERROR("C_LogTrace::logXMLANDJSON", "Message not traced: " << whyNot);
            return;
        }
        std::lock_guard<NamedLock> lock(*fileLock, std::adopt_lock);
        setFormattedDate();
        const unsigned x = setFileCount(xmlFolder);
        const unsigned j = setFileCount(jsonFolder);
        bool replaced = false;
        if (messageNumber < x)
        {
            messageNumber = x;
            replaced = true;
        }
        if (messageNumber < j)
        {
            messageNumber = j;
            replaced = true;
        }
        if (!replaced)
            ++messageNumber;

        if (methodName.empty() && xml.empty())
        {
            QVZ_LOG_DEBUG("C_LogTrace::logXMLANDJSON", "conversion JSON to XML : empty result");
            return;
        }
        writeXMLLog(methodName, xml);
        writeJSONLog(methodName, message);
    });
}

void C_LogTrace::JSON2XML(const std::string& message, std::string& xml, std::string& methodName)
{
    C_Guard::run(QVZ_HERE("C_LogTrace::JSON2XML"), kTracePrefixes, [&] {
        const std::string::size_type brace = message.find('{');
        if (brace == std::string::npos)
        {
            QVZ_LOG_DEBUG("C_LogTrace::JSON2XML", "Not a valid JSON input: ");
            throw std::runtime_error("Not a valid JSON input");
        }
        xml = kXmlHead;

        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr object = parser.parse(message.substr(brace)).extract<Poco::JSON::Object::Ptr>();
        if (object->has("method"))
        {
            // A "method" member that is not an object leaves the outer level.
            C_Guard::run(QVZ_HERE("C_LogTrace::JSON2XML"), kTracePrefixes,
                         [&] { object = object->get("method").extract<Poco::JSON::Object::Ptr>(); });
        }

        std::string attributes;
        std::string name;
        for (const char* member : kTracedMembers)
        {
            if (!object->has(member))
                continue;
            const std::string value = object->get(member).convert<std::string>();
            addXmlAttribute(attributes, member, value);
            if (std::string(member) == "name")
                name = value;
        }
        xml += attributes + "></method>";
        methodName = C_STOOL::toUpper(name);
    });
}

void C_LogTrace::addXmlAttribute(std::string& xml, const std::string& name, const std::string& value)
{
    xml += " " + name + "=\"" + value + "\"";
}

void C_LogTrace::setFormattedDate()
{
    C_Guard::run(QVZ_HERE("C_LogTrace::setFormattedDate"), kTracePrefixes,
                 [&] { dateText = Poco::DateTimeFormatter::format(Poco::LocalDateTime(), kDateFormat); });
}

unsigned C_LogTrace::setFileCount(const std::string& folder)
{
    unsigned count = 0;
    C_Guard::run(QVZ_HERE("C_LogTrace::setFileCount"), kTracePrefixes, [&] {
        std::string last;
        if (!folderIndex->lastEntry(folder, last))
        {
            Poco::File(folder).createDirectories();
            count = 1;
            return;
        }
        unsigned number = 0;
        if (last.size() >= kNumberDigits)
            for (std::string::size_type i = 0; i < kNumberDigits && last[i] >= '0' && last[i] <= '9'; ++i)
                number = number * 10 + static_cast<unsigned>(last[i] - '0');
        count = number + 1;
    });
    return count;
}

std::string C_LogTrace::getFileName(const std::string& folder, const std::string& methodName,
                                    const std::string& extension) const
{
    std::string number = std::to_string(messageNumber);
    if (number.size() < kNumberDigits)
        number.insert(0, kNumberDigits - number.size(), '0');
    return folder + number + "_" + fileNamePart(methodName) + "_" + dateText + extension;
}

void C_LogTrace::writeXMLLog(const std::string& methodName, const std::string& xml)
{
    C_Guard::run(QVZ_HERE("C_LogTrace::writeXMLLog"), kTracePrefixes,
                 [&] { writeFile(getFileName(xmlFolder, methodName, ".xml"), xml.data(), xml.size()); });
}

void C_LogTrace::writeJSONLog(const std::string& methodName, const std::string& message)
{
    C_Guard::run(QVZ_HERE("C_LogTrace::writeJSONLog"), kTracePrefixes, [&] {
        const std::string::size_type brace = message.find('{');
        const std::string json = brace == std::string::npos ? std::string() : message.substr(brace);
        writeFile(getFileName(jsonFolder, methodName, ".json"), json.data(), json.size());
    });
}
