// The precise method under the limits: covering hulls within the corner limit that
// hold their pieces, a cap that leaves at most N hulls (one holding the whole mesh at
// N = 1, nothing changed above the count), the same hulls on every thread count, and
// limits that hold nothing refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coveringhull.h"
#include "hull_checks.h"
#include "mesh_generators.h"
#include "precise.h"

namespace {

using cdtest::HullCopy;
using cdtest::RecordingListener;
using cdtest::TestMesh;

struct Limits {
  uint32_t maxVertices = 64;
  uint32_t maxHulls = 0;
  uint32_t threads = 0;
  float maxError = 0.02f;
};

uint32_t runLimited(const TestMesh& mesh, const Limits& limits, RecordingListener& listener,
                    cd::LimitReport* report = nullptr) {
  cd::PreciseRequest request;
  request.vertexCount = mesh.vertexCount();
  request.vertices = mesh.vertices.data();
  request.triangleCount = mesh.triangleCount();
  request.indices = mesh.indices.data();
  request.maxError = limits.maxError;
  request.maxHullVertices = limits.maxVertices;
  request.maxHulls = limits.maxHulls;
  request.threads = limits.threads;
  request.listener = &listener;
  return cd::decomposePrecise(request, report);
}

// Exactly, in double from the floats: on or below the plane of every triangle.
bool holds(const HullCopy& hull, const float* points, uint32_t count) {
  return cd::hullContainsPoints(hull.vertices.data(), hull.indices.data(), hull.triangleCount(), points, count);
}

uint32_t corners(const HullCopy& hull) {
  std::vector<uint32_t> used(hull.indices);
  std::sort(used.begin(), used.end());
  return static_cast<uint32_t>(std::unique(used.begin(), used.end()) - used.begin());
}

struct Case {
  const char* name;
  TestMesh mesh;
};

// Meshes whose pieces have far more corners than the small limits below.
std::vector<Case> cases() {
  TestMesh boxes = cdtest::boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(2, 2, 1));
  boxes.append(cdtest::torusMesh(1.0f, 0.3f, 24, 10));
  return {
      {"torus", cdtest::torusMesh(2.0f, 0.6f, 32, 12)},
      {"box and ring overlapping", boxes},
  };
}

TEST(PreciseLimits, CoveringHullsStayWithinTheLimitAndHoldTheMesh) {
  for (const Case& c : cases()) {
    RecordingListener full;
    ASSERT_GT(runLimited(c.mesh, {0, 0, 0}, full), 0u) << c.name;
    uint32_t most = 0;
    for (const HullCopy& h : full.hulls) most = std::max(most, corners(h));
    for (const uint32_t limit : {4u, 8u, 16u, 64u}) {
      // Few corners meet a tight bound only on tiny pieces: at 4 and 8 corners the
      // bound is looser, so the run stays short.
      const float bound = limit == 4 ? 0.5f : limit == 8 ? 0.05f : 0.02f;
      RecordingListener loose;
      if (limit <= 8) {
        ASSERT_GT(runLimited(c.mesh, {0, 0, 0, bound}, loose), 0u) << c.name;
      }
      const RecordingListener& unlimited = limit <= 8 ? loose : full;
      RecordingListener covered;
      cd::LimitReport report;
      const uint32_t count = runLimited(c.mesh, {limit, 0, 0, bound}, covered, &report);
      // Covering hulls err more than the full ones, so pieces are cut further to meet
      // the bound: never fewer hulls.
      ASSERT_GE(count, unlimited.hulls.size()) << c.name << " at " << limit;
      ASSERT_EQ(covered.hulls.size(), count) << c.name << " at " << limit;
      ASSERT_EQ(report.limitedVolumes.size(), count);
      for (size_t k = 0; k < count; ++k) {
        const HullCopy& h = covered.hulls[k];
        EXPECT_LE(corners(h), limit) << c.name << " hull " << k;
        EXPECT_TRUE(cdtest::isClosed(h)) << c.name << " hull " << k;
        // The hull limited by a subset of the full hull's corners lies inside the covering hull.
        EXPECT_LE(report.limitedVolumes[k], double(h.volume) * (1.0 + 1e-5)) << c.name << " hull " << k;
      }
      for (uint32_t v = 0; v < c.mesh.vertexCount(); ++v) {
        bool held = false;
        for (const HullCopy& h : covered.hulls) held = held || holds(h, &c.mesh.vertices[3 * size_t(v)], 1);
        EXPECT_TRUE(held) << c.name << " vertex " << v << " at " << limit;
      }
      // A limit above every full hull's corners changes nothing.
      if (limit >= most) {
        ASSERT_EQ(count, full.hulls.size()) << c.name << " at " << limit;
        for (size_t k = 0; k < count; ++k) EXPECT_TRUE(covered.hulls[k] == full.hulls[k]) << c.name << " hull " << k;
      }
    }
    EXPECT_GT(most, 16u) << c.name << ": the limits were never tried";
  }
}

