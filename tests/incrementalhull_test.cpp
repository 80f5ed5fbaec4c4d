#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cd_hull.h"
#include "hull_test_support.h"
#include "test_support.h"

namespace {

using namespace hulltest;

// ---------------------------------------------------------------------------------
// Incremental hull
// ---------------------------------------------------------------------------------

struct TriangleHull {
  bool ok = false;
  Hull hull;
};

TriangleHull triangleHull(const std::vector<Vec3>& points, int maxVertices) {
  TriangleHull r;
  int* indices = nullptr;
  int triangleCount = 0;
  r.ok = cd::hullTriangleList(points.data(), static_cast<int>(points.size()), maxVertices, indices, triangleCount);
  if (r.ok) {
    r.hull = fromTriangleList(points, indices, triangleCount);
    std::free(indices);
  }
  return r;
}

TEST(IncrementalHull, CubeCornersGiveTwelveOutwardTrianglesOverTheEightCorners) {
  const std::vector<Vec3> cube = boxCorners(Vec3(0, 0, 0), Vec3(1, 1, 1));
  for (int maxVertices : {0, 8, 9, 4096}) {
    const TriangleHull r = triangleHull(cube, maxVertices);
    ASSERT_TRUE(r.ok) << maxVertices;
    EXPECT_EQ(r.hull.triangleCount(), 12) << maxVertices;
    EXPECT_EQ(usedCorners(r.hull).size(), 8u) << maxVertices;
    EXPECT_TRUE(isClosed(r.hull));
    EXPECT_NEAR(sixVolume(r.hull), 6.0, 1e-5);
    EXPECT_LE(worstHeightAbove(r.hull, cube), 1e-6);
    EXPECT_EQ(cd::hullTriangleTableCount(), 0);
  }
}

TEST(IncrementalHull, FourPointsGiveTheTetrahedronWithOutwardNormals) {
  // Given in the winding that the builder must turn around.
  const std::vector<Vec3> points = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0.2f, 0.3f, 1)};
  const TriangleHull r = triangleHull(points, 0);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.hull.triangleCount(), 4);
  EXPECT_TRUE(isClosed(r.hull));
  EXPECT_NEAR(sixVolume(r.hull), 1.0, 1e-6);
  for (int t = 0; t < 4; ++t) {
    // The corner that is not on the face lies under it.
    const Vec3 n = cd::triangleNormal(r.hull.corner(t, 0), r.hull.corner(t, 1), r.hull.corner(t, 2));
    for (const Vec3& p : points) EXPECT_LE(cd::dot(n, p - r.hull.corner(t, 0)), 1e-6f);
  }
}

TEST(IncrementalHull, TooFewOrCollinearPointsFailAndLeaveTheTableEmpty) {
  const std::vector<std::vector<Vec3>> clouds = {
      {Vec3(0, 0, 0), Vec3(1, 0.5f, 0.2f), Vec3(0.3f, 1, 0.7f)},
      {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0), Vec3(4, 0, 0)},
      {Vec3(0, 0, 0), Vec3(1, 2, 3), Vec3(2, 4, 6), Vec3(3, 6, 9), Vec3(0.5f, 1, 1.5f), Vec3(-1, -2, -3)},
      {Vec3(1, 1, 1), Vec3(1, 1, 1), Vec3(1, 1, 1), Vec3(1, 1, 1)},
  };
  for (size_t i = 0; i < clouds.size(); ++i) {
    int* indices = nullptr;
    int triangleCount = -7;
    EXPECT_FALSE(cd::hullTriangleList(clouds[i].data(), static_cast<int>(clouds[i].size()), 0, indices, triangleCount))
        << i;
    EXPECT_EQ(indices, nullptr);
    EXPECT_EQ(triangleCount, -7);
    EXPECT_EQ(cd::hullTriangleTableCount(), 0);
    cd::GrowArray<cd::Plane> planes;
    planes.append(cd::Plane());
    EXPECT_FALSE(cd::hullPlanes(clouds[i].data(), static_cast<int>(clouds[i].size()), 0, planes, 120.0f)) << i;
    EXPECT_EQ(planes.count, 0);
    EXPECT_EQ(cd::hullTriangleTableCount(), 0);
  }
}

