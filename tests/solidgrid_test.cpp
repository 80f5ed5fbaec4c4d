// The solid grid's volume outside the solid on hulls with known answers, and the
// parts of a cut that the solid joins.

#include <gtest/gtest.h>

#include <vector>

#include "hullerror.h"
#include "mesh_generators.h"
#include "piececut.h"
#include "preciseshape.h"
#include "solidgrid.h"
#include "solidparts.h"

namespace {

using cdtest::TestMesh;

struct Solid {
  cd::SolidReference reference;
  cd::SolidGrid grid;

  explicit Solid(const TestMesh& mesh) {
    reference.build(mesh.vertices.data(), mesh.vertexCount(), mesh.indices.data(), mesh.triangleCount());
    grid.build(reference, 128);
  }
};

TestMesh hullOf(const TestMesh& mesh) {
  cd::Shape shape;
  EXPECT_TRUE(cd::buildHullOf(mesh.vertices.data(), mesh.vertexCount(), shape));
  TestMesh out;
  out.vertices = shape.vertices;
  out.indices = shape.indices;
  return out;
}

double outsideOf(const cd::SolidGrid& grid, const TestMesh& hull) {
  return grid.outsideVolume(hull.vertices.data(), hull.indices.data(), hull.triangleCount());
}

TEST(SolidGrid, OutsideVolumeOfKnownHulls) {
  struct Case {
    const char* name;
    TestMesh solid;
    double inside;   // the solid's volume
    double outside;  // of the solid's own hull
  };
  // The L's hull adds the half cell below the diagonal of its missing corner; the U's
  // the whole cell between its arms; the cube's and the box's nothing.
  const Case cases[] = {
      {"cube", cdtest::unitCube(), 1.0, 0.0},
      {"box off the origin", cdtest::boxMesh(cd::Vec3(-3, 2, 5), cd::Vec3(1, 3, 5.5f)), 2.0, 0.0},
      {"L-shape", cdtest::lShape(), 3.0, 0.5},
      {"U-shape", cdtest::uShape(), 5.0, 1.0},
      {"U-shape, scaled", cdtest::uShape(0.01f), 5e-6, 1e-6},
  };
  for (const Case& c : cases) {
    const Solid solid(c.solid);
    // A few cells' worth along the boundary is what the centres can miss.
    EXPECT_NEAR(solid.grid.insideVolume(), c.inside, 0.02 * c.inside) << c.name;
    EXPECT_NEAR(outsideOf(solid.grid, hullOf(c.solid)), c.outside, 0.02 * c.inside) << c.name;
  }
}

TEST(SolidGrid, HullsBeyondTheGridAndUnions) {
  const Solid cube(cdtest::unitCube());
  // Around the cube: all but the cube is outside, most of it beyond the grid.
  EXPECT_NEAR(outsideOf(cube.grid, cdtest::boxMesh(cd::Vec3(-1, -1, -1), cd::Vec3(2, 2, 2))), 26.0, 0.1);
  // Far away: the whole hull.
  EXPECT_NEAR(outsideOf(cube.grid, cdtest::boxMesh(cd::Vec3(10, 10, 10), cd::Vec3(12, 11, 11))), 2.0, 0.01);

  // Two overlapping boxes beside the cube: the union counts their overlap once.
  const TestMesh a = cdtest::boxMesh(cd::Vec3(1.5f, 0, 0), cd::Vec3(2.5f, 1, 1));
  const TestMesh b = cdtest::boxMesh(cd::Vec3(2, 0, 0), cd::Vec3(3, 1, 1));
  cd::SolidGrid::Hull ha;
  cd::SolidGrid::Hull hb;
  ASSERT_TRUE(ha.set(a.vertices.data(), a.indices.data(), a.triangleCount()));
  ASSERT_TRUE(hb.set(b.vertices.data(), b.indices.data(), b.triangleCount()));
  const cd::SolidGrid::Hull* both[2] = {&ha, &hb};
  EXPECT_NEAR(cube.grid.outsideVolume(both, 2), 1.5, 0.03);
  EXPECT_NEAR(outsideOf(cube.grid, a) + outsideOf(cube.grid, b), 2.0, 0.03);
  // Half in the cube: only the half outside counts.
  EXPECT_NEAR(outsideOf(cube.grid, cdtest::boxMesh(cd::Vec3(0.5f, 0, 0), cd::Vec3(1.5f, 1, 1))), 0.5, 0.02);
}

TEST(SolidGrid, EmptySolidMeasuresNothing) {
  cd::SolidReference empty;
  cd::SolidGrid grid;
  grid.build(empty, 128);
  EXPECT_TRUE(grid.empty());
  EXPECT_EQ(grid.insideVolume(), 0.0);
  const TestMesh box = cdtest::unitCube();
  EXPECT_EQ(outsideOf(grid, box), 0.0);
}

// Two triangles covering the square [low, high] of x and y at height z, facing up or
// down.
cd::MeshPiece square(float low, float high, float z, bool up) {
  cd::MeshPiece piece;
  piece.vertices = {low, low, z, high, low, z, high, high, z, low, high, z};
  piece.indices = up ? std::vector<uint32_t>{0, 1, 2, 0, 2, 3} : std::vector<uint32_t>{0, 2, 1, 0, 3, 2};
  return piece;
}

cd::HalfSpace side(double x, double y, double z, double offset, bool front) {
  cd::HalfSpace h;
  h.plane.normal[0] = x;
  h.plane.normal[1] = y;
  h.plane.normal[2] = z;
  h.plane.offset = offset;
  h.front = front;
  return h;
}

TEST(SolidParts, TheSolidJoinsTheSidesOfASlab) {
  // A column through a cube whose walls earlier cuts took away: the cube's top and
  // bottom within it are apart on the surface, one body in the solid.
  const Solid cube(cdtest::unitCube());
  const std::vector<cd::HalfSpace> region = {side(0, 1, 0, 0.2, true), side(0, 1, 0, 0.8, false),
                                             side(1, 0, 0, 0.8, false)};
  const cd::CutPlane plane = side(1, 0, 0, 0.2, true).plane;
  std::vector<cd::MeshPiece> parts = {square(0.2f, 0.8f, 1.0f, true), square(0.2f, 0.8f, 0.0f, false)};
  uint32_t frontParts = 2;
  cd::joinThroughSolid(cube.grid, region, plane, parts, frontParts);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(frontParts, 1u);
  EXPECT_EQ(parts[0].vertexCount(), 8u);
  EXPECT_EQ(parts[0].triangleCount(), 4u);
  // The second square's triangles come after the first's, on its own vertices.
  EXPECT_EQ(parts[0].indices[6], 4u);

  // The same squares behind the plane: the back side joins them just the same.
  parts = {square(0.2f, 0.8f, 1.0f, true), square(0.2f, 0.8f, 0.0f, false)};
  frontParts = 0;
  cd::joinThroughSolid(cube.grid, region, side(1, 0, 0, 0.9, true).plane, parts, frontParts);
  EXPECT_EQ(parts.size(), 1u);
  EXPECT_EQ(frontParts, 0u);
}

TEST(SolidParts, ArmsAndSidesStayApart) {
  // The tops of the U's two arms, beyond the plane y = 1: no solid between them.
  const Solid u(cdtest::uShape());
  auto top = [](float x0) {
    cd::MeshPiece piece;
    piece.vertices = {x0, 1, 1, x0 + 1, 1, 1, x0 + 1, 2, 1, x0, 2, 1};
    piece.indices = {0, 1, 2, 0, 2, 3};
    return piece;
  };
  std::vector<cd::MeshPiece> parts = {top(0.0f), top(2.0f)};
  uint32_t frontParts = 2;
  cd::joinThroughSolid(u.grid, {}, side(0, 1, 0, 1.0, true).plane, parts, frontParts);
  EXPECT_EQ(parts.size(), 2u);
  EXPECT_EQ(frontParts, 2u);

  // A wall thinner than a cell has no inside cells to join its faces: they stay apart,
  // as the surface has them.
  const Solid wall(cdtest::boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(1, 1, 0.002f)));
  parts = {square(0.2f, 0.8f, 0.002f, true), square(0.2f, 0.8f, 0.0f, false)};
  frontParts = 2;
  cd::joinThroughSolid(wall.grid, {side(0, 1, 0, 0.8, false)}, side(0, 1, 0, 0.2, true).plane, parts, frontParts);
  EXPECT_EQ(parts.size(), 2u);
}

}  // namespace
