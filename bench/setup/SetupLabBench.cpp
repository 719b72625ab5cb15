// Apply and rollback against the lab's real computer (bench/setup/setup_lab.sh runs this inside the
// controller namespace): time per operation and SSH connections made, median of 3.
#include "platform/Files.h"
#include "setup/SetupEngine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {

constexpr double kPollInterval = 0.5;

// Parsed once, on the first call, from the file named by LAB_ENV. Lines split at the first '=', so
// "A=b=c" gives "b=c" under "A", and lines without one are skipped. The map stays empty when the
// variable is unset, which main uses to stop early.
std::map<std::string, std::string> &lab() {
    static std::map<std::string, std::string> values = [] {
        std::map<std::string, std::string> v;
        if (const char *path = std::getenv("LAB_ENV")) {
            std::ifstream in(path);
            for (std::string line; std::getline(in, line);)
                if (auto eq = line.find('='); eq != std::string::npos)
                    v[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return v;
    }();
    return values;
}

// SSH connections so far: the counting client appends one line per run.
long connections() {
    // main has already checked that the variable is set; a null pointer must not reach the stream.
    std::ifstream in(std::getenv("SSH_COUNT_FILE"));
    long n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

std::unique_ptr<SetupEngine> engine() {
    auto &l = lab();
    // The helper may be up to 4 MiB (1 << 22), and one that cannot be read becomes an empty
    // script. The key is handed over as it was read, without such a default.
    auto script = Files::readRegular(std::getenv("LAB_HELPER"), 1 << 22, Files::Links::Follow).value_or("");
    auto key = Files::readRegular(l["LAB_SSH_DIR"] + "/id_ed25519.pub", 4096, Files::Links::Follow);
    auto e = SetupEngine::create(l["LAB_USER_NP"], l["LAB_REMOTE_IP"], l["LAB_CTL_IP"], "", 180,
                                 "1.1.1.1 9.9.9.9", script, key);
    e->pollInterval = kPollInterval;
    return e;
}

// As the front end does it: an inspection, then the operation.
bool perform(bool rollback) {
    auto e = engine();
    // Any result other than PreflightInfo ends the attempt before the computer is changed.
    if (!std::holds_alternative<PreflightInfo>(e->preflight()))
        return false;
    // Both operations return an error only on failure, so an empty result is success. The progress
    // callbacks do nothing.
    auto error = rollback ? e->rollback([](int, bool) {}) : e->apply([](int, bool) {});
    if (error)
        std::fprintf(stderr, "%s\n", error->message.text().c_str());
    return !error;
}

// Times only the requested operation. Its opposite runs with the clock paused: an apply before
// each rollback, so there is something to undo, and a rollback after each apply, so the next one
// starts from the same state.
void run(benchmark::State &state, bool rollback) {
    long made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (rollback && !perform(false))
            state.SkipWithError("apply before the rollback failed");
        // Taken after the preparing apply, whose connections must not count.
        long before = connections();
        state.ResumeTiming();
        if (!perform(rollback))
            state.SkipWithError("operation failed");
        state.PauseTiming();
        // Read before the clean-up rollback adds its own: 12 lines before and 19 now give 7. The
        // inspection's connections are included.
        made = connections() - before;
        if (!rollback && !perform(true))
            state.SkipWithError("rollback after the apply failed");
        state.ResumeTiming();
    }
    state.counters["ssh_connections"] = static_cast<double>(made);
    state.counters["poll_interval_s"] = kPollInterval;
}

void BM_SetupApply(benchmark::State &state) {
    run(state, false);
}
void BM_SetupRollback(benchmark::State &state) {
    run(state, true);
}

// Each repetition is a single operation, so the median is over three of them. Real time is used
// because waiting for the other computer costs this process hardly any CPU.
BENCHMARK(BM_SetupApply)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SetupRollback)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    // Outside the lab this prints a note and returns 0, so it does not count as a failure.
    if (lab().empty() || !std::getenv("LAB_HELPER") || !std::getenv("SSH_COUNT_FILE")) {
        std::puts("setup_lab_runner: runs inside the remote-computer lab (bench/setup/setup_lab.sh)");
        return 0;
    }
    // Has to come before the benchmarks, which make their engines while they run.
    if (const char *client = std::getenv("CV_SSH_BIN"))
        SSHExec::setSettings({.binary = client});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
