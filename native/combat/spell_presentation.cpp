// The presentation of the spells that have one: 8 rows, found by spell id
// (the first row with it, in table order). Paths are the game's own object paths.
#include "native/combat/spell_records.h"

#include <array>

namespace Brask {

namespace {

// Builds the spell presentation table at compile time and looks rows up in it. Each spell's asset
// paths sit in a Paths value, which make combines with sockets, timings, scale and colour into one
// row of kRows. kRowById is then derived from kRows, so a new or moved row needs no second edit
// there. Both lookups return pointers into this constant table, which stay valid for the whole
// run, or null when there is no row.
#define KVO_ANIM u"/Game/AnimLibrary/Humanoid/Man/Items/RuneScrolls/Cast/Anims/"
// These macros work by joining adjacent string literals, so each must stand directly before a u
// literal with no comma between; a comma would make the folder a path of its own and shift the
// later fields.
#define KVO_VFX u"/Game/Assets/VFX/Particles/Magic/"
#define KVO_SFX u"/Game/FMOD/Events/SFX/Magic/Spells/"

// The red and green components exceed 1, so effect colours are not confined to the 0 to 1 range.
constexpr std::array<float, 4> kFireColor{3.291875F, 1.061155F, 0.09691F, 1.0F};
constexpr std::array<float, 4> kWhite{1.0F, 1.0F, 1.0F, 1.0F};

// The milliseconds are given, not computed from start and end. They usually equal the span in
// seconds times 1000, but Fire Bolt's release covers 1.2 to 1.866667, about 667 ms, and is given
// 550.
constexpr SpellMontageSegment seg(float start, float end, std::uint32_t ms) { return {start, end, ms}; }

// Filled by position, and all members have the same type, so two swapped paths still compile. Use
// nullptr to hold the place of an asset the spell lacks; members left off the end become null by
// themselves.
struct Paths {
  const char16_t *cast_montage = nullptr, *hand = nullptr, *projectile = nullptr, *impact = nullptr,
                 *persistent = nullptr, *cast_in = nullptr, *hold = nullptr, *launch = nullptr,
                 *projectile_sound = nullptr, *impact_sound = nullptr, *end = nullptr, *launch_montage = nullptr;
};

// Copies one spell's paths and timings into a row. The launch segment comes last with an empty
// default because only the two fireballs pass one, matching the launch montage that only they
// have.
constexpr SpellPresentationRow make(std::uint16_t id, const Paths& p, const char16_t* second_socket, float scale,
                                    double blend_ms, SpellMontageSegment cast_in,
                                    std::array<SpellMontageSegment, 4> stages, std::uint8_t stage_count,
                                    SpellMontageSegment release, std::array<float, 4> color, std::uint8_t aura,
                                    SpellMontageSegment launch = {}) {
  SpellPresentationRow r;
  r.spell_id = id;
  r.cast_montage = p.cast_montage;
  r.hand_effect = p.hand;
  r.projectile_effect = p.projectile;
  r.impact_effect = p.impact;
  r.persistent_effect = p.persistent;
  // This is the path of the cast-in sound; the parameter also called cast_in is the montage
  // segment stored further down.
  r.cast_in_sound = p.cast_in;
  r.hold_sound = p.hold;
  r.launch_sound = p.launch;
  r.projectile_sound = p.projectile_sound;
  r.impact_sound = p.impact_sound;
  r.end_sound = p.end;
  // The same main socket for every row; only second_socket varies, and only Light passes one.
  r.hand_socket = u"Hand_R";
  r.second_socket = second_socket;
  r.projectile_effect_scale = scale;
  r.blend_window_ms = blend_ms;
  r.cast_in = cast_in;
  r.charge_stages = stages;
  // Tells how many of the four stage entries are in use. It is passed by hand beside the array, so
  // the two must be changed together: Fire Bolt fills one entry and passes 1, leaving three empty.
  r.charge_stage_count = stage_count;
  r.release = release;
  r.effect_color = color;
  r.rune_aura = aura;
  r.launch_montage = p.launch_montage;
  r.launch = launch;
  return r;
}

// The list stops after the launch sound, so projectile, impact and end sounds and the launch
// montage are null. The two nullptr entries stand for the persistent effect and the hold sound.
constexpr Paths kFireBolt{
    KVO_ANIM u"Fire/Firebolt/A_Man_Firebolt_Cast_Montage.A_Man_Firebolt_Cast_Montage",
    KVO_VFX u"P_Fire_Hand_R.P_Fire_Hand_R",
    KVO_VFX u"P_Firebolt_ProjectileBall_NEW.P_Firebolt_ProjectileBall_NEW",
    KVO_VFX u"P_Firebolt_Explosion_NEW.P_Firebolt_Explosion_NEW",
    nullptr,
    KVO_SFX u"Firebolt/SFX_Magic_FireBolt_Cast_In_01.SFX_Magic_FireBolt_Cast_In_01",
    nullptr,
    KVO_SFX u"Firebolt/SFX_Magic_FireBolt_Cast_Launch_01.SFX_Magic_FireBolt_Cast_Launch_01",
};
constexpr Paths kIceBolt{
    KVO_ANIM u"Ice/Icebolt/A_Man_Icebolt_Cast_Montage.A_Man_Icebolt_Cast_Montage",
    KVO_VFX u"Icebolt/P_Icebolt_Hand_01.P_Icebolt_Hand_01",
    KVO_VFX u"Icebolt/P_Icebolt_Projectile.P_Icebolt_Projectile",
    KVO_VFX u"Icebolt/P_Icebolt_ParticleHit.P_Icebolt_ParticleHit",
    nullptr,
    KVO_SFX u"Icebolt/SFX_Magic_IceBolt_Cast_In_01.SFX_Magic_IceBolt_Cast_In_01",
    KVO_SFX u"Icebolt/SFX_Magic_IceBolt_Hold_Loop_01.SFX_Magic_IceBolt_Hold_Loop_01",
    KVO_SFX u"Icebolt/SFX_Magic_IceBolt_Cast_Launch_01.SFX_Magic_IceBolt_Cast_Launch_01",
    KVO_SFX u"Icebolt/SFX_Magic_IceBolt_Projectile_Loop_01.SFX_Magic_IceBolt_Projectile_Loop_01",
    KVO_SFX u"Icebolt/SFX_Magic_IceBolt_Impact_01.SFX_Magic_IceBolt_Impact_01",
};
// Spells 5 and 6 share every path except the projectile effect, so a change here reaches both
// rows. The pointer is stored as given, so pass a string literal, which lives as long as the
// table.
constexpr Paths fireball(const char16_t* projectile) {
  return {KVO_ANIM u"Fire/Fireball/A_Man_Fireball_Cast_Montage.A_Man_Fireball_Cast_Montage",
          KVO_VFX u"P_Fireball_Invocation_Ball_03_NEW.P_Fireball_Invocation_Ball_03_NEW",
          projectile,
          KVO_VFX u"P_Fireball_Hit.P_Fireball_Hit",
          nullptr,
          KVO_SFX u"FireBall/SFX_Magic_FireBall_Cast_In_01.SFX_Magic_FireBall_Cast_In_01",
          KVO_SFX u"FireBall/SFX_Magic_FireBall_Hold_Loop_01.SFX_Magic_FireBall_Hold_Loop_01",
          KVO_SFX u"FireBall/SFX_Magic_FireBall_Cast_LaunchM_01.SFX_Magic_FireBall_Cast_LaunchM_01",
          KVO_SFX u"FireBall/SFX_Magic_FireBall_ProjectileM_01.SFX_Magic_FireBall_ProjectileM_01",
          KVO_SFX u"FireBall/SFX_Magic_FireBall_ImpactM_01.SFX_Magic_FireBall_ImpactM_01",
          nullptr,
          KVO_ANIM u"Fire/Fireball/A_Man_Fireball_Launch_Montage.A_Man_Fireball_Launch_Montage"};
}
// Leaves out only the persistent effect, the end sound and the launch montage, the same set as Ice
// Bolt.
constexpr Paths kBallLightning{
    KVO_ANIM u"Electric/BallLightning/A_Man_BallLightning_Cast_Montage.A_Man_BallLightning_Cast_Montage",
    KVO_VFX u"P_BallLightning_Hand.P_BallLightning_Hand",
    KVO_VFX u"P_Ball_Lightning_01.P_Ball_Lightning_01",
    KVO_VFX u"P_BallLightning_Explosion_NEW.P_BallLightning_Explosion_NEW",
    nullptr,
    KVO_SFX u"Lightning/SFX_Magic_Lightning_Draw_01.SFX_Magic_Lightning_Draw_01",
    KVO_SFX u"Lightning/SFX_Magic_Lightning_ChargeLoop_01.SFX_Magic_Lightning_ChargeLoop_01",
    KVO_SFX u"Lightning/SFX_Magic_Lightning_Cast_01.SFX_Magic_Lightning_Cast_01",
    KVO_SFX u"Lightning/SFX_Magic_Lightning_Projectile_01.SFX_Magic_Lightning_Projectile_01",
    KVO_SFX u"Lightning/SFX_Magic_Lightning_ImpactM_01.SFX_Magic_Lightning_ImpactM_01",
};
// The nullptr before the last entry holds the place of the projectile sound; without it the block
// sound would become the projectile sound and the impact would have none.
constexpr Paths kIceBlock{
    KVO_ANIM u"Ice/IceBlock/A_Man_IceBlock_Cast_Montage.A_Man_IceBlock_Cast_Montage",
    KVO_VFX u"IceBlock/P_IceBlock_Hand.P_IceBlock_Hand",
    KVO_VFX u"IceBlock/P_IceBlock_Trail.P_IceBlock_Trail",
    KVO_VFX u"IceBlock/P_IceBlock_CastExplosion.P_IceBlock_CastExplosion",
    nullptr,
    KVO_SFX u"IceBlock/SFX_Magic_IceBlock_Cast_In_01.SFX_Magic_IceBlock_Cast_In_01",
    nullptr,
    KVO_SFX u"IceBlock/SFX_Magic_IceBlock_Cast_Launch_01.SFX_Magic_IceBlock_Cast_Launch_01",
    nullptr,
    KVO_SFX u"IceBlock/SFX_Magic_IceBlock_Block_01.SFX_Magic_IceBlock_Block_01",
};
// The only spell with a persistent effect and an end sound, and the only one without projectile
// and impact effects. It still has a projectile sound, so that path doesn't imply a projectile
// effect.
constexpr Paths kLight{
    KVO_ANIM u"Light/A_Man_Light_Cast_Montage.A_Man_Light_Cast_Montage",
    KVO_VFX u"P_Light_Hand.P_Light_Hand",
    nullptr,
    nullptr,
    KVO_VFX u"P_Light_Ball.P_Light_Ball",
    KVO_SFX u"Light/SFX_Magic_Light_Cast_In_01.SFX_Magic_Light_Cast_In_01",
    nullptr,
    KVO_SFX u"Light/SFX_Magic_Light_Cast_Launch_01.SFX_Magic_Light_Cast_Launch_01",
    KVO_SFX u"Light/SFX_Magic_Light_Projectile_Loop_01.SFX_Magic_Light_Projectile_Loop_01",
    nullptr,
    KVO_SFX u"Light/SFX_Magic_Light_End_01.SFX_Magic_Light_End_01",
};
constexpr Paths kFistOfWind{
    KVO_ANIM u"Wind/FistOfWind/A_Man_FistOfWind_Cast_Montage.A_Man_FistOfWind_Cast_Montage",
    KVO_VFX u"P_FistOfWind_Hand.P_FistOfWind_Hand",
    KVO_VFX u"P_FistOfWind_Projectile.P_FistOfWind_Projectile",
    KVO_VFX u"WindSpells/P_WindSpells_Hit.P_WindSpells_Hit",
    nullptr,
    KVO_SFX u"WindFist/SFX_Magic_WindFist_Cast_In_01.SFX_Magic_WindFist_Cast_In_01",
    nullptr,
    KVO_SFX u"WindFist/SFX_Magic_WindFist_Cast_Launch_01.SFX_Magic_WindFist_Cast_Launch_01",
};

// Shared by both fireball rows. The stages are not contiguous: 1.5 to 1.8 and 2.5 to 2.9 belong to
// none, so one stage's start can't be taken from the previous end. The fourth entry is empty,
// which is why the rows pass a count of 3.
constexpr std::array<SpellMontageSegment, 4> kFireballStages{
    seg(1.333333F, 1.5F, 167), seg(1.8F, 2.5F, 700), seg(2.9F, 3.5F, 600), SpellMontageSegment{}};

// Fire Bolt, Ice Bolt, Fireball, Fireball (Milten), Ball Lightning, Ice Block, Light, Fist of Wind.
constexpr std::array<SpellPresentationRow, 8> kRows{{
    make(2, kFireBolt, nullptr, 1.9F, 125, seg(0, 0.8666667F, 867), {seg(0.8666667F, 1.2F, 333)}, 1,
         seg(1.2F, 1.866667F, 550), kFireColor, 1),
    make(7, kIceBolt, nullptr, 1.35F, 125, seg(0, 1, 1000), {seg(1, 1.833333F, 833)}, 1,
         seg(1.833333F, 2.333333F, 500), kWhite, 0),
    make(5, fireball(KVO_VFX u"P_Fireball_ProjectileBall_v1.P_Fireball_ProjectileBall_v1"), nullptr, 10, 130, seg(0, 1.333333F, 1333), kFireballStages, 3,
         seg(3.5F, 3.833333F, 333), kFireColor, 0, seg(0, 1.33F, 1330)),
    make(6, fireball(KVO_VFX u"P_Fireball_ProjectileBall_v3.P_Fireball_ProjectileBall_v3"), nullptr, 1.9F, 130, seg(0, 1.333333F, 1333), kFireballStages, 3,
         seg(3.5F, 3.833333F, 333), kFireColor, 0, seg(0, 1.33F, 1330)),
    make(12, kBallLightning, nullptr, 1.5F, 140, seg(0, 2.066667F, 2067),
         {seg(2.066667F, 3.066667F, 1000), seg(3.07229F, 4.105624F, 1033), seg(4.099901F, 5.133235F, 1033),
          seg(5.133333F, 6.166667F, 1033)},
         4, seg(6.166667F, 6.833333F, 667), kWhite, 0),
    make(11, kIceBlock, nullptr, 1.1F, 120, seg(0, 1.5F, 1500), {seg(1.5F, 1.833333F, 333)}, 1,
         seg(1.833333F, 3.6F, 1767), kWhite, 0),
    make(1, kLight, u"spine_03", 1, 120, seg(0, 1.866667F, 1867), {seg(1.866667F, 2, 133)}, 1, seg(2, 3.2F, 1200),
         kWhite, 0),
    make(4, kFistOfWind, nullptr, 1.3F, 125, seg(0, 0.7333333F, 733), {seg(0.7333333F, 0.8666667F, 133)}, 1,
         seg(0.8666667F, 2.166667F, 1300), kWhite, 0),
}};

#undef KVO_ANIM
#undef KVO_VFX
#undef KVO_SFX

// The first row of each spell id below the bound, by id (kNoRow: none), so
// the per-tick lookups take one load; larger ids walk the table.
constexpr std::size_t kIndexedIds = 64;
// Can't be mistaken for a row while the table has at most 255 rows, whose indexes end at 254.
constexpr std::uint8_t kNoRow = 0xFF;
// Runs at compile time, so the index costs nothing at startup. With the present order id 5 maps to
// row 2 and id 12 to row 4, while id 3 keeps kNoRow.
constexpr auto kRowById = [] {
  std::array<std::uint8_t, kIndexedIds> by_id{};
  // The fill is needed because the array starts as zeros, and 0 is the index of Fire Bolt's row:
  // each id without a row would otherwise show Fire Bolt.
  by_id.fill(kNoRow);
  // Goes from the last row to the first, so when an id occurs twice the earlier row is written
  // last and wins, as it does in the table walk. The test comes before the decrement, which lets
  // an unsigned index reach 0 and stop.
  for (std::size_t i = kRows.size(); i-- > 0;)
    if (kRows[i].spell_id < kIndexedIds) by_id[kRows[i].spell_id] = static_cast<std::uint8_t>(i);
  return by_id;
}();

}  // namespace

// Returns null for a spell without a presentation, such as 3, so callers that take ids from
// outside must check the result.
const SpellPresentationRow* spell_presentation_row(std::uint16_t spell_id) {
  // The bound is checked before the index is used. Both paths must give the same answer for an id,
  // so either can serve if kIndexedIds changes.
  if (spell_id < kIndexedIds) return kRowById[spell_id] == kNoRow ? nullptr : &kRows[kRowById[spell_id]];
  for (const SpellPresentationRow& row : kRows)
    if (row.spell_id == spell_id) return &row;
  // No row's id reaches 64 at present, so larger ids end here.
  return nullptr;
}

// Takes a position in the table, not a spell id: index 2 is the row of spell 5. Past the last row
// it gives null, so a loop can also stop on that.
const SpellPresentationRow* spell_presentation_row_at(std::size_t index) {
  return index < kRows.size() ? &kRows[index] : nullptr;
}

}  // namespace Brask
