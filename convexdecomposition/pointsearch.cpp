#include "pointsearch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>

#include "cd_assert.h"
#include "workers.h"

namespace cd {

namespace {

constexpr uint32_t LEAF_SIZE = 16;
// Smaller sets are scanned; a tree would not pay for itself.
constexpr int TREE_THRESHOLD = 48;
// Subtrees of at least this many points are built on two threads when a pool is there.
constexpr uint32_t PARALLEL_BUILD = 8192;
// Coordinates and directions up to this size keep every product and sum of a dot
// product finite in single precision.
constexpr float SEARCH_RANGE = 1e18f;
// A dot product of three terms, rounded after every operation, is within
// 3u / (1 - 3u) * sum |x_k d_k| of the exact value (u = 2^-24); 2^-22 bounds that
// with room for the double-precision bounds themselves. The absolute term covers
// products that fall into the subnormal range.
const double ROUNDING_BOUND = std::ldexp(1.0, -22) + std::ldexp(1.0, -40);
const double UNDERFLOW_BOUND = std::ldexp(1.0, -140);

// The support directions: the grid points of the faces of the cube [-GRID, GRID]^3,
// integer vectors so that their dot products with points are nearly exact in double.
constexpr int GRID = 4;

struct GridDirections {
  std::vector<std::array<int, 3>> v;
  // The same, one array per coordinate.
  std::vector<double> x, y, z;
  // corner[face][i][j]: the direction of grid point (i, j) of the face; face 2a + s is
  // the face on axis a, positive for s = 0.
  int corner[6][GRID + 1][GRID + 1];

