// Pipe cost through the mod's bridge and the runtime's client, driven pass by
// pass on one thread (no worker sleeps, so this is the code's cost, not the
// 2 ms pass rhythm): 4 KiB events mod -> runtime, and one event's round trip
// runtime -> mod -> runtime; each beside a raw socketpair moving the same
// bytes. In the running mod a pass writes at most one frame and then sleeps
// 2 ms, which caps the mod -> runtime rate at about 500 frames per second.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "client/runtime/native_ipc_client.h"
#include "common/resource_event.h"
#include "native/bridge/client_runtime_bridge.h"

namespace {

using namespace Brask;

std::u16string pipe_name() {
  std::string text = "\\\\.\\pipe\\Brask-" + std::to_string(::getpid());
  return std::u16string(text.begin(), text.end());
}

std::vector<std::uint8_t> event_of(std::size_t payload_bytes) {
  Net::ResourceEventMessage m;
  m.resource_name = "bench";
  m.event_name = "blob";
  m.arguments = {std::string(payload_bytes, 'x')};
  std::vector<std::uint8_t> out;
  Net::encode_resource_event(m, out);
  return out;
}

struct Pair {
  ClientRuntimeBridge bridge{ClientRuntimeBridgeOptions{pipe_name(), 262144, nullptr}};
  Client::NativeIpcClient client{std::uint32_t(::getpid())};
  std::uint64_t now = 0;
  Pair() {
    bridge.run_pass_for_testing();
    client.poll(now);
    bridge.run_pass_for_testing();
    if (!bridge.is_connected() || !client.is_connected()) std::abort();
  }
};

struct Raw {
  int fds[2];
  Raw() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  }
  ~Raw() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void move(int from, int to, const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& in) {
    std::size_t sent = 0, got = 0;
    while (got < bytes.size()) {
      if (sent < bytes.size()) sent += std::size_t(::write(from, bytes.data() + sent, bytes.size() - sent));
      const ssize_t n = ::read(to, in.data() + got, bytes.size() - got);
      if (n > 0) got += std::size_t(n);
    }
  }
};

const std::vector<std::uint8_t> kEvent = event_of(4096 - 40);

// One bridge and client for the whole run: the pipe name is the process's own.
Pair& pair() {
  static Pair p;
  return p;
}

double bridge_one_way() {
  Pair& p = pair();
  std::vector<std::uint8_t> frame;
  return Bench::best_seconds(
      [&] {
        p.bridge.enqueue_outbound(kEvent);
        while (!p.client.pop_frame(frame)) {
          p.bridge.run_pass_for_testing();
          p.client.poll(++p.now);
        }
      },
      5, 2000);
}

double raw_one_way() {
  static Raw r;
  std::vector<std::uint8_t> framed(kEvent.size() + 4), in(framed.size());
  return Bench::best_seconds([&] { r.move(r.fds[0], r.fds[1], framed, in); }, 5, 2000);
}

double bridge_round_trip() {
  Pair& p = pair();
  const auto ping = event_of(8);
  std::vector<std::uint8_t> frame;
  return Bench::best_seconds(
      [&] {
        p.client.send(ping);
        while (!p.bridge.pop_inbound(frame)) {
          p.client.poll(++p.now);
          p.bridge.run_pass_for_testing();
        }
        p.bridge.enqueue_outbound(frame);
        while (!p.client.pop_frame(frame)) {
          p.bridge.run_pass_for_testing();
          p.client.poll(++p.now);
        }
      },
      5, 2000);
}

double raw_round_trip() {
  static Raw r;
  std::vector<std::uint8_t> framed(event_of(8).size() + 4), in(framed.size());
  return Bench::best_seconds(
      [&] {
        r.move(r.fds[0], r.fds[1], framed, in);
        r.move(r.fds[1], r.fds[0], in, framed);
      },
      5, 2000);
}

}  // namespace

int main() {
  const double one_way = bridge_one_way();
  const double raw = raw_one_way();
  std::printf("4 KiB events mod -> runtime: bridge %.0f frames/s, raw socketpair %.0f frames/s, ratio %.2f\n",
              1.0 / one_way, 1.0 / raw, one_way / raw);
  const double trip = bridge_round_trip();
  const double raw_trip = raw_round_trip();
  std::printf("one event's round trip runtime -> mod -> runtime: bridge %.2f us, raw ping-pong %.2f us, ratio %.2f\n",
              trip * 1e6, raw_trip * 1e6, trip / raw_trip);
  std::printf("(the running mod writes at most one frame per 2 ms pass: at most %.0f frames/s)\n", 1000.0 / 2.0);
  return 0;
}
