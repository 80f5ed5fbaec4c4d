#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cd_hull.h"
#include "crop_checks.h"
#include "differential_support.h"
#include "hull_test_support.h"
#include "test_support.h"

namespace {

using namespace hulltest;
using croptest::joined;
using croptest::Random;
using croptest::reachBeyond;
using croptest::sphereDirections;

// ---------------------------------------------------------------------------------
// Hull builder front end
// ---------------------------------------------------------------------------------

TEST(HullBuilder, ThreePointsSpanningEveryAxisFail) {
  cd::HullMesh mesh;
  mesh.vertexCount = 77;
  cd::HullRequest request;
  const float points[9] = {0, 0, 0, 1, 0.5f, 0.2f, 0.3f, 1, 0.7f};
  request.points = points;
  request.pointCount = 3;
  EXPECT_EQ(cd::HullBuilder().buildHull(request, mesh), cd::HULL_FAILED);
  EXPECT_EQ(mesh.vertexCount, 77u);
  EXPECT_EQ(mesh.vertices, nullptr);
  EXPECT_EQ(cd::hullTriangleTableCount(), 0);
}

TEST(HullBuilder, BadInputFailsAndLeavesTheMeshUntouched) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::vector<Vec3>> clouds;
  clouds.push_back({});
  for (float bad : {nan, inf, -inf}) {
    std::vector<Vec3> c = boxCorners(Vec3(0, 0, 0), Vec3(1, 1, 1));
    c[5].y = bad;
    clouds.push_back(c);
  }
  // A slanted line: cleaning keeps it, the hull finds no solid.
  std::vector<Vec3> line;
  for (int i = 0; i < 20; ++i) line.emplace_back(0.5f * i, 0.25f * i, 1.5f * i);
  clouds.push_back(line);
  // Beyond the range the builder serves, where its squared lengths overflow.
  for (float far : {2.0e9f, -1.0e18f, 3.0e38f}) {
    std::vector<Vec3> c = boxCorners(Vec3(0, 0, 0), Vec3(1, 1, 1));
    c[3].z = far;
    clouds.push_back(c);
  }
  for (size_t i = 0; i < clouds.size(); ++i) {
    for (uint32_t flags : {uint32_t(cd::TRIANGLE_OUTPUT), uint32_t(0), uint32_t(cd::USE_SKIN_WIDTH)}) {
      cd::HullRequest request;
      request.flags = flags;
      request.pointCount = static_cast<uint32_t>(clouds[i].size());
      request.points = clouds[i].empty() ? nullptr : clouds[i][0].data();
      cd::HullMesh mesh;
      mesh.isPolygons = false;
      mesh.faceCount = 5;
      EXPECT_EQ(cd::HullBuilder().buildHull(request, mesh), cd::HULL_FAILED) << i << " " << flags;
      EXPECT_FALSE(mesh.isPolygons);
      EXPECT_EQ(mesh.faceCount, 5u);
      EXPECT_EQ(mesh.indices, nullptr);
    }
  }
  EXPECT_EQ(cd::hullTriangleTableCount(), 0);
}

// Five points on the slanted plane z = 2y: rounding in the cleaning lets the searches
// find a tetrahedron, but it encloses no volume. Pushed out by a skin width, its planes
// still crop a thin solid.
TEST(HullBuilder, PointsOnASlantedPlaneGiveNoPlainHull) {
  const std::vector<Vec3> plane = {Vec3(1.5f, 0, 0), Vec3(0, 4, 8), Vec3(12, 5, 10), Vec3(15, 0, 0), Vec3(0, 0, 0)};
  EXPECT_EQ(build(plane).result, cd::HULL_FAILED);
  EXPECT_EQ(build(plane, 0).result, cd::HULL_FAILED);
  const Built slab = build(plane, cd::TRIANGLE_OUTPUT | cd::USE_SKIN_WIDTH, 4096, 0.01f);
  ASSERT_EQ(slab.result, cd::HULL_OK);
  EXPECT_TRUE(isClosed(slab.hull));
  EXPECT_GT(sixVolume(slab.hull), 0.0);
}

