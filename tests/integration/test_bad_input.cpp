// Careless callers at the C boundary, on both back ends (the legacy one over
// the stand-in libraries, the WebSocket one against the fake server): null
// and empty texts in every position, texts the MMI cannot carry, huge texts,
// extreme window ids and caller buffers at their limits. Every call gives
// the code the header documents and writes nothing past a buffer: the
// buffers are allocated exactly as large as the case says, so that
// AddressSanitizer sees an overrun.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

using namespace qvztest;

const char* const kCallLog = "calls.log";
// A well-formed screen for a case in which another argument is the bad one. With an empty
// container name beside it, the refusal with 1 can be put down to the container and not to the
// XML.
const char* const kXml = "<Screen><Label Name=\"l\" Text=\"@TMain\"/></Screen>";

// Chooses which of the two outcomes of a Case applies and which kind of sandbox expectOutcomes
// builds. It is also the parameter type of the BadInput tests.
enum class BackEnd
{
    Legacy,
    WebSocket
};

// The text ends up in the names of the parameterised tests as well as in failure traces.
// GoogleTest accepts letters, digits and underscores there, so a name with a blank or a hyphen
// would not do.
const char* nameOf(BackEnd b)
{
    return b == BackEnd::Legacy ? "legacy" : "WebSocket";
}

// What a case has in the child: the library, the server when the back end is
// the WebSocket one, and the window made by the set-up.
struct Host
{
    // The references and the pointer below are borrowed from the scenario that builds the Host, so
    // a Host must not outlive that scenario.
    const HostApi& api;
    const WebSocketHost* webSocket;  // null on the legacy back end
    const HostSandbox& box;
    // The set-up starts from -1 and does not check its calls, so a failed window creation shows up
    // here as -1 and then in the results of the cases that use it.
    int32_t window;

    // Queues `report` for App (WebSocket only; nothing on the legacy back end).
    bool queued(const std::string& report) const
    {
        // The push alone would leave a race, since the library may not have dispatched the report
        // when the call under test starts. settle waits for a marker sent after it, which shows
        // that the report is in the queue. On the legacy back end this returns true at once, so
        // that one lambda can serve both back ends.
        return webSocket == nullptr || (webSocket->server.push("App", report) && webSocket->settle("App"));
    }

