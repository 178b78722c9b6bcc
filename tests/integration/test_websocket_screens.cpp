// Screen contents and message boxes on the WebSocket back end: the requests
// as the server reads them, the translation of their texts on the way, how
// each operation fails, and their message traces.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

namespace {

using namespace qvztest;

using Traces = std::vector<std::pair<std::string, std::string>>;

// The expected request texts below spell this number out as "WndId": "7", or "WndId":"7" for
// RESETITEM and DELSCREENITEM, so a new value must be put into them by hand. Only ackMissing
// builds its text from the constant.
const int32_t kWindow = 7;

// A byte-order mark, blanks and a declaration before the screen: none of it
// goes out. "@TMain" is a key of the sandbox's dictionary, "@TNone" is not.
const char* const kScreen = "\xEF\xBB\xBF \n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<screen id=\"S\" title=\"@TMain\"><label>@TMain</label><button id=\"B\">@TNone</button>"
                            "</screen>";

// One operation of this group, called with good arguments, and what it does.
struct ScreenOperation
{
    const char* operation;
    std::function<int32_t(const HostApi&)> call;
    bool translated;        // through the translation library
    std::string request;    // the text on the wire
    std::string waiting;    // DEBUG once sent
    std::string unsent;     // WARN when the text could not be sent
    Lines ackMissing;       // ERROR lines after the time-out
    std::string firstBuilt = {};  // WARN when the process first builds its request
};

// The transport's line and the operation's when no acknowledgement came.
Lines ackMissing(const std::string& method, bool withWindow = true)
{
    // The two lines separate the window differently. For CLEARSCREEN the first ends in ", AppId :
    // App, WindowID : 7" and the second in " AppName : App WindowID : 7"; with `withWindow` false
    // both stop after "App".
    const std::string window = std::to_string(kWindow);
    return {"ERROR|wait ACK Notification is NOK !!! for MethodName : " + method + ", AppId : App" +
                (withWindow ? ", WindowID : " + window : std::string()),
            "ERROR|Could not retrieve ACK data !!! MethodName : " + method + " AppName : App" +
                (withWindow ? " WindowID : " + window : std::string())};
}

// Covers the operations that share the "OK is sent" wording. SHOWMSG logs its line without the
// "OK", which is why its entry in the table writes the text out.
std::string waitingFor(const std::string& method)
{
    return "DEBUG|" + method + " OK is sent to server and wait for ACK Notification";
}

std::string namesNoItem(const std::string& method)
{
    return "WARN|" + method + " carries no item name: the server cannot know which item is meant (said once)";
}

// `lines` after the operation's WARN of its first request, when it has one.
Lines built(const ScreenOperation& o, Lines lines)
{
    if (!o.firstBuilt.empty())
        lines.insert(lines.begin(), o.firstBuilt);
    return lines;
}

const std::vector<ScreenOperation>& screenOperations()
{
    static const std::vector<ScreenOperation> operations = {
        {"ClientBuildScreen", [](const HostApi& api) { return QVZ_FN(api, ClientBuildScreen)("App", kScreen, kWindow); },
         true,
         R"(AppId=App|{"method": {"name": "BUILDSCREEN","appId": "App","WndId": "7","Data": {"screen": {"id":"S","title":"Main window","label": "Main window","button": {"id":"B","text": "@TNone"}}}}})",
         waitingFor("BUILDSCREEN"), "WARN|Could not send BUILDSCREEN data !!!", ackMissing("BUILDSCREEN")},
        {"ClientUpdateScreenItems",
         [](const HostApi& api) {
             return QVZ_FN(api, ClientUpdateScreenItems)("App", "<label id=\"L\">@TMain</label>", kWindow);
         },
         true,
         R"(AppId=App|{"method": {"name": "UPDATESCREENITEM","appId": "App","WndId": "7","Data": {"label": {"id":"L","text": "Main window"}}}})",
         waitingFor("UPDATESCREENITEM"), "WARN|Could not send UPDATESCREENITEM data !!!",
         ackMissing("UPDATESCREENITEM")},
        {"ClientAddScreenItems",
         [](const HostApi& api) {
             return QVZ_FN(api, ClientAddScreenItems)("App", "<button id=\"B2\"/>", "Box", kWindow);
         },
         true,
         R"(AppId=App|{"method": {"name": "ADDSCREENITEM","appId": "App","WndId": "7","containerId": "Box","Data": {"button": {"id":"B2"}}}})",
         waitingFor("ADDSCREENITEM"), "WARN|Could not send ADDSCREENITEM data !!!", ackMissing("ADDSCREENITEM")},
        {"ClientSetItem",
         [](const HostApi& api) { return QVZ_FN(api, ClientSetItem)("App", "<label>Saved</label>", "L", kWindow); },
         true,
         R"(AppId=App|{"method": {"name": "SETITEM","appId": "App","WndId": "7","ItemName": "L","Data": {"label": "Saved"}}})",
         waitingFor("SETITEM"), "WARN|Could not send SETITEM data !!!", ackMissing("SETITEM")},
        {"ClientClearScreen", [](const HostApi& api) { return QVZ_FN(api, ClientClearScreen)("App", kWindow); }, false,
         R"(AppId=App|{"method": {"name": "CLEARSCREEN","appId": "App","WndId": "7"}})", waitingFor("CLEARSCREEN"),
         "WARN|Could not send CLEARSCREEN data !", ackMissing("CLEARSCREEN")},
        {"ClientResetItem", [](const HostApi& api) { return QVZ_FN(api, ClientResetItem)("App", "B", kWindow); },
         false, R"(AppId=App|{"method": {"name": "RESETITEM","WndId":"7","appId": "App"}})", waitingFor("RESETITEM"),
         "WARN|Could not send RESETITEM data !", ackMissing("RESETITEM"), namesNoItem("RESETITEM")},
        {"ClientDelScreenItem",
         [](const HostApi& api) { return QVZ_FN(api, ClientDelScreenItem)("App", "B", kWindow); }, false,
         R"(AppId=App|{"method": {"name": "DELSCREENITEM","WndId":"7","appId": "App"}})",
         waitingFor("DELSCREENITEM"), "WARN|Could not send DELSCREENITEM data !", ackMissing("DELSCREENITEM"),
         namesNoItem("DELSCREENITEM")},
        // The acknowledgement of a message box names no window.
        {"ClientShowMsg", [](const HostApi& api) { return QVZ_FN(api, ClientShowMsg)("App", "@TMain", "Saved"); },
         true,
         R"(AppId=App|{"method": {"name": "SHOWMSG","appId": "App","title": "Main window","message": "Saved"}})",
         "DEBUG|SHOWMSG is sent to server and wait for ACK Notification", "WARN|Could not send SHOWMSG data ! ",
         ackMissing("SHOWMSG", false)},
    };
    return operations;
}

// Each operation once on a connected back end, after `prepare`: its result
// and the texts it sent, one line each.
ChildOutcome runEach(const WebSocketSandbox& box, const std::function<void(WebSocketHost&)>& prepare)
{
    // `prepare` runs after Connect and before the first operation, so it can change the server's
    // answers without touching the connection step. Connect's own result is not recorded, which
    // keeps the results to the operations and their texts.
    return box.run([&prepare](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        prepare(host);
        for (const ScreenOperation& o : screenOperations())
        {
            // Counting the texts already sent before the call lets recordWire list only what this
            // operation added. Without it, each operation would repeat the requests of those
            // before it.
            const std::size_t before = host.sent("App");
            host.record(o.operation, o.call(host.api));
            host.recordWire("  ", "App", before);
        }
    });
}

// What runEach should have recorded when each operation gave `result` and
// sent its request when `sends` says so.
Lines eachResult(const std::function<int(const ScreenOperation&)>& result,
                 const std::function<bool(const ScreenOperation&)>& sends)
{
    // Must mirror the recording order of runEach: the result first, then the request, if any. A
    // ClientClearScreen that succeeds gives "ClientClearScreen=0" followed by its CLEARSCREEN text
    // indented by two blanks.
    Lines lines;
    for (const ScreenOperation& o : screenOperations())
    {
        lines.push_back(std::string(o.operation) + "=" + std::to_string(result(o)));
        if (sends(o))
            lines.push_back("  " + o.request);
    }
    return lines;
}

// The problem lines of each exported call in the log from the `before`-th
// call on (runEach's Connect is the 0th).
std::vector<Lines> eachProblems(const WebSocketSandbox& box, std::size_t before = 1)
{
    // Works on the log of the finished run, one slice for each exported call. The default of 1
    // skips the slice of Connect, so element 0 of the result belongs to the first operation.
    const auto slices = callSlices(box.messages());
    std::vector<Lines> problemLines;
    // A call without problem lines still adds an empty entry. Leaving it out would shift the later
    // entries away from their operations.
    for (std::size_t i = before; i < slices.size(); ++i)
        problemLines.push_back(problems(slices[i]));
    return problemLines;
}

// What a situation makes of each operation.
struct Outcome
{
    // The three members are functions of the operation rather than fixed values, because a
    // situation may treat the operations differently, as the missing dictionaries do.
    std::function<int(const ScreenOperation&)> result;
    // Independent of `result`: a request without an acknowledgement has gone out although its
    // operation returns 1.
    std::function<bool(const ScreenOperation&)> sends;
    std::function<Lines(const ScreenOperation&)> logged;  // the call's WARN, ERROR and FATAL lines
};

// runEach, and each operation's result, request and problem lines checked.
void expectEach(const WebSocketSandbox& box, const Outcome& expected,
                const std::function<void(WebSocketHost&)>& prepare = [](WebSocketHost&) {})
{
    // A failed ASSERT here leaves only this helper, not the test that called it. Code after
    // expectEach therefore still runs and has to check its own sizes before indexing.
    const ChildOutcome out = runEach(box, prepare);
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ(eachResult(expected.result, expected.sends), out.results);
    const std::vector<Lines> logged = eachProblems(box);
    // Makes the index i valid for both lists below. A call missing from the log would otherwise
    // pair operations with the lines of others.
    ASSERT_EQ(screenOperations().size(), logged.size());
    for (std::size_t i = 0; i < logged.size(); ++i)
        EXPECT_EQ(expected.logged(screenOperations()[i]), logged[i]) << screenOperations()[i].operation;
}

TEST(WebSocketScreens, EachRequestGoesOutTranslatedAndIsAcknowledged)
{
    WebSocketSandbox box;
    expectEach(box, {[](const ScreenOperation&) { return 0; }, [](const ScreenOperation&) { return true; },
                     [](const ScreenOperation& o) { return built(o, {}); }});
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(1 + screenOperations().size(), slices.size());
    for (std::size_t i = 0; i < screenOperations().size(); ++i)
        EXPECT_TRUE(holdsInOrder(slices[1 + i], {screenOperations()[i].waiting})) << screenOperations()[i].operation;
}

// The request names the window only: the server cannot tell the items apart,
// which each of the two operations says once in the process.
TEST(WebSocketScreens, ResettingTwoItemsOfAWindowSendsTheSameRequestTwice)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        host.record("first", QVZ_FN(api, ClientResetItem)("App", "Ok", kWindow));
        host.record("second", QVZ_FN(api, ClientResetItem)("App", "Cancel", kWindow));
        host.record("delete", QVZ_FN(api, ClientDelScreenItem)("App", "Ok", kWindow));
        host.record("delete again", QVZ_FN(api, ClientDelScreenItem)("App", "Cancel", kWindow));
        host.recordWire("  ", "App");
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    const std::string reset = R"(  AppId=App|{"method": {"name": "RESETITEM","WndId":"7","appId": "App"}})";
    const std::string remove = R"(  AppId=App|{"method": {"name": "DELSCREENITEM","WndId":"7","appId": "App"}})";
    EXPECT_EQ((Lines{"first=0", "second=0", "delete=0", "delete again=0", reset, reset, remove, remove}),
              out.results);
    EXPECT_EQ((std::vector<Lines>{{namesNoItem("RESETITEM")}, {}, {namesNoItem("DELSCREENITEM")}, {}}),
              eachProblems(box));
}

