#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "planetri.h"

namespace {

using cd::Plane;
using cd::Vec3;

const float EPS = 0.00001f;

struct Split {
  int result = -1;
  std::vector<Vec3> front;
  std::vector<Vec3> back;
};

// Runs the split on packed corners; unused output slots keep a sentinel so that a
// count that is too small shows up as a mismatch in the points.
Split split(const Plane& plane, const Vec3& p0, const Vec3& p1, const Vec3& p2, float epsilon = EPS) {
  const Vec3 corners[3] = {p0, p1, p2};
  float front[12];
  float back[12];
  for (int i = 0; i < 12; ++i) front[i] = back[i] = -777.0f;
  uint32_t frontCount = 99;
  uint32_t backCount = 99;
  Split s;
  s.result = cd::splitTriangleByPlane(plane, corners[0].data(), 12, epsilon, front, frontCount, back, backCount);
  EXPECT_LE(frontCount, 4u);
  EXPECT_LE(backCount, 4u);
  for (uint32_t i = 0; i < frontCount && i < 4; ++i) s.front.push_back(Vec3(front + 3 * i));
  for (uint32_t i = 0; i < backCount && i < 4; ++i) s.back.push_back(Vec3(back + 3 * i));
  return s;
}

std::string show(const std::vector<Vec3>& poly) {
  std::string out;
  for (const Vec3& p : poly)
    out += "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ") ";
  return out;
}

// Twice the area of poly projected on unit, signed: positive when poly turns
// counter-clockwise seen from the side unit points to. Newell's sum in double.
double signedDoubleArea(const std::vector<Vec3>& poly, const double unit[3]) {
  double n[3] = {0, 0, 0};
  for (size_t i = 0; i < poly.size(); ++i) {
    const Vec3& a = poly[i];
    const Vec3& b = poly[(i + 1) % poly.size()];
    n[0] += (static_cast<double>(a.y) - b.y) * (static_cast<double>(a.z) + b.z);
    n[1] += (static_cast<double>(a.z) - b.z) * (static_cast<double>(a.x) + b.x);
    n[2] += (static_cast<double>(a.x) - b.x) * (static_cast<double>(a.y) + b.y);
  }
  return n[0] * unit[0] + n[1] * unit[1] + n[2] * unit[2];
}

void unitNormal(const Vec3& p0, const Vec3& p1, const Vec3& p2, double out[3]) {
  const double u[3] = {static_cast<double>(p1.x) - p0.x, static_cast<double>(p1.y) - p0.y,
                       static_cast<double>(p1.z) - p0.z};
  const double v[3] = {static_cast<double>(p2.x) - p0.x, static_cast<double>(p2.y) - p0.y,
                       static_cast<double>(p2.z) - p0.z};
  out[0] = u[1] * v[2] - u[2] * v[1];
  out[1] = u[2] * v[0] - u[0] * v[2];
  out[2] = u[0] * v[1] - u[1] * v[0];
  const double l = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  for (int i = 0; i < 3; ++i) out[i] /= l;
}

// ---------------------------------------------------------------------------------
// The six ways a triangle is cut
// ---------------------------------------------------------------------------------

// Plane z = 0.5. Front corners at z = 1.5 (distance 1), back corners at z = -2.5
// (distance -3), so every crossing lies a quarter of the way from the front end to the
// back end, exactly representable whichever end it is computed from.
const Plane CUT_PLANE(Vec3(0.0f, 0.0f, 1.0f), -0.5f);
const float FRONT_Z = 1.5f;
const float BACK_Z = -2.5f;
const float CORNER_XY[3][2] = {{0.0f, 0.0f}, {8.0f, 0.0f}, {4.0f, 12.0f}};  // counter-clockwise from +z

enum Token { P0, P1, P2, X01, X12, X20 };

struct PatternCase {
  int classes[3];
  std::vector<Token> front;
  std::vector<Token> back;
};

