// C_Wrapper_Lexor against a translation library that records its calls, and
// against the project's own translation library.
#include "C_ModulePaths.h"
#include "C_Wrapper_Lexor.h"
#include "ChildProcess.h"
#include "LogCapture.h"
#include "Platform.h"
#include "TempFolder.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace {

using qvztest::LogCapture;
using qvztest::TempFolder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A final newline adds no empty last element, and an empty text gives an empty vector: "a\nb\n"
// becomes {"a", "b"}.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The settings file of a wrapper: the language file and the library.
std::string writeSettings(const TempFolder& dir, const std::string& languageIniFile, const std::string& library)
{
    // Returns what the folder's write gives back, which the tests hand to the wrapper as its
    // settings path. Both keys are in [CONFIG]; nothing else is set.
    return dir.write("QVZIZUdad.ini",
                     "[CONFIG]\nLanguageIniFile=" + languageIniFile + "\nLexorPath=" + library + "\n");
}

// The recording library, opened by the test before the wrapper opens it, so
// that both reach the same calls list.
class Recorder
{
public:
    Recorder()
    {
        // dlopen counts references and maps a library once per process, so this handle shares its
        // state with the wrapper's. It also keeps the library mapped after the wrapper has let go
        // of it, which is what lets a test still read the LEXOR_Close call.
        handle = dlopen(QVZ_LEXOR_RECORDER, RTLD_NOW | RTLD_LOCAL);
        // Without the library no test of the fixture can run. As the constructor throws, the
        // destructor does not run, so dlclose never sees the null handle.
        if (handle == nullptr)
            throw std::runtime_error(dlerror());
        listCalls = reinterpret_cast<const char* (*)()>(dlsym(handle, "LexorRecorder_calls"));
        clearCalls = reinterpret_cast<void (*)()>(dlsym(handle, "LexorRecorder_clear"));
        setResultOf = reinterpret_cast<void (*)(const char*, int)>(dlsym(handle, "LexorRecorder_setResult"));
        // The calls list belongs to the library, not to this object: it is emptied so that nothing
        // from an earlier user of the same mapping is counted here.
        clearCalls();
    }
    ~Recorder()
    {
        // Must come before dlclose: once the library is unmapped, the function pointers taken from
        // it lead nowhere.
        clearCalls();
        dlclose(handle);
    }
    // The library hands over one text with a line per call: the entry point first, then its
    // arguments, separated by '|'.
    std::vector<std::string> calls() const { return splitLines(listCalls()); }
    // The calls since the last time.
    std::vector<std::string> take()
    {
        // Copies what lies beyond the first `seen` calls. After two calls already taken and a
        // third made, the result is the third alone. The min keeps the start within the list: if
        // it had become shorter than `seen`, the result would be empty rather than a range
        // starting past the end.
        const std::vector<std::string> all = calls();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())),
                                       all.end());
        // Everything up to here counts as taken, so two takes in a row without a call in between
        // give an empty second result.
        seen = all.size();
        return fresh;
    }
    // The key is an entry point's name, or "LEXOR_AddDico:" with a dictionary's prefix to aim at
    // that one dictionary, as in "LEXOR_AddDico:Menus_". The tests use 0 for a refusal and 1 for
    // success.
    void setResult(const std::string& key, int result) { setResultOf(key.c_str(), result); }

private:
    void* handle = nullptr;
    const char* (*listCalls)() = nullptr;
    void (*clearCalls)() = nullptr;
    void (*setResultOf)(const char*, int) = nullptr;
    std::size_t seen = 0;
};

// A wrapper set up on a temporary folder, with the recording library in place of a real
// translation library. Tests make the wrapper, act on it, and compare what recorder.take() returns
// with the calls they expect. Wrappers are locals of the tests, so they are gone before the
// recorder is.
class WrapperWithRecorder : public ::testing::Test
{
protected:
    WrapperWithRecorder() : languageFile(sandbox.write("lang/Language.ini", "[LANGUAGE]\nCurrent=en_gb\n"))
    {
        settings = writeSettings(sandbox, languageFile, QVZ_LEXOR_RECORDER);
    }

    // Makes a wrapper and drops the calls of its initialisation, so that the test's next take()
    // begins with its own actions. The calls left by an earlier wrapper, its LEXOR_Close included,
    // are dropped with them.
    std::unique_ptr<C_Wrapper_Lexor> makeWrapper()
    {
        auto wrapper = std::make_unique<C_Wrapper_Lexor>(settings);
        recorder.take();
        return wrapper;
    }
    // The slash at the end matters: the expected patterns are made by appending the file name
    // directly.
    std::string folder() const { return sandbox.file("lang/"); }

