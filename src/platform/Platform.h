// The few services the library takes from the operating system. The
// platform folder is the one place that talks to the system beyond POCO
// (C_LockFile, C_FolderChanges, C_SigPipeBlock and C_ReadableWait beside
// this file); only Platform.cpp talks to the system loader or reads /proc.
#ifndef QVZ_PLATFORM_H
#define QVZ_PLATFORM_H

#include <atomic>
#include <chrono>
#include <string>

namespace qvz {
namespace platform {

// Full file name of the loaded module that contains `address`; the module
// holding this code when `address` is null. Empty when the system cannot tell.
std::string moduleFileName(const void* address);

// Full file name of the host executable; empty when the system cannot tell.
std::string executableFileName();

unsigned long processId();

// The cores this process may run on (its CPU affinity), at least 1.
int usableCores();

// The number of files this process may have open (the soft limit of
// RLIMIT_NOFILE); 0 when the system sets no limit or cannot tell.
unsigned long long openFileLimit();

// Gives the allocator's free memory back to the system, where it can: a
// thread that handled a long message keeps nothing of what it needed.
void releaseFreeMemory();

// Which file or folder a path leads to: two paths name the same one when
// both fields are equal.
struct FileIdentity
{
    unsigned long long device = 0;
    unsigned long long inode = 0;

    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
// False when `path` leads nowhere (or the system cannot tell).
bool fileIdentity(const std::string& path, FileIdentity& identity);

// Where messages go that cannot reach the log (the log set-up itself).
void debugOutput(const std::string& text);

// The value of the environment variable `name`; empty when it is unset, and
// in a process that runs with privileges its user does not have (set-user-ID,
// set-group-ID, file capabilities), whose environment is not to be trusted.
std::string secureEnvironment(const char* name);

// True once the process has begun to exit (the detach step runs from exit,
// not from a dlclose that unloads the library). Host threads may then still
// be running inside plug-in libraries: those must stay loaded.
bool processExiting();
void setProcessExiting();

// The library's detach step, run once: at exit, or by a dlclose that unloads
// the library. From its beginning on, exported calls return their default at
// once. Inline, as every exported call reads it twice.
extern std::atomic<bool> detachFlag;
inline bool detachBegun()
{
    return detachFlag.load();
}
// True for the one caller that begins it.
inline bool beginDetach()
{
    return !detachFlag.exchange(true);
}

// Host threads inside an exported function now. At exit, whatever such a
// thread still uses (the manager, the logger, the plug-ins) must not be torn
// down under it: the process's end releases it.
// Inline, as every exported call counts itself in and out.
extern std::atomic<int> callCount;
inline int callsInProgress()
{
    return callCount.load();
}
inline void callBegins()
{
    callCount.fetch_add(1);
}
inline void callEnds()
{
    callCount.fetch_sub(1);
}
// Waits until no call is in progress, at most `bound`; true when none is.
bool awaitCallsEnded(std::chrono::milliseconds bound);

// Whether the process-wide objects may be destroyed now: not at exit while
// host threads are still inside exported calls (the process's end releases
// what they hold); always on a dlclose that unloads the library.
inline bool mayDestroyProcessObjects()
{
    return !processExiting() || callsInProgress() == 0;
}

// The storage of the library's single T. The C++ run-time never destroys
// it: at exit a host thread still inside a call never meets it destroyed,
// and the process's end releases it. Only the library context destroys it,
// at detach (destroyLastingInstance).
template <class T>
struct LastingStorage
{
    alignas(T) static inline unsigned char bytes[sizeof(T)];
    static inline std::atomic<T*> made{nullptr};
};

// The single T, made by `make`(storage) on the first call. Call it from one
// place per T: each lambda type makes an instance of its own.
template <class T, class Make>
T& lastingInstance(Make&& make)
{
    static T* const instance = LastingStorage<T>::made = make(static_cast<void*>(LastingStorage<T>::bytes));
    return *instance;
}

// Destroys the single T if it was made; once.
template <class T>
void destroyLastingInstance()
{
    if (T* object = LastingStorage<T>::made.exchange(nullptr))
        object->~T();
}

} // namespace platform
} // namespace qvz

// Process attach and detach of the library, run by the module's constructor
// and (at the latest) its destructor.
void qvzProcessAttach(const void* module);
void qvzProcessDetach();
// Called by every exported function before it logs: registers the detach
// step at exit once more, after the statics of log4cxx and POCO that calls
// use were made, so that it runs before they are destroyed (and, for a
// library loaded with the program, before its ELF destructor).
void qvzWatchProcessExit();

#endif
