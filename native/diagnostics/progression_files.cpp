// The progression catalog (once per run) and status document (every 300 ticks).
#include "native/diagnostics/progression_files.h"

#include "common/packet_header.h"
#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/debug_dumps.h"
#include "native/engine/item_catalog.h"
#include "native/engine/path_join.h"
#include "native/items/items_authority.h"

namespace Brask {

namespace {

// Composes two JSON documents as text and writes them into the runtime directory. The catalog is
// built from the stat, skill, guild, rune and melee tables, while the status is read from the
// mod's live state. Both index the same stat and skill tables, so the keys listed in the catalog
// are the ones the status reports. Each writer does nothing while the runtime directory is empty,
// and catches whatever composing or writing throws.
constexpr const char16_t* kCatalogFile = u"player-progression-catalog.json";
constexpr const char16_t* kStatusFile = u"player-progression-status.json";

// Opens an array of the catalog, one element per line.
template <typename Rows, typename Element>
void catalog_array(DumpText& out, const char* key, const Rows& rows, Element element, bool last) {
  out << "  \"" << key << "\": [\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out << "    ";
    element(i, rows[i]);
    // Comparing i + 1 with the size avoids a trailing comma, which JSON forbids: with three rows,
    // indexes 0 and 1 get a comma and index 2 only a newline.
    out << (i + 1 < rows.size() ? ",\n" : "\n");
  }
  out << (last ? "  ]\n" : "  ],\n");
}

}  // namespace

std::u16string compose_progression_catalog() {
  DumpText out(32 * 1024);
  // The operation names are literal text, not derived from a table, so a change to the accepted
  // operations has to be repeated here by hand.
  out << "{\n  \"schemaVersion\": 1,\n  \"protocolVersion\": " << Net::kProtocolVersion << ",\n"
      << "  \"commandFile\": \"player-progression-command.json\",\n"
      << "  \"operations\": [\"preset\", \"set_stat\", \"set_skill\", \"set_guild\", \"grant_item\", "
         "\"grant_rune\", \"dump\"],\n";
  catalog_array(out, "stats", stat_table(), [&](std::size_t, const StatRow& r) {
    out << "{\"id\":" << r.id << ",\"key\":\"" << r.key << "\",\"min\":" << r.minimum << ",\"max\":" << r.maximum
        << '}';
  }, false);
  // A skill's id is its row position, unlike stats and guilds, which carry their own id. The
  // status tests skill bits by that same position, so reordering the table changes both.
  catalog_array(out, "skills", skill_table(), [&](std::size_t i, const SkillRow& r) {
    out << "{\"id\":" << i << ",\"key\":\"" << r.key << "\",\"class\":\"" << r.effect_class << "\"}";
  }, false);
  catalog_array(out, "guilds", guild_table(), [&](std::size_t, const GuildRow& r) {
    out << "{\"id\":" << r.id << ",\"key\":\"" << r.key << "\"}";
  }, false);
  const auto item = [&](std::size_t, const ItemCatalogRow& r) {
    out << "{\"key\":\"" << r.text_id << "\",\"class\":\"" << r.class_name << "\"}";
  };
  catalog_array(out, "testRunes", rune_catalog(), item, false);
  catalog_array(out, "testMeleeWeapons", melee_catalog(), item, true);
  out << "}\n";
  return out.take();
}

// Appends one named member to an object the caller has already opened. Mask bits select table rows
// by position, and unset rows are left out rather than printed as zero. Pass more_follows as false
// for the last member.
void write_progression_block(DumpText& out, std::string_view name, std::uint32_t revision,
                             std::uint64_t present_stat_mask, std::span<const float> stat_values,
                             const std::array<std::uint64_t, 2>& skill_mask, std::uint8_t guild_id,
                             bool more_follows) {
  out << "  \"" << name << "\": {\n"
      << "    \"revision\": " << revision << ",\n"
      << "    \"presentStatMask\": " << present_stat_mask << ",\n"
      << "    \"guildId\": " << guild_id << ",\n"
      << "    \"stats\": {";
  const auto stats = stat_table();
  bool first = true;
  // Stops at the shorter of table and values, so a short span is never read past its end.
  for (std::size_t i = 0; i < stats.size() && i < stat_values.size(); ++i) {
    if ((present_stat_mask & (std::uint64_t{1} << i)) == 0) continue;
    out << (first ? "\n" : ",\n") << "      \"" << stats[i].key << "\": " << stat_values[i];
    first = false;
  }
  // With no stat printed the brace closes at once, giving {}; otherwise it closes on its own line.
  out << (first ? "},\n" : "\n    },\n") << "    \"skills\": [";
  const auto skills = skill_table();
  first = true;
  // Two 64-bit words hold 128 skills, so later rows are not reported. Row 70, for example, is word
  // 70 / 64 = 1, bit 70 % 64 = 6.
  for (std::size_t i = 0; i < skills.size() && i < 128; ++i) {
    if ((skill_mask[i / 64] & (std::uint64_t{1} << (i % 64))) == 0) continue;
    out << (first ? "\"" : ", \"") << skills[i].key << '"';
    first = false;
  }
  out << "]\n  }" << (more_follows ? ",\n" : "\n");
}

