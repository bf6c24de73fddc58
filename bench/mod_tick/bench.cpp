// Cost of KvoNativeMod::game_thread_tick on the stand-in engine as a session
// frame has it: a live local pawn (the game's player character, whose
// movement data each frame's snapshot samples and sends) and 64 remote
// players whose proxies the mod spawned itself. Every server packet comes from
// a game server double over real ENet on loopback, which the mod joins through
// its device handshake, and reaches the mod through its own service round
// inside the tick, a pass's packets flushed together: the players' spawn,
// name, identity, armor, skin, body and head, customization and voice records
// as a server sends them on joining (so every join record is complete and no
// nameplate waits), movement snapshots on the relay double's seeded paths,
// all together every 33 ms over its seeded link (2 % lost, each held back up
// to a fifth of the period), each player's equipment, rune presence and armor
// changing every few seconds (seeded), and a voice session started from the
// server's ticket against a voice server double on loopback (devices from the
// test backend: the game thread's voice work is the same, no sound card is
// needed). Nameplates, melee preloads and the world policy run too, and so
// do the remote animation pass (the locomotion assets and the resident ground
// overlay class are there to bind), the proxies' melee weapons (the weapon
// meshes and the host's socket spawner are there), the ranged preload (the
// bow and crossbow content and the 19 ranged clips are there, though no one
// carries a bow), the readied runes' visuals (the Fire Bolt rune's visual
// class is there), the interaction clips and props, and, beyond what the
// session bench's relay streams, the server monster update for 32 monsters
// whose states the server refreshes every 100 ms and six doors.
// Per-frame p50/p99/max of the tick (its service round included), frames at
// 60 Hz on the real clock, beside an empty engine tick and beside the bare
// engine calls one tick makes (recorded by the stand-in, replayed straight,
// back to back and at 60 Hz), in one run; then the same frame with a proxy
// spawn that keeps failing (no proxy class). Budget: p99 0.5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/combat_reaction_content.h"
#include "bench/config_folder.h"
#include "bench/engine_replay.h"
#include "bench/interaction_content.h"
#include "bench/mod_tick/story_guard_bench.h"
#include "bench/tick_steps.h"
#include "native/avatars/animation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/overlay_class.h"
#include "native/core/stored_packet.h"
#include "native/engine/engine_calls.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "platform/miniaudio/ma_test_backend.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "testing/host/anim/anim_host.h"
#include "native/combat/spell_records.h"
#include "testing/host/host_builder.h"
#include "testing/host/local_pawn/local_pawn_host.h"
#include "testing/host/magic/magic_host.h"
#include "testing/host/magic/magic_content.h"
#include "testing/host/monsters/monster_host.h"
#include "testing/host/presentation/remote/remote_presentation_host.h"
#include "testing/host/proxy/proxy_host.h"
#include "testing/host/world/world_host.h"
#include "testing/peers/game_server/game_server.h"
#include "testing/peers/game_server/identity_packets.h"
#include "testing/peers/game_server/monster_packets.h"
#include "testing/peers/game_server/relay_server.h"
#include "testing/peers/voice_server/voice_server.h"

