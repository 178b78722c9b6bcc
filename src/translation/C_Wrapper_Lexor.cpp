/*
 * Binds a translation library at run time and passes language and translation requests to it
 * through a table of function pointers. Construction reads the settings, loads the library, fills
 * the table and initialises the library; `loaded` ends true only when all of that succeeded, and
 * calls that need the library test it or the pointer they use. Selecting a language then registers
 * the matching dictionary files, and translated text is copied out before its buffer goes back.
 * The recursive lock guards the pointers, the flag and the current language together, and
 * unloading clears the pointers and the flag.
 */
#include "C_Wrapper_Lexor.h"

#include "C_Guard.h"
#include "C_Logger.h"
#include "C_ModulePaths.h"
#include "C_PluginLibrary.h"
#include "C_STOOL.h"
#include "Platform.h"

#include <Poco/AutoPtr.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/SharedLibrary.h>
#include <Poco/Util/IniFileConfiguration.h>

#include <cstring>
#include <mutex>

namespace {

const char* const kSettingsFile = "QVZIZUdad.ini";
const char* const kLanguageIniFileKey = "CONFIG.LanguageIniFile";
const char* const kLanguageIniFileDefault = "Language.ini";
const char* const kLexorPathKey = "CONFIG.LexorPath";
const char* const kLexorPathDefault = "libLexor_vc80.so";
const char* const kCurrentLanguageKey = "LANGUAGE.Current";
// The five characters before the extension that carry the language code.
const std::string::size_type kLanguageCodeSize = 5;

// What the wrapper logs before a caught exception's text: reading its
// settings, and loading the library or reading the dictionaries.
constexpr C_Guard::Prefixes kConfigPrefixes{"ZIZUdad config failure:", "ZIZUdad config failure:",
                                            "ZIZUdad config failure: unknown exception"};
constexpr C_Guard::Prefixes kLibraryPrefixes{"Poco::Exception :", "std::exception :", "Unknown exception"};

// The line after a refused dictionary: what the library wrote about it.
const char* const kReasonLine = "addDicoLexor failure reason: ";
const char* const kNoReason = "none given by the translation library";

// The text in an error buffer; the library may have left it unterminated.
std::string bufferText(const char* error)
{
    return std::string(error, strnlen(error, LEXOR_ERROR_SIZE));
}

std::mutex g_instanceMutex;
C_Wrapper_Lexor* g_instance = nullptr;

} // namespace

// The lock is held through the whole construction, so concurrent first callers wait and get the
// same object. When the constructor throws, g_instance stays null and the next call tries again.
// The pointer returned is valid only until destroyInstance runs.
C_Wrapper_Lexor* C_Wrapper_Lexor::getInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance == nullptr)
        g_instance = new C_Wrapper_Lexor(C_ModulePaths::settingsPath(kSettingsFile));
    return g_instance;
}

// Resetting the pointer lets a later getInstance build a fresh wrapper; without an instance the
// delete does nothing.
void C_Wrapper_Lexor::destroyInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    delete g_instance;
    g_instance = nullptr;
}

C_Wrapper_Lexor::C_Wrapper_Lexor(const std::string& settingsFile) : settingsPath(settingsFile)
{
    // initialiseXML tests the `loaded` that init has just set, so the order matters. Its result
    // then replaces the flag: a library that loads but fails to initialise stays mapped with
    // `loaded` false, and requests are refused.
    if (init())
        loaded = initialiseXML();
}

C_Wrapper_Lexor::~C_Wrapper_Lexor()
{
    unload();
}

std::string C_Wrapper_Lexor::resolveLibraryPath(const std::string& configured, const C_ModulePaths& paths)
{
    // A "/" marks a path the configuration chose on purpose: "./libLexor_vc80.so" comes back as it
    // is, while "libLexor_vc80.so" is first looked for beside this library.
    if (configured.find('/') != std::string::npos)
        return configured;
    const std::string beside = paths.getAbsolutePath(configured);
    if (!beside.empty() && Poco::File(beside).exists())
        return beside;
    return configured;
}

