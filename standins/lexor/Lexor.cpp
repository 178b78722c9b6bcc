// The entry points of libLexor_vc80.so. The dictionaries and the language
// are process-wide; a reader-writer lock lets translations run side by side.
// That state is never destroyed: at process exit host threads may still be
// translating while static objects go. LEXOR_Close releases what it holds,
// so a caller that closes the library before unloading it leaves nothing.
#include "Lexor.h"

#include "LexorXml.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Marks where the language code stands in the last component of a dictionary path; matchingFiles
// accepts the code there in either letter case.
const char* const kPlaceholder = "%LG%";

// The mutex guards the other members: reset, LEXOR_SetLanguage and registerDictionaries take it
// exclusively, translate takes it shared. Language codes are kept in upper case, both as map keys
// and in the two strings, so translate can look them up by exact comparison.
struct Library
{
    std::shared_mutex mutex;
    std::map<std::string, lexor::Entries> dictionaries;  // by upper-case language code
    std::string language;
    std::string fallback;
};

Library& library()
{
    // Placement new into static storage registers no destructor for process exit. The
    // initialisation of the static pointer is thread-safe, so concurrent first calls get the same
    // object.
    alignas(Library) static unsigned char storage[sizeof(Library)];
    static Library* const instance = new (storage) Library;
    return *instance;
}

char upperAscii(char c)
{
    // Unlike toupper this does not depend on the locale; other bytes, those of UTF-8 sequences
    // included, pass unchanged.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperAscii(const char* text)
{
    // Null becomes an empty string, so LEXOR_SetLanguage can take a null fallback language.
    std::string upper(text != nullptr ? text : "");
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return upperAscii(c); });
    return upper;
}

void setError(char* error, const std::string& message)
{
    // The buffer must hold LEXOR_ERROR_SIZE bytes: snprintf cuts a longer message and still writes
    // the closing zero. With a null buffer the message is dropped.
    if (error != nullptr)
        std::snprintf(error, LEXOR_ERROR_SIZE, "%s", message.c_str());
}

// Runs an entry point's body; no exception crosses the C interface.
template <typename Body>
int guarded(char* error, Body&& body)
{
    // An exception turns into the result 0, with its text in the error buffer. Locks taken inside
    // the body are already released by unwinding when a handler runs.
    try
    {
        return body();
    }
    catch (const std::exception& e)
    {
        setError(error, e.what());
    }
    catch (...)
    {
        setError(error, "unexpected failure");
    }
    return 0;
}

void reset()
{
    Library& lib = library();
    // Waits until running translations are done, because they hold pointers into the dictionaries
    // cleared here. The Library object itself stays, so the entry points can be used again
    // afterwards.
    std::unique_lock<std::shared_mutex> lock(lib.mutex);
    lib.dictionaries.clear();
    lib.language.clear();
    lib.fallback.clear();
}

// The files that `pattern` names for `language`, in ascending name order.
bool matchingFiles(const std::string& pattern, const std::string& language, std::vector<fs::path>& files,
                   std::string& error)
{
    // Only the part after the last slash is searched for the placeholder: "dict/Menus_%LG%.xml"
    // gives the folder "dict/", the head "Menus_" and the tail ".xml".
    const std::string::size_type slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    const std::string::size_type at = name.find(kPlaceholder);
    if (at == std::string::npos)
    {
        // A name without the placeholder is taken as a literal path and not checked here;
        // registerDictionaries reports it when it cannot be read.
        files.emplace_back(pattern);
        return true;
    }
    const std::string head = name.substr(0, at);
    const std::string tail = name.substr(at + std::strlen(kPlaceholder));

    std::error_code ec;
    // The error_code overloads report instead of throwing. A folder that cannot be opened sets ec,
    // which skips the loop and leads to the message below it.
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    {
        const std::string entry = it->path().filename().string();
        // The length is tested first: it keeps the offsets after it in range and stops head and
        // tail from overlapping. For "Menus_%LG%.xml" and "fr" it must be 6 + 2 + 4 = 12, so
        // "Menus_FR.xml" matches and "Menus_fra.xml" does not.
        if (entry.size() == head.size() + language.size() + tail.size() && entry.compare(0, head.size(), head) == 0 &&
            entry.compare(entry.size() - tail.size(), tail.size(), tail) == 0 &&
            lexor::equalsIgnoreCase(entry.substr(head.size(), language.size()), language))
            files.push_back(it->path());
    }
    if (ec)
    {
        error = "cannot read the folder of " + pattern + ": " + ec.message();
        return false;
    }
    if (files.empty())
    {
        error = "no dictionary file matches " + pattern + " for " + language;
        return false;
    }
    // Directory order is unspecified, and for equal keys the file read later wins. Sorting makes
    // that repeatable: "Menus_FR.xml" comes before "Menus_fr.xml", so the second one overrides the
    // first.
    std::sort(files.begin(), files.end());
    return true;
}

// Reads every file, then registers all of them for `language`, or none.
int registerDictionaries(const std::vector<fs::path>& files, const std::string& language, char* error)
{
    // Entries are gathered here without the lock, so translations go on during the file reading
    // and a failure in a later file leaves the registered dictionaries untouched.
    lexor::Entries entries;
    for (const fs::path& file : files)
    {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.is_open() || in.bad())
        {
            setError(error, "cannot read " + file.string());
            return 0;
        }
        std::string problem;
        if (!lexor::parseDictionary(text, entries, problem))
        {
            setError(error, file.string() + ": " + problem);
            return 0;
        }
    }
    Library& lib = library();
    std::unique_lock<std::shared_mutex> lock(lib.mutex);
    // Creates the dictionary on first use and otherwise merges into it: new entries replace equal
    // keys, and the remaining ones stay.
    lexor::Entries& registered = lib.dictionaries[language];
    for (auto& entry : entries)
        registered[entry.first] = std::move(entry.second);
    return 1;
}

