// Applications: creation counts, so that several users of one application
// share it (only the first creation reaches the server, only the destruction
// of the last reference removes it), titles and focus; with
// WebSocket.Reconnect On, their recovery when their connection is made again.
#include "C_WebSocketImpl.h"

#include "C_LogCatalogue.h"
#include "C_LogTrace.h"
#include "C_Logger.h"
#include "C_Notifications.h"
#include "C_RequestCatalogue.h"
#include "C_WebSocketClient.h"

#include <utility>

// Ties a per-name record, holding a reference count and a title, to what the server is asked to
// do. Each host call takes the operation lock, has the name admitted, then works inside a guard on
// the record that lock.enter returns. Creation checks what the server holds before it sends
// anything; destruction sends, closes the connection and, where that fails under Reconnect, leaves
// a due destruction in the record. recoverApplication later reads the same record and, once the
// connection number has changed, settles that destruction or repeats the creation with the kept
// title.
int C_WebSocketImpl::ClientCreateApplicationWithTitle(const char* appName, const char* title)
{
    OperationLock lock(*this);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientCreateApplicationWithTitle");
    const std::string app = textOf(appName);
    // A non-zero answer is the code handed back to the host. The test stands before lock.enter, so
    // a refused name gets no further than this.
    if (const int refused = admit(where, Gate::Silent, app))
        return refused;
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        C_ApplicationSession& record = lock.enter(app);
        int& count = record.refCount;
        if (count == 0)
        {
            // A destruction still due is called off: the application is the
            // host's again, as the server has it (it still holds it when the
            // destruction never reached it), or created anew.
            const bool destroyPending = std::exchange(record.destroyPending, false);
            const std::string titleText = title != nullptr ? title : "@T";
            // The record's flag is already cleared here, so a recoverApplication that runs while
            // this request goes out finds no destruction due; refCount is still 0 as well, which
            // leaves the creation to this call.
            status = sendCreateAppWithTitleData(record, titleText);
            // ApplicationExists is a refusal for a fresh creation, but a success when a
            // destruction was due. The record keeps its old title on this path, because the server
            // kept it too.
            if (destroyPending && status == C_ResultCode::ApplicationExists)
            {
                QVZ_LOG_AT_LOCATION(Warn, where,
                                    "Application " << app << " was taken back from the server, which still held it"
                                                   << " with its title and windows");
                status = C_ResultCode::Ok;
            }
            else if (status == C_ResultCode::Ok)
                record.title = titleText;
            if (status != C_ResultCode::Ok)
            {
                // Puts the due destruction back, or recoverApplication would no longer remove what
                // the server may still hold. The return skips the counting, so refCount stays 0.
                record.destroyPending = destroyPending;
                return;
            }
        }
        else
        {
            // A further creation under a live reference ignores the title passed in; the one in
            // the record stands until ClientSetApplicationTitle changes it.
            status = C_ResultCode::Ok;
        }
        // Runs for shared creations as well, in step with refCount: two creations of one name make
        // two calls with 1, and their two destructions make two with -1.
        countApplications(1);
        ++count;
    });
    return returnCode(status);
}

// Refuses an empty name, connects, asks whether the application is there, and only then sends.
// When the check answers 1, no creation request goes out, and the caller decides whether
// ApplicationExists is a refusal or a leftover it can take back.
C_ResultCode C_WebSocketImpl::sendCreateAppWithTitleData(C_ApplicationSession& session, const std::string& title)
{
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::sendCreateAppWithTitleData");
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        if (lacksApplication(where, session.name.empty(), status))
            return;
        if (connectApplication(where, session, status) == nullptr)
            return;
        // Unanswered, the check leaves the flag at -1 and the creation goes on.
        int exists = -1;
        sendCheckApplicationCreated(exists, session);
        if (exists == 1)
        {
            status = C_ResultCode::ApplicationExists;
            return;
        }
        status = sendCreateAppWithTitle(where, session, title);
    });
    return status;
}

