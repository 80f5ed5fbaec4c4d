/*
 * Answers how far a point lies from a set of triangles by walking a binary tree of bounding boxes.
 * Building starts from one box and one box centre per input triangle; a recursive median split
 * then rearranges a list of triangle numbers while appending nodes parent first. The corners are
 * copied in that final order afterwards, so a leaf's range indexes them directly. Queries start at
 * node 0 with an explicit stack, skip boxes too far away to matter, and run the exact
 * point-triangle test only in the leaves they reach.
 */
#include "triangletree.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cd {

namespace {

// Ranges this small are not split. A larger one has at least 9 triangles and splits into at least
// 4 and 5, so only a mesh of fewer than 4 triangles gives a smaller leaf.
constexpr uint32_t LEAF_SIZE = 8;

struct Builder {
  const std::vector<float>& centroids;  // three per input triangle
  std::vector<uint32_t>& order;         // input triangles, rearranged into leaves
  std::vector<TriangleTree::Node>& nodes;
  const std::vector<float>& boxes;  // six per input triangle: low, high

  // Appends the subtree for order[begin, end). The range must not be empty, or the node would keep
  // its inverted infinite box.
  void build(uint32_t begin, uint32_t end) {
    // An index, unlike a reference, stays valid even if appending the children makes the vector
    // grow.
    const uint32_t index = static_cast<uint32_t>(nodes.size());
    nodes.emplace_back();
    float low[3], high[3], clow[3], chigh[3];
    for (int a = 0; a < 3; ++a) {
      low[a] = clow[a] = std::numeric_limits<float>::infinity();
      high[a] = chigh[a] = -std::numeric_limits<float>::infinity();
    }
    for (uint32_t i = begin; i < end; ++i) {
      const uint32_t t = order[i];
      for (int a = 0; a < 3; ++a) {
        low[a] = std::min(low[a], boxes[6 * size_t(t) + a]);
        high[a] = std::max(high[a], boxes[6 * size_t(t) + 3 + a]);
        clow[a] = std::min(clow[a], centroids[3 * size_t(t) + a]);
        chigh[a] = std::max(chigh[a], centroids[3 * size_t(t) + a]);
      }
    }
    for (int a = 0; a < 3; ++a) {
      nodes[index].low[a] = low[a];
      nodes[index].high[a] = high[a];
    }
    if (end - begin <= LEAF_SIZE) {
      // Leaf contents in input order, so that their sums do not depend on how the
      // selection below arranged them.
      std::sort(order.begin() + begin, order.begin() + end);
      nodes[index].first = begin;
      nodes[index].count = end - begin;
      return;
    }
    // The axis along which the centres spread widest. If all centres coincide it stays 0, and the
    // split still halves the range by triangle number.
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
      if (chigh[a] - clow[a] > chigh[axis] - clow[axis]) axis = a;
    }
    const uint32_t middle = begin + (end - begin) / 2;
    // A total order (ties by triangle), so the halves hold the same triangles whatever
    // the selection algorithm does with equal keys.
    std::nth_element(order.begin() + begin, order.begin() + middle, order.begin() + end,
                     [&](uint32_t x, uint32_t y) {
                       const float cx = centroids[3 * size_t(x) + axis];
                       const float cy = centroids[3 * size_t(y) + axis];
                       return cx < cy || (cx == cy && x < y);
                     });
    // The left subtree is appended next, so its root is always index + 1 and needs no field. The
    // right root's place is known only once the left subtree is complete: with 20 triangles the
    // left half fills nodes 1 to 3, so the root's first becomes 4.
    build(begin, middle);
    nodes[index].first = static_cast<uint32_t>(nodes.size());
    nodes[index].count = 0;
    build(middle, end);
  }
};

// Zero when p is inside the box. Otherwise no triangle in the box can be nearer than this, which
// is what lets the queries skip whole subtrees.
double boxSquaredDistance(const TriangleTree::Node& n, const double p[3]) {
  double sum = 0.0;
  for (int a = 0; a < 3; ++a) {
    double d = 0.0;
    if (p[a] < n.low[a]) {
      d = double(n.low[a]) - p[a];
    } else if (p[a] > n.high[a]) {
      d = p[a] - double(n.high[a]);
    }
    sum += d * d;
  }
  return sum;
}

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void sub3(const double a[3], const double b[3], double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}

}  // namespace

