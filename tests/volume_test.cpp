#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "volume.h"

namespace {

struct Mesh {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;

  uint32_t triangleCount() const { return static_cast<uint32_t>(indices.size() / 3); }
};

Mesh translated(Mesh m, float dx, float dy, float dz) {
  for (size_t i = 0; i < m.vertices.size(); i += 3) {
    m.vertices[i] += dx;
    m.vertices[i + 1] += dy;
    m.vertices[i + 2] += dz;
  }
  return m;
}

Mesh reversed(Mesh m) {
  for (size_t t = 0; t < m.indices.size(); t += 3) std::swap(m.indices[t + 1], m.indices[t + 2]);
  return m;
}

// Renumbers the mesh so that vertex k becomes vertex 0, the apex of the fan.
Mesh withFirstVertex(Mesh m, uint32_t k) {
  for (int c = 0; c < 3; ++c) std::swap(m.vertices[c], m.vertices[3 * k + c]);
  for (uint32_t& i : m.indices) {
    if (i == 0)
      i = k;
    else if (i == k)
      i = 0;
  }
  return m;
}

// Unit cube, vertex i at (i & 1, (i >> 1) & 1, (i >> 2) & 1), counter-clockwise seen
// from outside.
Mesh unitCube() {
  Mesh m;
  for (int i = 0; i < 8; ++i) {
    m.vertices.push_back(static_cast<float>(i & 1));
    m.vertices.push_back(static_cast<float>((i >> 1) & 1));
    m.vertices.push_back(static_cast<float>((i >> 2) & 1));
  }
  m.indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
               2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  return m;
}

Mesh unitTetrahedron() {
  Mesh m;
  m.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  m.indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  return m;
}

// The L-shaped polygon (0,0) (2,0) (2,1) (1,1) (1,2) (0,2), area 3, extruded from z = 0
// to z = 1. Vertices 0 to 5 are the bottom corners, 6 to 11 the top ones. The caps are
// fans from (0, 0), which sees the whole L.
Mesh lPrism() {
  const float outline[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  Mesh m;
  for (int z = 0; z < 2; ++z)
    for (const auto& q : outline) {
      m.vertices.push_back(q[0]);
      m.vertices.push_back(q[1]);
      m.vertices.push_back(static_cast<float>(z));
    }
  for (uint32_t k = 1; k < 5; ++k) {
    m.indices.insert(m.indices.end(), {0, k + 1, k});
    m.indices.insert(m.indices.end(), {6, 6 + k, 6 + k + 1});
  }
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t j = (i + 1) % 6;
    m.indices.insert(m.indices.end(), {i, j, j + 6, i, j + 6, i + 6});
  }
  return m;
}

struct VolumeCase {
  const char* name;
  Mesh mesh;
  float meshVolume;
  float convexVolume;
};

TEST(MeshVolume, ClosedMeshesInEitherWindingAndAnyPlace) {
  // Translations by small integers keep every product exact, so the sums are exact
  // and only the final scaling by one sixth rounds.
  const VolumeCase cases[] = {
      {"cube", unitCube(), 1.0f, 1.0f},
      {"cube inside out", reversed(unitCube()), 1.0f, 1.0f},
      {"cube moved", translated(unitCube(), 2, -3, 5), 1.0f, 1.0f},
      {"cube inside out and moved", translated(reversed(unitCube()), -7, 4, 1), 1.0f, 1.0f},
      {"tetrahedron", unitTetrahedron(), 1.0f / 6, 1.0f / 6},
      {"tetrahedron inside out", reversed(unitTetrahedron()), 1.0f / 6, 1.0f / 6},
      {"tetrahedron moved", translated(unitTetrahedron(), 3, 6, -2), 1.0f / 6, 1.0f / 6},
      // Every fan tetrahedron from (0, 0, 0) lies inside the L.
      {"L from a corner that sees it all", lPrism(), 3.0f, 3.0f},
      // From (2, 1, 0) the notch wall x = 1 (area 1, distance 1) faces away: its
      // tetrahedron of volume 1/3 lies outside and counts +1/3 instead of -1/3.
      {"L from a corner across the notch", withFirstVertex(lPrism(), 2), 3.0f, 11.0f / 3},
      {"L moved", translated(withFirstVertex(lPrism(), 2), -1, 2, 3), 3.0f, 11.0f / 3},
  };
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh& m = c.mesh;
    EXPECT_FLOAT_EQ(cd::meshVolume(m.vertices.data(), m.triangleCount(), m.indices.data()),
                    c.meshVolume);
    EXPECT_FLOAT_EQ(
        cd::convexMeshVolume(m.vertices.data(), m.triangleCount(), m.indices.data()),
        c.convexVolume);
  }
}

TEST(MeshVolume, NoTrianglesGiveZero) {
  const Mesh m = unitCube();
  EXPECT_EQ(cd::meshVolume(m.vertices.data(), 0, m.indices.data()), 0.0f);
  EXPECT_EQ(cd::convexMeshVolume(m.vertices.data(), 0, m.indices.data()), 0.0f);
  // Without triangles there need not be a vertex 0.
  EXPECT_EQ(cd::convexMeshVolume(nullptr, 0, nullptr), 0.0f);
  EXPECT_EQ(cd::meshVolume(nullptr, 0, nullptr), 0.0f);
}

TEST(MeshVolume, ZeroAreaTrianglesAddNothing) {
  Mesh m = translated(unitCube(), 1, 1, 1);
  // One triangle with a repeated corner, and one through corners 0 and 3 and the
  // midpoint of the diagonal between them.
  m.vertices.insert(m.vertices.end(), {1.5f, 1.5f, 1.0f});
  m.indices.insert(m.indices.end(), {5, 5, 6, 0, 8, 3});
  EXPECT_FLOAT_EQ(cd::meshVolume(m.vertices.data(), m.triangleCount(), m.indices.data()), 1.0f);
  EXPECT_FLOAT_EQ(cd::convexMeshVolume(m.vertices.data(), m.triangleCount(), m.indices.data()),
                  1.0f);
}

TEST(MeshVolume, OpenMeshDependsOnWhereItLies) {
  // A lone triangle counts the tetrahedron it forms with the origin: a right triangle
  // of legs 1 at height h gives h / 6.
  Mesh m;
  m.vertices = {0, 0, 1, 1, 0, 1, 0, 1, 1};
  m.indices = {0, 1, 2};
  EXPECT_FLOAT_EQ(cd::meshVolume(m.vertices.data(), 1, m.indices.data()), 1.0f / 6);
  const Mesh raised = translated(m, 0, 0, 1);
  EXPECT_FLOAT_EQ(cd::meshVolume(raised.vertices.data(), 1, raised.indices.data()), 2.0f / 6);
}

}  // namespace
