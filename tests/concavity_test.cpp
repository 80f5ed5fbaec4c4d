/*
 * Checks how far a triangle mesh falls short of its convex hull, first through
 * cd::measureConcavity on whole meshes and then through the helpers one at a time. A triangle gets
 * a plane whose normal points to the side from which its corners run clockwise, is matched to the
 * hull face that looks the same way, and is projected along its own normal onto that face; the
 * prism between the two gives the volume. The later tests build triangles and faces by hand, and
 * compare exactly where a limit or an order is at stake.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "concavity.h"
#include "cutplane.h"
#include "mesh_generators.h"
#include "volume.h"

namespace {

using cd::MeasuredTriangle;
using cd::Plane;
using cd::Vec3;
using cdtest::TestMesh;

struct Measurement {
  float concavity = 0.0f;
  float hullVolume = 0.0f;
  Plane plane;
};

Measurement measure(const TestMesh& mesh) {
  Measurement m;
  m.concavity = cd::measureConcavity(mesh.vertexCount(), mesh.vertices.data(), mesh.triangleCount(),
                                     mesh.indices.data(), m.plane, m.hullVolume);
  return m;
}

// A 4 x 4 x 1 box with one extra triangle of area 2 inside, parallel to the top face,
// facing the same way and depth below it.
TestMesh boxWithTriangleBelowTop(float depth) {
  TestMesh mesh = cdtest::boxMesh(Vec3(0, 0, 0), Vec3(4, 4, 1));
  const float z = 1.0f - depth;
  const uint32_t a = mesh.addVertex(Vec3(1, 1, z));
  const uint32_t b = mesh.addVertex(Vec3(3, 1, z));
  const uint32_t c = mesh.addVertex(Vec3(1, 3, z));
  mesh.addTriangle(a, b, c);  // counter-clockwise seen from +z, like the top face
  return mesh;
}

// The scaled L doubles the lengths, so both volumes grow by 8: 2 becomes 16 and 3.5 becomes 28.
// The two box rows stand on either side of the depth limit of 0.05: at 0.04 the triangle adds
// nothing, at 0.06 it adds its area of 2 times 0.06, which is 0.12.
struct ConcavityCase {
  std::string name;
  TestMesh mesh;
  float concavity;
  float hullVolume;
};

class MeasureConcavity : public testing::TestWithParam<ConcavityCase> {};

TEST_P(MeasureConcavity, GivesTheGapVolumeAndTheHullVolume) {
  const ConcavityCase& c = GetParam();
  const Measurement m = measure(c.mesh);
  // The added 1 keeps the tolerance above zero for the rows that expect a concavity of 0.
  EXPECT_NEAR(m.concavity, c.concavity, 1e-4f * (1.0f + c.concavity));
  EXPECT_NEAR(m.hullVolume, c.hullVolume, 1e-5f * c.hullVolume);
}

// The L's two inner faces (area 1 each) face the far sides of its hull, 1 away, and
// the rest of its surface lies in hull faces. Turned inside out, each cube face is
// measured against the opposite face: 12 triangles of area 0.5, each 1 deep.
INSTANTIATE_TEST_SUITE_P(
    Pieces, MeasureConcavity,
    testing::Values(ConcavityCase{"Cube", cdtest::unitCube(), 0.0f, 1.0f},
                    ConcavityCase{"LShape", cdtest::lShape(), 2.0f, 3.5f},
                    ConcavityCase{"LShapeScaled", cdtest::lShape(2.0f), 16.0f, 28.0f},
                    ConcavityCase{"InsideOutCube", cdtest::insideOut(cdtest::unitCube()), 6.0f, 1.0f},
                    ConcavityCase{"TriangleTooShallow", boxWithTriangleBelowTop(0.04f), 0.0f, 16.0f},
                    ConcavityCase{"TriangleDeepEnough", boxWithTriangleBelowTop(0.06f), 2.0f * 0.06f, 16.0f}),
    [](const testing::TestParamInfo<ConcavityCase>& info) { return info.param.name; });

// The plane is filled in even when the concavity is 0, so a result of 0 does not mean that the
// plane was left untouched.
TEST(MeasureConcavityPlane, ComesFromTheSplitPlaneChoiceEvenForAConvexPiece) {
  const TestMesh cube = cdtest::unitCube();
  Plane expected;
  cd::chooseSplitPlane(cube.vertexCount(), cube.vertices.data(), expected);
  const Measurement m = measure(cube);
  EXPECT_EQ(m.concavity, 0.0f);
  EXPECT_EQ(m.plane.normal, expected.normal);
  EXPECT_EQ(m.plane.offset, expected.offset);
}

// On failure the volume comes back as 1 rather than 0, so a percentage taken as concavity over
// hull volume stays defined. The start values make both an unwanted write to the plane and a
// missing write to the volume visible.
TEST(MeasureConcavityPlane, HullFailureReturnsZeroAndLeavesThePlaneAlone) {
  // Three points that span all three axes: cleaning keeps them and no hull exists.
  TestMesh sliver;
  sliver.addVertex(Vec3(0, 0, 0));
  sliver.addVertex(Vec3(1, 0.5f, 0.2f));
  sliver.addVertex(Vec3(0.3f, 1, 0.7f));
  sliver.addTriangle(0, 1, 2);
  const TestMesh empty;

  const TestMesh* meshes[] = {&sliver, &empty};
  for (const TestMesh* mesh : meshes) {
    const Plane sentinel(Vec3(0.25f, -0.5f, 2.0f), 7.0f);
    Plane plane = sentinel;
    float hullVolume = -3.0f;
    const float concavity = cd::measureConcavity(mesh->vertexCount(), mesh->vertices.data(),
                                                 mesh->triangleCount(), mesh->indices.data(), plane, hullVolume);
    EXPECT_EQ(concavity, 0.0f);
    EXPECT_EQ(hullVolume, 1.0f);
    EXPECT_EQ(plane.normal, sentinel.normal);
    EXPECT_EQ(plane.offset, sentinel.offset);
  }
}

// A plane holds the points p with dot(normal, p) + offset = 0. Moving the points by a vector keeps
// the normal and lowers the offset by dot(normal, vector), which is what the last line expects.
TEST(MeasureConcavityPlane, MovingThePieceLeavesTheResultUnchanged) {
  const TestMesh piece = cdtest::uShape();
  const Vec3 offset(3.0f, -2.0f, 5.0f);
  const Measurement here = measure(piece);
  const Measurement there = measure(cdtest::translated(piece, offset));
  ASSERT_GT(here.concavity, 0.0f);
  EXPECT_NEAR(there.concavity, here.concavity, 1e-4f * here.concavity);
  EXPECT_NEAR(there.hullVolume, here.hullVolume, 1e-5f * here.hullVolume);
  EXPECT_NEAR(there.plane.normal.x, here.plane.normal.x, 1e-5f);
  EXPECT_NEAR(there.plane.normal.y, here.plane.normal.y, 1e-5f);
  EXPECT_NEAR(there.plane.normal.z, here.plane.normal.z, 1e-5f);
  EXPECT_NEAR(there.plane.offset, here.plane.offset - cd::dot(here.plane.normal, offset), 1e-4f);
}

TEST(MeasureConcavityPlane, ATriangleExactlyAtTheDepthLimitDoesNotCount) {
  // Top face in the plane z = 0; the triangle 0.05 below it, facing the same way.
  TestMesh mesh = cdtest::boxMesh(Vec3(0, 0, -1), Vec3(4, 4, 0));
  // With the top face at 0 the distance is this constant itself. A top at 1 would need 1 - 0.05f,
  // which float has to round, and the depth would miss the limit by some bits.
  const float z = -0.05f;
  const uint32_t a = mesh.addVertex(Vec3(1, 1, z));
  const uint32_t b = mesh.addVertex(Vec3(3, 1, z));
  const uint32_t c = mesh.addVertex(Vec3(1, 3, z));
  mesh.addTriangle(a, b, c);

  // The setup must give the limit itself, bit for bit.
  const MeasuredTriangle top = cd::makeMeasuredTriangle(Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(4, 4, 0));
  // These corners run counter-clockwise seen from +z, yet the normal is -z: the normals of an
  // outward wound solid point into it.
  ASSERT_EQ(top.plane.normal, Vec3(0, 0, -1));
  MeasuredTriangle t = cd::makeMeasuredTriangle(mesh.vertex(a), mesh.vertex(b), mesh.vertex(c));
  cd::measureTriangleDepth(t, &top, 1);
  ASSERT_EQ(t.depth, 0.05f);

  // The depth equals the limit and the sum is still 0, so a triangle has to be deeper than 0.05 to
  // count.
  EXPECT_EQ(measure(mesh).concavity, 0.0f);
}

// ---------------------------------------------------------------------------------

// One hull face in the plane z = 0 whose normal points up, into the hull.
MeasuredTriangle floorFace() {
  return cd::makeMeasuredTriangle(Vec3(-10, -10, 0), Vec3(-10, 10, 0), Vec3(10, -10, 0));
}

// A triangle around (0, 0, height) whose normal is tilted from +z by degrees about x.
MeasuredTriangle tiltedTriangle(float degrees, float height) {
  const float r = degrees * 3.14159265f / 180.0f;
  const Vec3 p1(0, 0, height);
  // The edges (0, cos, sin) and (1, 0, 0) give the normal (0, -sin, cos): +z at 0 degrees, -z at
  // 180. Two corners stay at height, while this one rises by the sine of the angle.
  const Vec3 p2 = p1 + Vec3(0, cd::floatCos(r), cd::floatSin(r));
  const Vec3 p3 = p1 + Vec3(1, 0, 0);
  return cd::makeMeasuredTriangle(p1, p2, p3);
}

TEST(MakeMeasuredTriangle, KeepsTheCornersAndTakesThePlaneThroughThem) {
  const Vec3 p1(1, 2, 3), p2(4, 0, 1), p3(-1, 5, 2);
  const MeasuredTriangle t = cd::makeMeasuredTriangle(p1, p2, p3);
  const Plane expected = cd::planeThroughPoints(p1, p2, p3);
  EXPECT_EQ(t.corners[0], p1);
  EXPECT_EQ(t.corners[1], p2);
  EXPECT_EQ(t.corners[2], p3);
  EXPECT_EQ(t.plane.normal, expected.normal);
  EXPECT_EQ(t.plane.offset, expected.offset);
  EXPECT_EQ(t.depth, 0.0f);
}

TEST(MeasureTriangleDepth, ProjectsTheCornersAlongTheTrianglesNormal) {
  const MeasuredTriangle floor = floorFace();
  ASSERT_EQ(floor.plane.normal, Vec3(0, 0, 1));
  // Tilted by 30 degrees: corners 2, 2 + sin 30 and 2 above the floor; each corner
  // depth is the distance along the normal, height / cos 30.
  MeasuredTriangle t = tiltedTriangle(30.0f, 2.0f);
  cd::measureTriangleDepth(t, &floor, 1);
  const float c30 = 0.8660254f;
  EXPECT_NEAR(t.cornerDepth[0], 2.0f / c30, 1e-5f);
  EXPECT_NEAR(t.cornerDepth[1], 2.5f / c30, 1e-5f);
  EXPECT_NEAR(t.cornerDepth[2], 2.0f / c30, 1e-5f);
  // The deepest corner stands for the whole triangle: 2.5 / 0.866 is about 2.887, against 2.309 at
  // the other two.
  EXPECT_EQ(t.depth, t.cornerDepth[1]);
  for (const Vec3& n : t.projected) EXPECT_NEAR(n.z, 0.0f, 1e-5f);
}

struct CosineCase {
  float degrees;
  bool qualifies;
};

class FaceCosine : public testing::TestWithParam<CosineCase> {};

// The cosine between the two normals decides: 44.99 degrees give 0.70723 and 45 degrees 0.70711,
// both above 0.707, while 45.02 degrees give 0.70686. At 180 degrees the triangle faces away and
// the cosine is -1.
TEST_P(FaceCosine, FacesBeyondTheLimitAreIgnored) {
  const MeasuredTriangle floor = floorFace();
  MeasuredTriangle t = tiltedTriangle(GetParam().degrees, 1.0f);
  cd::measureTriangleDepth(t, &floor, 1);
  if (GetParam().qualifies) {
    EXPECT_GT(t.depth, 0.99f);
  } else {
    EXPECT_EQ(t.depth, 0.0f);
  }
}

// The limit is the cosine 0.707, at about 45.009 degrees.
INSTANTIATE_TEST_SUITE_P(Angles, FaceCosine,
                         testing::Values(CosineCase{0.0f, true}, CosineCase{44.99f, true}, CosineCase{45.0f, true},
                                         CosineCase{45.02f, false}, CosineCase{60.0f, false},
                                         CosineCase{180.0f, false}));

// A height of 0.001 is still too little and 0.002 is enough. At -0.5 the triangle is behind the
// floor, and its depth must stay 0 instead of turning negative.
TEST(MeasureTriangleDepth, AFaceNeedsACornerClearlyOnItsInnerSide) {
  const MeasuredTriangle floor = floorFace();
  for (float height : {0.001f, 0.0f, -0.5f}) {
    MeasuredTriangle t = tiltedTriangle(0.0f, height);
    cd::measureTriangleDepth(t, &floor, 1);
    EXPECT_EQ(t.depth, 0.0f) << height;
  }
  MeasuredTriangle t = tiltedTriangle(0.0f, 0.002f);
  cd::measureTriangleDepth(t, &floor, 1);
  EXPECT_NEAR(t.depth, 0.002f, 1e-6f);
}

TEST(MeasureTriangleDepth, TheClosestFacingFaceWinsAndTheEarliestOnATie) {
  // Both faces point up; the second lies lower, so the depth tells which was chosen.
  const MeasuredTriangle lowered = cd::makeMeasuredTriangle(Vec3(-10, -10, -1), Vec3(-10, 10, -1), Vec3(10, -10, -1));
  const MeasuredTriangle tilted = cd::makeMeasuredTriangle(Vec3(-10, -10, -3), Vec3(-10, 10, -2), Vec3(10, -10, -3));
  const MeasuredTriangle floor = floorFace();

  MeasuredTriangle t = tiltedTriangle(0.0f, 1.0f);
  const MeasuredTriangle tie[] = {floor, lowered};
  cd::measureTriangleDepth(t, tie, 2);
  EXPECT_NEAR(t.depth, 1.0f, 1e-5f);

  // The triangle is built afresh because measuring writes to it. The tilted face rises by 1 over
  // 20 units, about 2.9 degrees off, so the later but exactly parallel face wins with 1 + 1 = 2;
  // the tilted one would give about 3.5.
  t = tiltedTriangle(0.0f, 1.0f);
  const MeasuredTriangle closerSecond[] = {tilted, lowered};
  cd::measureTriangleDepth(t, closerSecond, 2);
  EXPECT_NEAR(t.depth, 2.0f, 1e-5f);
}

TEST(MeasureTriangleDepth, ACoplanarFaceEndsTheScanWithDepthZero) {
  const MeasuredTriangle floor = floorFace();
  const MeasuredTriangle above = cd::makeMeasuredTriangle(Vec3(-10, -10, 1), Vec3(-10, 10, 1), Vec3(10, -10, 1));
  MeasuredTriangle t = tiltedTriangle(0.0f, 1.0f);
  // The floor is chosen first, then the coplanar face cancels it.
  const MeasuredTriangle faces[] = {floor, above, floor};
  // The last entry is a qualifying face again, so the depth stays 0 only if the scan ends at the
  // coplanar face and does not merely reset its choice there.
  cd::measureTriangleDepth(t, faces, 3);
  EXPECT_EQ(t.depth, 0.0f);
}

TEST(MeasureTriangleDepth, AZeroAreaTriangleHasDepthZero) {
  const MeasuredTriangle floor = floorFace();
  MeasuredTriangle t = cd::makeMeasuredTriangle(Vec3(0, 0, 1), Vec3(1, 0, 1), Vec3(2, 0, 1));
  // Collinear corners get a zero normal. Its dot product with the floor normal is 0, below 0.707,
  // so no depth results although the triangle is 1 above the floor.
  ASSERT_EQ(t.plane.normal, Vec3(0, 0, 0));
  cd::measureTriangleDepth(t, &floor, 1);
  EXPECT_EQ(t.depth, 0.0f);
}

struct CoplanarCase {
  Vec3 normal;
  float offset;
  bool coplanar;
};

class IsCoplanar : public testing::TestWithParam<CoplanarCase> {};

// The three normal components and the offset are compared one by one, in both argument orders.
// Planes that coincide but face opposite ways do not count as coplanar.
TEST_P(IsCoplanar, AllowsAThousandthOnEveryComponentInclusive) {
  MeasuredTriangle a;
  a.plane = Plane(Vec3(0, 0, 1), 0.0f);
  MeasuredTriangle b;
  b.plane = Plane(GetParam().normal, GetParam().offset);
  EXPECT_EQ(cd::isCoplanar(a, b), GetParam().coplanar);
  EXPECT_EQ(cd::isCoplanar(b, a), GetParam().coplanar);
}

// The next float after 0.001f. The other plane holds 0 in the components tested with it, so the
// difference is exact and one step past the bound has to fail.
const float justOver = std::nextafter(0.001f, 1.0f);

INSTANTIATE_TEST_SUITE_P(Bounds, IsCoplanar,
                         testing::Values(CoplanarCase{Vec3(0, 0, 1), 0.0f, true},
                                         CoplanarCase{Vec3(0, 0, 1), 0.001f, true},
                                         CoplanarCase{Vec3(0, 0, 1), -justOver, false},
                                         CoplanarCase{Vec3(0.001f, -0.001f, 1), 0.0f, true},
                                         CoplanarCase{Vec3(justOver, 0, 1), 0.0f, false},
                                         CoplanarCase{Vec3(0, -justOver, 1), 0.0f, false},
                                         CoplanarCase{Vec3(0, 0, 0.5f), 0.0f, false},
                                         CoplanarCase{Vec3(0, 0, -1), 0.0f, false}));

// ---------------------------------------------------------------------------------

MeasuredTriangle prism(const Vec3& p1, const Vec3& p2, const Vec3& p3, const float offsets[3]) {
  MeasuredTriangle t = cd::makeMeasuredTriangle(p1, p2, p3);
  for (int i = 0; i < 3; ++i) t.projected[i] = t.corners[i] + t.plane.normal * offsets[i];
  return t;
}

// The sloped prism is 0.5 * (1 + 2 + 3) / 3 = 1. Negative offsets turn the solid inside out, but
// the volume stays positive. In the last row the cross product of the edges is (12, 4, -3) with
// length 13, hence area 6.5 and volume 3.25.
TEST(PrismVolume, IsTheAreaTimesTheMeanOffset) {
  const float level[3] = {0.5f, 0.5f, 0.5f};
  const float sloped[3] = {1.0f, 2.0f, 3.0f};
  const float backwards[3] = {-2.0f, -2.0f, -2.0f};
  // Right triangle of area 0.5; then one of area 6.5 in a slanted plane.
  EXPECT_NEAR(cd::prismVolume(prism(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), level)), 0.25f, 1e-6f);
  EXPECT_NEAR(cd::prismVolume(prism(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), sloped)), 1.0f, 1e-6f);
  EXPECT_NEAR(cd::prismVolume(prism(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), backwards)), 1.0f, 1e-6f);
  EXPECT_NEAR(cd::prismVolume(prism(Vec3(1, 0, 0), Vec3(0, 3, 0), Vec3(1, 3, 4), level)), 3.25f, 1e-5f);
}

TEST(PrismVolume, UsesTheEightTrianglesOfTheClosedPrismInOrder) {
  const float offsets[3] = {0.3f, 0.7f, 1.1f};
  const MeasuredTriangle t = prism(Vec3(0.5f, 1.5f, 2), Vec3(3, 1, 2.5f), Vec3(1, 4, 3), offsets);
  const float points[18] = {t.corners[0].x,   t.corners[0].y,   t.corners[0].z,   t.corners[1].x,
                            t.corners[1].y,   t.corners[1].z,   t.corners[2].x,   t.corners[2].y,
                            t.corners[2].z,   t.projected[0].x, t.projected[0].y, t.projected[0].z,
                            t.projected[1].x, t.projected[1].y, t.projected[1].z, t.projected[2].x,
                            t.projected[2].y, t.projected[2].z};
  // Points 0 to 2 are the corners and 3 to 5 the projected ones. The first two triangles are the
  // caps, the second with reversed winding, and the other six split the three sides.
  const uint32_t triangles[24] = {0, 1, 2, 3, 5, 4, 1, 0, 3, 1, 3, 4, 2, 1, 4, 2, 4, 5, 0, 2, 5, 0, 5, 3};
  // Float sums depend on the order of their terms, so exact equality ties prismVolume to this
  // triangle order and not merely to the same solid.
  EXPECT_EQ(cd::prismVolume(t), cd::meshVolume(points, 8, triangles));
}

}  // namespace
