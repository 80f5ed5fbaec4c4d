#pragma once
// Merges vertices at exactly the same position into one, keeping the order of first
// use: STL repeats every corner, and other formats split positions by normal or
// texture. Both of the command's mesh readers (its own and assimp's) weld this way, so
// a file gives the same mesh through either.

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "mesh.h"

namespace tolvex {

class VertexWelder {
 public:
  explicit VertexWelder(Mesh& mesh) : mesh_(mesh) {}

  // The welded index of a position, appended to the mesh when it is new.
  uint32_t add(double x, double y, double z) {
    const auto found = index_.emplace(Key{{bitsOf(x), bitsOf(y), bitsOf(z)}}, mesh_.vertexCount());
    if (found.second) {
      mesh_.vertices.push_back(x);
      mesh_.vertices.push_back(y);
      mesh_.vertices.push_back(z);
    }
    return found.first->second;
  }

 private:
  struct Key {
    uint64_t bits[3];
    bool operator==(const Key& o) const { return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2]; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = 1469598103934665603ull;
      for (uint64_t b : k.bits) h = (h ^ b) * 1099511628211ull;
      return size_t(h ^ (h >> 29));
    }
  };

  static uint64_t bitsOf(double v) {
    if (v == 0.0) v = 0.0;  // -0 and +0 are one position
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
  }

  Mesh& mesh_;
  std::unordered_map<Key, uint32_t, KeyHash> index_;
};

}  // namespace tolvex
