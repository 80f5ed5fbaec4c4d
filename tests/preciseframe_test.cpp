// The precise method on meshes far smaller, far larger or far farther out than its own
// lengths serve: worked on in a frame of their own (preciseframe.h), they give the
// hulls of the same mesh at an ordinary size, mapped back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "hull_checks.h"
#include "mesh_generators.h"
#include "precise.h"
#include "preciseframe.h"

namespace {

using cdtest::HullCopy;
using cdtest::RecordingListener;
using cdtest::TestMesh;

std::vector<HullCopy> preciseHulls(const TestMesh& mesh) {
  RecordingListener listener;
  cd::PreciseRequest request;
  request.vertexCount = mesh.vertexCount();
  request.vertices = mesh.vertices.data();
  request.triangleCount = mesh.triangleCount();
  request.indices = mesh.indices.data();
  request.threads = 2;
  request.listener = &listener;
  const uint32_t count = cd::decomposePrecise(request);
  EXPECT_EQ(count, listener.hulls.size());
  return listener.hulls;
}

// A U-shape 90 units across: within the frame's range, worked on as it is.
TestMesh ordinaryU() { return cdtest::uShape(18.0f); }

TEST(PreciseFrame, LeavesAnOrdinaryMeshWhereItIs) {
  const TestMesh u = ordinaryU();
  EXPECT_FALSE(cd::workFrameFor(u.vertices.data(), u.indices.data(), u.triangleCount()).moved);
}

// Scaled by a power of two, the mesh is scaled back exactly: its hulls are the
// ordinary ones scaled, bit for bit. At 2^-70 (a diagonal near 1e-19) the method's flat
// extent and least thickness once swamped the mesh and it cut without end.
TEST(PreciseFrame, PowerOfTwoScalesGiveTheSameHullsScaled) {
  const std::vector<HullCopy> ordinary = preciseHulls(ordinaryU());
  ASSERT_GE(ordinary.size(), 2u);
  for (const int power : {-70, -20, 24}) {
    SCOPED_TRACE(power);
    const float factor = std::ldexp(1.0f, power);
    const TestMesh u = cdtest::scaled(ordinaryU(), factor);
    ASSERT_TRUE(cd::workFrameFor(u.vertices.data(), u.indices.data(), u.triangleCount()).moved);
    const std::vector<HullCopy> hulls = preciseHulls(u);
    ASSERT_EQ(hulls.size(), ordinary.size());
    for (size_t h = 0; h < hulls.size(); ++h) {
      ASSERT_EQ(hulls[h].indices, ordinary[h].indices);
      ASSERT_EQ(hulls[h].vertices.size(), ordinary[h].vertices.size());
      for (size_t i = 0; i < hulls[h].vertices.size(); ++i) {
        ASSERT_EQ(hulls[h].vertices[i], ordinary[h].vertices[i] * factor) << "hull " << h << " coordinate " << i;
      }
    }
  }
}

// Every hull closed and wound outwards, and every corner of the mesh inside one.
void expectSoundAround(const std::vector<HullCopy>& hulls, const TestMesh& mesh, float slack) {
  for (const HullCopy& h : hulls) {
    EXPECT_TRUE(cdtest::isClosed(h));
    EXPECT_GT(cdtest::signedVolume(h), 0.0f);
  }
  for (uint32_t v = 0; v < mesh.vertexCount(); ++v) {
    const cd::Vec3 p(&mesh.vertices[3 * size_t(v)]);
    EXPECT_LE(cdtest::distanceOutsideUnion(hulls, p), slack) << "corner " << v;
  }
}

// Far out against its size, a float keeps few digits for the mesh: a box 4 units wide
// a million units out (float steps of 1/16), open on two sides, once made the hull
// builder go round for ever. Moved to the origin the closed box gives its own hull;
// the open one ends too, with sound hulls or, when a thin piece's hull rounds flat on
// the way back to floats, with none.
TEST(PreciseFrame, AMeshFarOutEndsWithSoundHulls) {
  const TestMesh closed =
      cdtest::translated(cdtest::boxMesh(cd::Vec3(-2, -2, -2), cd::Vec3(2, 2, 2)), cd::Vec3(1e6f, 0, 0));
  ASSERT_TRUE(cd::workFrameFor(closed.vertices.data(), closed.indices.data(), closed.triangleCount()).moved);
  const std::vector<HullCopy> hulls = preciseHulls(closed);
  ASSERT_EQ(hulls.size(), 1u);
  expectSoundAround(hulls, closed, 0.0625f);

  TestMesh open = closed;
  open.indices.erase(open.indices.begin() + 12, open.indices.begin() + 24);
  const std::vector<HullCopy> openHulls = preciseHulls(open);
  if (!openHulls.empty()) expectSoundAround(openHulls, open, 0.0625f);
}

}  // namespace