    // How often the MMI was reached so far: messages the server received,
    // or calls the stand-ins logged.
    std::size_t reached() const
    {
        // Only the difference between two readings has a meaning, because the calls of the set-up
        // are counted as well.
        if (webSocket != nullptr)
        {
            // The sum runs over all the connections the server lists, since some cases create
            // applications besides App. A registration counts as one, so an application that
            // registers and sends nothing more still raises the total, from 3 to 4 for example.
            std::size_t n = 0;
            for (const ConnectionInfo& c : webSocket->server.connections())
                n += c.messages.size() + (c.registered ? 1 : 0);
            return n;
        }
        std::ifstream in(box.path(kCallLog), std::ios::binary);
        return static_cast<std::size_t>(
            std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
    }

    // The newest message the server received from `app`.
    std::string lastSent(const std::string& app) const
    {
        // Needs the WebSocket back end, because webSocket is used without a test for null;
        // expectOutcomes tests it before calling. With no message so far the result is empty,
        // which expectOutcomes then reports as lacking the wanted text.
        const std::vector<Message> all = webSocket->server.messages(app);
        return all.empty() ? std::string() : all.back().text;
    }
};

// A caller's buffer of exactly `size` bytes on the heap.
std::unique_ptr<char[]> buffer(std::size_t size)
{
    // The empty parentheses set every byte to zero. A buffer that a refused call leaves alone
    // therefore reads as a text of length 0, which the buffer tests rely on when they record
    // strlen after each call.
    return std::unique_ptr<char[]>(new char[size]());
}

// The result of one case on one back end: its code, whether it reached the
// MMI, and the FATAL lines of its call.
struct Outcome
{
    // Wider than the library's own codes so that a case can also return -100, which stands in no
    // table and means that its report could not be queued.
    long long code;
    // Compared with whether Host::reached changed during the call. Reports pushed by the server
    // travel the other way and do not count.
    bool reaches;
    // The complete lines with their level prefix, in the order they are logged. They are compared
    // for equality, so an empty list asserts that the call logs no FATAL line at all.
    Lines fatal;
};

// One exported call. `sentHolds`, when given, must be in the newest message
// the server received from `sentBy` (WebSocket only).
struct Case
{
    // Becomes the start of the recorded result line and labels a failed comparison of FATAL lines,
    // so it should be unique within its table.
    const char* name;
    Outcome legacy;
    Outcome webSocket;
    // The cases of a table run one after the other in the same child, against the same App and
    // window. What one call changes is still in effect for the next, so a case that really
    // destroyed App would alter the outcomes of those after it.
    std::function<long long(const Host&)> call;
    // When null, no line about the sent text is recorded or expected. The legacy back end ignores
    // it.
    const char* sentHolds = nullptr;
    // Differs from App in the cases that create an application of their own, such as App2 and
    // App3, whose title travels under that name.
    const char* sentBy = "App";
};

const Lines kNoLine;
// The front end's line for a null application name. Cases in which several texts are null start
// their longer lists with kApp[0], because this line is logged first.
const Lines kApp = {"FATAL|Application parameter can not be null"};
Lines fatal(const char* text)
{
    return {std::string("FATAL|") + text};
}

// The cases whose outcome is the same on both back ends state it once.
Case same(const char* name, Outcome o, std::function<long long(const Host&)> call)
{
    // Leaves sentHolds and sentBy at their defaults. A case that also checks the text sent has to
    // spell out a Case, even when both outcomes are equal.
    return Case{name, o, o, std::move(call)};
}

// A null text in every position. The refusals of the front end are the same
// on both back ends; what a back end does with an unchecked null differs.
std::vector<Case> nullCases()
{
    // Static because the lambdas below are called after this function has returned: they use these
    // variables without capturing them, and locals would be gone by then.
    static bool focus = false;
    static int32_t id = 0;
    static uint32_t size = 1024;
    // The commonest outcome of this table: code 1, nothing sent, and the one FATAL line about the
    // application.
    const Outcome refused{1, false, kApp};
    return {
        same("InitialiseServerData(null, null)", {1, false, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, InitialiseServerData)(nullptr, nullptr); }),
        same("InitialiseClientData(null, null, null)", {1, false, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, InitialiseClientData)(nullptr, nullptr, nullptr); }),
        same("ClientCreateApplication(null)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateApplication)(nullptr); }),
        same("ClientCreateApplicationWithTitle(null, T)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateApplicationWithTitle)(nullptr, "T"); }),
        Case{"ClientCreateApplicationWithTitle(App2, null)", {0, true, kNoLine}, {0, true, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateApplicationWithTitle)("App2", nullptr); },
             "\"title\": \"@T\"", "App2"},
        same("ClientAddListenerOnApplication(null)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ClientAddListenerOnApplication)(nullptr); }),
        same("ClientAddListenerOnApplicationEx(null, id)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ClientAddListenerOnApplicationEx)(nullptr, buffer(1024).get()); }),
        same("ClientAddListenerOnApplicationEx(App, null)", {4, false, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientAddListenerOnApplicationEx)("App", nullptr); }),
        same("ClientAddListenerOnItem(null, ...)", refused,
             [](const Host& h) {
                 // The temporary buffer lives until the end of the whole return statement, so it
                 // is still valid while the library writes to it and is freed straight after the
                 // call.
                 return QVZ_FN(h.api, ClientAddListenerOnItem)(nullptr, h.window, "i", "t", "e", buffer(1024).get());
             }),
        Case{"ClientAddListenerOnItem(App, w, null, null, null, id)", {0, true, kNoLine}, {0, false, kNoLine},
             [](const Host& h) {
                 return QVZ_FN(h.api, ClientAddListenerOnItem)("App", h.window, nullptr, nullptr, nullptr,
                                                              buffer(1024).get());
             }},
        same("ClientAddListenerOnItem(App, w, i, t, e, null)", {4, false, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientAddListenerOnItem)("App", h.window, "i", "t", "e", nullptr); }),
        same("ClientRemoveListener(null)", {1, false, fatal("ListenerId parameter can not be null")},
             [](const Host& h) { return QVZ_FN(h.api, ClientRemoveListener)(nullptr); }),
        same("ClientGetApplicationFocus(null, f)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ClientGetApplicationFocus)(nullptr, &focus); }),
        Case{"ClientGetApplicationFocus(App, null)", {4, false, kNoLine}, {1, true, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientGetApplicationFocus)("App", nullptr); }},
        same("ClientDestroyApplication(null)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ClientDestroyApplication)(nullptr); }),
        same("ClientSetApplicationTitle(null, T)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ClientSetApplicationTitle)(nullptr, "T"); }),
        same("ClientSetApplicationTitle(App, null)", {1, false, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientSetApplicationTitle)("App", nullptr); }),
        same("ClientCreateWindow(null, id, 0)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateWindow)(nullptr, &id, 0); }),
        // The WebSocket back end names the missing id as its missing name.
        Case{"ClientCreateWindow(App, null, 0)", {1, false, kNoLine}, {1, false, kApp},
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateWindow)("App", nullptr, 0); }},
        same("ClientGetLastCreatedWindowId(null)", {-1, false, kApp},
             [](const Host& h) { return QVZ_FN(h.api, ClientGetLastCreatedWindowId)(nullptr); }),
        same("ClientDestroyWindow(null, w)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ClientDestroyWindow)(nullptr, h.window); }),
        same("ClientBuildScreen(null, null, w)",
             {1, false, {kApp[0], "FATAL|ScreenDescription parameter can not be null"}},
             [](const Host& h) { return QVZ_FN(h.api, ClientBuildScreen)(nullptr, nullptr, h.window); }),
        same("ClientSetWindowTitle(null, w, null)", {1, false, {kApp[0], "FATAL|Title parameter can not be null"}},
             [](const Host& h) { return QVZ_FN(h.api, ClientSetWindowTitle)(nullptr, h.window, nullptr); }),
        same("ClientSetEvent(null, w, null, null)",
             {1, false,
              {kApp[0], "FATAL|TypeName parameter can not be null", "FATAL|ItemName parameter can not be null"}},
             [](const Host& h) { return QVZ_FN(h.api, ClientSetEvent)(nullptr, h.window, nullptr, nullptr); }),
        same("ClientClearScreen(null, w)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ClientClearScreen)(nullptr, h.window); }),
        same("ClientShowWindow(null, true, w)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ClientShowWindow)(nullptr, true, h.window); }),
        same("ClientUpdateScreenItems(null, null, w)",
             {1, false, {kApp[0], "FATAL|ItemsDescription parameter can not be null"}},
             [](const Host& h) { return QVZ_FN(h.api, ClientUpdateScreenItems)(nullptr, nullptr, h.window); }),
        same("ClientAddScreenItems(null, null, null, w)",
             {1, false,
              {kApp[0], "FATAL|ItemsDescription parameter can not be null",
               "FATAL|ContainerName parameter can not be null"}},
             [](const Host& h) { return QVZ_FN(h.api, ClientAddScreenItems)(nullptr, nullptr, nullptr, h.window); }),
        same("ClientSetItem(null, null, null, w)",
             {1, false,
              {kApp[0], "FATAL|ItemDescription parameter can not be null",
               "FATAL|ContainerName parameter can not be null"}},
             [](const Host& h) { return QVZ_FN(h.api, ClientSetItem)(nullptr, nullptr, nullptr, h.window); }),
        same("ClientShowMsg(null, T, M)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ClientShowMsg)(nullptr, "T", "M"); }),
        Case{"ClientShowMsg(App, null, M)", {0, true, kNoLine}, {0, true, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientShowMsg)("App", nullptr, "M"); }, "\"title\": \"@T\""},
        Case{"ClientShowMsg(App, T, null)", {0, true, kNoLine}, {0, true, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientShowMsg)("App", "T", nullptr); }, "\"message\": \"@T\""},
        same("ClientSelectItem(null, null, true, w)", {1, false, {kApp[0], "FATAL|ItemName parameter can not be null"}},
             [](const Host& h) { return QVZ_FN(h.api, ClientSelectItem)(nullptr, nullptr, true, h.window); }),
        same("ClientGetItemInfo(null, null, info, w, size)",
             {1, false, {kApp[0], "FATAL|ItemName parameter can not be null"}},
             [](const Host& h) {
                 return QVZ_FN(h.api, ClientGetItemInfo)(nullptr, nullptr, buffer(1024).get(), h.window, &size);
             }),
        Case{"ClientGetItemInfo(App, i, null, w, size)", {4, false, kNoLine}, {1, true, kNoLine},
             [](const Host& h) {
                 // The variable is shared between cases and the library can write the needed size
                 // into it, so it is set again here. The value decides the expected code: with
                 // 1024 the WebSocket back end gives 1 for the null buffer, while a size of 0 with
                 // the same null buffer gives 4 in the item information test below.
                 size = 1024;
                 return QVZ_FN(h.api, ClientGetItemInfo)("App", "i", nullptr, h.window, &size);
             }},
        Case{"ClientGetItemInfo(App, i, info, w, null)", {4, false, kNoLine}, {4, true, kNoLine},
             [](const Host& h) {
                 // Both back ends answer 4, but the WebSocket one has asked the server by then,
                 // which is why its outcome has reaches set to true.
                 return QVZ_FN(h.api, ClientGetItemInfo)("App", "i", buffer(1024).get(), h.window, nullptr);
             }},
        same("ClientResetItem(null, null, w)", {1, false, {kApp[0], "FATAL|ItemName parameter can not be null"}},
             [](const Host& h) { return QVZ_FN(h.api, ClientResetItem)(nullptr, nullptr, h.window); }),
        same("ClientDelScreenItem(null, null, w)", {1, false, {kApp[0], "FATAL|ItemName parameter can not be null"}},
             [](const Host& h) { return QVZ_FN(h.api, ClientDelScreenItem)(nullptr, nullptr, h.window); }),
        same("ClientCreateLink(null, null, null, w)", {1, false, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateLink)(nullptr, nullptr, nullptr, h.window); }),
        same("ClientOpenDoc(null, null, null, 0, 0, id)",
             {1, false,
              {kApp[0], "FATAL|FileName parameter can not be null", "FATAL|VDARepository parameter can not be null"}},
             [](const Host& h) {
                 return QVZ_FN(h.api, ClientOpenDoc)(nullptr, nullptr, nullptr, 0, 0, buffer(1024).get());
             }),
        // WebSocket: the server numbers the document before the buffer is
        // looked at; the document itself is not opened.
        Case{"ClientOpenDoc(App, f, r, 0, 0, null)", {4, false, kNoLine}, {4, true, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientOpenDoc)("App", "f", "r", 0, 0, nullptr); }},
        same("ClientCloseDoc(null, null)", {1, false, {kApp[0], "FATAL|DocId parameter can not be null"}},
             [](const Host& h) { return QVZ_FN(h.api, ClientCloseDoc)(nullptr, nullptr); }),
        same("ClientChangeLanguage(null)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ClientChangeLanguage)(nullptr); }),
        same("ServerWaitForUserAction(null, item, w)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ServerWaitForUserAction)(nullptr, buffer(1024).get(), h.window); }),
        // On the WebSocket back end the wait takes the report queued for it
        // and cannot hand it out.
        same("ServerWaitForUserAction(App, null, w)", {4, false, kNoLine},
             [](const Host& h) {
                 // The report has to be pending before the wait starts, or the WebSocket back end
                 // would have nothing to take and would sit waiting. If queueing fails, -100 is
                 // recorded in place of a library code and the comparison with 4 fails.
                 if (!h.queued(FakeMmiServer::userAction("App", h.window, "u")))
                     return -100LL;
                 // The cast gives both return statements the type long long. A lambda without a
                 // declared return type must deduce the same type from each of them.
                 return static_cast<long long>(QVZ_FN(h.api, ServerWaitForUserAction)("App", nullptr, h.window));
             }),
        same("ReleaseUserActionWait(null, w)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ReleaseUserActionWait)(nullptr, h.window); }),
        same("ServerGetLastUserAction(null, item, w)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ServerGetLastUserAction)(nullptr, buffer(1024).get(), h.window); }),
        Case{"ServerGetLastUserAction(App, null, w)", {4, false, kNoLine}, {0, false, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ServerGetLastUserAction)("App", nullptr, h.window); }},
        same("ServerClearUserActions(null, w)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ServerClearUserActions)(nullptr, h.window); }),
        same("ServerWaitForEvent(null, w, ...)", refused,
             [](const Host& h) {
                 return QVZ_FN(h.api, ServerWaitForEvent)(nullptr, h.window, buffer(1024).get(), buffer(1024).get(),
                                                         buffer(1024).get());
             }),
        // WebSocket: a null buffer is skipped; with all three null the event
        // is taken and lost.
        Case{"ServerWaitForEvent(App, w, null, null, null)", {4, false, kNoLine}, {1, false, kNoLine},
             [](const Host& h) {
                 // Queued for the same reason as the user action above. The push comes from the
                 // server, so the outcome still counts as not reaching the MMI.
                 if (!h.queued(FakeMmiServer::event("App", h.window, "e", "click", "Button")))
                     return -100LL;
                 return static_cast<long long>(
                     QVZ_FN(h.api, ServerWaitForEvent)("App", h.window, nullptr, nullptr, nullptr));
             }},
        same("ServerReleaseEventWait(null, w)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ServerReleaseEventWait)(nullptr, h.window); }),
        same("ServerGetLastEvent(null, w, ...)", refused,
             [](const Host& h) {
                 return QVZ_FN(h.api, ServerGetLastEvent)(nullptr, h.window, buffer(1024).get(), buffer(1024).get(),
                                                         buffer(1024).get());
             }),
        Case{"ServerGetLastEvent(App, w, null, null, null)", {4, false, kNoLine}, {0, false, kNoLine},
             [](const Host& h) {
                 return QVZ_FN(h.api, ServerGetLastEvent)("App", h.window, nullptr, nullptr, nullptr);
             }},
        same("ServerClearEvents(null, w)", refused,
             [](const Host& h) { return QVZ_FN(h.api, ServerClearEvents)(nullptr, h.window); }),
    };
}

// Empty required texts are refused silently; empty optional ones are sent
// (an empty element of the method document becomes an empty JSON object).
std::vector<Case> emptyCases()
{
    static int32_t id = 0;
    // The same code as for a null text but with an empty list of FATAL lines, so a line logged for
    // an empty text would fail the case.
    const Outcome silent{1, false, kNoLine};
    return {
        same("ClientCreateApplication(\"\")", silent,
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateApplication)(""); }),
        same("ClientCreateWindow(\"\", id, 0)", silent,
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateWindow)("", &id, 0); }),
        same("ClientGetLastCreatedWindowId(\"\")", {-1, false, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientGetLastCreatedWindowId)(""); }),
        same("ClientBuildScreen(App, \"\", w)", silent,
             [](const Host& h) { return QVZ_FN(h.api, ClientBuildScreen)("App", "", h.window); }),
        same("ClientSetWindowTitle(App, w, \"\")", silent,
             [](const Host& h) { return QVZ_FN(h.api, ClientSetWindowTitle)("App", h.window, ""); }),
        same("ClientSetApplicationTitle(App, \"\")", silent,
             [](const Host& h) { return QVZ_FN(h.api, ClientSetApplicationTitle)("App", ""); }),
        same("ClientSetEvent(App, w, t, \"\")", silent,
             [](const Host& h) { return QVZ_FN(h.api, ClientSetEvent)("App", h.window, "t", ""); }),
        same("ClientAddScreenItems(App, xml, \"\", w)", silent,
             [](const Host& h) { return QVZ_FN(h.api, ClientAddScreenItems)("App", kXml, "", h.window); }),
        same("ClientOpenDoc(App, f, \"\", 0, 0, id)", silent,
             [](const Host& h) { return QVZ_FN(h.api, ClientOpenDoc)("App", "f", "", 0, 0, buffer(1024).get()); }),
        same("ClientCloseDoc(App, \"\")", silent,
             [](const Host& h) { return QVZ_FN(h.api, ClientCloseDoc)("App", ""); }),
        same("ClientRemoveListener(\"\")", silent,
             [](const Host& h) { return QVZ_FN(h.api, ClientRemoveListener)(""); }),
        same("ServerClearEvents(\"\", w)", silent,
             [](const Host& h) { return QVZ_FN(h.api, ServerClearEvents)("", h.window); }),
        Case{"ClientShowMsg(App, \"\", \"\")", {0, true, kNoLine}, {0, true, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientShowMsg)("App", "", ""); }, "\"title\": {}"},
        Case{"ClientCreateApplicationWithTitle(App3, \"\")", {0, true, kNoLine}, {0, true, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateApplicationWithTitle)("App3", ""); },
             "\"title\": {}", "App3"},
    };
}

