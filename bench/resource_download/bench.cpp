// Cold download of a 200-file, 100 MiB catalog from the local resource server
// into an empty cache, then a warm start that re-verifies the full cache.
// References measured in the same run: curl fetching the same bytes over one
// connection; curl writing them to files followed by the durable install of
// each (flush, move, folder flush), what a crash-safe cache must pay at least;
// and sha256sum hashing the cached files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "client/runtime/resource_downloader.h"
#include "testing/resource_server/resource_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 200;
constexpr std::size_t kFileBytes = 512 * 1024;  // 200 x 512 KiB = 100 MiB

// One instance, a local in main, is shared by the benchmarks through the pointer below. main fills
// the paths and files before a benchmark runs and removes the base folder after the summary is
// printed.
struct World {
    Brask::Testing::ResourceServer server;
    std::vector<Brask::Testing::ServedFile> files;
    fs::path base;
    fs::path cache;
    fs::path curl_config;
    fs::path durable_config;  // the same fetches, each into its cache-shaped ".part" file
    // Fastest run per name in milliseconds. A name is present only if its benchmark ran, which
    // main checks before it prints a ratio.
    std::map<std::string, double> best_ms;
};
// Doesn't own its target. It is null until main sets it, so the functions below may run only after
// that.
World* world = nullptr;

// Keeps the minimum: emplace inserts a first value and otherwise leaves the old one for the
// comparison. Times of 120, 110 and 130 ms leave 110.
void record(const std::string& name, Clock::duration d) {
    const double ms = std::chrono::duration<double, std::milli>(d).count();
    auto [it, fresh] = world->best_ms.emplace(name, ms);
    if (!fresh) it->second = std::min(it->second, ms);
}

// A command that fails is reported on stderr and the caller carries on, so its time is still
// recorded; look at stderr before trusting a ratio.
void run_shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", command.c_str());
}

void BM_ColdDownload(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Emptying the cache is setup, so it happens while the timer is paused.
        fs::remove_all(world->cache);
        state.ResumeTiming();
        const auto start = Clock::now();
        // A new downloader per iteration carries nothing over in memory from the last one, and its
        // construction counts as part of the cold start.
        Brask::Client::ResourceDownloader d(world->server.endpoint(), world->cache);
        benchmark::DoNotOptimize(d.synchronize({}));
        record("cold", Clock::now() - start);
    }
    state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}

void BM_WarmVerify(benchmark::State& state) {
    Brask::Client::ResourceDownloader d(world->server.endpoint(), world->cache);
    // This untimed pass fills the cache, so the loop measures verification even when the cold
    // benchmark was filtered out.
    d.synchronize({});
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(d.synchronize({}));
        record("warm", Clock::now() - start);
    }
    state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}

void BM_CurlFetch(benchmark::State& state) {
    // A single curl process works through the whole config file, which lets it reuse its
    // connection. Starting the shell and curl is part of the measured time.
    const std::string command = "curl -s -K " + world->curl_config.string();
    for (auto _ : state) {
        const auto start = Clock::now();
        run_shell(command);
        record("curl", Clock::now() - start);
    }
}

// The same per-file flushes as a write-through install: the file's data,
// the move, then the folder that holds the new name.
void flush_and_move(const fs::path& part, const fs::path& target) {
    // A read-only descriptor is enough: fsync flushes the file's data, including what the curl
    // process wrote. It has to come before the rename, or a crash could leave the final name on
    // incomplete data.
    const int fd = ::open(part.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) std::fprintf(stderr, "cannot flush %s\n", part.c_str());
    if (fd >= 0) ::close(fd);
    fs::rename(part, target);
    // The rename changes the folder, not the file, so the folder needs its own flush before the
    // new name is sure to survive a crash.
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0 || ::fsync(dir) != 0) std::fprintf(stderr, "cannot flush %s\n", target.parent_path().c_str());
    if (dir >= 0) ::close(dir);
}

void BM_CurlThenFlush(benchmark::State& state) {
    const fs::path out = world->base / "durable";
    const std::string command = "curl -s -K " + world->durable_config.string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        // The curl config doesn't ask for missing folders to be created, so they must exist before
        // the command runs. Making them is left out of the timing.
        for (const auto& f : world->files) fs::create_directories((out / f.resource / f.path).parent_path());
        state.ResumeTiming();
        const auto start = Clock::now();
        run_shell(command);
        for (const auto& f : world->files) {
            const fs::path target = out / f.resource / f.path;
            fs::path part = target;
            // += extends the file name where / would add a path component: file3.bin becomes
            // file3.bin.part. The result must equal the output path that main writes into
            // durable.cfg.
            part += ".part";
            flush_and_move(part, target);
        }
        record("durable", Clock::now() - start);
    }
}