    // Declared before languageFile, whose initialiser writes into this folder; members are
    // constructed in the order of their declaration.
    TempFolder sandbox;
    std::string languageFile;
    std::string settings;
    Recorder recorder;
};

TEST_F(WrapperWithRecorder, LoadsInitialisesAndClosesTheLibrary)
{
    {
        C_Wrapper_Lexor wrapper(settings);
        EXPECT_TRUE(wrapper.isLoaded());
        EXPECT_EQ(languageFile, wrapper.getLanguageIniFile());
        EXPECT_EQ(QVZ_LEXOR_RECORDER, wrapper.getLibraryPath());
        // Exactly these two calls, in this order, and both made by the constructor: nothing else
        // has been asked of the wrapper yet.
        EXPECT_THAT(recorder.take(), ElementsAre("LEXOR_InitEx", "LEXOR_InitialisationXML|1|zeroed"));
    }
    // The wrapper's scope has ended, so this call comes from its destructor.
    EXPECT_THAT(recorder.take(), ElementsAre("LEXOR_Close"));
}

TEST_F(WrapperWithRecorder, AtProcessExitTheLibraryIsNotClosed)
{
    // The exiting mark is set for a whole process, so it is set in a child and cannot reach the
    // wrappers of later tests. The child answers by its return value, 0 for the expected calls.
    EXPECT_EQ(0, qvztest::runInChild([&] {
        { C_Wrapper_Lexor wrapper(settings); }
        // Drops the calls of the first wrapper, which lived and died before the mark was set; the
        // second one is then judged alone.
        recorder.take();
        qvz::platform::setProcessExiting();
        { C_Wrapper_Lexor wrapper(settings); }
        // The second wrapper is already destroyed here, so a LEXOR_Close would show as a third
        // element and make the comparison fail.
        const std::vector<std::string> calls = recorder.take();
        return calls == std::vector<std::string>{"LEXOR_InitEx", "LEXOR_InitialisationXML|1|zeroed"} ? 0 : 1;
    }));
}

TEST_F(WrapperWithRecorder, AFailedInitialisationLeavesItUnloaded)
{
    // Each case names the entry point that refuses and the calls made up to then. Initialisation
    // stops at the first refusal: when LEXOR_InitEx gives 0, LEXOR_InitialisationXML is not
    // called.
    struct Case
    {
        const char* entryPoint;
        std::vector<std::string> calls;
    } cases[] = {
        {"LEXOR_InitEx", {"LEXOR_InitEx"}},
        {"LEXOR_InitialisationXML", {"LEXOR_InitEx", "LEXOR_InitialisationXML|1|zeroed"}},
    };
    for (const auto& c : cases)
    {
        recorder.setResult(c.entryPoint, 0);
        {
            C_Wrapper_Lexor wrapper(settings);
            EXPECT_FALSE(wrapper.isLoaded()) << c.entryPoint;
            EXPECT_EQ(c.calls, recorder.take()) << c.entryPoint;
            // An unloaded wrapper refuses both operations by itself; the take() after the block
            // would show a call that had reached the library.
            EXPECT_FALSE(wrapper.loadAllDictionnaries("FR_FR", 1));
            char* out = nullptr;
            int length = 0;
            EXPECT_FALSE(wrapper.translateBufferXML("<a/>", &out, &length));
            // The refused translation leaves the caller's pointer as it was.
            EXPECT_EQ(nullptr, out);
        }
        EXPECT_THAT(recorder.take(), IsEmpty()) << c.entryPoint;  // no LEXOR_Close either
        // The result is kept by the library and outlives the wrapper, so it is put back before the
        // next case refuses another entry point.
        recorder.setResult(c.entryPoint, 1);
    }
}