// Texts the WebSocket back end cannot carry (refused with 1 before anything
// is sent) and the legacy one forwards; texts both carry; extreme window ids.
std::vector<Case> oddTextCases()
{
    // 10 * 1024 * 1024 gives 10485760 characters. It is static so that the pointers the lambdas
    // take with c_str() stay valid after this function returns, and so that the text is built once
    // per process, not for each back end's table.
    static const std::string huge(10 * 1024 * 1024, 'x');
    // The long text sits in an attribute of an otherwise ordinary screen, so the case tests the
    // size and not the form of the XML.
    static const std::string hugeXml = "<Screen><Label Name=\"l\" Text=\"" + huge + "\"/></Screen>";
    const Outcome forwarded{0, true, kNoLine};
    // Used for application names with characters that the WebSocket back end turns down. There is
    // no FATAL line, so the code is the one sign the host gets.
    const Outcome refusedBeforeSending{1, false, kNoLine};
    return {
        same("ClientCreateApplication(quotation mark)", forwarded,
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateApplication)("Q\"uote"); }),
        same("ClientCreateApplication(backslash)", forwarded,
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateApplication)("Back\\slash"); }),
        Case{"ClientCreateApplication(bar)", forwarded, refusedBeforeSending,
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateApplication)("a|b"); }},
        Case{"ClientCreateApplication(line feed)", forwarded, refusedBeforeSending,
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateApplication)("a\nb"); }},
        Case{"ClientCreateApplication(carriage return)", forwarded, refusedBeforeSending,
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateApplication)("a\rb"); }},
        Case{"ClientCreateApplication(leading blank)", forwarded, refusedBeforeSending,
             [](const Host& h) { return QVZ_FN(h.api, ClientCreateApplication)(" App"); }},
        Case{"ClientSetWindowTitle(not UTF-8)", forwarded, {1, false, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientSetWindowTitle)("App", h.window, "Caf\xe9"); }},
        Case{"ClientSetApplicationTitle(not UTF-8)", forwarded, {1, false, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientSetApplicationTitle)("App", "Caf\xe9"); }},
        Case{"ClientShowMsg(not UTF-8)", forwarded, {1, false, kNoLine},
             [](const Host& h) { return QVZ_FN(h.api, ClientShowMsg)("App", "T", "Caf\xe9"); }},
        Case{"ClientBuildScreen(not UTF-8)", forwarded, {1, false, kNoLine},
             [](const Host& h) {
                 // The byte E9 opens a three-byte sequence in UTF-8 and must be followed by two
                 // continuation bytes; here a plain t follows, so the text is invalid. A
                 // hexadecimal escape takes in every hexadecimal digit after it, and the t and the
                 // escaped quotation mark are what end the two escapes.
                 return QVZ_FN(h.api, ClientBuildScreen)("App", "<Screen><Label Text=\"\xe9t\xe9\"/></Screen>",
                                                        h.window);
             }},
        same("ClientSetWindowTitle(10 MB)", forwarded,
             [](const Host& h) { return QVZ_FN(h.api, ClientSetWindowTitle)("App", h.window, huge.c_str()); }),
        same("ClientBuildScreen(10 MB)", forwarded,
             [](const Host& h) { return QVZ_FN(h.api, ClientBuildScreen)("App", hugeXml.c_str(), h.window); }),
        same("ClientSelectItem(10 MB item name)", forwarded,
             [](const Host& h) { return QVZ_FN(h.api, ClientSelectItem)("App", huge.c_str(), true, h.window); }),
        same("ClientShowWindow(App, true, INT_MIN)", forwarded,
             [](const Host& h) { return QVZ_FN(h.api, ClientShowWindow)("App", true, INT_MIN); }),
        same("ClientClearScreen(App, INT_MAX)", forwarded,
             [](const Host& h) { return QVZ_FN(h.api, ClientClearScreen)("App", INT_MAX); }),
        same("ClientSetWindowTitle(App, INT_MIN, T)", forwarded,
             [](const Host& h) { return QVZ_FN(h.api, ClientSetWindowTitle)("App", INT_MIN, "T"); }),
    };
}

