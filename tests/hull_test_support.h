#pragma once
// What the hull builder's tests share: a triangle hull in plain arrays, the checks
// applied to it (closed, outward, convex, holding the points), seeded point clouds, and
// a call of the front end that copies its result.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "cd_hull.h"

namespace hulltest {

using cd::Vec3;

struct Hull {
  std::vector<Vec3> vertices;
  std::vector<int> indices;  // three per triangle

  int triangleCount() const { return static_cast<int>(indices.size() / 3); }
  Vec3 corner(int t, int k) const { return vertices[static_cast<size_t>(indices[3 * static_cast<size_t>(t) + k])]; }
};

inline Hull fromTriangleList(const std::vector<Vec3>& points, const int* indices, int triangleCount) {
  Hull h;
  h.vertices = points;
  h.indices.assign(indices, indices + 3 * triangleCount);
  return h;
}

inline Hull fromMesh(const cd::HullMesh& mesh) {
  Hull h;
  for (uint32_t i = 0; i < mesh.vertexCount; ++i) h.vertices.emplace_back(mesh.vertices + 3 * i);
  const uint32_t step = mesh.isPolygons ? 4 : 3;
  for (uint32_t i = 0; i < mesh.indexCount; i += step) {
    const uint32_t* c = mesh.indices + i + (mesh.isPolygons ? 1 : 0);
    h.indices.insert(h.indices.end(), {static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2])});
  }
  return h;
}

// Every directed edge used exactly once and its reverse exactly once.
inline bool isClosed(const Hull& h) {
  std::map<std::pair<int, int>, int> edges;
  for (int t = 0; t < h.triangleCount(); ++t) {
    for (int k = 0; k < 3; ++k) {
      const int a = h.indices[3 * static_cast<size_t>(t) + k];
      const int b = h.indices[3 * static_cast<size_t>(t) + (k + 1) % 3];
      if (a < 0 || a >= static_cast<int>(h.vertices.size()) || a == b) return false;
      if (++edges[{a, b}] != 1) return false;
    }
  }
  for (const auto& e : edges) {
    auto twin = edges.find({e.first.second, e.first.first});
    if (twin == edges.end() || twin->second != 1) return false;
  }
  return !edges.empty();
}

// Six times the volume by the divergence sum, in double; positive for outward faces.
inline double sixVolume(const Hull& h) {
  double sum = 0.0;
  for (int t = 0; t < h.triangleCount(); ++t) {
    const Vec3 a = h.corner(t, 0), b = h.corner(t, 1), c = h.corner(t, 2);
    const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z, cx = c.x, cy = c.y, cz = c.z;
    sum += ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
  }
  return sum;
}

// The largest distance of any of points above any face plane (double precision).
inline double worstHeightAbove(const Hull& h, const std::vector<Vec3>& points) {
  double worst = -1e30;
  for (int t = 0; t < h.triangleCount(); ++t) {
    const Vec3 a = h.corner(t, 0), b = h.corner(t, 1), c = h.corner(t, 2);
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (l == 0.0) continue;
    nx /= l;
    ny /= l;
    nz /= l;
    for (const Vec3& p : points) {
      worst = std::max(worst, nx * (double(p.x) - a.x) + ny * (double(p.y) - a.y) + nz * (double(p.z) - a.z));
    }
  }
  return worst;
}

inline std::set<int> usedCorners(const Hull& h) { return std::set<int>(h.indices.begin(), h.indices.end()); }

// 0.001 of the bounding-box diagonal: the builder's own tolerance.
inline float builderTolerance(const std::vector<Vec3>& points) {
  Vec3 lo = points[0], hi = points[0];
  for (const Vec3& p : points) {
    lo = cd::componentMin(lo, p);
    hi = cd::componentMax(hi, p);
  }
  return cd::length(hi - lo) * 0.001f;
}

inline std::vector<Vec3> boxCorners(const Vec3& lo, const Vec3& hi) {
  std::vector<Vec3> corners;
  for (int i = 0; i < 8; ++i) corners.emplace_back((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
  return corners;
}

// Points from a seeded generator; floats from the top 24 bits, so the cloud is the
// same with every standard library.
class Cloud {
 public:
  explicit Cloud(uint32_t seed) : rng_(seed) {}
  float unit() { return static_cast<float>(rng_() >> 8) * (1.0f / 16777216.0f); }
  float symmetric() { return unit() * 2.0f - 1.0f; }
  Vec3 inCube() { return Vec3(symmetric(), symmetric(), symmetric()); }
  Vec3 onSphere() {
    for (;;) {
      const Vec3 p = inCube();
      const float l = cd::length(p);
      if (l > 0.1f && l <= 1.0f) return p * (1.0f / l);
    }
  }

 private:
  std::mt19937 rng_;
};

inline std::vector<Vec3> sphere(int count, uint32_t seed) {
  Cloud cloud(seed);
  std::vector<Vec3> points;
  for (int i = 0; i < count; ++i) points.push_back(cloud.onSphere());
  return points;
}

struct Built {
  cd::HullResult result = cd::HULL_FAILED;
  cd::HullMesh mesh;
  Hull hull;
};

inline Built build(const std::vector<Vec3>& points, uint32_t flags = cd::TRIANGLE_OUTPUT,
                   uint32_t maxVertices = 4096, float skinWidth = 0.01f) {
  cd::HullRequest request;
  request.flags = flags;
  request.pointCount = static_cast<uint32_t>(points.size());
  request.points = points.empty() ? nullptr : points[0].data();
  request.maxVertices = maxVertices;
  request.skinWidth = skinWidth;
  Built b;
  cd::HullBuilder builder;
  b.result = builder.buildHull(request, b.mesh);
  if (b.result == cd::HULL_OK) {
    b.hull = fromMesh(b.mesh);
    builder.releaseHull(b.mesh);
  }
  return b;
}

inline std::set<std::vector<float>> vertexSet(const Hull& h) {
  std::set<std::vector<float>> s;
  for (const Vec3& v : h.vertices) s.insert({v.x, v.y, v.z});
  return s;
}

inline std::set<std::vector<float>> boxSet(const Vec3& lo, const Vec3& hi) {
  Hull h;
  h.vertices = boxCorners(lo, hi);
  return vertexSet(h);
}

}  // namespace hulltest
