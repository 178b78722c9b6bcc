// Documents and the display language on the WebSocket back end: the requests
// as the server reads them, the document ids handed back, how each operation
// fails, the dictionaries a language change loads, and the message traces.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <regex>

namespace {

using namespace qvztest;

using Traces = std::vector<std::pair<std::string, std::string>>;

// The request texts are compared with the wire as whole strings, so spacing counts: this one has a
// blank after "appId": and kChangeLanguage has none. Tidying either literal makes the comparisons
// fail.
const std::string kGetCreatedDocId = R"(AppId=App|{"method": {"name": "GetCreatedDocId","appId": "App"}})";
const std::string kChangeLanguage = R"(AppId=App|{"method": {"name": "CHANGELANGUAGE","appId":"App"}})";

// The fixed values mirror the arguments openDoc passes: the integers 2 and -1 are expected on the
// wire as the quoted strings "2" and "-1". Change both functions together. The id is inserted as
// it is, without escaping.
std::string openDocText(const std::string& id)
{
    return R"(AppId=App|{"method": {"name": "OPENDOC","appId":"App","FileName":"report 7.pdf","VRepository":"/srv/docs","DisplayType":"2","XmlProcessing":"-1","DocId":")" +
           id + R"("}})";
}

std::string closeDocText(const std::string& id)
{
    return R"(AppId=App|{"method": {"name": "CLOSEDOC","appId":"App","DocId":")" + id + R"("}})";
}

// The buffer a host gives for a document id; what is left in it is recorded.
struct DocumentIdBuffer
{
    // Recorded as a C string, so a test sees the text up to the first null character.
    char text[1024];
    // The marker tells a call that left the buffer alone from one that wrote into it, even if it
    // wrote an empty string.
    DocumentIdBuffer() { std::strcpy(text, "unchanged"); }
};

int32_t openDoc(const HostApi& api, char* documentId)
{
    // The result is passed on unchanged. documentId may be null, which
    // WithoutABufferTheServerNumbersTheDocumentButNothingIsOpened relies on.
    return QVZ_FN(api, ClientOpenDoc)("App", "report 7.pdf", "/srv/docs", 2, -1, documentId);
}

// One operation of this group, called with good arguments.
struct DocumentOperation
{
    // Used as the key of the recorded result, so expected lines read like "ClientOpenDoc=0".
    const char* operation;
    // Its result; `documentId` is the buffer it may fill.
    std::function<int32_t(const HostApi&, char* documentId)> call;
    // The request it sends last without waiting for an answer; null: it waits.
    const char* unanswered;
};

// The order is part of the contract: the tests compare the results of runEach line by line in this
// order, and eachProblems gives its entries in the same order. A new operation also changes the
// line and slice counts they expect.
const std::vector<DocumentOperation>& documentOperations()
{
    static const std::vector<DocumentOperation> operations = {
        {"ClientOpenDoc", [](const HostApi& api, char* documentId) { return openDoc(api, documentId); }, "OPENDOC"},
        // An id no document has: it goes out unchecked.
        {"ClientCloseDoc",
         [](const HostApi& api, char*) { return QVZ_FN(api, ClientCloseDoc)("App", "DOC-never-opened"); },
         "CLOSEDOC"},
        {"ClientChangeLanguage", [](const HostApi& api, char*) { return QVZ_FN(api, ClientChangeLanguage)("App"); },
         nullptr},
    };
    return operations;
}

std::size_t requestCount(const WebSocketHost& host, const std::string& method)
{
    // Counts since the server began recording for App, not since the last call, so callers compare
    // it with an earlier count.
    std::size_t count = 0;
    for (const Message& m : host.server.messages("App"))
        count += m.request.name == method ? 1 : 0;
    return count;
}

