// Decomposes an L-shaped block held in memory and prints the convex hulls.
//
//   decompose_example
//
// The block is 20 x 20 x 10 units: a 20 x 10 slab with a 10 x 10 arm on one end.

#include <cstdint>
#include <cstdio>

#include "convexdecomposition.h"

namespace {

// The L outline in the plane z = 0, then the same outline at z = 10.
const float blockVertices[] = {
    0,  0,  0,  20, 0,  0,  20, 10, 0,  10, 10, 0,  10, 20, 0,  0, 20, 0,
    0,  0,  10, 20, 0,  10, 20, 10, 10, 10, 10, 10, 10, 20, 10, 0, 20, 10,
};

// Counter-clockwise seen from outside: the bottom is fanned from corner 0, the top
// from corner 6, and each side of the outline is two triangles.
const uint32_t blockTriangles[] = {
    0, 2, 1,  0, 3, 2,  0, 4, 3,   0, 5, 4,     // bottom
    6, 7, 8,  6, 8, 9,  6, 9, 10,  6, 10, 11,   // top
    0, 1, 7,  0, 7, 6,  1, 2, 8,   1, 8, 7,     // sides, one outline edge after another
    2, 3, 9,  2, 9, 8,  3, 4, 10,  3, 10, 9,
    4, 5, 11, 4, 11, 10, 5, 0, 6,  5, 6, 11,
};

class HullPrinter : public cd::DecompositionListener {
 public:
  void deliverHull(const cd::DecomposedHull& hull) override {
    // The hull is valid only during this call; print it now.
    std::printf("hull %u: %u vertices, %u triangles, volume %.3f\n", delivered_, hull.vertexCount,
                hull.triangleCount, static_cast<double>(hull.volume));
    for (uint32_t i = 0; i < hull.vertexCount; ++i) {
      const float* p = hull.vertices + 3 * i;
      std::printf("  v %8.3f %8.3f %8.3f\n", static_cast<double>(p[0]), static_cast<double>(p[1]),
                  static_cast<double>(p[2]));
    }
    ++delivered_;
  }

  uint32_t delivered() const { return delivered_; }

 private:
  uint32_t delivered_ = 0;
};

}  // namespace

int main() {
  HullPrinter printer;
  cd::DecompositionRequest request;  // default limits
  request.vertexCount = sizeof(blockVertices) / sizeof(float) / 3;
  request.vertices = blockVertices;
  request.triangleCount = sizeof(blockTriangles) / sizeof(uint32_t) / 3;
  request.indices = blockTriangles;
  request.listener = &printer;

  const uint32_t hulls = cd::decomposeMesh(request);
  std::printf("%u hulls (%u delivered)\n", hulls, printer.delivered());
  return hulls != 0 ? 0 : 1;
}
