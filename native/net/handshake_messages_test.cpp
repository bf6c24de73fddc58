/*
 * Holds the encoders and decoders to the wire layout by comparing them with packets built by hand
 * at literal offsets. header and challenge_bytes make those packets without calling the code under
 * test, so a shifted field cannot cancel itself out between an encoder and its decoder. The
 * refusal cases start from a valid packet and damage it in one place.
 */
#include "native/net/handshake_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Brask {
namespace {

// Seven header bytes, with 35 as a two-byte number low byte first and the type last. The rest is
// zero, so a test fills in only what it expects to be set. The size must be at least 7 for the
// copy.
std::vector<std::uint8_t> header(std::uint8_t type, std::size_t size) {
  std::vector<std::uint8_t> p(size, 0);
  const std::uint8_t h[7] = {'T', 'R', 'V', 'O', 35, 0, type};
  std::memcpy(p.data(), h, 7);
  return p;
}

// A challenge the decoder accepts. The id and nonce bytes all differ, so a read that is off by one
// gives a wrong value instead of passing by chance.
std::vector<std::uint8_t> challenge_bytes() {
  auto p = header(58, 84);
  for (int i = 0; i < 8; ++i) p[7 + i] = std::uint8_t(i + 1);  // id 0x0807060504030201
  std::memcpy(p.data() + 23, "00112233445566778899AABB", 24);
  for (int i = 0; i < 32; ++i) p[48 + i] = std::uint8_t(0xA0 + i);
  p[80] = 1;
  return p;
}

// Bytes 43 and 60 stay zero in the expected packet: they are the terminators of the 33-byte serial
// field and the 17-byte name field.
TEST(ClientHello, IsLaidOutByteForByte) {
  std::array<std::uint8_t, 64> key{};
  for (std::size_t i = 0; i < 64; ++i) key[i] = std::uint8_t(i + 1);
  const auto hello = encode_client_hello("0123456789abcdef0123456789abcdef", "Rook", key);
  auto expected = header(1, 129);
  expected[7] = 1;
  std::memcpy(expected.data() + 11, "0123456789abcdef0123456789abcdef", 32);
  std::memcpy(expected.data() + 44, "Rook", 4);
  std::memcpy(expected.data() + 61, key.data(), 64);
  expected[125] = 1;
  EXPECT_EQ(std::vector<std::uint8_t>(hello.begin(), hello.end()), expected);
}

TEST(DeviceChallenge, DecodesTheFieldsItReads) {
  auto c = decode_device_challenge(challenge_bytes());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->challenge_id, 0x0807060504030201ULL);
  EXPECT_EQ(c->server_id, "00112233445566778899AABB");
  // The first and last nonce bytes together pin both ends of the 32-byte copy, 0xA0 at offset 48
  // and 0xBF at 79.
  EXPECT_EQ(c->nonce[0], 0xA0);
  EXPECT_EQ(c->nonce[31], 0xBF);
  EXPECT_EQ(c->flags, 1);
}

TEST(DeviceChallenge, RefusesBrokenChallenges) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas capture nothing.
    void (*mutate)(std::vector<std::uint8_t>&);
  };
  const Case cases[] = {
      {"id 0", [](std::vector<std::uint8_t>& p) { std::memset(p.data() + 7, 0, 8); }},
      {"byte 47 set", [](std::vector<std::uint8_t>& p) { p[47] = 1; }},
      {"flags 2", [](std::vector<std::uint8_t>& p) { p[80] = 2; }},
      {"flags 0x81", [](std::vector<std::uint8_t>& p) { p[80] = 0x81; }},
      {"byte 81", [](std::vector<std::uint8_t>& p) { p[81] = 1; }},
      {"byte 83", [](std::vector<std::uint8_t>& p) { p[83] = 1; }},
      {"zero nonce", [](std::vector<std::uint8_t>& p) { std::memset(p.data() + 48, 0, 32); }},
      {"one byte short", [](std::vector<std::uint8_t>& p) { p.pop_back(); }},
      {"another type", [](std::vector<std::uint8_t>& p) { p[6] = 59; }},
  };
  for (const Case& c : cases) {
    // A fresh valid packet for every case, so damage from one case never carries over and each
    // refusal comes from its own rule.
    auto p = challenge_bytes();
    c.mutate(p);
    EXPECT_FALSE(decode_device_challenge(p)) << c.what;
  }
  // Flags 0 must stay valid: the bit only says whether a join proof is wanted.
  auto ok = challenge_bytes();
  ok[80] = 0;
  EXPECT_TRUE(decode_device_challenge(ok)) << "no join proof wanted";
}