// The item description into a buffer of exactly n+1 bytes, n the length of
// the description, under sizes that are 0, one short, exact and UINT_MAX:
// the library trusts the size, so with UINT_MAX it must still write no more
// than the n+1 bytes the description needs.
void itemInfoSizes(const Host& h, std::size_t n)
{
    // Room for n characters and the closing zero. The legacy description has 21 characters, so its
    // buffer has 22 bytes and the sizes claimed are 0, 21, 22 and 4294967295. A single byte
    // written beyond the description would already lie outside the allocation.
    const std::unique_ptr<char[]> exact = buffer(n + 1);
    for (const uint32_t given : {0u, static_cast<uint32_t>(n), static_cast<uint32_t>(n + 1), UINT_MAX})
    {
        // A fresh copy for each round, because the library writes the needed size back through the
        // pointer. The loop value must stay as it was for the label recorded below.
        uint32_t size = given;
        const int32_t code = QVZ_FN(h.api, ClientGetItemInfo)("App", "it", exact.get(), h.window, &size);
        // The label names the claimed size by its role, so the expected lines read the same for
        // descriptions of different lengths; n must be above 0 for the four labels to differ. The
        // length is recorded after a success only, since a refused call has put no description
        // there to measure.
        h.api.record(std::string(given == UINT_MAX ? "UINT_MAX" : given == n + 1 ? "n+1" : given == n ? "n" : "0") +
                     ": " + std::to_string(code) + (code == 0 ? " length " + std::to_string(std::strlen(exact.get())) : ""));
    }
}

