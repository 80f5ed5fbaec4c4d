// The fast path against the reference path: the same input must give the same bits,
// from whole decompositions down to the single operations that the fast path replaces.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "boxfit.h"
#include "cd_hull.h"
#include "concavity.h"
#include "convexdecomposition.h"
#include "convexdecomposition_internal.h"
#include "differential_support.h"
#include "pointsearch.h"
#include "weldtable.h"

namespace {

using cd::ExecutionPath;
using cd::Vec3;
using cdtest::Cloud;
using cdtest::PathScope;
using cdtest::TestMesh;

// Runs f with the given path selected on the calling thread and returns its result by value. The
// scope is destroyed after the result is built, so the previous path comes back even when f
// throws, and two calls in a row cannot influence each other's selection.
template <class F>
auto onPath(ExecutionPath path, F&& f) {
  PathScope scope(path);
  return f();
}

// ---------------------------------------------------------------------------------
// Whole decompositions
// ---------------------------------------------------------------------------------

struct Limits {
  // Becomes the tail of the test name, so it may hold only letters, digits and underscores, and it
  // must differ between two limits that are used with the same mesh.
  const char* name;
  uint32_t maxDepth;
  float concavityPercent;
  float mergePercent;
  uint32_t maxHullVertices;
  float skinWidth;
};

// The initialisers are positional, in field order: SKIN below is depth 4, concavity 2 %, merge 5
// %, 24 hull vertices and skin width 0.05. A field inserted in the middle of Limits would shift
// all of these rows.
const Limits DEFAULT_LIMITS = {"defaults", 5, 5.0f, 5.0f, 32, 0.0f};
const Limits DEEP = {"depth8", 8, 1.0f, 5.0f, 32, 0.0f};
const Limits SKIN = {"skin", 4, 2.0f, 5.0f, 24, 0.05f};
const Limits FEW_VERTICES = {"vertices8", 5, 2.0f, 5.0f, 8, 0.0f};
const Limits EAGER_MERGE = {"merge40", 6, 1.0f, 40.0f, 64, 0.0f};
const Limits NO_MERGE = {"merge0", 6, 0.5f, 0.0f, 16, 0.0f};

struct DecompositionCase {
  // The mesh name alone need not be unique, since the limits' name is appended to it.
  std::string name;
  // A factory instead of a mesh, so the mesh is built only inside the test that uses it.
  std::function<TestMesh()> mesh;
  Limits limits;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as the type.
void PrintTo(const DecompositionCase& c, std::ostream* os) { *os << c.name << "_" << c.limits.name; }

// Sets the limits only. The mesh arrays and the listener are filled in by cdtest::decompose, and
// the thread count keeps the request's default unless the test changes it.
cd::DecompositionRequest requestWith(const Limits& limits) {
  cd::DecompositionRequest request;
  request.maxDepth = limits.maxDepth;
  request.concavityPercent = limits.concavityPercent;
  request.mergePercent = limits.mergePercent;
  request.maxHullVertices = limits.maxHullVertices;
  request.skinWidth = limits.skinWidth;
  return request;
}

class DifferentialDecomposition : public testing::TestWithParam<DecompositionCase> {};

TEST_P(DifferentialDecomposition, FastPathGivesTheReferenceBits) {
  const DecompositionCase& c = GetParam();
  const TestMesh mesh = c.mesh();
  const cd::DecompositionRequest request = requestWith(c.limits);
  // The reference is computed once, with the default thread count, and serves every fast run
  // below.
  const cdtest::DecompositionCopy reference =
      onPath(ExecutionPath::REFERENCE, [&] { return cdtest::decompose(request, mesh); });
  // Two empty results would compare equal and prove nothing, so the reference has to produce at
  // least one hull.
  ASSERT_GT(reference.count, 0u);
  // The result must not depend on the number of threads either.
  for (uint32_t threads : {1u, 2u, 8u}) {
    // A fresh copy for each round, so that the rounds differ in the thread count and nothing else.
    cd::DecompositionRequest threaded = request;
    threaded.threads = threads;
    const cdtest::DecompositionCopy fast =
        onPath(ExecutionPath::FAST, [&] { return cdtest::decompose(threaded, mesh); });
    EXPECT_EQ(fast.count, reference.count) << threads << " threads";
    // Fatal, because the loop below indexes the fast hulls by the reference's count.
    ASSERT_EQ(fast.hulls.size(), reference.hulls.size()) << threads << " threads";
    for (size_t h = 0; h < reference.hulls.size(); ++h)
      EXPECT_TRUE(fast.hulls[h] == reference.hulls[h]) << "hull " << h << ", " << threads << " threads";
    // The comparison covers count and hulls as well, so a failure points to the progress only when
    // the checks above have passed.
    EXPECT_TRUE(fast == reference) << "progress differs, " << threads << " threads";
  }
}

TEST(DifferentialDecomposition, APieceDecomposedWithoutARunGivesTheReferenceLeaves) {
  // decomposePiece outside decomposeMesh has no pool of workers: the calling thread
  // does all of the work, and the leaves and progress still come in the same order.
  const TestMesh mesh = cdtest::bumpyTorus(20, 8, 6.0f, 2.5f, 0.3f);
  // decomposePiece is called here without a request, so its limits are set directly in
  // decompositionSettings. These outlive the test and must be put back. No fatal assertion stands
  // between this line and the restore, because it would return early and leave the changed limits
  // to later tests.
  const cd::DecompositionSettings saved = cd::decompositionSettings;
  cd::decompositionSettings.maxDepth = 4;
  cd::decompositionSettings.concavityPercent = 1.0f;
  // Does one complete run on the given path with its own listener and progress object. start and
  // finish enclose the decomposition, and the progress is copied only after finish, so that
  // reports made by finish are part of the comparison.
  auto leaves = [&](ExecutionPath path, std::vector<std::pair<std::string, float>>& progress) {
    PathScope scope(path);
    cdtest::RecordingListener listener;
    cd::SplitProgress split(&listener);
    split.start();
    cd::decomposePiece(mesh.vertexCount(), mesh.vertices.data(), mesh.triangleCount(), mesh.indices.data(), &listener,
                       0.0f, 0, &split);
    split.finish();
    progress = listener.progress;
    return listener.hulls;
  };
  std::vector<std::pair<std::string, float>> referenceProgress, fastProgress;
  const std::vector<cdtest::HullCopy> reference = leaves(ExecutionPath::REFERENCE, referenceProgress);
  const std::vector<cdtest::HullCopy> fast = leaves(ExecutionPath::FAST, fastProgress);
  cd::decompositionSettings = saved;
  // With more than two leaves, a change in their order can show up in the index-by-index
  // comparison below.
  ASSERT_GT(reference.size(), 2u);
  ASSERT_EQ(fast.size(), reference.size());
  for (size_t h = 0; h < reference.size(); ++h) EXPECT_TRUE(fast[h] == reference[h]) << "leaf " << h;
  // Compares the progress values with float ==, unlike DecompositionCopy, which compares their
  // bits.
  EXPECT_EQ(fastProgress, referenceProgress);
}

// Pairs meshes with limits. A mesh may appear several times as long as the limits differ:
// bumpy_torus runs with defaults, depth8 and skin. The generators use fixed arguments and seeds,
// so a case gives the same mesh on each call, also when the test runs alone.
std::vector<DecompositionCase> decompositionCases() {
  auto lShape = [] { return cdtest::lShape(); };
  auto smallU = [] { return cdtest::uShape(0.2f); };
  auto torus = [] { return cdtest::torusMesh(2.0f, 0.75f, 8, 6); };
  auto cubeRow = [] { return cdtest::cubeRow({0.0f, 1.15f, 4.0f}); };
  auto bumpy = [] { return cdtest::bumpyTorus(24, 10, 6.0f, 2.5f, 0.3f); };
  auto fine = [] { return cdtest::bumpyTorus(40, 12, 20.0f, 6.0f, 0.1f); };
  auto blob = [] { return cdtest::voxelBlob(30, 7, 1.0f); };
  auto fineBlob = [] { return cdtest::voxelBlob(24, 11, 0.37f); };
  auto insideOut = [] { return cdtest::insideOut(cdtest::torusMesh(2.0f, 0.75f, 12, 6)); };
  return {
      {"lshape", lShape, DEEP},           {"ushape_small", smallU, DEFAULT_LIMITS},
      {"torus", torus, SKIN},             {"cuberow", cubeRow, NO_MERGE},
      {"bumpy_torus", bumpy, DEFAULT_LIMITS}, {"bumpy_torus", bumpy, DEEP},
      {"bumpy_torus", bumpy, SKIN},       {"fine_torus", fine, FEW_VERTICES},
      {"fine_torus", fine, EAGER_MERGE},  {"blob", blob, DEFAULT_LIMITS},
      {"blob", blob, NO_MERGE},           {"blob_fine", fineBlob, DEEP},
      {"blob_fine", fineBlob, SKIN},      {"inside_out", insideOut, EAGER_MERGE},
  };
}

INSTANTIATE_TEST_SUITE_P(Meshes, DifferentialDecomposition, testing::ValuesIn(decompositionCases()),
                         [](const testing::TestParamInfo<DecompositionCase>& info) {
                           // For example "bumpy_torus_depth8". googletest rejects duplicate names
                           // within one suite.
                           return info.param.name + "_" + info.param.limits.name;
                         });

// ---------------------------------------------------------------------------------
// Operations on point clouds
// ---------------------------------------------------------------------------------

struct CloudCase {
  std::string name;
  std::function<Cloud()> make;
};

void PrintTo(const CloudCase& c, std::ostream* os) { *os << c.name; }

// Several clouds strain float arithmetic. "far_from_origin" is a sphere of radius 0.05 near 3000,
// where neighbouring floats are 2^-12, about 0.00024, apart, so its coordinates fall on a few
// hundred steps. "huge" has coordinates of up to about 7e19, whose squares overflow a float.
// "five" is a tetrahedron with one point inside it.
std::vector<CloudCase> cloudCases() {
  return {
      {"box", [] { return cdtest::boxCloud(2000, 1); }},
      {"sphere", [] { return cdtest::sphereCloud(700, 2); }},
      {"sphere_few", [] { return cdtest::sphereCloud(40, 3); }},
      {"lattice", [] { return cdtest::latticeCloud(9); }},
      {"lattice_fine", [] { return cdtest::latticeCloud(14, 0.25f); }},
      {"box_surface", [] { return cdtest::boxSurfaceCloud(300, 4); }},
      {"clusters", [] { return cdtest::clusterCloud(60, 20, 5); }},
      {"far_from_origin", [] { return cdtest::scaledCloud(cdtest::sphereCloud(800, 6), 0.01f, 3000.0f); }},
      {"tiny", [] { return cdtest::scaledCloud(cdtest::boxCloud(500, 7), 1e-4f); }},
      {"huge", [] { return cdtest::scaledCloud(cdtest::sphereCloud(500, 8), 1e19f); }},
      {"flat", [] {
         // Overwrites every z with one value, which makes the points exactly coplanar.
         Cloud c = cdtest::boxCloud(400, 9);
         for (size_t i = 2; i < c.size(); i += 3) c[i] = 1.5f;
         return c;
       }},
      {"five", [] { return Cloud{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.2f, 0.2f, 0.2f}; }},
  };
}

class DifferentialCloud : public testing::TestWithParam<CloudCase> {};

uint32_t countOf(const Cloud& cloud) { return static_cast<uint32_t>(cloud.size() / 3); }

TEST_P(DifferentialCloud, HullsAreTheSame) {
  const Cloud cloud = GetParam().make();
  struct Variant {
    uint32_t flags;
    uint32_t maxVertices;
    float mergeTolerance;
  };
  const Variant variants[] = {
      {cd::TRIANGLE_OUTPUT, 4096, 0.001f}, {cd::TRIANGLE_OUTPUT, 0, 0.001f},
      {cd::TRIANGLE_OUTPUT, 256, 0.001f},  {cd::TRIANGLE_OUTPUT | cd::REVERSE_WINDING, 12, 0.001f},
      {0, 32, 0.02f},                      {cd::TRIANGLE_OUTPUT, 64, 0.0f},
      {cd::TRIANGLE_OUTPUT | cd::USE_SKIN_WIDTH, 32, 0.001f},
  };
  for (const Variant& v : variants) {
    cd::HullRequest request;
    request.flags = v.flags;
    request.pointCount = countOf(cloud);
    request.points = cloud.data();
    request.maxVertices = v.maxVertices;
    request.mergeTolerance = v.mergeTolerance;
    request.skinWidth = 0.05f;
    float referenceTolerance = 0.0f, fastTolerance = 0.0f;
    const cdtest::HullResultCopy reference = onPath(ExecutionPath::REFERENCE, [&] {
      // buildHull may change this tolerance, and its final value is compared too. Both runs
      // therefore have to start from the same number; otherwise the second would begin with what
      // the first left behind.
      cd::planeTolerance = 0.001f;
      cdtest::HullResultCopy r = cdtest::buildHullCopy(request);
      referenceTolerance = cd::planeTolerance;
      return r;
    });
    const cdtest::HullResultCopy fast = onPath(ExecutionPath::FAST, [&] {
      cd::planeTolerance = 0.001f;
      cdtest::HullResultCopy r = cdtest::buildHullCopy(request);
      fastTolerance = cd::planeTolerance;
      return r;
    });
    // The result code is part of the comparison: if one path fails, the other must fail with the
    // same code.
    EXPECT_TRUE(fast == reference) << "flags " << v.flags << " maxVertices " << v.maxVertices << " tolerance "
                                   << v.mergeTolerance;
    EXPECT_TRUE(cdtest::sameBits(fastTolerance, referenceTolerance));
  }
}

TEST_P(DifferentialCloud, CleanedPointsAreTheSame) {
  const Cloud cloud = GetParam().make();
  for (float tolerance : {0.001f, 0.01f, 0.0f, 0.3f}) {
    auto clean = [&](ExecutionPath path, std::vector<Vec3>& out, Vec3& scale) {
      PathScope scope(path);
      // Leaves room for at least 8 points, even for the cloud of five.
      out.assign(std::max<size_t>(cloud.size() / 3, 8), Vec3(-7, -7, -7));
      uint32_t kept = 0;
      const bool ok = cd::cleanPoints(countOf(cloud), cloud.data(), 12, kept, out.data(), tolerance, scale);
      // After a failure no points are compared, only the return value and the scale.
      out.resize(ok ? kept : 0);
      return ok;
    };
    std::vector<Vec3> reference, fast;
    Vec3 referenceScale, fastScale;
    // The two calls may be evaluated in either order. That is harmless, since each selects its own
    // path and writes to its own outputs.
    ASSERT_EQ(clean(ExecutionPath::FAST, fast, fastScale), clean(ExecutionPath::REFERENCE, reference, referenceScale));
    ASSERT_EQ(fast.size(), reference.size()) << "tolerance " << tolerance;
    // Comparing bytes tells -0 from +0, which a comparison of values would let pass.
    EXPECT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof(Vec3)), 0) << "tolerance " << tolerance;
    EXPECT_EQ(std::memcmp(&fastScale, &referenceScale, sizeof(Vec3)), 0);
  }
}