namespace {

using namespace RC::Unreal;
constexpr std::uint32_t kPlayers = 64;
constexpr std::uint32_t kLocalId = 1000;
constexpr std::uint32_t kSeed = 45;
constexpr double kFrameMs = 1000.0 / 60.0;
// The timed frames come at the game thread's rate on the real clock, as in a
// session: the thread idles between ticks, so each tick starts with the caches
// the rest of the frame left it (back to back, a tick costs half as much).
constexpr auto kFramePeriod = std::chrono::microseconds(16667);
constexpr int kTimedFrames = 1200;
// The players' snapshots go out together every 33 ms, as the relay double
// streams its synthetic players, over the same seeded link: each lost with
// 2 % chance and held back up to a fifth of the period.
constexpr std::uint64_t kSnapshotMs = 33;
constexpr double kLoss = 0.02, kHold = 0.2;
constexpr double kGearGapMinMs = 2000, kGearGapMaxMs = 6000;  // a change every few seconds per player
constexpr std::uint64_t kVoiceSession = 0x4B564F2D564F4943ull;
constexpr std::uint16_t kFireBolt = 2;  // a rune of the spell catalog
constexpr std::uint8_t kArmorChoices = 8;
constexpr std::uint64_t kMonsters = 32;  // a busy area round the player; bench/server_monsters takes 256
constexpr int kMonsterStateFrames = 6;  // the server's monster states every 100 ms
constexpr int kDoors = 6;  // plain two-step doors round the player, for the door-close pass

// A server packet: the header, then little-endian fields at their offsets.
struct Packet {
  Packet(std::uint8_t type, std::size_t size) : bytes(size, 0) {
    std::memcpy(bytes.data(), "TRVO", 4);
    bytes[4] = 35;
    bytes[6] = type;
  }
  template <typename T>
  Packet& put(std::size_t at, T v) {
    std::memcpy(bytes.data() + at, &v, sizeof v);
    return *this;
  }
  std::vector<std::uint8_t> bytes;
};

// One player's snapshot stream: the relay double's seeded path of walks,
// runs, turns, jumps and stops.
struct Stream {
  std::uint32_t id = 0;
  std::uint32_t sequence = 0;
  Brask::Testing::BotPath path;
};

// The customization a player's server record would carry: skin colour and a tattoo preset.
std::vector<std::uint8_t> customization(std::uint32_t player) {
  return Packet(64, 31)
      .put<std::uint32_t>(7, player)
      .put<std::uint32_t>(11, 1)
      .put<std::uint8_t>(23, 3)
      .put<std::uint8_t>(24, 120)
      .put<std::uint8_t>(25, 90)
      .put<std::uint8_t>(26, 60)
      .put<std::uint16_t>(27, 2)
      .put<std::uint16_t>(29, 1)
      .bytes;
}

// Positional voice within 16 m at full volume; `flags` bit 0 lets the player be heard.
std::vector<std::uint8_t> voice_speaker(std::uint32_t player) {
  return Packet(56, 39)
      .put<std::uint32_t>(7, player)
      .put<std::uint8_t>(23, 1)
      .put<std::uint16_t>(25, 1)
      .put<float>(31, 1600.0F)
      .put<float>(35, 1.0F)
      .bytes;
}

// What a server tells everyone of a player on joining: its spawn, its name and
// its identity record (the name again, flag bit 1), then its skin, body and head.
std::vector<std::uint8_t> spawn(std::uint32_t player) { return Packet(4, 19).put<std::uint32_t>(7, player).bytes; }
std::string player_name(std::uint32_t player) { return "Player" + std::to_string(player); }
std::vector<std::uint8_t> name_record(std::uint32_t player) {
  Packet p(32, 28);
  p.put<std::uint32_t>(7, player);
  const std::string name = player_name(player);
  std::copy(name.begin(), name.end(), p.bytes.begin() + 11);
  return p.bytes;
}
std::vector<std::uint8_t> identity_record(std::uint32_t player) {
  Packet p(57, 118);
  p.put<std::uint32_t>(7, player).put<std::uint32_t>(11, 1).put<std::uint16_t>(15, 2);
  const std::string name = player_name(player);
  std::copy(name.begin(), name.end(), p.bytes.begin() + 21);
  return p.bytes;
}

std::array<std::uint8_t, 32> voice_token() {
  std::array<std::uint8_t, 32> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(0x40 + i);
  return t;
}

std::vector<std::uint8_t> voice_ticket(std::uint16_t port) {
  Packet p(55, 63);
  p.put<std::uint32_t>(7, kLocalId).put<std::uint64_t>(11, kVoiceSession).put<std::uint16_t>(27, port);
  p.put<std::uint8_t>(29, 1);
  const auto token = voice_token();
  std::copy(token.begin(), token.end(), p.bytes.begin() + 31);
  return p.bytes;
}

// What one player carries as the server tells it: a sword (one- or
// two-handed), drawn or sheathed; a rune readied or not; an armor.
struct Gear {
  std::uint32_t id = 0;
  std::uint32_t equipment_sequence = 0, presence_sequence = 0, armor_sequence = 0;
  bool two_handed = false, drawn = false, rune_ready = false;
  std::uint8_t armor = 1;
  double next_ms = 0;

  std::vector<std::uint8_t> equipment(double now_ms) {
    const std::uint8_t kind = two_handed ? Brask::kWeaponTwoHandedSword : Brask::kWeaponOneHandedSword;
    const std::uint32_t item = Brask::catalog_id_of_text(two_handed ? "2h_sword_old_01" : "1h_sword_old_01");
    return Packet(9, 36)
        .put<std::uint32_t>(7, id)
        .put<std::uint32_t>(11, ++equipment_sequence)
        .put<std::uint64_t>(15, static_cast<std::uint64_t>(now_ms))
        .put<std::uint8_t>(23, drawn ? kind : 0)
        .put<std::uint8_t>(24, kind)
        .put<std::uint8_t>(26, static_cast<std::uint8_t>((drawn ? 0x3 : 0x0) | 0x4))
        .put<std::uint32_t>(28, item)
        .put<float>(32, two_handed ? 34.0F : 20.0F)
        .bytes;
  }
  std::vector<std::uint8_t> presence(double now_ms) {
    return Packet(19, 33)
        .put<std::uint32_t>(7, id)
        .put<std::uint32_t>(11, ++presence_sequence)
        .put<std::uint64_t>(15, static_cast<std::uint64_t>(now_ms))
        .put<std::uint16_t>(23, kFireBolt)
        .put<std::uint16_t>(27, rune_ready ? 2 : 0)
        .put<std::uint32_t>(29, Brask::kRuneCatalogHash)
        .bytes;
  }
  std::vector<std::uint8_t> armor_state() {
    return Packet(33, 35)
        .put<std::uint32_t>(7, id)
        .put<std::uint32_t>(11, ++armor_sequence)
        .put<std::uint8_t>(23, armor)
        .put<std::uint8_t>(24, 1)
        .put<std::uint16_t>(25, 1)
        .bytes;
  }
};

// Server packets handed to the mod over the timed frames, by kind.
struct PacketCounts {
  std::size_t snapshots = 0, equipment = 0, presence = 0, armor = 0;
};

struct Session {
  Brask::Platform::FakeClock clock;
  ma_test_backend voice_devices;
  std::unique_ptr<Brask::Testing::VoiceServerDouble> voice_server;
  std::unique_ptr<Brask::Testing::GameServerDouble> server;
  std::unique_ptr<Brask::Testing::CannedGame> game;
  std::unique_ptr<Brask::Testing::WorldHost> world_host;
  std::unique_ptr<Brask::Testing::MagicHost> magic;
  std::shared_ptr<Brask::Testing::RemotePresentationHost> weapons;
  std::unique_ptr<Brask::KvoNativeMod> mod;
  std::unique_ptr<Brask::Testing::LocalPawnHost> local_pawns;
  Brask::Testing::LocalPawnHost::Pawn player;
  UEngine* engine = nullptr;
  std::vector<Stream> streams;
  std::vector<Gear> gear;
  std::mt19937 rng{kSeed};
  double now_ms = 100000;
  std::uint64_t start_ms = 100000, next_snapshots_ms = 100000;
  std::multimap<std::uint64_t, std::vector<std::uint8_t>> held;  // snapshots held back by the link, by when they go
  std::vector<Brask::Testing::ServerPacket> pass;  // the server's packets not yet flushed
  double carry_ms = 0;
  PacketCounts sent;
  bool voice_started = false;
  bool joined = false;
  std::uint32_t monster_revision = 1;
  int frames_since_monsters = 0;

