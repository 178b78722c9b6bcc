// The translated requests when the translation cannot help: no dictionaries
// loaded, or a title the translation library cannot read. Either way the
// ERROR line "<METHOD> refused: ..." says why, except where the operation's
// own FATAL line says that translation is off.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

namespace {

using namespace qvztest;

struct Translated
{
    const char* operation;
    std::function<long long(const HostApi&, const char* title)> call;
    Lines withoutDictionaries;  // the call's WARN, ERROR and FATAL lines
    Lines unreadableTitle;
};

const char* const kUnreadable = "A\x01" "B";  // no XML document may hold it
// Stands for the absolute path of the sandbox's language settings file.
const char* const kLanguageFile = "<language file>";

const std::vector<Translated>& translatedOperations()
{
    static const std::vector<Translated> operations = {
        // The creation has no FATAL line: its refusal says why translation is
        // off, and where the language settings file was looked for.
        {"ClientCreateApplicationWithTitle",
         [](const HostApi& api, const char* title) { return QVZ_FN(api, ClientCreateApplicationWithTitle)("App", title); },
         {"ERROR|CREATEAPPWITHTITLE refused: translation is off: Language settings file not found: " +
          std::string(kLanguageFile)},
         {"ERROR|CREATEAPPWITHTITLE refused: Invalid token at line 1 column 103"}},
        {"ClientSetApplicationTitle",
         [](const HostApi& api, const char* title) { return QVZ_FN(api, ClientSetApplicationTitle)("App", title); },
         {"FATAL|Lexor Wrapper is NULL ! ", "ERROR|ClientSetApplicationTitle is NOK !!! for AppId : App and Title : T"},
         {"ERROR|SETAPPLICATIONTITLE refused: Invalid token at line 1 column 104",
          std::string("ERROR|ClientSetApplicationTitle is NOK !!! for AppId : App and Title : ") + kUnreadable}},
        {"ClientSetWindowTitle",
         [](const HostApi& api, const char* title) { return QVZ_FN(api, ClientSetWindowTitle)("App", 1, title); },
         {"FATAL|Lexor Wrapper is NULL ! "},
         {"ERROR|SETWINDOWTITLE refused: Invalid token at line 1 column 99"}},
    };
    return operations;
}

// Each operation once, on a connected back end: its result and the methods
// it sent.
ChildOutcome runEach(const WebSocketSandbox& box, const char* title)
{
    return box.run([title](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        for (const Translated& t : translatedOperations())
        {
            const std::size_t before = host.sent("App");
            host.record(t.operation, t.call(host.api, title));
            const std::vector<Message> messages = host.server.messages("App");
            for (std::size_t i = before; i < messages.size(); ++i)
                host.record("  sent " + messages[i].request.name);
        }
    });
}

// Runs each operation with `title` and checks what it sent and the problem
// lines (`expected` of each operation) it logged.
void expectEachOperation(const WebSocketSandbox& box, const char* title, Lines Translated::*expected)
{
    const ChildOutcome out = runEach(box, title);
    ASSERT_TRUE(out.ok()) << out.describe();
    // The check comes before the translation.
    EXPECT_EQ((Lines{"ClientCreateApplicationWithTitle=1", "  sent CheckApplicationCreated",
                     "ClientSetApplicationTitle=1", "ClientSetWindowTitle=1"}),
              out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(1 + translatedOperations().size(), slices.size());
    for (std::size_t i = 0; i < translatedOperations().size(); ++i)
    {
        Lines lines = translatedOperations()[i].*expected;
        for (std::string& line : lines)
        {
            const std::size_t at = line.find(kLanguageFile);
            if (at != std::string::npos)
                line.replace(at, std::string(kLanguageFile).size(), box.path("lang/Language.ini"));
        }
        EXPECT_EQ(lines, problems(slices[1 + i])) << translatedOperations()[i].operation;
    }
}

TEST(WebSocketTranslation, WithoutDictionariesNoTranslatedRequestIsSent)
{
    WebSocketSandbox box;
    box.removeFile("lang/Language.ini");
    expectEachOperation(box, "T", &Translated::withoutDictionaries);
}

TEST(WebSocketTranslation, ATitleTheTranslationCannotReadIsNotSent)
{
    WebSocketSandbox box;
    expectEachOperation(box, kUnreadable, &Translated::unreadableTitle);
}

// A title that is not UTF-8 is named, with the offset of its first bad byte.
TEST(WebSocketTranslation, ATitleThatIsNotUtf8IsNamed)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([](WebSocketHost& host) {
        QVZ_FN(host.api, Connect)();
        host.record("create", QVZ_FN(host.api, ClientCreateApplicationWithTitle)("App", "Caf\xE9"));
        host.record("window", QVZ_FN(host.api, ClientSetWindowTitle)("App", 1, "\xC3("));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"create=1", "window=1"}), out.results);
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(3u, slices.size());
    EXPECT_EQ(Lines{"ERROR|CREATEAPPWITHTITLE refused: title is not UTF-8 at byte 3"}, problems(slices[1]));
    EXPECT_EQ(Lines{"ERROR|SETWINDOWTITLE refused: title is not UTF-8 at byte 0"}, problems(slices[2]));
}

} // namespace
