#include "coveringhull.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "cd_hull.h"
#include "cover_checks.h"
#include "volume.h"

namespace {

using cdtest::boxPoints;
using cdtest::cylinderPoints;
using cdtest::ellipsoidPoints;

// Volume of a closed triangle mesh in double, about its first vertex, so that it holds
// far from the origin too.
double volumeOf(const std::vector<float>& vertices, const std::vector<uint32_t>& indices) {
  double sum = 0.0;
  auto at = [&](uint32_t i, int axis) { return double(vertices[3 * size_t(i) + axis]) - vertices[axis]; };
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
    sum += at(a, 0) * (at(b, 1) * at(c, 2) - at(b, 2) * at(c, 1)) +
           at(a, 1) * (at(b, 2) * at(c, 0) - at(b, 0) * at(c, 2)) +
           at(a, 2) * (at(b, 0) * at(c, 1) - at(b, 1) * at(c, 0));
  }
  return sum / 6.0;
}

// Volume of the hull of the points with no corner limit.
double fullHullVolume(const std::vector<float>& points) {
  cd::HullRequest request;
  request.flags = cd::TRIANGLE_OUTPUT;
  request.pointCount = static_cast<uint32_t>(points.size() / 3);
  request.points = points.data();
  request.maxVertices = 0;
  cd::HullBuilder builder;
  cd::HullMesh mesh;
  if (builder.buildHull(request, mesh) != cd::HULL_OK) return 0.0;
  const std::vector<float> vertices(mesh.vertices, mesh.vertices + 3 * size_t(mesh.vertexCount));
  const std::vector<uint32_t> indices(mesh.indices, mesh.indices + mesh.indexCount);
  builder.releaseHull(mesh);
  return volumeOf(vertices, indices);
}

struct Cloud {
  const char* name;
  std::vector<float> points;
};

std::vector<Cloud> clouds() {
  return {
      {"sphere", ellipsoidPoints(300, 10, 10, 10)},
      {"needle", ellipsoidPoints(400, 40, 1, 2)},
      {"slab", boxPoints(500, 30, 20, 0.5)},
      {"cube_cloud", boxPoints(300, 5, 5, 5)},
      {"far_from_origin", ellipsoidPoints(400, 3, 2, 1, 5000, -3000, 200)},
      {"cylinder", cylinderPoints(48, 8, 20)},
      {"tiny", ellipsoidPoints(200, 1e-3, 2e-3, 1e-3, 0, 0, 0, 7)},
  };
}

TEST(CoveringHullTest, HoldsEveryPointWithinTheCornerLimit) {
  for (const Cloud& cloud : clouds()) {
    const double full = fullHullVolume(cloud.points);
    for (const uint32_t limit : {4u, 5u, 6u, 8u, 12u, 32u, 100u}) {
      SCOPED_TRACE(std::string(cloud.name) + " at " + std::to_string(limit));
      cd::CoveringHull hull;
      ASSERT_TRUE(cd::buildCoveringHull(cloud.points.data(), uint32_t(cloud.points.size() / 3), limit, 0.0f, hull));
      EXPECT_LE(hull.vertices.size() / 3, limit);
      EXPECT_GE(hull.vertices.size() / 3, 4u);
      EXPECT_TRUE(cdtest::closedSurface(hull.vertices.size() / 3, hull.indices));
      EXPECT_LE(cdtest::heightOutside(hull.vertices, hull.indices, cloud.points), 0.0);
      EXPECT_TRUE(cd::hullContainsPoints(hull.vertices.data(), hull.indices.data(), uint32_t(hull.indices.size() / 3),
                                         cloud.points.data(), uint32_t(cloud.points.size() / 3)));
      // It holds the full hull, so no less volume.
      EXPECT_GE(volumeOf(hull.vertices, hull.indices), full * (1 - 1e-6));
      EXPECT_GT(hull.limitedVolume, 0.0);
      // Its volume is the library's float volume of a delivered hull.
      const float volume = cd::meshVolume(hull.vertices.data(), uint32_t(hull.indices.size() / 3), hull.indices.data());
      EXPECT_EQ(hull.volume, double(volume));
    }
  }
}