const PatternCase PATTERNS[] = {
    {{0, 1, 1}, {P0, X01, X20}, {X01, P1, P2, X20}},  //
    {{1, 0, 1}, {X01, P1, X12}, {P0, X01, X12, P2}},  //
    {{1, 1, 0}, {X12, P2, X20}, {P0, P1, X12, X20}},  //
    {{1, 0, 0}, {X01, P1, P2, X20}, {P0, X01, X20}},  //
    {{0, 1, 0}, {P0, X01, X12, P2}, {X01, P1, X12}},  //
    {{0, 0, 1}, {P0, P1, X12, X20}, {X12, P2, X20}},  //
};

class SplitPatterns : public ::testing::TestWithParam<PatternCase> {
 protected:
  Vec3 corner(int i) const {
    return Vec3(CORNER_XY[i][0], CORNER_XY[i][1], GetParam().classes[i] == 0 ? FRONT_Z : BACK_Z);
  }

  // A quarter of the way from the front end of edge i-j to its back end.
  Vec3 crossing(int i, int j) const {
    const bool iFront = GetParam().classes[i] == 0;
    const Vec3 f = corner(iFront ? i : j);
    const Vec3 b = corner(iFront ? j : i);
    return Vec3(f.x + (b.x - f.x) / 4.0f, f.y + (b.y - f.y) / 4.0f, 0.5f);
  }

  std::vector<Vec3> expand(const std::vector<Token>& tokens) const {
    std::vector<Vec3> out;
    for (Token t : tokens) {
      switch (t) {
        case P0: out.push_back(corner(0)); break;
        case P1: out.push_back(corner(1)); break;
        case P2: out.push_back(corner(2)); break;
        case X01: out.push_back(crossing(0, 1)); break;
        case X12: out.push_back(crossing(1, 2)); break;
        case X20: out.push_back(crossing(2, 0)); break;
      }
    }
    return out;
  }
};

TEST_P(SplitPatterns, PointOrdersFollowTheTriangle) {
  const Split s = split(CUT_PLANE, corner(0), corner(1), corner(2));
  EXPECT_EQ(s.result, 2);
  EXPECT_EQ(s.front.size() + s.back.size(), 7u);

  const std::vector<Vec3> front = expand(GetParam().front);
  const std::vector<Vec3> back = expand(GetParam().back);
  EXPECT_EQ(s.front, front) << "got " << show(s.front) << "\nwant " << show(front);
  EXPECT_EQ(s.back, back) << "got " << show(s.back) << "\nwant " << show(back);
}

TEST_P(SplitPatterns, PolygonsKeepTheWindingAndCoverTheTriangle) {
  const Split s = split(CUT_PLANE, corner(0), corner(1), corner(2));
  double n[3];
  unitNormal(corner(0), corner(1), corner(2), n);
  const double whole = signedDoubleArea({corner(0), corner(1), corner(2)}, n);
  const double front = signedDoubleArea(s.front, n);
  const double back = signedDoubleArea(s.back, n);
  EXPECT_GT(front, 0.0);
  EXPECT_GT(back, 0.0);
  EXPECT_NEAR(front + back, whole, 1e-9 * whole);
}

INSTANTIATE_TEST_SUITE_P(AllCuts, SplitPatterns, ::testing::ValuesIn(PATTERNS),
                         [](const ::testing::TestParamInfo<PatternCase>& info) {
                           const int* c = info.param.classes;
                           return "classes" + std::to_string(c[0]) + std::to_string(c[1]) + std::to_string(c[2]);
                         });

// ---------------------------------------------------------------------------------
// Front or back: distance + epsilon > 0
// ---------------------------------------------------------------------------------

struct ClassCase {
  float distance;
  int side;  // 0 front, 1 back
  const char* why;
};