bool C_Wrapper_Lexor::init()
{
    const std::lock_guard<std::recursive_mutex> lock(calls);
    library.reset(new Poco::SharedLibrary);
    // The defaults apply only to keys absent from a file that could be read. Both values go
    // through locals, so a failure on the second key leaves both members as they were; on the
    // first run libraryPath then stays empty and the load below is refused.
    C_Guard::run(QVZ_HERE("C_Wrapper_Lexor::init"), kConfigPrefixes, [&] {
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> settings(new Poco::Util::IniFileConfiguration(settingsPath));
        const std::string configuredLanguageFile = settings->getString(kLanguageIniFileKey, kLanguageIniFileDefault);
        const std::string configuredLibrary = settings->getString(kLexorPathKey, kLexorPathDefault);
        languageIniFile = configuredLanguageFile;
        libraryPath = configuredLibrary;
    });

    const bool resolved = C_Guard::run(QVZ_HERE("C_Wrapper_Lexor::init"), kLibraryPrefixes, [&] {
        const std::string path =
            libraryPath.empty() ? std::string() : resolveLibraryPath(libraryPath, C_ModulePaths::getInstance());
        // Thrown rather than returned, so that a missing path takes the same guarded failure route
        // as a load that fails.
        if (path.empty())
            throw Poco::LibraryLoadException("no translation library configured");
        library->load(path, Poco::SharedLibrary::SHLIB_LOCAL);
        if (library->isLoaded())
        {
            resolveEntryPoints();
            // Set last: an exception while loading or resolving leaves the flag as it was.
            loaded = true;
        }
    });
    // A failure partway through resolving may leave some pointers filled; clearing the table keeps
    // later calls from using half of it.
    if (!resolved)
        entry = EntryPoints();
    return loaded;
}

void C_Wrapper_Lexor::resolveEntryPoints()
{
    C_PluginLibrary::resolve(*library, "LEXOR_Init", entry.init);
    C_PluginLibrary::resolve(*library, "LEXOR_Close", entry.close);
    C_PluginLibrary::resolve(*library, "LEXOR_SetLanguage", entry.setLanguage);
    C_PluginLibrary::resolve(*library, "LEXOR_AddDico", entry.addDico);
    C_PluginLibrary::resolve(*library, "LEXOR_AddDicoEx", entry.addDicoEx);
    C_PluginLibrary::resolve(*library, "LEXOR_InitialisationXML", entry.initialisationXML);
    C_PluginLibrary::resolve(*library, "LEXOR_ProjectBufferXML", entry.projectBufferXML);
    C_PluginLibrary::resolve(*library, "LEXOR_ProjectNotTranslatedBufferXML", entry.projectNotTranslatedBufferXML);
    C_PluginLibrary::resolve(*library, "LEXOR_TranslateBufferXML", entry.translateBufferXML);
    C_PluginLibrary::resolve(*library, "LEXOR_InitEx", entry.initEx);
    C_PluginLibrary::resolve(*library, "LEXOR_FreeBufferXML", entry.freeBufferXML);
}

bool C_Wrapper_Lexor::initialiseXML()
{
    const std::lock_guard<std::recursive_mutex> lock(calls);
    // Both pointers are checked before the first call, so the initialisation is not begun when its
    // second step is missing.
    if (!loaded || entry.initEx == nullptr || entry.initialisationXML == nullptr)
        return false;
    if (entry.initEx() <= 0)
        return false;
    char error[LEXOR_ERROR_SIZE] = {};
    return entry.initialisationXML(1, error) > 0;
}

