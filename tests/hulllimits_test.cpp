/*
 * Runs decomposeMeshLimited on a ring mesh, and in places on other shapes, and compares the hulls,
 * progress and report with what decomposeMesh gives for the same vertex limit. runPlain and
 * runLimited build a request through requestFor, let a listener record the run and copy the
 * recording into an Outcome that outlives the listener. Tests that need a skin width, another mesh
 * or a cancelling listener make the call themselves. The geometric checks rest on heightOutside,
 * where a result of zero or less means that no given point lies outside the hull.
 */
#include "hulllimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "convexdecomposition.h"
#include "cover_checks.h"
#include "hull_checks.h"
#include "hullmath.h"
#include "mesh_generators.h"

namespace {

using cdtest::HullCopy;
using cdtest::RecordingListener;
using cdtest::TestMesh;

// A ring that splits into about ten pieces, with more corners per hull than the
// limits below leave.
const TestMesh& ring() {
  // Built on first use and then shared, so the pointers that requestFor takes from it stay valid
  // for the whole test run.
  static const TestMesh mesh = cdtest::torusMesh(20.0f, 7.5f, 24, 12);
  return mesh;
}

// The request borrows the mesh arrays and the listener, so both must outlive the decomposition
// call.
cd::DecompositionRequest requestFor(const TestMesh& mesh, cd::DecompositionListener* listener, uint32_t maxVertices) {
  cd::DecompositionRequest request;
  request.vertexCount = mesh.vertexCount();
  request.vertices = mesh.vertices.data();
  request.triangleCount = mesh.triangleCount();
  request.indices = mesh.indices.data();
  request.maxHullVertices = maxVertices;
  request.listener = listener;
  return request;
}

struct Outcome {
  uint32_t count = 0;
  std::vector<HullCopy> hulls;
  std::vector<std::pair<std::string, float>> progress;
  // Stays at its defaults after runPlain, because decomposeMesh takes no report.
  cd::LimitReport report;
};

// A maxHulls of 0 means no cap on the number of hulls.
Outcome runLimited(uint32_t maxVertices, bool cover, uint32_t maxHulls, uint32_t threads = 0) {
  RecordingListener listener;
  cd::DecompositionRequest request = requestFor(ring(), &listener, maxVertices);
  request.threads = threads;
  cd::HullLimits limits;
  limits.cover = cover;
  limits.maxHulls = maxHulls;
  Outcome run;
  run.count = cd::decomposeMeshLimited(request, limits, &run.report);
  run.hulls = listener.hulls;
  run.progress = listener.progress;
  return run;
}

Outcome runPlain(uint32_t maxVertices) {
  RecordingListener listener;
  Outcome run;
  run.count = cd::decomposeMesh(requestFor(ring(), &listener, maxVertices));
  run.hulls = listener.hulls;
  run.progress = listener.progress;
  return run;
}

TEST(HullLimitsTest, CoveringHullsHoldTheUnlimitedHullsTheyReplace) {
  const Outcome unlimited = runPlain(0);
  // With only one or two pieces the comparison below would prove little.
  ASSERT_GE(unlimited.hulls.size(), 4u);
  for (const uint32_t limit : {5u, 8u, 16u}) {
    SCOPED_TRACE(limit);
    const Outcome covered = runLimited(limit, true, 0);
    const Outcome limited = runPlain(limit);
    ASSERT_EQ(covered.count, unlimited.count);
    // Equal sizes let index k pair each covering hull with the unlimited hull it stands for.
    ASSERT_EQ(covered.hulls.size(), unlimited.hulls.size());
    ASSERT_EQ(covered.report.limitedVolumes.size(), covered.hulls.size());
    for (size_t k = 0; k < covered.hulls.size(); ++k) {
      const HullCopy& hull = covered.hulls[k];
      EXPECT_LE(hull.vertexCount(), limit);
      EXPECT_TRUE(cdtest::isClosed(hull));
      // Testing the corners is enough: a convex hull that holds them holds everything between
      // them.
      EXPECT_LE(cdtest::heightOutside(hull.vertices, hull.indices, unlimited.hulls[k].vertices), 0.0) << "hull " << k;
      // A hull that contains another cannot have less volume; the factor leaves one part in
      // 100,000 for rounding.
      EXPECT_GE(hull.volume, unlimited.hulls[k].volume * 0.99999f);
      // What it reports as the uncovered hull is what decomposeMesh delivers.
      EXPECT_EQ(covered.report.limitedVolumes[k], double(limited.hulls[k].volume));
    }
  }
}

// Every vertex of the mesh, and so every triangle, inside some covering hull; the
// hulls that the vertex limit alone leaves miss some.
TEST(HullLimitsTest, CoveringHullsHoldTheWholeSurface) {
  struct Case {
    const char* name;
    TestMesh mesh;
    uint32_t limit;
  };
  const Case cases[] = {
      {"ring", ring(), 8},
      {"ring_32", ring(), 32},
      {"u_shape", cdtest::scaled(cdtest::uShape(), 10.0f), 6},
      {"coarse_ring", cdtest::torusMesh(20.0f, 6.0f, 8, 6), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool cover : {false, true}) {
      RecordingListener listener;
      cd::HullLimits limits;
      limits.cover = cover;
      ASSERT_GT(cd::decomposeMeshLimited(requestFor(c.mesh, &listener, c.limit), limits), 0u);
      uint32_t outside = 0;
      for (uint32_t v = 0; v < c.mesh.vertexCount(); ++v) {
        // Coordinates are packed in threes, so vertex 4 takes floats 12 to 14. It is copied out as
        // a list of one point, the form heightOutside reads.
        const std::vector<float> point(c.mesh.vertices.begin() + 3 * v, c.mesh.vertices.begin() + 3 * v + 3);
        bool inside = false;
        for (const HullCopy& h : listener.hulls) inside = inside || cdtest::heightOutside(h.vertices, h.indices, point) <= 0.0;
        if (!inside) ++outside;
      }
      if (cover) {
        EXPECT_EQ(outside, 0u);
        for (const HullCopy& h : listener.hulls) EXPECT_LE(h.vertexCount(), c.limit);
      } else if (c.limit == 8) {
        EXPECT_GT(outside, 0u);  // what covering is for
      }
    }
  }
}

// A skin width pushes the covering hulls out by that much beyond the surface.
TEST(HullLimitsTest, SkinWidthGrowsTheCoveringHulls) {
  RecordingListener listener;
  cd::DecompositionRequest request = requestFor(ring(), &listener, 12);
  request.skinWidth = 0.5f;
  cd::HullLimits limits;
  limits.cover = true;
  ASSERT_GT(cd::decomposeMeshLimited(request, limits), 0u);
  for (uint32_t v = 0; v < ring().vertexCount(); ++v) {
    const std::vector<float> point(ring().vertices.begin() + 3 * v, ring().vertices.begin() + 3 * v + 3);
    double deepest = HUGE_VAL;
    // Keeps the lowest height over the hulls, which is the depth in the hull that buries the
    // vertex most. Starting from infinity makes the check fail if no hull was recorded.
    for (const HullCopy& h : listener.hulls) deepest = std::min(deepest, cdtest::heightOutside(h.vertices, h.indices, point));
    // Negative heights are inside, so a vertex must lie at least 0.499 deep in some hull for a
    // skin of 0.5.
    EXPECT_LE(deepest, -0.5 + 1e-3) << "vertex " << v;
  }
  for (const HullCopy& h : listener.hulls) EXPECT_LE(h.vertexCount(), 12u);
}

TEST(HullLimitsTest, WithoutLimitsOrWithARoomyCapItIsDecomposeMesh) {
  const Outcome plain = runPlain(8);
  // No cap, a cap equal to the hull count and one far above it. The middle value is the boundary,
  // where nothing may be merged yet.
  for (const uint32_t cap : {0u, uint32_t(plain.hulls.size()), 1000u}) {
    SCOPED_TRACE(cap);
    const Outcome limited = runLimited(8, false, cap);
    EXPECT_EQ(limited.count, plain.count);
    EXPECT_EQ(limited.hulls, plain.hulls);
    // Progress must match too, so a cap that has nothing to do may not add a stage of its own.
    EXPECT_EQ(limited.progress, plain.progress);
    EXPECT_EQ(limited.report.hullsBeforeCap, plain.count);
  }
}

TEST(HullLimitsTest, TheCapBoundsTheCount) {
  const uint32_t before = runPlain(32).count;
  // Makes before - 1 at least 3, so each cap in the loop is positive and lower than the uncapped
  // count.
  ASSERT_GE(before, 4u);
  for (const bool cover : {false, true}) {
    for (const uint32_t cap : {1u, 2u, 3u, before - 1}) {
      SCOPED_TRACE(std::to_string(cap) + (cover ? " covered" : ""));
      const Outcome run = runLimited(32, cover, cap);
      EXPECT_EQ(run.count, cap);
      EXPECT_EQ(run.hulls.size(), cap);
      EXPECT_EQ(run.report.hullsBeforeCap, before);
    }
  }
}

TEST(HullLimitsTest, ACapOfOneGivesOneHullHoldingTheMesh) {
  const Outcome run = runLimited(32, true, 1);
  ASSERT_EQ(run.hulls.size(), 1u);
  EXPECT_LE(run.hulls[0].vertexCount(), 32u);
  EXPECT_LE(cdtest::heightOutside(run.hulls[0].vertices, run.hulls[0].indices, ring().vertices), 0.0);
}

TEST(HullLimitsTest, SameHullsOnEveryThreadCountAndBothPaths) {
  const Outcome first = runLimited(12, true, 5, 1);
  // Keeps the comparisons below from passing on empty results.
  ASSERT_EQ(first.hulls.size(), 5u);
  for (const uint32_t threads : {2u, 3u, 8u}) {
    const Outcome run = runLimited(12, true, 5, threads);
    EXPECT_EQ(run.hulls, first.hulls) << threads << " threads";
    EXPECT_EQ(run.report.limitedVolumes, first.report.limitedVolumes);
  }
  cd::executionPath = cd::ExecutionPath::REFERENCE;
  const Outcome reference = runLimited(12, true, 5);
  // The path is a global that outlives the test, so it is set to FAST before anything is compared,
  // and later tests don't run on REFERENCE.
  cd::executionPath = cd::ExecutionPath::FAST;
  EXPECT_EQ(reference.hulls, first.hulls);
}

TEST(HullLimitsTest, ProgressNamesTheCapBetweenMergingAndBuilding) {
  const Outcome run = runLimited(32, false, 2);
  std::vector<std::string> stages;
  for (const auto& report : run.progress) {
    // Collapses repeated reports of a stage into one entry. A stage that came back after another
    // would be listed twice and fail the comparison, so the order is checked as well.
    if (stages.empty() || stages.back() != report.first) stages.push_back(report.first);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"splitting", "merging", "capping", "building hulls"}));
}

