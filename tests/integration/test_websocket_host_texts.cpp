// The host's texts on the WebSocket back end: what a JSON request carries must
// be UTF-8, since it travels in a text frame; a description that declares
// ISO-8859-1 goes out as UTF-8.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace qvztest;

const int32_t kWindow = 7;

// One text argument of an operation sending a JSON request, given `text`
// there and well-formed texts elsewhere.
struct TextArgument
{
    const char* method;
    const char* argument;  // its name in the host header
    std::function<int32_t(const HostApi&, const char* text)> call;
};

const std::vector<TextArgument>& textArguments()
{
    static const std::vector<TextArgument> arguments = {
        {"GetItemInfo", "itemName",
         [](const HostApi& api, const char* text) {
             char info[1024] = "";
             uint32_t size = sizeof info;
             return QVZ_FN(api, ClientGetItemInfo)("App", text, info, kWindow, &size);
         }},
        {"SETSELECTED", "itemName",
         [](const HostApi& api, const char* text) { return QVZ_FN(api, ClientSelectItem)("App", text, true, kWindow); }},
        {"SETEVENT", "typeName",
         [](const HostApi& api, const char* text) { return QVZ_FN(api, ClientSetEvent)("App", kWindow, text, "B"); }},
        {"SETEVENT", "itemName",
         [](const HostApi& api, const char* text) { return QVZ_FN(api, ClientSetEvent)("App", kWindow, "Click", text); }},
        {"OPENDOC", "fileName",
         [](const HostApi& api, const char* text) {
             char id[1024] = "";
             return QVZ_FN(api, ClientOpenDoc)("App", text, "repo", 0, 0, id);
         }},
        {"OPENDOC", "repository",
         [](const HostApi& api, const char* text) {
             char id[1024] = "";
             return QVZ_FN(api, ClientOpenDoc)("App", "doc.xml", text, 0, 0, id);
         }},
        {"CLOSEDOC", "documentId",
         [](const HostApi& api, const char* text) { return QVZ_FN(api, ClientCloseDoc)("App", text); }},
    };
    return arguments;
}

// Bytes that are not UTF-8, and the offset of the first bad one.
const struct
{
    const char* name;
    const char* text;
    int badByte;
} kNotUtf8[] = {
    {"Latin-1 e acute", "Caf\xE9", 3},
    {"a sequence cut at the end", "ab\xC3", 2},
    {"an overlong slash", "x\xC0\xAF", 1},
};

// A server that closes a connection on a text frame that is not UTF-8 never
// sees one: each such request is refused with 1 before anything goes out,
// and the connection, with the report queued on it, stays.
TEST(WebSocketHostTexts, AJsonRequestHoldingBytesThatAreNotUtf8IsRefusedUnsent)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        host.server.setCloseOnNonUtf8Text(true);
        QVZ_FN(api, Connect)();
        // Opens the connection and leaves a report queued on it.
        host.record("select", QVZ_FN(api, ClientSelectItem)("App", "B", true, kWindow));
        host.server.push("App", FakeMmiServer::userAction("App", kWindow, "Clicked"));
        host.record("settled", host.settle("App"));
        for (const TextArgument& a : textArguments())
            for (const auto& bad : kNotUtf8)
            {
                const std::size_t before = host.sent("App");
                host.record(std::string(a.method) + " " + a.argument + " " + bad.name, a.call(api, bad.text));
                host.record("sent", static_cast<long long>(host.sent("App") - before));
            }
        host.record("connections", static_cast<long long>(host.server.connectionCount()));
        host.record("open", static_cast<long long>(host.server.openConnectionCount()));
        char item[1024] = "";
        host.record("last", QVZ_FN(api, ServerGetLastUserAction)("App", item, kWindow));
        host.record(std::string("item=") + item);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    Lines expected = {"select=0", "settled=1"};
    for (const TextArgument& a : textArguments())
        for (const auto& bad : kNotUtf8)
            expected.insert(expected.end(), {std::string(a.method) + " " + a.argument + " " + bad.name + "=1", "sent=0"});
    expected.insert(expected.end(), {"connections=1", "open=1", "last=0", "item=Clicked"});
    EXPECT_EQ(expected, out.results);

    const auto slices = callSlices(box.messages());
    // Connect and the selection, the refusals, the report read.
    ASSERT_EQ(2 + textArguments().size() * std::size(kNotUtf8) + 1, slices.size());
    std::size_t call = 2;
    for (const TextArgument& a : textArguments())
        for (const auto& bad : kNotUtf8)
            EXPECT_EQ((Lines{std::string("ERROR|") + a.method + " refused: " + a.argument + " is not UTF-8 at byte " +
                             std::to_string(bad.badByte)}),
                      problems(slices[call++]))
                << a.method << " " << a.argument << " " << bad.name;
}