// Only a missing title or message becomes "@T"; an empty one is sent as an
// empty element.
TEST(WebSocketScreens, AMessageBoxWithoutTitleOrMessageShowsTheDefaultKey)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        // Both replacements show in the first text as "@T". The key itself reaches the wire,
        // unlike "@TMain", which is replaced by its dictionary text.
        host.record("null", QVZ_FN(api, ClientShowMsg)("App", nullptr, nullptr));
        host.record("null message", QVZ_FN(api, ClientShowMsg)("App", "T", nullptr));
        // Separates empty from null: "" is kept as an element without content, and its JSON form
        // is {} rather than an empty string or "@T".
        host.record("empty", QVZ_FN(api, ClientShowMsg)("App", "", ""));
        host.recordWire("  ", "App");
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    // The three results come first and the three texts after them, because the wire is recorded
    // once at the end; the texts keep the order of the calls.
    EXPECT_EQ((Lines{"null=0", "null message=0", "empty=0",
                     R"(  AppId=App|{"method": {"name": "SHOWMSG","appId": "App","title": "@T","message": "@T"}})",
                     R"(  AppId=App|{"method": {"name": "SHOWMSG","appId": "App","title": "T","message": "@T"}})",
                     R"(  AppId=App|{"method": {"name": "SHOWMSG","appId": "App","title": {},"message": {}}})"}),
              out.results);
}

