// The translation library libLexor_vc80.so, loaded as the wrapper loads it.
#include "ChildProcess.h"
#include "Lexor.h"
#include "TempFolder.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Drives the translation library through function pointers looked up in the loaded shared object,
// as a host program would. The fixture loads the library, resolves its entry points and calls
// InitEx before a test; afterwards it calls Close and then dlclose. A test writes dictionaries
// into a temporary folder, registers them with AddDico, chooses a language with SetLanguage and
// then compares the documents that come back. Dictionaries and language live in the library, not
// in the fixture, so the order of these calls decides what a translation finds. The exit test uses
// a child process instead, because it depends on the order of exit handlers.
const char* const kRefused = "(refused)";

// "Fenêtre principale" in UTF-8.
const std::string kMainFr = "Fen\xC3\xAAtre principale";

// The tab, line feed and carriage return are written as references because an XML parser turns a
// literal carriage return into a line feed. The euro sign has no code in ISO-8859-1, which the
// Latin-1 case needs. The unknown element must not stop the file from registering.
const char* const kFrench = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<dictionary>\n"
                            "  <entry key=\"@TMain\">Fen\xC3\xAAtre principale</entry>\n"
                            "  <entry key=\"@BOk\">D'accord</entry>\n"
                            "  <entry key=\"@LEsc\">a&lt;b &amp; \"c\" 'd' &gt;e</entry>\n"
                            "  <entry key=\"@LLines\">x&#9;y&#10;z&#13;</entry>\n"
                            "  <entry key=\"@LEmpty\"></entry>\n"
                            "  <entry key=\"@TEuro\">5 \xE2\x82\xAC</entry>\n"
                            "  <entry key=\"@A&lt;b\">escaped key</entry>\n"
                            "  <ignored>later versions may add elements</ignored>\n"
                            "</dictionary>\n";

// Shares @BOk with the French dictionary under another text, so a result shows which language
// answered. @TOnlyEn is absent from the French one and therefore appears translated only when
// English is the chosen language or the fallback.
const char* const kEnglish = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                             "<dictionary><entry key=\"@BOk\">Okay</entry>"
                             "<entry key=\"@TOnlyEn\">Only in English</entry></dictionary>";