// The bare request, without the existence check, because recoverApplication makes its own and
// treats an unanswered one differently. The -1 fills the place of the window id, as the request
// concerns the application as a whole.
C_ResultCode C_WebSocketImpl::sendCreateAppWithTitle(const C_LogLocation& where, C_ApplicationSession& session,
                                            const std::string& title)
{
    const std::string& app = session.name;
    return sendTranslated(where, session,
                          {{"CREATEAPPWITHTITLE", app, -1},
                           C_RequestCatalogue::createAppWithTitleDocument(app, title),
                           true,
                           {{"title", title}}});
}

// Callers set the flag to -1 beforehand and read it rather than the returned status: 1 means the
// server has the application, -1 that no answer came, and any other value is taken as absent.
C_ResultCode C_WebSocketImpl::sendCheckApplicationCreated(int& flag, C_ApplicationSession& session)
{
    return askFixedQueue(QVZ_HERE("C_WebSocketImpl::sendCheckApplicationCreated"), session,
                         C_RequestCatalogue::checkApplicationCreated(session.name), C_Reply::Kind::AppCreated,
                         &C_CheckAppCreatedNotification::appCreated, flag);
}

// The count decides: above 1 a reference is dropped without contacting the server, at 1 the server
// must destroy the application, and at 0 the status stays Failed and nothing is counted. From 2,
// the first call leaves 1 and the second sends the destruction.
int C_WebSocketImpl::ClientDestroyApplication(const char* appName)
{
    OperationLock lock(*this);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientDestroyApplication");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Logged, app))
        return refused;
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        C_ApplicationSession& record = lock.enter(app);
        int& count = record.refCount;
        // Kept apart from status so that the count can fall while the host still receives the
        // failing code: with Reconnect on and a count of 1, a failed destruction leaves refCount
        // at 0 and destroyPending set.
        bool destroyDue = false;
        if (count > 1)
            status = C_ResultCode::Ok;
        else if (count == 1)
            C_Guard::run(where, C_LogCatalogue::guard("ClientDestroyApplication"), [&] {
                // Nothing to recover: whatever the server still holds of it
                // goes.
                if (connectApplication(where, record, status, false) == nullptr)
                    return;
                status = sendDestroyApplication(where, record);
                if (status != C_ResultCode::Ok)
                    return;
                // Its connection goes after its data.
                client.closeAndAwait(app, where);
                client.webSocketDisconnect(app);
                traceSent(C_RequestCatalogue::destroyApplication(app));
            });
        // The request above has a guard of its own so that this step is still reached when it is
        // cut short. With Reconnect off the count stays at 1 after a failure, and the host can
        // call again.
        if (count == 1 && status != C_ResultCode::Ok && client.getReconnect())
        {
            // The server is out of reach: the application leaves the count
            // now, and its destruction goes out first on its next connection,
            // made anew from here on.
            destroyDue = true;
            record.destroyPending = true;
            // recoverApplication acts only on a changed connection number. If this connection
            // stayed up, the number would stay the same and the due destruction would not go out.
            if (client.isWebSocketConnected(app))
                client.webSocketDisconnect(app);
            QVZ_LOG_AT_LOCATION(Warn, where,
                                "Application " << app << " could not be destroyed on the server; its destruction"
                                               << " goes out on its next connection");
        }
        if ((status == C_ResultCode::Ok || destroyDue) && count >= 1)
        {
            --count;
            countApplications(-1);
        }
    });
    return returnCode(status);
}

// The returned status is that of the acknowledged destruction alone; ResetAllData follows only on
// success, and its outcome affects just the log. Neither the count nor destroyPending is touched
// here, since the direct call and the recovery each settle their own.
C_ResultCode C_WebSocketImpl::sendDestroyApplication(const C_LogLocation& where, C_ApplicationSession& session)
{
    const std::string& app = session.name;
    const C_ResultCode status = sendAwaitingAck(where, session, {"DESTROYAPPLICATION", app, -1},
                                                C_RequestCatalogue::destroyApplication(app));
    if (status == C_ResultCode::Ok && sendResetForMethodName(session, "ResetAllData"))
        QVZ_LOG_AT_LOCATION(Debug, where, "Application " << app << " is reseted");
    return status;
}