TEST(WebSocketScreens, WithoutDictionariesOnlyTheUntranslatedRequestsGoOut)
{
    WebSocketSandbox box;
    box.removeFile("lang/Language.ini");
    expectEach(box, {[](const ScreenOperation& o) { return o.translated ? 1 : 0; },
                     [](const ScreenOperation& o) { return !o.translated; },
                     [](const ScreenOperation& o) {
                         return o.translated ? Lines{"FATAL|Lexor Wrapper is NULL ! "} : built(o, {});
                     }});
}

TEST(WebSocketScreens, ARequestThatCannotBeSentFailsWithItsWarnLine)
{
    WebSocketSandbox box;
    box.setEnv("QVZ_TEST_FAILING_SENDS", "100");
    expectEach(box, {[](const ScreenOperation&) { return 1; }, [](const ScreenOperation&) { return false; },
                     [](const ScreenOperation& o) { return built(o, {o.unsent}); }});
}

TEST(WebSocketScreens, AnUnacknowledgedRequestFailsAfterTheTimeOut)
{
    WebSocketSandbox box;
    expectEach(
        box,
        {[](const ScreenOperation&) { return 1; }, [](const ScreenOperation&) { return true; },
         [](const ScreenOperation& o) { return built(o, o.ackMissing); }},
        [](WebSocketHost& host) {
            for (const char* method : {"BUILDSCREEN", "UPDATESCREENITEM", "ADDSCREENITEM", "SETITEM", "CLEARSCREEN",
                                       "RESETITEM", "DELSCREENITEM", "SHOWMSG"})
                host.server.setAnswer(method, Answer::none());
        });
}

