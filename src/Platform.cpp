#include "Platform.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace qvz {
namespace platform {

std::string moduleFileName(const void* address)
{
    if (address == nullptr)
        address = reinterpret_cast<const void*>(&moduleFileName);
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    // The loader names the main program "" and a library found through a
    // relative search path by a relative name.
    if (info.dli_fname[0] == '\0')
        return executableFileName();
    if (info.dli_fname[0] != '/')
    {
        char resolved[PATH_MAX];
        if (realpath(info.dli_fname, resolved) != nullptr)
            return std::string(resolved);
    }
    return std::string(info.dli_fname);
}

std::string executableFileName()
{
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

unsigned long processId()
{
    return static_cast<unsigned long>(getpid());
}

void debugOutput(const std::string& text)
{
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace platform
} // namespace qvz

#ifdef QVZ_ENTRY_POINT
// Process attach and detach. The detach step must run before any static of
// the library is destroyed: at exit glibc runs the atexit handlers (and so the
// destructors of the function-local statics) before the ELF destructors. The
// handler registered right after attach runs first; the ELF destructor runs
// the step only if it has not run yet (a library unloaded by dlclose).
//
// The handler is registered with this module's own handle, so that a dlclose
// that unloads the library runs it (with the library's statics) instead of
// leaving it for exit() to call into unmapped code; a plain atexit() may be
// bound to the caller of the C library (sanitizer run-times intercept it).
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* module);
extern "C" void* __dso_handle __attribute__((visibility("hidden")));

namespace {

std::atomic<bool> g_detached{false};

void runDetachOnce(void*)
{
    if (!g_detached.exchange(true))
        qvzProcessDetach();
}

__attribute__((constructor)) void qvzModuleConstructor()
{
    qvzProcessAttach(reinterpret_cast<const void*>(&qvzModuleConstructor));
    __cxa_atexit(runDetachOnce, nullptr, &__dso_handle);
}

__attribute__((destructor)) void qvzModuleDestructor()
{
    runDetachOnce(nullptr);
}

} // namespace
#endif
