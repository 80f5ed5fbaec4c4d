#pragma once
// The hull the precise method will deliver for a piece's full hull: the full hull
// itself within the corner limit, else its covering hull (coveringhull.h). The method
// judges this hull against the bound, where it decides whether a piece is cut further
// and whether two hulls merge, so covering never carries a delivered hull past the
// bound. A shape keeps the covering hull built for it (Shape::covered), so each is
// built once: while judging, and again never when the limits are applied.

#include <cstdint>
#include <memory>

#include "preciseshape.h"

namespace cd {

struct CoveredShape {
  bool built = false;         // false: no covering hull could be built of the corners
  Shape shape;                // the covering hull, its volume and bounds; error unset
  double limitedVolume = 0.0; // the hull limited to the corners without covering
};

// The number of distinct corners the shape's triangles use.
uint32_t cornersOf(const Shape& shape);

// Whether the shape has more than maxVertices corners (never with maxVertices 0).
bool beyondCornerLimit(const Shape& shape, uint32_t maxVertices);

// Builds and keeps in shape.covered its covering hull when the shape is beyond the
// corner limit and has none yet; returns the hull that will be delivered for it: the
// covering hull, or the shape itself within the limit or when covering failed.
const Shape& deliveredShape(Shape& shape, uint32_t maxVertices);

}  // namespace cd