// A thin solid is a hull; one whose thickness is below what float coordinates of its
// size can resolve is not.
TEST(HullBuilder, ThinPlatesAreHullsButRoundingSliversAreNot) {
  const Built plate = build(boxCorners(Vec3(0, 0, 0), Vec3(100, 100, 0.001f)));
  ASSERT_EQ(plate.result, cd::HULL_OK);
  EXPECT_TRUE(isClosed(plate.hull));
  // Four points on the slanted plane z = x + y, one lifted by one float step: a
  // sliver 3e-8 of the diagonal thick, made of rounding.
  const std::vector<Vec3> sliver = {Vec3(0, 0, 0), Vec3(10, 0, 10), Vec3(0, 10, 10),
                                    Vec3(5, 5, std::nextafter(10.0f, 11.0f))};
  EXPECT_EQ(build(sliver).result, cd::HULL_FAILED);
}

// Points 1e-11 of the extent apart that no merging joins (a negative merge tolerance
// keeps every point) once made the searches stitch a face in twice: a hull that was
// not closed came back as built. Such a cloud fails now, on both paths.
TEST(HullBuilder, NearCoincidentPointsGiveAClosedHullOrNone) {
  const std::vector<Vec3> points = {
      Vec3(0x1.969696p+23f, 0x1.969696p+23f, 0x1.969696p+23f), Vec3(0x1.969696p+23f, -0x1.969696p-77f, 0x1.969696p+23f),
      Vec3(0x1.609696p-31f, 0x1.60606p-31f, 0x1.60606p-31f),   Vec3(0x1.60606p-31f, 0x1.60606p-31f, 0x1.66606p-29f),
      Vec3(0x1.606e6ap-27f, 0x1.666666p-15f, 0x1.6c706ep-17f), Vec3(0x1.6c6e62p-13f, 0x1.626e6cp-17f, 0x1.68726cp-111f),
      Vec3(0x1.11f01p-111f, 0x1.11f01p-111f, 0x1.9733fp+23f),  Vec3(0, 0, 0),
      Vec3(0, 0, 0x1p+23f),                                    Vec3(0x1.330a58p-128f, 0x1.9600ap+23f, 0x1.f1fp-110f)};
  for (cd::ExecutionPath path : {cd::ExecutionPath::FAST, cd::ExecutionPath::REFERENCE}) {
    SCOPED_TRACE(path == cd::ExecutionPath::FAST ? "fast" : "reference");
    const cdtest::PathScope scope(path);
    cd::HullRequest request;
    request.flags = cd::TRIANGLE_OUTPUT;
    request.pointCount = static_cast<uint32_t>(points.size());
    request.points = points[0].data();
    request.maxVertices = 8;
    request.mergeTolerance = -2.3e-5f;
    cd::HullBuilder builder;
    cd::HullMesh mesh;
    if (builder.buildHull(request, mesh) != cd::HULL_OK) continue;
    EXPECT_TRUE(isClosed(fromMesh(mesh)));
    builder.releaseHull(mesh);
  }
}

TEST(HullBuilder, CoordinatesUpToTheRangeAreServed) {
  const std::vector<Vec3> points = boxCorners(Vec3(-1.0e9f, -1.0e9f, -1.0e9f), Vec3(1.0e9f, 1.0e9f, 1.0e9f));
  const Built plain = build(points);
  ASSERT_EQ(plain.result, cd::HULL_OK);
  EXPECT_EQ(plain.hull.vertices.size(), 8u);
  EXPECT_TRUE(isClosed(plain.hull));
}

