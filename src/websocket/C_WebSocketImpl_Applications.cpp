// Applications: creation counts, so that several users of one application
// share it (only the first creation reaches the server, only the destruction
// of the last reference removes it), titles and focus.
#include "C_WebSocketImpl.h"

#include "C_LogTrace.h"
#include "C_Logger.h"
#include "C_Notifications.h"
#include "C_RequestCatalogue.h"
#include "C_WebSocketClient.h"

#include <thread>

int C_WebSocketImpl::ClientCreateApplicationWithTitle(const char* appName, const char* title)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientCreateApplicationWithTitle");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Silent, app))
        return refused;
    int status = 207;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        int& count = applicationRefCounts[app];
        if (count == 0)
        {
            status = sendCreateAppWithTitleData(app, title != nullptr ? title : "@T");
            if (status != 1)
                return;
        }
        else
        {
            status = 1;
        }
        ++applicationCount;
        ++count;
    });
    return convertClientReturnCode(status);
}

int C_WebSocketImpl::sendCreateAppWithTitleData(const std::string& app, const std::string& title)
{
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::sendCreateAppWithTitleData");
    int status = 207;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        if (lacksApplication(where, app.empty(), status))
            return;
        if (!connectApplication(where, app, status))
            return;
        // Unanswered, the check leaves the flag at -1 and the creation goes on.
        int exists = -1;
        sendCheckApplicationCreated(exists, app);
        if (exists == 1)
        {
            status = 204;
            return;
        }
        status = sendTranslated(where, {{"CREATEAPPWITHTITLE", app, -1, false},
                                        C_RequestCatalogue::createAppWithTitleDocument(app, title),
                                        true,
                                        nullptr,
                                        "Parsing XML data failure ! ",
                                        "Could not send CREATEAPPWITHTITLE data ! ",
                                        {{"title", &title}}});
    });
    return status;
}

int C_WebSocketImpl::sendCheckApplicationCreated(int& flag, const std::string& app)
{
    static const FixedQuery query{
        [](C_WebSocketClient& c, const std::string& a) { c.clearAppCreatedNotificationQueue(a); },
        [](C_WebSocketClient& c, const std::string& a, long ms) {
            return c.waitCheckAppCreatedDequeueNotification(a, ms);
        },
        "CheckApplicationCreated sent to server and wait for CheckAppCreated Notification",
        "Could not retrieve CheckAppCreated Notification data !!! with AppName : "};
    return askFixedQueue(QVZ_HERE("C_WebSocketImpl::sendCheckApplicationCreated"), app,
                         C_RequestCatalogue::checkApplicationCreated(app), query,
                         &C_CheckAppCreatedNotification::appCreated, flag);
}

int C_WebSocketImpl::ClientDestroyApplication(const char* appName)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientDestroyApplication");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Logged, app))
        return refused;
    int status = 207;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        int& count = applicationRefCounts[app];
        if (count > 1)
            status = 1;
        else if (count == 1)
            C_Guard::run(where, ownPrefixes("ClientDestroyApplication failure: "), [&] {
                if (!connectApplication(where, app, status))
                    return;
                const std::string text = C_RequestCatalogue::destroyApplication(app);
                status = sendAwaitingAck(where, {"DESTROYAPPLICATION", app, -1, false}, text,
                                         "Could not send DESTROYAPPLICATION data ! ", 207);
                if (status != 1)
                    return;
                // The server's data of the application go, then its connection.
                if (sendResetForMethodName(app, "ResetAllData"))
                    QVZ_LOG_AT_LOCATION(Debug, where, "Application " << app << " is reseted");
                if (client.close(app))
                    awaitServerClose(app);
                client.webSocketDisconnect(app);
                traceSent(text);
            });
        if (status == 1 && count >= 1)
        {
            --count;
            if (applicationCount > 0)
                --applicationCount;
        }
    });
    return convertClientReturnCode(status);
}

void C_WebSocketImpl::awaitServerClose(const std::string& app)
{
    for (int sleeps = 0; sleeps < 5 && client.isWebSocketConnected(app); ++sleeps)
    {
        std::this_thread::sleep_for(client.getTiming().closePoll);
        QVZ_LOG_DEBUG("C_WebSocketImpl::ClientDestroyApplication",
                      " -----> Loop Sleep 200 ms for AppName : " << app << " is WebSocketConnected : "
                                                                  << (client.isWebSocketConnected(app) ? 1 : 0));
    }
}

