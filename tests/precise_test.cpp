// The precise method: every delivered hull within the bound and around its piece,
// parts that are apart kept apart, the same hulls on every thread count, cancel, and
// bad requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cover_checks.h"
#include "hull_checks.h"
#include "hullerror.h"
#include "mesh_generators.h"
#include "precise.h"

namespace {

using cdtest::HullCopy;
using cdtest::RecordingListener;
using cdtest::TestMesh;

uint32_t runPrecise(const TestMesh& mesh, cd::DecompositionListener& listener, float maxError = 0.02f,
                    uint32_t threads = 0, float mergeOutside = cd::PreciseRequest().mergeOutside,
                    uint32_t maxHullVertices = cd::PreciseRequest().maxHullVertices) {
  cd::PreciseRequest request;
  request.mergeOutside = mergeOutside;
  request.maxHullVertices = maxHullVertices;
  request.vertexCount = mesh.vertexCount();
  request.vertices = mesh.vertices.data();
  request.triangleCount = mesh.triangleCount();
  request.indices = mesh.indices.data();
  request.maxError = maxError;
  request.threads = threads;
  request.listener = &listener;
  return cd::decomposePrecise(request);
}

// How far p lies outside the hull, in double: the largest signed distance beyond a
// face plane.
double outsideHull(const HullCopy& h, const cd::Vec3& p) {
  return cdtest::heightOutside(h.vertices, h.indices, {p.x, p.y, p.z});
}

// A soup: two overlapping boxes on a diagonal, each closed on its own.
TestMesh overlappingBoxes() {
  TestMesh m = cdtest::boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(2, 2, 1));
  m.append(cdtest::boxMesh(cd::Vec3(1, 1, 0), cd::Vec3(3, 3, 1)));
  return m;
}

struct Shape {
  const char* name;
  TestMesh mesh;
};

// An open, wavy height field: no inside at all away from it.
TestMesh openSurface(int n) {
  TestMesh m;
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      // A bumpy surface from a few exact products, no transcendental functions.
      const float x = float(i), y = float(j);
      m.addVertex(cd::Vec3(x, y, 0.05f * float((i % 3) * (j % 4)) - 0.01f * x));
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const uint32_t p = uint32_t(j * (n + 1) + i);
      m.addTriangle(p, p + 1, p + uint32_t(n) + 2);
      m.addTriangle(p, p + uint32_t(n) + 2, p + uint32_t(n) + 1);
    }
  }
  return m;
}

std::vector<Shape> shapes() {
  return {
      {"open surface", openSurface(8)},
      {"L-shape", cdtest::lShape()},
      {"U-shape", cdtest::uShape()},
      {"torus", cdtest::torusMesh(2.0f, 0.6f, 24, 12)},
      {"overlapping boxes", overlappingBoxes()},
  };
}

TEST(Precise, EveryHullMeetsTheBoundAndHoldsThePiece) {
  for (const Shape& s : shapes()) {
    for (const float bound : {0.02f, 0.06f}) {
      RecordingListener listener;
      const uint32_t count = runPrecise(s.mesh, listener, bound);
      ASSERT_GT(count, 0u) << s.name;
      ASSERT_EQ(listener.hulls.size(), count) << s.name;
      cd::SolidReference solid;
      solid.build(s.mesh.vertices.data(), s.mesh.vertexCount(), s.mesh.indices.data(), s.mesh.triangleCount());
      for (const HullCopy& h : listener.hulls) {
        EXPECT_TRUE(cdtest::isClosed(h)) << s.name;
        // Convex to within the builder's tolerance, a thousandth of the hull's extent.
        cd::Vec3 low = h.vertex(0), high = h.vertex(0);
        for (uint32_t v = 0; v < h.vertexCount(); ++v) {
          low = cd::componentMin(low, h.vertex(v));
          high = cd::componentMax(high, h.vertex(v));
        }
        const double extent = cd::length(high - low);
        for (uint32_t v = 0; v < h.vertexCount(); ++v) EXPECT_LE(outsideHull(h, h.vertex(v)), 1e-3 * extent) << s.name;
        const double e =
            cd::hullError(solid, h.vertices.data(), h.indices.data(), h.triangleCount(), cd::ErrorSampling(), 0.0);
        EXPECT_LE(e, bound) << s.name << " at " << bound;
      }
      // No point of the input is left outside every hull (exactly, in double).
      for (uint32_t v = 0; v < s.mesh.vertexCount(); ++v) {
        double best = HUGE_VAL;
        for (const HullCopy& h : listener.hulls) best = std::min(best, outsideHull(h, s.mesh.vertex(v)));
        EXPECT_LE(best, 0.0) << s.name << " vertex " << v;
      }
      // Ascending volume, each as delivered.
      for (size_t k = 1; k < listener.hulls.size(); ++k) {
        EXPECT_LE(listener.hulls[k - 1].volume, listener.hulls[k].volume) << s.name;
      }
    }
  }
}

