/*
 * Exercises the table that merges 3D points falling into the same small grid cell and gives each
 * distinct cell one vertex index. Fixture tests start with a fresh table, weld points into it and
 * compare the returned indices, the vertex count and the stored positions. An index depends on
 * what was welded earlier, so the order of the calls is part of what each test expects. The
 * expected results come from a hand-written case list, from limits searched for in double
 * arithmetic, or from a std::map filled alongside the table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "weldtable.h"

namespace {

using cd::WeldTable;

// Owns one table for the length of a test.
class WeldTableTest : public ::testing::Test {
 protected:
  void SetUp() override { table = cd::createWeldTable(); }
  void TearDown() override { cd::releaseWeldTable(table); }

  uint32_t weld(const float (&p)[3]) { return cd::weldPoint(table, p[0], p[1], p[2]); }

  // The stored position of vertex i.
  std::vector<float> stored(uint32_t i) const {
    const float* v = cd::weldVertexArray(table) + 3 * i;
    return {v[0], v[1], v[2]};
  }

  // A test may swap in another table, since TearDown releases whichever one is held here at the
  // end.
  WeldTable* table = nullptr;
};

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// Two coordinates on one axis, the others equal. Cells are coordinate * 10000 truncated
// toward zero, with the product taken exactly.
struct KeyCase {
  float a;
  float b;
  // True when b must get the index already given to a, false when it must open index 1.
  bool weld;
  const char* why;
};

// At 214748.375 adjacent floats are 1/64 apart, so their products differ by 156.25 and cannot
// share a cell unless the keys are clamped to 32 bits.
const KeyCase KEY_CASES[] = {
    {1.00001f, 1.00009f, true, "both in cell 10000"},
    {0.99999f, 1.00001f, false, "cells 9999 and 10000, only 0.00002 apart"},
    {-0.00005f, 0.00005f, true, "the cell around zero spans both signs"},
    {-0.00015f, 0.00015f, false, "cells -1 and 1"},
    {-0.00015f, -0.00019f, true, "negative products truncate toward zero, both in cell -1"},
    {-0.00009f, -0.00011f, false, "cells 0 and -1"},
    {0.7f, 0.69995f, true, "0.7 as a float is just below 0.7: cell 6999"},
    {0.7f, 0.70001f, false, "cells 6999 and 7000; a float product would round both to 7000"},
    {0.0001f, 0.0f, true, "0.0001 as a float is just below 0.0001: cell 0"},
    {0.0002f, 0.00011f, true, "0.0002 as a float is just below 0.0002: cell 1"},
    {0.0002f, 0.00021f, false, "cells 1 and 2"},
    {-0.0f, 0.0f, true, "signed zeros"},
    {214748.375f, 214748.390625f, false, "neighbouring floats past the 32-bit key range"},
    {300000.0f, 400000.0f, false, "cells 3e9 and 4e9 still apart"},
    {300000.0f, -300000.0f, false, "large coordinates of opposite sign"},
    {1.0e30f, 2.0e30f, true, "both products beyond 2^63 saturate"},
    {-1.0e30f, -2.0e30f, true, "both products below -2^63 saturate"},
    {1.0e30f, -1.0e30f, false, "opposite saturation limits"},
    {INF, 1.0e30f, true, "infinity saturates"},
    {-INF, -1.0e30f, true, "minus infinity saturates"},
    {5.0e14f, 1.0e30f, false, "5e18 is below 2^63"},
    {NaN, 0.00003f, true, "NaN falls into cell 0"},
    {NaN, NaN, true, "NaN falls into cell 0"},
    {NaN, 0.00015f, false, "cells 0 and 1"},
};

TEST_F(WeldTableTest, KeyCasesOnEachAxis) {
  for (const KeyCase& c : KEY_CASES) {
    for (int axis = 0; axis < 3; ++axis) {
      SCOPED_TRACE(testing::Message() << c.why << ", axis " << axis);
      // Points of the previous case would still occupy indices, so each case and axis needs an
      // empty table for 0 and 1 to be the right answers.
      cd::releaseWeldTable(table);
      table = cd::createWeldTable();

      // Both points agree on the two axes not under test, so only a and b can separate them.
      float p[3] = {0.5f, -3.25f, 12.0f};
      float q[3] = {0.5f, -3.25f, 12.0f};
      p[axis] = c.a;
      q[axis] = c.b;
      EXPECT_EQ(weld(p), 0u);
      EXPECT_EQ(weld(q), c.weld ? 0u : 1u);
      EXPECT_EQ(cd::weldVertexCount(table), c.weld ? 1u : 2u);
      // The second position is looked up again: found either way.
      EXPECT_EQ(weld(q), c.weld ? 0u : 1u);
    }
  }
}

TEST_F(WeldTableTest, SaturationStartsExactlyAtTwoToTheSixtyThree) {
  // The smallest float whose product with 10000 reaches 2^63, and the float below it.
  const double limit = 9223372036854775808.0;
  // The quotient rounds to a float on either side of the true bound. The first loop climbs until
  // the product reaches the limit, the second steps back while the next lower float still reaches
  // it. A 24-bit float times 10000 fits a double exactly, so these comparisons do not round.
  float high = static_cast<float>(limit / 10000.0);
  while (static_cast<double>(high) * 10000.0 < limit) high = std::nextafter(high, INF);
  while (static_cast<double>(std::nextafter(high, 0.0f)) * 10000.0 >= limit) high = std::nextafter(high, 0.0f);
  const float low = std::nextafter(high, 0.0f);
  ASSERT_LT(static_cast<double>(low) * 10000.0, limit);

  const float atLimit[3] = {high, 0.0f, 0.0f};
  const float belowLimit[3] = {low, 0.0f, 0.0f};
  const float far[3] = {3.0e38f, 0.0f, 0.0f};
  EXPECT_EQ(weld(atLimit), 0u);
  EXPECT_EQ(weld(far), 0u);
  EXPECT_EQ(weld(belowLimit), 1u);

  // The same table is still in use, so the negative side continues at index 2, and sharing a cell
  // with the positive limit would show as index 0.
  const float negAtLimit[3] = {-high, 0.0f, 0.0f};
  const float negBelowLimit[3] = {-low, 0.0f, 0.0f};
  const float negFar[3] = {-3.0e38f, 0.0f, 0.0f};
  EXPECT_EQ(weld(negAtLimit), 2u);
  EXPECT_EQ(weld(negFar), 2u);
  EXPECT_EQ(weld(negBelowLimit), 3u);
}

TEST_F(WeldTableTest, NewTableIsEmpty) { EXPECT_EQ(cd::weldVertexCount(table), 0u); }

// Fails by crashing.
TEST(WeldTableRelease, NullTableIsIgnored) { cd::releaseWeldTable(nullptr); }

TEST_F(WeldTableTest, IndicesAreDenseInFirstSeenOrderAndKeepTheFirstPosition) {
  struct Step {
    float p[3];
    uint32_t index;
  };
  const Step steps[] = {
      {{1.00001f, 2.0f, 3.0f}, 0},     {{5.0f, 5.0f, 5.0f}, 1},
      {{1.00009f, 2.00004f, 3.00002f}, 0},  // same cell as the first
      {{-1.0f, 0.0f, 0.0f}, 2},        {{5.00005f, 5.00005f, 5.00005f}, 1},
      {{1.00001f, 2.0f, 3.0002f}, 3},  // only z moves to the next cell
      {{-1.0f, 0.0f, 0.0f}, 2},
  };
  for (const Step& s : steps) EXPECT_EQ(weld(s.p), s.index);

  ASSERT_EQ(cd::weldVertexCount(table), 4u);
  // Exact equality shows that the first input itself is kept, neither replaced by the later
  // 1.00009f nor snapped to the cell's corner at 1.0.
  EXPECT_EQ(stored(0), (std::vector<float>{1.00001f, 2.0f, 3.0f}));
  EXPECT_EQ(stored(1), (std::vector<float>{5.0f, 5.0f, 5.0f}));
  EXPECT_EQ(stored(2), (std::vector<float>{-1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(stored(3), (std::vector<float>{1.00001f, 2.0f, 3.0002f}));
}

TEST_F(WeldTableTest, NaNWeldsIntoCellZeroAndIsStoredWhenFirst) {
  const float nanFirst[3] = {NaN, 1.0f, 1.0f};
  const float nearZero[3] = {0.00002f, 1.0f, 1.0f};
  EXPECT_EQ(weld(nanFirst), 0u);
  EXPECT_EQ(weld(nearZero), 0u);
  // NaN compares unequal to itself, so comparing vectors as above would fail even with the right
  // value stored.
  EXPECT_TRUE(std::isnan(stored(0)[0]));
}

// Lexicographic order on x, then y, then z is what lets the set find a cell among
// others that share one or two keys with it. Compares against a map keyed by cells
// computed here.
TEST_F(WeldTableTest, MatchesAReferenceOverManyNeighbouringCells) {
  using Cell = std::tuple<long long, long long, long long>;
  // Plain truncation is enough here because the generated coordinates stay within about 0.0005 of
  // zero, far from saturation and never NaN.
  auto cellOf = [](float v) { return static_cast<long long>(std::trunc(static_cast<double>(v) * 10000.0)); };

  std::mt19937 rng(20240601u);
  // Few cells per axis around zero, so that keys tie often on one or two axes.
  auto coordinate = [&rng]() {
    const int cell = static_cast<int>(rng() % 9u) - 4;
    // The jitter stays below one cell width. Added to a negative cell it moves toward zero: cell
    // -1 with jitter 0.00005 gives -0.00005, which truncates to cell 0.
    const float jitter = static_cast<float>(rng() % 1000u) * 0.0000001f;
    return static_cast<float>(cell) * 0.0001f + jitter;
  };

  std::map<Cell, uint32_t> reference;
  std::vector<float> firstPositions;
  for (int i = 0; i < 3000; ++i) {
    const float p[3] = {coordinate(), coordinate(), coordinate()};
    const Cell cell(cellOf(p[0]), cellOf(p[1]), cellOf(p[2]));
    // The size is read before the insertion, so a new cell gets the next dense index, while a
    // known cell keeps its entry and returns the old one.
    const auto inserted = reference.emplace(cell, static_cast<uint32_t>(reference.size()));
    if (inserted.second) firstPositions.insert(firstPositions.end(), p, p + 3);
    ASSERT_EQ(weld(p), inserted.first->second) << "point " << i;
  }
  ASSERT_EQ(cd::weldVertexCount(table), reference.size());
  // These bounds check the test data: enough distinct cells to exercise the ordering, and fewer
  // cells than points, so some lookups did hit an existing cell.
  ASSERT_GT(reference.size(), 200u);
  ASSERT_LT(reference.size(), 3000u);
  const float* array = cd::weldVertexArray(table);
  EXPECT_EQ(std::vector<float>(array, array + firstPositions.size()), firstPositions);
}

TEST(WeldTableLookup, InterleavedTablesKeepTheirOwnVertices) {
  WeldTable* a = cd::createWeldTable();
  WeldTable* b = cd::createWeldTable();
  EXPECT_EQ(cd::weldPoint(a, 1.0f, 1.0f, 1.0f), 0u);
  EXPECT_EQ(cd::weldPoint(b, 2.0f, 2.0f, 2.0f), 0u);
  EXPECT_EQ(cd::weldPoint(b, 1.0f, 1.0f, 1.0f), 1u);
  EXPECT_EQ(cd::weldPoint(a, 2.0f, 2.0f, 2.0f), 1u);
  // Point (1, 1, 1) is index 0 in a but index 1 in b, so a lookup that reached the other table
  // would return the wrong number.
  EXPECT_EQ(cd::weldPoint(a, 1.00001f, 1.0f, 1.0f), 0u);
  EXPECT_EQ(cd::weldPoint(b, 2.00001f, 2.0f, 2.0f), 0u);
  EXPECT_EQ(cd::weldVertexCount(a), 2u);
  EXPECT_EQ(cd::weldVertexCount(b), 2u);
  EXPECT_EQ(cd::weldVertexArray(a)[0], 1.0f);
  EXPECT_EQ(cd::weldVertexArray(b)[0], 2.0f);
  cd::releaseWeldTable(a);
  cd::releaseWeldTable(b);
}

}  // namespace