// The function pointers and the handle start as null, so TearDown can tell how far SetUp came.
// Each test runs on a fixture object of its own and so has its own folder.
class LexorLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // RTLD_NOW makes an unresolved symbol fail here, where dlerror can be reported, instead of
        // at the first call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded
        // later.
        handle = dlopen(QVZ_LEXOR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle) << dlerror();
        resolve(Init, "LEXOR_Init");
        resolve(Close, "LEXOR_Close");
        resolve(SetLanguage, "LEXOR_SetLanguage");
        resolve(AddDico, "LEXOR_AddDico");
        resolve(AddDicoEx, "LEXOR_AddDicoEx");
        resolve(InitialisationXML, "LEXOR_InitialisationXML");
        resolve(ProjectBufferXML, "LEXOR_ProjectBufferXML");
        resolve(ProjectNotTranslatedBufferXML, "LEXOR_ProjectNotTranslatedBufferXML");
        resolve(TranslateBufferXML, "LEXOR_TranslateBufferXML");
        resolve(InitEx, "LEXOR_InitEx");
        resolve(FreeBufferXML, "LEXOR_FreeBufferXML");
        ASSERT_EQ(1, InitEx());
    }

    // GoogleTest runs this even when SetUp ended with a fatal failure, hence both null checks.
    // Close has to come before dlclose, since its pointer leads into the library's code.
    void TearDown() override
    {
        if (Close != nullptr)
            Close();
        if (handle != nullptr)
            dlclose(handle);
    }

    // The pointer type is deduced from the member passed in, so the cast follows the header's
    // declaration. A fatal failure leaves only this helper, and SetUp goes on to look up the names
    // after it.
    template <typename Function>
    void resolve(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(dlsym(handle, name));
        ASSERT_NE(nullptr, function) << name;
    }

    // The French and English dictionaries registered, French chosen.
    void registerBoth()
    {
        // The files are named fr_FR and en_GB while the languages below are FR_FR and EN_GB, so
        // each test that calls this also relies on the letter case being ignored.
        sandbox.write("Menus_fr_FR.xml", kFrench);
        sandbox.write("Menus_en_GB.xml", kEnglish);
        char error[LEXOR_ERROR_SIZE] = {};
        ASSERT_EQ(1, AddDico("Menus_", pattern().c_str(), "xml", "FR_FR", error)) << error;
        ASSERT_EQ(1, AddDico("Menus_", pattern().c_str(), "xml", "EN_GB", error)) << error;
        // The second argument is the fallback language. It is French as well, so an English text
        // cannot slip in: @TOnlyEn stays a key until a test chooses another fallback.
        ASSERT_EQ(1, SetLanguage("FR_FR", "FR_FR", 1, error)) << error;
    }

    // Leaves %LG% in the path for the library to match with the language part of the file name:
    // with FR_FR the default pattern finds Menus_fr_FR.xml in the sandbox.
    std::string pattern(const std::string& prefix = "Menus_") const { return sandbox.file(prefix + "%LG%.xml"); }

    // The document the library made of `xml`, or kRefused.
    std::string run(decltype(&LEXOR_TranslateBufferXML) function, const std::string& xml)
    {
        char* out = nullptr;
        // Starts at -1, which is neither a refusal's 0 nor a real length, so the checks below
        // prove that the library wrote it.
        int length = -1;
        const int result = function(xml.c_str(), &out, &length);
        // The output pointer decides which contract applies: null goes with result 0 and length 0,
        // a buffer with result 1 and its exact length. EXPECT is used because ASSERT cannot stand
        // in a function that returns a value.
        if (out == nullptr)
        {
            EXPECT_EQ(0, result);
            EXPECT_EQ(0, length);
            return kRefused;
        }
        EXPECT_EQ(1, result);
        // The length leaves out the terminating zero: "<a/>" gives 4.
        EXPECT_EQ(std::strlen(out), static_cast<std::size_t>(length));
        // The text is copied before the buffer goes back through FreeBufferXML; it must not be
        // read or released in another way after that.
        const std::string text(out);
        FreeBufferXML(out);
        return text;
    }
    std::string translate(const std::string& xml) { return run(TranslateBufferXML, xml); }

    // Serves as an independent judge of the output: the parser throws on a document that is not
    // well-formed. The caller owns the document returned, and the AutoPtr releases it.
    static Poco::AutoPtr<Poco::XML::Document> parse(const std::string& xml)
    {
        Poco::XML::DOMParser parser;
        return parser.parseString(xml);
    }

    qvztest::TempFolder sandbox;
    void* handle = nullptr;
    // decltype reads just the declaration, so the pointers keep the header's signatures without
    // the test program being linked against the library.
    decltype(&LEXOR_Init) Init = nullptr;
    decltype(&LEXOR_Close) Close = nullptr;
    decltype(&LEXOR_SetLanguage) SetLanguage = nullptr;
    decltype(&LEXOR_AddDico) AddDico = nullptr;
    decltype(&LEXOR_AddDicoEx) AddDicoEx = nullptr;
    decltype(&LEXOR_InitialisationXML) InitialisationXML = nullptr;
    decltype(&LEXOR_ProjectBufferXML) ProjectBufferXML = nullptr;
    decltype(&LEXOR_ProjectNotTranslatedBufferXML) ProjectNotTranslatedBufferXML = nullptr;
    decltype(&LEXOR_TranslateBufferXML) TranslateBufferXML = nullptr;
    decltype(&LEXOR_InitEx) InitEx = nullptr;
    decltype(&LEXOR_FreeBufferXML) FreeBufferXML = nullptr;
};