void C_WebSocketImpl::recoverApplication(C_ApplicationSession& record)
{
    // Leaves before the connection number is noted, so a change is still noticed by a later call.
    if (!shared.engineConnected)
        return;
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::recoverApplication");
    const std::string& app = record.name;
    // Whatever happens here, the call goes on.
    C_Guard::run(where, C_Guard::backEnd, [&] {
        const std::uint64_t connection = record.connection.number();
        // A connectionSeen of 0 means none was noted yet, so the first connection is no recovery:
        // 0 then 5 does nothing, 5 then 5 does nothing, 5 then 6 goes on.
        const bool madeAgain = record.connectionSeen != 0 && record.connectionSeen != connection;
        // Noted first: the requests below find this connection known.
        record.connectionSeen = connection;
        if (!madeAgain)
            return;
        if (record.destroyPending)
        {
            // On failure the flag stays set, but this connection is already noted as seen, so the
            // next attempt comes with another new connection.
            if (sendDestroyApplication(where, record) != C_ResultCode::Ok)
                return;
            record.destroyPending = false;
            traceSent(C_RequestCatalogue::destroyApplication(app));
            QVZ_LOG_AT_LOCATION(Warn, where,
                                "Application " << app << " was destroyed on its new connection, its destruction having"
                                               << " not reached the server before");
            return;
        }
        // Without a reference the host expects nothing to be there, so the server is not asked.
        if (record.refCount < 1)
            return;
        int exists = -1;
        sendCheckApplicationCreated(exists, record);
        // An unanswered check ends the recovery, whereas sendCreateAppWithTitleData goes on to
        // create: here the application may well still exist with its windows.
        if (exists == -1)
        {
            QVZ_LOG_AT_LOCATION(Warn, where,
                                "Application " << app
                                               << " could not be checked on its new connection; the call goes on");
            return;
        }
        if (exists == 1)
            return;
        // Neither outcome changes refCount; the host's references stand even when the creation
        // fails.
        if (sendCreateAppWithTitle(where, record, record.title) == C_ResultCode::Ok)
            QVZ_LOG_AT_LOCATION(Warn, where,
                                "Application " << app
                                               << " was created again after the server lost it; its windows are gone");
        else
            QVZ_LOG_AT_LOCATION(Error, where,
                                "Application " << app << " was lost by the server and could not be created again");
    });
}

// True means only that the text was sent. An empty name is logged and gives false without using a
// connection.
bool C_WebSocketImpl::sendResetForMethodName(C_ApplicationSession& session, const std::string& method)
{
    const std::string& app = session.name;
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
        sent = requestConnection(session).send(text);
        if (sent)
            QVZ_LOG_AT_LOCATION(Debug, where, method << " sent to server");
        else
            QVZ_LOG_AT_LOCATION(Warn, where, "Could not send " << C_RequestCatalogue::quoted(text) << " data !");
    });
    return sent;
}

int C_WebSocketImpl::ClientSetApplicationTitle(const char* appName, const char* title)
{
    OperationLock lock(*this);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientSetApplicationTitle");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Logged, app))
        return refused;
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        C_ApplicationSession& session = lock.enter(app);
        status = sendSetApplicationOrWindowTitleData(title, "SETAPPLICATIONTITLE", session, -1);
        if (status == C_ResultCode::Ok)
        {
            // Stored only after success, so a later recovery creates the application with a title
            // the server accepted; after a failure the previous title remains.
            session.title = textOf(title);
            QVZ_LOG_AT_LOCATION(Info, where, "ClientSetApplicationTitle OK");
        }
        else
            QVZ_LOG_AT_LOCATION(Error, where,
                                "ClientSetApplicationTitle is NOK !!! for AppId : " << app << " and Title : "
                                                                                     << qvzText(title));
    });
    return returnCode(status);
}

