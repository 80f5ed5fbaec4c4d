#include "pointclean.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "workers.h"

namespace cd {

namespace {

// The eight corners of the box centre +- half, in the builder's fixed corner order.
void writeBox(const Vec3& centre, const Vec3& half, Vec3* output) {
  const float x1 = centre.x - half.x, x2 = centre.x + half.x;
  const float y1 = centre.y - half.y, y2 = centre.y + half.y;
  const float z1 = centre.z - half.z, z2 = centre.z + half.z;
  output[0] = Vec3(x1, y1, z1);
  output[1] = Vec3(x2, y1, z1);
  output[2] = Vec3(x2, y2, z1);
  output[3] = Vec3(x1, y2, z1);
  output[4] = Vec3(x1, y1, z2);
  output[5] = Vec3(x2, y1, z2);
  output[6] = Vec3(x2, y2, z2);
  output[7] = Vec3(x1, y2, z2);
}

constexpr float FLAT_EXTENT = 1e-6f;

// Half-sizes of the box that replaces a degenerate cloud of extent d: flat axes get a
// twentieth of the smallest usable extent, the others their full extent.
Vec3 degenerateBoxHalfSize(const Vec3& d, bool usableIncludesLimit) {
  float len = 0.0f;
  bool found = false;
  for (int a = 0; a < 3; ++a) {
    const float ext = d.data()[a];
    const bool usable = usableIncludesLimit ? ext >= FLAT_EXTENT : ext > FLAT_EXTENT;
    if (usable && (!found || ext < len)) {
      len = ext;
      found = true;
    }
  }
  if (!found) return Vec3(0.01f, 0.01f, 0.01f);
  Vec3 half;
  for (int a = 0; a < 3; ++a) {
    const float ext = d.data()[a];
    half.data()[a] = ext < FLAT_EXTENT ? len * 0.05f : ext;
  }
  return half;
}

bool isFlat(const Vec3& d) { return d.x < FLAT_EXTENT || d.y < FLAT_EXTENT || d.z < FLAT_EXTENT; }

// The merge of near-duplicates in cleanPoints with the kept points in a hash grid, so
// that each point is compared only with the kept points near it. Cells are twice the
// tolerance wide: two points whose rounded difference is below the tolerance on an axis
// are exactly that close, so their cells differ by at most one, and every kept point
// that the full comparison would find lies in the cells searched. Among the matches
// the earliest kept point wins, and a replaced point moves to its new cell, as in the
// full comparison. Returns false, having written nothing, when the points do not suit
// a grid (a coordinate that is not finite, or too many cells for exact cell numbers);
// the caller then compares all pairs.
class KeptPointGrid {
 public:
  KeptPointGrid(const Vec3& base, double cellSize) : base_(base), cellSize_(cellSize) {}

  struct Key {
    int64_t c[3];
    bool operator==(const Key& o) const { return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2]; }
  };

  double cellCoordinate(const Vec3& p, int axis) const {
    return (static_cast<double>(p.data()[axis]) - static_cast<double>(base_.data()[axis])) / cellSize_;
  }

  Key keyOf(const Vec3& p) const {
    Key k;
    for (int a = 0; a < 3; ++a) k.c[a] = static_cast<int64_t>(std::floor(cellCoordinate(p, a)));
    return k;
  }

  // The first kept point (lowest index) that p duplicates, or -1.
  int32_t firstMatch(const Vec3& p, const Vec3* kept, float tolerance) const {
    // Cells of every point within half a cell (plus the rounding of the cell
    // numbers) of p on each axis.
    constexpr double SLACK = 0.5 + 1.0 / 1024.0;
    int64_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      const double t = cellCoordinate(p, a);
      lo[a] = static_cast<int64_t>(std::floor(t - SLACK));
      hi[a] = static_cast<int64_t>(std::floor(t + SLACK));
    }
    int32_t best = -1;
    Key k;
    for (k.c[0] = lo[0]; k.c[0] <= hi[0]; ++k.c[0])
      for (k.c[1] = lo[1]; k.c[1] <= hi[1]; ++k.c[1])
        for (k.c[2] = lo[2]; k.c[2] <= hi[2]; ++k.c[2]) {
          for (int32_t j = head(k); j >= 0; j = next_[static_cast<size_t>(j)]) {
            if (best >= 0 && j > best) continue;
            const Vec3& q = kept[j];
            if (std::fabs(q.x - p.x) < tolerance && std::fabs(q.y - p.y) < tolerance &&
                std::fabs(q.z - p.z) < tolerance)
              best = j;
          }
        }
    return best;
  }

