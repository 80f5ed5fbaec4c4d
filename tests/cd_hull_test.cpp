#include <gtest/gtest.h>

#include "cd_hull.h"

namespace {

using cd::Vec3;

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

}  // namespace
