// The hull error on shapes with known answers, the sampling behind it, and the cut of
// a piece into the connected parts of its sides.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cd_hull.h"
#include "hullerror.h"
#include "mesh_generators.h"
#include "piececut.h"
#include "solidgrid.h"
#include "surfacesample.h"
#include "workers.h"

namespace {

using cdtest::TestMesh;

// The hull of the mesh's vertices from the library's builder.
TestMesh hullOf(const TestMesh& mesh) {
  cd::HullRequest request;
  request.flags = cd::TRIANGLE_OUTPUT;
  request.pointCount = mesh.vertexCount();
  request.points = mesh.vertices.data();
  request.maxVertices = 0;
  cd::HullBuilder builder;
  cd::HullMesh out;
  EXPECT_EQ(builder.buildHull(request, out), cd::HULL_OK);
  TestMesh hull;
  hull.vertices.assign(out.vertices, out.vertices + 3 * out.vertexCount);
  hull.indices.assign(out.indices, out.indices + 3 * out.faceCount);
  builder.releaseHull(out);
  return hull;
}

double errorOf(const TestMesh& solidMesh, const TestMesh& hull, double floor = 0.0) {
  cd::SolidReference solid;
  solid.build(solidMesh.vertices.data(), solidMesh.vertexCount(), solidMesh.indices.data(), solidMesh.triangleCount());
  return cd::hullError(solid, hull.vertices.data(), hull.indices.data(), hull.triangleCount(), cd::ErrorSampling(), floor);
}

struct ErrorCase {
  const char* name;
  TestMesh solid;
  TestMesh hull;
  double expected;  // as a fraction of the solid's diagonal
};

TEST(HullError, KnownShapes) {
  const TestMesh cube = cdtest::boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(2, 2, 2));
  TestMesh openBox = cube;
  openBox.indices.resize(openBox.indices.size() - 6);  // the +z face removed
  TestMesh row = cdtest::boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(2, 1, 1));
  row.append(cdtest::boxMesh(cd::Vec3(1, 0, 0), cd::Vec3(3, 1, 1)));
  TestMesh stair = cdtest::boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(2, 2, 1));
  stair.append(cdtest::boxMesh(cd::Vec3(1, 1, 0), cd::Vec3(3, 3, 1)));
  const double stairDiagonal = std::sqrt(9.0 + 9.0 + 1.0);
  const ErrorCase cases[] = {
      {"a cube's own hull", cube, hullOf(cube), 0.0},
      // The hull's diagonal face passes the missing corner cell at half a cell from
      // both of its neighbours; the box diagonal is 3.
      {"an L-shape's hull", cdtest::lShape(), hullOf(cdtest::lShape()), 0.5 / 3.0},
      {"an open box's hull, the opening counted in", openBox, hullOf(openBox), 0.0},
      // Two overlapping boxes whose union is a box: inner faces and the double
      // inside do not count.
      {"a soup whose union is convex", row, hullOf(row), 0.0},
      // Overlapping squares on a diagonal: the hull cuts two corners, each half a
      // unit from both squares.
      {"a soup of overlapping boxes on a diagonal", stair, hullOf(stair), 0.5 / stairDiagonal},
      // A unit cube three units beside the solid: its far side is four units away in
      // x, but three from the solid's nearest face.
      {"a hull beside the solid", cdtest::unitCube(), cdtest::translated(cdtest::unitCube(), cd::Vec3(3, 0, 0)),
       3.0 / std::sqrt(3.0)},
  };
  for (const ErrorCase& c : cases) {
    const double e = errorOf(c.solid, c.hull);
    // Sampled: at most the true largest, and within a sample spacing of it.
    EXPECT_LE(e, c.expected + 1e-9) << c.name;
    EXPECT_GE(e, c.expected - cd::ErrorSampling().spacing * 2.0) << c.name;
    // The same value on every call.
    EXPECT_EQ(errorOf(c.solid, c.hull), e) << c.name;
  }
}

