#include "hullcap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cd_hull.h"
#include "cover_checks.h"
#include "volume.h"
#include "workers.h"

namespace {

cd::CapHull boxHull(float x0, float y0, float z0, float size) {
  std::vector<float> corners;
  for (int k = 0; k < 8; ++k) {
    corners.insert(corners.end(), {x0 + (k & 1 ? size : 0.0f), y0 + (k & 2 ? size : 0.0f), z0 + (k & 4 ? size : 0.0f)});
  }
  cd::CapHull hull;
  cd::CapHull none;
  none.vertices = corners;
  // The hull of the box's corners with itself is the box.
  EXPECT_TRUE(cd::commonHull(none, cd::CapHull(), hull));
  return hull;
}

// Boxes along x: two touching at the origin, one a little apart, one far away.
std::vector<cd::CapHull> boxRow() {
  return {boxHull(0, 0, 0, 1), boxHull(1, 0, 0, 1), boxHull(3, 0, 0, 1), boxHull(20, 0, 0, 2), boxHull(0, 5, 0, 1)};
}

bool sameHulls(const std::vector<cd::CapHull>& a, const std::vector<cd::CapHull>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].vertices.size() != b[i].vertices.size() || a[i].indices != b[i].indices) return false;
    if (std::memcmp(a[i].vertices.data(), b[i].vertices.data(), a[i].vertices.size() * sizeof(float)) != 0) return false;
    if (std::memcmp(&a[i].volume, &b[i].volume, sizeof(double)) != 0) return false;
  }
  return true;
}

TEST(HullCapTest, CapOfOneLeavesOneHullHoldingEverything) {
  std::vector<cd::CapHull> hulls = boxRow();
  std::vector<float> allCorners;
  for (const cd::CapHull& h : hulls) allCorners.insert(allCorners.end(), h.vertices.begin(), h.vertices.end());
  ASSERT_TRUE(cd::capHulls(hulls, 1, cd::addedVolume));
  ASSERT_EQ(hulls.size(), 1u);
  EXPECT_TRUE(cdtest::closedSurface(hulls[0].vertices.size() / 3, hulls[0].indices));
  EXPECT_LE(cdtest::heightOutside(hulls[0].vertices, hulls[0].indices, allCorners), 1e-5);
}

TEST(HullCapTest, CapAtOrAboveTheCountChangesNothing) {
  for (const uint32_t cap : {0u, 5u, 6u, 1000u}) {
    std::vector<cd::CapHull> hulls = boxRow();
    ASSERT_TRUE(cd::capHulls(hulls, cap, cd::addedVolume));
    EXPECT_TRUE(sameHulls(hulls, boxRow())) << cap;
  }
}

TEST(HullCapTest, MergesTheCheapestPairsFirst) {
  // By added volume: the touching pair first (it adds nothing), then the box that is
  // one apart joins them (adds 1), never the far one.
  std::vector<cd::CapHull> hulls = boxRow();
  ASSERT_TRUE(cd::capHulls(hulls, 4, cd::addedVolume));
  ASSERT_EQ(hulls.size(), 4u);
  EXPECT_NEAR(hulls[0].volume, 2.0, 1e-5);  // the pair, in the first one's place
  EXPECT_NEAR(hulls[1].volume, 1.0, 1e-5);
  ASSERT_TRUE(cd::capHulls(hulls, 3, cd::addedVolume));
  ASSERT_EQ(hulls.size(), 3u);
  EXPECT_NEAR(hulls[0].volume, 4.0, 1e-5);  // x from 0 to 4
  EXPECT_NEAR(hulls[1].volume, 8.0, 1e-5);  // the far box
}

TEST(HullCapTest, UsesTheCallersCost) {
  // A cost that prefers the pairs with the most volume merges the far box first.
  std::vector<cd::CapHull> hulls = boxRow();
  const cd::MergeCost largest = [](const cd::CapHull&, const cd::CapHull&, const cd::CapHull& common) {
    return -common.volume;
  };
  ASSERT_TRUE(cd::capHulls(hulls, 4, largest));
  bool farMerged = false;
  for (const cd::CapHull& h : hulls) farMerged = farMerged || h.volume > 8.5;
  EXPECT_TRUE(farMerged);
}