// A skin width that turns the grown box inside out, or one so large that the box's
// arithmetic overflows, gives no hull rather than a broken one.
TEST(HullBuilder, SkinWidthsThatLeaveNoBoxFail) {
  const std::vector<Vec3> points = boxCorners(Vec3(0, 0, 0), Vec3(1, 2, 3));
  for (float skin : {-0.6f, -5.0f, 1.0e20f, 3.0e38f}) {
    SCOPED_TRACE(skin);
    EXPECT_EQ(build(points, cd::TRIANGLE_OUTPUT | cd::USE_SKIN_WIDTH, 4096, skin).result, cd::HULL_FAILED);
  }
  // A small negative width still leaves a solid: the hull shrinks.
  const Built shrunk = build(points, cd::TRIANGLE_OUTPUT | cd::USE_SKIN_WIDTH, 4096, -0.1f);
  ASSERT_EQ(shrunk.result, cd::HULL_OK);
  EXPECT_TRUE(isClosed(shrunk.hull));
  EXPECT_GT(sixVolume(shrunk.hull), 0.0);
  EXPECT_EQ(cd::hullTriangleTableCount(), 0);
}

TEST(HullBuilder, VertexLimitOnADenseSphere) {
  const std::vector<Vec3> points = sphere(800, 11);
  const Built eight = build(points, cd::TRIANGLE_OUTPUT, 8);
  ASSERT_EQ(eight.result, cd::HULL_OK);
  EXPECT_LE(eight.hull.vertices.size(), 8u);
  EXPECT_TRUE(isClosed(eight.hull));
  const Built four = build(points, cd::TRIANGLE_OUTPUT, 4);
  ASSERT_EQ(four.result, cd::HULL_OK);
  EXPECT_EQ(four.hull.vertices.size(), 4u);
  EXPECT_EQ(four.hull.triangleCount(), 4);
  EXPECT_GT(sixVolume(four.hull), 0.0);
}

// Limits beyond the int range mean no limit, as 0 does; they used to wrap to a negative
// budget and give the bare tetrahedron.
TEST(HullBuilder, VertexLimitsBeyondTheIntRangeLimitNothing) {
  const std::vector<Vec3> points = sphere(400, 5);
  const Built unlimited = build(points, cd::TRIANGLE_OUTPUT, 0);
  ASSERT_EQ(unlimited.result, cd::HULL_OK);
  ASSERT_GT(unlimited.hull.vertices.size(), 100u);
  for (uint32_t limit : {0x7fffffffu, 0x80000000u, 0x80000004u, 0xffffffffu}) {
    SCOPED_TRACE(limit);
    const Built huge = build(points, cd::TRIANGLE_OUTPUT, limit);
    ASSERT_EQ(huge.result, cd::HULL_OK);
    EXPECT_EQ(huge.hull.vertices.size(), unlimited.hull.vertices.size());
    EXPECT_EQ(huge.hull.indices, unlimited.hull.indices);
  }
}

// The points used by a sample hull: a cube of side 2 with interior points and one
// corner cut off, so that not every input point is a corner.
std::vector<Vec3> sampleCloud() {
  Cloud cloud(3);
  std::vector<Vec3> points;
  for (int i = 0; i < 60; ++i) points.push_back(cloud.inCube() * 0.9f);
  for (const Vec3& c : boxCorners(Vec3(-1, -1, -1), Vec3(1, 1, 1)))
    if (!(c.x > 0 && c.y > 0 && c.z > 0)) points.push_back(c);
  points.emplace_back(1, 1, 0.5f);
  points.emplace_back(1, 0.5f, 1);
  points.emplace_back(0.5f, 1, 1);
  return points;
}

TEST(HullBuilder, ReversedWindingReversesEveryTriplet) {
  const std::vector<Vec3> points = sampleCloud();
  const Built plain = build(points, cd::TRIANGLE_OUTPUT);
  const Built reversed = build(points, cd::TRIANGLE_OUTPUT | cd::REVERSE_WINDING);
  ASSERT_EQ(plain.result, cd::HULL_OK);
  ASSERT_EQ(reversed.result, cd::HULL_OK);
  ASSERT_EQ(plain.hull.indices.size(), reversed.hull.indices.size());
  EXPECT_EQ(vertexSet(plain.hull), vertexSet(reversed.hull));
  ASSERT_EQ(plain.hull.vertices.size(), reversed.hull.vertices.size());
  for (size_t i = 0; i < plain.hull.vertices.size(); ++i) EXPECT_EQ(plain.hull.vertices[i], reversed.hull.vertices[i]);
  for (size_t i = 0; i < plain.hull.indices.size(); i += 3) {
    EXPECT_EQ(reversed.hull.indices[i], plain.hull.indices[i + 2]);
    EXPECT_EQ(reversed.hull.indices[i + 1], plain.hull.indices[i + 1]);
    EXPECT_EQ(reversed.hull.indices[i + 2], plain.hull.indices[i]);
  }
  EXPECT_LT(sixVolume(reversed.hull), 0.0);
}

