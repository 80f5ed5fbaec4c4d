/*
 * Pins down the results of the vector and plane helpers, including their fallbacks for input
 * without a direction. Many checks use exact equality, so a change in the order of float
 * operations can break them. A plane holds the points where dot(normal, p) + offset is zero, and
 * PlaneTest sorts points around it by a global tolerance that the fixture sets and restores.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "hullmath.h"

namespace {

using cd::Vec3;

// ---------------------------------------------------------------------------------
// Vector math
// ---------------------------------------------------------------------------------

TEST(VectorMath, NormalizedScalesToUnitLength) {
  // The length is 5, so the parts are 3/5 and 4/5. Neither is exact in binary, hence the looser
  // comparison for them.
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
  // The plane x = 1 has offset -1, because 1 * 1 - 1 = 0.
  const cd::Plane px(Vec3(1, 0, 0), -1), py(Vec3(0, 1, 0), -2), pz(Vec3(0, 0, 1), -3);
  EXPECT_EQ(cd::threePlanePoint(px, py, pz), Vec3(1, 2, 3));
}

TEST(VectorMath, TriangleNormalFollowsTheRightHandRuleAndDegenerateGivesX) {
  EXPECT_EQ(cd::triangleNormal(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)), Vec3(0, 0, 1));
  EXPECT_EQ(cd::triangleNormal(Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0)), Vec3(0, 0, -1));
  // Parallel edges, and below a repeated corner, give a zero cross product, so the x axis stands
  // in for the normal.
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
    // For (1, 0, 0) the cross product with y is (0, 0, 1). For the y axis itself that product is
    // zero, so another axis has to supply the result.
    const Vec3 p = cd::perpendicular(c.d);
    EXPECT_EQ(p, c.expected) << c.d.x << " " << c.d.y << " " << c.d.z;
    EXPECT_EQ(cd::dot(p, c.d), 0.0f);
  }
}

// Fixes the global tolerance at 0.001 for each test and puts the previous value back, so other
// tests are unaffected.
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
  // The very next float above the tolerance, which tests the edge of the band to the last bit.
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
  // Direct division gives the float one step lower, about 1.66666663, so this fails if the
  // operator divides each component instead.
  EXPECT_NE(q.x, 5.0f / 3.0f);
}

}  // namespace