const ClassCase CLASS_CASES[] = {
    {1.0f, 0, "in front"},
    {0.0f, 0, "on the plane"},
    {-0.0f, 0, "on the plane, negative zero"},
    {-EPS / 2.0f, 0, "half an epsilon behind"},
    {std::nextafter(-EPS, 0.0f), 0, "just less than an epsilon behind"},
    {-EPS, 1, "exactly an epsilon behind"},
    {std::nextafter(-EPS, -1.0f), 1, "just more than an epsilon behind"},
    {-1.0f, 1, "behind"},
    {std::numeric_limits<float>::quiet_NaN(), 1, "not a number"},
};

TEST(SplitClassification, EachCornerIsClassifiedByDistancePlusEpsilon) {
  // Plane z = 0: the distance of a corner is its z exactly.
  const Plane plane(Vec3(0.0f, 0.0f, 1.0f), 0.0f);
  const Vec3 xy[3] = {Vec3(0.0f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f)};
  for (const ClassCase& c : CLASS_CASES) {
    SCOPED_TRACE(c.why);
    // All three corners at the distance: the whole triangle on one side, unchanged.
    Vec3 p[3];
    for (int i = 0; i < 3; ++i) p[i] = Vec3(xy[i].x, xy[i].y, c.distance);
    const Split whole = split(plane, p[0], p[1], p[2]);
    EXPECT_EQ(whole.result, c.side);
    const std::vector<Vec3>& kept = c.side == 0 ? whole.front : whole.back;
    const std::vector<Vec3>& empty = c.side == 0 ? whole.back : whole.front;
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_TRUE(empty.empty());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(kept[i].x, p[i].x);
      EXPECT_EQ(kept[i].y, p[i].y);
      EXPECT_TRUE(kept[i].z == p[i].z || (std::isnan(kept[i].z) && std::isnan(p[i].z)));
    }

    // One corner at the distance, the others well in front: cut only if it is back.
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 3; ++i) p[i] = Vec3(xy[i].x, xy[i].y, i == k ? c.distance : 1.0f);
      const Split one = split(plane, p[0], p[1], p[2]);
      EXPECT_EQ(one.result, c.side == 0 ? 0 : 2) << "corner " << k;
    }
  }
}

TEST(SplitClassification, OffsetMovesThePlane) {
  // Plane x = 2 with an inward normal: corners with x < 2 are in front.
  const Plane plane(Vec3(-1.0f, 0.0f, 0.0f), 2.0f);
  const Split front = split(plane, Vec3(1.0f, 0.0f, 0.0f), Vec3(1.5f, 1.0f, 0.0f), Vec3(1.9f, 0.0f, 1.0f));
  EXPECT_EQ(front.result, 0);
  const Split back = split(plane, Vec3(3.0f, 0.0f, 0.0f), Vec3(2.5f, 1.0f, 0.0f), Vec3(2.1f, 0.0f, 1.0f));
  EXPECT_EQ(back.result, 1);
  const Split cut = split(plane, Vec3(1.0f, 0.0f, 0.0f), Vec3(3.0f, 0.0f, 0.0f), Vec3(1.0f, 2.0f, 0.0f));
  ASSERT_EQ(cut.result, 2);
  ASSERT_EQ(cut.front.size(), 4u);
  EXPECT_EQ(cut.front[1], Vec3(2.0f, 0.0f, 0.0f));
  EXPECT_EQ(cut.front[2], Vec3(2.0f, 1.0f, 0.0f));
}

// ---------------------------------------------------------------------------------
// Corners near the plane
// ---------------------------------------------------------------------------------

