// The server's skin and appearance of the local player, their trace line, and
// the welcome's return of the local identity to its defaults.
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/engine/feature_log.h"
#include "native/engine/path_join.h"
#include "native/identity/local_identity_support.h"
#include "platform/win32/clock.h"

namespace Brask {

namespace {

// Copies byte by byte, so the offset needs no alignment, and relies on a little-endian host. A
// read that would pass the end gives 0 instead of touching memory outside the packet.
template <typename T>
T le_at(std::span<const std::uint8_t> p, std::size_t at) {
  T v{};
  if (at + sizeof(T) <= p.size()) std::memcpy(&v, p.data() + at, sizeof(T));
  return v;
}

// Both sizes end right after the 16-bit catalog version: it sits at bytes 25 and 26 of a skin
// packet, and at 26 and 27 of a body and head packet, which carries one index more.
constexpr std::size_t kSkinPacketSize = 27;
constexpr std::size_t kBodyHeadPacketSize = 28;

}  // namespace

void KvoNativeMod::trace_identity_packet(std::span<const std::uint8_t> p) {
  if (p.size() < 7) return;
  // Whatever isn't type 53 is read as a body and head packet, so the caller must pass just these
  // two kinds.
  const bool skin = p[6] == 53;
  if (p.size() < (skin ? kSkinPacketSize : kBodyHeadPacketSize)) return;
  RC::StringType text = u"tickMs=" + decimal(Platform::tick_count_ms()) +
                        (skin ? u" event=skin-packet player=" : u" event=bodyhead-packet player=") +
                        decimal(le_at<std::uint32_t>(p, 7)) + u" sequence=" + decimal(le_at<std::uint32_t>(p, 11));
  if (skin) {
    text += u" skinIndex=" + decimal(p[23]) + u" flags=" + decimal(p[24]);
  } else {
    text += u" bodyIndex=" + decimal(p[23]) + u" headIndex=" + decimal(p[24]) + u" flags=" + decimal(p[25]);
  }
  text += u" localPlayer=" + decimal(net.playerId);
  append_feature_log_line(path_join(core.options.runtime_directory, u"remote-visual-trace.log"), text);
}

void KvoNativeMod::apply_local_skin(std::span<const std::uint8_t> p) {
  IdentityState& s = identity;
  if (p.size() != kSkinPacketSize) return;
  const auto sequence = le_at<std::uint32_t>(p, 11);
  const std::uint8_t skin = p[23];
  // The sequence must rise: after 5, both 5 and 4 are refused and 6 is taken. A refused packet
  // leaves the state untouched, its sequence included, so a good packet may still use that number.
  if (sequence <= s.skin_sequence || le_at<std::uint16_t>(p, 25) != 1 || skin > 32 || p[24] != 0) return;
  // The first skin counts as a change even when its index equals the default one, because
  // skin_received is still false.
  if (!s.skin_received || s.skin_index != skin) {
    reset_customization_visual_record(s.local_identity_record);
    s.customizable_component_cache = nullptr;
    begin_body_generation_epoch("skin-authoritative-change");
  }
  s.skin_sequence = sequence;
  s.skin_received = true;
  s.skin_index = skin;
  s.identity_dirty = true;
  s.identity_status = u"authoritative-change-received";
  s.logged_identity_stage.clear();
}

void KvoNativeMod::apply_local_body_head(std::span<const std::uint8_t> p) {
  IdentityState& s = identity;
  if (p.size() != kBodyHeadPacketSize) return;
  const auto sequence = le_at<std::uint32_t>(p, 11);
  const std::uint8_t body = p[23];
  const std::uint8_t head = p[24];
  if (sequence <= s.appearance_sequence || le_at<std::uint16_t>(p, 26) != 5 || p[25] != 0 || body > 154 ||
      head > 76) {
    return;
  }
  if (!s.appearance_received || s.body_index != body || s.head_index != head) {
    reset_customization_visual_record(s.local_identity_record);
    s.customizable_component_cache = nullptr;
    begin_body_generation_epoch("appearance-authoritative-change");
    // The rebuild waits out the spacing the last one set, so a flood costs one per 250 ms.
    s.appearance_change_pending = true;
  }
  s.appearance_sequence = sequence;
  s.body_index = body;
  s.head_index = head;
  s.appearance_received = true;
  // Even a repeat forgets what was applied, so the next build starts over.
  s.built_skin_index = 255;
  // 255 lies above the highest accepted skin (32), body (154) and head (76), so it can't be
  // mistaken for an index that was built.
  s.built_armor_index = 255;
  s.built_body_index = 255;
  s.built_head_index = 255;
  s.identity_status = u"authoritative-change-received";
  s.identity_dirty = true;
  s.local_identity_head_layer.next_attempt_ms = 0;
  s.logged_identity_stage.clear();
}

void KvoNativeMod::reset_local_identity_for_welcome() {
  // Must run before the state is replaced, while the head layer's own data is still there to
  // clear.
  clear_local_identity_head_visual(1);
  IdentityState fresh;
  fresh.customization_registry = std::move(identity.customization_registry);
  fresh.local_body_record.generator = identity.local_body_record.generator;
  fresh.trace_signatures = std::move(identity.trace_signatures);  // kept for the mod's lifetime
  // Whatever wasn't carried over above returns to its default. The sequences fall back to 0, so a
  // server that counts from 1 again is heard.
  identity = std::move(fresh);
  identity.identity_stage = u"waiting-for-authority";
  identity.body_generation_status = u"waiting-for-authority";
  identity.local_identity_head_layer.stage = u"waiting-for-authority";
}

}  // namespace Brask
