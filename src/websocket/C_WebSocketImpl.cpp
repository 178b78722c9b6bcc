/*
 * Sets up the WebSocket back end, opens and closes it, and carries the request pipelines its
 * operations share. Initialise must have run before Connect succeeds, and gate turns requests away
 * until both have. OperationLock then gives an operation its application's session, whose
 * connection is found or replaced by connectApplication and requestConnection. From there
 * ackedRequest and sendTranslated end in sendAwaitingAck, while askFixedQueue waits for a typed
 * answer. Results start as Failed and become Ok once the work is done, so an exception stopped by
 * C_Guard::run still gives a failure code.
 */
#include "C_WebSocketImpl.h"

#include "C_Guard.h"
#include "C_LogTrace.h"
#include "C_LogCatalogue.h"
#include "C_Logger.h"
#include "C_ModulePaths.h"
#include "C_Notifications.h"
#include "C_RequestCatalogue.h"
#include "C_STOOL.h"
#include "C_WebSocketClient.h"
#include "C_WindowlessAcks.h"
#include "C_Wrapper_Lexor.h"
#include "C_XmlToJsonParser.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/Types.h>
#include <Poco/Util/IniFileConfiguration.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

const int kDefaultNotificationTimeout = 180;
const char* const kConcurrencyKey = "WebSocket.Concurrency";

// Why the language settings file `file` gave no language, with the path it
// was looked for at.
std::string languageFileProblem(const std::string& file)
{
    // CONFIG.LanguageIniFile has a default, so an empty name points to a read of the settings that
    // stopped at an earlier key.
    if (file.empty())
        return "No language settings file: the settings were not read as far as CONFIG.LanguageIniFile";
    // A relative name is resolved against the current folder, so the message shows the place
    // really searched.
    const std::string path = Poco::Path(file).absolute().toString();
    if (!Poco::File(path).exists())
        return "Language settings file not found: " + path;
    // The file exists here, so what remains is a missing LANGUAGE.Current key or a file that could
    // not be opened or parsed.
    return "LANGUAGE.Current could not be read from the language settings file " + path;
}

// The start of the ERROR line of a refused translated request.
std::string refused(const std::string& method)
{
    return method + " refused: ";
}

} // namespace

C_WebSocketImpl::C_WebSocketImpl(const std::string& settings, C_WebSocketClient& webSocketClient)
    : client(webSocketClient), settingsFile(settings)
{
    // Must come before Initialise, which sets engineInitialised; the other way round the reset
    // would undo it.
    C_WebSocketImpl::ResetState();
    Initialise();
}

C_WebSocketImpl::~C_WebSocketImpl()
{
    C_WebSocketImpl::ResetState();
}

void C_WebSocketImpl::ResetState()
{
    shared.reset();
}

