#pragma once
// The fast build of the incremental hull: the same construction as incrementalhull,
// step for step and bit for bit, with every point search done by an ExtremeSearch,
// the triangles in one contiguous table with their normals kept, the live triangles
// listed so that scans skip the released ones, and the candidates for the next corner
// in a heap (greatest height first, the lowest id among equal heights).
//
// Every step makes the same triangles under the same ids as the reference build, so the
// hull is the same bit for bit; points beyond FAST_HULL_RANGE in magnitude go to the
// reference build instead. In a large build the stability tests of a search take
// several points at once; their probes rank the few points within reach of them, or
// with many threads search the tree. On a pool a crew of its threads is held for the
// build: it searches the new faces of a corner at once, each on the points as the
// corner found them, together with the faces that the next corners would make (tried
// on the hull and taken back), and takes each answer in turn where nothing it read
// has changed since, or it shares the probes of one search's rounds. The points
// tested, their order and the answers are those of the one-by-one loop.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "growarray.h"
#include "hullmath.h"
#include "pointsearch.h"
#include "workers.h"

namespace cd {

// Coordinates up to this size keep every cross product, length and dot product of the
// construction finite, which the heap order and the searches rely on.
constexpr float FAST_HULL_RANGE = 1e8f;

// From this many points on, the stability tests of the point searches share ranked
// searches: below it a test's few tree searches cost less than gathering the points
// near the probes.
constexpr int RANKED_STABILITY_POINTS = 512;

// From this many points on, a build on a pool spreads its ranked searches over a crew
// of the pool's threads.
constexpr int CREW_HULL_POINTS = 4096;

// Every coordinate within FAST_HULL_RANGE: the fast build serves these points.
inline bool suitsFastHull(const Vec3* points, int count) {
  for (int i = 0; i < count; ++i) {
    const Vec3& p = points[i];
    if (!(std::fabs(p.x) <= FAST_HULL_RANGE && std::fabs(p.y) <= FAST_HULL_RANGE &&
          std::fabs(p.z) <= FAST_HULL_RANGE))
      return false;
  }
  return true;
}

// A triangle of the fast build; released ones stay in the table with live false.
struct FastTriangle {
  int v[3];
  int n[3];
  int vmax = -1;
  float height = 0.0f;
  Vec3 normal;
  bool live = true;
};

class FastHullBuild {
 public:
  FastHullBuild(const Vec3* points, int count)
      : points_(points),
        count_(count),
        search_(points, count),
        marks_(static_cast<size_t>(count), 1),
        isextreme_(static_cast<size_t>(count), 0) {}

  // The construction up to its first iteration; false when it fails.
  bool start();
  // Up to the given number of further iterations, one new corner each; stops early
  // when no point is left above the hull. False when the construction fails.
  bool extend(long iterations);
  bool build(int maxVertices) {
    return start() && extend(static_cast<long>(maxVertices != 0 ? maxVertices : 1000000000) - 4);
  }
  long iterationsDone() const { return iterations_; }
  // No point was left above the hull: more iterations would change nothing.
  bool ended() const { return ended_; }

  // The live triangles in id order.
  template <class F>
  void forEachLive(F&& f) const {
    for (const FastTriangle& t : tris_)
      if (t.live) f(t);
  }
  const FastTriangle& triangle(int id) const { return tris_[static_cast<size_t>(id)]; }
  int tableSize() const { return static_cast<int>(tris_.size()); }
  int farthestPoint(const Vec3& d) const {
    CD_ASSERT(count_, "count");
    return search_.farthest(d, false);
  }

 private:
  struct Candidate {
    float height;
    int id;
    // The heap's top is the greatest height, the lowest id among equal heights.
    bool operator<(const Candidate& o) const { return height < o.height || (height == o.height && id > o.id); }
  };

