#include "C_WebSocketClient.h"

#include "C_ConnectionHandler.h"
#include "C_Logger.h"
#include "C_ModulePaths.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>
#include <Poco/Timespan.h>
#include <Poco/Util/IniFileConfiguration.h>

#include <chrono>
#include <vector>

namespace
{

const char* const kSettingsFile = "QVZIZUdad.ini";
const char* const kAddressKey = "WebSocket.ServerAddress";
const char* const kPortKey = "WebSocket.WebsocketPort";
const int kDefaultPort = 62010;
const char* const kRegistrationPrefix = "QVZIZUdad_";
const char* const kUri = "/ws";

// Before the first handshake of the client's life.
const std::int32_t kMaxAttempts = 3;
const long kAttemptPauseMilliseconds = 500;
const long kFirstConnectionTimeoutSeconds = 10;

// DisconnectAll waits for the server's close answer in 5 polls of 200 ms.
const int kClosePolls = 5;
const std::chrono::milliseconds kClosePoll(200);

const char* const kPoolName = "QVZIZUdad_ThreadPool";
const int kPoolMinimum = 1;
const int kPoolMaximum = 16;
const int kPoolIdleSeconds = 60;

// A handler leaving the map (replaced or removed): stopped, and its waiting
// callers released, as its destruction would do; it is destroyed when its
// last user lets go of it.
void retire(C_ConnectionHandler& handler)
{
    if (handler.isConnected())
        handler.stop();
    handler.wakeUpAllNotificationQueues();
}

} // namespace

C_WebSocketClient& C_WebSocketClient::getInstance()
{
    static C_WebSocketClient instance(C_ModulePaths::absolutePath(kSettingsFile));
    return instance;
}

C_WebSocketClient::C_WebSocketClient(const std::string& settingsFile)
{
    try
    {
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> settings(new Poco::Util::IniFileConfiguration(settingsFile));
        serverAddress = settings->getString(kAddressKey, serverAddress);
        // Only the low 16 bits of the number are the port.
        port = static_cast<std::uint16_t>(settings->getInt(kPortKey, kDefaultPort));
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::C_WebSocketClient", "Config Exception: " << e.displayText());
    }
}

C_WebSocketClient::~C_WebSocketClient()
{
    try
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // A host that never disconnected: every receive loop ends before the
        // pool is deleted, or the deletion would wait for it.
        for (auto& entry : handlers)
            if (entry.second)
                retire(*entry.second);
        if (threadPool)
        {
            QVZ_LOG_ERROR("C_WebSocketClient::~C_WebSocketClient", "Before unwanted ThreadPool deletion");
            threadPool->joinAll();
            threadPool.reset();
            QVZ_LOG_ERROR("C_WebSocketClient::~C_WebSocketClient", "After unwanted ThreadPool deletion");
        }
    }
    catch (...)
    {
        C_ConnectionHandler::logCurrentException("C_WebSocketClient::~C_WebSocketClient", "Exception : ");
    }
}

void C_WebSocketClient::resetThreadPool()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    DisconnectAll();
    threadPool = std::make_unique<Poco::ThreadPool>(kPoolName, kPoolMinimum, kPoolMaximum, kPoolIdleSeconds);
}

bool C_WebSocketClient::webSocketConnect(const std::string& app)
{
    try
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (serverStopped)
            return false;
        return registerApplication(app);
    }
    catch (...)
    {
        C_ConnectionHandler::logCurrentException("C_WebSocketClient::webSocketConnect", "Exception: ");
    }
    return false;
}

