#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "crop_checks.h"
#include "polytope.h"
#include "test_support.h"

namespace {

using cd::FacetEdge;
using cd::Plane;
using cd::Polytope;
using cd::Vec3;
using croptest::joined;
using croptest::Random;
using croptest::reachBeyond;
using croptest::sphereDirections;

using Loops = std::vector<std::vector<int>>;

// The box's facet loops, counter-clockwise seen from outside, corner i having max.x
// when bit 2 is set, max.y for bit 1 and max.z for bit 0.
const Loops BOX_LOOPS = {{0, 1, 3, 2}, {6, 7, 5, 4}, {0, 4, 5, 1}, {3, 7, 6, 2}, {0, 2, 6, 4}, {1, 5, 7, 3}};

Plane unitPlane(const Vec3& direction, float offset) { return Plane(cd::normalized(direction), offset); }

// The corner loops of every facet: the start corners of each run of edges.
Loops loopsOf(const Polytope& p) {
  Loops loops;
  for (int i = 0; i < p.edges.count; ++i) {
    if (i == 0 || p.edges.element[i].p != p.edges.element[i - 1].p) loops.emplace_back();
    loops.back().push_back(p.edges.element[i].v);
  }
  return loops;
}

std::vector<Vec3> cornersOf(const Polytope& p) {
  return std::vector<Vec3>(p.vertices.element, p.vertices.element + p.vertices.count);
}

// Every directed corner pair of the loops occurs once, and so does its reverse.
bool isClosed(const Loops& loops) {
  std::map<std::pair<int, int>, int> directed;
  for (const auto& loop : loops) {
    if (loop.size() < 3) return false;
    for (size_t i = 0; i < loop.size(); ++i) {
      const int a = loop[i], b = loop[(i + 1) % loop.size()];
      if (a == b || ++directed[{a, b}] > 1) return false;
    }
  }
  for (const auto& e : directed) {
    if (directed.count({e.first.second, e.first.first}) == 0) return false;
  }
  return !directed.empty();
}

// Loops of a face list: the face count, then per face its corner count and corners.
Loops loopsOfFaceList(const int* faces, int length) {
  Loops loops;
  int at = 1;
  for (int f = 0; f < faces[0] && at < length; ++f) {
    const int n = faces[at++];
    loops.emplace_back(faces + at, faces + at + n);
    at += n;
  }
  return loops;
}

// A polytope with the given corners and facet loops; each facet's plane goes through
// the first three corners of its loop unless planes are given, and twins are found by
// matching reversed corner pairs.
Polytope* makePolytope(const std::vector<Vec3>& corners, const Loops& loops,
                       const std::vector<Plane>& planes = {}) {
  Polytope* p = new Polytope;
  for (const Vec3& c : corners) p->vertices.append(c);
  std::map<std::pair<int, int>, int> edgeOf;
  for (size_t f = 0; f < loops.size(); ++f) {
    const auto& loop = loops[f];
    if (planes.empty()) {
      const Vec3 n = cd::triangleNormal(corners[loop[0]], corners[loop[1]], corners[loop[2]]);
      p->facets.append(Plane(n, -cd::dot(n, corners[loop[0]])));
    } else {
      p->facets.append(planes[f]);
    }
    for (size_t i = 0; i < loop.size(); ++i) {
      edgeOf[{loop[i], loop[(i + 1) % loop.size()]}] = p->edges.count;
      FacetEdge e;
      e.v = static_cast<uint8_t>(loop[i]);
      e.p = static_cast<uint8_t>(f);
      p->edges.append(e);
    }
  }
  int index = 0;
  for (const auto& loop : loops) {
    for (size_t i = 0; i < loop.size(); ++i, ++index) {
      const auto twin = edgeOf.find({loop[(i + 1) % loop.size()], loop[i]});
      if (twin != edgeOf.end()) p->edges.element[index].ea = static_cast<int16_t>(twin->second);
    }
  }
  return p;
}

// n corners on the unit circle at z = 0.
std::vector<Vec3> ring(int n) {
  std::vector<Vec3> corners;
  for (int i = 0; i < n; ++i) {
    const double a = 6.283185307179586 * i / n;
    corners.emplace_back(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.0f);
  }
  return corners;
}

// Pyramid over an n-gon: the base facet and n triangles meeting at the apex (0, 0, 1).
Polytope* makePyramid(int n) {
  std::vector<Vec3> corners = ring(n);
  corners.emplace_back(0.0f, 0.0f, 1.0f);
  Loops loops(1);
  for (int i = n - 1; i >= 0; --i) loops[0].push_back(i);
  for (int i = 0; i < n; ++i) loops.push_back({i, (i + 1) % n, n});
  return makePolytope(corners, loops);
}

// Double pyramid over an n-gon: 2n triangles meeting at (0, 0, 1) and (0, 0, -1).
Polytope* makeBipyramid(int n) {
  std::vector<Vec3> corners = ring(n);
  corners.emplace_back(0.0f, 0.0f, 1.0f);
  corners.emplace_back(0.0f, 0.0f, -1.0f);
  Loops loops;
  for (int i = 0; i < n; ++i) loops.push_back({i, (i + 1) % n, n});
  for (int i = 0; i < n; ++i) loops.push_back({(i + 1) % n, i, n + 1});
  return makePolytope(corners, loops);
}

// Every test starts from a known plane tolerance and puts the old one back.
class PolytopeTest : public croptest::PlaneToleranceTest {
 protected:
  void TearDown() override {
    for (Polytope* p : owned_) cd::releasePolytope(p);
    croptest::PlaneToleranceTest::TearDown();
  }
  Polytope* own(Polytope* p) {
    owned_.push_back(p);
    return p;
  }
  Polytope* unitBox() { return own(cd::polytopeFromBox(Vec3(0, 0, 0), Vec3(1, 1, 1))); }

