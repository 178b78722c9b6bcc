// The library's cost as ratios against baselines measured in the same run:
//
//     qvz_bench [Google Benchmark flags]
//
// Each row's library path and baselines take turns within every iteration
// of one benchmark, each timed on its own; repetitions are interleaved at
// random and the medians of each path's time per step compared. The program
// ends with one line "ratio NAME VALUE goal GOAL" per ratio, then the
// absolute medians. The library runs with its logger OFF and Traces.TRACE
// Off, against a minimal server in this process that every WebSocket row
// shares. The rows of WebSocket.Concurrency=Applications run in a second
// run of this program, started by the first once its own rows are done
// (the library reads its settings once per process); it hands its medians
// back through a pipe.
#include "BenchClients.h"
#include "BenchCrowd.h"
#include "BenchDocuments.h"
#include "BenchLibrary.h"
#include "BenchServer.h"

#include "C_JsonToXmlConverter.h"
#include "C_ManagerRegistry.h"
#include "C_RequestCatalogue.h"
#include "C_XmlToJsonParser.h"
#include "I_CommunicationMngr.h"
#include "C_SigPipeBlock.h"
#include "Platform.h"
#include "QVZIZUdad.h"

#include <Poco/JSON/Handler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/SAXParser.h>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qvzbench;

// The user_action row pushes to this name, so the library's connection has to be registered under
// it for the push to arrive.
const char* const kApp = "BenchApp";
const int kWindow = 1;
// Events that nobody reads are cleared this often.
const int kClearEvery = 1000;

// The throughput rows: N applications of the library on N host threads,
// against N raw clients on N threads; each thread makes this many requests
// per batch.
const std::vector<std::size_t> kCrowdSizes{1, 4, 16, 64};
const std::size_t kSerialCrowd = 16;
const std::size_t kRequestsPerThread = 20;
// The head-of-line row: application B's requests while application A waits
// for the server, which leaves A's requests unanswered.
const char* const kSilentApp = "BenchSilent";
const char* const kOtherApp = "BenchOther";
// Every application of the throughput rows and the others.
const std::string kWebSocketSettings = "MaxConnections=80\n";

std::string crowdApp(std::size_t i)
{
    return "BenchT" + std::to_string(i);
}

// The rows of the library's default mode, and those of
// WebSocket.Concurrency=Applications.
enum class Phase
{
    Serial,
    Applications
};

struct World
{
    std::unique_ptr<BenchServer> server;
    std::unique_ptr<RawClient> queued;
    std::unique_ptr<RawClient> sameThread;
    std::unique_ptr<BeastClient> beast;
    std::unique_ptr<TcpPingPong> tcp;
    std::string showWindow;
    std::string screen1m;
    std::string buildScreenText;
    std::map<std::size_t, std::string> screens;
    std::string itemInfo100k;
    std::unique_ptr<RawClient> sigPipe;
    // Raw clients with reader threads for the throughput rows.
    std::vector<std::unique_ptr<RawClient>> crowdClients;
    std::vector<std::string> crowdApps;
    std::vector<std::unique_ptr<Crowd>> crowds;
};

// Lets the steps reach the shared state without capturing it. It points to a local of main and is
// set before any row is registered.
World* world = nullptr;

// Receives every SAX call and does nothing.
class EmptyHandler : public Poco::XML::DefaultHandler, public Poco::XML::LexicalHandler
{
public:
    void startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void endDTD() override {}
    void startEntity(const Poco::XML::XMLString&) override {}
    void endEntity(const Poco::XML::XMLString&) override {}
    void startCDATA() override {}
    void endCDATA() override {}
    void comment(const Poco::XML::XMLChar[], int, int) override {}
};

// Builds nothing out of the JSON it is given.
class NullJsonHandler : public Poco::JSON::Handler
{
public:
    void reset() override {}
    void startObject() override {}
    void endObject() override {}
    void startArray() override {}
    void endArray() override {}
    void key(const std::string&) override {}
    void null() override {}
    void value(int) override {}
    void value(unsigned) override {}
    void value(Poco::Int64) override {}
    void value(Poco::UInt64) override {}
    void value(const std::string&) override {}
    void value(double) override {}
    void value(bool) override {}
};

