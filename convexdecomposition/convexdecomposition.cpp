#include "convexdecomposition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "boxfit.h"
#include "concavity.h"
#include "convexdecomposition_internal.h"
#include "planetri.h"
#include "volume.h"
#include "weldtable.h"

namespace cd {

namespace {

constexpr float SPLIT_EPSILON = 0.00001f;
constexpr float BOX_GROWTH = 0.1f;

const char* const STAGE_SPLITTING = "splitting";
const char* const STAGE_MERGING = "merging";
const char* const STAGE_BUILDING = "building hulls";

// Entries in count packed triplets (points or triangles).
size_t tripletEntries(uint32_t count) { return 3 * static_cast<size_t>(count); }

// The mesh of a request can be read safely: arrays present where counts say so, every
// index inside the vertex array, every coordinate finite.
bool isReadableMesh(const DecompositionRequest& request) {
  if (request.vertexCount != 0 && request.vertices == nullptr) return false;
  if (request.triangleCount != 0 && request.indices == nullptr) return false;
  const size_t coordinates = tripletEntries(request.vertexCount);
  for (size_t i = 0; i < coordinates; ++i) {
    if (!std::isfinite(request.vertices[i])) return false;
  }
  const size_t corners = tripletEntries(request.triangleCount);
  for (size_t i = 0; i < corners; ++i) {
    if (request.indices[i] >= request.vertexCount) return false;
  }
  return true;
}

// One side of a split: the welded points and the triangles that index them.
struct SplitSide {
  WeldTable* table = createWeldTable();
  std::vector<uint32_t> triangles;

  SplitSide() = default;
  SplitSide(const SplitSide&) = delete;
  SplitSide& operator=(const SplitSide&) = delete;
  ~SplitSide() { release(); }