TEST_F(WrapperWithRecorder, RegistersTheDictionariesOfTheLanguage)
{
    // French and English menus beside the language file.
    sandbox.write("lang/Menus_fr_FR.xml", "");
    sandbox.write("lang/Menus_en_GB.xml", "");
    auto wrapper = makeWrapper();

    EXPECT_TRUE(wrapper->loadAllDictionnaries("FR_FR", 1));
    // In "Menus_fr_FR.xml" the language gives way to %LG%, with "Menus_" as prefix and "xml" as
    // extension; the English file leads to no call. The last field is what the error buffer held
    // on entry: here the name that LEXOR_SetLanguage wrote there.
    EXPECT_THAT(recorder.take(),
                ElementsAre("LEXOR_SetLanguage|FR_FR|FR_FR|1|zeroed",
                            "LEXOR_AddDico|Menus_|" + folder() + "Menus_%LG%.xml|xml|FR_FR|LEXOR_SetLanguage"));
    EXPECT_EQ("FR_FR", wrapper->getCurrentLanguage());
}

TEST_F(WrapperWithRecorder, MatchesTheFiveCharactersBeforeTheLastDot)
{
    // Those that fail: "FR_FR" has no dot, "FR_F.xml" has four characters before it, "a.b.FR_FR"
    // has "a.b", "Menus_fr_FR.xml.bak" has "R.xml", and "x.tar.fr_fr" has "x.tar".
    // "Menus_en_GB.xml" is well formed but of another language. Case does not count, so
    // "Menus_Fr_fr.xml" matches, and "FR_FR.xml" matches with an empty prefix.
    for (const char* name : {"FR_FR", "FR_F.xml", "a.b.FR_FR", "Menus_fr_FR.xml.bak", "Menus_en_GB.xml",
                             "FR_FR.xml", "Menus_Fr_fr.xml", "x.tar.fr_fr", "Menus.v2_fr_FR.xml"})
        sandbox.write(std::string("lang/") + name, "");
    // A folder whose name fits is registered like a file, with "d" as its extension: the name
    // decides, not the kind of entry.
    std::filesystem::create_directory(folder() + "Sub_fR_Fr.d");
    auto wrapper = makeWrapper();

    EXPECT_TRUE(wrapper->loadAllDictionnaries("FR_FR", 1));
    std::vector<std::string> calls = recorder.take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("LEXOR_SetLanguage|FR_FR|FR_FR|1|zeroed", calls[0]);
    // The switch of language comes first and is checked by place; the dictionaries follow in the
    // order the folder is read, which is not fixed, so they are compared as a set.
    calls.erase(calls.begin());
    for (std::string& call : calls)
        call = call.substr(0, call.rfind('|'));  // the error buffer's content depends on the order
    EXPECT_THAT(calls, UnorderedElementsAre("LEXOR_AddDico||" + folder() + "%LG%.xml|xml|FR_FR",
                                            "LEXOR_AddDico|Menus_|" + folder() + "Menus_%LG%.xml|xml|FR_FR",
                                            "LEXOR_AddDico|Menus.v2_|" + folder() + "Menus.v2_%LG%.xml|xml|FR_FR",
                                            "LEXOR_AddDico|Sub_|" + folder() + "Sub_%LG%.d|d|FR_FR"));
}

TEST_F(WrapperWithRecorder, OneErrorBufferForEveryDictionaryAndTheLastDecides)
{
    for (const char* name : {"Menus_fr_FR.xml", "Broken_fr_FR.xml", "Help_fr_FR.txt"})
        sandbox.write(std::string("lang/") + name, "");
    // One of the three dictionaries is refused; its place among them depends on the folder's
    // order, so the checks below hold for each place.
    recorder.setResult("LEXOR_AddDico:Broken_", 0);
    auto wrapper = makeWrapper();
    LogCapture log;

    const bool result = wrapper->loadAllDictionnaries("FR_FR", 1);
    const std::vector<std::string> calls = recorder.take();
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ("LEXOR_SetLanguage|FR_FR|FR_FR|1|zeroed", calls[0]);
    // The buffer is not cleared between calls: the first dictionary finds the text of
    // LEXOR_SetLanguage, the later ones that of the dictionary before them.
    EXPECT_THAT(calls[1], ::testing::EndsWith("|LEXOR_SetLanguage"));
    EXPECT_THAT(calls[2], ::testing::EndsWith("|LEXOR_AddDico"));
    EXPECT_THAT(calls[3], ::testing::EndsWith("|LEXOR_AddDico"));
    // The result is that of the last registration. With "Broken_" last both sides are false; with
    // it first or second a later success makes both true, though a dictionary was refused.
    EXPECT_EQ(calls[3].find("LEXOR_AddDico|Broken_|") == std::string::npos, result);
    EXPECT_EQ(1u, log.count("ERROR|addDicoLexor failure Could not load dico:" + folder() + "Broken_%LG%.xml"));
    // The failure and its reason: the two accepted dictionaries log nothing.
    EXPECT_EQ(2u, log.lines().size());
}

