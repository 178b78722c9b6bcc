/*
 * Checks how server texts become C_ServerMessage values, with the JSON helpers first and the
 * acknowledgements after them. The helper tests parse a small object, then read members from it
 * into variables and a problem list that the caller owns. The acknowledgement tests send a text
 * through parse and through parseWithoutFastPath and require the same description from both. One
 * table also fixes the exact Ack fields; the other tests rely on the comparison alone and so list
 * no expected values.
 */
#include "BenchServer.h"
#include "C_ServerMessage.h"
#include "C_ServerMessages.h"
#include "FakeMmiServer.h"
#include "ServerMessageTesting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{

using namespace std::string_literals;
using Problems = std::vector<C_ServerMessage::Problem>;

// Holds when the list has exactly one problem, so the caller must start from an empty list. The
// size is tested first because problems[0] would be out of range on an empty one. The location
// must match in full, but the text needs just to begin with the prefix: rfind at position 0 can
// match nowhere else, which leaves whatever follows the prefix free.
bool isFatal(const Problems& problems, const char* location, const std::string& prefix)
{
    return problems.size() == 1 && problems[0].level == C_ServerMessage::Problem::Level::Fatal &&
           std::string(problems[0].location) == location && problems[0].text.rfind(prefix, 0) == 0;
}

TEST(JsonReading, GetJSONValue)
{
    Problems problems;
    Poco::Dynamic::Var root;
    // Has to stop the test on failure, because the extract below throws if root holds no object
    // pointer.
    ASSERT_TRUE(C_ServerMessage::parseJSON(R"({"s":"text","i":-12,"b":true,"d":1.5,"o":{},"a":[]})", root, problems));
    const Poco::JSON::Object::Ptr object = root.extract<Poco::JSON::Object::Ptr>();
    struct
    {
        const char* name;
        bool ok;
        const char* text;
    } cases[] = {
        {"s", true, "text"},   {"i", true, "-12"},        {"b", true, "true"},       {"d", true, "1.5"},
        {"missing", true, ""}, {"o", false, "unchanged"}, {"a", false, "unchanged"},
    };
    for (const auto& c : cases)
    {
        // The list is shared by all the cases. What "o" reports must be gone before "a" is read,
        // as the count is compared with exactly 0 or 1.
        problems.clear();
        // The starting text tells an empty result from no result: "missing" succeeds and
        // overwrites it with "", while "o" and "a" fail and must leave it as it was.
        std::string text = "unchanged";
        EXPECT_EQ(c.ok, C_ServerMessage::getJSONValue(object, c.name, text, problems)) << c.name;
        EXPECT_EQ(c.text, text) << c.name;
        EXPECT_EQ(c.ok ? 0u : 1u, problems.size()) << c.name;
        if (!c.ok)
        {
            // The expected location names C_ConnectionHandler although the call goes to
            // C_ServerMessage. It is compared whole, so it has to stay exactly as reported.
            EXPECT_TRUE(isFatal(problems, "C_ConnectionHandler::getJSONValue",
                                "Problem while reading JSON parameter Value :"))
                << c.name;
        }
    }
}

