#pragma once
// The unit normal of a hull's triangle, worked out in double from its float corners:
// what the measures that test points against a hull's faces start from.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace cd {

// Fills corners with the triangle's three corners and normal with its unit normal
// (right-handed in its index order); false for a sliver, whose normal says nothing
// about the side a point is on.
inline bool unitFaceNormal(const float* vertices, const uint32_t* triangle, double corners[3][3], double normal[3]) {
  for (int k = 0; k < 3; ++k) {
    for (int a = 0; a < 3; ++a) corners[k][a] = vertices[3 * size_t(triangle[k]) + a];
  }
  const double u[3] = {corners[1][0] - corners[0][0], corners[1][1] - corners[0][1], corners[1][2] - corners[0][2]};
  const double v[3] = {corners[2][0] - corners[0][0], corners[2][1] - corners[0][1], corners[2][2] - corners[0][2]};
  normal[0] = u[1] * v[2] - u[2] * v[1];
  normal[1] = u[2] * v[0] - u[0] * v[2];
  normal[2] = u[0] * v[1] - u[1] * v[0];
  const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  if (!(length > 0.0)) return false;
  for (int a = 0; a < 3; ++a) normal[a] /= length;
  return true;
}

}  // namespace cd