  explicit Session(bool proxies_spawn) {
    StandIn::Reset();
    Brask::reset_script_class_cache();
    Brask::reset_engine_call_caches();
    Brask::Platform::set_clock_source(clock);
    clock.advance_ms(static_cast<std::uint64_t>(now_ms));
    game = std::make_unique<Brask::Testing::CannedGame>();
    if (proxies_spawn) Brask::Testing::ProxyHost::add(*game);
    Brask::Testing::ProxyHost::add_nameplate_content(*game);
    Brask::Testing::ProxyHost::add_melee_assets(*game);
    Brask::Bench::add_combat_reaction_assets(*game);
    auto anim = Brask::Testing::AnimHost::add(*game);
    for (const auto& row : Brask::kRemoteLocomotionTable) anim->add_locomotion_asset(row.object_path, row.blend_space);
    Brask::Testing::MonsterHost::add(*game);
    // The weapon meshes, the host's socket spawner and the static-mesh
    // component the proxies' weapons are shown with; the classes other content
    // declared first stay.
    Brask::Testing::RemotePresentationOptions presentation;
    presentation.keep_declared = true;
    weapons = Brask::Testing::RemotePresentationHost::add(*game, presentation);
    add_magic_content();
    add_ranged_content();  // after the content that extends the engine classes it derives from
    // The monsters' content declares the engine's single-node instance class
    // again, without the blend-space position the players' rows set: given
    // it, a drawn weapon's blend space is fed as in the game, not refused.
    std::vector<UClass*> singles;
    UObjectGlobals::ForEachUObject([&](UObject* o, int32, int32) {
      if (o->IsA(UClass::StaticClass()) && o->GetName() == u"AnimSingleNodeInstance") singles.push_back(static_cast<UClass*>(o));
      return LoopAction::Continue;
    });
    for (UClass* single : singles)
      if (single->FindFunction(FName(u"SetBlendSpacePosition")) == nullptr)
        Brask::Testing::ClassBuilder(single).function(
            u"SetBlendSpacePosition",
            Brask::Testing::FunctionSpec().struct_param(u"InBlendInput", Brask::Testing::engine_struct(u"Vector")),
            [](Brask::Testing::Call&) {});
    // The game's own player character: its movement component, locomotion
    // module and animation instance carry what the snapshot sender reads.
    local_pawns = std::make_unique<Brask::Testing::LocalPawnHost>(*game);
    player = local_pawns->spawn();
    Brask::Testing::LocalPawnHost::set_movement(player, 1, FVector(120, 40, 0));
    Brask::Testing::LocalPawnHost::Locomotion walking;
    walking.input_amount = 1;
    Brask::Testing::LocalPawnHost::set_locomotion(player, walking);
    Brask::Bench::add_interaction_content(*anim, /*meal=*/true);
    add_doors();
    Brask::Testing::GameServerConfig server_config;
    server_config.player_id = kLocalId;
    server_config.server_time_ms = static_cast<std::uint64_t>(now_ms);
    server = std::make_unique<Brask::Testing::GameServerDouble>(server_config);
    mod = std::make_unique<Brask::KvoNativeMod>();
    mod->core.options.runtime_directory = u"Q:\\nowhere";  // names no host file: nothing is written
    mod->core.options.transport = "enet";
    mod->core.options.server = "127.0.0.1";
    mod->core.options.port = server->port();
    mod->core.options.server_id = server_config.server_id;
    mod->core.options.player_name = "Bench";
    mod->core.options.remote_warmup = false;
    mod->core.local_pawn = player.pawn;
    mod->core.main_map_loaded = true;
    Brask::pin_object_to_root(anim->overlay_class);
    mod->avatars.melee_assets.melee_overlay_anim_class = Brask::pin_class_handle(
        Brask::melee_overlay_class_cache().pinned, anim->overlay_class, Brask::kMeleeOverlayClassPath);
    for (auto& row : mod->avatars.monster_kinds)
      if (row.kind_id == 3) row = Brask::Testing::MonsterHost::with_fixture_paths(row);
    if (mod->world.policy) {
      Brask::MultiplayerWorldPolicy::Config config;
      config.enabled = true;
      mod->world.policy->configure(config, mod->core.options.runtime_directory);
    }
    engine = StandIn::GetEngine();
    for (int i = 0; i < 600 && mod->net.playerId != kLocalId; ++i) paced_frame();
    joined = mod->net.playerId == kLocalId;
    if (!joined) return;
    // The players' paths and snapshots start at the join.
    start_ms = next_snapshots_ms = static_cast<std::uint64_t>(now_ms);
    std::uniform_real_distribution<double> gap(kGearGapMinMs, kGearGapMaxMs);
    std::uniform_int_distribution<int> armor(1, kArmorChoices);
    // The player's own armor as the server holds it, and its voice flags:
    // voice allowed, open microphone.
    send(Brask::Testing::armor_state_packet(kLocalId, 1, 0, 1, 0));
    send(voice_speaker(kLocalId));
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      streams.push_back({id, 0, Brask::Testing::BotPath(kSeed, id - 1)});
      Gear g;
      g.id = id;
      g.two_handed = id % 3 == 0;
      g.armor = static_cast<std::uint8_t>(armor(rng));
      g.next_ms = now_ms + gap(rng);
      // What the server sends of a player on joining.
      send(spawn(id));
      send(name_record(id));
      send(identity_record(id));
      send(g.armor_state());
      send(Brask::Testing::build_skin_state(id, 1, static_cast<std::uint8_t>(id % 32)));
      send(Brask::Testing::build_body_head_state(id, 1, 74, 76));
      send(customization(id));
      send(voice_speaker(id));
      send(g.equipment(now_ms));
      send(g.presence(now_ms));
      gear.push_back(g);
    }
    start_voice();
    send_monster_states();
    // Spawns, first placements, preloads, overlay binds and the policy's sweep
    // settle; monsters spawn one a tick.
    for (std::uint64_t i = 0; i < kMonsters + 40; ++i) paced_frame();
  }
  ~Session() {
    mod.reset();  // stops the voice session before its server goes
    server.reset();
    world_host.reset();
    magic.reset();
    game.reset();
    voice_server.reset();
    Brask::Platform::reset_clock_source();
  }

