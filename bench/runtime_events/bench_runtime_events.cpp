// Resource-event frames per second from the mod's pipe end through the pipe
// client and the intake to the scripts (a fake script runtime), against raw
// reads of the same bytes from the same pipe; and the round trip of a camera
// command through the tracker and back, against a raw pipe ping-pong of the
// same sizes. Both ratios are printed after the benchmark table, the frame
// rates on the thread's CPU clock; beside them the least the events' path
// can do: the raw reads and one decode of each frame.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "client/runtime/internal_events.h"
#include "client/runtime/native_frame_handler.h"
#include "client/runtime/runtime_host.h"
#include "client/runtime/runtime_test_fakes.h"
#include "platform/win32/named_pipe.h"
#include "testing/fake_game/frame_pipe_server.h"

namespace {

using namespace Brask;
using namespace Brask::Client;

constexpr std::size_t kBatch = 64;  // frames the main loop takes per pass

// The pipe name is derived from this id, which lets both ends in this process find each other and
// keeps parallel runs apart.
std::uint32_t pid() { return std::uint32_t(::getpid()); }

// Both ends of every pipe run on this thread: its CPU clock holds all the work.
double thread_cpu_seconds() {
  // Joins whole seconds and nanoseconds: 2 s and 500,000,000 ns give 2.5.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Encodes one event as the payload of a frame, without the length prefix. Only the sequence number
// changes from event to event, in the header and in the first argument.
std::vector<std::uint8_t> server_event(std::uint32_t sequence) {
  Net::ResourceEventMessage m;
  m.sequence = sequence;
  m.flags = Net::kResourceEventDeliverFlag;
  m.resource_name = "scoreboard";
  m.event_name = "onScore";
  m.arguments = {std::int64_t(sequence), std::string("player"), 12.5};
  std::vector<std::uint8_t> out;
  Net::encode_resource_event(m, out);
  return out;
}

// Holds both ends of the pipe and the runtime between them. The host is declared after the ipc
// client, overlay and scripts it refers to, so it is destroyed before them.
struct Rig {
  Client::Testing::FakeOverlay overlay;
  Client::Testing::FakeScripts scripts;
  std::unique_ptr<Brask::Testing::FramePipeServer> server = std::make_unique<Brask::Testing::FramePipeServer>(pid());
  NativeIpcClient ipc{pid()};
  std::uint64_t now = 1;
  std::unique_ptr<RuntimeHost> host;
  // Passed by reference to each handle_native_frame call, so it carries over from one pump to the
  // next.
  std::uint32_t last_sequence = 0;

  Rig() {
    // The benchmarks read only the resource_events count, so the events themselves needn't be
    // kept.
    scripts.record_resource_events = false;
    // One thread plays both sides, so the client makes its move first and the server accepts
    // afterwards.
    ipc.poll(now);
    server->accept();
    // The clock given to the host returns the counter now, which moves only when a pump or round
    // trip advances it. The lambda captures this, so a Rig must stay where it was built.
    host = std::make_unique<RuntimeHost>(ipc, overlay, [](const std::string&, const std::string&) {},
                                         std::make_unique<Client::Testing::FakeAudio>(), [this] { return now; });
    host->set_scripts(&scripts);
  }
  // One pass of the main loop: poll the pipe, drain the control frames, then the ordinary ones.
  // Callers repeat it until the expected result shows up, since one pass may not deliver
  // everything.
  void pump_frames() {
    ipc.poll(++now);
    std::vector<std::uint8_t> frame;
    while (ipc.pop_control_frame(frame)) handle_native_frame(frame, *host, &scripts, last_sequence);
    while (ipc.pop_frame(frame)) handle_native_frame(frame, *host, &scripts, last_sequence);
  }
};

// One batch of frames as the mod writes it.
std::vector<std::uint8_t> batch_bytes(std::uint32_t& sequence) {
  std::vector<std::uint8_t> bytes;
  // The sequence is the caller's and goes on between batches: the first holds 1 to 64, the second
  // starts at 65. The frame rate measurements build their batches inside the timed part, so this
  // cost is in all of them.
  for (std::size_t i = 0; i < kBatch; ++i) {
    auto f = Brask::Testing::frame_bytes(server_event(++sequence));
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  return bytes;
}

double events_through_runtime(int batches) {
  Rig rig;
  std::uint32_t sequence = 0;
  const double start = thread_cpu_seconds();
  for (int b = 0; b < batches; ++b) {
    rig.server->write_raw(batch_bytes(sequence));
    // The total expected so far, 192 after the third batch. Waiting for it before the next write
    // keeps at most one batch in flight.
    std::uint64_t want = std::uint64_t(b + 1) * kBatch;
    while (rig.scripts.resource_events < want) rig.pump_frames();
  }
  const double secs = thread_cpu_seconds() - start;
  return double(batches) * kBatch / secs;
}

// The upper reference: the same batches written and read on the same thread, with the bytes
// counted but not looked at.
double raw_pipe_frames(int batches) {
  std::uint32_t error = 0;
  auto server = Platform::NamedPipeServer::create(Brask::Testing::game_pipe_name(pid()), error);
  // The client opens before the server connects, because on a single thread nobody else could open
  // it while the server waited.
  auto client = Platform::NamedPipeClient::open(Brask::Testing::game_pipe_name(pid()), error);
  server->connect();
  std::uint32_t sequence = 0;
  std::vector<std::byte> scratch(4096);
  const double start = thread_cpu_seconds();
  for (int b = 0; b < batches; ++b) {
    auto bytes = batch_bytes(sequence);
    auto view = std::as_bytes(std::span<const std::uint8_t>(bytes));
    // A write may take only part of the batch, so the loop goes on from the first byte not yet
    // written.
    std::size_t written = 0;
    while (written < view.size()) written += server->write(view.subspan(written)).bytes;
    std::size_t read = 0;
    // Reads until the whole batch is out, leaving the pipe empty for the next one. A read that
    // isn't ok adds nothing and is tried again.
    while (read < bytes.size()) {
      auto r = client->read(scratch);
      if (r.ok()) read += r.bytes;
    }
  }
  const double secs = thread_cpu_seconds() - start;
  return double(batches) * kBatch / secs;
}

// The least the row's path can do: the raw reads, then each frame split off
// and decoded once into one reused message (no queue, no delivery).
double raw_reads_and_decode_frames(int batches) {
  std::uint32_t error = 0;
  auto server = Platform::NamedPipeServer::create(Brask::Testing::game_pipe_name(pid()), error);
  auto client = Platform::NamedPipeClient::open(Brask::Testing::game_pipe_name(pid()), error);
  server->connect();
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> received;
  Net::ResourceEventMessage message;
  std::uint64_t decoded = 0;
  const double start = thread_cpu_seconds();
  for (int b = 0; b < batches; ++b) {
    auto bytes = batch_bytes(sequence);
    auto view = std::as_bytes(std::span<const std::uint8_t>(bytes));
    std::size_t written = 0;
    while (written < view.size()) written += server->write(view.subspan(written)).bytes;
    received.resize(bytes.size());
    std::size_t read = 0;
    while (read < bytes.size()) {
      // Each read lands right after the last one, so a frame split between two reads is whole
      // again before decoding starts.
      auto r = client->read(std::as_writable_bytes(std::span<std::uint8_t>(received).subspan(read)));
      if (r.ok()) read += r.bytes;
    }
    for (std::size_t at = 0; at + 4 <= received.size();) {
      // A frame is a four-byte length, lowest byte first, followed by the payload. Bytes 44, 1, 0,
      // 0 mean 44 + 256 = 300, so the next frame starts 304 bytes further on.
      const std::size_t length = std::size_t(received[at]) | std::size_t(received[at + 1]) << 8 |
                                 std::size_t(received[at + 2]) << 16 | std::size_t(received[at + 3]) << 24;
      decoded += Net::decode_resource_event(received.data() + at + 4, length, message) ? 1 : 0;
      at += 4 + length;
    }
  }
  const double secs = thread_cpu_seconds() - start;
  // A frame that failed to decode would make the rate meaningless, so the run stops instead of
  // printing it.
  if (decoded != std::uint64_t(batches) * kBatch) std::abort();
  return double(batches) * kBatch / secs;
}

// The two raw literals join into one JSON object, sent as the last argument of the camera answer.
std::string state_json() {
  return R"({"version":1,"x":1,"y":2,"z":3,"pitch":0,"yaw":90,"roll":0,"fov":90,"playerX":0,"playerY":0,)"
         R"("playerZ":0,"ready":true,"active":true,"moving":false,"sampleTimeMs":5})";
}

// Submit, let the mod's end read and answer, take the answer back in.
void camera_round_trip(Rig& rig, const Camera::Command& command) {
  auto id = rig.host->camera_submit_command("cam", command);
  if (!id) std::abort();
  std::vector<std::vector<std::uint8_t>> frames;
  // Each poll gives the client a chance to send the command; the server's end is then read until
  // something arrives.
  while (frames.empty()) {
    rig.ipc.poll(++rig.now);
    frames = rig.server->read_frames();
  }
  Net::ResourceEventMessage request;
  // The command was submitted last, so the newest frame is taken as the request and any before it
  // are passed over.
  Net::decode_resource_event(frames.back(), request);
  // The answer repeats the request's second argument and the id from the submit call, so that it
  // can be matched to the waiting command.
  auto answer = make_internal_event(1, kCameraResultEvent,
                                    {std::string("cam"), request.arguments[1], std::int64_t(*id), true,
                                     std::string("applied"), std::string(), state_json()});
  std::vector<std::uint8_t> payload;
  Net::encode_resource_event(answer, payload);
  rig.server->write_frame(payload);
  // Counted before pumping, so the loop ends at the first call the scripts receive after the
  // answer was written.
  std::size_t before = rig.scripts.calls.size();
  while (rig.scripts.calls.size() == before) rig.pump_frames();
  // Stops the recorded calls from piling up over thousands of round trips.
  rig.scripts.calls.clear();
}

double camera_round_trip_us(int rounds) {
  // Built before the clock starts, so connecting the pipe isn't part of the average.
  Rig rig;
  Camera::Command command;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) camera_round_trip(rig, command);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / rounds;
}

double raw_ping_pong_us(int rounds) {
  std::uint32_t error = 0;
  auto server = Platform::NamedPipeServer::create(Brask::Testing::game_pipe_name(pid()), error);
  auto client = Platform::NamedPipeClient::open(Brask::Testing::game_pipe_name(pid()), error);
  server->connect();
  // The scratch buffer is larger than either message, so one read can take a whole one; the loops
  // below still allow for pieces.
  std::vector<std::byte> request(200), reply(320), scratch(4096);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    client->write(request);
    std::size_t got = 0;
    while (got < request.size()) {
      auto r = server->read(scratch);
      if (r.ok()) got += r.bytes;
    }
    server->write(reply);
    got = 0;
    while (got < reply.size()) {
      auto r = client->read(scratch);
      if (r.ok()) got += r.bytes;
    }
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_ResourceEventsToScripts(benchmark::State& state) {
  Rig rig;
  std::uint32_t sequence = 0;
  std::uint64_t want = 0;
  for (auto _ : state) {
    rig.server->write_raw(batch_bytes(sequence));
    want += kBatch;
    while (rig.scripts.resource_events < want) rig.pump_frames();
  }
  // Each iteration delivers a batch of 64, so the reported item rate is frames per second.
  state.SetItemsProcessed(std::int64_t(state.iterations() * kBatch));
}

void BM_CameraCommandRoundTrip(benchmark::State& state) {
  Rig rig;
  Camera::Command command;
  for (auto _ : state) camera_round_trip(rig, command);
}

BENCHMARK(BM_ResourceEventsToScripts);
BENCHMARK(BM_CameraCommandRoundTrip);

void print_ratios() {
  double runtime = 0, raw = 0, floor = 0, camera = 1e18, ping = 1e18;
  // Every round runs all five measurements, so a slow spell on the machine doesn't fall on one
  // side alone. Rates keep their maximum and times their minimum. Each function closes its pipe on
  // return, which frees the shared name for the next.
  for (int round = 0; round < 5; ++round) {
    runtime = std::max(runtime, events_through_runtime(500));
    raw = std::max(raw, raw_pipe_frames(500));
    floor = std::max(floor, raw_reads_and_decode_frames(500));
    camera = std::min(camera, camera_round_trip_us(2000));
    ping = std::min(ping, raw_ping_pong_us(2000));
  }
  // This ratio is a share of the raw rate, so higher is better: 300,000 against 1,000,000 frames/s
  // prints 0.300. The camera ratio below compares times, so there lower is better.
  std::printf("resource events mod->runtime->scripts: %.0f frames/s, raw pipe reads: %.0f frames/s, ratio %.3f\n",
              runtime, raw, runtime / raw);
  std::printf("raw pipe reads and one decode per frame: %.0f frames/s, ratio %.3f to raw reads\n", floor,
              floor / raw);
  std::printf("camera command round trip: %.1f us, raw pipe ping-pong: %.1f us, ratio %.2f\n", camera, ping,
              camera / ping);
}

}  // namespace

int main(int argc, char** argv) { return Brask::Bench::run_then_report(argc, argv, print_ratios); }
