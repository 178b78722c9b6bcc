// The library's process attach and detach; compiled into the shared library
// only.
#include "Platform.h"

#include <atomic>

// The detach step must run before any static of the library is destroyed, and
// must know whether the process is exiting (host threads may still run inside
// the plug-in libraries, which must then stay loaded) or a dlclose unloads the
// library (nothing of ours may stay behind).
//
// How glibc orders the steps (checked with and without the sanitizer
// run-times):
// - dlopen, then exit: the atexit handlers run, newest first, so the one
//   registered right after attach runs before the function-local statics made
//   during attach are destroyed; the ELF destructors run last, from _dl_fini.
// - dlclose that unloads the library: the ELF destructor runs first; the
//   handlers registered with this module's handle run after it, from
//   __cxa_finalize.
// - library loaded with the program: attach runs before main, before the C
//   library registers _dl_fini, so at exit the ELF destructor runs before the
//   handler of attach. That order cannot tell exit from dlclose; a handler
//   registered by the first exported call (made from main or later) runs
//   before _dl_fini and marks the exit.
//
// Every handler is registered with this module's own handle, so that a
// dlclose that unloads the library runs it instead of leaving it for exit()
// to call into unmapped code; a plain atexit() may be bound to the caller of
// the C library (sanitizer run-times intercept it).
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* module);
extern "C" void* __dso_handle __attribute__((visibility("hidden")));

namespace {

std::atomic<bool> detached{false};
std::atomic<bool> exitWatched{false};

void detachOnce()
{
    if (!detached.exchange(true))
        qvzProcessDetach();
}

// Run by exit(), or by a dlclose after the ELF destructor has detached: only
// a handler that runs before the detach step can be exit's, so only then is
// the flag set (static destructors after a dlclose read it too).
void noteProcessExit(void*)
{
    if (!detached.load())
        qvz::platform::setProcessExiting();
}

void detachAtExit(void* unused)
{
    noteProcessExit(unused);
    detachOnce();
}

__attribute__((constructor)) void qvzModuleConstructor()
{
    qvzProcessAttach(reinterpret_cast<const void*>(&qvzModuleConstructor));
    __cxa_atexit(detachAtExit, nullptr, &__dso_handle);
}

__attribute__((destructor)) void qvzModuleDestructor()
{
    detachOnce();
}

} // namespace

void qvzWatchProcessExit()
{
    if (!exitWatched.load(std::memory_order_relaxed) && !exitWatched.exchange(true))
        __cxa_atexit(noteProcessExit, nullptr, &__dso_handle);
}
