#include "convexdecomposition.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "boxfit.h"
#include "cd_hull.h"
#include "concavity.h"
#include "cutplane.h"
#include "convexdecomposition_internal.h"
#include "piecesplit.h"
#include "planetri.h"
#include "volume.h"
#include "weldtable.h"
#include "workers.h"

namespace cd {

namespace {

constexpr float BOX_GROWTH = 0.1f;
// More threads than this are not started, whatever the request asks for.
constexpr uint32_t MOST_THREADS = 256;

const char* const STAGE_SPLITTING = "splitting";
const char* const STAGE_MERGING = "merging";
const char* const STAGE_BUILDING = "building hulls";

// Entries in count packed triplets (points or triangles).
size_t tripletEntries(uint32_t count) { return 3 * static_cast<size_t>(count); }

// One side of a split: the welded points and the triangles that index them.
struct SplitSide {
  WeldTable* table = createWeldTable();
  std::vector<uint32_t> triangles;
  // The vertices when the side was welded as a whole, without the table.
  std::vector<Vec3> welded;
  bool usesTable = true;

  SplitSide() = default;
  SplitSide(const SplitSide&) = delete;
  SplitSide& operator=(const SplitSide&) = delete;
  ~SplitSide() { release(); }

  uint32_t vertexCount() const { return usesTable ? weldVertexCount(table) : static_cast<uint32_t>(welded.size()); }
  const float* vertexArray() const {
    if (usesTable) return weldVertexArray(table);
    return welded.empty() ? nullptr : welded.front().data();
  }

  void release() {
    releaseWeldTable(table);
    table = nullptr;
    std::vector<uint32_t>().swap(triangles);
    std::vector<Vec3>().swap(welded);
  }
};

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

HullRequest triangleHullRequest(uint32_t pointCount, const float* points) {
  HullRequest request;
  request.flags = TRIANGLE_OUTPUT;
  request.pointCount = pointCount;
  request.points = points;
  request.pointStride = 12;
  return request;
}

// The hull of all the piece's points; null when they have none.
OwnedHull leafHull(uint32_t vertexCount, const float* vertices) {
  HullBuilder builder;
  HullMesh mesh;
  if (builder.buildHull(triangleHullRequest(vertexCount, vertices), mesh) == HULL_FAILED) return nullptr;
  OwnedHull hull = makeDecomposedHull(mesh.vertexCount, mesh.vertices, mesh.faceCount, mesh.indices);
  builder.releaseHull(mesh);
  return hull;
}

// The hull of all the piece's points goes to the listener; a piece without a hull
// yields nothing.
void deliverLeaf(uint32_t vertexCount, const float* vertices, DecompositionListener* listener) {
  const OwnedHull hull = leafHull(vertexCount, vertices);
  if (hull) listener->deliverHull(*hull);
}

void splitPiece(uint32_t triangleCount, const float* vertices, const uint32_t* indices, const Plane& plane,
                SplitSide& front, SplitSide& back) {
  splitTriangles(
      0, triangleCount, vertices, indices, plane,
      [&](const float* p, const float* q, const float* r) { addSideTriangle(front, p, q, r); },
      [&](const float* p, const float* q, const float* r) { addSideTriangle(back, p, q, r); });
}

// The fast path's split: large pieces are cut and welded on the pool, with the same
// vertices and triangles as splitPiece.
void splitPieceFast(uint32_t triangleCount, const float* vertices, const uint32_t* indices, const Plane& plane,
                    SplitSide& front, SplitSide& back) {
  // The weld on the pool does about twice the work of the one-by-one weld: it pays
  // only where two threads or more are free to join in.
  WorkerPool* pool = currentPool();
  if (triangleCount < PARALLEL_SPLIT_TRIANGLES || pool == nullptr || pool->threadCount() < 2 ||
      pool->helpersAvailable() < 2) {
    splitPiece(triangleCount, vertices, indices, plane, front, back);
    return;
  }
  WeldedSide sides[2];
  splitPieceInParallel(triangleCount, vertices, indices, plane, sides[0], sides[1]);
  SplitSide* out[2] = {&front, &back};
  for (int k = 0; k < 2; ++k) {
    releaseWeldTable(out[k]->table);
    out[k]->table = nullptr;
    out[k]->usesTable = false;
    out[k]->welded = std::move(sides[k].vertices);
    out[k]->triangles = std::move(sides[k].triangles);
  }
}

}  // namespace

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
  if (fraction == lastReported_ || cancelled()) return;
  lastReported_ = fraction;
  if (listener_ != nullptr && !listener_->reportProgress(STAGE_SPLITTING, fraction)) {
    cancelled_.store(true, std::memory_order_relaxed);
  }
}

