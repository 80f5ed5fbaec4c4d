#pragma once
// Support for the tests that run the reference and the fast path of the library on the
// same input and require the same bits: a scope that selects the path on the calling
// thread, generated point clouds and meshes, and exact copies of results.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cd_hull.h"
#include "convexdecomposition.h"
#include "hull_checks.h"
#include "mesh_generators.h"

namespace cdtest {

// Selects the implementation on this thread while alive.
class PathScope {
 public:
  explicit PathScope(cd::ExecutionPath path) : saved_(cd::executionPath) { cd::executionPath = path; }
  ~PathScope() { cd::executionPath = saved_; }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  cd::ExecutionPath saved_;
};

inline bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Deterministic numbers, the same on every machine.
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : state_(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  uint32_t next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33);
  }
  // In [0, 1), on a grid of 2^-24.
  float unit() { return static_cast<float>(next() >> 7) * (1.0f / 16777216.0f); }
  float range(float low, float high) { return low + (high - low) * unit(); }

 private:
  uint64_t state_;
};

// ---------------------------------------------------------------------------------
// Point clouds: packed x, y, z
// ---------------------------------------------------------------------------------

using Cloud = std::vector<float>;

inline void addPoint(Cloud& cloud, float x, float y, float z) { cloud.insert(cloud.end(), {x, y, z}); }

// Uniform in a box; most points lie inside their hull.
inline Cloud boxCloud(int n, uint64_t seed, float size = 10.0f) {
  Lcg rng(seed);
  Cloud cloud;
  for (int i = 0; i < n; ++i) addPoint(cloud, rng.range(-size, size), rng.range(-size, size), rng.range(-size, 0.5f * size));
  return cloud;
}

// On a sphere: every point is a hull corner, and many are nearly coplanar with neighbours.
inline Cloud sphereCloud(int n, uint64_t seed, float radius = 5.0f) {
  Lcg rng(seed);
  Cloud cloud;
  while (static_cast<int>(cloud.size()) < 3 * n) {
    const float x = rng.range(-1, 1), y = rng.range(-1, 1), z = rng.range(-1, 1);
    const float l = std::sqrt(x * x + y * y + z * z);
    if (l < 0.1f || l > 1.0f) continue;
    addPoint(cloud, radius * x / l + 1.0f, radius * y / l - 2.0f, radius * z / l + 0.5f);
  }
  return cloud;
}

// An integer lattice: ties in every search direction along the axes, signed zeros at
// the origin planes.
inline Cloud latticeCloud(int k, float spacing = 1.0f) {
  Cloud cloud;
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j)
      for (int l = 0; l < k; ++l) {
        const float x = static_cast<float>(i - k / 2) * spacing;
        const float y = static_cast<float>(j - k / 2) * spacing;
        const float z = static_cast<float>(l - k / 2) * spacing;
        addPoint(cloud, x == 0.0f && (j & 1) ? -0.0f : x, y, z == 0.0f && (i & 1) ? -0.0f : z);
      }
  return cloud;
}

// Points on the faces of a box: many coplanar points and ties.
inline Cloud boxSurfaceCloud(int perFace, uint64_t seed) {
  Lcg rng(seed);
  Cloud cloud;
  for (int f = 0; f < 6; ++f) {
    for (int i = 0; i < perFace; ++i) {
      float p[3] = {rng.range(-2, 2), rng.range(-1, 1), rng.range(-3, 3)};
      const float limit[3] = {2, 1, 3};
      p[f / 2] = (f & 1) ? limit[f / 2] : -limit[f / 2];
      addPoint(cloud, p[0], p[1], p[2]);
    }
  }
  return cloud;
}

// Clusters whose members lie about one merge tolerance apart, some just inside and
// some just outside it, in shuffled order.
inline Cloud clusterCloud(int clusters, int perCluster, uint64_t seed) {
  Lcg rng(seed);
  Cloud centres = sphereCloud(clusters, seed + 1, 4.0f);
  Cloud cloud;
  const float extent = 8.0f;  // about the cloud's extent on every axis
  for (int i = 0; i < clusters * perCluster; ++i) {
    const int c = static_cast<int>(rng.next() % static_cast<uint32_t>(clusters));
    const float j = extent * 0.001f;
    addPoint(cloud, centres[3 * c] + rng.range(-1.2f * j, 1.2f * j), centres[3 * c + 1] + rng.range(-1.2f * j, 1.2f * j),
             centres[3 * c + 2] + rng.range(-1.2f * j, 1.2f * j));
  }
  return cloud;
}

