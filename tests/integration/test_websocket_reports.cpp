// User actions and events on the WebSocket back end: the waits and what they
// hand out, the buffers of 1024 bytes, the last values, which operation ends
// which wait, waits ended by the connection's end, and host threads that
// race each other.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace qvztest;

// A caller's buffer of 1024 bytes holding `initial`, so that what an
// operation left alone shows.
struct Buffer
{
    // snprintf cuts a longer text to fit and terminates it, so the buffer starts as a valid
    // string.
    explicit Buffer(const char* initial = "unchanged") { std::snprintf(text, sizeof text, "%s", initial); }
    char text[1024];
};

// The buffers of an event, in the exported functions' order.
struct EventBuffers
{
    // Pushed events name the event type before the object type, while the buffers have the object
    // first. Most expectations below depend on keeping the two orders apart.
    Buffer item, object, event;
};

// The line a wait logs when it begins to wait. Tests look for it to learn that another thread has
// got that far, so it must match the log to the last dot.
std::string waitingForUserAction(int32_t window)
{
    return "DEBUG|wait UserActionNotification for AppId : App, WindowID : " + std::to_string(window) + " ...";
}

std::string waitingForEvent(int32_t window)
{
    return "DEBUG|wait EventNotification for AppId : App, WindowID : " + std::to_string(window) + " ...";
}

// In the child: until the log holds `line` `count` times, at most 10 s.
bool loggedTimes(const WebSocketHost& host, const std::string& line, long count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reads the whole log again in each round and counts from its beginning. A caller that expects
    // a further wait on the same window has to ask for the total, 2 for the second one. The count
    // comes before the deadline check, so a line already there is found at once.
    for (;;)
    {
        const Lines messages = host.box.messages();
        if (std::count(messages.begin(), messages.end(), line) >= count)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A wait on a thread of the scenario's own.
class Waiter
{
public:
    // The explicit launch policy matters: a deferred task would not start until someone asked for
    // its result, and the test would look in vain for the line of the wait. The future of such a
    // task also blocks in its destructor until the thread has ended, so a wait that nobody ends
    // would hang the scenario.
    explicit Waiter(std::function<int32_t()> wait) : outcome(std::async(std::launch::async, std::move(wait))) {}

    // Looks without taking the result, so code can still be called afterwards. A bound of 0 asks
    // whether the wait has ended by now.
    bool endsWithin(std::chrono::milliseconds bound) const
    {
        return outcome.wait_for(bound) == std::future_status::ready;
    }
    // Its return code; -1 when it has not ended within 10 s, after which
    // it is ended by Disconnect.
    int32_t code(const HostApi& api)
    {
        if (!endsWithin(std::chrono::seconds(10)))
        {
            // Ends a wait that is stuck, so that the thread can finish and the test fails with -1
            // instead of hanging. Later calls in the same scenario then find the client
            // disconnected.
            QVZ_FN(api, Disconnect)();
            outcome.wait();
            return -1;
        }
        // Takes the result out of the future, which can be done once; a second call of code on the
        // same waiter is not possible after this.
        return outcome.get();
    }

private:
    std::future<int32_t> outcome;
};

// Connect and the application App.
void openApp(const WebSocketHost& host)
{
    // Two exported calls, and so two slices at the start of the log: the tests that use openApp
    // find their first own call at slice 2. The return codes are not looked at; a failure shows in
    // the calls that follow.
    QVZ_FN(host.api, Connect)();
    QVZ_FN(host.api, ClientCreateApplicationWithTitle)("App", "T");
}

// The exported function takes the buffer before the window, the event functions take the window
// first. These helpers give both waits the same order.
int32_t waitForUserAction(const HostApi& api, int32_t window, char* item)
{
    return QVZ_FN(api, ServerWaitForUserAction)("App", item, window);
}

int32_t waitForEvent(const HostApi& api, int32_t window, EventBuffers& b)
{
    return QVZ_FN(api, ServerWaitForEvent)("App", window, b.item.text, b.object.text, b.event.text);
}

// Return code and texts in one string, such as 0:List/ListBox/Select. The buffers are new for each
// call, so a text the operation did not write shows as "unchanged" and not as a leftover.
std::string lastEvent(const HostApi& api, int32_t window)
{
    EventBuffers last;
    const int32_t rc = QVZ_FN(api, ServerGetLastEvent)("App", window, last.item.text, last.object.text,
                                                       last.event.text);
    return std::to_string(rc) + ":" + last.item.text + "/" + last.object.text + "/" + last.event.text;
}

std::string lastUserAction(const HostApi& api, int32_t window)
{
    Buffer last;
    const int32_t rc = QVZ_FN(api, ServerGetLastUserAction)("App", last.text, window);
    return std::to_string(rc) + ":" + last.text;
}

// A user action handed out, then read again; an event with its object type
// and event type in the buffers of their names; a user action is an event
// with empty types.
TEST(WebSocketReports, WaitsHandOutTheirReportsWhichStayReadableAsLastValues)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        openApp(host);
        // Pushed before anyone waits: the report is kept for the window, and the wait that follows
        // takes it.
        host.server.push("App", FakeMmiServer::userAction("App", 3, "OK"));
        Buffer item;
        host.record("user action", waitForUserAction(api, 3, item.text));
        host.record(std::string("item=") + item.text);
        host.record("last=" + lastUserAction(api, 3));
        // A second read gives the same value, so reading does not use it up.
        host.record("again=" + lastUserAction(api, 3));

        EventBuffers event;
        // The same report again: the wait for user actions took it for its own purpose, and the
        // event wait still gets it. The two kinds of wait do not take reports from each other.
        host.record("user action as event", waitForEvent(api, 3, event));
        host.record(std::string("event=") + event.item.text + "/" + event.object.text + "/" + event.event.text);
        host.record("last event=" + lastEvent(api, 3));

        host.server.push("App", FakeMmiServer::event("App", 3, "List", "Select", "ListBox"));
        host.record("event", waitForEvent(api, 3, event));
        host.record(std::string("event=") + event.item.text + "/" + event.object.text + "/" + event.event.text);
        host.record("last event=" + lastEvent(api, 3));
        host.record("again=" + lastEvent(api, 3));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"user action=0", "item=OK", "last=0:OK", "again=0:OK", "user action as event=0", "event=OK//",
                     "last event=0:OK//", "event=0", "event=List/ListBox/Select", "last event=0:List/ListBox/Select",
                     "again=0:List/ListBox/Select"}),
              out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(10u, slices.size());
    const Lines expected[] = {{"INFO|ServerWaitForUserAction OK"}, {"INFO|ServerGetLastUserAction OK"},
                              {"INFO|ServerGetLastUserAction OK"}, {"INFO|ServerWaitForEvent OK"},
                              {"INFO|ServerGetLastEvent OK"},      {"INFO|ServerWaitForEvent OK"},
                              {"INFO|ServerGetLastEvent OK"},      {"INFO|ServerGetLastEvent OK"}};
    // Offset 2 skips the calls of openApp. Each call must log its one OK line and no problem.
    for (std::size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(expected[i], atLevel(slices[i + 2], "INFO|")) << slices[i + 2].front();
        EXPECT_EQ(Lines{}, problems(slices[i + 2])) << slices[i + 2].front();
    }
}