namespace {

void decomposePieceReference(uint32_t vertexCount, const float* vertices, uint32_t triangleCount,
                             const uint32_t* indices, DecompositionListener* listener, float masterVolume,
                             uint32_t depth, SplitProgress* progress) {
  if (progress != nullptr && progress->cancelled()) return;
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
      decomposePieceReference(side->vertexCount(), side->vertexArray(),
                              static_cast<uint32_t>(side->triangles.size() / 3), side->triangles.data(), listener,
                              masterVolume, depth + 1, progress);
    } else if (progress != nullptr) {
      progress->settle(depth + 1);
    }
    side->release();
  }
}

// What the workers of a run must see of the thread that started it.
struct RunContext {
  ThreadContext thread;
  DecompositionSettings settings;

  static RunContext capture() { return {ThreadContext::capture(), decompositionSettings}; }
};

class RunContextScope {
 public:
  explicit RunContextScope(const RunContext& context) : thread_(context.thread), saved_(decompositionSettings) {
    decompositionSettings = context.settings;
  }
  ~RunContextScope() { decompositionSettings = saved_; }
  RunContextScope(const RunContextScope&) = delete;
  RunContextScope& operator=(const RunContextScope&) = delete;

 private:
  ContextScope thread_;
  DecompositionSettings saved_;
};

// One piece of the recursion and what became of it. The tree of nodes is the
// recursion's own: the leaves in depth-first order, front before back, are the
// hulls in the order that the one-thread recursion delivers them.
struct PieceNode {
  enum State : int { PENDING, LEAF, SPLIT };

  explicit PieceNode(uint32_t d) : depth(d) {}

  const uint32_t depth;
  std::atomic<int> state{PENDING};
  OwnedHull hull;                     // LEAF: its hull, null when it has none
  std::unique_ptr<PieceNode> front;   // SPLIT: null for an empty side
  std::unique_ptr<PieceNode> back;
};

struct Ahead;

// A piece to decompose, with the side of the parent's split that holds its arrays
// (none for the caller's arrays).
struct Piece {
  uint32_t vertexCount;
  const float* vertices;
  uint32_t triangleCount;
  const uint32_t* indices;
  float masterVolume;
  PieceNode* node;
  std::shared_ptr<SplitSide> owner;
  std::shared_ptr<Ahead> ahead;  // its measurement started before its parent was split
};

// What a piece is found to be before it is split or left whole.
struct Measurement {
  bool measured = false;  // false below the depth limit: nothing to measure
  float concavity = 0.0f;
  float hullVolume = 0.0f;
  Plane plane;
  // The plane is yet to be chosen, which is done only if the piece is split.
  bool planeLater = false;
  // The sides of plane, when they were cut beside the hull build.
  std::shared_ptr<SplitSide> front;
  std::shared_ptr<SplitSide> back;
  // Their measurements made ahead, if any.
  std::shared_ptr<Ahead> aheads[2];
  // The leaf hull, built ahead of the decision where the piece looked like a leaf.
  bool leafBuilt = false;
  OwnedHull leaf;
};

// A side of a large piece's cut measured while the piece's own hull is still being
// built: its measurement depends on its arrays alone, so whether the piece is split
// decides only whether it is used. Whoever comes second of the measuring task and the
// piece's hand-over goes on with the piece.
struct Ahead {
  std::mutex mutex;
  bool taken = false;     // its task has started, or will never start
  bool measured = false;  // result holds the measurement
  bool handed = false;    // piece waits for the task to finish measuring
  Measurement result;
  Piece piece{};
  KeptHullBuild kept;     // the measured build, for the leaf
  std::atomic<bool> confirmed{false};  // the parent was split
  // The volume that the piece's concavity is measured against, when the parent
  // knows it (the first piece's children learn it only with their parent's hull).
  bool masterKnown = false;
  float masterVolume = 0.0f;
};

