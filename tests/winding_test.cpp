// The triangle tree's distances against a plain search over every triangle, and the
// winding number on shapes whose inside is known: closed, inside out, open, and a
// soup of overlapping parts.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh_generators.h"
#include "triangletree.h"
#include "winding.h"

namespace {

using cdtest::TestMesh;

struct Solid {
  explicit Solid(const TestMesh& m) : mesh(m) {
    tree.build(mesh.vertices.data(), mesh.vertexCount(), mesh.indices.data(), mesh.triangleCount());
    winding.build(tree);
  }
  TestMesh mesh;
  cd::TriangleTree tree;
  cd::WindingNumber winding;
};

double bruteSquaredDistance(const TestMesh& mesh, const double p[3]) {
  double best = HUGE_VAL;
  for (uint32_t t = 0; t < mesh.triangleCount(); ++t) {
    double c[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) c[k][a] = mesh.vertices[3 * size_t(mesh.indices[3 * t + k]) + a];
    }
    best = std::min(best, cd::squaredDistanceToTriangle(p, c[0], c[1], c[2]));
  }
  return best;
}

double bruteWinding(const TestMesh& mesh, const double p[3]) {
  double sum = 0.0;
  for (uint32_t t = 0; t < mesh.triangleCount(); ++t) {
    double c[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) c[k][a] = mesh.vertices[3 * size_t(mesh.indices[3 * t + k]) + a];
    }
    sum += cd::triangleSolidAngle(p, c[0], c[1], c[2]);
  }
  return sum / (4.0 * M_PI);
}

// Points on a grid around and through the mesh's box, including its faces' planes.
std::vector<std::array<double, 3>> probePoints(double low, double high, int steps) {
  std::vector<std::array<double, 3>> points;
  for (int i = 0; i <= steps; ++i) {
    for (int j = 0; j <= steps; ++j) {
      for (int k = 0; k <= steps; ++k) {
        const double s = (high - low) / steps;
        points.push_back({low + i * s + 0.013 * j, low + j * s, low + k * s - 0.007 * i});
      }
    }
  }
  return points;
}

TEST(TriangleTree, DistancesMatchTheSearchOverEveryTriangle) {
  // A torus has many triangles (leaves and inner nodes) and curved sides.
  const TestMesh torus = cdtest::torusMesh(2.0f, 0.6f, 24, 12);
  const Solid solid(torus);
  for (const auto& p : probePoints(-3.5, 3.5, 9)) {
    const double exact = bruteSquaredDistance(torus, p.data());
    // The same triangle test and an exact minimum: the same bits.
    EXPECT_EQ(solid.tree.squaredDistance(p.data(), HUGE_VAL), exact);
    EXPECT_EQ(solid.tree.distance(p.data()), std::sqrt(exact));
    EXPECT_TRUE(solid.tree.anyWithin(p.data(), exact));
    EXPECT_FALSE(solid.tree.anyWithin(p.data(), exact * 0.999));
    // Below the threshold only "at most the threshold" is promised.
    EXPECT_EQ(solid.tree.squaredDistanceAbove(p.data(), exact * 0.5), exact);
    EXPECT_LE(solid.tree.squaredDistanceAbove(p.data(), exact * 2.0), exact * 2.0);
    // A limit below the distance is returned as it is.
    EXPECT_EQ(solid.tree.squaredDistance(p.data(), exact * 0.25), exact * 0.25);
  }
}

TEST(TriangleTree, EmptyTreeIsFarFromEverything) {
  cd::TriangleTree tree;
  tree.build(nullptr, 0, nullptr, 0);
  const double p[3] = {0, 0, 0};
  EXPECT_TRUE(tree.empty());
  EXPECT_TRUE(std::isinf(tree.distance(p)));
  EXPECT_FALSE(tree.anyWithin(p, 1e30));
}

