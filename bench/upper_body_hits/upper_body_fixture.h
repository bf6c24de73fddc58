// 64 remote players on the stand-in engine with the host's weapon content and
// the overlay class: each proxy spawned, its overlay resident and a one-hand
// axe equipped in hand. Shared by the cases of the upper_body_hits program.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "platform/win32/clock.h"
#include "testing/host/anim/anim_host.h"
#include "testing/host/host_builder.h"
#include "testing/host/presentation/remote/remote_presentation_host.h"

namespace Brask::Bench {

inline constexpr std::uint32_t kUpperBodyPlayers = 64;

struct UpperBodyFixture {
  UpperBodyFixture();
  // One game-thread tick: a snapshot and the proxy update of every player.
  void frame();
  // The animation pass of every player, each pass due.
  void passes();
  RC::Unreal::UObject* mesh_of(std::uint32_t id);

  Platform::FakeClock clock;
  std::unique_ptr<Testing::CannedGame> game;
  std::shared_ptr<Testing::AnimHost> anim;
  std::shared_ptr<Testing::RemotePresentationHost> weapons;
  std::unique_ptr<KvoNativeMod> mod;
  RC::Unreal::AActor* pawn = nullptr;
  std::uint32_t sequence = 0;
};

UpperBodyFixture& upper_body_fixture();

#ifdef KVO_HIT_REACTION_CASE
// The hit-reaction case (hit_reaction_case.cpp): prints its own report lines.
void report_hit_reaction_case(UpperBodyFixture& fixture);
#endif

}  // namespace Brask::Bench
