#pragma once
// The cap on the number of hulls: while more than maxHulls are left, the pair whose
// common hull costs the least is replaced by that hull. The cost is the caller's
// (the volume the common hull adds for the classic method; a method that measures
// its hulls' error can use the common hull's error instead).
//
// Every pair is measured once and again only when one of its two hulls changes, the
// measures run on the current pool's threads, and the cheapest pair (ties: the lowest
// pair of positions) wins; so the merges, their order and the result are the same on
// every thread count. A merged hull takes the place of the first of its pair.

#include <cstdint>
#include <functional>
#include <vector>

namespace cd {

struct CapHull {
  std::vector<float> vertices;    // packed x, y, z
  std::vector<uint32_t> indices;  // index triplets, counter-clockwise seen from outside
  double volume = 0.0;            // enclosed volume
};

// What replacing a and b by common costs; lower merges first, NaN never. Called on
// several threads at once: it must depend on its arguments alone.
using MergeCost = std::function<double(const CapHull& a, const CapHull& b, const CapHull& common)>;

// The volume common adds to the two: the classic method's cost.
double addedVolume(const CapHull& a, const CapHull& b, const CapHull& common);

// The hull of the corners of a and b (no corner limit); false when it spans no solid.
bool commonHull(const CapHull& a, const CapHull& b, CapHull& out);

// Merges pairs of hulls until at most maxHulls are left (0: no cap; nothing changes
// when there are that few already). progress, if set, gets the share of the merges
// done after each and answers false to stop; capHulls then returns false and leaves
// hulls in some valid intermediate state. Also returns false when no pair can be
// merged while too many hulls are left.
bool capHulls(std::vector<CapHull>& hulls, uint32_t maxHulls, const MergeCost& cost,
              const std::function<bool(float)>& progress = {});

}  // namespace cd