void C_WebSocketImpl::Initialise()
{
    // Held for the whole set-up, the load of the dictionaries included. That load takes
    // dictionaryLock second, so code that holds dictionaryLock must not ask for the manager mutex.
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    std::string xmlFolder;
    std::string jsonFolder;
    std::string traceSwitch;
    std::string mainApp;
    std::string concurrencyValue = "Serial";
    // Read wider than the field: a value beyond 32 bits is clamped too.
    Poco::Int64 timeoutSeconds = kDefaultNotificationTimeout;
    // The keys are read in order and the first exception ends the block, so each later value keeps
    // what it was given above. The two trace paths have no default: without Traces.PATH_XML
    // nothing after it is read, languageIniFile stays empty on a first run, the timeout stays 180
    // and the concurrency Serial.
    C_Guard::run(QVZ_HERE("C_WebSocketImpl::Initialise"), C_Guard::backEnd, [&] {
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> settings(new Poco::Util::IniFileConfiguration(settingsFile));
        xmlFolder = settings->getString("Traces.PATH_XML");
        jsonFolder = settings->getString("Traces.PATH_JSON");
        traceSwitch = settings->getString("Traces.TRACE", "Off");
        mainApp = settings->getString("Traces.MainApp", "*DefaultMainApp*");
        languageIniFile = settings->getString("CONFIG.LanguageIniFile", "Language.ini");
        // A value that is not a number throws here, so WebSocket.Concurrency, read after it, then
        // stays Serial.
        timeoutSeconds = settings->getInt64("CONFIG.NotificationTimeout", kDefaultNotificationTimeout);
        concurrencyValue = settings->getString(kConcurrencyKey, "Serial");
    });
    // The comparison ignores case, so "applications" is accepted too. Anything else gives Serial,
    // and the test below warns when the text was not "Serial" either.
    concurrency = Poco::icompare(concurrencyValue, "Applications") == 0 ? Concurrency::Applications
                                                                         : Concurrency::Serial;
    if (concurrency == Concurrency::Serial && Poco::icompare(concurrencyValue, "Serial") != 0)
        QVZ_LOG_WARN("C_WebSocketImpl::Initialise",
                     kConcurrencyKey << " is neither Serial nor Applications : " << concurrencyValue
                                     << ", Serial is used");
    // Has a guard of its own, so a failure in the trace set-up stops neither the load of the
    // dictionaries nor the initialisation. When the settings could not be read the three texts are
    // still empty and the trace is not set up.
    C_Guard::run(QVZ_HERE("C_WebSocketImpl::Initialise"), C_Guard::backEnd, [&] {
        if (!traceSwitch.empty() && !jsonFolder.empty() && !xmlFolder.empty())
        {
            C_LogTrace& trace = C_LogTrace::getInstance();
            trace.init(xmlFolder, jsonFolder, traceSwitch);
            // The main program of a deployment starts each run with empty
            // trace folders.
            if (trace.isEnabled() &&
                C_ModulePaths::getInstance().getHostFileName().find(mainApp) != std::string::npos)
                trace.removeLogTrace();
        }
    });
    // The result is not needed here: without dictionaries the back end still starts, and
    // sendTranslated refuses translated requests with the reason kept in translationOff.
    loadAllDictionnaries();
    shared.engineInitialised = true;

    // Zero and negative values become the default of 180 seconds, not the nearest allowed value; 0
    // gives 180, 1 stays 1.
    if (timeoutSeconds < 1)
        timeoutSeconds = kDefaultNotificationTimeout;
    // The cap keeps the multiplication below within an int: 2147483 * 1000 is 2147483000, under
    // the limit of 2147483647, while 2147484 * 1000 would overflow. It must also come before the
    // cast, which could otherwise cut a 64-bit value.
    if (timeoutSeconds > kMaxNotificationTimeoutSeconds)
        timeoutSeconds = kMaxNotificationTimeoutSeconds;
    notificationTimeout = static_cast<int>(timeoutSeconds);
    C_Guard::run(QVZ_HERE("C_WebSocketImpl::Initialise"), C_Guard::backEnd, [&] {
        QVZ_LOG_DEBUG("C_WebSocketImpl::Initialise",
                      "---> Wait Notification Timeout is : " << notificationTimeout << " seconds");
    });
    // Done after the DEBUG line, which reports seconds. A second Initialise assigns seconds afresh
    // first, so the factor is not applied twice.
    notificationTimeout *= 1000;
}