TEST(HullBuilder, PolygonLayoutCountsEveryFace) {
  const std::vector<Vec3> points = sampleCloud();
  for (uint32_t reverse : {uint32_t(0), uint32_t(cd::REVERSE_WINDING)}) {
    const Built triangles = build(points, cd::TRIANGLE_OUTPUT | reverse);
    cd::HullRequest request;
    request.flags = reverse;
    request.pointCount = static_cast<uint32_t>(points.size());
    request.points = points[0].data();
    cd::HullBuilder builder;
    cd::HullMesh mesh;
    ASSERT_EQ(builder.buildHull(request, mesh), cd::HULL_OK);
    EXPECT_TRUE(mesh.isPolygons);
    EXPECT_EQ(mesh.faceCount, static_cast<uint32_t>(triangles.hull.triangleCount()));
    ASSERT_EQ(mesh.indexCount, 4 * mesh.faceCount);
    for (uint32_t f = 0; f < mesh.faceCount; ++f) {
      EXPECT_EQ(mesh.indices[4 * f], 3u);
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(static_cast<int>(mesh.indices[4 * f + 1 + k]), triangles.hull.indices[3 * f + k]);
    }
    EXPECT_EQ(mesh.vertexCount, triangles.hull.vertices.size());
    EXPECT_EQ(0, std::memcmp(mesh.vertices, triangles.hull.vertices.data(), sizeof(float) * 3 * mesh.vertexCount));
    builder.releaseHull(mesh);
    EXPECT_EQ(mesh.vertices, nullptr);
    EXPECT_EQ(mesh.indices, nullptr);
    EXPECT_EQ(mesh.faceCount, static_cast<uint32_t>(triangles.hull.triangleCount()));  // counts stay
    EXPECT_EQ(builder.releaseHull(mesh), cd::HULL_OK);  // twice is harmless
  }
}

TEST(HullBuilder, AStrideAboveTwelveSkipsTheBytesAfterEachPoint) {
  const std::vector<Vec3> points = sampleCloud();
  // Five floats a point; the two after x, y, z are NaN and must never be read.
  std::vector<float> padded;
  for (const Vec3& p : points)
    padded.insert(padded.end(), {p.x, p.y, p.z, std::numeric_limits<float>::quiet_NaN(), -1e30f});
  cd::HullRequest request;
  request.flags = cd::TRIANGLE_OUTPUT;
  request.pointCount = static_cast<uint32_t>(points.size());
  request.points = padded.data();
  request.pointStride = 20;
  cd::HullBuilder builder;
  cd::HullMesh mesh;
  ASSERT_EQ(builder.buildHull(request, mesh), cd::HULL_OK);
  const Hull strided = fromMesh(mesh);
  builder.releaseHull(mesh);
  const Built packed = build(points);
  ASSERT_EQ(packed.result, cd::HULL_OK);
  EXPECT_EQ(strided.indices, packed.hull.indices);
  ASSERT_EQ(strided.vertices.size(), packed.hull.vertices.size());
  for (size_t i = 0; i < strided.vertices.size(); ++i) EXPECT_EQ(strided.vertices[i], packed.hull.vertices[i]);
}

