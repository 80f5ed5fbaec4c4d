#pragma once
// Small closed test meshes, consistently wound counter-clockwise seen from outside.
// Every coordinate is computed without transcendental functions, so a mesh is the
// same, bit for bit, on every machine.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "cd_hull.h"

namespace cdtest {

struct TestMesh {
  std::vector<float> vertices;    // packed x, y, z
  std::vector<uint32_t> indices;  // index triplets

  uint32_t vertexCount() const { return static_cast<uint32_t>(vertices.size() / 3); }
  uint32_t triangleCount() const { return static_cast<uint32_t>(indices.size() / 3); }
  cd::Vec3 vertex(uint32_t i) const { return cd::Vec3(&vertices[3 * static_cast<size_t>(i)]); }

  uint32_t addVertex(const cd::Vec3& p) {
    vertices.insert(vertices.end(), {p.x, p.y, p.z});
    return vertexCount() - 1;
  }
  void addTriangle(uint32_t a, uint32_t b, uint32_t c) { indices.insert(indices.end(), {a, b, c}); }

  // Adds other's vertices and triangles; the result is a mesh of several shells.
  void append(const TestMesh& other) {
    const uint32_t base = vertexCount();
    vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
    for (uint32_t i : other.indices) indices.push_back(base + i);
  }
};

inline TestMesh translated(TestMesh mesh, const cd::Vec3& offset) {
  for (size_t i = 0; i < mesh.vertices.size(); i += 3) {
    mesh.vertices[i] += offset.x;
    mesh.vertices[i + 1] += offset.y;
    mesh.vertices[i + 2] += offset.z;
  }
  return mesh;
}

inline TestMesh scaled(TestMesh mesh, float factor) {
  for (float& c : mesh.vertices) c *= factor;
  return mesh;
}

// Every triangle's winding reversed: the mesh turned inside out.
inline TestMesh insideOut(TestMesh mesh) {
  for (size_t i = 0; i < mesh.indices.size(); i += 3) std::swap(mesh.indices[i + 1], mesh.indices[i + 2]);
  return mesh;
}

// An axis-aligned box: 8 vertices, 12 triangles.
inline TestMesh boxMesh(const cd::Vec3& low, const cd::Vec3& high) {
  TestMesh mesh;
  for (int i = 0; i < 8; ++i) {
    mesh.addVertex(cd::Vec3((i & 1) ? high.x : low.x, (i & 2) ? high.y : low.y, (i & 4) ? high.z : low.z));
  }
  // Corner bit 0 is x, bit 1 is y, bit 2 is z; each face counter-clockwise from outside.
  static const uint32_t faces[6][4] = {
      {0, 4, 6, 2},  // -x
      {1, 3, 7, 5},  // +x
      {0, 1, 5, 4},  // -y
      {2, 6, 7, 3},  // +y
      {0, 2, 3, 1},  // -z
      {4, 5, 7, 6},  // +z
  };
  for (const auto& f : faces) {
    mesh.addTriangle(f[0], f[1], f[2]);
    mesh.addTriangle(f[0], f[2], f[3]);
  }
  return mesh;
}

inline TestMesh unitCube() { return boxMesh(cd::Vec3(0, 0, 0), cd::Vec3(1, 1, 1)); }

using Cell = std::array<int, 3>;

// The union of unit grid cells scaled by cellSize: every cell face that no other cell
// covers becomes two triangles. Cells must not touch along an edge only.
inline TestMesh voxelMesh(const std::vector<Cell>& cells, float cellSize) {
  TestMesh mesh;
  std::map<Cell, uint32_t> gridVertex;
  auto vertexAt = [&](const Cell& g) {
    auto it = gridVertex.find(g);
    if (it != gridVertex.end()) return it->second;
    const uint32_t index = mesh.addVertex(cd::Vec3(static_cast<float>(g[0]) * cellSize,
                                                   static_cast<float>(g[1]) * cellSize,
                                                   static_cast<float>(g[2]) * cellSize));
    gridVertex.emplace(g, index);
    return index;
  };
  auto occupied = [&](const Cell& c) {
    for (const Cell& other : cells)
      if (other == c) return true;
    return false;
  };
  for (const Cell& cell : cells) {
    for (int axis = 0; axis < 3; ++axis) {
      for (int sign = -1; sign <= 1; sign += 2) {
        Cell neighbour = cell;
        neighbour[axis] += sign;
        if (occupied(neighbour)) continue;
        // u x v points along the face's outward normal.
        int u = (axis + 1) % 3;
        int v = (axis + 2) % 3;
        if (sign < 0) std::swap(u, v);
        Cell base = cell;
        if (sign > 0) base[axis] += 1;
        Cell c1 = base, c2 = base, c3 = base;
        c1[u] += 1;
        c2[u] += 1;
        c2[v] += 1;
        c3[v] += 1;
        const uint32_t a = vertexAt(base), b = vertexAt(c1), c = vertexAt(c2), d = vertexAt(c3);
        mesh.addTriangle(a, b, c);
        mesh.addTriangle(a, c, d);
      }
    }
  }
  return mesh;
}

// Three cells of a 2 x 2 x 1 block: the corner at high x and high y is missing.
inline TestMesh lShape(float cellSize = 1.0f) { return voxelMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, cellSize); }