int translate(const char* xml, char** out, int* length, bool listMissing)
{
    // Both outputs are reset before any check, so after a failure the caller finds a null buffer
    // and length 0.
    if (out != nullptr)
        *out = nullptr;
    if (length != nullptr)
        *length = 0;
    if (xml == nullptr || out == nullptr)
        return 0;
    return guarded(nullptr, [&] {
        std::string result;
        std::vector<std::string> missing;
        {
            Library& lib = library();
            // Must be held until translateDocument returns, since chain and lookup point straight
            // into the dictionaries. The block ends before the result is copied out, which needs
            // no lock.
            std::shared_lock<std::shared_mutex> lock(lib.mutex);
            std::vector<const lexor::Entries*> chain;
            // The language comes before the fallback, so its entries win. A code without a
            // dictionary is skipped; if both are, every key is missing and the document is copied
            // unchanged.
            for (const std::string* code : {&lib.language, &lib.fallback})
            {
                const auto found = lib.dictionaries.find(*code);
                if (found != lib.dictionaries.end())
                    chain.push_back(&found->second);
            }
            const lexor::Lookup lookup = [&chain](const std::string& key) -> const std::string* {
                for (const lexor::Entries* entries : chain)
                {
                    const auto found = entries->find(key);
                    if (found != entries->end())
                        return &found->second;
                }
                return nullptr;
            };
            if (!lexor::translateDocument(xml, std::strlen(xml), lookup, result, listMissing ? &missing : nullptr))
                return 0;
        }
        if (listMissing)
        {
            // The translated document is discarded here; only the keys collected on the way are
            // returned, in order of first occurrence.
            result = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><keys>";
            for (const std::string& key : missing)
                result += "<key>" + lexor::escapeText(key) + "</key>";
            result += "</keys>";
        }
        if (result.size() > static_cast<std::size_t>(INT_MAX))
            return 0;
        // The caller owns this array and gives it back through LEXOR_FreeBufferXML, whose delete[]
        // matches this new[]. The reported length leaves out the closing zero.
        char* buffer = new char[result.size() + 1];
        std::memcpy(buffer, result.c_str(), result.size() + 1);
        *out = buffer;
        if (length != nullptr)
            *length = static_cast<int>(result.size());
        return 1;
    });
}

} // namespace

extern "C" {

int LEXOR_Init(void)
{
    return guarded(nullptr, [] {
        reset();
        return 1;
    });
}

int LEXOR_InitEx(void)
{
    return LEXOR_Init();
}

int LEXOR_Close(void)
{
    return LEXOR_Init();
}

int LEXOR_InitialisationXML(int mode, char* error)
{
    return guarded(error, [&] {
        // Only checks the mode; no state is changed, whatever the result.
        if (mode == 1)
            return 1;
        setError(error, "unsupported XML mode " + std::to_string(mode));
        return 0;
    });
}

int LEXOR_SetLanguage(const char* language, const char* fallbackLanguage, int, char* error)
{
    return guarded(error, [&] {
        if (language == nullptr || language[0] == '\0')
        {
            setError(error, "no language given");
            return 0;
        }
        // Needs no dictionary to be registered yet: the codes are resolved at each translation, so
        // languages and dictionaries may be set in either order.
        Library& lib = library();
        std::unique_lock<std::shared_mutex> lock(lib.mutex);
        lib.language = upperAscii(language);
        lib.fallback = upperAscii(fallbackLanguage);
        return 1;
    });
}

int LEXOR_AddDico(const char*, const char* pathPattern, const char*, const char* language, char* error)
{
    return guarded(error, [&] {
        if (pathPattern == nullptr || pathPattern[0] == '\0' || language == nullptr || language[0] == '\0')
        {
            setError(error, "a dictionary needs a path pattern and a language");
            return 0;
        }
        std::vector<fs::path> files;
        std::string problem;
        // The language goes in as given, since file names are matched without regard to case; only
        // the registration below needs the upper-case form.
        if (!matchingFiles(pathPattern, language, files, problem))
        {
            setError(error, problem);
            return 0;
        }
        return registerDictionaries(files, upperAscii(language), error);
    });
}

int LEXOR_AddDicoEx(const char* path, const char* language, char* error)
{
    return guarded(error, [&] {
        if (path == nullptr || path[0] == '\0' || language == nullptr || language[0] == '\0')
        {
            setError(error, "a dictionary needs a path and a language");
            return 0;
        }
        // The path is used literally, so a placeholder in it is not replaced.
        return registerDictionaries({fs::path(path)}, upperAscii(language), error);
    });
}

int LEXOR_TranslateBufferXML(const char* xml, char** out, int* length)
{
    return translate(xml, out, length, false);
}

int LEXOR_ProjectBufferXML(const char* xml, char** out, int* length)
{
    return translate(xml, out, length, false);
}

int LEXOR_ProjectNotTranslatedBufferXML(const char* xml, char** out, int* length)
{
    return translate(xml, out, length, true);
}

void LEXOR_FreeBufferXML(char* buffer)
{
    delete[] buffer;
}

} // extern "C"
