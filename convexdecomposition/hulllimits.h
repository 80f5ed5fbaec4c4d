#pragma once
// Limits on the classic decomposition that physics engines ask for: a covering vertex
// limit and a cap on the number of hulls.
//
// decomposeMesh limits each hull by rebuilding it from a subset of its corners, so the
// limited hull lies inside the full one and parts of the mesh poke out of every hull.
// decomposeMeshLimited runs the same splitting and merging and then, as steps of its
// own:
//   - with maxHulls above 0, while more hulls are left the pair whose common hull adds
//     the least volume is replaced by that hull (coverage is kept: the common hull
//     contains both);
//   - with cover, every hull is built by the covering vertex limit (coveringhull.h):
//     at most request.maxHullVertices corners (0: as many as it takes). Its piece is
//     what it must hold: every corner of the merged hull it replaces (the hull that
//     decomposeMesh would rebuild under the limit) and the part of the mesh surface
//     given to it. The merged hulls come from the pieces' hulls, which the hull
//     builder makes within its tolerance of the pieces (up to a few thousandths of
//     the diagonal inside them), so the surface is given out again: each triangle,
//     or where it crosses from one hull to another each part of it, to the hull it
//     lies least outside of. So the covering hulls hold the whole surface of the
//     mesh, every point of it inside some hull, checked in double. A skin width
//     pushes the covering hulls out by that much more.
// With neither, it is decomposeMesh, bit for bit; with only the cap and no merge to
// do, too. The results are the same for every thread count.
//
//   cd::HullLimits limits;
//   limits.cover = true;      // request.maxHullVertices corners at most, no gaps
//   limits.maxHulls = 16;
//   cd::LimitReport report;
//   uint32_t hulls = cd::decomposeMeshLimited(request, limits, &report);

#include <cstdint>
#include <vector>

#include "convexdecomposition.h"

namespace cd {

struct HullLimits {
  bool cover = false;     // corners limited by covering instead of by a subset of them
  uint32_t maxHulls = 0;  // at most this many hulls; 0: no cap
};

struct LimitReport {
  uint32_t hullsBeforeCap = 0;  // hulls left after merging, before the cap
  // With cover, per delivered hull in delivery order: the volume of the hull that
  // decomposeMesh would deliver in its place (limited without covering, no skin).
  std::vector<double> limitedVolumes;
  // The precise method: hulls, before the cap, whose error as delivered exceeds
  // maxError because cutting stopped (the depth or the triangle budget ran out, or a
  // piece was too small to cut). 0 for the classic method.
  uint32_t beyondBound = 0;
};

// Decomposes as decomposeMesh does, with the limits applied; returns the number of
// hulls left after the cap, delivered or not (a hull whose build fails is not
// delivered). Besides the three stages of decomposeMesh, a run that merges for the cap
// reports the stage "capping" between "merging" and "building hulls". Returns 0 as
// decomposeMesh does, and for a cover with maxHullVertices from 1 to 3. report, if
// given, is filled in.
uint32_t decomposeMeshLimited(const DecompositionRequest& request, const HullLimits& limits,
                              LimitReport* report = nullptr);

}  // namespace cd
