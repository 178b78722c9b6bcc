#include "C_Wrapper_Lexor.h"

#include "C_Logger.h"
#include "C_ModulePaths.h"
#include "C_STOOL.h"

#include <Poco/AutoPtr.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/SharedLibrary.h>
#include <Poco/Util/IniFileConfiguration.h>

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

std::mutex g_instanceMutex;
C_Wrapper_Lexor* g_instance = nullptr;

template <typename Function>
void resolve(Poco::SharedLibrary& library, Function& function, const char* name)
{
    function = reinterpret_cast<Function>(library.getSymbol(name));
}

} // namespace

C_Wrapper_Lexor* C_Wrapper_Lexor::getInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance == nullptr)
        g_instance = new C_Wrapper_Lexor(C_ModulePaths::absolutePath(kSettingsFile));
    return g_instance;
}

void C_Wrapper_Lexor::destroyInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    delete g_instance;
    g_instance = nullptr;
}

C_Wrapper_Lexor::C_Wrapper_Lexor(const std::string& settingsFile) : m_settingsFile(settingsFile)
{
    if (init())
        m_loaded = initialiseXML();
}

C_Wrapper_Lexor::~C_Wrapper_Lexor()
{
    unload();
}

std::string C_Wrapper_Lexor::resolveLibraryPath(const std::string& configured, const C_ModulePaths& paths)
{
    if (configured.find('/') != std::string::npos)
        return configured;
    const std::string beside = paths.getAbsolutePath(configured);
    if (!beside.empty() && Poco::File(beside).exists())
        return beside;
    return configured;
}

bool C_Wrapper_Lexor::init()
{
    m_library.reset(new Poco::SharedLibrary);
    try
    {
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> settings(new Poco::Util::IniFileConfiguration(m_settingsFile));
        const std::string languageIniFile = settings->getString(kLanguageIniFileKey, kLanguageIniFileDefault);
        const std::string libraryPath = settings->getString(kLexorPathKey, kLexorPathDefault);
        m_languageIniFile = languageIniFile;
        m_libraryPath = libraryPath;
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_Wrapper_Lexor::init", "ZIZUdad config failure:" << e.displayText());
    }

    try
    {
        const std::string path = m_libraryPath.empty() ? std::string()
                                                        : resolveLibraryPath(m_libraryPath, C_ModulePaths::getInstance());
        if (path.empty())
            throw Poco::LibraryLoadException("no translation library configured");
        m_library->load(path, Poco::SharedLibrary::SHLIB_LOCAL);
        if (m_library->isLoaded())
        {
            resolveEntryPoints();
            m_loaded = true;
        }
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_Wrapper_Lexor::init", "Poco::Exception :" << e.displayText());
        m_entry = EntryPoints();
    }
    return m_loaded;
}

void C_Wrapper_Lexor::resolveEntryPoints()
{
    Poco::SharedLibrary& library = *m_library;
    resolve(library, m_entry.init, "LEXOR_Init");
    resolve(library, m_entry.close, "LEXOR_Close");
    resolve(library, m_entry.setLanguage, "LEXOR_SetLanguage");
    resolve(library, m_entry.addDico, "LEXOR_AddDico");
    resolve(library, m_entry.addDicoEx, "LEXOR_AddDicoEx");
    resolve(library, m_entry.initialisationXML, "LEXOR_InitialisationXML");
    resolve(library, m_entry.projectBufferXML, "LEXOR_ProjectBufferXML");
    resolve(library, m_entry.projectNotTranslatedBufferXML, "LEXOR_ProjectNotTranslatedBufferXML");
    resolve(library, m_entry.translateBufferXML, "LEXOR_TranslateBufferXML");
    resolve(library, m_entry.initEx, "LEXOR_InitEx");
    resolve(library, m_entry.freeBufferXML, "LEXOR_FreeBufferXML");
}

bool C_Wrapper_Lexor::initialiseXML()
{
    if (!m_loaded || m_entry.initEx == nullptr || m_entry.initialisationXML == nullptr)
        return false;
    if (m_entry.initEx() <= 0)
        return false;
    char error[LEXOR_ERROR_SIZE] = {};
    return m_entry.initialisationXML(1, error) > 0;
}

bool C_Wrapper_Lexor::loadAllDictionnaries(const std::string& language, int flag)
{
    const bool load = m_currentLanguage.empty() || (!language.empty() && language != m_currentLanguage);
    if (!load)
        return true;

    bool result = false;
    try
    {
        std::string chosen = language;
        if (chosen.empty())
        {
            Poco::AutoPtr<Poco::Util::IniFileConfiguration> languageSettings(
                new Poco::Util::IniFileConfiguration(m_languageIniFile));
            chosen = languageSettings->getString(kCurrentLanguageKey, "");
        }
        m_currentLanguage = chosen;
        const std::string upper = C_STOOL::toUpper(chosen);

        // One error buffer for the whole load; the library may write into it.
        char error[LEXOR_ERROR_SIZE] = {};
        if (!m_loaded || m_entry.setLanguage == nullptr ||
            m_entry.setLanguage(upper.c_str(), upper.c_str(), flag, error) <= 0)
            return false;
        result = true;

        const std::string::size_type slash = m_languageIniFile.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : m_languageIniFile.substr(0, slash + 1);
        for (Poco::DirectoryIterator it(folder.empty() ? std::string(".") : folder), end; it != end; ++it)
        {
            const std::string& name = it.name();
            const std::string::size_type dot = name.rfind('.');
            if (dot == std::string::npos || dot < kLanguageCodeSize)
                continue;
            const std::string prefix = name.substr(0, dot - kLanguageCodeSize);
            const std::string code = C_STOOL::toUpper(name.substr(dot - kLanguageCodeSize, kLanguageCodeSize));
            const std::string extension = name.substr(dot + 1);
            if (code != upper)
                continue;
            const std::string pattern = folder + prefix + "%LG%." + extension;
            result = m_loaded && m_entry.addDico != nullptr &&
                     m_entry.addDico(prefix.c_str(), pattern.c_str(), extension.c_str(), code.c_str(), error) > 0;
            if (!result)
                QVZ_LOG_ERROR("C_Wrapper_Lexor::loadAllDictionnaries",
                              "addDicoLexor failure Could not load dico:" << pattern);
        }
    }
    catch (const Poco::Exception& e)
    {
        QVZ_LOG_FATAL("C_Wrapper_Lexor::loadAllDictionnaries", "Poco::Exception :" << e.displayText());
    }
    return result;
}

bool C_Wrapper_Lexor::translateBufferXML(const char* xml, char** out, int* length)
{
    if (!m_loaded || m_entry.translateBufferXML == nullptr)
        return false;
    m_entry.translateBufferXML(xml, out, length);
    return true;
}

void C_Wrapper_Lexor::freeBufferXML(char* buffer)
{
    if (buffer != nullptr && m_entry.freeBufferXML != nullptr)
        m_entry.freeBufferXML(buffer);
}

void C_Wrapper_Lexor::unload()
{
    if (m_loaded && m_entry.close != nullptr)
        m_entry.close();
    if (m_library)
    {
        if (m_library->isLoaded())
            m_library->unload();
        m_library.reset();
    }
    m_entry = EntryPoints();
    m_loaded = false;
}