TEST(Precise, ALooserBoundGivesNoMoreHulls) {
  for (const Shape& s : shapes()) {
    RecordingListener tight, loose;
    const uint32_t many = runPrecise(s.mesh, tight, 0.01f);
    const uint32_t few = runPrecise(s.mesh, loose, 0.2f);
    EXPECT_LE(few, many) << s.name;
  }
  // The L's own hull misses by a sixth of its diagonal, within a bound of 0.2, but it
  // holds half a cell outside the solid: the cut that leaves none is made all the same.
  RecordingListener listener;
  EXPECT_EQ(runPrecise(cdtest::lShape(), listener, 0.2f), 2u);
}

// A hull within the bound is still cut when the cut saves enough of the volume it has
// outside the solid, and only then.
TEST(Precise, AHullWithinTheBoundIsCutOnlyForEnoughOutside) {
  std::vector<cdtest::Cell> notched;  // 20 x 20 cells, one corner cell missing
  for (int x = 0; x < 20; ++x) {
    for (int y = 0; y < 20; ++y) {
      if (x != 19 || y != 19) notched.push_back({x, y, 0});
    }
  }
  struct Case {
    const char* name;
    TestMesh mesh;
    uint32_t hulls;
    float volume;  // of the hulls together
  };
  const Case cases[] = {
      // Half a cell outside of three: two boxes that fit exactly.
      {"L", cdtest::lShape(), 2u, 3.0f},
      // Half a cell outside of 399, too little to pay for a hull: one hull.
      {"notched slab", cdtest::voxelMesh(notched, 1.0f), 1u, 399.5f},
  };
  for (const Case& c : cases) {
    RecordingListener listener;
    ASSERT_EQ(runPrecise(c.mesh, listener, 0.2f), c.hulls) << c.name;
    float volume = 0.0f;
    for (const HullCopy& h : listener.hulls) volume += h.volume;
    EXPECT_NEAR(volume, c.volume, 1e-3f * c.volume) << c.name;
  }
}

TEST(Precise, ConvexInputIsOneHull) {
  RecordingListener listener;
  ASSERT_EQ(runPrecise(cdtest::boxMesh(cd::Vec3(-1, 2, 3), cd::Vec3(4, 5, 6)), listener), 1u);
  EXPECT_EQ(listener.hulls[0].vertexCount(), 8u);
  EXPECT_FLOAT_EQ(listener.hulls[0].volume, 45.0f);
}

TEST(Precise, PartsApartStayApart) {
  // The U: no hull may bridge the gap between its arms.
  RecordingListener u;
  ASSERT_GE(runPrecise(cdtest::uShape(), u), 2u);
  const cd::Vec3 gap(1.5f, 1.5f, 0.5f);
  for (const HullCopy& h : u.hulls) EXPECT_GT(cdtest::distanceOutside(h, gap), 0.4f);

  // Two cubes far apart: one hull each, never merged.
  TestMesh two = cdtest::unitCube();
  two.append(cdtest::translated(cdtest::unitCube(), cd::Vec3(5, 0, 0)));
  RecordingListener pair;
  ASSERT_EQ(runPrecise(two, pair), 2u);
  for (const HullCopy& h : pair.hulls) EXPECT_FLOAT_EQ(h.volume, 1.0f);
}

TEST(Precise, AMergeAddsNoMoreOutsideThanAllowed) {
  // Two unit cubes a fiftieth apart: their common hull is well within the bound, and
  // adds the gap, a hundredth of the solid's volume, outside it.
  TestMesh two = cdtest::unitCube();
  two.append(cdtest::translated(cdtest::unitCube(), cd::Vec3(1.02f, 0, 0)));
  struct Case {
    float mergeOutside;
    uint32_t hulls;
  };
  const Case cases[] = {{0.0f, 2u}, {cd::PreciseRequest().mergeOutside, 2u}, {0.05f, 1u}};
  for (const Case& c : cases) {
    RecordingListener listener;
    EXPECT_EQ(runPrecise(two, listener, 0.02f, 0, c.mergeOutside), c.hulls) << c.mergeOutside;
  }
}

