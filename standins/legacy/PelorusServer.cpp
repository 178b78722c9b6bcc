// Stand-in for the legacy MMI server library: each entry point writes its call
// line (StandIn.h) and returns its configured status (1 by default).
//
// There is no MMI behind it, so a release stands for the user: the release
// entry point of a window (application name and window id) files a report
// for it, whatever status the release itself returns. A wait on that window
// blocks until a report is filed, takes it, and, when its status is 1, writes
// the report: item name "ReportedItem" (events also object type
// "ReportedObject" and event type "ReportedEvent"). A report filed while no
// one waits is kept for the next wait; the clear entry points drop it. The
// get-last entry points write the last report taken on the window, or empty
// texts.
#include "LegacyMmi.h"
#include "StandIn.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

using legacystandin::CallLine;
using legacystandin::configuredStatus;
using legacystandin::copyOut;

namespace {

const char* const kItem = "ReportedItem";
const char* const kObjectType = "ReportedObject";
const char* const kEventType = "ReportedEvent";

using Window = std::pair<std::string, int>;

// Filed and taken reports of one kind (user actions or events).
class Reports
{
public:
    void file(const Window& window)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            filedReports.insert(window);
        }
        reportFiled.notify_all();
    }

    void waitAndTake(const Window& window)
    {
        std::unique_lock<std::mutex> lock(mutex);
        reportFiled.wait(lock, [&] { return filedReports.count(window) != 0; });
        filedReports.erase(window);
        takenReports.insert(window);
    }

    bool taken(const Window& window)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return takenReports.count(window) != 0;
    }

    void clear(const Window& window)
    {
        std::lock_guard<std::mutex> lock(mutex);
        filedReports.erase(window);
        takenReports.erase(window);
    }

private:
    std::mutex mutex;
    std::condition_variable reportFiled;
    std::set<Window> filedReports;
    std::set<Window> takenReports;
};

// Never destroyed: a host may return from main while one of its threads
// still waits here, and exit must not destroy a condition variable with a
// waiter (glibc's destroy then blocks for ever).
Reports& userActions()
{
    static Reports& reports = *new Reports;
    return reports;
}

Reports& events()
{
    static Reports& reports = *new Reports;
    return reports;
}

Window window(const char* appName, int windowId)
{
    return Window(appName != nullptr ? appName : "", windowId);
}

// The wait and the get-last entry points take the same arguments.
void eventCallLine(const char* entryPoint, const char* key, const char* appName, int windowId, const int64_t* scratch,
                   const char* itemName, const char* objectType, const char* eventType)
{
    CallLine(entryPoint)
        .text(key)
        .text(appName)
        .number(windowId)
        .numberAt(scratch)
        .out(itemName)
        .out(objectType)
        .out(eventType);
}

void writeEvent(bool reported, char* itemName, char* objectType, char* eventType)
{
    copyOut(itemName, reported ? kItem : "");
    copyOut(objectType, reported ? kObjectType : "");
    copyOut(eventType, reported ? kEventType : "");
}

} // namespace

extern "C" {

int PLserverConnect(const char* key, int clientPort)
{
    CallLine("PLserverConnect").text(key).number(clientPort);
    return configuredStatus("PLserverConnect");
}

int PLserverDisconnect(const char* key)
{
    CallLine("PLserverDisconnect").text(key);
    return configuredStatus("PLserverDisconnect");
}

int PLserverWaitForUserAction(const char* key, const char* appName, int windowId, char* itemName)
{
    CallLine("PLserverWaitForUserAction").text(key).text(appName).number(windowId).out(itemName);
    const int status = configuredStatus("PLserverWaitForUserAction");
    userActions().waitAndTake(window(appName, windowId));
    if (status == 1)
        copyOut(itemName, kItem);
    return status;
}

int PLserverGetLastUserAction(const char* key, const char* appName, int windowId, char* itemName)
{
    CallLine("PLserverGetLastUserAction").text(key).text(appName).number(windowId).out(itemName);
    const int status = configuredStatus("PLserverGetLastUserAction");
    if (status == 1)
        copyOut(itemName, userActions().taken(window(appName, windowId)) ? kItem : "");
    return status;
}

int PLserverClearUserActions(const char* key, const char* appName, int windowId)
{
    CallLine("PLserverClearUserActions").text(key).text(appName).number(windowId);
    userActions().clear(window(appName, windowId));
    return configuredStatus("PLserverClearUserActions");
}

int PLserverReleaseUserActionWait(const char* key, const char* appName, int windowId)
{
    CallLine("PLserverReleaseUserActionWait").text(key).text(appName).number(windowId);
    userActions().file(window(appName, windowId));
    return configuredStatus("PLserverReleaseUserActionWait");
}

int PLserverWaitForEvent(const char* key, const char* appName, int windowId, int64_t* scratch, char* itemName,
                         char* objectType, char* eventType)
{
    eventCallLine("PLserverWaitForEvent", key, appName, windowId, scratch, itemName, objectType, eventType);
    const int status = configuredStatus("PLserverWaitForEvent");
    events().waitAndTake(window(appName, windowId));
    if (status == 1)
        writeEvent(true, itemName, objectType, eventType);
    return status;
}

int PLserverGetLastEvent(const char* key, const char* appName, int windowId, int64_t* scratch, char* itemName,
                         char* objectType, char* eventType)
{
    eventCallLine("PLserverGetLastEvent", key, appName, windowId, scratch, itemName, objectType, eventType);
    const int status = configuredStatus("PLserverGetLastEvent");
    if (status == 1)
        writeEvent(events().taken(window(appName, windowId)), itemName, objectType, eventType);
    return status;
}

int PLserverClearEvents(const char* key, const char* appName, int windowId)
{
    CallLine("PLserverClearEvents").text(key).text(appName).number(windowId);
    events().clear(window(appName, windowId));
    return configuredStatus("PLserverClearEvents");
}

int PLserverReleaseEventWait(const char* key, const char* appName, int windowId)
{
    CallLine("PLserverReleaseEventWait").text(key).text(appName).number(windowId);
    events().file(window(appName, windowId));
    return configuredStatus("PLserverReleaseEventWait");
}

} // extern "C"
