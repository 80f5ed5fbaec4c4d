#pragma once
// Disjoint sets over indices 0..n-1 kept in a parent array: the grouping of mesh parts
// by shared edges and of surface pieces by the solid they bound.

#include <cstdint>
#include <vector>

namespace cd {

// The root of k's set, halving the path on the way.
inline uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t k) {
  while (parent[k] != k) {
    parent[k] = parent[parent[k]];
    k = parent[k];
  }
  return k;
}

// Joins the sets of a and b. The lower root becomes the root, so roots do not depend
// on the order of unions.
inline void unite(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
  a = findRoot(parent, a);
  b = findRoot(parent, b);
  if (a < b) {
    parent[b] = a;
  } else if (b < a) {
    parent[a] = b;
  }
}

}  // namespace cd
