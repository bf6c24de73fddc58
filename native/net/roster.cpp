// The roster of other players: spawn and despawn notices, display names,
// identities and voice speakers, kept in the session's tables.
#include "native/net/roster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/packet_header.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/identity_catalog.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

constexpr std::size_t kIdentityNameOffset = 21;
constexpr std::size_t kIdentityNameField = 97;
constexpr std::size_t kNameOffset = 11;
constexpr std::size_t kNameField = 17;

std::uint16_t u16_at(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}
std::uint32_t u32_at(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
         (static_cast<std::uint32_t>(p[at + 2]) << 16) | (static_cast<std::uint32_t>(p[at + 3]) << 24);
}
float f32_at(std::span<const std::uint8_t> p, std::size_t at) {
  const std::uint32_t bits = u32_at(p, at);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
bool top_bit(std::uint32_t id) { return (id & 0x80000000u) != 0; }

template <typename Table>
bool has_room(const Table& table, std::uint32_t id) {
  return table.size() < kMaxRosterRecords || table.contains(id);
}

// A full table makes room for a new id by forgetting one entry `gone` says
// belongs to a player who has left, so a long session keeps taking new
// players. False when every entry is still wanted.
template <typename Table, typename Gone>
bool make_room(Table& table, std::uint32_t id, Gone gone) {
  if (has_room(table, id)) return true;
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (gone(*it)) {
      table.erase(it);
      return true;
    }
  }
  return false;
}

// The bytes of a NUL-terminated text inside a fixed field; the whole field
// when it holds no NUL.
std::string_view text_in_field(std::span<const std::uint8_t> p, std::size_t at, std::size_t width) {
  const auto* begin = reinterpret_cast<const char*>(p.data() + at);
  const auto* end = static_cast<const char*>(std::memchr(begin, 0, width));
  return std::string_view(begin, end != nullptr ? static_cast<std::size_t>(end - begin) : width);
}

RC::StringType widened(const std::string& text) {
  RC::StringType out;
  out.reserve(text.size());
  for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

bool has_header(std::span<const std::uint8_t> packet, std::uint8_t type) {
  const auto header = Net::read_packet_header(packet);
  return header && header->type == type;
}

bool forbidden_code_point(std::uint32_t c) {
  if (c <= 0x1F || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  if (c == '&' || c == '<' || c == '>') return true;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
  return c == 0xFEFF;
}

}  // namespace

bool validate_display_name(std::string_view text, bool allow_empty) {
  if (text.size() > 96) return false;
  if (text.empty()) return allow_empty;
  std::size_t code_points = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t value;
    std::uint32_t minimum;
    if (lead <= 0x7F) {
      length = 1;
      value = lead;
      minimum = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1Fu;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0Fu;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07u;
      minimum = 0x10000;
    } else {
      return false;
    }
    if (length > text.size() - i) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      value = (value << 6) | (next & 0x3Fu);
    }
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return false;
    if (forbidden_code_point(value)) return false;
    if (++code_points > 48) return false;
    i += length;
  }
  return true;
}

bool validate_player_identity_packet(std::span<const std::uint8_t> packet) {
  if (packet.size() != kPlayerIdentityPacketSize || !has_header(packet, 57)) return false;
  if (static_cast<std::int32_t>(u32_at(packet, 7)) <= 0) return false;
  if (u32_at(packet, 11) == 0) return false;
  const std::uint16_t flags = u16_at(packet, 15);
  if (flags > 7) return false;
  const auto* field = packet.data() + kIdentityNameOffset;
  if (std::memchr(field, 0, kIdentityNameField) == nullptr) return false;
  const std::string_view name = text_in_field(packet, kIdentityNameOffset, kIdentityNameField);
  if ((flags & 0x2u) == 0) return name.empty();
  return validate_display_name(name, false);
}

void KvoNativeMod::reset_roster_tables() {
  net.departed_player_ids.clear();
  net.player_join_records.clear();
  net.player_identity_packets.clear();
  net.player_display_names.clear();
  net.voice_speaker_records.clear();
  voice.local_flags = LocalVoiceFlags{};
}

bool KvoNativeMod::is_departed_player(std::uint32_t player_id) const {
  return net.departed_player_ids.count(player_id) != 0;
}

