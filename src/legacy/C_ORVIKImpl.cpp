/*
 * Carries out the MMI operations by handing them to two shared libraries loaded at run time, one
 * for the client side and one for the server side, and translates their statuses into the host's
 * return codes. The constructor reads the settings, loads both libraries and fills a table of
 * entry points; Connect must then succeed before the screen, window, listener and event operations
 * reach a library. Plain operations pass through forward, which holds the shared mutex during the
 * library call; the two blocking waits pass through forwardWait, which gives it back first.
 * Applications are reference counted by name. A library status of 1 means done, whereas the
 * returned code for done is 0.
 */
#include "C_ORVIKImpl.h"

#include "C_Guard.h"
#include "C_Logger.h"
#include "C_ModulePaths.h"
#include "C_PluginLibrary.h"
#include "Platform.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/SharedLibrary.h>
#include <Poco/Util/IniFileConfiguration.h>

#include <cstring>
#include <utility>
#include <sstream>

namespace {

// The default of MMI.Password; deployments set their own.
const char* const kDefaultPassword = "qzvx";

// Flags of ORVIKclientAddListenerEx.
const int kApplicationListener = 0x1000000;
const int kItemListener = 0x100000;

// A handle or listener-id buffer of the back end's own, as large as the
// hosts' buffers: the library writes as long an id here as it writes for a
// host.
class IdBuffer
{
public:
    char* data() { return bytes; }
    // What the library wrote; bounded, in case it left no zero.
    std::string text() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }

private:
    // Zeroed at construction, so a library that writes nothing leaves an empty text. If all 1024
    // bytes are filled without a zero, text() stops after 1024 characters instead of reading on.
    char bytes[1024] = {};
};

// "C_ORVIKImpl::ClientBuildScreen" -> "ClientBuildScreen".
const char* operationName(const C_LogLocation& where)
{
    // The search is for the last colon, so that both colons of "::" are skipped. The result points
    // into where.method and is not a copy; a name without a colon is used whole.
    const char* separator = std::strrchr(where.method, ':');
    return separator != nullptr ? separator + 1 : where.method;
}

// A set-up step's own text for a library exception, the back end's texts for
// anything else.
C_Guard::Prefixes failurePrefixes(const char* libraryExceptionText)
{
    // The load and unload steps each pass their own text, so the log tells which library failed
    // and, for a load, which of the two attempts it was.
    return {libraryExceptionText, C_Guard::backEnd.standard, C_Guard::backEnd.unknown};
}

// Symbol lookup brings its own texts for all three kinds of exception and borrows none from
// C_Guard::backEnd.
constexpr C_Guard::Prefixes kSymbolFailure{"ZIZUdad symbol failure: ", "std Exception : ", "Unknown Exception"};

} // namespace

// ResetState comes first because Initialise may stop half way: a setting it does not reach then
// keeps the reset value. Failures inside the guarded steps do not leave the constructor; they
// leave engineInitialised unset, and operations such as Connect then answer NotInitialised.
C_ORVIKImpl::C_ORVIKImpl()
{
    C_ORVIKImpl::ResetState();
    Initialise();
}

// Drops the state and unloads the libraries. It does not call Disconnect, so a connection that is
// still open is not ended through the library entry points here.
C_ORVIKImpl::~C_ORVIKImpl()
{
    Uninitialise();
}

// Checks the caller's output pointers before the library could write through them. The first null
// one is enough to refuse the call, and the log line does not tell which it was; an empty list
// passes.
bool C_ORVIKImpl::refusesNullOutput(const C_LogLocation& where, Outputs outputs)
{
    for (const void* output : outputs)
        if (output == nullptr)
        {
            QVZ_LOG_AT_LOCATION(Warn, where, operationName(where) << " NOK: output buffer is null");
            return true;
        }
    return false;
}

// Chooses the log line from the status and the operation's Lines value. Done (1) is logged at
// Debug for DebugOkErrorNok and at Info otherwise. Any other status is logged at Error, except for
// InfoOk, where a refusal leaves no line here and shows only in the return code.
void C_ORVIKImpl::logOutcome(const C_LogLocation& where, Lines lines, int status)
{
    if (status == 1)
    {
        if (lines == Lines::DebugOkErrorNok)
            QVZ_LOG_AT_LOCATION(Debug, where, operationName(where) << " OK");
        else
            QVZ_LOG_AT_LOCATION(Info, where, operationName(where) << " OK");
    }
    else if (lines != Lines::InfoOk)
    {
        QVZ_LOG_AT_LOCATION(Error, where, operationName(where) << " NOK");
    }
}

// The common path of the non-blocking operations: lock, check the state, check the outputs, call,
// log, convert. The order of the checks decides the code returned when several fail: without
// initialisation a null buffer still gives NotInitialised, not BufferTooSmall. The call runs with
// the mutex held, so it must not be one that waits for another operation of this object.
template <typename Call>
int C_ORVIKImpl::forward(const C_LogLocation& where, Side side, Lines lines, Outputs outputs, Call&& call)
{
    // The mutex is recursive because operations nest: ClientDestroyApplication holds it while it
    // calls ClientRemoveListener, which arrives here and locks it again on the same thread.
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    if (!shared.engineInitialised)
        return returnCode(C_ResultCode::NotInitialised);
    if (!shared.engineConnected)
        return returnCode(C_ResultCode::Failed);
    if (refusesNullOutput(where, outputs))
        return returnCode(C_ResultCode::BufferTooSmall);
    // The status that stands if the call throws. It goes through the same conversion as a real
    // one, so each side needs a starting value of its own kind: -1 for the server library, 207 for
    // the client library.
    int status = side == Side::Server ? -1 : 207;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        // The status is stored before the outcome is logged, so an exception while logging does
        // not lose what the library answered. If the call itself throws, logOutcome is skipped and
        // the guard deals with the exception.
        status = call();
        logOutcome(where, lines, status);
    });
    // The two libraries have separate conversions, so the Side given by an operation must match
    // the library whose entry point it calls.
    return returnCode(side == Side::Server ? C_LegacyStatus::convertServerReturnCode(status)
                                           : C_LegacyStatus::convertClientReturnCode(status));
}