TEST(Precise, ASoupOfSeparateTrianglesEndsCovered) {
  // 100 separate triangles, each its own part: too many parts to give each a hull.
  TestMesh soup;
  for (int k = 0; k < 100; ++k) {
    const float x = float(k % 10), y = float((k / 10) % 10), z = float((k * 7) % 5);
    const uint32_t a = soup.addVertex(cd::Vec3(x, y, z));
    const uint32_t b = soup.addVertex(cd::Vec3(x + 3.0f, y + 0.5f, z + 1.0f));
    const uint32_t c = soup.addVertex(cd::Vec3(x + 0.5f, y + 2.5f, z - 1.0f));
    soup.addTriangle(a, b, c);
  }
  RecordingListener listener;
  const uint32_t count = runPrecise(soup, listener);
  ASSERT_GT(count, 0u);
  ASSERT_EQ(listener.hulls.size(), count);
  for (uint32_t v = 0; v < soup.vertexCount(); ++v) {
    double best = HUGE_VAL;
    for (const HullCopy& h : listener.hulls) best = std::min(best, outsideHull(h, soup.vertex(v)));
    EXPECT_LE(best, 0.0) << "vertex " << v;
  }
}

TEST(Precise, SameHullsOnEveryThreadCount) {
  for (const Shape& s : shapes()) {
    RecordingListener reference;
    runPrecise(s.mesh, reference, 0.02f, 1);
    ASSERT_FALSE(reference.hulls.empty());
    for (const uint32_t threads : {2u, 16u, 0u}) {
      RecordingListener other;
      runPrecise(s.mesh, other, 0.02f, threads);
      ASSERT_EQ(other.hulls.size(), reference.hulls.size()) << s.name << " on " << threads;
      for (size_t k = 0; k < other.hulls.size(); ++k) {
        EXPECT_TRUE(other.hulls[k] == reference.hulls[k]) << s.name << " hull " << k << " on " << threads;
      }
      EXPECT_EQ(other.progress, reference.progress) << s.name;
    }
  }
}

TEST(Precise, ProgressRisesThroughTheStages) {
  RecordingListener listener;
  runPrecise(cdtest::torusMesh(2.0f, 0.6f, 24, 12), listener);
  const std::vector<std::string> stages = {"splitting", "merging", "building hulls"};
  size_t stage = 0;
  float last = -1.0f;
  ASSERT_FALSE(listener.progress.empty());
  for (const auto& [name, fraction] : listener.progress) {
    if (name != stages[stage]) {
      ASSERT_EQ(last, 1.0f) << "a stage ended below 1";
      ++stage;
      ASSERT_LT(stage, stages.size());
      ASSERT_EQ(name, stages[stage]);
      EXPECT_EQ(fraction, 0.0f);
      last = fraction;
      continue;
    }
    EXPECT_GE(fraction, last);
    EXPECT_LE(fraction, 1.0f);
    last = fraction;
  }
  EXPECT_EQ(stage, 2u);
  EXPECT_EQ(last, 1.0f);
}

// Answers false at the first report of the given stage whose fraction is at least at.
class CancellingListener : public RecordingListener {
 public:
  CancellingListener(std::string stage, float at) : stage_(std::move(stage)), at_(at) {}
  bool reportProgress(const char* stage, float fraction) override {
    RecordingListener::reportProgress(stage, fraction);
    if (cancelled || (stage_ == stage && fraction >= at_)) {
      cancelled = true;
      return false;
    }
    return true;
  }
  bool cancelled = false;

 private:
  std::string stage_;
  float at_;
};

TEST(Precise, CancelStopsTheRun) {
  const TestMesh torus = cdtest::torusMesh(2.0f, 0.6f, 24, 12);
  struct Case {
    const char* stage;
    float at;
    bool deliversSome;
  };
  const Case cases[] = {
      {"splitting", 0.0f, false},
      {"splitting", 0.01f, false},
      {"merging", 0.0f, false},
      {"building hulls", 0.0f, false},
      {"building hulls", 0.01f, true},
  };
  for (const Case& c : cases) {
    CancellingListener listener(c.stage, c.at);
    EXPECT_EQ(runPrecise(torus, listener), 0u) << c.stage;
    EXPECT_TRUE(listener.cancelled) << c.stage;
    EXPECT_EQ(!listener.hulls.empty(), c.deliversSome) << c.stage;
    // After the false answer the listener hears nothing more.
    EXPECT_FALSE(listener.progress.back().second < c.at) << c.stage;
    size_t falseAnswers = 0;
    for (const auto& [name, fraction] : listener.progress) falseAnswers += name == c.stage && fraction >= c.at;
    EXPECT_EQ(falseAnswers, 1u) << c.stage;
  }
}