TEST(JsonReading, GetJSONSubObject)
{
    Poco::JSON::Object::Ptr object;
    Problems problems;
    // An empty Var gives false without a problem, so the return value alone does not mean that
    // something was reported.
    EXPECT_FALSE(C_ServerMessage::getJSONSubObject("method", Poco::Dynamic::Var(), object, problems));
    EXPECT_TRUE(problems.empty());

    Poco::Dynamic::Var root;
    ASSERT_TRUE(C_ServerMessage::parseJSON(R"({"method":{"x":1},"value":3})", root, problems));
    ASSERT_TRUE(C_ServerMessage::getJSONSubObject("method", root, object, problems));
    EXPECT_TRUE(object->has("x"));

    // A missing member leaves the root object.
    EXPECT_FALSE(C_ServerMessage::getJSONSubObject("absent", root, object, problems));
    // The pointer still held the "method" object from the call before, so finding "value" in it
    // shows that the failed lookup replaced it with the root. The null check must come first,
    // since the next line dereferences it.
    ASSERT_FALSE(object.isNull());
    EXPECT_TRUE(object->has("value"));
    EXPECT_TRUE(problems.empty());

    // A member that exists but is no object, here the number 3, is reported as Fatal, unlike an
    // absent one. The list is still empty at this point, which isFatal depends on.
    EXPECT_FALSE(C_ServerMessage::getJSONSubObject("value", root, object, problems));
    EXPECT_TRUE(isFatal(problems, "C_ConnectionHandler::getJSONSubObject", "Problem while extacting JSON object : "));
}

// The acknowledgements read without the JSON DOM give what the JSON reading
// gives, value and problems alike; whatever the shortcut is unsure of goes
// through the JSON reading.
void expectSameReading(const std::string& text)
{
    // The reading without the shortcut is the reference. This finds any described difference
    // between the two, but not a mistake that both share; CanonicalFormsGiveTheAck covers that
    // with fixed values.
    EXPECT_EQ(qvztest::describe(C_ServerMessage::parseWithoutFastPath(text)),
              qvztest::describe(C_ServerMessage::parse(text)))
        << text;
}

// The spacing matters: one space after each colon and none after the commas. These two texts are
// also the ones that the last test damages byte by byte.
const std::string kShowWindow = R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": "12"}})";
const std::string kShowMsg = R"(ACK|{"method": {"name": "SHOWMSG","appId": "app1"}})";

TEST(AckReading, CanonicalFormsGiveTheAck)
{
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct
    {
        std::string text;
        // The order is method, appId, hasWindow, windowId. A window-less method expects false and
        // 0, and a window-keyed one without a readable number expects true and -1. The empty name
        // counts as window-keyed too, hence its true and -1.
        C_ServerMessage::Ack ack;
    } cases[] = {
        // What each server writes, window-keyed and window-less.
        {kShowWindow, {"SHOWWINDOW", "app1", true, 12}},
        {kShowMsg, {"SHOWMSG", "app1", false, 0}},
        {mmisim::C_ServerMessages::ack("SETTEXT", "app2", "7"), {"SETTEXT", "app2", true, 7}},
        {mmisim::C_ServerMessages::ack("DESTROYAPPLICATION", "app2"), {"DESTROYAPPLICATION", "app2", false, 0}},
        {qvztest::FakeMmiServer::ack("SETTEXT", "app3", "8"), {"SETTEXT", "app3", true, 8}},
        {qvztest::FakeMmiServer::ack("SHOWMSG", "app3"), {"SHOWMSG", "app3", false, 0}},
        {qvzbench::BenchServer::ack("CHANGELANGUAGE", "app4"), {"CHANGELANGUAGE", "app4", false, 0}},
        {qvzbench::BenchServer::answerTo(
             R"(AppId=app4|{"method": {"name": "SHOWWINDOW","appId": "app4","WndId": "9"}})"),
         {"SHOWWINDOW", "app4", true, 9}},
        // A window-keyed ACK without "WndId", or with one that is no integer, goes to "no window".
        {R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1"}})", {"SHOWWINDOW", "app1", true, -1}},
        {R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": ""}})", {"SHOWWINDOW", "app1", true, -1}},
        {R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": "abc"}})", {"SHOWWINDOW", "app1", true, -1}},
        // "WndId" read as the integer it starts with, saturated to 32 bits.
        {R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": "-7"}})", {"SHOWWINDOW", "app1", true, -7}},
        {R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": " +5x"}})", {"SHOWWINDOW", "app1", true, 5}},
        {R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": "99999999999"}})",
         {"SHOWWINDOW", "app1", true, kMax}},
        {R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": "-99999999999"}})",
         {"SHOWWINDOW", "app1", true, kMin}},
        // A window-less method's "WndId" is not read.
        {R"(ACK|{"method": {"name": "CREATEAPPWITHTITLE","appId": "app1","WndId": "3"}})",
         {"CREATEAPPWITHTITLE", "app1", false, 0}},
        // Empty strings, and a bar inside one.
        {R"(ACK|{"method": {"name": "","appId": ""}})", {"", "", true, -1}},
        {R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "a|b","WndId": "1"}})", {"SHOWWINDOW", "a|b", true, 1}},
        // Other forms, through the JSON reading.
        {R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": 12}})", {"SHOWWINDOW", "app1", true, 12}},
        {R"(ACK|{"method":{"appId":"a\"b","name":"SHOWWINDOW","WndId":-3}})", {"SHOWWINDOW", "a\"b", true, -3}},
        {R"(ACK|{"method": {"name": "SHOWMSG","appId": "app\u0031"}})", {"SHOWMSG", "app1", false, 0}},
    };
    for (const auto& c : cases)
    {
        expectSameReading(c.text);
        const C_ServerMessage message = C_ServerMessage::parse(c.text);
        // Holds for the odd window ids as well: "abc" turns into -1 and 99999999999 into
        // 2147483647 without a problem being reported.
        EXPECT_TRUE(message.problems.empty()) << c.text;
        // Points into message, which therefore has to outlive it. It is null when the value holds
        // another alternative, and the ASSERT then ends the whole test, leaving later cases
        // unread.
        const auto* ack = std::get_if<C_ServerMessage::Ack>(&message.value);
        ASSERT_NE(nullptr, ack) << c.text;
        EXPECT_EQ(c.ack.method, ack->method) << c.text;
        EXPECT_EQ(c.ack.appId, ack->appId) << c.text;
        EXPECT_EQ(c.ack.hasWindow, ack->hasWindow) << c.text;
        EXPECT_EQ(c.ack.windowId, ack->windowId) << c.text;
    }
}