// Well-formed UTF-8 of two, three and four bytes goes out as it is.
TEST(WebSocketHostTexts, AJsonRequestInUtf8GoesOutByteForByte)
{
    const std::string text = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    WebSocketSandbox box;
    const ChildOutcome out = box.run([&text](WebSocketHost& host) {
        host.server.setCloseOnNonUtf8Text(true);
        QVZ_FN(host.api, Connect)();
        host.record("select", QVZ_FN(host.api, ClientSelectItem)("App", text.c_str(), true, kWindow));
        host.record("close", QVZ_FN(host.api, ClientCloseDoc)("App", text.c_str()));
        // Nothing answers CLOSEDOC: seen once the server has it.
        host.server.waitForRequest("App", "CLOSEDOC", std::chrono::seconds(5));
        host.recordWire("", "App");
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"select=0", "close=0",
                     R"(AppId=App|{"method": {"name": "SETSELECTED","WndId":"7","appId": "App","ItemName": ")" + text +
                         R"(","selected": "1"}})",
                     R"(AppId=App|{"method": {"name": "CLOSEDOC","appId":"App","DocId":")" + text + R"("}})"}),
              out.results);
}

// A description's declared encoding: ISO-8859-1 is transcoded to UTF-8
// (its translation keys still translated), US-ASCII and UTF-8 go as they
// are; any other declared encoding is not converted, so its bytes that are
// not UTF-8 make the request fail unsent.
TEST(WebSocketHostTexts, ADescriptionDeclaringIso88591GoesOutAsUtf8)
{
    const struct
    {
        const char* name;
        std::string description;
        int result;
        std::string data;  // the Data member sent; empty: nothing sent
    } cases[] = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><label name=\"L\" text=\"Caf\xE9\">@TMain</label>",
         0, R"({"label": {"name":"L","text":"Caf)" "\xC3\xA9" R"(","text": "Main window"}})"},
        {"iso-8859-1 with apostrophes and blanks",
         "<?xml version='1.0' encoding = 'iso-8859-1'?>\n<label name=\"\xC9t\xE9\"/>", 0,
         R"({"label": {"name":")" "\xC3\x89t\xC3\xA9" R"("}})"},
        {"US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><label name=\"L\"/>", 0,
         R"({"label": {"name":"L"}})"},
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><label name=\"Caf\xC3\xA9\"/>", 0,
         R"({"label": {"name":"Caf)" "\xC3\xA9" R"("}})"},
        {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><label name=\"Caf\xE9\"/>", 1, ""},
        {"no declaration", "<label name=\"Caf\xE9\"/>", 1, ""},
    };
    WebSocketSandbox box;
    const ChildOutcome out = box.run([&cases](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        for (const auto& c : cases)
        {
            const std::size_t before = host.sent("App");
            host.record(c.name, QVZ_FN(host.api, ClientBuildScreen)("App", c.description.c_str(), kWindow));
            // What follows "Data": in the request, up to the end of "method".
            const std::vector<Message> all = host.server.messages("App");
            for (std::size_t i = before; i < all.size(); ++i)
            {
                const std::string& body = all[i].text;
                const std::size_t data = body.find("\"Data\": ");
                host.record(data == std::string::npos ? body : body.substr(data + 8, body.size() - data - 8 - 2));
            }
        }
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    Lines expected;
    for (const auto& c : cases)
    {
        expected.push_back(std::string(c.name) + "=" + std::to_string(c.result));
        if (!c.data.empty())
            expected.push_back(c.data);
    }
    EXPECT_EQ(expected, out.results);
}

} // namespace