  int& neib(int t, int a, int b) {
    static thread_local int er = -1;
    keepForUndo(t);
    FastTriangle& x = tris_[static_cast<size_t>(t)];
    for (int i = 0; i < 3; ++i) {
      const int i1 = (i + 1) % 3;
      if ((x.v[i] == a && x.v[i1] == b) || (x.v[i] == b && x.v[i1] == a)) return x.n[(i + 2) % 3];
    }
    CD_ASSERT(0, "0");
    er = -1;
    return er;
  }
  bool hasvert(int t, int v) const {
    const FastTriangle& x = tris_[static_cast<size_t>(t)];
    return x.v[0] == v || x.v[1] == v || x.v[2] == v;
  }
  int create(int a, int b, int c) {
    FastTriangle t;
    t.v[0] = a;
    t.v[1] = b;
    t.v[2] = c;
    t.n[0] = t.n[1] = t.n[2] = -1;
    t.normal = triangleNormal(points_[a], points_[b], points_[c]);
    tris_.push_back(t);
    const int id = static_cast<int>(tris_.size()) - 1;
    live_.push_back(id);
    return id;
  }
  void release(int t) {
    keepForUndo(t);
    CD_ASSERT(tris_[static_cast<size_t>(t)].live, "tris[id]==this");
    tris_[static_cast<size_t>(t)].live = false;
    ++released_;
  }
  void checkTriangle(int t) {
    CD_ASSERT(tris_[static_cast<size_t>(t)].live, "tris[t->id]==t");
    for (int i = 0; i < 3; ++i) {
      const int a = tris_[static_cast<size_t>(t)].v[(i + 1) % 3];
      const int b = tris_[static_cast<size_t>(t)].v[(i + 2) % 3];
      CD_ASSERT(a != b, "a!=b");
      CD_ASSERT(neib(tris_[static_cast<size_t>(t)].n[i], b, a) == t, "tris[t->n[i]]->neib(b,a) == t->id");
    }
  }
  void removeBackToBack(int s, int t) {
    for (int i = 0; i < 3; ++i) {
      const int a = tris_[static_cast<size_t>(s)].v[(i + 1) % 3];
      const int b = tris_[static_cast<size_t>(s)].v[(i + 2) % 3];
      CD_ASSERT(neib(neib(s, a, b), b, a) == s, "tris[s->neib(a,b)]->neib(b,a) == s->id");
      CD_ASSERT(neib(neib(t, a, b), b, a) == t, "tris[t->neib(a,b)]->neib(b,a) == t->id");
      neib(neib(s, a, b), b, a) = neib(t, b, a);
      neib(neib(t, b, a), a, b) = neib(s, a, b);
    }
    release(s);
    release(t);
  }
  void splitToApex(int t0, int v);
  // While corners are only tried (tryCorners), the triangles they change keep their
  // old states here, to be put back newest first.
  void keepForUndo(int t) {
    if (undo_ != nullptr && t < undoBase_) undo_->emplace_back(t, tris_[static_cast<size_t>(t)]);
  }
  // What a corner's insertion tests against.
  struct CornerLimits {
    float above;   // a face sees the corner above this height
    float sliver;  // a new face of less area is folded away
    Vec3 centre;   // a new face must not see this point
  };
  // Makes v a corner: every face that it sees gets it as its apex, and the new faces
  // that are slivers or face the centre are folded into their neighbours.
  void addCorner(int v, const CornerLimits& limits);
  // The normals and first corners of the faces that the corners likely to come next
  // would make, up to most of them from the candidate first on (each the best
  // candidate that the ones before leave); the hull is left as it was.
  void tryCorners(int first, int most, const CornerLimits& limits, std::vector<Vec3>& normals,
                  std::vector<int>& hints);
  // The best candidate whose face is live, which is the next corner's unless a face
  // still without a target outranks it; -1 when there is none.
  int nextCandidate();
  bool isAbove(int t, const Vec3& p, float threshold) const {
    const FastTriangle& x = tris_[static_cast<size_t>(t)];
    return dot(x.normal, p - points_[x.v[0]]) > threshold;
  }
  int farthestOpen(const Vec3& d, int hint) const {
    CD_ASSERT(count_, "count");
    const int m = search_.farthest(d, true, hint);
    CD_ASSERT(m != -1, "m!=-1");
    return m;
  }
  int stableExtremePoint(const Vec3& d, int hint);
  // Whether the open point m, farthest along d, stays farthest when d is tilted
  // slightly.
  bool isStable(const Vec3& d, int m) const;
  int stableExtremePointRanked(const Vec3& d, int hint);