// Each buffer given gets its text; none given: the event is taken all the
// same, and nothing is kept as the last value.
TEST(WebSocketReports, AnEventWaitFillsTheBuffersGivenInAnyCombination)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        openApp(host);
        // The three bits of given choose the buffers: 4 the item, 2 the object type, 1 the event
        // type. With 5 the item and the event type are passed and the object type is null.
        for (int given = 0; given < 8; ++given)
        {
            // Empties the last value of the round before, so that what is read at the end comes
            // from this round's event.
            QVZ_FN(api, ServerClearEvents)("App", 1);
            host.server.push("App", FakeMmiServer::event("App", 1, "Item", "Type", "Object"));
            EventBuffers b;
            char* item = (given & 4) ? b.item.text : nullptr;
            char* object = (given & 2) ? b.object.text : nullptr;
            char* event = (given & 1) ? b.event.text : nullptr;
            const int32_t rc = QVZ_FN(api, ServerWaitForEvent)("App", 1, item, object, event);
            // The last value holds all three texts even when one buffer was given. With none given
            // the result is 1 and the last value is still the empty one left by the clear.
            host.record(std::to_string(given) + ": " + std::to_string(rc) + " " + (item ? item : "-") + "/" +
                        (object ? object : "-") + "/" + (event ? event : "-") + " last=" + lastEvent(api, 1));
        }
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"0: 1 -/-/- last=0://", "1: 0 -/-/Type last=0:Item/Object/Type",
                     "2: 0 -/Object/- last=0:Item/Object/Type", "3: 0 -/Object/Type last=0:Item/Object/Type",
                     "4: 0 Item/-/- last=0:Item/Object/Type", "5: 0 Item/-/Type last=0:Item/Object/Type",
                     "6: 0 Item/Object/- last=0:Item/Object/Type", "7: 0 Item/Object/Type last=0:Item/Object/Type"}),
              out.results);
    EXPECT_TRUE(box.hasMessage(
        "ERROR|ServerWaitForEvent NOK AppId : App WindowID : 1 ItemName : [null] ItemType : [null] EventType : [null]"));
}

