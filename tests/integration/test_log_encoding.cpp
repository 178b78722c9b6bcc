// The bytes a log file gets from a host's UTF-8 text and from the library's
// own Latin-1 text, under a configuration of the host's own, by the encoding
// its appender names.
#include "HostSandbox.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

using qvztest::ChildOutcome;
using qvztest::HostApi;
using qvztest::HostSandbox;

// The sandbox's appender with `encodingParam` in place of its encoding.
std::string logConfiguration(const HostSandbox& box, const std::string& encodingParam)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
           "  <appender name=\"F\" class=\"org.apache.log4j.FileAppender\">\n"
           "    <param name=\"File\" value=\"" + box.path("qvz.log") + "\"/>\n" + encodingParam +
           "    <layout class=\"org.apache.log4j.PatternLayout\">\n"
           "      <param name=\"ConversionPattern\" value=\"%p|%X{pid}|%F:%L|%C|%M|%m%n\"/>\n"
           "    </layout>\n"
           "  </appender>\n"
           "  <logger name=\"" + std::string(HostSandbox::loggerName()) + "\">\n"
           "    <level value=\"ALL\"/>\n"
           "    <appender-ref ref=\"F\"/>\n"
           "  </logger>\n"
           "</log4j:configuration>\n";
}

TEST(LogEncoding, AHostsUTF8TitleAndTheLibrarysOwnTextReadRightInEachAppenderEncoding)
{
    struct Case
    {
        const char* what;
        const char* encodingParam;
        const char* title;        // as the file holds it
        const char* disconnected; // as the file holds it
    } cases[] = {
        {"UTF-8", "    <param name=\"Encoding\" value=\"UTF-8\"/>\n", "Caf\xc3\xa9",
         "SUCCES de d\xc3\xa9" "connexion"},
        {"ISO-8859-1", "    <param name=\"Encoding\" value=\"ISO-8859-1\"/>\n", "Caf\xe9",
         "SUCCES de d\xe9" "connexion"},
        // The host's locale then chooses; this host runs in a UTF-8 one.
        {"no encoding named", "", "Caf\xc3\xa9", "SUCCES de d\xc3\xa9" "connexion"},
    };
    for (const auto& c : cases)
    {
        // The legacy back end over its stand-ins: the texts are the same on both.
        HostSandbox box("[WebSocket]\nAppName=none\n" + HostSandbox::logSection());
        box.writeFile("LogQVZIZUdad.xml", logConfiguration(box, c.encodingParam));
        const ChildOutcome out = box.runLoadedAfter([] { std::setlocale(LC_ALL, "C.UTF-8"); }, [](HostApi& api) {
            api.record("connect", QVZ_FN(api, Connect)());
            api.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("Demo", "Caf\xc3\xa9"));
            api.record("disconnect", QVZ_FN(api, Disconnect)());
        });
        ASSERT_TRUE(out.ok()) << c.what << "\n" << out.describe();
        EXPECT_EQ((std::vector<std::string>{"connect=0", "create=0", "disconnect=0"}), out.results) << c.what;
        EXPECT_TRUE(box.hasMessage(std::string("DEBUG|Begin QVZIZUdad Call AppName : Demo Title : ") + c.title))
            << c.what;
        EXPECT_TRUE(box.hasMessage(std::string("DEBUG|") + c.disconnected)) << c.what;
    }
}

} // namespace