  static constexpr int PROBE_DIRECTIONS = 81;
  // The probe directions of a stability test along d, and the most by which any of
  // them differs from d.
  struct ProbeDirections {
    Vec3 d;
    Vec3 dir[PROBE_DIRECTIONS];
    double tilt = 0.0;
  };
  static ProbeDirections probeDirections(const Vec3& d);
  // What one stability search works with.
  struct ProbeScratch {
    std::vector<int32_t> tried;  // the points of a batch, in order along d
    std::vector<std::vector<int32_t>> rankings;  // per probe direction
    NearbyPoints nearby;  // the points that a batch's probes can reach
    std::vector<int> codes;
    // Per test and probe code: another point open to the test outranks the test's
    // point along that probe, so the probe does not give it.
    std::vector<uint8_t> beaten;
    // Per point, its place in the batch, NOT_TRIED for the others.
    std::vector<uint8_t> place;
    static constexpr uint8_t NOT_TRIED = 255;
    // When set, the probe results that the tests' answers rest on go to reads.
    bool recordReads = false;
    std::vector<int32_t> reads;
  };
  // One batch of stability tests: the first first + batch open points along d go to
  // scratch.tried, the first of them standing for points closed already, and the
  // index of the first stable one among the others comes back (the count when none
  // is). Changes nothing. The crew, when given, shares the probes.
  size_t testBatch(const ProbeDirections& probes, size_t first, size_t batch, int hint, Crew* crew,
                   ProbeScratch& scratch) const;
  // The ranking of the k first open points along d.
  void rankOpen(const Vec3& d, size_t k, int hint, std::vector<int32_t>& out) const;
  static constexpr int NO_POINT = -1;
  static constexpr int NEXT_BATCH = -2;
  // Closes the batch's points before the winner and marks the winner; the winner, or
  // NO_POINT when none is left, or NEXT_BATCH when the next batch must be tried.
  int applyBatch(const std::vector<int32_t>& tried, size_t winner, size_t batch, size_t& triedHere);
  // The batches of a search from the given batch size on.
  int searchFrom(const ProbeDirections& probes, size_t batch, size_t triedHere, int hint);
  // A stability search made before its turn, on the open points and marks as the
  // searches of the corner's faces find them: its answer holds when none of the
  // points it read has been closed or marked by the searches before it since.
  struct EarlySearch {
    bool complete = false;  // false when it gave up after MOST_EARLY points
    int winner = -1;        // the stable point, -1 when no point is open
    std::vector<int32_t> unstable;  // the points tried before the winner
    ProbeScratch scratch;   // its reads among them
  };
  static constexpr size_t MOST_EARLY = 64;
  void searchEarly(const Vec3& d, int hint, EarlySearch& out) const;
  bool stillHolds(const EarlySearch& early) const;
  // Closes and marks what the search would have, and gives its winner.
  int applyEarly(const EarlySearch& early);
  size_t firstBatch() const { return lastTried_ > 1 ? 12 : 1; }
  static constexpr size_t MOST_BATCH = 16;
  static size_t nextBatch(size_t batch) { return std::min<size_t>(batch == 1 ? 8 : 2 * batch, MOST_BATCH); }
  bool settleTarget(int t, int vmax, bool skipCorners, float threshold);
  bool newTargets(float threshold, const CornerLimits& limits);
  // The search made ahead for a face with this normal, if one was; null otherwise.
  std::unique_ptr<EarlySearch> takeAhead(const Vec3& normal);
  // Sets up the searches ahead for the faces of the corners likely to come next:
  // those made before for the same faces are kept, the others dropped, and the new
  // ones (from the index returned on, with their hints in nextHints_) are to be made
  // in the coming round.
  size_t searchesAhead(const CornerLimits& limits);
  bool initialTetrahedron(int out[4]);
  bool findTarget(int t, bool skipCorners, float threshold);
  // Drops released triangles from the live list once they are many.
  void compactLive() {
    if (2 * released_ < live_.size()) return;
    size_t k = 0;
    for (int id : live_)
      if (tris_[static_cast<size_t>(id)].live) live_[k++] = id;
    live_.resize(k);
    released_ = 0;
  }