TEST(IncrementalHull, VertexLimitOnADenseSphere) {
  const std::vector<Vec3> points = sphere(600, 7);
  for (int maxVertices : {8, 12, 20}) {
    const TriangleHull r = triangleHull(points, maxVertices);
    ASSERT_TRUE(r.ok);
    EXPECT_LE(usedCorners(r.hull).size(), static_cast<size_t>(maxVertices));
    EXPECT_GE(usedCorners(r.hull).size(), 5u);
    EXPECT_TRUE(isClosed(r.hull));
  }
  // Limits up to 4 leave the starting tetrahedron.
  std::vector<int> marks(points.size(), 1);
  int tetra[4];
  ASSERT_TRUE(cd::initialTetrahedron(points.data(), static_cast<int>(points.size()), marks.data(), tetra));
  const std::set<int> expected(tetra, tetra + 4);
  for (int maxVertices : {1, 2, 3, 4}) {
    const TriangleHull r = triangleHull(points, maxVertices);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.hull.triangleCount(), 4) << maxVertices;
    EXPECT_EQ(usedCorners(r.hull), expected) << maxVertices;
    EXPECT_GT(sixVolume(r.hull), 0.0);
  }
}

TEST(IncrementalHull, OctahedronGrowsFromItsTetrahedronInAFixedOrder) {
  enum { MINUS_X, PLUS_Y, MINUS_Y, PLUS_Z, PLUS_X, MINUS_Z };
  const std::vector<Vec3> points = {Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, -1, 0),
                                    Vec3(0, 0, 1),  Vec3(1, 0, 0), Vec3(0, 0, -1)};
  // Up along (0.01, 0.02, 1), then down; the two crosses with (0, 0, 2) have equal
  // lengths, so the second one, (2, 0.04, 0), finds +x; the normal of the plane
  // through top, bottom and +x then finds -y; (p3 - p0) . ((p1 - p0) x (p2 - p0)) = 2
  // keeps the order.
  std::vector<int> marks(points.size(), 1);
  int tetra[4];
  ASSERT_TRUE(cd::initialTetrahedron(points.data(), 6, marks.data(), tetra));
  EXPECT_EQ(std::vector<int>(tetra, tetra + 4), (std::vector<int>{PLUS_Z, MINUS_Z, PLUS_X, MINUS_Y}));

  // The faces x = 0 (id 2) and y = 0 (id 3) see -x and +y at the same height 1: the
  // lower id wins.
  struct Case {
    int maxVertices;
    std::set<int> corners;
  };
  const Case cases[] = {
      {4, {PLUS_Z, MINUS_Z, PLUS_X, MINUS_Y}},
      {5, {PLUS_Z, MINUS_Z, PLUS_X, MINUS_Y, MINUS_X}},
      {6, {PLUS_Z, MINUS_Z, PLUS_X, MINUS_Y, MINUS_X, PLUS_Y}},
      {0, {PLUS_Z, MINUS_Z, PLUS_X, MINUS_Y, MINUS_X, PLUS_Y}},
  };
  for (const Case& c : cases) {
    const TriangleHull r = triangleHull(points, c.maxVertices);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(usedCorners(r.hull), c.corners) << c.maxVertices;
    EXPECT_EQ(r.hull.triangleCount(), 2 * static_cast<int>(c.corners.size()) - 4);
    EXPECT_TRUE(isClosed(r.hull));
  }
}

TEST(IncrementalHull, AFaceCentreTiedWithTheCornersIsRejected) {
  // The centre of the top face comes first, so a plain search up would pick it.
  std::vector<Vec3> points = {Vec3(0.5f, 0.5f, 1)};
  for (const Vec3& c : boxCorners(Vec3(0, 0, 0), Vec3(1, 1, 1))) points.push_back(c);

  std::vector<int> marks(points.size(), 1);
  const int m = cd::stableExtremePoint(points.data(), static_cast<int>(points.size()), Vec3(0, 0, 1), marks.data());
  EXPECT_NE(m, 0);
  EXPECT_EQ(points[static_cast<size_t>(m)].z, 1.0f);
  EXPECT_EQ(marks[0], 0);
  EXPECT_EQ(marks[static_cast<size_t>(m)], 3);
  // A confirmed point comes back at once, a rejected one never.
  EXPECT_EQ(cd::stableExtremePoint(points.data(), static_cast<int>(points.size()), Vec3(0, 0, 1), marks.data()), m);

  // Every face centre with the corners, the centres first: none becomes a corner.
  std::vector<Vec3> all = {Vec3(0.5f, 0.5f, 1), Vec3(0.5f, 0.5f, 0), Vec3(0.5f, 1, 0.5f),
                           Vec3(0.5f, 0, 0.5f), Vec3(1, 0.5f, 0.5f), Vec3(0, 0.5f, 0.5f)};
  for (const Vec3& c : boxCorners(Vec3(0, 0, 0), Vec3(1, 1, 1))) all.push_back(c);
  const TriangleHull r = triangleHull(all, 0);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.hull.triangleCount(), 12);
  for (int v : usedCorners(r.hull)) EXPECT_GE(v, 6);
}