// `call` of an operation that gives 0 once `method` has gone out, without
// waiting for an answer: its result once the server has that request (at
// most 5 s), so that the wire can be read.
int32_t received(const WebSocketHost& host, const std::string& method, const std::function<int32_t()>& call)
{
    // Taken before the call: the request may reach the server before the call returns, and a later
    // count would include it and make the wait below look for one request too many. With one
    // OPENDOC already there, the wait is for the second.
    const std::size_t before = requestCount(host, method);
    const int32_t rc = call();
    // A failed call is not waited for, as its request may never arrive and the full 5 s would be
    // lost. The outcome of the wait is not checked here; a request that did not arrive shows up as
    // a missing wire line in the caller's results.
    if (rc == 0)
        host.server.waitForMessages(
            "App", [&method](const Message& m) { return m.request.name == method; }, before + 1,
            std::chrono::seconds(5));
    return rc;
}

// Each operation once on a connected back end, after `prepare`: its result,
// what it left in the id buffer and the texts it sent, one line each.
ChildOutcome runEach(const WebSocketSandbox& box,
                     const std::function<void(WebSocketHost&)>& prepare = [](WebSocketHost&) {})
{
    return box.run([&prepare](WebSocketHost& host) {
        // This call makes the first log slice, which eachProblems skips. A prepare function must
        // therefore make no library call of its own, or the slices shift against the operations.
        QVZ_FN(host.api, Connect)();
        prepare(host);
        for (const DocumentOperation& o : documentOperations())
        {
            // Marks where this operation's texts begin, so that recordWire leaves out those of the
            // operations before it.
            const std::size_t before = host.sent("App");
            DocumentIdBuffer buffer;
            const auto call = [&] { return o.call(host.api, buffer.text); };
            // Operations marked as unanswered return before the server has necessarily read their
            // request, so they go through received; the others have waited for an answer
            // themselves.
            host.record(o.operation, o.unanswered != nullptr ? received(host, o.unanswered, call) : call());
            host.record(std::string("  buffer ") + buffer.text);
            host.recordWire("  ", "App", before);
        }
    });
}

// The problem lines of each operation's call in runEach.
std::vector<Lines> eachProblems(const WebSocketSandbox& box)
{
    std::vector<Lines> logged;
    const auto slices = callSlices(box.messages());
    // Slice 0 belongs to Connect, so entry i of the result comes from slice i + 1 and matches
    // documentOperations()[i].
    for (std::size_t i = 1; i < slices.size(); ++i)
        logged.push_back(problems(slices[i]));
    return logged;
}