TEST_P(DifferentialCloud, OrientedBoxesAreTheSame) {
  const Cloud cloud = GetParam().make();
  auto fit = [&](ExecutionPath path, float sides[3], cd::BoxFrame& frame) {
    PathScope scope(path);
    cd::fitOrientedBox(countOf(cloud), cloud.data(), 12, sides, frame);
  };
  float referenceSides[3], fastSides[3];
  cd::BoxFrame referenceFrame, fastFrame;
  fit(ExecutionPath::REFERENCE, referenceSides, referenceFrame);
  fit(ExecutionPath::FAST, fastSides, fastFrame);
  // fastSides is an array here, so sizeof covers all three floats; inside fit the parameter is
  // only a pointer.
  EXPECT_EQ(std::memcmp(fastSides, referenceSides, sizeof fastSides), 0);
  EXPECT_EQ(std::memcmp(fastFrame.m, referenceFrame.m, sizeof fastFrame.m), 0);
}

TEST_P(DifferentialCloud, WeldedIndicesAreTheSame) {
  // Every point twice, the second time nudged by less than a grid cell.
  const Cloud cloud = GetParam().make();
  // Welds the cloud twice into one table, collecting the index returned for each point. Near 3000
  // the nudge is under half a float step and rounds away, so "far_from_origin" offers exact
  // duplicates in the second pass.
  auto weld = [&](ExecutionPath path, std::vector<uint32_t>& indices) {
    PathScope scope(path);
    cd::WeldTable* table = cd::createWeldTable();
    for (int pass = 0; pass < 2; ++pass)
      for (size_t i = 0; i < cloud.size(); i += 3)
        indices.push_back(cd::weldPoint(table, cloud[i] + pass * 0.00003f, cloud[i + 1], cloud[i + 2] - pass * 0.00004f));
    // Copied before the table is released, because the array belongs to the table.
    const std::vector<float> points(cd::weldVertexArray(table), cd::weldVertexArray(table) + 3 * cd::weldVertexCount(table));
    cd::releaseWeldTable(table);
    return points;
  };
  std::vector<uint32_t> referenceIndices, fastIndices;
  const std::vector<float> referencePoints = weld(ExecutionPath::REFERENCE, referenceIndices);
  const std::vector<float> fastPoints = weld(ExecutionPath::FAST, fastIndices);
  EXPECT_EQ(fastIndices, referenceIndices);
  EXPECT_TRUE(cdtest::sameBits(fastPoints, referencePoints));
}