void KvoNativeMod::handle_player_spawn(std::span<const std::uint8_t> packet) {
  if (packet.size() != kPlayerLifecyclePacketSize) return;
  const std::uint32_t id = u32_at(packet, 7);
  if (id == 0 || id == net.playerId) return;
  if (!admit_player_context(id)) return;
  const auto left = [](const auto& entry) { return !entry.second.active; };
  if (!top_bit(id) && !make_room(net.player_join_records, id, left)) {
    ++core.playerContextLimit;
    return;
  }
  if (!top_bit(id)) {
    PlayerJoinRecord& record = net.player_join_records[id];
    if (record.player_id != id) record = PlayerJoinRecord{};
    record.player_id = id;
    record.active = true;
    record.name_known = false;
    record.identity_applied = false;
    net.player_display_names.erase(id);
    net.player_identity_packets.erase(id);
  }
  net.departed_player_ids.erase(id);
  if (!select_player_context(id, true)) return;
  PlayerContext& context = current_player_context();
  if (!top_bit(id)) mark_authoritative_identity_received(context);
  if (voice.chat) {
    auto stored = net.voice_speaker_records.find(id);
    if (stored != net.voice_speaker_records.end() && stored->second.size() == kVoiceSpeakerPacketSize) {
      std::array<std::uint8_t, kVoiceSpeakerPacketSize> speaker{};
      std::copy(stored->second.begin(), stored->second.end(), speaker.begin());
      voice.chat->set_speaker_properties(speaker);
    }
  }
  const double before = context.lifecycle.lifecycleReceivedMs;
  context.lifecycle.lifecycleReceivedMs = static_cast<double>(Platform::tick_count_ms());
  net.last_state_request_ms = 0;
  if (before == 0) {
    clear_local_send_markers();
    net.reliable_snapshot_burst = std::max<std::uint8_t>(net.reliable_snapshot_burst, 3);
    write_native_debug_log(u"ENet remote lifecycle spawn player=" + RC::StringType(widened(std::to_string(id))));
  }
}

void KvoNativeMod::handle_player_despawn(std::span<const std::uint8_t> packet) {
  if (packet.size() != kPlayerLifecyclePacketSize) return;
  const std::uint32_t id = u32_at(packet, 7);
  if (id == 0 || id == net.playerId) return;
  if (!top_bit(id)) {
    auto record = net.player_join_records.find(id);
    if (record != net.player_join_records.end()) {
      record->second.active = false;
      record->second.name_known = false;
      record->second.identity_applied = false;
    }
    net.player_display_names.erase(id);
    net.player_identity_packets.erase(id);
  }
  // At the bound the lowest id (ids rise as players join: the earliest to
  // leave) is forgotten, so a late packet of this player revives nobody.
  if (!has_room(net.departed_player_ids, id)) net.departed_player_ids.erase(net.departed_player_ids.begin());
  net.departed_player_ids.insert(id);
  refresh_player_customization_entry(id);
  destroy_remote_player_visuals(id);
  if (top_bit(id)) {
    net.player_display_names.erase(id);
    net.player_identity_packets.erase(id);
    net.voice_speaker_records.erase(id);
  }
}

bool KvoNativeMod::handle_player_name_packet(std::span<const std::uint8_t> packet) {
  if (packet.size() != kPlayerNamePacketSize) return false;
  const std::uint32_t id = u32_at(packet, 7);
  if (id == 0 || id == net.playerId || is_departed_player(id)) return false;
  if (!admit_player_context(id)) return false;
  const std::optional<std::string> name = sanitize_player_name(text_in_field(packet, kNameOffset, kNameField));
  if (!top_bit(id)) {
    auto record = net.player_join_records.find(id);
    if (record == net.player_join_records.end() || !record->second.active) return false;
    record->second.name_known = name.has_value();
  } else if (!name) {
    return false;
  }
  if (name) {
    net.player_display_names[id] = widened(*name);
  } else {
    net.player_display_names.erase(id);
  }
  PlayerContext* context = get_or_create_player_context(id);
  if (context == nullptr) return false;
  mark_authoritative_identity_received(*context);
  return true;
}