  GridDirections() {
    std::map<std::array<int, 3>, int> index;
    for (int a = 0; a < 3; ++a) {
      for (int s = 0; s < 2; ++s) {
        for (int i = 0; i <= GRID; ++i) {
          for (int j = 0; j <= GRID; ++j) {
            std::array<int, 3> c;
            c[static_cast<size_t>(a)] = s == 0 ? GRID : -GRID;
            c[static_cast<size_t>((a + 1) % 3)] = -GRID + 2 * i;
            c[static_cast<size_t>((a + 2) % 3)] = -GRID + 2 * j;
            auto it = index.find(c);
            if (it == index.end()) {
              it = index.emplace(c, static_cast<int>(v.size())).first;
              v.push_back(c);
            }
            corner[2 * a + s][i][j] = it->second;
          }
        }
      }
    }
    for (const std::array<int, 3>& c : v) {
      x.push_back(c[0]);
      y.push_back(c[1]);
      z.push_back(c[2]);
    }
  }
};

// The grid's directions: the points of a lattice of step 2 on the surface of a cube of
// side 2 GRID.
constexpr size_t GRID_DIRECTIONS = (GRID + 1) * (GRID + 1) * (GRID + 1) - (GRID - 1) * (GRID - 1) * (GRID - 1);

const GridDirections& gridDirections() {
  static const GridDirections directions;
  return directions;
}

// d as a combination of three grid directions with non-negative weights, plus how far
// (in the 1-norm) that combination may miss d and the double rounding of the node
// supports that it is applied to.
struct Cone {
  int direction[3];
  double weight[3];
  double miss;  // times the largest coordinate magnitude of a node
};

bool coneOf(const double d[3], Cone& cone) {
  int a = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(d[k]) > std::fabs(d[a])) a = k;
  const double m = std::fabs(d[a]);
  if (!(m > 0.0)) return false;
  const GridDirections& grid = gridDirections();
  const int face = 2 * a + (d[a] > 0.0 ? 0 : 1);
  const double x = (d[(a + 1) % 3] / m + 1.0) * (GRID / 2.0);
  const double y = (d[(a + 2) % 3] / m + 1.0) * (GRID / 2.0);
  const int i = std::min(GRID - 1, std::max(0, static_cast<int>(std::floor(x))));
  const int j = std::min(GRID - 1, std::max(0, static_cast<int>(std::floor(y))));
  const double u = x - i, w = y - j;
  double mu[3];
  if (u >= w) {
    cone.direction[0] = grid.corner[face][i][j];
    cone.direction[1] = grid.corner[face][i + 1][j];
    cone.direction[2] = grid.corner[face][i + 1][j + 1];
    mu[0] = 1.0 - u;
    mu[1] = u - w;
    mu[2] = w;
  } else {
    cone.direction[0] = grid.corner[face][i][j];
    cone.direction[1] = grid.corner[face][i + 1][j + 1];
    cone.direction[2] = grid.corner[face][i][j + 1];
    mu[0] = 1.0 - w;
    mu[1] = u;
    mu[2] = w - u;
  }
  double combined[3] = {0.0, 0.0, 0.0};
  double weightedLength = 0.0;
  for (int k = 0; k < 3; ++k) {
    cone.weight[k] = std::max(0.0, mu[k]) * m / GRID;
    const std::array<int, 3>& g = grid.v[static_cast<size_t>(cone.direction[k])];
    for (int c = 0; c < 3; ++c) combined[c] += cone.weight[k] * g[static_cast<size_t>(c)];
    weightedLength += cone.weight[k] * (std::abs(g[0]) + std::abs(g[1]) + std::abs(g[2]));
  }
  double miss = 0.0, length1 = 0.0;
  for (int c = 0; c < 3; ++c) {
    miss += std::fabs(d[c] - combined[c]);
    length1 += std::fabs(d[c]);
  }
  // The rounding of the combination above and of the supports in double.
  cone.miss = miss + std::ldexp(1.0, -40) * (weightedLength + length1);
  return true;
}

// The most that a single-precision dot product with d (ad: its absolute components)
// can reach over a node's points, from the node's supports in the grid directions and
// its largest coordinate magnitudes.
inline double nodeReach(const float* support, const float magnitude[3], const Cone& cone, const double ad[3]) {
  double r = 0.0;
  for (int c = 0; c < 3; ++c) r += cone.weight[c] * static_cast<double>(support[cone.direction[c]]);
  const double largest = std::max(magnitude[0], std::max(magnitude[1], magnitude[2]));
  double slack = 0.0;
  for (int a = 0; a < 3; ++a) slack += ad[a] * static_cast<double>(magnitude[a]);
  return r + slack * ROUNDING_BOUND + cone.miss * largest + UNDERFLOW_BOUND;
}

bool inRange(float v) { return std::fabs(v) <= SEARCH_RANGE; }  // false for NaN
bool inRange(const Vec3& v) { return inRange(v.x) && inRange(v.y) && inRange(v.z); }

// Nodes of the tree over n points, the root included: a node of more than LEAF_SIZE
// points has two children with the halves.
uint32_t subtreeSize(uint32_t n) {
  if (n <= LEAF_SIZE) return 1;
  return 1 + subtreeSize(n / 2) + subtreeSize(n - n / 2);
}

bool isListed(int32_t id, const int32_t* list, int count) {
  for (int i = 0; i < count; ++i)
    if (list[i] == id) return true;
  return false;
}

template <bool LARGEST>
bool better(float value, int32_t id, float best, int32_t bestId) {
  if (bestId < 0) return true;
  if (LARGEST ? value > best : value < best) return true;
  return value == best && id < bestId;
}

}  // namespace

ExtremeSearch::ExtremeSearch(const Vec3* points, int count)
    : points_(points), count_(count), openByIndex_(static_cast<size_t>(count > 0 ? count : 0), 1) {
  if (count < TREE_THRESHOLD) return;
  for (int i = 0; i < count; ++i)
    if (!inRange(points[i])) return;

  const size_t n = static_cast<size_t>(count);
  // The points travel with their indices, so that the splits compare and bound them
  // where they stand.
  std::vector<Placed> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = Placed{{points[i].x, points[i].y, points[i].z}, static_cast<uint32_t>(i)};
  nodes_.resize(subtreeSize(static_cast<uint32_t>(n)));
  buildNode(0, 1, order, 0, static_cast<uint32_t>(n));

  x_.resize(n);
  y_.resize(n);
  z_.resize(n);
  id_.resize(n);
  open_.assign(n, 1);
  place_.resize(n);
  parallelFor(n, n >= PARALLEL_BUILD ? PARALLEL_BUILD : n, [&](size_t first, size_t last) {
    for (size_t k = first; k < last; ++k) {
      const Placed& p = order[k];
      x_[k] = p.p[0];
      y_[k] = p.p[1];
      z_[k] = p.p[2];
      id_[k] = static_cast<int32_t>(p.id);
      place_[p.id] = static_cast<uint32_t>(k);
    }
  });
  buildSupports();
}

