#include "fasthull.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "workers.h"

namespace cd {

void FastHullBuild::splitToApex(int t0, int v) {
  const int c0 = tris_[static_cast<size_t>(t0)].v[0];
  const int c1 = tris_[static_cast<size_t>(t0)].v[1];
  const int c2 = tris_[static_cast<size_t>(t0)].v[2];
  const int n0 = tris_[static_cast<size_t>(t0)].n[0];
  const int n1 = tris_[static_cast<size_t>(t0)].n[1];
  const int n2 = tris_[static_cast<size_t>(t0)].n[2];
  const int k = static_cast<int>(tris_.size());

  const int ta = create(v, c1, c2);
  tris_[static_cast<size_t>(ta)].n[0] = n0;
  tris_[static_cast<size_t>(ta)].n[1] = k + 1;
  tris_[static_cast<size_t>(ta)].n[2] = k + 2;
  neib(n0, c1, c2) = k;

  const int tb = create(v, c2, c0);
  tris_[static_cast<size_t>(tb)].n[0] = n1;
  tris_[static_cast<size_t>(tb)].n[1] = k + 2;
  tris_[static_cast<size_t>(tb)].n[2] = k;
  neib(n1, c2, c0) = k + 1;

  const int tc = create(v, c0, c1);
  tris_[static_cast<size_t>(tc)].n[0] = n2;
  tris_[static_cast<size_t>(tc)].n[1] = k;
  tris_[static_cast<size_t>(tc)].n[2] = k + 1;
  neib(n2, c0, c1) = k + 2;

  checkTriangle(ta);
  checkTriangle(tb);
  checkTriangle(tc);

  for (int x : {ta, tb, tc}) {
    if (!tris_[static_cast<size_t>(x)].live) continue;
    const int across = tris_[static_cast<size_t>(x)].n[0];
    if (hasvert(across, v)) removeBackToBack(x, across);
  }
  release(t0);
}

bool FastHullBuild::isStable(const Vec3& d, int m) const {
  const Vec3 u = perpendicular(d);
  const Vec3 w = cross(u, d);
  auto probe = [&](int degrees) {
    const float x = static_cast<float>(degrees) * DEG_TO_RAD;
    const Vec3 dir = d + (u * floatSin(x) + w * floatCos(x)) * 0.025f;
    return farthestOpen(dir, m);
  };

  int previous = -1;
  for (int x = 0; x <= 360; x += 45) {
    const int r = probe(x);
    if (previous == m && r == m) return true;
    if (previous != -1 && previous != r) {
      int last = previous;
      for (int xx = x - 40; xx <= x; xx += 5) {
        const int rr = probe(xx);
        if (last == m && rr == m) return true;
        last = rr;
      }
    }
    previous = r;
  }
  return false;
}

int FastHullBuild::stableExtremePoint(const Vec3& d, int hint) {
  if (count_ >= RANKED_STABILITY_POINTS) return stableExtremePointRanked(d, hint);
  for (;;) {
    const int m = farthestOpen(d, hint);
    if (m < 0) return -1;
    if (marks_[static_cast<size_t>(m)] == 3) return m;
    if (isStable(d, m)) {
      marks_[static_cast<size_t>(m)] = 3;
      return m;
    }
    marks_[static_cast<size_t>(m)] = 0;
    search_.close(m);
    hint = -1;
  }
}

namespace {

// The KeptHullBuild of the work running on this thread, if any.
thread_local KeptHullBuild* activeKeptBuild = nullptr;

// The probes of a stability test as isStable makes them, by code: ring probe i
// (0 to 8) at 45 i degrees; where the ring result changes from probe i - 1 to probe
// i, the fine probes of gap i (1 to 8), code 9 i + j at 45 i - 40 + 5 j degrees for
// j = 0..7 (the ninth, at 45 i, is ring probe i).
constexpr int RING_PROBES = 9;
constexpr int FINE_PROBES = 8;
constexpr int PROBE_CODES = 9 * RING_PROBES;

int probeDegrees(int code) { return code < RING_PROBES ? 45 * code : 45 * (code / 9) - 40 + 5 * (code % 9); }

// The sines and cosines of every probe's angle, as isStable computes them.
struct ProbeAngles {
  float sine[PROBE_CODES];
  float cosine[PROBE_CODES];

