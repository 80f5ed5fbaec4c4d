#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "cd_hull.h"
#include "hull_test_support.h"

namespace {

using namespace hulltest;

// ---------------------------------------------------------------------------------
// Point cleaning: near-duplicates merged, degenerate clouds replaced by a box
// ---------------------------------------------------------------------------------

TEST(PointCleaning, DegenerateCloudsBecomeBoxes) {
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

TEST(PointCleaning, CleaningWritesTheBoxCornersInTheirFixedOrder) {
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

TEST(PointCleaning, CleaningNormalisesToTheUnitBoxAndMergedCloudsBecomeABoxThere) {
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

TEST(PointCleaning, NearDuplicatesCollapseToTheOneFartherFromTheCentre) {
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

}  // namespace
