#include "hulllimits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "cd_hull.h"
#include "convexdecomposition_internal.h"
#include "coveringhull.h"
#include "faceplane.h"
#include "hullcap.h"
#include "volume.h"
#include "workers.h"

namespace cd {
namespace {

constexpr uint32_t MOST_THREADS = 256;  // as decomposeMesh
const char* const STAGE_CAPPING = "capping";
const char* const STAGE_BUILDING = "building hulls";

CapHull capHullOf(const CollectedHull& h) {
  CapHull hull;
  const DecomposedHull& mesh = *h.mMesh;
  hull.vertices.assign(mesh.vertices, mesh.vertices + 3 * static_cast<size_t>(mesh.vertexCount));
  hull.indices.assign(mesh.indices, mesh.indices + 3 * static_cast<size_t>(mesh.triangleCount));
  hull.volume = h.mVolume;
  return hull;
}

// Merges the collector's hulls down to maxHulls by added volume, then puts them in
// ascending order of volume as merging leaves them.
void capCollected(HullCollector& collector, uint32_t maxHulls) {
  if (collector.hulls.size() <= maxHulls) return;
  if (!collector.reportProgress(STAGE_CAPPING, 0.0f)) return;
  std::vector<CapHull> hulls;
  for (const CollectedHullPtr& h : collector.hulls) hulls.push_back(capHullOf(*h));
  const bool done = capHulls(hulls, maxHulls, addedVolume,
                             [&](float fraction) { return collector.reportProgress(STAGE_CAPPING, fraction); });
  if (!done || collector.cancelled()) return;
  collector.hulls.clear();
  for (const CapHull& h : hulls) {
    const OwnedHull mesh = makeDecomposedHull(static_cast<uint32_t>(h.vertices.size() / 3), h.vertices.data(),
                                              static_cast<uint32_t>(h.indices.size() / 3), h.indices.data());
    collector.hulls.push_back(makeCollectedHull(*mesh));
  }
  std::stable_sort(collector.hulls.begin(), collector.hulls.end(),
                   [](const CollectedHullPtr& x, const CollectedHullPtr& y) { return x->mVolume < y->mVolume; });
}

// Face planes of a hull in double, with its bounds, for telling which hull holds a point.
struct HullPlanes {
  std::vector<double> planes;  // four per face: unit normal n and d, n.p + d <= 0 inside
  double low[3], high[3];

  explicit HullPlanes(const DecomposedHull& h) {
    for (int a = 0; a < 3; ++a) low[a] = HUGE_VAL, high[a] = -HUGE_VAL;
    for (uint32_t i = 0; i < 3 * h.vertexCount; ++i) {
      low[i % 3] = std::min(low[i % 3], double(h.vertices[i]));
      high[i % 3] = std::max(high[i % 3], double(h.vertices[i]));
    }
    for (uint32_t t = 0; t < h.triangleCount; ++t) {
      double p[3][3], n[3];
      if (!unitFaceNormal(h.vertices, h.indices + 3 * size_t(t), p, n)) continue;
      planes.insert(planes.end(), {n[0], n[1], n[2], -(n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2])});
    }
  }

  // How far p lies outside (0 or less: inside); stops early once it passes limit.
  double outside(const double p[3], double limit) const {
    double worst = -HUGE_VAL;
    for (int a = 0; a < 3; ++a) worst = std::max({worst, low[a] - p[a], p[a] - high[a]});
    if (worst > limit) return worst;
    for (size_t f = 0; f < planes.size(); f += 4) {
      worst = std::max(worst, planes[f] * p[0] + planes[f + 1] * p[1] + planes[f + 2] * p[2] + planes[f + 3]);
      if (worst > limit) return worst;
    }
    return worst;
  }
};

// The points each covering hull must hold: the corners of the merged hull it replaces
// and the surface of the mesh near it. The hulls of the pieces lie within the hull
// builder's tolerance of the pieces, not around them, so the surface is given out
// again: a triangle goes to the hull that its corners lie least outside of, once that
// is within the tolerance band; otherwise it is split in four and its parts go on
// (a triangle that crosses from one hull into another would stretch either), down to
// parts a few thousandths of the diagonal long, which go to the hull that best holds
// their centre. So the hulls hold the whole surface.
class SurfaceShare {
 public:
  SurfaceShare(const DecompositionRequest& request, const std::vector<CollectedHullPtr>& hulls)
      : request_(request) {
    for (const CollectedHullPtr& h : hulls) planes_.emplace_back(*h->mMesh);
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (size_t i = 0; i < 3 * size_t(request.vertexCount); ++i) {
      low[i % 3] = std::min(low[i % 3], double(request.vertices[i]));
      high[i % 3] = std::max(high[i % 3], double(request.vertices[i]));
    }
    const double diagonal = std::sqrt((high[0] - low[0]) * (high[0] - low[0]) + (high[1] - low[1]) * (high[1] - low[1]) +
                                      (high[2] - low[2]) * (high[2] - low[2]));
    band_ = BAND * diagonal;
    smallest_ = SMALLEST * diagonal;
  }

