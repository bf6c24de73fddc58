#pragma once
// What RmlUi's filters and shaders compile to, and the constant data their
// programs read. Pure: the renderer draws them. Numbers from the dictionary
// that are not finite count as ones RmlUi cannot convert (their default), so
// no NaN or infinity reaches a constant slot.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rmlui/types.h"
#include "platform/rmlui/variant.h"

namespace Brask::Overlay {

enum class FilterKind : std::uint32_t { Invalid = 0, Opacity, Blur, DropShadow, ColorMatrix, MaskImage };

struct FilterRecord {
  FilterKind type = FilterKind::Invalid;
  float value = 0;
  float sigma = 0;
  Rml::Vector2f offset{0, 0};
  Rml::ColourbPremultiplied color{0, 0, 0, 255};
  // Column by column: row i, column j is element 4j + i.
  std::array<float, 16> color_matrix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
};

// Null, with RmlUi's warning, for a name it does not know.
std::unique_ptr<FilterRecord> compile_filter(const Rml::String& name, const Rml::Dictionary& parameters);

struct BlurPasses {
  int level = 0;       // halvings before the blur
  float sigma = 0;     // per pass, at most 3; 0 draws nothing
};
BlurPasses blur_passes(float sigma);
// Seven-tap weights for the centre and distances 1 to 3, summing to 1 over the taps.
std::array<float, 4> blur_weights(float pass_sigma);

enum class ShaderKind : std::uint32_t { None = 0, Gradient, Creation };
enum class GradientFunction : std::int32_t { Linear = 0, Radial, Conic, RepeatingLinear, RepeatingRadial, RepeatingConic };

struct ShaderRecord {
  static constexpr std::size_t kMaxStops = 16;
  ShaderKind type = ShaderKind::None;
  GradientFunction function = GradientFunction::Linear;
  Rml::Vector2f p{0, 0};
  Rml::Vector2f v{0, 0};
  std::vector<float> stop_positions;
  std::vector<std::array<float, 4>> stop_colors;
  Rml::Vector2f dimensions{0, 0};
};

// Null, with RmlUi's warning, for an unknown name or a radius that is not positive.
std::unique_ptr<ShaderRecord> compile_shader(const Rml::String& name, const Rml::Dictionary& parameters);
// A missing or non-list "color_stop_list" gives no stops; more than 16 keep the first 16.
void convert_color_stop_list(const Rml::Dictionary& parameters, ShaderRecord& record);

// Constant-slot layouts after the transform (64 bytes) and translation (8 bytes).
inline constexpr std::size_t kSlotFunctionOffset = 72;
inline constexpr std::size_t kSlotStopCountOffset = 76;
inline constexpr std::size_t kSlotPOffset = 80;
inline constexpr std::size_t kSlotVOffset = 88;
inline constexpr std::size_t kSlotStopColorsOffset = 96;
inline constexpr std::size_t kSlotStopPositionsOffset = 352;
inline constexpr std::size_t kSlotDimensionsOffset = 72;
inline constexpr std::size_t kSlotTimeOffset = 80;
inline constexpr std::size_t kSlotTexelOffset = 72;
inline constexpr std::size_t kSlotWeightsOffset = 80;
inline constexpr std::size_t kSlotTexMinOffset = 96;
inline constexpr std::size_t kSlotTexMaxOffset = 104;

// Writes the gradient fields (not the transform) into a 416-byte slot.
void write_gradient_constants(const ShaderRecord& record, std::uint8_t* slot);

}  // namespace Brask::Overlay