float distanceBetween(const Vec3& a, const Vec3& b) {
  const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y,
               dz = static_cast<double>(a.z) - b.z;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

TEST(SplitNearPlane, CornerWithinEpsilonKeepsTwoNearlyCoincidentPoints) {
  const Plane plane(Vec3(0.0f, 0.0f, 1.0f), 0.0f);
  const Vec3 p0(0.0f, 0.0f, -EPS / 2.0f);  // front, half an epsilon behind
  const Vec3 p1(1.0f, 0.0f, 1.0f);
  const Vec3 p2(0.0f, 1.0f, -1.0f);
  const Split s = split(plane, p0, p1, p2);
  ASSERT_EQ(s.result, 2);
  ASSERT_EQ(s.front.size(), 4u);  // p0, p1, X12, X20
  ASSERT_EQ(s.back.size(), 3u);   // X12, p2, X20
  EXPECT_EQ(s.front[0], p0);
  const Vec3 x20 = s.front[3];
  EXPECT_NE(x20, p0);
  EXPECT_LT(distanceBetween(x20, p0), EPS);
  EXPECT_EQ(s.back[2], x20);
}

TEST(SplitNearPlane, TwoCornersWithinEpsilonLeaveTheBackNearlyWhole) {
  const Plane plane(Vec3(0.0f, 0.0f, 1.0f), 0.0f);
  const Vec3 p0(0.0f, 0.0f, -0.000004f);
  const Vec3 p1(2.0f, 0.0f, 0.000003f);
  const Vec3 p2(0.0f, 2.0f, -1.0f);
  const Split s = split(plane, p0, p1, p2);
  ASSERT_EQ(s.result, 2);
  ASSERT_EQ(s.front.size(), 4u);  // p0, p1, X12, X20
  ASSERT_EQ(s.back.size(), 3u);   // X12, p2, X20
  EXPECT_LT(distanceBetween(s.front[2], p1), 0.0001f);
  EXPECT_LT(distanceBetween(s.front[3], p0), 0.0001f);

  double n[3];
  unitNormal(p0, p1, p2, n);
  const double whole = signedDoubleArea({p0, p1, p2}, n);
  // The front is a sliver: X20 lies just past p0 on the line through p2 and p0, so it
  // may even turn over; together the two still make up the triangle.
  const double front = signedDoubleArea(s.front, n);
  const double back = signedDoubleArea(s.back, n);
  EXPECT_NEAR(back, whole, 1e-4 * whole);
  EXPECT_NEAR(front + back, whole, 1e-6 * whole);
}

// ---------------------------------------------------------------------------------
// Crossings are computed from the edge's first corner
// ---------------------------------------------------------------------------------

// a + t (b - a) with t = -distance(a) / dot(n, b - a), every step rounded to a float.
Vec3 crossingFrom(const Vec3& a, const Vec3& b, const Plane& plane) {
  const Vec3& n = plane.normal;
  const float d = n.x * a.x + n.y * a.y + n.z * a.z + plane.offset;
  const float ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
  const float denominator = n.x * ex + n.y * ey + n.z * ez;
  const float t = -d / denominator;
  return Vec3(a.x + ex * t, a.y + ey * t, a.z + ez * t);
}

TEST(SplitCrossing, ComputedFromTheEdgesFirstCornerInTriangleOrder) {
  const Plane plane(Vec3(0.0f, 0.0f, 1.0f), 0.0f);
  const Vec3 a(0.1f, 0.2f, 0.3f);
  const Vec3 b(0.9f, 0.4f, -0.7f);
  const Vec3 c(-0.2f, 0.5f, -0.3f);
  // The two ends give different floats on both cut edges, so the test tells them apart.
  ASSERT_NE(crossingFrom(a, b, plane), crossingFrom(b, a, plane));
  ASSERT_NE(crossingFrom(c, a, plane), crossingFrom(a, c, plane));

  // a, b, c walks a->b and c->a; the neighbour a, c, b walks the same edges backwards.
  const Split forward = split(plane, a, b, c);
  ASSERT_EQ(forward.front.size(), 3u);
  EXPECT_EQ(forward.front[1], crossingFrom(a, b, plane));
  EXPECT_EQ(forward.front[2], crossingFrom(c, a, plane));

  const Split reverse = split(plane, a, c, b);
  ASSERT_EQ(reverse.front.size(), 3u);
  EXPECT_EQ(reverse.front[1], crossingFrom(a, c, plane));
  EXPECT_EQ(reverse.front[2], crossingFrom(b, a, plane));
}

// ---------------------------------------------------------------------------------
// Strides, and random triangles against random planes
// ---------------------------------------------------------------------------------

TEST(SplitStride, ReadsAndWritesAtTheGivenStride) {
  // Four floats a point: x, y, z and a pad that must stay untouched.
  const float pad = 123.0f;
  const float corners[12] = {0, 0, 1, pad, 4, 0, -1, pad, 0, 4, -1, pad};
  float front[16];
  float back[16];
  for (int i = 0; i < 16; ++i) front[i] = back[i] = pad;
  uint32_t frontCount = 0;
  uint32_t backCount = 0;
  const Plane plane(Vec3(0.0f, 0.0f, 1.0f), 0.0f);
  ASSERT_EQ(cd::splitTriangleByPlane(plane, corners, 16, EPS, front, frontCount, back, backCount), 2);
  ASSERT_EQ(frontCount, 3u);  // p0, X01, X20
  ASSERT_EQ(backCount, 4u);   // X01, p1, p2, X20
  const float wantFront[12] = {0, 0, 1, pad, 2, 0, 0, pad, 0, 2, 0, pad};
  const float wantBack[16] = {2, 0, 0, pad, 4, 0, -1, pad, 0, 4, -1, pad, 0, 2, 0, pad};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(front[i], wantFront[i]) << "front float " << i;
  for (int i = 12; i < 16; ++i) EXPECT_EQ(front[i], pad) << "front float " << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], wantBack[i]) << "back float " << i;
}

