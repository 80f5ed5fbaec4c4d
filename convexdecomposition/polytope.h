#pragma once
// Convex polytopes and their cropping by planes, for hulls with a skin width: the box
// around the points, grown by the skin width, is cut by the hull's planes pushed
// outwards (buildCroppedHull), always by the plane that the solid pokes out of
// farthest, until no plane cuts deep enough.
//
// A polytope is a list of corners, a list of facet planes and, per facet, the loop of
// its directed edges: the edges of one facet stand together in facet order, the edge
// after edge i is i + 1 while that has the same facet and otherwise the first edge of
// the run, and every edge names its twin on the neighbouring facet. A polytope is
// never changed once built: each cut makes a new one, and every one kept passes
// AssertIntact.

#include <cstdint>

#include "growarray.h"
#include "hullmath.h"

namespace cd {

struct FacetEdge {
  int16_t ea = -1;  // index in edges of the twin, -1 while none is known
  uint8_t v = 0;    // corner where this edge starts
  uint8_t p = 0;    // facet whose loop this edge belongs to
};
static_assert(sizeof(FacetEdge) == 4, "FacetEdge is 4 bytes");

struct Polytope {
  GrowArray<Vec3> vertices;
  GrowArray<FacetEdge> edges;
  GrowArray<Plane> facets;  // normals point out of the solid
};

Polytope* polytopeFromBox(const Vec3& minCorner, const Vec3& maxCorner);
// The part of convex under or on plane; null when the cut cannot be closed.
Polytope* cropPolytope(const Polytope& convex, const Plane& plane);
bool AssertIntact(const Polytope& convex);
int deepestPlane(const Plane* planes, int planeCount, const Polytope& convex, float minDepth);
void releasePolytope(Polytope* convex);

// Crops the box around points (grown by inflation) by up to budget of the planes
// (each pushed out by inflation). On success hands over the corners and a face list
// (count of faces, then per face its corner count and corners), both from malloc.
int buildCroppedHull(Plane* planes, int planeCount, const Vec3* points, int pointCount,
                     int budget, Vec3*& outVertices, int& outVertexCount, int*& outFaceList,
                     int& outFaceListLength, float inflation);

}  // namespace cd