  void release() {
    releaseWeldTable(table);
    table = nullptr;
    std::vector<uint32_t>().swap(triangles);
  }
};

const float* polygonPoint(const float* polygon, int k) { return polygon + 3 * k; }

void addSideTriangle(SplitSide& side, const float* p, const float* q, const float* r) {
  const uint32_t a = weldPoint(side.table, p[0], p[1], p[2]);
  const uint32_t b = weldPoint(side.table, q[0], q[1], q[2]);
  const uint32_t c = weldPoint(side.table, r[0], r[1], r[2]);
  // Collapsed under welding; the points stay in the table.
  if (a == b || a == c || b == c) return;
  side.triangles.push_back(a);
  side.triangles.push_back(b);
  side.triangles.push_back(c);
}

// The hull of all the piece's points goes to the listener; a piece without a hull
// yields nothing.
void deliverLeaf(uint32_t vertexCount, const float* vertices, DecompositionListener* listener) {
  HullRequest request;
  request.flags = TRIANGLE_OUTPUT;
  request.pointCount = vertexCount;
  request.points = vertices;
  request.pointStride = 12;

  HullBuilder builder;
  HullMesh mesh;
  if (builder.buildHull(request, mesh) == HULL_FAILED) return;
  OwnedHull hull = makeDecomposedHull(mesh.vertexCount, mesh.vertices, mesh.faceCount, mesh.indices);
  builder.releaseHull(mesh);
  listener->deliverHull(*hull);
}

void splitPiece(uint32_t triangleCount, const float* vertices, const uint32_t* indices, const Plane& plane,
                SplitSide& front, SplitSide& back) {
  float corners[9];
  float f[12];
  float b[12];
  for (uint32_t t = 0; t < triangleCount; ++t) {
    const uint32_t* tri = indices + tripletEntries(t);
    for (int k = 0; k < 3; ++k) std::memcpy(corners + 3 * k, vertices + tripletEntries(tri[k]), 3 * sizeof(float));

    uint32_t fcount = 0;
    uint32_t bcount = 0;
    const int result = splitTriangleByPlane(plane, corners, 12, SPLIT_EPSILON, f, fcount, b, bcount);
    if (result == 0) {
      CD_ASSERT(fcount == 3, "fcount == 3");
      addSideTriangle(front, polygonPoint(f, 0), polygonPoint(f, 1), polygonPoint(f, 2));
    } else if (result == 1) {
      CD_ASSERT(bcount == 3, "bcount == 3");
      addSideTriangle(back, polygonPoint(b, 0), polygonPoint(b, 1), polygonPoint(b, 2));
    } else {
      CD_ASSERT(fcount >= 3 && fcount <= 4, "fcount >= 3 && fcount <= 4");
      CD_ASSERT(bcount >= 3 && bcount <= 4, "bcount >= 3 && bcount <= 4");
      addSideTriangle(front, polygonPoint(f, 0), polygonPoint(f, 1), polygonPoint(f, 2));
      addSideTriangle(back, polygonPoint(b, 0), polygonPoint(b, 1), polygonPoint(b, 2));
      // Quadrilaterals are fanned from their first point.
      if (fcount == 4) addSideTriangle(front, polygonPoint(f, 0), polygonPoint(f, 2), polygonPoint(f, 3));
      if (bcount == 4) addSideTriangle(back, polygonPoint(b, 0), polygonPoint(b, 2), polygonPoint(b, 3));
    }
  }
}

HullRequest triangleHullRequest(uint32_t pointCount, const float* points) {
  HullRequest request;
  request.flags = TRIANGLE_OUTPUT;
  request.pointCount = pointCount;
  request.points = points;
  request.pointStride = 12;
  return request;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Hull records
// ---------------------------------------------------------------------------------

void DecomposedHullDeleter::operator()(DecomposedHull* hull) const {
  if (hull == nullptr) return;
  delete[] hull->vertices;
  delete[] hull->indices;
  delete hull;
}

OwnedHull makeDecomposedHull(uint32_t vertexCount, const float* vertices, uint32_t triangleCount,
                             const uint32_t* indices) {
  OwnedHull hull(new DecomposedHull);
  hull->vertexCount = vertexCount;
  hull->vertices = new float[tripletEntries(vertexCount)];
  std::copy(vertices, vertices + tripletEntries(vertexCount), hull->vertices);
  hull->triangleCount = triangleCount;
  hull->indices = new uint32_t[tripletEntries(triangleCount)];
  std::copy(indices, indices + tripletEntries(triangleCount), hull->indices);
  return hull;
}

// ---------------------------------------------------------------------------------
// Recursive splitting
// ---------------------------------------------------------------------------------

void SplitProgress::start() { report(0.0f); }

void SplitProgress::settle(uint32_t depth) {
  settled_ += std::ldexp(1.0, -static_cast<int>(std::min<uint32_t>(depth, 2000)));
  report(static_cast<float>(std::min(settled_, 1.0)));
}

void SplitProgress::finish() { report(1.0f); }

void SplitProgress::report(float fraction) {
  if (fraction == lastReported_) return;
  lastReported_ = fraction;
  if (listener_ != nullptr) listener_->reportProgress(STAGE_SPLITTING, fraction);
}

void decomposePiece(uint32_t vertexCount, const float* vertices, uint32_t triangleCount,
                    const uint32_t* indices, DecompositionListener* listener, float masterVolume,
                    uint32_t depth, SplitProgress* progress) {
  bool split = false;
  Plane plane;
  if (depth < decompositionSettings.maxDepth) {
    float hullVolume = 0.0f;
    const float concavity = measureConcavity(vertexCount, vertices, triangleCount, indices, plane, hullVolume);
    if (depth == 0) masterVolume = hullVolume;
    // Always against the whole input's hull, so small pieces stop being split.
    const float percent = concavity * 100.0f / masterVolume;
    split = percent > decompositionSettings.concavityPercent;
  }

  if (!split) {
    deliverLeaf(vertexCount, vertices, listener);
    if (progress != nullptr) progress->settle(depth);
    return;
  }

  SplitSide front;
  SplitSide back;
  splitPiece(triangleCount, vertices, indices, plane, front, back);

  // The whole front subtree is done before the back side is entered.
  for (SplitSide* side : {&front, &back}) {
    if (!side->triangles.empty()) {
      decomposePiece(weldVertexCount(side->table), weldVertexArray(side->table),
                     static_cast<uint32_t>(side->triangles.size() / 3), side->triangles.data(), listener,
                     masterVolume, depth + 1, progress);
    } else if (progress != nullptr) {
      progress->settle(depth + 1);
    }
    side->release();
  }
}

// ---------------------------------------------------------------------------------
// Hull collection and merging
// ---------------------------------------------------------------------------------

CollectedHullPtr makeCollectedHull(const DecomposedHull& hull) {
  CollectedHullPtr collected(new CollectedHull);
  collected->mMesh = makeDecomposedHull(hull.vertexCount, hull.vertices, hull.triangleCount, hull.indices);
  collected->mVolume = meshVolume(hull.vertices, hull.triangleCount, hull.indices);
  measureBounds(hull.vertexCount, hull.vertices, 12, collected->mBoxLow, collected->mBoxHigh);
  const Vec3 growth = (collected->mBoxHigh - collected->mBoxLow) * BOX_GROWTH;
  collected->mBoxLow -= growth;
  collected->mBoxHigh += growth;
  return collected;
}

CollectedHullPtr tryMergeHulls(const CollectedHull& a, const CollectedHull& b) {
  if (!boundsOverlap(a.mBoxLow, a.mBoxHigh, b.mBoxLow, b.mBoxHigh)) return nullptr;
  // The float volume of a small hull far from the origin can round to 0 or below;
  // such a hull merges with nothing.
  if (!(a.mVolume > 0) || !(b.mVolume > 0)) return nullptr;

  WeldTable* table = createWeldTable();
  for (const CollectedHull* h : {&a, &b}) {
    const DecomposedHull& mesh = *h->mMesh;
    const size_t corners = tripletEntries(mesh.triangleCount);
    for (size_t i = 0; i < corners; ++i) {
      const float* p = mesh.vertices + tripletEntries(mesh.indices[i]);
      weldPoint(table, p[0], p[1], p[2]);
    }
  }

  HullBuilder builder;
  HullMesh merged;
  if (builder.buildHull(triangleHullRequest(weldVertexCount(table), weldVertexArray(table)), merged) ==
      HULL_FAILED) {
    releaseWeldTable(table);
    return nullptr;
  }

  const float combined = meshVolume(merged.vertices, merged.faceCount, merged.indices);
  const float sum = a.mVolume + b.mVolume;
  // Shared parts count twice in sum, so this can exceed 100.
  const float percent = sum * 100.0f / combined;

  CollectedHullPtr result;
  if (100.0f - decompositionSettings.mergePercent <= percent) {
    const OwnedHull hull = makeDecomposedHull(merged.vertexCount, merged.vertices, merged.faceCount, merged.indices);
    result = makeCollectedHull(*hull);
  }
  builder.releaseHull(merged);
  releaseWeldTable(table);
  return result;
}

void HullCollector::debugTriangle(const float* p1, const float* p2, const float* p3, uint32_t colour) {
  callerListener_->debugTriangle(p1, p2, p3, colour);
}

void HullCollector::debugSphere(const float* centre, float radius, uint32_t colour) {
  callerListener_->debugSphere(centre, radius, colour);
}

void HullCollector::debugExtra1(uint32_t a, uint32_t b, uint32_t c) { callerListener_->debugExtra1(a, b, c); }

void HullCollector::debugExtra2(uint32_t a, uint32_t b, uint32_t c) { callerListener_->debugExtra2(a, b, c); }

void HullCollector::deliverHull(const DecomposedHull& hull) { hulls.push_back(makeCollectedHull(hull)); }

void HullCollector::reportProgress(const char* stage, float fraction) {
  if (callerListener_ != nullptr) callerListener_->reportProgress(stage, fraction);
}

bool HullCollector::mergeOnePair() {
  std::stable_sort(hulls.begin(), hulls.end(),
                   [](const CollectedHullPtr& x, const CollectedHullPtr& y) { return x->mVolume < y->mVolume; });
  // The smallest hull's partners are tried first, in ascending volume.
  for (size_t i = 0; i < hulls.size(); ++i) {
    for (size_t j = 0; j < hulls.size(); ++j) {
      if (j == i) continue;
      CollectedHullPtr merged = tryMergeHulls(*hulls[i], *hulls[j]);
      if (merged) {
        hulls[i] = std::move(merged);
        hulls.erase(hulls.begin() + static_cast<std::ptrdiff_t>(j));
        return true;
      }
    }
  }
  return false;
}

void HullCollector::collectPieces(const DecompositionRequest& request) {
  decompositionSettings.maxDepth = request.maxDepth;
  decompositionSettings.concavityPercent = request.concavityPercent;
  decompositionSettings.mergePercent = request.mergePercent;

  SplitProgress progress(callerListener_);
  progress.start();
  decomposePiece(request.vertexCount, request.vertices, request.triangleCount, request.indices, this, 0.0f, 0,
                 &progress);
  progress.finish();
}

void HullCollector::mergeAllPairs() {
  // n hulls allow at most n - 1 merging passes and the last pass that finds nothing.
  const float mostPasses = static_cast<float>(std::max<size_t>(hulls.size(), 1));
  reportProgress(STAGE_MERGING, 0.0f);
  size_t passes = 0;
  bool merged = true;
  while (merged) {
    merged = mergeOnePair();
    ++passes;
    if (merged) reportProgress(STAGE_MERGING, static_cast<float>(passes) / mostPasses);
  }
  reportProgress(STAGE_MERGING, 1.0f);
}

uint32_t HullCollector::deliverHulls(const DecompositionRequest& request) {
  const size_t total = hulls.size();
  reportProgress(STAGE_BUILDING, 0.0f);
  for (size_t i = 0; i < total; ++i) {
    CollectedHullPtr& h = hulls[i];
    HullRequest rebuild = triangleHullRequest(h->mMesh->vertexCount, h->mMesh->vertices);
    rebuild.maxVertices = request.maxHullVertices;
    if (request.skinWidth > 0.0f) {
      rebuild.flags |= USE_SKIN_WIDTH;
      rebuild.skinWidth = request.skinWidth;
    }

    HullBuilder builder;
    HullMesh mesh;
    if (builder.buildHull(rebuild, mesh) == HULL_OK) {
      OwnedHull hull = makeDecomposedHull(mesh.vertexCount, mesh.vertices, mesh.faceCount, mesh.indices);
      hull->volume = meshVolume(hull->vertices, hull->triangleCount, hull->indices);
      builder.releaseHull(mesh);
      callerListener_->deliverHull(*hull);
    }
    h.reset();
    // The last report is made below, so that it is 1 even when there is no hull.
    if (i + 1 < total) reportProgress(STAGE_BUILDING, static_cast<float>(i + 1) / static_cast<float>(total));
  }
  const uint32_t count = static_cast<uint32_t>(total);
  hulls.clear();
  reportProgress(STAGE_BUILDING, 1.0f);
  return count;
}

uint32_t HullCollector::runDecomposition(const DecompositionRequest& request) {
  collectPieces(request);
  mergeAllPairs();
  return deliverHulls(request);
}

uint32_t decomposeMesh(const DecompositionRequest& request) {
  if (request.listener == nullptr) return 0;
  if (!isReadableMesh(request)) return 0;
  HullCollector collector(request.listener);
  return collector.runDecomposition(request);
}

}  // namespace cd