// A user action that cannot be handed out is lost: the last value stays the
// one before.
TEST(WebSocketReports, AUserActionThatCannotBeHandedOutIsLost)
{
    // With its terminator this fills the 1024 bytes exactly; one character more no longer fits.
    const std::string longest(1023, 'n');
    const std::string tooLong(1024, 'n');
    // The three failures differ in their codes. A text that is too long and a missing buffer give
    // 4, an empty item name gives 1 and a FATAL line of its own. In all three the buffer is left
    // as it was.
    const struct
    {
        const char* name;
        std::string item;  // of the user action
        bool buffer;       // the caller passes one
        int32_t rc;
        std::string shown;  // the buffer afterwards
        Lines problems;
    } cases[] = {
        {"1023 characters", longest, true, 0, longest, {}},
        {"1024 characters", tooLong, true, 4, "unchanged",
         {"ERROR|ServerWaitForUserAction NOK AppId : App WindowID : 1 ItemName : unchanged"}},
        {"no buffer", "Ok", false, 4, "-",
         {"ERROR|ServerWaitForUserAction NOK AppId : App WindowID : 1 ItemName : [null]"}},
        {"no item name", "", true, 1, "unchanged",
         {"FATAL|ItemName parameter can not be null",
          "ERROR|ServerWaitForUserAction NOK AppId : App WindowID : 1 ItemName : unchanged"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebSocketSandbox box;
        const ChildOutcome out = box.run([&c](WebSocketHost& host) {
            const HostApi& api = host.api;
            openApp(host);
            Buffer item;
            // Puts a known last value in place first. Without it a lost report could not be told
            // from one that never set anything.
            host.server.push("App", FakeMmiServer::userAction("App", 1, "Before"));
            waitForUserAction(api, 1, item.text);
            host.server.push("App", FakeMmiServer::userAction("App", 1, c.item));
            Buffer buffer;
            host.record("wait", waitForUserAction(api, 1, c.buffer ? buffer.text : nullptr));
            host.record(std::string("buffer=") + (c.buffer ? buffer.text : "-"));
            host.record("last=" + lastUserAction(api, 1));
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        const std::string last = c.rc == 0 ? c.item : "Before";
        EXPECT_EQ((Lines{"wait=" + std::to_string(c.rc), "buffer=" + c.shown, "last=0:" + last}), out.results);
        // Two calls of openApp, the wait for "Before", the wait under test at index 3 and the read
        // of the last value.
        const auto slices = callSlices(box.messages());
        ASSERT_EQ(5u, slices.size());
        EXPECT_EQ(c.problems, problems(slices[3]));
    }
}

// The item name, the event type and the object type are copied in that
// order; the first that does not fit ends the copying.
TEST(WebSocketReports, AnEventTextOf1024CharactersEndsTheCopyingWith4)
{
    const std::string longest(1023, 'n');
    const std::string tooLong(1024, 'n');
    // The pushed texts stand in copying order, the shown ones in buffer order. If the event type
    // is too long, the item is already copied and the object type is never reached:
    // 1/unchanged/unchanged. If the object type is too long, the event type before it was copied:
    // 1/unchanged/1.
    const struct
    {
        const char* name;
        std::string item, eventType, objectType;
        int32_t rc;
        std::string shown;  // lengths of the item, object and event buffers, or what they held
    } cases[] = {
        {"1023 each", longest, longest, longest, 0, "1023/1023/1023"},
        {"item name", tooLong, "E", "O", 4, "unchanged/unchanged/unchanged"},
        {"event type", "I", tooLong, "O", 4, "1/unchanged/unchanged"},
        {"object type", "I", "E", tooLong, 4, "1/unchanged/1"},
    };
    WebSocketSandbox box;
    const ChildOutcome out = box.run([&cases](WebSocketHost& host) {
        const HostApi& api = host.api;
        openApp(host);
        // Shows lengths to keep the results short. The word "unchanged" cannot be mistaken for
        // one, since a written text is shown as digits.
        const auto shown = [](const Buffer& b) {
            const std::string text = b.text;
            return text == "unchanged" ? text : std::to_string(text.size());
        };
        for (const auto& c : cases)
        {
            EventBuffers before;
            // Delivered anew in each round, because the first case succeeds and replaces the last
            // value.
            host.server.push("App", FakeMmiServer::event("App", 2, "Before", "E", "O"));
            waitForEvent(api, 2, before);
            host.server.push("App", FakeMmiServer::event("App", 2, c.item, c.eventType, c.objectType));
            EventBuffers b;
            const int32_t rc = waitForEvent(api, 2, b);
            host.record(std::string(c.name) + ": " + std::to_string(rc) + " " + shown(b.item) + "/" +
                        shown(b.object) + "/" + shown(b.event));
            host.record(std::string("last is the one before=") + (lastEvent(api, 2) == "0:Before/O/E" ? "1" : "0"));
        }
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    Lines expected;
    for (const auto& c : cases)
    {
        expected.push_back(std::string(c.name) + ": " + std::to_string(c.rc) + " " + c.shown);
        // The one successful case becomes the last value itself; after each failure the event
        // before it must still be there.
        expected.push_back(std::string("last is the one before=") + (c.rc == 0 ? "0" : "1"));
    }
    EXPECT_EQ(expected, out.results);
    EXPECT_TRUE(box.hasMessage("ERROR|ServerWaitForEvent NOK AppId : App WindowID : 2 ItemName : I ItemType : "
                               "unchanged EventType : unchanged"));
}

// One of the six operations that neither wait nor connect, and the texts
// after the window id in its NOK line when its buffers hold "item",
// "object" and "event".
struct ReportOperation
{
    const char* name;
    std::function<int32_t(const HostApi&, const char* app, int32_t window)> call;
    // Empty for the operations without buffers, whose NOK line ends with the window id.
    std::string nokTail;
};

// The shared table of these operations. The buffers are made inside each call with the texts that
// nokTail repeats, so the two have to be changed together. An operation that writes nothing leaves
// those texts for its NOK line.
const std::vector<ReportOperation>& reportOperations()
{
    static const std::vector<ReportOperation> operations = {
        {"ReleaseUserActionWait",
         [](const HostApi& api, const char* app, int32_t w) { return QVZ_FN(api, ReleaseUserActionWait)(app, w); },
         ""},
        {"ServerGetLastUserAction",
         [](const HostApi& api, const char* app, int32_t w) {
             Buffer item("item");
             return QVZ_FN(api, ServerGetLastUserAction)(app, item.text, w);
         },
         " ItemName : item"},
        {"ServerClearUserActions",
         [](const HostApi& api, const char* app, int32_t w) { return QVZ_FN(api, ServerClearUserActions)(app, w); },
         ""},
        {"ServerReleaseEventWait",
         [](const HostApi& api, const char* app, int32_t w) { return QVZ_FN(api, ServerReleaseEventWait)(app, w); },
         ""},
        {"ServerGetLastEvent",
         [](const HostApi& api, const char* app, int32_t w) {
             Buffer item("item"), object("object"), event("event");
             return QVZ_FN(api, ServerGetLastEvent)(app, w, item.text, object.text, event.text);
         },
         " ItemName : item ItemType : object EventType : event"},
        {"ServerClearEvents",
         [](const HostApi& api, const char* app, int32_t w) { return QVZ_FN(api, ServerClearEvents)(app, w); }, ""},
    };
    return operations;
}

// The name must be in the table, as the result of the search is used without a check.
const ReportOperation& reportOperation(const std::string& name)
{
    const auto& all = reportOperations();
    return *std::find_if(all.begin(), all.end(), [&](const ReportOperation& o) { return name == o.name; });
}

// On a connected application each gives 0 and its OK line; on one that
// never connected 1 and its NOK line, and no connection is opened for it.
TEST(WebSocketReports, TheReadsReleasesAndClearsLogTheirOutcomeAndNeverConnect)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        openApp(host);
        // First the application that openApp connected, then one that has no connection. The count
        // of 1 at the end shows that the second was not connected on the way.
        for (const char* app : {"App", "Never"})
            for (const ReportOperation& o : reportOperations())
                host.record(std::string(o.name) + " " + app, o.call(host.api, app, 1));
        host.record("connections", static_cast<long long>(host.server.connectionCount()));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    Lines expected;
    for (const char* app : {"App=0", "Never=1"})
        for (const ReportOperation& o : reportOperations())
            expected.push_back(std::string(o.name) + " " + app);
    expected.push_back("connections=1");
    EXPECT_EQ(expected, out.results);

    const auto slices = callSlices(box.messages());
    const std::size_t count = reportOperations().size();
    ASSERT_EQ(2 + 2 * count, slices.size());
    for (std::size_t i = 0; i < count; ++i)
    {
        const ReportOperation& o = reportOperations()[i];
        // Exactly two lines, the one that opens the call and the OK line, so anything else that is
        // logged makes the comparison fail.
        EXPECT_EQ((Lines{slices[2 + i].front(), "INFO|" + std::string(o.name) + " OK"}), slices[2 + i]);
        EXPECT_EQ((Lines{"ERROR|" + std::string(o.name) + " NOK AppId : Never WindowID : 1" + o.nokTail}),
                  problems(slices[2 + count + i]));
    }
}

// A buffer the operation did not write need not hold a terminator within
// its 1024 bytes: the NOK line shows those bytes and reads no further.
TEST(WebSocketReports, ANokLineReadsACallersBufferNoFurtherThanIts1024Bytes)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        openApp(host);
        // Twice the size, the terminator at the very end: a line that read
        // past 1024 bytes would show more.
        const auto unterminated = [](char fill) {
            // Terminated within its 2048 bytes, so that even a reader that ignores the limit stays
            // inside the vector and shows 2047 characters where 1024 are expected.
            std::vector<char> bytes(2048, fill);
            bytes.back() = '\0';
            return bytes;
        };
        std::vector<char> item = unterminated('i'), object = unterminated('o'), event = unterminated('e');
        host.record("last", QVZ_FN(api, ServerGetLastUserAction)("Never", item.data(), 1));
        host.record("last event", QVZ_FN(api, ServerGetLastEvent)("Never", 1, item.data(), object.data(), event.data()));
        Waiter waiter([&] { return QVZ_FN(api, ServerWaitForEvent)("App", 4, item.data(), object.data(), event.data()); });
        // The clear may come only after the wait has begun. Done earlier, it would find nobody to
        // end, and the wait would go on.
        host.record("waiting", loggedTimes(host, waitingForEvent(4), 1));
        QVZ_FN(api, ServerClearEvents)("App", 4);
        host.record("wait", waiter.code(api));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"last=1", "last event=1", "waiting=1", "wait=3"}), out.results);
    const std::string i(1024, 'i'), o(1024, 'o'), e(1024, 'e');
    const std::string eventTail = " ItemName : " + i + " ItemType : " + o + " EventType : " + e;
    const auto slices = callSlices(box.messages());
    // A lower bound, because the last calls overlap in two threads. The first four slices come
    // from calls made one after the other; the NOK line of the wait is searched for in the whole
    // log below.
    ASSERT_LE(4u, slices.size());
    EXPECT_EQ((Lines{"ERROR|ServerGetLastUserAction NOK AppId : Never WindowID : 1 ItemName : " + i}),
              problems(slices[2]));
    EXPECT_EQ((Lines{"ERROR|ServerGetLastEvent NOK AppId : Never WindowID : 1" + eventTail}), problems(slices[3]));
    EXPECT_TRUE(box.hasMessage("ERROR|ServerWaitForEvent NOK AppId : App WindowID : 4" + eventTail));
}

// Every operation of this group, waits included.
const std::vector<std::pair<const char*, std::function<int32_t(const HostApi&)>>>& allOperations()
{
    // Built once, by a lambda called on the spot, since the second part of the list is made in a
    // loop.
    static const std::vector<std::pair<const char*, std::function<int32_t(const HostApi&)>>> operations = [] {
        std::vector<std::pair<const char*, std::function<int32_t(const HostApi&)>>> all = {
            {"ServerWaitForUserAction",
             [](const HostApi& api) {
                 Buffer item;
                 return waitForUserAction(api, 1, item.text);
             }},
            {"ServerWaitForEvent",
             [](const HostApi& api) {
                 EventBuffers b;
                 return waitForEvent(api, 1, b);
             }},
        };
        // Capturing the loop variable by reference is sound here because it refers to an element
        // of a static table that lives until the program ends.
        for (const ReportOperation& o : reportOperations())
            all.emplace_back(o.name, [&o](const HostApi& api) { return o.call(api, "App", 1); });
        return all;
    }();
    return operations;
}

TEST(WebSocketReports, BeforeConnectAndAfterDisconnectEveryOperationGives1WithoutALine)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        for (const auto& o : allOperations())
            host.record(o.first, o.second(api));
        openApp(host);
        QVZ_FN(api, Disconnect)();
        for (const auto& o : allOperations())
            host.record(o.first, o.second(api));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    Lines refused;
    for (const auto& o : allOperations())
        refused.push_back(std::string(o.first) + "=1");
    Lines expected = refused;
    expected.insert(expected.end(), refused.begin(), refused.end());
    EXPECT_EQ(expected, out.results);
    const auto slices = callSlices(box.messages());
    const std::size_t count = allOperations().size();
    // The eight operations, then Connect, the creation and Disconnect, then the eight again: 19
    // slices. The second group therefore starts at count + 3.
    ASSERT_EQ(2 * count + 3, slices.size());
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t at : {i, count + 3 + i})
            EXPECT_EQ(1u, slices[at].size()) << slices[at].front();
}

