// End to end on loopback ENet: the stand-in pawn's swing, bow shot, aim and cast
// reach the game server double with their channels and reliability.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "native/combat/local_combat_test_fixture.h"
#include "native/engine/item_catalog.h"
#include "native/net/live_session_test_support.h"
#include "testing/host/host_builder.h"
#include "testing/peers/game_server/monster_packets.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Signals = Testing::LocalCombatHost::Signals;

class LocalCombatLive : public Testing::LocalSamplerTest {
 protected:
  // The base set-up comes first because it prepares the mod this then changes. Dropping the
  // connected flag and player id leaves both for the join to establish.
  void SetUp() override {
    LocalSamplerTest::SetUp();
    // Through the session, not the recording sinks.
    mod->items.packet_sink = nullptr;
    mod->combat.packet_sink = nullptr;
    mod->net.connected = false;
    mod->net.playerId = 0;
  }
  // Copies out the packets of one type, read from byte 6. The size check keeps shorter packets
  // from being read past their end.
  std::vector<Testing::ReceivedPacket> received(Testing::GameServerDouble& server, std::uint8_t type) {
    std::vector<Testing::ReceivedPacket> out;
    for (auto& p : server.received())
      if (p.bytes.size() > 6 && p.bytes[6] == type) out.push_back(p);
    return out;
  }
};

TEST_F(LocalCombatLive, ASwingABowShotAndACastReachTheServerOnTheirChannels) {
  Testing::LiveSession live(*mod);
  ASSERT_TRUE(live.join());
  // Player 40 stands 100 units along x as the swing's target, and its id is looked for in the hit
  // packet below.
  PlayerContext* other = mod->get_or_create_player_context(40);
  const FVector at(100, 0, 0);
  other->proxy.remoteProxy = game->world->SpawnActor(game->character_class, &at, nullptr);

  // A resting sample before and after the swing gives the sampler both edges, into attack state 1
  // and out of it.
  sample(Signals{});
  Signals swing;
  swing.attack_state = 1;
  sample(swing);
  sample(Signals{});

  // The bow: drawn, held, released.
  for (std::int32_t raw : {3, 15, 16, 9}) {
    // The clock moves between states so that each one is seen at its own time.
    clock.advance_ms(30);
    *pawn.archery->GetValuePtrByPropertyNameInChain<int32>(u"m_CurrentArcheryState") = raw;
    mod->detect_local_ranged_release(pawn.pawn, pawn.anim_instance, 7, 0, false, true, false, false, false);
  }
  // A Fire Bolt cast.
  mod->core.local_pawn = pawn.pawn;
  mod->items.equipment.readied_spell_id = 2;
  // The readied spell is stamped with the current time so that it counts as freshly seen when the
  // cast starts.
  mod->items.equipment.readied_spell_seen_ms = clock.tick_count_ms();
  // Action 0 comes first so that 12 arrives as a change, which is what starts the cast.
  for (std::uint8_t action : {0, 12}) {
    clock.advance_ms(30);
    mod->detect_local_spell_casts(pawn.pawn, action, true);
  }
  auto& server = live.server;
  // Waits for types 11, 40, 42 and 20 together, so the all_of checks on casts, shots and aims
  // below cannot pass on empty lists. Four shots are needed, one for each raw archery state.
  ASSERT_TRUE(server.wait_until([&] {
    return !received(server, 11).empty() && received(server, 40).size() >= 4 && !received(server, 42).empty() &&
           !received(server, 20).empty();
  }));
  const auto casts = received(server, 20);
  EXPECT_TRUE(std::all_of(casts.begin(), casts.end(), [](const auto& p) { return p.channel == 1 && p.reliable; }));
  EXPECT_EQ(casts[0].bytes[29], 2);  // CastStart
  const auto hits = received(server, 11);
  // One swing must give exactly one hit request, however many samples it spans.
  ASSERT_EQ(hits.size(), 1U);
  EXPECT_EQ(hits[0].channel, 1);
  EXPECT_TRUE(hits[0].reliable);
  EXPECT_EQ(Testing::get_u32(hits[0].bytes, 11), 40U);
  // Type 8 is not part of the wait above, so this checks whichever of those packets have arrived
  // by now.
  for (const auto& p : received(server, 8)) {
    EXPECT_EQ(p.channel, 1);
    EXPECT_TRUE(p.reliable);
  }
  const auto shots = received(server, 40);
  EXPECT_TRUE(std::all_of(shots.begin(), shots.end(), [](const auto& p) { return p.channel == 1 && p.reliable; }));
  // Taking the last packet as the release is sound because ENet delivers reliable packets on one
  // channel in order.
  EXPECT_EQ(shots.back().bytes[32], static_cast<std::uint8_t>(ArcheryState::kRelease));
  const auto aims = received(server, 42);
  // Aim updates alone travel unreliably, on channel 0, apart from the reliable traffic on channel
  // 1.
  EXPECT_TRUE(std::all_of(aims.begin(), aims.end(), [](const auto& p) { return p.channel == 0 && !p.reliable; }));
}

