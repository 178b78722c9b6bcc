// Runs a step of the library and the same step of the oracle (tests/support/
// oracle) each under a log capture of its own, so that both their results
// and their log lines can be compared:
//     const auto mine = qvztest::logged([&] { return convert<C_JsonToXmlConverter>(json); });
//     const auto dom = qvztest::logged([&] { return qvzoracle::throughDom(json); });
//     EXPECT_EQ(dom.result, mine.result);
//     EXPECT_EQ(dom.lines, mine.lines);
#ifndef QVZ_TEST_ORACLETESTING_H
#define QVZ_TEST_ORACLETESTING_H

#include "LogCapture.h"

#include <string>
#include <vector>

namespace qvztest {

template <class Result>
struct Logged
{
    Result result;
    std::vector<std::string> lines; // "LEVEL|message|location"
};

template <class Step>
auto logged(Step&& step) -> Logged<decltype(step())>
{
    LogCapture log;
    Logged<decltype(step())> outcome{step(), {}};
    for (const LogLine& line : log.lines())
        outcome.lines.push_back(line.text() + "|" + line.location);
    return outcome;
}

} // namespace qvztest

#endif