// The recursion with the two sides of every split decomposed as separate tasks on the
// pool. The thread that runs it works on tasks too, and hands the finished leaves to
// the listener in the one-thread order as soon as all leaves before them are known.
class ParallelSplit {
 public:
  ParallelSplit(WorkerPool& pool, DecompositionListener* listener, SplitProgress* progress)
      : pool_(pool), listener_(listener), progress_(progress), context_(RunContext::capture()) {}

  void run(const Piece& root) {
    spawn(root);
    std::vector<std::pair<PieceNode*, uint32_t>> pending = {{root.node, 0}};
    pool_.helpUntil([&] { return deliverReady(pending) && active_.load() == 0; });
  }

 private:
  bool cancelled() const { return progress_ != nullptr && progress_->cancelled(); }

  // Runs work as a task of the run, with the run's state.
  void submit(std::function<void()> work) {
    active_.fetch_add(1);
    pool_.submit(
        [this, work = std::move(work)] {
          {
            RunContextScope scope(context_);
            work();
          }
          active_.fetch_sub(1);
        },
        false);
  }

  void spawn(Piece piece) {
    submit([this, piece = std::move(piece)]() mutable { process(std::move(piece)); });
  }

  // The concavity, hull volume and split plane of a piece above the depth limit. A
  // large piece is cut beside its hull build; self is the piece's own Ahead when it
  // is measured ahead, and its sides are measured ahead in turn only once it is known
  // to be part of the result.
  Measurement measure(const Piece& piece, uint32_t depth, const Ahead* self) {
    Measurement m;
    if (depth >= decompositionSettings.maxDepth) return m;
    m.measured = true;
    if (pool_.threadCount() < 2) {
      // Nothing runs beside the measure on one thread: the box is fitted only for a
      // piece that is split.
      m.planeLater = measureGaps(piece.vertexCount, piece.vertices, piece.triangleCount, piece.indices, m.concavity,
                                 m.hullVolume);
      return m;
    }
    if (piece.triangleCount < PARALLEL_SPLIT_TRIANGLES) {
      m.concavity = measureConcavity(piece.vertexCount, piece.vertices, piece.triangleCount, piece.indices, m.plane,
                                     m.hullVolume);
      return m;
    }
    // The box and the split depend on the points alone: a large piece is cut beside
    // its hull build, which leaves most of the pool idle, and the sides are dropped
    // when the piece stays whole. The pieces waiting for a thread go first: they are
    // certain work, the cut is not.
    Plane boxPlane;
    auto front = std::make_shared<SplitSide>();
    auto back = std::make_shared<SplitSide>();
    std::shared_ptr<Ahead> aheads[2];
    SideTask aside([&] {
      chooseSplitPlane(piece.vertexCount, piece.vertices, boxPlane);
      splitPieceFast(piece.triangleCount, piece.vertices, piece.indices, boxPlane, *front, *back);
      if (depth + 1 >= decompositionSettings.maxDepth) return;
      if (self != nullptr && !self->confirmed.load()) return;
      // Ahead only while every large measurement can have a helper: on a pool that
      // is busy already the sides would take threads from work that is certain.
      if (measuring_.load() + 2 > pool_.threadCount()) return;
      const std::shared_ptr<SplitSide> sides[2] = {front, back};
      for (int k = 0; k < 2; ++k) {
        if (sides[k]->triangles.size() / 3 < PARALLEL_SPLIT_TRIANGLES) continue;
        aheads[k] = std::make_shared<Ahead>();
        aheads[k]->masterKnown = self != nullptr ? self->masterKnown : depth > 0;
        aheads[k]->masterVolume = piece.masterVolume;
        measureAhead(aheads[k], sides[k], depth + 1);
      }
    }, false);
    measuring_.fetch_add(1);
    const bool built =
        measureGaps(piece.vertexCount, piece.vertices, piece.triangleCount, piece.indices, m.concavity, m.hullVolume);
    measuring_.fetch_sub(1);
    // Where no worker was free to start it, the cut is made later if it is needed.
    const bool started = !aside.cancel();
    aside.wait();
    // Without a hull the plane stays as it was, as measureConcavity leaves it.
    if (built && started) {
      m.plane = boxPlane;
      m.front = std::move(front);
      m.back = std::move(back);
      m.aheads[0] = std::move(aheads[0]);
      m.aheads[1] = std::move(aheads[1]);
    } else if (built) {
      m.planeLater = true;
    }
    return m;
  }

