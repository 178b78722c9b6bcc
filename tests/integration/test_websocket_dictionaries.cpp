// A language switch whose dictionary the translation library refuses: the
// server still acknowledges the switch, translation stays off until a switch
// that loads, and the log says which file was refused and where.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

namespace {

using namespace qvztest;

// Results, wire texts and log lines are gathered from one run and checked apart, since a switch
// returns 0 whether or not its dictionary loaded.
TEST(WebSocketDictionaries, ARefusedDictionaryLeavesTranslationOffUntilASwitchThatLoads)
{
    WebSocketSandbox box;
    const ChildOutcome out = box.run([&box](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        box.writeFile("lang/Language.ini", "[LANGUAGE]\nCurrent=fr_FR\n");
        box.writeFile("lang/Menus_fr_FR.xml", "<dictionary>\n<entry key=\"@TMain\">Principale</dictionary>\n");
        host.record("switch", QVZ_FN(api, ClientChangeLanguage)("App"));
        host.record("build", QVZ_FN(api, ClientBuildScreen)("App", "<s t=\"@TMain\"/>", 1));
        // The same language is loaded again: it never loaded.
        host.record("switch again", QVZ_FN(api, ClientChangeLanguage)("App"));
        // Only the dictionary changes here; Language.ini still says fr_FR, so the next switch
        // succeeds through the file alone.
        box.writeFile("lang/Menus_fr_FR.xml", "<dictionary><entry key=\"@TMain\">Principale</entry></dictionary>");
        host.record("switch repaired", QVZ_FN(api, ClientChangeLanguage)("App"));
        host.record("build again", QVZ_FN(api, ClientBuildScreen)("App", "<s t=\"@TMain\"/>", 1));
        host.recordWire("  ", "App");
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    // Expected three times, once per switch, but BUILDSCREEN only once: the build that returned 1
    // sent nothing.
    const std::string changeLanguage = R"(  AppId=App|{"method": {"name": "CHANGELANGUAGE","appId":"App"}})";
    EXPECT_EQ((Lines{"switch=0", "build=1", "switch again=0", "switch repaired=0", "build again=0", changeLanguage,
                     changeLanguage, changeLanguage,
                     R"(  AppId=App|{"method": {"name": "BUILDSCREEN","appId": "App","WndId": "1","Data": {"s": {"t":"Principale"}}}})"}),
              out.results);

    const Lines refused = {"ERROR|addDicoLexor failure Could not load dico:" + box.path("lang/Menus_%LG%.xml"),
                           "ERROR|addDicoLexor failure reason: " + box.path("lang/Menus_fr_FR.xml") +
                               ": line 2: mismatched tag"};
    // One slice per library call: 0 is Connect, 1 the first switch, 2 the failed build, 3 to 5 the
    // remaining calls.
    const auto slices = callSlices(box.messages());
    ASSERT_EQ(6u, slices.size());
    EXPECT_EQ(refused, problems(slices[1]));
    EXPECT_EQ(Lines{"FATAL|Lexor Wrapper is NULL ! "}, problems(slices[2]));
    // The same two errors again prove that the second switch retried the file instead of skipping
    // an unchanged language.
    EXPECT_EQ(refused, problems(slices[3]));
    EXPECT_EQ(Lines{}, problems(slices[4]));
    EXPECT_EQ(Lines{}, problems(slices[5]));
}

} // namespace
