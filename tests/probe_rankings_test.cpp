// The rankings of a stability test's probes from the points near its search
// direction: for every direction within the tilt the points were gathered for, the
// ranking among them must be the tree's ranking over all open points, ties and
// closed points included.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "differential_support.h"
#include "pointsearch.h"

namespace {

using cd::Vec3;

struct CloudCase {
  const char* name;
  cdtest::Cloud (*cloud)();
};

// Directions d + e with |e| at most tilt: on the rim and inside, and along the axes.
std::vector<Vec3> tiltedDirections(const Vec3& d, float tilt, cdtest::Lcg& rng) {
  std::vector<Vec3> out;
  const Vec3 u = cd::perpendicular(d);
  const Vec3 w = cd::cross(u, d);
  for (int a = 0; a < 360; a += 30) {
    const float x = static_cast<float>(a) * cd::DEG_TO_RAD;
    out.push_back(d + (u * cd::floatSin(x) + w * cd::floatCos(x)) * tilt);
  }
  for (int i = 0; i < 8; ++i) {
    const Vec3 e(rng.range(-1, 1), rng.range(-1, 1), rng.range(-1, 1));
    out.push_back(d + e * (0.5f * tilt));
  }
  for (int axis = 0; axis < 3; ++axis) {
    Vec3 e(0.0f, 0.0f, 0.0f);
    e.data()[axis] = 0.9f * tilt;
    out.push_back(d + e);
  }
  return out;
}

// The most by which any of the directions differs from d, exact in double.
double largestTilt(const Vec3& d, const std::vector<Vec3>& directions) {
  double most = 0.0;
  for (const Vec3& e : directions) {
    const double a = static_cast<double>(e.x) - d.x, b = static_cast<double>(e.y) - d.y,
                 c = static_cast<double>(e.z) - d.z;
    most = std::max(most, std::sqrt(a * a + b * b + c * c));
  }
  return most * (1.0 + 1e-9);
}

class NearbyRankings : public testing::TestWithParam<CloudCase> {};

TEST_P(NearbyRankings, AreTheTreeRankingsAlongEveryTiltedDirection) {
  const cdtest::Cloud cloud = GetParam().cloud();
  const Vec3* points = reinterpret_cast<const Vec3*>(cloud.data());
  const int n = static_cast<int>(cloud.size() / 3);
  cd::ExtremeSearch search(points, n);
  cdtest::Lcg rng(31);
  size_t gathered = 0;
  for (int q = 0; q < 120; ++q) {
    // Axis directions give ties on lattices and box faces; some are far from unit length.
    Vec3 d = q % 6 == 0 ? Vec3(q % 4 == 0 ? 1.0f : 0.0f, q % 4 == 0 ? 0.0f : -1.0f, 0.0f)
                        : Vec3(rng.range(-1, 1), rng.range(-1, 1), rng.range(-1, 1));
    if (q % 9 == 0) d = d * 30.0f;
    const size_t k = q % 3 == 0 ? 1 : q % 3 == 1 ? 7 : 32;
    const float tilt = (q % 4 == 0 ? 0.1f : 0.025f) * cd::length(d);
    std::vector<int32_t> top;
    search.farthestOpenRanked(d, static_cast<int>(k), top);
    const std::vector<Vec3> directions = tiltedDirections(d, tilt, rng);
    cd::NearbyPoints nearby;
    ASSERT_TRUE(search.nearbyPoints(d, top, k, largestTilt(d, directions), static_cast<size_t>(n), nearby))
        << "query " << q;
    gathered += nearby.size();
    for (size_t i = 0; i < directions.size(); ++i) {
      std::vector<int32_t> expected, got;
      search.farthestOpenRanked(directions[i], static_cast<int>(k), expected);
      nearby.rank(directions[i], k, got);
      ASSERT_EQ(got, expected) << "query " << q << ", direction " << i;
    }
    // Later queries see the points behind the winners.
    if (q % 2 == 0)
      for (size_t i = 0; i < top.size() && i < 5; ++i) search.close(top[i]);
  }
  // The gathering keeps few points: most of the cloud is out of the probes' reach.
  EXPECT_LT(gathered, static_cast<size_t>(120) * static_cast<size_t>(n) / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, NearbyRankings,
    testing::Values(CloudCase{"sphere", [] { return cdtest::sphereCloud(6000, 3); }},
                    CloudCase{"lattice", [] { return cdtest::latticeCloud(18); }},
                    CloudCase{"box_faces", [] { return cdtest::boxSurfaceCloud(1000, 8); }},
                    CloudCase{"clusters", [] { return cdtest::clusterCloud(40, 100, 4); }},
                    CloudCase{"far_from_origin", [] { return cdtest::scaledCloud(cdtest::sphereCloud(3000, 5), 1.0f, 1e5f); }},
                    CloudCase{"few_points", [] { return cdtest::sphereCloud(60, 6); }}),
    [](const testing::TestParamInfo<CloudCase>& info) { return std::string(info.param.name); });

TEST(NearbyPoints, TooManyWithinReachFallsBackToTheTree) {
  // A flat disc seen face-on: a tilt reaches every point of it.
  cdtest::Cloud disc;
  cdtest::Lcg rng(2);
  for (int i = 0; i < 2000; ++i) cdtest::addPoint(disc, rng.range(-5, 5), rng.range(-5, 5), rng.range(-0.01f, 0.01f));
  const Vec3* points = reinterpret_cast<const Vec3*>(disc.data());
  cd::ExtremeSearch search(points, 2000);
  const Vec3 d(0.0f, 0.0f, 1.0f);
  std::vector<int32_t> top;
  search.farthestOpenRanked(d, 4, top);
  cd::NearbyPoints nearby;
  EXPECT_FALSE(search.nearbyPoints(d, top, 4, 0.5, 100, nearby));
  ASSERT_TRUE(search.nearbyPoints(d, top, 4, 0.5, 2000, nearby));
  EXPECT_GT(nearby.size(), 100u);
}

TEST(NearbyPoints, FewerOpenPointsThanAskedAreAllRanked) {
  const cdtest::Cloud cloud = cdtest::sphereCloud(200, 9);
  const Vec3* points = reinterpret_cast<const Vec3*>(cloud.data());
  cd::ExtremeSearch search(points, 200);
  for (int i = 0; i < 197; ++i) search.close(i);
  const Vec3 d(0.3f, -0.2f, 0.9f);
  std::vector<int32_t> top;
  search.farthestOpenRanked(d, 8, top);
  ASSERT_EQ(top.size(), 3u);
  cd::NearbyPoints nearby;
  ASSERT_TRUE(search.nearbyPoints(d, top, 8, 0.03, 200, nearby));
  const Vec3 e(0.32f, -0.2f, 0.89f);
  std::vector<int32_t> expected, got;
  search.farthestOpenRanked(e, 8, expected);
  nearby.rank(e, 8, got);
  EXPECT_EQ(got, expected);
}

}  // namespace
