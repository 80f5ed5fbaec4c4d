#pragma once
// A hull with at most a given number of corners that still contains every point of
// its piece: the covering vertex limit.
//
// The hull limited to maxVertices corners (the ordinary vertex-limited build) is a
// subset of its points' hull, so points stick out of it. Here its face planes are
// pushed out, in double, until no point lies above any of them (plus a margin that
// survives rounding the corners to float), the polytope these planes bound is built
// by cropping a box with them, and while it has more corners than allowed the plane
// whose removal adds the least volume is dropped. The result is checked against
// every point in double (each point on or below the plane of every output triangle);
// a failed check repeats the build with a wider margin, and a polytope that cannot be
// brought down to the limit (no plane can go without leaving it unbounded) is built
// again from the hull limited to fewer corners, down to a tetrahedron. The polytope
// of fixed directions (a box's faces; below 8 corners a triangular prism's, below 6 a
// regular tetrahedron's),
// always bounded and close around the points, is built too and taken instead when it
// is smaller: with few corners, dropping planes can leave a long spike.
//
// Deterministic: the same points give the same hull, bit for bit, on every thread.

#include <cstdint>
#include <vector>

namespace cd {

struct CoveringHull {
  std::vector<float> vertices;     // packed x, y, z; at most maxVertices corners
  std::vector<uint32_t> indices;   // index triplets, counter-clockwise seen from outside
  double volume = 0.0;             // meshVolume of this hull, as the library reports a hull's volume
  double limitedVolume = 0.0;      // meshVolume of the hull limited without covering
};

// Builds the covering hull of count points (packed x, y, z floats). inflation >= 0
// pushes every plane out by that much more (the skin width). maxVertices must be at
// least 4. Fails (false, out untouched) when the hull builder makes no hull of the
// points (it wraps a flat cloud in a thin box, so that one is covered too), a
// coordinate is not finite or beyond 1e9 in magnitude, or maxVertices is below 4.
bool buildCoveringHull(const float* points, uint32_t count, uint32_t maxVertices, float inflation,
                       CoveringHull& out);

// True when every one of count points lies on or below the plane of every triangle of
// the hull, evaluated in double from the float coordinates: the points are inside
// the hull, whatever the rounding of its corners did to its convexity.
bool hullContainsPoints(const float* hullVertices, const uint32_t* indices, uint32_t triangleCount,
                        const float* points, uint32_t count);

}  // namespace cd
