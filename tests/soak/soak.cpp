// Reliability soak: a host of 16 applications, four threads making requests of
// every kind and two waiting for user actions and events, against the fake
// MMI server in another process, which is stopped and restarted during the
// run, answers some requests late and sends malformed messages.
//
//     qvz_soak [--minutes M | --seconds S]      (default: 1 minute)
//
// Three phases, each in a child process with the library loaded afresh (its
// settings are read once, at load):
//   restart     server stops without "Disconnect", WebSocket.Reconnect Off
//   disconnect  server stops with "Disconnect", WebSocket.Reconnect On
//               (both log the library at DEBUG, to account for each report
//               dropped with its connection)
//   fixed       late fixed-queue answers (taken over by the next query of the
//               kind), two identical connect cycles for the memory check, and
//               user actions whose events stay unread
//   parallel    WebSocket.Concurrency=Applications, one request thread per
//               application, all sending at once, beside the two waiters;
//               each application's window ids must rise (an answer of
//               another application's never taken)
// It prints the figures and ends with one "soak ..." line; the exit code is 1
// when a check failed.
#include "FakeMmiServerProcess.h"
#include "HostSandbox.h"
#include "QVZIZUdad.h"

#include <Poco/File.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <malloc.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kApplications = 16;
// How much higher the second connect cycle may end than the first.
constexpr long kMemorySlackKb = 128;
constexpr int kRequestThreads = 4;
// With applications served in parallel: one request thread per application.
constexpr int kParallelRequestThreads = kApplications;
constexpr int kWaiterThreads = 2;
constexpr int kTimeoutSeconds = 1;      // CONFIG.NotificationTimeout
constexpr int kLateMs = 1500;           // past the time-out
// A late fixed-queue answer is held until its application asks that query
// again, so that the next query meets it; this long at the most.
constexpr int kHeldMs = 4000;
// A window creation waits for its id and its ACK; a destruction adds five
// 200 ms polls.
constexpr long kLongestCallMs = 2 * kTimeoutSeconds * 1000 + 1000;
// Calls queue behind one mutex without order: each may wait for every other
// host thread's longest call, then takes its own longest path.
constexpr long kMarginMs = 5000;
constexpr long kBoundMs = (kRequestThreads + kWaiterThreads - 1) * kLongestCallMs + kLongestCallMs + kMarginMs;
// Report windows: user actions, events, and the keys cleared and read back.
constexpr int kActionWindow = 1001;
constexpr int kEventWindow = 1002;
constexpr int kOwnKeyWindow = 1003;
// A run's restarts of each kind: a short run's, and a long run's whatever its
// length.
constexpr int kShortRunRestarts = 4;
constexpr int kLongRunRestarts = 10;
constexpr long kShortRunSeconds = 120;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

