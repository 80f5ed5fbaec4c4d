// The quality measure's coverage takes a hull as the convex hull of its corners: a
// sliver face that rounding has tilted (its plane through the hull) must not carve
// the hull, or covering hulls that hold every point would be measured with gaps.

#include "quality.h"

#include <gtest/gtest.h>

#include <vector>

#include "mesh_generators.h"

namespace {

using cdtest::TestMesh;

cd::QualityFigures measure(const TestMesh& mesh, const TestMesh& hull) {
  const cd::QualityHull view{hull.vertexCount(), hull.vertices.data(), hull.triangleCount(), hull.indices.data()};
  cd::QualitySettings settings;
  settings.coverageSamples = 4000;
  settings.iouGrid = 16;
  cd::QualityFigures figures;
  cd::measureQuality(mesh.vertices.data(), mesh.vertexCount(), mesh.indices.data(), mesh.triangleCount(), &view, 1,
                     settings, figures);
  return figures;
}

TEST(Quality, ASliverFaceTiltedByRoundingDoesNotCarveTheHull) {
  const TestMesh cube = cdtest::boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(1, 1, 1));
  struct Case {
    const char* name;
    cd::Vec3 dent;  // where the sliver's third corner sits, a rounding step off the edge
  };
  // The edge from (0, 0, 1) to (1, 0, 1) with a corner a few float steps inside it: the
  // sliver's plane stands at 45 degrees through the cube, one way or the other.
  const Case cases[] = {
      {"tilted into the cube", cd::Vec3(0.5f, 1e-6f, 1.0f - 1e-6f)},
      {"tilted out of it", cd::Vec3(0.5f, -1e-6f, 1.0f + 1e-6f)},
      {"tilted along the top", cd::Vec3(0.5f, 1e-6f, 1.0f + 1e-6f)},
  };
  for (const Case& c : cases) {
    for (const bool flipped : {false, true}) {
      TestMesh hull = cube;
      const uint32_t a = hull.addVertex(cd::Vec3(0, 0, 1));
      const uint32_t b = hull.addVertex(cd::Vec3(1, 0, 1));
      const uint32_t m = hull.addVertex(c.dent);
      if (flipped) {
        hull.addTriangle(b, a, m);
      } else {
        hull.addTriangle(a, b, m);
      }
      const cd::QualityFigures f = measure(cube, hull);
      EXPECT_EQ(f.coverage, 1.0) << c.name << (flipped ? ", flipped" : "");
      EXPECT_GT(f.iou, 0.99) << c.name << (flipped ? ", flipped" : "");
    }
  }
  // A hull that does leave part of the mesh out still measures it so.
  const TestMesh half = cdtest::boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(1, 1, 0.5f));
  const cd::QualityFigures f = measure(cube, half);
  EXPECT_GT(f.coverage, 0.3);
  EXPECT_LT(f.coverage, 0.7);
}

}  // namespace
