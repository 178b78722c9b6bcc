// The message trace of the WebSocket back end: every traced message becomes
// a JSON file and an XML file, numbered with one running number shared by
// all processes of the machine, in the folders set by the Traces section of
// QVZIZUdad.ini:
//     <folder>/000042_GETITEMINFO_101502042.json
// (number, method name, local time as hours, minutes, seconds, milliseconds).
//
// Tracing never reports a failure to its caller and never holds it up for
// long: a message whose lock cannot be had within the lock wait is left out,
// with an ERROR line.
#ifndef C_LOGTRACE_H
#define C_LOGTRACE_H

#include <Poco/Mutex.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

class C_TraceFolderIndex;
class C_TraceNumberLock;

class C_LogTrace
{
public:
    static constexpr std::chrono::milliseconds defaultLockWait{2000};

    static C_LogTrace& getInstance();

    // Tests make their own instances; the library uses getInstance.
    explicit C_LogTrace(std::string lockFile = lockFilePath(), std::chrono::milliseconds lockWait = defaultLockWait);
    virtual ~C_LogTrace();
    C_LogTrace(const C_LogTrace&) = delete;
    C_LogTrace& operator=(const C_LogTrace&) = delete;

    // Callers test it before they assemble the texts to trace.
    bool isEnabled() const { return enabled; }
    // Runs `build` under the trace's own lock: what it makes and writes
    // through this trace's operations is one answer's trace, never
    // interleaved with another's. The lock is recursive: `build` may call
    // write again.
    template <class Build>
    void write(Build&& build)
    {
        const Poco::Mutex::ScopedLock lock(traceMutex);
        build();
    }

    // Turns tracing on when `traceSwitch` is "On", "on" or "ON" and creates
    // the two folders, each the setting followed by "/".
    void init(const std::string& xmlFolderSetting, const std::string& jsonFolderSetting,
              const std::string& traceSwitch);
    // Deletes both folders with their content; never a filesystem root.
    bool removeLogTrace();

    // Traces a message sent as JSON ("AppId=Main|{...}"): its XML form and
    // its method name are derived from the JSON text.
    void logXMLANDJSON(const std::string& message);
    // Traces a message whose XML form the caller has.
    void logXMLANDJSON(const std::string& message, const std::string& methodName, const std::string& xml);

    const std::string& getXmlFolder() const { return xmlFolder; }
    const std::string& getJsonFolder() const { return jsonFolder; }

    // How often this instance has listed a trace folder to number a message.
    unsigned long long folderScans() const;

    // The XML form of a JSON message (C_TraceMessageXml::convert).
    static void JSON2XML(const std::string& message, std::string& xml, std::string& methodName);

    // The path of the lock file that makes the numbering cross-process.
    static const char* lockFilePath();
    // Whether `folder` is, or leads to, the root of the file system; also
    // when the system cannot tell where it leads. Such a folder is never
    // removed.
    static bool isFilesystemRoot(const std::string& folder);

private:
    void setFormattedDate();
    unsigned setFileCount(const std::string& folder);
    std::string getFileName(const std::string& folder, const std::string& methodName, const std::string& extension) const;
    void writeXMLLog(const std::string& methodName, const std::string& xml);
    void writeJSONLog(const std::string& methodName, const std::string& message);

    std::string xmlFolder;
    std::string jsonFolder;
    std::string dateText;
    unsigned messageNumber = 0;
    std::atomic<bool> enabled{false};
    std::unique_ptr<C_TraceNumberLock> fileLock;
    std::unique_ptr<C_TraceFolderIndex> folderIndex;
    Poco::Mutex traceMutex;
};

#endif