bool C_WebSocketImpl::loadAllDictionnaries()
{
    // Not a recursive mutex: a caller that already holds dictionaryLock, as sendTranslated does
    // while it translates, must not call this.
    std::lock_guard<std::mutex> lock(dictionaryLock);
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::loadAllDictionnaries");
    std::string language;
    // LANGUAGE.Current has no default, so a missing key throws just as an unreadable file does;
    // both end in the failure branch below.
    const bool read = C_Guard::run(where, C_Guard::backEnd, [&] {
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> languageSettings(
            new Poco::Util::IniFileConfiguration(languageIniFile));
        language = C_STOOL::toUpper(languageSettings->getString("LANGUAGE.Current"));
    });
    if (!read)
    {
        // The exception's text names the file as configured, relative to
        // the host's current folder.
        translationOff = "the language settings file could not be read";
        // The plain reason set just before stays in place if working out the path throws in its
        // turn.
        C_Guard::run(where, C_Guard::backEnd, [&] { translationOff = languageFileProblem(languageIniFile); });
        QVZ_LOG_ERROR("C_WebSocketImpl::loadAllDictionnaries", translationOff);
        dictionariesLoaded = false;
        return false;
    }
    // From here on translationOff holds the reason that would apply if the load stopped at this
    // point. Each stage replaces it, and only a successful load clears it, so a failure cannot
    // leave an outdated reason.
    translationOff = "LANGUAGE.Current is empty";
    bool loaded = false;
    if (language.empty())
    {
        dictionariesLoaded = false;
        return loaded;
    }
    translationOff = "the dictionaries of " + language + " did not load";
    C_Guard::run(where, C_Guard::backEnd, [&] {
        C_Wrapper_Lexor* wrapper = C_Wrapper_Lexor::getInstance();
        // Leaves loaded false and keeps the reason set before the guard.
        if (wrapper == nullptr)
            return;
        loaded = wrapper->loadAllDictionnaries(language, 1);
        if (loaded)
            QVZ_LOG_DEBUG("C_WebSocketImpl::loadAllDictionnaries", "Lexor->loadAllDictionnaries OK");
        else if (!wrapper->isLoaded())
            translationOff = wrapper->getLibraryPath().empty()
                                 ? std::string("no translation library is configured")
                                 : "the translation library " + wrapper->getLibraryPath() + " is not loaded";
    });
    if (loaded)
        translationOff.clear();
    // Written while dictionaryLock is still held, so a translation sees the flag and the
    // dictionaries of the same load.
    dictionariesLoaded = loaded;
    return loaded;
}

int C_WebSocketImpl::Connect()
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    // Stays the result if the guarded block throws.
    C_ResultCode result = C_ResultCode::Failed;
    C_Guard::run(QVZ_HERE("C_WebSocketImpl::Connect"), C_Guard::backEnd, [&] {
        if (!shared.engineInitialised)
        {
            QVZ_LOG_WARN("C_WebSocketImpl::Connect", "COM_ENGINE_SOAP_NOT_INITIALISED");
            result = C_ResultCode::NotInitialised;
            return;
        }
        // A second Connect returns before the pool and the sessions are touched, so the running
        // connections are left alone.
        if (shared.engineConnected)
        {
            QVZ_LOG_WARN("C_WebSocketImpl::Connect", "COM_ENGINE_SOAP_ALREADY_CONNECTED");
            result = C_ResultCode::AlreadyConnected;
            return;
        }
        // Each application connects on its first request.
        client.resetThreadPool();
        shared.clearApplications();
        // Set after the two resets: if one of them throws, the back end stays unconnected and
        // Connect can be tried again.
        shared.engineConnected = true;
        result = C_ResultCode::Ok;
    });
    return returnCode(result);
}

int C_WebSocketImpl::Disconnect()
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    C_ResultCode result = C_ResultCode::Failed;
    C_Guard::run(QVZ_HERE("C_WebSocketImpl::Disconnect"), C_Guard::backEnd, [&] {
        QVZ_LOG_DEBUG("C_WebSocketImpl::Disconnect", "Disconnecting ...");
        if (!shared.engineInitialised)
        {
            QVZ_LOG_WARN("C_WebSocketImpl::Disconnect", "COM_ENGINE_SOAP_NOT_INITIALISED");
            result = C_ResultCode::NotInitialised;
            return;
        }
        if (!shared.engineConnected)
        {
            QVZ_LOG_WARN("C_WebSocketImpl::Disconnect", "SOAP_NOT_CONNECTED");
            result = C_ResultCode::Failed;
            return;
        }
        // Whatever DisconnectAll reports, every connection is stopped and the
        // pool is gone: staying connected would leave the host a link it
        // could neither use nor open again.
        const bool closed = client.DisconnectAll();
        // Done after DisconnectAll and under the same lock, so that the next Connect starts from
        // no sessions.
        shared.clearApplications();
        shared.engineConnected = false;
        // The literal in the first line is split on purpose: a hex escape takes every hex digit
        // that follows, so the "c" of "connexion" would otherwise become part of \xE9.
        if (closed)
            QVZ_LOG_DEBUG("C_WebSocketImpl::Disconnect", "SUCCES de d\xE9" "connexion");
        else
            QVZ_LOG_WARN("C_WebSocketImpl::Disconnect", "Not every connection was closed; disconnected anyway");
        result = C_ResultCode::Ok;
    });
    return returnCode(result);
}

