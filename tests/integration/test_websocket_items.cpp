// Items on the WebSocket back end: their description handed back as XML with
// the size protocol, selection and events, and the listener operations that
// send nothing and hand back made-up ids.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>

namespace {

using namespace qvztest;

using Traces = std::vector<std::pair<std::string, std::string>>;

// The window of every item call in these tests. The expected requests and log lines spell it out
// as the text 7 and do not derive it from here, so a new value has to be put into those texts as
// well.
const int32_t kWindow = 7;

// An item description whose XML is exactly 99 characters:
// <item name="..."/> around 84 characters.
const std::string kName84(84, 'n');
// Needs kName84 defined above it: constants initialised at run time are set up from top to bottom
// within one source file, and an earlier use would read a string that is not constructed yet.
const std::string kJson99 = R"({"item": {"name": ")" + kName84 + R"("}})";
// The arithmetic behind the size cases: 12 characters before the name, 84 in it and 3 after it
// make 99, and the terminator makes 100. A size of 100 is therefore just enough and 99 is one
// short.
const std::string kXml99 = "<item name=\"" + kName84 + "\"/>";

// Builds the query as it is found on the wire: the application's envelope up to the bar, then the
// JSON. Application and window are fixed, the item alone varies. The text is compared character by
// character, so its uneven blanks (none after the colon of appId, one after that of WndId) belong
// to the expectation.
std::string itemInfoRequest(const std::string& item)
{
    return R"(AppId=App|{"method": {"name": "GetItemInfo","appId":"App","WndId": "7","ItemName": ")" + item +
           R"("}})";
}

// One call of ClientGetItemInfo and what the caller finds afterwards.
struct ItemInfoCase
{
    const char* name;
    Answer answer;            // the server's answer to GetItemInfo
    bool withSize;            // a size pointer is passed
    unsigned int size;        // its value
    bool withBuffer;          // a buffer is passed
    // As the cases use it: 0 when the XML was copied, 1 when there is no description to give or no
    // buffer to put it in, 2 when nothing arrived in time, 4 when the size does not hold the XML
    // and its terminator.
    long long result;
    unsigned int sizeAfter;   // what the size then holds
    std::string written;      // what the buffer then holds ("untouched" when not written)
    Lines logged;             // the call's WARN, ERROR and FATAL lines
};

// The two lines of a query that got no answer, in the order in which they are logged. The case
// with an empty body takes them one by one, because a line about the dropped message comes before
// them.
const Lines kTimedOut = {"ERROR|wait ItemInfo Notification is NOK !!! for AppId : App", "WARN|GetItemInfo Timed Out"};