// One path of a row: `run` makes `count` steps and tells whether all went
// well; `tidy` and `prepare`, when set, run after and before each batch
// outside the timing.
struct Path
{
    Path(std::string pathName, std::function<bool(std::size_t count)> steps, std::function<void()> after = {},
         std::function<void()> before = {})
        : name(std::move(pathName)), run(std::move(steps)), tidy(std::move(after)), prepare(std::move(before))
    {
    }

    std::string name;
    std::function<bool(std::size_t count)> run;
    std::function<void()> tidy;
    std::function<void()> prepare;
};

// A run of steps that never fail.
template <class Step>
std::function<bool(std::size_t)> steps(Step step)
{
    // The step is copied into the returned function, which may therefore outlive the caller's
    // lambda.
    return [step](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            step();
        return true;
    };
}

enum class Clock
{
    Wall,       // the rows that talk over WebSocket run on several threads
    ThreadCpu,  // the rows that compute on the benchmark's thread alone
    HostCpu     // the CPU of the whole process but the benchmark server's
};

double nowNs(Clock clock)
{
    if (clock == Clock::HostCpu)
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto ns = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e9 + t.tv_usec * 1e3; };
        return ns(usage.ru_utime) + ns(usage.ru_stime) - world->server->cpuNs();
    }
    if (clock == Clock::Wall)
        return static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The library's path and its baselines take turns within every iteration, in
// an order that rotates, each batch timed on its own: whatever else the
// machine does meets them all alike. Each path's time per step goes to the
// counter of its name.
void runByTurns(benchmark::State& state, const std::vector<Path>& paths, std::size_t batch, Clock clock)
{
    std::vector<double> spent(paths.size(), 0.0);
    std::size_t first = 0;
    for (auto _ : state)
    {
        for (std::size_t k = 0; k < paths.size(); ++k)
        {
            const std::size_t turn = (first + k) % paths.size();
            const Path& path = paths[turn];
            if (path.prepare)
                path.prepare();
            const double start = nowNs(clock);
            if (!path.run(batch))
            {
                state.SkipWithError((path.name + " failed").c_str());
                return;
            }
            spent[turn] += nowNs(clock) - start;
            if (path.tidy)
                path.tidy();
        }
        first = (first + 1) % paths.size();
    }
    const double steps = static_cast<double>(state.iterations()) * static_cast<double>(batch);
    for (std::size_t i = 0; i < paths.size(); ++i)
        state.counters[paths[i].name] = benchmark::Counter(spent[i] / steps);
}

// Only registers the row; it runs later, so the paths are moved into the stored function. Real
// time makes the library choose its iteration count by wall clock, independent of the clock that
// the counters use.
void registerGroup(const std::string& name, std::vector<Path> paths, std::size_t batch, Clock clock)
{
    benchmark::RegisterBenchmark(name.c_str(), [paths = std::move(paths), batch, clock](benchmark::State& state) {
        runByTurns(state, paths, batch, clock);
    })->UseRealTime();
}

bool libXmlToJson(const std::string& xml)
{
    std::string json;
    const bool converted = C_XmlToJsonParser::parseXmlDataWithSAX(xml, json);
    benchmark::DoNotOptimize(json.data());
    return converted;
}

// The parser and the handler are created anew for each document, so their set-up is part of the
// measured step.
void rawSax(const std::string& xml)
{
    EmptyHandler handler;
    Poco::XML::SAXParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    parser.setContentHandler(&handler);
    // The property is passed as an untyped pointer. The cast picks the LexicalHandler base first,
    // since the address of the whole object need not be the address of that base.
    parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                       static_cast<Poco::XML::LexicalHandler*>(&handler));
    parser.parseString(xml);
}

// These numbers become part of the path names, such as "lib/xml_to_json/1000", which printRatios
// looks up; a change here needs one there.
const std::vector<std::size_t> kScreenSizes{1000, 100000, 1000000, 10000000};

