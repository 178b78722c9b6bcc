// Windows. Their ids are the server's: before a window is created the back
// end asks for the id it will have, then sends the creation with it.
#include "C_WebSocketImpl.h"

#include "C_Logger.h"
#include "C_Notifications.h"
#include "C_RequestCatalogue.h"
#include "C_ConnectionHandler.h"

// The call names both the kind of reply to wait for and the notification member holding the
// answer, which is how windowId gets filled. ClientCreateWindow calls this with windowIdStep held
// and uses the id only when the result is Ok.
C_ResultCode C_WebSocketImpl::sendGetCreatedWindowId(int& windowId, C_ApplicationSession& session)
{
    return askFixedQueue(QVZ_HERE("C_WebSocketImpl::sendGetCreatedWindowId"), session,
                         C_RequestCatalogue::getCreatedWindowId(session.name), C_Reply::Kind::WindowId, &C_WindowIdNotification::windowId,
                         windowId);
}

// Shares the notification type and member with sendGetCreatedWindowId, so the reply kind is what
// separates the two answers.
C_ResultCode C_WebSocketImpl::sendGetLastWindowId(int& windowId, C_ApplicationSession& session)
{
    return askFixedQueue(QVZ_HERE("C_WebSocketImpl::sendGetLastWindowId"), session,
                         C_RequestCatalogue::getLastWindowId(session.name), C_Reply::Kind::LastWindowId, &C_WindowIdNotification::windowId,
                         windowId);
}

int C_WebSocketImpl::ClientCreateWindow(const char* appName, int* windowId, int windowStyle)
{
    OperationLock lock(*this);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientCreateWindow");
    const std::string app = textOf(appName);
    // A non-zero result from admit is the refusal code and goes back to the caller unchanged; zero
    // lets the call proceed.
    if (const int refused = admit(where, Gate::Logged, app))
        return refused;
    // Returns that come before sendAwaitingAck leave this at Failed, unless lacksApplication or
    // connectApplication, which are both handed it, set something else.
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        // Checking windowId for null here is what allows the unconditional write through it
        // further down.
        if (lacksApplication(where, windowId == nullptr, status))
            return;
        // lock.enter(app) is reached only after admit and the null check, so a refused call never
        // enters the application.
        C_ApplicationSession* session = connectApplication(where, lock.enter(app), status);
        if (session == nullptr)
            return;
        // No other window is numbered between the id's query and the
        // creation that uses it.
        const std::lock_guard<std::mutex> step(windowIdStep);
        int id = -1;
        if (sendGetCreatedWindowId(id, *session) != C_ResultCode::Ok)
        {
            QVZ_LOG_AT_LOCATION(Fatal, where, "Could not create Window ID !!!");
            return;
        }
        // The caller holds the new id even if the creation then fails.
        *windowId = id;
        const std::string text = C_RequestCatalogue::createWindow(app, id, windowStyle);
        // windowIdStep stays held during the wait for the acknowledgement, so a second creation
        // cannot ask for its id until this one has succeeded or failed.
        status = sendAwaitingAck(where, *session, {"CREATEWINDOW", app, id}, text);
        if (status != C_ResultCode::Ok)
            return;
        traceSent(text);
        // Only an acknowledged window of style 0 is remembered. If window 7 is created with style
        // 0 and window 8 with style 1, lastMainWindowId stays 7.
        if (windowStyle == 0)
            session->lastMainWindowId = id;
    });
    return returnCode(status);
}

int C_WebSocketImpl::ClientDestroyWindow(const char* appName, int windowId)
{
    OperationLock lock(*this);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientDestroyWindow");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Silent, app))
        return refused;
    const C_ResultCode status =
        ackedRequest(where, "ClientDestroyWindow", lock.enter(app), {"DESTROYWINDOW", app, windowId},
                      C_RequestCatalogue::destroyWindow(app, windowId),
                      // The window's user actions still queued go with it,
                      // acknowledged or not.
                      [&](C_ApplicationSession& session) {
                          // Passing the window id along with the application limits the clearing
                          // to this window; actions queued for the application's other windows
                          // stay.
                          session.connection.handler().clearUserActionsNotificationQueue(app, windowId);
                      });
    return returnCode(status);
}

int C_WebSocketImpl::ClientShowWindow(const char* appName, bool visible, int windowId)
{
    OperationLock lock(*this);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientShowWindow");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Silent, app))
        return refused;
    // Showing and hiding use the same SHOWWINDOW key; visible travels only in the request text, so
    // the key does not tell the two apart.
    return returnCode(ackedRequest(where, "ClientShowWindow", lock.enter(app), {"SHOWWINDOW", app, windowId},
                                   C_RequestCatalogue::showWindow(app, windowId, visible)));
}

int C_WebSocketImpl::ClientGetLastCreatedWindowId(const char* appName)
{
    // No gate: it asks the server whenever the application's connection can
    // be had.
    OperationLock lock(*this);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientGetLastCreatedWindowId");
    const std::string app = textOf(appName);
    if (refusesName(where, app))
        return -1;
    // This method returns the id itself, not a status, so -1 is what the caller sees when the name
    // is refused or no session is obtained.
    int windowId = -1;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        C_ApplicationSession* session = connectApplication(where, lock.enter(app));
        if (session == nullptr)
            return;
        // The result only selects the log line. windowId is returned either way, so after a failed
        // query it is still -1 unless the query wrote to it.
        if (sendGetLastWindowId(windowId, *session) == C_ResultCode::Ok)
            QVZ_LOG_AT_LOCATION(Debug, where, "LastWindowId Ok");
        else
            QVZ_LOG_AT_LOCATION(Fatal, where, "Could not create Window ID !!!");
    });
    return windowId;
}

int C_WebSocketImpl::ClientSetWindowTitle(const char* appName, int windowId, const char* title)
{
    OperationLock lock(*this);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientSetWindowTitle");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Silent, app))
        return refused;
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        // The command name and the window id select the window form of a sender that also handles
        // application titles. The title is handed on as the caller's pointer, without passing
        // through textOf.
        status = sendSetApplicationOrWindowTitleData(title, "SETWINDOWTITLE", lock.enter(app), windowId);
    });
    return returnCode(status);
}