  // What remote bows and crossbows are shown with (weapon, quiver and ammo
  // meshes, the arrow trail, the engine classes, the mod's bow animation
  // class and the 19 ranged clips), as the game has them: missing, every
  // player's ranged preload would keep retrying its loads.
  void add_ranged_content() {
    using Brask::Testing::ClassBuilder;
    using Brask::Testing::ProxyHost;
    const auto engine_class = [](const char16_t* name, UClass* super) {
      const std::u16string path = u"/Script/Engine." + std::u16string(name);
      if (UClass* found = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, path.c_str(), false, nullptr)) return found;
      return static_cast<UClass*>(ClassBuilder(u"/Script/Engine", name, super));
    };
    UClass* skeletal_mesh = engine_class(u"SkeletalMesh", UObject::StaticClass());
    UClass* static_mesh = engine_class(u"StaticMesh", UObject::StaticClass());
    UClass* sequence = engine_class(u"AnimSequence", UObject::StaticClass());
    UClass* anim_instance = engine_class(u"AnimInstance", UObject::StaticClass());
    UClass* component = engine_class(u"SceneComponent", UObject::StaticClass());
    UClass* static_mesh_component = engine_class(u"StaticMeshComponent", component);
    engine_class(u"SkeletalMeshComponent", component);
    if (UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Engine.StaticMeshActor", false, nullptr) == nullptr)
      ClassBuilder(u"/Script/Engine", u"StaticMeshActor", AActor::StaticClass())
          .default_subobject(u"StaticMeshComponent", static_mesh_component, u"StaticMeshComponent0");
    UClass* niagara = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Niagara.NiagaraSystem", false, nullptr);
    for (const char16_t* path : {u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Small_01.SK_ItRw_Bow_Small_01",
                                 u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Crossbow_01.SK_ItRw_Crossbow_01"})
      ProxyHost::add_asset(skeletal_mesh, path);
    for (const char16_t* path :
         {u"/Game/Assets/Characters/Humans/Clothes/Quiver/Models/SM_Quiver.SM_Quiver",
          u"/Game/Assets/Characters/Humans/Clothes/Quiver/Models/SM_Quiver_Crossbow_02.SM_Quiver_Crossbow_02",
          u"/Game/Assets/Items/Misc/SM_ItAm_Arrow_Broken_B.SM_ItAm_Arrow_Broken_B",
          u"/Game/Assets/Items/Misc/SM_itAm_Arrow_02.SM_itAm_Arrow_02", u"/Game/Assets/Items/Misc/SM_ItAm_Bolt.SM_ItAm_Bolt"})
      ProxyHost::add_asset(static_mesh, path);
    if (niagara != nullptr)
      ProxyHost::add_asset(niagara, u"/Game/Assets/VFX/Particles/Combat/Arrow/P_ArrowTrail.P_ArrowTrail");
    UClass* bow = ClassBuilder(u"/Game/Brask/Animation/ABP_BraskRemoteBowVisual", u"ABP_BraskRemoteBowVisual_C",
                               anim_instance)
                      .struct_prop(u"BraskStringLocation", Brask::Testing::engine_struct(u"Vector"))
                      .get();
    bow->GetObjectItem()->SetRootSet();
    StandIn::AddAsset(u"/Game/Brask/Animation/ABP_BraskRemoteBowVisual.ABP_BraskRemoteBowVisual_C", bow);
    for (const auto& row : Brask::ranged_animation_catalog()) {
      const std::u16string path(row.path);
      if (UObjectGlobals::StaticFindObject(nullptr, nullptr, path.c_str()) != nullptr) continue;
      UObject* clip = ProxyHost::add_asset(sequence, path.c_str());
      if (float* length = clip->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength"))
        *length = static_cast<float>(row.length_ms) / 1000.0F;
    }
  }

  // Every asset remote magic shows (the spell rows, the rune-scroll clips, the
  // rune's aura and trail, the burn particle, the Ice Block piece), as the
  // game has them: missing, the mod would keep retrying their loads.
  void add_magic_content() {
    magic = std::make_unique<Brask::Testing::MagicHost>(*game);
    Brask::Testing::add_every_magic_asset(*magic);
    // The Fire Bolt rune the players carry, as a visual actor class.
    UClass* rune = Brask::Testing::ClassBuilder(u"/Game/Items/Rune/BP_ItAr_Rune_FireBolt_Visual",
                                                u"BP_ItAr_Rune_FireBolt_Visual_C", AActor::StaticClass())
                       .default_subobject(u"DefaultSceneRoot", Brask::Testing::engine_class(u"SceneComponent"),
                                          u"DefaultSceneRoot");
    StandIn::AddAsset(u"/Game/Items/Rune/BP_ItAr_Rune_FireBolt_Visual.BP_ItAr_Rune_FireBolt_Visual_C", rune);
  }

  // Closed, idle prison doors offering "Action.Door" a few metres round the
  // player: the policy's sweep registers them for the door-close pass.
  void add_doors() {
    using Brask::Testing::WorldHost;
    world_host = std::make_unique<WorldHost>();
    UClass* prison = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Doors/IO_Prison_Door", u"IO_Prison_Door_C",
                                                world_host->door_actor);
    UClass* anim = WorldHost::blueprint_class(u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/DoorStandard_Right_AnimBP",
                                              u"DoorStandard_Right_AnimBP_C", world_host->door_anim);
    for (int i = 0; i < kDoors; ++i) {
      const std::u16string name = u"Door_" + std::u16string(1, static_cast<char16_t>(u'A' + i));
      WorldHost::Door d = world_host->spawn_door(game->world, name.c_str(), prison, anim);
      FHitResult hit;
      d.actor->K2_SetActorLocation(FVector(400.0 * i, 600, 0), false, hit, true);
      UObject* def = StandIn::NewObject(world_host->interact_item, d.actor, u"Definition");
      *d.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveObjectDefinition") = def;
      for (UObject* holder : {d.item, def}) {
        WorldHost::set_tag(holder, u"m_DefaultInteraction", u"Action.Door");
        WorldHost::set_tag(holder, u"m_RequiredItemSpec", u"None");
        *holder->GetValuePtrByPropertyNameInChain<uint8>(u"m_UsableByPlayer") = 1;
      }
      *d.component->GetValuePtrByPropertyNameInChain<bool>(u"m_CanBeUsed") = true;
      *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 0;
      *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_ForceState") = -1;
    }
  }
  std::size_t door_records() const { return mod->world.policy ? mod->world.policy->doorCloseRecords.size() : 0; }

  // The server's voice ticket: the voice session starts against the double
  // on the game server's host, loopback.
  void start_voice() {
    Brask::Testing::VoiceServerConfig config;
    config.session_id = kVoiceSession;
    config.token = voice_token();
    voice_server = std::make_unique<Brask::Testing::VoiceServerDouble>(config);
    if (!voice_server->start() || !mod->voice.chat || mod->voice.chat->engine() == nullptr) return;
    voice_devices.add_device(ma_device_type_playback, "Speakers");
    voice_devices.add_device(ma_device_type_capture, "Microphone");
    mod->voice.chat->engine()->set_device_backend({ma_backend_custom, &voice_devices});
    send(voice_ticket(voice_server->port()));
    flush();
    for (int i = 0; i < 180 && !mod->voice.chat->engine()->connected.load(); ++i) paced_frame();
    voice_started = mod->voice.chat->is_running();
  }

  // The server's monster states: all moving, each a little further on.
  void send_monster_states() {
    ++monster_revision;
    for (std::uint64_t id = 1; id <= kMonsters; ++id) {
      Brask::Testing::MonsterStateFields f;
      f.id = id;
      f.revision = monster_revision;
      f.kind = 3;
      f.action_kind = 1;
      f.velocity = {200, 100, 0};
      f.position = {static_cast<float>((id % 16) * 300 + (monster_revision % 50) * 4),
                    static_cast<float>((id / 16) * 300 + (monster_revision % 50) * 2), 100};
      // The first state of each comes reliably, the later ones as unreliable updates.
      const bool first = monster_revision == 2;
      send(Brask::Testing::build_monster_state(f), first ? 1 : 0, first);
    }
  }

  // One packet from the server to the mod: channel 1 reliable, snapshots on
  // channel 0 unreliable, as a server sends them. A pass's packets leave
  // together (flush), as the relay double flushes once a pass: several share
  // a datagram.
  void send(std::vector<std::uint8_t> p, std::uint8_t channel = 1, bool reliable = true) {
    pass.push_back({std::move(p), channel, reliable});
  }
  void flush() {
    if (pass.empty()) return;
    server->send_round(std::move(pass));
    pass.clear();
  }

  // The gear change due for a player: mostly a draw or sheath, then a rune
  // readied or put away, a weapon swap (sheathed), now and then an armor.
  void change_gear(Gear& g) {
    std::uniform_real_distribution<double> pick(0, 1);
    const double r = pick(rng);
    if (r < 0.55) {
      g.drawn = !g.drawn;
      send(g.equipment(now_ms));
      ++sent.equipment;
    } else if (r < 0.75) {
      g.rune_ready = !g.rune_ready;
      send(g.presence(now_ms));
      ++sent.presence;
    } else if (r < 0.90) {
      g.two_handed = !g.two_handed;
      g.drawn = false;
      send(g.equipment(now_ms));
      ++sent.equipment;
    } else {
      g.armor = static_cast<std::uint8_t>(g.armor % kArmorChoices + 1);
      send(g.armor_state());
      ++sent.armor;
    }
  }

  // The server's packets due by now, in order per player; the mod's service
  // round in its next tick takes what has arrived.
  void round() {
    std::uniform_real_distribution<double> gap(kGearGapMinMs, kGearGapMaxMs);
    std::uniform_real_distribution<double> unit(0, 1);
    const auto now = static_cast<std::uint64_t>(now_ms);
    for (; next_snapshots_ms <= now; next_snapshots_ms += kSnapshotMs)
      for (Stream& s : streams) {
        const double seconds = static_cast<double>(next_snapshots_ms - start_ms) / 1000.0;
        auto bytes = Brask::Testing::bot_snapshot(s.id, ++s.sequence, next_snapshots_ms, s.path.at(seconds));
        const double lose = unit(rng), late = unit(rng);
        if (lose < kLoss) continue;
        held.emplace(next_snapshots_ms + static_cast<std::uint64_t>(late * kHold * kSnapshotMs), std::move(bytes));
      }
    for (; !held.empty() && held.begin()->first <= now; held.erase(held.begin())) {
      send(std::move(held.begin()->second), 0, false);
      ++sent.snapshots;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      Gear& g = gear[i];
      if (g.next_ms <= now_ms) {
        change_gear(g);
        g.next_ms += gap(rng);
      }
    }
    if (++frames_since_monsters >= kMonsterStateFrames) {
      frames_since_monsters = 0;
      send_monster_states();
    }
    flush();
  }
  void advance() {
    carry_ms += kFrameMs;
    const auto whole = static_cast<std::uint64_t>(carry_ms);
    carry_ms -= static_cast<double>(whole);
    clock.advance_ms(whole);
    now_ms += static_cast<double>(whole);
  }
  // The tick: its service round takes the server's packets, and it samples
  // and sends the player's own snapshot.
  void tick() { mod->game_thread_tick(engine, static_cast<float>(kFrameMs / 1000.0)); }
  void frame() {
    advance();
    round();
    tick();
  }
  // A frame at the game thread's rate: the server's packets need real time to arrive.
  void paced_frame() {
    const auto start = std::chrono::steady_clock::now();
    frame();
    std::this_thread::sleep_until(start + kFramePeriod);
  }

  // Players whose proxy has its locomotion bound by the animation pass.
  std::size_t bound_players() const {
    std::size_t n = 0;
    for (std::uint32_t id = 1; id <= kPlayers; ++id)
      if (const auto* c = mod->find_player_context(id); c != nullptr && c->animation.locomotion_binding_state == 1) ++n;
    return n;
  }
  // How many players stand at each text a pass keeps (a status or a stage).
  template <typename Text>
  std::string statuses(Text&& text_of) const {
    std::map<std::string, int> by_status;
    for (std::uint32_t id = 1; id <= kPlayers; ++id)
      if (const auto* c = mod->find_player_context(id); c != nullptr) {
        const RC::StringType& text = text_of(*c);
        ++by_status[std::string(text.begin(), text.end())];
      }
    std::string out;
    for (const auto& [status, n] : by_status) out += (out.empty() ? "" : ", ") + status + " " + std::to_string(n);
    return out;
  }
  // Players whose ranged preload holds every asset it loads.
  std::size_t ranged_ready_players() const {
    std::size_t n = 0;
    for (std::uint32_t id = 1; id <= kPlayers; ++id)
      if (const auto* c = mod->find_player_context(id); c != nullptr && c->remote_ranged.assets.assets_ready) ++n;
    return n;
  }
  std::size_t live_monsters() const {
    std::size_t n = 0;
    for (const auto& [id, m] : mod->avatars.monster_states)
      if (Brask::live_object_from_identity(m.actor) != nullptr) ++n;
    return n;
  }
  std::size_t live_proxies() const {
    std::size_t live = 0;
    for (std::uint32_t id = 1; id <= kPlayers; ++id)
      if (const auto* c = mod->find_player_context(id); c != nullptr && Brask::is_live_object(c->proxy.remoteProxy))
        ++live;
    return live;
  }
  // Players whose equipment, presence and armor the mod holds.
  std::size_t equipped_players() const {
    std::size_t n = 0;
    for (std::uint32_t id = 1; id <= kPlayers; ++id)
      if (const auto* c = mod->find_player_context(id); c != nullptr && c->remote_items.lastEquipmentSequence != 0 &&
                                                        c->remote_items.presenceReceived &&
                                                        c->appearance.remoteArmorCatalogIndex != 0)
        ++n;
    return n;
  }
  // Players the server has named, identified and spawned, as the tick's join check reads them.
  std::size_t complete_joins() const {
    std::size_t n = 0;
    for (std::uint32_t id = 1; id <= kPlayers; ++id)
      if (auto it = mod->net.player_join_records.find(id); it != mod->net.player_join_records.end() &&
                                                          it->second.active && it->second.name_known &&
                                                          it->second.identity_applied)
        ++n;
    return n;
  }
  std::size_t applied_nameplates() const {
    std::size_t n = 0;
    for (std::uint32_t id = 1; id <= kPlayers; ++id)
      if (const auto* c = mod->find_player_context(id); c != nullptr && c->nameplate.nameplateApplied != 0) ++n;
    return n;
  }
  // Voice speakers with a slot that holds a position from the snapshots.
  std::size_t placed_speakers() const {
    Brask::VoiceEngine* voice = mod->voice.chat ? mod->voice.chat->engine() : nullptr;
    if (voice == nullptr) return 0;
    std::size_t n = 0;
    for (std::uint32_t id = 1; id <= kPlayers; ++id)
      if (const auto* slot = voice->find_slot(id); slot != nullptr && slot->has_position.load()) ++n;
    return n;
  }
};

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
};

Figures figures(std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * (us.size() - 1)))]; };
  return {at(0.50), at(0.99), us.back()};
}

