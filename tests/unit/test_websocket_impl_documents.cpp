// Documents and the display language on the manager itself: the document id
// format, and what the exported functions keep out of reach (empty names, an
// open request that cannot be sent once the server has numbered it).
#include "C_WebSocketImpl.h"
#include "LogCapture.h"
#include "WebSocketBackEndTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qvztest::Answer;
using qvztest::FakeMmiServer;
using qvztest::WebSocketBackEndTest;

// 2024-03-05 09:07:02.999 UTC.
const std::chrono::system_clock::time_point kMorning =
    std::chrono::system_clock::from_time_t(1709629622) + 999ms;

TEST(DocumentIdAt, TheUtcMomentToTheSecondAndTheNumberInAtLeastThreeDigits)
{
    const struct
    {
        std::chrono::system_clock::time_point utc;
        int number;
        const char* id;
    } cases[] = {
        {kMorning, 7, "DOC20240305_090702007"},  // the milliseconds left out
        {kMorning, 1234, "DOC20240305_0907021234"},
        {kMorning, 0, "DOC20240305_090702000"},
        {kMorning, 2147483647, "DOC20240305_0907022147483647"},
        {std::chrono::system_clock::from_time_t(946684799) + 500ms, 42, "DOC19991231_235959042"},
        {std::chrono::system_clock::from_time_t(0), 1, "DOC19700101_000000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.id, C_WebSocketImpl::documentIdAt(c.utc, c.number)) << c.number;
}

// The exported function refuses an empty name before the manager sees it;
// the query for the number refuses it too.
TEST_F(WebSocketBackEndTest, AnOpenWithAnEmptyNameAsksForNoNumber)
{
    makeBackEnd();
    ASSERT_EQ(0, backEnd->Connect());
    char buffer[1024] = "unchanged";
    EXPECT_EQ(1, backEnd->ClientOpenDoc("", "f.pdf", "r", 0, 0, buffer));
    EXPECT_STREQ("unchanged", buffer);
    EXPECT_EQ((std::vector<std::string>{"FATAL|Application parameter can not be null"}),
              qvztest::messagesAt(log, "C_WebSocketImpl::sendGetCreatedDocId"));
    EXPECT_EQ((std::vector<std::string>{}), qvztest::messagesAt(log, "C_WebSocketImpl::ClientOpenDoc"));
    EXPECT_TRUE(server.messages("").empty());
}

// The server has numbered the document, then the open request cannot go
// out: the caller learns nothing of the number.
TEST_F(WebSocketBackEndTest, AnOpenRequestThatCannotBeSentLeavesTheBufferAlone)
{
    makeBackEnd();
    ASSERT_EQ(0, backEnd->Connect());
    server.setAnswer("GetCreatedDocId", Answer::from([this](const qvztest::Request&) {
                         client->failNextSends(1);
                         return FakeMmiServer::createdDocId("App", 5);
                     }));
    char buffer[1024] = "unchanged";
    EXPECT_EQ(1, backEnd->ClientOpenDoc("App", "f.pdf", "r", 0, 0, buffer));
    EXPECT_STREQ("unchanged", buffer);
    EXPECT_EQ((std::vector<std::string>{"ERROR|ClientOpenDoc NOK! "}),
              qvztest::messagesAt(log, "C_WebSocketImpl::ClientOpenDoc"));
    const std::vector<qvztest::Message> sent = server.messages("App");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("GetCreatedDocId", sent[0].request.name);
}

} // namespace
