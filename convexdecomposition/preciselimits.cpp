/*
 * Reduces a finished set of hulls to the caller's limits and puts them in delivery order.
 * applyPreciseLimits first lets cap merge pairs until the count fits, then lets cover swap hulls
 * with too many corners for covering ones, and last sorts by volume. The cap has to come first,
 * because a merged hull may itself exceed the corner limit. Shapes are turned into CapHulls and
 * back by moving their buffers, so a stopped run leaves the input emptied.
 */
#include "preciselimits.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "coveredshape.h"
#include "hullcap.h"
#include "workers.h"

namespace cd {
namespace {

const char* const STAGE_CAPPING = "capping";

// Takes the buffers out of s. Its error and covered hull are not carried over, so shapeOf later
// returns a shape without them.
CapHull capHullOf(Shape& s) {
  CapHull h;
  h.vertices = std::move(s.vertices);
  h.indices = std::move(s.indices);
  h.volume = s.volume;
  return h;
}

void setBounds(Shape& s) {
  if (s.vertices.empty()) return;
  s.low = s.high = Vec3(s.vertices[0], s.vertices[1], s.vertices[2]);
  for (size_t i = 0; i < s.vertices.size(); i += 3) {
    const Vec3 p(s.vertices[i], s.vertices[i + 1], s.vertices[i + 2]);
    s.low = componentMin(s.low, p);
    s.high = componentMax(s.high, p);
  }
}

Shape shapeOf(CapHull& h) {
  Shape s;
  s.vertices = std::move(h.vertices);
  s.indices = std::move(h.indices);
  s.volume = h.volume;
  setBounds(s);
  return s;
}

// The hull of both hulls' corners, made to hold every one of them, as the method's
// own merges build it.
bool heldCommonHull(const CapHull& a, const CapHull& b, CapHull& out) {
  std::vector<float> points(a.vertices);
  points.insert(points.end(), b.vertices.begin(), b.vertices.end());
  Shape s;
  if (!shapeAround(points.data(), static_cast<uint32_t>(points.size() / 3), s)) return false;
  out = capHullOf(s);
  return true;
}

bool cap(std::vector<Shape>& hulls, const SolidReference& solid, const PreciseLimits& limits,
         const std::function<bool(const char*, float)>& progress) {
  // Within the cap the shapes stay untouched, along with any covering hull they already hold.
  if (limits.maxHulls == 0 || hulls.size() <= limits.maxHulls) return true;
  if (!progress(STAGE_CAPPING, 0.0f)) return false;
  std::vector<CapHull> caps;
  caps.reserve(hulls.size());
  for (Shape& s : hulls) caps.push_back(capHullOf(s));
  const MergeCost byError = [&](const CapHull& a, const CapHull& b, const CapHull& common) {
    const double error = hullError(solid, common.vertices.data(), common.indices.data(),
                                   static_cast<uint32_t>(common.indices.size() / 3), limits.sampling, limits.floor);
    // Raising errors to the floor makes small ones tie: with a floor of 0.01, errors of 0.002 and
    // 0.008 both rank as 0.01 and the added volume decides, while 0.02 ranks behind them.
    return MergeRank(std::max(error, limits.floor), addedVolume(a, b, common));
  };
  if (!capHulls(caps, limits.maxHulls, byError, [&](float f) { return progress(STAGE_CAPPING, f); },
                heldCommonHull)) {
    return false;
  }
  hulls.clear();
  for (CapHull& h : caps) hulls.push_back(shapeOf(h));
  return true;
}

// Replaces every hull beyond the corner limit by its covering hull, the one the method
// judged when it has one; per hull, the volume of the uncovered limited hull.
void cover(std::vector<Shape>& hulls, uint32_t maxVertices, std::vector<double>& limitedVolumes,
           std::vector<char>& built) {
  limitedVolumes.assign(hulls.size(), 0.0);
  // One char per hull, so threads can write neighbouring entries at once; the packed bits of a
  // vector<bool> would share bytes.
  built.assign(hulls.size(), 1);
  parallelFor(hulls.size(), 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      Shape& s = hulls[i];
      deliveredShape(s, maxVertices);
      if (!s.covered) {
        limitedVolumes[i] = s.volume;
        continue;
      }
      // The pointer is moved out first because the assignment to s below overwrites s.covered,
      // which could otherwise free the covering hull while it is being copied.
      const std::shared_ptr<const CoveredShape> covered = std::move(s.covered);
      if (!covered->built) {
        built[i] = 0;
        continue;
      }
      s = covered->shape;
      limitedVolumes[i] = covered->limitedVolume;
    }
  });
}

}  // namespace

bool applyPreciseLimits(std::vector<Shape>& hulls, const SolidReference& solid, const PreciseLimits& limits,
                        const std::function<bool(const char* stage, float fraction)>& progress,
                        PreciseLimitOutcome& outcome) {
  outcome = PreciseLimitOutcome();
  outcome.hullsBeforeCap = static_cast<uint32_t>(hulls.size());
  if (!cap(hulls, solid, limits, progress)) return false;
  // Sized after the cap, which changes the number of hulls and what each index means.
  std::vector<double> limited(hulls.size(), 0.0);
  std::vector<char> built(hulls.size(), 1);
  if (limits.maxVertices > 0) cover(hulls, limits.maxVertices, limited, built);
  std::vector<size_t> order;
  for (size_t i = 0; i < hulls.size(); ++i) {
    if (built[i]) {
      order.push_back(i);
    } else {
      ++outcome.dropped;
    }
  }
  // Indices are sorted rather than shapes, so each limited volume can follow its hull. Volumes 5,
  // 2, 5 give the order 1, 0, 2, equal ones keeping their earlier order.
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return hulls[x].volume < hulls[y].volume; });
  std::vector<Shape> sorted;
  sorted.reserve(order.size());
  for (const size_t i : order) {
    sorted.push_back(std::move(hulls[i]));
    if (limits.maxVertices > 0) outcome.limitedVolumes.push_back(limited[i]);
  }
  hulls.swap(sorted);
  return true;
}

}  // namespace cd