  const Vec3* points_;
  int count_;
  ExtremeSearch search_;
  std::vector<int> marks_;
  std::vector<int> isextreme_;
  std::vector<FastTriangle> tris_;
  std::vector<int> live_;  // ids in ascending order, released ones among them
  size_t released_ = 0;    // released ids still in live_
  std::vector<Candidate> heap_;
  ProbeScratch scratch_;
  std::vector<int> faces_;  // the faces that want targets
  std::vector<std::unique_ptr<EarlySearch>> early_;  // one per face, for a crew
  // Searches made ahead for the faces of the corner likely to come next, by normal;
  // any of them holds in its turn where nothing it read has changed since.
  std::vector<Vec3> aheadNormals_;
  std::vector<std::unique_ptr<EarlySearch>> ahead_;
  std::vector<std::unique_ptr<EarlySearch>> spare_;  // searches to fill again
  std::vector<char> ready_;    // per face: early_ holds its search
  std::vector<size_t> todo_;   // the faces still to search
  std::vector<Vec3> nextNormals_;  // the faces of the likely next corner
  std::vector<int> nextHints_;
  std::vector<std::pair<int, FastTriangle>> undoLog_;
  std::vector<int> triedCorners_;  // the corners that tryCorners made
  std::vector<std::unique_ptr<EarlySearch>> keptAhead_;
  std::vector<Vec3> keptNormals_;
  std::vector<std::pair<int, FastTriangle>>* undo_ = nullptr;
  int undoBase_ = 0;
  size_t lastTried_ = 1;  // points that the last stability search tried
  float e_ = 0.0f;
  Vec3 centre_;
  long iterations_ = 0;
  bool ended_ = false;
  // The threads that share the probes of the running start or extend, if any.
  Crew* crew_ = nullptr;
  class CrewScope;
};

// Frees the construction that the fast path keeps on this thread during a
// decomposition, for a second build of the same points.
void releaseHullBuildCache();

struct HullBuildCache;

// A construction kept for a second build of the same points that belongs to a piece
// of work rather than to a thread: a piece measured ahead on one thread has its leaf
// built on another.
class KeptHullBuild {
 public:
  KeptHullBuild();
  ~KeptHullBuild();
  KeptHullBuild(const KeptHullBuild&) = delete;
  KeptHullBuild& operator=(const KeptHullBuild&) = delete;

  // The work is no longer wanted: its fast builds fail at their next corner, from
  // any thread.
  void abandon() { abandoned_.store(true, std::memory_order_relaxed); }
  bool abandoned() const { return abandoned_.load(std::memory_order_relaxed); }
  HullBuildCache& cache() { return *cache_; }

 private:
  std::unique_ptr<HullBuildCache> cache_;
  std::atomic<bool> abandoned_{false};
};

// While alive, the fast builds of the calling thread keep their construction in kept
// instead of the thread's own, and stop when it is abandoned.
class KeptBuildScope {
 public:
  explicit KeptBuildScope(KeptHullBuild& kept);
  ~KeptBuildScope();
  KeptBuildScope(const KeptBuildScope&) = delete;
  KeptBuildScope& operator=(const KeptBuildScope&) = delete;

 private:
  KeptHullBuild* saved_;
};

// hullTriangleList and hullPlanes (cd_hull.h) on this path; the points must suit it.
// Inside a decomposition the triangle list goes on from the build of the same points
// that this thread (or the KeptHullBuild in scope) made last, as far as the corner
// limit allows.
bool fastHullTriangleList(const Vec3* points, int count, int maxVertices, int*& outIndices,
                          int& outTriangleCount);
bool fastHullPlanes(const Vec3* points, int count, int maxVertices, GrowArray<Plane>& planes,
                    float bevelAngle);

}  // namespace cd