bool C_WebSocketClient::registerApplication(const std::string& app)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (isWebSocketConnected(app))
        return true;
    if (serverStopped)
        return false;
    if (!firstConnectionDone && connectAttempts < kMaxAttempts)
    {
        bool result = false;
        Poco::Stopwatch watch;
        watch.start();
        while (!firstConnectionDone && connectAttempts < kMaxAttempts)
        {
            watch.restart();
            result = addConnectionHandler(app);
            const Poco::Timestamp::TimeDiff elapsed = watch.elapsed();
            ++connectAttempts;
            if (firstConnectionDone)
                break;
            QVZ_LOG_DEBUG("C_WebSocketClient::registerApplication",
                          "---> addConnectionHandler time is : " << elapsed << " for AppName : " << app);
            if (connectAttempts < kMaxAttempts)
                Poco::Thread::sleep(kAttemptPauseMilliseconds);
        }
        if (!firstConnectionDone && connectAttempts == kMaxAttempts)
            QVZ_LOG_ERROR("C_WebSocketClient::registerApplication", "---> Timeout Error !!! for AppName : " << app);
        return result;
    }
    if (firstConnectionDone)
        return addConnectionHandler(app);
    QVZ_LOG_ERROR("C_WebSocketClient::registerApplication",
                  "---> Not Connected because a Timeout Error for AppName : " << app);
    return false;
}

bool C_WebSocketClient::addConnectionHandler(const std::string& app)
{
    try
    {
        // The handshake request and the registration text are sends from the
        // caller's thread.
        const C_SigPipeBlock noSigPipe;
        Poco::Net::HTTPClientSession session(serverAddress, port);
        if (!firstConnectionDone)
            session.setTimeout(Poco::Timespan(kFirstConnectionTimeoutSeconds, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, kUri, Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        const Poco::Net::WebSocket webSocket(session, request, response);
        firstConnectionDone = true;

        const HandlerPtr handler = std::make_shared<C_ConnectionHandler>(webSocket, *this);
        if (!handler->start())
            return false;
        QVZ_LOG_DEBUG("C_WebSocketClient::addConnectionHandler", "Connection established for Application : " << app);
        HandlerPtr replaced;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            HandlerPtr& entry = handlers[app];
            replaced = std::move(entry);
            entry = handler;
        }
        if (replaced)
            retire(*replaced);
        // On this connection: a connection the server ended at once must not
        // make the registration open another one (and that one another).
        handler->sendData(kRegistrationPrefix + app);
        return true;
    }
    catch (const Poco::Net::WebSocketException& e)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::addConnectionHandler", "Poco WebSocketException : "
                                                                     << e.displayText() << " and error code is : "
                                                                     << e.code() << " for AppName : " << app);
    }
    catch (const Poco::Net::NetException& e)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::addConnectionHandler", "Poco NetException : "
                                                                     << e.displayText() << " and error code is : "
                                                                     << e.code() << " for AppName : " << app);
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::addConnectionHandler", "Poco Exception : "
                                                                     << e.displayText() << " and error code is : "
                                                                     << e.code() << " for AppName : " << app);
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::addConnectionHandler",
                      "Std Exception : " << e.what() << " for AppName : " << app);
    }
    catch (...)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::addConnectionHandler", "Unknown Exception for AppName : " << app);
    }
    return false;
}

bool C_WebSocketClient::isWebSocketConnected(const std::string& app)
{
    if (serverStopped)
        return false;
    const HandlerPtr handler = findHandler(app);
    return handler && handler->isConnected();
}

bool C_WebSocketClient::sendData(const std::string& text, const std::string& app)
{
    if (!webSocketConnect(app))
        return false;
    if (const HandlerPtr handler = findHandler(app))
        return handler->sendData(text);
    QVZ_LOG_WARN("C_WebSocketClient::sendData", "NULL Connection handler for Application : " << app);
    return false;
}

bool C_WebSocketClient::close(const std::string& app)
{
    if (!webSocketConnect(app))
        return false;
    return closeHandler(app, findHandler(app));
}

bool C_WebSocketClient::closeHandler(const std::string& app, const HandlerPtr& handler)
{
    if (!handler)
    {
        QVZ_LOG_WARN("C_WebSocketClient::close", "NULL Connection handler for Application : " << app);
        return false;
    }
    const bool sent = handler->close();
    if (sent)
        QVZ_LOG_INFO("C_WebSocketClient::close", "sendFrame Disconnect OK for Application : " << app);
    else
        QVZ_LOG_WARN("C_WebSocketClient::close", "sendFrame Disconnect NOK !!! for Application : " << app);
    return sent;
}