// Texts of 1023 and 1024 characters for buffers of 1024 bytes: the first
// fits with its zero, the second is refused with 4 and leaves the buffer as
// it was.
void reportsAtTheBufferLimit(const Host& h)
{
    // A text of 1023 characters needs 1024 bytes with its zero and just fits. One of 1024
    // characters would need 1025.
    for (const std::size_t length : {std::size_t(1023), std::size_t(1024)})
    {
        const std::string item(length, 'i');
        // A window of its own, so that no report of the other length is left
        // pending on it.
        const int32_t window = static_cast<int32_t>(length);
        // Allocated anew for each length. The zero lengths expected in the 1024 round therefore
        // show that the refused calls wrote nothing, and cannot be confused with text from the
        // 1023 round.
        const std::unique_ptr<char[]> name = buffer(1024), object = buffer(1024), type = buffer(1024);
        // The library call is an argument of this lambda, so it has finished before the body
        // measures the name buffer.
        const auto shown = [&](const char* what, int32_t code) {
            h.api.record(std::string(what) + " " + std::to_string(length) + ": " + std::to_string(code) + " length " +
                         std::to_string(std::strlen(name.get())));
        };
        // The extra line does not match the expected results, so a report that could not be queued
        // fails the test in the parent instead of leaving the next call waiting for it.
        if (!h.queued(FakeMmiServer::userAction("App", window, item)))
            return h.api.record("not queued");
        shown("ServerWaitForUserAction", QVZ_FN(h.api, ServerWaitForUserAction)("App", name.get(), window));
        // The wait above has taken its report, so this call needs another. The two user actions
        // also leave two events, one for each of the event calls below, which is why nothing more
        // is pushed for those.
        if (!h.queued(FakeMmiServer::userAction("App", window, item)))
            return h.api.record("not queued");
        shown("ServerGetLastUserAction", QVZ_FN(h.api, ServerGetLastUserAction)("App", name.get(), window));
        // Every user action is also an event, with empty types.
        shown("ServerWaitForEvent",
              QVZ_FN(h.api, ServerWaitForEvent)("App", window, name.get(), object.get(), type.get()));
        shown("ServerGetLastEvent",
              QVZ_FN(h.api, ServerGetLastEvent)("App", window, name.get(), object.get(), type.get()));
    }
}

