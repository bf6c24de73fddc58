// Feeds arbitrary voice messages through the ZOVA frame decoder into the
// jitter buffers, with drains on an advancing clock between them. Whatever
// the bytes (any length and flags, samples other than 960, ids 0 and
// 0xFFFFFFFF, jumps over 64, restarts), no more than 128 slots are claimed,
// no stream buffers more than 16 packets, and no stream decodes more than 4
// frames in one pass.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "native/voice/voice_engine.h"

namespace {

using namespace Brask;

struct CountingDecoder final : VoiceDecoder {
  explicit CountingDecoder(int& count) : decodes(count) {}
  int decode(std::span<const std::uint8_t>, bool, float* out, int samples) override {
    ++decodes;
    for (int i = 0; i < samples; ++i) out[i] = 0.1f;
    return samples;
  }
  void reset() override {}
  int& decodes;
};

// Counts decodes per decoder; the count lives in the factory so it survives
// a stream being removed.
struct CountingFactory final : VoiceDecoderFactory {
  std::unique_ptr<VoiceDecoder> create() override {
    counts.push_back(std::make_unique<int>(0));
    return std::make_unique<CountingDecoder>(*counts.back());
  }
  std::vector<std::unique_ptr<int>> counts;
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ManualVoiceClock clock(5000);
  CountingFactory decoders;
  auto engine = std::make_unique<VoiceEngine>(clock, decoders);
  VoiceTicket ticket;
  ticket.player_id = 1000;
  engine->reset_for_session("fuzz", ticket);
  SpeakerStreams streams;

  std::size_t pos = 0;
  while (pos < size) {
    const std::uint8_t op = data[pos++];
    if ((op & 1) == 0) {
      // A message: the next byte and op's high bits give its length.
      if (pos >= size) break;
      std::size_t length = (std::size_t(op >> 1) << 8) | data[pos++];
      if (length > size - pos) length = size - pos;
      auto frame = decode_voice_frame(std::span(data + pos, length));
      pos += length;
      if (frame) engine->receive_voice_frame(*frame, clock.now_ms(), streams);
    } else if ((op & 2) == 0) {
      // A well-formed frame built from fields, to reach deep states quickly.
      if (size - pos < 10) break;
      const std::uint32_t speaker = (op & 0x80) ? 0xFFFFFFFFu : (std::uint32_t(data[pos]) | (std::uint32_t(data[pos + 1]) << 8));
      const std::uint32_t sequence = std::uint32_t(data[pos + 2]) | (std::uint32_t(data[pos + 3]) << 8) |
                                     (std::uint32_t(data[pos + 4]) << 16) | (std::uint32_t(data[pos + 5]) << 24);
      const std::uint8_t flags = data[pos + 6] & 3;
      std::vector<std::uint8_t> payload(1 + data[pos + 7] % 64, data[pos + 8]);
      clock.advance_ms(data[pos + 9] % 8);
      pos += 10;
      VoiceFrame frame{speaker, sequence, 0, kVoiceFrameSamples, flags, payload};
      auto bytes = encode_voice_frame(frame);
      auto decoded = decode_voice_frame(*bytes);
      check(decoded.has_value());
      engine->receive_voice_frame(*decoded, clock.now_ms(), streams);
    } else {
      // A drain after the clock moved (by up to a minute).
      clock.advance_ms(std::uint64_t(op >> 2) * ((op & 0x80) ? 1000 : 5));
      for (auto& c : decoders.counts) *c = 0;
      engine->drain_jitter_buffers(clock.now_ms(), streams);
      for (auto& c : decoders.counts) check(*c <= 4);
    }
    std::size_t claimed = 0;
    for (const auto& slot : engine->slots) {
      const std::uint32_t id = slot.player_id.load();
      check(id != 0xFFFFFFFFu);
      if (id != 0) ++claimed;
    }
    check(claimed <= kVoiceSlots);
    check(streams.size() <= kVoiceSlots);
    for (const auto& [id, stream] : streams) check(stream.packets.size() <= kJitterMaxPackets);
  }
  return 0;
}
