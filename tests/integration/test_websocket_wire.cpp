// What the WebSocket back end sends, byte for byte: every request of the
// application and window operations, as the fake MMI server received it on
// the application's own connection.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

namespace {

using namespace qvztest;

// JSON escapes a quotation mark and a backslash; the method document carries
// &, < and > as entities, which the conversion turns back into characters.
const char* const kTitle = "a\"b\\c&d<e>f";
// The raw string keeps its backslashes, so this is the text as it stands on the wire: the
// quotation mark and the backslash each gain one backslash, and the 11 characters of the title
// become 13.
const std::string kTitleInJson = R"(a\"b\\c&d<e>f)";

// One expected group of recorded lines: the header made of operation and result, then one line for
// each message.
struct Row
{
    // Only a label, but it must equal the one given to the row lambda in the child, because the
    // two headers are compared as text.
    std::string operation;
    long long result;
    // In sending order, each prefixed with the connection that carried it, which is either the
    // application's own or "superviseur". A closed connection appears as its close code.
    std::vector<std::string> sent;
};

// The rows build on each other: six windows are created, so the last id is 6, and window 2 is then
// shown, hidden, renamed and destroyed. Moving or adding a creation changes the ids in the rows
// after it.
TEST(WebSocketWire, EveryRequestIsSentAsItsTemplateOnTheApplicationsConnection)
{
    // Must list the operations in the order the child runs them. The uneven spacing, such as
    // "appId":"App1" for the focus but "appId": "App1" elsewhere, is part of what is checked and
    // must not be tidied. Styles 1, 2 and 3 have names of their own; 0, 4 and -1 all give STD.
    const std::vector<Row> expected = {
        {"ClientCreateApplicationWithTitle App1 title",
         0,
         {R"(AppId=App1|{"method": {"name": "CheckApplicationCreated","appId": "App1"}})",
          R"(AppId=superviseur|{"method": {"name": "CREATEAPPWITHTITLE","appId": "App1","title": ")" + kTitleInJson +
              R"("}})"}},
        {"ClientCreateApplicationWithTitle App2 null",
         0,
         {R"(AppId=App2|{"method": {"name": "CheckApplicationCreated","appId": "App2"}})",
          R"(AppId=superviseur|{"method": {"name": "CREATEAPPWITHTITLE","appId": "App2","title": "@T"}})"}},
        // An element without text or children: the converter writes {}.
        {"ClientCreateApplicationWithTitle App3 empty",
         0,
         {R"(AppId=App3|{"method": {"name": "CheckApplicationCreated","appId": "App3"}})",
          R"(AppId=superviseur|{"method": {"name": "CREATEAPPWITHTITLE","appId": "App3","title": {}}})"}},
        {"ClientCreateApplication App4",
         0,
         {R"(AppId=App4|{"method": {"name": "CheckApplicationCreated","appId": "App4"}})",
          R"(AppId=superviseur|{"method": {"name": "CREATEAPPWITHTITLE","appId": "App4","title": "@TApp4"}})"}},
        // The title key of the application has a translation.
        {"ClientCreateApplication Main",
         0,
         {R"(AppId=Main|{"method": {"name": "CheckApplicationCreated","appId": "Main"}})",
          R"(AppId=superviseur|{"method": {"name": "CREATEAPPWITHTITLE","appId": "Main","title": "Main window"}})"}},
        {"ClientSetApplicationTitle App1",
         0,
         {R"(AppId=App1|{"method": {"name": "SETAPPLICATIONTITLE","appId": "App1","title": ")" + kTitleInJson +
          R"("}})"}},
        {"ClientGetApplicationFocus App1", 0, {R"(AppId=App1|{"method": {"name": "GetApplicationFocus","appId":"App1"}})"}},
        {"ClientCreateWindow App1 style 0",
         0,
         {R"(AppId=App1|{"method": {"name": "GetCreatedWindowId","appId": "App1"}})",
          R"(AppId=App1|{"method": {"name": "CREATEWINDOW","WndId":"1","appId": "App1","WndStyle": "STD"}})"}},
        {"ClientCreateWindow App1 style 1",
         0,
         {R"(AppId=App1|{"method": {"name": "GetCreatedWindowId","appId": "App1"}})",
          R"(AppId=App1|{"method": {"name": "CREATEWINDOW","WndId":"2","appId": "App1","WndStyle": "MODALPOPUP"}})"}},
        {"ClientCreateWindow App1 style 2",
         0,
         {R"(AppId=App1|{"method": {"name": "GetCreatedWindowId","appId": "App1"}})",
          R"(AppId=App1|{"method": {"name": "CREATEWINDOW","WndId":"3","appId": "App1","WndStyle": "NOTMODALPOPUP"}})"}},
        {"ClientCreateWindow App1 style 3",
         0,
         {R"(AppId=App1|{"method": {"name": "GetCreatedWindowId","appId": "App1"}})",
          R"(AppId=App1|{"method": {"name": "CREATEWINDOW","WndId":"4","appId": "App1","WndStyle": "APPMODALPOPUP"}})"}},
        {"ClientCreateWindow App1 style 4",
         0,
         {R"(AppId=App1|{"method": {"name": "GetCreatedWindowId","appId": "App1"}})",
          R"(AppId=App1|{"method": {"name": "CREATEWINDOW","WndId":"5","appId": "App1","WndStyle": "STD"}})"}},
        {"ClientCreateWindow App1 style -1",
         0,
         {R"(AppId=App1|{"method": {"name": "GetCreatedWindowId","appId": "App1"}})",
          R"(AppId=App1|{"method": {"name": "CREATEWINDOW","WndId":"6","appId": "App1","WndStyle": "STD"}})"}},
        {"ClientGetLastCreatedWindowId App1", 6, {R"(AppId=App1|{"method": {"name": "GetLastWindowId","appId": "App1"}})"}},
        {"ClientShowWindow App1 visible 2",
         0,
         {R"(AppId=App1|{"method": {"name": "SHOWWINDOW","WndId":"2","Visible": "1","appId": "App1"}})"}},
        {"ClientShowWindow App1 hidden 2",
         0,
         {R"(AppId=App1|{"method": {"name": "SHOWWINDOW","WndId":"2","Visible": "0","appId": "App1"}})"}},
        {"ClientSetWindowTitle App1 2",
         0,
         {R"(AppId=App1|{"method": {"name": "SETWINDOWTITLE","appId": "App1","title": ")" + kTitleInJson +
          R"(","WndId": "2"}})"}},
        {"ClientDestroyWindow App1 2", 0, {R"(AppId=App1|{"method": {"name": "DESTROYWINDOW","WndId":"2","appId": "App1"}})"}},
        {"ClientDestroyApplication App1",
         0,
         {R"(AppId=superviseur|{"method": {"name": "DESTROYAPPLICATION","appId": "App1"}})",
          R"(AppId=App1|{"method": {"name": "ResetAllData","appId": "App1"}})", "<close 1000>"}},
    };

    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        // Notes how many messages the application has before the call and afterwards records those
        // from that index on, so each group holds only what its own operation sent.
        const auto row = [&](const std::string& operation, const std::string& app, const std::function<long long()>& call) {
            const std::size_t before = host.sent(app);
            // The "row " prefix marks where a group starts when the lines are cut up later. The
            // wire lines are indented by two spaces and so cannot be taken for a header.
            host.record("row " + operation + " = " + std::to_string(call()));
            host.recordWire("  ", app, before);
        };
        QVZ_FN(api, Connect)();
        int32_t id = 0;
        bool focus = false;
        row("ClientCreateApplicationWithTitle App1 title", "App1",
            [&] { return QVZ_FN(api, ClientCreateApplicationWithTitle)("App1", kTitle); });
        // A null title is not the same as an empty one: null sends the key "@T", while the empty
        // string of the next row sends {}.
        row("ClientCreateApplicationWithTitle App2 null", "App2",
            [&] { return QVZ_FN(api, ClientCreateApplicationWithTitle)("App2", nullptr); });
        row("ClientCreateApplicationWithTitle App3 empty", "App3",
            [&] { return QVZ_FN(api, ClientCreateApplicationWithTitle)("App3", ""); });
        row("ClientCreateApplication App4", "App4", [&] { return QVZ_FN(api, ClientCreateApplication)("App4"); });
        // Without a title the key is "@T" followed by the application's name. "@TApp4" has no
        // translation and goes out as it is, whereas the key of Main is replaced by "Main window".
        row("ClientCreateApplication Main", "Main", [&] { return QVZ_FN(api, ClientCreateApplication)("Main"); });
        row("ClientSetApplicationTitle App1", "App1",
            [&] { return QVZ_FN(api, ClientSetApplicationTitle)("App1", kTitle); });
        row("ClientGetApplicationFocus App1", "App1",
            [&] { return QVZ_FN(api, ClientGetApplicationFocus)("App1", &focus); });
        // The order matters: the server numbers the windows 1 to 6 in this sequence, so style 1
        // gets window 2, the one used by the rows below, and style -1 gets window 6.
        for (int style : {0, 1, 2, 3, 4, -1})
            row("ClientCreateWindow App1 style " + std::to_string(style), "App1",
                [&] { return QVZ_FN(api, ClientCreateWindow)("App1", &id, style); });
        row("ClientGetLastCreatedWindowId App1", "App1",
            [&] { return QVZ_FN(api, ClientGetLastCreatedWindowId)("App1"); });
        row("ClientShowWindow App1 visible 2", "App1", [&] { return QVZ_FN(api, ClientShowWindow)("App1", true, 2); });
        row("ClientShowWindow App1 hidden 2", "App1", [&] { return QVZ_FN(api, ClientShowWindow)("App1", false, 2); });
        row("ClientSetWindowTitle App1 2", "App1",
            [&] { return QVZ_FN(api, ClientSetWindowTitle)("App1", 2, kTitle); });
        row("ClientDestroyWindow App1 2", "App1", [&] { return QVZ_FN(api, ClientDestroyWindow)("App1", 2); });
        // Comes last for App1 because it ends the application: the request goes out on the
        // superviseur connection, then App1's own connection sends ResetAllData and closes with
        // 1000, the WebSocket code for a normal closure.
        row("ClientDestroyApplication App1", "App1", [&] { return QVZ_FN(api, ClientDestroyApplication)("App1"); });

        // Starts a last group that has no result and no entry in the expected table.
        host.record("row connections of App1");
        // App1's connection is already closed here, yet it must still be listed. Had the back end
        // reconnected between operations, App1 would show more than one line.
        for (const ConnectionInfo& c : host.server.connections())
            if (c.app == "App1")
                host.record("  " + c.method + " " + c.uri + " " + c.version + " then " + c.registration.text);
    });
    ASSERT_TRUE(out.ok()) << out.describe();

    // The recorded lines, cut into one group per operation.
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : out.results)
    {
        // rfind with position 0 looks only at the start of the line, so it is a test for the
        // prefix. The check for empty rows guarantees that back() has a group even if the first
        // line is not a header.
        if (line.rfind("row ", 0) == 0 || rows.empty())
            rows.emplace_back();
        rows.back().push_back(line);
    }
    // The 19 operations and the group of connections make 20. It has to be an ASSERT, since the
    // loop below indexes rows by the size of the expected table.
    ASSERT_EQ(expected.size() + 1, rows.size()) << out.describe();
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        // Rebuilds the group as the child recorded it, for example "row
        // ClientGetLastCreatedWindowId App1 = 6" and then the indented message. Whole groups are
        // compared, so an additional, missing or reordered message fails the row.
        std::vector<std::string> lines = {"row " + expected[i].operation + " = " + std::to_string(expected[i].result)};
        for (const std::string& text : expected[i].sent)
            lines.push_back("  " + text);
        EXPECT_EQ(lines, rows[i]);
    }
    // The last group: one connection of App1, which carried everything.
    EXPECT_EQ((std::vector<std::string>{"row connections of App1", "  GET /ws HTTP/1.1 then QVZIZUdad_App1"}),
              rows.back());
}

} // namespace