// N threads that make requests side by side: each on its application of
// the library, or on its raw client.
Crowd& libraryCrowd(std::size_t size)
{
    world->crowds.push_back(std::make_unique<Crowd>(
        size, [](std::size_t i) { return ClientShowWindow(world->crowdApps[i].c_str(), true, kWindow) == 0; }));
    return *world->crowds.back();
}

Crowd& rawCrowd(std::size_t size)
{
    world->crowds.push_back(std::make_unique<Crowd>(size, [](std::size_t i) {
        try
        {
            benchmark::DoNotOptimize(world->crowdClients[i]->request(world->showWindow));
            return true;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }));
    return *world->crowds.back();
}

// The time per request of N threads that make kRequestsPerThread each.
void registerThroughput(const std::string& name, std::size_t size)
{
    Crowd& library = libraryCrowd(size);
    Crowd& raw = rawCrowd(size);
    registerGroup(name,
                  {{"lib/" + name, [&library, size](std::size_t count) { return library.run(count / size); }, {}},
                   {"raw/" + name, [&raw, size](std::size_t count) { return raw.run(count / size); }, {}}},
                  size * kRequestsPerThread, Clock::Wall);
}

// SIGPIPE as a host thread leaves it: not blocked.
class SigPipeUnblocked
{
public:
    SigPipeUnblocked()
    {
        sigset_t sigPipe;
        sigemptyset(&sigPipe);
        sigaddset(&sigPipe, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &sigPipe, &saved);
    }
    ~SigPipeUnblocked() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }

private:
    sigset_t saved;
};

void registerApplications()
{
    for (std::size_t size : kCrowdSizes)
        registerThroughput("throughput_" + std::to_string(size), size);

    // A waits for an answer the server holds back while B's requests run;
    // the server then answers A, and A's call returns, outside the timing.
    // When A's wait has already timed out (B's requests having waited behind
    // it), the answer is dropped, so that it does not answer A's next wait.
    static std::future<int> silentWait;
    const auto otherRequests = [](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (ClientShowWindow(kOtherApp, true, kWindow) != 0)
                return false;
        return true;
    };
    registerGroup("head_of_line",
                  {{"lib/head_of_line", otherRequests,
                    [] {
                        const bool waiting =
                            silentWait.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
                        world->server->release(kSilentApp, waiting);
                        silentWait.get();
                    },
                    [] {
                        silentWait = std::async(std::launch::async,
                                                [] { return ClientShowWindow(kSilentApp, true, kWindow); });
                        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                        while (world->server->held(kSilentApp) == 0 && std::chrono::steady_clock::now() < bound)
                            std::this_thread::sleep_for(std::chrono::microseconds(50));
                    }},
                   {"lib/request_alone", otherRequests, {}}},
                  20, Clock::Wall);
}