// The two waits would connect: a name the server cannot serve is refused
// first.
TEST(WebSocketReports, AWaitRefusesANameTheServerCannotServeBeforeConnecting)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        Buffer item;
        EventBuffers b;
        host.record("user action", QVZ_FN(api, ServerWaitForUserAction)("a|b", item.text, 1));
        host.record("event", QVZ_FN(api, ServerWaitForEvent)("a|b", 1, b.item.text, b.object.text, b.event.text));
        host.record("connections", static_cast<long long>(host.server.connectionCount()));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"user action=1", "event=1", "connections=0"}), out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(3u, slices.size());
    // Slice 0 is Connect. The refusal is the one problem logged, without a NOK line after it.
    for (std::size_t wait : {1u, 2u})
        EXPECT_EQ((Lines{"ERROR|Invalid application name : a|b"}), problems(slices[wait])) << wait;
}

// A wait in one thread, an operation on its window from another. Those that
// end it make it return 3; the others leave it waiting, and the report that
// comes next is its.
TEST(WebSocketReports, WhichOperationEndsWhichWait)
{
    enum class Waits
    {
        UserAction,
        Event
    };
    // A clear ends an event wait but leaves a wait for user actions alone, while reading the last
    // value ends the wait of its own kind. ServerReleaseEventWait ends no event wait, in contrast
    // to its counterpart for user actions. The table records what the back end does, whatever the
    // names suggest.
    const struct
    {
        Waits waits;
        const char* operation;
        bool ends;
    } cases[] = {
        {Waits::UserAction, "ReleaseUserActionWait", true},  {Waits::UserAction, "ServerGetLastUserAction", true},
        {Waits::UserAction, "ServerClearUserActions", false}, {Waits::UserAction, "ServerClearEvents", false},
        {Waits::UserAction, "ServerGetLastEvent", false},     {Waits::Event, "ServerClearEvents", true},
        {Waits::Event, "ServerGetLastEvent", true},           {Waits::Event, "ServerReleaseEventWait", false},
        {Waits::Event, "ReleaseUserActionWait", false},       {Waits::Event, "ServerGetLastUserAction", false},
    };
    WebSocketSandbox box;
    const ChildOutcome out = box.run([&cases](WebSocketHost& host) {
        const HostApi& api = host.api;
        openApp(host);
        // Each case has its own window, so that nothing left by one can end or feed the wait of
        // another. The log checks at the end count on it: the first case has window 10, the sixth
        // window 15.
        int32_t window = 10;
        for (const auto& c : cases)
        {
            const bool userAction = c.waits == Waits::UserAction;
            Buffer item;
            EventBuffers event;
            // Takes window by reference, so the variable must not change while the thread may
            // still read it. It is raised at the end of the round, after code has seen the wait
            // end.
            Waiter waiter([&] { return userAction ? waitForUserAction(api, window, item.text)
                                                  : waitForEvent(api, window, event); });
            // The operation must meet a wait that is under way, otherwise the result would say
            // nothing about whether it ends one.
            const bool waiting =
                loggedTimes(host, userAction ? waitingForUserAction(window) : waitingForEvent(window), 1);
            const int32_t rc = reportOperation(c.operation).call(api, "App", window);
            // No report is pushed for a wait that has ended although it should not have; the code
            // recorded below then shows the failure.
            if (!c.ends && !waiter.endsWithin(std::chrono::milliseconds(0)))
                host.server.push("App", userAction ? FakeMmiServer::userAction("App", window, "Next")
                                                   : FakeMmiServer::event("App", window, "Next", "E", "O"));
            const int32_t waited = waiter.code(api);
            host.record(std::string(userAction ? "user action" : "event") + " / " + c.operation + ": " +
                        std::to_string(waiting) + " " + std::to_string(rc) + " " + std::to_string(waited) + " " +
                        (userAction ? item.text : event.item.text));
            ++window;
        }
    }, 120);
    ASSERT_TRUE(out.ok()) << out.describe();
    Lines expected;
    // The 1 says that the wait was seen to begin, the 0 is the result of the operation. An ended
    // wait gives 3 with its buffer unchanged, a continued one 0 and the pushed item.
    for (const auto& c : cases)
        expected.push_back(std::string(c.waits == Waits::UserAction ? "user action" : "event") + " / " +
                           c.operation + ": 1 0 " + (c.ends ? "3 unchanged" : "0 Next"));
    EXPECT_EQ(expected, out.results);
    EXPECT_TRUE(holdsInOrder(box.messages(),
                             {"ERROR|wait UserActionNotification is NOK !!! for AppId : App, WindowID : 10",
                              "ERROR|UserAction Notification is NULL !!! for  AppName : App and WindowID : 10",
                              "ERROR|ServerWaitForUserAction NOK AppId : App WindowID : 10 ItemName : unchanged"}));
    EXPECT_TRUE(holdsInOrder(box.messages(),
                             {"ERROR|wait EventNotification is NOK !!! for AppId : App, WindowID : 15",
                              "ERROR|Event Notification is NULL !!! for  AppName : App and WindowID : 15",
                              "ERROR|ServerWaitForEvent NOK AppId : App WindowID : 15 ItemName : unchanged "
                              "ItemType : unchanged EventType : unchanged"}));
}

