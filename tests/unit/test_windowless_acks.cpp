// Which acknowledgements carry the request's window id, as every party to the
// wire sees it: what mmi-sim, the fake server and the bench server answer to
// each acknowledged request the library sends, and how the library's
// dispatch files each of those answers for the back end's waits.
#include "BenchServer.h"
#include "C_RequestCatalogue.h"
#include "C_RequestProcessor.h"
#include "C_SimState.h"
#include "C_WindowlessAcks.h"
#include "C_XmlToJsonParser.h"
#include "FakeMmiServer.h"
#include "UnconnectedHandler.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using C = C_RequestCatalogue;

const std::string kApp = "App";
const int kWindow = 7;

struct AckedRequest
{
    const char* method;
    std::string text;  // as the library sends it
    bool windowless;   // its acknowledgement carries no window id
};

// A translated request as it goes out when the translation leaves the
// document as it is.
std::string translated(const std::string& envelopeApp, const std::string& document)
{
    std::string json;
    EXPECT_TRUE(C_XmlToJsonParser::parseXmlDataWithSAX(document, json)) << document;
    return envelopeApp.empty() ? C::supervisorEnvelope(json) : C::envelope(envelopeApp, json);
}

// Every request the library waits for an "ACK" of, in an order that a
// server's model accepts: the application and the window exist before they
// are used.
std::vector<AckedRequest> ackedRequests()
{
    const std::string screen = "<Screen><button name=\"Ok\" text=\"OK\"/></Screen>";
    const std::string more = "<button name=\"More\" text=\"More\"/>";
    return {
        {"CREATEAPPWITHTITLE", translated("", C::createAppWithTitleDocument(kApp, "Main")), true},
        {"SETAPPLICATIONTITLE", translated(kApp, C::setApplicationTitleDocument(kApp, "Main")), true},
        {"CREATEWINDOW", C::createWindow(kApp, kWindow, 0), false},
        {"SHOWWINDOW", C::showWindow(kApp, kWindow, true), false},
        {"SETWINDOWTITLE", translated(kApp, C::setWindowTitleDocument(kApp, "Main", kWindow)), false},
        {"BUILDSCREEN", translated(kApp, C::screenDocument("BUILDSCREEN", kApp, kWindow, screen)), false},
        {"UPDATESCREENITEM", translated(kApp, C::screenDocument("UPDATESCREENITEM", kApp, kWindow, screen)), false},
        {"ADDSCREENITEM", translated(kApp, C::addScreenItemDocument(kApp, kWindow, "Ok", more)), false},
        {"SETITEM", translated(kApp, C::setItemDocument(kApp, kWindow, "Ok", screen)), false},
        {"SETSELECTED", C::setSelected(kApp, kWindow, "Ok", true), false},
        {"SETEVENT", C::setEvent(kApp, kWindow, "Click", "Ok"), false},
        {"RESETITEM", C::itemRequest(kApp, "RESETITEM", kWindow), false},
        {"DELSCREENITEM", C::itemRequest(kApp, "DELSCREENITEM", kWindow), false},
        {"CLEARSCREEN", C::clearScreen(kApp, kWindow), false},
        {"SHOWMSG", translated(kApp, C::showMessageDocument(kApp, "Title", "Message")), true},
        {"CHANGELANGUAGE", C::changeLanguage(kApp), true},
        {"DESTROYWINDOW", C::destroyWindow(kApp, kWindow), false},
        {"DESTROYAPPLICATION", C::destroyApplication(kApp), true},
    };
}

// The request with a window id even where the library sends none, so that a
// server leaves it out of the acknowledgement by its rule, not for want of
// one.
std::string withWindowId(const std::string& text)
{
    if (text.find("\"WndId\"") != std::string::npos)
        return text;
    const std::string head = "{\"method\": {";
    std::string probe = text;
    const std::size_t at = probe.find(head);
    EXPECT_NE(std::string::npos, at) << text;
    if (at != std::string::npos)
        probe.insert(at + head.size(), "\"WndId\": \"" + std::to_string(kWindow) + "\",");
    return probe;
}

// The "WndId" of an "ACK|{...}" text; "none" without one, "not an ACK" for
// anything else.
std::string ackWindowId(const std::string& text)
{
    const std::string prefix = "ACK|";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return "not an ACK";
    const Poco::JSON::Object::Ptr method = Poco::JSON::Parser()
                                               .parse(text.substr(prefix.size()))
                                               .extract<Poco::JSON::Object::Ptr>()
                                               ->getObject("method");
    if (!method)
        return "not an ACK";
    return method->has("WndId") ? method->getValue<std::string>("WndId") : "none";
}

// Where the library's dispatch files `ack` of `method`: "window <id>",
// "no window", or "lost" when neither wait of the back end finds it.
std::string filedAs(const std::string& method, const std::string& ack)
{
    qvztest::UnconnectedHandler queues;
    queues.dispatchMessage(ack);
    const long shortWait = 20;
    if (queues.waitReply(C_Reply::ack(method, kApp, kWindow), shortWait))
        return "window " + std::to_string(kWindow);
    if (queues.waitReply(C_Reply::ack(method, kApp), shortWait))
        return "no window";
    return "lost";
}

TEST(WindowlessAcks, EveryServerAndTheDispatchAgreeWhichAcksCarryTheWindowId)
{
    mmisim::C_SimState simState;
    mmisim::C_RequestProcessor mmiSim(simState);
    qvztest::FakeMmiServer fake;
    using Server = std::function<std::vector<std::string>(const std::string&)>;
    const std::vector<std::pair<const char*, Server>> servers = {
        {"mmi-sim", [&](const std::string& text) { return mmiSim.process(kApp, text).texts; }},
        {"fake server", [&](const std::string& text) { return fake.standardAnswerTo(text); }},
        {"bench server",
         [](const std::string& text) { return std::vector<std::string>{qvzbench::BenchServer::answerTo(text)}; }},
    };

    for (const AckedRequest& request : ackedRequests())
    {
        SCOPED_TRACE(request.method);
        EXPECT_EQ(request.windowless, C_WindowlessAcks::isWindowlessAck(request.method));
        const std::string expectedId = request.windowless ? "none" : std::to_string(kWindow);
        const std::string expectedFiling = request.windowless ? "no window" : "window " + std::to_string(kWindow);
        for (const auto& [server, answer] : servers)
        {
            SCOPED_TRACE(server);
            const std::vector<std::string> answers = answer(withWindowId(request.text));
            ASSERT_EQ(1u, answers.size());
            EXPECT_EQ(expectedId, ackWindowId(answers[0])) << answers[0];
            EXPECT_EQ(expectedFiling, filedAs(request.method, answers[0])) << answers[0];
        }
    }
}

} // namespace
