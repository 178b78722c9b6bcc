/*
 * Wraps system queries whose failures come back as an empty string, 0 or false instead of an
 * exception, and holds the counters that the library's shutdown relies on. The header's inline
 * functions raise and lower callCount around calls and set detachFlag, while awaitCallsEnded
 * watches the count fall. The flag has to be set before that wait, or new calls could keep the
 * count above 0.
 */
#include "Platform.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qvz {
namespace platform {

std::string moduleFileName(const void* address)
{
    // This function's own address lies in the module that holds this code.
    if (address == nullptr)
        address = reinterpret_cast<const void*>(&moduleFileName);
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    // The loader names the main program "" and a library found through a
    // relative search path by a relative name.
    if (info.dli_fname[0] == '\0')
        return executableFileName();
    // The relative name is resolved against the current folder as it is now; if that fails, it is
    // returned unchanged.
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
    // readlink writes no terminating zero, so the length must come from its result.
    return std::string(buffer, static_cast<size_t>(n));
}

unsigned long processId()
{
    return static_cast<unsigned long>(getpid());
}

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // A process confined to 2 of 16 cores gets 2. The fallback counts the machine's cores, and may
    // itself report 0, hence the minimum of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

unsigned long long openFileLimit()
{
    rlimit limit{};
    // Callers must read 0 as "no known limit", not as "no files allowed".
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return static_cast<unsigned long long>(limit.rlim_cur);
}

void releaseFreeMemory()
{
    malloc_trim(0);
}

bool fileIdentity(const std::string& path, FileIdentity& identity)
{
    struct stat status;
    // stat follows links, so a link and its target share one identity. On failure the caller's
    // identity keeps its old values.
    if (::stat(path.c_str(), &status) != 0)
        return false;
    identity.device = static_cast<unsigned long long>(status.st_dev);
    identity.inode = static_cast<unsigned long long>(status.st_ino);
    return true;
}

void debugOutput(const std::string& text)
{
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

std::string secureEnvironment(const char* name)
{
    const char* value = secure_getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

namespace {
std::atomic<bool> exiting{false};
} // namespace

std::atomic<int> callCount{0};
std::atomic<bool> detachFlag{false};

bool processExiting()
{
    return exiting.load();
}

void setProcessExiting()
{
    exiting.store(true);
}

bool awaitCallsEnded(std::chrono::milliseconds bound)
{
    // Polled: a notification on every call's end would cost every call.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The count is looked at before the deadline: with a bound of 0, an idle library gives true
    // and one call inside gives false, both without sleeping.
    while (callCount.load() != 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace platform
} // namespace qvz