// The recorder writes each entry point's name into the buffer: the first
// refused dictionary finds "LEXOR_SetLanguage" replaced, the second finds the
// buffer as the first call left it, which says nothing of its own refusal.
TEST_F(WrapperWithRecorder, ARefusedDictionaryIsFollowedByWhatTheLibraryWroteForIt)
{
    for (const char* name : {"Menus_fr_FR.xml", "Help_fr_FR.xml"})
        sandbox.write(std::string("lang/") + name, "");
    // Both are refused so that the test need not know which comes first.
    recorder.setResult("LEXOR_AddDico:Menus_", 0);
    recorder.setResult("LEXOR_AddDico:Help_", 0);
    auto wrapper = makeWrapper();
    LogCapture log;

    EXPECT_FALSE(wrapper->loadAllDictionnaries("FR_FR", 1));
    std::vector<std::string> lines;
    for (const auto& line : log.lines())
        lines.push_back(line.text());
    ASSERT_EQ(4u, lines.size());
    const std::string failure = "ERROR|addDicoLexor failure Could not load dico:" + folder();
    EXPECT_THAT(lines[0], ::testing::StartsWith(failure));
    EXPECT_EQ("ERROR|addDicoLexor failure reason: LEXOR_AddDico", lines[1]);
    EXPECT_THAT(lines[2], ::testing::StartsWith(failure));
    // The two failures name different patterns, whichever was tried first.
    EXPECT_NE(lines[0], lines[2]);
    EXPECT_EQ("ERROR|addDicoLexor failure reason: none given by the translation library", lines[3]);
}

TEST_F(WrapperWithRecorder, TheCurrentLanguageIsNotLoadedAgain)
{
    sandbox.write("lang/Menus_fr_FR.xml", "");
    auto wrapper = makeWrapper();
    EXPECT_TRUE(wrapper->loadAllDictionnaries("FR_FR", 1));
    recorder.take();
    // Asking for the language already loaded succeeds without a call to the library.
    EXPECT_TRUE(wrapper->loadAllDictionnaries("FR_FR", 1));
    EXPECT_THAT(recorder.take(), IsEmpty());
    // An empty request with a current language keeps it.
    EXPECT_TRUE(wrapper->loadAllDictionnaries("", 1));
    EXPECT_THAT(recorder.take(), IsEmpty());
    EXPECT_EQ("FR_FR", wrapper->getCurrentLanguage());
}

TEST_F(WrapperWithRecorder, ALanguageThatFailedToLoadIsLoadedAgainWhenAskedAgain)
{
    sandbox.write("lang/Menus_fr_FR.xml", "");
    sandbox.write("lang/Menus_en_GB.xml", "");
    // The calls of a complete load: the switch, then one dictionary. The cases below use the whole
    // list or its first element.
    const std::vector<std::string> english = {
        "LEXOR_SetLanguage|EN_GB|EN_GB|1|zeroed",
        "LEXOR_AddDico|Menus_|" + folder() + "Menus_%LG%.xml|xml|EN_GB|LEXOR_SetLanguage"};
    const std::vector<std::string> french = {
        "LEXOR_SetLanguage|FR_FR|FR_FR|1|zeroed",
        "LEXOR_AddDico|Menus_|" + folder() + "Menus_%LG%.xml|xml|FR_FR|LEXOR_SetLanguage"};
    // Which step refuses, and the calls a failed attempt then makes. A refused switch stops before
    // the dictionaries; a refused dictionary comes after the switch, so both calls are seen.
    struct Case
    {
        const char* refused;
        std::vector<std::string> failedCalls;
    } cases[] = {
        {"LEXOR_SetLanguage", {english[0]}},  // the switch itself
        {"LEXOR_AddDico:Menus_", english},    // switched, without its dictionary
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.refused);
        // A new wrapper for each case starts without a current language, so the French load that
        // follows really takes place.
        auto wrapper = makeWrapper();
        ASSERT_TRUE(wrapper->loadAllDictionnaries("FR_FR", 1));
        recorder.take();
        recorder.setResult(c.refused, 0);
        // The second attempt must make the same calls as the first: had the failed language been
        // recorded as current, it would return true without a call.
        for (int attempt = 1; attempt <= 2; ++attempt)
        {
            EXPECT_FALSE(wrapper->loadAllDictionnaries("EN_GB", 1)) << attempt;
            EXPECT_EQ(c.failedCalls, recorder.take()) << attempt;
            // A failure clears the current language, not merely leaves the former one. That is why
            // French, loaded before, is registered anew further down.
            EXPECT_EQ("", wrapper->getCurrentLanguage()) << attempt;
        }
        recorder.setResult(c.refused, 1);
        // The library may have left the former language: it is loaded again.
        EXPECT_TRUE(wrapper->loadAllDictionnaries("FR_FR", 1));
        EXPECT_EQ(french, recorder.take());
        EXPECT_TRUE(wrapper->loadAllDictionnaries("EN_GB", 1));
        EXPECT_EQ(english, recorder.take());
        EXPECT_EQ("EN_GB", wrapper->getCurrentLanguage());
    }
}

