// The monster kind catalog: 35 kinds by id in table order. Only scavenger,
// bloodfly and rat carry asset paths; the other kinds have none here and so
// show no proxy (README, "What it does not do here").
#include "native/avatars/monster_kinds.h"

namespace Brask {

namespace {

// Builds the constant catalog of monster kinds and answers lookups on it. Each catalog entry
// passes through one helper that turns positional arguments into a named record, so position alone
// ties a number to its field, and two swapped floats still compile. The plain lookup finds a row
// by id; the presentable lookup builds on it and also asks for a mesh and an animation class,
// which is how kinds without assets drop out of display. Both hand back pointers into the catalog
// the caller passed, so that storage must outlive the result.
constexpr MonsterKindDefinition row(std::uint16_t id, const char* name, float mesh_z, float radius, float half_height,
                                    float blood, float turn, float attack_rate, float hit_rate, float reference_speed,
                                    float reach_bonus, std::uint8_t ground_follow, const char* mesh = "",
                                    const char* anim_class = "", std::array<const char*, 5> animations = {"", "", "", "", ""},
                                    std::array<const char*, 3> sounds = {"", "", ""}) {
  // Fields not assigned below, among them mesh_yaw, facing_offset and run_rate_scale, which the
  // motion code reads, keep what the record's own definition gives them. A kind that needs another
  // value there needs a new parameter here.
  MonsterKindDefinition d;
  d.kind_id = id;
  d.name = name;
  d.mesh_path = mesh;
  d.anim_class_path = anim_class;
  // The index is the animation slot that monster_animation_slot returns: idle, run, attack, hit,
  // death. Reordering a list in the table would play the wrong animation without any error.
  d.animation_paths = animations;
  // The index is chosen by present_server_monster_cue: 0 attack, 1 hit, 2 death. This differs from
  // the animation slots, which have idle and run in front.
  d.sound_paths = sounds;
  // Moves the mesh only up or down inside the capsule. The wolf, for example, has half height 45
  // and offset -45, which puts the mesh origin at the capsule's bottom end; the bloodfly and the
  // harpy have positive offsets instead.
  d.mesh_offset = {0.0F, 0.0F, mesh_z};
  d.capsule_radius = radius;
  d.capsule_half_height = half_height;
  d.blood_height = blood;
  d.turn_rate = turn;
  d.attack_rate = attack_rate;
  d.hit_rate = hit_rate;
  d.reference_speed = reference_speed;
  d.hit_reach_bonus = reach_bonus;
  // Zero makes the motion update keep the height the server sent instead of probing for the
  // ground. The bloodfly and the harpy are the two rows with zero.
  d.ground_follow = ground_follow;
  return d;
}

}  // namespace

// Ids run from 1 without gaps, so the row of an id sits at index id - 1, which the tests rely on.
// Too many rows fail to compile, but too few compile and leave default records at the end, so
// change kMonsterKindCount together with the rows. The rat names only idle and run: its attack,
// hit and death fall back to idle, and its empty sound paths make its cues silent.
const std::array<MonsterKindDefinition, kMonsterKindCount> kMonsterKindCatalog = {{
    row(1, "scavenger", -79.29004F, 35.0F, 80.0F, 20.0F, 540.0F, 1.45F, 1.8F, 300.0F, 70.0F, 1,
        "/Game/Assets/Characters/Creatures/Scavenger/SK_Scavenger_Adult.SK_Scavenger_Adult",
        "/Game/AnimLibrary/Creatures/Scavenger/Adult/Scavenger_Adult_AnimBP.Scavenger_Adult_AnimBP_C",
        {"/Game/AnimLibrary/Creatures/Scavenger/Adult/Movement/Idles/Breath/A_Scavenger_Adult_Idle_Breath.A_Scavenger_Adult_Idle_Breath",
         "/Game/AnimLibrary/Creatures/Scavenger/Adult/Movement/Grounded/N/Run/A_Scavenger_Adult_RunFwd.A_Scavenger_Adult_RunFwd",
         "/Game/AnimLibrary/Creatures/Scavenger/Adult/Combat/Attacks/A_Scavenger_Adult_TopAttack01.A_Scavenger_Adult_TopAttack01",
         "/Game/AnimLibrary/Creatures/Scavenger/Adult/Combat/Hits/SupAr/A_Scavenger_Adult_N_Hit_SupAr_F.A_Scavenger_Adult_N_Hit_SupAr_F",
         "/Game/AnimLibrary/Creatures/Scavenger/Adult/Combat/Death/A_Scavenger_Adult_Death.A_Scavenger_Adult_Death"},
        {"/Game/FMOD/Events/SFX/Creatures/Scavenger/SFX_CREA_Scavenger_Attack.SFX_CREA_Scavenger_Attack",
         "/Game/FMOD/Events/SFX/Creatures/Scavenger/SFX_CREA_Scavenger_Hit.SFX_CREA_Scavenger_Hit",
         "/Game/FMOD/Events/SFX/Creatures/Scavenger/SFX_CREA_Scavenger_Death.SFX_CREA_Scavenger_Death"}),
    row(2, "molerat", -70.04715F, 33.0F, 70.0F, 10.0F, 480.0F, 1.4F, 1.8F, 260.0F, 65.0F, 1),
    row(3, "wolf", -45.0F, 27.0F, 45.0F, 10.0F, 720.0F, 1.7F, 1.9F, 420.0F, 65.0F, 1),
    row(4, "bloodfly", 65.0F, 42.0F, 80.0F, 65.0F, 720.0F, 1.75F, 1.9F, 360.0F, 60.0F, 0,
        "/Game/Assets/Characters/Creatures/Bloodfly/SK_Bloodfly.SK_Bloodfly",
        "/Game/AnimLibrary/Creatures/Bloodfly/Bloodfly_AnimBP.Bloodfly_AnimBP_C",
        {"/Game/AnimLibrary/Creatures/Bloodfly/Movement/Idles/Breath/A_Bloodfly_Idle_Breath.A_Bloodfly_Idle_Breath",
         "/Game/AnimLibrary/Creatures/Bloodfly/Movement/Grounded/N/Run/A_Bloodfly_Run_Fwd.A_Bloodfly_Run_Fwd",
         "/Game/AnimLibrary/Creatures/Bloodfly/Combat/Attacks/A_Bloodfly_LeftAttack01.A_Bloodfly_LeftAttack01",
         "/Game/AnimLibrary/Creatures/Bloodfly/Combat/Hits/SupAr/A_Bloodfly_Hit_SupAr_F.A_Bloodfly_Hit_SupAr_F",
         "/Game/AnimLibrary/Creatures/Bloodfly/Combat/Death/A_Bloodfly_Death.A_Bloodfly_Death"},
        {"/Game/FMOD/Events/SFX/Creatures/Bloodfly/SFX_CREA_Bloodfly_Attack_01.SFX_CREA_Bloodfly_Attack_01",
         "/Game/FMOD/Events/SFX/Creatures/Bloodfly/SFX_CREA_Bloodfly_Hit_01.SFX_CREA_Bloodfly_Hit_01",
         "/Game/FMOD/Events/SFX/Creatures/Bloodfly/SFX_CREA_Bloodfly_Death_01.SFX_CREA_Bloodfly_Death_01"}),
    row(5, "meatbug", -18.471827F, 14.0F, 14.0F, 0.0F, 360.0F, 1.0F, 1.0F, 140.0F, 35.0F, 1),
    row(6, "adult_troll", -205.0F, 110.0F, 205.0F, 71.75F, 540.0F, 1.35F, 1.6F, 300.0F, 198.0F, 1),
    row(7, "biter", -92.0F, 40.0F, 92.0F, 32.2F, 720.0F, 1.35F, 1.6F, 410.0F, 72.0F, 1),
    row(8, "bloodhound", -74.0F, 38.0F, 74.0F, 25.9F, 720.0F, 1.35F, 1.6F, 440.0F, 68.4F, 1),
    row(9, "fire_demon", -205.0F, 65.0F, 205.0F, 71.75F, 540.0F, 1.35F, 1.6F, 360.0F, 117.0F, 1),
    row(10, "fire_golem", -155.0F, 75.0F, 155.0F, 54.25F, 540.0F, 1.35F, 1.6F, 285.0F, 135.0F, 1),
    row(11, "green_goblin", -65.0F, 28.0F, 65.0F, 22.75F, 540.0F, 1.35F, 1.6F, 390.0F, 50.399998F, 1),
    row(12, "harpy", 76.0F, 40.0F, 95.0F, 76.0F, 720.0F, 1.35F, 1.6F, 460.0F, 72.0F, 0),
    row(13, "ice_golem", -170.0F, 75.0F, 170.0F, 59.5F, 540.0F, 1.35F, 1.6F, 280.0F, 135.0F, 1),
    row(14, "juvenile_troll", -158.0F, 90.0F, 158.0F, 55.3F, 540.0F, 1.35F, 1.6F, 330.0F, 162.0F, 1),
    row(15, "lesser_demon", -205.0F, 65.0F, 205.0F, 71.75F, 540.0F, 1.35F, 1.6F, 365.0F, 117.0F, 1),
    row(16, "lizard", -45.0F, 42.0F, 45.0F, 15.75F, 540.0F, 1.35F, 1.6F, 390.0F, 75.6F, 1),
    row(17, "fire_lizard", -75.0F, 50.0F, 75.0F, 26.25F, 720.0F, 1.35F, 1.6F, 400.0F, 90.0F, 1),
    row(18, "lurker", -79.0F, 52.0F, 79.0F, 27.65F, 540.0F, 1.35F, 1.6F, 360.0F, 93.6F, 1),
    row(19, "minecrawler", -72.0F, 70.0F, 72.0F, 25.199999F, 540.0F, 1.35F, 1.6F, 350.0F, 126.0F, 1),
    row(20, "minecrawler_nymph", -60.0F, 55.0F, 60.0F, 21.0F, 540.0F, 1.35F, 1.6F, 380.0F, 99.0F, 1),
    row(21, "minecrawler_temple", -100.0F, 85.0F, 100.0F, 35.0F, 540.0F, 1.35F, 1.6F, 340.0F, 153.0F, 1),
    row(22, "minecrawler_queen", -300.0F, 180.0F, 300.0F, 105.0F, 540.0F, 1.35F, 1.6F, 240.0F, 324.0F, 1),
    row(23, "minecrawler_warrior", -100.0F, 85.0F, 100.0F, 35.0F, 540.0F, 1.35F, 1.6F, 350.0F, 153.0F, 1),
    row(24, "orc_dog", -82.0F, 40.0F, 82.0F, 28.699999F, 720.0F, 1.35F, 1.6F, 440.0F, 72.0F, 1),
    row(25, "rat", -6.0F, 5.0F, 6.0F, 2.1F, 540.0F, 1.35F, 1.6F, 150.0F, 9.0F, 1,
        "/Game/Assets/Characters/Creatures/Rat/SK_Rat.SK_Rat",
        "/Game/AnimLibrary/Creatures/Rat/Rat_AnimBP.Rat_AnimBP_C",
        {"/Game/AnimLibrary/Creatures/Rat/GeneralIdles/A_Rat_Idle_01.A_Rat_Idle_01",
         "/Game/AnimLibrary/Creatures/Rat/Movement/A_Rat_RunFwd.A_Rat_RunFwd",
         "",
         "",
         ""},
        {"",
         "",
         ""}),
    row(26, "razor", -92.0F, 40.0F, 92.0F, 32.2F, 720.0F, 1.35F, 1.6F, 430.0F, 72.0F, 1),
    row(27, "scavenger_medium", -79.0F, 30.0F, 79.0F, 27.65F, 540.0F, 1.35F, 1.6F, 320.0F, 54.0F, 1),
    row(28, "scavenger_young", -57.0F, 23.0F, 57.0F, 19.949999F, 540.0F, 1.35F, 1.6F, 340.0F, 41.399998F, 1),
    row(29, "shadow_beast", -168.0F, 90.0F, 168.0F, 58.8F, 720.0F, 1.35F, 1.6F, 420.0F, 162.0F, 1),
    row(30, "skeleton", -91.0F, 36.0F, 91.0F, 31.85F, 540.0F, 1.35F, 1.6F, 350.0F, 64.799995F, 1),
    row(31, "skeleton_mage", -100.0F, 40.0F, 100.0F, 35.0F, 540.0F, 1.35F, 1.6F, 330.0F, 72.0F, 1),
    row(32, "snapper", -70.0F, 38.0F, 70.0F, 24.5F, 720.0F, 1.35F, 1.6F, 460.0F, 68.4F, 1),
    row(33, "stone_golem", -157.0F, 75.0F, 157.0F, 54.95F, 540.0F, 1.35F, 1.6F, 270.0F, 135.0F, 1),
    row(34, "swampshark", -55.0F, 52.0F, 55.0F, 19.25F, 540.0F, 1.35F, 1.6F, 325.0F, 93.6F, 1),
    row(35, "zombie", -90.0F, 36.0F, 90.0F, 31.5F, 540.0F, 1.35F, 1.6F, 300.0F, 64.799995F, 1),
}};

// Compares ids rather than indexing by them, so it works for a catalog in another order or a
// partial one, and an empty span gives null. With a duplicated id the earlier row wins.
const MonsterKindDefinition* find_monster_kind_row(std::span<const MonsterKindDefinition> catalog, std::uint16_t id) {
  for (const MonsterKindDefinition& row : catalog) {
    // The loop variable is a reference, so this is the address of the catalog's own element.
    // Looping by value would return a pointer to a dead local.
    if (row.kind_id == id) return &row;
  }
  return nullptr;
}

// The null test has to come first, since the second test reads the first character. An empty
// string is how the table marks an asset that a kind lacks.
bool has_path(const char* path) { return path != nullptr && path[0] != '\0'; }

const MonsterKindDefinition* find_presentable_monster_kind(std::span<const MonsterKindDefinition> catalog,
                                                           std::uint16_t id) {
  const MonsterKindDefinition* row = find_monster_kind_row(catalog, id);
  // The row test comes first because the path tests read through it. Missing animations or sounds
  // do not disqualify a kind: the rat passes with three empty animation slots.
  if (row == nullptr || !has_path(row->mesh_path) || !has_path(row->anim_class_path)) return nullptr;
  return row;
}

}  // namespace Brask