TEST(HullBuilder, SkinWidthWithoutItsFlagOrOfZeroGivesThePlainHull) {
  const std::vector<Vec3> points = sampleCloud();
  const Built plain = build(points, cd::TRIANGLE_OUTPUT, 4096, 0.01f);
  ASSERT_EQ(plain.result, cd::HULL_OK);
  const Built cases[] = {build(points, cd::TRIANGLE_OUTPUT, 4096, 0.5f),
                         build(points, cd::TRIANGLE_OUTPUT | cd::USE_SKIN_WIDTH, 4096, 0.0f)};
  for (const Built& b : cases) {
    ASSERT_EQ(b.result, cd::HULL_OK);
    EXPECT_EQ(b.hull.indices, plain.hull.indices);
    ASSERT_EQ(b.hull.vertices.size(), plain.hull.vertices.size());
    for (size_t i = 0; i < b.hull.vertices.size(); ++i) EXPECT_EQ(b.hull.vertices[i], plain.hull.vertices[i]);
  }
}

TEST(HullBuilder, OutputHoldsOnlyUsedPointsInOrderOfFirstUse) {
  const std::vector<Vec3> points = sampleCloud();
  const Built b = build(points);
  ASSERT_EQ(b.result, cd::HULL_OK);
  EXPECT_LT(b.hull.vertices.size(), points.size());  // the interior points are gone
  int next = 0;
  for (int v : b.hull.indices) {
    ASSERT_LE(v, next);
    if (v == next) ++next;
  }
  EXPECT_EQ(next, static_cast<int>(b.hull.vertices.size()));
  // Every output point is one of the input points (up to the unit-box round trip).
  for (const Vec3& v : b.hull.vertices) {
    float nearest = 1e30f;
    for (const Vec3& p : points) nearest = std::min(nearest, cd::length(v - p));
    EXPECT_LT(nearest, 1e-6f);
  }
  // The cut corner is replaced by its three neighbours.
  EXPECT_EQ(b.hull.vertices.size(), 10u);
}

TEST(HullBuilder, CompactionRenumbersInOrderOfFirstUse) {
  const Vec3 points[5] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0), Vec3(4, 0, 0)};
  int indices[6] = {3, 1, 4, 1, 3, 4};
  Vec3 out[5];
  EXPECT_EQ(cd::compactVertices(points, 5, out, indices, 6), 3);
  const int expected[6] = {0, 1, 2, 1, 0, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(indices[i], expected[i]);
  EXPECT_EQ(out[0], points[3]);
  EXPECT_EQ(out[1], points[1]);
  EXPECT_EQ(out[2], points[4]);
}

// ---------------------------------------------------------------------------------
// Properties over point clouds
// ---------------------------------------------------------------------------------

struct CloudCase {
  const char* name;
  std::vector<Vec3> points;
  // Random points filling a solid: near its corners many points almost tie, and the
  // stability probes may reject a point that lies slightly outside the final hull.
  bool filled = false;
};

std::vector<CloudCase> propertyClouds() {
  std::vector<CloudCase> cases;
  {
    Cloud c(101);
    std::vector<Vec3> p;
    for (int i = 0; i < 700; ++i) p.push_back(c.inCube());
    cases.push_back({"cube volume", p, true});
  }
  cases.push_back({"sphere surface", sphere(900, 202)});
  {
    Cloud c(303);
    std::vector<Vec3> p;
    for (int i = 0; i < 600; ++i) {
      const Vec3 s = c.onSphere();
      p.emplace_back(s.x * 20.0f + 5.0f, s.y * 3.0f - 2.0f, s.z * 0.5f + 100.0f);
    }
    cases.push_back({"flattened ellipsoid off the origin", p});
  }
  {
    // A lattice: many exact ties along the axis directions.
    std::vector<Vec3> p;
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j)
        for (int k = 0; k < 9; ++k) p.emplace_back(0.5f * i, 0.25f * j, 1.0f * k);
    cases.push_back({"lattice", p});
  }
  {
    // A cylinder: rings of points, flat caps.
    Cloud c(404);
    std::vector<Vec3> p;
    for (int i = 0; i < 500; ++i) {
      Vec3 s = c.onSphere();
      const float r = std::sqrt(s.x * s.x + s.y * s.y);
      if (r < 1e-3f) continue;
      p.emplace_back(s.x / r, s.y / r, c.symmetric() * 2.0f);
    }
    cases.push_back({"cylinder", p});
  }
  {
    // Clusters of near-duplicates around a few centres.
    Cloud c(505);
    std::vector<Vec3> p;
    std::vector<Vec3> centres;
    for (int i = 0; i < 12; ++i) centres.push_back(c.inCube() * 5.0f);
    for (int i = 0; i < 480; ++i) p.push_back(centres[static_cast<size_t>(i % 12)] + c.inCube() * 0.002f);
    cases.push_back({"clusters", p});
  }
  {
    // Almost flat: a thin slab with two points sticking out.
    Cloud c(606);
    std::vector<Vec3> p;
    for (int i = 0; i < 400; ++i) {
      const Vec3 q = c.inCube();
      p.emplace_back(q.x, q.y, q.z * 1e-3f);
    }
    p.emplace_back(0.1f, 0.2f, 0.5f);
    p.emplace_back(-0.3f, 0.1f, -0.4f);
    cases.push_back({"slab with two tips", p});
  }
  {
    Cloud c(707);
    std::vector<Vec3> p;
    for (int i = 0; i < 2000; ++i) p.push_back(c.inCube() * 1000.0f);
    cases.push_back({"large cube volume", p, true});
  }
  return cases;
}

