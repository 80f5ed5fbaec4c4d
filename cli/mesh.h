#pragma once
// The meshes that the command reads and writes.

#include <cstdint>
#include <string>
#include <vector>

namespace tolvex {

// An indexed triangle mesh: packed x, y, z doubles and zero-based index triplets. The
// positions are doubles so that a mesh far from its origin keeps the file's precision;
// only the library works in floats, on the centred and scaled copy.
struct Mesh {
  std::vector<double> vertices;
  std::vector<uint32_t> indices;

  uint32_t vertexCount() const { return static_cast<uint32_t>(vertices.size() / 3); }
  uint32_t triangleCount() const { return static_cast<uint32_t>(indices.size() / 3); }
};

// Where a hull's float corners sit in the input: vertex = centre + unit * corner. The
// library's own floats with its placement, so that a float format (GLB) can store them
// exactly and carry the mapping in its node transform.
struct FloatFrame {
  std::vector<float> corners;  // packed like Mesh::vertices; empty: no frame
  double centre[3] = {0.0, 0.0, 0.0};
  double unit = 1.0;
};

// One delivered hull, in the input's units.
struct Hull {
  std::string name;  // hull_<k>, k in delivery order
  Mesh mesh;
  double volume = 0.0;  // of mesh, in the input's cubic units, computed in double
  FloatFrame frame;     // the library's floats behind mesh, when known
};

}  // namespace tolvex