// The samples are measured in runs that any thread may take: the same bits with no
// pool, and on pools of every size, at any floor.
TEST(HullError, SameOnEveryPool) {
  const TestMesh stair = [] {
    TestMesh m = cdtest::boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(2, 2, 1));
    m.append(cdtest::boxMesh(cd::Vec3(1, 1, 0), cd::Vec3(3, 3, 1)));
    return m;
  }();
  const TestMesh solids[] = {cdtest::lShape(), stair};
  for (const TestMesh& solid : solids) {
    const TestMesh hull = hullOf(solid);
    for (const double floor : {0.0, 0.05}) {
      const double alone = errorOf(solid, hull, floor);
      for (const unsigned threads : {2u, 3u, 8u}) {
        cd::WorkerPool pool(threads);
        cd::PoolScope scope(&pool);
        EXPECT_EQ(errorOf(solid, hull, floor), alone) << threads << " threads, floor " << floor;
      }
    }
  }
}

// A closed solid's grid answers the inside test for samples away from the surface: the
// errors are those of the winding number, bit for bit. A solid with an open or
// misturned edge never takes the grid.
TEST(HullError, ClosedSolidsReadTheirGrid) {
  const TestMesh cube = cdtest::boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(2, 2, 2));
  TestMesh openBox = cube;
  openBox.indices.resize(openBox.indices.size() - 6);
  TestMesh flipped = cube;
  std::swap(flipped.indices[0], flipped.indices[1]);
  TestMesh stair = cdtest::boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(2, 2, 1));
  stair.append(cdtest::boxMesh(cd::Vec3(1, 1, 0), cd::Vec3(3, 3, 1)));
  struct Case {
    const char* name;
    TestMesh solid;
    bool closed;
  };
  const Case cases[] = {
      {"a cube", cube, true},
      {"an L-shape", cdtest::lShape(), true},
      {"two overlapping boxes", stair, true},
      {"an open box", openBox, false},
      {"a cube with a face turned in", flipped, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cd::SolidReference solid;
    solid.build(c.solid.vertices.data(), c.solid.vertexCount(), c.solid.indices.data(), c.solid.triangleCount());
    EXPECT_EQ(solid.closed(), c.closed);
    const TestMesh hulls[] = {hullOf(c.solid), cdtest::translated(cdtest::unitCube(), cd::Vec3(3, 0, 0)),
                              cdtest::boxMesh(cd::Vec3(-1, -1, -1), cd::Vec3(4, 4, 3)),
                              // through the inside and out of the top
                              cdtest::boxMesh(cd::Vec3(0.5, 0.5, 0.5), cd::Vec3(1.5, 1.5, 3))};
    std::vector<double> alone;
    for (const TestMesh& h : hulls) {
      for (const double floor : {0.0, 0.05})
        alone.push_back(cd::hullError(solid, h.vertices.data(), h.indices.data(), h.triangleCount(), cd::ErrorSampling(), floor));
    }
    cd::SolidGrid grid;
    grid.build(solid, 32);
    solid.useInsideGrid(&grid);
    EXPECT_EQ(solid.insideGrid() != nullptr, c.closed);
    size_t k = 0;
    for (const TestMesh& h : hulls) {
      for (const double floor : {0.0, 0.05}) {
        EXPECT_EQ(cd::hullError(solid, h.vertices.data(), h.indices.data(), h.triangleCount(), cd::ErrorSampling(), floor),
                  alone[k])
            << "hull " << k / 2 << ", floor " << floor;
        ++k;
      }
    }
  }
}

TEST(HullError, FloorHidesSmallErrors) {
  const TestMesh l = cdtest::lShape();
  const TestMesh hull = hullOf(l);
  const double exact = errorOf(l, hull);
  EXPECT_GT(exact, 0.15);
  EXPECT_EQ(errorOf(l, hull, 0.1), exact);  // above the floor: exact
  EXPECT_EQ(errorOf(l, hull, 0.2), 0.0);    // at most the floor
}