TEST(WebSocketItems, TheDescriptionComesBackAsXmlWhenTheBufferHoldsIt)
{
    const std::string answer = FakeMmiServer::itemInfo(kJson99);
    const std::vector<ItemInfoCase> cases = {
        {"size 100", Answer::text(answer), true, 100, true, 0, 100, kXml99, {}},
        {"size 99", Answer::text(answer), true, 99, true, 4, 100, "untouched", {"WARN|Buffer too small"}},
        {"size 0", Answer::text(answer), true, 0, true, 4, 100, "untouched", {"WARN|Buffer too small"}},
        // Without a size the buffer's end is unknown: counted as size 0.
        {"no size", Answer::text(answer), false, 0, true, 4, 0, "untouched", {"WARN|Buffer too small"}},
        {"no buffer", Answer::text(answer), true, 500, false, 1, 100, "", {}},
        {"ItemNotFound", Answer::text(FakeMmiServer::itemInfo("ItemNotFound")), true, 500, true, 1, 500, "untouched",
         {"WARN|ItemNotFound"}},
        {"not JSON", Answer::text(FakeMmiServer::itemInfo("<item/>")), true, 500, true, 1, 500, "untouched", {}},
        // The dispatch drops a message without a body: nothing to take.
        {"empty body", Answer::text(FakeMmiServer::itemInfo("")), true, 500, true, 2, 500, "untouched",
         {"WARN|Invalid request", kTimedOut[0], kTimedOut[1]}},
        {"no answer", Answer::none(), true, 500, true, 2, 500, "untouched", kTimedOut},
    };
    WebSocketSandbox box;
    const ChildOutcome out = box.run([&cases](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        for (const ItemInfoCase& c : cases)
        {
            host.server.setAnswer("GetItemInfo", c.answer);
            // Room beyond the size given, to see where writing stops.
            char buffer[600];
            std::memset(buffer, 'u', sizeof buffer);
            unsigned int size = c.size;
            const std::size_t before = host.sent("App");
            host.record(c.name, QVZ_FN(host.api, ClientGetItemInfo)("App", kName84.c_str(),
                                                                     c.withBuffer ? buffer : nullptr, kWindow,
                                                                     c.withSize ? &size : nullptr));
            host.record("size", size);
            if (c.withBuffer)
            {
                const char* end = static_cast<const char*>(std::memchr(buffer, '\0', sizeof buffer));
                host.record(end == nullptr ? std::string("untouched")
                                           : std::string(buffer) + (end[1] == 'u' ? "" : " and more"));
            }
            else
                host.record("");
            host.recordWire("  ", "App", before);
        }
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    Lines results;
    for (const ItemInfoCase& c : cases)
        results.insert(results.end(), {std::string(c.name) + "=" + std::to_string(c.result),
                                       "size=" + std::to_string(c.sizeAfter), c.written,
                                       "  " + itemInfoRequest(kName84)});
    EXPECT_EQ(results, out.results);

    const auto slices = callSlices(box.messages());
    ASSERT_EQ(1 + cases.size(), slices.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        EXPECT_EQ(cases[i].logged, problems(slices[1 + i])) << cases[i].name;
        EXPECT_TRUE(holdsInOrder(slices[1 + i],
                                 {"DEBUG|GetItemInfo OK is sent to server and wait for ItemInfo Notification"}))
            << cases[i].name;
    }
    EXPECT_TRUE(holdsInOrder(slices[7], {"DEBUG|Error while converting Json to XML : JSON Exception: "
                                         "unexpected byte '<' in value"}));
}

// An answer that came too late for one query is not taken by the next,
// whatever it says: the queue is emptied before each query.
TEST(WebSocketItems, ALateAnswerIsNotTakenByTheNextQuery)
{
    const struct
    {
        const char* name;
        std::string lateBody;
    } cases[] = {
        {"late description", R"({"item": {"name": "First"}})"},
        {"late description naming no item", R"({"item": {"WndId": "7"}})"},
        {"late ItemNotFound", "ItemNotFound"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebSocketSandbox box;
        const ChildOutcome out = box.run([&c](WebSocketHost& host) {
            const HostApi& api = host.api;
            QVZ_FN(api, Connect)();
            host.server.setAnswer("GetItemInfo", Answer::none());
            char buffer[1024] = "";
            unsigned int size = sizeof buffer;
            host.record("first", QVZ_FN(api, ClientGetItemInfo)("App", "First", buffer, kWindow, &size));
            host.server.push("App", FakeMmiServer::itemInfo(c.lateBody));
            host.record("settled", host.settle("App"));
            host.server.resetAnswer("GetItemInfo");
            host.record("second", QVZ_FN(api, ClientGetItemInfo)("App", "Second", buffer, kWindow, &size));
            host.record(std::string("info=") + buffer);
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((Lines{"first=2", "settled=1", "second=0", R"(info=<item WndId="7" name="Second"/>)"}),
                  out.results);
    }
}

// What a query takes from the answers that come while it waits: one that
// names another item (the string "name" of the object that is the root's
// one member) is dropped with a WARN line and the wait goes on; one that
// names no item is taken, as is "ItemNotFound". Each case's last answer is
// the one taken, so that none is left over for the next.
TEST(WebSocketItems, AnAnswerNamingAnotherItemIsDroppedAndTheWaitGoesOn)
{
    const std::string own = FakeMmiServer::itemInfo(R"({"item": {"name": "B","WndId": "7"}})");
    const std::string ownXml = R"(<item WndId="7" name="B"/>)";
    const std::string dropped = "WARN|GetItemInfo answer for item : A dropped, waiting for item : B";
    const struct
    {
        const char* name;
        std::vector<std::string> answers;  // sent in this order
        long long result;
        std::string written;
        Lines logged;  // the call's WARN, ERROR and FATAL lines
    } cases[] = {
        {"another item, then its own", {FakeMmiServer::itemInfo(R"({"item": {"name": "A"}})"), own}, 0, ownXml,
         {dropped}},
        {"the name after other members",
         {FakeMmiServer::itemInfo(R"({"item": {"WndId": "7","name": "A","kids": {"name": "B"}}})"), own}, 0, ownXml,
         {dropped}},
        {"two other items",
         {FakeMmiServer::itemInfo(R"({"a": {"name": "A"}})"), FakeMmiServer::itemInfo(R"({"b": {"name": "A"}})"),
          own},
         0, ownXml, {dropped, dropped}},
        {"a name only deeper down", {FakeMmiServer::itemInfo(R"({"panel": {"label": {"name": "A"}}})")}, 0,
         R"(<panel><label name="A"/></panel>)", {}},
        {"a name that is not a string", {FakeMmiServer::itemInfo(R"({"item": {"name": 5}})")}, 0,
         R"(<item name="5"/>)", {}},
        {"a root of two members", {FakeMmiServer::itemInfo(R"({"item": {"name": "A"},"more": {}})")}, 0,
         R"(<item name="A"/>)", {}},
        {"another item, then ItemNotFound",
         {FakeMmiServer::itemInfo(R"({"item": {"name": "A"}})"), FakeMmiServer::itemInfo("ItemNotFound")}, 1, "",
         {dropped, "WARN|ItemNotFound"}},
        {"only another item",
         {FakeMmiServer::itemInfo(R"({"item": {"name": "A"}})")},
         2,
         "",
         {dropped, "ERROR|wait ItemInfo Notification is NOK !!! for AppId : App", "WARN|GetItemInfo Timed Out"}},
    };
    WebSocketSandbox box;
    const ChildOutcome out = box.run([&cases](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        for (const auto& c : cases)
        {
            host.server.setAnswer("GetItemInfo", Answer::texts(c.answers));
            char buffer[1024] = "";
            unsigned int size = sizeof buffer;
            host.record(c.name, QVZ_FN(host.api, ClientGetItemInfo)("App", "B", buffer, kWindow, &size));
            host.record(buffer);
        }
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    Lines results;
    for (const auto& c : cases)
        results.insert(results.end(), {std::string(c.name) + "=" + std::to_string(c.result), c.written});
    EXPECT_EQ(results, out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(1 + std::size(cases), slices.size());
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].logged, problems(slices[1 + i])) << cases[i].name;
}

// Answers for other items that keep coming do not stretch the wait: the
// query gives up one time-out after it was sent.
TEST(WebSocketItems, DroppedAnswersDoNotRestartTheTimeOut)
{
    WebSocketSandbox box(WebSocketSettings().timeout("2"));
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        host.server.setAnswer("GetItemInfo", Answer::none());
        host.record("opened", QVZ_FN(host.api, ClientSelectItem)("App", "B", true, kWindow));
        // One answer for another item every 500 ms, for 4 s: a wait begun
        // anew for each would last until 2 s after the last one.
        std::atomic<bool> querying{true};
        std::thread others([&host, &querying] {
            for (int n = 0; n < 8 && querying; ++n)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                host.server.push("App", FakeMmiServer::itemInfo(R"({"item": {"name": "A"}})"));
            }
        });
        char buffer[1024] = "";
        unsigned int size = sizeof buffer;
        const long long start = monotonicMilliseconds();
        host.record("info", QVZ_FN(host.api, ClientGetItemInfo)("App", "B", buffer, kWindow, &size));
        const long long took = monotonicMilliseconds() - start;
        querying = false;
        others.join();
        host.record("within one time-out", took < 3500 ? 1 : 0);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"opened=0", "info=2", "within one time-out=1"}), out.results);
    EXPECT_TRUE(box.hasMessage("WARN|GetItemInfo answer for item : A dropped, waiting for item : B"));
}

// One operation answered by an acknowledgement, and how it goes out and
// fails.
struct AckedOperation
{
    const char* operation;
    // Takes the function table as its argument, so that one list of calls serves the tests with a
    // server, without one and before Connect.
    std::function<int32_t(const HostApi&)> call;
    // The name under which the server's answer is switched off, and the one that appears in the
    // ERROR lines of a missing acknowledgement.
    std::string method;
    std::string request;  // the text on the wire
    std::string waiting;  // DEBUG once sent
    std::string unsent;   // WARN when the text could not be sent
};

// The shared table of selections and events. Its order is the order of the calls, of the recorded
// results and of the log slices in each test that walks through it. Select and unselect differ on
// the wire in one character, "1" against "0". The log texts are compared whole, trailing blanks
// included.
const std::vector<AckedOperation>& ackedOperations()
{
    static const std::vector<AckedOperation> operations = {
        {"select", [](const HostApi& api) { return QVZ_FN(api, ClientSelectItem)("App", "B", true, kWindow); },
         "SETSELECTED",
         R"(AppId=App|{"method": {"name": "SETSELECTED","WndId":"7","appId": "App","ItemName": "B","selected": "1"}})",
         "DEBUG|SETSELECTED OK is sent to server and wait for ACK Notification",
         "WARN|Could not send SETSETLECTED data ! "},
        {"unselect", [](const HostApi& api) { return QVZ_FN(api, ClientSelectItem)("App", "B", false, kWindow); },
         "SETSELECTED",
         R"(AppId=App|{"method": {"name": "SETSELECTED","WndId":"7","appId": "App","ItemName": "B","selected": "0"}})",
         "DEBUG|SETSELECTED OK is sent to server and wait for ACK Notification",
         "WARN|Could not send SETSETLECTED data ! "},
        {"event", [](const HostApi& api) { return QVZ_FN(api, ClientSetEvent)("App", kWindow, "Click", "B"); },
         "SETEVENT",
         R"(AppId=App|{"method": {"name": "SETEVENT","WndId":"7","appId": "App","Type": "Click","ItemName": "B"}})",
         "DEBUG|SETEVENT for AppName : App OK is sent to server and wait for ACK Notification",
         "WARN|Could not send SETEVENT data !!! for AppName : App"},
    };
    return operations;
}

// What one situation makes of each acknowledged operation.
struct AckedOutcome
{
    const char* name;
    // With "100" all three operations of the table are expected to fail in sending.
    const char* failingSends;  // QVZ_TEST_FAILING_SENDS; empty: none fail
    // True in the case "not sent" as well: the server would acknowledge, so the failure there
    // comes from the sending and not from a missing answer.
    bool answered;             // the server acknowledges
    int result;
    bool sends;
    // A function and not a fixed list, because the lines contain the method name or the unsent
    // text of the operation at hand.
    std::function<Lines(const AckedOperation&)> logged;  // the call's WARN, ERROR and FATAL lines
};

// Runs the three operations under each outcome in a sandbox of its own, since the failing sends
// and the silenced answers hold for a whole scenario. A missing acknowledgement and a failed send
// both give 1; the wire and the log tell them apart.
TEST(WebSocketItems, SelectionAndEventsAreAcknowledgedByTheServer)
{
    const AckedOutcome outcomes[] = {
        {"acknowledged", "", true, 0, true, [](const AckedOperation&) { return Lines{}; }},
        {"not acknowledged", "", false, 1, true,
         [](const AckedOperation& o) {
             return Lines{"ERROR|wait ACK Notification is NOK !!! for MethodName : " + o.method +
                              ", AppId : App, WindowID : 7",
                          "ERROR|Could not retrieve ACK data !!! MethodName : " + o.method +
                              " AppName : App WindowID : 7"};
         }},
        {"not sent", "100", true, 1, false, [](const AckedOperation& o) { return Lines{o.unsent}; }},
    };
    for (const AckedOutcome& outcome : outcomes)
    {
        SCOPED_TRACE(outcome.name);
        WebSocketSandbox box;
        if (*outcome.failingSends != '\0')
            box.setEnv("QVZ_TEST_FAILING_SENDS", outcome.failingSends);
        const ChildOutcome out = box.run([&outcome](WebSocketHost& host) {
            QVZ_FN(host.api, Connect)();
            // The fake server acknowledges unless told otherwise, so the answers are changed only
            // for the outcome that needs silence.
            if (!outcome.answered)
                for (const char* method : {"SETSELECTED", "SETEVENT"})
                    host.server.setAnswer(method, Answer::none());
            for (const AckedOperation& o : ackedOperations())
            {
                const std::size_t before = host.sent("App");
                host.record(o.operation, o.call(host.api));
                host.recordWire("  ", "App", before);
            }
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        Lines results;
        for (const AckedOperation& o : ackedOperations())
        {
            results.push_back(std::string(o.operation) + "=" + std::to_string(outcome.result));
            // A request that could not be sent leaves no line on the wire, so its result line
            // stands alone.
            if (outcome.sends)
                results.push_back("  " + o.request);
        }
        EXPECT_EQ(results, out.results);
        const auto slices = callSlices(box.messages());
        ASSERT_EQ(1 + ackedOperations().size(), slices.size());
        for (std::size_t i = 0; i < ackedOperations().size(); ++i)
        {
            const AckedOperation& o = ackedOperations()[i];
            EXPECT_EQ(outcome.logged(o), problems(slices[1 + i])) << o.operation;
            // The line about waiting follows a successful send. It is looked for apart from the
            // problems because it is at DEBUG level.
            if (outcome.sends)
            {
                EXPECT_TRUE(holdsInOrder(slices[1 + i], {o.waiting})) << o.operation;
            }
        }
    }
}

// A failed send gives 1, unlike the 2 of a query that went out and got no answer. Size and buffer
// keep their values, and the count of sent requests stays at 0.
TEST(WebSocketItems, AQueryThatCannotBeSentFailsWithItsWarnLine)
{
    WebSocketSandbox box;
    box.setEnv("QVZ_TEST_FAILING_SENDS", "1");
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        char buffer[1024] = "untouched";
        unsigned int size = sizeof buffer;
        host.record("info", QVZ_FN(host.api, ClientGetItemInfo)("App", "B", buffer, kWindow, &size));
        host.record("size", size);
        host.record(buffer);
        host.record("sent", static_cast<long long>(host.sent("App")));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"info=1", "size=1024", "untouched", "sent=0"}), out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(2u, slices.size());
    EXPECT_EQ((Lines{"WARN|Could not send GetItemInfo data ! "}), problems(slices[1]));
}

// No server: the first request makes the connection attempts, the others
// fail at once.
TEST(WebSocketItems, WithoutTheServerTheItemRequestsFailUnsent)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run(
        [](WebSocketHost& host) {
            const HostApi& api = host.api;
            QVZ_FN(api, Connect)();
            char buffer[1024] = "untouched";
            unsigned int size = sizeof buffer;
            host.record("info", QVZ_FN(api, ClientGetItemInfo)("App", "B", buffer, kWindow, &size));
            host.record(buffer);
            for (const AckedOperation& o : ackedOperations())
                host.record(o.operation, o.call(api));
            host.record("connections", static_cast<long long>(host.server.connectionCount()));
        },
        60, WebSocketSandbox::Server::Down);
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"info=1", "untouched", "select=1", "unselect=1", "event=1", "connections=0"}), out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(5u, slices.size());
    // Starts at 1 to leave Connect out; the query and the three acknowledged operations follow.
    for (std::size_t i = 1; i < slices.size(); ++i)
    {
        // The last line alone is compared, because the first request can log its connection
        // attempts before it. The check for an empty list is needed since back() on an empty
        // vector is undefined.
        const Lines logged = problems(slices[i]);
        EXPECT_EQ("ERROR|WebSocket is NOT connected !!! for AppName : App", logged.empty() ? "" : logged.back())
            << slices[i].front();
    }
}