  void add(int32_t j, const Vec3& p) {
    keys_.push_back(keyOf(p));
    next_.push_back(-1);
    link(j);
  }

  static uint64_t hashOf(const Key& k) {
    uint64_t h = static_cast<uint64_t>(k.c[0]) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(k.c[1]) * 0xC2B2AE3D27D4EB4Full + (h >> 29);
    h ^= static_cast<uint64_t>(k.c[2]) * 0x165667B19E3779F9ull + (h >> 32);
    return h ^ (h >> 31);
  }

  void move(int32_t j, const Vec3& p) {
    const Key k = keyOf(p);
    if (k == keys_[static_cast<size_t>(j)]) return;
    unlink(j);
    keys_[static_cast<size_t>(j)] = k;
    link(j);
  }

 private:
  struct Slot {
    Key key;
    int32_t head = -1;
    bool used = false;
  };

  // The slot that holds k, or the free slot where it would go.
  size_t slotOf(const Key& k) const {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(hashOf(k)) & mask;
    while (slots_[i].used && !(slots_[i].key == k)) i = (i + 1) & mask;
    return i;
  }

  int32_t head(const Key& k) const {
    if (slots_.empty()) return -1;
    const Slot& s = slots_[slotOf(k)];
    return s.used ? s.head : -1;
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot());
    for (const Slot& s : old)
      if (s.used) slots_[slotOf(s.key)] = s;
  }

  void link(int32_t j) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    Slot& s = slots_[slotOf(keys_[static_cast<size_t>(j)])];
    if (!s.used) {
      s.used = true;
      s.key = keys_[static_cast<size_t>(j)];
      s.head = -1;
      ++used_;
    }
    next_[static_cast<size_t>(j)] = s.head;
    s.head = j;
  }

  void unlink(int32_t j) {
    Slot& s = slots_[slotOf(keys_[static_cast<size_t>(j)])];
    int32_t* at = &s.head;
    while (*at != j) at = &next_[static_cast<size_t>(*at)];
    *at = next_[static_cast<size_t>(j)];
  }

  Vec3 base_;
  double cellSize_;
  std::vector<Key> keys_;
  std::vector<int32_t> next_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

constexpr size_t CLEAN_CHUNK = 4096;

// The first and one past the last point of chunk c of count points.
size_t chunkBegin(size_t c, size_t chunks, size_t count) { return c * count / chunks; }

// All normalised points with their cells in an open hash table of point lists; the
// order within a list is whatever the threads made, as only whether a list holds a
// near point is asked.
class AllPointGrid {
 public:
  AllPointGrid(const std::vector<Vec3>& points, const Vec3& base, double cellSize)
      : points_(points), grid_(base, cellSize) {
    size_t buckets = 1024;
    while (buckets < points.size()) buckets *= 2;
    mask_ = buckets - 1;
    const size_t count = points.size();
    bucketOf_.resize(count);
    std::vector<std::atomic<uint32_t>> fill(buckets + 1);
    for (auto& f : fill) f.store(0, std::memory_order_relaxed);
    const size_t chunks = (count + CLEAN_CHUNK - 1) / CLEAN_CHUNK;
    parallelFor(chunks, 1, [&](size_t cb, size_t ce) {
      for (size_t i = chunkBegin(cb, chunks, count); i < chunkBegin(ce, chunks, count); ++i) {
        bucketOf_[i] = static_cast<uint32_t>(hashOf(grid_.keyOf(points[i])) & mask_);
        fill[bucketOf_[i] + 1].fetch_add(1, std::memory_order_relaxed);
      }
    });
    first_.resize(buckets + 1);
    first_[0] = 0;
    for (size_t b = 0; b < buckets; ++b) {
      first_[b + 1] = first_[b] + fill[b + 1].load(std::memory_order_relaxed);
      fill[b].store(first_[b], std::memory_order_relaxed);
    }
    members_.resize(count);
    parallelFor(chunks, 1, [&](size_t cb, size_t ce) {
      for (size_t i = chunkBegin(cb, chunks, count); i < chunkBegin(ce, chunks, count); ++i)
        members_[fill[bucketOf_[i]].fetch_add(1, std::memory_order_relaxed)] = static_cast<uint32_t>(i);
    });
  }

