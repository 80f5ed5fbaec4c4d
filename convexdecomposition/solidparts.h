#pragma once
// The parts of the sides of a cut as the solid sees them. A cut leaves each side's
// surface in connected pieces, but two of them may bound one body: the top and the
// bottom of a slab whose walls earlier cuts took away. Their hulls alone would leave
// the body between them uncovered, so pieces of one side whose neighbouring inside
// cells of the solid grid (solidgrid.h) connect within the side's region are joined.
// Pieces that only touch the solid through cells thinner than the grid (thin walls)
// stay apart, as do the arms of a U.

#include <cstdint>
#include <vector>

#include "piececut.h"
#include "solidgrid.h"

namespace cd {

// One side of a plane: front is dot(normal, x) >= offset, as cutPiece sorts vertices.
struct HalfSpace {
  CutPlane plane;
  bool front = true;

  bool holds(const double p[3]) const {
    const double s = plane.normal[0] * p[0] + plane.normal[1] * p[1] + plane.normal[2] * p[2];
    return front ? s >= plane.offset : s < plane.offset;
  }
};

// parts as cutPiece writes them (frontParts in front of plane, the rest behind), of a
// piece within region (the half-spaces of the cuts that made it): the parts of each
// side that the solid joins within region and that side become one part, in place of
// the first of them, its members' vertices and triangles in order. frontParts is
// updated; the order of the parts that stay first is kept.
void joinThroughSolid(const SolidGrid& grid, const std::vector<HalfSpace>& region, const CutPlane& plane,
                      std::vector<MeshPiece>& parts, uint32_t& frontParts);

}  // namespace cd
