/*
 * Picks the hull that stands for a shape: its own while its triangles use few enough corners,
 * otherwise a covering hull cached in the shape.
 */
#include "coveredshape.h"

#include <algorithm>
#include <vector>

#include "coveringhull.h"

namespace cd {

uint32_t cornersOf(const Shape& shape) {
  std::vector<uint32_t> used(shape.indices);
  // unique drops only adjacent repeats, hence the sort: 0 1 2 0 2 3 counts 4.
  std::sort(used.begin(), used.end());
  return static_cast<uint32_t>(std::unique(used.begin(), used.end()) - used.begin());
}

bool beyondCornerLimit(const Shape& shape, uint32_t maxVertices) {
  return maxVertices > 0 && cornersOf(shape) > maxVertices;
}

const Shape& deliveredShape(Shape& shape, uint32_t maxVertices) {
  // A kept result is reused without looking at maxVertices, so one shape needs the same limit on
  // every call.
  if (!shape.covered) {
    if (!beyondCornerLimit(shape, maxVertices)) return shape;
    auto made = std::make_shared<CoveredShape>();
    CoveringHull covering;
    if (buildCoveringHull(shape.vertices.data(), static_cast<uint32_t>(shape.vertices.size() / 3), maxVertices, 0.0f,
                          covering)) {
      Shape& s = made->shape;
      s.vertices = std::move(covering.vertices);
      s.indices = std::move(covering.indices);
      s.volume = covering.volume;
      // A built hull has at least four triangles, so a first vertex exists.
      s.low = s.high = Vec3(s.vertices[0], s.vertices[1], s.vertices[2]);
      for (size_t i = 0; i < s.vertices.size(); i += 3) {
        const Vec3 p(s.vertices[i], s.vertices[i + 1], s.vertices[i + 2]);
        s.low = componentMin(s.low, p);
        s.high = componentMax(s.high, p);
      }
      made->limitedVolume = covering.limitedVolume;
      made->built = true;
    }
    // Kept after a failed build too, so later calls don't try again.
    shape.covered = std::move(made);
  }
  return shape.covered->built ? shape.covered->shape : shape;
}

}  // namespace cd