TEST_F(LexorLibrary, TranslatesKeysInTextsAndAttributesOnly)
{
    registerBoth();
    // The first case is used again after the loop for its Button and Label elements, so it has to
    // stay first.
    struct Case
    {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"a screen: text, attribute, absent key, escaping; names and elements stay",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><method><name>BUILDSCREEN</name><appId>Main</appId>"
         "<WndId>2</WndId><Data><Screen title=\"@TMain\"><Label>@LEsc</Label>"
         "<Button id=\"@Absent\" caption='@LEsc'>@BOk</Button></Screen></Data></method>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><method><name>BUILDSCREEN</name><appId>Main</appId>"
         "<WndId>2</WndId><Data><Screen title=\"" + kMainFr + "\"><Label>a&lt;b &amp; \"c\" 'd' &gt;e</Label>"
         "<Button id=\"@Absent\" caption='a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;e'>D'accord</Button>"
         "</Screen></Data></method>"},
        {"nothing to translate: every byte stays",
         "<?xml version='1.0'?>\n<!DOCTYPE a [<!ENTITY e \"x\">]>\n<!-- c -->\n"
         "<a  b = \"1\"\tc='&amp;&#64;'>\r\n text &lt; &e; <![CDATA[<@TMain>]]><?pi data?><b/></a>\n<!-- end -->",
         "<?xml version='1.0'?>\n<!DOCTYPE a [<!ENTITY e \"x\">]>\n<!-- c -->\n"
         "<a  b = \"1\"\tc='&amp;&#64;'>\r\n text &lt; &e; <![CDATA[<@TMain>]]><?pi data?><b/></a>\n<!-- end -->"},
        {"a key is the whole text", "<a t=\"@TMain \"> @TMain<b>@BOk.</b></a>",
         "<a t=\"@TMain \"> @TMain<b>@BOk.</b></a>"},
        {"a key written with references", "<a t=\"&#64;TMain\">&#x40;BOk</a><!---->",
         "<a t=\"" + kMainFr + "\">D'accord</a><!---->"},
        {"a key with an escaped character", "<a>@A&lt;b</a>", "<a>escaped key</a>"},
        {"a key in a CDATA section", "<a><![CDATA[@BOk]]></a>", "<a>D'accord</a>"},
        {"a comment separates two texts", "<a>@BOk<!--x-->@BOk</a>", "<a>D'accord<!--x-->D'accord</a>"},
        {"an element splits a key", "<a>@B<b/>Ok</a>", "<a>@B<b/>Ok</a>"},
        {"an entity of the document stays in texts",
         "<!DOCTYPE a [<!ENTITY k \"@BOk\">]><a>&k;</a>", "<!DOCTYPE a [<!ENTITY k \"@BOk\">]><a>&k;</a>"},
        {"attribute values are read expanded",
         "<!DOCTYPE a [<!ENTITY k \"@BOk\">]><a t=\"&k;\"/>",
         "<!DOCTYPE a [<!ENTITY k \"@BOk\">]><a t=\"D&apos;accord\"/>"},
        {"tabs and line ends survive in attributes", "<a t=\"@LLines\">@LLines</a>",
         "<a t=\"x&#9;y&#10;z&#13;\">x\ty\nz&#13;</a>"},
        {"an empty translation", "<a t=\"@LEmpty\">@LEmpty</a>", "<a t=\"\"></a>"},
        {"several attributes, spaces around =", "<a x=\"1\" y = \"@BOk\"\nz='@TMain'/>",
         "<a x=\"1\" y = \"D&apos;accord\"\nz='" + kMainFr + "'/>"},
        {"a lone @", "<a t=\"@\">@</a>", "<a t=\"@\">@</a>"},
        {"ISO-8859-1: translations in Latin-1, a character it lacks as a reference",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a t=\"@TMain\" u=\"\xE9\">@TEuro</a>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a t=\"Fen\xEAtre principale\" u=\"\xE9\">5 &#8364;</a>"},
        {"US-ASCII", "<?xml version=\"1.0\" encoding=\"us-ascii\"?><a>@TMain</a>",
         "<?xml version=\"1.0\" encoding=\"us-ascii\"?><a>Fen&#234;tre principale</a>"},
    };
    // Each input goes through both TranslateBufferXML and ProjectBufferXML, which must give the
    // same bytes. The comparison is with the whole document, so a changed quote, space or line end
    // outside a key fails too.
    for (const auto& c : cases)
    {
        const std::string out = translate(c.in);
        EXPECT_EQ(c.out, out) << c.what;
        EXPECT_NO_THROW(parse(out)) << c.what;
        EXPECT_EQ(c.out, run(ProjectBufferXML, c.in)) << c.what;
    }

    // What a parser reads back is the translation itself.
    Poco::AutoPtr<Poco::XML::Document> screen = parse(translate(cases[0].in));
    // The list belongs to the caller and is released by the AutoPtr, whereas the elements in it
    // belong to the document. The pointer taken below is therefore valid only while `screen`
    // lives.
    const Poco::AutoPtr<Poco::XML::NodeList> buttons = screen->getElementsByTagName("Button");
    const auto* button = static_cast<Poco::XML::Element*>(buttons->item(0));
    EXPECT_EQ("a<b & \"c\" 'd' >e", button->getAttribute("caption"));
    EXPECT_EQ("D'accord", button->innerText());
    const Poco::AutoPtr<Poco::XML::NodeList> labels = screen->getElementsByTagName("Label");
    EXPECT_EQ("a<b & \"c\" 'd' >e", labels->item(0)->innerText());
    Poco::AutoPtr<Poco::XML::Document> lines = parse(translate("<a t=\"@LLines\">@LLines</a>"));
    // A literal tab or line feed in an attribute would be read back as a space, and a literal
    // carriage return in text as a line feed. Both checks pass only because the library wrote
    // references where they are needed.
    EXPECT_EQ("x\ty\nz\r", lines->documentElement()->getAttribute("t"));
    EXPECT_EQ("x\ty\nz\r", lines->documentElement()->innerText());
}