// No server: the first request makes the first attempts, the others fail at
// once; none is sent.
TEST(WebSocketScreens, WithoutTheServerEveryOperationFailsUnsent)
{
    WebSocketSandbox box;
    // Calls the sandbox directly instead of using expectEach, because the server has to be down
    // from the start and the connection count is recorded as well.
    const ChildOutcome out = box.run(
        [](WebSocketHost& host) {
            QVZ_FN(host.api, Connect)();
            for (const ScreenOperation& o : screenOperations())
                host.record(o.operation, o.call(host.api));
            host.record("connections", static_cast<long long>(host.server.connectionCount()));
        },
        60, WebSocketSandbox::Server::Down);
    ASSERT_TRUE(out.ok()) << out.describe();
    // With `sends` false eachResult yields just the eight "=1" lines; the count recorded after the
    // loop is appended to match.
    Lines results = eachResult([](const ScreenOperation&) { return 1; }, [](const ScreenOperation&) { return false; });
    results.push_back("connections=0");
    EXPECT_EQ(results, out.results);
    // Connect is skipped as usual, so logged[0] belongs to ClientBuildScreen, the call that makes
    // the first attempts and may log more than the others.
    const std::vector<Lines> logged = eachProblems(box);
    ASSERT_EQ(screenOperations().size(), logged.size());
    for (std::size_t i = 0; i < logged.size(); ++i)
    {
        // Must come before back(), which is undefined on an empty vector.
        ASSERT_FALSE(logged[i].empty()) << screenOperations()[i].operation;
        // Only the last line is compared, which leaves room for lines about the connection
        // attempts in front of it.
        EXPECT_EQ("ERROR|WebSocket is NOT connected !!! for AppName : App", logged[i].back())
            << screenOperations()[i].operation;
    }
}

