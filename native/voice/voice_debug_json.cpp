/*
 * Turns one status snapshot into the UTF-16 text of a JSON object. The formatter feeds a small
 * writer key by key; the writer puts the separator in front of each entry, and finish() closes the
 * object and gives the buffer away, so a writer serves for one text. Text values are escaped, but
 * keys are copied as they are and must be plain ASCII without quotes or backslashes.
 */
#include "native/voice/voice_debug_json.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "native/diagnostics/status_text.h"
#include "native/engine/shared_helpers.h"

namespace Brask {
namespace {

// Built in place in one buffer: the text is made anew every second on the game thread.
class JsonLines {
 public:
  // Saves regrowing the buffer while the text stays within 2048 characters; a longer one still
  // fits by growing.
  JsonLines() { out_.reserve(2048); }
  void boolean(std::string_view key, bool value) {
    start(key);
    ascii(value ? "true" : "false");
  }
  // A negative argument would silently become a huge number (-1 turns into 18446744073709551615),
  // so result codes go through signed_number instead.
  void number(std::string_view key, std::uint64_t value) { decimal(key, value); }
  void signed_number(std::string_view key, std::int64_t value) { decimal(key, value); }
  void text(std::string_view key, std::u16string_view value) {
    start(key);
    out_ += u'"';
    out_ += json_escape_wide(value);
    out_ += u'"';
  }
  // Names from devices and backends must be display text; anything else is written empty.
  void display_text(std::string_view key, const std::string& value) {
    // The decoded string has to outlive the call below, because text() receives only a view into
    // it. A refused name still gets its key, with an empty value.
    const auto decoded = decode_utf8_display_text(value);
    text(key, decoded ? std::u16string_view(*decoded) : std::u16string_view());
  }
  std::u16string finish() {
    // Entries end without a line break, so the closing text begins with one. At least one entry
    // must come before this, since the opening brace is written with the first key.
    out_ += u"\n}\n";
    // A member is not moved on return by itself; without std::move the whole text would be copied.
    return std::move(out_);
  }

 private:
  void ascii(std::string_view text) {
    const std::size_t at = out_.size();
    out_.resize(at + text.size());
    // The step through unsigned char matters where char is signed: byte 0xE9 would otherwise widen
    // to 0xFFE9.
    for (std::size_t i = 0; i < text.size(); ++i) out_[at + i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  }
  // Writing the comma before a key rather than after a value means the last entry needs no special
  // case and no trailing comma appears.
  void start(std::string_view key) {
    out_ += first_ ? u"{\n" : u",\n";
    first_ = false;
    out_ += u"  \"";
    ascii(key);
    out_ += u"\": ";
  }
  template <typename Integer>
  void decimal(std::string_view key, Integer value) {
    start(key);
    // The longest values, 18446744073709551615 and -9223372036854775808, take 20 characters, so
    // the conversion cannot run out of room and its error code is not checked.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    // to_chars writes no terminating zero, so the length comes from the end pointer.
    ascii(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  std::u16string out_;
  bool first_ = true;
};

}  // namespace

// The order of these calls is the order of keys in the text, and the tests compare it exactly at
// both ends; a new key also changes their expected count.
std::u16string format_voice_debug_json(const VoiceStatus& s, bool gameplay_ready) {
  JsonLines j;
  j.boolean("running", s.running);
  j.boolean("connected", s.connected);
  j.boolean("gameplayReady", gameplay_ready);
  j.boolean("captureAvailable", s.captureAvailable);
  j.boolean("playbackAvailable", s.playbackAvailable);
  j.boolean("enabled", s.enabled);
  j.boolean("pushToTalkPressed", s.pushToTalkPressed);
  // A fixed text that does not depend on the snapshot.
  j.text("audioBackendPolicy", u"WASAPI-only");
  j.display_text("captureBackend", s.captureBackend);
  j.display_text("playbackBackend", s.playbackBackend);
  j.display_text("captureDeviceName", s.captureDeviceName);
  j.display_text("playbackDeviceName", s.playbackDeviceName);
  j.display_text("captureDeviceState", s.captureDeviceState);
  j.text("playbackDeviceState", widen_utf8(s.playbackDeviceState));
  j.signed_number("captureLastResult", s.captureLastResult);
  j.signed_number("playbackLastResult", s.playbackLastResult);
  // Result texts are only widened and escaped; they skip the display-text check that can blank a
  // device name.
  j.text("captureLastResultText", widen_utf8(s.captureLastResultText));
  j.text("playbackLastResultText", widen_utf8(s.playbackLastResultText));
  j.number("captureCallbacks", s.captureCallbacks);
  j.number("captureSamples", s.captureSamples);
  j.number("playbackCallbacks", s.playbackCallbacks);
  j.number("playbackSamples", s.playbackSamples);
  j.number("captureCallbackAgeMs", s.captureCallbackAgeMs);
  j.number("playbackCallbackAgeMs", s.playbackCallbackAgeMs);
  j.number("captureInitAttempts", s.captureInitAttempts);
  j.number("playbackInitAttempts", s.playbackInitAttempts);
  j.number("captureStartFailures", s.captureStartFailures);
  j.number("playbackStartFailures", s.playbackStartFailures);
  j.number("captureRecoveryAttempts", s.captureRecoveryAttempts);
  j.number("playbackRecoveryAttempts", s.playbackRecoveryAttempts);
  j.number("captureRecoveries", s.captureRecoveries);
  j.number("playbackRecoveries", s.playbackRecoveries);
  j.number("captureStoppedNotifications", s.captureStoppedNotifications);
  j.number("playbackStoppedNotifications", s.playbackStoppedNotifications);
  j.number("captureReroutedNotifications", s.captureReroutedNotifications);
  j.number("playbackReroutedNotifications", s.playbackReroutedNotifications);
  j.number("captureWatchdogTrips", s.captureWatchdogTrips);
  j.number("playbackWatchdogTrips", s.playbackWatchdogTrips);
  j.number("captureDefaultDeviceChanges", s.captureDefaultDeviceChanges);
  j.number("playbackDefaultDeviceChanges", s.playbackDefaultDeviceChanges);
  j.number("captureDeviceGeneration", s.captureDeviceGeneration);
  j.number("playbackDeviceGeneration", s.playbackDeviceGeneration);
  j.number("captureFramesQueued", s.captureFramesQueued);
  j.number("captureFramesDropped", s.captureFramesDropped);
  j.number("encodedFrames", s.encodedFrames);
  j.number("sentFrames", s.sentFrames);
  j.number("sendFailures", s.sendFailures);
  j.number("sentBytes", s.sentBytes);
  j.number("authRequests", s.authRequests);
  j.number("authAccepted", s.authAccepted);
  j.number("authRejected", s.authRejected);
  j.number("lastAuthResult", s.lastAuthResult);
  j.number("disconnects", s.disconnects);
  j.number("receivedAudioPackets", s.receivedAudioPackets);
  j.number("decodedFrames", s.decodedFrames);
  return j.finish();
}

}  // namespace Brask
