#pragma once
// The cap on the number of hulls: while more than maxHulls are left, the pair whose
// common hull costs the least is replaced by that hull. The cost is the caller's
// (the volume the common hull adds for the classic method; a method that measures
// its hulls' error can use the common hull's error instead).
//
// Every pair is measured once and again only when one of its two hulls changes, the
// measures run on the current pool's threads, and the cheapest pair (ties: the lower
// second measure, then the lowest pair of positions) wins; so the merges, their order
// and the result are the same on every thread count. A merged hull takes the place of
// the first of its pair. The common hull is the plain hull of the pair's corners
// unless the caller builds its own (one that must hold every corner, say).

#include <cstdint>
#include <functional>
#include <vector>

namespace cd {

struct CapHull {
  std::vector<float> vertices;    // packed x, y, z
  std::vector<uint32_t> indices;  // index triplets, counter-clockwise seen from outside
  double volume = 0.0;            // enclosed volume
};

// What a merge costs: the lower cost merges first, and between equal costs the lower
// tie. A plain number is a cost with no tie.
struct MergeRank {
  double cost = 0.0;
  double tie = 0.0;
  MergeRank(double c = 0.0, double t = 0.0) : cost(c), tie(t) {}  // NOLINT: a number is a rank
};

// What replacing a and b by common costs; NaN never merges. Called on several threads
// at once: it must depend on its arguments alone.
using MergeCost = std::function<MergeRank(const CapHull& a, const CapHull& b, const CapHull& common)>;

// Builds the hull that replaces a and b; false when there is none. Called on several
// threads at once, as the cost.
using CommonHullBuilder = std::function<bool(const CapHull& a, const CapHull& b, CapHull& out)>;

// The volume common adds to the two: the classic method's cost.
double addedVolume(const CapHull& a, const CapHull& b, const CapHull& common);

// The hull of the corners of a and b (no corner limit); false when it spans no solid.
bool commonHull(const CapHull& a, const CapHull& b, CapHull& out);

// Merges pairs of hulls until at most maxHulls are left (0: no cap; nothing changes
// when there are that few already). progress, if set, gets the share of the merges
// done after each and answers false to stop; capHulls then returns false and leaves
// hulls in some valid intermediate state. Also returns false when no pair can be
// merged while too many hulls are left. common, if set, builds the merged hulls in
// place of commonHull.
bool capHulls(std::vector<CapHull>& hulls, uint32_t maxHulls, const MergeCost& cost,
              const std::function<bool(float)>& progress = {}, const CommonHullBuilder& common = {});

}  // namespace cd
