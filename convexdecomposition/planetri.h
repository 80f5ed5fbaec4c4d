#pragma once
// The split of one triangle by a plane into a front and a back polygon.

#include <cstdint>

#include "hullmath.h"

namespace cd {

// Cuts the triangle whose corners lie stride bytes apart in corners. Returns 0 when it
// is all in front (frontCount 3), 1 when all behind (backCount 3), 2 when cut (each
// count 3 or 4). front and back need room for four points at the same stride; both
// polygons keep the triangle's winding.
int splitTriangleByPlane(const Plane& plane, const float* corners, uint32_t stride, float epsilon,
                         float* front, uint32_t& frontCount, float* back, uint32_t& backCount);

}  // namespace cd