  void measureAhead(std::shared_ptr<Ahead> ahead, std::shared_ptr<SplitSide> side, uint32_t depth) {
    submit([this, ahead = std::move(ahead), side = std::move(side), depth] {
      {
        std::lock_guard<std::mutex> lock(ahead->mutex);
        if (ahead->taken) return;
        ahead->taken = true;
      }
      Measurement m;
      if (!cancelled()) {
        const Piece piece{side->vertexCount(), side->vertexArray(), static_cast<uint32_t>(side->triangles.size() / 3),
                          side->triangles.data(), ahead->masterVolume, nullptr, nullptr, nullptr};
        KeptBuildScope keep(ahead->kept);
        m = measure(piece, depth, ahead.get());
        // A piece is measured against the first piece's hull, which holds its own:
        // against its own hull, a piece that stays whole also stays whole.
        const float against = ahead->masterKnown ? ahead->masterVolume : m.hullVolume;
        if (m.measured && !splits(m, against) && !ahead->kept.abandoned()) {
          m.leaf = leafHull(piece.vertexCount, piece.vertices);
          m.leafBuilt = !ahead->kept.abandoned();
        }
      }
      Piece handed;
      {
        std::lock_guard<std::mutex> lock(ahead->mutex);
        ahead->result = std::move(m);
        ahead->measured = true;
        if (!ahead->handed) return;
        handed = std::move(ahead->piece);
      }
      process(std::move(handed));
    });
  }

  // Hands piece to the task measuring it ahead, which goes on with it; false when
  // the caller is to go on with it, the measurement done or not to be made ahead.
  static bool handOver(Piece& piece) {
    if (!piece.ahead) return false;
    Ahead& ahead = *piece.ahead;
    std::lock_guard<std::mutex> lock(ahead.mutex);
    if (ahead.measured) return false;
    if (!ahead.taken) {
      ahead.taken = true;
      piece.ahead.reset();
      return false;
    }
    ahead.handed = true;
    ahead.piece = std::move(piece);
    return true;
  }

  // Whether a measured piece is split: its concavity against the whole input's hull,
  // so that small pieces stop being split.
  static bool splits(const Measurement& m, float masterVolume) {
    const float percent = m.concavity * 100.0f / masterVolume;
    return percent > decompositionSettings.concavityPercent;
  }

  // Drops the measurements of the sides of a piece that stays whole.
  static void dropAheads(Measurement& m) {
    for (std::shared_ptr<Ahead>& ahead : m.aheads) {
      if (!ahead) continue;
      std::lock_guard<std::mutex> lock(ahead->mutex);
      ahead->taken = true;
      ahead->kept.abandon();
    }
  }

