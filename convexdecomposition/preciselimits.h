#pragma once
// The limits on hulls for the precise method: a cap on their number and the covering
// corner limit, applied to the hulls the method has settled on (each the full hull of
// its piece, holding every point of it).
//   - The cap: while more than maxHulls are left, the pair whose common hull has the
//     least error (hullerror.h; errors at or below the floor count as equal, and then
//     the volume the common hull adds decides) is replaced by that hull, made to hold
//     every corner of the two (hullcap.h), so it still holds both pieces.
//   - The cover: a hull with more than maxVertices corners is replaced by its covering
//     hull (coveringhull.h), which holds every corner of the full hull and so every
//     point of its piece, in at most maxVertices corners. Hulls within the limit stay
//     as they are.
// Then the hulls are put in ascending order of volume. The result is the same, bit for
// bit, on every thread count.

#include <cstdint>
#include <functional>
#include <vector>

#include "hullerror.h"
#include "preciseshape.h"

namespace cd {

struct PreciseLimits {
  uint32_t maxHulls = 0;     // 0: no cap
  uint32_t maxVertices = 0;  // 0: no corner limit; else at least 4
  double floor = 0.0;        // errors at or below this (a fraction of the diagonal) count as equal
  ErrorSampling sampling;    // for the common hulls' errors
};

struct PreciseLimitOutcome {
  uint32_t hullsBeforeCap = 0;
  // Per hull in the final order: the volume of the hull limited to maxVertices corners
  // by a subset of them, without covering (for a hull within the limit, its own).
  // Empty without a corner limit.
  std::vector<double> limitedVolumes;
  uint32_t dropped = 0;  // hulls whose covering hull could not be built: left out
};

// Applies the limits to hulls. progress(stage, fraction) is told "capping" while the
// cap merges, and answers false to stop: applyPreciseLimits then returns false and
// hulls are not to be used. A hull whose covering hull cannot be built (the builder
// makes no hull of its corners) is left out and counted in outcome.dropped.
bool applyPreciseLimits(std::vector<Shape>& hulls, const SolidReference& solid, const PreciseLimits& limits,
                        const std::function<bool(const char* stage, float fraction)>& progress,
                        PreciseLimitOutcome& outcome);

}  // namespace cd
