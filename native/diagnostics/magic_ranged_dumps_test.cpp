#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "native/combat/remote_ranged_records.h"
#include "native/diagnostics/dumps_test_fixture.h"

namespace Brask::Testing {
namespace {

using Json = nlohmann::ordered_json;

class MagicRangedDumpsTest : public DumpsTest {
 protected:
  void SetUp() override {
    DumpsTest::SetUp();
    mod->core.options.magic_debug = true;
    mod->core.options.ranged_debug = true;
  }
  Json parsed(const char* name) const { return Json::parse(file(name)); }
  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
  }
};

struct Shape {
  const char* key;
  std::size_t members;
};

TEST_F(MagicRangedDumpsTest, MagicDocumentHasItsFixedKeysOneObjectPerLine) {
  mod->write_magic_debug_json();
  const std::string text = file("native-magic-debug.json");
  EXPECT_EQ(text.rfind("{\n  \"stage\": \"disabled\",\n  \"enabled\": true,\n  \"catalogHash\": 1732331939,\n"
                       "  \"local\": {\"playerId\": 0, \"detectedSpell\": 0, ",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.substr(text.size() - 4), "}\n}\n");
  const Json doc = Json::parse(text);
  const Shape shapes[] = {{"local", 38},           {"remote", 30},          {"projectiles", 20},
                          {"localProjectileTracking", 5}, {"remoteRuneVisual", 12}, {"remoteChargeVisual", 45},
                          {"consumable", 23},      {"counters", 16}};
  std::vector<std::string> want_top = {"stage", "enabled", "catalogHash"};
  for (const Shape& s : shapes) {
    want_top.push_back(s.key);
    EXPECT_EQ(doc[s.key].size(), s.members) << s.key;
  }
  EXPECT_EQ(keys(doc), want_top);
  EXPECT_EQ(doc["consumable"]["item"], "strong_mana_potion");
  // One line per top-level member.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
}

TEST_F(MagicRangedDumpsTest, MagicPhasesPrintTheirNames) {
  struct Row {
    std::uint8_t phase;
    const char* name;
  } rows[] = {{0, "None"}, {1, "Equip"}, {8, "Completed"}, {9, "None"}};
  for (const Row& r : rows) {
    mod->combat.local_cast.phase = r.phase;
    auto& cast = mod->current_player_context().spell_presentation.castStates[0];
    cast.put_u8(37, r.phase);
    mod->diagnostics.last_magic_dump_ms = 0;
    mod->write_magic_debug_json();
    const Json doc = parsed("native-magic-debug.json");
    EXPECT_EQ(doc["local"]["phase"], r.name) << int(r.phase);
    EXPECT_EQ(doc["remote"]["phase"], r.name) << int(r.phase);
  }
}

TEST_F(MagicRangedDumpsTest, EachDumpNeedsBothSwitchesAndWritesOncePerSecond) {
  struct Writer {
    const char* file;
    void (KvoNativeMod::*write)();
    bool OptionsState::*feature;
  } writers[] = {{"native-magic-debug.json", &KvoNativeMod::write_magic_debug_json, &OptionsState::magic_debug},
                 {"native-ranged-debug.json", &KvoNativeMod::write_ranged_debug_json, &OptionsState::ranged_debug}};
  for (const Writer& w : writers) {
    auto call = [&] {
      std::filesystem::remove(folder.path / w.file);
      (mod.get()->*w.write)();
      return exists(w.file);
    };
    mod->core.options.*w.feature = false;
    EXPECT_FALSE(call()) << w.file << ": feature switch off";
    mod->core.options.*w.feature = true;
    mod->core.options.debug_writes = false;
    EXPECT_FALSE(call()) << w.file << ": debug writes off";
    mod->core.options.debug_writes = true;
    struct Step {
      std::uint64_t advance_ms;
      bool writes;
    } steps[] = {{0, true}, {999, false}, {1, true}, {500, false}, {500, true}};
    for (const Step& s : steps) {
      clock.advance_ms(s.advance_ms);
      EXPECT_EQ(call(), s.writes) << w.file << " after " << s.advance_ms;
    }
  }
}

TEST_F(MagicRangedDumpsTest, RangedDocumentHasItsFixedKeys) {
  mod->write_ranged_debug_json();
  const std::string text = file("native-ranged-debug.json");
  EXPECT_EQ(text.rfind("{\n  \"stage\": \"disabled\",\n  \"enabled\": true,\n  \"local\": {\"playerId\": 0, ", 0), 0u)
      << text;
  const Json doc = Json::parse(text);
  const Shape shapes[] = {{"local", 54},
                          {"remote", 32},
                          {"bowReleaseFence", 6},
                          {"bowReleasePending", 6},
                          {"bowAimTransitionPending", 4},
                          {"componentReadback", 4},
                          {"bowArrowNotifyTimeline", 10},
                          {"bowString", 17},
                          {"appearanceRebind", 11},
                          {"assets", 15},
                          {"projectiles", 14},
                          {"counters", 29}};
  std::vector<std::string> want_top = {"stage", "enabled"};
  for (const Shape& s : shapes) {
    want_top.push_back(s.key);
    EXPECT_EQ(doc[s.key].size(), s.members) << s.key;
  }
  EXPECT_EQ(keys(doc), want_top);
  for (const char* part : {"weapon", "quiver", "ammo", "nockedArrow"}) {
    EXPECT_EQ(keys(doc["componentReadback"][part]),
              (std::vector<std::string>{"hidden", "visible", "mainPass", "asset", "parent"}));
    // No component: null flags and "null" texts.
    EXPECT_TRUE(doc["componentReadback"][part]["hidden"].is_null());
    EXPECT_EQ(doc["componentReadback"][part]["asset"], "null");
  }
  EXPECT_EQ(doc["assets"]["animationTotal"], 19);
  EXPECT_EQ(doc["assets"]["selectedSlot"], -1);
  EXPECT_EQ(doc["assets"]["selectedPath"], "null");
  EXPECT_EQ(doc["assets"]["lastMismatchSlot"], 0);
  EXPECT_EQ(doc["bowString"]["propertyX"], -99999);
  EXPECT_EQ(doc["projectiles"]["launchAnchorSource"], "server-launch-origin");
}

TEST_F(MagicRangedDumpsTest, RangedWeaponShowsOnlyWhenTheStateSaysInHandAndTheComponentRenders) {
  AActor* proxy = spawn_proxy();
  UObject* bow = add(proxy, skeletal, u"Bow");
  PlayerContext& c = mod->current_player_context();
  c.proxy.remoteProxy = proxy;
  c.ranged_clear.bowComponent = bow;
  c.remote_ranged.assets.cache_miss_row = 255;
  set_flag(bow, u"bRenderInMainPass", true);
  struct Row {
    std::uint8_t kind;
    std::uint16_t flags;
    bool hidden;
    bool want;
  } rows[] = {{7, 0x81, false, true}, {7, 0x80, false, false}, {8, 0x01, false, true}, {7, 0x01, true, false},
              {9, 0x01, false, false}};
  for (const Row& r : rows) {
    auto& latest = c.ranged_presentation.packets[kLatestRangedStateSlot];
    latest.put_u8(RangedStatePacket::kWeaponKind, r.kind);
    latest.put_u16(RangedStatePacket::kFlags, r.flags);
    set_flag(bow, u"bHiddenInGame", r.hidden);
    mod->diagnostics.last_ranged_dump_ms = 0;
    mod->write_ranged_debug_json();
    const Json doc = parsed("native-ranged-debug.json");
    EXPECT_EQ(doc["remote"]["weaponVisible"], r.want) << int(r.kind) << " " << r.flags;
    EXPECT_EQ(doc["remote"]["weaponComponentOwned"], true);
    EXPECT_EQ(doc["componentReadback"]["weapon"]["hidden"], r.hidden);
    EXPECT_EQ(doc["assets"]["lastMismatchSlot"], -1);
  }
}

}  // namespace
}  // namespace Brask::Testing