TEST(HullError, OutsideDistance) {
  cd::SolidReference solid;
  const TestMesh cube = cdtest::unitCube();
  solid.build(cube.vertices.data(), cube.vertexCount(), cube.indices.data(), cube.triangleCount());
  EXPECT_DOUBLE_EQ(solid.diagonal(), std::sqrt(3.0));
  const double inside[3] = {0.5, 0.5, 0.5};
  const double beside[3] = {3, 0.5, 0.5};
  const double corner[3] = {2, 2, 1};
  EXPECT_EQ(solid.outsideDistance(inside), 0.0);
  EXPECT_DOUBLE_EQ(solid.outsideDistance(beside), 2.0);
  EXPECT_DOUBLE_EQ(solid.outsideDistance(corner), std::sqrt(2.0));
}

TEST(HullError, DegenerateInputs) {
  const TestMesh cube = cdtest::unitCube();
  TestMesh flat;  // a triangle of no area
  flat.addVertex(cd::Vec3(0, 0, 0));
  flat.addVertex(cd::Vec3(1, 0, 0));
  flat.addVertex(cd::Vec3(2, 0, 0));
  flat.addTriangle(0, 1, 2);
  EXPECT_TRUE(std::isinf(errorOf(cube, flat)));
  EXPECT_TRUE(std::isinf(errorOf(TestMesh(), cube)));
}

TEST(SurfaceSample, SpreadByAreaAndRepeatable) {
  // Two unit squares at z = 0, one of them four times as large as the other.
  TestMesh mesh = cdtest::boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(1, 1, 1));
  mesh.indices.resize(12 * 3);
  TestMesh big = cdtest::boxMesh(cd::Vec3(5, 0, 0), cd::Vec3(7, 2, 2));
  mesh.append(big);
  std::vector<double> points;
  cd::sampleSurface(mesh.vertices.data(), mesh.indices.data(), mesh.triangleCount(), 5000, points);
  ASSERT_EQ(points.size(), 3u * 5000u);
  int onBig = 0;
  for (size_t k = 0; k < 5000; ++k) {
    const double* p = &points[3 * k];
    const bool small = p[0] >= 0 && p[0] <= 1 && p[1] >= 0 && p[1] <= 1 && p[2] >= 0 && p[2] <= 1;
    const bool large = p[0] >= 5 && p[0] <= 7 && p[1] >= 0 && p[1] <= 2 && p[2] >= 0 && p[2] <= 2;
    ASSERT_TRUE(small || large);
    onBig += large;
  }
  EXPECT_NEAR(onBig / 5000.0, 0.8, 0.002);
  std::vector<double> again;
  cd::sampleSurface(mesh.vertices.data(), mesh.indices.data(), mesh.triangleCount(), 5000, again);
  EXPECT_EQ(points, again);
  EXPECT_DOUBLE_EQ(cd::surfaceArea(mesh.vertices.data(), mesh.indices.data(), mesh.triangleCount()), 30.0);
}

TEST(SurfaceSample, CountFollowsAreaWithinLimits) {
  cd::ErrorSampling s;
  s.spacing = 0.1;
  s.fewest = 10;
  s.most = 100;
  EXPECT_EQ(cd::hullSampleCount(0.0, 1.0, s), 10u);
  EXPECT_EQ(cd::hullSampleCount(0.5, 1.0, s), 50u);
  EXPECT_EQ(cd::hullSampleCount(50.0, 1.0, s), 100u);
}

cd::MeshPiece pieceOf(const TestMesh& mesh) {
  cd::MeshPiece piece;
  piece.vertices = mesh.vertices;
  piece.indices = mesh.indices;
  return piece;
}

double pieceArea(const cd::MeshPiece& p) { return cd::surfaceArea(p.vertices.data(), p.indices.data(), p.triangleCount()); }

