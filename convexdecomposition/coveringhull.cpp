#include "coveringhull.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

#include "cd_hull.h"
#include "volume.h"
#include "workers.h"

namespace cd {
namespace {

// Corners closer than this share of the points' diagonal are delivered as one; the
// planes are pushed out by twice that beyond the farthest point, so the welded hull
// still holds every point.
constexpr double WELD = 1.0e-5;

struct DVec {
  double x = 0.0, y = 0.0, z = 0.0;
};

DVec operator+(const DVec& a, const DVec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
DVec operator-(const DVec& a, const DVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
DVec operator*(const DVec& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(const DVec& a, const DVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
DVec cross(const DVec& a, const DVec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(const DVec& a) { return std::sqrt(dot(a, a)); }
DVec pointAt(const float* p) { return {p[0], p[1], p[2]}; }

// The half-space dot(normal, p) + offset <= 0; normal of unit length.
struct DPlane {
  DVec normal;
  double offset = 0.0;
};

double distance(const DPlane& plane, const DVec& p) { return dot(plane.normal, p) + plane.offset; }

// A convex polytope as corners and face loops (counter-clockwise seen from outside);
// every face names the plane it lies on: an index into the caller's planes, or a
// negative number for a face of the starting box. The loops lie end to end in one
// array, face f's from firsts[f] to firsts[f + 1]: cropping makes thousands of
// polytopes, and one allocation per face would cost more than the arithmetic.
struct Polytope3 {
  std::vector<DVec> corners;
  std::vector<int> loops;
  std::vector<int> firsts = {0};
  std::vector<int> facePlanes;

  size_t faceCount() const { return facePlanes.size(); }
  const int* loopBegin(size_t f) const { return loops.data() + firsts[f]; }
  const int* loopEnd(size_t f) const { return loops.data() + firsts[f + 1]; }
  void clear() {
    corners.clear();
    loops.clear();
    firsts.assign(1, 0);
    facePlanes.clear();
  }
  void endFace(int plane) {
    firsts.push_back(static_cast<int>(loops.size()));
    facePlanes.push_back(plane);
  }
};

void setBox(Polytope3& box, const DVec& lo, const DVec& hi) {
  box.clear();
  for (int k = 0; k < 8; ++k) box.corners.push_back({k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z});
  // Corner k has x from bit 0, y from bit 1, z from bit 2.
  static const int loops[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  for (int f = 0; f < 6; ++f) {
    box.loops.insert(box.loops.end(), loops[f], loops[f] + 4);
    box.endFace(-1 - f);
  }
}

// What a crop works in, kept per thread so that it allocates only while it grows.
struct CropScratch {
  std::vector<double> d;
  std::vector<char> side;
  std::vector<int> kept;
  std::vector<char> onPlane;  // per new corner
  std::vector<std::pair<std::pair<int, int>, int>> edgePoints;
  std::vector<char> used;
  std::vector<int> cap;
  std::vector<std::pair<double, int>> order;
  std::vector<int> renumber;
  Polytope3 out;
};

CropScratch& cropScratch() {
  static thread_local CropScratch scratch;
  return scratch;
}

// Crops convex by the plane (kept: distance <= tolerance). Returns false when nothing
// is left; leaves convex as it is when no corner is beyond the tolerance.
bool cropPolytope3(Polytope3& convex, const DPlane& plane, int planeId, double tolerance) {
  CropScratch& s = cropScratch();
  const size_t n = convex.corners.size();
  {
    // Most crops change nothing: told before any of the work below.
    bool anyOut = false;
    for (size_t i = 0; i < n && !anyOut; ++i) anyOut = distance(plane, convex.corners[i]) > tolerance;
    if (!anyOut) return true;
  }
  std::vector<double>& d = s.d;
  d.resize(n);
  // Per corner: 0 inside the plane, 1 on it (within the tolerance), 2 beyond it.
  std::vector<char>& side = s.side;
  side.resize(n);
  bool anyOut = false, anyIn = false;
  for (size_t i = 0; i < n; ++i) {
    d[i] = distance(plane, convex.corners[i]);
    const bool out = d[i] > tolerance, in = d[i] < -tolerance;
    anyOut |= out;
    anyIn |= in;
    side[i] = static_cast<char>(out ? 2 : (in ? 0 : 1));
  }
  if (!anyOut) return true;
  if (!anyIn) return false;

  Polytope3& out = s.out;
  out.clear();
  // At most a kept corner and a crossing per edge end, and one new face.
  out.corners.reserve(n + convex.loops.size() / 2 + 1);
  out.firsts.reserve(convex.faceCount() + 2);
  out.facePlanes.reserve(convex.faceCount() + 1);
  std::vector<int>& kept = s.kept;
  kept.resize(n);
  std::vector<char>& onPlane = s.onPlane;  // per new corner
  onPlane.clear();
  for (size_t i = 0; i < n; ++i) {
    if (side[i] == 2) {
      kept[i] = -1;
      continue;
    }
    kept[i] = static_cast<int>(out.corners.size());
    out.corners.push_back(convex.corners[i]);
    onPlane.push_back(side[i] == 1);
  }
  // Each crossed edge is met from its two faces; the few crossings are kept in a flat
  // list, far cheaper here than a map's allocations.
  std::vector<std::pair<std::pair<int, int>, int>>& edgePoints = s.edgePoints;
  edgePoints.clear();
  auto crossing = [&](int a, int b) {
    const std::pair<int, int> key(std::min(a, b), std::max(a, b));
    for (const auto& entry : edgePoints) {
      if (entry.first == key) return entry.second;
    }
    // From the inner end, so both faces of the edge get the same point.
    const int inner = d[a] < d[b] ? a : b;
    const int outer = inner == a ? b : a;
    const double t = d[inner] / (d[inner] - d[outer]);
    const DVec p = convex.corners[inner] + (convex.corners[outer] - convex.corners[inner]) * t;
    const int index = static_cast<int>(out.corners.size());
    out.corners.push_back(p);
    onPlane.push_back(1);
    edgePoints.emplace_back(key, index);
    return index;
  };
  // The loops are written in place, past their final size at most a cap's worth.
  std::vector<int>& loops = out.loops;
  loops.resize(2 * convex.loops.size() + n + 1);
  size_t written = 0;
  for (size_t f = 0; f < convex.faceCount(); ++f) {
    const int* loop = convex.loopBegin(f);
    const size_t size = static_cast<size_t>(convex.loopEnd(f) - loop);
    const size_t start = written;
    int a = loop[0];
    for (size_t k = 0; k < size; ++k) {
      const int b = k + 1 < size ? loop[k + 1] : loop[0];
      if (kept[a] >= 0) loops[written++] = kept[a];
      // One end inside and the other beyond: sides 0 and 2.
      if (side[a] + side[b] == 2 && side[a] != 1) loops[written++] = crossing(a, b);
      a = b;
    }
    if (written - start < 3) {
      written = start;
      continue;
    }
    out.firsts.push_back(static_cast<int>(written));
    out.facePlanes.push_back(convex.facePlanes[f]);
  }

  // The new face: the corners on the plane that some face still uses, in angle order.
  std::vector<char>& used = s.used;
  used.assign(out.corners.size(), 0);
  for (size_t k = 0; k < written; ++k) used[loops[k]] = 1;
  std::vector<int>& cap = s.cap;
  cap.clear();
  DVec centre;
  for (size_t i = 0; i < out.corners.size(); ++i) {
    if (!used[i] || !onPlane[i]) continue;
    cap.push_back(static_cast<int>(i));
    centre = centre + out.corners[i];
  }
  if (cap.size() >= 3) {
    centre = centre * (1.0 / static_cast<double>(cap.size()));
    const DVec& nrm = plane.normal;
    const DVec helper =
        std::fabs(nrm.x) < 0.6 ? DVec{1, 0, 0} : (std::fabs(nrm.y) < 0.6 ? DVec{0, 1, 0} : DVec{0, 0, 1});
    DVec u = cross(helper, nrm);
    u = u * (1.0 / length(u));
    const DVec v = cross(nrm, u);
    std::vector<std::pair<double, int>>& order = s.order;
    order.clear();
    for (const int c : cap) {
      const DVec r = out.corners[c] - centre;
      order.emplace_back(std::atan2(dot(r, v), dot(r, u)), c);
    }
    std::sort(order.begin(), order.end());
    if (loops.size() < written + order.size()) loops.resize(written + order.size());
    for (const auto& entry : order) loops[written++] = entry.second;
    out.firsts.push_back(static_cast<int>(written));
    out.facePlanes.push_back(planeId);
  }
  loops.resize(written);
  if (out.faceCount() < 4) return false;

  // Drop the corners no face uses.
  std::vector<int>& renumber = s.renumber;
  renumber.assign(out.corners.size(), -1);
  convex.corners.clear();
  for (int& c : loops) {
    if (renumber[c] < 0) {
      renumber[c] = static_cast<int>(convex.corners.size());
      convex.corners.push_back(out.corners[c]);
    }
    c = renumber[c];
  }
  convex.loops.swap(out.loops);
  convex.firsts.swap(out.firsts);
  convex.facePlanes.swap(out.facePlanes);
  return true;
}

double polytopeVolume(const Polytope3& convex) {
  DVec centre;
  for (const DVec& c : convex.corners) centre = centre + c;
  centre = centre * (1.0 / static_cast<double>(convex.corners.size()));
  double sum = 0.0;
  for (size_t f = 0; f < convex.faceCount(); ++f) {
    const int* loop = convex.loopBegin(f);
    const size_t size = static_cast<size_t>(convex.loopEnd(f) - loop);
    const DVec a = convex.corners[loop[0]] - centre;
    for (size_t k = 2; k < size; ++k) {
      sum += dot(a, cross(convex.corners[loop[k - 1]] - centre, convex.corners[loop[k]] - centre));
    }
  }
  return sum / 6.0;
}

bool touchesBox(const Polytope3& convex) {
  for (const int p : convex.facePlanes)
    if (p < 0) return true;
  return false;
}

// Per corner, the one it is welded to: the first earlier kept corner within weld of
// it, or itself, which keeps it. Only corners within twice weld along x can be within
// weld, so each looks at its few neighbours in x order rather than at every kept one.
void weldTargets(const Polytope3& convex, double weld, std::vector<int>& keptAs) {
  const std::vector<DVec>& c = convex.corners;
  const int n = static_cast<int>(c.size());
  std::vector<int> byX(c.size());
  for (int i = 0; i < n; ++i) byX[i] = i;
  std::sort(byX.begin(), byX.end(), [&](int a, int b) { return c[a].x < c[b].x || (c[a].x == c[b].x && a < b); });
  std::vector<int> rank(c.size());
  for (int r = 0; r < n; ++r) rank[byX[r]] = r;
  keptAs.assign(c.size(), -1);
  const double reach = 2.0 * weld;
  for (int i = 0; i < n; ++i) {
    int target = i;
    auto consider = [&](int j) {
      if (j < target && keptAs[j] == j && length(c[i] - c[j]) <= weld) target = j;
    };
    for (int r = rank[i] - 1; r >= 0 && c[i].x - c[byX[r]].x <= reach; --r) consider(byX[r]);
    for (int r = rank[i] + 1; r < n && c[byX[r]].x - c[i].x <= reach; ++r) consider(byX[r]);
    keptAs[i] = target;
  }
}

// The corners as delivered: each joins its weld target (so none moves farther than
// weld), then is rounded to float, and identical floats are counted once. Pushing
// splits a corner where more than three faces meet into close ones; kept apart, the
// float triangles around such slivers would tilt far off their planes.
std::vector<Vec3> weldedCorners(const Polytope3& convex, double weld, std::vector<int>& cornerOf) {
  std::vector<int> keptAs;
  weldTargets(convex, weld, keptAs);
  std::map<std::tuple<float, float, float>, int> seen;
  std::vector<Vec3> corners;
  cornerOf.assign(convex.corners.size(), -1);
  for (size_t i = 0; i < convex.corners.size(); ++i) {
    const DVec& c = convex.corners[keptAs[i]];
    const Vec3 f(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z));
    auto inserted = seen.emplace(std::make_tuple(f.x, f.y, f.z), static_cast<int>(corners.size()));
    if (inserted.second) corners.push_back(f);
    cornerOf[i] = inserted.first->second;
  }
  return corners;
}

// How many corners weldedCorners delivers: the distinct floats of the kept corners.
size_t weldedCornerCount(const Polytope3& convex, double weld) {
  std::vector<int> keptAs;
  weldTargets(convex, weld, keptAs);
  std::vector<std::tuple<float, float, float>> floats;
  for (size_t i = 0; i < convex.corners.size(); ++i) {
    if (keptAs[i] != static_cast<int>(i)) continue;
    const DVec& c = convex.corners[i];
    floats.emplace_back(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z));
  }
  std::sort(floats.begin(), floats.end());
  return static_cast<size_t>(std::unique(floats.begin(), floats.end()) - floats.begin());
}

// The planes in the order given, cropping a box far larger than the polytope.
struct PlaneSet {
  std::vector<DPlane> planes;
  std::vector<char> live;
  DVec boxLow, boxHigh;
  double tolerance = 0.0;

  bool build(Polytope3& out, int skip = -1) const {
    setBox(out, boxLow, boxHigh);
    for (size_t k = 0; k < planes.size(); ++k) {
      if (!live[k] || static_cast<int>(k) == skip) continue;
      if (!cropPolytope3(out, planes[k], static_cast<int>(k), tolerance)) return false;
    }
    return true;
  }

  // The states a rebuild starts from: states[i] is the polytope before plane
  // (i + 1) * CHECKPOINT, valid for i below count. Kept apart from count, so that saving
  // a state again reuses its storage.
  struct Checkpoints {
    std::vector<Polytope3> states;
    size_t count = 0;
  };
  static constexpr size_t CHECKPOINT = 4;

  // The same polytope, built again after the live planes changed from index changed
  // on: the crops before it are as they were, so it starts from the saved state before
  // the last checkpoint at or below changed (every CHECKPOINT planes) and saves new ones.
  bool rebuild(Polytope3& out, size_t changed, Checkpoints& saved) const {
    const size_t start = std::min(changed / CHECKPOINT, saved.count) * CHECKPOINT;
    if (start == 0) {
      setBox(out, boxLow, boxHigh);
    } else {
      out = saved.states[start / CHECKPOINT - 1];
    }
    saved.count = start / CHECKPOINT;
    for (size_t k = start; k < planes.size(); ++k) {
      if (k > start && k % CHECKPOINT == 0) {
        if (saved.count == saved.states.size()) saved.states.emplace_back();
        saved.states[saved.count++] = out;
      }
      if (!live[k]) continue;
      if (!cropPolytope3(out, planes[k], static_cast<int>(k), tolerance)) return false;
    }
    return true;
  }

  // What dropping plane k would add: the region above it that the other planes
  // still bound. Infinite when they leave it open. faces receives the planes that
  // bound that region, for knowing when it must be measured again.
  double dropCost(size_t k, const std::vector<int>& neighbours, std::vector<int>& faces) const {
    static thread_local Polytope3 cap;
    setBox(cap, boxLow, boxHigh);
    const DPlane above{planes[k].normal * -1.0, -planes[k].offset};
    faces.clear();
    if (!cropPolytope3(cap, above, static_cast<int>(k), tolerance)) return 0.0;
    // The neighbours first: they make the region small, and the rest cost little.
    static thread_local std::vector<char> applied;
    applied.assign(planes.size(), 0);
    for (const int j : neighbours) {
      if (!cropPolytope3(cap, planes[j], j, tolerance)) return 0.0;
      applied[size_t(j)] = 1;
    }
    // A plane that the ball around the region's corners lies below leaves every corner
    // within the tolerance, where a crop changes nothing: it is passed over, with a
    // slack far beyond the rounding of the distances the crop would compute.
    DVec centre;
    double radius = 0.0;
    auto surround = [&] {
      centre = DVec();
      for (const DVec& c : cap.corners) centre = centre + c;
      centre = centre * (1.0 / static_cast<double>(cap.corners.size()));
      radius = 0.0;
      for (const DVec& c : cap.corners) radius = std::max(radius, length(c - centre));
    };
    surround();
    for (size_t j = 0; j < planes.size(); ++j) {
      if (!live[j] || j == k || applied[j]) continue;
      const DPlane& plane = planes[j];
      const double reach = length(plane.normal) * radius;
      const double slack = 1.0e-9 * (std::fabs(plane.offset) + length(plane.normal) * length(centre) + reach);
      if (distance(plane, centre) + reach + slack < tolerance) continue;
      const size_t before = cap.corners.size();
      if (!cropPolytope3(cap, plane, static_cast<int>(j), tolerance)) return 0.0;
      if (cap.corners.size() != before) surround();
    }
    if (touchesBox(cap)) return std::numeric_limits<double>::infinity();
    faces = cap.facePlanes;
    return polytopeVolume(cap);
  }
};

// Per plane, the planes of the faces that share a corner with its face, into result
// (one list per plane, reused from call to call).
void neighbourPlanes(const Polytope3& convex, size_t planeCount, std::vector<std::vector<int>>& result) {
  // The faces at each corner, end to end: corner c's from facesFrom[c] to facesFrom[c + 1].
  std::vector<int> facesFrom(convex.corners.size() + 1, 0);
  for (const int c : convex.loops) ++facesFrom[c + 1];
  for (size_t c = 0; c < convex.corners.size(); ++c) facesFrom[c + 1] += facesFrom[c];
  std::vector<int> facesAt(convex.loops.size());
  std::vector<int> filled(facesFrom.begin(), facesFrom.end() - 1);
  for (size_t f = 0; f < convex.faceCount(); ++f)
    for (const int* c = convex.loopBegin(f); c != convex.loopEnd(f); ++c) facesAt[filled[*c]++] = static_cast<int>(f);
  result.resize(planeCount);
  for (std::vector<int>& list : result) list.clear();
  for (size_t f = 0; f < convex.faceCount(); ++f) {
    const int p = convex.facePlanes[f];
    if (p < 0) continue;
    std::vector<int>& list = result[p];
    for (const int* c = convex.loopBegin(f); c != convex.loopEnd(f); ++c) {
      for (int k = facesFrom[*c]; k < facesFrom[*c + 1]; ++k) {
        const int g = facesAt[k];
        if (convex.facePlanes[g] != p && convex.facePlanes[g] >= 0) list.push_back(convex.facePlanes[g]);
      }
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
}

// Brings the polytope of planes down to maxVertices corners by dropping, one at a
// time, the plane whose removal adds the least volume (ties: the lower index). Corners
// are counted as delivered: welded within weld.
bool reduceCorners(PlaneSet& set, uint32_t maxVertices, double weld, Polytope3& convex) {
  if (!set.build(convex) || touchesBox(convex)) return false;
  if (weldedCornerCount(convex, weld) <= maxVertices) return true;
  // Planes that bound no face change nothing: they go. The others are measured, and
  // put in order of what their removal would add, the most first. Dropping starts
  // with the cheapest, and the polytope is cropped again from the first plane
  // dropped on: with the cheap ones at the end, that is a few crops, not half.
  std::vector<std::vector<int>> neighbours;
  neighbourPlanes(convex, set.planes.size(), neighbours);
  std::vector<size_t> faces;
  {
    std::vector<char> bounding(set.planes.size(), 0);
    for (const int p : convex.facePlanes) {
      if (p >= 0) bounding[p] = 1;
    }
    for (size_t k = 0; k < set.planes.size(); ++k) {
      if (bounding[k]) faces.push_back(k);
    }
    std::copy(bounding.begin(), bounding.end(), set.live.begin());
  }
  std::vector<double> firstCost(set.planes.size(), 0.0);
  std::vector<std::vector<int>> firstBounds(set.planes.size());
  parallelFor(faces.size(), 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const size_t k = faces[i];
      firstCost[k] = set.dropCost(k, neighbours[k], firstBounds[k]);
    }
  });
  // Planes that cannot go (infinite cost) first; equal costs keep their order.
  std::stable_sort(faces.begin(), faces.end(), [&](size_t x, size_t y) { return firstCost[x] > firstCost[y]; });
  const size_t n = faces.size();
  std::vector<int> renumbered(set.planes.size(), -1);
  for (size_t i = 0; i < n; ++i) renumbered[faces[i]] = static_cast<int>(i);
  std::vector<double> cost(n, 0.0);
  std::vector<std::vector<int>> bounds(n);
  {
    std::vector<DPlane> planes(n);
    for (size_t i = 0; i < n; ++i) {
      planes[i] = set.planes[faces[i]];
      cost[i] = firstCost[faces[i]];
      bounds[i] = std::move(firstBounds[faces[i]]);
      for (int& b : bounds[i]) b = b >= 0 ? renumbered[size_t(b)] : b;
    }
    set.planes.swap(planes);
    set.live.assign(n, 1);
  }
  if (!set.build(convex) || touchesBox(convex)) return false;
  // The states saved while building; none yet, since the live planes just changed.
  PlaneSet::Checkpoints saved;
  // The costs measured before the reordering stand: each region is bounded by the
  // same planes, only cropped in another order.
  std::vector<char> stale(n, 0);
  size_t changed = 0;  // the lowest plane whose live state changed since the last build
  std::vector<char> isFace(n, 0);
  for (const int p : convex.facePlanes) {
    if (p >= 0) isFace[p] = 1;
  }
  for (size_t k = 0; k < n; ++k) {
    if (!isFace[k]) set.live[k] = 0;  // cut away in the new order's rounding
  }
  while (weldedCornerCount(convex, weld) > maxVertices) {
    bool neighboursKnown = false;
    // A plane's region only grows as others go, so a cost measured before is a lower
    // bound of its cost now: only the stale planes whose old cost could still beat
    // the cheapest fresh one are measured again (together, chosen in plane order),
    // until the cheapest is fresh.
    size_t best = n;
    for (;;) {
      size_t fresh = n;
      for (size_t k = 0; k < n; ++k) {
        if (!set.live[k] || stale[k] || !std::isfinite(cost[k])) continue;
        if (fresh == n || cost[k] < cost[fresh]) fresh = k;
      }
      std::vector<size_t> measured;
      for (size_t k = 0; k < n; ++k) {
        if (!set.live[k] || !stale[k]) continue;
        if (fresh == n || !std::isfinite(cost[k]) || cost[k] <= cost[fresh]) measured.push_back(k);
      }
      if (measured.empty()) {
        best = fresh;
        break;
      }
      if (!neighboursKnown) neighbourPlanes(convex, n, neighbours);
      neighboursKnown = true;
      parallelFor(measured.size(), 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
          const size_t k = measured[i];
          cost[k] = set.dropCost(k, neighbours[k], bounds[k]);
          stale[k] = 0;
        }
      });
    }
    if (best == n) return false;
    set.live[best] = 0;
    if (!set.rebuild(convex, std::min(changed, best), saved) || touchesBox(convex)) return false;
    changed = n;
    std::fill(isFace.begin(), isFace.end(), 0);
    for (const int p : convex.facePlanes) {
      if (p >= 0) isFace[p] = 1;
    }
    for (size_t k = 0; k < n; ++k) {
      if (!set.live[k]) continue;
      if (!isFace[k]) {
        set.live[k] = 0;  // cut away by the new region's neighbours: it bounds nothing now
        changed = std::min(changed, k);
        continue;
      }
      // A region bounded by the dropped plane, or unbounded, may have changed.
      if (!std::isfinite(cost[k]) ||
          std::find(bounds[k].begin(), bounds[k].end(), static_cast<int>(best)) != bounds[k].end()) {
        stale[k] = 1;
      }
    }
  }
  return true;
}

// Corners snapped to a grid of a power of two that holds the largest coordinate in 24
// bits: on it every corner is an exact float and an exact integer, and the hull's
// predicates are exact in 128-bit integers.
__extension__ typedef __int128 Wide;

struct GridPoint {
  int64_t x, y, z;
};

GridPoint gridSub(const GridPoint& a, const GridPoint& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// The sign of six times the volume of (a, b, c, p): above 0 when p is above the plane
// of the counter-clockwise triangle a, b, c. Exact: differences fit 26 bits, the
// normal 53 and the products 80.
int orient(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& p) {
  const GridPoint u = gridSub(b, a), v = gridSub(c, a), w = gridSub(p, a);
  const int64_t nx = u.y * v.z - u.z * v.y, ny = u.z * v.x - u.x * v.z, nz = u.x * v.y - u.y * v.x;
  const Wide d = Wide(nx) * w.x + Wide(ny) * w.y + Wide(nz) * w.z;
  return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

bool collinear(const GridPoint& a, const GridPoint& b, const GridPoint& p) {
  const GridPoint u = gridSub(b, a), w = gridSub(p, a);
  return u.y * w.z - u.z * w.y == 0 && u.z * w.x - u.x * w.z == 0 && u.x * w.y - u.y * w.x == 0;
}

// The exact convex hull of the corners after snapping them to the grid: rounding the
// polytope's corners bends its faces, and triangles fanned over a bent face would cut
// into the hull. Incremental, a point going in when some triangle sees it strictly;
// every corner ends on or below every triangle.
bool gridHull(const std::vector<Vec3>& corners, CoveringHull& out) {
  const int n = static_cast<int>(corners.size());
  if (n < 4) return false;
  float largest = 0.0f;
  for (const Vec3& c : corners) largest = std::max({largest, std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
  if (!(largest > 0.0f)) return false;
  int exponent = 0;
  std::frexp(largest, &exponent);  // largest < 2^exponent
  const double step = std::ldexp(1.0, exponent - 23);
  std::vector<GridPoint> points(corners.size());
  std::vector<Vec3> snapped(corners.size());
  for (size_t i = 0; i < corners.size(); ++i) {
    const int64_t x = std::llround(corners[i].x / step), y = std::llround(corners[i].y / step),
                  z = std::llround(corners[i].z / step);
    points[i] = {x, y, z};
    snapped[i] = Vec3(static_cast<float>(x * step), static_cast<float>(y * step), static_cast<float>(z * step));
  }

  // A first tetrahedron: the lowest and highest point in x, a point off their line
  // and a point off their plane, each the first found.
  int i0 = 0, i1 = 0;
  for (int i = 1; i < n; ++i) {
    if (points[i].x < points[i0].x) i0 = i;
    if (points[i].x > points[i1].x) i1 = i;
  }
  if (i0 == i1) return false;
  int i2 = -1, i3 = -1;
  for (int i = 0; i < n && i2 < 0; ++i) {
    if (!collinear(points[i0], points[i1], points[i])) i2 = i;
  }
  if (i2 < 0) return false;
  for (int i = 0; i < n && i3 < 0; ++i) {
    if (orient(points[i0], points[i1], points[i2], points[i]) != 0) i3 = i;
  }
  if (i3 < 0) return false;
  if (orient(points[i0], points[i1], points[i2], points[i3]) > 0) std::swap(i1, i2);

  struct Tri {
    int v[3];
    bool alive;
  };
  std::vector<Tri> tris = {{{i0, i1, i2}, true}, {{i0, i3, i1}, true}, {{i1, i3, i2}, true}, {{i2, i3, i0}, true}};
  std::map<std::pair<int, int>, int> edgeFace;  // directed edge -> triangle that has it
  auto link = [&](int t) {
    for (int k = 0; k < 3; ++k) edgeFace[{tris[t].v[k], tris[t].v[(k + 1) % 3]}] = t;
  };
  for (int t = 0; t < 4; ++t) link(t);
  std::vector<char> visible;
  std::vector<std::pair<int, int>> horizon;
  for (int p = 0; p < n; ++p) {
    if (p == i0 || p == i1 || p == i2 || p == i3) continue;
    visible.assign(tris.size(), 0);
    bool any = false;
    for (size_t t = 0; t < tris.size(); ++t) {
      if (!tris[t].alive) continue;
      const int* v = tris[t].v;
      if (orient(points[v[0]], points[v[1]], points[v[2]], points[p]) > 0) visible[t] = 1, any = true;
    }
    if (!any) continue;
    horizon.clear();
    for (size_t t = 0; t < tris.size(); ++t) {
      if (!visible[t]) continue;
      for (int k = 0; k < 3; ++k) {
        const int a = tris[t].v[k], b = tris[t].v[(k + 1) % 3];
        const auto twin = edgeFace.find({b, a});
        if (twin == edgeFace.end()) return false;
        if (!visible[twin->second]) horizon.emplace_back(a, b);
      }
    }
    for (size_t t = 0; t < tris.size(); ++t) {
      if (!visible[t]) continue;
      tris[t].alive = false;
      for (int k = 0; k < 3; ++k) edgeFace.erase({tris[t].v[k], tris[t].v[(k + 1) % 3]});
    }
    for (const auto& e : horizon) {
      tris.push_back({{e.first, e.second, p}, true});
      link(static_cast<int>(tris.size()) - 1);
    }
  }

  out.vertices.clear();
  out.indices.clear();
  std::vector<uint32_t> used(points.size(), UINT32_MAX);
  for (const Tri& t : tris) {
    if (!t.alive) continue;
    for (const int c : t.v) {
      if (used[c] == UINT32_MAX) {
        used[c] = static_cast<uint32_t>(out.vertices.size() / 3);
        out.vertices.insert(out.vertices.end(), {snapped[c].x, snapped[c].y, snapped[c].z});
      }
      out.indices.push_back(used[c]);
    }
  }
  return out.indices.size() >= 12;
}

struct Extent {
  DVec low, high;
  double diagonal = 0.0;
  double magnitude = 0.0;  // largest coordinate magnitude
};

Extent extentOf(const float* points, uint32_t count) {
  Extent e;
  e.low = e.high = pointAt(points);
  for (uint32_t i = 0; i < count; ++i) {
    const DVec p = pointAt(points + 3 * static_cast<size_t>(i));
    e.low = {std::min(e.low.x, p.x), std::min(e.low.y, p.y), std::min(e.low.z, p.z)};
    e.high = {std::max(e.high.x, p.x), std::max(e.high.y, p.y), std::max(e.high.z, p.z)};
    e.magnitude = std::max({e.magnitude, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  }
  e.diagonal = length(e.high - e.low);
  return e;
}

// The vertex-limited hull's triangles, as the ordinary rebuild makes it.
bool limitedHull(const float* points, uint32_t count, uint32_t maxVertices, HullMesh& mesh) {
  HullRequest request;
  request.flags = TRIANGLE_OUTPUT;
  request.pointCount = count;
  request.points = points;
  request.maxVertices = maxVertices;
  HullBuilder builder;
  return builder.buildHull(request, mesh) == HULL_OK;
}

// The distinct outward unit normals of the hull's triangles; normals closer than
// about 0.03 degrees to one already taken are left out, since pushing covers the
// points along the kept one anyway.
std::vector<DVec> faceNormals(const HullMesh& mesh) {
  std::vector<DVec> normals;
  for (uint32_t t = 0; t < mesh.faceCount; ++t) {
    const DVec a = pointAt(mesh.vertices + 3 * static_cast<size_t>(mesh.indices[3 * t]));
    const DVec b = pointAt(mesh.vertices + 3 * static_cast<size_t>(mesh.indices[3 * t + 1]));
    const DVec c = pointAt(mesh.vertices + 3 * static_cast<size_t>(mesh.indices[3 * t + 2]));
    DVec n = cross(b - a, c - a);
    const double len = length(n);
    if (!(len > 0.0)) continue;
    n = n * (1.0 / len);
    bool known = false;
    for (const DVec& m : normals) known = known || dot(m, n) > 1.0 - 1.0e-7;
    if (!known) normals.push_back(n);
  }
  return normals;
}

// The covering hull with at most maxVertices corners grown from planes of these
// normals, each pushed out past every point.
bool coverAlong(const float* points, uint32_t count, const std::vector<DVec>& normals, uint32_t maxVertices,
                double push, const Extent& extent, CoveringHull& out) {
  if (normals.size() < 4) return false;
  PlaneSet set;
  for (const DVec& n : normals) {
    double highest = -std::numeric_limits<double>::infinity();
    for (uint32_t i = 0; i < count; ++i) highest = std::max(highest, dot(n, pointAt(points + 3 * size_t(i))));
    set.planes.push_back({n, -highest - push});
  }
  set.live.assign(set.planes.size(), 1);
  const double room = 4.0 * (extent.diagonal + push);
  set.boxLow = extent.low - DVec{room, room, room};
  set.boxHigh = extent.high + DVec{room, room, room};
  set.tolerance = 1.0e-12 * (extent.diagonal + extent.magnitude + push);
  Polytope3 convex;
  const double weld = WELD * extent.diagonal;
  if (!reduceCorners(set, maxVertices, weld, convex)) return false;
  std::vector<int> cornerOf;
  return gridHull(weldedCorners(convex, weld, cornerOf), out);
}

// The same, from the face planes of the hull limited to start corners.
bool coverFrom(const float* points, uint32_t count, uint32_t start, uint32_t maxVertices, double push,
               const Extent& extent, CoveringHull& out) {
  HullMesh mesh;
  if (!limitedHull(points, count, start, mesh)) return false;
  out.limitedVolume = meshVolume(mesh.vertices, mesh.faceCount, mesh.indices);
  const std::vector<DVec> normals = faceNormals(mesh);
  HullBuilder().releaseHull(mesh);
  return coverAlong(points, count, normals, maxVertices, push, extent, out);
}

// Directions whose pushed planes always bound a polytope of a few corners, close
// around the points: the faces of a box (8 corners), of a triangular prism (6) or of
// a regular tetrahedron (4).
// The last resort, when a limited hull's planes bound one so thin that its corners
// lie far out.
std::vector<DVec> fixedNormals(uint32_t maxVertices) {
  if (maxVertices >= 8) return {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const double h = std::sqrt(3.0) / 2.0;
  if (maxVertices >= 6) return {{1, 0, 0}, {-0.5, h, 0}, {-0.5, -h, 0}, {0, 0, 1}, {0, 0, -1}};  // a prism
  const double s = 1.0 / std::sqrt(3.0);
  return {{s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}};
}

}  // namespace

bool hullContainsPoints(const float* hullVertices, const uint32_t* indices, uint32_t triangleCount,
                        const float* points, uint32_t count) {
  for (uint32_t t = 0; t < triangleCount; ++t) {
    const DVec a = pointAt(hullVertices + 3 * static_cast<size_t>(indices[3 * t]));
    const DVec b = pointAt(hullVertices + 3 * static_cast<size_t>(indices[3 * t + 1]));
    const DVec c = pointAt(hullVertices + 3 * static_cast<size_t>(indices[3 * t + 2]));
    const DVec n = cross(b - a, c - a);
    for (uint32_t i = 0; i < count; ++i) {
      if (dot(n, pointAt(points + 3 * static_cast<size_t>(i)) - a) > 0.0) return false;
    }
  }
  return true;
}

bool buildCoveringHull(const float* points, uint32_t count, uint32_t maxVertices, float inflation,
                       CoveringHull& out) {
  if (count == 0 || points == nullptr || maxVertices < 4 || !(inflation >= 0.0f)) return false;
  for (size_t i = 0; i < 3 * static_cast<size_t>(count); ++i) {
    if (!(std::fabs(points[i]) <= 1.0e9f)) return false;
  }
  const Extent extent = extentOf(points, count);
  if (!(extent.diagonal > 0.0)) return false;
  // Rounding a corner to float moves it by up to half a unit in the last place of its
  // coordinates; the margin is well beyond that and still far below anything visible.
  const double margin = 2.0 * WELD * extent.diagonal + 1.0e-6 * extent.magnitude;
  // 0 when the builder makes no hull within the limit (a few points that a tetrahedron
  // of them cannot hold): the fixed directions still cover them.
  double limitedVolume = 0.0;
  // Its face normals are the first start's, kept for every margin that start tries.
  bool haveLimited = false;
  std::vector<DVec> limitedNormals;
  {
    HullMesh mesh;
    if (limitedHull(points, count, maxVertices, mesh)) {
      limitedVolume = meshVolume(mesh.vertices, mesh.faceCount, mesh.indices);
      limitedNormals = faceNormals(mesh);
      haveLimited = true;
      HullBuilder().releaseHull(mesh);
    }
  }
  // The hull from the planes of one start (0: the fixed directions), or none when it
  // fails at every margin.
  auto attempt = [&](uint32_t start, CoveringHull& result) {
    for (int widen = 0; widen < 6; ++widen) {
      CoveringHull candidate;
      const double push = double(inflation) + margin * std::ldexp(1.0, 3 * widen);
      bool built = false;
      if (start == 0) {
        built = coverAlong(points, count, fixedNormals(maxVertices), maxVertices, push, extent, candidate);
      } else if (start == maxVertices) {
        built = haveLimited && coverAlong(points, count, limitedNormals, maxVertices, push, extent, candidate);
      } else {
        built = coverFrom(points, count, start, maxVertices, push, extent, candidate);
      }
      if (!built) return false;
      const uint32_t triangles = static_cast<uint32_t>(candidate.indices.size() / 3);
      if (candidate.vertices.size() / 3 > maxVertices) return false;
      if (!hullContainsPoints(candidate.vertices.data(), candidate.indices.data(), triangles, points, count)) continue;
      candidate.volume = meshVolume(candidate.vertices.data(), triangles, candidate.indices.data());
      candidate.limitedVolume = limitedVolume;
      result = std::move(candidate);
      return true;
    }
    return false;
  };
  // With few corners left, dropping planes can leave a long spike that the fixed
  // directions' box or tetrahedron does without: the smaller of the two is kept.
  CoveringHull fixed;
  const bool haveFixed = attempt(0, fixed);
  auto keep = [&](CoveringHull& candidate) {
    out = haveFixed && fixed.volume < candidate.volume ? std::move(fixed) : std::move(candidate);
    return true;
  };
  CoveringHull first;
  if (attempt(maxVertices, first)) return keep(first);
  // Starts with fewer corners, each about an eighth fewer, down to a tetrahedron.
  for (uint32_t start = maxVertices - std::max<uint32_t>(1, maxVertices / 8); start >= 4;
       start -= std::max<uint32_t>(1, start / 8)) {
    CoveringHull candidate;
    if (attempt(start, candidate)) return keep(candidate);
  }
  if (!haveFixed) return false;
  out = std::move(fixed);
  return true;
}

}  // namespace cd