bool C_WebSocketClient::webSocketDisconnect(const std::string& app)
{
    try
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (serverStopped)
        {
            QVZ_LOG_WARN("C_WebSocketClient::webSocketDisconnect", "WebSocket Server is Stopped !!!");
            return false;
        }
        return unRegisterApplication(app);
    }
    catch (...)
    {
        C_ConnectionHandler::logCurrentException("C_WebSocketClient::webSocketDisconnect", "Exception: ");
    }
    return false;
}

bool C_WebSocketClient::unRegisterApplication(const std::string& app)
{
    try
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (!isWebSocketConnected(app))
        {
            QVZ_LOG_WARN("C_WebSocketClient::unRegisterApplication", "WebSocket is Not Connected !!! for AppName : "
                                                                         << app);
            return false;
        }
        if (const HandlerPtr handler = findHandler(app))
        {
            handler->stop();
            return true;
        }
        QVZ_LOG_INFO("C_WebSocketClient::unRegisterApplication", "Application already unRegistred for AppName : "
                                                                     << app);
    }
    catch (...)
    {
        C_ConnectionHandler::logCurrentException("C_WebSocketClient::unRegisterApplication", "Exception: ");
    }
    return false;
}

bool C_WebSocketClient::startConnection(Poco::Runnable& reactor)
{
    try
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (!threadPool)
            return false;
        threadPool->start(reactor);
        return true;
    }
    catch (const Poco::NoThreadAvailableException& e)
    {
        QVZ_LOG_FATAL("C_WebSocketClient::startConnection", "NoThreadAvailableException: " << e.displayText());
    }
    catch (...)
    {
        C_ConnectionHandler::logCurrentException("C_WebSocketClient::startConnection", "Exception: ");
    }
    return false;
}

bool C_WebSocketClient::DisconnectAll()
{
    bool result = true;
    std::unique_lock<std::recursive_mutex> lock(mutex, std::defer_lock);
    try
    {
        // Held throughout: no connection starts while the pool goes.
        lock.lock();
        if (!handlers.empty())
        {
            std::vector<std::string> names;
            for (const auto& entry : handlers)
                names.push_back(entry.first);
            for (const std::string& name : names)
            {
                if (isWebSocketConnected(name))
                {
                    // Closed on the handler found, never on a new connection
                    // opened because this one ended meanwhile.
                    const HandlerPtr handler = findHandler(name);
                    if (closeHandler(name, handler))
                    {
                        for (int polls = 0; polls < kClosePolls && isWebSocketConnected(name); ++polls)
                        {
                            // Ends early when the server's close frame arrives.
                            handler->waitUntilStopped(kClosePoll);
                            QVZ_LOG_DEBUG("C_WebSocketClient::DisconnectAll",
                                          " -----> Loop Sleep 200 ms for AppName : "
                                              << name << " is WebSocketConnected : "
                                              << (isWebSocketConnected(name) ? 1 : 0));
                        }
                    }
                    else
                    {
                        result = false;
                    }
                }
                QVZ_LOG_DEBUG("C_WebSocketClient::DisconnectAll", "Before wakeUpAllNotificationQueues");
                if (const HandlerPtr handler = findHandler(name))
                    handler->wakeUpAllNotificationQueues();
                QVZ_LOG_DEBUG("C_WebSocketClient::DisconnectAll", "After wakeUpAllNotificationQueues");
                webSocketDisconnect(name);
                QVZ_LOG_DEBUG("C_WebSocketClient::DisconnectAll", "After webSocketDisconnect for AppName : " << name);
            }
            stopAllThreads();
        }
    }
    catch (...)
    {
        C_ConnectionHandler::logCurrentException("C_WebSocketClient::DisconnectAll", "Exception: ");
        result = false;
        stopAllThreads();
    }
    try
    {
        if (!lock.owns_lock())
            lock.lock();
        if (threadPool)
        {
            QVZ_LOG_DEBUG("C_WebSocketClient::DisconnectAll", "Before ThreadPool deletion");
            stopHandlers();
            threadPool->joinAll();
            threadPool.reset();
            QVZ_LOG_DEBUG("C_WebSocketClient::DisconnectAll", "After ThreadPool deletion");
        }
    }
    catch (...)
    {
        C_ConnectionHandler::logCurrentException("C_WebSocketClient::DisconnectAll", "Exception: ");
        result = false;
    }
    return result;
}

