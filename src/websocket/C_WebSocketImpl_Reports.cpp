// What the server reports of the operator: user actions and events, waited
// for, read again, released and cleared per application and window. Nothing
// here is sent to the server; the reports are those the receive side of the
// application's connection has queued.
//
// Which operation ends which wait is the queues' business: a user-action
// wait ends with ReleaseUserActionWait and ServerGetLastUserAction, an event
// wait with ServerClearEvents and ServerGetLastEvent; ServerClearUserActions
// and ServerReleaseEventWait leave a waiting caller waiting.
#include "C_WebSocketImpl.h"

#include "C_ConnectionHandler.h"
#include "C_LogCatalogue.h"
#include "C_LogTrace.h"
#include "C_Logger.h"
#include "C_Notifications.h"
#include "C_RequestCatalogue.h"
#include "C_WebSocketClient.h"

#include <algorithm>
#include <utility>

namespace {

using Queues = C_ConnectionHandler;

constexpr std::size_t kBufferSize = C_ConnectionHandlerQueues::kBufferSize;

// A caller's buffer as the NOK lines show it. One the operation did not write
// may hold no terminator: it is read no further than its 1024 bytes.
std::string shown(const char* buffer)
{
    if (buffer == nullptr)
        return "[null]";
    return std::string(buffer, std::find(buffer, buffer + kBufferSize, '\0'));
}

std::string shownItem(const char* itemName)
{
    return " ItemName : " + shown(itemName);
}

std::string shownEvent(const char* itemName, const char* objectType, const char* eventType)
{
    return shownItem(itemName) + " ItemType : " + shown(objectType) + " EventType : " + shown(eventType);
}

std::string shownNothing()
{
    return std::string();
}

void logOutcome(const C_LogLocation& where, const char* operation, C_ResultCode status, const std::string& app, int windowId,
                const std::string& buffers)
{
    if (status == C_ResultCode::Ok)
        QVZ_LOG_AT_LOCATION(Info, where, operation << " OK");
    else
        QVZ_LOG_AT_LOCATION(Error, where,
                            operation << " NOK" << " AppId : " << app << " WindowID : " << windowId << buffers);
}

// The one-text trace of a report handed out, built and written under the
// trace's lock, when tracing is on.
template <class Build>
void traceReport(Build&& build)
{
    C_LogTrace& trace = C_LogTrace::getInstance();
    if (!trace.isEnabled())
        return;
    trace.write([&] { trace.logXMLANDJSON(build()); });
}

} // namespace

template <class Report, class Take, class Shown>
int C_WebSocketImpl::awaitReport(const C_LogLocation& where, const ReportWait& kind, const char* appName, int windowId,
                                 Take&& take, Shown&& shownBuffers)
{
    const std::string app = textOf(appName);
    C_Connection to;
    {
        OperationLock lock(*this);
        if (const int refused = admit(where, Gate::Silent, app))
            return refused;
        to = lock.enter(app).connection;
    }
    // The wait has no limit, and what ends it comes from other threads
    // through operations that take the operation lock: from here on the
    // operation runs without it, connecting too.
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        C_Guard::run(where, C_LogCatalogue::guard(kind.operation), [&] {
            const bool made = !to.isOpen();
            if (made)
                to = client.connection(app);
            if (!to)
            {
                QVZ_LOG_AT_LOCATION(Error, where, "WebSocket is NOT connected !!! for AppName : " << app);
                return;
            }
            if (made || client.getReconnect())
                adoptConnection(app, to);
            const Poco::Notification::Ptr received = kind.wait(to.handler(), app, windowId);
            if (const auto* report = dynamic_cast<const Report*>(received.get()))
                take(to.handler(), app, *report, status);
            else
            {
                QVZ_LOG_AT_LOCATION(Error, where, C_LogCatalogue::reportMissing(kind.operation, app, windowId));
                status = C_ResultCode::NoReport;
            }
        });
        logOutcome(where, kind.operation, status, app, windowId, shownBuffers());
    });
    return returnCode(status);
}

template <class Call, class Shown>
int C_WebSocketImpl::reportOperation(const C_LogLocation& where, const char* operation, const char* appName,
                                     int windowId, Call&& call, Shown&& shownBuffers)
{
    // Without the manager mutex: a request of another thread may hold it
    // while it waits for its answer.
    if (const int refused = gate(where, Gate::Silent))
        return refused;
    const std::string app = textOf(appName);
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        // Without an inner guard an exception skips the OK or NOK line.
        const auto onQueues = [&] {
            const C_Connection to = client.existingConnection(app);
            // The queues' statuses are those of the legacy server library.
            status = C_LegacyStatus::convertServerReturnCode(to ? call(to.handler(), app)
                                                                : C_WebSocketClient::kNoHandler);
        };
        if (C_LogCatalogue::libraryFailure(operation) != nullptr)
            C_Guard::run(where, C_LogCatalogue::guard(operation), onQueues);
        else
            onQueues();
        logOutcome(where, operation, status, app, windowId, shownBuffers());
    });
    return returnCode(status);
}

