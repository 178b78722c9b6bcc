// The only door to the translation library (libLexor_vc80.so): loads it,
// resolves its eleven entry points, runs its initialisation, registers the
// dictionaries of a language and forwards translation requests.
//
// The instance is created by the back end's initialisation and destroyed by
// the library's detach step. The translation library is not known to be
// thread-safe: every call into it is made under the wrapper's one lock, so
// one thread at a time is inside it, a load of dictionaries included. At process exit host threads may still be
// translating: destroying a wrapper then leaves the translation library as
// it is, loaded; only a dlclose that unloads this library unloads it.
#ifndef C_WRAPPER_LEXOR_H
#define C_WRAPPER_LEXOR_H

#include "Lexor.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Poco {
class SharedLibrary;
}
class C_ModulePaths;

class C_Wrapper_Lexor
{
public:
    // The single instance, created on the first call from the settings of
    // QVZIZUdad.ini beside the library.
    static C_Wrapper_Lexor* getInstance();
    // Destroys the single instance, if there is one.
    static void destroyInstance();

    // Reads CONFIG.LanguageIniFile and CONFIG.LexorPath from `settingsFile`,
    // loads the library and initialises it.
    explicit C_Wrapper_Lexor(const std::string& settingsFile);
    ~C_Wrapper_Lexor();
    C_Wrapper_Lexor(const C_Wrapper_Lexor&) = delete;
    C_Wrapper_Lexor& operator=(const C_Wrapper_Lexor&) = delete;

    // Loads the library and resolves the entry points; the loaded flag.
    bool init();
    // LEXOR_InitEx, then LEXOR_InitialisationXML(1); true when both succeed.
    bool initialiseXML();
    // Selects `language` (upper case; empty: LANGUAGE.Current of the language
    // file) and registers every dictionary of it in the language file's
    // folder. True at once when `language` is already the current one.
    // A refused dictionary logs two ERROR lines: "addDicoLexor failure Could
    // not load dico:" + its path pattern, then "addDicoLexor failure reason: "
    // + what the library wrote into the load's error buffer during that call
    // (the file it read and, for a file it could not parse, the line), or
    // "none given by the translation library" when that call wrote nothing.
    bool loadAllDictionnaries(const std::string& language, int flag);
    // LEXOR_TranslateBufferXML(xml, out, length) when the library is loaded;
    // true when the call was made. The caller copies *out when it is not
    // null and then releases it with freeBufferXML.
    bool translateBufferXML(const char* xml, char** out, int* length);
    // Releases a text handed out by translateBufferXML; null is ignored.
    void freeBufferXML(char* buffer);
    // translateBufferXML, the copy of its text and its release as one call:
    // the text, or nothing when the library is not loaded or gave none.
    std::optional<std::string> translate(const std::string& xml);
    // LEXOR_Close when loaded, then unloads the library; at process exit
    // neither.
    void unload();

    bool isLoaded() const { return loaded; }
    const std::string& getLanguageIniFile() const { return languageIniFile; }
    const std::string& getCurrentLanguage() const { return currentLanguage; }
    const std::string& getLibraryPath() const { return libraryPath; }

    // The file the library is loaded from: a name without "/" beside this
    // library when it is there, else the name itself for the system's
    // library search; a path with "/" unchanged.
    static std::string resolveLibraryPath(const std::string& configured, const C_ModulePaths& paths);

private:
    struct EntryPoints
    {
        decltype(&::LEXOR_Init) init = nullptr;
        decltype(&::LEXOR_Close) close = nullptr;
        decltype(&::LEXOR_SetLanguage) setLanguage = nullptr;
        decltype(&::LEXOR_AddDico) addDico = nullptr;
        decltype(&::LEXOR_AddDicoEx) addDicoEx = nullptr;
        decltype(&::LEXOR_InitialisationXML) initialisationXML = nullptr;
        decltype(&::LEXOR_ProjectBufferXML) projectBufferXML = nullptr;
        decltype(&::LEXOR_ProjectNotTranslatedBufferXML) projectNotTranslatedBufferXML = nullptr;
        decltype(&::LEXOR_TranslateBufferXML) translateBufferXML = nullptr;
        decltype(&::LEXOR_InitEx) initEx = nullptr;
        decltype(&::LEXOR_FreeBufferXML) freeBufferXML = nullptr;
    };

    void resolveEntryPoints();
    std::recursive_mutex calls;

    std::string settingsPath;
    EntryPoints entry;
    std::unique_ptr<Poco::SharedLibrary> library;
    bool loaded = false;
    std::string languageIniFile;
    std::string currentLanguage;
    std::string libraryPath;
};

#endif