void registerSerial()
{
    const auto request = [](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (ClientShowWindow(kApp, true, kWindow) != 0)
                return false;
        return true;
    };
    registerGroup("request",
                  {{"lib/request_ack", request, {}},
                   {"raw/request_queued", steps([] { benchmark::DoNotOptimize(world->queued->request(world->showWindow)); }), {}},
                   {"raw/request_same_thread",
                    steps([] { benchmark::DoNotOptimize(world->sameThread->request(world->showWindow)); }), {}},
                   {"raw/request_beast", steps([] { benchmark::DoNotOptimize(world->beast->request(world->showWindow)); }), {}},
                   {"raw/request_tcp", steps([] { world->tcp->exchange(); }), {}}},
                  1, Clock::Wall);

    // Each user action also queues an event that nobody reads.
    const auto userAction = [](std::size_t count) {
        static const std::string push = BenchServer::userAction(kApp, kWindow, "OK");
        char item[1024];
        for (std::size_t i = 0; i < count; ++i)
        {
            world->server->push(kApp, push);
            if (ServerWaitForUserAction(kApp, item, kWindow) != 0)
                return false;
        }
        return true;
    };
    const auto clearEvents = [] {
        static int sinceClear = 0;
        if (++sinceClear == kClearEvery)
        {
            ServerClearEvents(kApp, kWindow);
            sinceClear = 0;
        }
    };
    registerGroup("user_action",
                  {{"lib/user_action", userAction, clearEvents},
                   {"raw/user_action_queued", steps([] {
                        static const std::string push = BenchServer::userAction("RawQueued", kWindow, "OK");
                        world->server->push("RawQueued", push);
                        benchmark::DoNotOptimize(world->queued->next());
                    }), {}}},
                  1, Clock::Wall);

    for (std::size_t size : kScreenSizes)
    {
        const std::string& xml = world->screens.at(size);
        const std::string arg = "/" + std::to_string(size);
        registerGroup("xml_to_json" + arg,
                      {{"lib/xml_to_json" + arg,
                        [&xml](std::size_t count) {
                            for (std::size_t i = 0; i < count; ++i)
                                if (!libXmlToJson(xml))
                                    return false;
                            return true;
                        },
                        {}},
                       {"raw/sax" + arg, steps([&xml] { rawSax(xml); }), {}}},
                      size < 100000 ? 10 : 1, Clock::ThreadCpu);
    }

    registerGroup("json_to_xml",
                  {{"lib/json_to_xml", steps([] {
                        std::string xml;
                        {
                            Poco::JSON::Parser parser(new C_JsonToXmlConverter(xml));
                            parser.parse(world->itemInfo100k);
                        }
                        benchmark::DoNotOptimize(xml.data());
                    }), {}},
                   {"raw/json_parse_null", steps([] {
                        Poco::JSON::Parser parser(new NullJsonHandler);
                        benchmark::DoNotOptimize(parser.parse(world->itemInfo100k));
                    }), {}}},
                  1, Clock::ThreadCpu);

    registerGroup("build_screen_1m",
                  {{"lib/build_screen_1m",
                    [](std::size_t count) {
                        for (std::size_t i = 0; i < count; ++i)
                            if (ClientBuildScreen(kApp, world->screen1m.c_str(), kWindow) != 0)
                                return false;
                        return true;
                    },
                    {}},
                   {"raw/build_screen_1m", steps([] { benchmark::DoNotOptimize(world->queued->request(world->buildScreenText)); }), {}}},
                  1, Clock::Wall);

    registerGroup("export",
                  {{"lib/export_is_connected", steps([] { benchmark::DoNotOptimize(isConnected()); }), {}},
                   {"raw/direct_is_connected",
                    steps([] { benchmark::DoNotOptimize(I_CommunicationMngr::createInstance()->registry().isConnected()); }), {}}},
                  10000, Clock::ThreadCpu);

    registerThroughput("throughput_serial_16", kSerialCrowd);

    registerGroup("cpu_per_request",
                  {{"lib/cpu_request", request, {}},
                   {"raw/cpu_request_queued", steps([] { benchmark::DoNotOptimize(world->queued->request(world->showWindow)); }), {}}},
                  20, Clock::HostCpu);

    // A message the server neither answers nor parses.
    const auto send = [](bool guarded) {
        return [guarded](std::size_t count) {
            static const std::string text = "-";
            SigPipeUnblocked hostThread;
            for (std::size_t i = 0; i < count; ++i)
            {
                if (guarded)
                {
                    C_SigPipeBlock guard;
                    world->sigPipe->send(text);
                }
                else
                    world->sigPipe->send(text);
            }
            return true;
        };
    };
    registerGroup("sigpipe_guard", {{"lib/send_guarded", send(true), {}}, {"raw/send_unguarded", send(false), {}}},
                  100, Clock::ThreadCpu);
}

// Keeps the median over the repetitions of every path's time per step, in
// nanoseconds.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    // The medians exist only as aggregates over several repetitions. With a single repetition the
    // map stays empty and the ratios are printed as n/a.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The console output still comes from the base class; the loop below only collects.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred)
                for (const auto& [name, counter] : run.counters)
                    medians[name] = counter.value;
    }

    std::map<std::string, double> medians;
};