// The counterpart of forward for server calls that block. It makes the same checks in the same
// order under the mutex, then releases the mutex for the call itself. It must not be entered by a
// thread that already holds the mutex: unlocking a recursive mutex gives back one level only, and
// the other operations would stay shut out for the whole wait.
template <typename Call>
int C_ORVIKImpl::forwardWait(const C_LogLocation& where, Outputs outputs, Call&& call)
{
    // A unique_lock, because it can be released early and its destructor then does not unlock a
    // second time. If an exception comes before the release, the destructor still gives the mutex
    // back.
    std::unique_lock<std::recursive_mutex> lock(shared.mutex);
    if (!shared.engineInitialised)
        return returnCode(C_ResultCode::NotInitialised);
    if (!shared.engineConnected)
        return returnCode(C_ResultCode::Failed);
    if (refusesNullOutput(where, outputs))
        return returnCode(C_ResultCode::BufferTooSmall);
    int status = -1;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        // The library blocks until it has a report; ReleaseUserActionWait,
        // ServerReleaseEventWait and the other operations must get the shared.mutex
        // meanwhile. From the unlock on nothing of this object is read: at
        // exit it may be destroyed while the library still blocks.
        const std::string key = shared.clientKey;
        // The whole table is copied, because ResetState on another thread may clear entryPoints
        // once the mutex is free. The key is copied for the same reason, and both copies live
        // until the call has returned.
        const EntryPoints fn = entryPoints;
        lock.unlock();
        // The call gets its function table and key as arguments. A callable passed here must use
        // those and its caller's own parameters, never entryPoints or shared.
        status = call(fn, key.c_str());
        logOutcome(where, Lines::InfoOkErrorNok, status);
    });
    return returnCode(C_LegacyStatus::convertServerReturnCode(status));
}

// Reads the settings, loads both libraries, then resolves the symbols. Each stage has its own
// guard, so a failed stage is reported and the method decides afterwards whether to go on. Only
// the complete sequence sets engineInitialised.
void C_ORVIKImpl::Initialise()
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    C_Guard::run(QVZ_HERE("C_ORVIKImpl::Initialise"), failurePrefixes("ZIZUdad config failure "), [&] {
        // The new configuration starts with one reference, which the AutoPtr takes over and
        // releases at the end of the block. A file that cannot be opened throws here, before any
        // setting is read, so even the defaults below are not applied.
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> settings(
            new Poco::Util::IniFileConfiguration(C_ModulePaths::settingsPath("QVZIZUdad.ini")));
        // A default applies only when the key is absent; a key that is present but blank gives an
        // empty text. Poco also expands references of the form ${name} inside a value that comes
        // from the file, which matters for a password containing such characters.
        shared.clientKey = settings->getString("MMI.Key", "Key");
        shared.clientPort = settings->getString("MMI.ClientPort", "8099");
        shared.serverPort = settings->getString("MMI.ServerPort", "8085");
        shared.clientAddress = settings->getString("MMI.ClientAddress", "127.0.0.1");
        shared.serverAddress = settings->getString("MMI.ServerAddress", "127.0.0.1");
        shared.clientLibraryName = settings->getString("MMI.LibClient", "libORVIKclient.so");
        shared.serverLibraryName = settings->getString("MMI.LibServer", "libPelorusServer.so");
        shared.clientLogin = settings->getString("MMI.Login", "log");
        shared.clientPassword = settings->getString("MMI.Password", kDefaultPassword);
    });

    clientLibrary.reset(new Poco::SharedLibrary);
    serverLibrary.reset(new Poco::SharedLibrary);
    // Both loads are tried even if the first fails, so that one start reports every library that
    // is missing.
    loadLibrary(*clientLibrary, shared.clientLibraryName, "Load Client Library Manual failure: ",
                "Load Client Library Auto failure: ");
    loadLibrary(*serverLibrary, shared.serverLibraryName, "Load Server Library failure: ",
                "Load Server Library Auto failure: ");
    // One library alone is of no use, since Connect needs both. The method leaves without setting
    // engineInitialised; a library that did load stays loaded until Uninitialise.
    if (!clientLibrary->isLoaded() || !serverLibrary->isLoaded())
        return;

    // The flag is set after the last lookup, so no operation can pass its check with a half-filled
    // table. If a lookup throws, ResetState discards the entries already found, together with the
    // settings.
    if (C_Guard::run(QVZ_HERE("C_ORVIKImpl::Initialise"), kSymbolFailure, [&] { resolveEntryPoints(); }))
        shared.engineInitialised = true;
    else
        ResetState();
}