TEST(PreciseLimits, ACapLeavesAtMostThatManyHullsHoldingTheMesh) {
  for (const Case& c : cases()) {
    RecordingListener free;
    const uint32_t uncapped = runLimited(c.mesh, {16, 0, 0}, free);
    ASSERT_GT(uncapped, 2u) << c.name;
    for (const uint32_t limit : {0u, 16u}) {
      // The corner limit shapes the pieces, so each limit has its own count to cap.
      RecordingListener unlimited;
      const uint32_t before = limit == 16 ? uncapped : runLimited(c.mesh, {limit, 0, 0}, unlimited);
      ASSERT_GT(before, 2u) << c.name;
      for (const uint32_t cap : {1u, 2u, before - 1}) {
        RecordingListener capped;
        cd::LimitReport report;
        const uint32_t count = runLimited(c.mesh, {limit, cap, 0}, capped, &report);
        EXPECT_EQ(count, cap) << c.name << " capped at " << cap;
        EXPECT_EQ(report.hullsBeforeCap, before) << c.name;
        for (const HullCopy& h : capped.hulls) EXPECT_LE(corners(h), limit > 0 ? limit : corners(h)) << c.name;
        for (uint32_t v = 0; v < c.mesh.vertexCount(); ++v) {
          bool held = false;
          for (const HullCopy& h : capped.hulls) held = held || holds(h, &c.mesh.vertices[3 * size_t(v)], 1);
          EXPECT_TRUE(held) << c.name << " vertex " << v << " capped at " << cap << ", limit " << limit;
        }
      }
    }
    // A cap at or above the count changes nothing.
    for (const uint32_t cap : {uncapped, uncapped + 5}) {
      RecordingListener same;
      ASSERT_EQ(runLimited(c.mesh, {16, cap, 0}, same), uncapped) << c.name;
      for (size_t k = 0; k < uncapped; ++k) EXPECT_TRUE(same.hulls[k] == free.hulls[k]) << c.name << " hull " << k;
      for (const auto& report : same.progress) EXPECT_NE(report.first, "capping") << c.name;
    }
  }
}

TEST(PreciseLimits, CappingIsReportedBetweenMergingAndBuilding) {
  RecordingListener listener;
  ASSERT_EQ(runLimited(cdtest::torusMesh(2.0f, 0.6f, 32, 12), {16, 2, 0}, listener), 2u);
  std::vector<std::string> stages;
  for (const auto& report : listener.progress) {
    if (stages.empty() || stages.back() != report.first) stages.push_back(report.first);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"splitting", "merging", "capping", "building hulls"}));
}

TEST(PreciseLimits, SameHullsOnEveryThreadCount) {
  const std::vector<Case> meshes = cases();
  const struct {
    const Case& mesh;
    Limits limits;
  } runs[] = {{meshes[0], {12, 3, 0, 0.05f}}, {meshes[1], {0, 2, 0}}};
  for (const auto& run : runs) {
    const Case& c = run.mesh;
    {
      const Limits& limits = run.limits;
      RecordingListener reference;
      Limits one = limits;
      one.threads = 1;
      ASSERT_GT(runLimited(c.mesh, one, reference), 0u) << c.name;
      for (const uint32_t threads : {2u, 8u}) {
        Limits many = limits;
        many.threads = threads;
        RecordingListener other;
        runLimited(c.mesh, many, other);
        ASSERT_EQ(other.hulls.size(), reference.hulls.size()) << c.name << " on " << threads;
        for (size_t k = 0; k < other.hulls.size(); ++k) {
          EXPECT_TRUE(other.hulls[k] == reference.hulls[k]) << c.name << " hull " << k << " on " << threads;
        }
        EXPECT_EQ(other.progress, reference.progress) << c.name << " on " << threads;
      }
    }
  }
}

TEST(PreciseLimits, LimitsOfOneToThreeCornersAreRefused) {
  const TestMesh torus = cdtest::torusMesh(2.0f, 0.6f, 24, 12);
  for (const uint32_t limit : {1u, 2u, 3u}) {
    RecordingListener listener;
    cd::LimitReport report;
    report.hullsBeforeCap = 7;
    EXPECT_EQ(runLimited(torus, {limit, 0, 0}, listener, &report), 0u) << limit;
    EXPECT_TRUE(listener.hulls.empty()) << limit;
    EXPECT_TRUE(listener.progress.empty()) << limit;
    EXPECT_EQ(report.hullsBeforeCap, 0u) << limit;
  }
}

}  // namespace