TEST_F(LexorLibrary, RefusesWhatIsNotWellFormed)
{
    // With @BOk translatable, a refusal can only come from the form of the input. In
    // "<a>@BOk</a>trailing" the error follows a key that could be translated, and still no partial
    // document may come out.
    registerBoth();
    const char* const inputs[] = {
        "",
        "   ",
        "plain text",
        "<a>",
        "<a></b>",
        "<a/><b/>",
        "<a>@BOk</a>trailing",
        "<a>&undefined;</a>",
        "<a x='1' x='2'/>",
        "<a>]]></a>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE9</a>",  // Latin-1 byte in UTF-8
        "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a/>",        // an encoding it does not know
    };
    for (const char* input : inputs)
    {
        EXPECT_EQ(kRefused, translate(input)) << input;
        EXPECT_EQ(kRefused, run(ProjectNotTranslatedBufferXML, input)) << input;
    }

    char* out = reinterpret_cast<char*>(&out);  // not null on purpose: the library clears it
    // A value other than 0, so that the check after the refused call shows that the library
    // cleared it.
    int length = 7;
    EXPECT_EQ(0, TranslateBufferXML(nullptr, &out, &length));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, length);
    // Without a place for the document the call is refused, whereas a null length pointer in the
    // next call merely drops the length and the result stays 1.
    EXPECT_EQ(0, TranslateBufferXML("<a/>", nullptr, &length));
    ASSERT_EQ(1, TranslateBufferXML("<a>@BOk</a>", &out, nullptr));
    EXPECT_STREQ("<a>D'accord</a>", out);
    // This buffer did not come through run(), so it is released by hand. The next call shows that
    // a null pointer is accepted.
    FreeBufferXML(out);
    FreeBufferXML(nullptr);
}

TEST_F(LexorLibrary, ListsTheKeysItCannotTranslate)
{
    registerBoth();
    // Keys come in document order and once each: @Absent stands in an attribute and in <c> but is
    // listed once. @BOk has a translation and "plain" is no key, so both are left out. The < in
    // the other key is escaped again.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><keys><key>@Absent</key><key>@A&lt;c</key></keys>",
              run(ProjectNotTranslatedBufferXML,
                  "<a t=\"@Absent\"><b>@A&lt;c</b><c>@Absent</c><d>@BOk</d><e>plain</e></a>"));
    // Having nothing to list is not a refusal: the result is a complete document with an empty
    // <keys> element.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><keys></keys>",
              run(ProjectNotTranslatedBufferXML, "<a>@BOk</a>"));
}

TEST_F(LexorLibrary, FindsTheDictionaryWhateverTheLetterCaseOfItsLanguagePart)
{
    for (const char* file : {"Menus_fr_FR.xml", "Menus_FR_FR.xml", "Menus_Fr_fr.xml", "Menus_fr_fr.xml"})
        for (const char* language : {"FR_FR", "fr_FR"})
        {
            // A new folder for each of the eight combinations, so that a spelling written in an
            // earlier round cannot be the one that matches.
            qvztest::TempFolder dir;
            dir.write(file, kFrench);
            // The three other files all translate @BOk as "Okay", so reading one of them in place
            // of the wanted file would show in the output.
            dir.write("Menus_en_GB.xml", kEnglish);
            dir.write("Menus_fr_FR.txt", kEnglish);   // another extension
            dir.write("Other_fr_FR.xml", kEnglish);   // another prefix
            ASSERT_EQ(1, InitEx());
            char error[LEXOR_ERROR_SIZE] = {};
            EXPECT_EQ(1, AddDico("Menus_", dir.file("Menus_%LG%.xml").c_str(), "xml", language, error))
                << file << " " << language << ": " << error;
            EXPECT_EQ(1, SetLanguage(language, language, 1, error));
            EXPECT_EQ("<a>D'accord</a>", translate("<a>@BOk</a>")) << file << " " << language;
        }
}