TEST_F(WrapperWithRecorder, AnEmptyRequestTakesTheLanguageOfTheLanguageFile)
{
    sandbox.write("lang/Menus_en_GB.xml", "");
    auto wrapper = makeWrapper();
    // The file says "en_gb" and the library is given "EN_GB". The 7 shows that the second argument
    // reaches LEXOR_SetLanguage unchanged.
    EXPECT_TRUE(wrapper->loadAllDictionnaries("", 7));
    EXPECT_THAT(recorder.take(),
                ElementsAre("LEXOR_SetLanguage|EN_GB|EN_GB|7|zeroed",
                            "LEXOR_AddDico|Menus_|" + folder() + "Menus_%LG%.xml|xml|EN_GB|LEXOR_SetLanguage"));
    EXPECT_EQ("en_gb", wrapper->getCurrentLanguage());  // recorded as requested
}

TEST_F(WrapperWithRecorder, AMissingLanguageFileOrFolderIsLogged)
{
    // The file is read for an empty request, to learn the language. A request that names one can
    // do without it, as the second half of the test shows.
    std::filesystem::remove(languageFile);
    auto wrapper = makeWrapper();
    LogCapture log;
    EXPECT_FALSE(wrapper->loadAllDictionnaries("", 1));
    // Without a language there is nothing to switch to, so the library is not called.
    EXPECT_THAT(recorder.take(), IsEmpty());
    EXPECT_TRUE(log.hasPrefix("FATAL", "Poco::Exception :"));

    // The language was switched before the folder turned out to be missing.
    std::filesystem::remove_all(folder());
    log.clear();
    EXPECT_TRUE(wrapper->loadAllDictionnaries("FR_FR", 1));
    EXPECT_THAT(recorder.take(), ElementsAre("LEXOR_SetLanguage|FR_FR|FR_FR|1|zeroed"));
    EXPECT_TRUE(log.hasPrefix("FATAL", "Poco::Exception :"));
    EXPECT_EQ("FR_FR", wrapper->getCurrentLanguage());
}

TEST_F(WrapperWithRecorder, ALanguageFileWithoutFolderMeansTheCurrentFolder)
{
    sandbox.write("work/Language.ini", "[LANGUAGE]\nCurrent=FR_FR\n");
    sandbox.write("work/Menus_fr_FR.xml", "");
    // Replaces the fixture's settings: the language file now has no folder part, and the wrapper
    // made below reads these.
    settings = writeSettings(sandbox, "Language.ini", QVZ_LEXOR_RECORDER);
    const std::string previous = std::filesystem::current_path().string();
    // The current folder belongs to the whole process. It is put back after the block, once the
    // wrapper that depends on it is gone.
    std::filesystem::current_path(sandbox.file("work"));
    {
        auto wrapper = makeWrapper();
        EXPECT_TRUE(wrapper->loadAllDictionnaries("", 1));
    }
    std::filesystem::current_path(previous);
    // The pattern carries no folder either. LEXOR_Close is here because the wrapper ended before
    // this take().
    EXPECT_THAT(recorder.take(), ElementsAre("LEXOR_SetLanguage|FR_FR|FR_FR|1|zeroed",
                                               "LEXOR_AddDico|Menus_|Menus_%LG%.xml|xml|FR_FR|LEXOR_SetLanguage",
                                               "LEXOR_Close"));
}