TEST(WebSocketReports, SeveralWaitersOnOneWindowEachReceiveOneReport)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        openApp(host);
        Buffer items[3];
        // Declared after the buffers and so destroyed before them: a waiter's destructor blocks
        // until its thread is done, which keeps the buffers alive as long as a thread may write to
        // them.
        std::vector<std::unique_ptr<Waiter>> waiters;
        for (Buffer& item : items)
            waiters.push_back(std::make_unique<Waiter>([&api, &item] { return waitForUserAction(api, 5, item.text); }));
        // All three must be waiting before the first report is pushed, so that the reports are
        // shared out among waiting threads.
        host.record("waiting", loggedTimes(host, waitingForUserAction(5), 3));
        for (const char* name : {"A", "B", "C"})
            host.server.push("App", FakeMmiServer::userAction("App", 5, name));
        Lines received;
        for (std::size_t i = 0; i < 3; ++i)
            received.push_back(std::to_string(waiters[i]->code(api)) + ":" + items[i].text);
        // Which waiter gets which report is not fixed. Sorting leaves the part that is: each
        // report arrives once, each with 0.
        std::sort(received.begin(), received.end());
        for (const std::string& r : received)
            host.record(r);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"waiting=1", "0:A", "0:B", "0:C"}), out.results);
}