// A description operation with the description `text`.
struct Described
{
    const char* operation;
    const char* method;
    const char* argument;  // the description's name in the host header
    // The remaining arguments are fixed to the good values of screenOperations, so a failure can
    // only come from `text`.
    std::function<int32_t(const HostApi&, const char* text)> call;
};

const std::vector<Described>& describedOperations()
{
    static const std::vector<Described> operations = {
        {"ClientBuildScreen", "BUILDSCREEN", "screenDescription",
         [](const HostApi& api, const char* text) { return QVZ_FN(api, ClientBuildScreen)("App", text, kWindow); }},
        {"ClientUpdateScreenItems", "UPDATESCREENITEM", "itemsDescription",
         [](const HostApi& api, const char* text) {
             return QVZ_FN(api, ClientUpdateScreenItems)("App", text, kWindow);
         }},
        {"ClientAddScreenItems", "ADDSCREENITEM", "itemsDescription",
         [](const HostApi& api, const char* text) {
             return QVZ_FN(api, ClientAddScreenItems)("App", text, "Box", kWindow);
         }},
        {"ClientSetItem", "SETITEM", "itemDescription",
         [](const HostApi& api, const char* text) { return QVZ_FN(api, ClientSetItem)("App", text, "L", kWindow); }},
    };
    return operations;
}

// Descriptions that never go out, and what each operation logs for them:
// one ERROR line that says why, from the library's own parse of the
// refused document, after the conversion's lines when it was the converter
// that refused.
TEST(WebSocketScreens, ADescriptionThatCannotBeTranslatedOrConvertedIsNotSent)
{
    struct Case
    {
        const char* name;
        const char* description;
        // The beginnings of the problem lines of each call; "M" stands for
        // the method and "D" for the description's argument name.
        Lines logged;
    } cases[] = {
        // The translation library gives no text back for these.
        {"not well-formed", "<screen><label></screen>", {"ERROR|M refused: Tag mismatch at line 1 column "}},
        {"an unreadable character", "<label>A\x01" "B</label>", {"ERROR|M refused: Invalid token at line 1 column "}},
        {"an entity of no DTD", "<label>&ext;</label>", {"ERROR|M refused: Undefined entity at line 1 column "}},
        // Counted in the host's own text, its declaration included.
        {"Latin-1", "<?xml version=\"1.0\"?>\n<label>caf\xE9</label>", {"ERROR|M refused: D is not UTF-8 at byte 32"}},
        // Well-formed, but text beside an element has no JSON form.
        {"mixed content",
         "<screen>Hello<label/></screen>",
         {"FATAL|Exception ZIZUdad SAXParser failure : SAXParseException: Mixed content: element text next to child "
          "element label",
          "WARN|XMLBuffer Projection failure ! ",
          "ERROR|M refused: Mixed content: element text next to child element label at line 1 column "}},
    };
    const auto expand = [](std::string line, const Described& d) {
        const std::size_t method = line.find("|M ");
        if (method != std::string::npos)
            line.replace(method + 1, 1, d.method);
        const std::size_t argument = line.find(": D ");
        if (argument != std::string::npos)
            line.replace(argument + 2, 1, d.argument);
        return line;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebSocketSandbox box;
        const ChildOutcome out = box.run([&c](WebSocketHost& host) {
            QVZ_FN(host.api, Connect)();
            for (const Described& d : describedOperations())
                host.record(d.operation, d.call(host.api, c.description));
            host.recordWire("  ", "App");
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        Lines results;
        for (const Described& d : describedOperations())
            results.push_back(std::string(d.operation) + "=1");
        EXPECT_EQ(results, out.results);
        const std::vector<Lines> problemsOfEach = eachProblems(box);
        ASSERT_EQ(describedOperations().size(), problemsOfEach.size());
        for (std::size_t k = 0; k < problemsOfEach.size(); ++k)
        {
            const Lines& logged = problemsOfEach[k];
            ASSERT_EQ(c.logged.size(), logged.size());
            for (std::size_t i = 0; i < logged.size(); ++i)
                EXPECT_EQ(0u, logged[i].rfind(expand(c.logged[i], describedOperations()[k]), 0)) << logged[i];
        }
    }
}

// A container name that is not UTF-8 is told apart from the description.
TEST(WebSocketScreens, AContainerNameThatIsNotUtf8IsNamed)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        host.record("add", QVZ_FN(host.api, ClientAddScreenItems)("App", "<b/>", "Bo\xE9te", kWindow));
        host.record("set", QVZ_FN(host.api, ClientSetItem)("App", "<b/>", "\xFF", kWindow));
        host.recordWire("  ", "App");
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"add=1", "set=1"}), out.results);
    EXPECT_EQ((std::vector<Lines>{{"ERROR|ADDSCREENITEM refused: containerName is not UTF-8 at byte 2"},
                                  {"ERROR|SETITEM refused: containerName is not UTF-8 at byte 0"}}),
              eachProblems(box));
}