// First beside libQVZIZUdad.so (or where a path names it), then by the bare
// name through the system's search order.
void C_ORVIKImpl::loadLibrary(Poco::SharedLibrary& library, const std::string& name, const char* manualFailure,
                              const char* autoFailure)
{
    // The system loader takes an empty name for the host program itself; a
    // missing MMI.LibClient/LibServer must fail like any missing library.
    const auto load = [&](const std::string& path) {
        if (name.empty())
            throw Poco::LibraryLoadException("empty library name");
        // SHLIB_LOCAL keeps the library's symbols out of the global scope, so that equal names in
        // the two libraries or in the host do not bind to each other. The exported functions are
        // therefore reached through explicit lookup.
        library.load(path, Poco::SharedLibrary::SHLIB_LOCAL);
    };
    C_Guard::run(QVZ_HERE("C_ORVIKImpl::Initialise"), failurePrefixes(manualFailure),
                 [&] { load(C_ModulePaths::absolutePath(name)); });
    // The second attempt depends on isLoaded and not on the guard's result. Calling load on a
    // library that is already loaded would throw in Poco.
    if (!library.isLoaded())
        C_Guard::run(QVZ_HERE("C_ORVIKImpl::Initialise"), failurePrefixes(autoFailure), [&] { load(name); });
}

// Fills the table in one go. Each function is looked up by its exact exported name, and in the
// library that owns it. An entry point added to EntryPoints needs its line here too, or it stays
// as ResetState left it and must not be called.
void C_ORVIKImpl::resolveEntryPoints()
{
    Poco::SharedLibrary& client = *clientLibrary;
    Poco::SharedLibrary& server = *serverLibrary;
    EntryPoints& fn = entryPoints;
    C_PluginLibrary::resolve(client, "ORVIKclientConnectEx", fn.ORVIKclientConnectEx);
    C_PluginLibrary::resolve(client, "ORVIKclientDisconnect", fn.ORVIKclientDisconnect);
    C_PluginLibrary::resolve(client, "ORVIKclientCreateApplication", fn.ORVIKclientCreateApplication);
    C_PluginLibrary::resolve(client, "ORVIKclientCreateAppWithTitle", fn.ORVIKclientCreateAppWithTitle);
    C_PluginLibrary::resolve(client, "ORVIKclientDestroyApplication", fn.ORVIKclientDestroyApplication);
    C_PluginLibrary::resolve(client, "ORVIKclientSetAppTitle", fn.ORVIKclientSetAppTitle);
    C_PluginLibrary::resolve(client, "ORVIKclientCreateWindow", fn.ORVIKclientCreateWindow);
    C_PluginLibrary::resolve(client, "ORVIKclientDestroyWindow", fn.ORVIKclientDestroyWindow);
    C_PluginLibrary::resolve(client, "ORVIKclientBuildScreen", fn.ORVIKclientBuildScreen);
    C_PluginLibrary::resolve(client, "ORVIKclientShowWindow", fn.ORVIKclientShowWindow);
    C_PluginLibrary::resolve(client, "ORVIKclientSetWndTitle", fn.ORVIKclientSetWndTitle);
    C_PluginLibrary::resolve(client, "ORVIKclientAddListener", fn.ORVIKclientAddListener);
    C_PluginLibrary::resolve(client, "ORVIKclientAddListenerEx", fn.ORVIKclientAddListenerEx);
    C_PluginLibrary::resolve(client, "ORVIKclientRemoveListener", fn.ORVIKclientRemoveListener);
    C_PluginLibrary::resolve(client, "ORVIKclientSetEvent", fn.ORVIKclientSetEvent);
    C_PluginLibrary::resolve(client, "ORVIKclientClearScreen", fn.ORVIKclientClearScreen);
    C_PluginLibrary::resolve(client, "ORVIKclientShowMsg", fn.ORVIKclientShowMsg);
    C_PluginLibrary::resolve(client, "ORVIKclientUpdateScreenItems", fn.ORVIKclientUpdateScreenItems);
    C_PluginLibrary::resolve(client, "ORVIKclientAddScreenItems", fn.ORVIKclientAddScreenItems);
    C_PluginLibrary::resolve(client, "ORVIKclientSetItem", fn.ORVIKclientSetItem);
    C_PluginLibrary::resolve(client, "ORVIKclientSelectItem", fn.ORVIKclientSelectItem);
    C_PluginLibrary::resolve(client, "ORVIKclientGetItemInfo", fn.ORVIKclientGetItemInfo);
    C_PluginLibrary::resolve(client, "ORVIKclientResetItem", fn.ORVIKclientResetItem);
    C_PluginLibrary::resolve(client, "ORVIKclientDelScreenItem", fn.ORVIKclientDelScreenItem);
    C_PluginLibrary::resolve(client, "ORVIKclientChangeLanguage", fn.ORVIKclientChangeLanguage);
    C_PluginLibrary::resolve(client, "ORVIKclientOpenDoc", fn.ORVIKclientOpenDoc);
    C_PluginLibrary::resolve(client, "ORVIKclientCloseDoc", fn.ORVIKclientCloseDoc);
    C_PluginLibrary::resolve(client, "ORVIKclientGetApplicationFocus", fn.ORVIKclientGetApplicationFocus);
    C_PluginLibrary::resolve(server, "PLserverConnect", fn.PLserverConnect);
    C_PluginLibrary::resolve(server, "PLserverDisconnect", fn.PLserverDisconnect);
    C_PluginLibrary::resolve(server, "PLserverWaitForUserAction", fn.PLserverWaitForUserAction);
    C_PluginLibrary::resolve(server, "PLserverGetLastUserAction", fn.PLserverGetLastUserAction);
    C_PluginLibrary::resolve(server, "PLserverClearUserActions", fn.PLserverClearUserActions);
    C_PluginLibrary::resolve(server, "PLserverReleaseUserActionWait", fn.PLserverReleaseUserActionWait);
    C_PluginLibrary::resolve(server, "PLserverWaitForEvent", fn.PLserverWaitForEvent);
    C_PluginLibrary::resolve(server, "PLserverGetLastEvent", fn.PLserverGetLastEvent);
    C_PluginLibrary::resolve(server, "PLserverClearEvents", fn.PLserverClearEvents);
    C_PluginLibrary::resolve(server, "PLserverReleaseEventWait", fn.PLserverReleaseEventWait);
}