bool C_WebSocketImpl::closeForUnload()
{
    // The connected flag and the sessions are left as they are, since changing them belongs under
    // the manager mutex, which is not taken here. An exception is stopped by the guard and does
    // not change the result.
    C_Guard::run(QVZ_HERE("C_WebSocketImpl::closeForUnload"), C_Guard::backEnd,
                 [&] { client.DisconnectAll(kUnloadCloseWait); });
    return true;
}

int C_WebSocketImpl::gate(const C_LogLocation& where, Gate kind) const
{
    // Tested before the connection, so a back end that is neither initialised nor connected
    // answers NotInitialised. A silent gate returns the same codes and leaves out just the WARN
    // line.
    if (!shared.engineInitialised)
    {
        if (kind == Gate::Logged)
            QVZ_LOG_AT_LOCATION(Warn, where, "COM_ENGINE_SOAP_NOT_INITIALISED");
        return returnCode(C_ResultCode::NotInitialised);
    }
    if (!shared.engineConnected)
    {
        if (kind == Gate::Logged)
            QVZ_LOG_AT_LOCATION(Warn, where, "SOAP_NOT_CONNECTED");
        return returnCode(C_ResultCode::Failed);
    }
    return returnCode(C_ResultCode::Ok);
}

bool C_WebSocketImpl::refusesName(const C_LogLocation& where, const std::string& app)
{
    // An empty name is each operation's own check.
    if (app.empty() || C_RequestCatalogue::isServableApplicationName(app))
        return false;
    QVZ_LOG_AT_LOCATION(Error, where, "Invalid application name : " << app);
    return true;
}

int C_WebSocketImpl::admit(const C_LogLocation& where, Gate kind, const std::string& app) const
{
    // Relies on Ok being returned as 0: any other code ends the admission before the name is
    // looked at.
    if (const int closed = gate(where, kind))
        return closed;
    // The ERROR line for a refused name is written even when the gate is silent.
    return returnCode(refusesName(where, app) ? C_ResultCode::Failed : C_ResultCode::Ok);
}

C_WebSocketImpl::OperationLock::OperationLock(C_WebSocketImpl& impl) : backEnd(impl)
{
    // With Applications `manager` stays empty and owns no mutex, so its destruction unlocks
    // nothing.
    if (backEnd.concurrency == Concurrency::Serial)
        manager = std::unique_lock<std::recursive_mutex>(backEnd.shared.mutex);
}

C_WebSocketImpl::OperationLock::~OperationLock()
{
    // `session` is null when the operation ended before enter, as adoptConnection does when not
    // connected. The turn is released in the body, while the shared pointer still keeps the
    // session alive. The test mirrors the one in enter, so the concurrency must not change while
    // an operation runs.
    if (session && backEnd.concurrency == Concurrency::Applications)
        session->turn.unlock();
}

// To be called once per lock: a second call would replace `session`, and the destructor releases
// only the turn of the one it finds there.
C_ApplicationSession& C_WebSocketImpl::OperationLock::enter(const std::string& app)
{
    session = backEnd.shared.sharedSession(app);
    // Taken after the look-up has returned, so that waiting for a busy application does not hold
    // up the look-ups of others. With Serial the manager mutex held since construction already
    // keeps other operations out.
    if (backEnd.concurrency == Concurrency::Applications)
        session->turn.lock();
    return *session;
}