  std::vector<std::vector<float>> points() const {
    const size_t n = planes_.size();
    // Per chunk of triangles and per hull, what it was given: merged in chunk order.
    const size_t grain = 2048;
    const size_t chunks = (size_t(request_.triangleCount) + grain - 1) / grain;
    std::vector<std::vector<Given>> parts(chunks, std::vector<Given>(n));
    parallelFor(chunks, 1, [&](size_t begin, size_t end) {
      for (size_t c = begin; c < end; ++c) {
        const size_t last = std::min<size_t>(request_.triangleCount, (c + 1) * grain);
        for (size_t t = c * grain; t < last; ++t) share(static_cast<uint32_t>(t), parts[c]);
      }
    });
    std::vector<std::vector<float>> result(n);
    for (size_t h = 0; h < n; ++h) {
      // A vertex given with several triangles is covered once.
      std::vector<uint32_t> vertices;
      for (size_t c = 0; c < chunks; ++c) vertices.insert(vertices.end(), parts[c][h].vertices.begin(), parts[c][h].vertices.end());
      std::sort(vertices.begin(), vertices.end());
      vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
      for (const uint32_t v : vertices) result[h].insert(result[h].end(), request_.vertices + 3 * size_t(v), request_.vertices + 3 * size_t(v) + 3);
      for (size_t c = 0; c < chunks; ++c) result[h].insert(result[h].end(), parts[c][h].points.begin(), parts[c][h].points.end());
    }
    return result;
  }

 private:
  static constexpr double BAND = 1.0e-3;      // of the diagonal
  static constexpr double SMALLEST = 1.0e-3;  // of the diagonal
  static constexpr int DEEPEST = 12;

  struct Corner {
    float p[3];
  };

  // What one hull is given: whole triangles' vertices, and the corners of parts.
  struct Given {
    std::vector<uint32_t> vertices;
    std::vector<float> points;
  };

  void share(uint32_t t, std::vector<Given>& out) const {
    Corner corners[3];
    for (int k = 0; k < 3; ++k) {
      const float* p = request_.vertices + 3 * size_t(request_.indices[3 * t + k]);
      corners[k] = {{p[0], p[1], p[2]}};
    }
    double distance = 0.0;
    const size_t h = bestHull(corners, 3, distance);
    if (distance <= band_) {
      out[h].vertices.insert(out[h].vertices.end(), request_.indices + 3 * size_t(t), request_.indices + 3 * size_t(t) + 3);
    } else {
      share(corners, 0, out);
    }
  }

  // The hull that the corners lie least outside of (ties: the first), and how far.
  size_t bestHull(const Corner* corners, int count, double& distance) const {
    size_t best = 0;
    distance = HUGE_VAL;
    for (size_t h = 0; h < planes_.size() && distance > 0.0; ++h) {
      double worst = -HUGE_VAL;
      for (int k = 0; k < count && worst < distance; ++k) {
        const double p[3] = {corners[k].p[0], corners[k].p[1], corners[k].p[2]};
        worst = std::max(worst, planes_[h].outside(p, distance));
      }
      if (worst < distance) {
        distance = worst;
        best = h;
      }
    }
    return best;
  }

