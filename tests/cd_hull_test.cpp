#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cd_hull.h"
#include "test_support.h"

namespace {

using cd::Vec3;

// ---------------------------------------------------------------------------------
// Vector math
// ---------------------------------------------------------------------------------

TEST(VectorMath, NormalizedScalesToUnitLength) {
  const Vec3 n = cd::normalized(Vec3(3, 0, 4));
  EXPECT_FLOAT_EQ(n.x, 0.6f);
  EXPECT_EQ(n.y, 0.0f);
  EXPECT_FLOAT_EQ(n.z, 0.8f);
}

TEST(VectorMath, NormalizingZeroPrintsTheMessageAndGivesZero) {
  testing::internal::CaptureStdout();
  const Vec3 n = cd::normalized(Vec3(0, 0, 0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cant normalize ZERO vector\n");
  EXPECT_EQ(n, Vec3(0, 0, 0));
}

TEST(VectorMath, ThreePlanePointOfAxisPlanes) {
  const cd::Plane px(Vec3(1, 0, 0), -1), py(Vec3(0, 1, 0), -2), pz(Vec3(0, 0, 1), -3);
  EXPECT_EQ(cd::threePlanePoint(px, py, pz), Vec3(1, 2, 3));
}

TEST(VectorMath, TriangleNormalFollowsTheRightHandRuleAndDegenerateGivesX) {
  EXPECT_EQ(cd::triangleNormal(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)), Vec3(0, 0, 1));
  EXPECT_EQ(cd::triangleNormal(Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0)), Vec3(0, 0, -1));
  EXPECT_EQ(cd::triangleNormal(Vec3(0, 0, 0), Vec3(1, 1, 1), Vec3(2, 2, 2)), Vec3(1, 0, 0));
  EXPECT_EQ(cd::triangleNormal(Vec3(0, 2, 0), Vec3(0, 2, 0), Vec3(0, 0, 5)), Vec3(1, 0, 0));
}

TEST(VectorMath, PerpendicularOfTheAxes) {
  struct Case {
    Vec3 d, expected;
  };
  // Equal cross-product lengths take the one with the y axis.
  const Case cases[] = {
      {Vec3(0, 0, 1), Vec3(-1, 0, 0)},
      {Vec3(1, 0, 0), Vec3(0, 0, 1)},
      {Vec3(0, 1, 0), Vec3(1, 0, 0)},
  };
  for (const Case& c : cases) {
    const Vec3 p = cd::perpendicular(c.d);
    EXPECT_EQ(p, c.expected) << c.d.x << " " << c.d.y << " " << c.d.z;
    EXPECT_EQ(cd::dot(p, c.d), 0.0f);
  }
}

class PlaneTestAtTolerance : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = cd::planeTolerance;
    cd::planeTolerance = 0.001f;
  }
  void TearDown() override { cd::planeTolerance = saved_; }

 private:
  float saved_ = 0.0f;
};

TEST_F(PlaneTestAtTolerance, TheBandIsInclusive) {
  const cd::Plane plane(Vec3(0, 0, 1), 0.0f);
  const float t = 0.001f;
  const float justAbove = std::nextafter(t, 1.0f);
  EXPECT_EQ(cd::PlaneTest(plane, Vec3(5, -3, t)), cd::COPLANAR);
  EXPECT_EQ(cd::PlaneTest(plane, Vec3(5, -3, -t)), cd::COPLANAR);
  EXPECT_EQ(cd::PlaneTest(plane, Vec3(0, 0, justAbove)), cd::OVER);
  EXPECT_EQ(cd::PlaneTest(plane, Vec3(0, 0, -justAbove)), cd::UNDER);
  EXPECT_EQ(cd::PlaneTest(plane, Vec3(0, 0, 2 * t)), cd::OVER);
  EXPECT_EQ(cd::PlaneTest(plane, Vec3(0, 0, -2 * t)), cd::UNDER);
  // The offset takes part: the plane z = 1.
  EXPECT_EQ(cd::PlaneTest(cd::Plane(Vec3(0, 0, 1), -1.0f), Vec3(0, 0, 1)), cd::COPLANAR);
}

TEST(VectorMath, DivisionGoesThroughTheRoundedReciprocal) {
  // 1/3 rounds to 0.3333333432...; times 5, 7 and 10 that rounds above the nearest
  // floats of 5/3, 7/3 and 10/3.
  const Vec3 q = Vec3(5, 7, 10) / 3.0f;
  EXPECT_EQ(q.x, 1.66666675f);
  EXPECT_EQ(q.y, 2.33333349f);
  EXPECT_EQ(q.z, 3.33333349f);
  EXPECT_NE(q.x, 5.0f / 3.0f);
}

