// The library's process attach and detach; compiled into the shared library
// only.
#include "Platform.h"

#include <atomic>

// The detach step must run before any static of the library is destroyed, and
// must know whether the process is exiting (host threads may still run inside
// the library and the plug-in libraries, which must then stay loaded) or a
// dlclose unloads the library (nothing of ours may stay behind).
//
// How glibc orders the steps (checked with and without the sanitizer
// run-times):
// - dlopen, then exit: the atexit handlers and static destructors run, newest
//   first, log4cxx's and POCO's among ours; the ELF destructors run last, from
//   _dl_fini.
// - dlclose that unloads the library: the ELF destructor runs first; the
//   handlers registered with this module's handle run after it, from
//   __cxa_finalize.
// - library loaded with the program: attach runs before main, before the C
//   library registers _dl_fini, so at exit the ELF destructor runs before the
//   handler of attach, and the handlers registered after main run before both.
//
// So at exit the detach step runs from the newest of two registrations of the
// same handler: one right after attach, one at the first exported call, later
// than the statics of log4cxx and POCO that calls use (made at attach, with
// the logger). Until it returns, nothing of theirs is destroyed: it refuses
// new calls, ends the waits, lets the calls in flight leave, and destroys the
// library's objects, or, when calls are left, closes the logger to them and
// leaves the rest to the process. A handler that finds the library detached
// is a dlclose's, or the older one of exit.
//
// Every handler is registered with this module's own handle, so that a
// dlclose that unloads the library runs it instead of leaving it for exit()
// to call into unmapped code; a plain atexit() may be bound to the caller of
// the C library (sanitizer run-times intercept it).
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* module);
extern "C" void* __dso_handle __attribute__((visibility("hidden")));

namespace {

std::atomic<bool> exitWatched{false};

void detachOnce()
{
    if (qvz::platform::beginDetach())
        qvzProcessDetach();
}

void detachAtExit(void*)
{
    if (qvz::platform::detachBegun())
        return;
    qvz::platform::setProcessExiting();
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
        __cxa_atexit(detachAtExit, nullptr, &__dso_handle);
}
