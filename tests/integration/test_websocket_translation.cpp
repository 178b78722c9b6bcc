// The translated requests when the translation cannot help: no dictionaries
// loaded, or a title the translation library cannot read.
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

const std::vector<Translated>& translatedOperations()
{
    static const std::vector<Translated> operations = {
        // The creation fails without a line of its own either way.
        {"ClientCreateApplicationWithTitle",
         [](const HostApi& api, const char* title) { return QVZ_FN(api, ClientCreateApplicationWithTitle)("App", title); },
         {},
         {}},
        {"ClientSetApplicationTitle",
         [](const HostApi& api, const char* title) { return QVZ_FN(api, ClientSetApplicationTitle)("App", title); },
         {"FATAL|Lexor Wrapper is NULL ! ", "ERROR|ClientSetApplicationTitle is NOK !!! for AppId : App and Title : T"},
         {std::string("ERROR|ClientSetApplicationTitle is NOK !!! for AppId : App and Title : ") + kUnreadable}},
        {"ClientSetWindowTitle",
         [](const HostApi& api, const char* title) { return QVZ_FN(api, ClientSetWindowTitle)("App", 1, title); },
         {"FATAL|Lexor Wrapper is NULL ! "},
         {}},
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
        EXPECT_EQ(translatedOperations()[i].*expected, problems(slices[1 + i])) << translatedOperations()[i].operation;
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

} // namespace
