#pragma once
// The plane that cuts a mesh piece in two: through the centre of its least-volume
// oriented box, across the box's longest side.

#include <cstdint>

#include "boxfit.h"
#include "hullmath.h"

namespace cd {

// Writes the split plane of vertexCount (at least 1) packed float triplets.
void chooseSplitPlane(uint32_t vertexCount, const float* vertices, Plane& outPlane);

// The plane through the centre of the box (side lengths sides, placed by frame) at
// right angles to its longest side; ties go to the earlier axis. The normal is zero
// when the box has at most one non-zero side.
Plane splitPlaneOfBox(const float sides[3], const BoxFrame& frame);

// Plane through p0, p1, p2; its normal points to the side from which they run
// clockwise, and is zero when they span (almost) no area.
Plane planeThroughPoints(const Vec3& p0, const Vec3& p1, const Vec3& p2);

}  // namespace cd