// Nor does a message box whose title or message no XML document may hold.
TEST(WebSocketScreens, AMessageTheTranslationCannotReadIsNotSent)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        host.record("title", QVZ_FN(host.api, ClientShowMsg)("App", "A\x01" "B", "M"));
        host.record("message", QVZ_FN(host.api, ClientShowMsg)("App", "T", "A\x01" "B"));
        host.record("Latin-1 title", QVZ_FN(host.api, ClientShowMsg)("App", "Fen\xEAtre", "M"));
        host.record("Latin-1 message", QVZ_FN(host.api, ClientShowMsg)("App", "T", "d\xE9j\xE0"));
        host.recordWire("  ", "App");
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"title=1", "message=1", "Latin-1 title=1", "Latin-1 message=1"}), out.results);
    // Line and column are the XML method document's, which holds the texts
    // after its head.
    EXPECT_EQ((std::vector<Lines>{{"ERROR|SHOWMSG refused: Invalid token at line 1 column 92"},
                                  {"ERROR|SHOWMSG refused: Invalid token at line 1 column 110"},
                                  {"ERROR|SHOWMSG refused: title is not UTF-8 at byte 3"},
                                  {"ERROR|SHOWMSG refused: message is not UTF-8 at byte 1"}}),
              eachProblems(box));
}

