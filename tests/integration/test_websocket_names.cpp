// Application names on the WebSocket back end: those it can never serve are
// refused before any connection; the others travel escaped as JSON needs.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

namespace {

using namespace qvztest;

// Every operation of these Parts that connects its application, with the
// result it gives when it refuses.
struct Operation
{
    const char* name;
    // Usually 1. ClientGetLastCreatedWindowId returns an id where the others return a code, so its
    // refusal is -1.
    long long refused;
    std::function<long long(const HostApi&, const char* app)> call;
};

const std::vector<Operation>& connectingOperations()
{
    // Static, so that the lambdas can use them without a capture and their addresses stay valid
    // whenever a lambda is called. No test reads what is stored there.
    static bool focus = false;
    static int32_t id = -1;
    static const std::vector<Operation> operations = {
        {"ClientCreateApplicationWithTitle", 1,
         [](const HostApi& api, const char* app) {
             return QVZ_FN(api, ClientCreateApplicationWithTitle)(app, "T");
         }},
        {"ClientCreateApplication", 1,
         [](const HostApi& api, const char* app) { return QVZ_FN(api, ClientCreateApplication)(app); }},
        {"ClientSetApplicationTitle", 1,
         [](const HostApi& api, const char* app) { return QVZ_FN(api, ClientSetApplicationTitle)(app, "T"); }},
        {"ClientGetApplicationFocus", 1,
         [](const HostApi& api, const char* app) {
             return QVZ_FN(api, ClientGetApplicationFocus)(app, &focus);
         }},
        {"ClientCreateWindow", 1,
         [](const HostApi& api, const char* app) { return QVZ_FN(api, ClientCreateWindow)(app, &id, 0); }},
        {"ClientShowWindow", 1,
         [](const HostApi& api, const char* app) { return QVZ_FN(api, ClientShowWindow)(app, true, 1); }},
        {"ClientSetWindowTitle", 1,
         [](const HostApi& api, const char* app) { return QVZ_FN(api, ClientSetWindowTitle)(app, 1, "T"); }},
        {"ClientDestroyWindow", 1,
         [](const HostApi& api, const char* app) { return QVZ_FN(api, ClientDestroyWindow)(app, 1); }},
        {"ClientGetLastCreatedWindowId", -1,
         [](const HostApi& api, const char* app) { return QVZ_FN(api, ClientGetLastCreatedWindowId)(app); }},
    };
    return operations;
}

struct RefusedName
{
    // Appears in the failure message only, where the name itself may be unreadable.
    const char* why;
    std::string name;
};

// The byte e9 opens a longer UTF-8 sequence that never comes, so that name is not valid UTF-8. The
// literal with the control character is split because a hexadecimal escape takes every hex digit
// that follows: unsplit, the B would become part of the number and the name would lose a
// character.
const std::vector<RefusedName> kRefusedNames = {
    {"bar, which ends the envelope", "a|b"},
    {"not UTF-8", "Caf\xe9"},
    {"translation key", "@App"},
    {"control character", std::string("A\x01" "B")},
    {"leading blank", " App"},
    // The conversion joins the pieces around the entity without their
    // leading blanks: "R &D".
    {"changed by the conversion", "R & D"},
};

// Six names through nine operations give 54 refused calls. The results, the expected lines and the
// log slices are walked in the same nesting, names outside and operations inside, and have to stay
// that way to match.
TEST(WebSocketNames, NamesTheBackEndCannotServeAreRefusedBeforeAnyConnection)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        const HostApi& api = host.api;
        // The gate comes first.
        bool focus = false;
        // A name that is refused later too, used before Connect: the log must show the missing
        // connection and say nothing about the name.
        host.record("not connected", QVZ_FN(api, ClientGetApplicationFocus)("a|b", &focus));
        QVZ_FN(api, Connect)();
        for (const RefusedName& n : kRefusedNames)
            for (const Operation& op : connectingOperations())
                host.record(op.name, op.call(api, n.name.c_str()));
        host.record("connections", static_cast<long long>(host.server.connectionCount()));
    });
    ASSERT_TRUE(out.ok()) << out.describe();

    Lines results = {"not connected=1"};
    for (std::size_t i = 0; i < kRefusedNames.size(); ++i)
        for (const Operation& op : connectingOperations())
            results.push_back(std::string(op.name) + "=" + std::to_string(op.refused));
    results.push_back("connections=0");
    EXPECT_EQ(results, out.results);

    const auto slices = callSlices(box.messages());
    ASSERT_EQ(2 + kRefusedNames.size() * connectingOperations().size(), slices.size());
    EXPECT_EQ((Lines{"DEBUG|Begin QVZIZUdad Call AppName : a|b", "WARN|SOAP_NOT_CONNECTED"}), slices[0]);
    // Slice 0 is the call before Connect and slice 1 is Connect itself.
    std::size_t call = 2;
    for (const RefusedName& n : kRefusedNames)
        for (const Operation& op : connectingOperations())
        {
            const Lines& slice = slices[call++];
            EXPECT_EQ((Lines{"ERROR|Invalid application name : " + n.name}), atLevel(slice, "ERROR|"))
                << n.why << ", " << op.name;
        }
}

