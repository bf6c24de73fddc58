// Shared by combat sync's tests: a fresh engine, a fake clock, the local
// combat host's pawn and a mod whose packets go to recording sinks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/local-combat/local_combat_host.h"

namespace Brask::Testing {

using namespace RC::Unreal;

using Signals = LocalCombatHost::Signals;

template <typename T>
inline T at(const std::vector<std::uint8_t>& p, std::size_t offset) {
  T v;
  std::memcpy(&v, p.data() + offset, sizeof v);
  return v;
}

struct Intent {
  std::uint8_t type, phase;
  std::uint32_t id;
  std::uint16_t wire_flags;
};

class LocalSamplerTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.set_tick_count_ms(100000);
    game.emplace();
    host.emplace(*game);
    SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    mod->core.options.runtime_directory = *Platform::utf8_to_utf16(runtime_.path.string());
    mod->net.connected = true;
    mod->net.playerId = 7;
    mod->items.packet_sink = [this](std::span<const std::uint8_t> p) {
      if (refuse_sends) return false;
      sent.emplace_back(p.begin(), p.end());
      return true;
    };
    mod->combat.packet_sink = [this](std::span<const std::uint8_t> p, std::uint8_t channel, bool reliable) {
      if (refuse_sends) return false;
      combat_sent.push_back({channel, reliable, {p.begin(), p.end()}});
      return true;
    };
    pawn = host->spawn();
  }
  void TearDown() override {
    mod.reset();
    host.reset();
    game.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  // Spawns the pawn again as the game's character with a carry component;
  // the component's m_EquippedItem takes an actor of `visual_class`, whose
  // Item names what the hand holds.
  struct CarryingPawn {
    UObject* carry;
    UClass* visual_class;
  };
  CarryingPawn spawn_carrying_pawn() {
    UClass* visual_class = Testing::ClassBuilder(u"/Script/Kvo", u"ItemVisualActor", Testing::engine_class(u"Actor"))
                               .object(u"Item", UObject::StaticClass());
    UClass* carry_class = Testing::ClassBuilder(u"/Script/Kvo", u"CarryComponent", Testing::engine_class(u"ActorComponent"))
                              .object(u"m_EquippedItem", visual_class);
    UClass* plain = host->pawns.player_character;
    host->pawns.player_character =
        Testing::ClassBuilder(u"/Script/Kvo", u"DravikCarryingCharacter", plain).object(u"m_CarryComponent", carry_class);
    pawn = host->spawn(FVector(0, 0, 0));
    host->pawns.player_character = plain;
    UObject* carry = StandIn::NewObject(carry_class, pawn.pawn, u"CarryComponent");
    *pawn.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CarryComponent") = carry;
    return {carry, visual_class};
  }
  // One sample `ms` after the previous one with the given signals.
  void sample(const Signals& s, std::uint64_t ms = 30) {
    clock.advance_ms(ms);
    LocalCombatHost::set(pawn, s);
    mod->sample_local_actions(pawn.pawn);
  }
  // The action intents (type 8) sent since the last call.
  std::vector<Intent> intents() {
    std::vector<Intent> out;
    for (const auto& p : sent)
      if (p[6] == 8) out.push_back({p[35], p[36], at<std::uint32_t>(p, 11), at<std::uint16_t>(p, 41)});
    sent.clear();
    return out;
  }
  // A remote player's proxy at `at`.
  void spawn_proxy(std::uint32_t player, const FVector& where) {
    PlayerContext* c = mod->get_or_create_player_context(player);
    ASSERT_NE(c, nullptr);
    c->proxy.remoteProxy = game->world->SpawnActor(game->character_class, &where, nullptr);
  }
  // An idle sample, then one that starts a swing (its hit window opens).
  void start_swing() {
    sample(Signals{});
    Signals swing;
    swing.attack_state = 1;
    sample(swing);
  }
  std::vector<std::uint8_t> types() {
    std::vector<std::uint8_t> out;
    for (const auto& p : sent) out.push_back(p[6]);
    return out;
  }

  Platform::FakeClock clock;
  Platform::TempFolder runtime_;
  std::optional<CannedGame> game;
  std::optional<LocalCombatHost> host;
  LocalCombatHost::Pawn pawn;
  std::unique_ptr<KvoNativeMod> mod;
  std::vector<std::vector<std::uint8_t>> sent;
  struct CombatPacket {
    std::uint8_t channel;
    bool reliable;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<CombatPacket> combat_sent;
  bool refuse_sends = false;
};

// Expected wire bytes: the header of `type`, then little-endian fields.
struct WireBytes {
  std::vector<std::uint8_t> bytes;
  explicit WireBytes(std::uint8_t type) : bytes{'T', 'R', 'V', 'O', 35, 0, type} {}
  WireBytes& le(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  WireBytes& f32(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return le(bits, 4);
  }
};

inline bool operator==(const Intent& a, const Intent& b) {
  return a.type == b.type && a.phase == b.phase && a.id == b.id && a.wire_flags == b.wire_flags;
}
inline std::ostream& operator<<(std::ostream& o, const Intent& i) {
  return o << "{" << int(i.type) << "," << int(i.phase) << "," << i.id << "," << i.wire_flags << "}";
}

}  // namespace Brask::Testing
