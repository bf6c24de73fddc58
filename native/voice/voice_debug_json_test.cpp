// voice-debug.json: the exact bytes from one status snapshot, and the tick
// writing it at most once a second.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "native/core/wide_text.h"
#include "native/voice/voice_debug_json.h"

namespace Brask {
namespace {

// Keeps only the low byte of each character, which is enough because the texts compared here are
// ASCII.
std::string narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += static_cast<char>(c);
  return out;
}

// Fields left unset check the defaults: playbackAvailable must come out as false and
// playbackLastResult as 0.
TEST(VoiceDebugJson, KeysInOrderOnePerLineWithTheSnapshotsValues) {
  VoiceStatus s;
  s.running = true;
  s.connected = true;
  s.captureAvailable = true;
  s.captureBackend = "SDL2";
  s.playbackBackend = "SDL2";
  s.captureDeviceName = "Mic \"A\"";
  // The hex escape ends at the O, which is no hex digit, so the string holds a single control
  // character between the two words.
  s.playbackDeviceName = "Line\x01Out";  // not display text: written empty
  s.captureDeviceState = "started";
  s.playbackDeviceState = "stopped";
  s.captureLastResult = -101;
  s.captureLastResultText = "Failed";
  s.playbackLastResultText = "No error";
  s.sentFrames = 12;
  // The largest 32-bit value would show up as -1 if it passed through a signed 32-bit type.
  s.captureDeviceGeneration = 4294967295u;
  s.lastAuthResult = 2;
  const std::string text = narrow(format_voice_debug_json(s, true));
  const std::string expected_head =
      "{\n"
      "  \"running\": true,\n"
      "  \"connected\": true,\n"
      "  \"gameplayReady\": true,\n"
      "  \"captureAvailable\": true,\n"
      "  \"playbackAvailable\": false,\n"
      "  \"enabled\": false,\n"
      "  \"pushToTalkPressed\": false,\n"
      "  \"audioBackendPolicy\": \"WASAPI-only\",\n"
      "  \"captureBackend\": \"SDL2\",\n"
      "  \"playbackBackend\": \"SDL2\",\n"
      "  \"captureDeviceName\": \"Mic \\\"A\\\"\",\n"
      "  \"playbackDeviceName\": \"\",\n"
      "  \"captureDeviceState\": \"started\",\n"
      "  \"playbackDeviceState\": \"stopped\",\n"
      "  \"captureLastResult\": -101,\n"
      "  \"playbackLastResult\": 0,\n"
      "  \"captureLastResultText\": \"Failed\",\n"
      "  \"playbackLastResultText\": \"No error\",\n"
      "  \"captureCallbacks\": 0,\n";
  // The head and the tail are compared as whole blocks, which pins order, indent and commas; the
  // keys between them are only sampled and counted.
  EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
  EXPECT_NE(text.find("  \"captureDeviceGeneration\": 4294967295,\n"), std::string::npos);
  // The comma and line break in the searched text keep 12 from matching the start of a longer
  // number such as 123.
  EXPECT_NE(text.find("  \"sentFrames\": 12,\n"), std::string::npos);
  // The last key has no comma, and the text ends with a line break after the brace.
  const std::string expected_tail =
      "  \"lastAuthResult\": 2,\n"
      "  \"disconnects\": 0,\n"
      "  \"receivedAudioPackets\": 0,\n"
      "  \"decodedFrames\": 0\n"
      "}\n";
  ASSERT_GE(text.size(), expected_tail.size());
  EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);
  // One key a line: 55 keys between the braces.
  std::istringstream lines(text);
  std::string line;
  // Searching backwards from position 0 matches only at the start of a line, so the brace lines do
  // not count and two keys sharing a line would count once.
  int keys = 0;
  while (std::getline(lines, line)) keys += line.rfind("  \"", 0) == 0;
  EXPECT_EQ(keys, 55);
}

// Covers the ends of both ranges. INT32_MIN has no positive counterpart in 32 bits, and
// 10000000000000000000 lies above the signed 64-bit maximum, so it would turn negative if it were
// handled as signed.
TEST(VoiceDebugJson, NumbersKeepTheirFullRangeInDecimal) {
  struct Case {
    std::int32_t signed_value;
    std::uint64_t unsigned_value;
    const char* signed_text;
    const char* unsigned_text;
  };
  const Case cases[] = {
      {0, 0, "0", "0"},
      {-1, 9, "-1", "9"},
      {INT32_MIN, UINT64_MAX, "-2147483648", "18446744073709551615"},
      {INT32_MAX, 10000000000000000000ULL, "2147483647", "10000000000000000000"},
  };
  for (const Case& c : cases) {
    VoiceStatus s;
    s.captureLastResult = c.signed_value;
    s.sentBytes = c.unsigned_value;
    const std::string text = narrow(format_voice_debug_json(s, false));
    // Streaming the text shows the whole output when a search fails.
    EXPECT_NE(text.find(std::string("  \"captureLastResult\": ") + c.signed_text + ",\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("  \"sentBytes\": ") + c.unsigned_text + ",\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace Brask
