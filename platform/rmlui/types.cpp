/*
 * Builds and multiplies 4x4 matrices meant for column vectors: translation sits in column 3, and
 * in a * b the transform b applies first.
 */
#include "platform/rmlui/types.h"

namespace Rml {

Matrix4f Matrix4f::Identity() {
  Matrix4f m;
  for (int i = 0; i < 4; ++i) m(i, i) = 1.f;
  return m;
}

Matrix4f Matrix4f::FromColumns(const float (&values)[16]) {
  Matrix4f m;
  for (int i = 0; i < 16; ++i) m.m_[i] = values[i];
  return m;
}

// Maps left to -1 and right to 1, and bottom and top likewise: with left 0 and right 800, x = 200
// gives 0.5 - 1 = -0.5. The two bounds of a pair must differ, as their difference is a divisor.
Matrix4f Matrix4f::ProjectOrtho(float left, float right, float bottom, float top, float z_near, float z_far) {
  Matrix4f m = Identity();
  m(0, 0) = 2.f / (right - left);
  m(1, 1) = 2.f / (top - bottom);
  m(2, 2) = -2.f / (z_far - z_near);
  m(0, 3) = -(right + left) / (right - left);
  m(1, 3) = -(top + bottom) / (top - bottom);
  m(2, 3) = -(z_far + z_near) / (z_far - z_near);
  return m;
}

Matrix4f Matrix4f::Translate(float x, float y, float z) {
  Matrix4f m = Identity();
  m(0, 3) = x;
  m(1, 3) = y;
  m(2, 3) = z;
  return m;
}

Matrix4f Matrix4f::operator*(const Matrix4f& other) const {
  Matrix4f out;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      float sum = 0.f;
      for (int k = 0; k < 4; ++k) sum += (*this)(row, k) * other(k, column);
      out(row, column) = sum;
    }
  }
  return out;
}

}  // namespace Rml