TEST_F(WrapperWithRecorder, ForwardsTranslationAndRelease)
{
    auto wrapper = makeWrapper();
    char* out = nullptr;
    int length = 0;
    EXPECT_TRUE(wrapper->translateBufferXML("<a>@T</a>", &out, &length));
    ASSERT_NE(nullptr, out);
    EXPECT_STREQ("translated:<a>@T</a>", out);
    wrapper->freeBufferXML(out);
    // Releasing null is allowed and does not reach the library: the list below has a single
    // LEXOR_FreeBufferXML.
    wrapper->freeBufferXML(nullptr);
    EXPECT_THAT(recorder.take(), ElementsAre("LEXOR_TranslateBufferXML|<a>@T</a>|out=null|0",
                                               "LEXOR_FreeBufferXML|translated:<a>@T</a>"));
}

TEST(WrapperLexor, WithoutSettingsFileNothingIsLoaded)
{
    TempFolder dir;
    LogCapture log;
    C_Wrapper_Lexor wrapper(dir.file("QVZIZUdad.ini"));
    EXPECT_FALSE(wrapper.isLoaded());
    // The paths stay empty when the settings cannot be read; the defaults apply to a file that is
    // read but lacks the keys, as in the next test.
    EXPECT_EQ("", wrapper.getLanguageIniFile());
    EXPECT_EQ("", wrapper.getLibraryPath());
    const std::vector<qvztest::LogLine> lines = log.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_THAT(lines[0].text(), ::testing::StartsWith("FATAL|ZIZUdad config failure:"));
    EXPECT_EQ("C_Wrapper_Lexor::init", lines[0].location);
    EXPECT_THAT(lines[1].text(), ::testing::StartsWith("FATAL|Poco::Exception :"));
}

TEST(WrapperLexor, DefaultsOfTheSettings)
{
    TempFolder dir;
    LogCapture log;
    // The section is there, but neither LanguageIniFile nor LexorPath.
    C_Wrapper_Lexor wrapper(dir.write("QVZIZUdad.ini", "[CONFIG]\nNotificationTimeout=5\n"));
    EXPECT_EQ("Language.ini", wrapper.getLanguageIniFile());
    EXPECT_EQ("libLexor_vc80.so", wrapper.getLibraryPath());
}

// Two ways for the loading to fail: the library cannot be opened, or it opens and lacks an entry
// point. The wrapper is then unloaded, and its methods can still be called: they return false, an
// empty language or nothing, and leave the output pointer null.
TEST(WrapperLexor, AMissingLibraryOrEntryPointLeavesItUnloaded)
{
    struct Case
    {
        const char* library;
        const char* fatal;
    } cases[] = {
        {"/nonexistent/libLexor_vc80.so", "Poco::Exception :Cannot load library"},
        {"libm.so.6", "Poco::Exception :Not found: LEXOR_Init"},  // found by the system search
    };
    for (const auto& c : cases)
    {
        TempFolder dir;
        LogCapture log;
        C_Wrapper_Lexor wrapper(writeSettings(dir, dir.file("Language.ini"), c.library));
        EXPECT_FALSE(wrapper.isLoaded()) << c.library;
        EXPECT_TRUE(log.hasPrefix("FATAL", c.fatal)) << c.library;
        EXPECT_FALSE(wrapper.loadAllDictionnaries("FR_FR", 1));
        EXPECT_EQ("", wrapper.getCurrentLanguage());
        char* out = nullptr;
        int length = 0;
        EXPECT_FALSE(wrapper.translateBufferXML("<a/>", &out, &length));
        EXPECT_EQ(nullptr, out);
        wrapper.freeBufferXML(out);
    }
}