  ProbeAngles() {
    for (int code = 0; code < PROBE_CODES; ++code) {
      const float x = static_cast<float>(probeDegrees(code)) * DEG_TO_RAD;
      sine[code] = floatSin(x);
      cosine[code] = floatCos(x);
    }
  }
};

const ProbeAngles& probeAngles() {
  static const ProbeAngles angles;
  return angles;
}

// On crews of this many threads or more the probes search the tree; on smaller ones
// they rank the points within their reach, which costs a third less work but leaves
// the gathering of those points to the caller.
constexpr size_t TREE_PROBE_THREADS = 8;

// Above this many points within reach of the probes, the probes search the tree.
constexpr size_t MOST_TILT_CANDIDATES = 4096;

}  // namespace

FastHullBuild::ProbeDirections FastHullBuild::probeDirections(const Vec3& d) {
  static_assert(PROBE_CODES == PROBE_DIRECTIONS, "one direction per probe code");
  ProbeDirections probes;
  probes.d = d;
  const Vec3 u = perpendicular(d);
  const Vec3 w = cross(u, d);
  const ProbeAngles& angles = probeAngles();
  double tilt = 0.0;
  for (int code = 0; code < PROBE_CODES; ++code) {
    probes.dir[code] = d + (u * angles.sine[code] + w * angles.cosine[code]) * 0.025f;
    const double a = static_cast<double>(probes.dir[code].x) - d.x;
    const double b = static_cast<double>(probes.dir[code].y) - d.y;
    const double c = static_cast<double>(probes.dir[code].z) - d.z;
    tilt = std::max(tilt, std::sqrt(a * a + b * b + c * c));
  }
  // Room for the rounding of the square root.
  probes.tilt = tilt * (1.0 + 1e-9);
  return probes;
}

// The loop above tries the open points in order along d, tests each (its probes see
// the points before it closed) and closes each unstable one. This gives the same
// answer and marks with far fewer searches. The probe directions depend only on d,
// so every point's probe in one direction is the first point of that direction's
// ranking that is not among the points tried before it. The points are taken in
// batches (1 or 12 to start with, then up to 16): the batch in order by one
// ranked search along d, then as many of the probe directions as the tests need, each
// ranked as deep as the batch, in up to three rounds: the first two ring probes
// (which settle most stable points; later batches take the whole ring at once), the
// rest of the ring, and the fine probes that the ring results call for. The tests are
// then read in the loop's order: the first stable point wins and those before it are
// closed.
//
// Within a gap of the ring a test asks only whether each fine probe gives its own
// point. Where one of the two points that the ring probes around the gap give
// outranks it along a fine probe, that probe gives another point, so most unstable
// points are settled without the fine probes' rankings, and those are made only for
// the probes that no such point rules out.
size_t FastHullBuild::testBatch(const ProbeDirections& probes, size_t first, size_t batch, int hint, Crew* crew,
                                ProbeScratch& scratch) const {
  const Vec3& d = probes.d;
  std::vector<int32_t>& tried = scratch.tried;
  rankOpen(d, first + batch, hint, tried);
  const size_t n = tried.size();
  if (n <= first) return n;
  scratch.rankings.resize(PROBE_CODES);
  std::vector<int>& codes = scratch.codes;
  codes.clear();
  bool known[PROBE_CODES] = {};
  std::vector<uint8_t>& beaten = scratch.beaten;
  beaten.assign(n * PROBE_CODES, 0);
  auto isBeaten = [&](size_t k, int code) { return beaten[k * PROBE_CODES + static_cast<size_t>(code)] != 0; };
  // Stands for a probe's point where it is known only not to be the test's own.
  constexpr int OTHER_POINT = -2;

  // The batch's places, cleared again on the way out.
  std::vector<uint8_t>& place = scratch.place;
  if (place.size() != static_cast<size_t>(count_)) place.assign(static_cast<size_t>(count_), ProbeScratch::NOT_TRIED);
  static_assert(MOST_EARLY + MOST_BATCH < ProbeScratch::NOT_TRIED, "a batch's places fit below NOT_TRIED");
  for (size_t k = 0; k < n; ++k) place[static_cast<size_t>(tried[k])] = static_cast<uint8_t>(k);
  struct ClearPlaces {
    std::vector<uint8_t>& place;
    const std::vector<int32_t>& tried;
    ~ClearPlaces() {
      for (int32_t t : tried) place[static_cast<size_t>(t)] = ProbeScratch::NOT_TRIED;
    }
  } clearPlaces{place, tried};

  // Test k's probe result for a code whose ranking is known: its first point that is
  // not among the batch's points before k.
  auto result = [&](int code, size_t k) {
    for (int32_t r : scratch.rankings[static_cast<size_t>(code)]) {
      const uint8_t at = place[static_cast<size_t>(r)];
      if (at == ProbeScratch::NOT_TRIED || at >= k) return static_cast<int>(r);
    }
    CD_ASSERT(0, "m!=-1");
    return -1;
  };
  // What isStable answers for test k: 1 stable, 0 not, -1 when a probe it needs is
  // neither known nor beaten yet; res gives the probe results.
  auto verdictBy = [&](size_t k, auto&& res) {
    const int m = tried[k];
    if (marks_[static_cast<size_t>(m)] == 3) return 1;
    int previous = -1;
    for (int i = 0; i < RING_PROBES; ++i) {
      if (!known[i]) return -1;
      const int r = res(i, k);
      if (previous == m && r == m) return 1;
      if (previous != -1 && previous != r) {
        int last = previous;
        for (int j = 0; j <= FINE_PROBES; ++j) {
          int rr = r;
          if (j < FINE_PROBES) {
            const int code = 9 * i + j;
            if (known[code]) {
              rr = res(code, k);
            } else if (isBeaten(k, code)) {
              rr = OTHER_POINT;
            } else {
              return -1;
            }
          }
          if (last == m && rr == m) return 1;
          last = rr;
        }
      }
      previous = r;
    }
    return 0;
  };
  auto verdict = [&](size_t k) { return verdictBy(k, result); };
  // Calls f(i, before, after) for each gap i of test k's ring, with the points that
  // the ring probes on either side of it give, up to the first two ring probes that
  // both give the test's point. The ring must be known.
  auto forEachGap = [&](size_t k, auto&& f) {
    const int m = tried[k];
    int previous = -1;
    for (int i = 0; i < RING_PROBES; ++i) {
      const int r = result(i, k);
      if (previous == m && r == m) return;
      if (previous != -1 && previous != r) f(i, previous, r);
      previous = r;
    }
  };
  // Marks the fine probes of test k where a point around the gap outranks the test's
  // own, by the values and order of the searches.
  auto findBeaten = [&](size_t k) {
    const int m = tried[k];
    forEachGap(k, [&](int i, int before, int after) {
      for (int j = 0; j < FINE_PROBES; ++j) {
        const int code = 9 * i + j;
        if (known[code] || isBeaten(k, code)) continue;
        const Vec3& e = probes.dir[static_cast<size_t>(code)];
        const float own = dot(points_[m], e);
        for (const int q : {before, after}) {
          if (q == m) continue;
          const float value = dot(points_[q], e);
          if (value > own || (value == own && q < m)) {
            beaten[k * PROBE_CODES + static_cast<size_t>(code)] = 1;
            break;
          }
        }
      }
    });
  };
  // The probes' rankings come from the few points that any of them can reach when
  // the tree can bound those, which is the least work; from the tree itself
  // otherwise, and on a crew of many threads, where gathering those points would be
  // the longest part of a round.
  const bool nearby = (crew == nullptr || crew->helpers() + 1 < TREE_PROBE_THREADS) &&
                      search_.nearbyPoints(d, tried, first + batch, probes.tilt, MOST_TILT_CANDIDATES, scratch.nearby);
  auto rank = [&](int code) {
    const Vec3& dir = probes.dir[code];
    std::vector<int32_t>& out = scratch.rankings[static_cast<size_t>(code)];
    if (nearby) {
      scratch.nearby.rank(dir, n, out);
    } else if (n == 1) {
      out.assign(1, farthestOpen(dir, tried[0]));
    } else {
      search_.farthestOpenRanked(dir, static_cast<int>(n), out);
    }
  };
  auto rankAll = [&] {
    if (crew != nullptr) {
      crew->run(codes.size(), [&](size_t c) { rank(codes[c]); });
    } else {
      for (int code : codes) rank(code);
    }
    for (int code : codes) known[code] = true;
    codes.clear();
  };

  size_t winner = n;
  for (;;) {
    // The tests up to the first stable one; the fine probes that the undecided ones
    // need once the whole ring is known.
    const bool ringKnown = std::all_of(known, known + RING_PROBES, [](bool b) { return b; });
    bool settled = true;
    bool needed[PROBE_CODES] = {};
    winner = n;
    for (size_t k = first; k < n; ++k) {
      int v = verdict(k);
      if (v == -1 && ringKnown) {
        findBeaten(k);
        v = verdict(k);
      }
      if (v == 1) {
        winner = k;
        break;
      }
      if (v == 0) continue;
      settled = false;
      if (!ringKnown) continue;
      forEachGap(k, [&](int i, int, int) {
        for (int j = 0; j < FINE_PROBES; ++j) {
          const int code = 9 * i + j;
          if (!known[code] && !isBeaten(k, code)) needed[code] = true;
        }
      });
    }
    if (settled) break;
    if (!known[0]) {
      // A batch after the first is mostly unstable points, which need the whole ring.
      codes = {0, 1};
      if (n > 1)
        for (int i = 2; i < RING_PROBES; ++i) codes.push_back(i);
    } else if (!ringKnown) {
      for (int i = 2; i < RING_PROBES; ++i)
        if (!known[i]) codes.push_back(i);
    } else {
      for (int code = RING_PROBES; code < PROBE_CODES; ++code)
        if (needed[code]) codes.push_back(code);
    }
    CD_ASSERT(!codes.empty(), "!codes.empty()");
    if (codes.empty()) break;
    rankAll();
  }
  if (scratch.recordReads) {
    // The answers again, with every probe result they read.
    auto recorded = [&](int code, size_t k) {
      const int r = result(code, k);
      scratch.reads.push_back(r);
      return r;
    };
    for (size_t k = first; k < n && k <= winner; ++k) verdictBy(k, recorded);
  }
  return winner;
}

void FastHullBuild::rankOpen(const Vec3& d, size_t k, int hint, std::vector<int32_t>& out) const {
  if (k == 1) {
    out.clear();
    const int m = farthestOpen(d, hint);
    if (m >= 0) out.push_back(m);
  } else {
    search_.farthestOpenRanked(d, static_cast<int>(k), out);
  }
}

int FastHullBuild::applyBatch(const std::vector<int32_t>& tried, size_t winner, size_t batch, size_t& triedHere) {
  const size_t n = tried.size();
  if (n == 0) return NO_POINT;
  for (size_t k = 0; k < winner; ++k) {
    marks_[static_cast<size_t>(tried[k])] = 0;
    search_.close(tried[k]);
  }
  triedHere += winner < n ? winner + 1 : n;
  lastTried_ = triedHere;
  if (winner < n) {
    marks_[static_cast<size_t>(tried[winner])] = 3;
    return tried[winner];
  }
  return n < batch ? NO_POINT : NEXT_BATCH;
}

int FastHullBuild::searchFrom(const ProbeDirections& probes, size_t batch, size_t triedHere, int hint) {
  for (;; batch = nextBatch(batch)) {
    const size_t winner = testBatch(probes, 0, batch, hint, crew_, scratch_);
    const int m = applyBatch(scratch_.tried, winner, batch, triedHere);
    if (m != NEXT_BATCH) return m;
  }
}

// The batches of searchFrom without closing anything: the unstable points of the
// batches before stand at the head of the next one's ranking, and its tests skip
// them as the probes skip closed points.
void FastHullBuild::searchEarly(const Vec3& d, int hint, EarlySearch& early) const {
  early.complete = false;
  early.winner = NO_POINT;
  ProbeScratch& scratch = early.scratch;
  scratch.recordReads = true;
  scratch.reads.clear();
  const ProbeDirections probes = probeDirections(d);
  size_t first = 0;
  for (size_t batch = firstBatch();; batch = nextBatch(batch)) {
    const size_t winner = testBatch(probes, first, batch, hint, nullptr, scratch);
    const std::vector<int32_t>& tried = scratch.tried;
    const size_t n = tried.size();
    if (winner < n || n < first + batch) {
      const size_t closed = std::min(winner, n);
      early.unstable.assign(tried.begin(), tried.begin() + static_cast<std::ptrdiff_t>(closed));
      if (winner < n) early.winner = tried[winner];
      early.complete = true;
      return;
    }
    first = n;
    if (first >= MOST_EARLY) return;
  }
}

bool FastHullBuild::stillHolds(const EarlySearch& early) const {
  if (!early.complete) return false;
  auto open = [&](int32_t p) { return marks_[static_cast<size_t>(p)] != 0; };
  // A point tried before the winner was open and unmarked, or it would have won.
  for (int32_t p : early.unstable)
    if (marks_[static_cast<size_t>(p)] != 1) return false;
  if (early.winner != NO_POINT && !open(early.winner)) return false;
  return std::all_of(early.scratch.reads.begin(), early.scratch.reads.end(), open);
}

int FastHullBuild::applyEarly(const EarlySearch& early) {
  for (int32_t p : early.unstable) {
    marks_[static_cast<size_t>(p)] = 0;
    search_.close(p);
  }
  const size_t tried = early.unstable.size() + (early.winner != NO_POINT ? 1 : 0);
  // As searchFrom leaves it, for the sizes of the next search's batches.
  if (tried != 0) lastTried_ = tried;
  if (early.winner != NO_POINT) marks_[static_cast<size_t>(early.winner)] = 3;
  return early.winner;
}

int FastHullBuild::stableExtremePointRanked(const Vec3& d, int hint) {
  // Where the last search tried one point, this one is likely to as well; where it
  // tried several, a deep first batch saves a round of tests.
  return searchFrom(probeDirections(d), firstBatch(), 0, hint);
}

bool FastHullBuild::initialTetrahedron(int out[4]) {
  out[0] = out[1] = out[2] = out[3] = -1;
  Vec3 b0(0.01f, 0.02f, 1.0f);
  int p0 = stableExtremePoint(b0, -1);
  if (p0 < 0) return false;
  int p1 = stableExtremePoint(-b0, -1);
  if (p1 < 0) return false;
  b0 = points_[p0] - points_[p1];
  if (p0 == p1 || b0 == Vec3(0.0f, 0.0f, 0.0f)) return false;

  Vec3 b1 = cross(Vec3(1.0f, 0.02f, 0.0f), b0);
  Vec3 b2 = cross(Vec3(-0.02f, 1.0f, 0.0f), b0);
  b1 = normalized(length(b1) > length(b2) ? b1 : b2);

  int p2 = stableExtremePoint(b1, -1);
  if (p2 < 0) return false;
  if (p2 == p0 || p2 == p1) {
    p2 = stableExtremePoint(-b1, -1);
    if (p2 < 0) return false;
  }
  if (p2 == p0 || p2 == p1) return false;

  b1 = points_[p2] - points_[p0];
  b2 = normalized(cross(b1, b0));
  int p3 = stableExtremePoint(b2, -1);
  if (p3 < 0) return false;
  if (p3 == p0 || p3 == p1 || p3 == p2) {
    p3 = stableExtremePoint(-b2, -1);
    if (p3 < 0) return false;
  }
  if (p3 == p0 || p3 == p1 || p3 == p2) return false;

  CD_ASSERT(!(p0 == p1 || p0 == p2 || p0 == p3 || p1 == p2 || p1 == p3 || p2 == p3),
            "!(p0==p1||p0==p2||p0==p3||p1==p2||p1==p3||p2==p3)");
  if (dot(points_[p3] - points_[p0], cross(points_[p1] - points_[p0], points_[p2] - points_[p0])) < 0.0f)
    swapInt(p2, p3);
  out[0] = p0;
  out[1] = p1;
  out[2] = p2;
  out[3] = p3;
  return true;
}

bool FastHullBuild::findTarget(int t, bool skipCorners, float threshold) {
  FastTriangle& x = tris_[static_cast<size_t>(t)];
  const Vec3 normal = x.normal;
  return settleTarget(t, stableExtremePoint(normal, x.v[0]), skipCorners, threshold);
}

bool FastHullBuild::settleTarget(int t, int vmax, bool skipCorners, float threshold) {
  FastTriangle& y = tris_[static_cast<size_t>(t)];
  y.vmax = vmax;
  if (vmax < 0) return false;
  if (skipCorners && isextreme_[static_cast<size_t>(vmax)]) {
    y.vmax = -1;
    return true;
  }
  y.height = dot(y.normal, points_[vmax] - points_[y.v[0]]);
  // Only a height above the threshold can ever be chosen.
  if (y.height > threshold) {
    heap_.push_back({y.height, t});
    std::push_heap(heap_.begin(), heap_.end());
  }
  return true;
}

// While alive, a large build on a pool has a crew for its probes.
class FastHullBuild::CrewScope {
 public:
  explicit CrewScope(FastHullBuild& build) : build_(build) {
    const WorkerPool* pool = currentPool();
    if (build.count_ < CREW_HULL_POINTS || pool == nullptr || pool->threadCount() < 2) return;
    crew_ = std::make_unique<Crew>(pool->threadCount() - 1);
    build.crew_ = crew_.get();
  }
  ~CrewScope() { build_.crew_ = nullptr; }