TEST(TriangleTree, PointTriangleDistanceInEveryRegion) {
  const double a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, c[3] = {0, 2, 0};
  struct Case {
    double p[3];
    double squared;
  };
  const Case cases[] = {
      {{0.5, 0.5, 1}, 1.0},     // above the face
      {{-1, -1, 0}, 2.0},       // beyond corner a
      {{3, -1, 0}, 2.0},        // beyond corner b
      {{1, -1, 0}, 1.0},        // beside edge ab
      {{-1, 1, 2}, 5.0},        // beside edge ca, raised
      {{2, 2, 0}, 2.0},         // beside edge bc
      {{0.25, 0.25, 0}, 0.0},   // on the face
  };
  for (const Case& k : cases) EXPECT_DOUBLE_EQ(cd::squaredDistanceToTriangle(k.p, a, b, c), k.squared);
  // A triangle collapsed to a segment still measures to the segment.
  const double d[3] = {1, 0, 0};
  const double p[3] = {0.5, 1, 0};
  EXPECT_DOUBLE_EQ(cd::squaredDistanceToTriangle(p, a, d, b), 1.0);
}

struct WindingCase {
  const char* name;
  TestMesh mesh;
  double point[3];
  double expected;  // to within 0.01
};

TEST(WindingNumber, KnownInsides) {
  const TestMesh cube = cdtest::boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(2, 2, 2));
  TestMesh openBox = cube;
  openBox.indices.resize(openBox.indices.size() - 6);  // the +z face removed
  TestMesh soup = cube;
  soup.append(cdtest::boxMesh(cd::Vec3(1, 1, 1), cd::Vec3(3, 3, 3)));
  const WindingCase cases[] = {
      {"cube centre", cube, {1, 1, 1}, 1.0},
      {"cube near a face", cube, {1, 1, 1.99}, 1.0},
      {"beside the cube", cube, {3, 1, 1}, 0.0},
      {"far from the cube", cube, {40, -30, 20}, 0.0},
      {"inside out", cdtest::insideOut(cube), {1, 1, 1}, -1.0},
      // Five of six faces seen from the centre: five sixths.
      {"open box centre", openBox, {1, 1, 1}, 5.0 / 6.0},
      // Near the bottom the opening is seen small, far above it smaller still.
      {"open box near the bottom", openBox, {1, 1, 0.05}, 0.933},
      {"above the open box", openBox, {1, 1, 30}, 0.0},
      {"soup: one part", soup, {0.5, 0.5, 0.5}, 1.0},
      {"soup: both parts", soup, {1.5, 1.5, 1.5}, 2.0},
      {"soup: the other part", soup, {2.5, 2.5, 2.5}, 1.0},
      {"soup: neither", soup, {2.5, 0.5, 0.5}, 0.0},
  };
  for (const WindingCase& c : cases) {
    const Solid solid(c.mesh);
    EXPECT_NEAR(solid.winding.at(c.point), c.expected, 0.01) << c.name;
    EXPECT_NEAR(bruteWinding(c.mesh, c.point), c.expected, 0.01) << c.name;
    EXPECT_EQ(solid.winding.inside(c.point), c.expected >= 0.5) << c.name;
  }
}

TEST(WindingNumber, TreeEvaluationFollowsTheExactSum) {
  const TestMesh torus = cdtest::torusMesh(2.0f, 0.6f, 24, 12);
  const Solid solid(torus);
  int compared = 0;
  for (const auto& p : probePoints(-3.5, 3.5, 11)) {
    const double exact = bruteWinding(torus, p.data());
    const double fast = solid.winding.at(p.data());
    EXPECT_NEAR(fast, exact, 0.01);
    // Away from the surface the two agree on inside.
    if (std::sqrt(bruteSquaredDistance(torus, p.data())) > 0.05) {
      EXPECT_EQ(fast >= 0.5, exact >= 0.5);
      ++compared;
    }
  }
  EXPECT_GT(compared, 1000);
}

TEST(WindingNumber, SolidAngleSign) {
  // Seen from the origin, a triangle whose right-hand normal points away counts positive.
  const double p[3] = {0, 0, 0};
  const double a[3] = {0, 0, 1}, b[3] = {1, 0, 1}, c[3] = {0, 1, 1};
  EXPECT_GT(cd::triangleSolidAngle(p, a, b, c), 0.0);
  EXPECT_LT(cd::triangleSolidAngle(p, a, c, b), 0.0);
  // In the triangle's own plane: nothing.
  const double q[3] = {5, 5, 1};
  EXPECT_EQ(cd::triangleSolidAngle(q, a, b, c), 0.0);
}

}  // namespace