  // Whether any other point is closer than tolerance to point i on every axis.
  bool hasNearPoint(uint32_t i, float tolerance) const {
    const Vec3& p = points_[i];
    constexpr double SLACK = 0.5 + 1.0 / 1024.0;
    int64_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      const double t = grid_.cellCoordinate(p, a);
      lo[a] = static_cast<int64_t>(std::floor(t - SLACK));
      hi[a] = static_cast<int64_t>(std::floor(t + SLACK));
    }
    Key k;
    for (k.c[0] = lo[0]; k.c[0] <= hi[0]; ++k.c[0])
      for (k.c[1] = lo[1]; k.c[1] <= hi[1]; ++k.c[1])
        for (k.c[2] = lo[2]; k.c[2] <= hi[2]; ++k.c[2]) {
          const size_t b = static_cast<size_t>(hashOf(k)) & mask_;
          for (uint32_t m = first_[b]; m < first_[b + 1]; ++m) {
            const uint32_t j = members_[m];
            if (j == i) continue;
            const Vec3& q = points_[j];
            if (std::fabs(q.x - p.x) < tolerance && std::fabs(q.y - p.y) < tolerance &&
                std::fabs(q.z - p.z) < tolerance)
              return true;
          }
        }
    return false;
  }

 private:
  using Key = KeptPointGrid::Key;
  static uint64_t hashOf(const Key& k) { return KeptPointGrid::hashOf(k); }

  const std::vector<Vec3>& points_;
  KeptPointGrid grid_;
  size_t mask_ = 0;
  std::vector<uint32_t> bucketOf_;
  std::vector<uint32_t> first_;
  std::vector<uint32_t> members_;
};

