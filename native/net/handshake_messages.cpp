/*
 * Converts the handshake and session-control messages to and from fixed-size packets with
 * little-endian numbers. An encoder writes a 7-byte header and its fields into a vector, and
 * finish copies that into an array of the exact wire size. A decoder first has has_type check the
 * exact length and the type, and gives nullopt if either is wrong. That check is what allows the
 * reads after it to dereference their results without testing them. Names and other text sit in
 * fixed-width fields filled up with zeros.
 */
#include "native/net/handshake_messages.h"

#include <algorithm>
#include <vector>

#include "common/byte_io.h"
#include "common/packet_header.h"

namespace Brask {
namespace {

// Cuts or zero-fills to N bytes without reporting a mismatch, so a field added to an encoder needs
// its size constant changed too.
template <std::size_t N>
std::array<std::uint8_t, N> finish(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// The last byte of the field is always 0, so a width of 17 holds at most 16 characters. A
// 17-character name loses its last one.
void fixed_text(ByteWriter& out, std::string_view text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.u8(i < text.size() && i + 1 < width ? std::uint8_t(text[i]) : 0);
}

// The length must match exactly, so a longer packet is refused as well as a shorter one.
bool has_type(std::span<const std::uint8_t> packet, std::uint8_t type, std::size_t size) {
  if (packet.size() != size) return false;
  auto header = Net::read_packet_header(packet);
  return header && header->type == type;
}

// Gives the whole field when it holds no zero byte.
std::string text_until_nul(std::span<const std::uint8_t> field) {
  std::string out;
  for (std::uint8_t b : field) {
    if (b == 0) break;
    out.push_back(char(b));
  }
  return out;
}

}  // namespace

// Offsets: revision 7, serial 11, name 44, key 61, then the byte 1 at 125 and three zero bytes,
// 129 in all.
std::array<std::uint8_t, kClientHelloSize> encode_client_hello(std::string_view serial, std::string_view player_name,
                                                               std::span<const std::uint8_t, 64> public_key) {
  std::vector<std::uint8_t> bytes;
  ByteWriter out(bytes);
  Net::write_packet_header(out, 1);
  out.u32(kHelloRevision);
  fixed_text(out, serial, 33);
  fixed_text(out, player_name, 17);
  out.bytes(public_key);
  out.u8(1);
  out.u16(0);
  out.u8(0);
  return finish<kClientHelloSize>(bytes);
}

// Offsets: id 7, eight skipped bytes at 15, server id 23, separator 47, nonce 48, flags 80,
// reserved 81 to 83.
std::optional<DeviceChallenge> decode_device_challenge(std::span<const std::uint8_t> packet) {
  if (!has_type(packet, 58, kDeviceChallengeSize)) return std::nullopt;
  ByteReader in(packet.subspan(7));
  DeviceChallenge challenge;
  challenge.challenge_id = *in.u64();
  in.skip(8);
  auto server_id = *in.bytes(24);
  challenge.server_id.assign(server_id.begin(), server_id.end());
  const std::uint8_t separator = *in.u8();
  auto nonce = *in.bytes(32);
  std::copy(nonce.begin(), nonce.end(), challenge.nonce.begin());
  challenge.flags = *in.u8();
  // Indexed from the start of the packet, header included, unlike the reader, which starts after
  // the header.
  const bool reserved_clear = packet[81] == 0 && packet[82] == 0 && packet[83] == 0;
  const bool nonce_set = std::any_of(challenge.nonce.begin(), challenge.nonce.end(), [](std::uint8_t b) { return b; });
  // Any flag bit other than the known one refuses the challenge: 0x81 leaves 0x80 after the mask.
  // An all-zero nonce is refused too.
  if (challenge.challenge_id == 0 || separator != 0 || (challenge.flags & ~kChallengeWantsJoinProof) != 0 ||
      !reserved_clear || !nonce_set) {
    return std::nullopt;
  }
  return challenge;
}

// 7 + 8 + 64 + 32 = 111 bytes. The span extents make a signature or proof of another fixed size
// fail to compile.
std::array<std::uint8_t, kDeviceProofSize> encode_device_proof(std::uint64_t challenge_id,
                                                               std::span<const std::uint8_t, 64> signature,
                                                               std::span<const std::uint8_t, 32> join_proof) {
  std::vector<std::uint8_t> bytes;
  ByteWriter out(bytes);
  Net::write_packet_header(out, 59);
  out.u64(challenge_id);
  out.bytes(signature);
  out.bytes(join_proof);
  return finish<kDeviceProofSize>(bytes);
}

std::optional<Welcome> decode_welcome(std::span<const std::uint8_t> packet) {
  if (!has_type(packet, 2, kWelcomeSize)) return std::nullopt;
  ByteReader in(packet.subspan(7));
  Welcome welcome;
  welcome.player_id = *in.u32();
  // Bytes 11 to 14 are passed over unread. Without the skip, the server time and the epoch would
  // both be read four bytes early.
  in.skip(4);
  welcome.server_time_ms = *in.u64();
  welcome.session_epoch = *in.u64();
  return welcome;
}

std::array<std::uint8_t, kPlayerNameSize> encode_player_name(std::uint32_t player_id, std::string_view name) {
  std::vector<std::uint8_t> bytes;
  ByteWriter out(bytes);
  Net::write_packet_header(out, 32);
  out.u32(player_id);
  fixed_text(out, name, 17);
  return finish<kPlayerNameSize>(bytes);
}

std::optional<PlayerName> decode_player_name(std::span<const std::uint8_t> packet) {
  if (!has_type(packet, 32, kPlayerNameSize)) return std::nullopt;
  ByteReader in(packet.subspan(7));
  PlayerName name;
  name.player_id = *in.u32();
  // Taken straight from the packet: the name starts at 11, after the header and the 4-byte id.
  name.name = text_until_nul(packet.subspan(11, 17));
  return name;
}

std::optional<ServerDisconnect> decode_server_disconnect(std::span<const std::uint8_t> packet) {
  if (!has_type(packet, 37, kServerDisconnectSize)) return std::nullopt;
  ServerDisconnect notice;
  notice.code = packet[7];
  // 161 bytes from offset 8 reach exactly to the end of the 169-byte packet.
  notice.reason = text_until_nul(packet.subspan(8, 161));
  return notice;
}

std::array<std::uint8_t, kStateRequestSize> encode_state_request(std::uint32_t player_id, std::uint32_t sequence,
                                                                 std::uint64_t tick_ms) {
  std::vector<std::uint8_t> bytes;
  ByteWriter out(bytes);
  Net::write_packet_header(out, 31);
  out.u32(player_id);
  out.u32(sequence);
  out.u64(tick_ms);
  return finish<kStateRequestSize>(bytes);
}

}  // namespace Brask
