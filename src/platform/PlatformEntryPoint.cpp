// The library's process attach and detach; compiled into the shared library
// only.
#include "Platform.h"

#include <atomic>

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