struct FrameFigures {
  Figures wall, cpu;
};

// The game thread's own CPU time: on a shared machine the wall clock also
// counts the time the scheduler gave the core to someone else.
double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Times `frames` ticks at 60 Hz, each with its ENet service round. The
// server's packets are queued (on its own thread) before the tick, and the
// clock's advance and the wait for the next frame stay outside.
FrameFigures time_frames(Session& s, int frames) {
  s.sent = PacketCounts{};
  std::vector<double> wall_us, cpu_us;
  wall_us.reserve(static_cast<std::size_t>(frames));
  cpu_us.reserve(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const auto frame_start = std::chrono::steady_clock::now();
    s.advance();
    s.round();
    const double cpu_start = thread_cpu_us();
    const auto start = std::chrono::steady_clock::now();
    s.tick();
    const auto end = std::chrono::steady_clock::now();
    cpu_us.push_back(thread_cpu_us() - cpu_start);
    wall_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    std::this_thread::sleep_until(frame_start + kFramePeriod);
  }
  return {figures(wall_us), figures(cpu_us)};
}

// With KVO_MOD_TICK_PHASES set: the tick's time by traced step.
void report_phases(Session& s, int frames) {
  Brask::Bench::TickSteps steps(*s.mod);
  for (int i = 0; i < frames; ++i) {
    s.advance();
    s.round();
    const auto start = std::chrono::steady_clock::now();
    steps.frame([&s] { s.tick(); });
    std::this_thread::sleep_until(start + kFramePeriod);
  }
  steps.print();
}

