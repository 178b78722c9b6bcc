// A translation library for tests: every entry point of Lexor.h appends a
// line "LEXOR_Name|argument|..." to a call list and returns what the test
// set (1 by default). Error buffers are shown by their content: "zeroed"
// when all LEXOR_ERROR_SIZE bytes are 0, else the text in them; each call
// then writes its own name into the buffer, so a later call shows whether it
// got the same buffer again.
//
// The test reaches the controls below through dlsym on its own handle of the
// library, taken before the code under test loads it.
#include "Lexor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
// All calls so far, one per line; valid until the next call of the recorder.
LEXOR_API const char* LexorRecorder_calls(void);
LEXOR_API void LexorRecorder_clear(void);
// The result of an entry point ("LEXOR_SetLanguage"), or of LEXOR_AddDico for
// one prefix ("LEXOR_AddDico:Menus_"). For LEXOR_TranslateBufferXML, 0 means
// no buffer is handed out.
LEXOR_API void LexorRecorder_setResult(const char* key, int result);
}

namespace {

struct Recorder
{
    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<std::string, int> results;
    std::string joined;
};

Recorder& recorder()
{
    static Recorder instance;
    return instance;
}

std::string text(const char* s)
{
    return s != nullptr ? s : "(null)";
}

std::string bufferState(const char* error)
{
    if (error == nullptr)
        return "(null)";
    if (std::all_of(error, error + LEXOR_ERROR_SIZE, [](char c) { return c == '\0'; }))
        return "zeroed";
    return std::string(error, strnlen(error, LEXOR_ERROR_SIZE));
}

int record(const std::string& line, const std::string& key, char* error = nullptr, const char* mark = nullptr)
{
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.calls.push_back(line);
    if (error != nullptr && mark != nullptr)
        std::snprintf(error, LEXOR_ERROR_SIZE, "%s", mark);
    const auto found = r.results.find(key);
    return found != r.results.end() ? found->second : 1;
}

} // namespace

extern "C" {

const char* LexorRecorder_calls(void)
{
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.joined.clear();
    for (const std::string& call : r.calls)
        r.joined += call + "\n";
    return r.joined.c_str();
}

void LexorRecorder_clear(void)
{
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.calls.clear();
    r.results.clear();
}

void LexorRecorder_setResult(const char* key, int result)
{
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.results[text(key)] = result;
}

int LEXOR_Init(void)
{
    return record("LEXOR_Init", "LEXOR_Init");
}

int LEXOR_InitEx(void)
{
    return record("LEXOR_InitEx", "LEXOR_InitEx");
}

int LEXOR_Close(void)
{
    return record("LEXOR_Close", "LEXOR_Close");
}

int LEXOR_InitialisationXML(int mode, char* error)
{
    return record("LEXOR_InitialisationXML|" + std::to_string(mode) + "|" + bufferState(error),
                  "LEXOR_InitialisationXML", error, "LEXOR_InitialisationXML");
}

int LEXOR_SetLanguage(const char* language, const char* fallbackLanguage, int mode, char* error)
{
    return record("LEXOR_SetLanguage|" + text(language) + "|" + text(fallbackLanguage) + "|" + std::to_string(mode) +
                      "|" + bufferState(error),
                  "LEXOR_SetLanguage", error, "LEXOR_SetLanguage");
}

int LEXOR_AddDico(const char* prefix, const char* pathPattern, const char* extension, const char* language,
                  char* error)
{
    return record("LEXOR_AddDico|" + text(prefix) + "|" + text(pathPattern) + "|" + text(extension) + "|" +
                      text(language) + "|" + bufferState(error),
                  "LEXOR_AddDico:" + text(prefix), error, "LEXOR_AddDico");
}

int LEXOR_AddDicoEx(const char* path, const char* language, char* error)
{
    return record("LEXOR_AddDicoEx|" + text(path) + "|" + text(language), "LEXOR_AddDicoEx", error,
                  "LEXOR_AddDicoEx");
}

int LEXOR_TranslateBufferXML(const char* xml, char** out, int* length)
{
    const std::string line = "LEXOR_TranslateBufferXML|" + text(xml) + "|" +
                             (out == nullptr ? "(null)" : *out == nullptr ? "out=null" : "out=set") + "|" +
                             (length == nullptr ? "(null)" : std::to_string(*length));
    if (record(line, "LEXOR_TranslateBufferXML") <= 0 || out == nullptr || xml == nullptr)
        return 0;
    const std::string result = std::string("translated:") + xml;
    *out = new char[result.size() + 1];
    std::memcpy(*out, result.c_str(), result.size() + 1);
    return 1;
}

int LEXOR_ProjectBufferXML(const char* xml, char**, int*)
{
    return record("LEXOR_ProjectBufferXML|" + text(xml), "LEXOR_ProjectBufferXML");
}

int LEXOR_ProjectNotTranslatedBufferXML(const char* xml, char**, int*)
{
    return record("LEXOR_ProjectNotTranslatedBufferXML|" + text(xml), "LEXOR_ProjectNotTranslatedBufferXML");
}

void LEXOR_FreeBufferXML(char* buffer)
{
    record("LEXOR_FreeBufferXML|" + text(buffer), "LEXOR_FreeBufferXML");
    delete[] buffer;
}

} // extern "C"
