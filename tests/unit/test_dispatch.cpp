// The dispatch of server messages into the queues of one connection.
#include "LogCapture.h"
#include "UnconnectedHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <sstream>

namespace
{

using Queues = qvztest::UnconnectedHandler;

// Takes one notification from the queue `where` names and describes it:
//   "itemInfo", "windowId", "lastWindowId", "docId", "appCreated", "focus",
//   "userAction/<app>/<window>", "event/<app>/<window>",
//   "ack/<method>/<app>" or "ack/<method>/<app>/<window>".
// "none" when that queue holds nothing. Keyed waits that find nothing are
// released after a while, so a wrong key fails instead of hanging.
std::string take(Queues& queues, const std::string& where)
{
    std::istringstream words(where);
    std::string kind, first, second, third;
    std::getline(words, kind, '/');
    std::getline(words, first, '/');
    std::getline(words, second, '/');
    std::getline(words, third, '/');
    const long shortWait = 20;

    static const std::map<std::string, C_Reply::Kind> answers = {
        {"itemInfo", C_Reply::Kind::ItemInfo},         {"windowId", C_Reply::Kind::WindowId},
        {"lastWindowId", C_Reply::Kind::LastWindowId}, {"docId", C_Reply::Kind::DocId},
        {"appCreated", C_Reply::Kind::AppCreated},     {"focus", C_Reply::Kind::ApplicationFocus}};
    Poco::Notification::Ptr n;
    if (answers.count(kind) != 0)
        n = queues.waitReply(C_Reply::answer(answers.at(kind)), shortWait);
    else if (kind == "ack" && third.empty())
        n = queues.waitReply(C_Reply::ack(first, second), shortWait);
    else if (kind == "ack")
        n = queues.waitReply(C_Reply::ack(first, second, std::stoi(third)), shortWait);
    else if (kind == "userAction" || kind == "event")
    {
        const int window = std::stoi(second);
        auto waiter = std::async(std::launch::async,
                                 [&]
                                 {
                                     return kind == "userAction"
                                                ? queues.waitDequeueUserActionNotification(first, window)
                                                : queues.waitDequeueEventNotification(first, window);
                                 });
        if (waiter.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
            kind == "userAction" ? queues.releaseWaitUserAction(first, window) : queues.clearEvents(first, window);
        n = waiter.get();
    }
    else
        return "bad expectation " + where;

    if (!n)
        return "none";
    if (auto* p = dynamic_cast<C_ItemInfoNotification*>(n.get()))
        return p->itemInfo;
    if (auto* p = dynamic_cast<C_DocumentIdNotification*>(n.get()))
        return "doc " + std::to_string(p->windowId);
    if (auto* p = dynamic_cast<C_WindowIdNotification*>(n.get()))
        return std::to_string(p->windowId);
    if (auto* p = dynamic_cast<C_CheckAppCreatedNotification*>(n.get()))
        return std::to_string(p->appCreated);
    if (auto* p = dynamic_cast<C_ApplicationFocusNotification*>(n.get()))
        return p->appId + (p->hasFocus ? " true" : " false");
    if (auto* p = dynamic_cast<C_UserActionNotification*>(n.get()))
        return "user " + p->itemName;
    if (auto* p = dynamic_cast<C_EventNotification*>(n.get()))
        return p->itemName + "|" + p->eventType + "|" + p->objectType;
    if (dynamic_cast<C_AckNotification*>(n.get()))
        return "ack";
    return "unknown notification";
}

// A "method" object around the members given.
std::string method(const std::string& members)
{
    // The members are pasted in unescaped, so the caller supplies valid JSON pairs. An empty text
    // gives {"method":{}}, which is how a message without members is made.
    return "{\"method\":{" + members + "}}";
}

// One notification that a message should produce: the queue to look in, in the notation of take(),
// and the description take() should return for it.
struct Taken
{
    // Points at a string literal in the tables below, so nothing here owns or frees it.
    const char* where;
    std::string description;
};

// A message and the notifications it should leave behind. An empty list asserts that nothing is
// queued, as for CanClose.
struct Case
{
    std::string message;
    std::vector<Taken> expected;
};

// Counts, takes what is expected, then counts again. The first count catches a surplus in a queue
// the case does not name; the second shows that the takes really removed what was there.
void checkDispatch(const Case& c)
{
    SCOPED_TRACE(c.message);
    // New queues for each case, so that what a failed case leaves behind cannot reach the next
    // one.
    Queues queues;
    queues.dispatchMessage(c.message);
    EXPECT_EQ(c.expected.size(), queues.pendingCount());
    for (const Taken& t : c.expected)
        EXPECT_EQ(t.description, take(queues, t.where)) << t.where;
    EXPECT_EQ(0u, queues.pendingCount()) << "more was queued";
}

// UserAction is the one message here that fills two queues; its event copy has no event type and
// no object type. Window ids come as JSON text and as JSON numbers, "3" and 3, and both have to
// lead to the same key.
TEST(Dispatch, EveryMessageGoesToItsQueue)
{
    const Case cases[] = {
        {"UserAction|" + method(R"("appId":"app1","WndId":"3","ItemName":"OK")"),
         {{"userAction/app1/3", "user OK"}, {"event/app1/3", "OK||"}}},
        {"Event|" + method(R"("appId":"app1","WndId":3,"ItemName":"Btn","EventType":"Click","ObjectType":"Button")"),
         {{"event/app1/3", "Btn|Click|Button"}}},
        {"GetItemInfo|{\"item\":{\"name\":\"x\"}}", {{"itemInfo", "{\"item\":{\"name\":\"x\"}}"}}},
        {"GetCreatedWindowId|" + method(R"("appId":"app1","WndId":12)"), {{"windowId", "12"}}},
        {"GetLastWindowId|" + method(R"("appId":"app1","WndId":"4")"), {{"lastWindowId", "4"}}},
        {"GetCreatedDocId|" + method(R"("appId":"app1","docId":"57")"), {{"docId", "doc 57"}}},
        {"CheckApplicationCreated|" + method(R"("appId":"app1","isAppCreated":1)"), {{"appCreated", "1"}}},
        {"GetApplicationFocus|" + method(R"("appId":"app1","bHasFocus":true)"), {{"focus", "app1 true"}}},
        // Nobody waits for it: nothing is queued.
        {"CanClose|" + method(R"("CANCLOSE":"TRUE")"), {}},
        {"ACK|" + method(R"("name":"CREATEWINDOW","appId":"app1","WndId":"7")"), {{"ack/CREATEWINDOW/app1/7", "ack"}}},
        // The five acknowledgements without a window id, even when one is sent.
        {"ACK|" + method(R"("name":"SHOWMSG","appId":"app1","WndId":"3")"), {{"ack/SHOWMSG/app1", "ack"}}},
        {"ACK|" + method(R"("name":"CREATEAPPWITHTITLE","appId":"app1")"), {{"ack/CREATEAPPWITHTITLE/app1", "ack"}}},
        {"ACK|" + method(R"("name":"DESTROYAPPLICATION","appId":"app1")"), {{"ack/DESTROYAPPLICATION/app1", "ack"}}},
        {"ACK|" + method(R"("name":"SETAPPLICATIONTITLE","appId":"app1")"), {{"ack/SETAPPLICATIONTITLE/app1", "ack"}}},
        {"ACK|" + method(R"("name":"CHANGELANGUAGE","appId":"app1","WndId":{})"), {{"ack/CHANGELANGUAGE/app1", "ack"}}},
    };
    for (const Case& c : cases)
        checkDispatch(c);
}

// Two rules for window ids meet in this table. The window id answers read an unreadable id as 0
// and hold one that is too large at the limit of a 32-bit integer, so 99999999999 becomes
// 2147483647. User actions, events and acknowledgements fall back to -1 instead, and that number
// becomes part of the key to take from.
TEST(Dispatch, FieldConversions)
{
    const Case cases[] = {
        // Integer prefix: leading blanks and one sign, then digits; 0 without.
        {"GetCreatedWindowId|" + method(R"("appId":"a","WndId":"12abc")"), {{"windowId", "12"}}},
        {"GetCreatedWindowId|" + method(R"("appId":"a","WndId":"abc")"), {{"windowId", "0"}}},
        {"GetCreatedWindowId|" + method(R"("appId":"a","WndId":"  -7x")"), {{"windowId", "-7"}}},
        {"GetCreatedWindowId|" + method(R"("appId":"a","WndId":"+5")"), {{"windowId", "5"}}},
        {"GetCreatedWindowId|" + method(R"("appId":"a","WndId":"- 5")"), {{"windowId", "0"}}},
        {"GetCreatedWindowId|" + method(R"("appId":"a")"), {{"windowId", "0"}}},
        {"GetCreatedWindowId|" + method(R"("appId":"a","WndId":2.0)"), {{"windowId", "2"}}},
        {"GetCreatedWindowId|" + method(R"("appId":"a","WndId":"99999999999")"), {{"windowId", "2147483647"}}},
        {"GetCreatedWindowId|" + method(R"("appId":"a","WndId":-99999999999)"), {{"windowId", "-2147483648"}}},
        {"GetLastWindowId|" + method(R"("appId":"a","WndId":"x")"), {{"lastWindowId", "0"}}},
        {"GetCreatedDocId|" + method(R"("appId":"a","docId":"9z")"), {{"docId", "doc 9"}}},
        {"CheckApplicationCreated|" + method(R"("appId":"a","isAppCreated":"1")"), {{"appCreated", "1"}}},
        {"CheckApplicationCreated|" + method(R"("appId":"a","isAppCreated":true)"), {{"appCreated", "0"}}},
        // The appId of these answers must be readable but is not used.
        {"CheckApplicationCreated|" + method(R"("isAppCreated":1)"), {{"appCreated", "1"}}},
        // Focus only for the text "true".
        {"GetApplicationFocus|" + method(R"("appId":"app1","bHasFocus":"true")"), {{"focus", "app1 true"}}},
        {"GetApplicationFocus|" + method(R"("appId":"app1","bHasFocus":"TRUE")"), {{"focus", "app1 false"}}},
        {"GetApplicationFocus|" + method(R"("appId":"app1","bHasFocus":1)"), {{"focus", "app1 false"}}},
        {"GetApplicationFocus|" + method(R"("appId":"app1")"), {{"focus", "app1 false"}}},
        {"CanClose|" + method(R"("CANCLOSE":"true")"), {}},
        {"CanClose|" + method(R"("CANCLOSE":true)"), {}},
        {"CanClose|" + method(R"()"), {}},
        // Window ids of reports: stream integer; absent or not a number is -1.
        {"UserAction|" + method(R"("appId":"app1","WndId":"3x","ItemName":"OK")"),
         {{"userAction/app1/3", "user OK"}, {"event/app1/3", "OK||"}}},
        {"UserAction|" + method(R"("appId":"app1","ItemName":"OK")"),
         {{"userAction/app1/-1", "user OK"}, {"event/app1/-1", "OK||"}}},
        {"Event|" + method(R"("appId":"app1","WndId":"x","ItemName":"I","EventType":"E","ObjectType":"O")"),
         {{"event/app1/-1", "I|E|O"}}},
        {"ACK|" + method(R"("name":"CREATEWINDOW","appId":"app1")"), {{"ack/CREATEWINDOW/app1/-1", "ack"}}},
        {"ACK|" + method(R"("name":"CLEARSCREEN","appId":"app1","WndId":"abc")"), {{"ack/CLEARSCREEN/app1/-1", "ack"}}},
        // Absent members read as empty texts.
        {"UserAction|" + method(R"("WndId":1)"), {{"userAction//1", "user "}, {"event//1", "||"}}},
        {"Event|" + method(R"("appId":"a","WndId":1,"ItemName":"I")"), {{"event/a/1", "I||"}}},
        // Numbers and booleans read as their texts; "|" inside the body stays.
        {"Event|" + method(R"("appId":"a","WndId":1,"ItemName":5,"EventType":false,"ObjectType":"x|y")"),
         {{"event/a/1", "5|false|x|y"}}},
        // Other members and the order of the members do not matter.
        {"UserAction|{\"other\":[1,2],\"method\":{\"ItemName\":\"OK\",\"extra\":{},\"WndId\":2,\"appId\":\"b\"}}",
         {{"userAction/b/2", "user OK"}, {"event/b/2", "OK||"}}},
        // The item information is queued unparsed, "|" included.
        {"GetItemInfo|not json {{", {{"itemInfo", "not json {{"}}},
        {"GetItemInfo|a|b", {{"itemInfo", "a|b"}}},
    };
    for (const Case& c : cases)
        checkDispatch(c);
}

// A message that must queue nothing, with the log lines it must cause. An empty list means it is
// dropped without a line at WARN or above.
struct Malformed
{
    std::string message;
    // Every line at WARN or above, in order; a trailing "*" matches any rest.
    std::vector<std::string> lines;
};

// "FATAL|Prob*" matches "FATAL|Problem", but not "FATAL|Pro", because a line shorter than the
// prefix compares as different. Without the star the two texts must be equal.
bool matches(const std::string& pattern, const std::string& line)
{
    // back() is undefined on an empty string, hence the test before it. The star itself is left
    // out of the compared length.
    if (!pattern.empty() && pattern.back() == '*')
        return line.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == line;
}

TEST(Dispatch, MalformedMessagesAreLoggedAndDropped)
{
    // The part before the star is compared character by character, so it has to be spelt as the
    // handler logs it.
    const std::string valueFatal = "FATAL|Problem while reading JSON parameter Value :*";
    const std::string objectFatal = "FATAL|Problem while extacting JSON object : *";
    const std::string parseFatal = "FATAL|Problem while parsing JSON data : *";
    const std::string methodWarn = "WARN|Problem while reading method JSON attribute";
    // A failed read logs FATAL, and some kinds of message add a WARN that names the attribute.
    // Others, such as GetCreatedWindowId and ACK, expect the FATAL line alone, and
    // GetCreatedWindowId without "method" expects no line. The 200 nested brackets are balanced;
    // they are refused for their depth.
    const Malformed cases[] = {
        {"UserAction", {"WARN|Invalid request"}},
        {"UserAction|", {"WARN|Invalid request"}},
        {"GetItemInfo|", {"WARN|Invalid request"}},
        {"", {"WARN|Invalid request"}},
        {"useraction|{}", {"ERROR|Response is : useraction"}},
        {"|{}", {"ERROR|Response is : "}},
        {"Ack|{}", {"ERROR|Response is : Ack"}},
        {"UserAction |{}", {"ERROR|Response is : UserAction "}},
        {"UserAction|{bad", {parseFatal}},
        {"ACK|not json", {parseFatal}},
        {"Event|{\"method\":{}} trailing", {parseFatal}},
        {"UserAction|" + std::string(200, '[') + std::string(200, ']'), {parseFatal}},
        // "method" missing or not an object.
        {"UserAction|{}", {methodWarn}},
        {"Event|{\"Method\":{}}", {methodWarn}},
        {"GetApplicationFocus|{\"method\":5}", {objectFatal, methodWarn}},
        {"CanClose|[1]", {objectFatal, methodWarn}},
        {"CanClose|\"text\"", {parseFatal}}, // the parser takes only an object or an array
        {"UserAction|{\"method\":null}", {objectFatal, methodWarn}},
        {"GetCreatedWindowId|{}", {}},
        {"ACK|{\"method\":[]}", {objectFatal}},
        // Members that are objects or arrays; the first one ends the message.
        {"UserAction|" + method(R"("appId":{},"WndId":[],"ItemName":"OK")"),
         {valueFatal, "WARN|Problem while reading appId JSON attribute"}},
        {"UserAction|" + method(R"("appId":"a","WndId":[1],"ItemName":"OK")"),
         {valueFatal, "WARN|Problem while reading WndId JSON attribute"}},
        {"UserAction|" + method(R"("appId":"a","WndId":1,"ItemName":{"x":1})"),
         {valueFatal, "WARN|Problem while reading ItemName JSON attribute"}},
        {"Event|" + method(R"("appId":"a","WndId":1,"ItemName":"I","EventType":[],"ObjectType":"O")"),
         {valueFatal, "WARN|Problem while reading EventType JSON attribute"}},
        {"Event|" + method(R"("appId":"a","WndId":1,"ItemName":"I","EventType":"E","ObjectType":{})"),
         {valueFatal, "WARN|Problem while reading ObjectType JSON attribute"}},
        {"GetApplicationFocus|" + method(R"("appId":[],"bHasFocus":true)"),
         {valueFatal, "WARN|Problem while reading appId JSON attribute"}},
        {"GetApplicationFocus|" + method(R"("appId":"a","bHasFocus":{})"), {valueFatal}},
        {"CanClose|" + method(R"("CANCLOSE":["TRUE"])"),
         {valueFatal, "WARN|Problem while reading CANCLOSE JSON attribute"}},
        {"GetCreatedWindowId|" + method(R"("appId":{},"WndId":1)"), {valueFatal}},
        {"GetLastWindowId|" + method(R"("appId":"a","WndId":{})"), {valueFatal}},
        {"GetCreatedDocId|" + method(R"("appId":"a","docId":[])"), {valueFatal}},
        {"CheckApplicationCreated|" + method(R"("appId":"a","isAppCreated":{})"), {valueFatal}},
        {"ACK|" + method(R"("name":{},"appId":"a")"), {valueFatal}},
        {"ACK|" + method(R"("name":"CREATEWINDOW","appId":"a","WndId":{})"), {valueFatal}},
        // A null member has no text either.
        {"UserAction|" + method(R"("appId":null,"WndId":1,"ItemName":"OK")"),
         {valueFatal, "WARN|Problem while reading appId JSON attribute"}},
    };
    for (const Malformed& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Declared before the queues, so it is destroyed after them and covers their whole life.
        qvztest::LogCapture log;
        Queues queues;
        queues.dispatchMessage(c.message);
        EXPECT_EQ(0u, queues.pendingCount());

        // Lines up to INFO are left out, so ordinary progress messages do not disturb the
        // comparison.
        std::vector<std::string> serious;
        for (const qvztest::LogLine& line : log.lines())
            if (line.level != "DEBUG" && line.level != "TRACE" && line.level != "INFO")
                serious.push_back(line.text());
        // ASSERT, because the loop below indexes both lists with the same i. It leaves the test
        // function, so the remaining cases are not run after a mismatch.
        ASSERT_EQ(c.lines.size(), serious.size()) << ::testing::PrintToString(serious);
        for (std::size_t i = 0; i < serious.size(); ++i)
            EXPECT_TRUE(matches(c.lines[i], serious[i])) << c.lines[i] << " vs " << serious[i];
    }
}

// Three messages give four lines: one for each of the two bad ones, and one for each queue the
// user action enters.
TEST(Dispatch, LogLocationsNameTheHandler)
{
    qvztest::LogCapture log;
    Queues queues;
    queues.dispatchMessage("nobar");
    queues.dispatchMessage("UserAction|{x");
    queues.dispatchMessage("UserAction|" + method(R"("appId":"app1","WndId":3,"ItemName":"OK")"));
    std::vector<std::string> seen;
    for (const qvztest::LogLine& line : log.lines())
        seen.push_back(line.location + " " + line.text());
    // Neighbouring literals without a comma join into one string, so this list has four entries. A
    // comma between the halves would make six and fail the size check.
    const std::vector<std::string> expected = {
        "C_ConnectionHandler::dispatchMessage WARN|Invalid request",
        "C_ConnectionHandler::parseJSON FATAL|Problem while parsing JSON data : *",
        "C_ConnectionHandler::enqueueUserActionNotification "
        "DEBUG|enqueueUserActionNotification is OK for AppId : app1, WindowID : 3",
        "C_ConnectionHandler::enqueueEventNotification "
        "DEBUG|enqueueEventNotification is OK for AppId : app1, WindowID : 3",
    };
    ASSERT_EQ(expected.size(), seen.size()) << ::testing::PrintToString(seen);
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_TRUE(matches(expected[i], seen[i])) << seen[i];
}

// The key is method, application and window joined by "_". SHOWMSG is acknowledged without a
// window, so its key ends after the application even though this message carries WndId 3.
TEST(Dispatch, AckEnqueueLogsTheKey)
{
    qvztest::LogCapture log;
    Queues queues;
    queues.dispatchMessage("ACK|" + method(R"("name":"CLEARSCREEN","appId":"app1","WndId":"3")"));
    queues.dispatchMessage("ACK|" + method(R"("name":"SHOWMSG","appId":"app1","WndId":"3")"));
    // The extra parentheses keep the commas of the initializer list from being read as separators
    // of macro arguments.
    EXPECT_EQ((std::vector<std::string>{
                  "DEBUG|Key is : CLEARSCREEN_app1_3",
                  "DEBUG|enqueueNotification ACK is OK for MethodName : CLEARSCREEN, AppId : app1, WindowID : 3",
                  "DEBUG|Key is : SHOWMSG_app1",
                  "DEBUG|enqueueNotification ACK is OK for MethodName : SHOWMSG, AppId : app1",
              }),
              log.messages());
}

TEST(Dispatch, CanCloseFillsNoQueue)
{
    // A thousand windows, each with a user action (queued twice: as a user
    // action and as an event) and a CanClose.
    qvztest::LogCapture log(log4cxx::Level::getWarn());
    Queues queues;
    for (int window = 0; window < 1000; ++window)
    {
        queues.dispatchMessage("UserAction|" +
                               method(R"("appId":"app1","WndId":)" + std::to_string(window) + R"(,"ItemName":"OK")"));
        queues.dispatchMessage("CanClose|" + method(R"("CANCLOSE":"TRUE")"));
    }
    // 1000 user actions at two notifications each. A higher count would mean that CanClose
    // messages pile up with nobody to take them.
    EXPECT_EQ(2000u, queues.pendingCount());
    // The capture was opened at WARN, so the DEBUG lines of the successful enqueues are not in it.
    EXPECT_TRUE(log.lines().empty());
}

// The three events share the key of application "a" and window 1, so they wait in one queue and
// must come out oldest first.
TEST(Dispatch, MessagesForOneQueueKeepTheirOrder)
{
    Queues queues;
    for (const char* item : {"first", "second", "third"})
        queues.dispatchMessage("Event|" + method(std::string(R"("appId":"a","WndId":1,"ItemName":")") + item +
                                                 R"(","EventType":"E","ObjectType":"O")"));
    EXPECT_EQ("first|E|O", take(queues, "event/a/1"));
    EXPECT_EQ("second|E|O", take(queues, "event/a/1"));
    EXPECT_EQ("third|E|O", take(queues, "event/a/1"));
}

} // namespace