// With few corners most merges need a covering hull, and those of the next
// pairs are judged on free threads while merging goes on: the merges are still those
// of judging each in turn, on every thread count, and a cancel in the middle leaves
// nothing behind.
TEST(Precise, CoveringHullsJudgedAheadChangeNothing) {
  auto run = [](const TestMesh& mesh, cd::DecompositionListener& listener, uint32_t threads) {
    return runPrecise(mesh, listener, 0.02f, threads, cd::PreciseRequest().mergeOutside, 16);
  };
  const Shape few[] = {{"U-shape", cdtest::uShape()}, {"torus", cdtest::torusMesh(2.0f, 0.6f, 12, 8)}};
  for (const Shape& s : few) {
    RecordingListener reference;
    ASSERT_GT(run(s.mesh, reference, 1), 0u) << s.name;
    for (const uint32_t threads : {2u, 16u}) {
      RecordingListener other;
      run(s.mesh, other, threads);
      ASSERT_EQ(other.hulls.size(), reference.hulls.size()) << s.name << " on " << threads;
      for (size_t k = 0; k < other.hulls.size(); ++k) {
        EXPECT_TRUE(other.hulls[k] == reference.hulls[k]) << s.name << " hull " << k << " on " << threads;
      }
    }
  }
  const TestMesh torus = cdtest::torusMesh(2.0f, 0.6f, 12, 8);
  for (const float at : {0.2f, 0.6f}) {
    CancellingListener listener("merging", at);
    EXPECT_EQ(run(torus, listener, 16), 0u) << at;
    EXPECT_TRUE(listener.cancelled) << at;
    EXPECT_TRUE(listener.hulls.empty()) << at;
  }
}

TEST(Precise, BadRequestsDoNothing) {
  const TestMesh cube = cdtest::unitCube();
  TestMesh nan = cube;
  nan.vertices[4] = NAN;
  TestMesh huge = cube;
  huge.vertices[0] = 2e9f;
  TestMesh badIndex = cube;
  badIndex.indices[5] = 8;
  TestMesh point;  // triangles of no extent
  for (int i = 0; i < 3; ++i) point.addVertex(cd::Vec3(1, 1, 1));
  point.addTriangle(0, 1, 2);
  struct Case {
    const char* name;
    TestMesh mesh;
    float maxError;
  };
  const Case cases[] = {
      {"a NaN coordinate", nan, 0.02f},      {"a coordinate beyond 1e9", huge, 0.02f},
      {"an index out of range", badIndex, 0.02f}, {"no triangle", TestMesh(), 0.02f},
      {"one point", point, 0.02f},           {"a bound of 0", cube, 0.0f},
      {"a negative bound", cube, -1.0f},     {"a NaN bound", cube, NAN},
  };
  for (const Case& c : cases) {
    RecordingListener listener;
    EXPECT_EQ(runPrecise(c.mesh, listener, c.maxError), 0u) << c.name;
    EXPECT_TRUE(listener.hulls.empty()) << c.name;
  }
  for (const float mergeOutside : {-0.01f, float(NAN), float(INFINITY)}) {
    RecordingListener listener;
    EXPECT_EQ(runPrecise(cube, listener, 0.02f, 0, mergeOutside), 0u) << mergeOutside;
    EXPECT_TRUE(listener.hulls.empty()) << mergeOutside;
  }
  cd::PreciseRequest noListener;
  noListener.vertexCount = cube.vertexCount();
  noListener.vertices = cube.vertices.data();
  noListener.triangleCount = cube.triangleCount();
  noListener.indices = cube.indices.data();
  EXPECT_EQ(cd::decomposePrecise(noListener), 0u);
  cd::PreciseRequest nullArrays;
  RecordingListener listener;
  nullArrays.vertexCount = 8;
  nullArrays.triangleCount = 12;
  nullArrays.listener = &listener;
  EXPECT_EQ(cd::decomposePrecise(nullArrays), 0u);
}

}  // namespace