struct Ratio
{
    const char* name;
    std::string library;
    std::string baseline;
    double goal;  // 0: reported only
    // A throughput: the library's requests per second over the baseline's
    // (the medians being times per request), and the goal a floor, printed
    // ">=GOAL"; otherwise library over baseline, and the goal a ceiling.
    bool atLeast = false;
};

std::string goalText(const Ratio& ratio)
{
    if (ratio.goal <= 0)
        return "report";
    char text[32];
    std::snprintf(text, sizeof text, "%s%.2f", ratio.atLeast ? ">=" : "", ratio.goal);
    return text;
}

void printRatios(const std::map<std::string, double>& medians)
{
    std::vector<Ratio> ratios{
        {"request_ack", "lib/request_ack", "raw/request_queued", 1.1},
        {"request_ack_same_thread", "lib/request_ack", "raw/request_same_thread", 0},
        {"request_vs_beast", "lib/request_ack", "raw/request_beast", 1.3},
        {"request_vs_tcp", "lib/request_ack", "raw/request_tcp", 0},
        {"user_action", "lib/user_action", "raw/user_action_queued", 1.25},
        {"xml_to_json_1k", "lib/xml_to_json/1000", "raw/sax/1000", 1.3},
        {"xml_to_json_100k", "lib/xml_to_json/100000", "raw/sax/100000", 1.3},
        {"xml_to_json_1m", "lib/xml_to_json/1000000", "raw/sax/1000000", 1.3},
        {"xml_to_json_10m", "lib/xml_to_json/10000000", "raw/sax/10000000", 1.3},
        {"json_to_xml", "lib/json_to_xml", "raw/json_parse_null", 2},
        {"build_screen_1m", "lib/build_screen_1m", "raw/build_screen_1m", 0},
        {"export_overhead", "lib/export_is_connected", "raw/direct_is_connected", 1.5},
        {"throughput_1", "lib/throughput_1", "raw/throughput_1", 0, true},
        {"throughput_4", "lib/throughput_4", "raw/throughput_4", 0, true},
        {"throughput_16", "lib/throughput_16", "raw/throughput_16", 0.5, true},
        {"throughput_64", "lib/throughput_64", "raw/throughput_64", 0.5, true},
        {"throughput_serial_16", "lib/throughput_serial_16", "raw/throughput_serial_16", 0, true},
        {"head_of_line", "lib/head_of_line", "lib/request_alone", 1.5},
        {"cpu_per_request", "lib/cpu_request", "raw/cpu_request_queued", 1.3},
        {"sigpipe_guard", "lib/send_guarded", "raw/send_unguarded", 0},
    };
    std::map<std::string, double> values;
    std::printf("\n");
    for (const Ratio& ratio : ratios)
    {
        const auto library = medians.find(ratio.library);
        const auto baseline = medians.find(ratio.baseline);
        if (library == medians.end() || baseline == medians.end() || baseline->second <= 0 || library->second <= 0)
        {
            std::printf("ratio %s n/a goal %s\n", ratio.name, goalText(ratio).c_str());
            continue;
        }
        const double value =
            ratio.atLeast ? baseline->second / library->second : library->second / baseline->second;
        values[ratio.name] = value;
        const bool met = ratio.goal <= 0 || (ratio.atLeast ? value >= ratio.goal : value <= ratio.goal);
        std::printf("ratio %s %.3f goal %s%s\n", ratio.name, value, goalText(ratio).c_str(), met ? "" : " MISSED");
    }
    if (values.count("xml_to_json_1k") && values.count("xml_to_json_10m"))
    {
        const double growth = values["xml_to_json_10m"] / values["xml_to_json_1k"];
        std::printf("ratio xml_to_json_growth %.3f goal 1.10%s\n", growth, growth <= 1.1 ? "" : " MISSED");
    }
    std::printf("\nmedians (ns per step; wall clock for the request, user action, build screen, throughput and\n"
                "head-of-line rows, CPU time of the process but the benchmark server for cpu_per_request, CPU\n"
                "time of the benchmark thread for the others):\n");
    for (const auto& [name, ns] : medians)
        std::printf("  %-32s %14.1f\n", name.c_str(), ns);
}

