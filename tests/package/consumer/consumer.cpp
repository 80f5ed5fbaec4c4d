// Decomposes an L-shaped block (a 20 x 10 x 10 slab with a 10 x 10 x 10 arm) through
// the installed header and library; it splits into the two boxes.

#include <tolvex/convexdecomposition.h>

#include <cmath>
#include <cstdio>

namespace {

const float vertices[] = {
    0, 0, 0,  20, 0, 0,  20, 10, 0,  10, 10, 0,  10, 20, 0,  0, 20, 0,
    0, 0, 10, 20, 0, 10, 20, 10, 10, 10, 10, 10, 10, 20, 10, 0, 20, 10,
};
const uint32_t triangles[] = {
    0, 2, 1, 0, 3, 2, 0, 4, 3,  0, 5, 4,   6, 7, 8,  6, 8, 9,  6, 9, 10,  6, 10, 11,
    0, 1, 7, 0, 7, 6, 1, 2, 8,  1, 8, 7,   2, 3, 9,  2, 9, 8,  3, 4, 10,  3, 10, 9,
    4, 5, 11, 4, 11, 10, 5, 0, 6, 5, 6, 11,
};

class Volumes : public cd::DecompositionListener {
 public:
  void deliverHull(const cd::DecomposedHull& hull) override {
    total += double(hull.volume);
    ++count;
  }
  double total = 0.0;
  unsigned count = 0;
};

}  // namespace

int main() {
  Volumes volumes;
  cd::DecompositionRequest request;
  request.vertexCount = 12;
  request.vertices = vertices;
  request.triangleCount = 20;
  request.indices = triangles;
  request.listener = &volumes;
  const uint32_t hulls = cd::decomposeMesh(request);
  std::printf("%u hulls, %u delivered, total volume %.3f\n", hulls, volumes.count, volumes.total);
  return hulls == 2 && volumes.count == 2 && std::fabs(volumes.total - 3000.0) < 1e-3 ? 0 : 1;
}
