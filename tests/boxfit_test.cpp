#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "boxfit.h"
#include "rotation_support.h"

namespace {

using cd::BoxFrame;
using cdtest::cuboidCorners;
using cdtest::Rotation;
using cd::Vec3;

uint32_t pointCount(const std::vector<float>& points) { return static_cast<uint32_t>(points.size() / 3); }

// ---------------------------------------------------------------------------------

TEST(MeasureBounds, OnePointIsBothCornersWithZeroDiagonal) {
  const float p[3] = {1.5f, -2.0f, 7.0f};
  Vec3 lo, hi;
  EXPECT_EQ(cd::measureBounds(1, p, 12, lo, hi), 0.0f);
  EXPECT_EQ(lo, Vec3(1.5f, -2.0f, 7.0f));
  EXPECT_EQ(hi, Vec3(1.5f, -2.0f, 7.0f));
}

TEST(MeasureBounds, ReadsPointsAtTheStrideAndReturnsTheDiagonal) {
  // 16 bytes a point; the fourth float of each must be skipped.
  const float p[] = {2, 6, 15, -100, 1, 3, 9, 100, 4, 2, 3, -100, 3, 5, 10, 100};
  Vec3 lo, hi;
  // Extents (3, 4, 12): the diagonal is 13.
  EXPECT_FLOAT_EQ(cd::measureBounds(4, p, 16, lo, hi), 13.0f);
  EXPECT_EQ(lo, Vec3(1, 2, 3));
  EXPECT_EQ(hi, Vec3(4, 6, 15));
}

TEST(BoundsOverlap, TouchingCountsApartDoesNot) {
  const Vec3 minA(0, 0, 0), maxA(1, 1, 1);
  struct Case {
    const char* name;
    Vec3 minB, maxB;
    bool overlap;
  };
  const Case cases[] = {
      {"inside", Vec3(0.25f, 0.25f, 0.25f), Vec3(0.5f, 0.5f, 0.5f), true},
      {"around", Vec3(-1, -1, -1), Vec3(2, 2, 2), true},
      {"crossing", Vec3(0.5f, -1, 0.5f), Vec3(3, 0.5f, 3), true},
      {"face at x max", Vec3(1, 0, 0), Vec3(2, 1, 1), true},
      {"face at x min", Vec3(-1, 0, 0), Vec3(0, 1, 1), true},
      {"face at y max", Vec3(0, 1, 0), Vec3(1, 2, 1), true},
      {"face at y min", Vec3(0, -1, 0), Vec3(1, 0, 1), true},
      {"face at z max", Vec3(0, 0, 1), Vec3(1, 1, 2), true},
      {"face at z min", Vec3(0, 0, -1), Vec3(1, 1, 0), true},
      {"edge", Vec3(1, 1, 0), Vec3(2, 2, 1), true},
      {"corner", Vec3(-1, -1, -1), Vec3(0, 0, 0), true},
      {"gap above x", Vec3(1.001f, 0, 0), Vec3(2, 1, 1), false},
      {"gap below x", Vec3(-1, 0, 0), Vec3(-0.001f, 1, 1), false},
      {"gap above y", Vec3(0, 1.001f, 0), Vec3(1, 2, 1), false},
      {"gap below y", Vec3(0, -1, 0), Vec3(1, -0.001f, 1), false},
      {"gap above z", Vec3(0, 0, 1.001f), Vec3(1, 1, 2), false},
      {"gap below z", Vec3(0, 0, -1), Vec3(1, 1, -0.001f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cd::boundsOverlap(minA, maxA, c.minB, c.maxB), c.overlap);
    EXPECT_EQ(cd::boundsOverlap(c.minB, c.maxB, minA, maxA), c.overlap);
  }
}

// ---------------------------------------------------------------------------------

class FitBoxInFrame : public testing::Test {
 protected:
  // World bounds (1, 2, 3) to (4, 6, 5): centre (2.5, 4, 4).
  const float points[9] = {1, 2, 3, 4, 3, 3.5f, 2, 6, 5};
};

TEST_F(FitBoxInFrame, MovesTheProvisionalCentreToTheBoxCentre) {
  BoxFrame frame;
  frame.setRow(3, Vec3(-3, 7, 0.5f));
  float sides[3];
  cd::fitBoxInFrame(3, points, 12, sides, frame);
  EXPECT_FLOAT_EQ(sides[0], 3.0f);
  EXPECT_FLOAT_EQ(sides[1], 4.0f);
  EXPECT_FLOAT_EQ(sides[2], 2.0f);
  EXPECT_EQ(frame.row(3), Vec3(2.5f, 4, 4));
  EXPECT_EQ(frame.row(0), Vec3(1, 0, 0));
}

TEST_F(FitBoxInFrame, MeasuresAlongTheFrameAxes) {
  // Local x is world y, local y is world -x.
  BoxFrame frame;
  frame.setRow(0, Vec3(0, 1, 0));
  frame.setRow(1, Vec3(-1, 0, 0));
  frame.setRow(3, Vec3(1, 1, 1));
  float sides[3];
  cd::fitBoxInFrame(3, points, 12, sides, frame);
  EXPECT_FLOAT_EQ(sides[0], 4.0f);
  EXPECT_FLOAT_EQ(sides[1], 3.0f);
  EXPECT_FLOAT_EQ(sides[2], 2.0f);
  EXPECT_EQ(frame.row(3), Vec3(2.5f, 4, 4));
  EXPECT_EQ(frame.row(0), Vec3(0, 1, 0));
  EXPECT_EQ(frame.row(1), Vec3(-1, 0, 0));
  EXPECT_EQ(frame.m[15], 1.0f);
}

// ---------------------------------------------------------------------------------

// The search refines each angle down to steps of 1.40625 / 7 degrees, about 0.2, unless
// a sweep improves nothing and ends it early. Allow a box axis 0.5 degree (0.0087
// radians) off the cuboid's; a side then grows by at most that times the sum of the
// other two sides.
constexpr double TURN = 0.0087;

TEST(FitOrientedBox, AxisAlignedCuboid) {
  const double half[3] = {2, 1, 0.5};
  const double centre[3] = {10, -5, 3};
  const std::vector<float> points = cuboidCorners(half, Rotation(0, 0, 0), centre);
  float sides[3];
  BoxFrame frame;
  cd::fitOrientedBox(pointCount(points), points.data(), 12, sides, frame);
  for (int a = 0; a < 3; ++a) {
    SCOPED_TRACE(a);
    EXPECT_NEAR(sides[a], 2 * half[a], 1e-5);
    EXPECT_NEAR(frame.m[12 + a], centre[a], 1e-5);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(frame.m[4 * a + c], a == c ? 1.0 : 0.0, 1e-6);
  }
}

TEST(FitOrientedBox, RotatedCuboidFindsTheLeastBoxWithinTheAngularResolution) {
  const double half[3] = {2, 1, 0.5};
  const double centre[3] = {1.5, -2, 4};
  const Rotation rot(20, -35, 50);
  const std::vector<float> points = cuboidCorners(half, rot, centre);
  float sides[3];
  BoxFrame frame;
  cd::fitOrientedBox(pointCount(points), points.data(), 12, sides, frame);

  // The rows may come in any order and sign: match each to the cuboid axis it follows.
  const double total = 2 * (half[0] + half[1] + half[2]);
  bool matched[3] = {false, false, false};
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    int best = 0;
    for (int c = 1; c < 3; ++c)
      if (std::fabs(rot.alignment(frame, r, c)) > std::fabs(rot.alignment(frame, r, best))) best = c;
    EXPECT_FALSE(matched[best]);
    matched[best] = true;
    EXPECT_GT(std::fabs(rot.alignment(frame, r, best)), std::cos(TURN));
    EXPECT_GE(sides[r], 2 * half[best] - 1e-5);
    EXPECT_LE(sides[r], 2 * half[best] + TURN * (total - 2 * half[best]));
    EXPECT_NEAR(frame.m[12 + r], centre[r], 1e-4);
  }

  // No box holds the cuboid in less than its own volume of 8.
  double largest = 1;
  for (int c = 0; c < 3; ++c) largest *= 2 * half[c] + TURN * (total - 2 * half[c]);
  const double volume = double(sides[0]) * sides[1] * sides[2];
  EXPECT_GE(volume, 8.0 * (1 - 1e-5));
  EXPECT_LE(volume, largest);
}

TEST(FitOrientedBox, FrameCentreIsTheCentreOfTheReturnedBox) {
  // Seven corners of a turned cuboid: the box around them is still (nearly) the cuboid,
  // but their axis-aligned bounds are lopsided, so the provisional centre is off.
  const double half[3] = {2, 1, 0.5};
  const double centre[3] = {1.5, -2, 4};
  std::vector<float> points = cuboidCorners(half, Rotation(20, -35, 50), centre);
  points.erase(points.begin(), points.begin() + 3);

  Vec3 lo, hi;
  cd::measureBounds(pointCount(points), points.data(), 12, lo, hi);
  const Vec3 boundsCentre = lo + (hi - lo) * 0.5f;
  ASSERT_GT(std::fabs(boundsCentre.z - centre[2]), 0.1);

  float sides[3];
  BoxFrame frame;
  cd::fitOrientedBox(pointCount(points), points.data(), 12, sides, frame);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(frame.m[12 + a], centre[a], 0.02);

  // Fitting again in the returned frame finds the same box and leaves its centre.
  BoxFrame again = frame;
  float againSides[3];
  cd::fitBoxInFrame(pointCount(points), points.data(), 12, againSides, again);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(againSides[a], sides[a], 1e-5);
    EXPECT_NEAR(again.m[12 + a], frame.m[12 + a], 1e-5);
  }
}