void C_WebSocketImpl::countApplications(int delta)
{
    // The mutex is recursive, so this also works in Serial, where the calling operation already
    // holds it.
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    // With a count of 0, a delta of -1 gives 0, not -1.
    shared.applicationCount = std::max(0, shared.applicationCount + delta);
}

C_ApplicationSession* C_WebSocketImpl::connectApplication(const C_LogLocation& where, C_ApplicationSession& session,
                                                          bool recovering)
{
    // An open connection is reused without asking the client.
    if (!session.connection.isOpen())
    {
        // A retired session gets an empty connection, so it takes the same ERROR path as an
        // application that cannot be reached.
        C_Connection connection = session.retired ? C_Connection() : client.connection(session.name);
        if (!connection)
        {
            QVZ_LOG_AT_LOCATION(Error, where, "WebSocket is NOT connected !!! for AppName : " << session.name);
            return nullptr;
        }
        session.connection = std::move(connection);
    }
    // Asked even when the connection was already open, because requestConnection may have put a
    // new one in the session without recovering it. recoverApplication decides whether there is
    // anything to do.
    if (recovering && client.getReconnect())
        recoverApplication(session);
    return &session;
}

C_ApplicationSession* C_WebSocketImpl::connectApplication(const C_LogLocation& where, C_ApplicationSession& session,
                                                          C_ResultCode& status, bool recovering)
{
    C_ApplicationSession* connected = connectApplication(where, session, recovering);
    // On success `status` is left as the caller set it; the request that follows decides it.
    if (connected == nullptr)
        status = C_ResultCode::Failed;
    return connected;
}

const C_Connection& C_WebSocketImpl::requestConnection(C_ApplicationSession& session)
{
    // A failure is not logged here. The session's closed connection is returned, the request on it
    // comes back as not sent, and the caller writes its own WARN line. The reference is to the
    // session's own member, so it is good only while the operation holds that session.
    if (!session.connection.isOpen() && !session.retired)
        if (C_Connection connection = client.connection(session.name))
            session.connection = std::move(connection);
    return session.connection;
}

void C_WebSocketImpl::adoptConnection(const std::string& app, const C_Connection& connection)
{
    OperationLock lock(*this);
    // The caller held no lock while it connected, so a Disconnect may have come in between; its
    // connection must not then be put into a new session.
    if (!shared.engineConnected)
        return;
    C_ApplicationSession& session = lock.enter(app);
    // Another request may have connected the session in the meantime. If the session has number 5,
    // an offered 4 or 5 is ignored and a 6 replaces it.
    if (connection.number() > session.connection.number())
        session.connection = connection;
    if (client.getReconnect())
        recoverApplication(session);
}

bool C_WebSocketImpl::lacksApplication(const C_LogLocation& where, bool missing, C_ResultCode& status)
{
    if (!missing)
        return false;
    QVZ_LOG_AT_LOCATION(Fatal, where, "Application parameter can not be null");
    status = C_ResultCode::Failed;
    return true;
}

C_ResultCode C_WebSocketImpl::sendAwaitingAck(const C_LogLocation& where, C_ApplicationSession& session,
                                     const AckedRequest& request, const std::string& text)
{
    // The expected reply is chosen by method: the acknowledgement of a window-less method is
    // matched by method and application alone, any other by the window id as well. A new method
    // must be classed correctly in C_WindowlessAcks, since this choice decides which reply ends
    // the wait.
    const C_Connection::Outcome outcome = requestConnection(session).request(
        text,
        C_WindowlessAcks::isWindowlessAck(request.method) ? C_Reply::ack(request.method, request.app)
                                                          : C_Reply::ack(request.method, request.app, request.windowId),
        notificationTimeout,
        [&] { QVZ_LOG_AT_LOCATION(Debug, where, C_LogCatalogue::ackWaiting(request.method, request.app)); });
    if (!outcome.sent)
    {
        QVZ_LOG_AT_LOCATION(Warn, where, C_LogCatalogue::unsent(request.method, request.app));
        return C_ResultCode::Failed;
    }
    // The cast gives null both when no reply came and when the reply is of another class, so both
    // end in the ERROR line below.
    if (dynamic_cast<const C_AckNotification*>(outcome.reply.get()) != nullptr)
        return C_ResultCode::Ok;
    QVZ_LOG_AT_LOCATION(Error, where, C_LogCatalogue::ackMissing(request.method, request.app, request.windowId));
    return C_ResultCode::Failed;
}

