// Process runner overhead, limiter throughput, text look-up speed, reading a wide JSON document and
// password masking.
#include "foundation/CommandLimiter.h"
#include "foundation/JsonDocument.h"
#include "foundation/Localization.h"
#include "foundation/Proc.h"
#include "foundation/Text.h"
#include "platform/Bundle.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace {

void BM_BarePosixSpawnTrue(benchmark::State &state) {
    char arg0[] = "/bin/true";
    char *argv[] = {arg0, nullptr};
    for (auto _ : state) {
        pid_t pid;
        posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
        int status;
        waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_BarePosixSpawnTrue)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_ProcRunTrue(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Proc::run("/bin/true", {}));
}
BENCHMARK(BM_ProcRunTrue)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// 200 runs of /bin/true from 16 threads through the limiter; reports the peak of concurrent children.
void BM_LimiterThroughput(benchmark::State &state) {
    for (auto _ : state) {
        CommandLimiter::shared().resetPeak();
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 16; ++t)
            threads.emplace_back([&] {
                while (next.fetch_add(1) < 200)
                    Proc::run("/bin/true", {});
            });
        for (auto &t : threads)
            t.join();
        state.counters["peak_children"] = CommandLimiter::shared().peak();
    }
    state.counters["runs_per_s"] =
        benchmark::Counter(200.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LimiterThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TextLookupRussian(benchmark::State &state) {
    std::filesystem::path bundle =
        std::filesystem::path(CORVANE_EXE).parent_path().parent_path().parent_path();
    Bundle::setMainBundlePathForTesting(bundle.string());
    LanguageStore::overrideResolved(ResolvedLanguage::ru);
    const char *keys[] = {"common.cancel", "app.language", "gateway.descOff", "network.stateConnected"};
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(LocalizationRuntime::string(keys[i++ & 3], "Default"));
    state.counters["lookups_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextLookupRussian);

// A list of `count` empty objects, the widest document per byte: what a damaged or hostile devices.json
// or known-users.json may hold below its size cap.
std::string emptyObjects(std::int64_t count) {
    std::string text = "[";
    for (std::int64_t i = 0; i < count; ++i)
        text += i ? ",{}" : "{}";
    return text + "]";
}

// Reading it with its nesting limit (a stored file's depth); its time should grow with the text, no faster.
void BM_JsonDocumentEmptyObjects(benchmark::State &state) {
    const std::string text = emptyObjects(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(JsonDocument::parse(text, 8));
    state.counters["objects"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_JsonDocumentEmptyObjects)->Arg(10'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

// The peer: the parser alone, without a nesting limit.
void BM_PlainJsonParseEmptyObjects(benchmark::State &state) {
    const std::string text = emptyObjects(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.counters["objects"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_PlainJsonParseEmptyObjects)->Arg(80'000)->Unit(benchmark::kMillisecond);

// Setup masks the password in every output of the computer (at most 4 MiB): the worst case is an output
// made of nothing but the password. Argument: the password's length.
void BM_MaskFourMiBOfPassword(benchmark::State &state) {
    const std::string password(static_cast<std::size_t>(state.range(0)), 'p');
    std::string output;
    while (output.size() + password.size() <= 4 * 1024 * 1024)
        output += password;
    for (auto _ : state)
        benchmark::DoNotOptimize(Text::replaceAll(output, password, "\u2022\u2022\u2022"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_MaskFourMiBOfPassword)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
