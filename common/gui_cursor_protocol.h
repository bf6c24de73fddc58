// The cursor the overlay asks for while it has the input: two properties on
// the overlay window, read by the mod's cursor guard in the game's process.
// The process property is written before the shape property and stays; the
// shape is removed when the overlay gives the cursor back.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace Brask::GuiCursor {

inline constexpr char16_t kOverlayWindowClass[] = u"Brask-RmlUi-DX12-Overlay";
inline constexpr char16_t kGameProcessProperty[] = u"Brask.GuiCursor.GameProcess.v1";
inline constexpr char16_t kShapeProperty[] = u"Brask.GuiCursor.Shape.v1";

// System cursor ids (IDC_*): arrow, text beam, cross, diagonal resize
// (north-west to south-east), four-way move, unavailable, hand.
inline constexpr std::uint32_t kArrow = 32512;
inline constexpr std::uint32_t kTextBeam = 32513;
inline constexpr std::uint32_t kCross = 32515;
inline constexpr std::uint32_t kResize = 32642;
inline constexpr std::uint32_t kMove = 32646;
inline constexpr std::uint32_t kUnavailable = 32648;
inline constexpr std::uint32_t kHand = 32649;
inline constexpr std::array<std::uint32_t, 7> kShapes = {kArrow, kTextBeam, kCross, kResize,
                                                         kMove,  kUnavailable, kHand};

constexpr bool is_known_shape(std::intptr_t id) {
  return std::find(kShapes.begin(), kShapes.end(), std::uint32_t(id)) != kShapes.end() && id > 0;
}

}  // namespace Brask::GuiCursor
