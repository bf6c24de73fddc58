// Shared set-up of the runtime's tests: builders of the pipe payloads they feed
// in, and a runtime host wired to the recording fakes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "client/runtime/native_ipc_client.h"
#include "client/runtime/runtime_host.h"
#include "client/runtime/runtime_test_fakes.h"
#include "common/byte_io.h"
#include "common/packet_header.h"
#include "common/resource_event.h"

namespace Brask::Client::Testing {

inline std::vector<std::uint8_t> encode(const Net::ResourceEventMessage& m) {
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(Net::encode_resource_event(m, out));
  return out;
}

// A catalog metadata payload naming `revision` and `bytes`, `size` bytes long.
inline std::vector<std::uint8_t> catalog_metadata(std::string_view revision, std::uint64_t bytes,
                                                  std::size_t size = kCatalogMetadataSize) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  Net::write_packet_header(w, kCatalogMetadataKind);
  out.resize(15, 0);
  w.u64(bytes);
  w.bytes(revision);
  out.resize(size, 0);
  return out;
}

// A runtime host over the recording overlay, log and audio, reading the
// test's own clock `now`.
class RuntimeHostTest : public ::testing::Test {
 protected:
  explicit RuntimeHostTest(std::uint64_t start_ms) : now(start_ms) {}

  void make_host() {
    auto a = std::make_unique<FakeAudio>();
    audio = a.get();
    host = std::make_unique<RuntimeHost>(ipc, overlay, log.writer(), std::move(a), [this] { return now; });
  }

  std::uint64_t now;
  FakeOverlay overlay;
  RecordingLog log;
  NativeIpcClient ipc{std::uint32_t(::getpid())};
  FakeAudio* audio = nullptr;
  std::unique_ptr<RuntimeHost> host;
  FakeScripts scripts;
};

}  // namespace Brask::Client::Testing