// mergeByGrid on the pool. A kept point is always one of the input points, and it
// only ever meets points near it, so a point with no other point near it is kept
// where it stands and is never replaced, and the slots of the other points hold only
// such points. Those others go through the one-by-one merge among themselves, and the
// kept points come out in the order of the points that opened their slots, which is
// the order of the one-by-one merge over all of them.
bool mergeByGridParallel(uint32_t count, const float* firstPoint, uint32_t stride, const Vec3& recip,
                         const Vec3& centre, float tolerance, Vec3* output, uint32_t& keptCount) {
  std::vector<Vec3> normalised(count);
  const size_t chunks = (count + CLEAN_CHUNK - 1) / CLEAN_CHUNK;
  std::vector<Vec3> lows(chunks), highs(chunks);
  std::atomic<bool> finite{true};
  parallelFor(chunks, 1, [&](size_t cb, size_t ce) {
    for (size_t c = cb; c < ce; ++c) {
      const size_t begin = chunkBegin(c, chunks, count), end = chunkBegin(c + 1, chunks, count);
      Vec3 low = componentMul(Vec3(stridedPoint(firstPoint, stride, static_cast<uint32_t>(begin))), recip);
      Vec3 high = low;
      for (size_t i = begin; i < end; ++i) {
        const Vec3 p = componentMul(Vec3(stridedPoint(firstPoint, stride, static_cast<uint32_t>(i))), recip);
        normalised[i] = p;
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
          finite.store(false, std::memory_order_relaxed);
        low = componentMin(low, p);
        high = componentMax(high, p);
      }
      lows[c] = low;
      highs[c] = high;
    }
  });
  if (!finite.load()) return false;
  if (!(tolerance > 0.0f)) {
    std::copy(normalised.begin(), normalised.end(), output);
    keptCount = count;
    return true;
  }
  // Picking the least of equal values is the same in any grouping, so the chunks'
  // bounds combine to the bounds of the one-by-one scan.
  Vec3 low = normalised[0], high = normalised[0];
  for (size_t c = 0; c < chunks; ++c) {
    low = componentMin(low, lows[c]);
    high = componentMax(high, highs[c]);
  }
  const double cellSize = 2.0 * static_cast<double>(tolerance);
  const Vec3 span = high - low;
  const double cellLimit = 1099511627776.0;  // 2^40, as in mergeByGrid
  for (int a = 0; a < 3; ++a)
    if (static_cast<double>(span.data()[a]) / cellSize > cellLimit) return false;

  std::vector<uint8_t> crowded(count);
  {
    const AllPointGrid all(normalised, low, cellSize);
    parallelFor(chunks, 1, [&](size_t cb, size_t ce) {
      for (size_t i = chunkBegin(cb, chunks, count); i < chunkBegin(ce, chunks, count); ++i)
        crowded[i] = all.hasNearPoint(static_cast<uint32_t>(i), tolerance) ? 1 : 0;
    });
  }

  // The one-by-one merge of the crowded points; opened[i] is the slot that point i
  // opened, or -1.
  std::vector<Vec3> slots;
  std::vector<int32_t> opened(count, -1);
  KeptPointGrid grid(low, cellSize);
  for (uint32_t i = 0; i < count; ++i) {
    if (!crowded[i]) continue;
    const Vec3& p = normalised[i];
    const int32_t j = grid.firstMatch(p, slots.data(), tolerance);
    if (j >= 0) {
      const Vec3 dp = p - centre;
      const Vec3 dk = slots[static_cast<size_t>(j)] - centre;
      if (dot(dp, dp) > dot(dk, dk)) {
        slots[static_cast<size_t>(j)] = p;
        grid.move(j, p);
      }
    } else {
      opened[i] = static_cast<int32_t>(slots.size());
      grid.add(static_cast<int32_t>(slots.size()), p);
      slots.push_back(p);
    }
  }

  std::vector<uint32_t> firstKept(chunks + 1, 0);
  parallelFor(chunks, 1, [&](size_t cb, size_t ce) {
    for (size_t c = cb; c < ce; ++c) {
      uint32_t n = 0;
      for (size_t i = chunkBegin(c, chunks, count); i < chunkBegin(c + 1, chunks, count); ++i)
        n += (!crowded[i] || opened[i] >= 0) ? 1 : 0;
      firstKept[c + 1] = n;
    }
  });
  for (size_t c = 0; c < chunks; ++c) firstKept[c + 1] += firstKept[c];
  parallelFor(chunks, 1, [&](size_t cb, size_t ce) {
    for (size_t c = cb; c < ce; ++c) {
      uint32_t k = firstKept[c];
      for (size_t i = chunkBegin(c, chunks, count); i < chunkBegin(c + 1, chunks, count); ++i) {
        if (!crowded[i]) {
          output[k++] = normalised[i];
        } else if (opened[i] >= 0) {
          output[k++] = slots[static_cast<size_t>(opened[i])];
        }
      }
    }
  });
  keptCount = firstKept[chunks];
  return true;
}