TEST(AckReading, OtherTextsReadAsTheJSONReadingReadsThem)
{
    // In the raw literals a backslash reaches the JSON reader as an escape, while in the ordinary
    // ones \xe9, \t or \x7f is already the byte itself. The s suffix keeps a zero byte and what
    // follows it; without it the string would end there.
    const std::string texts[] = {
        // Escapes and bytes beyond printable ASCII in the strings.
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "a\"b","WndId": "1"}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "a\\","WndId": "1"}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "\u00e9","WndId": "1"}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "a\/b","WndId": "\u0031"}})",
        "ACK|{\"method\": {\"name\": \"SHOWWINDOW\",\"appId\": \"\xc3\xa9\",\"WndId\": \"1\"}}",
        "ACK|{\"method\": {\"name\": \"SHOWWINDOW\",\"appId\": \"\xe9\",\"WndId\": \"1\"}}",
        "ACK|{\"method\": {\"name\": \"SHOWWINDOW\",\"appId\": \"a\tb\",\"WndId\": \"1\"}}",
        "ACK|{\"method\": {\"name\": \"SHOWWINDOW\",\"appId\": \"a\x7f\",\"WndId\": \"1\"}}",
        "ACK|{\"method\": {\"name\": \"SHOWWINDOW\",\"appId\": \"a\0b\",\"WndId\": \"1\"}}"s,
        "ACK|{\"method\": {\"name\": \"SHOWMSG\",\"appId\": \"app1\"}}\0"s,
        // "WndId" as a number, and as what is no string.
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": -12}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": 99999999999}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": -99999999999999999999}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": 1.5e3}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": 012}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": null}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": true}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": {}}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": ["1"]}})",
        R"(ACK|{"method": {"name": 5,"appId": 6}})",
        R"(ACK|{"method": {"name": "SHOWMSG","appId": ["app1"]}})",
        // Other orders, members missing, extra or twice.
        R"(ACK|{"method": {"appId": "app1","name": "SHOWWINDOW","WndId": "1"}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","WndId": "1","appId": "app1"}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","WndId": "1"}})",
        R"(ACK|{"method": {"appId": "app1","WndId": "1"}})",
        R"(ACK|{"method": {}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": "1","extra": 1}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","other": "1"}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1"},"WndId": "1"})",
        R"(ACK|{"other": 1,"method": {"name": "SHOWWINDOW","appId": "app1"}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": "1","WndId": "2"}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1"},"method": {"name": "SHOWMSG","appId": "app2"}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","name": "SHOWMSG","appId": "app1"}})",
        R"(ACK|{"method": "SHOWWINDOW"})",
        R"(ACK|{"name": "SHOWWINDOW","appId": "app1","WndId": "1"})",
        // White space where the servers write none, or none where they write one.
        R"(ACK|{"method":{"name":"SHOWWINDOW","appId":"app1","WndId":"1"}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW", "appId": "app1", "WndId": "1"}})",
        R"(ACK| {"method": {"name": "SHOWWINDOW","appId": "app1","WndId": "1"}})",
        R"(ACK|{"method": {"name": "SHOWWINDOW","appId": "app1","WndId": "1"} })",
        "ACK|{\"method\":\n{\"name\": \"SHOWWINDOW\",\"appId\": \"app1\"}}",
        "ACK",
        "ACK|",
        "",
    };
    for (const std::string& text : texts)
        expectSameReading(text);

    // A complete canonical body, so that in the loops below the name before the bar or the text
    // after the body is the one thing that differs.
    const std::string body = R"({"method": {"name": "SHOWWINDOW","appId": "app1","WndId": "1"}})";
    // Names that start as "ACK" does, or another name.
    for (const std::string& name : {"ACKX|"s, "ACK |"s, "ack|"s, " ACK|"s, "ACK||"s, "Event|"s, "ACK\0|"s})
        expectSameReading(name + body);
    // Text after the body, or the body not closed as it should be.
    for (const char* end : {"x", "}", "|", "{}", " ", "\n"})
        expectSameReading("ACK|" + body + end);
    // Swaps the brace that closes the outer object for a bracket, leaving the inner object closed.
    expectSameReading("ACK|" + body.substr(0, body.size() - 1) + "]");
}

