#pragma once
// A bounding-volume tree over the triangles of a mesh, for the distance from a point to
// the nearest triangle. The triangles are copied in tree order, so the tree stands on
// its own once built; the winding number (winding.h) builds on the same nodes.
//
// Queries are in double and visit the nodes in an order fixed by the tree and the
// point alone, so a query gives the same bits on every thread and machine. The tree is
// read-only after build: any number of threads may query it at once.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cd {

class TriangleTree {
 public:
  struct Node {
    float low[3];
    float high[3];
    uint32_t first = 0;  // leaf: first triangle; inner: index of the second child
    uint32_t count = 0;  // triangles of a leaf; 0 for an inner node, whose first child follows it
  };

  // Builds over triangleCount index triplets into vertexCount packed float triplets.
  // Every index must address a vertex. Triangles of no area are kept: a point can be
  // nearest to one.
  void build(const float* vertices, uint32_t vertexCount, const uint32_t* indices, uint32_t triangleCount);

  bool empty() const { return nodes_.empty(); }
  uint32_t triangleCount() const { return static_cast<uint32_t>(corners_.size() / 9); }

  // Squared distance from p to the nearest triangle; searches only closer than
  // sqrt(limitSquared) and returns limitSquared when nothing is closer. Infinity for
  // an empty tree.
  double squaredDistance(const double p[3], double limitSquared) const;
  double distance(const double p[3]) const;
  // The squared distance from p to the nearest triangle when it exceeds
  // thresholdSquared; otherwise some value at most thresholdSquared, found as soon as
  // a triangle that close turns up.
  double squaredDistanceAbove(const double p[3], double thresholdSquared) const;
  // Whether some triangle is within sqrt(limitSquared) of p (inclusive); stops at the
  // first one found.
  bool anyWithin(const double p[3], double limitSquared) const;

  const std::vector<Node>& nodes() const { return nodes_; }
  // Nine floats per triangle (three corners) in tree order.
  const float* corners(uint32_t triangle) const { return &corners_[9 * static_cast<size_t>(triangle)]; }

 private:
  // The nearest search below limitSquared, ending early once enoughSquared is reached.
  double search(const double p[3], double limitSquared, double enoughSquared) const;

  std::vector<Node> nodes_;
  std::vector<float> corners_;
};

// Squared distance from p to the triangle a, b, c (each three doubles).
double squaredDistanceToTriangle(const double p[3], const double a[3], const double b[3], const double c[3]);

}  // namespace cd