TEST_F(LexorLibrary, ReadsEveryMatchingFileAndALaterEntryWins)
{
    // "Menus_FR_FR.xml" sorts before "Menus_fr_FR.xml".
    sandbox.write("Menus_FR_FR.xml", "<dictionary><entry key=\"@X\">upper</entry><entry key=\"@U\">u</entry></dictionary>");
    // Both files match the pattern and are merged: @X is in both and the later file's "lower"
    // wins, while @U, which only the first one has, stays available.
    sandbox.write("Menus_fr_FR.xml", "<dictionary><entry key=\"@X\">lower</entry></dictionary>");
    sandbox.write("plain.xml", "<dictionary><entry key=\"@P\">p</entry></dictionary>");
    char error[LEXOR_ERROR_SIZE] = {};
    ASSERT_EQ(1, AddDico("Menus_", pattern().c_str(), "xml", "FR_FR", error)) << error;
    ASSERT_EQ(1, AddDico("Menus_", pattern().c_str(), "xml", "FR_FR", error)) << error;  // again: no harm
    // A path without %LG% names one file directly, here with an empty prefix. Its entries join
    // those already registered for FR_FR instead of replacing them.
    ASSERT_EQ(1, AddDico("", sandbox.file("plain.xml").c_str(), "xml", "FR_FR", error)) << error;
    ASSERT_EQ(1, SetLanguage("FR_FR", "FR_FR", 1, error));
    EXPECT_EQ("<a><x>lower</x><u>u</u><p>p</p></a>", translate("<a><x>@X</x><u>@U</u><p>@P</p></a>"));
}

TEST_F(LexorLibrary, RefusedDictionariesRegisterNothing)
{
    struct Case
    {
        const char* what;
        const char* content;  // of Menus_fr_FR.xml, or null for none
        const char* pattern;  // relative to the folder, or absolute
        const char* error;    // a part of the error text
    } cases[] = {
        {"no file matches", nullptr, "Menus_%LG%.xml", "no dictionary file matches"},
        {"the folder is missing", nullptr, "/nonexistent/lexor/Menus_%LG%.xml", "cannot read the folder"},
        {"a plain path that is missing", nullptr, "Menus_fr_FR.xml", "cannot read"},
        {"not well-formed", "<dictionary><entry key=\"@BOk\">x</dictionary>", "Menus_%LG%.xml",
         "Menus_fr_FR.xml: line 1: mismatched tag"},
        {"an empty file", "", "Menus_%LG%.xml", "no element found"},
        {"another root", "<dico/>", "Menus_%LG%.xml", "the root element must be <dictionary>"},
        {"a key without @", "<dictionary><entry key=\"BOk\">x</entry></dictionary>", "Menus_%LG%.xml",
         "key attribute beginning with @"},
        {"an entry without key", "<dictionary>\n<entry>x</entry></dictionary>", "Menus_%LG%.xml",
         "line 2: an <entry> needs a key"},
        {"an element in an entry", "<dictionary><entry key=\"@BOk\"><b/></entry></dictionary>", "Menus_%LG%.xml",
         "an <entry> holds text only"},
    };
    for (const auto& c : cases)
    {
        // The folder always holds an English file, so "no file matches" is tested in a folder that
        // is not empty.
        qvztest::TempFolder dir;
        dir.write("Menus_en_GB.xml", "<dictionary><entry key=\"@BOk\">Okay</entry></dictionary>");
        // Null and "" differ: null writes neither French file, while "" writes an empty
        // Menus_fr_FR.xml, which must fail with "no element found".
        if (c.content != nullptr)
        {
            dir.write("Menus_fr_FR.xml", c.content);
            // A good file that matches too: it is not registered either.
            dir.write("Menus_FR_FR.xml", "<dictionary><entry key=\"@BOk\">D'accord</entry></dictionary>");
        }
        // An absolute pattern is used as it stands, so that it can name a folder outside the
        // sandbox that does not exist; the others are joined to this round's folder.
        const std::string pattern = c.pattern[0] == '/' ? c.pattern : dir.file(c.pattern);
        ASSERT_EQ(1, InitEx());
        char error[LEXOR_ERROR_SIZE] = {};
        EXPECT_EQ(0, AddDico("Menus_", pattern.c_str(), "xml", "FR_FR", error)) << c.what;
        EXPECT_NE(nullptr, std::strstr(error, c.error)) << c.what << ": " << error;
        // French is chosen although nothing is registered for it, so the untouched key below shows
        // that the good file was dropped too and not merely that another language was active.
        SetLanguage("FR_FR", "FR_FR", 1, error);
        EXPECT_EQ("<a>@BOk</a>", translate("<a>@BOk</a>")) << c.what;
    }

    char error[LEXOR_ERROR_SIZE] = {};
    EXPECT_EQ(0, AddDicoEx(sandbox.file("absent.xml").c_str(), "FR_FR", error));
    EXPECT_NE(nullptr, std::strstr(error, "cannot read")) << error;
    // A missing pattern and an empty language are refused like a bad file. The last call also
    // passes no error buffer, which must be accepted.
    EXPECT_EQ(0, AddDico("Menus_", nullptr, "xml", "FR_FR", error));
    EXPECT_EQ(0, AddDico("Menus_", pattern().c_str(), "xml", "", nullptr));
}