void report(const char* title, Session& s) {
  if (!s.joined) {
    std::printf("%s: the mod did not join the game server double within 10 s\n", title);
    return;
  }
  const FrameFigures t = time_frames(s, kTimedFrames);
  const double engine_s = Brask::Bench::best_seconds([] { StandIn::Tick(0.016F); }, 5, 2000);
  s.advance();
  s.round();
  Brask::Bench::EngineReplay bare = Brask::Bench::EngineReplay::record([&s] { s.tick(); });
  const double bare_s = Brask::Bench::best_seconds([&bare] { bare.run(); }, 5, 50);
  // The same calls at 60 Hz, each replay after the thread idled as the tick does.
  std::vector<double> paced_us;
  for (int i = 0; i < 120; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double c0 = thread_cpu_us();
    bare.run();
    paced_us.push_back(thread_cpu_us() - c0);
    std::this_thread::sleep_until(start + kFramePeriod);
  }
  const Figures paced = figures(paced_us);
  std::printf("%s, %zu of %u proxies live:\n", title, s.live_proxies(), kPlayers);
  std::printf("  over %d frames at 60 Hz the server sent %zu snapshots, %zu equipment states, %zu rune presences, %zu armor states\n",
              kTimedFrames, s.sent.snapshots, s.sent.equipment, s.sent.presence, s.sent.armor);
  std::printf("  animation: %zu of %u players' locomotion bound; monsters: %zu of %llu proxies live\n", s.bound_players(),
              kPlayers, s.live_monsters(), static_cast<unsigned long long>(kMonsters));
  const Brask::VoiceEngine* voice = s.mod->voice.chat ? s.mod->voice.chat->engine() : nullptr;
  const char* voice_state = !s.voice_started                          ? "NOT running"
                            : voice != nullptr && voice->connected.load() ? "running, connected"
                                                                          : "running, not connected";
  std::printf("  doors: %zu of %d in the door-close pass; magic assets %s; combat reaction assets %s; ranged assets ready for %zu players\n",
              s.door_records(), kDoors, s.mod->combat.magic_assets.all_ready ? "all loaded" : "NOT all loaded",
              s.mod->avatars.combat_cache_whole_round == s.mod->update_round_counter() ? "all cached" : "NOT all cached",
              s.ranged_ready_players());
  std::printf("  weapon visuals: %s\n", s.statuses([](const Brask::PlayerContext& c) -> const RC::StringType& {
                return c.weapon_visual.status.str();
              }).c_str());
  std::printf("  rune visuals: %s\n", s.statuses([](const Brask::PlayerContext& c) -> const RC::StringType& {
                return c.rune_visual.stage;
              }).c_str());
  std::printf("  items: %zu of %u players hold equipment, presence and armor; voice: session %s, %zu speaker records, %zu of %u speakers placed\n",
              s.equipped_players(), kPlayers, voice_state, s.mod->net.voice_speaker_records.size(), s.placed_speakers(),
              kPlayers);
  std::printf("  joins: %zu of %u players' join records complete (spawn, name, identity), %zu nameplates applied; %llu packets received, %llu sent\n",
              s.complete_joins(), kPlayers, s.applied_nameplates(), static_cast<unsigned long long>(s.mod->net.packetsReceived),
              static_cast<unsigned long long>(s.mod->net.packetsSent));
  std::printf("  game_thread_tick (its ENet service round included) p50 %.1f us, p99 %.1f us (budget 500 us: %.0f %%), max %.1f us\n",
              t.wall.p50, t.wall.p99, t.wall.p99 / 5.0, t.wall.max);
  std::printf("  on the game thread's CPU clock p50 %.1f us, p99 %.1f us (budget 500 us: %.0f %%), max %.1f us\n",
              t.cpu.p50, t.cpu.p99, t.cpu.p99 / 5.0, t.cpu.max);
  std::printf("  empty engine tick %.2f us: tick p50 %.0fx it\n", engine_s * 1e6, t.wall.p50 / (engine_s * 1e6));
  if (bare.size() == 0) {
    std::printf("  it makes no ProcessEvent calls\n");
  } else {
    std::printf("  its %zu bare ProcessEvent calls %.1f us back to back: tick p50 %.2fx them\n", bare.size(), bare_s * 1e6,
                t.wall.p50 / (bare_s * 1e6));
    std::printf("  them at 60 Hz p50 %.1f us, p99 %.1f us, max %.1f us (CPU clock): tick p50 %.2fx them\n", paced.p50,
                paced.p99, paced.max, t.cpu.p50 / std::max(paced.p50, 0.01));
  }
  if (std::getenv("KVO_MOD_TICK_PHASES") != nullptr) report_phases(s, 600);
}

std::unique_ptr<Session>& session() {
  static std::unique_ptr<Session> s;
  if (!s) s = std::make_unique<Session>(true);
  return s;
}

void BM_EmptyEngineTick(benchmark::State& state) {
  session();
  for (auto _ : state) StandIn::Tick(0.016F);
}
BENCHMARK(BM_EmptyEngineTick);

void BM_SessionFrame64(benchmark::State& state) {
  Session& s = *session();
  for (auto _ : state) s.frame();
}
BENCHMARK(BM_SessionFrame64);

}  // namespace

int main(int argc, char** argv) {
  // The mod's device key lives under the configuration folder: one of its own.
  const Brask::Bench::ConfigFolder folder("kvo-bench-mod-tick");
  if (!folder.ok()) return 1;
  return Brask::Bench::run_then_report(argc, argv, [] {
    Session& live = *session();
    report("session frame, local pawn + 64 remote players over ENet (30 Hz snapshots on a seeded link)", live);
    Brask::Bench::report_story_guard_cost(*live.mod, live.mod->core.local_pawn);
    session().reset();
    Session failing(false);
    report("the same frame, every proxy spawn failing", failing);
  });
}
