// One full network snapshot of this machine (time and processes started), and 50 concurrent callers
// of the snapshot gate (readings started).
#include "networks/CommandSource.h"
#include "networks/Snapshot.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// The Linux source with every process it starts counted on the way to the process runner.
struct CountingSource {
    // Atomic, so the count stays right even if programs are started from several threads. It also
    // makes the struct impossible to copy, which the captured `this` below relies on.
    std::atomic<int> runs{0};
    Networks::LinuxCommandSource source{
        [this](const std::string &path, const std::vector<std::string> &args, std::optional<double> timeout) {
            ++runs;
            return Proc::run(path, args, timeout);
        }};
};

void BM_FullSnapshot(benchmark::State &state) {
    CountingSource counting;
    // The source is set for the whole process and points into a local object, so it has to be
    // taken out again before this function returns.
    Networks::setCommandSourceForTesting(&counting.source);
    int64_t readings = 0;
    std::size_t networks = 0;
    for (auto _ : state) {
        Networks::NetworkSnapshot snap = Networks::snapshot();
        networks = snap.networks.size();
        ++readings;
    }
    Networks::setCommandSourceForTesting(nullptr);
    // An average over the iterations: 60 runs in 5 readings give 12. The max keeps the divisor
    // from being zero.
    state.counters["processes_per_snapshot"] = benchmark::Counter(
        static_cast<double>(counting.runs.load()) / static_cast<double>(std::max<int64_t>(readings, 1)));
    state.counters["networks"] = static_cast<double>(networks);
}
BENCHMARK(BM_FullSnapshot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(11)
    ->ReportAggregatesOnly(true);

void BM_FiftyConcurrentJoiners(benchmark::State &state) {
    constexpr std::size_t kCallers = 50;
    int64_t readings = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        // A new gate for each round, so no caller or reading of an earlier round is counted in
        // this one.
        Networks::SnapshotGate gate;
        std::atomic<int> started{0};
        // Runs inside gate.run and captures the gate and the counter by reference; both outlive it
        // because the threads are joined within the round. `started` counts how often the gate
        // really runs a reading.
        auto body = [&] {
            ++started;
            // Keep the reading open until every caller has joined it (bounded).
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // If the first reading ended early, late threads would find none to join and start
            // another. The deadline keeps a missing caller from hanging the benchmark.
            while (gate.callers() < kCallers && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            Networks::NetworkSnapshot snap;
            snap.loaded = true;
            return snap;
        };
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < kCallers; ++i)
            threads.emplace_back([&] { benchmark::DoNotOptimize(gate.run(body)); });
        for (auto &thread : threads)
            thread.join();
        readings += started.load();
        ++rounds;
    }
    // 1 means all 50 callers shared a single reading; 50 would mean that none did.
    state.counters["readings_per_50_callers"] =
        benchmark::Counter(static_cast<double>(readings) / static_cast<double>(std::max<int64_t>(rounds, 1)));
}
BENCHMARK(BM_FiftyConcurrentJoiners)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