void KvoNativeMod::write_progression_catalog() {
  if (diagnostics.progression_catalog_done || core.options.runtime_directory.empty()) return;
  // Set before the attempt, so a failure also counts as done. The early return above leaves it
  // unset, so a later call can still write once a directory is configured.
  diagnostics.progression_catalog_done = true;
  // Written from the tick's start-up step: a failure is dropped (and not retried), never thrown on.
  try {
    write_utf8_file(path_join(core.options.runtime_directory, kCatalogFile), compose_progression_catalog());
  } catch (...) {
    log_dropped_dump_once(diagnostics.progression_catalog_failure_logged, kCatalogFile);
  }
}

std::u16string compose_progression_status(KvoNativeMod& mod) {
  const GrantRequests& g = mod.items.grants;
  const ProgressionTarget& t = mod.items.target;
  const ProgressionRecord& p = mod.items.progression;
  const PlayerContext& c = mod.current_player_context();
  DumpText out(4096);
  // Prints the value unquoted and always adds a comma. Text must therefore bring its own quotes,
  // as preset does, and another member must follow.
  const auto line = [&out](const char* key, const auto& value) { out << "  \"" << key << "\": " << value << ",\n"; };
  out << "{\n";
  line("schemaVersion", 1);
  line("protocolVersion", Net::kProtocolVersion);
  line("playerId", static_cast<std::int64_t>(mod.net.playerId));
  line("remotePlayerId", c.identity.playerId);
  line("connected", mod.net.connected);
  line("preset", "\"\"");
  line("presetRequested", false);
  line("presetApplied", false);
  line("presetStage", 0u);
  line("runeGrantRequests", g.runeGrantRequests);
  line("rejectedRuneGrantRequests", g.rejectedRuneGrantRequests);
  // The pending fields are loaded one by one, so the document is not a single atomic snapshot of
  // them.
  line("pendingRuneGrantMask", g.pendingRuneGrantMask.load());
  line("completedRuneGrantMask", g.completedRuneGrantMask);
  line("weaponGrantRequests", g.weaponGrantRequests);
  line("rejectedWeaponGrantRequests", g.rejectedWeaponGrantRequests);
  line("pendingWeaponGrantRequests", g.pendingWeaponGrantRequests.load());
  line("weaponGrantActive", g.weaponGrantActive);
  line("weaponGrantCursor", g.weaponGrantCursor);
  line("completedWeaponGrantCount", g.completedWeaponGrantCount);
  line("failedWeaponGrantCount", g.failedWeaponGrantCount);
  line("manaPotionRequests", g.manaPotionRequests);
  line("rejectedManaPotionRequests", g.rejectedManaPotionRequests);
  line("pendingManaPotionCount", g.pendingManaPotionCount.load());
  line("completedManaPotionCount", g.completedManaPotionCount);
  line("lastRequestId", t.request_sequence);
  out << "  \"lastResult\": \"" << std::string_view(mod.items.last_result) << "\",\n";
  out << "  \"liveGame\": {\n"
      << "    \"targetGeneration\": " << t.rebinds << ",\n"
      << "    \"pawnKnown\": " << (t.pawn != nullptr) << ",\n"
      << "    \"abilitySystemKnown\": " << (t.ability_system != nullptr) << ",\n"
      << "    \"magicianLevelExpected\": " << t.magician_level_expected << ",\n"
      << "    \"magicianLevelReadback\": " << t.magician_level_readback << ",\n"
      << "    \"magicianLevelReadbackValid\": " << t.magician_level_read << ",\n"
      << "    \"magicianLevelMatches\": " << t.magician_level_matches << ",\n"
      << "    \"pendingStatMask\": " << p.pending_mask << ",\n"
      << "    \"knownSkillWords\": [" << p.known_skills[0] << ", " << p.known_skills[1] << "],\n"
      << "    \"appliedSkillWords\": [" << p.applied_skills[0] << ", " << p.applied_skills[1] << "]\n"
      << "  },\n";
  write_progression_block(out, "local", p.revision, p.snapshot_mask, p.stored, p.skill_bits, p.guild, true);
  const auto& r = c.remote_items;
  // Takes the remote values from the same player context as remotePlayerId above. As the last
  // member it passes false, which keeps the closing brace free of a preceding comma.
  write_progression_block(out, "remote", r.progressionRevision, r.progressionMask, r.progressionValues,
                          r.progressionSkills, r.progressionGuild, false);
  out << "}\n";
  return out.take();
}

// Keeps no done flag, so every call composes the document afresh and a failed write is followed by
// a new attempt on the next call.
void KvoNativeMod::write_progression_status() {
  if (core.options.runtime_directory.empty()) return;
  // A step of the local authority pass: a document that cannot be composed or
  // written is dropped, never thrown into the tick.
  try {
    write_utf8_file(path_join(core.options.runtime_directory, kStatusFile), compose_progression_status(*this));
  } catch (...) {
    // The status has its own logged flag, separate from the catalog's.
    log_dropped_dump_once(diagnostics.progression_status_failure_logged, kStatusFile);
  }
}

}  // namespace Brask