// The closest point by the triangle's Voronoi regions (corners, edges, face).
double squaredDistanceToTriangle(const double p[3], const double a[3], const double b[3], const double c[3]) {
  double ab[3], ac[3], ap[3];
  sub3(b, a, ab);
  sub3(c, a, ac);
  sub3(p, a, ap);
  double q[3];
  const double d1 = dot3(ab, ap);
  const double d2 = dot3(ac, ap);
  auto distanceTo = [&](const double x[3]) {
    double d[3];
    sub3(p, x, d);
    return dot3(d, d);
  };
  // d1 and d2 measure p along ab and ac from a. If neither is positive, no step into the triangle
  // gets closer than a.
  if (d1 <= 0.0 && d2 <= 0.0) return distanceTo(a);
  double bp[3];
  sub3(p, b, bp);
  const double d3 = dot3(ab, bp);
  const double d4 = dot3(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return distanceTo(b);
  // vc, vb and va are the unscaled weights of c, b and a for p's projection onto the plane. One
  // that is not positive puts the projection on or beyond the edge opposite that corner.
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
    const double v = d1 / (d1 - d3);
    for (int k = 0; k < 3; ++k) q[k] = a[k] + v * ab[k];
    return distanceTo(q);
  }
  double cp[3];
  sub3(p, c, cp);
  const double d5 = dot3(ab, cp);
  const double d6 = dot3(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return distanceTo(c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
    const double w = d2 / (d2 - d6);
    for (int k = 0; k < 3; ++k) q[k] = a[k] + w * ac[k];
    return distanceTo(q);
  }
  const double va = d3 * d6 - d5 * d4;
  // d4 - d3 measures p from b towards c, and d5 - d6 from c towards b, so both being non-negative
  // places p between the ends of bc.
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    for (int k = 0; k < 3; ++k) q[k] = b[k] + w * (c[k] - b[k]);
    return distanceTo(q);
  }
  const double sum = va + vb + vc;
  // A triangle of no area that reached here is a point or a segment: its corners and
  // edges were tried above except in exact ties, where any corner is as close.
  if (!(sum > 0.0)) return std::min(distanceTo(a), std::min(distanceTo(b), distanceTo(c)));
  // For a = (0,0,0), b = (4,0,0), c = (0,4,0) and p = (1,1,3), va = 128 and vb = vc = 64, so v = w
  // = 0.25, q = (1,1,0) and the result is 9.
  const double v = vb / sum;
  const double w = vc / sum;
  for (int k = 0; k < 3; ++k) q[k] = a[k] + ab[k] * v + ac[k] * w;
  return distanceTo(q);
}

void TriangleTree::build(const float* vertices, uint32_t vertexCount, const uint32_t* indices,
                         uint32_t triangleCount) {
  (void)vertexCount;
  // Clearing first lets a rebuild replace the old tree, and leaves an empty one when there are no
  // triangles.
  nodes_.clear();
  corners_.clear();
  if (triangleCount == 0) return;
  std::vector<float> centroids(3 * size_t(triangleCount));
  std::vector<float> boxes(6 * size_t(triangleCount));
  for (uint32_t t = 0; t < triangleCount; ++t) {
    const float* p[3];
    for (int k = 0; k < 3; ++k) p[k] = vertices + 3 * size_t(indices[3 * size_t(t) + k]);
    for (int a = 0; a < 3; ++a) {
      const float lo = std::min(p[0][a], std::min(p[1][a], p[2][a]));
      const float hi = std::max(p[0][a], std::max(p[1][a], p[2][a]));
      boxes[6 * size_t(t) + a] = lo;
      boxes[6 * size_t(t) + 3 + a] = hi;
      // The box centre stands for the triangle: cheaper than the centroid, as good.
      centroids[3 * size_t(t) + a] = lo * 0.5f + hi * 0.5f;
    }
  }
  std::vector<uint32_t> order(triangleCount);
  for (uint32_t t = 0; t < triangleCount; ++t) order[t] = t;
  // Enough for every node: split leaves hold at least 4 triangles, so there are fewer than
  // triangleCount / 2 nodes. For 20 triangles this reserves 12 and 7 are used.
  nodes_.reserve(2 * (size_t(triangleCount) / LEAF_SIZE + 1) * 2);
  Builder builder{centroids, order, nodes_, boxes};
  builder.build(0, triangleCount);
  // Must follow the tree build, which settles order. That list is then dropped, so the tree keeps
  // no way back to input triangle numbers.
  corners_.resize(9 * size_t(triangleCount));
  for (uint32_t i = 0; i < triangleCount; ++i) {
    const uint32_t t = order[i];
    for (int k = 0; k < 3; ++k) {
      const float* p = vertices + 3 * size_t(indices[3 * size_t(t) + k]);
      for (int a = 0; a < 3; ++a) corners_[9 * size_t(i) + 3 * k + a] = p[a];
    }
  }
}

