#include "pointsearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cd {

namespace {

constexpr uint32_t LEAF_SIZE = 16;
// Smaller sets are scanned; a tree would not pay for itself.
constexpr int TREE_THRESHOLD = 48;
// Coordinates and directions up to this size keep every product and sum of a dot
// product finite in single precision.
constexpr float SEARCH_RANGE = 1e18f;
// A dot product of three terms, rounded after every operation, is within
// 3u / (1 - 3u) * sum |x_k d_k| of the exact value (u = 2^-24); 2^-22 bounds that
// with room for the double-precision bounds themselves. The absolute term covers
// products that fall into the subnormal range.
const double ROUNDING_BOUND = std::ldexp(1.0, -22) + std::ldexp(1.0, -40);
const double UNDERFLOW_BOUND = std::ldexp(1.0, -140);

bool inRange(float v) { return std::fabs(v) <= SEARCH_RANGE; }  // false for NaN
bool inRange(const Vec3& v) { return inRange(v.x) && inRange(v.y) && inRange(v.z); }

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
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  nodes_.reserve(2 * (n / LEAF_SIZE + 1));
  nodes_.push_back(Node());
  buildNode(0, order, 0, static_cast<uint32_t>(n));

  x_.resize(n);
  y_.resize(n);
  z_.resize(n);
  id_.resize(n);
  open_.assign(n, 1);
  place_.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const Vec3& p = points[order[k]];
    x_[k] = p.x;
    y_[k] = p.y;
    z_[k] = p.z;
    id_[k] = static_cast<int32_t>(order[k]);
    place_[order[k]] = static_cast<uint32_t>(k);
  }
}

void ExtremeSearch::buildNode(uint32_t node, std::vector<uint32_t>& order, uint32_t begin, uint32_t end) {
  Node box;
  const Vec3& first = points_[order[begin]];
  for (int a = 0; a < 3; ++a) box.lo[a] = box.hi[a] = first.data()[a];
  for (uint32_t k = begin + 1; k < end; ++k) {
    const float* p = points_[order[k]].data();
    for (int a = 0; a < 3; ++a) {
      box.lo[a] = std::min(box.lo[a], p[a]);
      box.hi[a] = std::max(box.hi[a], p[a]);
    }
  }
  for (int a = 0; a < 3; ++a) box.magnitude[a] = std::max(std::fabs(box.lo[a]), std::fabs(box.hi[a]));
  box.begin = begin;
  box.end = end;
  box.left = 0;
  if (end - begin > LEAF_SIZE) {
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (box.hi[a] - box.lo[a] > box.hi[axis] - box.lo[axis]) axis = a;
    const uint32_t mid = begin + (end - begin) / 2;
    const Vec3* pts = points_;
    std::nth_element(order.begin() + begin, order.begin() + mid, order.begin() + end,
                     [pts, axis](uint32_t a, uint32_t b) { return pts[a].data()[axis] < pts[b].data()[axis]; });
    box.left = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(Node());
    nodes_.push_back(Node());
    nodes_[node] = box;
    buildNode(box.left, order, begin, mid);
    buildNode(box.left + 1, order, mid, end);
    return;
  }
  nodes_[node] = box;
}

template <bool LARGEST>
int ExtremeSearch::scan(const Vec3& d, bool onlyOpen) const {
  int m = -1;
  float best = 0.0f;
  for (int i = 0; i < count_; ++i) {
    if (onlyOpen && openByIndex_[static_cast<size_t>(i)] == 0) continue;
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
  if (nodes_.empty() || !inRange(d)) return scan<LARGEST>(d, onlyOpen);

  const double dd[3] = {d.x, d.y, d.z};
  const double ad[3] = {std::fabs(dd[0]), std::fabs(dd[1]), std::fabs(dd[2])};
  // The best value any point of the box can reach after rounding.
  auto reach = [&](const Node& n) {
    double r = 0.0, slack = 0.0;
    for (int a = 0; a < 3; ++a) {
      const bool high = LARGEST ? dd[a] >= 0.0 : dd[a] < 0.0;
      r += dd[a] * static_cast<double>(high ? n.hi[a] : n.lo[a]);
      slack += ad[a] * static_cast<double>(n.magnitude[a]);
    }
    slack = slack * ROUNDING_BOUND + UNDERFLOW_BOUND;
    return LARGEST ? r + slack : r - slack;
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
  stack[top++] = {0, reach(nodes_[0])};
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
    const double r0 = reach(nodes_[n.left]);
    const double r1 = reach(nodes_[n.left + 1]);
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

int ExtremeSearch::nearest(const Vec3& d, int hint) const { return treeSearch<false>(d, false, hint); }

void ExtremeSearch::close(int i) {
  openByIndex_[static_cast<size_t>(i)] = 0;
  if (!place_.empty()) open_[place_[static_cast<size_t>(i)]] = 0;
}

}  // namespace cd