// Asks for cancellation by returning false whenever the named stage reports. The base class
// records the report first, so the recording includes the one that cancelled.
class CancelAt : public RecordingListener {
 public:
  explicit CancelAt(std::string stage) : stage_(std::move(stage)) {}
  bool reportProgress(const char* stage, float fraction) override {
    RecordingListener::reportProgress(stage, fraction);
    // Compares the text, not the pointers, since one side is a std::string.
    return stage_ != stage;
  }

 private:
  std::string stage_;
};

TEST(HullLimitsTest, ACancelledRunDeliversNothing) {
  for (const char* stage : {"capping", "merging"}) {
    SCOPED_TRACE(stage);
    CancelAt listener(stage);
    cd::HullLimits limits;
    limits.cover = true;
    // Below the ring's piece count, so that there is a capping stage to cancel.
    limits.maxHulls = 2;
    cd::LimitReport report;
    EXPECT_EQ(cd::decomposeMeshLimited(requestFor(ring(), &listener, 16), limits, &report), 0u);
    EXPECT_TRUE(listener.hulls.empty());
    EXPECT_TRUE(report.limitedVolumes.empty());
  }
}

// Three corners span no volume, so no closed hull with that limit could hold a piece. The refusal
// must come before the listener hears anything.
TEST(HullLimitsTest, RefusesACoverWithFewerThanFourCorners) {
  RecordingListener listener;
  cd::HullLimits limits;
  limits.cover = true;
  EXPECT_EQ(cd::decomposeMeshLimited(requestFor(ring(), &listener, 3), limits), 0u);
  EXPECT_EQ(listener.calls(), 0u);
  // And what decomposeMesh refuses.
  cd::DecompositionRequest noListener = requestFor(ring(), nullptr, 16);
  // Sixteen corners are enough for a cover, which leaves the null listener as the reason for
  // refusal.
  EXPECT_EQ(cd::decomposeMeshLimited(noListener, limits), 0u);
}

}  // namespace
