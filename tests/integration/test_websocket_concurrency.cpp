// Applications served in parallel (WebSocket.Concurrency=Applications) by a
// host with a thread per application.
#include "WebSocketHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace qvztest;

// Four applications build translated screens on their own threads while a
// fifth thread switches the language back and forth: every screen goes out
// translated, in one language or the other, and ThreadSanitizer sees every
// call into the translation library under its one lock.
TEST(WebSocketConcurrency, TranslationsOfSeveralApplicationsAndLanguageSwitchesShareTheTranslationLibrary)
{
    WebSocketSandbox box(WebSocketSettings().served("Applications").timeout("5"));
    box.writeFile("lang/Menus_fr_FR.xml", "<dictionary><entry key=\"@TMain\">Principale</entry></dictionary>");
    const ChildOutcome out = box.run([&box](WebSocketHost& host) {
        const HostApi& api = host.api;
        QVZ_FN(api, Connect)();
        const int applications = 4;
        const int screens = 25;
        std::atomic<int> failed{0};
        std::atomic<bool> building{true};
        std::thread switcher([&] {
            for (int turn = 0; building; ++turn)
            {
                box.writeFile("lang/Language.ini",
                              std::string("[LANGUAGE]\nCurrent=") + (turn % 2 == 0 ? "fr_FR" : "en_gb") + "\n");
                if (QVZ_FN(api, ClientChangeLanguage)("Switcher") != 0)
                    ++failed;
            }
        });
        std::vector<std::thread> builders;
        for (int a = 0; a < applications; ++a)
            builders.emplace_back([&, a] {
                const std::string app = "App" + std::to_string(a);
                for (int i = 0; i < screens; ++i)
                    if (QVZ_FN(api, ClientBuildScreen)(app.c_str(), "<s t=\"@TMain\"/>", i) != 0)
                        ++failed;
            });
        for (std::thread& builder : builders)
            builder.join();
        building = false;
        switcher.join();
        host.record("failed", failed.load());
        std::set<std::string> titles;
        int built = 0;
        for (int a = 0; a < applications; ++a)
            for (const std::string& line : host.wire("App" + std::to_string(a)))
                if (line.find("\"BUILDSCREEN\"") != std::string::npos)
                {
                    ++built;
                    const std::string::size_type t = line.find("{\"t\":\"");
                    titles.insert(t == std::string::npos ? line : line.substr(t + 6, line.find('"', t + 6) - t - 6));
                }
        host.record("built", built);
        for (const std::string& title : titles)
            host.record("title " + title);
        QVZ_FN(api, Disconnect)();
    }, 120);
    ASSERT_TRUE(out.ok()) << out.describe();
    ASSERT_GE(out.results.size(), 3u);
    EXPECT_EQ(out.results[0], "failed=0");
    EXPECT_EQ(out.results[1], "built=100");
    for (std::size_t i = 2; i < out.results.size(); ++i)
        EXPECT_TRUE(out.results[i] == "title Principale" || out.results[i] == "title Main window") << out.results[i];
}

} // namespace