inline Cloud scaledCloud(Cloud cloud, float factor, float offset = 0.0f) {
  for (float& c : cloud) c = c * factor + offset;
  return cloud;
}

// ---------------------------------------------------------------------------------
// Meshes
// ---------------------------------------------------------------------------------

// A torus with bumps on its tube, in float from double sines: concave in two ways.
inline TestMesh bumpyTorus(int majorSegments, int minorSegments, float major, float minor, float bump) {
  const double pi = 3.14159265358979323846;
  return tubeMesh(majorSegments, minorSegments, [&](int i, int j) {
    const double u = 2 * pi * i / majorSegments;
    const double v = 2 * pi * j / minorSegments;
    const double r = minor * (1.0 + bump * std::sin(5 * u) * std::cos(3 * v));
    const double ring = major + r * std::cos(v);
    return cd::Vec3(static_cast<float>(ring * std::cos(u)), static_cast<float>(ring * std::sin(u)),
                    static_cast<float>(r * std::sin(v)));
  });
}

// A random blob of grid cells grown from the origin.
inline TestMesh voxelBlob(int cells, uint64_t seed, float cellSize) {
  Lcg rng(seed);
  std::vector<Cell> grown = {{0, 0, 0}};
  auto has = [&](const Cell& c) {
    for (const Cell& g : grown)
      if (g == c) return true;
    return false;
  };
  while (static_cast<int>(grown.size()) < cells) {
    Cell c = grown[rng.next() % grown.size()];
    c[rng.next() % 3] += (rng.next() & 1) ? 1 : -1;
    if (!has(c)) grown.push_back(c);
  }
  return voxelMesh(grown, cellSize);
}

// ---------------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------------

// Everything that buildHull hands out.
struct HullResultCopy {
  cd::HullResult result = cd::HULL_FAILED;
  bool isPolygons = true;
  uint32_t faceCount = 0;
  std::vector<float> vertices;
  std::vector<uint32_t> indices;

  bool operator==(const HullResultCopy& o) const {
    return result == o.result && isPolygons == o.isPolygons && faceCount == o.faceCount && indices == o.indices &&
           sameBits(vertices, o.vertices);
  }
};

inline HullResultCopy buildHullCopy(const cd::HullRequest& request) {
  cd::HullBuilder builder;
  cd::HullMesh mesh;
  HullResultCopy copy;
  copy.result = builder.buildHull(request, mesh);
  if (copy.result == cd::HULL_OK) {
    copy.isPolygons = mesh.isPolygons;
    copy.faceCount = mesh.faceCount;
    copy.vertices.assign(mesh.vertices, mesh.vertices + 3 * static_cast<size_t>(mesh.vertexCount));
    copy.indices.assign(mesh.indices, mesh.indices + mesh.indexCount);
    builder.releaseHull(mesh);
  }
  return copy;
}

// Everything that decomposeMesh hands out: the count, the hulls and the progress.
struct DecompositionCopy {
  uint32_t count = 0;
  std::vector<HullCopy> hulls;
  std::vector<std::pair<std::string, float>> progress;

  bool operator==(const DecompositionCopy& o) const {
    if (count != o.count || hulls.size() != o.hulls.size() || progress.size() != o.progress.size()) return false;
    for (size_t i = 0; i < hulls.size(); ++i)
      if (!(hulls[i] == o.hulls[i])) return false;
    for (size_t i = 0; i < progress.size(); ++i)
      if (progress[i].first != o.progress[i].first || !sameBits(progress[i].second, o.progress[i].second)) return false;
    return true;
  }
};

inline DecompositionCopy decompose(cd::DecompositionRequest request, const TestMesh& mesh) {
  RecordingListener listener;
  request.vertexCount = mesh.vertexCount();
  request.vertices = mesh.vertices.data();
  request.triangleCount = mesh.triangleCount();
  request.indices = mesh.indices.data();
  request.listener = &listener;
  DecompositionCopy copy;
  copy.count = cd::decomposeMesh(request);
  copy.hulls = std::move(listener.hulls);
  copy.progress = std::move(listener.progress);
  return copy;
}

}  // namespace cdtest
