// Figures of the self-update's pure work: the SHA-256 of an image read in 256 KiB chunks (memory stays
// flat whatever the size), a signature check, the decoding and choice of a full feed page, and the
// refusal of a hostile feed of 8 MiB of "[" (the process's peak memory is reported beside it).
#include "updater/Checksums.h"
#include "updater/Ed25519.h"
#include "updater/FileHash.h"
#include "updater/ReleaseFeed.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A temporary file of `bytes` bytes, removed with the object.
struct ImageFile {
    explicit ImageFile(std::size_t bytes) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "cv-upd-bench-XXXXXX").string();
        int fd = ::mkstemp(tmpl.data());
        path = tmpl;
        std::string chunk(1 << 20, 'c');
        for (std::size_t done = 0; done < bytes; done += chunk.size())
            (void)!::write(fd, chunk.data(), std::min(chunk.size(), bytes - done));
        ::close(fd);
    }
    ~ImageFile() { std::filesystem::remove(path); }
    std::string path;
};

void BM_HashImage(benchmark::State &state) {
    ImageFile image(std::size_t(state.range(0)) << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(FileHash::sha256Hex(image.path));
    state.SetBytesProcessed(int64_t(state.iterations()) * (state.range(0) << 20));
}
BENCHMARK(BM_HashImage)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_VerifySignatureLine(benchmark::State &state) {
    // A well-formed but unsigned list: the full parse and the libcrypto check run every time.
    std::string list;
    for (int i = 0; i < 8; ++i)
        list += std::string(64, 'a') + "  Corvane-1.0.0-linux-x86_64-" + std::to_string(i) + ".tar.gz\n";
    std::string text = list + "# ed25519 " + std::string(86, 'A') + "==\n";
    std::string key(32, '\x01');
    for (auto _ : state) {
        auto split = Checksums::splitSigned(text);
        benchmark::DoNotOptimize(split && Ed25519::verify(key, split->body, split->signature));
    }
}
BENCHMARK(BM_VerifySignatureLine);

void BM_DecodeAndChooseFeed(benchmark::State &state) {
    std::string feed = "[";
    for (int i = 0; i < 15; ++i) {
        feed +=
            std::string(i ? "," : "") + R"({"tag_name":"v1.)" + std::to_string(i) +
            R"(.0","name":"n","body":"- a\n- b","html_url":"https://github.com/x","draft":false,)" +
            R"("prerelease":false,"assets":[{"name":"Corvane-linux-x86_64.tar.gz","browser_download_url":)" +
            R"("https://github.com/d","size":1},{"name":"SHA256SUMS.txt","browser_download_url":"https://github.com/s"}]})";
    }
    feed += "]";
    SemVer current = *SemVer::parse("1.0.0");
    for (auto _ : state) {
        auto releases = ReleaseFeed::decode(feed);
        auto choice = ReleaseFeed::chooseLatestRelease(*releases, current);
        benchmark::DoNotOptimize(ReleaseFeed::extractAssets(choice->release, "x86_64"));
    }
}
BENCHMARK(BM_DecodeAndChooseFeed);

void BM_RefuseDeeplyNestedFeed(benchmark::State &state) {
    const std::string feed(std::size_t(8) << 20, '[');
    for (auto _ : state)
        benchmark::DoNotOptimize(ReleaseFeed::decode(feed));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_RefuseDeeplyNestedFeed)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
