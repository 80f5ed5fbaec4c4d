#pragma once
// Point clouds and the checks that covering hulls must pass: every point on or below
// the plane of every triangle (in double from the float coordinates), a closed
// surface, and the corner count.

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace cdtest {

// Largest height of any point above the plane of any triangle, in double; 0 or less
// when every point is inside. Triangles without area are skipped.
inline double heightOutside(const std::vector<float>& vertices, const std::vector<uint32_t>& indices,
                            const std::vector<float>& points) {
  double worst = -INFINITY;
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    const float* a = &vertices[3 * size_t(indices[t])];
    const float* b = &vertices[3 * size_t(indices[t + 1])];
    const float* c = &vertices[3 * size_t(indices[t + 2])];
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(len > 0.0)) continue;
    for (size_t i = 0; i + 2 < points.size(); i += 3) {
      const double h = (n[0] * (double(points[i]) - a[0]) + n[1] * (double(points[i + 1]) - a[1]) +
                        n[2] * (double(points[i + 2]) - a[2])) /
                       len;
      if (h > worst) worst = h;
    }
  }
  return worst;
}

// Every directed edge used once and matched by its twin; no index out of range.
inline bool closedSurface(size_t vertexCount, const std::vector<uint32_t>& indices) {
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = indices[t + k], b = indices[t + (k + 1) % 3];
      if (a >= vertexCount || a == b || ++edges[{a, b}] > 1) return false;
    }
  }
  for (const auto& e : edges) {
    if (edges.count({e.first.second, e.first.first}) != 1) return false;
  }
  return !edges.empty();
}

// Deterministic pseudo-random numbers in [0, 1).
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : state_(seed) {}
  double next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return double(state_ >> 11) * (1.0 / 9007199254740992.0);
  }

 private:
  uint64_t state_;
};

// count points on an ellipsoid with the given radii around centre.
inline std::vector<float> ellipsoidPoints(int count, double rx, double ry, double rz, double cx = 0, double cy = 0,
                                          double cz = 0, uint64_t seed = 1) {
  Lcg random(seed);
  std::vector<float> points;
  while (points.size() < 3 * size_t(count)) {
    const double x = 2 * random.next() - 1, y = 2 * random.next() - 1, z = 2 * random.next() - 1;
    const double l = std::sqrt(x * x + y * y + z * z);
    if (l < 0.1 || l > 1.0) continue;
    points.insert(points.end(), {float(cx + rx * x / l), float(cy + ry * y / l), float(cz + rz * z / l)});
  }
  return points;
}

// count points spread through a box.
inline std::vector<float> boxPoints(int count, double sx, double sy, double sz, uint64_t seed = 2) {
  Lcg random(seed);
  std::vector<float> points;
  for (int i = 0; i < count; ++i) {
    points.insert(points.end(), {float(sx * random.next()), float(sy * random.next()), float(sz * random.next())});
  }
  return points;
}

// Two rims of segments points each (a cylinder): many faces meet at every rim corner.
inline std::vector<float> cylinderPoints(int segments, double radius, double height) {
  std::vector<float> points;
  for (int i = 0; i < segments; ++i) {
    const double a = 2.0 * 3.14159265358979 * i / segments;
    for (const double z : {0.0, height}) points.insert(points.end(), {float(radius * std::cos(a)), float(radius * std::sin(a)), float(z)});
  }
  return points;
}

}  // namespace cdtest
