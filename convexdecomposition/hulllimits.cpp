#include "hulllimits.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "cd_hull.h"
#include "convexdecomposition_internal.h"
#include "coveringhull.h"
#include "hullcap.h"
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

// Builds every covering hull (in parallel, each on its own) and delivers them in order.
uint32_t deliverCovering(HullCollector& collector, const DecompositionRequest& request,
                         DecompositionListener* listener, LimitReport* report) {
  const size_t total = collector.hulls.size();
  if (!collector.reportProgress(STAGE_BUILDING, 0.0f)) return 0;
  const uint32_t limit =
      request.maxHullVertices == 0 ? std::numeric_limits<uint32_t>::max() : request.maxHullVertices;
  std::vector<CoveringHull> built(total);
  std::vector<char> ok(total, 0);
  parallelFor(total, 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const DecomposedHull& mesh = *collector.hulls[i]->mMesh;
      ok[i] = buildCoveringHull(mesh.vertices, mesh.vertexCount, limit, request.skinWidth, built[i]);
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