class HullProperties : public testing::TestWithParam<uint32_t> {};

TEST_P(HullProperties, ClosedOutwardWithinTheLimitAndRepeatable) {
  const uint32_t maxVertices = GetParam();
  for (const CloudCase& c : propertyClouds()) {
    SCOPED_TRACE(c.name);
    const Built first = build(c.points, cd::TRIANGLE_OUTPUT, maxVertices);
    ASSERT_EQ(first.result, cd::HULL_OK);
    EXPECT_EQ(cd::hullTriangleTableCount(), 0);
    const Hull& h = first.hull;
    EXPECT_TRUE(isClosed(h));
    EXPECT_GT(sixVolume(h), 0.0);
    if (maxVertices >= 4) {
      EXPECT_LE(h.vertices.size(), maxVertices);
    }
    EXPECT_EQ(static_cast<int>(h.vertices.size()), static_cast<int>(usedCorners(h).size()));
    // Euler: a closed triangulated sphere has 2V - 4 faces.
    EXPECT_EQ(h.triangleCount(), 2 * static_cast<int>(h.vertices.size()) - 4);

    const float tolerance = builderTolerance(c.points);
    // The corners lie under every face: the faces point outwards and the hull is convex.
    EXPECT_LE(worstHeightAbove(h, h.vertices), tolerance);
    // Without a binding limit every input point lies under every face too; a rejected
    // point lies less than the probes' tilt (0.025) times the cloud's size outside.
    if (maxVertices == 0 || h.vertices.size() < maxVertices) {
      EXPECT_LE(worstHeightAbove(h, c.points), c.filled ? 25.0f * tolerance : tolerance);
    }

    const Built second = build(c.points, cd::TRIANGLE_OUTPUT, maxVertices);
    ASSERT_EQ(second.result, cd::HULL_OK);
    EXPECT_EQ(second.hull.indices, h.indices);
    ASSERT_EQ(second.hull.vertices.size(), h.vertices.size());
    EXPECT_EQ(0, std::memcmp(second.hull.vertices.data(), h.vertices.data(), sizeof(Vec3) * h.vertices.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(MaxVertices, HullProperties, testing::Values(0u, 8u, 32u, 256u));

// ---------------------------------------------------------------------------------
// Skin-width hulls from the hull builder
// ---------------------------------------------------------------------------------

// The skin-width path sets the plane tolerance and leaves it set.
using SkinWidthHullTest = croptest::PlaneToleranceTest;

struct SkinHull {
  std::vector<Vec3> vertices;
  std::vector<uint32_t> indices;
};

bool buildTriangleHull(const std::vector<Vec3>& points, uint32_t maxVertices, uint32_t flags, float skinWidth,
                       SkinHull& out) {
  cd::HullRequest request;
  request.flags = cd::TRIANGLE_OUTPUT | flags;
  request.pointCount = static_cast<uint32_t>(points.size());
  request.points = points[0].data();
  request.skinWidth = skinWidth;
  request.maxVertices = maxVertices;
  cd::HullBuilder builder;
  cd::HullMesh mesh;
  if (builder.buildHull(request, mesh) != cd::HULL_OK) return false;
  out.vertices.assign(reinterpret_cast<const Vec3*>(mesh.vertices),
                      reinterpret_cast<const Vec3*>(mesh.vertices) + mesh.vertexCount);
  out.indices.assign(mesh.indices, mesh.indices + mesh.indexCount);
  builder.releaseHull(mesh);
  return true;
}

// Seeded clouds, scattered and structured (many points on shared planes and lines).
// Scattered clouds and slabs come up most often: their hulls meet the tolerance band
// of a cut most often.
std::vector<Vec3> hullCloud(uint32_t seed) {
  Random r(seed + 1000u);
  std::vector<Vec3> points;
  const int kinds[8] = {0, 1, 5, 0, 5, 2, 3, 4};
  switch (kinds[seed % 8]) {
    case 0:  // scattered in a box
      for (int i = 4 + r.below(60); i > 0; --i) points.emplace_back(r.uniform() * 2, r.uniform(), r.uniform() * 3);
      break;
    case 1:  // near a sphere
      for (int i = 4 + r.below(80); i > 0; --i) {
        Vec3 d(r.uniform(), r.uniform(), r.uniform());
        if (cd::length(d) < 0.1f) d = Vec3(0, 0, 1);
        points.push_back(cd::normalized(d) * 5.0f);
      }
      break;
    case 2:  // a subset of a coarse lattice
      for (int i = 4 + r.below(40); i > 0; --i) {
        points.emplace_back(static_cast<float>(r.below(5)), static_cast<float>(r.below(4)), static_cast<float>(r.below(3)));
      }
      break;
    case 3: {  // rings of a cylinder
      const int around = 3 + r.below(10), rings = 2 + r.below(3);
      for (int k = 0; k < rings; ++k) {
        for (int i = 0; i < around; ++i) {
          const double a = 6.283185307179586 * i / around;
          points.emplace_back(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 1.5f * k);
        }
      }
      break;
    }
    case 4:  // box corners, edge midpoints and face centres
      for (int x = 0; x < 3; ++x) {
        for (int y = 0; y < 3; ++y) {
          for (int z = 0; z < 3; ++z) {
            if ((x == 1) + (y == 1) + (z == 1) < 2 && r.below(3) != 0) points.emplace_back(x * 2.0f, y * 1.0f, z * 0.5f);
          }
        }
      }
      points.emplace_back(0.0f, 0.0f, 0.0f);
      points.emplace_back(4.0f, 2.0f, 1.0f);
      points.emplace_back(4.0f, 0.0f, 0.0f);
      points.emplace_back(0.0f, 2.0f, 1.0f);
      break;
    default:  // a slab with a bump
      for (int i = 4 + r.below(50); i > 0; --i) points.emplace_back(r.uniform() * 4, r.uniform() * 4, r.uniform() * 0.5f);
      points.emplace_back(0.0f, 0.0f, 2.0f);
      break;
  }
  return points;
}

bool trianglesClosed(const SkinHull& hull) {
  std::map<std::pair<uint32_t, uint32_t>, int> directed;
  for (size_t t = 0; t < hull.indices.size(); t += 3) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = hull.indices[t + k], b = hull.indices[t + (k + 1) % 3];
      if (a >= hull.vertices.size() || a == b || ++directed[{a, b}] > 1) return false;
    }
  }
  for (const auto& e : directed) {
    if (directed.count({e.first.second, e.first.first}) == 0) return false;
  }
  return !directed.empty();
}

float triangleVolume(const SkinHull& hull) {
  double volume = 0;
  for (size_t t = 0; t < hull.indices.size(); t += 3) {
    const Vec3& a = hull.vertices[hull.indices[t]];
    const Vec3& b = hull.vertices[hull.indices[t + 1]];
    const Vec3& c = hull.vertices[hull.indices[t + 2]];
    volume += cd::dot(a, cd::cross(b, c));
  }
  return static_cast<float>(volume / 6);
}

std::vector<Vec3> triangleNormals(const SkinHull& hull) {
  std::vector<Vec3> normals;
  for (size_t t = 0; t < hull.indices.size(); t += 3) {
    const Vec3& a = hull.vertices[hull.indices[t]];
    const Vec3 n = cd::cross(hull.vertices[hull.indices[t + 1]] - a, hull.vertices[hull.indices[t + 2]] - a);
    if (cd::length(n) > 0.0f) normals.push_back(cd::normalized(n));
  }
  return normals;
}

TEST_F(SkinWidthHullTest, SkinWidthHullsOfSeededCloudsAreClosedAndHoldThePoints) {
  const uint32_t maxVertices[] = {0, 8, 32, 256};
  const float skinWidths[] = {0.002f, 0.02f, 0.2f};
  for (uint32_t seed = 0; seed < 800; ++seed) {
    const std::vector<Vec3> points = hullCloud(seed);
    // Every kind of cloud meets every limit and skin width.
    const uint32_t limit = maxVertices[(seed / 8) % 4];
    const float skin = skinWidths[(seed / 32) % 3];
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", maxVertices " << limit << ", skin width " << skin);

    // The skin-width path crops with the planes of the same hull, so it fails exactly
    // where that hull does (points that span no solid).
    SkinHull plain, hull;
    const bool solid = buildTriangleHull(points, limit, 0, skin, plain);
    ASSERT_EQ(buildTriangleHull(points, limit, cd::USE_SKIN_WIDTH, skin, hull), solid);
    if (!solid) continue;
    const float tolerance = cd::planeTolerance;

    EXPECT_TRUE(trianglesClosed(hull));
    EXPECT_GT(triangleVolume(hull), 0.0f);
    // The corners of that hull lie on its planes, which are pushed out by the skin
    // width, and without a corner limit that hull holds every point. Cropping loses
    // only what lies within the tolerance band of a cut (see the crop path test), so
    // this holds when the skin is wider than the band.
    if (skin > tolerance) {
      const std::vector<Vec3> directions = joined(sphereDirections(), triangleNormals(hull));
      EXPECT_LE(reachBeyond(hull.vertices, plain.vertices, directions), 2.0f * tolerance);
      if (limit == 0 || limit >= points.size()) {
        EXPECT_LE(reachBeyond(hull.vertices, points, directions), 2.0f * tolerance);
      }
    }

    SkinHull again;
    ASSERT_TRUE(buildTriangleHull(points, limit, cd::USE_SKIN_WIDTH, skin, again));
    ASSERT_EQ(again.vertices.size(), hull.vertices.size());
    EXPECT_EQ(std::memcmp(again.vertices.data(), hull.vertices.data(), hull.vertices.size() * sizeof(Vec3)), 0);
    EXPECT_EQ(again.indices, hull.indices);
  }
}

// A nearly flat cloud with a skin thinner than the tolerance band: the planes of the
// slab's two faces lie within the band of each other, so a cut by the second one keeps
// no corner under it, and cuts by nearly parallel planes meet in no point. Such cuts
// are refused and the hull keeps the cuts before them.
TEST_F(SkinWidthHullTest, SkinWidthHullsOfThinSlabsStaySolid) {
  int built = 0;
  for (uint32_t seed = 0; seed < 300; ++seed) {
    Random r(seed + 5000u);
    std::vector<Vec3> points;
    for (int i = 5 + r.below(10); i > 0; --i) {
      const float x = r.uniform() * 1.5f, y = r.uniform() * 1.5f;
      points.emplace_back(x, y, 0.3f * x + 0.2f * y);
    }
    points.back().z += 0.001f;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    SkinHull hull;
    if (!buildTriangleHull(points, 0, cd::USE_SKIN_WIDTH, 0.001f, hull)) continue;
    ++built;
    EXPECT_TRUE(trianglesClosed(hull));
    EXPECT_GT(triangleVolume(hull), 0.0f);
  }
  EXPECT_GT(built, 200);
}

}  // namespace
