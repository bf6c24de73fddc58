// Every asset remote magic shows, as the game has them: the spell rows'
// montages, effects and sounds, the rune-scroll clips, the rune's aura and
// trail, the burn particle and the Ice Block piece. Header-only: its callers
// already link the tables it reads.
#pragma once

#include <string>

#include "native/avatars/animation_records.h"
#include "native/combat/spell_records.h"
#include "testing/host/magic/magic_host.h"

namespace Brask::Testing {

inline void add_every_magic_asset(MagicHost& magic) {
  for (std::size_t i = 0; i < kSpellPresentationRows; ++i) {
    const SpellPresentationRow* row = spell_presentation_row_at(i);
    for (const char16_t* path : {row->cast_montage, row->launch_montage})
      if (path != nullptr) magic.add_animation(path);
    for (const char16_t* path : {row->hand_effect, row->projectile_effect, row->impact_effect, row->persistent_effect})
      if (path != nullptr) magic.add_system(path);
    for (const char16_t* path : {row->cast_in_sound, row->hold_sound, row->launch_sound, row->projectile_sound,
                                 row->impact_sound, row->end_sound})
      if (path != nullptr) magic.add_sound(path);
  }
  for (const auto& row : kRuneScrollAnimationTable) {
    const std::u16string name(row.name);
    magic.add_animation((u"/Game/AnimLibrary/Humanoid/Man/Items/RuneScrolls/Cast/Anims/" + std::u16string(row.folder) +
                         u"/" + name + u"." + name)
                            .c_str());
  }
  for (const char16_t* path : {u"/Game/Assets/VFX/Particles/Magic/P_MagicRune_01.P_MagicRune_01",
                               u"/Game/Assets/VFX/Particles/Magic/P_MagicRune_Trail.P_MagicRune_Trail",
                               u"/Game/Assets/VFX/Particles/Creatures_States/P_FireState.P_FireState"})
    magic.add_system(path);
  magic.add_piece_class();
}

}  // namespace Brask::Testing