TEST(SplitRandom, CountsSidesWindingAndAreaHoldForRandomCuts) {
  std::mt19937 rng(7u);
  auto unit = [&rng]() { return static_cast<float>(rng() % 20001u) / 10000.0f - 1.0f; };
  int cuts = 0;
  for (int iteration = 0; iteration < 2000; ++iteration) {
    const Vec3 p0(unit(), unit(), unit()), p1(unit(), unit(), unit()), p2(unit(), unit(), unit());
    double n[3];
    unitNormal(p0, p1, p2, n);
    const double whole = signedDoubleArea({p0, p1, p2}, n);
    if (!(whole > 1e-3)) continue;

    Vec3 normal(unit(), unit(), unit());
    const float len = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    if (len < 0.1f) continue;
    normal = Vec3(normal.x / len, normal.y / len, normal.z / len);
    const Plane plane(normal, unit() * 0.5f);
    auto distance = [&plane](const Vec3& p) {
      return static_cast<double>(plane.normal.x) * p.x + static_cast<double>(plane.normal.y) * p.y +
             static_cast<double>(plane.normal.z) * p.z + plane.offset;
    };

    const Split s = split(plane, p0, p1, p2);
    SCOPED_TRACE(testing::Message() << "iteration " << iteration);
    if (s.result == 0) {
      EXPECT_EQ(s.front.size(), 3u);
      EXPECT_TRUE(s.back.empty());
      continue;
    }
    if (s.result == 1) {
      EXPECT_TRUE(s.front.empty());
      EXPECT_EQ(s.back.size(), 3u);
      continue;
    }
    ASSERT_EQ(s.result, 2);
    ++cuts;
    EXPECT_EQ(s.front.size() + s.back.size(), 7u);
    EXPECT_GE(s.front.size(), 3u);
    EXPECT_GE(s.back.size(), 3u);
    for (const Vec3& p : s.front) EXPECT_GT(distance(p), -2e-5);
    for (const Vec3& p : s.back) EXPECT_LT(distance(p), 1e-5);
    // A polygon with reversed winding would subtract its area instead of adding it.
    const double front = signedDoubleArea(s.front, n);
    const double back = signedDoubleArea(s.back, n);
    EXPECT_GE(front, -1e-6);
    EXPECT_GE(back, -1e-6);
    EXPECT_NEAR(front + back, whole, 1e-4);
  }
  EXPECT_GT(cuts, 200);
}

}  // namespace