C_ResultCode C_WebSocketImpl::ackedRequest(const C_LogLocation& where, const char* operation,
                                           C_ApplicationSession& session, const AckedRequest& request,
                                           const std::string& text,
                                           const std::function<void(C_ApplicationSession&)>& beforeSending)
{
    C_ResultCode status = C_ResultCode::Failed;
    const bool completed = C_Guard::run(where, C_LogCatalogue::guard(operation), [&] {
        if (connectApplication(where, session, status) == nullptr)
            return;
        // Runs after the connection and any recovery, and before the text goes out; it is skipped
        // when the application could not be connected.
        if (beforeSending)
            beforeSending(session);
        status = sendAwaitingAck(where, session, request, text);
        // Only acknowledged texts are traced here, unlike sendTranslated, which also traces
        // requests that failed.
        if (status == C_ResultCode::Ok)
            traceSent(text);
    });
    // `status` may already be Ok when traceSent throws, so the guard's result has to be checked as
    // well.
    return completed ? status : C_ResultCode::Failed;
}

C_ResultCode C_WebSocketImpl::askFixedQueue(const C_LogLocation& where, C_ApplicationSession& session,
                                   const std::string& text, C_Reply::Kind answerKind,
                                   bool (*expected)(const Poco::Notification*), Poco::Notification::Ptr& answer)
{
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        const std::string& app = session.name;
        if (lacksApplication(where, app.empty(), status))
            return;
        // Goes straight to requestConnection, so unlike ackedRequest a fixed query does not
        // recover the application first.
        const C_Connection::Outcome outcome =
            requestConnection(session).request(text, C_Reply::answer(answerKind), notificationTimeout, [&] {
                QVZ_LOG_AT_LOCATION(Debug, where, C_LogCatalogue::queryWaiting(answerKind));
            });
        if (!outcome.sent)
        {
            QVZ_LOG_AT_LOCATION(Warn, where, "Could not send " << C_RequestCatalogue::quoted(text) << " data !");
            return;
        }
        // With the isAnswer check that the header's template passes, a null reply is refused like
        // one of the wrong class. That check is also what makes the template's static_cast valid.
        if (!expected(outcome.reply.get()))
        {
            QVZ_LOG_AT_LOCATION(Error, where, C_LogCatalogue::queryMissing(answerKind, app));
            return;
        }
        // The pointer is reference-counted, so the answer outlives `outcome`. Setting the status
        // last means Ok is returned only with an answer in place.
        answer = outcome.reply;
        status = C_ResultCode::Ok;
    });
    return status;
}

