// Windows. Their ids are the server's: before a window is created the back
// end asks for the id it will have, then sends the creation with it.
#include "C_WebSocketImpl.h"

#include "C_Logger.h"
#include "C_Notifications.h"
#include "C_RequestCatalogue.h"
#include "C_ConnectionHandler.h"

int C_WebSocketImpl::sendGetCreatedWindowId(int& windowId, C_ApplicationSession& session)
{
    static constexpr FixedQuery query{
        C_Reply::Kind::WindowId,
        "GetCreatedWindowId sent to server and wait for WindowId Notification",
        "Could not retrieve WindowId Notification data !!! with AppName : "};
    return askFixedQueue(QVZ_HERE("C_WebSocketImpl::sendGetCreatedWindowId"), session,
                         C_RequestCatalogue::getCreatedWindowId(session.name), query, &C_WindowIdNotification::windowId,
                         windowId);
}

int C_WebSocketImpl::sendGetLastWindowId(int& windowId, C_ApplicationSession& session)
{
    static constexpr FixedQuery query{
        C_Reply::Kind::LastWindowId,
        "GetLastWindowId OK is sent to server and wait for LastWindowId Notification",
        "Could not retrieve LastWindowId Notification data !!! with AppName : "};
    return askFixedQueue(QVZ_HERE("C_WebSocketImpl::sendGetLastWindowId"), session,
                         C_RequestCatalogue::getLastWindowId(session.name), query, &C_WindowIdNotification::windowId,
                         windowId);
}

int C_WebSocketImpl::ClientCreateWindow(const char* appName, int* windowId, int windowStyle)
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientCreateWindow");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Logged, app))
        return refused;
    int status = 207;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        if (lacksApplication(where, windowId == nullptr, status))
            return;
        C_ApplicationSession* session = connectApplication(where, app, status);
        if (session == nullptr)
            return;
        int id = -1;
        if (sendGetCreatedWindowId(id, *session) != 1)
        {
            QVZ_LOG_AT_LOCATION(Fatal, where, "Could not create Window ID !!!");
            return;
        }
        // The caller holds the new id even if the creation then fails.
        *windowId = id;
        const std::string text = C_RequestCatalogue::createWindow(app, id, windowStyle);
        status = sendAwaitingAck(where, *session, {"CREATEWINDOW", app, id, true}, text,
                                 "Could not send CREATEWINDOW data for AppName :" + app, 200);
        if (status != 1)
            return;
        traceSent(text);
        if (windowStyle == 0)
            session->lastMainWindowId = id;
    });
    return convertClientReturnCode(status);
}

int C_WebSocketImpl::ClientDestroyWindow(const char* appName, int windowId)
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientDestroyWindow");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Silent, app))
        return refused;
    const int status =
        ackedRequest(where, "ZIZUdad ClientDestroyWindow failure: ", {"DESTROYWINDOW", app, windowId, true},
                      C_RequestCatalogue::destroyWindow(app, windowId),
                      "Could not send DESTROYWINDOW data for AppName : " + app,
                      // The window's user actions still queued go with it,
                      // acknowledged or not.
                      [&](C_ApplicationSession& session) {
                          session.connection.handler().clearUserActionsNotificationQueue(app, windowId);
                      });
    return convertClientReturnCode(status);
}

int C_WebSocketImpl::ClientShowWindow(const char* appName, bool visible, int windowId)
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientShowWindow");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Silent, app))
        return refused;
    const int status = ackedRequest(where, "ZIZUdad ClientShowWindow failure: ", {"SHOWWINDOW", app, windowId, true},
                                     C_RequestCatalogue::showWindow(app, windowId, visible),
                                     "Could not send SHOWWINDOW data ! ");
    return convertClientReturnCode(status);
}

int C_WebSocketImpl::ClientGetLastCreatedWindowId(const char* appName)
{
    // No gate: it asks the server whenever the application's connection can
    // be had.
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientGetLastCreatedWindowId");
    const std::string app = textOf(appName);
    if (refusesName(where, app))
        return -1;
    int windowId = -1;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        C_ApplicationSession* session = connectApplication(where, app);
        if (session == nullptr)
            return;
        if (sendGetLastWindowId(windowId, *session) == 1)
            QVZ_LOG_AT_LOCATION(Debug, where, "LastWindowId Ok");
        else
            QVZ_LOG_AT_LOCATION(Fatal, where, "Could not create Window ID !!!");
    });
    return windowId;
}

int C_WebSocketImpl::ClientSetWindowTitle(const char* appName, int windowId, const char* title)
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientSetWindowTitle");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Silent, app))
        return refused;
    int status = 207;
    C_Guard::run(where, C_Guard::backEnd,
                 [&] { status = sendSetApplicationOrWindowTitleData(title, "SETWINDOWTITLE", app, windowId); });
    return convertClientReturnCode(status);
}