TEST_F(LexorLibrary, ErrorTextsStayInsideTheBuffer)
{
    // The 40 extra bytes filled with '#' are a guard zone behind the size the library may use; the
    // loop at the end finds a write past it.
    char buffer[LEXOR_ERROR_SIZE + 40];
    std::memset(buffer, '#', sizeof buffer);
    const std::string longPattern = "/nonexistent/" + std::string(600, 'x') + "/Menus_%LG%.xml";
    EXPECT_EQ(0, AddDico("Menus_", longPattern.c_str(), "xml", "FR_FR", buffer));
    // The pattern alone is over 600 characters long, so the text has to be cut. It must fill the
    // buffer exactly, with the terminating zero in its last byte.
    EXPECT_EQ(static_cast<std::size_t>(LEXOR_ERROR_SIZE - 1), std::strlen(buffer));
    for (std::size_t i = LEXOR_ERROR_SIZE; i < sizeof buffer; ++i)
        ASSERT_EQ('#', buffer[i]) << i;
}

TEST_F(LexorLibrary, LanguageChoiceFallbackAndReset)
{
    registerBoth();
    char error[LEXOR_ERROR_SIZE] = {};
    const std::string doc = "<a><b>@BOk</b><c>@TOnlyEn</c></a>";
    EXPECT_EQ("<a><b>D'accord</b><c>@TOnlyEn</c></a>", translate(doc));
    // The language names are compared without regard to letter case. French answers for @BOk
    // although English has it too, and the fallback is asked only for @TOnlyEn.
    ASSERT_EQ(1, SetLanguage("fr_fr", "en_GB", 1, error));
    EXPECT_EQ("<a><b>D'accord</b><c>Only in English</c></a>", translate(doc));
    ASSERT_EQ(1, SetLanguage("EN_GB", "EN_GB", 1, error));
    EXPECT_EQ("<a><b>Okay</b><c>Only in English</c></a>", translate(doc));
    // Choosing a language without a dictionary succeeds, and so does a null fallback; the keys
    // then come back unchanged.
    ASSERT_EQ(1, SetLanguage("DE_DE", nullptr, 1, error));  // no dictionary: nothing found
    EXPECT_EQ(doc, translate(doc));

    EXPECT_EQ(0, SetLanguage("", "", 1, error));
    EXPECT_STREQ("no language given", error);
    EXPECT_EQ(0, SetLanguage(nullptr, nullptr, 1, nullptr));

    ASSERT_EQ(1, SetLanguage("EN_GB", "EN_GB", 1, error));
    // Close drops the dictionaries but leaves the library usable: the following SetLanguage still
    // returns 1, and "@BOk", which English translated a moment ago, now stays a key.
    EXPECT_EQ(1, Close());
    ASSERT_EQ(1, SetLanguage("EN_GB", "EN_GB", 1, error));
    EXPECT_EQ(doc, translate(doc));  // the dictionaries are gone
    EXPECT_EQ(1, Init());

    EXPECT_EQ(1, InitialisationXML(1, error));
    EXPECT_EQ(0, InitialisationXML(2, error));
    EXPECT_STREQ("unsupported XML mode 2", error);
}