TEST(WebSocketReports, DisconnectEndsTheWaitsWith3)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        openApp(host);
        Buffer item;
        EventBuffers event;
        Waiter userAction([&] { return waitForUserAction(api, 1, item.text); });
        Waiter eventWait([&] { return waitForEvent(api, 1, event); });
        // Both lines are needed before Disconnect; a wait that started after it would be refused
        // with 1 and not ended with 3.
        host.record("waiting", loggedTimes(host, waitingForUserAction(1), 1) && loggedTimes(host, waitingForEvent(1), 1));
        host.record("Disconnect", QVZ_FN(api, Disconnect)());
        host.record("user action", userAction.code(api));
        host.record("event", eventWait.code(api));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"waiting=1", "Disconnect=0", "user action=3", "event=3"}), out.results);
    EXPECT_TRUE(box.hasMessage("ERROR|UserAction Notification is NULL !!! for  AppName : App and WindowID : 1"));
    EXPECT_TRUE(box.hasMessage("ERROR|Event Notification is NULL !!! for  AppName : App and WindowID : 1"));
}

// The server ends the connection with "Disconnect": the wait returns 3 and
// the host waits again. With WebSocket.Reconnect On that wait opens a new
// connection and is served; Off, the client has stopped for good.
TEST(WebSocketReports, AfterAServerDisconnectTheNextWaitIsServedOnlyWithReconnectOn)
{
    // On: the next wait reconnects, gets the new report and makes two connections. Off: it returns
    // 1 with the buffer unchanged and the count stays at one.
    const struct
    {
        const char* reconnect;
        Lines results;
    } cases[] = {
        {"On", {"waiting=1", "closed=1", "first=3", "again=0", "item=Again", "connections=2"}},
        {"Off", {"waiting=1", "closed=1", "first=3", "again=1", "item=unchanged", "connections=1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reconnect);
        WebSocketSandbox box(WebSocketSettings().reconnecting(c.reconnect));
        const bool served = std::string(c.reconnect) == "On";
        const ChildOutcome out = box.run([served](WebSocketHost& host) {
            const HostApi& api = host.api;
            openApp(host);
            Buffer item;
            {
                Waiter first([&] { return waitForUserAction(api, 1, item.text); });
                host.record("waiting", loggedTimes(host, waitingForUserAction(1), 1));
                host.record("closed", host.server.pushClose("App", "Disconnect"));
                host.record("first", first.code(api));
            }
            // Pushes from a second thread because the wait below occupies this one. The count is
            // 2, as the log still holds the line of the first wait. Only then is the new
            // connection there to carry the report. With Off the condition fails at once and
            // nothing is pushed.
            std::thread server([&] {
                if (served && loggedTimes(host, waitingForUserAction(1), 2))
                    host.server.push("App", FakeMmiServer::userAction("App", 1, "Again"));
            });
            host.record("again", waitForUserAction(api, 1, item.text));
            // Joined before the scenario goes on, since a std::thread destroyed while joinable
            // ends the program.
            server.join();
            host.record(std::string("item=") + item.text);
            host.record("connections", static_cast<long long>(host.server.connectionCount()));
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ(c.results, out.results);
    }
}

// A waiter still in its connect step, which runs without the manager mutex,
// while another thread disconnects: first held in the handshake until the
// Disconnect is over, then racing it freely.
TEST(WebSocketReports, ADisconnectWhileAWaiterConnectsEndsTheWaiter)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        openApp(host);
        Buffer item;
        // Set after openApp, so that App is connected and the next application to connect gets
        // stuck in its handshake.
        host.server.setSilentHandshakes(true);
        {
            // Race was not opened before, so this wait has to make the connection itself and stops
            // in the connect step.
            Waiter held([&] { return QVZ_FN(api, ServerWaitForUserAction)("Race", item.text, 1); });
            host.record("held", host.server.waitForHeldHandshakes(1, std::chrono::seconds(10)));
            host.record("Disconnect", QVZ_FN(api, Disconnect)());
            // The silence is lifted before the held handshake is released, so that the connections
            // of the racing rounds below are answered normally.
            host.server.setSilentHandshakes(false);
            host.server.releaseHandshakes();
            host.record("waiter", held.code(api));
        }
        // Whichever comes first, the waiter ends: refused by the gate or its
        // connect (1), or released by the end of its connection (3).
        int ended = 0;
        for (int i = 0; i < 30; ++i)
        {
            // Needed in every round, because each one ends with a Disconnect.
            QVZ_FN(api, Connect)();
            Waiter racing([&] { return QVZ_FN(api, ServerWaitForUserAction)("Race", item.text, 1); });
            // Later and later, so that the Disconnect meets the waiter
            // before its gate, in its connect step and in its wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 10));
            QVZ_FN(api, Disconnect)();
            const int32_t rc = racing.code(api);
            // Good rounds are counted only, as either code is correct and which one comes depends
            // on timing. Any other code, including -1 for a waiter that hung, is recorded with its
            // round and makes the comparison fail.
            if (rc == 1 || rc == 3)
                ++ended;
            else
                host.record("round " + std::to_string(i), rc);
        }
        host.record("ended", ended);
    }, 120);
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"held=1", "Disconnect=0", "waiter=1", "ended=30"}), out.results);
    EXPECT_TRUE(box.hasMessage("ERROR|WebSocket is NOT connected !!! for AppName : Race"));
}

