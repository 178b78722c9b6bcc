// What both back ends keep of the host's use of the MMI server: the gate's
// flags, the connection settings, the count of applications and one session
// per application, and the operations that depend on nothing else. Each back
// end composes one; `mutex` guards all of it, and an operation holds it for
// as long as it uses any of it, but for the gate's two flags: they are
// written under it and may be read without it, so that an operation that
// needs nothing else (isConnected, the report queues' reads and releases)
// never waits behind another thread's request. When the WebSocket back end
// serves applications in parallel, an operation holds it only to find its
// session and to count, and holds the session (`sharedSession`) for as long
// as it runs: a session cleared meanwhile goes once its last user is done.
#ifndef C_MANAGERREGISTRY_H
#define C_MANAGERREGISTRY_H

#include "C_ApplicationSession.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class C_ManagerRegistry
{
public:
    // The operations of the exported functions of the same names.
    int InitialiseServerData(std::string port, std::string address);
    int InitialiseClientData(std::string key, std::string port, std::string address);
    int isConnected();
    int ClientCreateLink(const char* appName, const char* item1, const char* item2, int windowId);
    int ClientGetApplicationCount();

    // The session of `app`, made when it has none.
    C_ApplicationSession& session(const std::string& app);
    std::shared_ptr<C_ApplicationSession> sharedSession(const std::string& app);
    // The session of `app`; null when it has none.
    C_ApplicationSession* findSession(const std::string& app);
    // The count and every session gone, as at Connect and Disconnect; a
    // session still in use is retired.
    void clearApplications();
    // Not initialised, not connected, no application.
    void reset();

    std::recursive_mutex mutex;
    std::atomic<bool> engineInitialised{false};
    bool clientDataInitialised = false;
    std::atomic<bool> engineConnected{false};
    int applicationCount = 0;
    std::string clientHandle;
    std::string clientKey;
    std::string clientPort;
    std::string serverPort;
    std::string clientAddress;
    std::string serverAddress;
    std::string clientLibraryName;
    std::string serverLibraryName;
    std::string clientLogin;
    std::string clientPassword;

private:
    std::map<std::string, std::shared_ptr<C_ApplicationSession>> sessions;
};

#endif