TEST(PieceCut, SidesSplitIntoConnectedParts) {
  // The U's arms rise along y from x in [0, 1] and [2, 3]; a cut at y = 1.5 leaves the
  // base behind it and the two arms, apart, in front.
  const cd::MeshPiece u = pieceOf(cdtest::uShape());
  cd::PieceEdges edges;
  cd::findEdges(u, edges);
  cd::CutPlane plane;
  plane.normal[0] = 0;
  plane.normal[1] = 1;
  plane.normal[2] = 0;
  plane.offset = 1.5;
  std::vector<cd::MeshPiece> parts;
  uint32_t front = 0;
  cd::cutPiece(u, edges, plane, true, parts, front);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(front, 2u);
  double area = 0.0;
  for (size_t k = 0; k < parts.size(); ++k) {
    const cd::MeshPiece& part = parts[k];
    area += pieceArea(part);
    for (uint32_t v = 0; v < part.vertexCount(); ++v) {
      const float y = part.vertices[3 * v + 1];
      if (k < front) {
        EXPECT_GE(y, 1.5f);
      } else {
        EXPECT_LE(y, 1.5f);
      }
    }
  }
  // The cut adds no surface and loses none (the open cut is not capped).
  EXPECT_NEAR(area, pieceArea(u), 1e-4);
  // Front parts: the two arms' tops, one on each side of the gap.
  EXPECT_LT(parts[0].vertices[0], 1.5f);
  EXPECT_GT(parts[1].vertices[0], 1.5f);

  // Without triangles the same points come out.
  std::vector<cd::MeshPiece> pointsOnly;
  uint32_t front2 = 0;
  cd::cutPiece(u, edges, plane, false, pointsOnly, front2);
  ASSERT_EQ(pointsOnly.size(), parts.size());
  EXPECT_EQ(front2, front);
  for (size_t k = 0; k < parts.size(); ++k) {
    EXPECT_EQ(pointsOnly[k].vertices, parts[k].vertices);
    EXPECT_TRUE(pointsOnly[k].indices.empty());
  }
}

TEST(PieceCut, CutEdgesShareOnePointOnEachSide) {
  const cd::MeshPiece cube = pieceOf(cdtest::unitCube());
  cd::PieceEdges edges;
  cd::findEdges(cube, edges);
  EXPECT_EQ(edges.ends.size(), 2u * 18u);  // 12 box edges and 6 face diagonals
  cd::CutPlane plane;
  plane.normal[0] = 1;
  plane.normal[1] = 0;
  plane.normal[2] = 0;
  plane.offset = 0.25;
  std::vector<cd::MeshPiece> parts;
  uint32_t front = 0;
  cd::cutPiece(cube, edges, plane, true, parts, front);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(front, 1u);
  // Each side: its four corners and one point on each cut edge (4 box edges and
  // the diagonals of the 4 faces that the plane crosses).
  EXPECT_EQ(parts[0].vertexCount(), 4u + 8u);
  EXPECT_EQ(parts[1].vertexCount(), 4u + 8u);
  // Every cut edge's point is shared: each part is one connected, open surface whose
  // edges are used once (rim) or twice.
  for (const cd::MeshPiece& part : parts) {
    cd::PieceEdges partEdges;
    cd::findEdges(part, partEdges);
    std::vector<int> uses(partEdges.ends.size() / 2, 0);
    for (uint32_t e : partEdges.triangleEdges) ++uses[e];
    int rim = 0;
    for (int n : uses) {
      EXPECT_LE(n, 2);
      rim += n == 1;
    }
    EXPECT_EQ(rim, 8);  // the square of the cut, each side cut at a diagonal's point
  }
}

TEST(PieceCut, ConnectedPartsOfSeparateShells) {
  TestMesh two = cdtest::unitCube();
  two.append(cdtest::translated(cdtest::unitCube(), cd::Vec3(3, 0, 0)));
  std::vector<cd::MeshPiece> parts;
  cd::connectedParts(pieceOf(two), parts);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].triangleCount(), 12u);
  EXPECT_EQ(parts[1].triangleCount(), 12u);
  EXPECT_EQ(parts[1].vertices[0], 3.0f);
}

}  // namespace
