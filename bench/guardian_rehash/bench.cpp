// Rehash of a client payload: 1,000 files, 256 MiB in all, hashed the way the
// rehash step does (one protected-file hash each), against sha256sum over the
// same files in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/sha256.h"

namespace {

// Writes a set of pseudo-random files to a temp folder, times one sha256sum process over them,
// then times the project's own hash over the same files. The Payload constructor does the writing,
// the cache warming and the reference run in that order, once per process. The benchmark then
// reads its file list and reference time to report a throughput and a ratio.
constexpr std::size_t kFiles = 1000;
constexpr std::size_t kTotalBytes = 256u << 20;

struct Payload {
    std::filesystem::path dir;
    std::vector<std::filesystem::path> files;
    double reference_seconds = 0;

    Payload() {
        dir = std::filesystem::temp_directory_path() / ("kvo-rehash-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        // Integer division gives 268,435 bytes per file. The loop below fills whole 8-byte words,
        // 33,554 of them, so the last three bytes stay zero.
        std::vector<char> buf(kTotalBytes / kFiles);
        for (std::size_t i = 0; i < kFiles; ++i) {
            for (std::size_t k = 0; k + 8 <= buf.size(); k += 8) {
                // A xorshift step with a fixed non-zero seed; zero would stay zero for good. The
                // state carries on from file to file, so contents differ between files but repeat
                // from run to run.
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                std::memcpy(buf.data() + k, &x, 8);
            }
            files.push_back(dir / ("f" + std::to_string(i) + ".bin"));
            // The temporary stream closes at the end of this statement, so the file is complete
            // before anything hashes it.
            std::ofstream(files.back(), std::ios::binary).write(buf.data(), static_cast<std::streamsize>(buf.size()));
        }
        // Warm the page cache once so both sides read from memory.
        for (const auto& f : files) {
            std::string e;
            Brask::hash_protected_file(f, e);
        }
        const std::string cmd = "cd '" + dir.string() + "' && sha256sum -- *.bin > /dev/null";
        // The measured time covers starting the shell and sha256sum as well as the hashing.
        const auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sha256sum failed\n");
        reference_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ~Payload() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Payload& payload() {
    static Payload p;
    return p;
}

void BM_RehashPayload(benchmark::State& state) {
    // The first call builds the whole payload, so it has to come before the loop to stay out of
    // the measured time.
    Payload& p = payload();
    double total = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& f : p.files) {
            std::string error;
            auto digest = Brask::hash_protected_file(f, error);
            benchmark::DoNotOptimize(digest);
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++rounds;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(kTotalBytes) * rounds);
    state.counters["sha256sum_s"] = p.reference_seconds;
    // Mean seconds per round over the reference: 0.6 s in 3 rounds against 0.25 s gives 0.8, and a
    // value below 1 means faster than sha256sum.
    state.counters["ratio_vs_sha256sum"] = (total / static_cast<double>(rounds)) / p.reference_seconds;
}
BENCHMARK(BM_RehashPayload)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