// Escapes quotation marks and backslashes, which is enough for the names used here: Q"uote gets
// one backslash more, and the two bytes of an accented letter pass unchanged. Control characters
// need no treatment, as such names are refused.
std::string inJson(const std::string& text)
{
    std::string escaped;
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

TEST(WebSocketNames, QuotationMarksBackslashesAndASingleAmpersandWork)
{
    // The ampersand stands without blanks around it, unlike in the refused "R & D", so the
    // conversion has nothing to drop. The last name is the accented one in valid UTF-8.
    const Lines names = {"Q\"uote", "Back\\slash", "A&B", "Caf\xc3\xa9"};
    WebSocketSandbox box;
    const ChildOutcome out = box.run([&names](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        for (const std::string& name : names)
        {
            const char* app = name.c_str();
            bool focus = false;
            int32_t id = -1;
            host.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)(app, "T"));
            // Fills in the id that the title call below needs, so the order of these calls
            // matters.
            host.record("window", QVZ_FN(api, ClientCreateWindow)(app, &id, 0));
            host.record("title", QVZ_FN(api, ClientSetWindowTitle)(app, id, "W"));
            host.record("focus", QVZ_FN(api, ClientGetApplicationFocus)(app, &focus));
            host.record("destroy", QVZ_FN(api, ClientDestroyApplication)(app));
            // The two requests that carry the name in both ways: raw in the
            // envelope, escaped in the JSON written by the back end and in
            // the JSON converted from the method document.
            const Lines wire = host.wire(name);
            // The second bound keeps a failed scenario from reading past the end; the missing
            // lines then show up in the comparison.
            for (std::size_t i = 0; i < 2 && i < wire.size(); ++i)
                host.record("  " + wire[i]);
        }
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    Lines expected;
    for (const std::string& name : names)
    {
        expected.insert(expected.end(), {"create=0", "window=0", "title=0", "focus=0", "destroy=0"});
        expected.push_back("  AppId=" + name + R"(|{"method": {"name": "CheckApplicationCreated","appId": ")" +
                           inJson(name) + R"("}})");
        // This request travels in the envelope of superviseur, so the name appears in its JSON
        // alone, in escaped form.
        expected.push_back(R"(  AppId=superviseur|{"method": {"name": "CREATEAPPWITHTITLE","appId": ")" + inJson(name) +
                           R"(","title": "T"}})");
    }
    EXPECT_EQ(expected, out.results);
    for (const std::string& m : box.messages())
        EXPECT_EQ(std::string::npos, m.find("Invalid application name")) << m;
}

} // namespace
