#pragma once
// The split of a piece's triangles by a plane into a front and a back side, each
// welded into its own vertex array. splitTriangles is the one-by-one cut that both
// paths share; splitPieceInParallel is the fast path's version for large pieces: the
// triangles are cut in chunks on the current pool, the chunks' corners concatenated in
// triangle order and each side welded by weldInOrder, so that vertices, their order
// and the triangles are those of the one-by-one cut and weld.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cd_assert.h"
#include "cd_hull.h"
#include "planetri.h"

namespace cd {

// A distance below this from the plane counts as on it.
constexpr float SPLIT_EPSILON = 0.00001f;

// Cuts triangles [begin, end) of the mesh and hands every side triangle, in order, to
// front(p, q, r) or back(p, q, r) with its three corners; cut quadrilaterals are fanned
// from their first point.
template <class Front, class Back>
void splitTriangles(uint32_t begin, uint32_t end, const float* vertices, const uint32_t* indices, const Plane& plane,
                    Front&& front, Back&& back) {
  float corners[9];
  float f[12];
  float b[12];
  for (uint32_t t = begin; t < end; ++t) {
    const uint32_t* tri = indices + 3 * static_cast<size_t>(t);
    for (int k = 0; k < 3; ++k)
      std::memcpy(corners + 3 * k, vertices + 3 * static_cast<size_t>(tri[k]), 3 * sizeof(float));

    uint32_t fcount = 0;
    uint32_t bcount = 0;
    const int result = splitTriangleByPlane(plane, corners, 12, SPLIT_EPSILON, f, fcount, b, bcount);
    if (result == 0) {
      CD_ASSERT(fcount == 3, "fcount == 3");
      front(f, f + 3, f + 6);
    } else if (result == 1) {
      CD_ASSERT(bcount == 3, "bcount == 3");
      back(b, b + 3, b + 6);
    } else {
      CD_ASSERT(fcount >= 3 && fcount <= 4, "fcount >= 3 && fcount <= 4");
      CD_ASSERT(bcount >= 3 && bcount <= 4, "bcount >= 3 && bcount <= 4");
      front(f, f + 3, f + 6);
      back(b, b + 3, b + 6);
      if (fcount == 4) front(f, f + 6, f + 9);
      if (bcount == 4) back(b, b + 6, b + 9);
    }
  }
}

// One side of a split: welded vertices and the triangles that index them, without the
// triangles that collapsed under welding (their vertices stay).
struct WeldedSide {
  std::vector<Vec3> vertices;
  std::vector<uint32_t> triangles;
};

// Pieces with fewer triangles are better cut on one thread.
constexpr uint32_t PARALLEL_SPLIT_TRIANGLES = 16384;

// The fast path's split of a piece; spreads over the current pool.
void splitPieceInParallel(uint32_t triangleCount, const float* vertices, const uint32_t* indices, const Plane& plane,
                          WeldedSide& front, WeldedSide& back);

// The indices that weldPoint gives points[0..count) one after the other in a fresh
// table, and that table's vertices; large inputs are welded on the current pool.
void weldInOrder(const Vec3* points, size_t count, std::vector<uint32_t>& indices, std::vector<Vec3>& vertices);

}  // namespace cd