// The reverse of Initialise, run under the mutex. A thread blocked in forwardWait does not hold
// the mutex, so this can run while such a call is still inside the server library.
void C_ORVIKImpl::Uninitialise()
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    // The table is cleared before the libraries go, so that no entry point is kept for code that
    // has been unmapped.
    ResetState();
    // At exit a host thread may still be inside a library (a wait nobody
    // releases any more): unmapping its code would crash it. The process's
    // end releases the libraries; a dlclose that unloads ours unloads them.
    const bool unload = !qvz::platform::processExiting();
    // Handles a library that was never created (null) and one that failed to load alike. An
    // exception from unload is caught by the guard, so the object is still destroyed and the
    // second library still gets its turn.
    const auto release = [unload](std::unique_ptr<Poco::SharedLibrary>& library, const char* failure) {
        if (library && unload)
            C_Guard::run(QVZ_HERE("C_ORVIKImpl::Uninitialise"), failurePrefixes(failure),
                         [&] { library->unload(); });
        // Destroying the object leaves the library loaded.
        library.reset();
    };
    release(clientLibrary, "ZIZUdad client unload failure: ");
    release(serverLibrary, "ZIZUdad server unload failure: ");
}

// Puts the shared state and the function table back to their starting values together, so that the
// flags never describe a table that has gone. It locks for itself; Uninitialise calls it with the
// mutex already held, which the recursive mutex allows.
void C_ORVIKImpl::ResetState()
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    shared.reset();
    entryPoints = EntryPoints();
}

// Builds the "host:port" text that listeners are registered with, from the same clientPort setting
// that Connect gives to the server library. It returns a temporary, so its c_str() may be used
// only within the expression that makes the library call.
std::string C_ORVIKImpl::listenerAddress() const
{
    return shared.clientAddress + ":" + shared.clientPort;
}

// Starts the server library on the client port, then connects the client library to the MMI
// server. Two values are kept: result is the code for the host, status the last raw answer of the
// client library. Early exits set result and return from the guarded block only, so the method
// still leaves through its last line.
int C_ORVIKImpl::Connect()
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    // 1 is the libraries' value for done, but among the return codes done is 0. An exception
    // before the client library has answered therefore returns 1 and does not read as success.
    int status = 1;
    C_ResultCode result = C_ResultCode::Failed;
    const bool completed = C_Guard::run(QVZ_HERE("C_ORVIKImpl::Connect"), C_Guard::backEnd, [&] {
        if (!shared.engineInitialised)
        {
            QVZ_LOG_WARN("C_ORVIKImpl::Connect", "COM_ENGINE_SOAP_NOT_INITIALISED");
            result = C_ResultCode::NotInitialised;
            return;
        }
        if (shared.engineConnected)
        {
            QVZ_LOG_WARN("C_ORVIKImpl::Connect", "COM_ENGINE_SOAP_ALREADY_CONNECTED");
            result = C_ResultCode::AlreadyConnected;
            return;
        }
        // The leading decimal digits: "80x" listens on port 80. Without any,
        // there is no port to give the server library.
        int port = 0;
        std::istringstream portText(shared.clientPort);
        // The extraction skips leading blanks and also fails for a number that does not fit an
        // int, such as 99999999999, which then ends in ServerNotStarted as well.
        if (!(portText >> port))
        {
            QVZ_LOG_ERROR("C_ORVIKImpl::Connect", "Invalid client port : " << shared.clientPort);
            result = C_ResultCode::ServerNotStarted;
            return;
        }
        // The server library comes first: the listener addresses registered later name this port,
        // and without it the client connection is not attempted.
        if (entryPoints.PLserverConnect(shared.clientKey.c_str(), port) != 1)
        {
            QVZ_LOG_WARN("C_ORVIKImpl::Connect", "COM_ENGINE_SOAP_START_SERVER_ERROR");
            result = C_ResultCode::ServerNotStarted;
            return;
        }
        IdBuffer handle;
        status = entryPoints.ORVIKclientConnectEx((shared.serverAddress + ":" + shared.serverPort).c_str(), shared.clientLogin.c_str(),
                                                  shared.clientPassword.c_str(), handle.data());
        // The handle is copied out of the local buffer because the client entry points called
        // later, ORVIKclientDisconnect among them, identify the connection by it. The server entry
        // points use clientKey instead.
        shared.clientHandle = handle.text();
        if (status == 1)
        {
            // The application records are cleared before the connection counts as open, so
            // reference counts from an earlier connection cannot make a first creation look like a
            // repeated one.
            shared.clearApplications();
            shared.engineConnected = true;
            QVZ_LOG_DEBUG("C_ORVIKImpl::Connect", "SUCCES de connexion");
        }
        result = C_LegacyStatus::convertClientReturnCode(status);
    });
    // After an exception: the status held, unconverted.
    return completed ? returnCode(result) : status;
}