bool mergeByGrid(uint32_t count, const float* firstPoint, uint32_t stride, const Vec3& recip, const Vec3& centre,
                 float tolerance, Vec3* output, uint32_t& keptCount) {
  std::vector<Vec3> normalised(count);
  for (uint32_t i = 0; i < count; ++i) {
    normalised[i] = componentMul(Vec3(stridedPoint(firstPoint, stride, i)), recip);
    const Vec3& p = normalised[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  if (!(tolerance > 0.0f)) {
    // Nothing is closer than no distance: every point is kept.
    for (uint32_t i = 0; i < count; ++i) output[i] = normalised[i];
    keptCount = count;
    return true;
  }
  Vec3 low = normalised[0], high = normalised[0];
  for (const Vec3& p : normalised) {
    low = componentMin(low, p);
    high = componentMax(high, p);
  }
  const double cellSize = 2.0 * static_cast<double>(tolerance);
  const Vec3 span = high - low;
  const double cellLimit = 1099511627776.0;  // 2^40: cell numbers stay exact enough
  for (int a = 0; a < 3; ++a)
    if (static_cast<double>(span.data()[a]) / cellSize > cellLimit) return false;

  KeptPointGrid grid(low, cellSize);
  keptCount = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Vec3& p = normalised[i];
    const int32_t j = grid.firstMatch(p, output, tolerance);
    if (j >= 0) {
      const Vec3 dp = p - centre;
      const Vec3 dk = output[j] - centre;
      if (dot(dp, dp) > dot(dk, dk)) {
        output[j] = p;
        grid.move(j, p);
      }
    } else {
      output[keptCount] = p;
      grid.add(static_cast<int32_t>(keptCount), p);
      ++keptCount;
    }
  }
  return true;
}

}  // namespace

bool cleanPoints(uint32_t count, const float* firstPoint, uint32_t stride, uint32_t& keptCount,
                 Vec3* output, float tolerance, Vec3& scale) {
  if (count == 0) return false;
  keptCount = 0;
  scale = Vec3(1.0f, 1.0f, 1.0f);

  Vec3 bmin(stridedPoint(firstPoint, stride, 0));
  Vec3 bmax = bmin;
  for (uint32_t i = 0; i < count; ++i) {
    const Vec3 p(stridedPoint(firstPoint, stride, i));
    bmin = componentMin(bmin, p);
    bmax = componentMax(bmax, p);
  }
  const Vec3 d = bmax - bmin;
  Vec3 centre = bmin + d * 0.5f;

  if (isFlat(d) || count < 3) {
    writeBox(centre, degenerateBoxHalfSize(d, false), output);
    keptCount = 8;
    return true;
  }

  scale = d;
  const Vec3 recip(1.0f / d.x, 1.0f / d.y, 1.0f / d.z);
  centre = componentMul(centre, recip);

  const WorkerPool* pool = currentPool();
  const bool parallel = count >= PARALLEL_CLEAN_POINTS && pool != nullptr && pool->threadCount() >= 2;
  const bool merged =
      !useReferencePath() &&
      (parallel ? mergeByGridParallel(count, firstPoint, stride, recip, centre, tolerance, output, keptCount)
                : mergeByGrid(count, firstPoint, stride, recip, centre, tolerance, output, keptCount));
  if (!merged) {
    for (uint32_t i = 0; i < count; ++i) {
      const Vec3 p = componentMul(Vec3(stridedPoint(firstPoint, stride, i)), recip);
      uint32_t j = 0;
      for (; j < keptCount; ++j) {
        const Vec3& k = output[j];
        if (std::fabs(k.x - p.x) < tolerance && std::fabs(k.y - p.y) < tolerance &&
            std::fabs(k.z - p.z) < tolerance)
          break;
      }
      if (j < keptCount) {
        // Of two near-duplicates the one farther out keeps the hull's extent.
        const Vec3 dp = p - centre;
        const Vec3 dk = output[j] - centre;
        if (dot(dp, dp) > dot(dk, dk)) output[j] = p;
      } else {
        output[keptCount++] = p;
      }
    }
  }

  Vec3 kmin = output[0];
  Vec3 kmax = output[0];
  for (uint32_t i = 0; i < keptCount; ++i) {
    kmin = componentMin(kmin, output[i]);
    kmax = componentMax(kmax, output[i]);
  }
  const Vec3 kd = kmax - kmin;
  if (isFlat(kd) || keptCount < 3) {
    const Vec3 kcentre = kmin + kd * 0.5f;
    writeBox(kcentre, degenerateBoxHalfSize(kd, true), output);
    keptCount = 8;
  }
  return true;
}

}  // namespace cd