 private:
  FastHullBuild& build_;
  std::unique_ptr<Crew> crew_;
};

bool FastHullBuild::start() {
  CrewScope crew(*this);
  if (count_ < 4) return false;

  Vec3 bmin = points_[0];
  Vec3 bmax = points_[0];
  for (int i = 0; i < count_; ++i) {
    bmin = componentMin(bmin, points_[i]);
    bmax = componentMax(bmax, points_[i]);
  }
  e_ = length(bmax - bmin) * 0.001f;
  const float e = e_;

  int p[4];
  if (!initialTetrahedron(p)) return false;
  centre_ = (points_[p[0]] + points_[p[1]] + points_[p[2]] + points_[p[3]]) / 4.0f;

  static const int faces[4][3] = {{2, 3, 1}, {3, 2, 0}, {0, 1, 3}, {1, 0, 2}};
  for (int i = 0; i < 4; ++i) {
    const int t = create(p[faces[i][0]], p[faces[i][1]], p[faces[i][2]]);
    for (int k = 0; k < 3; ++k) tris_[static_cast<size_t>(t)].n[k] = faces[i][k];
  }
  for (int i = 0; i < 4; ++i) isextreme_[static_cast<size_t>(p[i])] = 1;
  for (int i = 0; i < 4; ++i) checkTriangle(i);

  for (int i = 0; i < 4; ++i) {
    CD_ASSERT(tris_[static_cast<size_t>(i)].vmax < 0, "t->vmax<0");
    if (!findTarget(i, false, e)) return false;
  }

  return true;
}

bool FastHullBuild::extend(long iterations) {
  CrewScope crew(*this);
  const KeptHullBuild* kept = activeKeptBuild;
  const float e = e_;
  const CornerLimits limits{0.01f * e, e * e * 0.1f, centre_};
  for (; iterations > 0 && !ended_; --iterations) {
    if (kept != nullptr && kept->abandoned()) return false;
    const int te = nextCandidate();
    if (te < 0) {
      ended_ = true;
      break;
    }
    const int v = tris_[static_cast<size_t>(te)].vmax;
    // As in the reference build: a corner above a face it is not on ends the build.
    if (isextreme_[static_cast<size_t>(v)]) return false;
    isextreme_[static_cast<size_t>(v)] = 1;
    addCorner(v, limits);
    if (!newTargets(e, limits)) return false;
    compactLive();
    ++iterations_;
  }
  return true;
}

void FastHullBuild::addCorner(int v, const CornerLimits& limits) {
  // Every face that v sees gets v as its apex; faces made on the way are not visited.
  for (size_t j = live_.size(); j-- > 0;) {
    const int t = live_[j];
    if (!tris_[static_cast<size_t>(t)].live) continue;
    if (isAbove(t, points_[v], limits.above)) splitToApex(t, v);
  }

  // Repair.
  for (bool again = true; again;) {
    again = false;
    for (size_t j = live_.size(); j-- > 0;) {
      const int nt = live_[j];
      if (!tris_[static_cast<size_t>(nt)].live) continue;
      if (!hasvert(nt, v)) break;
      const FastTriangle& x = tris_[static_cast<size_t>(nt)];
      const Vec3& a = points_[x.v[0]];
      const Vec3& b = points_[x.v[1]];
      const Vec3& c = points_[x.v[2]];
      if (isAbove(nt, limits.centre, limits.above) || length(cross(b - a, c - b)) < limits.sliver) {
        const int nb = x.n[0];
        CD_ASSERT(tris_[static_cast<size_t>(nb)].live, "nb");
        CD_ASSERT(!hasvert(nb, v), "!hasvert(*nb,v)");
        CD_ASSERT(nb < nt, "nb->id<j");
        splitToApex(nb, v);
        again = true;
        break;
      }
    }
  }
}

void FastHullBuild::tryCorners(int first, int most, const CornerLimits& limits, std::vector<Vec3>& normals,
                               std::vector<int>& hints) {
  const size_t trianglesBefore = tris_.size();
  const size_t liveBefore = live_.size();
  const size_t releasedBefore = released_;
  undoLog_.clear();
  undo_ = &undoLog_;
  undoBase_ = static_cast<int>(trianglesBefore);
  triedCorners_.clear();
  for (int c = first; c >= 0 && most-- > 0;) {
    const int v = tris_[static_cast<size_t>(c)].vmax;
    // A corner above a face it is not on ends the build there.
    if (isextreme_[static_cast<size_t>(v)] ||
        std::find(triedCorners_.begin(), triedCorners_.end(), v) != triedCorners_.end())
      break;
    triedCorners_.push_back(v);
    const size_t from = tris_.size();
    addCorner(v, limits);
    for (size_t t = from; t < tris_.size(); ++t) {
      if (!tris_[t].live) continue;
      normals.push_back(tris_[t].normal);
      hints.push_back(tris_[t].v[0]);
    }
    if (most == 0) break;
    // The best candidate whose face the corners tried so far leave.
    c = -1;
    Candidate best{0.0f, -1};
    for (const Candidate& k : heap_)
      if (tris_[static_cast<size_t>(k.id)].live && (c < 0 || best < k)) {
        c = k.id;
        best = k;
      }
  }
  undo_ = nullptr;
  for (size_t k = undoLog_.size(); k-- > 0;) tris_[static_cast<size_t>(undoLog_[k].first)] = undoLog_[k].second;
  tris_.resize(trianglesBefore);
  live_.resize(liveBefore);
  released_ = releasedBefore;
}

int FastHullBuild::nextCandidate() {
  // The build drops released candidates from the top before it takes one, so doing
  // it now changes no choice.
  while (!heap_.empty() && !tris_[static_cast<size_t>(heap_.front().id)].live) {
    std::pop_heap(heap_.begin(), heap_.end());
    heap_.pop_back();
  }
  return heap_.empty() ? -1 : heap_.front().id;
}

// The faces made for the new corner, newest first, get their targets. Each target's
// search reads the open points and marks that the searches before it leave. A crew
// makes all of them at once on the points as they stand, one face per thread, and
// they are taken in order where they still hold: the faces around one corner look
// different ways, and their searches seldom read the points that the others close.
// The others are searched again in their turn. The same round searches the faces of
// the corners likely to come next (the best candidate left, unless one of the new
// faces outranks it, and so on), so that those corners need no rounds of their own.
bool FastHullBuild::newTargets(float threshold, const CornerLimits& limits) {
  faces_.clear();
  for (size_t j = live_.size(); j-- > 0;) {
    const int t = live_[j];
    if (!tris_[static_cast<size_t>(t)].live) continue;
    if (tris_[static_cast<size_t>(t)].vmax >= 0) break;
    faces_.push_back(t);
  }
  const size_t count = faces_.size();
  // Searches made at once or ahead exist only where a crew has been.
  if (crew_ != nullptr || !ahead_.empty())
    while (early_.size() < count) early_.push_back(std::make_unique<EarlySearch>());
  ready_.assign(count, 0);
  todo_.clear();
  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<EarlySearch> ahead = takeAhead(tris_[static_cast<size_t>(faces_[i])].normal);
    // What no longer holds now never will: it is searched again in this round.
    if (ahead && !stillHolds(*ahead)) {
      spare_.push_back(std::move(ahead));
      ahead.reset();
    }
    if (ahead) {
      spare_.push_back(std::move(early_[i]));
      early_[i] = std::move(ahead);
      ready_[i] = 1;
    } else {
      todo_.push_back(i);
    }
  }
  if (crew_ != nullptr && crew_->helpers() != 0 && !todo_.empty()) {
    const size_t firstNew = searchesAhead(limits);
    const size_t own = todo_.size();
    const size_t items = own + ahead_.size() - firstNew;
    if (items > 1) {
      crew_->run(items, [&](size_t i) {
        if (i < own) {
          const FastTriangle& x = tris_[static_cast<size_t>(faces_[todo_[i]])];
          searchEarly(x.normal, x.v[0], *early_[todo_[i]]);
        } else {
          searchEarly(aheadNormals_[firstNew + i - own], nextHints_[i - own], *ahead_[firstNew + i - own]);
        }
      });
      for (size_t i : todo_) ready_[i] = 1;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const int t = faces_[i];
    if (ready_[i] && stillHolds(*early_[i])) {
      if (!settleTarget(t, applyEarly(*early_[i]), true, threshold)) return false;
    } else if (!findTarget(t, true, threshold)) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<FastHullBuild::EarlySearch> FastHullBuild::takeAhead(const Vec3& normal) {
  for (size_t k = 0; k < aheadNormals_.size(); ++k) {
    if (std::memcmp(&aheadNormals_[k], &normal, sizeof normal) != 0) continue;
    std::unique_ptr<EarlySearch> found = std::move(ahead_[k]);
    ahead_.erase(ahead_.begin() + static_cast<std::ptrdiff_t>(k));
    aheadNormals_.erase(aheadNormals_.begin() + static_cast<std::ptrdiff_t>(k));
    return found;
  }
  return nullptr;
}

size_t FastHullBuild::searchesAhead(const CornerLimits& limits) {
  nextNormals_.clear();
  nextHints_.clear();
  // About five faces a corner: enough corners to give every thread a face or two. A
  // single helper gains less from fewer rounds than it loses to searches made again.
  const size_t helpers = crew_->helpers();
  const int next = helpers < 2 ? -1 : nextCandidate();
  if (next >= 0) tryCorners(next, helpers < 3 ? 1 : helpers < 10 ? 2 : 3, limits, nextNormals_, nextHints_);
  // Searches made ahead that these faces would use again are kept, the rest go.
  keptAhead_.clear();
  keptNormals_.clear();
  size_t fresh = 0;
  for (size_t j = 0; j < nextNormals_.size(); ++j) {
    std::unique_ptr<EarlySearch> again = takeAhead(nextNormals_[j]);
    if (again) {
      keptAhead_.push_back(std::move(again));
      keptNormals_.push_back(nextNormals_[j]);
    } else {
      nextNormals_[fresh] = nextNormals_[j];
      nextHints_[fresh] = nextHints_[j];
      ++fresh;
    }
  }
  nextNormals_.resize(fresh);
  nextHints_.resize(fresh);
  for (std::unique_ptr<EarlySearch>& dropped : ahead_) spare_.push_back(std::move(dropped));
  ahead_.swap(keptAhead_);
  aheadNormals_.swap(keptNormals_);
  const size_t firstNew = ahead_.size();
  for (const Vec3& normal : nextNormals_) {
    if (spare_.empty()) spare_.push_back(std::make_unique<EarlySearch>());
    ahead_.push_back(std::move(spare_.back()));
    spare_.pop_back();
    aheadNormals_.push_back(normal);
  }
  return firstNew;
}

// Within a decomposition the same piece is often hulled twice on the same thread: with
// 256 corners for its concavity and, when it is not split, with 4096 for its leaf. The
// construction does not depend on the corner limit until the limit stops it, so the
// second build goes on from where the first one stopped instead of starting again.
struct HullBuildCache {
  std::vector<Vec3> points;
  std::unique_ptr<FastHullBuild> build;
  std::unique_ptr<FastHullBuild> uncached;
};

namespace {

thread_local HullBuildCache threadBuildCache;

HullBuildCache& activeBuildCache() {
  return activeKeptBuild != nullptr ? activeKeptBuild->cache() : threadBuildCache;
}

// The finished build of the triangle hull, or null when it fails.
const FastHullBuild* fastTriangleHull(const Vec3* points, int count, int maxVertices) {
  HullBuildCache& cache = activeBuildCache();
  const long allowed = static_cast<long>(maxVertices != 0 ? maxVertices : 1000000000) - 4;
  if (currentPool() == nullptr) {
    // Outside a decomposition nothing is kept from one call to the next.
    cache.uncached = std::make_unique<FastHullBuild>(points, count);
    if (!cache.uncached->build(maxVertices)) return nullptr;
    return cache.uncached.get();
  }
  const bool same = cache.build && cache.points.size() == static_cast<size_t>(count) &&
                    std::memcmp(cache.points.data(), points, sizeof(Vec3) * static_cast<size_t>(count)) == 0 &&
                    allowed >= cache.build->iterationsDone();
  if (same) {
    if (!cache.build->extend(allowed - cache.build->iterationsDone())) {
      cache.build.reset();
      return nullptr;
    }
    return cache.build.get();
  }
  cache.build.reset();
  cache.points.assign(points, points + count);
  cache.build = std::make_unique<FastHullBuild>(cache.points.data(), count);
  if (!cache.build->build(maxVertices)) {
    cache.build.reset();
    return nullptr;
  }
  return cache.build.get();
}

void releaseUncachedBuild() { activeBuildCache().uncached.reset(); }

}  // namespace

void releaseHullBuildCache() {
  threadBuildCache.build.reset();
  threadBuildCache.uncached.reset();
  std::vector<Vec3>().swap(threadBuildCache.points);
}

KeptHullBuild::KeptHullBuild() : cache_(std::make_unique<HullBuildCache>()) {}

KeptHullBuild::~KeptHullBuild() = default;

KeptBuildScope::KeptBuildScope(KeptHullBuild& kept) : saved_(activeKeptBuild) { activeKeptBuild = &kept; }

KeptBuildScope::~KeptBuildScope() { activeKeptBuild = saved_; }

bool fastHullTriangleList(const Vec3* points, int count, int maxVertices, int*& outIndices,
                          int& outTriangleCount) {
  const FastHullBuild* build = fastTriangleHull(points, count, maxVertices);
  if (build == nullptr) return false;
  GrowArray<int> list;
  build->forEachLive([&](const FastTriangle& t) {
    for (int k = 0; k < 3; ++k) list.append(t.v[k]);
  });
  releaseUncachedBuild();
  outTriangleCount = list.count / 3;
  outIndices = list.takeStorage();
  return true;
}

bool fastHullPlanes(const Vec3* points, int count, int maxVertices, GrowArray<Plane>& planes,
                    float bevelAngle) {
  planes.count = 0;
  FastHullBuild build(points, count);
  if (!build.build(maxVertices)) return false;
  const float bevelCos = floatCos(bevelAngle * DEG_TO_RAD);
  const int total = build.tableSize();
  for (int i = 0; i < total; ++i) {
    const FastTriangle& t = build.triangle(i);
    if (!t.live) continue;
    planes.append(Plane(t.normal, -dot(t.normal, points[t.v[0]])));
    for (int k = 0; k < 3; ++k) {
      if (t.n[k] < i) continue;
      const Vec3 sn = build.triangle(t.n[k]).normal;
      if (dot(sn, t.normal) < bevelCos) {
        const Vec3 b = normalized(sn + t.normal);
        planes.append(Plane(b, -dot(b, points[build.farthestPoint(b)])));
      }
    }
  }
  return true;
}

}  // namespace cd