TEST(BadInputBuffers, ItemInformationNeverGoesPastTheSizeItNeedsWhateverSizeTheCallerClaims)
{
    // The stand-in's description, and the fake server's one as XML.
    const std::string legacyDescription = "<ItemInfo Name=\"it\"/>";
    // A pattern for both halves: the n after the word length is replaced by the real number, while
    // the n in the labels stays.
    const Lines expected = {"0: 4", "n: 4", "n+1: 0 length n", "UINT_MAX: 0 length n"};
    {
        SCOPED_TRACE("legacy");
        // With AppName=none the library works over the legacy libraries, so no fake server is
        // started.
        HostSandbox box("[WebSocket]\nAppName=none\n" + HostSandbox::logSection());
        const ChildOutcome out = box.run([&](HostApi& api) {
            int32_t window = -1;
            QVZ_FN(api, Connect)();
            QVZ_FN(api, ClientCreateApplication)("App");
            QVZ_FN(api, ClientCreateWindow)("App", &window, 0);
            itemInfoSizes(Host{api, nullptr, box, window}, legacyDescription.size());
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        // The word length and its blank take 7 characters, so the replacement hits the n behind
        // them. For 21 characters, "n+1: 0 length n" becomes "n+1: 0 length 21". Searching for the
        // whole phrase keeps the labels untouched.
        Lines shown = expected;
        for (std::string& l : shown)
            if (l.find("length n") != std::string::npos)
                l.replace(l.find("length n") + 7, 1, std::to_string(legacyDescription.size()));
        EXPECT_EQ(shown, out.results);
    }
    {
        SCOPED_TRACE("WebSocket");
        WebSocketSandbox box;
        const ChildOutcome out = box.run([](WebSocketHost& host) {
            const int32_t window = host.openWindow("App");
            // The size needed comes back with the first refusal.
            uint32_t needed = 0;
            // A size of 0 cannot hold the description, so the call is refused with 4 before the
            // null buffer matters, and the needed size is left in the variable.
            host.record("asked", QVZ_FN(host.api, ClientGetItemInfo)("App", "it", nullptr, window, &needed));
            host.record("needed", needed);
            // The needed size includes the closing zero, while itemInfoSizes expects the length
            // without it.
            itemInfoSizes(Host{host.api, &host, host.box, window}, needed - 1);
        });
        ASSERT_TRUE(out.ok()) << out.describe();
        // Guards the access to the second result below, which would be out of range if the
        // scenario had recorded less.
        ASSERT_GE(out.results.size(), 2u) << out.describe();
        // The second result reads "needed=" and a number, and the 7 skips that prefix. For
        // "needed=50", n would be "49".
        const std::string n = std::to_string(std::stoul(out.results[1].substr(7)) - 1);
        // The needed size is copied from the results, so this entry matches by construction. It is
        // put to the test by the lines after it, where one byte less must be refused and exactly
        // that size must yield n characters.
        Lines shown = {"asked=4", out.results[1]};
        for (std::string l : expected)
        {
            if (l.find("length n") != std::string::npos)
                l.replace(l.find("length n") + 7, 1, n);
            shown.push_back(l);
        }
        EXPECT_EQ(shown, out.results);
    }
}

// openWindow is called to connect and to create App; the window it returns is not used for the
// reports, which go to the windows numbered 1023 and 1024.
TEST(BadInputBuffers, ReportsOf1023CharactersFillA1024ByteBufferAndThoseOf1024AreRefused)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run(
        [](WebSocketHost& host) { reportsAtTheBufferLimit(Host{host.api, &host, host.box, host.openWindow("App")}); });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"ServerWaitForUserAction 1023: 0 length 1023", "ServerGetLastUserAction 1023: 0 length 1023",
                     "ServerWaitForEvent 1023: 0 length 1023", "ServerGetLastEvent 1023: 0 length 1023",
                     "ServerWaitForUserAction 1024: 4 length 0", "ServerGetLastUserAction 1024: 4 length 0",
                     "ServerWaitForEvent 1024: 4 length 0", "ServerGetLastEvent 1024: 4 length 0"}),
              out.results);
}

