// Documents the server displays, and the display language. The back end
// keeps no record of open documents: the id handed back is the only one.
#include "C_WebSocketImpl.h"

#include "C_LogCatalogue.h"
#include "C_Logger.h"
#include "C_Notifications.h"
#include "C_RequestCatalogue.h"

#include <Poco/DateTime.h>
#include <Poco/Timestamp.h>

#include <cstdio>
#include <cstring>

namespace {

// What the id is formatted into; far more than it ever needs.
const std::size_t kDocumentIdFormatSize = 256;

} // namespace

std::string C_WebSocketImpl::documentIdAt(std::chrono::system_clock::time_point utc, int number)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(utc.time_since_epoch()).count();
    const Poco::DateTime t{Poco::Timestamp(micros)};
    char id[kDocumentIdFormatSize] = {};
    std::snprintf(id, sizeof id, "DOC%04d%02d%02d_%02d%02d%02d%03d", t.year(), t.month(), t.day(), t.hour(),
                  t.minute(), t.second(), number);
    return id;
}

C_ResultCode C_WebSocketImpl::sendGetCreatedDocId(int& number, C_ApplicationSession& session)
{
    // The document's number travels in the field it shares with window ids.
    return askFixedQueue<C_DocumentIdNotification, int>(QVZ_HERE("C_WebSocketImpl::sendGetCreatedDocId"), session,
                                                        C_RequestCatalogue::getCreatedDocId(session.name), C_Reply::Kind::DocId,
                                                        &C_DocumentIdNotification::windowId, number);
}

template <class Request>
int C_WebSocketImpl::documentRequest(const C_LogLocation& where, const char* operation, const char* appName,
                                     const char* method, std::initializer_list<HostText> texts, Request&& request)
{
    OperationLock lock(*this);
    const std::string app = textOf(appName);
    if (const int refused = admit(where, Gate::Silent, app))
        return refused;
    // Refused before the server numbers a document for it.
    if (refusesNonUtf8(where, method, texts))
        return returnCode(C_ResultCode::Failed);
    C_ResultCode status = C_ResultCode::Failed;
    const bool completed = C_Guard::run(where, C_LogCatalogue::guard(operation), [&] {
        if (C_ApplicationSession* session = connectApplication(where, lock.enter(app), status))
            status = request(*session);
    });
    // A missing buffer is the caller's to mend: BufferTooSmall, not a failure.
    return returnCode(completed ? status : C_ResultCode::Failed);
}

int C_WebSocketImpl::ClientOpenDoc(const char* appName, const char* fileName, const char* repository,
                                   int displayType, int xmlProcessing, char* documentId)
{
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientOpenDoc");
    const std::string file = textOf(fileName);
    const std::string folder = textOf(repository);
    return documentRequest(where, "ClientOpenDoc", appName, "OPENDOC", {{"fileName", file}, {"repository", folder}},
                           [&](C_ApplicationSession& session) {
        const std::string& app = session.name;
        int number = 0;
        if (sendGetCreatedDocId(number, session) != C_ResultCode::Ok)
            return C_ResultCode::Failed;
        const std::string id = documentIdAt(std::chrono::system_clock::now(), number);
        // The server has numbered a document all the same: the id is asked
        // for before the buffer is looked at.
        if (documentId == nullptr)
        {
            QVZ_LOG_AT_LOCATION(Warn, where, "ClientOpenDoc NOK! \t Buffer too small or NULL");
            return C_ResultCode::BufferTooSmall;
        }
        const std::string text = C_RequestCatalogue::openDoc(app, file, folder, displayType, xmlProcessing, id);
        // No acknowledgement comes: sent is all the caller learns.
        if (!requestConnection(session).send(text))
        {
            QVZ_LOG_AT_LOCATION(Error, where, "ClientOpenDoc NOK! ");
            return C_ResultCode::Failed;
        }
        std::memcpy(documentId, id.c_str(), id.size() + 1);
        QVZ_LOG_AT_LOCATION(Debug, where, "ClientOpenDoc OK");
        traceSent(text);
        return C_ResultCode::Ok;
    });
}

int C_WebSocketImpl::ClientCloseDoc(const char* appName, const char* documentId)
{
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientCloseDoc");
    const std::string id = textOf(documentId);
    return documentRequest(where, "ClientCloseDoc", appName, "CLOSEDOC", {{"documentId", id}},
                           [&](C_ApplicationSession& session) {
        // Any id goes out: the back end knows no documents to check it against.
        const std::string text = C_RequestCatalogue::closeDoc(session.name, id);
        if (!requestConnection(session).send(text))
        {
            QVZ_LOG_AT_LOCATION(Warn, where, "Could not send CLOSEDOC data ! ");
            return C_ResultCode::Failed;
        }
        QVZ_LOG_AT_LOCATION(Debug, where, "ClientCloseDoc OK");
        traceSent(text);
        return C_ResultCode::Ok;
    });
}

int C_WebSocketImpl::ClientChangeLanguage(const char* appName)
{
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::ClientChangeLanguage");
    // Without the connection the dictionaries stay as they are.
    return documentRequest(where, "ClientChangeLanguage", appName, "CHANGELANGUAGE", {},
                           [&](C_ApplicationSession& session) {
        const std::string& app = session.name;
        const std::string text = C_RequestCatalogue::changeLanguage(app);
        // The language is the back end's, for every application; the server
        // is told whatever the load gave, and the request names no language.
        loadAllDictionnaries();
        const C_ResultCode status = sendAwaitingAck(where, session, {"CHANGELANGUAGE", app, -1}, text);
        if (status == C_ResultCode::Ok)
            traceSent(text);
        return status;
    });
}