// The query is traced when sent, also when no answer comes; the answer once
// copied, as XML, and as JSON when the translation library is there to have
// converted the request texts too. Selection and events after their
// acknowledgement only.
TEST(WebSocketItems, TheQueryAndItsAnswerAreTraced)
{
    // The XML given to the caller is the same in both cases. Without the dictionaries its way back
    // to JSON fails quietly: the DATA trace is still written, with an empty text, and the OK line
    // is missing.
    const struct
    {
        const char* name;
        bool dictionaries;
        std::string answerJson;
        bool converted;  // "ClientGetItemInfo OK"
    } cases[] = {
        // The fake server describes an item by its name and window.
        {"with dictionaries", true, R"({"item": {"WndId":"7","name":"B"}})", true},
        {"without dictionaries", false, "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebSocketSandbox box(WebSocketSettings().tracing());
        // Has to happen before run, so that the scenario starts without the file.
        if (!c.dictionaries)
            box.removeFile("lang/Language.ini");
        const ChildOutcome out = box.run([](WebSocketHost& host) {
            const HostApi& api = host.api;
            QVZ_FN(api, Connect)();
            char buffer[1024] = "";
            unsigned int size = sizeof buffer;
            host.record("info", QVZ_FN(api, ClientGetItemInfo)("App", "B", buffer, kWindow, &size));
            // From here on the query is sent but not answered. It must give a second GETITEMINFO
            // trace and no second DATA trace.
            host.server.setAnswer("GetItemInfo", Answer::none());
            host.record("info", QVZ_FN(api, ClientGetItemInfo)("App", "B", buffer, kWindow, &size));
            host.record("select", QVZ_FN(api, ClientSelectItem)("App", "B", true, kWindow));
            // The event goes out without being acknowledged, so no SETEVENT trace may appear among
            // those expected below.
            host.server.setAnswer("SETEVENT", Answer::none());
            host.record("event", QVZ_FN(api, ClientSetEvent)("App", kWindow, "Click", "B"));
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        EXPECT_EQ((Lines{"info=0", "info=2", "select=0", "event=1"}), out.results);
        // The request without its envelope: the traces hold the part after the bar.
        const std::string query =
            R"({"method": {"name": "GetItemInfo","appId":"App","WndId": "7","ItemName": "B"}})";
        EXPECT_EQ((Traces{{"GETITEMINFO", query},
                          {"DATA", c.answerJson},
                          {"GETITEMINFO", query},
                          {"SETSELECTED",
                           R"({"method": {"name": "SETSELECTED","WndId":"7","appId": "App","ItemName": "B","selected": "1"}})"}}),
                  box.traces("json"));
        const Traces xml = box.traces("xml");
        ASSERT_EQ(4u, xml.size());
        // Entry 1 is the answer, as in the JSON traces: query, answer, query, selection.
        EXPECT_EQ("<item WndId=\"7\" name=\"B\"/>", xml[1].second);
        EXPECT_EQ(c.converted, box.hasMessage("DEBUG|ClientGetItemInfo OK"));
        EXPECT_FALSE(box.hasMessage("WARN|Error parseXmlDataWithSAX !"));
    }
}

// The counterpart of the traced query: the caller still gets XML, but the OK line, which comes
// with the conversion back to JSON, is absent and no JSON trace is written.
TEST(WebSocketItems, WithoutTracingTheAnswerIsNotConvertedBack)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        char buffer[1024] = "";
        unsigned int size = sizeof buffer;
        host.record("info", QVZ_FN(host.api, ClientGetItemInfo)("App", "B", buffer, kWindow, &size));
        host.record(buffer);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"info=0", "<item WndId=\"7\" name=\"B\"/>"}), out.results);
    EXPECT_FALSE(box.hasMessage("DEBUG|ClientGetItemInfo OK"));
    EXPECT_TRUE(box.traces("json").empty());
}

