#include "C_ServerMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Problems = std::vector<C_ServerMessage::Problem>;

bool isFatal(const Problems& problems, const char* location, const std::string& prefix)
{
    return problems.size() == 1 && problems[0].level == C_ServerMessage::Problem::Level::Fatal &&
           std::string(problems[0].location) == location && problems[0].text.rfind(prefix, 0) == 0;
}

TEST(JsonReading, GetJSONValue)
{
    Problems problems;
    Poco::Dynamic::Var root;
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
        problems.clear();
        std::string text = "unchanged";
        EXPECT_EQ(c.ok, C_ServerMessage::getJSONValue(object, c.name, text, problems)) << c.name;
        EXPECT_EQ(c.text, text) << c.name;
        EXPECT_EQ(c.ok ? 0u : 1u, problems.size()) << c.name;
        if (!c.ok)
        {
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
    EXPECT_FALSE(C_ServerMessage::getJSONSubObject("method", Poco::Dynamic::Var(), object, problems));
    EXPECT_TRUE(problems.empty());

    Poco::Dynamic::Var root;
    ASSERT_TRUE(C_ServerMessage::parseJSON(R"({"method":{"x":1},"value":3})", root, problems));
    ASSERT_TRUE(C_ServerMessage::getJSONSubObject("method", root, object, problems));
    EXPECT_TRUE(object->has("x"));

    // A missing member leaves the root object.
    EXPECT_FALSE(C_ServerMessage::getJSONSubObject("absent", root, object, problems));
    ASSERT_FALSE(object.isNull());
    EXPECT_TRUE(object->has("value"));
    EXPECT_TRUE(problems.empty());

    EXPECT_FALSE(C_ServerMessage::getJSONSubObject("value", root, object, problems));
    EXPECT_TRUE(isFatal(problems, "C_ConnectionHandler::getJSONSubObject", "Problem while extacting JSON object : "));
}

} // namespace
