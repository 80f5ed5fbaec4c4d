#pragma once
// The meshes that the command reads and writes.

#include <cstdint>
#include <string>
#include <vector>

namespace tolvex {

// An indexed triangle mesh: packed x, y, z floats and zero-based index triplets.
struct Mesh {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;

  uint32_t vertexCount() const { return static_cast<uint32_t>(vertices.size() / 3); }
  uint32_t triangleCount() const { return static_cast<uint32_t>(indices.size() / 3); }
};

// One delivered hull, in the input's units.
struct Hull {
  std::string name;  // hull_<k>, k in delivery order
  Mesh mesh;
  double volume = 0.0;  // in the input's cubic units; a double, since it may pass the float range there
};

}  // namespace tolvex