// The legacy libraries' ids at their longest, 1023 characters, fill the
// host's 1024-byte buffers.
TEST(BadInputBuffers, LegacyIdsOf1023CharactersFillA1024ByteBuffer)
{
    HostSandbox box("[WebSocket]\nAppName=none\n" + HostSandbox::logSection());
    box.setEnv("QVZ_LEGACY_ID_LENGTH", "1023");
    const ChildOutcome out = box.run([](HostApi& api) {
        // One buffer serves the whole scenario. Connect and ClientCreateApplication do not receive
        // it, so their lines show length 0 and confirm that it starts out empty.
        const std::unique_ptr<char[]> id = buffer(1024);
        const auto shown = [&](const char* what, int32_t code) {
            api.record(std::string(what) + ": " + std::to_string(code) + " length " + std::to_string(std::strlen(id.get())));
        };
        shown("Connect", QVZ_FN(api, Connect)());
        shown("ClientCreateApplication", QVZ_FN(api, ClientCreateApplication)("App"));
        shown("ClientAddListenerOnApplicationEx", QVZ_FN(api, ClientAddListenerOnApplicationEx)("App", id.get()));
        shown("ClientAddListenerOnItem", QVZ_FN(api, ClientAddListenerOnItem)("App", 1, "i", "t", "e", id.get()));
        shown("ClientOpenDoc", QVZ_FN(api, ClientOpenDoc)("App", "f", "r", 0, 0, id.get()));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"Connect: 0 length 0", "ClientCreateApplication: 0 length 0",
                     "ClientAddListenerOnApplicationEx: 0 length 1023", "ClientAddListenerOnItem: 0 length 1023",
                     "ClientOpenDoc: 0 length 1023"}),
              out.results);
}

// Used by the child to record and by the parent to expect, so the two formats cannot drift apart.
// A refused call gives "ClientCreateApplication(null): 1"; one that was forwarded ends in "
// reaches the MMI".
std::string line(const char* name, long long code, bool reaches)
{
    return std::string(name) + ": " + std::to_string(code) + (reaches ? " reaches the MMI" : "");
}