// The document id of a recorded "  buffer ..." line.
std::string bufferOf(const std::string& line)
{
    const std::string prefix = "  buffer ";
    // A line of another form gives an empty id, which then fails the comparison or the parse in
    // the test instead of passing as an id.
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

// The clock the library stamps documents with: time() reads a coarser clock
// that may still show the previous second a few milliseconds after it ended.
std::time_t utcNow()
{
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// The moment and number of a document id "DOCyyyymmdd_hhmmss" + number; false
// when it has another form.
bool readDocumentId(const std::string& id, std::time_t& utc, std::string& number)
{
    // The date and time fields have fixed widths and the last group takes the rest, so a longer
    // number is split correctly: DOC20240305_0708091234 is 07:08:09 on 5 March 2024 with number
    // 1234. The whole id must match.
    static const std::regex form("DOC(\\d{4})(\\d{2})(\\d{2})_(\\d{2})(\\d{2})(\\d{2})(\\d{3,})");
    std::smatch m;
    // Both output arguments are left untouched in this case, so callers must look at the result
    // first.
    if (!std::regex_match(id, m, form))
        return false;
    std::tm t{};
    // std::tm counts years from 1900 and months from 0: 2024 becomes 124, and month 03 becomes 2.
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    // timegm reads the fields as UTC, while mktime would apply the time zone of the test process
    // and shift the moment by its offset.
    utc = timegm(&t);
    number = m[7];
    return true;
}

TEST(WebSocketDocuments, EachRequestGoesOutAsTheServerReadsIt)
{
    WebSocketSandbox box;
    const ChildOutcome out = runEach(box);
    ASSERT_TRUE(out.ok()) << out.describe();
    // Four lines for ClientOpenDoc, which sends two requests, and three for each of the other two
    // operations.
    ASSERT_EQ(10u, out.results.size());
    // The id holds the current time and cannot be written down beforehand. It is taken from the
    // buffer line, so the comparison proves that the id in the OPENDOC request is the one handed
    // back; its form is checked in the next test.
    const std::string id = bufferOf(out.results[1]);
    EXPECT_EQ((Lines{"ClientOpenDoc=0", "  buffer " + id, "  " + kGetCreatedDocId, "  " + openDocText(id),
                     "ClientCloseDoc=0", "  buffer unchanged", "  " + closeDocText("DOC-never-opened"),
                     "ClientChangeLanguage=0", "  buffer unchanged", "  " + kChangeLanguage}),
              out.results);
    const std::vector<Lines> logged = eachProblems(box);
    ASSERT_EQ(3u, logged.size());
    for (std::size_t i = 0; i < logged.size(); ++i)
        EXPECT_EQ(Lines{}, logged[i]) << documentOperations()[i].operation;
    const auto slices = callSlices(box.messages());
    // Connect and the three operations, one slice each.
    ASSERT_EQ(4u, slices.size());
    EXPECT_TRUE(holdsInOrder(slices[1], {"DEBUG|GetCreatedDocId sent to server and wait for DocId Notification",
                                         "DEBUG|ClientOpenDoc OK"}));
    EXPECT_TRUE(holdsInOrder(slices[2], {"DEBUG|ClientCloseDoc OK"}));
    EXPECT_TRUE(holdsInOrder(slices[3], {"DEBUG|Lexor->loadAllDictionnaries OK",
                                         "DEBUG|CHANGELANGUAGE OK is sent to server and wait for ACK Notification"}));
}

// The id is made of the moment in UTC, whatever the host's time zone, and
// the server's number in at least three digits.
TEST(WebSocketDocuments, TheIdHandedBackIsTheOneSentWithTheServersNumber)
{
    WebSocketSandbox box;
    box.setEnv("TZ", "Pacific/Kiritimati");  // 14 hours ahead: another day for most of the UTC day
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        // One value to pad, one longer than three digits that must not be cut, and zero, which
        // must be padded as well and not be taken for a missing number.
        for (int number : {1, 1234, 0})
        {
            host.server.setAnswer("GetCreatedDocId", Answer::text(FakeMmiServer::createdDocId("App", number)));
            const std::size_t before = host.sent("App");
            DocumentIdBuffer buffer;
            // Taken before the call, as the id's time must lie between this moment and the one
            // recorded after it. The wait in received can only widen that range, never make a good
            // id fall outside it.
            const std::time_t from = utcNow();
            host.record("open", received(host, "OPENDOC", [&] { return openDoc(host.api, buffer.text); }));
            host.record("from", from);
            host.record("to", utcNow());
            host.record(std::string("  buffer ") + buffer.text);
            host.recordWire("  ", "App", before);
        }
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    // Six lines for each of the three numbers: the result, the two moments, the buffer and the two
    // requests.
    ASSERT_EQ(18u, out.results.size());
    const char* const numbers[] = {"001", "1234", "000"};
    for (std::size_t i = 0; i < 3; ++i)
    {
        const Lines one(out.results.begin() + static_cast<std::ptrdiff_t>(6 * i),
                        out.results.begin() + static_cast<std::ptrdiff_t>(6 * i + 6));
        SCOPED_TRACE(numbers[i]);
        const std::string id = bufferOf(one[3]);
        // The two moments differ from run to run, so they are compared with themselves here and
        // given their real check against the id's time below.
        EXPECT_EQ((Lines{"open=0", one[1], one[2], "  buffer " + id, "  " + kGetCreatedDocId, "  " + openDocText(id)}),
                  one);
        std::time_t at = 0;
        std::string number;
        ASSERT_TRUE(readDocumentId(id, at, number)) << id;
        EXPECT_EQ(numbers[i], number);
        // The substr calls drop the keys: "from=" has 5 characters and "to=" has 3. Equality is
        // allowed because the call usually starts and ends within the same second.
        EXPECT_LE(std::stoll(one[1].substr(5)), static_cast<long long>(at)) << id;
        EXPECT_GE(std::stoll(one[2].substr(3)), static_cast<long long>(at)) << id;
    }
}

TEST(WebSocketDocuments, WithoutABufferTheServerNumbersTheDocumentButNothingIsOpened)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        // The number is asked for before the missing buffer is reported, so the wire shows the
        // query but no OPENDOC, and that number is used up.
        host.record("open", openDoc(host.api, nullptr));
        host.recordWire("  ", "App");
        // The next document has the next number.
        DocumentIdBuffer buffer;
        host.record("open", openDoc(host.api, buffer.text));
        host.record(std::string("  buffer ") + buffer.text);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    ASSERT_EQ(4u, out.results.size());
    // The last line holds an id with a time in it, so it stands for itself here and is parsed
    // below.
    EXPECT_EQ((Lines{"open=4", "  " + kGetCreatedDocId, "open=0", out.results[3]}), out.results);
    std::time_t at = 0;
    std::string number;
    EXPECT_TRUE(readDocumentId(bufferOf(out.results[3]), at, number));
    // 001 went to the call without a buffer.
    EXPECT_EQ("002", number);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(3u, slices.size());
    EXPECT_EQ((Lines{"WARN|ClientOpenDoc NOK! \t Buffer too small or NULL"}), problems(slices[1]));
}

// Unanswered, OpenDoc sends nothing more and leaves the buffer alone;
// CloseDoc waits for nothing; ChangeLanguage gives up after the time-out.
TEST(WebSocketDocuments, WhenTheServerDoesNotAnswer)
{
    WebSocketSandbox box;
    const ChildOutcome out = runEach(box, [](WebSocketHost& host) {
        // Set after Connect and before the first operation, as runEach calls this function between
        // the two.
        host.server.setAnswer("GetCreatedDocId", Answer::none());
        host.server.setAnswer("CHANGELANGUAGE", Answer::none());
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    // Nine lines, one fewer than with a server that answers: without a number there is no id, so
    // no OPENDOC follows the query. ClientCloseDoc still gives 0 because sending is all it reports
    // on.
    EXPECT_EQ((Lines{"ClientOpenDoc=1", "  buffer unchanged", "  " + kGetCreatedDocId, "ClientCloseDoc=0",
                     "  buffer unchanged", "  " + closeDocText("DOC-never-opened"), "ClientChangeLanguage=1",
                     "  buffer unchanged", "  " + kChangeLanguage}),
              out.results);
    const std::vector<Lines> logged = eachProblems(box);
    // Checked before the entries are indexed; an ASSERT ends the test here instead of reading past
    // the end.
    ASSERT_EQ(3u, logged.size());
    EXPECT_EQ((Lines{"ERROR|wait DocId Notification is NOK !!! for AppId : App",
                     "ERROR|Could not retrieve DocId Notification data !!! with AppName : App"}),
              logged[0]);
    EXPECT_EQ(Lines{}, logged[1]);
    EXPECT_EQ((Lines{"ERROR|wait ACK Notification is NOK !!! for MethodName : CHANGELANGUAGE, AppId : App",
                     "ERROR|Could not retrieve ACK data !!! MethodName : CHANGELANGUAGE, AppName : App"}),
              logged[2]);
}

// A number that comes after the time-out is thrown away by the next query.
TEST(WebSocketDocuments, ALateNumberIsNotTakenByTheNextDocument)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        // The delay must stay longer than the library's time-out in this sandbox, or the first
        // call would get its number and return 0 instead of 1.
        host.server.setAnswer("GetCreatedDocId",
                              Answer::text(FakeMmiServer::createdDocId("App", 41)).after(std::chrono::milliseconds(1500)));
        DocumentIdBuffer buffer;
        host.record("open", openDoc(host.api, buffer.text));
        // The second query must not start until the library has taken in the late frame. Otherwise
        // 41 could arrive during the second wait, and the test would depend on timing.
        host.record("late answer queued",
                    host.waitForLog("DEBUG|receiveFrame from WebSocketSrv with Buffer : " +
                                    FakeMmiServer::createdDocId("App", 41)) &&
                        host.settle("App"));
        // A different number shows which answer was used: if the stale one were taken, the id
        // would end in 041.
        host.server.setAnswer("GetCreatedDocId", Answer::text(FakeMmiServer::createdDocId("App", 42)));
        host.record("open", openDoc(host.api, buffer.text));
        host.record(std::string("  buffer ") + buffer.text);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    ASSERT_EQ(4u, out.results.size());
    EXPECT_EQ((Lines{"open=1", "late answer queued=1", "open=0", out.results[3]}), out.results);
    std::time_t at = 0;
    std::string number;
    EXPECT_TRUE(readDocumentId(bufferOf(out.results[3]), at, number));
    EXPECT_EQ("042", number);
}

TEST(WebSocketDocuments, ARequestThatCannotBeSentFailsWithItsWarnLine)
{
    WebSocketSandbox box;
    // Every request of the scenario.
    box.setEnv("QVZ_TEST_FAILING_SENDS", "100");
    const ChildOutcome out = runEach(box);
    ASSERT_TRUE(out.ok()) << out.describe();
    // No wire lines follow the buffer lines, since nothing reached the server. ClientCloseDoc
    // fails here although it waits for no answer: a failed send is reported at once.
    EXPECT_EQ((Lines{"ClientOpenDoc=1", "  buffer unchanged", "ClientCloseDoc=1", "  buffer unchanged",
                     "ClientChangeLanguage=1", "  buffer unchanged"}),
              out.results);
    // The texts differ in form: the query for the number is logged in full, the other two by
    // method name and with a blank at the end, which is part of the comparison.
    EXPECT_EQ((std::vector<Lines>{{"WARN|Could not send " + kGetCreatedDocId + " data !"},
                                  {"WARN|Could not send CLOSEDOC data ! "},
                                  {"WARN|Could not send CHANGELANGUAGE data ! "}}),
              eachProblems(box));
}

TEST(WebSocketDocuments, RefusedSilentlyWhenNotConnected)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        // Run twice, before the first Connect and again after Disconnect, to show that both states
        // refuse alike. No wait for the wire is needed, as every call is expected to fail.
        const auto refused = [&] {
            for (const DocumentOperation& o : documentOperations())
            {
                DocumentIdBuffer buffer;
                host.record(o.operation, o.call(host.api, buffer.text));
                host.record(std::string("  buffer ") + buffer.text);
            }
        };
        refused();
        QVZ_FN(host.api, Connect)();
        QVZ_FN(host.api, Disconnect)();
        refused();
        host.record("connections", static_cast<long long>(host.server.connectionCount()));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    Lines once;
    // Built from the same table as the calls, so a new operation is expected here without further
    // change; the slice numbers below still have to be adapted.
    for (const DocumentOperation& o : documentOperations())
        once.insert(once.end(), {std::string(o.operation) + "=1", "  buffer unchanged"});
    Lines results = once;
    results.insert(results.end(), once.begin(), once.end());
    results.push_back("connections=0");
    EXPECT_EQ(results, out.results);
    const auto slices = callSlices(box.messages());
    // Three refused calls, Connect, Disconnect and three refused calls again. Slices 3 and 4 are
    // the connection calls and are left out of the check below.
    ASSERT_EQ(8u, slices.size());
    for (std::size_t i : {0u, 1u, 2u, 5u, 6u, 7u})
        EXPECT_EQ(1u, slices[i].size()) << slices[i].front();  // the Begin line only
}

TEST(WebSocketDocuments, SentTextsAreTracedOnceGoneOrAcknowledged)
{
    WebSocketSandbox box(WebSocketSettings().tracing());
    const ChildOutcome out = runEach(box);
    ASSERT_TRUE(out.ok()) << out.describe();
    ASSERT_EQ(10u, out.results.size());
    const std::string id = bufferOf(out.results[1]);
    // The traces hold the JSON part alone, so the "AppId=App|" in front is cut off at the first
    // bar.
    const auto body = [](const std::string& text) { return text.substr(text.find('|') + 1); };
    // Three traces for four requests sent: GetCreatedDocId has none.
    EXPECT_EQ((Traces{{"OPENDOC", body(openDocText(id))},
                      {"CLOSEDOC", body(closeDocText("DOC-never-opened"))},
                      {"CHANGELANGUAGE", body(kChangeLanguage)}}),
              box.traces("json"));

    // Unacknowledged, the language change is not traced; the query for the
    // number never is.
    WebSocketSandbox unanswered(WebSocketSettings().tracing());
    const ChildOutcome late = runEach(unanswered, [](WebSocketHost& host) {
        host.server.setAnswer("GetCreatedDocId", Answer::none());
        host.server.setAnswer("CHANGELANGUAGE", Answer::none());
    });
    ASSERT_TRUE(late.ok()) << late.describe();
    // OPENDOC is missing because it was never sent: without a number there is no document id.
    EXPECT_EQ((Traces{{"CLOSEDOC", body(closeDocText("DOC-never-opened"))}}), unanswered.traces("json"));
}

// A language change reloads the dictionaries of LANGUAGE.Current for every
// application; the translated requests use what it loaded, and fail while
// the last load failed.
TEST(WebSocketLanguage, TranslatedRequestsFollowTheLastLoad)
{
    const std::string german = "<dictionary><entry key=\"@TMain\">Hauptfenster</entry></dictionary>";
    const std::string broken = "<dictionary><entry key=\"@TMain\">Hauptfenster</dictionary>";
    struct Step
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // written before the change
        Lines changeProblems;  // the change's WARN, ERROR and FATAL lines (beginnings)
        std::string title;     // sent by SetWindowTitle afterwards; empty: it fails
    };
    WebSocketSandbox box;
    const std::string refusedGerman =
        "ERROR|addDicoLexor failure reason: " + box.path("lang/Menus_de_DE.xml") + ": line 1: mismatched tag";
    const std::vector<Step> steps = {
        {"to German", {{"lang/Language.ini", "[LANGUAGE]\nCurrent=de_de\n"}, {"lang/Menus_de_DE.xml", german}}, {},
         "Hauptfenster"},
        {"the same language in capitals, its dictionary changed",
         {{"lang/Language.ini", "[LANGUAGE]\nCurrent=DE_DE\n"},
          {"lang/Menus_de_DE.xml", "<dictionary><entry key=\"@TMain\">Anders</entry></dictionary>"}},
         {},
         "Hauptfenster"},
        {"back to English", {{"lang/Language.ini", "[LANGUAGE]\nCurrent=en_gb\n"}}, {}, "Main window"},
        {"to German with a dictionary it cannot read",
         {{"lang/Language.ini", "[LANGUAGE]\nCurrent=de_de\n"}, {"lang/Menus_de_DE.xml", broken}},
         {"ERROR|addDicoLexor failure Could not load dico:" + box.path("lang/Menus_%LG%.xml"), refusedGerman},
         ""},
        {"the same again", {},
         {"ERROR|addDicoLexor failure Could not load dico:" + box.path("lang/Menus_%LG%.xml"), refusedGerman},
         ""},
        {"its dictionary mended",
         {{"lang/Menus_de_DE.xml", "<dictionary><entry key=\"@TMain\">Fenster</entry></dictionary>"}},
         {},
         "Fenster"},
        {"a language file without the language",
         {{"lang/Language.ini", "[LANGUAGE]\nOther=en_gb\n"}},
         {"FATAL|Exception ZIZUdad failure : ",
          "ERROR|LANGUAGE.Current could not be read from the language settings file " + box.path("lang/Language.ini")},
         ""},
        {"English again", {{"lang/Language.ini", "[LANGUAGE]\nCurrent=en_gb\n"}}, {}, "Main window"},
    };
    const ChildOutcome out = box.run([&steps](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        for (const Step& s : steps)
        {
            for (const auto& file : s.files)
                host.box.writeFile(file.first, file.second);
            host.record(std::string(s.what) + ": change", QVZ_FN(host.api, ClientChangeLanguage)("App"));
            const std::size_t before = host.sent("App");
            const int32_t rc = QVZ_FN(host.api, ClientSetWindowTitle)("App", 3, "@TMain");
            const std::vector<Message> sent = host.server.messages("App");
            host.record(std::string(s.what) + ": title " + std::to_string(rc) +
                        (sent.size() > before ? " " + sent.back().request.field("title") : std::string()));
        }
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    Lines results;
    for (const Step& s : steps)
    {
        results.push_back(std::string(s.what) + ": change=0");
        results.push_back(std::string(s.what) + ": title " + (s.title.empty() ? "1" : "0 " + s.title));
    }
    EXPECT_EQ(results, out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(1 + 2 * steps.size(), slices.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE(steps[i].what);
        const Lines changed = problems(slices[1 + 2 * i]);
        ASSERT_EQ(steps[i].changeProblems.size(), changed.size()) << ::testing::PrintToString(changed);
        for (std::size_t j = 0; j < changed.size(); ++j)
            EXPECT_EQ(0u, changed[j].rfind(steps[i].changeProblems[j], 0)) << changed[j];
        EXPECT_EQ(steps[i].title.empty() ? Lines{"FATAL|Lexor Wrapper is NULL ! "} : Lines{},
                  problems(slices[2 + 2 * i]));
    }
}

// The application creation needs the dictionaries too; its refusal says why
// translation is off.
TEST(WebSocketLanguage, AfterAFailedLoadNoApplicationIsCreated)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        host.box.writeFile("lang/Language.ini", "[LANGUAGE]\n");
        host.record("change", QVZ_FN(host.api, ClientChangeLanguage)("App"));
        host.record("create", QVZ_FN(host.api, ClientCreateApplicationWithTitle)("App", "T"));
        host.recordWire("  ", "App");
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"change=0", "create=1", "  " + kChangeLanguage,
                     R"(  AppId=App|{"method": {"name": "CheckApplicationCreated","appId": "App"}})"}),
              out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(3u, slices.size());
    EXPECT_EQ(Lines{"ERROR|CREATEAPPWITHTITLE refused: translation is off: LANGUAGE.Current could not be read from "
                    "the language settings file " +
                    box.path("lang/Language.ini")},
              problems(slices[2]));
}