// Description requests and message boxes are traced with their method
// document as built, before translation, also when nothing was sent; the
// plain requests only once acknowledged.
TEST(WebSocketScreens, RequestsAreTracedWithTheirDocuments)
{
    WebSocketSandbox box(WebSocketSettings().tracing());
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        // The caller's own declaration must not end up inside <Data>: the XML trace below has one
        // declaration at its head and the bare <s> element within.
        host.record("build", QVZ_FN(api, ClientBuildScreen)("App", "<?xml version=\"1.0\"?><s t=\"@TMain\"/>", 3));
        // "<s>" is not closed, so there is no JSON form. The XML trace still shows the document as
        // built, and the JSON trace exists with an empty text.
        host.record("unreadable", QVZ_FN(api, ClientUpdateScreenItems)("App", "<s>", 3));
        // Silenced after the first two calls and before the message box, whose trace must appear
        // although the call returns 1.
        host.server.setAnswer("SHOWMSG", Answer::none());
        host.record("unacknowledged", QVZ_FN(api, ClientShowMsg)("App", "T", "M"));
        host.record("clear", QVZ_FN(api, ClientClearScreen)("App", 3));
        // The counterpart for the plain requests: ClientClearScreen is acknowledged and traced,
        // ClientDelScreenItem is not acknowledged and leaves no trace. Five calls therefore give
        // four traces of each kind.
        host.server.setAnswer("DELSCREENITEM", Answer::none());
        host.record("delete", QVZ_FN(api, ClientDelScreenItem)("App", "B", 3));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"build=0", "unreadable=1", "unacknowledged=1", "clear=0", "delete=1"}), out.results);
    // The JSON traces hold the translated text, "Main window" where the XML has "@TMain", and lack
    // the "AppId=App|" prefix that the wire carries.
    EXPECT_EQ((Traces{{"BUILDSCREEN",
                       R"({"method": {"name": "BUILDSCREEN","appId": "App","WndId": "3","Data": {"s": {"t":"Main window"}}}})"},
                      {"UPDATESCREENITEM", ""},
                      {"SHOWMSG", R"({"method": {"name": "SHOWMSG","appId": "App","title": "T","message": "M"}})"},
                      {"CLEARSCREEN", R"({"method": {"name": "CLEARSCREEN","appId": "App","WndId": "3"}})"}}),
              box.traces("json"));
    // Shared by the three documents built from elements. CLEARSCREEN puts its name, window and
    // application into attributes and has a blank before "?>", so its document is written out in
    // full.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><method><name>";
    EXPECT_EQ((Traces{{"BUILDSCREEN", head + "BUILDSCREEN</name><appId>App</appId><WndId>3</WndId>"
                                             "<Data><s t=\"@TMain\"/></Data></method>"},
                      {"UPDATESCREENITEM", head + "UPDATESCREENITEM</name><appId>App</appId><WndId>3</WndId>"
                                                  "<Data><s></Data></method>"},
                      {"SHOWMSG", head + "SHOWMSG</name><appId>App</appId><title>T</title>"
                                         "<message>M</message></method>"},
                      {"CLEARSCREEN", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><method name=\"CLEARSCREEN\" "
                                      "WndId=\"3\" appId=\"App\"></method>"}}),
              box.traces("xml"));
}

// Only the screen's construction says why it was refused.
TEST(WebSocketScreens, BeforeConnectAndAfterDisconnectEveryOperationGives1)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        // Run twice unchanged, so both rounds can be held against the same expected lines.
        const auto refused = [&] {
            for (const ScreenOperation& o : screenOperations())
                host.record(o.operation, o.call(api));
        };
        refused();
        QVZ_FN(api, Connect)();
        QVZ_FN(api, Disconnect)();
        refused();
        host.record("connections", static_cast<long long>(host.server.connectionCount()));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    Lines results = eachResult([](const ScreenOperation&) { return 1; }, [](const ScreenOperation&) { return false; });
    // The copy is needed: inserting a range of a vector into that same vector is undefined, as its
    // iterators may become invalid while it grows.
    const Lines once = results;
    results.insert(results.end(), once.begin(), once.end());
    results.push_back("connections=0");
    EXPECT_EQ(results, out.results);

    const auto slices = callSlices(box.messages());
    const std::size_t n = screenOperations().size();
    // Eight refused calls, Connect, Disconnect and eight more: 18 slices. The offsets in the loop
    // rest on this layout.
    ASSERT_EQ(2 * n + 2, slices.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        const ScreenOperation& o = screenOperations()[i];
        const Lines expected =
            std::string(o.operation) == "ClientBuildScreen" ? Lines{"WARN|SOAP_NOT_CONNECTED"} : Lines{};
        // The second round starts behind the first one, Connect and Disconnect. With n = 8,
        // operation 0 is found in slices 0 and 10, operation 7 in slices 7 and 17.
        for (std::size_t offset : {std::size_t(0), n + 2})
        {
            const Lines& slice = slices[offset + i];
            // Leaves out only the first line of the slice and compares the rest at whatever level,
            // so this is stricter than the problem lines: a refused call may not even log a DEBUG
            // line there.
            EXPECT_EQ(expected, Lines(slice.begin() + 1, slice.end())) << slice.front();
        }
    }
}

} // namespace