bool C_Wrapper_Lexor::loadAllDictionnaries(const std::string& language, int flag)
{
    const std::lock_guard<std::recursive_mutex> lock(calls);
    // An empty `language` means "keep the current one" once a language is loaded, and `flag` is
    // then ignored. The comparison respects letter case: after "fr_FR", a request for "FR_FR"
    // loads again.
    const bool load = currentLanguage.empty() || (!language.empty() && language != currentLanguage);
    if (!load)
        return true;

    bool result = false;
    std::string chosen = language;
    C_Guard::run(QVZ_HERE("C_Wrapper_Lexor::loadAllDictionnaries"), kLibraryPrefixes, [&] {
        // Reached with an empty `language` only while no language is current, so the language file
        // supplies the initial choice.
        if (chosen.empty())
        {
            Poco::AutoPtr<Poco::Util::IniFileConfiguration> languageSettings(
                new Poco::Util::IniFileConfiguration(languageIniFile));
            chosen = languageSettings->getString(kCurrentLanguageKey, "");
        }
        const std::string upper = C_STOOL::toUpper(chosen);

        // One error buffer for the whole load; the library may write into it.
        // What it held before a call tells whether that call wrote a reason.
        char error[LEXOR_ERROR_SIZE] = {};
        std::string before;
        if (!loaded || entry.setLanguage == nullptr || entry.setLanguage(upper.c_str(), upper.c_str(), flag, error) <= 0)
            return;
        result = true;

        const std::string::size_type slash = languageIniFile.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : languageIniFile.substr(0, slash + 1);
        // A language file named without a folder gives an empty `folder`: the current directory is
        // searched, and the patterns below stay relative.
        for (Poco::DirectoryIterator it(folder.empty() ? std::string(".") : folder), end; it != end; ++it)
        {
            const std::string& name = it.name();
            const std::string::size_type dot = name.rfind('.');
            // Skips names too short to hold a code; without this check the unsigned subtraction
            // below would wrap around.
            if (dot == std::string::npos || dot < kLanguageCodeSize)
                continue;
            // "app_fr_FR.xml" has its last dot at 9, which gives the prefix "app_", the code
            // "FR_FR" and the extension "xml". The pattern is then the folder followed by
            // "app_%LG%.xml", with the code replaced by the placeholder.
            const std::string prefix = name.substr(0, dot - kLanguageCodeSize);
            const std::string code = C_STOOL::toUpper(name.substr(dot - kLanguageCodeSize, kLanguageCodeSize));
            const std::string extension = name.substr(dot + 1);
            if (code != upper)
                continue;
            const std::string pattern = folder + prefix + "%LG%." + extension;
            before = bufferText(error);
            result = loaded && entry.addDico != nullptr &&
                     entry.addDico(prefix.c_str(), pattern.c_str(), extension.c_str(), code.c_str(), error) > 0;
            if (result)
                continue;
            QVZ_LOG_ERROR("C_Wrapper_Lexor::loadAllDictionnaries",
                          "addDicoLexor failure Could not load dico:" << pattern);
            const std::string reason = bufferText(error);
            QVZ_LOG_ERROR("C_Wrapper_Lexor::loadAllDictionnaries",
                          kReasonLine << (reason != before ? reason : std::string(kNoReason)));
        }
    });
    // Only a language that loaded is the current one: after a failure the
    // same request must load again, and the library, perhaps switched
    // already, may hold none of the former language either.
    currentLanguage = result ? chosen : std::string();
    return result;
}

bool C_Wrapper_Lexor::translateBufferXML(const char* xml, char** out, int* length)
{
    const std::lock_guard<std::recursive_mutex> lock(calls);
    if (!loaded || entry.translateBufferXML == nullptr)
        return false;
    // True says only that the call was made: the library's own result is not examined, so callers
    // set *out to null beforehand and test it afterwards.
    entry.translateBufferXML(xml, out, length);
    return true;
}

void C_Wrapper_Lexor::freeBufferXML(char* buffer)
{
    const std::lock_guard<std::recursive_mutex> lock(calls);
    // Tests the pointer and not `loaded`; after unload the pointer is null and the call does
    // nothing.
    if (buffer != nullptr && entry.freeBufferXML != nullptr)
        entry.freeBufferXML(buffer);
}

std::optional<std::string> C_Wrapper_Lexor::translate(const std::string& xml)
{
    // Held across the translation, the copy and the release, so no unload can come between them.
    // The nested calls lock again, which is why the mutex is recursive.
    const std::lock_guard<std::recursive_mutex> lock(calls);
    char* projected = nullptr;
    int length = 0;
    if (!translateBufferXML(xml.c_str(), &projected, &length) || projected == nullptr)
        return std::nullopt;
    // Handed back even when the copy throws.
    struct Release
    {
        C_Wrapper_Lexor& wrapper;
        char* text;
        ~Release() { wrapper.freeBufferXML(text); }
    } release{*this, projected};
    // The returned string is built before `release` is destroyed, and `release` goes before the
    // lock does, so the buffer is read while still valid and freed under the same lock.
    return std::string(projected);
}

void C_Wrapper_Lexor::unload()
{
    const std::lock_guard<std::recursive_mutex> lock(calls);
    // Host threads may still be inside the library at process exit: its
    // dictionaries stay and its code stays mapped until the process ends
    // (a SharedLibrary that is not unloaded leaves the library loaded).
    const bool keep = qvz::platform::processExiting();
    // LEXOR_Close must run while the code is still mapped, hence before the unload below. It is
    // skipped for a library whose initialisation failed, which is still unloaded.
    if (loaded && entry.close != nullptr && !keep)
        entry.close();
    if (library)
    {
        if (library->isLoaded() && !keep)
            library->unload();
        library.reset();
    }
    // The old addresses may now point into unmapped code. With the table, the flag and the library
    // pointer cleared, a second unload, such as the destructor's after an explicit one, finds
    // nothing to do.
    entry = EntryPoints();
    loaded = false;
}