int countEntries(const char* dir)
{
    int n = 0;
    if (DIR* d = opendir(dir))
    {
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

int threadCount() { return countEntries("/proc/self/task"); }
int fdCount() { return countEntries("/proc/self/fd") - 1; }  // the listing's own

// Whether item information describes `item` (by name, in whichever form).
bool describes(const char* info, const std::string& item)
{
    return std::strstr(info, ("\"" + item + "\"").c_str()) != nullptr ||
           std::strstr(info, (">" + item + "<").c_str()) != nullptr ||
           std::strstr(info, ("'" + item + "'").c_str()) != nullptr;
}

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Changed only while no host thread runs: the memory cycles take names of
// their own, which no late answer of the phase before can have left created
// on the server (a creation the server answers 204 is not the library's to
// destroy).
std::string appPrefix = "SoakApp";
std::string appName(int i) { return appPrefix + std::to_string(i); }

// The library's exports, looked up once.
struct Api
{
    explicit Api(const qvztest::HostApi& loaded) : host(loaded) {}
    const qvztest::HostApi& host;
#define QVZ_SOAK_FN(NAME) decltype(&::NAME) NAME = QVZ_FN(host, NAME)
    QVZ_SOAK_FN(Connect);
    QVZ_SOAK_FN(Disconnect);
    QVZ_SOAK_FN(isConnected);
    QVZ_SOAK_FN(ClientCreateApplication);
    QVZ_SOAK_FN(ClientDestroyApplication);
    QVZ_SOAK_FN(ClientGetApplicationCount);
    QVZ_SOAK_FN(ClientSetApplicationTitle);
    QVZ_SOAK_FN(ClientGetApplicationFocus);
    QVZ_SOAK_FN(ClientAddListenerOnApplication);
    QVZ_SOAK_FN(ClientAddListenerOnApplicationEx);
    QVZ_SOAK_FN(ClientAddListenerOnItem);
    QVZ_SOAK_FN(ClientRemoveListener);
    QVZ_SOAK_FN(ClientCreateWindow);
    QVZ_SOAK_FN(ClientGetLastCreatedWindowId);
    QVZ_SOAK_FN(ClientDestroyWindow);
    QVZ_SOAK_FN(ClientBuildScreen);
    QVZ_SOAK_FN(ClientSetWindowTitle);
    QVZ_SOAK_FN(ClientSetEvent);
    QVZ_SOAK_FN(ClientClearScreen);
    QVZ_SOAK_FN(ClientShowWindow);
    QVZ_SOAK_FN(ClientUpdateScreenItems);
    QVZ_SOAK_FN(ClientAddScreenItems);
    QVZ_SOAK_FN(ClientSetItem);
    QVZ_SOAK_FN(ClientShowMsg);
    QVZ_SOAK_FN(ClientSelectItem);
    QVZ_SOAK_FN(ClientGetItemInfo);
    QVZ_SOAK_FN(ClientResetItem);
    QVZ_SOAK_FN(ClientDelScreenItem);
    QVZ_SOAK_FN(ClientOpenDoc);
    QVZ_SOAK_FN(ClientCloseDoc);
    QVZ_SOAK_FN(ClientChangeLanguage);
    QVZ_SOAK_FN(ServerWaitForUserAction);
    QVZ_SOAK_FN(ReleaseUserActionWait);
    QVZ_SOAK_FN(ServerGetLastUserAction);
    QVZ_SOAK_FN(ServerClearUserActions);
    QVZ_SOAK_FN(ServerWaitForEvent);
    QVZ_SOAK_FN(ServerReleaseEventWait);
    QVZ_SOAK_FN(ServerGetLastEvent);
    QVZ_SOAK_FN(ServerClearEvents);
#undef QVZ_SOAK_FN
};

// What one phase counts; recorded as key=value lines for the parent.
struct Figures
{
    std::mutex mutex;
    std::map<std::string, long long> values;
    std::vector<std::string> problems;

    void add(const std::string& key, long long n = 1)
    {
        std::lock_guard<std::mutex> lock(mutex);
        values[key] += n;
    }
    void atLeast(const std::string& key, long long n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        values[key] = std::max(values[key], n);
    }
    void problem(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (problems.size() < 50)
            problems.push_back(text);
        ++values["problems"];
    }
};

// The fake server's command line, shared by the host threads.
class Server
{
public:
    explicit Server(qvztest::FakeMmiServerProcess& program) : process(program) {}
    std::string command(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return process.command(line);
    }
    // Runs `line` with the lock held across `before` (the epoch's change).
    std::string commandAfter(const std::function<void()>& before, const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        before();
        return process.command(line);
    }
    std::mutex mutex;

private:
    qvztest::FakeMmiServerProcess& process;
};

struct PhaseOptions
{
    std::string name;
    long durationMs = 20000;
    int restarts = 0;
    bool withDisconnect = false;  // the server's "Disconnect" on each stop
    unsigned lateAckPercent = 1;
    unsigned lateFixedPercent = 0;
    unsigned malformedPercent = 1;
    bool cycles = false;          // the memory cycles of the fixed phase
    bool parallel = false;        // WebSocket.Concurrency=Applications, a request thread per application
    std::string debugLog = {};    // the library's DEBUG log, read to account for dropped reports
};

class Phase
{
public:
    Phase(const qvztest::HostApi& host, Server& fakeServer, const PhaseOptions& phaseOptions)
        : api(host), server(fakeServer), options(phaseOptions)
    {
    }

    void run(const qvztest::HostApi& host);

private:
    // One waiting thread's state: the report it asked for and not yet had.
    struct Waiter
    {
        std::mutex mutex;
        bool actions = true;
        int app = -1;           // the key of the outstanding report
        int window = 0;
        const char* kind = "";  // its item's prefix: "action" or "event"
        long seq = 0;           // 0: none outstanding
        long epoch = 0;         // the server's life it was pushed in
        Clock::time_point pushedAt;
        std::map<std::pair<int, int>, long> lastSeq;  // per key: the last report had
        // Event waiter: the user actions had, whose events it reads in turn.
        struct Had
        {
            int app;
            long seq;
            long epoch;
        };
        std::deque<Had> actionEvents;
    };
    // A report dropped with its connection, as the library would log it.
    struct Dropped
    {
        int app;
        int window;
        bool actionFamily;  // queued as a user action, else as an event
        std::string item;
    };

    bool connectAll();
    void requests(int thread, Clock::time_point end);
    void fixedQueries(int thread, Clock::time_point end);
    // Counts a take-over of its kind when an answer was meant for an earlier
    // query.
    void tookOver(const char* kind, bool earlier);
    // Item information names its item, so that an answer meant for another
    // one is never taken: a description of another item is a problem.
    void namesItsItem(int rc, const char* info, const std::string& item);
    std::vector<long> numbers(const std::string& app);
    void wait(Waiter& w, Clock::time_point end);
    void restarter(Clock::time_point end);
    void releaseStale(Waiter& w);
    void dropped(int app, int window, bool actionFamily, const std::string& item);
    // Every report the server pushed was had or dropped, and every dropped
    // one either never reached the library or was queued on a connection
    // that then ended.
    void reconcile(long long pushed);
    // Times a call and checks its code against those its failure may give.
    int timed(const char* what, const std::set<int>& allowed, const std::function<int()>& call);
    void memoryCycles();
    void watchdog();

    Api api;
    Server& server;
    PhaseOptions options;
    Figures figures;
    std::atomic<long> epoch{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    int windows[kApplications] = {};
    // The parallel phase: each application's last popup window, written by
    // its own thread only.
    int lastPopup[kApplications] = {};
    Waiter waiters[kWaiterThreads];
    // When each host thread entered its current call (0: in none).
    int requestThreads() const { return options.parallel ? kParallelRequestThreads : kRequestThreads; }
    std::atomic<long long> callStart[kParallelRequestThreads + kWaiterThreads] = {};
    std::atomic<long long> longestCall{0};
    std::atomic<long> takeOvers{0};
    std::atomic<bool> actionsDone{false};
    std::mutex droppedMutex;
    std::vector<Dropped> droppedReports;
    Clock::time_point origin = Clock::now();
};

thread_local int threadIndex = 0;
thread_local bool lastFailed = false;

int Phase::timed(const char* what, const std::set<int>& allowed, const std::function<int()>& call)
{
    const auto start = Clock::now();
    callStart[threadIndex] = msSince(origin) + 1;
    const int rc = call();
    callStart[threadIndex] = 0;
    const long long took = msSince(start);
    long long seen = longestCall.load();
    while (took > seen && !longestCall.compare_exchange_weak(seen, took))
    {
    }
    figures.add("requests");
    lastFailed = rc == 1;
    if (rc != 0)
        figures.add(std::string("code") + std::to_string(rc));
    if (allowed.count(rc) == 0)
        figures.problem(std::string(what) + " returned " + std::to_string(rc));
    if (took > kBoundMs)
        figures.problem(std::string(what) + " took " + std::to_string(took) + " ms");
    return rc;
}

bool Phase::connectAll()
{
    if (api.Connect() != 0)
        return false;
    for (int i = 0; i < kApplications; ++i)
    {
        const std::string app = appName(i);
        if (api.ClientCreateApplication(app.c_str()) != 0 || api.ClientCreateWindow(app.c_str(), &windows[i], 0) != 0)
            return false;
    }
    return true;
}

void Phase::requests(int thread, Clock::time_point end)
{
    threadIndex = thread;
    const std::set<int> ack{0, 1};
    char buffer[1024];
    char more[1024];
    char evenMore[1024];
    for (long n = thread; Clock::now() < end; ++n)
    {
        // Paced as a host is: a short pause between calls, a longer one
        // after a refusal (the link is down).
        std::this_thread::sleep_for(milliseconds(lastFailed ? 50 : 1));
        const int i = options.parallel ? thread : static_cast<int>((n / 7) % kApplications);
        const std::string name = appName(i);
        const char* app = name.c_str();
        const int w = windows[i];
        const std::string item = "Item" + std::to_string(n);
        switch (n % 22)
        {
        case 0: timed("ClientShowWindow", ack, [&] { return api.ClientShowWindow(app, true, w); }); break;
        case 1: timed("ClientSetWindowTitle", ack, [&] { return api.ClientSetWindowTitle(app, w, "@TMain"); }); break;
        case 2:
            timed("ClientBuildScreen", ack, [&] {
                return api.ClientBuildScreen(app, "<Screen><Button name=\"B\" text=\"@TMain\"/></Screen>", w);
            });
            break;
        case 3:
            timed("ClientUpdateScreenItems", ack,
                  [&] { return api.ClientUpdateScreenItems(app, "<Items><Label name=\"L\" text=\"x\"/></Items>", w); });
            break;
        case 4:
            timed("ClientAddScreenItems", ack, [&] {
                return api.ClientAddScreenItems(app, "<Items><Label name=\"L2\"/></Items>", "Panel", w);
            });
            break;
        case 5:
            timed("ClientSetItem", ack, [&] { return api.ClientSetItem(app, "<Label name=\"L3\"/>", "Panel", w); });
            break;
        case 6: timed("ClientShowMsg", ack, [&] { return api.ClientShowMsg(app, "@TMain", "message"); }); break;
        case 7: timed("ClientSelectItem", ack, [&] { return api.ClientSelectItem(app, item.c_str(), true, w); }); break;
        case 8:
        {
            std::uint32_t size = sizeof buffer;
            const int rc = timed("ClientGetItemInfo", {0, 1, 2, 4}, [&] {
                return api.ClientGetItemInfo(app, item.c_str(), buffer, w, &size);
            });
            namesItsItem(rc, buffer, item);
            break;
        }
        case 9: timed("ClientResetItem", ack, [&] { return api.ClientResetItem(app, item.c_str(), w); }); break;
        case 10: timed("ClientDelScreenItem", ack, [&] { return api.ClientDelScreenItem(app, item.c_str(), w); }); break;
        case 11: timed("ClientSetEvent", ack, [&] { return api.ClientSetEvent(app, w, "Click", item.c_str()); }); break;
        case 12: timed("ClientClearScreen", ack, [&] { return api.ClientClearScreen(app, w); }); break;
        case 13:
        {
            bool focus = false;
            timed("ClientGetApplicationFocus", {0, 1, 2}, [&] { return api.ClientGetApplicationFocus(app, &focus); });
            break;
        }
        case 14: timed("ClientSetApplicationTitle", ack, [&] { return api.ClientSetApplicationTitle(app, "@TMain"); }); break;
        case 15:
            timed("ClientGetLastCreatedWindowId", {0}, [&] { return api.ClientGetLastCreatedWindowId(app) < -1 ? 1 : 0; });
            break;
        case 16:
        {
            int popup = 0;
            if (timed("ClientCreateWindow", ack, [&] { return api.ClientCreateWindow(app, &popup, 1); }) == 0)
            {
                // The server numbers an application's windows upwards.
                if (options.parallel && popup <= lastPopup[i])
                    figures.problem(name + " was given window " + std::to_string(popup) + " after " +
                                    std::to_string(lastPopup[i]));
                lastPopup[i] = popup;
                timed("ClientDestroyWindow", ack, [&] { return api.ClientDestroyWindow(app, popup); });
            }
            break;
        }
        case 17:
            if (timed("ClientOpenDoc", ack, [&] { return api.ClientOpenDoc(app, "doc.xml", "repo", 0, 0, buffer); }) == 0)
                timed("ClientCloseDoc", ack, [&] { return api.ClientCloseDoc(app, buffer); });
            break;
        case 18: timed("ClientChangeLanguage", ack, [&] { return api.ClientChangeLanguage(app); }); break;
        case 19:
            timed("ClientAddListenerOnApplication", {0}, [&] { return api.ClientAddListenerOnApplication(app); });
            timed("ClientAddListenerOnApplicationEx", {0}, [&] { return api.ClientAddListenerOnApplicationEx(app, buffer); });
            timed("ClientAddListenerOnItem", {0},
                  [&] { return api.ClientAddListenerOnItem(app, w, item.c_str(), "Button", "Click", more); });
            timed("ClientRemoveListener", {0}, [&] { return api.ClientRemoveListener(buffer); });
            break;
        case 20:
            timed("ServerClearUserActions", {0}, [&] { return api.ServerClearUserActions(app, kOwnKeyWindow); });
            timed("ServerClearEvents", {0}, [&] { return api.ServerClearEvents(app, kOwnKeyWindow); });
            timed("ServerReleaseEventWait", {0}, [&] { return api.ServerReleaseEventWait(app, kOwnKeyWindow); });
            timed("ServerGetLastUserAction", {0, 1},
                  [&] { return api.ServerGetLastUserAction(app, buffer, kOwnKeyWindow); });
            timed("ServerGetLastEvent", {0, 1},
                  [&] { return api.ServerGetLastEvent(app, kOwnKeyWindow, buffer, more, evenMore); });
            break;
        default:
            timed("isConnected", {0}, [&] { return api.isConnected(); });
            timed("ClientGetApplicationCount", {0},
                  [&] { return api.ClientGetApplicationCount() == kApplications ? 0 : 1; });
            break;
        }
    }
}

std::vector<long> Phase::numbers(const std::string& app)
{
    std::istringstream words(server.command("numbers " + app).substr(3));
    std::vector<long> values(3);
    for (long& value : values)
        words >> value;
    return values;
}

void Phase::tookOver(const char* kind, bool earlier)
{
    if (!earlier)
        return;
    ++takeOvers;
    figures.add(std::string("take_overs_") + kind);
}

void Phase::namesItsItem(int rc, const char* info, const std::string& item)
{
    if (rc == 0 && !describes(info, item))
        figures.problem("ClientGetItemInfo for " + item + " gave another item's description: " + info);
}

// Fixed-queue queries only, a few of a kind in a row on one application so
// that a late answer meets the next query of its kind. Each thread has
// applications of its own: the server's last numbers for one are then those
// of the thread's last query.
void Phase::fixedQueries(int thread, Clock::time_point end)
{
    threadIndex = thread;
    constexpr int kBurst = 3;
    constexpr int kKinds = 5;
    char buffer[1024];
    for (long n = 0; Clock::now() < end; ++n)
    {
        const int i = thread + kRequestThreads * static_cast<int>(n % (kApplications / kRequestThreads));
        const std::string name = appName(i);
        const char* app = name.c_str();
        switch ((n / (kApplications / kRequestThreads)) % kKinds)
        {
        case 0:
            for (int b = 0; b < kBurst; ++b)
            {
                int popup = 0;
                if (timed("ClientCreateWindow", {0, 1}, [&] { return api.ClientCreateWindow(app, &popup, 1); }) != 0)
                    continue;
                tookOver("window_id", popup != numbers(name)[0]);
                int last = 0;
                timed("ClientGetLastCreatedWindowId", {0}, [&] {
                    last = api.ClientGetLastCreatedWindowId(app);
                    return last < -1 ? 1 : 0;
                });
                tookOver("last_window_id", last > 0 && last != popup);
            }
            break;
        case 1:
            for (int b = 0; b < kBurst; ++b)
                if (timed("ClientOpenDoc", {0, 1}, [&] { return api.ClientOpenDoc(app, "doc.xml", "repo", 0, 0, buffer); }) ==
                    0)
                {
                    // "DOC" date "_" time, then the server's number.
                    const long number = std::strlen(buffer) > 18 ? std::atol(buffer + 18) : -1;
                    tookOver("document_id", number != numbers(name)[1]);
                }
            break;
        case 2:
            for (int b = 0; b < kBurst; ++b)
            {
                bool focus = false;
                if (timed("ClientGetApplicationFocus", {0, 1, 2}, [&] { return api.ClientGetApplicationFocus(app, &focus); }) == 0)
                    tookOver("focus", focus != (numbers(name)[2] % 2 == 1));
            }
            break;
        case 3:
            for (int b = 0; b < kBurst; ++b)
            {
                const std::string item = "Item" + std::to_string(n) + "_" + std::to_string(b);
                std::uint32_t size = sizeof buffer;
                const int rc = timed("ClientGetItemInfo", {0, 1, 2, 4}, [&] {
                    return api.ClientGetItemInfo(app, item.c_str(), buffer, windows[i], &size);
                });
                // A late answer names an earlier item: never taken.
                namesItsItem(rc, buffer, item);
            }
            break;
        default:
        {
            // The check's answer changes with the application's existence:
            // a creation right after one whose check came late meets that
            // late "does not exist". It is told from its own late answer by
            // its time: a check that timed out took the whole time-out.
            timed("ClientDestroyApplication", {0, 1}, [&] { return api.ClientDestroyApplication(app); });
            timed("ClientCreateApplication", {0, 1, 204}, [&] { return api.ClientCreateApplication(app); });
            const auto start = Clock::now();
            const int rc = timed("ClientCreateApplication", {0, 1, 204}, [&] { return api.ClientCreateApplication(app); });
            tookOver("existence", rc == 0 && msSince(start) < kTimeoutSeconds * 1000);
            timed("ClientCreateWindow", {0, 1}, [&] { return api.ClientCreateWindow(app, &windows[i], 0); });
            break;
        }
        }
    }
}

// Asks for a report once the previous one was had, and waits for it. A
// report pushed before a restart and not had when the server stopped is
// dropped with its connection, by design: counted apart.
void Phase::wait(Waiter& w, Clock::time_point end)
{
    char item[1024];
    char objectType[1024];
    char eventType[1024];
    int next = 0;
    const int ownWindow = w.actions ? kActionWindow : kEventWindow;
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            if (w.seq != 0 && w.epoch != epoch)
            {
                dropped(w.app, w.window, w.actions, w.kind + std::to_string(w.window) + "_" + std::to_string(w.seq));
                w.seq = 0;
            }
            // A user action also yields an event on its key: the event
            // waiter reads those too, in the order the actions were had.
            while (w.seq == 0 && !w.actionEvents.empty())
            {
                const Waiter::Had had = w.actionEvents.front();
                w.actionEvents.pop_front();
                if (had.epoch != epoch)
                {
                    dropped(had.app, kActionWindow, false,
                            "action" + std::to_string(kActionWindow) + "_" + std::to_string(had.seq));
                    continue;
                }
                w.app = had.app;
                w.window = kActionWindow;
                w.kind = "action";
                w.seq = had.seq;
                w.epoch = had.epoch;
                w.pushedAt = Clock::now();
            }
            if (w.seq == 0 && Clock::now() >= end && (w.actions || actionsDone))
                return;
        }
        if (w.seq == 0)
        {
            const int app = next++ % kApplications;
            long pushedIn = 0;
            const char* kind = w.actions ? "action" : "event";
            const std::string answer = server.commandAfter(
                [&] { pushedIn = epoch; },
                "next-report " + appName(app) + " " + std::to_string(ownWindow) + " " + kind);
            if (answer.compare(0, 3, "OK ") != 0)
            {
                // No connection yet (the server was down): a request opens it.
                std::this_thread::sleep_for(milliseconds(20));
                continue;
            }
            std::lock_guard<std::mutex> lock(w.mutex);
            w.app = app;
            w.window = ownWindow;
            w.kind = kind;
            w.seq = std::atol(answer.c_str() + 3);
            w.epoch = pushedIn;
            w.pushedAt = Clock::now();
        }
        const std::string name = appName(w.app);
        callStart[threadIndex] = msSince(origin) + 1;
        const int rc = w.actions ? api.ServerWaitForUserAction(name.c_str(), item, w.window)
                                 : api.ServerWaitForEvent(name.c_str(), w.window, item, objectType, eventType);
        callStart[threadIndex] = 0;
        if (rc != 0 && rc != 1 && rc != 3)
            figures.problem(std::string(w.actions ? "action" : "event") + " wait returned " + std::to_string(rc));
        if (rc == 1)
            std::this_thread::sleep_for(milliseconds(20));
        if (rc != 0)
            continue;
        const std::string prefix = std::string(w.kind) + std::to_string(w.window) + "_";
        const long seq = std::strncmp(item, prefix.c_str(), prefix.size()) == 0 ? std::atol(item + prefix.size()) : -1;
        const bool actionEvent = !w.actions && w.window == kActionWindow;
        std::lock_guard<std::mutex> lock(w.mutex);
        figures.atLeast("longest_report_ms", msSince(w.pushedAt));
        long& last = w.lastSeq[{w.app, w.window}];
        if (seq == w.seq)
        {
            figures.add("reports");
            if (actionEvent)
                figures.add("events_of_actions");
            if (w.actions)
                figures.add("reports_actions");
            last = seq;
            w.seq = 0;
            if (w.actions)
            {
                Waiter& events = waiters[1];
                std::lock_guard<std::mutex> eventLock(events.mutex);
                events.actionEvents.push_back({w.app, seq, w.epoch});
            }
        }
        else if (seq > 0 && seq <= last)
        {
            figures.add("duplicated");
            figures.problem(prefix + " " + item + " had twice");
        }
        else
        {
            figures.add("lost");
            figures.problem(prefix + " " + item + " while waiting for seq " + std::to_string(w.seq));
        }
    }
}

void Phase::dropped(int app, int window, bool actionFamily, const std::string& item)
{
    figures.add("dropped_by_reconnection");
    figures.add(actionFamily || window != kActionWindow ? "dropped_reports" : "dropped_events_of_actions");
    std::lock_guard<std::mutex> lock(droppedMutex);
    droppedReports.push_back({app, window, actionFamily, item});
}

void Phase::reconcile(long long pushed)
{
    std::ifstream log(options.debugLog);
    // The lines that tell a report's way: its frame, its queuing, and the
    // ends of connections.
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        if (line.find("receiveFrame from WebSocketSrv") != std::string::npos ||
            line.find("Notification is OK for AppId : ") != std::string::npos ||
            line.find("|C_ConnectionHandler|onShutdown|") != std::string::npos ||
            line.find("|C_ConnectionHandler|onSocketError|") != std::string::npos ||
            line.find("Connection closed with FRAME_OP_CLOSE") != std::string::npos)
            lines.push_back(line);
    const auto endsWith = [](const std::string& line, const std::string& tail) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    const auto isEnd = [](const std::string& line) { return line.find("Notification is OK") == std::string::npos &&
                                                           line.find("receiveFrame") == std::string::npos; };
    long long notEnqueued = 0;
    long long enqueuedThenEnded = 0;
    for (const Dropped& d : droppedReports)
    {
        const std::string app = "\"" + appName(d.app) + "\"";
        const std::string item = "\"" + d.item + "\"";
        const std::string queued = std::string(d.actionFamily ? "enqueueUserActionNotification" : "enqueueEventNotification") +
                                   " is OK for AppId : " + appName(d.app) + ", WindowID : " + std::to_string(d.window);
        std::size_t at = 0;
        while (at < lines.size() && !(lines[at].find("receiveFrame") != std::string::npos &&
                                      lines[at].find(app) != std::string::npos && lines[at].find(item) != std::string::npos))
            ++at;
        if (at == lines.size())
        {
            ++notEnqueued;
            continue;
        }
        while (at < lines.size() && !endsWith(lines[at], queued))
            ++at;
        while (at < lines.size() && !isEnd(lines[at]))
            ++at;
        if (at < lines.size())
            ++enqueuedThenEnded;
        else
            figures.problem(appName(d.app) + " " + d.item + " dropped, yet no connection ended after it was queued");
    }
    const long long had = figures.values["reports"] - figures.values["events_of_actions"];
    const long long droppedPushed = figures.values["dropped_reports"];
    figures.add("reconciled_pushed", pushed);
    figures.add("reconciled_had", had);
    figures.add("dropped_not_enqueued", notEnqueued);
    figures.add("dropped_enqueued_then_ended", enqueuedThenEnded);
    if (pushed != had + droppedPushed)
        figures.problem(std::to_string(pushed - had - droppedPushed) + " pushed reports neither had nor dropped");
    // A user action's event is queued with it: had or dropped as well.
    const long long actionsHad = figures.values["reports_actions"];
    if (actionsHad != figures.values["events_of_actions"] + figures.values["dropped_events_of_actions"])
        figures.problem("events of user actions neither had nor dropped");
}

// A report pushed before the last stop is gone with its connection: its
// waiter may have begun waiting on the new one, and is released.
void Phase::releaseStale(Waiter& w)
{
    for (int tries = 0; tries < 200; ++tries)
    {
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            if (w.seq == 0 || w.epoch == epoch)
                return;
            const std::string name = appName(w.app);
            if (w.actions)
                api.ReleaseUserActionWait(name.c_str(), w.window);
            else
                api.ServerClearEvents(name.c_str(), w.window);
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
}

void Phase::restarter(Clock::time_point end)
{
    const auto start = Clock::now();
    const auto step = (end - start) / (options.restarts + 1);
    for (int r = 1; r <= options.restarts; ++r)
    {
        std::this_thread::sleep_until(start + step * r);
        const std::string answer = server.commandAfter([&] { ++epoch; },
                                                       options.withDisconnect ? "stop-disconnect" : "stop");
        std::this_thread::sleep_for(milliseconds(300));
        if (answer != "OK" || server.command("start") != "OK")
            figures.problem("the server did not restart: " + answer);
        figures.add(options.withDisconnect ? "restarts_with_disconnect" : "restarts_without_disconnect");
        for (Waiter& w : waiters)
            releaseStale(w);
    }
}

// No call may hang: one that outlasts twice its bound ends the phase.
void Phase::watchdog()
{
    while (!finished)
    {
        std::this_thread::sleep_for(milliseconds(200));
        for (int t = 0; t < requestThreads() + kWaiterThreads; ++t)
        {
            const long long began = callStart[t];
            if (began != 0 && msSince(origin) - began > 2 * kBoundMs + 30000)
            {
                api.host.record("problem=host thread " + std::to_string(t) + " hangs in a call");
                api.host.record("hang=1");
                std::fflush(nullptr);
                _exit(3);
            }
        }
    }
}

// Two identical cycles of connection, requests and Disconnect: the second
// may not end higher than the first. Then user actions whose events are
// never read: the growth they cost until Disconnect.
void Phase::memoryCycles()
{
    appPrefix = "SoakMemory";
    long after[2] = {};
    for (long& rss : after)
    {
        if (!connectAll())
            figures.problem("a memory cycle could not connect");
        requests(0, Clock::now() + milliseconds(3000));
        for (int i = 0; i < kApplications; ++i)
            api.ClientDestroyApplication(appName(i).c_str());
        api.Disconnect();
        // Free memory glibc would keep at the top of its heaps is given
        // back first: what stays is what is in use, or held in arenas.
        malloc_trim(0);
        rss = residentKb();
    }
    // The phase before has warmed the allocator's arenas and the logger:
    // the first cycle's level is the baseline.
    figures.add("cycle1_rss_kb", after[0]);
    figures.add("cycle2_rss_kb", after[1]);

    if (!connectAll())
        figures.problem("the unread-event round could not connect");
    const long unread = 2000;
    const std::string app = appName(0);
    char item[1024];
    api.ClientShowWindow(app.c_str(), true, windows[0]);
    const long before = residentKb();
    for (long n = 0; n < unread; ++n)
    {
        if (server.command("next-report " + app + " " + std::to_string(kActionWindow) + " action").compare(0, 3, "OK ") != 0 ||
            api.ServerWaitForUserAction(app.c_str(), item, kActionWindow) != 0)
        {
            figures.problem("an unread-event round report failed");
            break;
        }
    }
    figures.add("unread_events", unread);
    figures.add("unread_events_rss_kb", residentKb() - before);
    api.Disconnect();
}

void Phase::run(const qvztest::HostApi& host)
{
    std::thread dog([this] { watchdog(); });
    server.command("keep 1000");
    server.command("connection-wait 300");
    const int threads0 = threadCount();
    const int fds0 = fdCount();
    if (!connectAll())
        figures.problem("could not connect the applications");
    server.command("late acks " + std::to_string(options.lateAckPercent) + " " + std::to_string(kLateMs));
    server.command("late fixed " + std::to_string(options.lateFixedPercent) + " " + std::to_string(kHeldMs) + " next");
    server.command("malformed " + std::to_string(options.malformedPercent));
    server.command(std::string("alternate-focus ") + (options.lateFixedPercent > 0 ? "on" : "off"));

    const auto end = Clock::now() + milliseconds(options.durationMs);
    std::vector<std::thread> threads;
    for (int t = 0; t < requestThreads(); ++t)
        threads.emplace_back([this, t, end] {
            if (options.lateFixedPercent > 0)
                fixedQueries(t, end);
            else
                requests(t, end);
        });
    // The late-answer phase counts take-overs and has no report waiters:
    // its existence checks destroy and create applications again, which
    // ends a report's connection with no restart to account for it.
    for (int t = 0; t < (options.lateFixedPercent > 0 ? 0 : kWaiterThreads); ++t)
    {
        waiters[t].actions = t == 0;
        threads.emplace_back([this, t, end] {
            threadIndex = requestThreads() + t;
            wait(waiters[t], end);
            if (t == 0)
                actionsDone = true;
        });
    }
    std::thread restarts([this, end] { restarter(end); });
    restarts.join();
    for (auto& t : threads)
        t.join();
    server.command("late acks 0 0");
    server.command("late fixed 0 0");
    server.command("malformed 0");
    server.command("alternate-focus off");

    for (int i = 0; i < kApplications; ++i)
        api.ClientDestroyApplication(appName(i).c_str());
    if (api.Disconnect() != 0)
        figures.problem("Disconnect failed");
    // The library's threads end shortly after Disconnect returns.
    for (int n = 0; n < 100 && (threadCount() != threads0 || fdCount() != fds0); ++n)
        std::this_thread::sleep_for(milliseconds(50));
    figures.add("leaked_threads", threadCount() - threads0);
    figures.add("leaked_fds", fdCount() - fds0);
    if (options.cycles)
        memoryCycles();
    finished = true;
    dog.join();

    figures.add("longest_call_ms", longestCall);
    figures.add("take_overs", takeOvers);
    std::istringstream counters(server.command("counters").substr(3));
    long long pushed = 0;
    for (std::string pair; counters >> pair;)
    {
        host.record("server_" + pair);
        if (pair.compare(0, 8, "actions=") == 0 || pair.compare(0, 7, "events=") == 0)
            pushed += std::atoll(pair.c_str() + pair.find('=') + 1);
    }
    if (!options.debugLog.empty())
        reconcile(pushed);
    for (const auto& kv : figures.values)
        host.record(kv.first, kv.second);
    for (const auto& p : figures.problems)
        host.record("problem=" + options.name + ": " + p);
}

std::string iniFor(const qvztest::HostSandbox& box, std::uint16_t port, bool reconnect, bool parallel)
{
    return "[WebSocket]\nAppName=all\nServerAddress=127.0.0.1\nWebsocketPort=" + std::to_string(port) +
           "\nReconnect=" + (reconnect ? "On" : "Off") + "\nConcurrency=" + (parallel ? "Applications" : "Serial") +
           "\n[Traces]\nPATH_XML=" + box.path("trace/xml") +
           "\nPATH_JSON=" + box.path("trace/json") + "\nTRACE=Off\n[CONFIG]\nLanguageIniFile=" +
           box.path("lang/Language.ini") + "\nNotificationTimeout=" + std::to_string(kTimeoutSeconds) + "\n" +
           qvztest::HostSandbox::logSection();
}

// Runs one phase in a child process; its figures are added to `total`.
bool runPhase(const PhaseOptions& options, std::map<std::string, long long>& total,
              std::vector<std::string>& problems)
{
    // The phases with report waiters log at DEBUG: their dropped reports
    // are told apart by the library's frame and queuing lines.
    const bool debug = options.lateFixedPercent == 0;
    qvztest::HostSandbox box("", debug ? "DEBUG" : "INFO", false);
    PhaseOptions logged = options;
    if (debug)
        logged.debugLog = box.path("qvz.log");
    Poco::File(box.path("lang")).createDirectories();
    box.writeFile("lang/Language.ini", "[LANGUAGE]\nCurrent=en_gb\n");
    box.writeFile("lang/Menus_en_GB.xml", "<dictionary><entry key=\"@TMain\">Main window</entry></dictionary>");
    static std::unique_ptr<qvztest::FakeMmiServerProcess> process;
    const auto started = Clock::now();
    const int limit = static_cast<int>(options.durationMs / 1000) * 3 + 240;
    const qvztest::ChildOutcome outcome = box.runLoadedAfter(
        [&] {
            process = std::make_unique<qvztest::FakeMmiServerProcess>();
            box.writeFile("QVZIZUdad.ini", iniFor(box, process->port(), options.withDisconnect, options.parallel));
        },
        [&](qvztest::HostApi& host) {
            Server server(*process);
            Phase(host, server, logged).run(host);
            process.reset();
        },
        limit);
    std::printf("phase %s: %lld s\n", options.name.c_str(), msSince(started) / 1000);
    for (const std::string& line : outcome.results)
    {
        const std::size_t eq = line.find('=');
        if (line.compare(0, 8, "problem=") == 0)
            problems.push_back(line.substr(8));
        else if (eq != std::string::npos)
        {
            const std::string key = line.substr(0, eq);
            const long long value = std::atoll(line.c_str() + eq + 1);
            std::printf("  %s=%lld\n", key.c_str(), value);
            if (key.compare(0, 5, "cycle") == 0 || key.compare(0, 6, "unread") == 0 || key.compare(0, 7, "longest") == 0)
                total[key] = std::max(total[key], value);
            else
                total[key] += value;
        }
    }
    if (!outcome.ok())
    {
        problems.push_back(options.name + ": the host did not end cleanly: " + outcome.describe());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    long seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--minutes") == 0)
            seconds = std::atol(argv[i + 1]) * 60;
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atol(argv[i + 1]);
    }
    seconds = std::max(seconds, 15L);
    // The restarts are spaced over the run: a long run has its twenty
    // whatever its length.
    const int restarts = seconds <= kShortRunSeconds ? kShortRunRestarts : kLongRunRestarts;
    // A long run gives the late-answer phase a larger share: its take-overs
    // come a few a minute of each kind.
    const bool longRun = seconds > kShortRunSeconds;
    const long phaseMs = seconds * 1000 * (longRun ? 20 : 25) / 100;
    const long fixedMs = seconds * 1000 * (longRun ? 40 : 25) / 100;
    const long parallelMs = seconds * 1000 * (longRun ? 20 : 25) / 100;

    PhaseOptions restart{"restart", phaseMs, restarts, false};
    PhaseOptions disconnect{"disconnect", phaseMs, restarts, true};
    PhaseOptions fixed{"fixed", fixedMs, 0, false, 0, 10, 0, true};
    PhaseOptions parallel{"parallel", parallelMs, 0, false};
    parallel.parallel = true;

    std::map<std::string, long long> total;
    std::vector<std::string> problems;
    for (const PhaseOptions* phase : {&restart, &disconnect, &fixed, &parallel})
        runPhase(*phase, total, problems);

    auto value = [&](const char* key) { return total[key]; };
    if (value("lost") != 0 || value("duplicated") != 0)
        problems.push_back("reports lost or had twice");
    if (value("leaked_threads") != 0 || value("leaked_fds") != 0)
        problems.push_back("threads or descriptors not back to their level after Disconnect");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory in quarantine: resident memory says
    // nothing there.
    // Resident memory moves by a few pages from run to run whatever is
    // freed; a cycle's thousands of requests leaking a few dozen bytes each
    // would exceed this.
    if (value("cycle2_rss_kb") > value("cycle1_rss_kb") + kMemorySlackKb)
        problems.push_back("the second connect cycle ended with more resident memory than the first");
#endif
    if (value("longest_call_ms") > kBoundMs)
        problems.push_back("a call outlasted its bound");

    std::printf("figures: server answered %lld of %lld requests (%lld late, %lld malformed messages), pushed %lld user "
                "actions and %lld events; take-overs of late fixed-queue answers %lld; restarts without Disconnect "
                "%lld, with Disconnect %lld; memory after cycle 1 %lld kB, cycle 2 %lld kB; %lld unread events "
                "grew memory by %lld kB; longest report wait %lld ms\n",
                value("server_answered"), value("server_requests"), value("server_late"), value("server_malformed"),
                value("server_actions"), value("server_events"), value("take_overs"),
                value("restarts_without_disconnect"), value("restarts_with_disconnect"), value("cycle1_rss_kb"),
                value("cycle2_rss_kb"), value("unread_events"), value("unread_events_rss_kb"),
                value("longest_report_ms"));
    std::printf("take-overs by kind:");
    for (const char* kind : {"window_id", "last_window_id", "document_id", "focus", "existence"})
        std::printf(" %s=%lld", kind, value((std::string("take_overs_") + kind).c_str()));
    std::printf("; events of user actions read on the event waiter %lld\n", value("events_of_actions"));
    std::printf("reports accounted: pushed %lld, had %lld, dropped %lld; events of user actions had %lld, dropped "
                "%lld; of the %lld dropped with their connection, never queued %lld, queued on a connection that then "
                "ended %lld\n",
                value("reconciled_pushed"), value("reconciled_had"), value("dropped_reports"),
                value("events_of_actions"), value("dropped_events_of_actions"), value("dropped_by_reconnection"),
                value("dropped_not_enqueued"), value("dropped_enqueued_then_ended"));
    for (const std::string& p : problems)
        std::printf("FAILED: %s\n", p.c_str());
    std::printf("soak requests=%lld reports=%lld lost=%lld duplicated=%lld dropped_by_reconnection=%lld restarts=%lld "
                "longest_call_ms=%lld bound_ms=%ld leaked_threads=%lld leaked_fds=%lld\n",
                value("requests"), value("reports"), value("lost"), value("duplicated"),
                value("dropped_by_reconnection"),
                value("restarts_without_disconnect") + value("restarts_with_disconnect"), value("longest_call_ms"),
                kBoundMs, value("leaked_threads"), value("leaked_fds"));
    return problems.empty() ? 0 : 1;
}