void C_WebSocketClient::stopAllThreads()
{
    try
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        QVZ_LOG_DEBUG("C_WebSocketClient::stopAllThreads", "Begin stopAllThreads");
        QVZ_LOG_DEBUG("C_WebSocketClient::stopAllThreads", "Before joinAll ThreadPool");
        // Also the handlers that webSocketDisconnect refused to stop once the
        // server had stopped, and those whose server never answered the close
        // frame: the join would wait for their receive loops forever.
        stopHandlers();
        if (threadPool)
            threadPool->joinAll();
        QVZ_LOG_DEBUG("C_WebSocketClient::stopAllThreads", "After joinAll ThreadPool");
        if (!handlers.empty())
        {
            QVZ_LOG_DEBUG("C_WebSocketClient::stopAllThreads", "Before clear thread map");
            std::map<std::string, HandlerPtr> removed;
            removed.swap(handlers);
            for (auto& entry : removed)
                if (entry.second)
                    retire(*entry.second);
            removed.clear();
            QVZ_LOG_DEBUG("C_WebSocketClient::stopAllThreads", "After clear thread map");
        }
        QVZ_LOG_DEBUG("C_WebSocketClient::stopAllThreads", "End stopAllThreads");
    }
    catch (...)
    {
        C_ConnectionHandler::logCurrentException("C_WebSocketClient::stopAllThreads", "Exception: ");
    }
}

void C_WebSocketClient::stopHandlers()
{
    for (auto& entry : handlers)
        if (entry.second && entry.second->isConnected())
            entry.second->stop();
}

C_WebSocketClient::HandlerPtr C_WebSocketClient::findHandler(const std::string& app)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = handlers.find(app);
    return found != handlers.end() ? found->second : HandlerPtr();
}

C_WebSocketClient::HandlerPtr C_WebSocketClient::connectedHandler(const std::string& app)
{
    return webSocketConnect(app) ? findHandler(app) : HandlerPtr();
}

// --- Notifications -------------------------------------------------------------

template <class Result, class Call>
Result C_WebSocketClient::forward(const char* operation, const std::string& app, bool connect, Result none,
                                  Call&& call)
{
    try
    {
        if (const HandlerPtr handler = connect ? connectedHandler(app) : findHandler(app))
            return call(*handler);
    }
    catch (...)
    {
        C_ConnectionHandler::logCurrentException(operation, "Exception: ");
    }
    return none;
}

template <class Call>
void C_WebSocketClient::forward(const char* operation, const std::string& app, bool connect, Call&& call)
{
    forward(operation, app, connect, false,
            [&](C_ConnectionHandler& handler)
            {
                call(handler);
                return true;
            });
}

template <class Call>
Poco::Notification::Ptr C_WebSocketClient::waitFixed(const char* operation, const char* what, const std::string& app,
                                                     Call&& call)
{
    Poco::Notification::Ptr notification = forward(operation, app, true, Poco::Notification::Ptr(),
                                                   [&](C_ConnectionHandler& handler)
                                                   {
                                                       QVZ_LOG_DEBUG(operation, "wait " << what
                                                                                        << " Notification for AppId : "
                                                                                        << app << " ...");
                                                       return call(handler);
                                                   });
    if (notification)
        QVZ_LOG_DEBUG(operation, "wait " << what << " Notification is OK for AppId : " << app);
    else
        QVZ_LOG_ERROR(operation, "wait " << what << " Notification is NOK !!! for AppId : " << app);
    return notification;
}