TEST_P(DifferentialCloud, ExtremePointsAreThoseOfAFullScan) {
  const Cloud cloud = GetParam().make();
  const int n = static_cast<int>(countOf(cloud));
  // Relies on Vec3 being exactly three packed floats.
  const Vec3* points = reinterpret_cast<const Vec3*>(cloud.data());
  // The first point with the largest (smallest) dot product among the open ones.
  auto scan = [&](const Vec3& d, bool largest, const std::vector<bool>& open) {
    // Stays -1 when no point is open. The comparisons are strict, so the lowest index wins a tie,
    // and the search has to break ties the same way.
    int m = -1;
    float best = 0.0f;
    for (int i = 0; i < n; ++i) {
      if (!open[static_cast<size_t>(i)]) continue;
      const float s = cd::dot(points[i], d);
      if (m == -1 || (largest ? s > best : s < best)) {
        m = i;
        best = s;
      }
    }
    return m;
  };
  cd::ExtremeSearch search(points, n);
  std::vector<bool> open(static_cast<size_t>(n), true), all(static_cast<size_t>(n), true);
  cdtest::Lcg rng(99);
  int hint = -1;
  for (int q = 0; q < 600; ++q) {
    // Axis directions give ties on lattices and box faces; the rest are arbitrary.
    Vec3 d = q % 5 == 0 ? Vec3(static_cast<float>(q % 3 == 0), static_cast<float>(q % 3 == 1), static_cast<float>(q % 3 == 2))
                        : Vec3(rng.range(-1, 1), rng.range(-1, 1), rng.range(-1, 1));
    // Short directions check that the search does not rely on unit length: query 35 asks along z
    // with length 0.001.
    if (q % 7 == 0) d = d * 1e-3f;
    // The hint is the previous answer, which may have been closed since; the result must still
    // match the scan.
    const int far = search.farthest(d, true, hint);
    ASSERT_EQ(far, scan(d, true, open)) << "query " << q;
    ASSERT_EQ(search.farthest(d, false), scan(d, true, all)) << "query " << q;
    // Odd queries pass the farthest point as the hint for the nearest one, a deliberately poor
    // start.
    ASSERT_EQ(search.nearest(d, q % 2 ? far : -1), scan(d, false, all)) << "query " << q;
    if (q % 4 == 0) {
      // The ranked answers are the winners of successive scans, each closing the last.
      std::vector<int32_t> ranked;
      // k runs from 1 to 13 and may exceed the number of open points. For "five", query 8 asks for
      // 9 after three points have been closed, so two are expected.
      const int k = 1 + q % 13;
      search.farthestOpenRanked(d, k, ranked);
      std::vector<bool> left = open;
      std::vector<int32_t> expected;
      for (int r = 0; r < k; ++r) {
        const int m = scan(d, true, left);
        if (m < 0) break;
        expected.push_back(m);
        left[static_cast<size_t>(m)] = false;
      }
      ASSERT_EQ(ranked, expected) << "query " << q;
    }
    hint = far;
    // Close some winners, so that later answers come from the points behind them.
    if (q % 3 == 0 && far >= 0) {
      // The search and the open flags must change together, or the scan would check against a
      // different set. Small clouds run out of open points this way, and farthest must then return
      // -1.
      search.close(far);
      open[static_cast<size_t>(far)] = false;
    }
  }
}