  // Goes down the front sides and leaves every back side to another task.
  void process(Piece piece) {
    for (;;) {
      PieceNode* node = piece.node;
      if (cancelled()) {
        node->state.store(PieceNode::LEAF, std::memory_order_release);
        return;
      }
      const uint32_t depth = node->depth;
      // A measurement made ahead is complete here: handOver saw it so, or the task
      // that made it goes on with the piece.
      const std::shared_ptr<Ahead> ahead = std::move(piece.ahead);
      Measurement m = ahead ? std::move(ahead->result) : measure(piece, depth, nullptr);
      bool split = false;
      float masterVolume = piece.masterVolume;
      if (m.measured) {
        if (depth == 0) masterVolume = m.hullVolume;
        split = splits(m, masterVolume);
      }
      if (!split) {
        dropAheads(m);
        // A measurement made ahead left its build in its own keeping.
        std::optional<KeptBuildScope> keep;
        if (ahead) keep.emplace(ahead->kept);
        node->hull = m.leafBuilt ? std::move(m.leaf) : leafHull(piece.vertexCount, piece.vertices);
        node->state.store(PieceNode::LEAF, std::memory_order_release);
        return;
      }
      if (m.planeLater) chooseSplitPlane(piece.vertexCount, piece.vertices, m.plane);
      if (!m.front) {
        m.front = std::make_shared<SplitSide>();
        m.back = std::make_shared<SplitSide>();
        splitPieceFast(piece.triangleCount, piece.vertices, piece.indices, m.plane, *m.front, *m.back);
      }
      piece.owner.reset();
      Piece sides[2] = {};
      std::shared_ptr<SplitSide>* halves[2] = {&m.front, &m.back};
      std::unique_ptr<PieceNode>* children[2] = {&node->front, &node->back};
      for (int k = 0; k < 2; ++k) {
        SplitSide& side = **halves[k];
        if (side.triangles.empty()) continue;
        *children[k] = std::make_unique<PieceNode>(depth + 1);
        if (m.aheads[k]) m.aheads[k]->confirmed.store(true);
        sides[k] = Piece{side.vertexCount(), side.vertexArray(),
                         static_cast<uint32_t>(side.triangles.size() / 3), side.triangles.data(), masterVolume,
                         children[k]->get(), std::move(*halves[k]), std::move(m.aheads[k])};
      }
      node->state.store(PieceNode::SPLIT, std::memory_order_release);
      if (sides[1].node != nullptr && !handOver(sides[1])) spawn(std::move(sides[1]));
      if (sides[0].node == nullptr || handOver(sides[0])) return;
      piece = std::move(sides[0]);
    }
  }

  // Hands out the leaves whose turn has come; true when all are out. pending holds
  // the nodes still to visit, the next one last, and (null, depth) for an empty side.
  bool deliverReady(std::vector<std::pair<PieceNode*, uint32_t>>& pending) {
    while (!pending.empty()) {
      // What is left is dropped; the tasks still running end at their next piece.
      if (progress_ != nullptr && progress_->cancelled()) return true;
      PieceNode* node = pending.back().first;
      if (node == nullptr) {
        if (progress_ != nullptr) progress_->settle(pending.back().second);
        pending.pop_back();
        continue;
      }
      const int state = node->state.load(std::memory_order_acquire);
      if (state == PieceNode::PENDING) return false;
      pending.pop_back();
      if (state == PieceNode::LEAF) {
        if (node->hull) listener_->deliverHull(*node->hull);
        node->hull.reset();
        if (progress_ != nullptr) progress_->settle(node->depth);
        continue;
      }
      pending.emplace_back(node->back.get(), node->depth + 1);
      pending.emplace_back(node->front.get(), node->depth + 1);
    }
    return true;
  }

  WorkerPool& pool_;
  DecompositionListener* listener_;
  SplitProgress* progress_;
  const RunContext context_;
  std::atomic<int> active_{0};
  std::atomic<unsigned> measuring_{0};  // large pieces whose hulls are being built
};

}  // namespace

