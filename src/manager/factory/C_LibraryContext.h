// The library's process-wide objects and the one order they live in. The
// attach step makes them in the order each needs the ones before it: the
// module paths (where the settings lie), the logger, the message trace, then
// the manager, for whose WebSocket back end the factory makes the client
// first. The translation wrapper is made on its first use, by the back end.
// The detach step takes them down in the reverse order: manager, wrapper,
// client, trace, logger, paths.
//
// Each lives in storage that the C++ run-time never destroys
// (qvz::platform::lastingInstance; the manager and the wrapper on the heap),
// so that at exit nothing a host thread still inside a call uses is destroyed
// under it. The detach step destroys them: at exit only when no call is left
// inside (otherwise it closes the logger and leaves the rest to the end of
// the process); at an unload by dlclose all of them, but for a manager or a
// wrapper that a call is still inside.
#ifndef C_LIBRARYCONTEXT_H
#define C_LIBRARYCONTEXT_H

class C_LibraryContext
{
public:
    // At the library's load, from the module that contains `module`.
    static void attach(const void* module);
    // At its unload or at exit, once, after the exported calls were closed
    // to new callers.
    static void detach();

    C_LibraryContext() = delete;
};

#endif
