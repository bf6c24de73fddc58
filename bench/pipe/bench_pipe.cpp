// Named pipe cost per 4 KiB frame: a round trip (client to server and back)
// and one-way throughput, each against the same calls on a plain Unix
// socketpair measured in the same run. Single-threaded, so the numbers are
// the cost of the pipe layer's calls, not of thread wake-ups.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/named_pipe.h"

namespace {

using namespace Brask::Platform;

constexpr std::size_t kFrame = 4096;

// A connected server and client held by one thread, or an abort: without a connection there is
// nothing to measure.
struct PipePair {
  std::unique_ptr<NamedPipeServer> server;
  std::unique_ptr<NamedPipeClient> client;
  PipePair() {
    // The process id keeps two benches running at once from claiming the same pipe name. The text
    // is plain ASCII, so widening it character by character gives valid UTF-16.
    std::string ascii = "\\\\.\\pipe\\kvo-bench-" + std::to_string(::getpid());
    std::u16string name(ascii.begin(), ascii.end());
    std::uint32_t error;
    server = NamedPipeServer::create(name, error);
    client = NamedPipeClient::open(name, error);
    // The client has opened the pipe before connect() is called, so success shows up as
    // kErrorPipeConnected instead of a wait for a client. The null checks come first and keep
    // connect() from running on a failed create.
    if (!server || !client || server->connect() != kErrorPipeConnected) std::abort();
  }
};

// Alternates partial writes and reads until a whole frame has arrived. Both ends run on this
// thread, so neither callable may block; returning 0 means try again next turn. If the write takes
// all 4096 bytes and a read returns 1024, three more reads of that size finish the frame with no
// further write. Both buffers must hold at least kFrame bytes.
template <typename Write, typename Read>
void move_frame(std::vector<std::byte>& frame, std::vector<std::byte>& in, Write write, Read read) {
  std::size_t sent = 0, got = 0;
  while (got < kFrame) {
    if (sent < kFrame) sent += write(std::span(frame).subspan(sent));
    got += read(std::span(in).subspan(got));
  }
}

void BM_NamedPipeRoundTrip(benchmark::State& state) {
  PipePair p;
  std::vector<std::byte> frame(kFrame, std::byte{0x5A}), in(kFrame);
  auto cw = [&](std::span<const std::byte> b) { return p.client->write(b).bytes; };
  auto sr = [&](std::span<std::byte> b) { return p.server->read(b).bytes; };
  auto sw = [&](std::span<const std::byte> b) { return p.server->write(b).bytes; };
  auto cr = [&](std::span<std::byte> b) { return p.client->read(b).bytes; };
  for (auto _ : state) {
    // The reply sends the received bytes back into frame, so an iteration moves 2 * 4096 = 8192
    // bytes, the figure given to SetBytesProcessed.
    move_frame(frame, in, cw, sr);
    move_frame(in, frame, sw, cr);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * kFrame);
}

void BM_SocketpairRoundTrip(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::vector<std::byte> frame(kFrame, std::byte{0x5A}), in(kFrame);
  auto writer = [](int fd) {
    return [fd](std::span<const std::byte> b) {
      // MSG_DONTWAIT makes a full socket buffer return -1 instead of blocking the only thread, and
      // the next line turns that into the 0 that move_frame retries on. MSG_NOSIGNAL keeps a
      // closed peer from raising SIGPIPE.
      ssize_t n = send(fd, b.data(), b.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      return n > 0 ? std::size_t(n) : 0;
    };
  };
  auto reader = [](int fd) {
    return [fd](std::span<std::byte> b) {
      ssize_t n = recv(fd, b.data(), b.size(), MSG_DONTWAIT);
      return n > 0 ? std::size_t(n) : 0;
    };
  };
  for (auto _ : state) {
    move_frame(frame, in, writer(fds[0]), reader(fds[1]));
    move_frame(in, frame, writer(fds[1]), reader(fds[0]));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * kFrame);
  close(fds[0]);
  close(fds[1]);
}

// backlog counts bytes written but not yet read. With full writes, eight frames bring it to 32768,
// which is not over the limit; the ninth makes it 36864 and triggers a read. A read that empties
// the pipe therefore happens once in nine frames.
void BM_NamedPipeThroughput(benchmark::State& state) {
  PipePair p;
  std::vector<std::byte> frame(kFrame, std::byte{0x33}), in(64 * 1024);
  std::size_t backlog = 0;
  for (auto _ : state) {
    std::size_t sent = 0;
    while (sent < kFrame) {
      auto n = p.client->write(std::span(frame).subspan(sent)).bytes;
      sent += n;
      backlog += n;
      // A write that takes nothing also forces a read, since no other thread could make room.
      if (n == 0 || backlog > 32 * 1024) backlog -= p.server->read(in).bytes;
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrame);
}

void BM_SocketpairThroughput(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::vector<std::byte> frame(kFrame, std::byte{0x33}), in(64 * 1024);
  std::size_t backlog = 0;
  for (auto _ : state) {
    std::size_t sent = 0;
    while (sent < kFrame) {
      ssize_t n = send(fds[0], frame.data() + sent, kFrame - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      std::size_t moved = n > 0 ? std::size_t(n) : 0;
      sent += moved;
      backlog += moved;
      // Same draining rule as the pipe version, so the two differ in the transport calls and not
      // in the schedule.
      if (moved == 0 || backlog > 32 * 1024) {
        ssize_t r = recv(fds[1], in.data(), in.size(), MSG_DONTWAIT);
        // An empty socket gives -1, and subtracting that as a size_t would raise the backlog by
        // one.
        if (r > 0) backlog -= std::size_t(r);
      }
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrame);
  close(fds[0]);
  close(fds[1]);
}

BENCHMARK(BM_NamedPipeRoundTrip);
BENCHMARK(BM_SocketpairRoundTrip);
BENCHMARK(BM_NamedPipeThroughput);
BENCHMARK(BM_SocketpairThroughput);

// Prints each named-pipe result as a ratio of its socketpair reference.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Results arrive over several calls, so the times are kept by name until Finalize can pair them.
  // A later run of the same name replaces the earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // A pair is skipped when a filter left out either half or the reference time is zero. Above 1
    // the pipe is slower: 3000 ns against 1500 ns prints 2.00.
    for (const char* kind : {"RoundTrip", "Throughput"}) {
      auto pipe = times_.find(std::string("BM_NamedPipe") + kind);
      auto ref = times_.find(std::string("BM_Socketpair") + kind);
      if (pipe != times_.end() && ref != times_.end() && ref->second > 0)
        std::printf("ratio %-10s named pipe / socketpair: %.2f\n", kind, pipe->second / ref->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
