// The library's resident memory, with the MMI server in another process (the
// fake server program) so that its threads and buffers are not counted:
//
//     qvz_bench_memory
//
// Prints one line "memory NAME VALUE goal GOAL" per figure:
//   per_application       resident memory per connected application, 16
//                         connected and idle after one request and answer
//                         each, beyond each receive thread's stack;
//   per_application_256   resident memory per connected application, 256
//                         connected and idle, thread stacks included;
//   idle_cpu_256          processor time of the process while those 256
//                         stay idle for 10 s, in % of one core;
//   retained_after_1mb    resident memory per application as
//                         per_application counts it, after one 1 MB answer
//                         to each of the first 16;
//   growth_100k           resident memory after 100,000 requests on a fixed
//                         set of applications and windows less after 1,000.
#include "BenchLibrary.h"
#include "FakeMmiServerProcess.h"
#include "Platform.h"

#include "QVZIZUdad.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

const int kApplications = 16;
const int kManyApplications = 256;
const std::chrono::seconds kIdleTime{10};
const int kWindows = 4;
const int kFixedApplications = 4;

struct Resident
{
    long total = 0;   // bytes
    long stacks = 0;  // bytes of it in mappings of a thread stack's size
};

std::size_t defaultStackSize()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

// Read from /proc/self/smaps: each mapping's size and resident kilobytes.
Resident resident()
{
    static const std::size_t stackSize = defaultStackSize();
    Resident r;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    unsigned long size = 0;
    while (std::getline(smaps, line))
    {
        std::istringstream words(line);
        std::string key;
        long kb = 0;
        words >> key >> kb;
        if (key == "Size:")
            size = static_cast<unsigned long>(kb) * 1024;
        else if (key == "Rss:")
        {
            r.total += kb * 1024;
            if (size == stackSize)
                r.stacks += kb * 1024;
        }
    }
    return r;
}

std::string app(int n)
{
    return "MemApp" + std::to_string(n);
}

void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void print(const char* name, double value, const char* unit, const char* goal, bool met)
{
    std::printf("memory %s %.1f %s goal %s%s\n", name, value, unit, goal, met ? "" : " MISSED");
}

void print(const char* name, double kb, const char* goal, bool met)
{
    print(name, kb, "KB", goal, met);
}

bool request(int application, int window)
{
    return ClientShowWindow(app(application).c_str(), true, window) == 0;
}

// Every application from `first` up to `end` has made one request.
bool requestEach(int first, int end, int window)
{
    for (int a = first; a < end; ++a)
        if (!request(a, window))
        {
            std::fprintf(stderr, "request of %s failed\n", app(a).c_str());
            return false;
        }
    return true;
}

// Processor time, user and system, of the whole process.
std::chrono::microseconds processorTime()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto of = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

// 256 connections and the fake server's as many need more files than the
// usual soft limit of 1024 leaves room for: the soft limit is raised to the
// hard one (before the server starts, so that it inherits it).
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main()
{
    raiseOpenFileLimit();
    qvztest::FakeMmiServerProcess server;
    qvzbench::attachLibrary(server.port(), QVZ_BENCH_LEXOR,
                            "MaxConnections=" + std::to_string(kManyApplications) + "\n");
    if (Connect() != 0)
    {
        std::fprintf(stderr, "Connect failed\n");
        return 1;
    }
    std::printf("cores seen: %d\nlibrary logger: %s; Traces.TRACE: Off\n", qvz::platform::usableCores(),
                qvzbench::loggerLevel().c_str());

    // The library's own start (logger, settings, manager) is not counted.
    const Resident before = resident();
    if (!requestEach(0, kApplications, 1))
        return 1;
    settle();
    const Resident idle = resident();
    const double perApp = static_cast<double>((idle.total - before.total) - (idle.stacks - before.stacks)) /
                          kApplications / 1024.0;
    std::printf("resident: before %ld KB, 16 connected %ld KB (thread stacks %ld KB of it)\n", before.total / 1024,
                idle.total / 1024, (idle.stacks - before.stacks) / 1024);
    print("per_application", perApp, "256", perApp <= 256);

    if (!requestEach(kApplications, kManyApplications, 1))
        return 1;
    settle();
    const Resident many = resident();
    const double perAppMany = static_cast<double>(many.total - before.total) / kManyApplications / 1024.0;
    std::printf("resident: 256 connected %ld KB (thread stacks %ld KB of it)\n", many.total / 1024,
                (many.stacks - before.stacks) / 1024);
    print("per_application_256", perAppMany, "64", perAppMany <= 64);
    const auto idleStart = std::chrono::steady_clock::now();
    const std::chrono::microseconds idleCpuStart = processorTime();
    std::this_thread::sleep_for(kIdleTime);
    const double idleCpu =
        100.0 * static_cast<double>((processorTime() - idleCpuStart).count()) /
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - idleStart).count());
    print("idle_cpu_256", idleCpu, "%", "0.5", idleCpu <= 0.5);

    const std::string pad(1000000, 'x');
    for (int a = 0; a < kApplications; ++a)
    {
        const std::string answer = "ACK|{\"method\": {\"name\": \"SHOWWINDOW\",\"appId\": \"" + app(a) +
                                   "\",\"WndId\": \"2\",\"Pad\": \"" + pad + "\"}}";
        if (server.command("answer SHOWWINDOW " + answer) != "OK" || !request(a, 2))
        {
            std::fprintf(stderr, "the 1 MB answer to %s failed\n", app(a).c_str());
            return 1;
        }
    }
    server.command("reset-answers");
    settle();
    // What each of the 16 holds when idle, and what its answer left.
    const Resident large = resident();
    const double retained =
        perApp + static_cast<double>((large.total - many.total) - (large.stacks - many.stacks)) / kApplications / 1024.0;
    print("retained_after_1mb", retained, "1638", retained <= 1638);

    long done = 0;
    const auto run = [&done](long until) {
        for (; done < until; ++done)
            if (!request(static_cast<int>(done % kFixedApplications), static_cast<int>(done / kFixedApplications % kWindows) + 1))
                return false;
        return true;
    };
    if (!run(1000))
        return 1;
    settle();
    const Resident after1k = resident();
    if (!run(100000))
        return 1;
    settle();
    const Resident after100k = resident();
    const double growth = static_cast<double>(after100k.total - after1k.total) / 1024.0;
    std::printf("resident: after 1,000 requests %ld KB, after 100,000 %ld KB\n", after1k.total / 1024,
                after100k.total / 1024);
    print("growth_100k", growth, "1024", growth <= 1024);

    Disconnect();
    qvzbench::detachLibrary();
    return 0;
}