bool KvoNativeMod::handle_player_identity(std::span<const std::uint8_t> packet) {
  if (packet.size() != kPlayerIdentityPacketSize) return false;
  const std::uint32_t id = u32_at(packet, 7);
  if (id == 0 || id == net.playerId || is_departed_player(id)) return false;
  if (!admit_player_context(id)) return false;
  const auto mark = [this, id] {
    PlayerContext* context = get_or_create_player_context(id);
    if (context == nullptr) return false;
    mark_authoritative_identity_received(*context);
    return true;
  };
  if (top_bit(id)) {
    if (u16_at(packet, 15) >= 8) return false;
    net.player_identity_packets[id].assign(packet.begin(), packet.end());
    return mark();
  }
  auto found = net.player_join_records.find(id);
  if (found == net.player_join_records.end()) return false;
  PlayerJoinRecord& record = found->second;
  if (!record.active || record.player_id != id) return false;
  const std::uint32_t revision = u32_at(packet, 11);
  if (revision != 0) {
    if (record.identity_revision == 0) {
      record.identity_revision = revision;
    } else if (revision == record.identity_revision) {
      // Id, revision, flags, identity bytes and the whole name field.
      const bool repeated = record.identity_applied && validate_player_identity_packet(packet) &&
                            std::equal(packet.begin() + 7, packet.end(), record.identity_packet.begin() + 7);
      if (repeated) return false;
      record.identity_applied = false;
      net.player_identity_packets.erase(id);
      return mark();
    } else if (revision - record.identity_revision >= 0x80000000u) {
      return false;  // older
    } else {
      record.identity_revision = revision;
    }
  }
  record.identity_applied = false;
  if (!validate_player_identity_packet(packet)) {
    net.player_identity_packets.erase(id);
  } else {
    std::copy(packet.begin(), packet.end(), record.identity_packet.begin());
    record.identity_applied = true;
    net.player_identity_packets[id].assign(packet.begin(), packet.end());
  }
  return mark();
}

bool KvoNativeMod::handle_voice_speaker(std::span<const std::uint8_t> packet) {
  if (packet.size() != kVoiceSpeakerPacketSize) return false;
  const std::uint32_t id = u32_at(packet, 7);
  const std::uint16_t flags = u16_at(packet, 25);
  const float distance = f32_at(packet, 31);
  const float volume = f32_at(packet, 35);
  if (id == 0 || packet[23] > 3 || packet[24] > 3 || flags >= 16) return false;
  if (!std::isfinite(distance) || !std::isfinite(volume)) return false;
  if (distance < 0 || distance > 50000 || volume < 0 || volume > 2) return false;
  if (id == net.playerId) {
    voice.local_flags.voice_allowed = (flags & 0x1u) != 0;
    voice.local_flags.push_to_talk_required = (flags & 0x8u) != 0;
    voice.local_flags.muted = (flags & 0x4u) != 0;
    return false;
  }
  if (is_departed_player(id)) return false;
  if (!admit_player_context(id)) return false;
  const auto left = [this](const auto& entry) { return find_player_context(entry.first) == nullptr; };
  if (!make_room(net.voice_speaker_records, id, left)) {
    ++core.playerContextLimit;
    return false;
  }
  net.voice_speaker_records[id].assign(packet.begin(), packet.end());
  if (voice.chat) {
    std::array<std::uint8_t, kVoiceSpeakerPacketSize> speaker{};
    std::copy(packet.begin(), packet.end(), speaker.begin());
    voice.chat->set_speaker_properties(speaker);
  }
  PlayerContext* context = get_or_create_player_context(id);
  if (context == nullptr) return false;
  mark_authoritative_identity_received(*context);
  return true;
}

bool KvoNativeMod::handle_voice_ticket(std::span<const std::uint8_t> packet) {
  bool started = false;
  if (packet.size() == kVoiceTicketSize && voice.chat && net.playerId != 0 && u32_at(packet, 7) == net.playerId &&
      u16_at(packet, 27) != 0 && (packet[29] & 0x1u) != 0) {
    std::array<std::uint8_t, kVoiceTicketSize> ticket{};
    std::copy(packet.begin(), packet.end(), ticket.begin());
    started = voice.chat->start(core.options.server, ticket);
  }
  if (!started) {
    write_native_debug_log(u"voice session ticket rejected or start failed");
    return false;
  }
  for (const auto& [id, record] : net.voice_speaker_records) {
    if (record.size() != kVoiceSpeakerPacketSize) continue;
    std::array<std::uint8_t, kVoiceSpeakerPacketSize> speaker{};
    std::copy(record.begin(), record.end(), speaker.begin());
    voice.chat->set_speaker_properties(speaker);
  }
  write_native_debug_log(u"voice session started");
  return true;
}

}  // namespace Brask
