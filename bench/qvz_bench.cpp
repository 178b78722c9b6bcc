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
// shares.
#include "BenchClients.h"
#include "BenchDocuments.h"
#include "BenchLibrary.h"
#include "BenchServer.h"

#include "C_JsonToXmlConverter.h"
#include "C_ManagerRegistry.h"
#include "C_RequestCatalogue.h"
#include "C_XmlToJsonParser.h"
#include "I_CommunicationMngr.h"
#include "Platform.h"
#include "QVZIZUdad.h"

#include <Poco/JSON/Parser.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/SAXParser.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qvzbench;

const char* const kApp = "BenchApp";
const int kWindow = 1;
// Events that nobody reads are cleared this often.
const int kClearEvery = 1000;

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
};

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

// One path of a row: `run` makes `count` steps and tells whether all went
// well; `tidy`, when set, runs after each batch outside the timing.
struct Path
{
    std::string name;
    std::function<bool(std::size_t count)> run;
    std::function<void()> tidy;
};

// A run of steps that never fail.
template <class Step>
std::function<bool(std::size_t)> steps(Step step)
{
    return [step](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            step();
        return true;
    };
}

enum class Clock
{
    Wall,      // the rows that talk over WebSocket run on several threads
    ThreadCpu  // the rows that compute on the benchmark's thread alone
};

double nowNs(Clock clock)
{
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

void rawSax(const std::string& xml)
{
    EmptyHandler handler;
    Poco::XML::SAXParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    parser.setContentHandler(&handler);
    parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                       static_cast<Poco::XML::LexicalHandler*>(&handler));
    parser.parseString(xml);
}

const std::vector<std::size_t> kScreenSizes{1000, 100000, 1000000, 10000000};

void registerAll()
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
                   {"raw/json_parse", steps([] {
                        Poco::JSON::Parser parser;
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
}

// Keeps the median over the repetitions of every path's time per step, in
// nanoseconds.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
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
};

void printRatios(const std::map<std::string, double>& medians)
{
    std::vector<Ratio> ratios{
        {"request_ack", "lib/request_ack", "raw/request_queued", 1.25},
        {"request_ack_same_thread", "lib/request_ack", "raw/request_same_thread", 0},
        {"request_vs_beast", "lib/request_ack", "raw/request_beast", 1.5},
        {"request_vs_tcp", "lib/request_ack", "raw/request_tcp", 0},
        {"user_action", "lib/user_action", "raw/user_action_queued", 1.25},
        {"xml_to_json_1k", "lib/xml_to_json/1000", "raw/sax/1000", 1.3},
        {"xml_to_json_100k", "lib/xml_to_json/100000", "raw/sax/100000", 1.3},
        {"xml_to_json_1m", "lib/xml_to_json/1000000", "raw/sax/1000000", 1.3},
        {"xml_to_json_10m", "lib/xml_to_json/10000000", "raw/sax/10000000", 1.3},
        {"json_to_xml", "lib/json_to_xml", "raw/json_parse", 2},
        {"build_screen_1m", "lib/build_screen_1m", "raw/build_screen_1m", 0},
        {"export_overhead", "lib/export_is_connected", "raw/direct_is_connected", 1.5},
    };
    std::map<std::string, double> values;
    std::printf("\n");
    for (const Ratio& ratio : ratios)
    {
        const auto library = medians.find(ratio.library);
        const auto baseline = medians.find(ratio.baseline);
        if (library == medians.end() || baseline == medians.end() || baseline->second <= 0)
        {
            std::printf("ratio %s n/a goal %s\n", ratio.name, ratio.goal > 0 ? std::to_string(ratio.goal).c_str() : "report");
            continue;
        }
        const double value = library->second / baseline->second;
        values[ratio.name] = value;
        if (ratio.goal > 0)
            std::printf("ratio %s %.3f goal %.2f%s\n", ratio.name, value, ratio.goal, value <= ratio.goal ? "" : " MISSED");
        else
            std::printf("ratio %s %.3f goal report\n", ratio.name, value);
    }
    if (values.count("xml_to_json_1k") && values.count("xml_to_json_10m"))
    {
        const double growth = values["xml_to_json_10m"] / values["xml_to_json_1k"];
        std::printf("ratio xml_to_json_growth %.3f goal 1.10%s\n", growth, growth <= 1.1 ? "" : " MISSED");
    }
    std::printf("\nmedians (ns per step; wall clock for the request, user action and build screen rows,\n"
                "CPU time of the benchmark thread for the others):\n");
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
    storage.assign(argv, argv + argc);
    for (const auto& [flag, value] : defaults)
    {
        bool given = false;
        for (int i = 1; i < argc; ++i)
            given = given || std::strncmp(argv[i], flag.c_str(), flag.size()) == 0;
        if (!given)
            storage.push_back(value);
    }
    std::vector<char*> args;
    for (std::string& arg : storage)
        args.push_back(&arg[0]);
    args.push_back(nullptr);
    return args;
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
    std::vector<std::string> storage;
    std::vector<char*> args = withDefaults(argc, argv, storage);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());

    World state;
    world = &state;
    state.server = std::make_unique<BenchServer>();
    attachLibrary(state.server->port(), QVZ_BENCH_LEXOR);
    if (Connect() != 0 || ClientShowWindow(kApp, true, kWindow) != 0)
    {
        std::fprintf(stderr, "the library does not reach the benchmark server\n");
        return 1;
    }
    state.showWindow = C_RequestCatalogue::showWindow(kApp, kWindow, true);
    state.queued = std::make_unique<RawClient>(state.server->port(), "RawQueued", true);
    state.sameThread = std::make_unique<RawClient>(state.server->port(), "RawSameThread", false);
    state.beast = std::make_unique<BeastClient>(state.server->port(), "RawBeast");
    const std::string ack = BenchServer::answerTo(state.showWindow);
    state.tcp = std::make_unique<TcpPingPong>(state.showWindow.size(), ack.size());
    for (std::size_t size : kScreenSizes)
        state.screens[size] = screen(size);
    state.itemInfo100k = itemInfo(100000);
    state.screen1m = screen(1000000);
    state.server->capture("BUILDSCREEN");
    if (ClientBuildScreen(kApp, state.screen1m.c_str(), kWindow) != 0)
        std::fprintf(stderr, "ClientBuildScreen failed: build_screen_1m has no value\n");
    state.buildScreenText = state.server->captured();

    std::printf("cores seen: %d\n", qvz::platform::usableCores());
    std::printf("library logger: %s; Traces.TRACE: Off\n", loggerLevel().c_str());
    std::printf("allocator: %s\n", allocatorKept ? "keeps freed memory (no trimming, mmap only beyond 32 MB)"
                                                   : "default (mallopt refused)");
    std::printf("request: %zu bytes, ACK: %zu bytes; 1 MB screen as JSON: %zu bytes\n", state.showWindow.size(),
                ack.size(), state.buildScreenText.size());
    std::fflush(stdout);

    registerAll();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.medians);

    state.tcp.reset();
    state.beast.reset();
    state.sameThread.reset();
    state.queued.reset();
    Disconnect();
    detachLibrary();
    state.server.reset();
    benchmark::Shutdown();
    return 0;
}
