/*
 * Plain value types that are copied whole, most of them with a defaulted, member-by-member
 * comparison, which for floats is exact. Rectangles hold two corners and derive their size, and
 * colours carry in their type whether alpha is already multiplied in. The handles are all aliases
 * of one integer type, so the compiler does not catch a texture handle passed as a layer handle.
 */
#pragma once
// Basic value types of our RmlUi subset: strings, spans, vectors, rectangles,
// colours, the 20-byte vertex, the column-major matrix and the render handles.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Rml {

using String = std::string;
using StringView = std::string_view;
using StringList = std::vector<String>;
using byte = unsigned char;
template <typename T>
using Vector = std::vector<T>;
template <typename T>
using Span = std::span<T>;
template <typename T>
using UniquePtr = std::unique_ptr<T>;

// A Unicode code point as text input delivers it.
enum class Character : char32_t { Null = 0 };

template <typename T>
struct Vector2 {
  T x{};
  T y{};
  constexpr Vector2() = default;
  constexpr Vector2(T x_, T y_) : x(x_), y(y_) {}
  constexpr Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
  constexpr bool operator==(const Vector2&) const = default;
};
using Vector2i = Vector2<int>;
using Vector2f = Vector2<float>;

template <typename T>
struct Rectangle {
  Vector2<T> p0;  // top left
  Vector2<T> p1;  // bottom right
  // Stores the far corner, not the size: position (10, 20) with size (30, 40) gives p1 = (40, 60).
  static constexpr Rectangle FromPositionSize(Vector2<T> pos, Vector2<T> size) {
    return Rectangle{pos, pos + size};
  }
  // Keeps the corners as given without ordering them, so swapped corners give a negative width or
  // height.
  static constexpr Rectangle FromCorners(Vector2<T> a, Vector2<T> b) { return Rectangle{a, b}; }
  constexpr T Left() const { return p0.x; }
  constexpr T Top() const { return p0.y; }
  constexpr T Right() const { return p1.x; }
  constexpr T Bottom() const { return p1.y; }
  constexpr T Width() const { return p1.x - p0.x; }
  constexpr T Height() const { return p1.y - p0.y; }
  constexpr Vector2<T> Position() const { return p0; }
  constexpr Vector2<T> Size() const { return p1 - p0; }
  constexpr bool operator==(const Rectangle&) const = default;
};
using Rectanglei = Rectangle<int>;
using Rectanglef = Rectangle<float>;

// Four 8-bit channels; the premultiplied form is what vertices carry.
template <bool Premultiplied>
struct Colour {
  // A default colour is opaque black, not transparent.
  byte red = 0, green = 0, blue = 0, alpha = 255;
  constexpr Colour() = default;
  constexpr Colour(byte r, byte g, byte b, byte a = 255) : red(r), green(g), blue(b), alpha(a) {}
  constexpr bool operator==(const Colour&) const = default;
  constexpr Colour<true> ToPremultiplied() const
    requires(!Premultiplied)
  {
    // The products are computed as int, so 255 * 255 does not wrap, and the division rounds down:
    // red 200 at alpha 128 gives 25600 / 255 = 100. The requires clause keeps a premultiplied
    // colour from being multiplied twice.
    return Colour<true>(static_cast<byte>(red * alpha / 255), static_cast<byte>(green * alpha / 255),
                        static_cast<byte>(blue * alpha / 255), alpha);
  }
};
using Colourb = Colour<false>;
using ColourbPremultiplied = Colour<true>;

struct Vertex {
  Vector2f position;
  ColourbPremultiplied colour;
  Vector2f tex_coord;
};
static_assert(sizeof(Vertex) == 20, "the renderers read 20-byte vertices");
// Position takes 8 bytes, colour 4 and tex_coord 8; reordering or widening a field stops the build
// here instead of misplacing data in the renderers.
static_assert(offsetof(Vertex, colour) == 8 && offsetof(Vertex, tex_coord) == 12);

// 4x4 float matrix stored column by column: element (row i, column j) is
// data()[4j + i].
class Matrix4f {
 public:
  static Matrix4f Identity();
  // Takes the 16 values in storage order, so a translation belongs at indices 12, 13 and 14.
  static Matrix4f FromColumns(const float (&values)[16]);
  // Orthographic projection onto clip space, as RmlUi's ProjectOrtho.
  static Matrix4f ProjectOrtho(float left, float right, float bottom, float top, float z_near, float z_far);
  static Matrix4f Translate(float x, float y, float z);
  const float* data() const { return m_; }
  float* data() { return m_; }
  float operator()(int row, int column) const { return m_[4 * column + row]; }
  float& operator()(int row, int column) { return m_[4 * column + row]; }
  Matrix4f operator*(const Matrix4f& other) const;
  bool operator==(const Matrix4f&) const = default;

 private:
  // A new matrix is all zeros, not the identity; Identity relies on this and writes only the
  // diagonal.
  float m_[16] = {};
};

using TextureHandle = std::uintptr_t;
using CompiledGeometryHandle = std::uintptr_t;
using CompiledFilterHandle = std::uintptr_t;
using CompiledShaderHandle = std::uintptr_t;
using LayerHandle = std::uintptr_t;
using FileHandle = std::uintptr_t;

enum class BlendMode { Blend = 0, Replace = 1 };
enum class ClipMaskOperation { Set = 0, SetInverse = 1, Intersect = 2 };

}  // namespace Rml