TEST(IncrementalHull, TheStabilityProbesTiltByAFortiethOfTheDirection) {
  // A peak at (0, 0, 1) over a ring of eight points at radius 1, drop below it. A
  // probe tilted by 0.025 towards a ring point gains at least 0.025 cos 22.5 = 0.0231
  // for that point, so a drop of 0.02 loses the peak every probe and 0.03 never does.
  struct Case {
    float drop;
    bool peakKept;
  };
  for (const Case& c : {Case{0.02f, false}, Case{0.03f, true}}) {
    std::vector<Vec3> points = {Vec3(0, 0, 1)};
    const float h = 0.70710678f;
    const float ring[8][2] = {{1, 0}, {h, h}, {0, 1}, {-h, h}, {-1, 0}, {-h, -h}, {0, -1}, {h, -h}};
    for (const auto& r : ring) points.emplace_back(r[0], r[1], 1.0f - c.drop);
    std::vector<int> marks(points.size(), 1);
    const int m = cd::stableExtremePoint(points.data(), 9, Vec3(0, 0, 1), marks.data());
    EXPECT_EQ(m == 0, c.peakKept) << c.drop;
    EXPECT_EQ(marks[0], c.peakKept ? 3 : 0) << c.drop;
    EXPECT_EQ(marks[static_cast<size_t>(m)], 3) << c.drop;
  }
}

TEST(IncrementalHull, NoOpenPointFailsWithoutReadingIndexMinusOne) {
  const std::vector<Vec3> points = boxCorners(Vec3(0, 0, 0), Vec3(1, 1, 1));
  std::vector<int> marks(points.size(), 0);
  {
    cdtest::AssertionCapture capture;
    EXPECT_EQ(cd::stableExtremePoint(points.data(), 8, Vec3(0, 0, 1), marks.data()), -1);
    EXPECT_EQ(capture.reports(), std::vector<std::string>{"m!=-1"});
  }
  {
    cdtest::AssertionCapture capture;
    int tetra[4] = {5, 5, 5, 5};
    EXPECT_FALSE(cd::initialTetrahedron(points.data(), 8, marks.data(), tetra));
    EXPECT_EQ(tetra[0], -1);
    EXPECT_EQ(tetra[3], -1);
    EXPECT_FALSE(capture.reports().empty());
  }
  EXPECT_EQ(cd::hullTriangleTableCount(), 0);
}

// Twice the smallest triangle area.
double smallestDoubleArea(const Hull& h) {
  double smallest = 1e30;
  for (int t = 0; t < h.triangleCount(); ++t) {
    const Vec3 a = h.corner(t, 0), b = h.corner(t, 1), c = h.corner(t, 2);
    smallest = std::min(smallest, static_cast<double>(cd::length(cd::cross(b - a, c - b))));
  }
  return smallest;
}