Poco::Notification::Ptr C_WebSocketClient::waitItemInfoDequeueNotification(const std::string& app, long ms)
{
    return waitFixed("C_WebSocketClient::waitItemInfoDequeueNotification", "ItemInfo", app,
                     [&](C_ConnectionHandler& h) { return h.waitDequeueItemInfoNotification(ms); });
}

Poco::Notification::Ptr C_WebSocketClient::waitWindowIdDequeueNotification(const std::string& app, long ms)
{
    return waitFixed("C_WebSocketClient::waitWindowIdDequeueNotification", "WindowId", app,
                     [&](C_ConnectionHandler& h) { return h.waitDequeueWindowIdNotification(ms); });
}

Poco::Notification::Ptr C_WebSocketClient::waitCheckAppCreatedDequeueNotification(const std::string& app, long ms)
{
    return waitFixed("C_WebSocketClient::waitCheckAppCreatedDequeueNotification", "CheckAppCreated", app,
                     [&](C_ConnectionHandler& h) { return h.waitDequeueCheckAppCreatedNotification(ms); });
}

Poco::Notification::Ptr C_WebSocketClient::waitDocIdDequeueNotification(const std::string& app, long ms)
{
    return waitFixed("C_WebSocketClient::waitDocIdDequeueNotification", "DocId", app,
                     [&](C_ConnectionHandler& h) { return h.waitDequeueDocIdNotification(ms); });
}

Poco::Notification::Ptr C_WebSocketClient::waitLastWindowIdDequeueNotification(const std::string& app, long ms)
{
    return waitFixed("C_WebSocketClient::waitLastWindowIdDequeueNotification", "LastWindowId", app,
                     [&](C_ConnectionHandler& h) { return h.waitDequeueLastWindowIdNotification(ms); });
}

Poco::Notification::Ptr C_WebSocketClient::waitApplicationFocusDequeueNotification(const std::string& app, long ms)
{
    return waitFixed("C_WebSocketClient::waitApplicationFocusDequeueNotification", "ApplicationFocus", app,
                     [&](C_ConnectionHandler& h) { return h.waitDequeueApplicationFocusNotification(ms); });
}

Poco::Notification::Ptr C_WebSocketClient::waitUserActionDequeueNotification(const std::string& app,
                                                                             std::int32_t windowId)
{
    return forward("C_WebSocketClient::waitUserActionDequeueNotification", app, true, Poco::Notification::Ptr(),
                   [&](C_ConnectionHandler& h) { return h.waitDequeueUserActionNotification(app, windowId); });
}

Poco::Notification::Ptr C_WebSocketClient::waitEventDequeueNotification(const std::string& app, std::int32_t windowId)
{
    return forward("C_WebSocketClient::waitEventDequeueNotification", app, true, Poco::Notification::Ptr(),
                   [&](C_ConnectionHandler& h) { return h.waitDequeueEventNotification(app, windowId); });
}

Poco::Notification::Ptr C_WebSocketClient::waitAckNotification(const std::string& methodName, const std::string& app,
                                                               std::int32_t windowId, long ms)
{
    return forward("C_WebSocketClient::waitAckNotification", app, true, Poco::Notification::Ptr(),
                   [&](C_ConnectionHandler& h) { return h.waitDequeueAckNotification(methodName, app, windowId, ms); });
}

Poco::Notification::Ptr C_WebSocketClient::waitAckNotification(const std::string& methodName, const std::string& app,
                                                               long ms)
{
    return forward("C_WebSocketClient::waitAckNotification", app, true, Poco::Notification::Ptr(),
                   [&](C_ConnectionHandler& h) { return h.waitDequeueAckNotification(methodName, app, ms); });
}

void C_WebSocketClient::clearAppCreatedNotificationQueue(const std::string& app)
{
    forward("C_WebSocketClient::clearAppCreatedNotificationQueue", app, true,
            [](C_ConnectionHandler& h) { h.clearAppCreatedNotificationQueue(); });
}

