/*
 * Stocks the host with the meshes, montages, effects and sounds a remote player's actions and
 * shots use, and turns the mod's per-player records into text lines. FightContent does both: its
 * constructor registers assets and remembers the impact and burn systems, and take_changed_lines
 * later matches spawned effects against those two pointers. The projectile and arrow ids it has
 * seen build up across calls, while the actions and props lines are written afresh from the
 * current records. StandStill works apart from these: parsed once, it is then asked each frame for
 * the path's time, which it holds back during the pause.
 */
#include "testing/mod_host/session_content.h"

#include <cmath>
#include <vector>

#include "native/avatars/animation_records.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "testing/host/proxy/proxy_host.h"
#include "testing/program_options/program_options.h"

namespace Brask::Testing {

namespace {

// Long enough to be seen for many frames, short enough that the proxy is back
// on its locomotion well within a short session.
constexpr float kActionSeconds = 1.2F;
constexpr float kMealSeconds = 3.033F;

}  // namespace

void add_remote_action_content(CannedGame& game, AnimHost& anim) {
  ProxyHost::add_melee_assets(game, kActionSeconds);
  const std::u16string items = u"/Game/AnimLibrary/Humanoid/Man/Items/";
  std::vector<std::u16string> montages;
  for (const char16_t* path :
       {u"Fist/Attack/Untrained/A_Man_Fists_Un_A_T01_Montage.A_Man_Fists_Un_A_T01_Montage",
        u"Fist/Attack/Untrained/A_Man_Fists_Un_A_T01.A_Man_Fists_Un_A_T01",
        u"Sword1H/Dodges/Untrained/RH/A_Man_S1H_Un_Dodge_RH_B.A_Man_S1H_Un_Dodge_RH_B",
        u"Sword2H/Dodges/Untrained/RH/A_Man_S2H_Un_Dodge_RH_B.A_Man_S2H_Un_Dodge_RH_B"})
    montages.push_back(items + path);
  // The attack and dodge clips are registered with one common length, kActionSeconds; only the
  // meal below has its own.
  anim.add_montages(montages, kActionSeconds);
  // What a remote player's meal shows: the food animation and the apple in hand.
  anim.add_montages({u"/Game/AnimLibrary/Humanoid/Man/Actions/Consumefood/A_Man_ConsumeFood_02.A_Man_ConsumeFood_02"},
                    kMealSeconds);
  ProxyHost::add_asset(engine_class(u"StaticMesh"), u"/Game/Assets/Items/Food/SM_ItFo_Apple.SM_ItFo_Apple");
}

FightContent::FightContent(CannedGame& game, AnimHost& anim) : magic_(game) {
  // Rows share assets; each path is one asset.
  std::set<std::u16string> added;
  // True only the first time a path is met, and false for null, so table fields left empty drop
  // out here as well. The set stores strings, so equal paths match by their text even when they
  // come from different pointers: an effect named by two rows is added for the first and skipped
  // for the second.
  const auto once = [&](const char16_t* path) { return path != nullptr && added.insert(path).second; };
  for (std::size_t i = 0; i < kSpellPresentationRows; ++i) {
    const SpellPresentationRow* row = spell_presentation_row_at(i);
    if (row == nullptr) continue;
    std::vector<std::u16string> montages;
    for (const char16_t* m : {row->cast_montage, row->launch_montage})
      if (once(m)) montages.emplace_back(m);
    // The list holds only what this row brought in, so it is empty when the row has no montages or
    // earlier rows named them.
    anim.add_montages(montages, kActionSeconds);
    for (const char16_t* e : {row->hand_effect, row->projectile_effect, row->impact_effect, row->persistent_effect}) {
      if (!once(e)) continue;
      UObject* system = magic_.add_system(e);
      // The pointer test tells which of the row's four effects the loop is on. Only the system
      // added here is remembered, for counting impacts later.
      if (row->spell_id == 2 && e == row->impact_effect) impact_system_ = system;
    }
    for (const char16_t* sound : {row->cast_in_sound, row->hold_sound, row->launch_sound, row->projectile_sound,
                                  row->impact_sound, row->end_sound})
      if (once(sound)) magic_.add_sound(sound);
  }
  for (const RuneScrollAnimationRow& clip : kRuneScrollAnimationTable) {
    const std::u16string name(clip.name);
    // A soft path names the package and then the object inside it, so a clip Y in folder X ends in
    // X/Y.Y.
    const std::u16string path =
        u"/Game/AnimLibrary/Humanoid/Man/Items/RuneScrolls/Cast/Anims/" + std::u16string(clip.folder) + u"/" + name + u"." + name;
    if (once(path.c_str())) magic_.add_animation(path.c_str());
  }
  // Held in one named pointer because the test in the loop compares addresses, and two equal
  // literals need not share one.
  static constexpr const char16_t* kBurn = u"/Game/Assets/VFX/Particles/Creatures_States/P_FireState.P_FireState";
  for (const char16_t* e : {kBurn, u"/Game/Assets/VFX/Particles/Magic/P_MagicRune_01.P_MagicRune_01",
                            u"/Game/Assets/VFX/Particles/Magic/P_MagicRune_Trail.P_MagicRune_Trail"})
    if (once(e)) {
      UObject* system = magic_.add_system(e);
      if (e == kBurn) burn_system_ = system;
    }
  magic_.add_piece_class();

  // The remote bow, its quiver and arrows, as the bow presentation loads them.
  UClass* object = UObject::StaticClass();
  // A class the engine already has is used as it is and built only when absent. Both mesh classes
  // must be settled before the assets below are made from them, and static_mesh also types the
  // component's property and parameter further down.
  UClass* static_mesh = engine_class(u"StaticMesh");
  if (static_mesh == nullptr) static_mesh = ClassBuilder(u"/Script/Engine", u"StaticMesh", object);
  UClass* skeletal_mesh = engine_class(u"SkeletalMesh");
  if (skeletal_mesh == nullptr) skeletal_mesh = ClassBuilder(u"/Script/Engine", u"SkeletalMesh", object);
  for (const char16_t* path : {u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Small_01.SK_ItRw_Bow_Small_01",
                               u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Crossbow_01.SK_ItRw_Crossbow_01"})
    if (once(path)) ProxyHost::add_asset(skeletal_mesh, path);
  for (const char16_t* path : {u"/Game/Assets/Characters/Humans/Clothes/Quiver/Models/SM_Quiver.SM_Quiver",
                               u"/Game/Assets/Characters/Humans/Clothes/Quiver/Models/SM_Quiver_Crossbow_02.SM_Quiver_Crossbow_02",
                               u"/Game/Assets/Items/Misc/SM_ItAm_Arrow_Broken_B.SM_ItAm_Arrow_Broken_B",
                               u"/Game/Assets/Items/Misc/SM_itAm_Arrow_02.SM_itAm_Arrow_02",
                               u"/Game/Assets/Items/Misc/SM_ItAm_Bolt.SM_ItAm_Bolt"})
    if (once(path)) ProxyHost::add_asset(static_mesh, path);
  // The bow and crossbow clips the ranged presentation plays, with their lengths (s).
  const std::u16string items = u"/Game/AnimLibrary/Humanoid/Man/Items/";
  // Paths are relative to items, and each clip carries its own length because these differ widely,
  // from 0.033 s for the running poses to 16.833 s for the relaxed idles.
  constexpr struct {
    const char16_t* path;
    float seconds;
  } kRangedClips[] = {
      {u"Bow/Draw/N/A_Man_Bow_N_Relax_Draw.A_Man_Bow_N_Relax_Draw", 2.433F},
      {u"Bow/Draw/N/A_Man_Bow_N_Shelve_Relax.A_Man_Bow_N_Shelve_Relax", 3.333F},
      {u"Bow/Movement/Grounded/N/Idles/A_Man_Bow_N_Relax_Idle.A_Man_Bow_N_Relax_Idle", 16.833F},
      {u"Bow/Movement/Grounded/N/Idles/A_Man_Bow_N_Relax_Moving.A_Man_Bow_N_Relax_Moving", 16.833F},
      {u"Bow/Movement/Grounded/N/Idles/A_Man_Bow_N_Aim_Idle.A_Man_Bow_N_Aim_Idle", 8.367F},
      {u"Bow/Movement/Grounded/N/Movement/Aim/A_Man_Bow_N_Run_Fw_Aim.A_Man_Bow_N_Run_Fw_Aim", 0.033F},
      {u"Bow/Movement/Grounded/N/Idles/A_Man_Bow_N_Aim_DrawnFullyString_Idle.A_Man_Bow_N_Aim_DrawnFullyString_Idle", 12.5F},
      {u"Bow/Movement/Grounded/N/Movement/DrawnFullyString/A_Man_Bow_N_Run_Fw_DrawnFullyString."
       u"A_Man_Bow_N_Run_Fw_DrawnFullyString", 0.033F},
      {u"Bow/Transitions/N/A_Man_Bow_N_Aim_DrawnString.A_Man_Bow_N_Aim_DrawnString", 4.333F},
      {u"Bow/Shoot/N/A_Man_Bow_N_Aim_Shoot_Reload_To_Aim.A_Man_Bow_N_Aim_Shoot_Reload_To_Aim", 1.5F},
      {u"Crossbow/Draw/N/A_Man_Crossbow_N_Draw.A_Man_Crossbow_N_Draw", 2.2F},
      {u"Crossbow/Draw/N/A_Man_Crossbow_N_Shelve_Relax.A_Man_Crossbow_N_Shelve_Relax", 1.667F},
      {u"Crossbow/Movement/Grounded/N/Idles/A_Man_Crossbow_N_Relax_Idle.A_Man_Crossbow_N_Relax_Idle", 6.333F},
      {u"Crossbow/Movement/Grounded/N/Idles/A_Man_Crossbow_N_Relax_Idle_Moving.A_Man_Crossbow_N_Relax_Idle_Moving", 6.333F},
      {u"Crossbow/Movement/Grounded/N/Idles/A_Man_Crossbow_N_Aim_Idle.A_Man_Crossbow_N_Aim_Idle", 6.0F},
      {u"Crossbow/Shoot/N/A_Man_Crossbow_N_Aim_Shoot.A_Man_Crossbow_N_Aim_Shoot", 0.5F},
      {u"Crossbow/Shoot/N/A_Man_Crossbow_N_Relax_Reload_Un.A_Man_Crossbow_N_Relax_Reload_Un", 4.9F},
      {u"Bow/Transitions/N/A_Man_Bow_Transition_N_Relax_to_N_Aim.A_Man_Bow_Transition_N_Relax_to_N_Aim", 0.834F},
  };
  for (const auto& clip : kRangedClips) {
    const std::u16string path = items + clip.path;
    if (!once(path.c_str())) continue;
    UObject* sequence = magic_.add_animation(path.c_str());
    // The length is written into the sequence through its property, found by name; where the
    // property is not found the sequence is left as add_animation made it.
    if (auto* length = sequence->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength")) *length = clip.seconds;
  }
  if (once(u"/Game/Assets/VFX/Particles/Combat/Arrow/P_ArrowTrail.P_ArrowTrail"))
    magic_.add_system(u"/Game/Assets/VFX/Particles/Combat/Arrow/P_ArrowTrail.P_ArrowTrail");
  UClass* mesh_component = engine_class(u"StaticMeshComponent");
  // The built component carries only a mesh, a scale, a bounds scale and SetStaticMesh. That
  // function just stores NewMesh in the StaticMesh property and reports success, so a mesh set
  // through the call can be read back from the property.
  if (mesh_component == nullptr) {
    mesh_component = ClassBuilder(u"/Script/Engine", u"StaticMeshComponent", engine_class(u"PrimitiveComponent"))
                         .object(u"StaticMesh", static_mesh)
                         .struct_prop(u"RelativeScale3D", engine_struct(u"Vector"))
                         .prop<FFloatProperty>(u"BoundsScale")
                         .function(u"SetStaticMesh", FunctionSpec().object_param(u"NewMesh", static_mesh).ret_bool(),
                                   [](Call& c) {
                                     *c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"StaticMesh") =
                                         c.get<UObject*>(u"NewMesh");
                                     c.ret(true);
                                   });
  }
  // Comes after the component class, which it takes as the type of its default subobject.
  if (engine_class(u"StaticMeshActor") == nullptr)
    ClassBuilder(u"/Script/Engine", u"StaticMeshActor", AActor::StaticClass())
        .default_subobject(u"StaticMeshComponent", mesh_component, u"StaticMeshComponent0");
}

// Sets keyed by projectile id make a shot count once however many frames it is seen in. Impacts
// and burns are instead counted anew on each call from the host's list of effects.
std::vector<std::string> FightContent::take_changed_lines(const KvoNativeMod& mod) {
  // Each set of ids stops growing here, so the reported counts level off at 4096.
  constexpr std::size_t kMaxShown = 4096;
  std::set<std::uint32_t> flying;
  for (const auto& [id, context] : mod.core.player_contexts) {
    for (const SpellProjectileRecord& r : context->spell_projectiles) {
      if (r.projectile_id == 0 || r.effect_component == nullptr) continue;
      if (spells_shown_.size() < kMaxShown) spells_shown_.insert(r.projectile_id);
      // Latches: once any projectile with a visual has been moved three times, the flag stays set
      // for the life of this object.
      spell_moved_ = spell_moved_ || r.visual_move_count >= 3;
    }
    for (const RangedShotRecord& r : context->ranged_shots) {
      if (r.projectile_id == 0 || r.visual_actor == nullptr || !r.placed) continue;
      flying.insert(r.projectile_id);
      if (arrows_shown_.size() < kMaxShown) arrows_shown_.insert(r.projectile_id);
      // try_emplace keeps the first position an arrow was placed at, so the distance is measured
      // from there and not from the last frame. An arrow placed at x = 0 and then seen at 4, 8 and
      // 12 counts as moved at 12, though no single step exceeds 10.
      const auto [it, fresh] =
          arrows_.try_emplace(r.projectile_id, Arrow{r.visual_actor, r.placed_position[0], r.placed_position[1],
                                                     r.placed_position[2]});
      if (!fresh && std::hypot(it->second.x - r.placed_position[0], it->second.y - r.placed_position[1],
                               it->second.z - r.placed_position[2]) > 10)
        arrow_moved_ = true;
    }
  }
  // An arrow whose record no longer shows a visual has been removed.
  for (auto it = arrows_.begin(); it != arrows_.end();) {
    // flying holds the ids seen with a visual in this call alone, so an id in arrows_ but not in
    // flying has lost its visual since the last call. The iterator steps on only when the entry
    // stays, since erase already returns the next one.
    if (flying.count(it->first) != 0) {
      ++it;
      continue;
    }
    if (arrows_removed_.size() < kMaxShown) arrows_removed_.insert(it->first);
    it = arrows_.erase(it);
  }
  std::size_t impacts = 0, burns = 0;
  bool self_burning = false;
  for (const MagicHost::Effect& e : magic_.seen->effects) {
    // The null test matters: without it an effect with no system would match an impact_system_
    // that was never set.
    impacts += impact_system_ != nullptr && e.system == impact_system_;
    // A fire shown: bound to the actor that burns and switched on.
    if (burn_system_ == nullptr || e.system != burn_system_ || e.actor_parameter == nullptr || e.activations == 0) continue;
    ++burns;
    // Set when at least one of the fires is bound to the pawn this game itself plays.
    if (mod.core.local_pawn != nullptr && e.actor_parameter == mod.core.local_pawn) self_burning = true;
  }
  std::vector<std::string> out;
  std::string spells = "spells projectiles=" + std::to_string(spells_shown_.size()) +
                       " moved=" + (spell_moved_ ? "1" : "0") + " impacts=" + std::to_string(impacts) +
                       " burns=" + std::to_string(burns) + " self=" + (self_burning ? "1" : "0");
  // The last texts start out empty, so the first call gives both lines even when all counts are 0;
  // after that a line comes only when its text differs from the one before.
  if (spells != last_spells_) out.push_back(last_spells_ = spells);
  std::string ranged = "ranged shots=" + std::to_string(arrows_shown_.size()) + " moved=" + (arrow_moved_ ? "1" : "0") +
                       " impacts=" + std::to_string(mod.combat.ranged_counters.impacts) +
                       " removed=" + std::to_string(arrows_removed_.size());
  if (ranged != last_ranged_) out.push_back(last_ranged_ = ranged);
  return out;
}

// Bad text throws, so the optional returned always holds a value. "5000:3000" pauses the path for
// 3 s from 5 s after the base.
std::optional<StandStill> StandStill::parse(const std::string& text) {
  const auto number = [&](const std::string& part) {
    if (part.empty() || part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(part) > 600000)
      throw OptionError("--stand-still: expected <from ms>:<ms held>, each at most 600000: " + shown_argument(text));
    return std::stoull(part);
  };
  const std::size_t colon = text.find(':');
  // An empty part always fails, so this throws the usual message for a missing colon and the
  // substr calls below can rely on its position.
  if (colon == std::string::npos) number("");
  StandStill out;
  out.from_ms_ = number(text.substr(0, colon));
  // All text after the first colon goes in, so a second colon fails as a character that is not a
  // digit.
  out.length_ms_ = number(text.substr(colon + 1));
  return out;
}

// Meant for one call a frame. The pause happens once: started_ms_ is never set back, so later
// frames skip the first test and only work out how much has been held.
double StandStill::path_ms(double since_path_ms, double now_ms, double base_ms, bool grounded) {
  if (started_ms_ < 0 && base_ms >= 0 && now_ms - base_ms >= double(from_ms_) && grounded) {
    // The start is kept on two clocks, the frame's time to measure the pause and the path's time
    // to know where to stand.
    started_ms_ = now_ms;
    paused_ms_ = since_path_ms;
    edge_ = "stand still at=" + std::to_string(from_ms_) + " for=" + std::to_string(length_ms_);
  }
  if (started_ms_ < 0) return since_path_ms;
  // Capped at the length, so after the pause exactly length_ms_ stays taken off the path's time,
  // even if the frame that ends it comes late.
  const double held = std::min(now_ms - started_ms_, double(length_ms_));
  // edge_ has room for one text, so take_edge should run after each call; a length of 0 begins and
  // ends in the same call and leaves only the end.
  if (!over_ && held >= double(length_ms_)) {
    over_ = true;
    edge_ = "stand still over";
  }
  // Paused at 5000 for 3000 ms: at 6000 held is 1000 and the result is 5000 + 0; at 9000 held is
  // 3000 and the result is 5000 + 1000 = 6000. Before the pause point the second term is 0, and
  // the clamp keeps the path from running backwards if the two clocks drift apart.
  return std::min(since_path_ms, paused_ms_) + std::max(0.0, since_path_ms - paused_ms_ - held);
}

// The swap empties edge_, so each edge is handed out once.
std::string StandStill::take_edge() {
  std::string out;
  out.swap(edge_);
  return out;
}

std::string remote_actions_line(const KvoNativeMod& mod) {
  std::string out = "actions accepted=" + std::to_string(mod.avatars.accepted_remote_actions);
  for (const auto& [id, context] : mod.core.player_contexts) {
    const ActionPresentationGroup& a = context->action_presentation;
    // Pending and active stand side by side with no colon between them: 2=1:0:01:7 is player 2
    // with type 1, phase 0, not pending, active, event 7.
    out += " " + std::to_string(id) + "=" + std::to_string(a.actionType) + ":" + std::to_string(a.phase) + ":" +
           std::to_string(a.visualPending) + std::to_string(a.visualActive) + ":" + std::to_string(a.visualEventId);
  }
  // The dash keeps the stage field from being blank when no stage is set.
  return out + " stage=" + (mod.combat.combat_stage.empty() ? std::string("-") : mod.combat.combat_stage);
}

std::string remote_props_line(const KvoNativeMod& mod) {
  std::string out = "props";
  for (const auto& [id, context] : mod.core.player_contexts) {
    const RemotePropRecord& r = context->remote_prop;
    std::string mesh = "-";
    // A name is given only when both the component and its mesh are there; otherwise the dash
    // stays.
    if (r.component != nullptr && r.prop_mesh != nullptr) {
      const std::u16string name = r.prop_mesh->GetName();
      mesh.assign(name.begin(), name.end());  // asset names are ASCII
    }
    // The shown flag is printed whatever the mesh, so a prop that is held but hidden reads 0 with
    // its mesh name, which differs from 0:- for an empty hand.
    out += " " + std::to_string(id) + "=" + std::to_string(r.shown) + ":" + mesh;
  }
  return out;
}

}  // namespace Brask::Testing
