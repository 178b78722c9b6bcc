// The library's cost as ratios against baselines measured in the same run:
//
//     qvz_bench [Google Benchmark flags]
//
// Repetitions are interleaved at random and medians compared; the program
// ends with one line "ratio NAME VALUE goal GOAL" per ratio, then the
// absolute medians. The library runs with its logger OFF and Traces.TRACE
// Off, against a minimal server in this process that every WebSocket row
// shares.
#include "BenchClients.h"
#include "BenchDocuments.h"
#include "BenchLibrary.h"
#include "BenchServer.h"

#include "C_JsonToXmlConverter.h"
#include "C_RequestCatalogue.h"
#include "I_CommunicationMngr.h"
#include "Platform.h"
#include "QVZIZUdad.h"

#include <Poco/JSON/Parser.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/SAXParser.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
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

void libRequest(benchmark::State& state)
{
    for (auto _ : state)
        if (ClientShowWindow(kApp, true, kWindow) != 0)
        {
            state.SkipWithError("ClientShowWindow failed");
            break;
        }
}

void rawRequestQueued(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(world->queued->request(world->showWindow));
}

void rawRequestSameThread(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(world->sameThread->request(world->showWindow));
}

void beastRequest(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(world->beast->request(world->showWindow));
}

void tcpPingPong(benchmark::State& state)
{
    for (auto _ : state)
        world->tcp->exchange();
}

void libUserAction(benchmark::State& state)
{
    const std::string push = BenchServer::userAction(kApp, kWindow, "OK");
    char item[1024];
    int sinceClear = 0;
    for (auto _ : state)
    {
        world->server->push(kApp, push);
        if (ServerWaitForUserAction(kApp, item, kWindow) != 0)
        {
            state.SkipWithError("ServerWaitForUserAction failed");
            break;
        }
        if (++sinceClear == kClearEvery)
        {
            state.PauseTiming();
            ServerClearEvents(kApp, kWindow);
            sinceClear = 0;
            state.ResumeTiming();
        }
    }
    ServerClearEvents(kApp, kWindow);
}

void rawUserAction(benchmark::State& state)
{
    const std::string push = BenchServer::userAction("RawQueued", kWindow, "OK");
    for (auto _ : state)
    {
        world->server->push("RawQueued", push);
        benchmark::DoNotOptimize(world->queued->next());
    }
}

void libXmlToJson(benchmark::State& state)
{
    const std::string& xml = world->screens.at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
    {
        std::string json;
        if (!I_CommunicationMngr::parseXmlDataWithSAX(xml, json))
        {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(json.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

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

void rawSax(benchmark::State& state)
{
    const std::string& xml = world->screens.at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void libJsonToXml(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string xml;
        {
            Poco::JSON::Parser parser(new C_JsonToXmlConverter(xml));
            parser.parse(world->itemInfo100k);
        }
        benchmark::DoNotOptimize(xml.data());
    }
}

void rawJsonParse(benchmark::State& state)
{
    for (auto _ : state)
    {
        Poco::JSON::Parser parser;
        benchmark::DoNotOptimize(parser.parse(world->itemInfo100k));
    }
}

void libBuildScreen(benchmark::State& state)
{
    for (auto _ : state)
        if (ClientBuildScreen(kApp, world->screen1m.c_str(), kWindow) != 0)
        {
            state.SkipWithError("ClientBuildScreen failed");
            break;
        }
}

void rawBuildScreen(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(world->queued->request(world->buildScreenText));
}

void libIsConnected(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(isConnected());
}

void directIsConnected(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(I_CommunicationMngr::createInstance()->isConnected());
}

const std::vector<std::size_t> kScreenSizes{1000, 100000, 1000000, 10000000};

// The rows that talk over WebSocket run on several threads and count wall
// clock time. The others compute on the benchmark's thread alone and count its
// CPU time, which the other work of a shared machine leaves alone.
void registerAll()
{
    benchmark::RegisterBenchmark("lib/request_ack", libRequest)->UseRealTime();
    benchmark::RegisterBenchmark("raw/request_queued", rawRequestQueued)->UseRealTime();
    benchmark::RegisterBenchmark("raw/request_same_thread", rawRequestSameThread)->UseRealTime();
    benchmark::RegisterBenchmark("raw/request_beast", beastRequest)->UseRealTime();
    benchmark::RegisterBenchmark("raw/request_tcp", tcpPingPong)->UseRealTime();
    benchmark::RegisterBenchmark("lib/user_action", libUserAction)->UseRealTime();
    benchmark::RegisterBenchmark("raw/user_action_queued", rawUserAction)->UseRealTime();
    for (std::size_t size : kScreenSizes)
    {
        benchmark::RegisterBenchmark("lib/xml_to_json", libXmlToJson)->Arg(static_cast<int64_t>(size));
        benchmark::RegisterBenchmark("raw/sax", rawSax)->Arg(static_cast<int64_t>(size));
    }
    benchmark::RegisterBenchmark("lib/json_to_xml", libJsonToXml);
    benchmark::RegisterBenchmark("raw/json_parse", rawJsonParse);
    benchmark::RegisterBenchmark("lib/build_screen_1m", libBuildScreen)->UseRealTime();
    benchmark::RegisterBenchmark("raw/build_screen_1m", rawBuildScreen)->UseRealTime();
    benchmark::RegisterBenchmark("lib/export_is_connected", libIsConnected);
    benchmark::RegisterBenchmark("raw/direct_is_connected", directIsConnected);
}

// Keeps the median of every benchmark, in nanoseconds per iteration: wall
// clock or CPU time, as the row counts it.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred)
                medians[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
                    (run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime()) * 1e9 /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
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
    std::printf("\nmedians (ns per iteration; wall clock for the request, user action and build screen rows,\n"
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
