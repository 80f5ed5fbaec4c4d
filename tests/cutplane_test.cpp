#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cutplane.h"
#include "rotation_support.h"

namespace {

using cd::BoxFrame;
using cdtest::cuboidCorners;
using cdtest::Rotation;
using cd::Plane;
using cd::Vec3;

double distance(const Plane& plane, const Vec3& p) {
  return double(plane.normal.x) * p.x + double(plane.normal.y) * p.y + double(plane.normal.z) * p.z +
         plane.offset;
}

double normalLength(const Plane& plane) { return cd::length(plane.normal); }

// ---------------------------------------------------------------------------------

TEST(PlaneThroughPoints, NormalPointsToWhereTheCornersRunClockwise) {
  // Counter-clockwise seen from +z, so the normal is -z.
  const Plane p = cd::planeThroughPoints(Vec3(0, 0, 5), Vec3(1, 0, 5), Vec3(0, 1, 5));
  EXPECT_EQ(p.normal, Vec3(0, 0, -1));
  EXPECT_EQ(p.offset, 5.0f);
  const Plane q = cd::planeThroughPoints(Vec3(0, 0, 5), Vec3(0, 1, 5), Vec3(1, 0, 5));
  EXPECT_EQ(q.normal, Vec3(0, 0, 1));
  EXPECT_EQ(q.offset, -5.0f);
}

TEST(PlaneThroughPoints, ScalesByTheRoundedReciprocal) {
  // (P1 - P2) x (P0 - P1) = (0, 6, -1), of length sqrt(37). Multiplying by the rounded
  // reciprocal and dividing by the length differ in the last bit of y.
  const Plane p = cd::planeThroughPoints(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 6));
  const float l = std::sqrt(37.0f);
  const float scale = 1.0f / l;
  ASSERT_NE(6.0f * scale, 6.0f / l);
  EXPECT_EQ(p.normal.x, 0.0f);
  EXPECT_EQ(p.normal.y, 6.0f * scale);
  EXPECT_EQ(p.normal.z, -1.0f * scale);
  EXPECT_EQ(p.offset, 0.0f);
}