int C_WebSocketImpl::ServerWaitForUserAction(const char* appName, char* itemName, int windowId)
{
    static constexpr ReportWait kind{"ServerWaitForUserAction", [](C_ConnectionHandler& q, const std::string& a, int w) {
                                     return q.waitDequeueUserActionNotification(a, w);
                                 }};
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ServerWaitForUserAction");
    return awaitReport<C_UserActionNotification>(
        where, kind, appName, windowId,
        [&](C_ConnectionHandler& queues, const std::string& app, const C_UserActionNotification& action,
            C_ResultCode& status) {
            // Taken and not handed out, the action is lost.
            if (action.itemName.empty())
            {
                QVZ_LOG_AT_LOCATION(Fatal, where, "ItemName parameter can not be null");
                return;
            }
            if (itemName == nullptr || !C_ConnectionHandlerQueues::copyToBuffer(action.itemName, itemName))
            {
                status = C_ResultCode::BufferTooSmall;
                return;
            }
            queues.setLastUserActionRetrievedValue(app, windowId, action);
            status = C_ResultCode::Ok;
            traceReport([&] { return C_RequestCatalogue::userActionTrace(app, windowId, action.itemName); });
        },
        [&] { return shownItem(itemName); });
}

int C_WebSocketImpl::ServerWaitForEvent(const char* appName, int windowId, char* itemName, char* objectType,
                                        char* eventType)
{
    static constexpr ReportWait kind{"ServerWaitForEvent", [](C_ConnectionHandler& q, const std::string& a, int w) {
                                     return q.waitDequeueEventNotification(a, w);
                                 }};
    return awaitReport<C_EventNotification>(
        QVZ_HERE("C_WebSocketImpl::ServerWaitForEvent"), kind, appName, windowId,
        [&](C_ConnectionHandler& queues, const std::string& app, const C_EventNotification& event,
            C_ResultCode& status) {
            // Each buffer given gets its text; without any the event is taken
            // and nothing is handed out.
            const std::pair<char*, const std::string*> copies[] = {
                {itemName, &event.itemName}, {eventType, &event.eventType}, {objectType, &event.objectType}};
            for (const auto& [buffer, text] : copies)
            {
                if (buffer == nullptr)
                    continue;
                if (!C_ConnectionHandlerQueues::copyToBuffer(*text, buffer))
                {
                    status = C_ResultCode::BufferTooSmall;
                    return;
                }
                status = C_ResultCode::Ok;
            }
            if (status != C_ResultCode::Ok)
                return;
            queues.setLastEventRetrievedValue(app, windowId, event);
            traceReport([&] {
                return C_RequestCatalogue::eventTrace(app, windowId, textOf(itemName), textOf(objectType),
                                                      textOf(eventType));
            });
        },
        [&] { return shownEvent(itemName, objectType, eventType); });
}

int C_WebSocketImpl::ReleaseUserActionWait(const char* appName, int windowId)
{
    return reportOperation(
        QVZ_HERE("C_WebSocketImpl::ReleaseUserActionWait"), "ReleaseUserActionWait", appName, windowId,
        [&](Queues& q, const std::string& app) { return q.releaseWaitUserAction(app, windowId); }, shownNothing);
}

int C_WebSocketImpl::ServerGetLastUserAction(const char* appName, char* itemName, int windowId)
{
    return reportOperation(
        QVZ_HERE("C_WebSocketImpl::ServerGetLastUserAction"), "ServerGetLastUserAction", appName, windowId,
        [&](Queues& q, const std::string& app) { return q.getLastUserAction(app, windowId, itemName); },
        [&] { return shownItem(itemName); });
}

int C_WebSocketImpl::ServerClearUserActions(const char* appName, int windowId)
{
    return reportOperation(
        QVZ_HERE("C_WebSocketImpl::ServerClearUserActions"), "ServerClearUserActions", appName, windowId,
        [&](Queues& q, const std::string& app) { return q.clearUserActions(app, windowId); }, shownNothing);
}

int C_WebSocketImpl::ServerReleaseEventWait(const char* appName, int windowId)
{
    return reportOperation(
        QVZ_HERE("C_WebSocketImpl::ServerReleaseEventWait"), "ServerReleaseEventWait", appName, windowId,
        [&](Queues& q, const std::string& app) { return q.releaseWaitEvent(app, windowId); }, shownNothing);
}

int C_WebSocketImpl::ServerGetLastEvent(const char* appName, int windowId, char* itemName, char* objectType,
                                        char* eventType)
{
    return reportOperation(
        QVZ_HERE("C_WebSocketImpl::ServerGetLastEvent"), "ServerGetLastEvent", appName, windowId,
        // The client takes the event type before the object type.
        [&](Queues& q, const std::string& app) {
            return q.getLastEvent(app, windowId, itemName, eventType, objectType);
        },
        [&] { return shownEvent(itemName, objectType, eventType); });
}

int C_WebSocketImpl::ServerClearEvents(const char* appName, int windowId)
{
    return reportOperation(
        QVZ_HERE("C_WebSocketImpl::ServerClearEvents"), "ServerClearEvents", appName, windowId,
        [&](Queues& q, const std::string& app) { return q.clearEvents(app, windowId); }, shownNothing);
}