void C_WebSocketClient::clearWindowIdNotificationQueue(const std::string& app)
{
    forward("C_WebSocketClient::clearWindowIdNotificationQueue", app, true,
            [](C_ConnectionHandler& h) { h.clearWindowIdNotificationQueue(); });
}

void C_WebSocketClient::clearLastWindowIdNotificationQueue(const std::string& app)
{
    forward("C_WebSocketClient::clearLastWindowIdNotificationQueue", app, true,
            [](C_ConnectionHandler& h) { h.clearLastWindowIdNotificationQueue(); });
}

void C_WebSocketClient::clearDocIdNotificationQueue(const std::string& app)
{
    forward("C_WebSocketClient::clearDocIdNotificationQueue", app, true,
            [](C_ConnectionHandler& h) { h.clearDocIdNotificationQueue(); });
}

void C_WebSocketClient::clearAppFocusNotificationQueue(const std::string& app)
{
    forward("C_WebSocketClient::clearAppFocusNotificationQueue", app, true,
            [](C_ConnectionHandler& h) { h.clearAppFocusNotificationQueue(); });
}

void C_WebSocketClient::clearUserActionsNotificationQueue(const std::string& app, std::int32_t windowId)
{
    forward("C_WebSocketClient::clearUserActionsNotificationQueue", app, true,
            [&](C_ConnectionHandler& h) { h.clearUserActionsNotificationQueue(app, windowId); });
}

int C_WebSocketClient::releaseWaitUserAction(const std::string& app, std::int32_t windowId)
{
    return forward("C_WebSocketClient::releaseWaitUserAction", app, false, kNoHandler,
                   [&](C_ConnectionHandler& h) { return h.releaseWaitUserAction(app, windowId); });
}

int C_WebSocketClient::clearUserActions(const std::string& app, std::int32_t windowId)
{
    return forward("C_WebSocketClient::clearUserActions", app, false, kNoHandler,
                   [&](C_ConnectionHandler& h) { return h.clearUserActions(app, windowId); });
}

int C_WebSocketClient::getLastUserAction(const std::string& app, std::int32_t windowId, char* itemName)
{
    return forward("C_WebSocketClient::getLastUserAction", app, false, kNoHandler,
                   [&](C_ConnectionHandler& h) { return h.getLastUserAction(app, windowId, itemName); });
}

void C_WebSocketClient::setLastUserActionRetrievedValue(const std::string& app, std::int32_t windowId,
                                                        const C_UserActionNotification& notification)
{
    forward("C_WebSocketClient::setLastUserActionRetrievedValue", app, false,
            [&](C_ConnectionHandler& h) { h.setLastUserActionRetrievedValue(app, windowId, notification); });
}

int C_WebSocketClient::releaseWaitEvent(const std::string& app, std::int32_t windowId)
{
    return forward("C_WebSocketClient::releaseWaitEvent", app, false, kNoHandler,
                   [&](C_ConnectionHandler& h) { return h.releaseWaitEvent(app, windowId); });
}

int C_WebSocketClient::clearEvents(const std::string& app, std::int32_t windowId)
{
    return forward("C_WebSocketClient::clearEvents", app, false, kNoHandler,
                   [&](C_ConnectionHandler& h) { return h.clearEvents(app, windowId); });
}

int C_WebSocketClient::getLastEvent(const std::string& app, std::int32_t windowId, char* itemName, char* eventType,
                                    char* objectType)
{
    return forward("C_WebSocketClient::getLastEvent", app, false, kNoHandler,
                   [&](C_ConnectionHandler& h)
                   { return h.getLastEvent(app, windowId, itemName, eventType, objectType); });
}

void C_WebSocketClient::setLastEventRetrievedValue(const std::string& app, std::int32_t windowId,
                                                   const C_EventNotification& notification)
{
    forward("C_WebSocketClient::setLastEventRetrievedValue", app, false,
            [&](C_ConnectionHandler& h) { h.setLastEventRetrievedValue(app, windowId, notification); });
}