void ExtremeSearch::buildSupports() {
  const GridDirections& grid = gridDirections();
  const size_t directions = grid.v.size();
  supports_.reset(new float[nodes_.size() * directions]);
  // The leaves first, each on its own; then the inner nodes, whose children stand
  // after them, so that a backward pass meets the children first.
  const size_t total = nodes_.size();
  parallelFor(total, total >= PARALLEL_BUILD / 8 ? 256 : total, [&](size_t first, size_t last) {
    for (size_t n = first; n < last; ++n)
      if (nodes_[n].left == 0) leafSupports(n);
  });
  for (size_t n = total; n-- > 0;) {
    const Node& node = nodes_[n];
    if (node.left == 0) continue;
    float* support = &supports_[n * directions];
    const float* a = &supports_[node.left * directions];
    const float* b = &supports_[(node.left + 1) * directions];
    for (size_t k = 0; k < directions; ++k) support[k] = std::max(a[k], b[k]);
  }
}

void ExtremeSearch::leafSupports(size_t n) {
  const GridDirections& grid = gridDirections();
  const size_t directions = grid.v.size();
  CD_ASSERT(directions == GRID_DIRECTIONS, "directions == GRID_DIRECTIONS");
  const Node& node = nodes_[n];
  float* support = &supports_[n * directions];
  // Point by point over all the directions, a loop the compiler can widen; each dot
  // product is the exact one in double, and the largest does not depend on the order.
  double best[GRID_DIRECTIONS];
  std::fill(best, best + GRID_DIRECTIONS, -std::numeric_limits<double>::infinity());
  const double* gx = grid.x.data();
  const double* gy = grid.y.data();
  const double* gz = grid.z.data();
  for (uint32_t i = node.begin; i < node.end; ++i) {
    const double px = x_[i], py = y_[i], pz = z_[i];
    for (size_t k = 0; k < GRID_DIRECTIONS; ++k) {
      const double v = px * gx[k] + py * gy[k] + pz * gz[k];
      best[k] = best[k] < v ? v : best[k];
    }
  }
  for (size_t k = 0; k < GRID_DIRECTIONS; ++k) {
    float up = static_cast<float>(best[k]);
    if (static_cast<double>(up) < best[k]) up = std::nextafter(up, std::numeric_limits<float>::infinity());
    support[k] = up;
  }
}

