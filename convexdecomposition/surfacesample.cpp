/*
 * Measures a triangle mesh's area and spreads a fixed number of points over it without random
 * numbers. Running area totals pick the triangle for each point, and a two-dimensional sequence
 * driven by the point's number picks the place within it.
 */
#include "surfacesample.h"

#include <algorithm>
#include <cmath>

namespace cd {

namespace {

// The plastic number's R2 steps.
constexpr double R2_STEP_U = 0.75487766624669276;
constexpr double R2_STEP_V = 0.56984029099805327;

double triangleArea(const float* vertices, const uint32_t* tri) {
  const float* a = vertices + 3 * size_t(tri[0]);
  const float* b = vertices + 3 * size_t(tri[1]);
  const float* c = vertices + 3 * size_t(tri[2]);
  const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  const double m[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return 0.5 * std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
}

double fraction(double x) { return x - std::floor(x); }

}  // namespace

double surfaceArea(const float* vertices, const uint32_t* indices, uint32_t triangleCount) {
  double sum = 0.0;
  for (uint32_t t = 0; t < triangleCount; ++t) sum += triangleArea(vertices, indices + 3 * size_t(t));
  return sum;
}

void sampleSurface(const float* vertices, const uint32_t* indices, uint32_t triangleCount, uint32_t count,
                   std::vector<double>& out) {
  out.clear();
  std::vector<double> prefix(triangleCount);
  double sum = 0.0;
  for (uint32_t t = 0; t < triangleCount; ++t) {
    sum += triangleArea(vertices, indices + 3 * size_t(t));
    prefix[t] = sum;
  }
  // The negated comparison also refuses a NaN total, which a plain sum <= 0 would let through.
  if (!(sum > 0.0) || !std::isfinite(sum) || count == 0) return;
  out.resize(3 * size_t(count));
  uint32_t t = 0;
  for (uint32_t k = 0; k < count; ++k) {
    // Four points on an area of 8 aim at 1, 3, 5 and 7. Triangles without area are passed over,
    // because their total equals the one before and the search moves on at equality.
    const double target = (double(k) + 0.5) / double(count) * sum;
    // Targets rise with k, so the triangle search moves forward only.
    while (t + 1 < triangleCount && prefix[t] <= target) ++t;
    double u = fraction(0.5 + R2_STEP_U * double(k));
    double v = fraction(0.5 + R2_STEP_V * double(k));
    // Points in the far half of the unit square are mirrored back into the triangle: 0.9 and 0.7
    // become 0.1 and 0.3. The mirroring preserves area, so the spread stays even.
    if (u + v > 1.0) {
      u = 1.0 - u;
      v = 1.0 - v;
    }
    const uint32_t* tri = indices + 3 * size_t(t);
    const float* a = vertices + 3 * size_t(tri[0]);
    const float* b = vertices + 3 * size_t(tri[1]);
    const float* c = vertices + 3 * size_t(tri[2]);
    for (int i = 0; i < 3; ++i) {
      out[3 * size_t(k) + i] = double(a[i]) + u * (double(b[i]) - a[i]) + v * (double(c[i]) - a[i]);
    }
  }
}

}  // namespace cd