// Google Benchmark's flags, with this program's defaults for repetitions,
// interleaving and time per repetition unless given.
std::vector<char*> withDefaults(int argc, char** argv, std::vector<std::string>& storage)
{
    const std::vector<std::pair<std::string, std::string>> defaults{
        {"--benchmark_repetitions", "--benchmark_repetitions=15"},
        {"--benchmark_enable_random_interleaving", "--benchmark_enable_random_interleaving=true"},
        {"--benchmark_min_time", "--benchmark_min_time=0.1"},
        {"--benchmark_report_aggregates_only", "--benchmark_report_aggregates_only=true"},
    };
    // Copies the arguments, so that defaults can be added and each text can be passed on as
    // writable characters.
    storage.assign(argv, argv + argc);
    for (const auto& [flag, value] : defaults)
    {
        bool given = false;
        // Compares only the flag's own length, so "--benchmark_repetitions=5" counts as given and
        // the default of 15 is not added.
        for (int i = 1; i < argc; ++i)
            given = given || std::strncmp(argv[i], flag.c_str(), flag.size()) == 0;
        if (!given)
            storage.push_back(value);
    }
    // The pointers are taken only after the last push_back, since growing the vector could move
    // the strings and leave earlier pointers dangling.
    std::vector<char*> args;
    for (std::string& arg : storage)
        args.push_back(&arg[0]);
    // An argument array ends with a null pointer, as main's own does; the caller must not count
    // it.
    args.push_back(nullptr);
    return args;
}

// This program's own flags, taken out of the command line.
struct Options
{
    Phase phase = Phase::Serial;
    int mediansFd = -1;  // where the second run writes its medians
};

Options takeOptions(int& argc, char** argv)
{
    Options options;
    const std::string phaseFlag = "--qvz_phase=applications";
    const std::string fdFlag = "--qvz_medians_fd=";
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == phaseFlag)
            options.phase = Phase::Applications;
        else if (arg.compare(0, fdFlag.size(), fdFlag) == 0)
            options.mediansFd = std::stoi(arg.substr(fdFlag.size()));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return options;
}

// Runs this program again with the same flags for the rows of
// WebSocket.Concurrency=Applications, and adds its medians to `medians`.
void runApplicationsPhase(int argc, char** argv, std::map<std::string, double>& medians)
{
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0)
    {
        std::fprintf(stderr, "no pipe: the Applications rows have no value\n");
        return;
    }
    std::vector<std::string> storage{argv[0], "--qvz_phase=applications", "--qvz_medians_fd=" + std::to_string(fds[1])};
    storage.insert(storage.end(), argv + 1, argv + argc);
    std::vector<char*> args;
    for (std::string& arg : storage)
        args.push_back(&arg[0]);
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        execv("/proc/self/exe", args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while (child > 0 && (n = read(fds[0], buffer, sizeof buffer)) != 0)
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    close(fds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "the run of the Applications rows failed\n");
    char name[256];
    double value = 0;
    for (const char* at = text.c_str(); std::sscanf(at, "%255s %lf", name, &value) == 2;)
    {
        medians[name] = value;
        at = std::strchr(at, '\n');
        if (at == nullptr)
            break;
        ++at;
    }
}