void decomposePiece(uint32_t vertexCount, const float* vertices, uint32_t triangleCount,
                    const uint32_t* indices, DecompositionListener* listener, float masterVolume,
                    uint32_t depth, SplitProgress* progress) {
  if (useReferencePath()) {
    decomposePieceReference(vertexCount, vertices, triangleCount, indices, listener, masterVolume, depth, progress);
    return;
  }
  // Without a pool of the run, the calling thread does every task itself.
  std::unique_ptr<WorkerPool> own;
  WorkerPool* pool = currentPool();
  if (pool == nullptr) {
    own = std::make_unique<WorkerPool>(1);
    pool = own.get();
  }
  PieceNode root(depth);
  ParallelSplit split(*pool, listener, progress);
  split.run(Piece{vertexCount, vertices, triangleCount, indices, masterVolume, &root, nullptr, nullptr});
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

bool HullCollector::reportProgress(const char* stage, float fraction) {
  if (cancelled_) return false;
  if (callerListener_ != nullptr && !callerListener_->reportProgress(stage, fraction)) cancelled_ = true;
  return !cancelled_;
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

namespace {

// Ordered pairs of live hulls that were tried and do not merge. A pair's outcome
// depends only on the two hulls and the merge threshold, so it holds until one of the
// two is merged away.
class FailedPairs {
 public:
  bool contains(const CollectedHull* a, const CollectedHull* b) const { return pairs_.count(key(a, b)) != 0; }
  void add(const CollectedHull* a, const CollectedHull* b) { pairs_.insert(key(a, b)); }
  // Forgets every pair with a or b, before their storage can be reused.
  void forget(const CollectedHull* a, const CollectedHull* b) {
    for (auto it = pairs_.begin(); it != pairs_.end();) {
      if (it->first == a || it->first == b || it->second == a || it->second == b) {
        it = pairs_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  using Key = std::pair<const CollectedHull*, const CollectedHull*>;
  struct KeyHash {
    size_t operator()(const Key& k) const {
      const size_t h = std::hash<const void*>()(k.first);
      return h ^ (std::hash<const void*>()(k.second) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
    }
  };
  static Key key(const CollectedHull* a, const CollectedHull* b) { return Key(a, b); }
  std::unordered_set<Key, KeyHash> pairs_;
};

// mergeOnePair with the pairs tried in the same order, those known to fail skipped,
// and the rest tried in parallel batches; the first pair in order that merges wins.
bool mergeOnePairFast(std::vector<CollectedHullPtr>& hulls, FailedPairs& failed) {
  std::stable_sort(hulls.begin(), hulls.end(),
                   [](const CollectedHullPtr& x, const CollectedHullPtr& y) { return x->mVolume < y->mVolume; });
  WorkerPool* pool = currentPool();
  const size_t batchLimit = pool != nullptr ? 2 * static_cast<size_t>(pool->threadCount()) : 1;
  const RunContext context = RunContext::capture();
  const size_t n = hulls.size();
  size_t i = 0, j = 0;
  std::vector<std::pair<size_t, size_t>> batch;
  std::vector<CollectedHullPtr> results;
  while (i < n) {
    batch.clear();
    for (; i < n && batch.size() < batchLimit; j + 1 < n ? ++j : (j = 0, ++i)) {
      if (j == i) continue;
      const CollectedHull& a = *hulls[i];
      const CollectedHull& b = *hulls[j];
      // Apart boxes fail at once in tryMergeHulls; no need to hand them out.
      if (!boundsOverlap(a.mBoxLow, a.mBoxHigh, b.mBoxLow, b.mBoxHigh) || failed.contains(&a, &b)) continue;
      batch.emplace_back(i, j);
    }
    if (batch.empty()) break;
    results.clear();
    results.resize(batch.size());
    parallelFor(batch.size(), 1, [&](size_t begin, size_t end) {
      RunContextScope scope(context);
      for (size_t k = begin; k < end; ++k) results[k] = tryMergeHulls(*hulls[batch[k].first], *hulls[batch[k].second]);
    });
    for (size_t k = 0; k < batch.size(); ++k) {
      const CollectedHull* a = hulls[batch[k].first].get();
      const CollectedHull* b = hulls[batch[k].second].get();
      if (!results[k]) {
        failed.add(a, b);
        continue;
      }
      failed.forget(a, b);
      hulls[batch[k].first] = std::move(results[k]);
      hulls.erase(hulls.begin() + static_cast<std::ptrdiff_t>(batch[k].second));
      return true;
    }
  }
  return false;
}

// A bit pattern that no hull build leaves in planeTolerance: the skin-width path sets
// it to a finite length or to the NaN that arithmetic makes.
constexpr uint32_t UNSET_TOLERANCE_BITS = 0x7fc0beefu;

float unsetTolerance() {
  float f;
  std::memcpy(&f, &UNSET_TOLERANCE_BITS, sizeof f);
  return f;
}

bool isUnsetTolerance(float f) { return std::memcmp(&f, &UNSET_TOLERANCE_BITS, sizeof f) == 0; }

}  // namespace

void HullCollector::collectPieces(const DecompositionRequest& request) {
  decompositionSettings.maxDepth = request.maxDepth;
  decompositionSettings.concavityPercent = request.concavityPercent;
  decompositionSettings.mergePercent = request.mergePercent;

  SplitProgress progress(callerListener_);
  progress.start();
  decomposePiece(request.vertexCount, request.vertices, request.triangleCount, request.indices, this, 0.0f, 0,
                 &progress);
  progress.finish();
  if (progress.cancelled()) cancelled_ = true;
}

void HullCollector::mergeAllPairs() {
  // n hulls allow at most n - 1 merging passes and the last pass that finds nothing.
  const float mostPasses = static_cast<float>(std::max<size_t>(hulls.size(), 1));
  if (!reportProgress(STAGE_MERGING, 0.0f)) return;
  size_t passes = 0;
  bool merged = true;
  FailedPairs failed;
  while (merged && !cancelled_) {
    merged = useReferencePath() ? mergeOnePair() : mergeOnePairFast(hulls, failed);
    ++passes;
    if (merged) reportProgress(STAGE_MERGING, static_cast<float>(passes) / mostPasses);
  }
  reportProgress(STAGE_MERGING, 1.0f);
}

namespace {

// The final hull of one collected hull, or null when its rebuild fails.
OwnedHull rebuiltHull(const CollectedHull& h, const DecompositionRequest& request) {
  HullRequest rebuild = triangleHullRequest(h.mMesh->vertexCount, h.mMesh->vertices);
  rebuild.maxVertices = request.maxHullVertices;
  if (request.skinWidth > 0.0f) {
    rebuild.flags |= USE_SKIN_WIDTH;
    rebuild.skinWidth = request.skinWidth;
  }
  HullBuilder builder;
  HullMesh mesh;
  if (builder.buildHull(rebuild, mesh) != HULL_OK) return nullptr;
  OwnedHull hull = makeDecomposedHull(mesh.vertexCount, mesh.vertices, mesh.faceCount, mesh.indices);
  hull->volume = meshVolume(hull->vertices, hull->triangleCount, hull->indices);
  builder.releaseHull(mesh);
  return hull;
}

}  // namespace

uint32_t HullCollector::deliverHulls(const DecompositionRequest& request) {
  const size_t total = hulls.size();
  if (!reportProgress(STAGE_BUILDING, 0.0f)) return 0;
  // The fast path builds every hull first, in parallel, noting the plane tolerance
  // that each build leaves; the deliveries below then see the tolerance that the
  // one-by-one builds leave on this thread.
  std::vector<OwnedHull> built;
  std::vector<float> tolerances;
  const bool prebuilt = !useReferencePath();
  if (prebuilt) {
    built.resize(total);
    tolerances.resize(total);
    const float tolerance = planeTolerance;
    parallelFor(total, 1, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        planeTolerance = unsetTolerance();
        built[i] = rebuiltHull(*hulls[i], request);
        tolerances[i] = planeTolerance;
      }
    });
    planeTolerance = tolerance;
  }
  for (size_t i = 0; i < total; ++i) {
    CollectedHullPtr& h = hulls[i];
    OwnedHull hull;
    if (prebuilt) {
      if (!isUnsetTolerance(tolerances[i])) planeTolerance = tolerances[i];
      hull = std::move(built[i]);
    } else {
      hull = rebuiltHull(*h, request);
    }
    if (hull) callerListener_->deliverHull(*hull);
    h.reset();
    // The last report is made below, so that it is 1 even when there is no hull.
    if (i + 1 < total && !reportProgress(STAGE_BUILDING, static_cast<float>(i + 1) / static_cast<float>(total))) {
      break;
    }
  }
  const uint32_t count = static_cast<uint32_t>(total);
  hulls.clear();
  if (!reportProgress(STAGE_BUILDING, 1.0f)) return 0;
  return count;
}

uint32_t HullCollector::runDecomposition(const DecompositionRequest& request) {
  collectPieces(request);
  if (!cancelled_) mergeAllPairs();
  const uint32_t count = cancelled_ ? 0 : deliverHulls(request);
  hulls.clear();
  return cancelled_ ? 0 : count;
}

uint32_t decomposeMesh(const DecompositionRequest& request) {
  if (request.listener == nullptr) return 0;
  if (!isReadableMesh(request)) return 0;
  HullCollector collector(request.listener);
  if (useReferencePath()) return collector.runDecomposition(request);
  uint32_t count = 0;
  {
    WorkerPool pool(request.threads == 0 ? hardwareThreads() : std::min<uint32_t>(request.threads, MOST_THREADS));
    PoolScope scope(&pool);
    count = collector.runDecomposition(request);
  }
  releaseHullBuildCache();
  return count;
}

}  // namespace cd