// The listener operations of the legacy back end's callers: nothing goes to
// the server; the id buffer is cleared to its 1024 bytes, then the id.
TEST(WebSocketItems, ListenersAreMadeUpWithoutTheServer)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        // Refused before Connect: the buffer keeps what it held.
        char before[1024];
        // Filled without a terminator, so that a single cleared or written byte among the 1024
        // shows in the check below.
        std::memset(before, 'x', sizeof before);
        const auto untouched = [&before] {
            return std::all_of(before, before + sizeof before, [](char b) { return b == 'x'; });
        };
        host.record("on application", QVZ_FN(api, ClientAddListenerOnApplication)("App"));
        host.record("on application ex", QVZ_FN(api, ClientAddListenerOnApplicationEx)("App", before));
        host.record("on item", QVZ_FN(api, ClientAddListenerOnItem)("App", kWindow, "B", "Button", "Click", before));
        host.record("remove", QVZ_FN(api, ClientRemoveListener)("Any"));
        host.record("untouched", untouched());

        QVZ_FN(api, Connect)();
        host.record("on application", QVZ_FN(api, ClientAddListenerOnApplication)("App"));
        // First the application, then the item, in the order of the expected results. Each round
        // has a freshly filled buffer, so the zeros found must come from its own call.
        for (bool onItem : {false, true})
        {
            char id[1024];
            std::memset(id, 'x', sizeof id);
            host.record(onItem ? "on item" : "on application ex",
                        onItem ? QVZ_FN(api, ClientAddListenerOnItem)("App", kWindow, "B", "Button", "Click", id)
                               : QVZ_FN(api, ClientAddListenerOnApplicationEx)("App", id));
            // Bounded, because a buffer the call did not terminate would otherwise be read past
            // its end.
            const std::size_t length = strnlen(id, sizeof id);
            // The prefix, a number from 1 up, then six more numbers of which each may be 0, all
            // without leading zeros. fakeListener_12_0_3_1_0_5_44 matches; with 012 in place of 12
            // it would not.
            host.record(std::regex_match(id, std::regex("fakeListener_[1-9][0-9]*(_(0|[1-9][0-9]*)){6}"))
                            ? "id"
                            : std::string("bad id ") + std::string(id, length));
            host.record("zeros to the end",
                        std::all_of(id + length, id + sizeof id, [](char b) { return b == '\0'; }));
        }
        // A null id buffer is never written through.
        host.record("ex without buffer", QVZ_FN(api, ClientAddListenerOnApplicationEx)("App", nullptr));
        host.record("item without buffer",
                    QVZ_FN(api, ClientAddListenerOnItem)("App", kWindow, "B", "Button", "Click", nullptr));
        host.record("remove", QVZ_FN(api, ClientRemoveListener)("Any"));
        // Still 0 after a successful Connect: Connect by itself opens no connection to the server,
        // and the listener operations do not cause one either.
        host.record("connections", static_cast<long long>(host.server.connectionCount()));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"on application=1", "on application ex=1", "on item=1", "remove=1", "untouched=1",
                     "on application=0", "on application ex=0", "id", "zeros to the end=1", "on item=0", "id",
                     "zeros to the end=1", "ex without buffer=4", "item without buffer=4", "remove=0",
                     "connections=0"}),
              out.results);
    // What each call logged, Connect left out.
    const Lines refused = {"WARN|SOAP_NOT_CONNECTED"};
    // One entry for each call in calling order: four refused before Connect, six after it.
    const std::vector<Lines> expected = {refused,
                                         refused,
                                         refused,
                                         refused,
                                         {"DEBUG|ClientAddListenerOnApplication OK"},
                                         {"DEBUG|ClientAddListenerOnApplicationEx OK"},
                                         {"DEBUG|ClientAddListenerOnItem OK"},
                                         {"WARN|Listener id buffer is null"},
                                         {"WARN|Listener id buffer is null"},
                                         {"DEBUG|ClientRemoveListener OK"}};
    auto slices = callSlices(box.messages());
    ASSERT_EQ(expected.size() + 1, slices.size());
    // Four refused calls come before Connect, so its slice is number 4. Removing it lines the
    // remaining slices up with the list above.
    slices.erase(slices.begin() + 4);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i], Lines(slices[i].begin() + 1, slices[i].end())) << slices[i].front();
}

// The item operations refuse silently while not connected; nothing is
// written.
TEST(WebSocketItems, BeforeConnectTheItemOperationsGive1WithoutALine)
{
    // Here the refusal leaves no WARN line, unlike that of the listener operations, which log one
    // in the same situation.
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        char buffer[1024] = "untouched";
        unsigned int size = sizeof buffer;
        host.record("info", QVZ_FN(api, ClientGetItemInfo)("App", "B", buffer, kWindow, &size));
        host.record("size", size);
        host.record(buffer);
        for (const AckedOperation& o : ackedOperations())
            host.record(o.operation, o.call(api));
        host.record("connections", static_cast<long long>(host.server.connectionCount()));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"info=1", "size=1024", "untouched", "select=1", "unselect=1", "event=1", "connections=0"}),
              out.results);
    // The one line left in each slice is the line that opens the call.
    for (const Lines& slice : callSlices(box.messages()))
        EXPECT_EQ(1u, slice.size()) << slice.front();
}

} // namespace
