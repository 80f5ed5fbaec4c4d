/*
 * Tests the convex decomposition from the whole call down to its stages. cd::decomposeMesh checks
 * a request, stores its limits in the global cd::decompositionSettings, splits the mesh
 * recursively, merges the collected hulls pairwise and hands rebuilt hulls to a listener;
 * decomposePiece and HullCollector run those stages singly. The stages read their limits from the
 * global, so tests that depend on a limit there set it first, and the DriverTest fixture restores
 * it afterwards. Requests borrow the arrays of a TestMesh, which therefore has to outlive the run,
 * while the listeners copy the hulls they record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "concavity.h"
#include "convexdecomposition.h"
#include "convexdecomposition_internal.h"
#include "hull_checks.h"
#include "mesh_generators.h"
#include "test_support.h"
#include "volume.h"

namespace {

using cd::DecompositionRequest;
using cd::Vec3;
using cdtest::HullCopy;
using cdtest::RecordingListener;
using cdtest::TestMesh;

// The request points into the mesh's own arrays. Adding a vertex or triangle afterwards can
// reallocate them and leave the request dangling, so a mesh has to be complete before it comes
// here.
DecompositionRequest requestFor(const TestMesh& mesh, cd::DecompositionListener* listener) {
  DecompositionRequest request;
  request.vertexCount = mesh.vertexCount();
  request.vertices = mesh.vertices.data();
  request.triangleCount = mesh.triangleCount();
  request.indices = mesh.indices.data();
  request.listener = listener;
  return request;
}

// Starts from vertex 0, so the mesh needs at least one vertex. The length of the bounding box
// diagonal lets a test state its tolerances as a fraction of the shape's size.
float diagonal(const TestMesh& mesh) {
  Vec3 low = mesh.vertex(0), high = low;
  for (uint32_t i = 1; i < mesh.vertexCount(); ++i) {
    low = cd::componentMin(low, mesh.vertex(i));
    high = cd::componentMax(high, mesh.vertex(i));
  }
  return cd::length(high - low);
}

// The hull records that tests build by hand.
cd::OwnedHull hullOf(const TestMesh& mesh) {
  // Packs the mesh as it stands and builds no hull from it, so a test can also make a record from
  // points that have none, such as a sliver of three points.
  return cd::makeDecomposedHull(mesh.vertexCount(), mesh.vertices.data(), mesh.triangleCount(),
                                mesh.indices.data());
}
cd::CollectedHullPtr collectedBox(const Vec3& low, const Vec3& high) {
  return cd::makeCollectedHull(*hullOf(cdtest::boxMesh(low, high)));
}

// Keeps decompositionSettings as a test found them.
class DriverTest : public testing::Test {
 protected:
  // The settings are a global and decomposeMesh leaves its own values in it. Without the restore,
  // a later test in the same process would start from whatever limits were used before it.
  void SetUp() override { saved_ = cd::decompositionSettings; }
  void TearDown() override { cd::decompositionSettings = saved_; }

  static void setSettings(uint32_t maxDepth, float concavityPercent, float mergePercent) {
    cd::decompositionSettings.maxDepth = maxDepth;
    cd::decompositionSettings.concavityPercent = concavityPercent;
    cd::decompositionSettings.mergePercent = mergePercent;
  }

 private:
  cd::DecompositionSettings saved_;
};

// ---------------------------------------------------------------------------------
// The request and the entry
// ---------------------------------------------------------------------------------

TEST(DecompositionRequest, HoldsTheDefaults) {
  const DecompositionRequest request;
  EXPECT_EQ(request.vertexCount, 0u);
  EXPECT_EQ(request.vertices, nullptr);
  EXPECT_EQ(request.triangleCount, 0u);
  EXPECT_EQ(request.indices, nullptr);
  EXPECT_EQ(request.maxDepth, 5u);
  EXPECT_EQ(request.concavityPercent, 5.0f);
  EXPECT_EQ(request.mergePercent, 5.0f);
  EXPECT_EQ(request.maxHullVertices, 32u);
  EXPECT_EQ(request.skinWidth, 0.0f);
  EXPECT_EQ(request.listener, nullptr);
}

TEST_F(DriverTest, ABoxGivesOneHull) {
  // The sides are 3, 1 and 2, which makes the expected volume 6. One piece leaves nothing to
  // merge, and the rebuild keeps the box's 8 corners and 12 triangles.
  const TestMesh box = cdtest::boxMesh(Vec3(-1, 0, 2), Vec3(2, 1, 4));
  RecordingListener listener;
  EXPECT_EQ(cd::decomposeMesh(requestFor(box, &listener)), 1u);
  ASSERT_EQ(listener.hulls.size(), 1u);
  const HullCopy& hull = listener.hulls[0];
  EXPECT_EQ(hull.vertexCount(), 8u);
  EXPECT_EQ(hull.triangleCount(), 12u);
  EXPECT_NEAR(hull.volume, 6.0f, 1e-5f);
  EXPECT_EQ(listener.otherCalls, 0);
}

TEST_F(DriverTest, WithoutAListenerNothingHappens) {
  // These numbers differ from both the defaults and the request, so a single stored limit would
  // show. A missing listener has to end the call before the settings are written.
  setSettings(11, 22.0f, 33.0f);
  const TestMesh mesh = cdtest::lShape();
  DecompositionRequest request = requestFor(mesh, nullptr);
  request.maxDepth = 2;
  request.concavityPercent = 1.0f;
  request.mergePercent = 2.0f;
  EXPECT_EQ(cd::decomposeMesh(request), 0u);
  EXPECT_EQ(cd::decompositionSettings.maxDepth, 11u);
  EXPECT_EQ(cd::decompositionSettings.concavityPercent, 22.0f);
  EXPECT_EQ(cd::decompositionSettings.mergePercent, 33.0f);
}

// The limits are not put back on return, so code that calls a stage on its own after a run works
// with that run's values.
TEST_F(DriverTest, ARunLeavesItsSettingsBehind) {
  const TestMesh mesh = cdtest::unitCube();
  RecordingListener listener;
  DecompositionRequest request = requestFor(mesh, &listener);
  request.maxDepth = 3;
  request.concavityPercent = 7.5f;
  request.mergePercent = 1.5f;
  cd::decomposeMesh(request);
  EXPECT_EQ(cd::decompositionSettings.maxDepth, 3u);
  EXPECT_EQ(cd::decompositionSettings.concavityPercent, 7.5f);
  EXPECT_EQ(cd::decompositionSettings.mergePercent, 1.5f);
}

// One defect put into an otherwise valid request. The function may overwrite elements of the two
// vectors, since the request already points into them, but must not resize them.
struct BadInput {
  std::string name;
  void (*spoil)(DecompositionRequest& request, std::vector<float>& vertices, std::vector<uint32_t>& indices);
};

class InvalidInput : public DriverTest, public testing::WithParamInterface<BadInput> {};

// Checking comes before storing the settings and before the first progress report, so a rejected
// request leaves no trace but the return value 0.
TEST_P(InvalidInput, ReturnsZeroWithoutCallingTheListener) {
  setSettings(11, 22.0f, 33.0f);
  TestMesh mesh = cdtest::lShape();
  RecordingListener listener;
  DecompositionRequest request = requestFor(mesh, &listener);
  GetParam().spoil(request, mesh.vertices, mesh.indices);
  EXPECT_EQ(cd::decomposeMesh(request), 0u);
  EXPECT_EQ(listener.calls(), 0u);
  EXPECT_EQ(cd::decompositionSettings.maxDepth, 11u);
  EXPECT_EQ(cd::decompositionSettings.concavityPercent, 22.0f);
  EXPECT_EQ(cd::decompositionSettings.mergePercent, 33.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, InvalidInput,
    testing::Values(
        BadInput{"IndexEqualToVertexCount",
                 [](DecompositionRequest& r, std::vector<float>&, std::vector<uint32_t>& i) { i[4] = r.vertexCount; }},
        BadInput{"IndexFarOutside",
                 [](DecompositionRequest&, std::vector<float>&, std::vector<uint32_t>& i) { i.back() = 0xFFFFFFFFu; }},
        BadInput{"IndicesOfAnEmptyVertexArray",
                 [](DecompositionRequest& r, std::vector<float>&, std::vector<uint32_t>&) {
                   // Null with a count of 0 is consistent in itself. The request is refused
                   // because the L's indices remain and, with no vertices, none of them is in
                   // range.
                   r.vertexCount = 0;
                   r.vertices = nullptr;
                 }},
        BadInput{"NullVerticesWithACount",
                 [](DecompositionRequest& r, std::vector<float>&, std::vector<uint32_t>&) { r.vertices = nullptr; }},
        BadInput{"NullIndicesWithACount",
                 [](DecompositionRequest& r, std::vector<float>&, std::vector<uint32_t>&) { r.indices = nullptr; }},
        BadInput{"NotANumber",
                 [](DecompositionRequest&, std::vector<float>& v, std::vector<uint32_t>&) {
                   // Element 7 is the y coordinate of vertex 2, since a vertex takes three floats,
                   // so a look at the first vertex alone does not find it.
                   v[7] = std::numeric_limits<float>::quiet_NaN();
                 }},
        BadInput{"Infinity",
                 [](DecompositionRequest&, std::vector<float>& v, std::vector<uint32_t>&) {
                   v.back() = -std::numeric_limits<float>::infinity();
                 }}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

TEST_F(DriverTest, AnEmptyMeshIsValidAndGivesNoHull) {
  RecordingListener listener;
  DecompositionRequest request;
  request.listener = &listener;
  request.maxDepth = 4;
  EXPECT_EQ(cd::decomposeMesh(request), 0u);
  EXPECT_TRUE(listener.hulls.empty());
  // A rejected request returns 0 as well. The stored depth is what shows that this one passed the
  // checks and ran.
  EXPECT_EQ(cd::decompositionSettings.maxDepth, 4u);
}

// ---------------------------------------------------------------------------------
// End to end
// ---------------------------------------------------------------------------------

struct ShapeCase {
  std::string name;
  TestMesh mesh;
};

class ConcaveShape : public DriverTest, public testing::WithParamInterface<ShapeCase> {};

TEST_P(ConcaveShape, GivesSeveralClosedConvexHullsThatCoverTheInput) {
  const TestMesh& mesh = GetParam().mesh;
  RecordingListener listener;
  DecompositionRequest request = requestFor(mesh, &listener);
  const uint32_t count = cd::decomposeMesh(request);

  EXPECT_EQ(count, listener.hulls.size());
  EXPECT_GE(listener.hulls.size(), 2u);
  const float size = diagonal(mesh);
  for (const HullCopy& hull : listener.hulls) {
    EXPECT_TRUE(cdtest::isClosed(hull));
    EXPECT_TRUE(cdtest::isConvex(hull, 1e-4f * size));
    EXPECT_GT(cdtest::signedVolume(hull), 0.0f);
    EXPECT_LE(hull.vertexCount(), request.maxHullVertices);
    // Exact, because the reported volume must belong to the very arrays that are delivered, not to
    // the hull before its vertices were reduced.
    EXPECT_EQ(hull.volume, cd::meshVolume(hull.vertices.data(), hull.triangleCount(), hull.indices.data()));
  }
  // A vertex limit can cut corners off a hull, so coverage allows a little slack.
  for (uint32_t i = 0; i < mesh.vertexCount(); ++i) {
    EXPECT_LE(cdtest::distanceOutsideUnion(listener.hulls, mesh.vertex(i)), 0.02f * size) << "vertex " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, ConcaveShape,
                         testing::Values(ShapeCase{"LShape", cdtest::lShape()}, ShapeCase{"UShape", cdtest::uShape()},
                                         ShapeCase{"Torus", cdtest::torusMesh(2.0f, 0.75f, 8, 6)}),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

// The order follows the volumes in the collector, which the listener does not see. With at most 6
// vertices a rebuilt hull can shrink, so the delivered volumes may be out of order; the test
// therefore checks the collected list and then matches it to the delivered hulls by position.
TEST_F(DriverTest, HullsArriveInAscendingOrderOfTheirCollectedVolume) {
  const TestMesh mesh = cdtest::uShape();
  RecordingListener direct;
  DecompositionRequest request = requestFor(mesh, &direct);
  request.maxHullVertices = 6;  // the rebuilt volumes then differ from the collected ones
  cd::decomposeMesh(request);

  // The same run in its stages, looking at the list before delivery.
  RecordingListener staged;
  request.listener = &staged;
  cd::HullCollector collector(&staged);
  collector.collectPieces(request);
  collector.mergeAllPairs();
  ASSERT_GE(collector.hulls.size(), 2u);
  std::vector<HullCopy> collected;
  for (size_t i = 0; i < collector.hulls.size(); ++i) {
    // Copied now because deliverHulls empties the list.
    collected.emplace_back(*collector.hulls[i]->mMesh);
    if (i > 0) {
      EXPECT_LE(collector.hulls[i - 1]->mVolume, collector.hulls[i]->mVolume);
    }
  }
  EXPECT_EQ(collector.deliverHulls(request), collected.size());

  ASSERT_EQ(staged.hulls.size(), collected.size());
  ASSERT_EQ(direct.hulls.size(), collected.size());
  for (size_t i = 0; i < collected.size(); ++i) {
    EXPECT_TRUE(direct.hulls[i] == staged.hulls[i]) << i;
    // Each delivered hull is the rebuild of the collected hull in the same place.
    for (uint32_t v = 0; v < staged.hulls[i].vertexCount(); ++v) {
      // A reduced hull may leave out corners of the collected one but must not reach beyond it, so
      // the check goes one way only.
      EXPECT_LE(cdtest::distanceOutside(collected[i], staged.hulls[i].vertex(v)), 1e-4f);
    }
  }
}

TEST_F(DriverTest, MaxDepthZeroGivesTheHullOfAllVertices) {
  TestMesh mesh = cdtest::lShape();
  mesh.addVertex(Vec3(1, 1, 3));  // used by no triangle, still part of the hull
  RecordingListener listener;
  DecompositionRequest request = requestFor(mesh, &listener);
  // Depth 0 is already the limit, so nothing is cut and the input becomes one piece. That piece
  // takes in the loose vertex too, whereas a cut passes on just the points of the triangles.
  request.maxDepth = 0;
  EXPECT_EQ(cd::decomposeMesh(request), 1u);
  ASSERT_EQ(listener.hulls.size(), 1u);
  const HullCopy& hull = listener.hulls[0];
  for (uint32_t i = 0; i < mesh.vertexCount(); ++i) EXPECT_LE(cdtest::distanceOutside(hull, mesh.vertex(i)), 1e-5f);
  EXPECT_GT(hull.volume, 3.5f);  // the L's own hull, plus the cone up to the loose vertex
}

TEST_F(DriverTest, TheVertexLimitAppliesToEveryDeliveredHull) {
  const TestMesh mesh = cdtest::torusMesh(2.0f, 0.75f, 8, 6);
  // A closed solid needs at least 4 vertices, so the first limit is the lowest that can still give
  // one. Depth 0 keeps the torus in one piece, which leaves a single hull to reduce.
  for (uint32_t limit : {4u, 8u}) {
    RecordingListener listener;
    DecompositionRequest request = requestFor(mesh, &listener);
    request.maxDepth = 0;
    request.maxHullVertices = limit;
    EXPECT_EQ(cd::decomposeMesh(request), 1u);
    ASSERT_EQ(listener.hulls.size(), 1u);
    EXPECT_LE(listener.hulls[0].vertexCount(), limit);
    EXPECT_TRUE(cdtest::isClosed(listener.hulls[0]));
  }
}

TEST_F(DriverTest, ResultsAreTheSameFromRunToRun) {
  const TestMesh mesh = cdtest::torusMesh(2.0f, 0.75f, 8, 6);
  RecordingListener first, second;
  cd::decomposeMesh(requestFor(mesh, &first));
  cd::decomposeMesh(requestFor(mesh, &second));
  ASSERT_EQ(first.hulls.size(), second.hulls.size());
  for (size_t i = 0; i < first.hulls.size(); ++i) EXPECT_TRUE(first.hulls[i] == second.hulls[i]) << i;
  EXPECT_EQ(first.progress, second.progress);
}

TEST_F(DriverTest, SkinWidthInflatesOnlyTheDeliveredHulls) {
  const TestMesh mesh = cdtest::lShape();
  RecordingListener plain, off, skinned;
  DecompositionRequest request = requestFor(mesh, &plain);
  cd::decomposeMesh(request);
  request.listener = &off;
  // A negative width acts like 0: the hulls have to equal the plain ones exactly rather than
  // shrink.
  request.skinWidth = -1.0f;
  cd::decomposeMesh(request);
  request.listener = &skinned;
  request.skinWidth = 0.05f;
  const uint32_t count = cd::decomposeMesh(request);

  ASSERT_GE(plain.hulls.size(), 2u);
  ASSERT_EQ(off.hulls.size(), plain.hulls.size());
  for (size_t i = 0; i < plain.hulls.size(); ++i) EXPECT_TRUE(off.hulls[i] == plain.hulls[i]) << i;

  // The collection and merging are unchanged: same count, same order, and each hull
  // is the plain one with its faces pushed out once by the width.
  EXPECT_EQ(count, plain.hulls.size());
  ASSERT_EQ(skinned.hulls.size(), plain.hulls.size());
  for (size_t i = 0; i < plain.hulls.size(); ++i) {
    const HullCopy& inner = plain.hulls[i];
    const HullCopy& outer = skinned.hulls[i];
    EXPECT_GT(outer.volume, inner.volume);
    EXPECT_TRUE(cdtest::isClosed(outer));
    for (uint32_t v = 0; v < inner.vertexCount(); ++v) {
      // Plain corners lie 0.05 inside the grown hull, and in the next loop grown corners lie 0.05
      // outside the plain one. The distance is the one to face planes: a cube corner pushed by
      // three faces travels 0.087 in a straight line but is still 0.05 past each plane.
      EXPECT_NEAR(cdtest::distanceOutside(outer, inner.vertex(v)), -0.05f, 1e-3f) << "hull " << i << " vertex " << v;
    }
    for (uint32_t v = 0; v < outer.vertexCount(); ++v) {
      EXPECT_NEAR(cdtest::distanceOutside(inner, outer.vertex(v)), 0.05f, 1e-3f) << "hull " << i << " vertex " << v;
    }
  }
}

TEST_F(DriverTest, MergePercentBoundsTheMerges) {
  // Two unit cubes 0.15 apart (their grown boxes touch) and a third far away; an L.
  const TestMesh row = cdtest::cubeRow({0.0f, 1.15f, 10.0f});
  const TestMesh l = cdtest::lShape();
  struct Case {
    const TestMesh* mesh;
    float mergePercent;
    size_t hulls;
  };
  // The cubes fill 2 of 2.15, so 7 % of their common hull is empty: too much at 0, accepted at
  // 100. The third cube stays alone even at 100, because the grown boxes must touch for a merge.
  // The L's pieces do touch and end as one hull.
  const Case cases[] = {{&row, 0.0f, 3}, {&row, 100.0f, 2}, {&l, 100.0f, 1}};
  for (const Case& c : cases) {
    RecordingListener listener;
    DecompositionRequest request = requestFor(*c.mesh, &listener);
    request.mergePercent = c.mergePercent;
    EXPECT_EQ(cd::decomposeMesh(request), c.hulls) << c.mergePercent;
  }
}

TEST_F(DriverTest, ProgressRunsThroughTheThreeStages) {
  const TestMesh mesh = cdtest::uShape();
  RecordingListener listener;
  const uint32_t count = cd::decomposeMesh(requestFor(mesh, &listener));
  ASSERT_GE(count, 2u);

  const std::vector<std::string> stages = {"splitting", "merging", "building hulls"};
  size_t stage = 0;
  // A negative value marks a stage that has not reported yet. It makes the next report the opening
  // one, which has to be 0.
  float last = -1.0f;
  for (size_t i = 0; i < listener.progress.size(); ++i) {
    const auto& report = listener.progress[i];
    if (report.first != stages[stage]) {
      // A change of name is accepted once the stage before has reached 1, and only to the next
      // name in the list, so a skipped or repeated stage fails.
      EXPECT_EQ(last, 1.0f) << stages[stage] << " ended early";
      ++stage;
      ASSERT_LT(stage, stages.size());
      ASSERT_EQ(report.first, stages[stage]);
      last = -1.0f;
    }
    if (last < 0.0f) {
      EXPECT_EQ(report.second, 0.0f) << report.first;
    } else {
      EXPECT_GE(report.second, last) << report.first;
    }
    EXPECT_LE(report.second, 1.0f);
    last = report.second;
  }
  EXPECT_EQ(stage, 2u);
  EXPECT_EQ(last, 1.0f);
  // One report per hull built, besides the first and the last.
  size_t building = 0;
  for (const auto& report : listener.progress) building += report.first == "building hulls";
  EXPECT_EQ(building, count + 1);
}

// Overrides nothing but deliverHull, so progress reports go to the base class. Its answer has to
// let the run continue, or the hulls would not arrive.
class SilentListener : public cd::DecompositionListener {
 public:
  std::vector<HullCopy> hulls;
  void deliverHull(const cd::DecomposedHull& hull) override { hulls.emplace_back(hull); }
};

TEST_F(DriverTest, ProgressDoesNotChangeTheResult) {
  const TestMesh mesh = cdtest::uShape();
  RecordingListener reporting;
  SilentListener silent;
  cd::decomposeMesh(requestFor(mesh, &reporting));
  cd::decomposeMesh(requestFor(mesh, &silent));
  ASSERT_EQ(silent.hulls.size(), reporting.hulls.size());
  for (size_t i = 0; i < silent.hulls.size(); ++i) EXPECT_TRUE(silent.hulls[i] == reporting.hulls[i]) << i;
}

// Answers false to report number cancelAt (from 0) and counts every call after it.
class CancellingListener : public cd::DecompositionListener {
 public:
  explicit CancellingListener(size_t cancelAt) : cancelAt_(cancelAt) {}

  std::vector<HullCopy> hulls;
  std::vector<std::pair<std::string, float>> progress;
  size_t callsAfterCancel = 0;

  // A delivery has no return value, so this listener can cancel only in its answer to a report;
  // hulls that arrive before that are kept.
  void deliverHull(const cd::DecomposedHull& hull) override {
    if (cancelled()) ++callsAfterCancel;
    hulls.emplace_back(hull);
  }
  bool reportProgress(const char* stage, float fraction) override {
    // The check comes before the report is stored, so the cancelling report is not counted against
    // the run. With cancelAt 0 the first call finds 0 reports, stores its own, and then returns
    // false because 1 > 0.
    if (cancelled()) ++callsAfterCancel;
    progress.emplace_back(stage, fraction);
    return !cancelled();
  }

 private:
  bool cancelled() const { return progress.size() > cancelAt_; }
  size_t cancelAt_;
};

struct CancelCase {
  cd::ExecutionPath path;
  uint32_t threads;
};

class CancelledRun : public DriverTest, public testing::WithParamInterface<CancelCase> {};

// Cancelling at every report in turn: the run returns 0, calls the listener no more,
// and what came before the answer is what a full run gives up to there.
TEST_P(CancelledRun, StopsAtTheAnswerAndLeavesNothingBehind) {
  // The execution path is a global of its own, outside the settings that the fixture saves, so the
  // test keeps the old value and puts it back at the end of the body.
  cd::ExecutionPath saved = cd::executionPath;
  cd::executionPath = GetParam().path;
  const TestMesh mesh = cdtest::torusMesh(3.0f, 1.0f, 12, 6);
  RecordingListener full;
  DecompositionRequest request = requestFor(mesh, &full);
  request.maxDepth = 3;
  request.threads = GetParam().threads;
  const uint32_t count = cd::decomposeMesh(request);
  // These minimums give the loop below enough reports and hulls to stop runs at different points,
  // both before and between deliveries.
  ASSERT_GE(count, 3u);
  ASSERT_GE(full.progress.size(), 10u);

  for (size_t cancelAt = 0; cancelAt < full.progress.size(); ++cancelAt) {
    SCOPED_TRACE("cancelled at report " + std::to_string(cancelAt));
    CancellingListener listener(cancelAt);
    request.listener = &listener;
    EXPECT_EQ(cd::decomposeMesh(request), 0u);
    EXPECT_EQ(listener.callsAfterCancel, 0u);
    // The report that was answered with false has to be the last one. It stands at position
    // cancelAt, so cancelling at 4 leaves 5 reports.
    ASSERT_EQ(listener.progress.size(), cancelAt + 1);
    for (size_t i = 0; i <= cancelAt; ++i) EXPECT_EQ(listener.progress[i], full.progress[i]) << i;
    ASSERT_LE(listener.hulls.size(), full.hulls.size());
    // Hulls delivered before the cancel stay with the listener although the run returns 0, so the
    // returned count does not tell how many were handed over.
    for (size_t i = 0; i < listener.hulls.size(); ++i) EXPECT_TRUE(listener.hulls[i] == full.hulls[i]) << i;
  }

  // A run after the cancelled ones, on the same thread, gives the full result.
  RecordingListener again;
  request.listener = &again;
  // State kept from the aborted runs would show up here as a different count, hull or progress
  // report.
  EXPECT_EQ(cd::decomposeMesh(request), count);
  ASSERT_EQ(again.hulls.size(), full.hulls.size());
  for (size_t i = 0; i < full.hulls.size(); ++i) EXPECT_TRUE(again.hulls[i] == full.hulls[i]) << i;
  EXPECT_EQ(again.progress, full.progress);
  cd::executionPath = saved;
}

INSTANTIATE_TEST_SUITE_P(BothPaths, CancelledRun,
                         testing::Values(CancelCase{cd::ExecutionPath::REFERENCE, 1},
                                         CancelCase{cd::ExecutionPath::FAST, 1}, CancelCase{cd::ExecutionPath::FAST, 2},
                                         CancelCase{cd::ExecutionPath::FAST, 8}),
                         [](const testing::TestParamInfo<CancelCase>& info) {
                           return std::string(info.param.path == cd::ExecutionPath::FAST ? "Fast" : "Reference") +
                                  std::to_string(info.param.threads) + "Threads";
                         });

// ---------------------------------------------------------------------------------
// Recursive splitting
// ---------------------------------------------------------------------------------

std::vector<HullCopy> leavesOf(const TestMesh& mesh, float masterVolume, uint32_t depth) {
  // Runs the splitting alone. Nothing is merged or rebuilt, so each hull received is one leaf of
  // the recursion. The limits come from decompositionSettings, which the caller has to set first,
  // and masterVolume and depth let a test enter the recursion below its root.
  RecordingListener listener;
  cd::decomposePiece(mesh.vertexCount(), mesh.vertices.data(), mesh.triangleCount(), mesh.indices.data(), &listener,
                     masterVolume, depth);
  return listener.hulls;
}

float concavityPercentOf(const TestMesh& mesh) {
  cd::Plane plane;
  float hullVolume = 0.0f;
  const float concavity = cd::measureConcavity(mesh.vertexCount(), mesh.vertices.data(), mesh.triangleCount(),
                                               mesh.indices.data(), plane, hullVolume);
  // The split test relies on this value matching the tested code's own percentage to the last bit,
  // so the order of the operations matters. For the L it is 2 * 100 / 3.5, about 57.1.
  return concavity * 100.0f / hullVolume;
}

TEST_F(DriverTest, APieceIsSplitOnlyWhenItsPercentIsStrictlyAbove) {
  const TestMesh mesh = cdtest::lShape();
  const float percent = concavityPercentOf(mesh);
  ASSERT_GT(percent, 0.0f);
  setSettings(1, percent, 5.0f);
  EXPECT_EQ(leavesOf(mesh, 0.0f, 0).size(), 1u);
  // The next float below the piece's percentage. One step is enough to turn no cut into one cut,
  // which yields two leaves as the depth limit is 1.
  setSettings(1, std::nextafter(percent, 0.0f), 5.0f);
  EXPECT_EQ(leavesOf(mesh, 0.0f, 0).size(), 2u);
}

TEST_F(DriverTest, ThePercentIsTakenAgainstTheWholeInputsHull) {
  const TestMesh mesh = cdtest::lShape();  // concavity 2 of a hull volume of 3.5
  // At depth 1 a carried volume of 1000 makes the concavity 0.2 %, below the limit of 5 %; with
  // 3.5 it is 57 % and the piece is cut. A maximum depth of 2 allows one cut from depth 1 and none
  // from depth 2.
  setSettings(2, 5.0f, 5.0f);
  // Below depth 0 the carried volume counts; at depth 0 the piece's own hull replaces it.
  EXPECT_EQ(leavesOf(mesh, 1000.0f, 1).size(), 1u);
  EXPECT_EQ(leavesOf(mesh, 3.5f, 1).size(), 2u);
  EXPECT_EQ(leavesOf(mesh, 1000.0f, 0).size(), leavesOf(mesh, 0.0f, 0).size());
  EXPECT_GE(leavesOf(mesh, 1000.0f, 0).size(), 2u);
  // At the depth limit nothing is measured.
  EXPECT_EQ(leavesOf(mesh, 3.5f, 2).size(), 1u);
}

float centreX(const HullCopy& hull) {
  float sum = 0.0f;
  for (uint32_t i = 0; i < hull.vertexCount(); ++i) sum += hull.vertex(i).x;
  return sum / static_cast<float>(hull.vertexCount());
}

TEST_F(DriverTest, TheFrontSubtreeIsFinishedBeforeTheBackSide) {
  // Three cubes; the first cut separates one cube from a pair that is cut again. In
  // one row the pair lies on the cut's front side, in the other on its back side.
  std::vector<int> frontLeaves;
  for (const std::vector<float>& xs : {std::vector<float>{0, 6, 9}, std::vector<float>{0, 3, 9}}) {
    const TestMesh mesh = cdtest::cubeRow(xs);
    cd::Plane plane;
    float hullVolume = 0.0f;
    // Measuring the whole row gives the plane of the first cut, against which the leaves are
    // sorted into front and back below.
    cd::measureConcavity(mesh.vertexCount(), mesh.vertices.data(), mesh.triangleCount(), mesh.indices.data(), plane,
                         hullVolume);
    setSettings(5, 5.0f, 5.0f);
    const std::vector<HullCopy> leaves = leavesOf(mesh, 0.0f, 0);
    ASSERT_EQ(leaves.size(), 3u);
    bool backSeen = false;
    int front = 0;
    for (const HullCopy& leaf : leaves) {
      const float x = centreX(leaf);
      // The front is where the plane's expression is positive. The 0.5 stands for the cubes'
      // centre in y and z.
      const bool inFront = plane.normal.x * x + plane.normal.y * 0.5f + plane.normal.z * 0.5f + plane.offset > 0.0f;
      if (!inFront) backSeen = true;
      front += inFront;
      EXPECT_FALSE(inFront && backSeen) << "front leaf at x " << x << " after a back leaf";
    }
    frontLeaves.push_back(front);
  }
  // The pair was on the front side once: its second split came before the single cube.
  std::sort(frontLeaves.begin(), frontLeaves.end());
  // Which layout puts the pair in front depends on the sign of the normal, so the counts are
  // sorted. Getting both 1 and 2 shows that the pair was seen once on each side.
  EXPECT_EQ(frontLeaves, (std::vector<int>{1, 2}));
}

TEST_F(DriverTest, AnEmptySideYieldsNothingAndTheRestGoesOneLevelDeeper) {
  // The loose vertex far out along x puts the cut beyond every triangle.
  TestMesh mesh = cdtest::lShape();
  mesh.addVertex(Vec3(100, 0.5f, 0.5f));
  // With a limit of 0 % the L's concavity is enough for a cut. The triangles all end up on one
  // side at depth 1, which is the depth limit, so that side becomes the single leaf.
  setSettings(1, 0.0f, 5.0f);
  RecordingListener listener;
  cd::SplitProgress progress(&listener);
  progress.start();
  cd::decomposePiece(mesh.vertexCount(), mesh.vertices.data(), mesh.triangleCount(), mesh.indices.data(), &listener,
                     0.0f, 0, &progress);
  ASSERT_EQ(listener.hulls.size(), 1u);
  // The leaf holds the triangles' points only: the loose vertex did not go with them.
  for (uint32_t i = 0; i < listener.hulls[0].vertexCount(); ++i) EXPECT_LE(listener.hulls[0].vertex(i).x, 2.0f);
  // Both halves settle their share, the empty one included.
  ASSERT_FALSE(listener.progress.empty());
  // If the empty side settled nothing, the fraction would stop short of 1.
  EXPECT_EQ(listener.progress.back().second, 1.0f);
}

TEST_F(DriverTest, APieceWithoutAHullYieldsNothing) {
  TestMesh sliver;
  sliver.addVertex(Vec3(0, 0, 0));
  sliver.addVertex(Vec3(1, 0.5f, 0.2f));
  sliver.addVertex(Vec3(0.3f, 1, 0.7f));
  sliver.addTriangle(0, 1, 2);
  setSettings(5, 0.0f, 5.0f);
  // Without a hull there is no leaf, whatever the limits, and the full run below reports it as 0
  // hulls.
  EXPECT_TRUE(leavesOf(sliver, 0.0f, 0).empty());
  RecordingListener listener;
  EXPECT_EQ(cd::decomposeMesh(requestFor(sliver, &listener)), 0u);
}

// ---------------------------------------------------------------------------------
// Collection and merging
// ---------------------------------------------------------------------------------

TEST(MakeCollectedHull, GrowsTheBoxByATenthOnEachSide) {
  // The sides are 2, 1 and 4, so the box grows by 0.2, 0.1 and 0.4, a tenth of its own length on
  // each axis. The volume stays that of the hull itself, 8, not of the grown box.
  const cd::CollectedHullPtr h = collectedBox(Vec3(1, 2, 3), Vec3(3, 3, 7));
  EXPECT_EQ(h->mBoxLow, Vec3(1 - 0.2f, 2 - 0.1f, 3 - 0.4f));
  EXPECT_EQ(h->mBoxHigh, Vec3(3 + 0.2f, 3 + 0.1f, 7 + 0.4f));
  EXPECT_NEAR(h->mVolume, 8.0f, 1e-5f);
  EXPECT_EQ(h->mMesh->vertexCount, 8u);
  EXPECT_EQ(h->mMesh->triangleCount, 12u);
}

// The limit bounds the empty share of the common hull, and an equal share still passes: halves
// with no empty space merge at 0. The L leaves 14.3 % empty, refused at 10 and accepted at 20; the
// gap leaves 7 %, refused at 5 and accepted at 10. For the box inside the cube the share is
// negative, so it passes at 0.
struct MergeCase {
  std::string name;
  Vec3 secondLow;
  Vec3 secondHigh;
  float mergePercent;
  bool merges;
};

class TryMergeHulls : public DriverTest, public testing::WithParamInterface<MergeCase> {};

// The first hull is the unit cube.
TEST_P(TryMergeHulls, MergesWhenTheVolumesFillEnoughOfTheCommonHull) {
  const MergeCase& c = GetParam();
  setSettings(5, 5.0f, c.mergePercent);
  const cd::CollectedHullPtr a = collectedBox(Vec3(0, 0, 0), Vec3(1, 1, 1));
  const cd::CollectedHullPtr b = collectedBox(c.secondLow, c.secondHigh);
  const cd::CollectedHullPtr m = cd::tryMergeHulls(*a, *b);
  ASSERT_EQ(m != nullptr, c.merges);
  if (m) {
    // The common hull of the two boxes' corners.
    const Vec3 low = cd::componentMin(Vec3(0, 0, 0), c.secondLow);
    const Vec3 high = cd::componentMax(Vec3(1, 1, 1), c.secondHigh);
    // The margin is taken anew from the common hull. For the two halves that hull spans 0 to 2 and
    // the box grows to -0.2 and 2.2; starting from the inputs' grown boxes would pile up margins
    // with each merge.
    EXPECT_NEAR(m->mBoxLow.x, low.x - 0.1f * (high.x - low.x), 1e-5f);
    EXPECT_NEAR(m->mBoxHigh.x, high.x + 0.1f * (high.x - low.x), 1e-5f);
  }
}

// Side by side the two halves fill their common box exactly. An L of two boxes fills
// 3 of 3.5 (86 %). Cubes 0.15 apart fill 2 of 2.15 (93 %), and their grown boxes still
// touch; 0.25 apart they do not. A box inside the other counts twice (112.5 %).
INSTANTIATE_TEST_SUITE_P(
    Pairs, TryMergeHulls,
    testing::Values(MergeCase{"HalvesAtZero", Vec3(1, 0, 0), Vec3(2, 1, 1), 0.0f, true},
                    MergeCase{"LAtZero", Vec3(1, 0, 0), Vec3(2, 2, 1), 0.0f, false},
                    MergeCase{"LAtTen", Vec3(1, 0, 0), Vec3(2, 2, 1), 10.0f, false},
                    MergeCase{"LAtTwenty", Vec3(1, 0, 0), Vec3(2, 2, 1), 20.0f, true},
                    MergeCase{"GapAtFive", Vec3(1.15f, 0, 0), Vec3(2.15f, 1, 1), 5.0f, false},
                    MergeCase{"GapAtTen", Vec3(1.15f, 0, 0), Vec3(2.15f, 1, 1), 10.0f, true},
                    MergeCase{"GapAtHundred", Vec3(1.15f, 0, 0), Vec3(2.15f, 1, 1), 100.0f, true},
                    MergeCase{"ApartAtHundred", Vec3(1.25f, 0, 0), Vec3(2.25f, 1, 1), 100.0f, false},
                    MergeCase{"InsideAtZero", Vec3(0.25f, 0.25f, 0.25f), Vec3(0.75f, 0.75f, 0.75f), 0.0f, true}),
    [](const testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

// A small hull far from the origin can have a float volume of 0; it merges with
// nothing, and that is no broken invariant.
TEST_F(DriverTest, TryMergeHullsLeavesHullsWithoutVolumeAlone) {
  setSettings(5, 5.0f, 100.0f);
  cd::CollectedHullPtr a = collectedBox(Vec3(0, 0, 0), Vec3(1, 1, 1));
  cd::CollectedHullPtr b = collectedBox(Vec3(1, 0, 0), Vec3(2, 1, 1));
  // Shows first that the pair merges at full volume, so the refusals below come from the zero
  // alone, whichever hull has it and in either argument order.
  ASSERT_NE(cd::tryMergeHulls(*a, *b), nullptr);
  for (cd::CollectedHull* empty : {a.get(), b.get()}) {
    const float volume = empty->mVolume;
    empty->mVolume = 0.0f;
    EXPECT_EQ(cd::tryMergeHulls(*a, *b), nullptr);
    EXPECT_EQ(cd::tryMergeHulls(*b, *a), nullptr);
    empty->mVolume = volume;
  }
}

std::vector<float> volumesOf(const cd::HullCollector& collector) {
  std::vector<float> volumes;
  for (const auto& h : collector.hulls) volumes.push_back(h->mVolume);
  return volumes;
}

TEST_F(DriverTest, MergeOnePairSortsStablyAndKeepsTheListWhenNothingMerges) {
  setSettings(5, 5.0f, 5.0f);
  RecordingListener listener;
  cd::HullCollector collector(&listener);
  // Far apart, volumes 2 and 1 taking turns: enough hulls that an unstable sort would
  // reorder the equal ones.
  std::vector<const cd::CollectedHull*> small, large;
  for (int i = 0; i < 40; ++i) {
    const float x = 10.0f * static_cast<float>(i);
    // Even positions get volume 2 and odd ones 1. The hulls start 10 apart and a grown box reaches
    // at most 0.2 past its hull, so no two boxes touch.
    collector.hulls.push_back(collectedBox(Vec3(x, 0, 0), Vec3(x + (i % 2 ? 1.0f : 2.0f), 1, 1)));
    (i % 2 ? small : large).push_back(collector.hulls.back().get());
  }
  EXPECT_FALSE(collector.mergeOnePair());
  // The list is sorted even though the call returns false. Pointers rather than volumes are
  // compared, because hulls of equal volume have to keep their order.
  std::vector<const cd::CollectedHull*> expected = small;
  expected.insert(expected.end(), large.begin(), large.end());
  std::vector<const cd::CollectedHull*> actual;
  for (const auto& h : collector.hulls) actual.push_back(h.get());
  EXPECT_EQ(actual, expected);
}

class DebugRecorder : public cd::DecompositionListener {
 public:
  std::vector<std::string> calls;
  void deliverHull(const cd::DecomposedHull&) override { calls.push_back("deliverHull"); }
  void debugTriangle(const float* p1, const float* p2, const float* p3, uint32_t colour) override {
    calls.push_back("triangle " + std::to_string(p1[0]) + " " + std::to_string(p2[1]) + " " +
                    std::to_string(p3[2]) + " " + std::to_string(colour));
  }
  void debugSphere(const float* centre, float radius, uint32_t colour) override {
    calls.push_back("sphere " + std::to_string(centre[1]) + " " + std::to_string(radius) + " " +
                    std::to_string(colour));
  }
  void debugExtra1(uint32_t a, uint32_t b, uint32_t c) override {
    calls.push_back("extra1 " + std::to_string(a) + std::to_string(b) + std::to_string(c));
  }
  void debugExtra2(uint32_t a, uint32_t b, uint32_t c) override {
    calls.push_back("extra2 " + std::to_string(a) + std::to_string(b) + std::to_string(c));
  }
};

TEST(HullCollector, PassesTheDebugOperationsOnAndKeepsTheHulls) {
  DebugRecorder caller;
  cd::HullCollector collector(&caller);
  const float p[3] = {1, 2, 3};
  collector.debugTriangle(p, p, p, 0xABCDEF);
  collector.debugSphere(p, 0.5f, 7);
  collector.debugExtra1(1, 2, 3);
  collector.debugExtra2(4, 5, 6);
  collector.deliverHull(*hullOf(cdtest::unitCube()));
  // deliverHull is missing from the expected calls: the collector keeps the hull for itself while
  // it passes the debug calls on. 0xABCDEF is 11259375 in decimal.
  EXPECT_EQ(caller.calls, (std::vector<std::string>{"triangle 1.000000 2.000000 3.000000 11259375",
                                                    "sphere 2.000000 0.500000 7", "extra1 123", "extra2 456"}));
  ASSERT_EQ(collector.hulls.size(), 1u);
  EXPECT_NEAR(collector.hulls[0]->mVolume, 1.0f, 1e-6f);
}

TEST_F(DriverTest, MergeOnePairMergesTheSmallestHullsFirstPartner) {
  setSettings(5, 5.0f, 100.0f);  // every pair whose grown boxes touch merges
  RecordingListener listener;
  cd::HullCollector collector(&listener);
  collector.hulls.push_back(collectedBox(Vec3(1, 0, 0), Vec3(4, 1, 1)));       // volume 3, touches the next
  collector.hulls.push_back(collectedBox(Vec3(0, 0, 0), Vec3(1, 1, 1)));       // volume 1, between both
  collector.hulls.push_back(collectedBox(Vec3(-2, 0, 0), Vec3(0, 1, 1)));      // volume 2
  collector.hulls.push_back(collectedBox(Vec3(30, 0, 0), Vec3(30.5f, 1, 1)));  // volume 0.5, alone
  // One call makes one merge. Volume 1 touches both neighbours and takes the smaller, which comes
  // first in the sorted list; the result spans -2 to 1 and has volume 3.
  ASSERT_TRUE(collector.mergeOnePair());
  // Sorted 0.5, 1, 2, 3: the alone one has no partner; volume 1 takes volume 2 first,
  // and the merged hull stands where volume 1 stood.
  EXPECT_EQ(volumesOf(collector).size(), 3u);
  EXPECT_NEAR(collector.hulls[0]->mVolume, 0.5f, 1e-5f);
  EXPECT_NEAR(collector.hulls[1]->mVolume, 3.0f, 1e-5f);
  EXPECT_NEAR(collector.hulls[1]->mBoxLow.x, -2.0f - 0.3f, 1e-5f);
  // The original hull of volume 3 stands behind the merged one of equal volume; their boxes tell
  // them apart.
  EXPECT_NEAR(collector.hulls[2]->mBoxLow.x, 1.0f - 0.3f, 1e-5f);
  // The two hulls of volume 3 meet at x = 1 and together span -2 to 4, giving 6. The hull at 30
  // finds no partner, so the third call returns false.
  ASSERT_TRUE(collector.mergeOnePair());
  ASSERT_EQ(collector.hulls.size(), 2u);
  EXPECT_NEAR(collector.hulls[1]->mVolume, 6.0f, 1e-5f);
  EXPECT_FALSE(collector.mergeOnePair());
}

TEST_F(DriverTest, TheCountIncludesAHullWhoseRebuildFailed) {
  RecordingListener listener;
  cd::HullCollector collector(&listener);
  collector.hulls.push_back(collectedBox(Vec3(0, 0, 0), Vec3(1, 1, 1)));
  // Three points that span all axes: no hull can be built from them.
  TestMesh sliver;
  sliver.addVertex(Vec3(5, 0, 0));
  sliver.addVertex(Vec3(6, 0.5f, 0.2f));
  sliver.addVertex(Vec3(5.3f, 1, 0.7f));
  sliver.addTriangle(0, 1, 2);
  collector.hulls.push_back(cd::makeCollectedHull(*hullOf(sliver)));
  // A default request has no listener, so the hull has to reach the one given to the collector.
  const DecompositionRequest request;
  // The return value counts the collected hulls, so it can exceed the number delivered, and the
  // list is emptied even when a rebuild fails.
  EXPECT_EQ(collector.deliverHulls(request), 2u);
  EXPECT_EQ(listener.hulls.size(), 1u);
  EXPECT_TRUE(collector.hulls.empty());
}

}  // namespace