TEST(PlaneThroughPoints, TinyOrNoAreaGivesTheZeroPlane) {
  struct Case {
    const char* name;
    Vec3 p0, p1, p2;
    bool degenerate;
  };
  // The cross product's length is twice the area: 9e-7 is below the 1e-6 threshold.
  const Case cases[] = {
      {"one point", Vec3(1, 2, 3), Vec3(1, 2, 3), Vec3(1, 2, 3), true},
      {"collinear", Vec3(0, 0, 1), Vec3(1, 1, 1), Vec3(3, 3, 1), true},
      {"sliver below threshold", Vec3(0, 0, 1), Vec3(0.001f, 0, 1), Vec3(0, 0.0009f, 1), true},
      {"sliver above threshold", Vec3(0, 0, 1), Vec3(0.001f, 0, 1), Vec3(0, 0.0011f, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Plane p = cd::planeThroughPoints(c.p0, c.p1, c.p2);
    if (c.degenerate) {
      EXPECT_EQ(p.normal, Vec3(0, 0, 0));
      EXPECT_EQ(p.offset, 0.0f);
    } else {
      EXPECT_NEAR(p.normal.z, -1.0f, 1e-6);
      EXPECT_NEAR(p.offset, 1.0f, 1e-6);
    }
  }
}

// ---------------------------------------------------------------------------------

// A frame whose local axes are world y, z and x, centred on (1, 2, 3): every
// expected plane is exact.
class SplitPlaneOfBox : public testing::Test {
 protected:
  SplitPlaneOfBox() {
    frame.setRow(0, Vec3(0, 1, 0));
    frame.setRow(1, Vec3(0, 0, 1));
    frame.setRow(2, Vec3(1, 0, 0));
    frame.setRow(3, Vec3(1, 2, 3));
  }
  BoxFrame frame;
};

TEST_F(SplitPlaneOfBox, CutsAcrossTheLongestSideWithTheSignOfTheCornerRule) {
  struct Case {
    const char* name;
    float sides[3];
    int axis;    // row that the normal follows
    float sign;  // +1 or -1
  };
  // With P1 at the section's low corner and P2 moved along the longer remaining
  // side, the normal is -row0 / +row1 / -row2 when that side is the first remaining
  // one, and the other sign otherwise.
  const Case cases[] = {
      {"x, then y", {4, 2, 1}, 0, -1},
      {"x, then z", {4, 1, 2}, 0, +1},
      {"y, then x", {2, 4, 1}, 1, +1},
      {"y, then z", {1, 4, 2}, 1, -1},
      {"z, then x", {2, 1, 4}, 2, -1},
      {"z, then y", {1, 2, 4}, 2, +1},
      {"x, remaining tie moves along z", {4, 1, 1}, 0, +1},
      {"y, remaining tie moves along z", {1, 4, 1}, 1, -1},
      {"z, remaining tie moves along y", {1, 1, 4}, 2, +1},
      {"cube: x", {2, 2, 2}, 0, +1},
      {"sx = sy > sz: x", {2, 2, 1}, 0, -1},
      {"sy = sz > sx: y", {1, 2, 2}, 1, -1},
      {"sx = sz > sy: x", {2, 1, 2}, 0, +1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Plane p = cd::splitPlaneOfBox(c.sides, frame);
    const Vec3 expected = frame.row(c.axis) * c.sign;
    EXPECT_FLOAT_EQ(p.normal.x, expected.x);
    EXPECT_FLOAT_EQ(p.normal.y, expected.y);
    EXPECT_FLOAT_EQ(p.normal.z, expected.z);
    // Through the centre (1, 2, 3).
    EXPECT_FLOAT_EQ(p.offset, -cd::dot(expected, Vec3(1, 2, 3)));
  }
}

TEST_F(SplitPlaneOfBox, BoxesWhoseMiddleSectionHasNoAreaGiveTheZeroPlane) {
  // The centre and the two section corners are collinear as soon as one of the two
  // remaining sides is 0, which includes an exactly flat box.
  const float cases[][3] = {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {0, 0, 5}, {4, 2, 0}, {0, 4, 2}};
  for (const auto& sides : cases) {
    SCOPED_TRACE(testing::Message() << sides[0] << " " << sides[1] << " " << sides[2]);
    const Plane p = cd::splitPlaneOfBox(sides, frame);
    EXPECT_EQ(p.normal, Vec3(0, 0, 0));
    EXPECT_EQ(p.offset, 0.0f);
  }
}

// ---------------------------------------------------------------------------------

// The box search brings each axis to within about half a degree (0.0087 radians) of
// the piece's own axes when it converges.
const double ALIGNED = std::cos(0.0087);

TEST(ChooseSplitPlane, LongRodIsCutAcrossItsMiddle) {
  const double half[3] = {5, 0.1, 0.1};
  const double centre[3] = {-3, 2, 7};
  const Rotation rot(20, -35, 50);
  const std::vector<float> points = cuboidCorners(half, rot, centre);
  Plane plane;
  cd::chooseSplitPlane(8, points.data(), plane);

  EXPECT_NEAR(normalLength(plane), 1.0, 1e-6);
  EXPECT_GT(std::fabs(cd::dot(plane.normal, rot.axis(0))), ALIGNED);
  EXPECT_NEAR(distance(plane, Vec3(-3, 2, 7)), 0.0, 1e-4);
  // The corners of each end (odd ones at +5 along the rod) lie on one side, half the
  // length away.
  const double side = distance(plane, Vec3(&points[3])) > 0 ? 1.0 : -1.0;
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(side * distance(plane, Vec3(&points[3 * i])), (i & 1) ? 5.0 : -5.0, 0.01) << i;
}

TEST(ChooseSplitPlane, ThinPlateIsCutAcrossItsLongestSide) {
  const double half[3] = {1, 3, 0.01};
  const double centre[3] = {4, -1, 0.5};
  const Rotation rot(20, -35, 50);
  const std::vector<float> points = cuboidCorners(half, rot, centre);
  Plane plane;
  cd::chooseSplitPlane(8, points.data(), plane);

  EXPECT_NEAR(normalLength(plane), 1.0, 1e-6);
  EXPECT_GT(std::fabs(cd::dot(plane.normal, rot.axis(1))), ALIGNED);
  EXPECT_NEAR(distance(plane, Vec3(4, -1, 0.5f)), 0.0, 1e-4);
}

TEST(ChooseSplitPlane, PointsAtOnePlaceGiveTheZeroPlane) {
  const std::vector<float> points = {1, 2, 3, 1, 2, 3, 1, 2, 3};
  Plane plane(Vec3(9, 9, 9), 9);
  cd::chooseSplitPlane(3, points.data(), plane);
  EXPECT_EQ(plane.normal, Vec3(0, 0, 0));
  EXPECT_EQ(plane.offset, 0.0f);
}

TEST(ChooseSplitPlane, PieceBeyondTheBoxVolumeRangeIsCutByItsAxisAlignedBox) {
  // 3000 x 2000 x 1000: no box is below 1e9, so the axis-aligned box is cut across x;
  // sy > sz gives the normal -x.
  const double half[3] = {1500, 1000, 500};
  const double centre[3] = {10, 20, 30};
  const std::vector<float> points = cuboidCorners(half, Rotation(0, 0, 0), centre);
  Plane plane;
  cd::chooseSplitPlane(8, points.data(), plane);
  EXPECT_EQ(plane.normal, Vec3(-1, 0, 0));
  EXPECT_EQ(plane.offset, 10.0f);
}

}  // namespace