TEST_F(LexorLibrary, TranslatesWhileAnotherThreadChangesTheLanguage)
{
    registerBoth();
    std::atomic<bool> stop{false};
    std::thread switcher([&] {
        char error[LEXOR_ERROR_SIZE] = {};
        for (int i = 0; i < 300; ++i)
        {
            // Even rounds choose English and odd ones French, and the English dictionary is
            // registered anew each time, so translators meet both a changing choice and a changing
            // dictionary.
            SetLanguage(i % 2 == 0 ? "EN_GB" : "FR_FR", "FR_FR", 1, error);
            AddDico("Menus_", pattern().c_str(), "xml", "EN_GB", error);
        }
        stop = true;
    });
    std::vector<std::thread> translators;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        translators.emplace_back([&] {
            // Each translator does at least 300 rounds and goes on until the switcher is done, so
            // the two overlap to the end. The break above 100000 bounds the loop should `stop`
            // stay unset for long.
            for (int i = 0; i < 300 || !stop; ++i)
            {
                const std::string out = translate("<a>@BOk</a>");
                // Either language is right, since the switch may fall before or after the call.
                // Anything else, such as the bare key, would mean that a half-changed state was
                // read.
                if (out != "<a>D'accord</a>" && out != "<a>Okay</a>")
                    ++wrong;
                if (i > 100000)
                    break;
            }
        });
    switcher.join();
    for (auto& t : translators)
        t.join();
    EXPECT_EQ(0, wrong.load());
}

// What the exit handler of TranslatesWhileTheProcessExits calls.
decltype(&LEXOR_TranslateBufferXML) g_translateAtExit = nullptr;

// An atexit handler takes no argument, which is why the function pointer reaches it through a
// global. The exit code carries the verdict: 0 for the right translation, 3 for anything else.
void translateAtExit()
{
    char* out = nullptr;
    int length = 0;
    g_translateAtExit("<a>@BOk</a>", &out, &length);
    // The rest of the exit belongs to the test program: it is left out.
    _exit(out != nullptr && std::strcmp(out, "<a>D'accord</a>") == 0 ? 0 : 3);
}

TEST(LexorLibraryAtExit, TranslatesWhileTheProcessExits)
{
    qvztest::TempFolder sandbox;
    sandbox.write("Menus_fr_FR.xml", kFrench);
    // The child reports through its exit code: 77 when the library was already loaded, 4 when
    // loading failed, 5 when the dictionary or language was refused, otherwise what
    // translateAtExit decides.
    const int status = qvztest::runInChild([&] {
        // RTLD_NOLOAD returns a handle only for a library that is already in the process. Its
        // state may then be older than the handler registered below, and the order under test
        // could not be arranged.
        if (dlopen(QVZ_LEXOR_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr)
            return 77;
        // Registered before the library makes its state, so it runs after
        // whatever the exit does to that state, as a host thread may.
        std::atexit(translateAtExit);
        void* handle = dlopen(QVZ_LEXOR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return 4;
        const auto addDico = reinterpret_cast<decltype(&LEXOR_AddDico)>(dlsym(handle, "LEXOR_AddDico"));
        const auto setLanguage = reinterpret_cast<decltype(&LEXOR_SetLanguage)>(dlsym(handle, "LEXOR_SetLanguage"));
        g_translateAtExit = reinterpret_cast<decltype(&LEXOR_TranslateBufferXML)>(dlsym(handle, "LEXOR_TranslateBufferXML"));
        char error[LEXOR_ERROR_SIZE] = {};
        if (addDico("Menus_", sandbox.file("Menus_%LG%.xml").c_str(), "xml", "FR_FR", error) != 1 ||
            setLanguage("FR_FR", "", 1, error) != 1)
            return 5;
        // Handlers run in reverse order of registration, and only std::exit runs them; leaving
        // with _exit would skip the translation being tested.
        std::exit(0);
    });
    // The skip is declared here because a GTEST_SKIP inside the child would not reach the parent's
    // test result.
    if (status == 77)
        GTEST_SKIP() << "the library was loaded already";
    EXPECT_EQ(0, status);
}

} // namespace