bool C_WebSocketImpl::sendResetForMethodName(const std::string& app, const std::string& method)
{
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::sendResetForMethodName");
    bool sent = false;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        if (app.empty())
        {
            QVZ_LOG_AT_LOCATION(Fatal, where, "Application parameter can not be null");
            return;
        }
        // No acknowledgement comes for it.
        const std::string text = C_RequestCatalogue::oneName(app, method);
        sent = client.sendData(text, app);
        if (sent)
            QVZ_LOG_AT_LOCATION(Debug, where, method << " sent to server");
        else
            QVZ_LOG_AT_LOCATION(Warn, where, "Could not send " << C_RequestCatalogue::quoted(text) << " data !");
    });
    return sent;
}

int C_WebSocketImpl::ClientSetApplicationTitle(const char* appName, const char* title)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientSetApplicationTitle");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Logged, app))
        return refused;
    int status = 207;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        status = sendSetApplicationOrWindowTitleData(title, "SETAPPLICATIONTITLE", app, -1);
        if (status == 1)
            QVZ_LOG_AT_LOCATION(Info, where, "ClientSetApplicationTitle OK");
        else
            QVZ_LOG_AT_LOCATION(Error, where,
                                "ClientSetApplicationTitle is NOK !!! for AppId : " << app << " and Title : "
                                                                                     << qvzText(title));
    });
    return convertClientReturnCode(status);
}

int C_WebSocketImpl::sendSetApplicationOrWindowTitleData(const char* title, const std::string& method,
                                                         const std::string& app, int windowId)
{
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::sendSetApplicationOrWindowTitleData");
    int status = 207;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        const std::string titleText = textOf(title);
        if (app.empty())
            QVZ_LOG_AT_LOCATION(Fatal, where, "Application parameter can not be null");
        if (titleText.empty())
            QVZ_LOG_AT_LOCATION(Fatal, where, "Title parameter can not be null");
        if (app.empty() || titleText.empty())
        {
            status = 202;
            return;
        }
        if (!connectApplication(where, app, status))
            return;
        const std::string document = method == "SETWINDOWTITLE"
                                         ? C_RequestCatalogue::setWindowTitleDocument(app, titleText, windowId)
                                         : C_RequestCatalogue::setApplicationTitleDocument(app, titleText);
        status = sendTranslated(where, {{method, app, windowId, true},
                                        document,
                                        false,
                                        "Lexor Wrapper is NULL ! ",
                                        "XMLBuffer Projection failure ! ",
                                        "Could not send " + method + " data ! ",
                                        {{"title", &titleText}}});
    });
    return status;
}

int C_WebSocketImpl::ClientGetApplicationFocus(const char* appName, bool* focus)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientGetApplicationFocus");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Logged, app))
        return refused;
    // Return codes from here on, not statuses.
    int result = 1;
    const bool completed = C_Guard::run(where, ownPrefixes("ZIZUdad ClientGetApplicationFocus failure: "), [&] {
        if (!connectApplication(where, app))
            return;
        client.clearAppFocusNotificationQueue(app);
        const std::string text = C_RequestCatalogue::getApplicationFocus(app);
        if (!client.sendData(text, app))
        {
            QVZ_LOG_AT_LOCATION(Warn, where, "Could not send GetApplicationFocus data ! ");
            return;
        }
        traceSent(text);
        QVZ_LOG_AT_LOCATION(Debug, where,
                            "GetApplicationFocus OK is sent to server and wait for ApplicationFocus Notification");
        const Poco::Notification::Ptr answer = client.waitApplicationFocusDequeueNotification(app, notificationTimeout);
        const auto* reply = dynamic_cast<const C_ApplicationFocusNotification*>(answer.get());
        if (reply == nullptr)
        {
            QVZ_LOG_AT_LOCATION(Warn, where, "GetApplicationFocus Timed Out");
            result = convertServerReturnCode(301);
            return;
        }
        if (focus == nullptr)
        {
            QVZ_LOG_AT_LOCATION(Debug, where, "ClientGetApplicationFocus NOK \t HasFocus is null");
            return;
        }
        *focus = reply->hasFocus;
        QVZ_LOG_AT_LOCATION(Debug, where, "ClientGetApplicationFocus OK");
        result = 0;
        C_LogTrace& trace = C_LogTrace::getInstance();
        if (trace.isEnabled())
        {
            const Poco::Mutex::ScopedLock traceLock(trace.getTraceMutex());
            trace.logXMLANDJSON(C_RequestCatalogue::focusTraceJson(app, reply->hasFocus), "DATA",
                                C_RequestCatalogue::focusTraceXml(app, reply->hasFocus));
        }
    });
    return completed ? result : 1;
}
