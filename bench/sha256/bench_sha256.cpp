// Throughput of SHA-256 on 1 MiB buffers against OpenSSL's EVP SHA-256,
// measured in the same run; prints ours/OpenSSL as a ratio (higher is better).
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "common/sha256.h"
#include "common/sha256_internal.h"

namespace {

// Both hashers run over one shared pseudo-random buffer, each wrapped so that a call covers
// set-up, update and final digest. The registered benchmarks time these wrappers in Google
// Benchmark's loop, while print_ratio times them again with its own clock to get comparable best
// figures. The portable switch outlives a call, so code that needs a certain path sets it first,
// and code that forces the portable one clears it afterwards.
constexpr std::size_t kBufferSize = 1 << 20;

const std::vector<std::uint8_t>& buffer() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(kBufferSize);
        // The fixed seed gives the same bytes on each run, so results differ by machine and code,
        // not by input.
        std::mt19937 rng(42);
        for (auto& b : d) b = std::uint8_t(rng());
        return d;
    }();
    return data;
}

void hash_ours(const std::vector<std::uint8_t>& data) {
    Brask::Sha256 h;
    h.update(data.data(), data.size());
    auto d = h.finish();
    // Without this the compiler could see the digest as unused and drop the work being timed.
    benchmark::DoNotOptimize(d);
}

void hash_openssl(const std::vector<std::uint8_t>& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(md);
}

void BM_Sha256(benchmark::State& state) {
    Brask::sha256_internal::force_portable(false);
    for (auto _ : state) hash_ours(buffer());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBufferSize));
    // The label is read while the switch is still off, so it names the path that the loop used.
    state.SetLabel(Brask::sha256_internal::using_fast_path() ? "sha-extensions" : "portable");
}

void BM_Sha256Portable(benchmark::State& state) {
    Brask::sha256_internal::force_portable(true);
    for (auto _ : state) hash_ours(buffer());
    Brask::sha256_internal::force_portable(false);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBufferSize));
}

void BM_OpenSslEvp(benchmark::State& state) {
    for (auto _ : state) hash_openssl(buffer());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBufferSize));
}

BENCHMARK(BM_Sha256);
BENCHMARK(BM_Sha256Portable);
BENCHMARK(BM_OpenSslEvp);

// Best of several rounds of each, interleaved so both see the same machine state.
template <typename F>
double best_mib_per_s(F&& hash, int rounds) {
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        constexpr int kReps = 16;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReps; ++i) hash(buffer());
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The buffer is 1 MiB, so repetitions per second are already MiB/s: 16 hashes in 0.01 s
        // give 1600. Keeping the maximum drops rounds slowed by other load, or by the first call
        // filling the buffer.
        best = std::max(best, kReps / secs);
    }
    return best;
}

void print_ratio() {
    Brask::sha256_internal::force_portable(false);
    double ours = 0, theirs = 0, portable = 0;
    for (int i = 0; i < 5; ++i) {
        ours = std::max(ours, best_mib_per_s(hash_ours, 3));
        theirs = std::max(theirs, best_mib_per_s(hash_openssl, 3));
    }
    Brask::sha256_internal::force_portable(true);
    portable = best_mib_per_s(hash_ours, 5);
    // Cleared before printing, because the label below asks which path is active and would
    // otherwise say "portable" for the fast figure.
    Brask::sha256_internal::force_portable(false);
    std::printf("sha256 %s: %.0f MiB/s, OpenSSL EVP: %.0f MiB/s, ratio %.3f (target >= 0.9)\n",
                Brask::sha256_internal::using_fast_path() ? "sha-extensions" : "portable", ours, theirs,
                ours / theirs);
    std::printf("sha256 portable: %.0f MiB/s, ratio %.3f against OpenSSL EVP\n", portable, portable / theirs);
}

}  // namespace

int main(int argc, char** argv) { return Brask::Bench::run_then_report(argc, argv, print_ratio); }