// Ends the client side first, then the server side. Each library's status is converted by its own
// function, and the first one that is not 1 ends the sequence. The application records and
// engineConnected are cleared only after both have answered 1.
int C_ORVIKImpl::Disconnect()
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    int status = 1;
    C_ResultCode result = C_ResultCode::Failed;
    const bool completed = C_Guard::run(QVZ_HERE("C_ORVIKImpl::Disconnect"), C_Guard::backEnd, [&] {
        QVZ_LOG_DEBUG("C_ORVIKImpl::Disconnect", "Disconnecting");
        if (!shared.engineInitialised)
        {
            QVZ_LOG_WARN("C_ORVIKImpl::Disconnect", "COM_ENGINE_SOAP_NOT_INITIALISED");
            result = C_ResultCode::NotInitialised;
            return;
        }
        if (!shared.engineConnected)
        {
            QVZ_LOG_WARN("C_ORVIKImpl::Disconnect", "SOAP_NOT_CONNECTED");
            result = C_ResultCode::Failed;
            return;
        }
        status = entryPoints.ORVIKclientDisconnect(shared.clientHandle.c_str());
        if (status != 1)
        {
            result = C_LegacyStatus::convertClientReturnCode(status);
            return;
        }
        // The client side is gone even if the server library refuses.
        status = entryPoints.PLserverDisconnect(shared.clientKey.c_str());
        if (status != 1)
        {
            result = C_LegacyStatus::convertServerReturnCode(status);
            return;
        }
        shared.clearApplications();
        shared.engineConnected = false;
        // The literal is split after \xe9 because a hexadecimal escape takes in every hex digit
        // that follows: joined, the "c" of "connexion" would become part of the escape.
        QVZ_LOG_DEBUG("C_ORVIKImpl::Disconnect", "SUCCES de d\xe9" "connexion");
        result = C_ResultCode::Ok;
    });
    // After an exception: the status held, unconverted.
    return completed ? returnCode(result) : status;
}

// Registers for the events of a whole application: window -1 and no item or event type, where
// ClientAddListenerOnItem passes real ones. It returns the library's raw status (1 for done), not
// a return code, and neither locks nor checks the state; its callers must have done both.
int C_ORVIKImpl::addApplicationListener(const char* appName, char* listenerId)
{
    return entryPoints.ORVIKclientAddListenerEx(shared.clientHandle.c_str(), 1, 0, listenerAddress().c_str(), 0, appName,
                                                -1, 0, kApplicationListener, 0, nullptr, nullptr, listenerId);
}

// Creates the application in the library on the first call for a name and only counts later calls.
// Two calls for "A" give refCount 2 with one library creation; "A" then needs two calls of
// ClientDestroyApplication before the library destroys it. The title of a later call is not used.
int C_ORVIKImpl::ClientCreateApplicationWithTitle(const char* appName, const char* title)
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    if (!shared.engineInitialised)
        return returnCode(C_ResultCode::NotInitialised);
    if (!shared.engineConnected)
        return returnCode(C_ResultCode::Failed);
    int status = 207;
    C_Guard::run(QVZ_HERE("C_ORVIKImpl::ClientCreateApplicationWithTitle"), C_Guard::backEnd, [&] {
        C_ApplicationSession& session = shared.session(appName);
        // Runs once for a session record, the first time it is counted here. ClientCreateWindow
        // and ClientAddListenerOnApplication also ask for the record, so it may exist already; a
        // window id noted before this point is dropped, whereas later calls keep it.
        if (!std::exchange(session.counted, true))
            session.lastMainWindowId = -1;
        int& count = session.refCount;
        if (count == 0)
        {
            status = entryPoints.ORVIKclientCreateAppWithTitle(shared.clientHandle.c_str(), appName, title);
            if (status == 1)
            {
                IdBuffer listenerId;
                // The listener's status replaces that of the creation, so the application counts
                // as created only if both succeed. Otherwise refCount stays 0 and the next call
                // asks the library to create it again.
                status = addApplicationListener(appName, listenerId.data());
                session.listenerId = listenerId.text();
            }
        }
        else
        {
            status = 1;
        }
        // Both counters move together and only on success. applicationCount adds up the successful
        // creations of all names, repeated ones included: two for "A" and one for "B" make 3.
        if (status == 1)
        {
            ++shared.applicationCount;
            ++count;
        }
    });
    return returnCode(C_LegacyStatus::convertClientReturnCode(status));
}

// Undoes one creation. While other creations remain, only the counters go down; the last one
// removes the application's own listener and the recorded ones, then destroys the application in
// the library.
int C_ORVIKImpl::ClientDestroyApplication(const char* appName)
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    if (!shared.engineInitialised)
        return returnCode(C_ResultCode::NotInitialised);
    if (!shared.engineConnected)
        return returnCode(C_ResultCode::Failed);
    int status = 207;
    C_Guard::run(QVZ_HERE("C_ORVIKImpl::ClientDestroyApplication"), C_Guard::backEnd, [&] {
        C_ApplicationSession* session = shared.findSession(appName);
        // An unknown name, or one already destroyed as often as it was created, never reaches the
        // library. The status stays 207 and is converted like a client error.
        if (session == nullptr || session->refCount <= 0)
            return;
        int& count = session->refCount;
        // The count is compared before it is lowered, so a failed destruction leaves it at 1 and
        // the call can be repeated.
        if (count == 1)
        {
            // Return codes of the removals (0 each when done) OR-ed with the
            // library's status (1 when done): 1 when everything went.
            status = ClientRemoveListener(session->listenerId.c_str());
            // With two listeners removed and the application destroyed, the result is 0 | 0 | 1 =
            // 1. A removal that returned, say, 2 would make it 3, which is not taken as done, so
            // the counters below stay.
            for (const std::string& id : session->listeners)
                status |= ClientRemoveListener(id.c_str());
            // The list is emptied whatever the removals returned, so a repeated call does not try
            // these ids again; only the application's own listener id is kept.
            session->listeners.clear();
            const int destroyed = entryPoints.ORVIKclientDestroyApplication(shared.clientHandle.c_str(), appName);
            status |= destroyed;
            // A failed removal (1) would turn the library's refusal (0) into
            // 1, a destruction reported done; the library's status stands.
            if (destroyed != 1 && status == 1)
                status = destroyed;
        }
        else
        {
            status = 1;
        }
        if (status == 1)
        {
            --count;
            // The total is guarded separately from refCount, so it cannot fall below zero.
            if (shared.applicationCount > 0)
                --shared.applicationCount;
        }
    });
    return returnCode(C_LegacyStatus::convertClientReturnCode(status));
}

