#pragma once
// The straightforward incremental hull: the reference path that the fast build
// (fasthull) is tested against, kept as plain as it can be. It starts from a tetrahedron
// of four well-separated points and, one iteration at a time, makes the point farthest
// outside the hull a corner, replacing every triangle that sees it by triangles that
// meet at it; a point becomes a corner only if it stays the extreme point when the
// search direction is tilted slightly (stableExtremePoint). The build stops after the
// corner limit's number of iterations.
//
// The triangles live in one table per thread, indexed by id; every live triangle's
// neighbour across each edge is live and names it back. Between builds the table is
// empty.

#include "growarray.h"
#include "hullmath.h"

namespace cd {

// Builds the hull into this thread's triangle table; referenceHullTriangleList and
// referenceHullPlanes hand it out and empty the table again. Fails, with the table
// empty, for fewer than four points or points that span no solid.
bool buildHullTriangles(const Vec3* points, int count, int maxVertices);

// Slots in use in the triangle table: 0 between builds.
int hullTriangleTableCount();

// The point farthest along d among those whose mark is not 0 that stays farthest when
// d is tilted slightly; marks (1 open, 0 rejected, 3 confirmed) are updated on the way.
// -1 when no point is open.
int stableExtremePoint(const Vec3* points, int count, const Vec3& d, int* marks);

// Four well-separated points p0..p3 with p3 on the side of (p1 - p0) x (p2 - p0), or
// false (out all -1) when the points span no solid.
bool initialTetrahedron(const Vec3* points, int count, int* marks, int out[4]);

// hullTriangleList and hullPlanes (cd_hull.h) on this path.
bool referenceHullTriangleList(const Vec3* points, int count, int maxVertices, int*& outIndices,
                               int& outTriangleCount);
bool referenceHullPlanes(const Vec3* points, int count, int maxVertices, GrowArray<Plane>& planes,
                         float bevelAngle);

}  // namespace cd
