#pragma once
// Tolvex's precise method: few convex hulls, each within an error bound of the solid.
//
// The error of a hull is how far its surface reaches outside the input solid, as a
// fraction of the input's bounding-box diagonal (hullerror.h: inside is the winding
// number, so closed meshes, meshes with holes, overlapping parts and soups all work).
// A piece is cut while its hull's error exceeds the bound: planes across the axes,
// the piece's least-volume box and its principal directions, at several offsets each,
// are tried, and the cut whose hulls have the least error wins (errors within the
// bound count as equal; ties: the least volume outside the solid, then the least hull
// volume); the volume outside is counted on a grid of the solid (solidgrid.h). A piece
// within the bound is still cut when the best cut keeps its parts within it and leaves
// 0.3 % of the solid's volume less outside the solid. Each
// side of a cut is split into its connected parts, so one hull never bridges two arms
// of a U; parts that the solid joins within the side (the top and bottom of a slab)
// stay one, so their hull covers the body between them. Then pairs whose common hull
// still meets the bound, and adds at most mergeOutside of the solid's volume outside
// it, are merged, the least added first. Every hull contains its piece: it is the full
// hull of the piece or, beyond the corner limit (64 by default), a covering hull of it.
// The bound is judged on the hull delivered, so a piece whose covering hull errs beyond
// it is cut further and such a merge is not made; only the depth and the triangle
// budget stop cutting short of it (LimitReport::beyondBound counts those hulls). A cap
// on the number of hulls merges further, past the bound if it must. The hulls come out
// in ascending order of volume.
//
// Lengths are relative to the diagonal, so the mesh may be at any scale. The result is
// the same, bit for bit, for every thread count and machine.
//
//   cd::PreciseRequest request;
//   request.vertexCount = n; request.vertices = xyz;
//   request.triangleCount = m; request.indices = ijk;
//   request.maxError = 0.02f;
//   request.listener = &printer;       // as for decomposeMesh
//   uint32_t hulls = cd::decomposePrecise(request);

#include <cstdint>

#include "convexdecomposition.h"
#include "hulllimits.h"

namespace cd {

struct PreciseRequest {
  uint32_t vertexCount = 0;           // points in vertices
  const float* vertices = nullptr;    // vertexCount packed x, y, z floats
  uint32_t triangleCount = 0;         // triangles in indices
  const uint32_t* indices = nullptr;  // triangleCount zero-based index triplets, counter-clockwise seen from outside
  float maxError = 0.02f;             // bound on every hull's error, a fraction of the diagonal; above 0
  // What one merge may add outside the solid, a fraction of the solid's volume; at
  // least 0. Higher: fewer hulls that fit less tightly.
  float mergeOutside = 0.002f;
  uint32_t maxDepth = 16;             // successive cuts of one piece; a piece this deep stays as it is
  // The covering corner limit: a hull with more corners is replaced by one of at most
  // this many that still holds every point of its piece (coveringhull.h), at the cost
  // of a little volume and error beyond the full hull's. 0: no limit, every hull the
  // full hull of its piece; else at least 4.
  uint32_t maxHullVertices = 64;
  // At most this many hulls: after the merging, the pair whose common hull has the
  // least error is merged until no more are left (preciselimits.h). 0: no cap.
  uint32_t maxHulls = 0;
  DecompositionListener* listener = nullptr;  // receives the hulls; not owned
  // Threads that work on the run, the calling thread included; 0: one per core (at
  // most 256 are started). The results are the same, bit for bit, for every number.
  uint32_t threads = 0;
};

// Decomposes the request's mesh and hands every hull to the listener, on the calling
// thread, before it returns the number of hulls (a hull whose covering hull could not
// be built is counted but not delivered). Progress goes to the listener as for
// decomposeMesh, with the stages "splitting" (the share of the surface settled),
// "merging" (merges done over the most that can be), "capping" (only when maxHulls
// merges) and "building hulls" (hulls covered and handed out); answering false cancels
// the run, which then returns 0 and delivers no more. Returns 0 without any work when
// the request names no listener, when maxError is not above 0, when mergeOutside is
// negative or not finite, when maxHullVertices is 1, 2 or 3, or when the mesh is
// invalid: an index not below vertexCount, a null array with a non-zero count, a
// coordinate that is not finite or beyond 1e9 in magnitude, or no triangle with
// extent. report, if given, gets the hulls left before the cap and, with a corner
// limit, per delivered hull the volume of that hull limited to the corners by a
// subset of them, without covering.
uint32_t decomposePrecise(const PreciseRequest& request, LimitReport* report = nullptr);

}  // namespace cd
