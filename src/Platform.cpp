#include "Platform.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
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
namespace {

std::atomic<bool> g_detached{false};

void runDetachOnce()
{
    if (!g_detached.exchange(true))
        qvzProcessDetach();
}

__attribute__((constructor)) void qvzModuleConstructor()
{
    qvzProcessAttach(reinterpret_cast<const void*>(&qvzModuleConstructor));
    std::atexit(runDetachOnce);
}

__attribute__((destructor)) void qvzModuleDestructor()
{
    runDetachOnce();
}

} // namespace
#endif