// Serves applications and windows alike. Exactly SETWINDOWTITLE selects the window document; any
// other method gets the application document, which carries no window id. An empty title is
// refused before any connection is made.
C_ResultCode C_WebSocketImpl::sendSetApplicationOrWindowTitleData(const char* title, const std::string& method,
                                                                   C_ApplicationSession& session, int windowId)
{
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::sendSetApplicationOrWindowTitleData");
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        const std::string& app = session.name;
        const std::string titleText = textOf(title);
        if (app.empty())
            QVZ_LOG_AT_LOCATION(Fatal, where, "Application parameter can not be null");
        if (titleText.empty())
            QVZ_LOG_AT_LOCATION(Fatal, where, "Title parameter can not be null");
        // Tested again after the two separate checks so that a call with both values empty logs
        // both messages before it returns.
        if (app.empty() || titleText.empty())
        {
            status = C_ResultCode::Failed;
            return;
        }
        if (connectApplication(where, session, status) == nullptr)
            return;
        const std::string document = method == "SETWINDOWTITLE"
                                         ? C_RequestCatalogue::setWindowTitleDocument(app, titleText, windowId)
                                         : C_RequestCatalogue::setApplicationTitleDocument(app, titleText);
        status = sendTranslated(where, session, {{method, app, windowId}, document, false, {{"title", titleText}}});
    });
    return status;
}

int C_WebSocketImpl::ClientGetApplicationFocus(const char* appName, bool* focus)
{
    OperationLock lock(*this);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientGetApplicationFocus");
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Logged, app))
        return refused;
    C_ResultCode result = C_ResultCode::Failed;
    const bool completed = C_Guard::run(where, C_LogCatalogue::guard("ClientGetApplicationFocus"), [&] {
        C_ApplicationSession* session = connectApplication(where, lock.enter(app));
        if (session == nullptr)
            return;
        const std::string text = C_RequestCatalogue::getApplicationFocus(app);
        const C_Connection::Outcome outcome =
            requestConnection(*session).request(text, C_Reply::applicationFocus(), notificationTimeout, [&] {
                traceSent(text);
                QVZ_LOG_AT_LOCATION(Debug, where,
                                    "GetApplicationFocus OK is sent to server and wait for ApplicationFocus "
                                    "Notification");
            });
        // Not sent and not answered are told apart for the host: the first leaves Failed, the
        // second gives Timeout.
        if (!outcome.sent)
        {
            QVZ_LOG_AT_LOCATION(Warn, where, "Could not send GetApplicationFocus data ! ");
            return;
        }
        // The cast gives null for a missing reply and for one of another type, so both end as
        // Timeout.
        const auto* reply = dynamic_cast<const C_ApplicationFocusNotification*>(outcome.reply.get());
        if (reply == nullptr)
        {
            QVZ_LOG_AT_LOCATION(Warn, where, "GetApplicationFocus Timed Out");
            result = C_ResultCode::Timeout;
            return;
        }
        // Looked at only after the exchange, so the server is asked even when the host passes
        // null, and the call then returns Failed.
        if (focus == nullptr)
        {
            QVZ_LOG_AT_LOCATION(Debug, where, "ClientGetApplicationFocus NOK \t HasFocus is null");
            return;
        }
        *focus = reply->hasFocus;
        QVZ_LOG_AT_LOCATION(Debug, where, "ClientGetApplicationFocus OK");
        result = C_ResultCode::Ok;
        C_LogTrace& trace = C_LogTrace::getInstance();
        if (trace.isEnabled())
            trace.write([&] {
                trace.logXMLANDJSON(C_RequestCatalogue::focusTraceJson(app, reply->hasFocus), "DATA",
                                    C_RequestCatalogue::focusTraceXml(app, reply->hasFocus));
            });
    });
    // A guard that did not complete overrides the result: if tracing fails after the answer was
    // stored, the host gets Failed although its variable has been written.
    return returnCode(completed ? result : C_ResultCode::Failed);
}