// A host loop that waits again after 3, while the server resets the
// connection and another thread's request opens a new one at the same
// time: each end of a connection costs the loop one 3, and the report that
// comes on the last connection is its.
TEST(WebSocketReports, AHostLoopOutlivesReconnectionsByAnotherThread)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        openApp(host);
        const int rounds = 20;
        Buffer item;
        // Written by the loop's thread and read here after code has returned. Taking the result of
        // the finished thread is what makes the later read valid without an atomic.
        int threes = 0;
        Waiter loop([&] {
            for (;;)
            {
                const int32_t rc = waitForUserAction(api, 7, item.text);
                // Any other code ends the loop. That includes the 1 of a refused wait, so the
                // Disconnect that code uses for a stuck waiter also stops this loop.
                if (rc != 3)
                    return rc;
                ++threes;
            }
        });
        bool waited = true;
        for (int i = 0; i < rounds && waited; ++i)
        {
            // The line of wait number i + 1 must be there before the connection is dropped.
            // Otherwise two drops could fall on one wait and the count of threes would no longer
            // be 20.
            waited = loggedTimes(host, waitingForUserAction(7), i + 1);
            // A request of another thread for the same application, started next to the drop, so
            // that it may be the one that opens the new connection while the loop is returning to
            // its wait.
            std::thread other([&] { QVZ_FN(api, ClientShowWindow)("App", true, 7); });
            host.server.drop("App");
            other.join();
        }
        // After 20 drops the loop must be in its 21st wait before the final report is pushed,
        // since a report sent earlier might go to a connection that is about to end.
        waited = waited && loggedTimes(host, waitingForUserAction(7), rounds + 1);
        host.record("waited", waited);
        host.server.push("App", FakeMmiServer::userAction("App", 7, "Done"));
        host.record("loop", loop.code(api));
        host.record(std::string("item=") + item.text);
        host.record("threes", threes);
    }, 120);
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"waited=1", "loop=0", "item=Done", "threes=20"}), out.results);
}

