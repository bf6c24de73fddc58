// The identity visuals' record in the main object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "native/identity/customization.h"

namespace Brask {

struct LocalIdentityApplyState {
  bool identity_known = false;
  bool apply_pending = false;
  double next_identity_check_ms = 0;
  std::uint8_t localAppliedBodyCatalogIndex = 255;
  std::uint8_t localAppliedHeadCatalogIndex = 255;
  std::uint8_t localAppliedArmorMarker = 255;
  std::uint8_t localAppliedArmorCatalogIndex = 255;
  bool identity_request = false;
  double last_generation_ms = 0;
  std::string identity_stage = "not-received";
};

struct IdentityState {
  LocalIdentityApplyState local_apply;
  std::unique_ptr<CustomizationRegistry> customization_registry;
  std::string body_generation = "not-requested";
  std::string identity_binding = "not-received";
  std::string head_visual = "not-created";
  std::string body_mesh = "empty";
};

}  // namespace Brask
