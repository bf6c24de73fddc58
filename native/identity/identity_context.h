// Player-context groups whose first writer is the identity visuals.
#pragma once

#include <array>
#include <cstdint>

#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

struct AppearanceSlotRecord {
  std::array<double, 16> values{};
  std::array<std::uint32_t, 6> ids{};
  std::array<std::uint16_t, 2> revisions{};
  std::array<std::uint8_t, 13> flags{};
  std::array<RC::StringType, 17> texts;
};

struct AppearanceSlotsGroup {
  std::array<AppearanceSlotRecord, 25> slots;
};

struct IdentityHeadGroup {
  std::uint8_t head_catalog_index = 255;
  RC::Unreal::UObject* head_component = nullptr;
  WeakObjectHandle head_handle = 0;
  RC::StringType status;
};

}  // namespace Brask
