// The precise method's bound under the covering corner limit: every delivered hull, as
// the quality measure sees it, within maxError on curved meshes whose pieces have far
// more corners than the limit, the same hulls on every thread count; and where cutting
// stops early (the depth), the hulls left beyond the bound are counted in the report.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "hull_checks.h"
#include "mesh_generators.h"
#include "precise.h"
#include "quality.h"

namespace {

using cdtest::HullCopy;
using cdtest::RecordingListener;
using cdtest::TestMesh;

// A closed latitude-longitude sphere, counter-clockwise seen from outside.
TestMesh sphereMesh(float radius, int rings, int segments) {
  TestMesh m;
  const double pi = std::acos(-1.0);
  m.vertices.reserve(3 * size_t((rings - 1) * segments + 2));
  m.addVertex(cd::Vec3(0, 0, radius));
  for (int r = 1; r < rings; ++r) {
    const double theta = pi * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double phi = 2.0 * pi * s / segments;
      m.addVertex(cd::Vec3(float(radius * std::sin(theta) * std::cos(phi)),
                           float(radius * std::sin(theta) * std::sin(phi)), float(radius * std::cos(theta))));
    }
  }
  m.addVertex(cd::Vec3(0, 0, -radius));
  const uint32_t south = m.vertexCount() - 1;
  auto at = [&](int r, int s) { return uint32_t(1 + (r - 1) * segments + (s % segments)); };
  for (int s = 0; s < segments; ++s) {
    m.addTriangle(0, at(1, s), at(1, s + 1));
    m.addTriangle(south, at(rings - 1, s + 1), at(rings - 1, s));
    for (int r = 1; r + 1 < rings; ++r) {
      m.addTriangle(at(r, s), at(r + 1, s), at(r + 1, s + 1));
      m.addTriangle(at(r, s), at(r + 1, s + 1), at(r, s + 1));
    }
  }
  return m;
}

struct Settings {
  uint32_t maxVertices;
  float maxError;
  uint32_t maxDepth;
  uint32_t threads;
};

uint32_t runPrecise(const TestMesh& mesh, const Settings& run, RecordingListener& listener, cd::LimitReport& report) {
  cd::PreciseRequest request;
  request.vertexCount = mesh.vertexCount();
  request.vertices = mesh.vertices.data();
  request.triangleCount = mesh.triangleCount();
  request.indices = mesh.indices.data();
  request.maxError = run.maxError;
  request.maxDepth = run.maxDepth;
  request.maxHullVertices = run.maxVertices;
  request.threads = run.threads;
  request.listener = &listener;
  return cd::decomposePrecise(request, &report);
}

// The hulls measured as the summary measures them.
cd::QualityFigures measured(const TestMesh& mesh, const std::vector<HullCopy>& hulls) {
  std::vector<cd::QualityHull> view;
  for (const HullCopy& h : hulls) {
    cd::QualityHull q;
    q.vertexCount = h.vertexCount();
    q.vertices = h.vertices.data();
    q.triangleCount = h.triangleCount();
    q.indices = h.indices.data();
    view.push_back(q);
  }
  cd::QualityFigures figures;
  cd::measureQuality(mesh.vertices.data(), mesh.vertexCount(), mesh.indices.data(), mesh.triangleCount(), view.data(),
                     static_cast<uint32_t>(view.size()), cd::QualitySettings(), figures);
  return figures;
}

std::vector<double> errorsOf(const TestMesh& mesh, const std::vector<HullCopy>& hulls) {
  std::vector<double> errors;
  for (const cd::HullFigures& f : measured(mesh, hulls).hulls) errors.push_back(f.error);
  return errors;
}

uint32_t corners(const HullCopy& hull) {
  std::vector<uint32_t> used(hull.indices);
  std::sort(used.begin(), used.end());
  return static_cast<uint32_t>(std::unique(used.begin(), used.end()) - used.begin());
}

TEST(PreciseBound, EveryDeliveredHullMeetsTheBoundUnderTheCornerLimit) {
  const struct {
    const char* name;
    TestMesh mesh;
    Settings run;
  } cases[] = {
      {"sphere at 8 corners", sphereMesh(1.0f, 8, 12), {8, 0.03f, 16, 1}},
      {"sphere at 16 corners", sphereMesh(1.0f, 10, 14), {16, 0.02f, 16, 1}},
      {"torus at 16 corners", cdtest::torusMesh(2.0f, 0.6f, 24, 10), {16, 0.02f, 16, 1}},
  };
  for (const auto& c : cases) {
    RecordingListener reference;
    cd::LimitReport report;
    const uint32_t count = runPrecise(c.mesh, c.run, reference, report);
    ASSERT_GT(count, 0u) << c.name;
    ASSERT_EQ(reference.hulls.size(), count) << c.name;
    EXPECT_EQ(report.beyondBound, 0u) << c.name;
    const cd::QualityFigures figures = measured(c.mesh, reference.hulls);
    // No gap: every point of the mesh surface inside some hull (the convex hull of its
    // corners, as the measure takes it).
    EXPECT_EQ(figures.coverage, 1.0) << c.name;
    uint32_t covered = 0;
    for (size_t k = 0; k < count; ++k) {
      const HullCopy& h = reference.hulls[k];
      EXPECT_LE(figures.hulls[k].error, double(c.run.maxError)) << c.name << " hull " << k;
      EXPECT_LE(corners(h), c.run.maxVertices) << c.name << " hull " << k;
      covered += report.limitedVolumes[k] < double(h.volume) ? 1 : 0;
    }
    // The limit did bite: some hulls are covering hulls, larger than their limited ones.
    EXPECT_GT(covered, 0u) << c.name;
    for (const uint32_t threads : {2u, 8u}) {
      Settings many = c.run;
      many.threads = threads;
      RecordingListener other;
      cd::LimitReport otherReport;
      ASSERT_EQ(runPrecise(c.mesh, many, other, otherReport), count) << c.name << " on " << threads;
      for (size_t k = 0; k < count; ++k) {
        EXPECT_TRUE(other.hulls[k] == reference.hulls[k]) << c.name << " hull " << k << " on " << threads;
      }
    }
  }
}

TEST(PreciseBound, HullsLeftBeyondTheBoundWhereCuttingStopsAreCounted) {
  const TestMesh torus = cdtest::torusMesh(2.0f, 0.6f, 32, 12);
  for (const uint32_t limit : {0u, 16u}) {
    RecordingListener listener;
    cd::LimitReport report;
    const uint32_t count = runPrecise(torus, {limit, 0.01f, 1, 0}, listener, report);
    ASSERT_EQ(listener.hulls.size(), count) << limit;
    const std::vector<double> errors = errorsOf(torus, listener.hulls);
    const auto beyond = std::count_if(errors.begin(), errors.end(), [](double e) { return e > 0.01; });
    EXPECT_GT(beyond, 0) << "one cut leaves a torus's halves beyond the bound, at limit " << limit;
    EXPECT_EQ(report.beyondBound, uint32_t(beyond)) << limit;
  }
}

}  // namespace