double TriangleTree::squaredDistance(const double p[3], double limitSquared) const {
  // No squared distance is as low as -1, so the early stop stays out of play.
  return search(p, limitSquared, -1.0);
}

double TriangleTree::squaredDistanceAbove(const double p[3], double thresholdSquared) const {
  return search(p, std::numeric_limits<double>::infinity(), thresholdSquared);
}

double TriangleTree::search(const double p[3], double limitSquared, double enoughSquared) const {
  if (nodes_.empty()) return std::numeric_limits<double>::infinity();
  double best = limitSquared;
  // Each inner node replaces itself with two entries, a net gain of one per level, and halving a
  // 32-bit count reaches leaves in about 30 levels.
  uint32_t stack[128];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& n = nodes_[stack[--top]];
    // Tested again on leaving the stack, because best may have shrunk since the push. A box
    // exactly at best cannot improve it.
    if (!(boxSquaredDistance(n, p) < best)) continue;
    if (n.count > 0) {
      for (uint32_t i = n.first; i < n.first + n.count; ++i) {
        const float* c = corners(i);
        const double a[3] = {c[0], c[1], c[2]};
        const double b[3] = {c[3], c[4], c[5]};
        const double d[3] = {c[6], c[7], c[8]};
        const double s = squaredDistanceToTriangle(p, a, b, d);
        if (s < best) best = s;
      }
      // Checked after a whole leaf, so the value returned is the least seen so far, not
      // necessarily the least in the mesh.
      if (best <= enoughSquared) return best;
      continue;
    }
    const uint32_t left = static_cast<uint32_t>(&n - nodes_.data()) + 1;
    const uint32_t right = n.first;
    const double dl = boxSquaredDistance(nodes_[left], p);
    const double dr = boxSquaredDistance(nodes_[right], p);
    // The nearer child last, so that it is searched first.
    if (dl <= dr) {
      stack[top++] = right;
      stack[top++] = left;
    } else {
      stack[top++] = left;
      stack[top++] = right;
    }
  }
  return best;
}

bool TriangleTree::anyWithin(const double p[3], double limitSquared) const {
  if (nodes_.empty()) return false;
  uint32_t stack[128];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& n = nodes_[stack[--top]];
    // Unlike in search, a box exactly at the limit is still opened, since the limit is inclusive:
    // with a limit of 4, a triangle at squared distance 4 counts.
    if (boxSquaredDistance(n, p) > limitSquared) continue;
    if (n.count > 0) {
      for (uint32_t i = n.first; i < n.first + n.count; ++i) {
        const float* c = corners(i);
        const double a[3] = {c[0], c[1], c[2]};
        const double b[3] = {c[3], c[4], c[5]};
        const double d[3] = {c[6], c[7], c[8]};
        if (squaredDistanceToTriangle(p, a, b, d) <= limitSquared) return true;
      }
      continue;
    }
    const uint32_t left = static_cast<uint32_t>(&n - nodes_.data()) + 1;
    const uint32_t right = n.first;
    // The order cannot change the answer here; trying the nearer child first only tends to find a
    // hit sooner.
    if (boxSquaredDistance(nodes_[left], p) <= boxSquaredDistance(nodes_[right], p)) {
      stack[top++] = right;
      stack[top++] = left;
    } else {
      stack[top++] = left;
      stack[top++] = right;
    }
  }
  return false;
}

double TriangleTree::distance(const double p[3]) const {
  // An empty tree gives infinity, which the square root preserves.
  return std::sqrt(squaredDistance(p, std::numeric_limits<double>::infinity()));
}

}  // namespace cd