// ---------------------------------------------------------------------------------
// Helpers for hull checks
// ---------------------------------------------------------------------------------

struct Hull {
  std::vector<Vec3> vertices;
  std::vector<int> indices;  // three per triangle

  int triangleCount() const { return static_cast<int>(indices.size() / 3); }
  Vec3 corner(int t, int k) const { return vertices[static_cast<size_t>(indices[3 * static_cast<size_t>(t) + k])]; }
};

Hull fromTriangleList(const std::vector<Vec3>& points, const int* indices, int triangleCount) {
  Hull h;
  h.vertices = points;
  h.indices.assign(indices, indices + 3 * triangleCount);
  return h;
}

Hull fromMesh(const cd::HullMesh& mesh) {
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
bool isClosed(const Hull& h) {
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
double sixVolume(const Hull& h) {
  double sum = 0.0;
  for (int t = 0; t < h.triangleCount(); ++t) {
    const Vec3 a = h.corner(t, 0), b = h.corner(t, 1), c = h.corner(t, 2);
    const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z, cx = c.x, cy = c.y, cz = c.z;
    sum += ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
  }
  return sum;
}

// The largest distance of any of points above any face plane (double precision).
double worstHeightAbove(const Hull& h, const std::vector<Vec3>& points) {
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

std::set<int> usedCorners(const Hull& h) { return std::set<int>(h.indices.begin(), h.indices.end()); }

// 0.001 of the bounding-box diagonal: the builder's own tolerance.
float builderTolerance(const std::vector<Vec3>& points) {
  Vec3 lo = points[0], hi = points[0];
  for (const Vec3& p : points) {
    lo = cd::componentMin(lo, p);
    hi = cd::componentMax(hi, p);
  }
  return cd::length(hi - lo) * 0.001f;
}

std::vector<Vec3> boxCorners(const Vec3& lo, const Vec3& hi) {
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

std::vector<Vec3> sphere(int count, uint32_t seed) {
  Cloud cloud(seed);
  std::vector<Vec3> points;
  for (int i = 0; i < count; ++i) points.push_back(cloud.onSphere());
  return points;
}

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

// ---------------------------------------------------------------------------------
// Hull builder front end
// ---------------------------------------------------------------------------------

struct Built {
  cd::HullResult result = cd::HULL_FAILED;
  cd::HullMesh mesh;
  Hull hull;
};

Built build(const std::vector<Vec3>& points, uint32_t flags = cd::TRIANGLE_OUTPUT, uint32_t maxVertices = 4096,
            float skinWidth = 0.01f) {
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

std::set<std::vector<float>> vertexSet(const Hull& h) {
  std::set<std::vector<float>> s;
  for (const Vec3& v : h.vertices) s.insert({v.x, v.y, v.z});
  return s;
}

std::set<std::vector<float>> boxSet(const Vec3& lo, const Vec3& hi) {
  Hull h;
  h.vertices = boxCorners(lo, hi);
  return vertexSet(h);
}

TEST(HullBuilder, DegenerateCloudsBecomeBoxes) {
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    Vec3 lo, hi;  // the expected box
  };
  std::vector<Vec3> square;
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 4; ++j) square.emplace_back(0.25f * i, 0.25f * j, 0.0f);
  const std::vector<Case> cases = {
      // No extent above the limit: half-size 0.01 on every axis.
      {"one point", {Vec3(1, 2, 3)}, Vec3(1 - 0.01f, 2 - 0.01f, 3 - 0.01f), Vec3(1 + 0.01f, 2 + 0.01f, 3 + 0.01f)},
      {"one point repeated", {Vec3(1, 2, 3), Vec3(1, 2, 3), Vec3(1, 2, 3), Vec3(1, 2, 3)},
       Vec3(1 - 0.01f, 2 - 0.01f, 3 - 0.01f), Vec3(1 + 0.01f, 2 + 0.01f, 3 + 0.01f)},
      // Full extent 2 as the half-size in x, a twentieth of it on the flat axes.
      {"two points along x", {Vec3(1, 2, 3), Vec3(3, 2, 3)}, Vec3(0, 1.9f, 2.9f), Vec3(4, 2.1f, 3.1f)},
      {"flat square", square, Vec3(-0.5f, -0.5f, -0.05f), Vec3(1.5f, 1.5f, 0.05f)},
      // Only y is flat; z keeps its full extent 4 as the half-size.
      {"three points in a plane", {Vec3(0, 0, 0), Vec3(1, 0, 2), Vec3(0, 0, 4)}, Vec3(-0.5f, -0.05f, -2),
       Vec3(1.5f, 0.05f, 6)},
  };
  for (const Case& c : cases) {
    const Built b = build(c.points);
    ASSERT_EQ(b.result, cd::HULL_OK) << c.name;
    EXPECT_EQ(b.hull.vertices.size(), 8u) << c.name;
    EXPECT_EQ(b.hull.triangleCount(), 12) << c.name;
    EXPECT_TRUE(isClosed(b.hull)) << c.name;
    EXPECT_GT(sixVolume(b.hull), 0.0) << c.name;
    EXPECT_EQ(vertexSet(b.hull), boxSet(c.lo, c.hi)) << c.name;
  }
}

TEST(HullBuilder, CleaningWritesTheBoxCornersInTheirFixedOrder) {
  const float p[3] = {1, 2, 3};
  Vec3 out[8];
  uint32_t kept = 0;
  Vec3 scale(9, 9, 9);
  ASSERT_TRUE(cd::cleanPoints(1, p, 12, kept, out, 0.001f, scale));
  EXPECT_EQ(kept, 8u);
  EXPECT_EQ(scale, Vec3(1, 1, 1));
  const float x1 = 1 - 0.01f, x2 = 1 + 0.01f, y1 = 2 - 0.01f, y2 = 2 + 0.01f, z1 = 3 - 0.01f, z2 = 3 + 0.01f;
  const Vec3 expected[8] = {Vec3(x1, y1, z1), Vec3(x2, y1, z1), Vec3(x2, y2, z1), Vec3(x1, y2, z1),
                            Vec3(x1, y1, z2), Vec3(x2, y1, z2), Vec3(x2, y2, z2), Vec3(x1, y2, z2)};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;

  EXPECT_FALSE(cd::cleanPoints(0, p, 12, kept, out, 0.001f, scale));
}

TEST(HullBuilder, CleaningNormalisesToTheUnitBoxAndMergedCloudsBecomeABoxThere) {
  // Extent (4, 2, 8): every kept point comes back divided by it.
  const std::vector<Vec3> points = {Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 2, 0), Vec3(0, 0, 8), Vec3(4, 2, 8)};
  std::vector<Vec3> out(8);
  uint32_t kept = 0;
  Vec3 scale;
  ASSERT_TRUE(cd::cleanPoints(5, points[0].data(), 12, kept, out.data(), 0.001f, scale));
  EXPECT_EQ(scale, Vec3(4, 2, 8));
  ASSERT_EQ(kept, 5u);
  EXPECT_EQ(out[4], Vec3(1, 1, 1));
  EXPECT_EQ(out[3], Vec3(0, 0, 1));

  // Two clusters far apart: each collapses, two points remain, so a box replaces them
  // in unit-box units; the merged axis extents are all 1, so every half-size is 1.
  const std::vector<Vec3> clusters = {Vec3(0, 0, 0), Vec3(0.001f, 0.001f, 0.001f), Vec3(0.002f, 0, 0.001f),
                                      Vec3(10, 10, 10), Vec3(9.999f, 9.999f, 9.999f)};
  ASSERT_TRUE(cd::cleanPoints(5, clusters[0].data(), 12, kept, out.data(), 0.001f, scale));
  EXPECT_EQ(kept, 8u);
  EXPECT_EQ(scale, Vec3(10, 10, 10));
  const Vec3 lo = out[0], hi = out[6];
  EXPECT_NEAR(hi.x - lo.x, 2.0f, 1e-5f);
  EXPECT_NEAR(hi.z - lo.z, 2.0f, 1e-5f);
  EXPECT_NEAR(lo.y + hi.y, 1.0f, 1e-5f);  // centred on the kept points' centre
}

TEST(HullBuilder, ThreePointsSpanningEveryAxisFail) {
  cd::HullMesh mesh;
  mesh.vertexCount = 77;
  cd::HullRequest request;
  const float points[9] = {0, 0, 0, 1, 0.5f, 0.2f, 0.3f, 1, 0.7f};
  request.points = points;
  request.pointCount = 3;
  EXPECT_EQ(cd::HullBuilder().buildHull(request, mesh), cd::HULL_FAILED);
  EXPECT_EQ(mesh.vertexCount, 77u);
  EXPECT_EQ(mesh.vertices, nullptr);
  EXPECT_EQ(cd::hullTriangleTableCount(), 0);
}

TEST(HullBuilder, BadInputFailsAndLeavesTheMeshUntouched) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::vector<Vec3>> clouds;
  clouds.push_back({});
  for (float bad : {nan, inf, -inf}) {
    std::vector<Vec3> c = boxCorners(Vec3(0, 0, 0), Vec3(1, 1, 1));
    c[5].y = bad;
    clouds.push_back(c);
  }
  // A slanted line: cleaning keeps it, the hull finds no solid.
  std::vector<Vec3> line;
  for (int i = 0; i < 20; ++i) line.emplace_back(0.5f * i, 0.25f * i, 1.5f * i);
  clouds.push_back(line);
  // Beyond the range the builder serves, where its squared lengths overflow.
  for (float far : {2.0e9f, -1.0e18f, 3.0e38f}) {
    std::vector<Vec3> c = boxCorners(Vec3(0, 0, 0), Vec3(1, 1, 1));
    c[3].z = far;
    clouds.push_back(c);
  }
  for (size_t i = 0; i < clouds.size(); ++i) {
    for (uint32_t flags : {uint32_t(cd::TRIANGLE_OUTPUT), uint32_t(0), uint32_t(cd::USE_SKIN_WIDTH)}) {
      cd::HullRequest request;
      request.flags = flags;
      request.pointCount = static_cast<uint32_t>(clouds[i].size());
      request.points = clouds[i].empty() ? nullptr : clouds[i][0].data();
      cd::HullMesh mesh;
      mesh.isPolygons = false;
      mesh.faceCount = 5;
      EXPECT_EQ(cd::HullBuilder().buildHull(request, mesh), cd::HULL_FAILED) << i << " " << flags;
      EXPECT_FALSE(mesh.isPolygons);
      EXPECT_EQ(mesh.faceCount, 5u);
      EXPECT_EQ(mesh.indices, nullptr);
    }
  }
  EXPECT_EQ(cd::hullTriangleTableCount(), 0);
}

// Five points on the slanted plane z = 2y: rounding in the cleaning lets the searches
// find a tetrahedron, but it encloses no volume. Pushed out by a skin width, its planes
// still crop a thin solid.
TEST(HullBuilder, PointsOnASlantedPlaneGiveNoPlainHull) {
  const std::vector<Vec3> plane = {Vec3(1.5f, 0, 0), Vec3(0, 4, 8), Vec3(12, 5, 10), Vec3(15, 0, 0), Vec3(0, 0, 0)};
  EXPECT_EQ(build(plane).result, cd::HULL_FAILED);
  EXPECT_EQ(build(plane, 0).result, cd::HULL_FAILED);
  const Built slab = build(plane, cd::TRIANGLE_OUTPUT | cd::USE_SKIN_WIDTH, 4096, 0.01f);
  ASSERT_EQ(slab.result, cd::HULL_OK);
  EXPECT_TRUE(isClosed(slab.hull));
  EXPECT_GT(sixVolume(slab.hull), 0.0);
}

// A thin solid is a hull; one whose thickness is below what float coordinates of its
// size can resolve is not.
TEST(HullBuilder, ThinPlatesAreHullsButRoundingSliversAreNot) {
  const Built plate = build(boxCorners(Vec3(0, 0, 0), Vec3(100, 100, 0.001f)));
  ASSERT_EQ(plate.result, cd::HULL_OK);
  EXPECT_TRUE(isClosed(plate.hull));
  // Four points on the slanted plane z = x + y, one lifted by one float step: a
  // sliver 3e-8 of the diagonal thick, made of rounding.
  const std::vector<Vec3> sliver = {Vec3(0, 0, 0), Vec3(10, 0, 10), Vec3(0, 10, 10),
                                    Vec3(5, 5, std::nextafter(10.0f, 11.0f))};
  EXPECT_EQ(build(sliver).result, cd::HULL_FAILED);
}

TEST(HullBuilder, CoordinatesUpToTheRangeAreServed) {
  const std::vector<Vec3> points = boxCorners(Vec3(-1.0e9f, -1.0e9f, -1.0e9f), Vec3(1.0e9f, 1.0e9f, 1.0e9f));
  const Built plain = build(points);
  ASSERT_EQ(plain.result, cd::HULL_OK);
  EXPECT_EQ(plain.hull.vertices.size(), 8u);
  EXPECT_TRUE(isClosed(plain.hull));
}

// A skin width that turns the grown box inside out, or one so large that the box's
// arithmetic overflows, gives no hull rather than a broken one.
TEST(HullBuilder, SkinWidthsThatLeaveNoBoxFail) {
  const std::vector<Vec3> points = boxCorners(Vec3(0, 0, 0), Vec3(1, 2, 3));
  for (float skin : {-0.6f, -5.0f, 1.0e20f, 3.0e38f}) {
    SCOPED_TRACE(skin);
    EXPECT_EQ(build(points, cd::TRIANGLE_OUTPUT | cd::USE_SKIN_WIDTH, 4096, skin).result, cd::HULL_FAILED);
  }
  // A small negative width still leaves a solid: the hull shrinks.
  const Built shrunk = build(points, cd::TRIANGLE_OUTPUT | cd::USE_SKIN_WIDTH, 4096, -0.1f);
  ASSERT_EQ(shrunk.result, cd::HULL_OK);
  EXPECT_TRUE(isClosed(shrunk.hull));
  EXPECT_GT(sixVolume(shrunk.hull), 0.0);
  EXPECT_EQ(cd::hullTriangleTableCount(), 0);
}

TEST(HullBuilder, NearDuplicatesCollapseToTheOneFartherFromTheCentre) {
  // A box of side 10 without its top corner, and two points near where it would be:
  // within 0.001 of the extent (0.01) on every axis of each other.
  std::vector<Vec3> base = boxCorners(Vec3(0, 0, 0), Vec3(10, 10, 10));
  base.pop_back();
  const Vec3 inner(9.99f, 9.99f, 9.99f), outer(9.995f, 9.995f, 9.995f);
  for (bool outerFirst : {false, true}) {
    std::vector<Vec3> points = base;
    points.push_back(outerFirst ? outer : inner);
    points.push_back(outerFirst ? inner : outer);
    const Built b = build(points);
    ASSERT_EQ(b.result, cd::HULL_OK);
    EXPECT_EQ(b.hull.vertices.size(), 8u);
    int nearOuter = 0;
    for (const Vec3& v : b.hull.vertices) {
      EXPECT_GT(cd::length(v - inner), 0.004f);
      if (cd::length(v - outer) < 1e-5f) ++nearOuter;
    }
    EXPECT_EQ(nearOuter, 1) << outerFirst;
  }
  // Equally far from the centre: the first one stays.
  const Vec3 first(9.995f, 9.99f, 9.995f), second(9.99f, 9.995f, 9.995f);
  std::vector<Vec3> points = base;
  points.push_back(first);
  points.push_back(second);
  const Built b = build(points);
  ASSERT_EQ(b.result, cd::HULL_OK);
  EXPECT_EQ(b.hull.vertices.size(), 8u);
  int nearFirst = 0;
  for (const Vec3& v : b.hull.vertices) {
    if (cd::length(v - first) < 1e-5f) ++nearFirst;
    EXPECT_GT(cd::length(v - second), 0.004f);
  }
  EXPECT_EQ(nearFirst, 1);
}

TEST(HullBuilder, VertexLimitOnADenseSphere) {
  const std::vector<Vec3> points = sphere(800, 11);
  const Built eight = build(points, cd::TRIANGLE_OUTPUT, 8);
  ASSERT_EQ(eight.result, cd::HULL_OK);
  EXPECT_LE(eight.hull.vertices.size(), 8u);
  EXPECT_TRUE(isClosed(eight.hull));
  const Built four = build(points, cd::TRIANGLE_OUTPUT, 4);
  ASSERT_EQ(four.result, cd::HULL_OK);
  EXPECT_EQ(four.hull.vertices.size(), 4u);
  EXPECT_EQ(four.hull.triangleCount(), 4);
  EXPECT_GT(sixVolume(four.hull), 0.0);
}

// Limits beyond the int range mean no limit, as 0 does; they used to wrap to a negative
// budget and give the bare tetrahedron.
TEST(HullBuilder, VertexLimitsBeyondTheIntRangeLimitNothing) {
  const std::vector<Vec3> points = sphere(400, 5);
  const Built unlimited = build(points, cd::TRIANGLE_OUTPUT, 0);
  ASSERT_EQ(unlimited.result, cd::HULL_OK);
  ASSERT_GT(unlimited.hull.vertices.size(), 100u);
  for (uint32_t limit : {0x7fffffffu, 0x80000000u, 0x80000004u, 0xffffffffu}) {
    SCOPED_TRACE(limit);
    const Built huge = build(points, cd::TRIANGLE_OUTPUT, limit);
    ASSERT_EQ(huge.result, cd::HULL_OK);
    EXPECT_EQ(huge.hull.vertices.size(), unlimited.hull.vertices.size());
    EXPECT_EQ(huge.hull.indices, unlimited.hull.indices);
  }
}

// The points used by a sample hull: a cube of side 2 with interior points and one
// corner cut off, so that not every input point is a corner.
std::vector<Vec3> sampleCloud() {
  Cloud cloud(3);
  std::vector<Vec3> points;
  for (int i = 0; i < 60; ++i) points.push_back(cloud.inCube() * 0.9f);
  for (const Vec3& c : boxCorners(Vec3(-1, -1, -1), Vec3(1, 1, 1)))
    if (!(c.x > 0 && c.y > 0 && c.z > 0)) points.push_back(c);
  points.emplace_back(1, 1, 0.5f);
  points.emplace_back(1, 0.5f, 1);
  points.emplace_back(0.5f, 1, 1);
  return points;
}

TEST(HullBuilder, ReversedWindingReversesEveryTriplet) {
  const std::vector<Vec3> points = sampleCloud();
  const Built plain = build(points, cd::TRIANGLE_OUTPUT);
  const Built reversed = build(points, cd::TRIANGLE_OUTPUT | cd::REVERSE_WINDING);
  ASSERT_EQ(plain.result, cd::HULL_OK);
  ASSERT_EQ(reversed.result, cd::HULL_OK);
  ASSERT_EQ(plain.hull.indices.size(), reversed.hull.indices.size());
  EXPECT_EQ(vertexSet(plain.hull), vertexSet(reversed.hull));
  ASSERT_EQ(plain.hull.vertices.size(), reversed.hull.vertices.size());
  for (size_t i = 0; i < plain.hull.vertices.size(); ++i) EXPECT_EQ(plain.hull.vertices[i], reversed.hull.vertices[i]);
  for (size_t i = 0; i < plain.hull.indices.size(); i += 3) {
    EXPECT_EQ(reversed.hull.indices[i], plain.hull.indices[i + 2]);
    EXPECT_EQ(reversed.hull.indices[i + 1], plain.hull.indices[i + 1]);
    EXPECT_EQ(reversed.hull.indices[i + 2], plain.hull.indices[i]);
  }
  EXPECT_LT(sixVolume(reversed.hull), 0.0);
}

TEST(HullBuilder, PolygonLayoutCountsEveryFace) {
  const std::vector<Vec3> points = sampleCloud();
  for (uint32_t reverse : {uint32_t(0), uint32_t(cd::REVERSE_WINDING)}) {
    const Built triangles = build(points, cd::TRIANGLE_OUTPUT | reverse);
    cd::HullRequest request;
    request.flags = reverse;
    request.pointCount = static_cast<uint32_t>(points.size());
    request.points = points[0].data();
    cd::HullBuilder builder;
    cd::HullMesh mesh;
    ASSERT_EQ(builder.buildHull(request, mesh), cd::HULL_OK);
    EXPECT_TRUE(mesh.isPolygons);
    EXPECT_EQ(mesh.faceCount, static_cast<uint32_t>(triangles.hull.triangleCount()));
    ASSERT_EQ(mesh.indexCount, 4 * mesh.faceCount);
    for (uint32_t f = 0; f < mesh.faceCount; ++f) {
      EXPECT_EQ(mesh.indices[4 * f], 3u);
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(static_cast<int>(mesh.indices[4 * f + 1 + k]), triangles.hull.indices[3 * f + k]);
    }
    EXPECT_EQ(mesh.vertexCount, triangles.hull.vertices.size());
    EXPECT_EQ(0, std::memcmp(mesh.vertices, triangles.hull.vertices.data(), sizeof(float) * 3 * mesh.vertexCount));
    builder.releaseHull(mesh);
    EXPECT_EQ(mesh.vertices, nullptr);
    EXPECT_EQ(mesh.indices, nullptr);
    EXPECT_EQ(mesh.faceCount, static_cast<uint32_t>(triangles.hull.triangleCount()));  // counts stay
    EXPECT_EQ(builder.releaseHull(mesh), cd::HULL_OK);  // twice is harmless
  }
}

TEST(HullBuilder, AStrideAboveTwelveSkipsTheBytesAfterEachPoint) {
  const std::vector<Vec3> points = sampleCloud();
  // Five floats a point; the two after x, y, z are NaN and must never be read.
  std::vector<float> padded;
  for (const Vec3& p : points)
    padded.insert(padded.end(), {p.x, p.y, p.z, std::numeric_limits<float>::quiet_NaN(), -1e30f});
  cd::HullRequest request;
  request.flags = cd::TRIANGLE_OUTPUT;
  request.pointCount = static_cast<uint32_t>(points.size());
  request.points = padded.data();
  request.pointStride = 20;
  cd::HullBuilder builder;
  cd::HullMesh mesh;
  ASSERT_EQ(builder.buildHull(request, mesh), cd::HULL_OK);
  const Hull strided = fromMesh(mesh);
  builder.releaseHull(mesh);
  const Built packed = build(points);
  ASSERT_EQ(packed.result, cd::HULL_OK);
  EXPECT_EQ(strided.indices, packed.hull.indices);
  ASSERT_EQ(strided.vertices.size(), packed.hull.vertices.size());
  for (size_t i = 0; i < strided.vertices.size(); ++i) EXPECT_EQ(strided.vertices[i], packed.hull.vertices[i]);
}

TEST(HullBuilder, SkinWidthWithoutItsFlagOrOfZeroGivesThePlainHull) {
  const std::vector<Vec3> points = sampleCloud();
  const Built plain = build(points, cd::TRIANGLE_OUTPUT, 4096, 0.01f);
  ASSERT_EQ(plain.result, cd::HULL_OK);
  const Built cases[] = {build(points, cd::TRIANGLE_OUTPUT, 4096, 0.5f),
                         build(points, cd::TRIANGLE_OUTPUT | cd::USE_SKIN_WIDTH, 4096, 0.0f)};
  for (const Built& b : cases) {
    ASSERT_EQ(b.result, cd::HULL_OK);
    EXPECT_EQ(b.hull.indices, plain.hull.indices);
    ASSERT_EQ(b.hull.vertices.size(), plain.hull.vertices.size());
    for (size_t i = 0; i < b.hull.vertices.size(); ++i) EXPECT_EQ(b.hull.vertices[i], plain.hull.vertices[i]);
  }
}

TEST(HullBuilder, OutputHoldsOnlyUsedPointsInOrderOfFirstUse) {
  const std::vector<Vec3> points = sampleCloud();
  const Built b = build(points);
  ASSERT_EQ(b.result, cd::HULL_OK);
  EXPECT_LT(b.hull.vertices.size(), points.size());  // the interior points are gone
  int next = 0;
  for (int v : b.hull.indices) {
    ASSERT_LE(v, next);
    if (v == next) ++next;
  }
  EXPECT_EQ(next, static_cast<int>(b.hull.vertices.size()));
  // Every output point is one of the input points (up to the unit-box round trip).
  for (const Vec3& v : b.hull.vertices) {
    float nearest = 1e30f;
    for (const Vec3& p : points) nearest = std::min(nearest, cd::length(v - p));
    EXPECT_LT(nearest, 1e-6f);
  }
  // The cut corner is replaced by its three neighbours.
  EXPECT_EQ(b.hull.vertices.size(), 10u);
}

TEST(HullBuilder, CompactionRenumbersInOrderOfFirstUse) {
  const Vec3 points[5] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0), Vec3(4, 0, 0)};
  int indices[6] = {3, 1, 4, 1, 3, 4};
  Vec3 out[5];
  EXPECT_EQ(cd::compactVertices(points, 5, out, indices, 6), 3);
  const int expected[6] = {0, 1, 2, 1, 0, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(indices[i], expected[i]);
  EXPECT_EQ(out[0], points[3]);
  EXPECT_EQ(out[1], points[1]);
  EXPECT_EQ(out[2], points[4]);
}