// Runs `cases` on `backEnd` after a set-up of three calls (Connect, the
// application App and its window) and checks each one's code, whether it
// reached the MMI, what it sent and its FATAL lines.
void expectOutcomes(BackEnd backEnd, const std::vector<Case>& cases)
{
    SCOPED_TRACE(nameOf(backEnd));
    // Runs in the child process, where it records lines and asserts nothing; the parent does the
    // comparing. Holding the cases by reference is enough, because run returns after the child has
    // ended.
    const auto scenario = [&cases](const Host& h) {
        for (const Case& c : cases)
        {
            // Read just before the call, so the set-up and the earlier cases drop out of the
            // difference.
            const std::size_t before = h.reached();
            const long long code = c.call(h);
            h.api.record(line(c.name, code, h.reached() != before));
            // The parent adds its expected line under the same condition. If the two differed, the
            // numbers of lines would no longer agree and every later line would be shifted.
            if (h.webSocket != nullptr && c.sentHolds != nullptr)
                h.api.record(std::string("  sent ") +
                             (h.lastSent(c.sentBy).find(c.sentHolds) != std::string::npos ? "holds " : "lacks ") +
                             c.sentHolds);
        }
    };
    // Makes exactly three exported calls. The log comparison at the end skips three groups for
    // them, so a call added here has to be matched there.
    const auto setUp = [](const HostApi& api) {
        int32_t window = -1;
        QVZ_FN(api, Connect)();
        QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "T");
        QVZ_FN(api, ClientCreateWindow)("App", &window, 0);
        return window;
    };

    // Each kind held as itself: a sandbox is not deleted through its base.
    std::unique_ptr<WebSocketSandbox> webSocket;
    std::unique_ptr<HostSandbox> legacy;
    // Points at whichever sandbox was made. The owners are declared outside the branches so that
    // the sandbox still exists when its log is read after the run.
    const HostSandbox* box = nullptr;
    ChildOutcome out;
    if (backEnd == BackEnd::WebSocket)
    {
        // No case waits for an answer that does not come; 10 MB requests take
        // the server a while under the sanitizers.
        webSocket = std::make_unique<WebSocketSandbox>(WebSocketSettings().timeout("60"));
        // The limit is 120 seconds, twice the default, since this table may hold the 10 MB texts.
        out = webSocket->run(
            [&](WebSocketHost& host) {
                const int32_t window = setUp(host.api);
                scenario(Host{host.api, &host, host.box, window});
            },
            120);
        box = webSocket.get();
    }
    else
    {
        legacy = std::make_unique<HostSandbox>("[WebSocket]\nAppName=none\n" + HostSandbox::logSection());
        // The path must be the one Host::reached opens, and it has to be in the environment before
        // the child starts.
        legacy->setEnv("QVZ_LEGACY_CALL_LOG", legacy->path(kCallLog));
        // Assigned before the run, unlike in the other branch, because the scenario below reaches
        // the sandbox through this pointer.
        box = legacy.get();
        out = box->run([&](HostApi& api) { scenario(Host{api, nullptr, *box, setUp(api)}); }, 120);
    }
    ASSERT_TRUE(out.ok()) << out.describe();

    // Built in the same order as the scenario records: the result line of a case, then its line
    // about the text sent, if there is one. Since "holds" is written here, a recorded "lacks"
    // fails.
    Lines expected;
    for (const Case& c : cases)
    {
        const Outcome& o = backEnd == BackEnd::Legacy ? c.legacy : c.webSocket;
        expected.push_back(line(c.name, o.code, o.reaches));
        if (backEnd == BackEnd::WebSocket && c.sentHolds != nullptr)
            expected.push_back(std::string("  sent holds ") + c.sentHolds);
    }
    // Line by line: the tables are too long for one readable comparison.
    ASSERT_EQ(expected.size(), out.results.size()) << out.describe();
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i], out.results[i]);

    // callSlices makes one group per exported call and drops what is logged between calls, such as
    // the lines of the reports being queued. Each case must therefore make exactly one exported
    // call, or the groups and the cases would fall out of step.
    const auto slices = callSlices(box->messages());
    // The 3 stands for the calls of the set-up. The 14 cases with empty texts give 17 groups, and
    // case i is found in group 3 + i, from 3 to 16.
    ASSERT_EQ(3 + cases.size(), slices.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const Outcome& o = backEnd == BackEnd::Legacy ? cases[i].legacy : cases[i].webSocket;
        EXPECT_EQ(o.fatal, atLevel(slices[3 + i], "FATAL|")) << cases[i].name;
    }
}

// Carries no state of its own; it exists so that each TEST_P below runs once per back end, with
// GetParam choosing the column of the table.
class BadInput : public ::testing::TestWithParam<BackEnd>
{
};

// Checks the FATAL lines most closely: a call with several null texts must log one line for each
// text the table lists, in that order, and not stop at the first.
TEST_P(BadInput, ANullTextGivesTheDefaultAndItsFatalLineOrIsTakenAsTheBackEndSays)
{
    expectOutcomes(GetParam(), nullCases());
}

// The cases differ from the null ones in the log as well as in the codes: an empty text must leave
// no FATAL line, whether it is refused or sent.
TEST_P(BadInput, EmptyRequiredTextsAreRefusedSilentlyAndEmptyOptionalOnesSent)
{
    expectOutcomes(GetParam(), emptyCases());
}

// Here the two columns differ most in whether the MMI is reached: a bar or a line feed in a name
// is forwarded by the legacy back end and stopped by the other, while a quotation mark or a
// backslash gets through on both.
TEST_P(BadInput, NamesAndTextsTheWebSocketBackEndCannotCarryHugeTextsAndExtremeWindowIds)
{
    expectOutcomes(GetParam(), oddTextCases());
}

// The function at the end replaces the numeric suffix of the test names with that of the back end,
// so they end in /legacy or /WebSocket and one back end can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, BadInput, ::testing::Values(BackEnd::Legacy, BackEnd::WebSocket),
                         [](const ::testing::TestParamInfo<BackEnd>& param) { return std::string(nameOf(param.param)); });

} // namespace
