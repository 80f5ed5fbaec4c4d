#include "volume.h"

#include <cmath>

#include "hullmath.h"

namespace cd {

namespace {

constexpr float ONE_SIXTH = 0.16666667f;

inline const float* corner(const float* vertices, uint32_t index) {
  return vertices + static_cast<size_t>(index) * 3;
}

}  // namespace

float meshVolume(const float* vertices, uint32_t triangleCount, const uint32_t* indices) {
  float sum = 0.0f;
  for (uint32_t t = 0; t < triangleCount; ++t) {
    const float* a = corner(vertices, indices[3 * t]);
    const float* b = corner(vertices, indices[3 * t + 1]);
    const float* c = corner(vertices, indices[3 * t + 2]);
    // a . (b x c), six times the signed volume of the tetrahedron with the origin
    const float tripleProduct = a[0] * b[1] * c[2] + b[0] * c[1] * a[2] + c[0] * a[1] * b[2] -
                                a[0] * c[1] * b[2] - b[0] * a[1] * c[2] - c[0] * b[1] * a[2];
    sum += tripleProduct;
  }
  float volume = sum * ONE_SIXTH;
  if (volume < 0.0f) volume = -volume;
  return volume;
}

float convexMeshVolume(const float* vertices, uint32_t triangleCount, const uint32_t* indices) {
  if (triangleCount == 0) return 0.0f;  // vertex 0 may not exist
  const Vec3 p(vertices);
  float sum = 0.0f;
  for (uint32_t t = 0; t < triangleCount; ++t) {
    const Vec3 a(corner(vertices, indices[3 * t]));
    const Vec3 b(corner(vertices, indices[3 * t + 1]));
    const Vec3 c(corner(vertices, indices[3 * t + 2]));
    // Each tetrahedron counts unsigned, so the winding of the faces does not matter.
    sum += std::fabs(dot(a - p, cross(b - p, c - p)));
  }
  return sum * ONE_SIXTH;
}

}  // namespace cd