void BM_Sha256sum(benchmark::State& state) {
    // The shell expands the * to the folder the downloader made inside the cache. The files must
    // already be there, so this benchmark is registered after those that fill the cache.
    std::string command = "cd " + world->cache.string() + "/*/resources && sha256sum";
    for (const auto& f : world->files) command += " " + f.resource + "/" + f.path;
    command += " >/dev/null";
    for (auto _ : state) {
        const auto start = Clock::now();
        run_shell(command);
        record("sha256sum", Clock::now() - start);
    }
}

}  // namespace

// Registration order is run order. Real time is used because curl and sha256sum work in child
// processes, whose CPU time this process's own clock would miss.
BENCHMARK(BM_CurlFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlThenFlush)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ColdDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WarmVerify)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    World w;
    world = &w;
    // The process id keeps two runs at the same time out of each other's folders.
    w.base = fs::temp_directory_path() / ("kvo-bench-download-" + std::to_string(::getpid()));
    fs::remove_all(w.base);
    fs::create_directories(w.base);
    w.cache = w.base / "cache";
    // The fixed seed gives the same file contents on each run.
    std::mt19937_64 rng(42);
    for (int i = 0; i < kFiles; ++i) {
        Brask::Testing::ServedFile f;
        // Spreads the files over ten resources of 20 each: file 37 becomes res7/data/file37.bin.
        f.resource = "res" + std::to_string(i % 10);
        f.path = "data/file" + std::to_string(i) + ".bin";
        f.body.resize(kFileBytes);
        // Writes eight random bytes per step. 512 KiB is a multiple of eight, so 65,536 steps fill
        // the body with no tail left over.
        for (std::size_t j = 0; j + 8 <= kFileBytes; j += 8) {
            const std::uint64_t v = rng();
            std::memcpy(f.body.data() + j, &v, 8);
        }
        w.files.push_back(std::move(f));
    }
    w.server.set_files(w.files);
    w.curl_config = w.base / "curl.cfg";
    {
        // The enclosing block closes the stream, so the config is fully written before curl opens
        // it.
        std::ofstream cfg(w.curl_config);
        cfg << "url = \"" << w.server.endpoint() << "/v1/catalog.json\"\noutput = \"/dev/null\"\n";
        for (const auto& f : w.files) {
            cfg << "url = \"" << w.server.endpoint() << Brask::Testing::ResourceServer::url_of(f)
                << "\"\noutput = \"/dev/null\"\n";
        }
    }
    w.durable_config = w.base / "durable.cfg";
    {
        std::ofstream cfg(w.durable_config);
        cfg << "url = \"" << w.server.endpoint() << "/v1/catalog.json\"\noutput = \"/dev/null\"\n";
        for (const auto& f : w.files) {
            // BM_CurlThenFlush builds the same path again from the same parts, so the two must
            // change together.
            cfg << "url = \"" << w.server.endpoint() << Brask::Testing::ResourceServer::url_of(f) << "\"\noutput = \""
                << (w.base / "durable" / f.resource / f.path).string() << ".part\"\n";
        }
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto& b = w.best_ms;
    // The check also prevents a division by zero: operator[] would insert 0 for a benchmark that a
    // filter left out.
    if (b.count("cold") && b.count("curl")) {
        std::printf("cold download %.1f ms vs curl %.1f ms: ratio %.2f\n", b["cold"], b["curl"], b["cold"] / b["curl"]);
    }
    if (b.count("cold") && b.count("durable")) {
        std::printf("cold download %.1f ms vs curl with per-file flushes %.1f ms: ratio %.2f\n", b["cold"],
                    b["durable"], b["cold"] / b["durable"]);
    }
    if (b.count("warm") && b.count("sha256sum")) {
        std::printf("warm verify %.1f ms vs sha256sum %.1f ms: ratio %.2f\n", b["warm"], b["sha256sum"],
                    b["warm"] / b["sha256sum"]);
    }
    fs::remove_all(w.base);
    return 0;
}