void ExtremeSearch::buildNode(uint32_t node, uint32_t childBase, std::vector<Placed>& order, uint32_t begin,
                              uint32_t end) {
  Node box;
  float lo[3], hi[3];
  const float* first = order[begin].p;
  for (int a = 0; a < 3; ++a) lo[a] = hi[a] = first[a];
  for (uint32_t k = begin + 1; k < end; ++k) {
    const float* p = order[k].p;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  for (int a = 0; a < 3; ++a) {
    box.magnitude[a] = std::max(std::fabs(lo[a]), std::fabs(hi[a]));
    box.lo[a] = lo[a];
    box.hi[a] = hi[a];
  }
  box.begin = begin;
  box.end = end;
  box.left = 0;
  if (end - begin > LEAF_SIZE) {
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
    const uint32_t mid = begin + (end - begin) / 2;
    std::nth_element(order.begin() + begin, order.begin() + mid, order.begin() + end,
                     [axis](const Placed& a, const Placed& b) { return a.p[axis] < b.p[axis]; });
    // Numbered as a depth-first build that appends both children of a node when it
    // splits the node: the left child's descendants, then the right child's.
    box.left = childBase;
    nodes_[node] = box;
    const uint32_t leftBase = childBase + 2;
    const uint32_t rightBase = leftBase + subtreeSize(mid - begin) - 1;
    auto child = [&](size_t k) {
      if (k == 0) {
        buildNode(childBase, leftBase, order, begin, mid);
      } else {
        buildNode(childBase + 1, rightBase, order, mid, end);
      }
    };
    if (end - begin >= PARALLEL_BUILD) {
      // The halves own disjoint ranges of order and of the node table.
      parallelFor(2, 1, [&](size_t first, size_t last) {
        for (size_t k = first; k < last; ++k) child(k);
      });
    } else {
      child(0);
      child(1);
    }
    return;
  }
  nodes_[node] = box;
}

template <bool LARGEST>
int ExtremeSearch::scan(const Vec3& d, bool onlyOpen, const int32_t* closed, int closedCount) const {
  int m = -1;
  float best = 0.0f;
  for (int i = 0; i < count_; ++i) {
    if (onlyOpen && (openByIndex_[static_cast<size_t>(i)] == 0 || isListed(i, closed, closedCount))) continue;
    const float s = dot(points_[i], d);
    if (m == -1 || (LARGEST ? s > best : s < best)) {
      m = i;
      best = s;
    }
  }
  return m;
}

template <bool LARGEST>
int ExtremeSearch::treeSearch(const Vec3& d, bool onlyOpen, int hint) const {
  if (nodes_.empty() || !inRange(d)) return scan<LARGEST>(d, onlyOpen, nullptr, 0);

  // For the smallest dot product, the largest one along -d bounds it from below.
  const double sign = LARGEST ? 1.0 : -1.0;
  const double dd[3] = {sign * d.x, sign * d.y, sign * d.z};
  const double ad[3] = {std::fabs(dd[0]), std::fabs(dd[1]), std::fabs(dd[2])};
  Cone cone;
  if (!coneOf(dd, cone)) return scan<LARGEST>(d, onlyOpen, nullptr, 0);
  const size_t directions = gridDirections().v.size();
  // The best value (along d) that any point of the node can reach after rounding.
  auto reach = [&](uint32_t node) {
    const double r = nodeReach(&supports_[node * directions], nodes_[node].magnitude, cone, ad);
    return LARGEST ? r : -r;
  };

  float best = LARGEST ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  int32_t bestId = -1;
  if (hint >= 0 && hint < count_ && !(onlyOpen && openByIndex_[static_cast<size_t>(hint)] == 0)) {
    const uint32_t k = place_[static_cast<size_t>(hint)];
    best = x_[k] * d.x + y_[k] * d.y + z_[k] * d.z;
    bestId = hint;
  }
  auto hopeless = [&](double r) {
    if (bestId < 0) return false;
    return LARGEST ? r < static_cast<double>(best) : r > static_cast<double>(best);
  };

  struct Pending {
    uint32_t node;
    double reach;
  };
  Pending stack[128];
  int top = 0;
  stack[top++] = {0, reach(0)};
  float values[LEAF_SIZE];
  while (top > 0) {
    const Pending p = stack[--top];
    if (hopeless(p.reach)) continue;
    const Node& n = nodes_[p.node];
    if (n.left == 0) {
      const uint32_t b = n.begin, e = n.end;
      for (uint32_t k = b; k < e; ++k) values[k - b] = x_[k] * d.x + y_[k] * d.y + z_[k] * d.z;
      for (uint32_t k = b; k < e; ++k) {
        if (onlyOpen && open_[k] == 0) continue;
        if (better<LARGEST>(values[k - b], id_[k], best, bestId)) {
          best = values[k - b];
          bestId = id_[k];
        }
      }
      continue;
    }
    const double r0 = reach(n.left);
    const double r1 = reach(n.left + 1);
    const bool firstIsBetter = LARGEST ? r0 >= r1 : r0 <= r1;
    // The more promising child goes on top.
    if (firstIsBetter) {
      stack[top++] = {n.left + 1, r1};
      stack[top++] = {n.left, r0};
    } else {
      stack[top++] = {n.left, r0};
      stack[top++] = {n.left + 1, r1};
    }
  }
  return bestId;
}

int ExtremeSearch::farthest(const Vec3& d, bool onlyOpen, int hint) const {
  return treeSearch<true>(d, onlyOpen, hint);
}

void ExtremeSearch::farthestOpenRanked(const Vec3& d, int k, std::vector<int32_t>& out) const {
  out.clear();
  if (k <= 0) return;
  Cone cone;
  const double dd[3] = {d.x, d.y, d.z};
  if (nodes_.empty() || !inRange(d) || !coneOf(dd, cone)) {
    // Successive scans, each answer closed for the next, as the definition reads.
    for (int r = 0; r < k; ++r) {
      const int m = scan<true>(d, true, out.data(), static_cast<int>(out.size()));
      if (m < 0) return;
      out.push_back(m);
    }
    return;
  }
  const double ad[3] = {std::fabs(dd[0]), std::fabs(dd[1]), std::fabs(dd[2])};
  const size_t directions = gridDirections().v.size();
  auto reach = [&](uint32_t node) { return nodeReach(&supports_[node * directions], nodes_[node].magnitude, cone, ad); };
  // The best k so far, best first: larger value, then lower index. With finite values
  // this order is total, so the list is what the successive searches find.
  struct Ranked {
    float value;
    int32_t id;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(static_cast<size_t>(k) + 1);
  const size_t limit = static_cast<size_t>(k);
  auto outranks = [](const Ranked& a, const Ranked& b) { return a.value > b.value || (a.value == b.value && a.id < b.id); };
  struct Pending {
    uint32_t node;
    double reach;
  };
  Pending stack[128];
  int top = 0;
  stack[top++] = {0, reach(0)};
  while (top > 0) {
    const Pending p = stack[--top];
    if (ranked.size() == limit && p.reach < static_cast<double>(ranked.back().value)) continue;
    const Node& n = nodes_[p.node];
    if (n.left == 0) {
      float values[LEAF_SIZE];
      for (uint32_t i = n.begin; i < n.end; ++i) values[i - n.begin] = x_[i] * d.x + y_[i] * d.y + z_[i] * d.z;
      for (uint32_t i = n.begin; i < n.end; ++i) {
        if (open_[i] == 0) continue;
        const Ranked r{values[i - n.begin], id_[i]};
        if (ranked.size() == limit && !outranks(r, ranked.back())) continue;
        ranked.insert(std::upper_bound(ranked.begin(), ranked.end(), r, outranks), r);
        if (ranked.size() > limit) ranked.pop_back();
      }
      continue;
    }
    const double r0 = reach(n.left);
    const double r1 = reach(n.left + 1);
    if (r0 >= r1) {
      stack[top++] = {n.left + 1, r1};
      stack[top++] = {n.left, r0};
    } else {
      stack[top++] = {n.left, r0};
      stack[top++] = {n.left + 1, r1};
    }
  }
  for (const Ranked& r : ranked) out.push_back(r.id);
}

bool ExtremeSearch::nearbyPoints(const Vec3& d, const std::vector<int32_t>& top, size_t k, double tilt,
                                 size_t limit, NearbyPoints& out) const {
  out.x_.clear();
  out.y_.clear();
  out.z_.clear();
  out.id_.clear();
  out.seed_.clear();
  out.seeds_.clear();
  out.bucketStart_.assign(1, 0);
  out.bucketBound_.clear();
  // No point is open: every ranking is empty.
  if (top.empty()) return true;
  Cone cone;
  const double dd[3] = {d.x, d.y, d.z};
  if (nodes_.empty() || !inRange(d) || !(tilt >= 0.0 && tilt <= 1e6) || !coneOf(dd, cone)) return false;
  const double ad[3] = {std::fabs(dd[0]), std::fabs(dd[1]), std::fabs(dd[2])};
  const Vec3& first = points_[top[0]];
  const double m[3] = {first.x, first.y, first.z};
  // The exact dot product along d and the distance from the first point, in double.
  auto along = [&](float x, float y, float z) { return dd[0] * x + dd[1] * y + dd[2] * z; };
  auto distance = [&](float x, float y, float z) {
    const double a = x - m[0], b = y - m[1], c = z - m[2];
    return std::sqrt(a * a + b * b + c * c);
  };
  for (int a = 0; a < 3; ++a) {
    out.d_[a] = dd[a];
    out.centre_[a] = m[a];
  }
  // With fewer open points than k, top holds them all, and every ranking reads them
  // all.
  if (top.size() < k) {
    out.found_.assign(top.begin(), top.end());
    out.bounds_.assign(top.size(), std::numeric_limits<double>::infinity());
    out.fill(points_, count_, top);
    return true;
  }

  // A single-precision dot product along a direction within tilt of d is within
  // rounding of the exact one; twice that leaves room for the double arithmetic.
  const Node& root = nodes_[0];
  double scale = 0.0;
  for (int a = 0; a < 3; ++a) scale += static_cast<double>(root.magnitude[a]) * (ad[a] + tilt);
  const double rounding = 2.0 * ROUNDING_BOUND * scale + 2.0 * UNDERFLOW_BOUND;
  out.rounding_ = rounding;
  double least = std::numeric_limits<double>::infinity();
  for (int32_t t : top) {
    const Vec3& p = points_[t];
    least = std::min(least, along(p.x, p.y, p.z) - tilt * distance(p.x, p.y, p.z));
  }
  // One dot product rounded up (q's), one rounded down (the point of top's).
  const double threshold = least - 2.0 * rounding;
  if (!std::isfinite(threshold)) return false;
  const size_t directions = gridDirections().v.size();
  // Plus the tilt times the farthest the node's box reaches from the first point.
  auto reach = [&](uint32_t node) {
    const Node& n = nodes_[node];
    double far = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double e = std::max(std::fabs(n.lo[a] - m[a]), std::fabs(n.hi[a] - m[a]));
      far += e * e;
    }
    return nodeReach(&supports_[node * directions], n.magnitude, cone, ad) + tilt * std::sqrt(far);
  };
  // The open points whose value along d plus tilt times their distance from the first
  // point can reach the threshold, in tree order, with that bound; false when more
  // than limit do. The test compares squares, and the threshold's room for the double
  // arithmetic covers the difference from the square root.
  std::vector<int32_t>& found = out.found_;
  std::vector<double>& bounds = out.bounds_;
  found.clear();
  bounds.clear();
  const double tilt2 = tilt * tilt;
  uint32_t stack[128];
  int depth = 0;
  stack[depth++] = 0;
  while (depth > 0) {
    const uint32_t node = stack[--depth];
    const Node& n = nodes_[node];
    if (reach(node) < threshold) continue;
    if (n.left != 0) {
      stack[depth++] = n.left + 1;
      stack[depth++] = n.left;
      continue;
    }
    for (uint32_t i = n.begin; i < n.end; ++i) {
      if (open_[i] == 0) continue;
      const double value = along(x_[i], y_[i], z_[i]);
      const double gap = threshold - value;
      const double a = x_[i] - m[0], b = y_[i] - m[1], c = z_[i] - m[2];
      const double square = a * a + b * b + c * c;
      if (gap > 0.0 && tilt2 * square < gap * gap) continue;
      if (found.size() == limit) return false;
      found.push_back(id_[i]);
      bounds.push_back(value + tilt * std::sqrt(square));
    }
  }
  out.fill(points_, count_, top);
  return true;
}

void NearbyPoints::fill(const Vec3* points, int count, const std::vector<int32_t>& top) {
  const std::vector<int32_t>& found = found_;
  const std::vector<double>& bounds = bounds_;
  const size_t n = found.size();
  // Buckets of equal widths of bound, highest first, a few dozen points each; a
  // bucket's own highest bound then stands for all the buckets after it.
  double high = -std::numeric_limits<double>::infinity();
  double low = std::numeric_limits<double>::infinity();
  for (double b : bounds) {
    high = std::max(high, b);
    low = std::min(low, b);
  }
  const size_t buckets = std::max<size_t>(1, std::min<size_t>(64, n / 24));
  const double width = (high - low) / static_cast<double>(buckets);
  std::vector<uint32_t>& bucketOf = bucketOf_;
  bucketOf.assign(n, 0);
  if (std::isfinite(width) && width > 0.0)
    for (size_t i = 0; i < n; ++i)
      bucketOf[i] = static_cast<uint32_t>(std::min<double>(static_cast<double>(buckets - 1), (high - bounds[i]) / width));
  std::vector<uint32_t>& start = start_;
  start.assign(buckets + 1, 0);
  for (uint32_t b : bucketOf) ++start[b + 1];
  for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  x_.resize(n);
  y_.resize(n);
  z_.resize(n);
  id_.resize(n);
  seed_.assign(n, 0);
  std::vector<uint32_t>& next = next_;
  next.assign(start.begin(), start.end() - 1);
  std::vector<double>& reach = reach_;
  reach.assign(buckets, -std::numeric_limits<double>::infinity());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t b = bucketOf[i];
    const uint32_t at = next[b]++;
    const Vec3& p = points[found[i]];
    x_[at] = p.x;
    y_[at] = p.y;
    z_[at] = p.z;
    id_[at] = found[i];
    reach[b] = std::max(reach[b], bounds[i]);
  }
  bucketStart_.clear();
  bucketBound_.clear();
  for (size_t b = 0; b < buckets; ++b) {
    if (start[b] == start[b + 1]) continue;
    bucketStart_.push_back(start[b]);
    bucketBound_.push_back(reach[b]);
  }
  bucketStart_.push_back(static_cast<uint32_t>(n));
  seeds_.clear();
  if (inTop_.size() != static_cast<size_t>(count)) inTop_.assign(static_cast<size_t>(count), 0);
  for (int32_t t : top) inTop_[static_cast<size_t>(t)] = 1;
  for (size_t i = 0; i < n; ++i) {
    if (inTop_[static_cast<size_t>(id_[i])] == 0) continue;
    seed_[i] = 1;
    seeds_.push_back(static_cast<uint32_t>(i));
  }
  for (int32_t t : top) inTop_[static_cast<size_t>(t)] = 0;
}