  void share(const Corner* t, int depth, std::vector<Given>& out) const {
    double distance = 0.0;
    size_t h = bestHull(t, 3, distance);
    double longest = 0.0;
    for (int k = 0; k < 3; ++k) {
      const float* a = t[k].p;
      const float* b = t[(k + 1) % 3].p;
      const double dx = double(a[0]) - b[0], dy = double(a[1]) - b[1], dz = double(a[2]) - b[2];
      longest = std::max(longest, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    if (distance > band_ && depth < DEEPEST && longest > smallest_) {
      Corner m[3];
      for (int k = 0; k < 3; ++k) {
        for (int a = 0; a < 3; ++a) m[k].p[a] = 0.5f * (t[k].p[a] + t[(k + 1) % 3].p[a]);
      }
      const Corner parts[4][3] = {{t[0], m[0], m[2]}, {m[0], t[1], m[1]}, {m[2], m[1], t[2]}, {m[0], m[1], m[2]}};
      for (const auto& part : parts) share(part, depth + 1, out);
      return;
    }
    if (distance > band_) {
      // Small enough: the hull that best holds its centre.
      Corner centre;
      for (int a = 0; a < 3; ++a) centre.p[a] = (t[0].p[a] + t[1].p[a] + t[2].p[a]) / 3.0f;
      h = bestHull(&centre, 1, distance);
    }
    for (int k = 0; k < 3; ++k) out[h].points.insert(out[h].points.end(), t[k].p, t[k].p + 3);
  }

  const DecompositionRequest& request_;
  std::vector<HullPlanes> planes_;
  double band_ = 0.0;
  double smallest_ = 0.0;
};

std::vector<std::vector<float>> pointsToCover(const DecompositionRequest& request,
                                              const std::vector<CollectedHullPtr>& hulls) {
  std::vector<std::vector<float>> points = SurfaceShare(request, hulls).points();
  for (size_t h = 0; h < hulls.size(); ++h) {
    const DecomposedHull& mesh = *hulls[h]->mMesh;
    points[h].insert(points[h].end(), mesh.vertices, mesh.vertices + 3 * size_t(mesh.vertexCount));
  }
  return points;
}

// Volume of the hull that decomposeMesh delivers for h: limited, not covering, no skin.
double limitedVolumeOf(const CollectedHull& h, uint32_t maxVertices) {
  HullRequest rebuild;
  rebuild.flags = TRIANGLE_OUTPUT;
  rebuild.pointCount = h.mMesh->vertexCount;
  rebuild.points = h.mMesh->vertices;
  rebuild.maxVertices = maxVertices;
  HullBuilder builder;
  HullMesh mesh;
  if (builder.buildHull(rebuild, mesh) != HULL_OK) return 0.0;
  const double volume = meshVolume(mesh.vertices, mesh.faceCount, mesh.indices);
  builder.releaseHull(mesh);
  return volume;
}

// Builds every covering hull (in parallel, each on its own) and delivers them in order.
uint32_t deliverCovering(HullCollector& collector, const DecompositionRequest& request,
                         DecompositionListener* listener, LimitReport* report) {
  const size_t total = collector.hulls.size();
  if (!collector.reportProgress(STAGE_BUILDING, 0.0f)) return 0;
  const uint32_t limit =
      request.maxHullVertices == 0 ? std::numeric_limits<uint32_t>::max() : request.maxHullVertices;
  std::vector<std::vector<float>> points = pointsToCover(request, collector.hulls);
  std::vector<CoveringHull> built(total);
  std::vector<char> ok(total, 0);
  parallelFor(total, 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const uint32_t count = static_cast<uint32_t>(points[i].size() / 3);
      ok[i] = buildCoveringHull(points[i].data(), count, limit, request.skinWidth, built[i]);
      built[i].limitedVolume = limitedVolumeOf(*collector.hulls[i], request.maxHullVertices);
      std::vector<float>().swap(points[i]);
    }
  });
  for (size_t i = 0; i < total; ++i) {
    if (ok[i]) {
      DecomposedHull hull;
      hull.vertexCount = static_cast<uint32_t>(built[i].vertices.size() / 3);
      hull.vertices = built[i].vertices.data();
      hull.triangleCount = static_cast<uint32_t>(built[i].indices.size() / 3);
      hull.indices = built[i].indices.data();
      hull.volume = static_cast<float>(built[i].volume);
      listener->deliverHull(hull);
      if (report != nullptr) report->limitedVolumes.push_back(built[i].limitedVolume);
    }
    built[i] = CoveringHull();
    if (i + 1 < total &&
        !collector.reportProgress(STAGE_BUILDING, static_cast<float>(i + 1) / static_cast<float>(total))) {
      return 0;
    }
  }
  if (!collector.reportProgress(STAGE_BUILDING, 1.0f)) return 0;
  return static_cast<uint32_t>(total);
}

uint32_t runLimited(HullCollector& collector, const DecompositionRequest& request, const HullLimits& limits,
                    LimitReport* report) {
  collector.collectPieces(request);
  if (!collector.cancelled()) collector.mergeAllPairs();
  if (collector.cancelled()) return 0;
  if (report != nullptr) report->hullsBeforeCap = static_cast<uint32_t>(collector.hulls.size());
  if (limits.maxHulls > 0) capCollected(collector, limits.maxHulls);
  if (collector.cancelled()) return 0;
  const uint32_t count = limits.cover ? deliverCovering(collector, request, request.listener, report)
                                      : collector.deliverHulls(request);
  collector.hulls.clear();
  return collector.cancelled() ? 0 : count;
}

}  // namespace

uint32_t decomposeMeshLimited(const DecompositionRequest& request, const HullLimits& limits, LimitReport* report) {
  if (report != nullptr) *report = LimitReport();
  if (!limits.cover && limits.maxHulls == 0) {
    const uint32_t count = decomposeMesh(request);
    if (report != nullptr) report->hullsBeforeCap = count;
    return count;
  }
  if (request.listener == nullptr || !isReadableMesh(request)) return 0;
  if (limits.cover && request.maxHullVertices > 0 && request.maxHullVertices < 4) return 0;
  HullCollector collector(request.listener);
  if (useReferencePath()) return runLimited(collector, request, limits, report);
  uint32_t count = 0;
  {
    WorkerPool pool(request.threads == 0 ? hardwareThreads() : std::min<uint32_t>(request.threads, MOST_THREADS));
    PoolScope scope(&pool);
    count = runLimited(collector, request, limits, report);
  }
  releaseHullBuildCache();
  if (count == 0 && report != nullptr) *report = LimitReport();
  return count;
}

}  // namespace cd
