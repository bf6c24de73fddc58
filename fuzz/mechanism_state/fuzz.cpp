// Runs of 59-byte mechanism states — epochs, ids, steps, counts, busy, owner,
// revisions, replies — after the intents of a session, into the policy, with runs
// of the worker between them and after them over a plain door and a lever of the
// stand-in. Every stored state keeps its step below its step count (2..32) and busy
// matching its owner, the records stay within the catalogue, the door's step stays
// below its two steps, the lever's saved step within 0..31, and (under ASan) nothing
// is read past a packet.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_mod.h"
#include "native/world/mechanism_stores.h"
#include "native/world/mechanism_sync.h"
#include "native/world/multiplayer_world_policy.h"
#include "platform/win32/clock.h"
#include "testing/host/world/world_host.h"

namespace {

using namespace RC::Unreal;  // NOLINT
using Brask::Testing::WorldHost;

void check(bool ok) {
  if (!ok) std::abort();
}

struct World {
  Brask::KvoNativeMod* mod = nullptr;
  Brask::Testing::CannedGame* game = nullptr;
  WorldHost* host = nullptr;
  Brask::Testing::CannedGame::Player player{};
  UClass* door_class = nullptr;
  UClass* door_anim = nullptr;
  UClass* lever_class = nullptr;
  Brask::Platform::FakeClock clock;
  std::uint64_t round = 0;
};

World& world() {
  static World* w = [] {
    auto* out = new World;
    out->mod = Brask::Fuzz::new_fuzz_mod();
    Brask::Platform::set_clock_source(out->clock);
    out->clock.advance_ms(5000);
    out->game = new Brask::Testing::CannedGame;
    out->host = new WorldHost;
    out->player = out->game->spawn_player();
    FHitResult hit;
    out->player.pawn->K2_SetActorLocation(FVector(0, 0, 0), false, hit, true);
    out->door_class = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Doors/IO_Prison_Door", u"IO_Prison_Door_C",
                                                 out->host->door_actor);
    out->door_anim = out->host->door_anim_blueprint(u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/DoorStandard_Right_AnimBP",
                                                    u"DoorStandard_Right_AnimBP_C", 2);
    out->lever_class = WorldHost::blueprint_class(u"/Game/Test/Lever", u"Lever_C", out->host->door_actor);
    return out;
  }();
  return *w;
}

std::u16string numbered(const char16_t* prefix, std::uint64_t n) {
  const std::string digits = std::to_string(n);
  return prefix + std::u16string(digits.begin(), digits.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  const std::uint64_t round = ++w.round;
  auto policy = std::make_unique<Brask::MultiplayerWorldPolicy>();
  policy->configure({}, {});
  policy->tick(w.player.pawn, {}, {}, true);  // binds the policy to the world
  policy->mechanism_intent_sender = [](const Brask::Net::MechanismIntentPacket&) { return true; };
  policy->on_mechanism_session_connected(7, 1);

  WorldHost::Door door = w.host->spawn_door(w.game->world, numbered(u"Door", round).c_str(), w.door_class, w.door_anim);
  WorldHost::Door lever = w.host->spawn_door(w.game->world, numbered(u"Lever", round).c_str(), w.lever_class);
  FHitResult hit;
  door.actor->K2_SetActorLocation(FVector(100, 0, 0), false, hit, true);
  lever.actor->K2_SetActorLocation(FVector(200, 0, 0), false, hit, true);
  WorldHost::set_persistent_id(lever.actor, static_cast<std::uint32_t>(round));
  UObject* store = StandIn::NewObject(w.host->interactive_subsystem, w.game->world->PersistentLevel,
                                      numbered(u"Store", round));
  *WorldHost::saved_int(store, lever.actor, FName(Brask::kTriggerStateTag)) = 0;
  const RC::StringType paths[4] = {Brask::lower_case_object_path(door.actor),
                                   Brask::lower_case_object_path(door.actor->GetClass()),
                                   Brask::lower_case_object_path(lever.actor),
                                   Brask::lower_case_object_path(lever.actor->GetClass())};
  const std::vector<Brask::MechanismRegistryEntry> rows{{0x100, paths[0], paths[1], 100, 0, 0, 1},
                                                       {0x101, paths[2], paths[3], 200, 0, 0, 0}};
  policy->set_mechanism_catalogue(rows);
  policy->register_catalogued_mechanism(door.actor);
  policy->register_catalogued_mechanism(lever.actor);
  policy->register_mechanism_store(store, false);

  const auto run_worker = [&] {
    w.clock.advance_ms(60);
    policy->update_mechanism_use(Brask::policy_now_ms(), w.player.pawn);
    const int32 step = *door.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State");
    check(step >= 0 && step < 2);
    const auto saved = Brask::read_saved_trigger_state(store, lever.actor);
    check(saved && *saved <= Brask::kMaxTriggerState);
  };
  for (std::size_t at = 0; at + 60 <= size; at += 60) {
    const std::uint8_t control = data[at];
    std::array<std::uint8_t, 59> p{};
    std::memcpy(p.data(), data + at + 1, 59);
    // Mostly this session and a catalogued id, so the checks past them are reached.
    if ((control & 1) == 0) {
      const std::uint64_t epoch = 7;
      std::memcpy(p.data() + 7, &epoch, 8);
    }
    if ((control & 2) == 0) std::memcpy(p.data() + 23, &rows[(control >> 2) & 1].id, 8);
    if ((control & 0x40) != 0) {
      auto& r = policy->mechanism_record(rows[(control >> 2) & 1].id);
      policy->send_mechanism_intent(u"", r, 1000.0 * static_cast<double>(at), 1, 0, 1, 2, 1, 0);
    }
    if ((control & 0x20) != 0)  // the local player works the door or the lever
      *((control & 0x10) != 0 ? door : lever).component->GetValuePtrByPropertyNameInChain<int32>(u"m_NumUses") =
          (control >> 3) & 1;
    policy->receive_mechanism_packet(p);
    if ((control & 0x80) != 0) run_worker();
  }
  for (int i = 0; i < 40; ++i) {
    if ((i % 8) == 0)  // the door's animation catches up now and then
      *door.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_CurrentState") =
          *door.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State");
    run_worker();
  }
  check(policy->mechanismRecords.size() <= rows.size());
  check(policy->mechanismIds.size() == policy->mechanismRecords.size());
  for (const auto& [id, record] : policy->mechanismRecords) {
    const Brask::MechanismStateView s = Brask::view_mechanism_state(record.lastState);
    if (s.revision == 0) continue;
    check(s.id == id);
    check(s.stepCount >= 2 && s.stepCount <= 32 && s.step < s.stepCount);
    check((s.busy == 1) == (s.owner != 0) && s.accepted <= 1);
  }
  policy.reset();
  StandIn::DestroyActor(door.actor);
  StandIn::DestroyActor(lever.actor);
  return 0;
}