// Five cells of a 3 x 2 x 1 block: the middle cell at high y is missing.
inline TestMesh uShape(float cellSize = 1.0f) {
  return voxelMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {2, 1, 0}}, cellSize);
}

// Cosine of a whole multiple of 15 degrees, from a table.
inline float cosDegrees(int degrees) {
  static const float quarter[7] = {1.0f,       0.96592583f, 0.8660254f, 0.70710678f,
                                   0.5f,       0.25881905f, 0.0f};
  int d = ((degrees % 360) + 360) % 360;
  float sign = 1.0f;
  if (d > 180) d = 360 - d;
  if (d > 90) {
    d = 180 - d;
    sign = -1.0f;
  }
  return sign * quarter[d / 15];
}
inline float sinDegrees(int degrees) { return cosDegrees(90 - degrees); }

// A closed tube of majorSegments rings of minorSegments vertices, vertex j of ring i at
// ringPoint(i, j); along the rings, then around them, is counter-clockwise seen from
// outside.
template <class RingPoint>
TestMesh tubeMesh(int majorSegments, int minorSegments, RingPoint ringPoint) {
  TestMesh mesh;
  for (int i = 0; i < majorSegments; ++i)
    for (int j = 0; j < minorSegments; ++j) mesh.addVertex(ringPoint(i, j));
  auto at = [&](int i, int j) {
    return static_cast<uint32_t>((i % majorSegments) * minorSegments + (j % minorSegments));
  };
  for (int i = 0; i < majorSegments; ++i) {
    for (int j = 0; j < minorSegments; ++j) {
      mesh.addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      mesh.addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
  return mesh;
}

// A ring around the z axis: tube radius minor around a circle of radius major.
// Segment counts must divide 24 (so every angle is a multiple of 15 degrees).
inline TestMesh torusMesh(float major, float minor, int majorSegments, int minorSegments) {
  return tubeMesh(majorSegments, minorSegments, [&](int i, int j) {
    const int u = 360 * i / majorSegments;
    const int v = 360 * j / minorSegments;
    const float ring = major + minor * cosDegrees(v);
    return cd::Vec3(ring * cosDegrees(u), ring * sinDegrees(u), minor * sinDegrees(v));
  });
}

// Unit cubes along x with their low corners at the given x positions.
inline TestMesh cubeRow(const std::vector<float>& lowX) {
  TestMesh mesh;
  for (float x : lowX) mesh.append(boxMesh(cd::Vec3(x, 0, 0), cd::Vec3(x + 1, 1, 1)));
  return mesh;
}

}  // namespace cdtest