// With room for every corner the covering hull is the full hull, grown only by its margin.
TEST(CoveringHullTest, AddsLittleVolume) {
  struct Case {
    const char* name;
    std::vector<float> points;
    uint32_t limit;
    double most;  // volume over the full hull's
  };
  const Case cases[] = {
      {"sphere_roomy", ellipsoidPoints(600, 10, 10, 10), 4096, 1.001},
      {"cylinder_roomy", cylinderPoints(48, 8, 20), 4096, 1.001},
      {"sphere_32", ellipsoidPoints(600, 10, 10, 10), 32, 1.25},
      {"sphere_64", ellipsoidPoints(600, 10, 10, 10), 64, 1.15},
      {"cube_cloud_16", boxPoints(300, 5, 5, 5), 16, 1.15},
      {"needle_16", ellipsoidPoints(400, 40, 1, 2), 16, 1.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cd::CoveringHull hull;
    ASSERT_TRUE(cd::buildCoveringHull(c.points.data(), uint32_t(c.points.size() / 3), c.limit, 0.0f, hull));
    EXPECT_LE(volumeOf(hull.vertices, hull.indices), fullHullVolume(c.points) * c.most);
  }
}

// The hull builder wraps a flat cloud in a thin box; the covering hull holds it too.
TEST(CoveringHullTest, HoldsAFlatCloud) {
  const std::vector<float> flat = boxPoints(50, 1, 1, 0);
  cd::CoveringHull hull;
  ASSERT_TRUE(cd::buildCoveringHull(flat.data(), 50, 8, 0.0f, hull));
  EXPECT_LE(hull.vertices.size() / 3, 8u);
  EXPECT_LE(cdtest::heightOutside(hull.vertices, hull.indices, flat), 0.0);
}

TEST(CoveringHullTest, InflationPushesEveryPlaneOut) {
  const std::vector<float> points = boxPoints(200, 4, 4, 4);
  cd::CoveringHull plain, grown;
  ASSERT_TRUE(cd::buildCoveringHull(points.data(), 200, 16, 0.0f, plain));
  ASSERT_TRUE(cd::buildCoveringHull(points.data(), 200, 16, 0.5f, grown));
  EXPECT_LE(grown.vertices.size() / 3, 16u);
  // Every point lies at least the skin width inside every face.
  EXPECT_LE(cdtest::heightOutside(grown.vertices, grown.indices, points), -0.5 + 1e-3);
  EXPECT_GT(grown.volume, plain.volume);
}

TEST(CoveringHullTest, RefusesWhatGivesNoHull) {
  const std::vector<float> good = ellipsoidPoints(50, 1, 1, 1);
  std::vector<float> notFinite = good;
  notFinite[4] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> huge = good;
  huge[7] = 2e9f;
  struct Case {
    const char* name;
    const std::vector<float>* points;
    uint32_t limit;
    float inflation;
  };
  const Case cases[] = {
      {"limit_3", &good, 3, 0.0f},   {"limit_0", &good, 0, 0.0f},
      {"nan", &notFinite, 32, 0.0f}, {"beyond_range", &huge, 32, 0.0f}, {"negative_inflation", &good, 32, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cd::CoveringHull hull;
    hull.volume = 42.0;
    EXPECT_FALSE(cd::buildCoveringHull(c.points->data(), uint32_t(c.points->size() / 3), c.limit, c.inflation, hull));
    EXPECT_EQ(hull.volume, 42.0);  // untouched
  }
  cd::CoveringHull hull;
  EXPECT_FALSE(cd::buildCoveringHull(good.data(), 0, 32, 0.0f, hull));
}

TEST(CoveringHullTest, ContainmentCheckSeesAPointOutside) {
  const std::vector<float> points = ellipsoidPoints(300, 5, 5, 5);
  cd::CoveringHull hull;
  ASSERT_TRUE(cd::buildCoveringHull(points.data(), 300, 12, 0.0f, hull));
  std::vector<float> outside = points;
  outside.insert(outside.end(), {0.0f, 0.0f, 50.0f});
  EXPECT_FALSE(cd::hullContainsPoints(hull.vertices.data(), hull.indices.data(), uint32_t(hull.indices.size() / 3),
                                      outside.data(), 301));
}

// The build keeps its working buffers per thread from one hull to the next: a hull
// must not depend on what the thread built before, so every cloud's hull after all the
// others, large and small, is the one a fresh thread builds for it alone.
TEST(CoveringHullTest, SameHullWhateverTheThreadBuiltBefore) {
  const std::vector<Cloud> all = clouds();
  const uint32_t limits[] = {5u, 12u, 64u};
  std::vector<cd::CoveringHull> alone(all.size() * 3);
  std::vector<char> built(alone.size(), 0);
  for (size_t k = 0; k < alone.size(); ++k) {
    std::thread fresh([&] {
      const Cloud& cloud = all[k / 3];
      built[k] = cd::buildCoveringHull(cloud.points.data(), uint32_t(cloud.points.size() / 3), limits[k % 3], 0.0f,
                                       alone[k]);
    });
    fresh.join();
  }
  // In reverse, so each follows larger and smaller builds than it did alone.
  for (size_t k = alone.size(); k-- > 0;) {
    const Cloud& cloud = all[k / 3];
    SCOPED_TRACE(std::string(cloud.name) + " at " + std::to_string(limits[k % 3]));
    ASSERT_TRUE(built[k]);
    cd::CoveringHull after;
    ASSERT_TRUE(cd::buildCoveringHull(cloud.points.data(), uint32_t(cloud.points.size() / 3), limits[k % 3], 0.0f, after));
    ASSERT_EQ(after.vertices.size(), alone[k].vertices.size());
    EXPECT_EQ(0, std::memcmp(after.vertices.data(), alone[k].vertices.data(), after.vertices.size() * sizeof(float)));
    EXPECT_EQ(after.indices, alone[k].indices);
    EXPECT_EQ(after.volume, alone[k].volume);
  }
}

TEST(CoveringHullTest, SameHullOnBothPaths) {
  const std::vector<float> points = ellipsoidPoints(500, 6, 3, 2);
  cd::CoveringHull fast, reference;
  ASSERT_TRUE(cd::buildCoveringHull(points.data(), 500, 24, 0.0f, fast));
  cd::executionPath = cd::ExecutionPath::REFERENCE;
  const bool built = cd::buildCoveringHull(points.data(), 500, 24, 0.0f, reference);
  cd::executionPath = cd::ExecutionPath::FAST;
  ASSERT_TRUE(built);
  ASSERT_EQ(fast.vertices.size(), reference.vertices.size());
  EXPECT_EQ(0, std::memcmp(fast.vertices.data(), reference.vertices.data(), fast.vertices.size() * sizeof(float)));
  EXPECT_EQ(fast.indices, reference.indices);
}

}  // namespace

namespace {

// A piece of a ring's hull (21 corners) whose hull limited to 4 corners is a
// tetrahedron so thin that its pushed-out planes meet far beyond the points: the
// covering build must still give a hull of at most 4 corners holding every point.
const float THIN_START[] = {
    -1.37132812f, 1.60784578f, -0.62583679f, -1.37132812f, 2.24960184f, -0.312697113f, -1.37132812f, 1.72240698f,
    0.636595249f, -1.40610385f, 1.62495494f, -0.629188359f, -1.37132812f, 2.24960184f, 0.32028541f, -1.83843899f,
    1.8701601f, -0.312697113f, -1.83843899f, 1.92760074f, 0.32028541f, -1.37132812f, 1.99419117f, -0.607620001f,
    -1.62989676f, 1.99419117f, -0.607620001f, -1.83843899f, 2.24960184f, -0.312697113f, -1.85369003f, 2.26828051f,
    0.00379414787f, -1.83843899f, 2.24960184f, 0.32028541f, -1.62989676f, 1.99419117f, 0.615208328f, -1.37132812f,
    1.99419117f, 0.615208328f, -1.62989676f, 1.73897302f, -0.607620001f, -1.62989676f, 1.84994006f, 0.615208328f,
    -1.85369003f, 1.90651703f, 0.00379414787f, -1.37132812f, 1.72010171f, -0.629188359f, -1.37132812f, 2.25271583f,
    -0.259935766f, -1.43303621f, 1.75308716f, 0.634180963f, -1.40610385f, 1.72010171f, -0.629188359f};

TEST(CoveringHull, AThinLimitedHullStillGivesACoveringHull) {
  const std::vector<float> points(std::begin(THIN_START), std::end(THIN_START));
  const uint32_t count = static_cast<uint32_t>(points.size() / 3);
  for (const uint32_t limit : {4u, 5u, 6u, 8u, 12u}) {
    cd::CoveringHull hull;
    ASSERT_TRUE(cd::buildCoveringHull(points.data(), count, limit, 0.0f, hull)) << limit;
    EXPECT_LE(hull.vertices.size() / 3, limit);
    EXPECT_TRUE(cdtest::closedSurface(hull.vertices.size() / 3, hull.indices)) << limit;
    EXPECT_TRUE(cd::hullContainsPoints(hull.vertices.data(), hull.indices.data(),
                                       static_cast<uint32_t>(hull.indices.size() / 3), points.data(), count))
        << limit;
    // Close around the points still: a tetrahedron around a curved piece is some ten
    // times its volume, eight corners or more far less.
    EXPECT_LT(hull.volume, (limit < 8 ? 12.0 : 3.0) * fullHullVolume(points)) << limit;
  }
}

// Eight corners of a piece of a torus (two cut planes among its faces) that the
// builder makes no hull of within four corners: the fixed directions' tetrahedron still
// covers them, and the hull limited without covering is reported as none.
constexpr float NO_LIMITED_HULL[] = {
    -1.10090876f, 1.1012516f,  0.37604332f,   -1.04719877f, 1.28210962f, 0.300086021f, -1.04719877f, 1.1012516f,
    0.300086021f, -1.18766236f, 1.45414162f, 0.498731643f, -0.554900587f, 1.45651305f, 0.300086021f, -0.753311276f,
    1.45651305f,  0.327128768f, -0.739340723f, 1.43045533f, 0.300086021f, -1.17545354f, 1.45651305f, 0.495817542f};

TEST(CoveringHull, PointsWithoutALimitedHullAreCoveredAlongFixedDirections) {
  const std::vector<float> points(std::begin(NO_LIMITED_HULL), std::end(NO_LIMITED_HULL));
  const uint32_t count = static_cast<uint32_t>(points.size() / 3);
  cd::CoveringHull hull;
  ASSERT_TRUE(cd::buildCoveringHull(points.data(), count, 4, 0.0f, hull));
  EXPECT_EQ(hull.vertices.size() / 3, 4u);
  EXPECT_TRUE(cdtest::closedSurface(hull.vertices.size() / 3, hull.indices));
  EXPECT_TRUE(cd::hullContainsPoints(hull.vertices.data(), hull.indices.data(),
                                     static_cast<uint32_t>(hull.indices.size() / 3), points.data(), count));
  EXPECT_GT(hull.volume, fullHullVolume(points));
  EXPECT_EQ(hull.limitedVolume, 0.0);
}

}  // namespace