// Every text cut short, and every text with one byte changed or left out, of
// the canonical forms.
TEST(AckReading, DamagedCanonicalFormsReadAsTheJSONReadingReadsThem)
{
    // JSON's punctuation, the bar, a digit, a sign, letters in both cases, control bytes, a byte
    // above ASCII and a zero byte, 16 in all. The s suffix keeps that final zero in the list. For
    // the 51 bytes of kShowMsg this makes 51 cuts, 51 removals and 816 replacements.
    const std::string replacements = "\" \\{}:,|0-aA\x01\x7f\xe9\0"s;
    for (const std::string& canonical : {kShowWindow, kShowMsg})
    {
        // Runs from the empty text to one byte short of the full one; the full text is read in
        // CanonicalFormsGiveTheAck.
        for (std::size_t length = 0; length < canonical.size(); ++length)
            expectSameReading(canonical.substr(0, length));
        for (std::size_t at = 0; at < canonical.size(); ++at)
        {
            std::string changed = canonical;
            // erase returns the string it changed, so the text read here is one byte shorter than
            // the canonical one.
            expectSameReading(changed.erase(at, 1));
            for (const char c : replacements)
            {
                // Starts afresh for each byte, so that a text differs in one place at most. It
                // also restores the length after the erase above, which keeps the last position in
                // range.
                changed = canonical;
                // The new byte may equal the old one; the canonical text is then simply read
                // again.
                changed[at] = c;
                expectSameReading(changed);
            }
        }
    }
}

} // namespace
