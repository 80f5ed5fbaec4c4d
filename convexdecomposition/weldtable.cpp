#include "weldtable.h"

#include <set>
#include <vector>

#include "hullmath.h"

namespace cd {

namespace {

// What the set's comparison reads: the position being looked up and the positions of
// the table the lookup runs on. One per thread, so lookups on one thread are not
// reentrant.
struct WeldLookup {
  Vec3 probe;
  const std::vector<Vec3>* current = nullptr;
};

thread_local WeldLookup weldLookup;

// Stands for the probe in comparisons.
constexpr int32_t PROBE_INDEX = -1;

constexpr double WELD_GRID_SCALE = 10000.0;

// The coordinate's cell: coordinate * 10000 truncated toward zero. A float times 10000
// is exact in double, so no rounding moves a coordinate into a neighbouring cell. NaN
// gets cell 0; products at or beyond +-2^63 saturate instead of overflowing.
int64_t gridKey(float coordinate) {
  const double scaled = static_cast<double>(coordinate) * WELD_GRID_SCALE;
  constexpr double LIMIT = 9223372036854775808.0;  // 2^63
  if (scaled != scaled) return 0;
  if (scaled >= LIMIT) return INT64_MAX;
  if (scaled <= -LIMIT) return INT64_MIN;
  return static_cast<int64_t>(scaled);
}

struct GridKey {
  int64_t kx;
  int64_t ky;
  int64_t kz;

  explicit GridKey(const Vec3& p) : kx(gridKey(p.x)), ky(gridKey(p.y)), kz(gridKey(p.z)) {}
};

const Vec3& lookupPosition(int32_t index) {
  if (index == PROBE_INDEX) return weldLookup.probe;
  return (*weldLookup.current)[static_cast<size_t>(index)];
}

// Lexicographic on the grid keys, x first; keys are recomputed at every comparison.
struct WeldOrder {
  bool operator()(int32_t a, int32_t b) const {
    const GridKey ka(lookupPosition(a));
    const GridKey kb(lookupPosition(b));
    if (ka.kx < kb.kx) return true;
    if (kb.kx < ka.kx) return false;
    if (ka.ky < kb.ky) return true;
    if (kb.ky < ka.ky) return false;
    return ka.kz < kb.kz;
  }
};

}  // namespace

// The fast path's index: the vertices by grid key in an open-addressed hash table.
// Keys are equal exactly when the ordered set's comparison calls them equal, so both
// find the same vertex.
class WeldHash {
 public:
  // The index of the vertex with key k, or -1.
  int32_t find(const GridKey& k) const {
    if (slots_.empty()) return -1;
    for (size_t i = hashOf(k) & mask(); slots_[i] >= 0; i = (i + 1) & mask()) {
      if (sameKey(keys_[static_cast<size_t>(slots_[i])], k)) return slots_[i];
    }
    return -1;
  }

  // Adds the vertex index with key k; index is the number of vertices so far.
  void add(const GridKey& k, int32_t index) {
    keys_.push_back(k);
    if (2 * keys_.size() > slots_.size()) {
      slots_.assign(slots_.empty() ? 64 : 2 * slots_.size(), -1);
      for (size_t v = 0; v < keys_.size(); ++v) place(static_cast<int32_t>(v));
    } else {
      place(index);
    }
  }

 private:
  static bool sameKey(const GridKey& a, const GridKey& b) { return a.kx == b.kx && a.ky == b.ky && a.kz == b.kz; }
  static size_t hashOf(const GridKey& k) { return static_cast<size_t>(weldCellHash(WeldCell{k.kx, k.ky, k.kz})); }
  size_t mask() const { return slots_.size() - 1; }
  void place(int32_t index) {
    size_t i = hashOf(keys_[static_cast<size_t>(index)]) & mask();
    while (slots_[i] >= 0) i = (i + 1) & mask();
    slots_[i] = index;
  }

  std::vector<GridKey> keys_;   // per vertex
  std::vector<int32_t> slots_;  // vertex indices, -1 for free
};

struct WeldTable {
  std::vector<Vec3> positions;  // first-seen order; a vertex's index is its place here
  std::set<int32_t, WeldOrder> order;
  // Chosen when the table is made, for its whole life.
  bool fast = !useReferencePath();
  WeldHash hash;
};

WeldTable* createWeldTable() { return new WeldTable(); }

uint32_t weldPoint(WeldTable* table, float x, float y, float z) {
  if (table->fast) {
    const Vec3 p(x, y, z);
    const GridKey key(p);
    const int32_t found = table->hash.find(key);
    if (found >= 0) return static_cast<uint32_t>(found);
    const int32_t index = static_cast<int32_t>(table->positions.size());
    table->positions.push_back(p);
    table->hash.add(key, index);
    return static_cast<uint32_t>(index);
  }
  weldLookup.probe = Vec3(x, y, z);
  weldLookup.current = &table->positions;

  const auto found = table->order.find(PROBE_INDEX);
  if (found != table->order.end()) return static_cast<uint32_t>(*found);

  const int32_t index = static_cast<int32_t>(table->positions.size());
  table->positions.push_back(weldLookup.probe);
  table->order.insert(index);
  return static_cast<uint32_t>(index);
}

uint32_t weldVertexCount(const WeldTable* table) { return static_cast<uint32_t>(table->positions.size()); }

const float* weldVertexArray(const WeldTable* table) {
  return reinterpret_cast<const float*>(table->positions.data());
}

void releaseWeldTable(WeldTable* table) { delete table; }

WeldCell weldCellOf(float x, float y, float z) {
  const GridKey k(Vec3(x, y, z));
  return WeldCell{k.kx, k.ky, k.kz};
}

uint64_t weldCellHash(const WeldCell& cell) {
  uint64_t h = static_cast<uint64_t>(cell.kx) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 31)) + static_cast<uint64_t>(cell.ky) * 0xC2B2AE3D27D4EB4Full;
  h = (h ^ (h >> 29)) + static_cast<uint64_t>(cell.kz) * 0x165667B19E3779F9ull;
  return h ^ (h >> 32);
}

}  // namespace cd