C_ResultCode C_WebSocketImpl::sendTranslated(const C_LogLocation& where, C_ApplicationSession& session,
                                    const TranslatedRequest& translated)
{
    const AckedRequest& request = translated.request;
    // The library's text, copied under the dictionaries' lock.
    std::optional<std::string> projectedText;
    {
        // Covers the look at the flag, the reason and the translation, and ends before the request
        // is sent. Held across the send, it would block other translations and a reload for as
        // long as the acknowledgement takes.
        std::lock_guard<std::mutex> lock(dictionaryLock);
        C_Wrapper_Lexor* wrapper = C_Wrapper_Lexor::getInstance();
        // Both refusals in this branch return at once, so they leave no entry in the message
        // trace.
        if (wrapper == nullptr || !dictionariesLoaded)
        {
            const char* noTranslator = C_LogCatalogue::noTranslator(request.method);
            if (noTranslator == nullptr)
            {
                QVZ_LOG_AT_LOCATION(Error, where, refused(request.method) << "translation is off: " << translationOff);
                return C_ResultCode::Failed;
            }
            QVZ_LOG_AT_LOCATION(Fatal, where, noTranslator);
            return C_ResultCode::Failed;
        }
        // An empty optional means the library gave no text, which is not the same as an empty
        // text: the latter goes on to the conversion and is judged there.
        projectedText = wrapper->translate(translated.document);
    }
    C_ResultCode status = C_ResultCode::Failed;
    std::string text;
    if (projectedText)
    {
        std::string json;
        std::string refusal;
        if (!C_XmlToJsonParser::parseXmlDataWithSAX(*projectedText, json, refusal))
        {
            // Two lines are written for one failure: the catalogue's fixed WARN line, then the
            // ERROR line with the parser's reason.
            QVZ_LOG_AT_LOCATION(Warn, where, C_LogCatalogue::unconvertible(request.method));
            QVZ_LOG_AT_LOCATION(Error, where, refused(request.method) << refusal);
            status = C_ResultCode::Failed;
        }
        else
        {
            text = translated.toSupervisor ? C_RequestCatalogue::supervisorEnvelope(json)
                                           : C_RequestCatalogue::envelope(request.app, json);
            status = sendAwaitingAck(where, session, request, text);
        }
    }
    else
    {
        // The reason is worked out only after a failure, so a request that translates does not pay
        // for the extra checks and the second parse.
        QVZ_LOG_AT_LOCATION(Error, where, refused(request.method) << untranslatedReason(translated));
    }
    C_LogTrace& trace = C_LogTrace::getInstance();
    // Reached after an acknowledgement, a failed send and a refused document alike. `text` is
    // still empty when the document was refused, so the trace then has the XML without a sent
    // text.
    if (trace.isEnabled())
        trace.logXMLANDJSON(text, request.method, translated.document);
    return status;
}

std::string C_WebSocketImpl::nonUtf8Text(const HostText* first, const HostText* last)
{
    for (const HostText* host = first; host != last; ++host)
    {
        // The position counts bytes, not characters. A title made of "ab" and then the byte 0xFF
        // gives "title is not UTF-8 at byte 2".
        const std::string::size_type bad = C_STOOL::firstNonUtf8Byte(host->text);
        if (bad != std::string::npos)
            return std::string(host->name) + " is not UTF-8 at byte " + std::to_string(bad);
    }
    // Also the result for an empty range; both callers read an empty text as "nothing wrong".
    return std::string();
}

bool C_WebSocketImpl::refusesNonUtf8(const C_LogLocation& where, const char* method,
                                     std::initializer_list<HostText> texts)
{
    const std::string text = nonUtf8Text(texts.begin(), texts.end());
    if (text.empty())
        return false;
    QVZ_LOG_AT_LOCATION(Error, where, refused(method) << text);
    return true;
}

std::string C_WebSocketImpl::untranslatedReason(const TranslatedRequest& translated)
{
    // Each HostText refers to the caller's string and does not copy it, so those strings must live
    // until sendTranslated has returned.
    const std::vector<HostText>& texts = translated.hostTexts;
    // Checked before the document, so that a bad byte is reported under the name of the host's
    // argument and at its position there, which the host can act on, and not as an offset in the
    // generated XML.
    const std::string text = nonUtf8Text(texts.data(), texts.data() + texts.size());
    if (!text.empty())
        return text;
    const std::string::size_type bad = C_STOOL::firstNonUtf8Byte(translated.document);
    if (bad != std::string::npos)
        return "the XML method document is not UTF-8 at byte " + std::to_string(bad);
    try
    {
        // Called only for the exception it may throw; the converted text is dropped. An exception
        // that is not Poco's passes on to the caller.
        C_XmlToJsonParser::convert(translated.document);
    }
    catch (const Poco::Exception& e)
    {
        return C_XmlToJsonParser::refusalText(e);
    }
    // The host texts and the document passed every check above, so the library is the only cause
    // left to name.
    return "the translation library gave no text";
}

void C_WebSocketImpl::traceSent(const std::string& text)
{
    C_LogTrace& trace = C_LogTrace::getInstance();
    if (trace.isEnabled())
        trace.logXMLANDJSON(text);
}