void NearbyPoints::rank(const Vec3& e, size_t k, std::vector<int32_t>& out) const {
  out.clear();
  const size_t n = id_.size();
  if (k == 0 || n == 0) return;
  struct Ranked {
    float value;
    int32_t id;
  };
  auto outranks = [](const Ranked& a, const Ranked& b) { return a.value > b.value || (a.value == b.value && a.id < b.id); };
  const size_t limit = std::min(k, n);
  // The best so far, best first; on the stack for the depths the hull build asks for.
  Ranked local[64];
  std::vector<Ranked> heap;
  Ranked* best = local;
  if (limit > 64) {
    heap.resize(limit);
    best = heap.data();
  }
  size_t size = 0;
  auto insert = [&](const Ranked& r) {
    // Walked in from the end while it moves the points it outranks: one branch that
    // ends unpredictably per point, where a binary search has one at every step.
    size_t at = size;
    for (; at > 0 && outranks(r, best[at - 1]); --at) best[at] = best[at - 1];
    best[at] = r;
    ++size;
  };
  auto offer = [&](const Ranked& r) {
    if (size == limit) {
      if (!outranks(r, best[size - 1])) return;
      --size;
    }
    insert(r);
  };
  // q.e = q.d + c.(e - d) + (q - c).(e - d), and a bucket's bound is the most of
  // q.d + tilt |q - c| over its points.
  const double shift = centre_[0] * (static_cast<double>(e.x) - d_[0]) +
                       centre_[1] * (static_cast<double>(e.y) - d_[1]) +
                       centre_[2] * (static_cast<double>(e.z) - d_[2]) + rounding_;
  const float* x = x_.data();
  const float* y = y_.data();
  const float* z = z_.data();
  const int32_t* id = id_.data();
  // The points that lead along d nearly lead along e too: they set the bar at once.
  const bool seeded = seeds_.size() >= limit;
  if (seeded)
    for (uint32_t i : seeds_) offer(Ranked{x[i] * e.x + y[i] * e.y + z[i] * e.z, id[i]});
  const uint8_t* seed = seed_.data();
  static thread_local std::vector<float> values;
  values.resize(n);
  float* v = values.data();
  // Below the last of a full list nothing can enter it.
  float bar = size == limit ? best[size - 1].value : -std::numeric_limits<float>::infinity();
  for (size_t b = 0; b + 1 < bucketStart_.size(); ++b) {
    if (size == limit && bucketBound_[b] + shift < static_cast<double>(bar)) break;
    const size_t from = bucketStart_[b], to = bucketStart_[b + 1];
    // The values as dot() rounds them, in a loop the compiler can widen.
    for (size_t i = from; i < to; ++i) v[i] = x[i] * e.x + y[i] * e.y + z[i] * e.z;
    for (size_t i = from; i < to; ++i) {
      if (v[i] < bar) continue;
      if (seeded && seed[i]) continue;
      offer(Ranked{v[i], id[i]});
      if (size == limit) bar = best[size - 1].value;
    }
  }
  for (size_t i = 0; i < size; ++i) out.push_back(best[i].id);
}

int ExtremeSearch::nearest(const Vec3& d, int hint) const { return treeSearch<false>(d, false, hint); }

void ExtremeSearch::close(int i) {
  openByIndex_[static_cast<size_t>(i)] = 0;
  if (!place_.empty()) open_[place_[static_cast<size_t>(i)]] = 0;
}

}  // namespace cd