TEST(WrapperLexor, ABareLibraryNameIsLookedForBesideTheLibraryFirst)
{
    TempFolder dir;
    // An empty file will do, since resolveLibraryPath is asked for a name here and nothing is
    // opened.
    dir.write("lib/libLexor_vc80.so", "");
    const C_ModulePaths paths(dir.file("lib/libQVZIZUdad.so"), "/usr/bin/host");
    // A bare name becomes a full path if such a file lies beside the library, and otherwise stays
    // bare. A name with a slash, absolute or relative, is returned as configured, even when a file
    // of the same last part lies beside the library.
    struct Case
    {
        std::string configured;
        std::string loaded;
    } cases[] = {
        {"libLexor_vc80.so", dir.file("lib/libLexor_vc80.so")},
        {"libElsewhere.so", "libElsewhere.so"},  // for the system's library search
        {"/opt/lexor/libLexor_vc80.so", "/opt/lexor/libLexor_vc80.so"},
        {"lexor/libLexor_vc80.so", "lexor/libLexor_vc80.so"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.loaded, C_Wrapper_Lexor::resolveLibraryPath(c.configured, paths)) << c.configured;
}

TEST(WrapperLexor, DestroyedAtProcessExitItLeavesTheLibraryLoaded)
{
    TempFolder dir;
    // The language file is named but not written: loading the library does not need it.
    const std::string settings = writeSettings(dir, dir.file("Language.ini"), QVZ_LEXOR_LIBRARY);
    // 1 when the library is still loaded after a wrapper that loaded it is gone.
    const auto loadedAfterwards = [&] {
        {
            C_Wrapper_Lexor wrapper(settings);
            // The 2 keeps "never loaded" apart from 0 and 1, so that a failed load cannot pass for
            // an unloaded library.
            if (!wrapper.isLoaded())
                return 2;
        }
        // RTLD_NOLOAD loads nothing: it gives null for a library that is not mapped. For one that
        // is, it adds a reference, which the dlclose below gives back.
        void* handle = dlopen(QVZ_LEXOR_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
            return 0;
        dlclose(handle);
        return 1;
    };
    // If something else in the process held the library, it would stay mapped after the wrapper
    // and the 0 expected next could not occur.
    ASSERT_EQ(nullptr, dlopen(QVZ_LEXOR_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) << "loaded before the test";
    EXPECT_EQ(0, loadedAfterwards());  // as when a dlclose unloads this library
    // The child starts with the library unmapped, as the check above left it, so a 1 can come only
    // from the wrapper that it makes itself.
    EXPECT_EQ(1, qvztest::runInChild([&] {
        qvz::platform::setProcessExiting();
        return loadedAfterwards();
    }));
}

TEST(WrapperLexor, OneInstanceUntilDestroyed)
{
    LogCapture log;  // no settings beside the test program: FATAL lines
    // An instance is given even when its library could not be loaded; callers do not get null for
    // that.
    C_Wrapper_Lexor* first = C_Wrapper_Lexor::getInstance();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, C_Wrapper_Lexor::getInstance());
    C_Wrapper_Lexor::destroyInstance();
    // A second destruction finds no instance and does nothing.
    C_Wrapper_Lexor::destroyInstance();
}

// Screens translated end to end by the project's translation library.
class WrapperWithLexor : public ::testing::Test
{
protected:
    WrapperWithLexor()
    {
        sandbox.write("lang/Language.ini", "[LANGUAGE]\nCurrent=FR_FR\n");
        // Only the English dictionary is common to the tests; each writes its own French one, well
        // formed or not, before it makes a wrapper.
        sandbox.write("lang/Menus_en_GB.xml", "<dictionary><entry key=\"@TMain\">Main window</entry>"
                                            "<entry key=\"@BOk\">OK</entry></dictionary>");
        settings = writeSettings(sandbox, sandbox.file("lang/Language.ini"), QVZ_LEXOR_LIBRARY);
    }

    // The translation of `xml` as a caller takes it: copied, then released.
    static std::string translate(C_Wrapper_Lexor& wrapper, const std::string& xml)
    {
        char* out = nullptr;
        int length = 0;
        // The two texts in brackets tell apart a wrapper that refused the call and a library that
        // was called but gave no buffer.
        if (!wrapper.translateBufferXML(xml.c_str(), &out, &length))
            return "(not called)";
        if (out == nullptr)
            return "(null)";
        // Copied before the release, after which the buffer may no longer be read.
        const std::string copy(out);
        wrapper.freeBufferXML(out);
        return copy;
    }

    TempFolder sandbox;
    std::string settings;
};

TEST_F(WrapperWithLexor, TranslatesAScreen)
{
    // The dictionary is in ISO-8859-1, where the accented letter is the single byte EA; the screen
    // expected below is UTF-8 and holds C3 AA. The quotes and the ampersand must come out escaped,
    // or the result would no longer be well-formed XML.
    sandbox.write("lang/Menus_fr_FR.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><dictionary>"
                                        "<entry key=\"@TMain\">Fen\xEAtre \"principale\"</entry>"
                                        "<entry key=\"@BOk\">Valider &amp; fermer</entry></dictionary>");
    C_Wrapper_Lexor wrapper(settings);
    ASSERT_TRUE(wrapper.isLoaded());
    ASSERT_TRUE(wrapper.loadAllDictionnaries("FR_FR", 1));

    const std::string screen =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><method><name>BUILDSCREEN</name><appId>Main</appId>"
        "<WndId>3</WndId><Data><Screen title=\"@TMain\"><Button name=\"Ok\" caption=\"@BOk\">@BOk</Button>"
        "<Label>@LAbsent</Label></Screen></Data></method>";
    // Keys are replaced in attributes and in text alike. "@LAbsent" is in no dictionary and stays
    // as it is, and so does all that is not a key.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><method><name>BUILDSCREEN</name><appId>Main</appId>"
              "<WndId>3</WndId><Data><Screen title=\"Fen\xC3\xAAtre &quot;principale&quot;\">"
              "<Button name=\"Ok\" caption=\"Valider &amp; fermer\">Valider &amp; fermer</Button>"
              "<Label>@LAbsent</Label></Screen></Data></method>",
              translate(wrapper, screen));
    // An unfinished document is still passed to the library, which gives no buffer: "(null)", not
    // "(not called)".
    EXPECT_EQ("(null)", translate(wrapper, "<method><name>"));

    // After the switch the same keys give the English words; nothing of the French dictionary
    // remains in the answer.
    ASSERT_TRUE(wrapper.loadAllDictionnaries("EN_GB", 1));
    EXPECT_EQ("<a t=\"Main window\">OK</a>", translate(wrapper, "<a t=\"@TMain\">@BOk</a>"));
}

TEST_F(WrapperWithLexor, FileNamesMayWriteTheLanguageInAnyCase)
{
    // The request says "FR_FR" and the file "Fr_fr". The wrapper registers a pattern, not this
    // name, so the library itself has to find the file whatever its case.
    sandbox.write("lang/Menus_Fr_fr.xml", "<dictionary><entry key=\"@BOk\">Valider</entry></dictionary>");
    C_Wrapper_Lexor wrapper(settings);
    ASSERT_TRUE(wrapper.loadAllDictionnaries("FR_FR", 1));
    EXPECT_EQ("<a>Valider</a>", translate(wrapper, "<a>@BOk</a>"));
}

TEST_F(WrapperWithLexor, ARefusedDictionaryIsLogged)
{
    sandbox.write("lang/Menus_fr_FR.xml", "<dictionary><entry key=\"@BOk\">Valider</dictionary>");
    C_Wrapper_Lexor wrapper(settings);
    LogCapture log;
    EXPECT_FALSE(wrapper.loadAllDictionnaries("FR_FR", 1));
    EXPECT_TRUE(log.has("ERROR|addDicoLexor failure Could not load dico:" + sandbox.file("lang/Menus_%LG%.xml")));
    // A failed load does not stop translation: the call is made, and the key comes back unchanged
    // for want of an entry.
    EXPECT_EQ("<a>@BOk</a>", translate(wrapper, "<a>@BOk</a>"));
}

// The line after the pattern names the file read and, where it broke, the line.
TEST_F(WrapperWithLexor, TheReasonOfARefusedDictionaryNamesTheFileAndTheLine)
{
    // The reason gives the real file name, while the failure line before it gives the pattern with
    // %LG%.
    const std::string file = sandbox.file("lang/Menus_fr_FR.xml");
    const struct
    {
        const char* name;
        const char* content;
        std::string reason;
    } cases[] = {
        {"not well-formed", "<dictionary>\n<entry key=\"@BOk\">Valider</dictionary>",
         file + ": line 2: mismatched tag"},
        {"a key without @", "<dictionary>\n\n<entry key=\"BOk\">Valider</entry></dictionary>",
         file + ": line 3: an <entry> needs a key attribute beginning with @"},
        {"another root", "<?xml version=\"1.0\"?>\n<words/>",
         file + ": line 2: the root element must be <dictionary>, not <words>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        sandbox.write("lang/Menus_fr_FR.xml", c.content);
        C_Wrapper_Lexor wrapper(settings);
        LogCapture log;
        EXPECT_FALSE(wrapper.loadAllDictionnaries("FR_FR", 1));
        std::vector<std::string> lines;
        for (const auto& line : log.lines())
            lines.push_back(line.text());
        // These two lines and no others, the failure before its reason.
        EXPECT_THAT(lines, ElementsAre("ERROR|addDicoLexor failure Could not load dico:" +
                                           sandbox.file("lang/Menus_%LG%.xml"),
                                       "ERROR|addDicoLexor failure reason: " + c.reason));
    }
}

} // namespace