TEST_F(LocalCombatLive, ASwingAtAServerMonsterReachesTheServerAsAHitIntent) {
  Testing::LiveSession live(*mod);
  ASSERT_TRUE(live.join());
  Testing::MonsterStateFields wolf;
  wolf.id = 9001;
  wolf.kind = 3;
  wolf.position = {180.0F, 0.0F, 0.0F};  // beyond the fists alone, within the wolf's bonus
  ASSERT_TRUE(live.deliver({Testing::build_monster_state(wolf)}));
  // The monster must be known to the mod before the swing starts, otherwise there would be nothing
  // to hit.
  ASSERT_EQ(mod->avatars.monster_states.count(9001), 1U);
  start_swing();
  ASSERT_TRUE(live.server_gets(52, 1));
  const auto hits = live.received_of_type(52);
  EXPECT_EQ(hits[0].channel, 1);
  EXPECT_TRUE(hits[0].reliable);
  // The exact size is asserted before the fixed offsets are read: player id at 7, monster id at 23
  // and action id at 31.
  ASSERT_EQ(hits[0].bytes.size(), 51U);
  EXPECT_EQ(Testing::get_u32(hits[0].bytes, 7), mod->net.playerId);
  EXPECT_EQ(Testing::get_u64(hits[0].bytes, 23), 9001U);
  EXPECT_EQ(Testing::get_u32(hits[0].bytes, 31), mod->combat.local_action.actionId);
  // The monster hit replaces the player hit request, so no type 11 packet may appear beside it.
  EXPECT_TRUE(live.of_type(11).empty());
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// The game's hand holds a torch it carries as an item: the hand's visual names
// the torch object, and no weapon definition is live. The mod's tick chooses
// the torch as the weapon in hand, and the combat dump shows it.
TEST_F(LocalCombatLive, ACarriedTorchWithoutALiveDefinitionIsTheWeaponInHand) {
  Testing::LiveSession live(*mod);
  mod->core.options.debug_writes = true;
  const auto [carry, visual_class] = spawn_carrying_pawn();
  UClass* torch_class = Testing::ClassBuilder(u"/Script/Angelscript", kTorchClassName, UObject::StaticClass());
  AActor* visual = game->world->SpawnActor(visual_class, nullptr, nullptr);
  *carry->GetValuePtrByPropertyNameInChain<UObject*>(u"m_EquippedItem") = visual;
  *visual->GetValuePtrByPropertyNameInChain<UObject*>(u"Item") = StandIn::NewObject(torch_class, carry, u"Torch");
  Signals torch;
  torch.torch_in_hand = true;
  // Sets the signals on the pawn without sampling, because here the full game tick does the
  // reading.
  Testing::LocalCombatHost::set(pawn, torch);
  mod->core.local_pawn = pawn.pawn;
  ASSERT_TRUE(live.join());
  nlohmann::json combat = nlohmann::json::object();
  auto chosen = [&] { return combat.contains("local") && combat["local"].value("equippedWeapon", 0) != 0; };
  // Up to 100 ticks of 100 ms, or 10 simulated seconds, and the loop stops as soon as the dump
  // names a weapon.
  for (int i = 0; i < 100 && !chosen(); ++i) {
    clock.advance_ms(100);
    mod->game_thread_tick(StandIn::GetEngine(), 0.1F);
    const auto text = Platform::read_text_file(runtime_.path / "native-combat-debug.json");
    // Parsing with exceptions off turns a missing or half-written dump into a discarded value,
    // which becomes an empty object so that the next pass can test it normally.
    combat = nlohmann::json::parse(text.value, nullptr, false);
    if (combat.is_discarded()) combat = nlohmann::json::object();
  }
  // Stops here if no dump was ever read, since indexing a missing key would insert a null and hide
  // the real cause.
  ASSERT_TRUE(combat.contains("local")) << "no combat dump";
  EXPECT_EQ(combat["local"]["torchInHand"], true);
  // No live definition is present, so the weapon and item id checked below must come from the
  // carried torch.
  EXPECT_EQ(combat["local"]["activeWeaponDefinition"], false);
  EXPECT_EQ(combat["local"]["activeCarriedItemId"], kTorchCatalogId);
  EXPECT_EQ(combat["local"]["equippedWeapon"], 5);
  EXPECT_EQ(combat["local"]["equipmentItemId"], kTorchCatalogId);
  EXPECT_EQ(combat["local"]["hasEquippedWeapon"], true);
}

}  // namespace
}  // namespace Brask