int C_ORVIKImpl::ClientSetApplicationTitle(const char* appName, const char* title)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientSetApplicationTitle"), Side::Client, Lines::InfoOkErrorNok,
                   [&] { return entryPoints.ORVIKclientSetAppTitle(shared.clientHandle.c_str(), appName, title); });
}

// InfoOk means that a refusal by the library writes no line here; the caller learns of it from the
// return code alone. A null focus is refused before the call.
int C_ORVIKImpl::ClientGetApplicationFocus(const char* appName, bool* focus)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientGetApplicationFocus"), Side::Client, Lines::InfoOk, {focus},
                   [&] { return entryPoints.ORVIKclientGetApplicationFocus(shared.clientHandle.c_str(), appName, focus); });
}

// The same two state checks as in forward, but each closed state is logged as a warning. The
// caller must hold the mutex. Ok is 0, so callers can test the result directly and return any
// other value as it is.
int C_ORVIKImpl::warnedGate(const C_LogLocation& where) const
{
    if (!shared.engineInitialised)
    {
        QVZ_LOG_AT_LOCATION(Warn, where, "COM_ENGINE_SOAP_NOT_INITIALISED");
        return returnCode(C_ResultCode::NotInitialised);
    }
    if (!shared.engineConnected)
    {
        QVZ_LOG_AT_LOCATION(Warn, where, "SOAP_NOT_CONNECTED");
        return returnCode(C_ResultCode::Failed);
    }
    return returnCode(C_ResultCode::Ok);
}

// Registers an application listener and gives its id to the caller. The id is not recorded in the
// session, so ClientDestroyApplication does not remove it; the caller does that with
// ClientRemoveListener.
int C_ORVIKImpl::ClientAddListenerOnApplicationEx(const char* appName, char* listenerId)
{
    const C_LogLocation where = QVZ_HERE("C_ORVIKImpl::ClientAddListenerOnApplicationEx");
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    if (const int closed = warnedGate(where))
        return closed;
    if (refusesNullOutput(where, {listenerId}))
        return returnCode(C_ResultCode::BufferTooSmall);
    int status = 207;
    C_Guard::run(where, C_Guard::backEnd, [&] { status = addApplicationListener(appName, listenerId); });
    return returnCode(C_LegacyStatus::convertClientReturnCode(status));
}

// For hosts that do not want the id: it is kept in the session's list, and the last
// ClientDestroyApplication removes the listener. The session record is touched only after success,
// so a refused registration leaves no entry behind.
int C_ORVIKImpl::ClientAddListenerOnApplication(const char* appName)
{
    const C_LogLocation where = QVZ_HERE("C_ORVIKImpl::ClientAddListenerOnApplication");
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    if (const int closed = warnedGate(where))
        return closed;
    int result = returnCode(C_ResultCode::Failed);
    C_Guard::run(where, C_Guard::backEnd, [&] {
        IdBuffer listenerId;
        // The inner call locks and checks again, which the recursive mutex permits, and already
        // returns a converted code. It is therefore compared with Ok, not with the library's 1.
        result = ClientAddListenerOnApplicationEx(appName, listenerId.data());
        if (result == returnCode(C_ResultCode::Ok))
            shared.session(appName).listeners.push_back(listenerId.text());
    });
    return result;
}

// Uses the same entry point as the application listeners; here the item name takes the place of
// the application name, and the window, item type and event type narrow the registration. The id
// goes to the caller only.
int C_ORVIKImpl::ClientAddListenerOnItem(const char* appName, int windowId, const char* itemName,
                                         const char* itemType, const char* eventType, char* listenerId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientAddListenerOnItem"), Side::Client, Lines::InfoOk, {listenerId}, [&] {
        return entryPoints.ORVIKclientAddListenerEx(shared.clientHandle.c_str(), 1, 0, listenerAddress().c_str(), 0,
                                                    itemName, windowId, 0, kItemListener, 0, itemType, eventType,
                                                    listenerId);
    });
}

int C_ORVIKImpl::ClientRemoveListener(const char* listenerId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientRemoveListener"), Side::Client, Lines::InfoOk,
                   [&] { return entryPoints.ORVIKclientRemoveListener(shared.clientHandle.c_str(), listenerId); });
}

// Returns a window id, not a return code, and checks neither initialisation nor connection. The id
// is the one ClientCreateWindow noted for a window of style 0; -1 means that the name has no
// session or that no such window is noted.
int C_ORVIKImpl::ClientGetLastCreatedWindowId(const char* appName)
{
    std::lock_guard<std::recursive_mutex> lock(shared.mutex);
    int windowId = -1;
    C_Guard::run(QVZ_HERE("C_ORVIKImpl::ClientGetLastCreatedWindowId"), C_Guard::backEnd, [&] {
        if (const C_ApplicationSession* session = shared.findSession(appName))
            windowId = session->lastMainWindowId;
    });
    return windowId;
}

