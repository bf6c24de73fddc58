// What the movement snapshot samples of the local pawn: its pose, and the
// game's own movement data from the movement component, the locomotion data
// module and the animation instance the local action sampler keeps.
#include <cmath>
#include <cstring>

#include "native/avatars/class_leaves.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_guard.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/reflection_call.h"
#include "native/net/server_position.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;

// Added to the snapshot's tick in milliseconds: a search that fails at 100000 is not repeated
// before 101000.
constexpr std::uint64_t kMovementLookupRetryMs = 1000;

// Read every snapshot: offsets kept per class, so a tick costs no name lookup.
thread_local ClassLeaves<2> t_component_leaves({u"MovementMode", u"Velocity"});
// The readers below pick leaves by position, l[0] to l[6], so a name added or moved here must be
// matched there.
thread_local ClassLeaves<7> t_locomotion_leaves({u"m_MovementState", u"m_MovementAction",
                                                 u"m_RequestedMovementAction", u"m_ClimbType", u"m_WalkSpeed",
                                                 u"m_MovementInputAmount", u"m_ClimbingInput"});
thread_local ClassLeaves<2> t_anim_leaves({u"m_DesiredMovementAction", u"bIsOnLadder"});

// Only the size is checked, not the type: a wider integer yields its first byte, so 0x0302 reads
// as 2.
std::optional<std::uint8_t> byte_leaf(UObject* object, const ClassLeaf& leaf) {
  if (leaf.property == nullptr || property_bytes(leaf.property) < 1) return std::nullopt;
  return *leaf_value(object, leaf);
}

// The stored width decides the read, since the same field may be a float or a double. Any other
// type, an integer included, counts as missing and is not converted.
std::optional<double> real_leaf(UObject* object, const ClassLeaf& leaf) {
  if (leaf.property == nullptr) return std::nullopt;
  if (leaf.property->IsA<RC::Unreal::FFloatProperty>() && property_bytes(leaf.property) >= 4) {
    float f;
    std::memcpy(&f, leaf_value(object, leaf), 4);
    return static_cast<double>(f);
  }
  if (leaf.property->IsA<RC::Unreal::FDoubleProperty>() && property_bytes(leaf.property) >= 8) {
    double d;
    std::memcpy(&d, leaf_value(object, leaf), 8);
    return d;
  }
  return std::nullopt;
}

// The size check keeps the copy inside the property: a lone 4-byte float under a vector's name
// reads as missing.
std::optional<std::array<double, 3>> vector_leaf(UObject* object, const ClassLeaf& leaf) {
  const int width = engine_vector_width();
  if (leaf.property == nullptr || property_bytes(leaf.property) < width) return std::nullopt;
  FVector v;
  std::memcpy(v.Bytes(), leaf_value(object, leaf), static_cast<std::size_t>(width));
  return std::array<double, 3>{v.GetX(), v.GetY(), v.GetZ()};
}

// Each object's liveness and reads under one fault guard; a stray pointer reads as missing.
template <typename F>
bool read_live(UObject* object, F&& read) {
  if (!Detail::plausible_object(object)) return false;
  // If a read faults partway the result is false, but fields the callback had already stored keep
  // their values.
  return EngineGuard::or_else(false, [&] {
    if (!Detail::live_unguarded(object)) return false;
    read(object);
    return true;
  });
}

}  // namespace

MovementReadout KvoNativeMod::read_movement_pose(AActor* pawn, std::uint64_t ticks) {
  MovementReadout readout;
  readout.ticks = ticks;
  FVector location;
  // A location that is not finite leaves the readout's position at its initial value.
  if (get_finite_actor_location(pawn, location)) {
    readout.position = {location.GetX(), location.GetY(), location.GetZ()};
  }
  // Called on the pawn directly, so the caller must pass a live one.
  const RC::Unreal::FRotator rotation = pawn->K2_GetActorRotation();
  readout.pitch = rotation.GetPitch();
  readout.yaw = rotation.GetYaw();
  readout.roll = rotation.GetRoll();
  // Kept beside the rotation's yaw because a pawn facing almost straight up has no usable
  // horizontal direction, and the sender then needs the other value.
  readout.forward_yaw = read_actor_forward_yaw(pawn);
  return readout;
}

// Fills the pose first, then adds three independent sources; one that is gone leaves its own
// fields at their defaults and does not stop the others.
MovementReadout KvoNativeMod::read_movement_readout(AActor* pawn, std::uint64_t ticks) {
  MovementReadout readout = read_movement_pose(pawn, ticks);

  // The movement component, looked up only when the cached one is gone; a pawn
  // without one is searched again a second later, not every snapshot.
  const WeakObjectHandle pawn_handle = to_weak_object_handle(pawn);
  // Compares handles, not addresses, because a new pawn may be built in the old one's memory.
  // Clearing the retry tick lets the new pawn be searched at once instead of waiting out its
  // predecessor's second.
  if (net.movement_component_pawn != pawn_handle) {
    net.movement_component_pawn = pawn_handle;
    net.movement_component = 0;
    net.movement_component_retry_tick = 0;
  }
  UObject* movement = nullptr;
  if (check_weak_object_handle(net.movement_component, movement) != kHandleLive &&
      ticks >= net.movement_component_retry_tick) {
    static const RC::StringType kMovementName[] = {u"CharMoveComp"};
    // A fault during the search counts as nothing found and so takes the same one-second wait.
    movement = EngineGuard::catching<UObject*>(nullptr, [&] {
      return find_component_by_class_and_name(pawn, u"/Script/Engine.ActorComponent", kMovementName);
    });
    net.movement_component = is_live_object(movement) ? to_weak_object_handle(movement) : 0;
    // Keeps an object that failed the live check from reaching the read below.
    if (net.movement_component == 0) movement = nullptr;
    // Zero after a success means that a component which dies later is searched for on the very
    // next snapshot.
    net.movement_component_retry_tick = movement != nullptr ? 0 : ticks + kMovementLookupRetryMs;
  }
  read_live(movement, [&](UObject* move) {
    const auto& l = t_component_leaves.of(move);
    readout.movement_mode = byte_leaf(move, l[0]);
    readout.component_velocity = vector_leaf(move, l[1]);
  });

  // The flag records that a module was read even if its state was not. The two cases differ for
  // the sender: with a module present, an unreadable state is sent as 1 and the component's mode
  // is not consulted.
  readout.locomotion_module = read_live(combat.local_action.locomotion_module, [&](UObject* module) {
    const auto& l = t_locomotion_leaves.of(module);
    readout.movement_state = byte_leaf(module, l[0]);
    readout.movement_action = byte_leaf(module, l[1]).value_or(0);
    readout.requested_action = byte_leaf(module, l[2]).value_or(0);
    readout.climb_type = byte_leaf(module, l[3]).value_or(0);
    readout.walk_speed = byte_leaf(module, l[4]).value_or(0);
    readout.movement_input_amount = real_leaf(module, l[5]).value_or(0);
    readout.climbing_input = vector_leaf(module, l[6]).value_or(std::array<double, 3>{});
  });

  // The sampler refreshes this pointer on its own schedule, so the instance can die in between;
  // read_live checks it again on each snapshot.
  read_live(combat.local_action.anim_instance, [&](UObject* instance) {
    const auto& l = t_anim_leaves.of(instance);
    readout.desired_action = byte_leaf(instance, l[0]).value_or(0);
    readout.on_ladder = flag_leaf_or(instance, l[1], 0) != 0;
  });
  return readout;
}

}  // namespace Brask