void writeMedians(int fd, const std::map<std::string, double>& medians)
{
    std::string text;
    for (const auto& [name, ns] : medians)
        text += name + " " + std::to_string(ns) + "\n";
    for (std::size_t done = 0; done < text.size();)
    {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    // Freed memory stays with the allocator for the next allocation: with the
    // rows interleaved at random, whether a large text lands on pages already
    // touched or on fresh ones the kernel must fault in would otherwise
    // depend on the row that ran before.
    const bool allocatorKept = mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024) == 1 &&
                               mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024) == 1;
    const Options options = takeOptions(argc, argv);
    const bool serial = options.phase == Phase::Serial;
    std::vector<std::string> storage;
    std::vector<char*> args = withDefaults(argc, argv, storage);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());

    World state;
    world = &state;
    state.server = std::make_unique<BenchServer>();
    state.server->silence(kSilentApp);
    // A wait for the silent server that still runs when the Applications
    // mode is not there ends within a second.
    if (serial)
        attachLibrary(state.server->port(), QVZ_BENCH_LEXOR, kWebSocketSettings);
    else
        attachLibrary(state.server->port(), QVZ_BENCH_LEXOR, kWebSocketSettings + "Concurrency=Applications\n", 1);
    if (Connect() != 0 || ClientShowWindow(kApp, true, kWindow) != 0)
    {
        std::fprintf(stderr, "the library does not reach the benchmark server\n");
        return 1;
    }
    state.showWindow = C_RequestCatalogue::showWindow(kApp, kWindow, true);
    const std::size_t crowdSize = serial ? kSerialCrowd : kCrowdSizes.back();
    for (std::size_t i = 0; i < crowdSize; ++i)
    {
        state.crowdApps.push_back(crowdApp(i));
        state.crowdClients.push_back(std::make_unique<RawClient>(state.server->port(), "Raw" + crowdApp(i), true));
        if (ClientShowWindow(state.crowdApps.back().c_str(), true, kWindow) != 0)
        {
            std::fprintf(stderr, "application %s does not reach the benchmark server\n", state.crowdApps.back().c_str());
            return 1;
        }
    }
    std::string ack = BenchServer::answerTo(state.showWindow);
    if (serial)
    {
        state.queued = std::make_unique<RawClient>(state.server->port(), "RawQueued", true);
        state.sameThread = std::make_unique<RawClient>(state.server->port(), "RawSameThread", false);
        state.beast = std::make_unique<BeastClient>(state.server->port(), "RawBeast");
        state.sigPipe = std::make_unique<RawClient>(state.server->port(), "RawSigPipe", true);
        state.tcp = std::make_unique<TcpPingPong>(state.showWindow.size(), ack.size());
        for (std::size_t size : kScreenSizes)
            state.screens[size] = screen(size);
        state.itemInfo100k = itemInfo(100000);
        state.screen1m = screen(1000000);
        state.server->capture("BUILDSCREEN");
        if (ClientBuildScreen(kApp, state.screen1m.c_str(), kWindow) != 0)
            std::fprintf(stderr, "ClientBuildScreen failed: build_screen_1m has no value\n");
        state.buildScreenText = state.server->captured();
    }

    std::printf("%s\n", serial ? "rows of the default mode (WebSocket.Concurrency not set)"
                                 : "rows of WebSocket.Concurrency=Applications");
    std::printf("cores seen: %d\n", qvz::platform::usableCores());
    std::printf("library logger: %s; Traces.TRACE: Off\n", loggerLevel().c_str());
    std::printf("allocator: %s\n", allocatorKept ? "keeps freed memory (no trimming, mmap only beyond 32 MB)"
                                                   : "default (mallopt refused)");
    if (serial)
        std::printf("request: %zu bytes, ACK: %zu bytes; 1 MB screen as JSON: %zu bytes\n", state.showWindow.size(),
                    ack.size(), state.buildScreenText.size());
    std::fflush(stdout);

    if (serial)
        registerSerial();
    else
        registerApplications();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    state.crowds.clear();
    state.crowdClients.clear();
    state.tcp.reset();
    state.sigPipe.reset();
    state.beast.reset();
    state.sameThread.reset();
    state.queued.reset();
    Disconnect();
    detachLibrary();
    state.server.reset();
    benchmark::Shutdown();
    if (serial)
    {
        runApplicationsPhase(argc, argv, reporter.medians);
        printRatios(reporter.medians);
    }
    else if (options.mediansFd >= 0)
        writeMedians(options.mediansFd, reporter.medians);
    return 0;
}