// Only what was handed out is traced; a buffer not given traces as empty.
TEST(WebSocketReports, ReportsHandedOutAreTracedWithTracingOn)
{
    WebSocketSandbox box(WebSocketSettings().tracing());
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        openApp(host);
        Buffer item;
        host.server.push("App", FakeMmiServer::userAction("App", 1, "Ok"));
        host.record("user action", waitForUserAction(api, 1, item.text));
        // One character too long for the buffer: the wait gives 4 and must leave no trace. The
        // event with the long type below is the same case for events.
        host.server.push("App", FakeMmiServer::userAction("App", 1, std::string(1024, 'n')));
        host.record("too long", waitForUserAction(api, 1, item.text));
        EventBuffers event;
        host.server.push("App", FakeMmiServer::event("App", 2, "List", "Select", "ListBox"));
        host.record("event", waitForEvent(api, 2, event));
        host.server.push("App", FakeMmiServer::event("App", 2, "List", std::string(1024, 'n'), "ListBox"));
        host.record("too long", waitForEvent(api, 2, event));
        host.server.push("App", FakeMmiServer::event("App", 2, "Solo", "Select", "ListBox"));
        host.record("item only", QVZ_FN(api, ServerWaitForEvent)("App", 2, item.text, nullptr, nullptr));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"user action=0", "too long=4", "event=0", "too long=4", "item only=0"}), out.results);
    std::vector<std::pair<std::string, std::string>> reports;
    // Other operations are traced too, such as those of openApp, so the traces are reduced to the
    // two kinds under test.
    for (const auto& trace : box.traces("json"))
        if (trace.first == "USERACTION" || trace.first == "EVENT")
            reports.push_back(trace);
    // Three of the five waits handed something out. In the trace Type is the object type and
    // EventType the event type. The last event was taken with the item buffer alone, so its types
    // are empty here although the server sent Select and ListBox.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                  {"USERACTION", R"({"method": {"name":"USERACTION","WndId":"1", "appId":"App", "ItemName": "Ok"}})"},
                  {"EVENT", R"({"method": {"name":"EVENT","WndId":"2", "appId":"App", "ItemName": "List", )"
                            R"("Type":"ListBox", "EventType":"Select"}})"},
                  {"EVENT", R"({"method": {"name":"EVENT","WndId":"2", "appId":"App", "ItemName": "Solo", )"
                            R"("Type":"", "EventType":""}})"}}),
              reports);
}

} // namespace
