#pragma once
// Copies of delivered hulls and the geometric checks that the driver's tests apply to
// them.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cd_hull.h"
#include "convexdecomposition.h"

namespace cdtest {

struct HullCopy {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  float volume = 0.0f;

  explicit HullCopy(const cd::DecomposedHull& hull)
      : vertices(hull.vertices, hull.vertices + 3 * static_cast<size_t>(hull.vertexCount)),
        indices(hull.indices, hull.indices + 3 * static_cast<size_t>(hull.triangleCount)),
        volume(hull.volume) {}

  uint32_t vertexCount() const { return static_cast<uint32_t>(vertices.size() / 3); }
  uint32_t triangleCount() const { return static_cast<uint32_t>(indices.size() / 3); }
  cd::Vec3 vertex(uint32_t i) const { return cd::Vec3(&vertices[3 * static_cast<size_t>(i)]); }

  // Same bits in every float, same indices.
  bool operator==(const HullCopy& other) const {
    return vertices.size() == other.vertices.size() && indices == other.indices &&
           std::memcmp(vertices.data(), other.vertices.data(), vertices.size() * sizeof(float)) == 0 &&
           std::memcmp(&volume, &other.volume, sizeof(float)) == 0;
  }
};

// Keeps a copy of every delivered hull and the progress reports.
class RecordingListener : public cd::DecompositionListener {
 public:
  std::vector<HullCopy> hulls;
  std::vector<std::pair<std::string, float>> progress;
  int otherCalls = 0;  // debug operations

  void deliverHull(const cd::DecomposedHull& hull) override { hulls.emplace_back(hull); }
  bool reportProgress(const char* stage, float fraction) override {
    progress.emplace_back(stage, fraction);
    return true;
  }
  void debugTriangle(const float*, const float*, const float*, uint32_t) override { ++otherCalls; }
  void debugSphere(const float*, float, uint32_t) override { ++otherCalls; }
  void debugExtra1(uint32_t, uint32_t, uint32_t) override { ++otherCalls; }
  void debugExtra2(uint32_t, uint32_t, uint32_t) override { ++otherCalls; }

  size_t calls() const { return hulls.size() + progress.size() + static_cast<size_t>(otherCalls); }
};

// Every directed edge is matched by exactly one edge in the opposite direction.
inline bool isClosed(const HullCopy& hull) {
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (size_t t = 0; t < hull.indices.size(); t += 3) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = hull.indices[t + k], b = hull.indices[t + (k + 1) % 3];
      if (a >= hull.vertexCount() || a == b) return false;
      if (++edges[{a, b}] > 1) return false;
    }
  }
  for (const auto& e : edges) {
    auto twin = edges.find({e.first.second, e.first.first});
    if (twin == edges.end() || twin->second != 1) return false;
  }
  return !edges.empty();
}

// Outward unit normal and a point of every face with a usable normal.
inline std::vector<std::pair<cd::Vec3, cd::Vec3>> facePlanes(const HullCopy& hull) {
  std::vector<std::pair<cd::Vec3, cd::Vec3>> planes;
  for (size_t t = 0; t < hull.indices.size(); t += 3) {
    const cd::Vec3 a = hull.vertex(hull.indices[t]);
    const cd::Vec3 b = hull.vertex(hull.indices[t + 1]);
    const cd::Vec3 c = hull.vertex(hull.indices[t + 2]);
    const cd::Vec3 n = cd::cross(b - a, c - a);
    const float l = cd::length(n);
    if (l > 1e-12f) planes.emplace_back(n * (1.0f / l), a);
  }
  return planes;
}

// How far p lies outside the hull's face planes (0 or less when inside).
inline float distanceOutside(const HullCopy& hull, const cd::Vec3& p) {
  float worst = -INFINITY;
  for (const auto& plane : facePlanes(hull)) worst = std::fmax(worst, cd::dot(plane.first, p - plane.second));
  return worst;
}

// Every vertex on the inner side of every face plane, within tolerance.
inline bool isConvex(const HullCopy& hull, float tolerance) {
  for (uint32_t i = 0; i < hull.vertexCount(); ++i) {
    if (distanceOutside(hull, hull.vertex(i)) > tolerance) return false;
  }
  return true;
}

// Six times the signed volume: positive when the faces run counter-clockwise from outside.
inline float signedVolume(const HullCopy& hull) {
  double sum = 0.0;
  for (size_t t = 0; t < hull.indices.size(); t += 3) {
    const cd::Vec3 a = hull.vertex(hull.indices[t]);
    const cd::Vec3 b = hull.vertex(hull.indices[t + 1]);
    const cd::Vec3 c = hull.vertex(hull.indices[t + 2]);
    sum += static_cast<double>(cd::dot(a, cd::cross(b, c)));
  }
  return static_cast<float>(sum / 6.0);
}

// The smallest distance by which p lies outside any of the hulls.
inline float distanceOutsideUnion(const std::vector<HullCopy>& hulls, const cd::Vec3& p) {
  float best = INFINITY;
  for (const HullCopy& h : hulls) best = std::fmin(best, distanceOutside(h, p));
  return best;
}

}  // namespace cdtest