int C_ORVIKImpl::ClientCreateWindow(const char* appName, int* windowId, int windowStyle)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientCreateWindow"), Side::Client, Lines::DebugOkErrorNok, [&] {
        // Checked inside the call and not through the outputs list, so a null pointer gives the
        // converted 207 and an Error line instead of BufferTooSmall and a warning.
        if (windowId == nullptr)
            return 207;
        const int status = entryPoints.ORVIKclientCreateWindow(shared.clientHandle.c_str(), appName, windowStyle, windowId);
        // Style 0 is the application's standard window.
        if (status == 1 && windowStyle == 0)
            shared.session(appName).lastMainWindowId = *windowId;
        return status;
    });
}

// Only the library is told. The id that ClientGetLastCreatedWindowId returns is not changed, even
// if it is this window's.
int C_ORVIKImpl::ClientDestroyWindow(const char* appName, int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientDestroyWindow"), Side::Client, Lines::DebugOkErrorNok,
                   [&] { return entryPoints.ORVIKclientDestroyWindow(shared.clientHandle.c_str(), appName, windowId); });
}

// Like the other screen operations, it takes the window id last where the library expects it right
// after the application name.
int C_ORVIKImpl::ClientBuildScreen(const char* appName, const char* screenDescription, int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientBuildScreen"), Side::Client, Lines::DebugOkErrorNok, [&] {
        return entryPoints.ORVIKclientBuildScreen(shared.clientHandle.c_str(), appName, windowId, screenDescription);
    });
}

int C_ORVIKImpl::ClientShowWindow(const char* appName, bool visible, int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientShowWindow"), Side::Client, Lines::DebugOkErrorNok,
                   [&] { return entryPoints.ORVIKclientShowWindow(shared.clientHandle.c_str(), appName, windowId, visible); });
}

int C_ORVIKImpl::ClientSetWindowTitle(const char* appName, int windowId, const char* title)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientSetWindowTitle"), Side::Client, Lines::DebugOkErrorNok,
                   [&] { return entryPoints.ORVIKclientSetWndTitle(shared.clientHandle.c_str(), appName, windowId, title); });
}

int C_ORVIKImpl::ClientSetEvent(const char* appName, int windowId, const char* typeName, const char* itemName)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientSetEvent"), Side::Client, Lines::DebugOkErrorNok, [&] {
        return entryPoints.ORVIKclientSetEvent(shared.clientHandle.c_str(), appName, windowId, typeName, itemName);
    });
}

int C_ORVIKImpl::ClientClearScreen(const char* appName, int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientClearScreen"), Side::Client, Lines::DebugOkErrorNok,
                   [&] { return entryPoints.ORVIKclientClearScreen(shared.clientHandle.c_str(), appName, windowId); });
}

int C_ORVIKImpl::ClientShowMsg(const char* appName, const char* title, const char* message)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientShowMsg"), Side::Client, Lines::DebugOkErrorNok,
                   [&] { return entryPoints.ORVIKclientShowMsg(shared.clientHandle.c_str(), appName, title, message); });
}

int C_ORVIKImpl::ClientUpdateScreenItems(const char* appName, const char* itemsDescription, int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientUpdateScreenItems"), Side::Client, Lines::DebugOkErrorNok, [&] {
        return entryPoints.ORVIKclientUpdateScreenItems(shared.clientHandle.c_str(), appName, windowId, itemsDescription);
    });
}

int C_ORVIKImpl::ClientAddScreenItems(const char* appName, const char* itemsDescription, const char* containerName,
                                      int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientAddScreenItems"), Side::Client, Lines::DebugOkErrorNok, [&] {
        return entryPoints.ORVIKclientAddScreenItems(shared.clientHandle.c_str(), appName, windowId, itemsDescription,
                                                     containerName);
    });
}

int C_ORVIKImpl::ClientSetItem(const char* appName, const char* itemDescription, const char* containerName,
                               int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientSetItem"), Side::Client, Lines::DebugOkErrorNok, [&] {
        return entryPoints.ORVIKclientSetItem(shared.clientHandle.c_str(), appName, windowId, itemDescription, containerName);
    });
}

int C_ORVIKImpl::ClientSelectItem(const char* appName, const char* itemName, bool selected, int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientSelectItem"), Side::Client, Lines::DebugOkErrorNok, [&] {
        return entryPoints.ORVIKclientSelectItem(shared.clientHandle.c_str(), appName, windowId, itemName, selected);
    });
}

// Both outputs are checked, the text buffer and its size, because the library gets both pointers.
// One null among them refuses the call with BufferTooSmall.
int C_ORVIKImpl::ClientGetItemInfo(const char* appName, const char* itemName, char* itemInfo, int windowId,
                                   unsigned int* itemInfoSize)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientGetItemInfo"), Side::Client, Lines::DebugOkErrorNok,
                   {itemInfo, itemInfoSize}, [&] {
                       return entryPoints.ORVIKclientGetItemInfo(shared.clientHandle.c_str(), appName, windowId, itemName,
                                                                 itemInfo, itemInfoSize);
                   });
}

int C_ORVIKImpl::ClientResetItem(const char* appName, const char* itemName, int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientResetItem"), Side::Client, Lines::DebugOkErrorNok,
                   [&] { return entryPoints.ORVIKclientResetItem(shared.clientHandle.c_str(), appName, windowId, itemName); });
}

