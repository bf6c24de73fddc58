#include "bench/debug_dumps/audit_case.h"

#include <memory>

#include "bench/bench_support.h"
#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/proxy_audit.h"
#include "native/engine/property_access.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "testing/host/engine/engine_host.h"

namespace Brask::Bench {

namespace {

using namespace RC::Unreal;

// Names with a dot reach a member of a nested struct. Each entry is written once per skeletal mesh
// in the bare loop and counted once per mesh in the total.
constexpr const char16_t* kSkeletalWrites[] = {
    u"bHiddenInGame", u"bVisible", u"bOwnerNoSee", u"bOnlyOwnerSee", u"bCastHiddenShadow", u"bRenderInMainPass",
    u"bRenderInDepthPass", u"bRecentlyRendered", u"bComponentUseFixedSkelBounds",
    u"PrimaryComponentTick.bCanEverTick", u"PrimaryComponentTick.bStartWithTickEnabled",
    u"PrimaryComponentTick.bTickEvenWhenPaused", u"bPauseAnims", u"bNoSkeletonUpdate",
    u"bEnableUpdateRateOptimizations"};
// Reads add to the bare time but not to the reported number of writes.
constexpr const char16_t* kReads[] = {u"bHiddenInGame", u"bVisible", u"bOwnerNoSee", u"bOnlyOwnerSee"};
constexpr const char16_t* kBarWrites[] = {u"bOwnerNoSee", u"bOnlyOwnerSee", u"bRenderInMainPass",
                                          u"bRenderInDepthPass", u"PrimaryComponentTick.bCanEverTick",
                                          u"PrimaryComponentTick.bStartWithTickEnabled"};
constexpr const char16_t* kHideWrites[] = {u"bHiddenInGame",      u"bVisible",    u"bRenderInMainPass",
                                           u"bRenderInDepthPass", u"bOwnerNoSee", u"bOnlyOwnerSee"};

}  // namespace

AuditCase run_audit_case() {
  StandIn::Reset();
  Platform::FakeClock clock;
  Platform::set_clock_source(clock);
  auto engine = std::make_unique<Testing::EngineHost>();
  auto mod = std::make_unique<KvoNativeMod>();
  mod->diagnostics.last_mp_debug_write_known = true;  // within 600 ticks: counters only, as in play
  AActor* proxy = engine->spawn_actor();
  UObject* body = engine->add_component(proxy, engine->skeletal_mesh_component, u"CharacterMesh0");
  UObject* overlay = engine->add_component(proxy, engine->skeletal_mesh_component, u"Overlay");
  UObject* bar = engine->add_component(proxy, engine->static_mesh_component, u"NPCHealthBar");
  UObject* props[] = {engine->add_component(proxy, engine->static_mesh_component, u"PropA"),
                      engine->add_component(proxy, engine->static_mesh_component, u"PropB"),
                      engine->add_component(proxy, engine->static_mesh_component, u"PropC")};
  // The nameplate is registered in the player's proxy state, and the bare loop leaves it out.
  mod->current_player_context().proxy_state.nameplate_component =
      engine->add_component(proxy, engine->static_mesh_component, u"Nameplate");

  AuditCase out;
  // The extra 2 are the real and the byte property written besides the table: 2 * (15 + 2) = 34,
  // and the next line adds 6 for the bar and 3 * 6 for the props, 58 in all.
  for (int i = 0; i < 2; ++i) out.writes += static_cast<int>(std::size(kSkeletalWrites)) + 2;
  out.writes += static_cast<int>(std::size(kBarWrites)) + 3 * static_cast<int>(std::size(kHideWrites));
  constexpr int kRounds = 7, kReps = 2000;
  out.audit_us = 1e6 * best_seconds([&] { audit_proxy_visibility_json(*mod, proxy); }, kRounds, kReps);
  out.bare_us = 1e6 * best_seconds(
                          [&] {
                            for (UObject* mesh : {body, overlay}) {
                              // The value read is otherwise unused, so it is kept from being
                              // optimized away.
                              for (const char16_t* name : kReads) benchmark::DoNotOptimize(read_bool_property(mesh, name));
                              for (const char16_t* name : kSkeletalWrites) (void)write_bool_property(mesh, name, true);
                              (void)write_real_property(mesh, u"GlobalAnimRateScale", 1.0);
                              (void)write_byte_property(mesh, u"VisibilityBasedAnimTickOption", 0);
                            }
                            for (const char16_t* name : kBarWrites) (void)write_bool_property(bar, name, true);
                            for (UObject* prop : props)
                              for (const char16_t* name : kHideWrites) (void)write_bool_property(prop, name, false);
                          },
                          kRounds, kReps);
  // The mod goes first, while the fake clock is still installed; the clock is a local, so the
  // source must be reset before this function returns.
  mod.reset();
  Platform::reset_clock_source();
  return out;
}

}  // namespace Brask::Bench