TEST(HullCapTest, EqualCostsAreToldApartByTheTie) {
  // Every pair costs the same; the tie prefers the most volume added, so the far box
  // goes first instead of the touching pair at the lowest positions.
  std::vector<cd::CapHull> hulls = boxRow();
  const cd::MergeCost flat = [](const cd::CapHull& a, const cd::CapHull& b, const cd::CapHull& common) {
    return cd::MergeRank(1.0, -cd::addedVolume(a, b, common));
  };
  ASSERT_TRUE(cd::capHulls(hulls, 4, flat));
  bool farMerged = false;
  for (const cd::CapHull& h : hulls) farMerged = farMerged || h.volume > 8.5;
  EXPECT_TRUE(farMerged);
  EXPECT_NEAR(hulls[0].volume, 1.0, 1e-5);  // the touching pair is still apart
  EXPECT_NEAR(hulls[1].volume, 1.0, 1e-5);
}

TEST(HullCapTest, BuildsTheMergedHullsTheCallersWay) {
  // A builder that marks its hulls: every merged hull is one of them, and a pair it
  // refuses never merges.
  std::vector<cd::CapHull> hulls = boxRow();
  const cd::CommonHullBuilder marked = [](const cd::CapHull& a, const cd::CapHull& b, cd::CapHull& out) {
    if (a.volume > 7.5 || b.volume > 7.5) return false;  // never the far box
    if (!cd::commonHull(a, b, out)) return false;
    out.volume += 1000.0;
    return true;
  };
  ASSERT_TRUE(cd::capHulls(hulls, 3, cd::addedVolume, {}, marked));
  ASSERT_EQ(hulls.size(), 3u);
  size_t markedHulls = 0, farBoxes = 0;
  for (const cd::CapHull& h : hulls) {
    markedHulls += h.volume > 1000.0;
    farBoxes += std::fabs(h.volume - 8.0) < 1e-5;
  }
  EXPECT_GE(markedHulls, 1u);
  EXPECT_EQ(farBoxes, 1u);
  // With every pair refused the cap cannot be met.
  const cd::CommonHullBuilder none = [](const cd::CapHull&, const cd::CapHull&, cd::CapHull&) { return false; };
  std::vector<cd::CapHull> stuck = boxRow();
  EXPECT_FALSE(cd::capHulls(stuck, 2, cd::addedVolume, {}, none));
  EXPECT_EQ(stuck.size(), 5u);
}

TEST(HullCapTest, SameResultOnEveryThreadCount) {
  std::vector<cd::CapHull> base;
  for (int i = 0; i < 14; ++i) {
    const std::vector<float> points = cdtest::ellipsoidPoints(60, 1 + i % 3, 1, 2, 3.0 * (i % 5), 2.5 * (i / 5), 0, 11 + i);
    cd::CapHull cloud;
    cloud.vertices = points;
    cd::CapHull hull;
    ASSERT_TRUE(cd::commonHull(cloud, cd::CapHull(), hull));
    base.push_back(hull);
  }
  std::vector<cd::CapHull> first;
  for (const unsigned threads : {1u, 2u, 5u, 8u}) {
    std::vector<cd::CapHull> hulls = base;
    cd::WorkerPool pool(threads);
    cd::PoolScope scope(&pool);
    ASSERT_TRUE(cd::capHulls(hulls, 4, cd::addedVolume));
    ASSERT_EQ(hulls.size(), 4u);
    if (first.empty()) {
      first = hulls;
    } else {
      EXPECT_TRUE(sameHulls(hulls, first)) << threads << " threads";
    }
  }
}

TEST(HullCapTest, StopsWhenProgressSaysSo) {
  std::vector<cd::CapHull> hulls = boxRow();
  std::vector<float> reports;
  const bool done = cd::capHulls(hulls, 1, cd::addedVolume, [&](float fraction) {
    reports.push_back(fraction);
    return reports.size() < 2;
  });
  EXPECT_FALSE(done);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FLOAT_EQ(reports[0], 0.25f);
  EXPECT_EQ(hulls.size(), 3u);  // two merges made, every hull left whole
  for (const cd::CapHull& h : hulls) EXPECT_TRUE(cdtest::closedSurface(h.vertices.size() / 3, h.indices));
}

}  // namespace