int C_ORVIKImpl::ClientDelScreenItem(const char* appName, const char* itemName, int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientDelScreenItem"), Side::Client, Lines::DebugOkErrorNok,
                   [&] { return entryPoints.ORVIKclientDelScreenItem(shared.clientHandle.c_str(), appName, windowId, itemName); });
}

int C_ORVIKImpl::ClientChangeLanguage(const char* appName)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientChangeLanguage"), Side::Client, Lines::DebugOkErrorNok,
                   [&] { return entryPoints.ORVIKclientChangeLanguage(shared.clientHandle.c_str(), appName); });
}

// displayType and xmlProcessing are both plain ints and are passed on unchecked; swapping them
// would still compile.
int C_ORVIKImpl::ClientOpenDoc(const char* appName, const char* fileName, const char* repository, int displayType,
                               int xmlProcessing, char* documentId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientOpenDoc"), Side::Client, Lines::DebugOkErrorNok, {documentId}, [&] {
        return entryPoints.ORVIKclientOpenDoc(shared.clientHandle.c_str(), appName, fileName, repository, displayType,
                                              xmlProcessing, documentId);
    });
}

int C_ORVIKImpl::ClientCloseDoc(const char* appName, const char* documentId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ClientCloseDoc"), Side::Client, Lines::DebugOkErrorNok,
                   [&] { return entryPoints.ORVIKclientCloseDoc(shared.clientHandle.c_str(), appName, documentId); });
}

// Blocks without the mutex until the library returns. The lambda refers to this method's
// parameters, which live on the waiting thread's stack, so the host's itemName buffer must stay
// valid until then. ReleaseUserActionWait, called from another thread, can get the mutex
// meanwhile.
int C_ORVIKImpl::ServerWaitForUserAction(const char* appName, char* itemName, int windowId)
{
    return forwardWait(QVZ_HERE("C_ORVIKImpl::ServerWaitForUserAction"), {itemName},
                       [&](const EntryPoints& fn, const char* key) {
                           return fn.PLserverWaitForUserAction(key, appName, windowId, itemName);
                       });
}

// Asks for the last action without the wait of ServerWaitForUserAction, so it can go through
// forward and keep the mutex during the call.
int C_ORVIKImpl::ServerGetLastUserAction(const char* appName, char* itemName, int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ServerGetLastUserAction"), Side::Server, Lines::InfoOkErrorNok, {itemName},
                   [&] { return entryPoints.PLserverGetLastUserAction(shared.clientKey.c_str(), appName, windowId, itemName); });
}

int C_ORVIKImpl::ServerClearUserActions(const char* appName, int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ServerClearUserActions"), Side::Server, Lines::InfoOkErrorNok,
                   [&] { return entryPoints.PLserverClearUserActions(shared.clientKey.c_str(), appName, windowId); });
}

// Must come from a thread other than the waiting one, which is still inside the library. It gets
// through because forwardWait has released the mutex; a wait that kept it would block this call
// for good.
int C_ORVIKImpl::ReleaseUserActionWait(const char* appName, int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ReleaseUserActionWait"), Side::Server, Lines::InfoOkErrorNok,
                   [&] { return entryPoints.PLserverReleaseUserActionWait(shared.clientKey.c_str(), appName, windowId); });
}

int C_ORVIKImpl::ServerWaitForEvent(const char* appName, int windowId, char* itemName, char* objectType,
                                    char* eventType)
{
    return forwardWait(QVZ_HERE("C_ORVIKImpl::ServerWaitForEvent"), {itemName, objectType, eventType},
                       [&](const EntryPoints& fn, const char* key) {
                           // The entry point wants the address of a 64-bit value, for which the
                           // host interface has no parameter. The local takes it and is dropped
                           // when the call returns; it lies on the waiting thread's stack, so it
                           // does not depend on this object.
                           int64_t scratch = 0;
                           return fn.PLserverWaitForEvent(key, appName, windowId, &scratch, itemName, objectType,
                                                          eventType);
                       });
}

// Takes the same three output buffers as ServerWaitForEvent, and a null one among them refuses the
// call. It runs under the mutex with the current clientKey, so no copies of the state are needed.
int C_ORVIKImpl::ServerGetLastEvent(const char* appName, int windowId, char* itemName, char* objectType,
                                    char* eventType)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ServerGetLastEvent"), Side::Server, Lines::InfoOkErrorNok,
                   {itemName, objectType, eventType}, [&] {
                       int64_t scratch = 0;
                       return entryPoints.PLserverGetLastEvent(shared.clientKey.c_str(), appName, windowId, &scratch,
                                                               itemName, objectType, eventType);
                   });
}

int C_ORVIKImpl::ServerClearEvents(const char* appName, int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ServerClearEvents"), Side::Server, Lines::InfoOkErrorNok,
                   [&] { return entryPoints.PLserverClearEvents(shared.clientKey.c_str(), appName, windowId); });
}

// The counterpart of ReleaseUserActionWait for ServerWaitForEvent, with the same need to be called
// from another thread. It passes the normal state checks, so after a completed Disconnect it
// returns Failed without reaching the library.
int C_ORVIKImpl::ServerReleaseEventWait(const char* appName, int windowId)
{
    return forward(QVZ_HERE("C_ORVIKImpl::ServerReleaseEventWait"), Side::Server, Lines::InfoOkErrorNok,
                   [&] { return entryPoints.PLserverReleaseEventWait(shared.clientKey.c_str(), appName, windowId); });
}