TEST(IncrementalHull, ATriangleThatWouldBeASliverOrFaceInwardsIsRepaired) {
  // A thin blade from the edge x = y = 0 out to z = 10, and a last point just beside
  // the short edge at its tip. Seen from that point, one triangle at the tip is barely
  // visible and its neighbour is not: the new triangle over their common edge would be
  // a sliver (first cloud) or would face inwards (second cloud).
  const float s = 0.01025f;  // about the builder's tolerance for these clouds
  const std::vector<std::vector<Vec3>> clouds = {
      {Vec3(-1, 0, 10), Vec3(1, 0, 10), Vec3(-1, -0.3f * s, 10), Vec3(1, -0.3f * s, 10), Vec3(0, 0, 0),
       Vec3(0, -0.3f * s, 0), Vec3(-0.1f * s, 0.05f, 0)},
      {Vec3(-1, 0, 10), Vec3(1, 0, 10), Vec3(-1, s, 10), Vec3(1, s, 10), Vec3(0, 0, 0), Vec3(0, s, 0),
       Vec3(-0.1f * s, -0.2f, 0)},
  };
  for (size_t i = 0; i < clouds.size(); ++i) {
    const float e = builderTolerance(clouds[i]);
    const TriangleHull r = triangleHull(clouds[i], 0);
    ASSERT_TRUE(r.ok) << i;
    EXPECT_TRUE(isClosed(r.hull)) << i;
    EXPECT_GT(sixVolume(r.hull), 0.0) << i;
    // No triangle with twice its area below 0.1 e^2 ...
    EXPECT_GE(smallestDoubleArea(r.hull), 0.1 * e * e) << i;
    // ... and the corners stay within the visibility threshold of every face.
    Hull corners;
    for (int v : usedCorners(r.hull)) corners.vertices.push_back(clouds[i][static_cast<size_t>(v)]);
    EXPECT_LE(worstHeightAbove(r.hull, corners.vertices), 0.01 * e) << i;
    EXPECT_LE(worstHeightAbove(r.hull, clouds[i]), e) << i;
  }
}

TEST(IncrementalHull, CubePlanesAreItsFacesWithoutBevels) {
  const std::vector<Vec3> cube = boxCorners(Vec3(0, 0, 0), Vec3(2, 2, 2));
  cd::GrowArray<cd::Plane> planes;
  ASSERT_TRUE(cd::hullPlanes(cube.data(), 8, 0, planes, 120.0f));
  EXPECT_EQ(cd::hullTriangleTableCount(), 0);
  ASSERT_EQ(planes.count, 12);
  std::map<std::pair<int, int>, int> facesPerAxisSide;
  for (int i = 0; i < planes.count; ++i) {
    const cd::Plane& p = planes[i];
    int axis = -1;
    for (int a = 0; a < 3; ++a)
      if (std::fabs(p.normal.data()[a]) > 0.999f) axis = a;
    ASSERT_GE(axis, 0);
    const int side = p.normal.data()[axis] > 0 ? 1 : 0;
    ++facesPerAxisSide[{axis, side}];
    // The face x = 2 has offset -2, the face x = 0 offset 0.
    EXPECT_NEAR(p.offset, side ? -2.0f : 0.0f, 1e-6f);
  }
  EXPECT_EQ(facesPerAxisSide.size(), 6u);
  for (const auto& f : facesPerAxisSide) EXPECT_EQ(f.second, 2);
}

TEST(IncrementalHull, ASharpEdgeGetsABevelPlane) {
  // A prism along y whose cross-section is the thin triangle (0,0), (10,1), (10,-1) in
  // x and z: its two long faces meet at the y axis at about 11 degrees.
  const std::vector<Vec3> wedge = {Vec3(0, 0, 0), Vec3(10, 0, 1), Vec3(10, 0, -1),
                                   Vec3(0, 1, 0), Vec3(10, 1, 1), Vec3(10, 1, -1)};
  struct Case {
    float bevelAngle;
    int bevels;
  };
  for (const Case& c : {Case{120.0f, 1}, Case{179.0f, 0}}) {
    cd::GrowArray<cd::Plane> planes;
    ASSERT_TRUE(cd::hullPlanes(wedge.data(), 6, 0, planes, c.bevelAngle));
    ASSERT_EQ(planes.count, 8 + c.bevels) << c.bevelAngle;
    int found = 0;
    for (int i = 0; i < planes.count; ++i) {
      const cd::Plane& p = planes[i];
      if (p.normal.x < -0.99f) {
        ++found;
        // Through the sharp edge, with every point under it.
        EXPECT_NEAR(p.offset, 0.0f, 1e-6f);
        EXPECT_NEAR(p.normal.y, 0.0f, 1e-6f);
        EXPECT_NEAR(p.normal.z, 0.0f, 1e-6f);
      }
      for (const Vec3& q : wedge) EXPECT_LE(cd::dot(p.normal, q) + p.offset, 1e-5f);
    }
    EXPECT_EQ(found, c.bevels) << c.bevelAngle;
  }
}

}  // namespace