 private:
  std::vector<Polytope*> owned_;
};

// ---------------------------------------------------------------------------------
// The box
// ---------------------------------------------------------------------------------

TEST_F(PolytopeTest, BoxHasBitOrderedCornersAxisFacetsAndLinkedLoops) {
  const Vec3 lo(-1, -2, -3), hi(4, 5, 6);
  Polytope* box = own(cd::polytopeFromBox(lo, hi));

  ASSERT_EQ(box->vertices.count, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(box->vertices[i], Vec3(i & 4 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 1 ? hi.z : lo.z)) << i;
  }
  const Plane facets[6] = {Plane(Vec3(-1, 0, 0), -1), Plane(Vec3(1, 0, 0), -4), Plane(Vec3(0, -1, 0), -2),
                           Plane(Vec3(0, 1, 0), -5),  Plane(Vec3(0, 0, -1), -3), Plane(Vec3(0, 0, 1), -6)};
  ASSERT_EQ(box->facets.count, 6);
  for (int f = 0; f < 6; ++f) {
    EXPECT_EQ(box->facets[f].normal, facets[f].normal) << f;
    EXPECT_EQ(box->facets[f].offset, facets[f].offset) << f;
  }
  EXPECT_EQ(loopsOf(*box), BOX_LOOPS);

  // Twins name each other and run between the same corners the other way.
  ASSERT_EQ(box->edges.count, 24);
  for (int i = 0; i < 24; ++i) {
    const int twin = box->edges[i].ea;
    ASSERT_TRUE(twin >= 0 && twin < 24) << i;
    EXPECT_EQ(box->edges[twin].ea, i);
    EXPECT_NE(box->edges[twin].p, box->edges[i].p);
    const int next = (i % 4 == 3) ? i - 3 : i + 1;
    const int twinNext = (twin % 4 == 3) ? twin - 3 : twin + 1;
    EXPECT_EQ(box->edges[twin].v, box->edges[next].v) << i;
    EXPECT_EQ(box->edges[twinNext].v, box->edges[i].v) << i;
  }
  EXPECT_TRUE(cd::AssertIntact(*box));
}

// ---------------------------------------------------------------------------------
// Single cuts of the unit box
// ---------------------------------------------------------------------------------

constexpr int CUT = -1;  // the cutting plane, in place of a box facet

struct CropCase {
  const char* name;
  Plane plane;
  std::vector<Vec3> corners;
  Loops loops;
  std::vector<int> facets;  // the box facet each result facet comes from, or CUT
};

std::vector<Vec3> unitBoxCorners(int count) {
  std::vector<Vec3> corners;
  for (int i = 0; i < count; ++i) corners.emplace_back(i & 4 ? 1.0f : 0.0f, i & 2 ? 1.0f : 0.0f, i & 1 ? 1.0f : 0.0f);
  return corners;
}

std::vector<Vec3> withCorners(std::vector<Vec3> corners, const std::vector<Vec3>& more) {
  corners.insert(corners.end(), more.begin(), more.end());
  return corners;
}

class CropCaseTest : public PolytopeTest, public testing::WithParamInterface<CropCase> {};

TEST_P(CropCaseTest, KeepsThePartUnderThePlane) {
  const CropCase& c = GetParam();
  Polytope* box = unitBox();
  Polytope* cut = own(cd::cropPolytope(*box, c.plane));
  ASSERT_NE(cut, nullptr);

  EXPECT_EQ(cornersOf(*cut), c.corners);
  EXPECT_EQ(loopsOf(*cut), c.loops);
  ASSERT_EQ(cut->facets.count, static_cast<int>(c.facets.size()));
  for (int f = 0; f < cut->facets.count; ++f) {
    const Plane expected = c.facets[f] == CUT ? c.plane : box->facets[c.facets[f]];
    EXPECT_EQ(cut->facets[f].normal, expected.normal) << f;
    EXPECT_EQ(cut->facets[f].offset, expected.offset) << f;
  }
  if (!c.loops.empty()) {
    EXPECT_TRUE(isClosed(loopsOf(*cut)));
  }
  // What is left of a cut that takes every corner away encloses no solid.
  EXPECT_EQ(cd::AssertIntact(*cut), !c.loops.empty());
  // The input is left as it was.
  EXPECT_EQ(loopsOf(*box), BOX_LOOPS);
}

const float HALF_DIAGONAL = 0.70710677f;  // 1/sqrt(2) as a float

INSTANTIATE_TEST_SUITE_P(
    UnitBox, CropCaseTest,
    testing::Values(
        // New corners are made in the order the facets meet the crossing edges.
        CropCase{"HalfwayAcrossX",
                 Plane(Vec3(1, 0, 0), -0.5f),
                 withCorners(unitBoxCorners(4), {Vec3(0.5f, 0, 0), Vec3(0.5f, 0, 1), Vec3(0.5f, 1, 1), Vec3(0.5f, 1, 0)}),
                 {{0, 1, 3, 2}, {0, 4, 5, 1}, {3, 6, 7, 2}, {0, 2, 7, 4}, {1, 5, 6, 3}, {5, 4, 7, 6}},
                 {0, 2, 3, 4, 5, CUT}},
        CropCase{"AboveEveryCorner", Plane(Vec3(1, 0, 0), -2.0f), unitBoxCorners(8), BOX_LOOPS, {0, 1, 2, 3, 4, 5}},
        // The plane holds facet 1: its corners stay, the facet is replaced by the new one.
        CropCase{"ThroughTheMaxXFacet",
                 Plane(Vec3(1, 0, 0), -1.0f),
                 unitBoxCorners(8),
                 {{0, 1, 3, 2}, {0, 4, 5, 1}, {3, 7, 6, 2}, {0, 2, 6, 4}, {1, 5, 7, 3}, {5, 4, 6, 7}},
                 {0, 2, 3, 4, 5, CUT}},
        // Four corners lie within the tolerance (half of it under the plane): they are
        // reused as they are and no corner is made beside them; a prism is left.
        CropCase{"DiagonalThroughFourCornersWithinTolerance",
                 Plane(Vec3(HALF_DIAGONAL, HALF_DIAGONAL, 0), -HALF_DIAGONAL - 0.0005f),
                 unitBoxCorners(6),
                 {{0, 1, 3, 2}, {0, 4, 5, 1}, {0, 2, 4}, {1, 5, 3}, {2, 3, 5, 4}},
                 {0, 2, 4, 5, CUT}},
        CropCase{"BelowEveryCorner", Plane(Vec3(1, 0, 0), 2.0f), {}, {}, {}}),
    [](const testing::TestParamInfo<CropCase>& info) { return std::string(info.param.name); });

TEST_F(PolytopeTest, CrossingCornerIsMadeOnceAndSharedByTheFacetsAtItsEdge) {
  Polytope* cut = own(cd::cropPolytope(*unitBox(), Plane(Vec3(1, 0, 0), -0.5f)));
  ASSERT_NE(cut, nullptr);
  ASSERT_EQ(cut->vertices.count, 8);
  // Corner 4, (0.5, 0, 0), lies on the box edge between facets y = 0 and z = 0.
  const Loops loops = loopsOf(*cut);
  int uses = 0;
  for (const auto& loop : loops) {
    for (int v : loop) uses += (v == 4);
  }
  EXPECT_EQ(uses, 3);  // the two box facets and the new facet
  for (int i = 0; i < 8; ++i) {
    for (int j = i + 1; j < 8; ++j) EXPECT_NE(cut->vertices[i], cut->vertices[j]) << i << " " << j;
  }
}

// ---------------------------------------------------------------------------------
// Cuts that valid input reaches and that must not be kept
// ---------------------------------------------------------------------------------

// With a wide tolerance band, corners of the box fall inside it while the cut also
// crosses other facets.
class BandCutTest : public PolytopeTest {
 protected:
  void SetUp() override {
    PolytopeTest::SetUp();
    cd::planeTolerance = 0.05f;
  }
};

TEST_F(BandCutTest, CutThatDropsACornerFromOneFacetButNotItsNeighbourIsRejected) {
  Polytope* first = own(cd::cropPolytope(*unitBox(), unitPlane(Vec3(-1, 2, 2), -0.575f)));
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(cd::AssertIntact(*first));
  // Corners (0, 0.8625, 0), (0.275, 1, 0) and (1, 1, 0) of the floor z = 0 lie inside
  // the band of the next cut. Along the floor's loop two band corners follow each other
  // before the loop comes back under the plane, so the floor drops (0, 0.8625, 0)
  // while the facet x = 0 keeps it: the surface has a hole there.
  Polytope* second = own(cd::cropPolytope(*first, unitPlane(Vec3(0, 1, 2), -0.425f)));
  ASSERT_NE(second, nullptr);
  const Loops loops = loopsOf(*second);
  EXPECT_FALSE(isClosed(loops));
  int dropped = -1;
  for (int i = 0; i < second->vertices.count; ++i) {
    if (cd::length(second->vertices[i] - Vec3(0, 0.8625f, 0)) < 1e-5f) dropped = i;
  }
  ASSERT_NE(dropped, -1);
  int floorUses = 0, sideUses = 0;
  for (int f = 0; f < second->facets.count; ++f) {
    for (int v : loops[f]) {
      if (v != dropped) continue;
      if (second->facets[f].normal == Vec3(0, 0, -1)) ++floorUses;
      if (second->facets[f].normal == Vec3(-1, 0, 0)) ++sideUses;
    }
  }
  EXPECT_EQ(floorUses, 0);
  EXPECT_EQ(sideUses, 1);
  EXPECT_FALSE(cd::AssertIntact(*second));
}

TEST_F(BandCutTest, CutWhoseBoundaryCannotBeClosedGivesNoPolytopeAndNoReport) {
  Polytope* first = own(cd::cropPolytope(*unitBox(), unitPlane(Vec3(-2, 1, 2), -0.075f)));
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(cd::AssertIntact(*first));
  EXPECT_EQ(cd::cropPolytope(*first, unitPlane(Vec3(1, 2, 0), -0.425f)), nullptr);
}

TEST_F(PolytopeTest, PlaneTouchingAnEdgeWithinToleranceLeavesATwoEdgeFacetThatIsRejected) {
  // Corners 0 and 4, the box edge y = z = 0, lie half a tolerance under the plane;
  // every other corner is far under it. Both facets at the edge hand their edge to the
  // new facet, which then has only two.
  Polytope* cut = own(cd::cropPolytope(*unitBox(), unitPlane(Vec3(0, -1, -1), -0.0005f)));
  ASSERT_NE(cut, nullptr);
  const Loops loops = loopsOf(*cut);
  ASSERT_EQ(loops.size(), 7u);
  EXPECT_EQ(loops.back().size(), 2u);
  EXPECT_FALSE(cd::AssertIntact(*cut));
}

// ---------------------------------------------------------------------------------
// Working-table limits
// ---------------------------------------------------------------------------------

TEST_F(PolytopeTest, TooManyInputEdgesIsReportedAndGivesNoCut) {
  Polytope* big = own(makeBipyramid(80));  // 480 edges
  ASSERT_TRUE(isClosed(loopsOf(*big)));
  cdtest::AssertionCapture capture;
  EXPECT_EQ(cd::cropPolytope(*big, Plane(Vec3(0, 0, 1), -0.5f)), nullptr);
  EXPECT_EQ(capture.reports(), std::vector<std::string>{"convex.edges.count<480"});
}

struct TableLimitCase {
  const char* name;
  std::function<Polytope*()> make;
  bool fits;
};

class TableLimitTest : public PolytopeTest, public testing::WithParamInterface<TableLimitCase> {};

// Cutting off the apex (z = 1) keeps every facet and adds one; cuts that would not fit
// the working tables give no polytope, as a cut that cannot be closed does. (The
// integrity check never accepts more than 255 edges, so only closure is checked.)
TEST_P(TableLimitTest, CutOffTheTop) {
  Polytope* input = own(GetParam().make());
  ASSERT_TRUE(isClosed(loopsOf(*input)));
  Polytope* cut = own(cd::cropPolytope(*input, Plane(Vec3(0, 0, 1), -0.5f)));
  if (!GetParam().fits) {
    EXPECT_EQ(cut, nullptr);
    return;
  }
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->facets.count, input->facets.count + 1);
  EXPECT_TRUE(isClosed(loopsOf(*cut)));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TableLimitTest,
    testing::Values(
        // 121 facets, 420 + 60 edges.
        TableLimitCase{"FitsJustUnderTheLimits", [] { return makeBipyramid(60); }, true},
        // 131 facets to keep.
        TableLimitCase{"TooManyFacets", [] { return makeBipyramid(65); }, false},
        // 476 input edges, 595 new ones before the new facet's.
        TableLimitCase{"TooManyNewEdges", [] { return makePyramid(119); }, false},
        // The box plus corners that no edge uses: 257 corners.
        TableLimitCase{"TooManyCorners",
                       [] {
                         Polytope* p = cd::polytopeFromBox(Vec3(0, 0, 0), Vec3(1, 1, 0.9f));
                         for (int i = 0; i < 249; ++i) p->vertices.append(Vec3(0.5f, 0.5f, 0.5f));
                         return p;
                       },
                       false}),
    [](const testing::TestParamInfo<TableLimitCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Integrity check
// ---------------------------------------------------------------------------------

struct BreakCase {
  const char* name;
  std::function<void(Polytope&)> breakIt;
};

class BrokenBoxTest : public PolytopeTest, public testing::WithParamInterface<BreakCase> {};

// The check only answers; it reports nothing, and the harness fails any report.
TEST_P(BrokenBoxTest, IsRejectedWithoutAReport) {
  Polytope* box = unitBox();
  ASSERT_TRUE(cd::AssertIntact(*box));
  GetParam().breakIt(*box);
  EXPECT_FALSE(cd::AssertIntact(*box));
}

INSTANTIATE_TEST_SUITE_P(
    HandBroken, BrokenBoxTest,
    testing::Values(
        BreakCase{"TwinUnknown", [](Polytope& p) { p.edges[5].ea = -1; }},
        BreakCase{"TwinOutOfRange", [](Polytope& p) { p.edges[5].ea = 255; }},
        BreakCase{"TwinDoesNotNameItBack", [](Polytope& p) { p.edges[0].ea = 23; }},
        // Edges 0 (0 -> 1) and 1 (1 -> 3) swap twins; every twin still names its edge
        // back, but 0 -> 1 is now twinned with 3 -> 1.
        BreakCase{"TwinJoinsOtherCorners",
                  [](Polytope& p) {
                    p.edges[0].ea = 23;
                    p.edges[23].ea = 0;
                    p.edges[1].ea = 11;
                    p.edges[11].ea = 1;
                  }},
        BreakCase{"CornerOffItsFacet", [](Polytope& p) { p.vertices[7].x = 1.01f; }},
        // Same plane, facing inwards: the loop now runs clockwise seen from outside.
        BreakCase{"LoopClockwise",
                  [](Polytope& p) {
                    p.facets[1].normal = Vec3(-1, 0, 0);
                    p.facets[1].offset = 1.0f;
                  }}),
    [](const testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

TEST_F(PolytopeTest, TwoEdgeLoopsAreRejected) {
  // Two facets through the segment (0,0,0)-(1,0,0), each a loop of two edges, every
  // twin joining the same corners the other way: the loops enclose nothing.
  Polytope* lens = own(new Polytope);
  lens->vertices.append(Vec3(0, 0, 0));
  lens->vertices.append(Vec3(1, 0, 0));
  lens->facets.append(Plane(Vec3(0, 0, 1), 0));
  lens->facets.append(Plane(Vec3(0, 1, 0), 0));
  const int table[4][3] = {{2, 0, 0}, {3, 1, 0}, {0, 1, 1}, {1, 0, 1}};  // twin, corner, facet
  for (const auto& row : table) {
    FacetEdge e;
    e.ea = static_cast<int16_t>(row[0]);
    e.v = static_cast<uint8_t>(row[1]);
    e.p = static_cast<uint8_t>(row[2]);
    lens->edges.append(e);
  }
  EXPECT_FALSE(cd::AssertIntact(*lens));
}

// ---------------------------------------------------------------------------------
// Choosing the next cut
// ---------------------------------------------------------------------------------

struct DeepestCase {
  const char* name;
  std::vector<Plane> planes;
  float minDepth;
  int expected;
};

class DeepestPlaneTest : public PolytopeTest, public testing::WithParamInterface<DeepestCase> {};

TEST_P(DeepestPlaneTest, PicksTheStrictlyDeepestPlane) {
  const DeepestCase& c = GetParam();
  EXPECT_EQ(cd::deepestPlane(c.planes.data(), static_cast<int>(c.planes.size()), *unitBox(), c.minDepth), c.expected);
}

// Depths against the unit box: x = 0.75 is 0.25 deep, x = 0.5 is 0.5 deep.
INSTANTIATE_TEST_SUITE_P(
    UnitBox, DeepestPlaneTest,
    testing::Values(DeepestCase{"DeepestLater", {Plane(Vec3(1, 0, 0), -0.75f), Plane(Vec3(0, 1, 0), -0.5f)}, 0.1f, 1},
                    DeepestCase{"DeepestFirst", {Plane(Vec3(1, 0, 0), -0.5f), Plane(Vec3(0, 1, 0), -0.75f)}, 0.1f, 0},
                    DeepestCase{"TieKeepsTheFirst", {Plane(Vec3(1, 0, 0), -0.5f), Plane(Vec3(0, 0, 1), -0.5f)}, 0.1f, 0},
                    DeepestCase{"DepthMustExceedTheMinimum", {Plane(Vec3(1, 0, 0), -0.75f)}, 0.25f, -1},
                    DeepestCase{"JustOverTheMinimum", {Plane(Vec3(1, 0, 0), -0.75f)}, 0.2499f, 0},
                    // A plane above every corner counts as depth 0, not as negative.
                    DeepestCase{"NegativeDepthCountsAsZero",
                                {Plane(Vec3(1, 0, 0), -3.0f), Plane(Vec3(1, 0, 0), -2.0f)}, -1.0f, 0},
                    DeepestCase{"NoPlanes", {}, 0.0f, -1}),
    [](const testing::TestParamInfo<DeepestCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// The crop path
// ---------------------------------------------------------------------------------

struct CroppedHull {
  int result = 0;
  std::vector<Vec3> vertices;
  std::vector<int> faces;
};

CroppedHull cropHull(std::vector<Plane>& planes, const std::vector<Vec3>& points, int budget, float inflation) {
  CroppedHull out;
  Vec3* vertices = nullptr;
  int* faces = nullptr;
  int vertexCount = -1, faceLength = -1;
  out.result = cd::buildCroppedHull(planes.data(), static_cast<int>(planes.size()), points.data(),
                                    static_cast<int>(points.size()), budget, vertices, vertexCount, faces,
                                    faceLength, inflation);
  if (out.result == 1) {
    out.vertices.assign(vertices, vertices + vertexCount);
    out.faces.assign(faces, faces + faceLength);
    std::free(vertices);
    std::free(faces);
  }
  return out;
}

const std::vector<int> BOX_FACE_LIST = {6, 4, 0, 1, 3, 2, 4, 6, 7, 5, 4, 4, 0, 4, 5, 1,
                                        4, 3, 7, 6, 2, 4, 0, 2, 6, 4, 4, 1, 5, 7, 3};

TEST_F(PolytopeTest, CroppedHullNeedsFourPoints) {
  std::vector<Plane> planes = {Plane(Vec3(1, 0, 0), -0.5f)};
  const std::vector<Vec3> points = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  Vec3* vertices = nullptr;
  int* faces = nullptr;
  int vertexCount = -7, faceLength = -7;
  EXPECT_EQ(cd::buildCroppedHull(planes.data(), 1, points.data(), 3, 35, vertices, vertexCount, faces, faceLength,
                                 0.1f),
            0);
  EXPECT_EQ(vertices, nullptr);
  EXPECT_EQ(faces, nullptr);
  EXPECT_EQ(vertexCount, -7);
  EXPECT_EQ(faceLength, -7);
  EXPECT_EQ(planes[0].offset, -0.5f);
  EXPECT_EQ(cd::planeTolerance, 0.001f);
}

struct NoCutCase {
  const char* name;
  int budget;
  std::vector<Plane> planes;
};

class NoCutTest : public PolytopeTest, public testing::WithParamInterface<NoCutCase> {};

// Points spanning (0,0,0)-(2,1,4) grown by 0.5: the box (-0.5,-0.5,-0.5)-(2.5,1.5,4.5),
// whose diagonal is sqrt(9 + 4 + 25), so the minimum depth is 0.025 * 6.164414.
TEST_P(NoCutTest, GivesTheInflatedBox) {
  std::vector<Plane> planes = GetParam().planes;
  const std::vector<Vec3> points = {Vec3(0, 0, 0), Vec3(2, 1, 4), Vec3(1, 0.5f, 2), Vec3(2, 0, 0), Vec3(0, 1, 4)};
  const CroppedHull hull = cropHull(planes, points, GetParam().budget, 0.5f);
  ASSERT_EQ(hull.result, 1);

  const Vec3 lo(-0.5f, -0.5f, -0.5f), hi(2.5f, 1.5f, 4.5f);
  ASSERT_EQ(hull.vertices.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(hull.vertices[i], Vec3(i & 4 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 1 ? hi.z : lo.z)) << i;
  }
  EXPECT_EQ(hull.faces, BOX_FACE_LIST);
  for (size_t i = 0; i < planes.size(); ++i) EXPECT_EQ(planes[i].offset, GetParam().planes[i].offset - 0.5f) << i;
  EXPECT_EQ(cd::planeTolerance, cd::length(hi - lo) * 0.001f);
}

INSTANTIATE_TEST_SUITE_P(
    CropPath, NoCutTest,
    testing::Values(
        // x <= 1.6 after inflation: 0.9 deep, but no cut is allowed.
        NoCutCase{"BudgetZero", 0, {Plane(Vec3(1, 0, 0), -1.1f)}},
        // After inflation: x <= 2.5 (0 deep), x <= 2.4 (0.1 deep), z <= 4.36 (0.14 deep),
        // all within the minimum depth of 0.154.
        NoCutCase{"NoPlaneDeepEnough",
                  35,
                  {Plane(Vec3(1, 0, 0), -2.0f), Plane(Vec3(1, 0, 0), -1.9f), Plane(Vec3(0, 0, 1), -3.86f)}}),
    [](const testing::TestParamInfo<NoCutCase>& info) { return std::string(info.param.name); });

TEST_F(PolytopeTest, CroppedHullCutsOffOneCornerOfTheBox) {
  // The plane with normal (1,1,1)/sqrt(3) through (0.8,0.8,0.8), x + y + z = 2.4: only
  // corner 7 lies over it, 0.35 deep. Listed twice: once it has cut, it is no longer
  // deep enough to be picked again.
  const Vec3 n = cd::normalized(Vec3(1, 1, 1));
  const Plane corner(n, -cd::dot(n, Vec3(0.8f, 0.8f, 0.8f)));
  std::vector<Plane> planes = {corner, corner};
  const CroppedHull hull = cropHull(planes, unitBoxCorners(8), 35, 0.0f);
  ASSERT_EQ(hull.result, 1);

  ASSERT_EQ(hull.vertices.size(), 10u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(hull.vertices[i], unitBoxCorners(7)[i]) << i;
  // Made where the edges 6-7, 7-5 and 3-7 cross the plane, in that order.
  const Vec3 made[3] = {Vec3(1, 1, 0.4f), Vec3(1, 0.4f, 1), Vec3(0.4f, 1, 1)};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(hull.vertices[7 + i].x, made[i].x, 1e-6f) << i;
    EXPECT_NEAR(hull.vertices[7 + i].y, made[i].y, 1e-6f) << i;
    EXPECT_NEAR(hull.vertices[7 + i].z, made[i].z, 1e-6f) << i;
  }
  // Facets 1, 3 and 5 become pentagons; the new triangle comes last.
  const std::vector<int> expected = {7, 4, 0, 1, 3, 2, 5, 6, 7, 8, 5, 4, 4, 0, 4, 5, 1, 5, 3, 9, 7, 6,
                                     2, 4, 0, 2, 6, 4, 5, 1, 5, 8, 9, 3, 3, 8, 7, 9};
  EXPECT_EQ(hull.faces, expected);
  EXPECT_TRUE(isClosed(loopsOfFaceList(hull.faces.data(), static_cast<int>(hull.faces.size()))));
}

// ---------------------------------------------------------------------------------
// Crop path properties on seeded clouds
// ---------------------------------------------------------------------------------

std::vector<Vec3> cloud(uint32_t seed) {
  Random r(seed);
  std::vector<Vec3> points;
  const int count = 4 + r.below(16);
  switch (seed % 4) {
    case 0:  // scattered in a box
      for (int i = 0; i < count; ++i) points.emplace_back(r.uniform(), r.uniform(), r.uniform());
      break;
    case 1:  // on a coarse lattice, so that many points share planes
      for (int i = 0; i < count; ++i) {
        points.emplace_back(static_cast<float>(r.below(4)), static_cast<float>(r.below(3)), static_cast<float>(r.below(4)));
      }
      break;
    case 2:  // near a sphere
      for (int i = 0; i < count; ++i) {
        Vec3 d(r.uniform(), r.uniform(), r.uniform());
        if (cd::length(d) < 0.1f) d = Vec3(1, 0, 0);
        points.push_back(cd::normalized(d) * 10.0f);
      }
      break;
    default:  // a flat slab
      for (int i = 0; i < count; ++i) points.emplace_back(r.uniform() * 5.0f, r.uniform() * 5.0f, r.uniform() * 0.2f);
      break;
  }
  return points;
}

// The cloud's face planes: every plane through three points that has no point over
// it, facing away from the points (found by brute force; clouds are small).
std::vector<Plane> facePlanes(const std::vector<Vec3>& points) {
  std::vector<Plane> planes;
  const size_t n = points.size();
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = a + 1; b < n; ++b) {
      for (size_t c = b + 1; c < n; ++c) {
        Vec3 normal = cd::cross(points[b] - points[a], points[c] - points[a]);
        if (cd::length(normal) < 1e-6f) continue;
        normal = cd::normalized(normal);
        float offset = -cd::dot(normal, points[a]);
        int over = 0, under = 0;
        for (const Vec3& p : points) {
          const float s = cd::dot(normal, p) + offset;
          over += s > 1e-5f;
          under += s < -1e-5f;
        }
        if (over > 0 && under > 0) continue;
        if (over > 0) {
          normal = -normal;
          offset = -offset;
        }
        planes.emplace_back(normal, offset);
      }
    }
  }
  return planes;
}

// Some point lies strictly under a face plane, so the points span a solid.
bool isSolid(const std::vector<Vec3>& points, const std::vector<Plane>& planes) {
  if (planes.empty()) return false;
  for (const Vec3& p : points) {
    if (cd::dot(planes[0].normal, p) + planes[0].offset < -1e-5f) return true;
  }
  return false;
}

float signedVolume(const std::vector<Vec3>& v, const Loops& loops) {
  double volume = 0;
  for (const auto& loop : loops) {
    for (size_t j = 2; j < loop.size(); ++j) {
      volume += cd::dot(v[loop[0]], cd::cross(v[loop[j - 1]], v[loop[j]]));
    }
  }
  return static_cast<float>(volume / 6);
}

// The outward normal of every face with a usable one.
std::vector<Vec3> faceNormals(const std::vector<Vec3>& v, const Loops& loops) {
  std::vector<Vec3> normals;
  for (const auto& loop : loops) {
    Vec3 n;
    for (size_t j = 2; j < loop.size(); ++j) n += cd::cross(v[loop[j - 1]] - v[loop[0]], v[loop[j]] - v[loop[0]]);
    if (cd::length(n) > 0.0f) normals.push_back(cd::normalized(n));
  }
  return normals;
}

TEST_F(PolytopeTest, CroppedHullsOfSeededCloudsAreClosedAndHoldThePoints) {
  const float inflations[] = {0.001f, 0.01f, 0.1f};
  for (uint32_t seed = 0; seed < 600; ++seed) {
    const std::vector<Vec3> points = cloud(seed);
    const float inflation = inflations[seed % 3];
    std::vector<Plane> planes = facePlanes(points);
    if (!isSolid(points, planes)) continue;  // no hull to wrap
    std::vector<Plane> again = planes;
    const CroppedHull hull = cropHull(planes, points, 35, inflation);
    ASSERT_EQ(hull.result, 1) << seed;
    const float tolerance = cd::planeTolerance;

    const Loops loops = loopsOfFaceList(hull.faces.data(), static_cast<int>(hull.faces.size()));
    ASSERT_EQ(static_cast<int>(loops.size()), hull.faces[0]) << seed;
    EXPECT_TRUE(isClosed(loops)) << "seed " << seed;
    EXPECT_GT(signedVolume(hull.vertices, loops), 0.0f) << seed;
    // A corner within the tolerance of a cut is kept where it is, so the part of the
    // cut solid next to it, inside the tolerance band, is lost; points lie outside that
    // band only when they are deeper under every plane than the tolerance.
    if (inflation > tolerance) {
      const std::vector<Vec3> directions = joined(sphereDirections(), faceNormals(hull.vertices, loops));
      EXPECT_LE(reachBeyond(hull.vertices, points, directions), 2.0f * tolerance) << seed;
    }

    const CroppedHull repeat = cropHull(again, points, 35, inflation);
    ASSERT_EQ(repeat.vertices.size(), hull.vertices.size()) << seed;
    EXPECT_EQ(std::memcmp(repeat.vertices.data(), hull.vertices.data(), hull.vertices.size() * sizeof(Vec3)), 0)
        << seed;
    EXPECT_EQ(repeat.faces, hull.faces) << seed;
  }
}

}  // namespace