TEST(FitOrientedBox, SinglePointKeepsTheFirstCandidate) {
  // All candidates have volume 0; the first, at (-45, -45, -45) degrees, is kept.
  const Rotation first(-45, -45, -45);
  for (int copies = 1; copies <= 3; ++copies) {
    SCOPED_TRACE(copies);
    std::vector<float> points;
    for (int i = 0; i < copies; ++i) points.insert(points.end(), {3.0f, -1.0f, 2.5f});
    float sides[3] = {-1, -1, -1};
    BoxFrame frame;
    cd::fitOrientedBox(pointCount(points), points.data(), 12, sides, frame);
    EXPECT_EQ(sides[0], 0.0f);
    EXPECT_EQ(sides[1], 0.0f);
    EXPECT_EQ(sides[2], 0.0f);
    EXPECT_EQ(frame.row(3), Vec3(3.0f, -1.0f, 2.5f));
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(frame.m[4 * r + c], first.m[c][r], 1e-6) << r << c;
      EXPECT_EQ(frame.m[4 * r + 3], 0.0f);
    }
    EXPECT_EQ(frame.m[15], 1.0f);
  }
}

TEST(FitOrientedBox, NoBoxBelowTheVolumeRangeGivesTheAxisAlignedBox) {
  // Every box around a 3000 x 2000 x 1500 cuboid holds at least 9e9 cubic units.
  const double half[3] = {1500, 1000, 750};
  const double centre[3] = {100, 200, -300};
  const std::vector<float> points = cuboidCorners(half, Rotation(0, 0, 0), centre);
  float sides[3] = {7, 7, 7};
  BoxFrame frame;
  for (float& v : frame.m) v = 7;
  cd::fitOrientedBox(pointCount(points), points.data(), 12, sides, frame);
  EXPECT_EQ(sides[0], 3000.0f);
  EXPECT_EQ(sides[1], 2000.0f);
  EXPECT_EQ(sides[2], 1500.0f);
  const BoxFrame identity;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(frame.m[i], identity.m[i]) << i;
  EXPECT_EQ(frame.row(3), Vec3(100, 200, -300));
  EXPECT_EQ(frame.m[15], 1.0f);
}

}  // namespace
