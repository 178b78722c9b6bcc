// Items on the manager itself: the made-up listener ids, and the empty
// application names that the exported functions' own checks keep out of
// reach.
#include "C_WebSocketImpl.h"
#include "LogCapture.h"
#include "WebSocketBackEndTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using qvztest::WebSocketBackEndTest;

// days_from_civil (proleptic Gregorian), for instants written as UTC fields.
system_clock::time_point utc(int year, int month, int day, int hour, int minute, int second,
                             microseconds fraction = microseconds(0))
{
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const long long days = static_cast<long long>(era) * 146097 + dayOfEra - 719468;
    return system_clock::time_point(duration_cast<system_clock::duration>(
        hours(days * 24 + hour) + minutes(minute) + seconds(second) + fraction));
}

// The local time zone of the process, for the life of the object.
class LocalTimeZone
{
public:
    explicit LocalTimeZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        hadZone = old != nullptr;
        if (hadZone)
            previous = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalTimeZone()
    {
        if (hadZone)
            setenv("TZ", previous.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    LocalTimeZone(const LocalTimeZone&) = delete;
    LocalTimeZone& operator=(const LocalTimeZone&) = delete;

private:
    bool hadZone = false;
    std::string previous;
};

TEST(ListenerIdAt, TheUtcFieldsInPlainDecimal)
{
    // Thirteen and three quarter hours ahead of UTC, and another day: a
    // local time would show in every field.
    const LocalTimeZone farEast("QVZ-13:45");
    const struct
    {
        const char* name;
        system_clock::time_point at;
        std::string id;
    } cases[] = {
        {"leading zeros dropped", utc(2024, 3, 5, 9, 7, 2, milliseconds(45)), "fakeListener_2024_3_5_9_7_2_45"},
        {"the epoch", utc(1970, 1, 1, 0, 0, 0), "fakeListener_1970_1_1_0_0_0_0"},
        {"two-digit fields", utc(1999, 12, 31, 23, 59, 59, milliseconds(999)), "fakeListener_1999_12_31_23_59_59_999"},
        {"a leap day", utc(2024, 2, 29, 12, 30, 0, milliseconds(100)), "fakeListener_2024_2_29_12_30_0_100"},
        // Below the millisecond nothing counts, nor rounds up.
        {"microseconds cut", utc(2024, 3, 5, 9, 7, 2, microseconds(45999)), "fakeListener_2024_3_5_9_7_2_45"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.id, C_WebSocketImpl::listenerIdAt(c.at)) << c.name;
}

TEST(ListenerIdAt, IdsMadeWithinOneMillisecondAreEqual)
{
    const system_clock::time_point start = utc(2024, 3, 5, 9, 7, 2, milliseconds(45));
    EXPECT_EQ(C_WebSocketImpl::listenerIdAt(start), C_WebSocketImpl::listenerIdAt(start + microseconds(999)));
    EXPECT_NE(C_WebSocketImpl::listenerIdAt(start), C_WebSocketImpl::listenerIdAt(start + milliseconds(1)));
}

// An item request without an application name: nothing is connected, sent
// or written.
TEST_F(WebSocketBackEndTest, ItemRequestsWithoutAnApplicationNameAreRefused)
{
    makeBackEnd();
    ASSERT_EQ(0, backEnd->Connect());
    char buffer[1024] = "untouched";
    unsigned int size = sizeof buffer;
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"item information", [&] { return backEnd->ClientGetItemInfo("", "B", buffer, 1, &size); }},
        {"selection", [&] { return backEnd->ClientSelectItem("", "B", true, 1); }},
        {"event", [&] { return backEnd->ClientSetEvent("", 1, "Click", "B"); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        log.clear();
        EXPECT_EQ(1, call.second());
        std::vector<std::string> problems;
        for (const qvztest::LogLine& line : log.lines())
            if (line.level == "WARN" || line.level == "ERROR" || line.level == "FATAL")
                problems.push_back(line.text());
        EXPECT_EQ(std::vector<std::string>{"FATAL|Application parameter can not be null"}, problems);
    }
    EXPECT_STREQ("untouched", buffer);
    EXPECT_EQ(sizeof buffer, size);
    EXPECT_EQ(0u, server.connectionCount());
}

} // namespace