// A cloud added to cloudCases runs through every DifferentialCloud test.
INSTANTIATE_TEST_SUITE_P(Clouds, DifferentialCloud, testing::ValuesIn(cloudCases()),
                         [](const testing::TestParamInfo<CloudCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------
// The concavity measure
// ---------------------------------------------------------------------------------

TEST(DifferentialConcavity, MeasuresAndPlanesAreTheSame) {
  const TestMesh meshes[] = {cdtest::bumpyTorus(40, 14, 8.0f, 3.0f, 0.25f), cdtest::voxelBlob(35, 3, 0.8f),
                             cdtest::insideOut(cdtest::uShape(2.0f))};
  for (const TestMesh& mesh : meshes) {
    // Returns the concavity and passes the plane and hull volume out by reference, so that all
    // three can be compared.
    auto measure = [&](ExecutionPath path, cd::Plane& plane, float& hullVolume) {
      PathScope scope(path);
      return cd::measureConcavity(mesh.vertexCount(), mesh.vertices.data(), mesh.triangleCount(), mesh.indices.data(),
                                  plane, hullVolume);
    };
    cd::Plane referencePlane, fastPlane;
    float referenceVolume = 0.0f, fastVolume = 0.0f;
    const float reference = measure(ExecutionPath::REFERENCE, referencePlane, referenceVolume);
    const float fast = measure(ExecutionPath::FAST, fastPlane, fastVolume);
    // Equal bits also accept two identical NaNs, which == would reject.
    EXPECT_TRUE(cdtest::sameBits(fast, reference)) << fast << " " << reference;
    EXPECT_TRUE(cdtest::sameBits(fastVolume, referenceVolume));
    // Covers normal and offset in one comparison, which requires Plane to have no padding bytes.
    EXPECT_EQ(std::memcmp(&fastPlane, &referencePlane, sizeof(cd::Plane)), 0);
  }
}

}  // namespace