TEST(DeviceProof, CarriesTheIdSignatureAndJoinProofInPlace) {
  std::array<std::uint8_t, 64> signature{};
  signature.fill(0x11);
  std::array<std::uint8_t, 32> join{};
  join.fill(0x22);
  const auto proof = encode_device_proof(0x0102030405060708ULL, signature, join);
  auto expected = header(59, 111);
  // The id goes out low byte first, so 0x0102030405060708 puts 8 at offset 7 and 1 at offset 14.
  for (int i = 0; i < 8; ++i) expected[7 + i] = std::uint8_t(8 - i);
  // The signature starts after the header and the id, 7 + 8 = 15, and the join proof at 15 + 64 =
  // 79.
  std::memset(expected.data() + 15, 0x11, 64);
  std::memset(expected.data() + 79, 0x22, 32);
  EXPECT_EQ(std::vector<std::uint8_t>(proof.begin(), proof.end()), expected);
}

TEST(Welcome, DecodesIdServerTimeAndEpochAndRefusesOtherLengths) {
  auto p = header(2, 31);
  p[7] = 9;
  // Set so that a decoder reading the id wider than four bytes would not get 9.
  p[11] = 0xFF;  // not read
  // The lowest and highest bytes of the server time are set, which checks both its byte order and
  // its full width of eight.
  p[15] = 0x10;
  p[22] = 0x01;
  p[23] = 0x07;
  auto w = decode_welcome(p);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->player_id, 9U);
  EXPECT_EQ(w->server_time_ms, 0x0100000000000010ULL);
  EXPECT_EQ(w->session_epoch, 7U);
  p.pop_back();
  EXPECT_FALSE(decode_welcome(p));
}

// Covers a short name, a name of 16 characters that just fits, and one of 17 that is cut, because
// the field's last byte has to remain zero.
TEST(PlayerName, RoundTripsAndPadsWithZeros) {
  const auto p = encode_player_name(5, "Rook");
  auto expected = header(32, 28);
  expected[7] = 5;
  std::memcpy(expected.data() + 11, "Rook", 4);
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.end()), expected);
  auto decoded = decode_player_name(p);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->name, "Rook");
  // A full field keeps its terminator.
  const auto full = encode_player_name(5, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(decode_player_name(full)->name, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(full[27], 0);
  const auto longer = encode_player_name(5, "ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(longer[27], 0) << "a longer name is cut before the terminator";
  EXPECT_EQ(decode_player_name(longer)->name, "ABCDEFGHIJKLMNOP");
}

TEST(ServerDisconnect, ReadsTheReasonUpToTheFirstNulOrTheWholeField) {
  auto p = header(37, 169);
  p[7] = 3;
  // Eleven bytes copy the text beyond the inner zero, so the test proves that the tail is left out
  // of the reason.
  std::memcpy(p.data() + 8, "banned\0tail", 11);
  auto n = decode_server_disconnect(p);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->code, 3);
  EXPECT_EQ(n->reason, "banned");
  EXPECT_TRUE(is_terminal_disconnect_code(n->code));
  // No zero byte is left in the field, so the reason has to stop at the end of the packet, after
  // 161 characters.
  std::memset(p.data() + 8, 'x', 161);
  EXPECT_EQ(decode_server_disconnect(p)->reason, std::string(161, 'x'));
  // The values on either side of the range 3 to 6, along with 0, 1 and the largest byte.
  for (int code : {0, 1, 2, 7, 255}) EXPECT_FALSE(is_terminal_disconnect_code(std::uint8_t(code))) << code;
}

TEST(StateRequest, IsLaidOutByteForByte) {
  const auto p = encode_state_request(0x01020304, 1, 0x1122334455667788ULL);
  auto expected = header(31, 23);
  // Each number low byte first: the player id, then the sequence, then the tick.
  const std::uint8_t tail[] = {4, 3, 2, 1, 1, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  std::memcpy(expected.data() + 7, tail, sizeof tail);
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.end()), expected);
}

}  // namespace
}  // namespace Brask