// ---------------------------------------------------------------------------------
// Properties over point clouds
// ---------------------------------------------------------------------------------

struct CloudCase {
  const char* name;
  std::vector<Vec3> points;
  // Random points filling a solid: near its corners many points almost tie, and the
  // stability probes may reject a point that lies slightly outside the final hull.
  bool filled = false;
};

std::vector<CloudCase> propertyClouds() {
  std::vector<CloudCase> cases;
  {
    Cloud c(101);
    std::vector<Vec3> p;
    for (int i = 0; i < 700; ++i) p.push_back(c.inCube());
    cases.push_back({"cube volume", p, true});
  }
  cases.push_back({"sphere surface", sphere(900, 202)});
  {
    Cloud c(303);
    std::vector<Vec3> p;
    for (int i = 0; i < 600; ++i) {
      const Vec3 s = c.onSphere();
      p.emplace_back(s.x * 20.0f + 5.0f, s.y * 3.0f - 2.0f, s.z * 0.5f + 100.0f);
    }
    cases.push_back({"flattened ellipsoid off the origin", p});
  }
  {
    // A lattice: many exact ties along the axis directions.
    std::vector<Vec3> p;
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j)
        for (int k = 0; k < 9; ++k) p.emplace_back(0.5f * i, 0.25f * j, 1.0f * k);
    cases.push_back({"lattice", p});
  }
  {
    // A cylinder: rings of points, flat caps.
    Cloud c(404);
    std::vector<Vec3> p;
    for (int i = 0; i < 500; ++i) {
      Vec3 s = c.onSphere();
      const float r = std::sqrt(s.x * s.x + s.y * s.y);
      if (r < 1e-3f) continue;
      p.emplace_back(s.x / r, s.y / r, c.symmetric() * 2.0f);
    }
    cases.push_back({"cylinder", p});
  }
  {
    // Clusters of near-duplicates around a few centres.
    Cloud c(505);
    std::vector<Vec3> p;
    std::vector<Vec3> centres;
    for (int i = 0; i < 12; ++i) centres.push_back(c.inCube() * 5.0f);
    for (int i = 0; i < 480; ++i) p.push_back(centres[static_cast<size_t>(i % 12)] + c.inCube() * 0.002f);
    cases.push_back({"clusters", p});
  }
  {
    // Almost flat: a thin slab with two points sticking out.
    Cloud c(606);
    std::vector<Vec3> p;
    for (int i = 0; i < 400; ++i) {
      const Vec3 q = c.inCube();
      p.emplace_back(q.x, q.y, q.z * 1e-3f);
    }
    p.emplace_back(0.1f, 0.2f, 0.5f);
    p.emplace_back(-0.3f, 0.1f, -0.4f);
    cases.push_back({"slab with two tips", p});
  }
  {
    Cloud c(707);
    std::vector<Vec3> p;
    for (int i = 0; i < 2000; ++i) p.push_back(c.inCube() * 1000.0f);
    cases.push_back({"large cube volume", p, true});
  }
  return cases;
}

