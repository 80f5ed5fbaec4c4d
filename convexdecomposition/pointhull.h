#pragma once
// The convex hull of a point cloud, built in double by adding the farthest point outside
// a face until none is left, for the precise method's comparisons of candidate cuts: a
// few times faster than the library's hull builder on clouds of a few hundred points,
// because it needs no stability probes. Points within a millionth of the cloud's
// diagonal of a face count as on it, so the hull may miss a point by a few times that.
// Deterministic: the same hull for the same points on every machine.
//
// It declines (returns false) rather than guess: for fewer than four points, a flat or
// thin cloud (no tetrahedron thicker than the tolerance) and a build whose surface does
// not close up.

#include <cstdint>
#include <vector>

namespace cd {

// The hull of count packed x, y, z floats: its corners (copies of input points, packed
// floats) and its triangles, counter-clockwise seen from outside, as index triplets
// into the corners. The outputs are replaced; on false they are empty.
bool pointHull(const float* points, uint32_t count, std::vector<float>& outVertices,
               std::vector<uint32_t>& outIndices);

}  // namespace cd
