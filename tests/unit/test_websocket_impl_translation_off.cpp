// Why translation is off when the language settings file gives no language:
// the load says where the file was looked for, and the application creation,
// which has no line of its own for it, says why it was refused.
#include "C_WebSocketImpl.h"
#include "WebSocketBackEndTesting.h"

#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using qvztest::messagesAt;
using qvztest::WebSocketBackEndTest;

using Lines = std::vector<std::string>;

// The creation's refusal when the load left `why`.
Lines creationRefused(const std::string& why)
{
    return {"ERROR|CREATEAPPWITHTITLE refused: translation is off: " + why};
}

// The ERROR lines of what `log` caught (the translation wrapper, made on
// the first translated request, says at FATAL that it has no settings here).
Lines creationLines(const qvztest::LogCapture& log)
{
    Lines errors;
    for (const qvztest::LogLine& line : log.lines())
        if (line.level == "ERROR")
            errors.push_back(line.text());
    return errors;
}

TEST_F(WebSocketBackEndTest, AMissingLanguageFileIsNamedByItsAbsolutePath)
{
    // Relative names are taken from the current folder.
    const std::string relative = "qvz-no-such-folder/Language.ini";
    makeBackEnd("1", false, "LanguageIniFile=" + relative + "\n");
    const std::string absolute = Poco::Path::current() + relative;
    EXPECT_EQ((Lines{"FATAL|Exception ZIZUdad failure : File not found: " + relative,
                     "ERROR|Language settings file not found: " + absolute}),
              messagesAt(log, "C_WebSocketImpl::loadAllDictionnaries"));

    ASSERT_EQ(0, backEnd->Connect());
    log.clear();
    EXPECT_EQ(1, backEnd->ClientCreateApplicationWithTitle("App", "T"));
    EXPECT_EQ(creationRefused("Language settings file not found: " + absolute), creationLines(log));
}

TEST_F(WebSocketBackEndTest, ALanguageFileWithoutTheCurrentLanguageIsNamed)
{
    const std::string file = folder.write("lang.ini", "[LANGUAGE]\nOther=FR_FR\n");
    makeBackEnd("1", false, "LanguageIniFile=" + file + "\n");
    const std::string why = "LANGUAGE.Current could not be read from the language settings file " + file;
    EXPECT_EQ((Lines{"FATAL|Exception ZIZUdad failure : Not found: LANGUAGE.Current", "ERROR|" + why}),
              messagesAt(log, "C_WebSocketImpl::loadAllDictionnaries"));

    ASSERT_EQ(0, backEnd->Connect());
    log.clear();
    EXPECT_EQ(1, backEnd->ClientCreateApplicationWithTitle("App", "T"));
    EXPECT_EQ(creationRefused(why), creationLines(log));
}

// The settings' reading stops at the missing trace folder, before the
// language settings file is named.
TEST_F(WebSocketBackEndTest, WithoutATraceFolderTranslationIsOff)
{
    const std::string settings = folder.write("backend.ini", "[Traces]\nPATH_JSON=" + folder.file("json") +
                                                                 "\n[CONFIG]\nNotificationTimeout=1\n"
                                                                 "LanguageIniFile=Lang.ini\n");
    client = qvztest::makeClient(folder, server.port());
    backEnd = std::make_unique<C_WebSocketImpl>(settings, *client);
    const std::string why = "No language settings file: the settings were not read as far as CONFIG.LanguageIniFile";
    const Lines load = messagesAt(log, "C_WebSocketImpl::loadAllDictionnaries");
    ASSERT_FALSE(load.empty());
    EXPECT_EQ("ERROR|" + why, load.back());

    ASSERT_EQ(0, backEnd->Connect());
    log.clear();
    EXPECT_EQ(1, backEnd->ClientCreateApplicationWithTitle("App", "T"));
    EXPECT_EQ(creationRefused(why), creationLines(log));
}

} // namespace