class HullProperties : public testing::TestWithParam<uint32_t> {};

TEST_P(HullProperties, ClosedOutwardWithinTheLimitAndRepeatable) {
  const uint32_t maxVertices = GetParam();
  for (const CloudCase& c : propertyClouds()) {
    SCOPED_TRACE(c.name);
    const Built first = build(c.points, cd::TRIANGLE_OUTPUT, maxVertices);
    ASSERT_EQ(first.result, cd::HULL_OK);
    EXPECT_EQ(cd::hullTriangleTableCount(), 0);
    const Hull& h = first.hull;
    EXPECT_TRUE(isClosed(h));
    EXPECT_GT(sixVolume(h), 0.0);
    if (maxVertices >= 4) {
      EXPECT_LE(h.vertices.size(), maxVertices);
    }
    EXPECT_EQ(static_cast<int>(h.vertices.size()), static_cast<int>(usedCorners(h).size()));
    // Euler: a closed triangulated sphere has 2V - 4 faces.
    EXPECT_EQ(h.triangleCount(), 2 * static_cast<int>(h.vertices.size()) - 4);

    const float tolerance = builderTolerance(c.points);
    // The corners lie under every face: the faces point outwards and the hull is convex.
    EXPECT_LE(worstHeightAbove(h, h.vertices), tolerance);
    // Without a binding limit every input point lies under every face too; a rejected
    // point lies less than the probes' tilt (0.025) times the cloud's size outside.
    if (maxVertices == 0 || h.vertices.size() < maxVertices) {
      EXPECT_LE(worstHeightAbove(h, c.points), c.filled ? 25.0f * tolerance : tolerance);
    }

    const Built second = build(c.points, cd::TRIANGLE_OUTPUT, maxVertices);
    ASSERT_EQ(second.result, cd::HULL_OK);
    EXPECT_EQ(second.hull.indices, h.indices);
    ASSERT_EQ(second.hull.vertices.size(), h.vertices.size());
    EXPECT_EQ(0, std::memcmp(second.hull.vertices.data(), h.vertices.data(), sizeof(Vec3) * h.vertices.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(MaxVertices, HullProperties, testing::Values(0u, 8u, 32u, 256u));

}  // namespace