// Without the application's connection the dictionaries are left as they
// are: a language file that would fail to load is not read.
TEST(WebSocketLanguage, WithoutTheConnectionNothingIsReloaded)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        // Opens the application's connection and shows that the dictionaries are loaded before the
        // server goes away.
        host.record("title", QVZ_FN(host.api, ClientSetWindowTitle)("App", 3, "@TMain"));
        // With the file gone, any attempt to reload would fail and leave a trace, both in the log
        // and in the title call at the end.
        host.box.removeFile("lang/Language.ini");
        host.server.stop();
        // Until the library has seen its connection end, the change would
        // still go out on it.
        host.record("ended", waitForLogLine(host.box, "INFO|End Stopping thread"));
        host.record("change", QVZ_FN(host.api, ClientChangeLanguage)("App"));
        host.server.start();
        // This succeeds although the language file is still missing, which proves that the
        // dictionaries loaded earlier were kept.
        host.record("title", QVZ_FN(host.api, ClientSetWindowTitle)("App", 3, "@TMain"));
        const std::vector<Message> sent = host.server.messages("App");
        host.record("  " + (sent.empty() ? std::string() : sent.back().request.field("title")));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"title=0", "ended=1", "change=1", "title=0", "  Main window"}), out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(4u, slices.size());
    const Lines changed = problems(slices[2]);
    // Guards the call of back() below, which is undefined on an empty vector.
    ASSERT_FALSE(changed.empty());
    // Just the last line is fixed; others may come before it, and the loop below checks that none
    // of them reports a failed load.
    EXPECT_EQ("ERROR|WebSocket is NOT connected !!! for AppName : App", changed.back());
    for (const std::string& line : changed)
        EXPECT_EQ(std::string::npos, line.find("ZIZUdad failure")) << line;
}

} // namespace
