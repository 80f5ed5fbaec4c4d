#pragma once
// Extreme points of a fixed point set along many directions, by branch and bound over
// a tree of boxes. Every answer is the one a full scan in index order gives: the point
// whose rounded dot product x*dx + y*dy + z*dz (in that order, in single precision) is
// the largest (or smallest), the lowest index among equal values.
//
// Every node of the tree keeps its points' support in a fixed set of directions: the
// directions to the grid points of a cube's faces. A query direction lies in the cone
// of three neighbouring grid directions, so its dot product with any point of a node
// is at most the same combination of the node's three supports. A node is skipped only
// when that bound, plus a bound on the rounding error of any dot product inside it,
// cannot reach the best value found so far: a point that is not a hull corner can
// still win after rounding, and such a point is never skipped. Points or directions
// too large for that bound (beyond 1e18), or not finite, are answered by the full scan
// itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hullmath.h"

namespace cd {

class ExtremeSearch;

// The open points within reach of directions near one direction d, for rankings
// along many of those directions: each ranking is the one farthestOpenRanked gives
// (larger dot product first, the lower index among equal ones). Filled by
// ExtremeSearch::nearbyPoints.
class NearbyPoints {
 public:
  size_t size() const { return id_.size(); }
  // The first k of the points along e, a direction within the tilt of d that the
  // points were gathered for.
  void rank(const Vec3& e, size_t k, std::vector<int32_t>& out) const;

 private:
  friend class ExtremeSearch;
  // Takes the points in found_, with bounds_ of their exact dot products with any e
  // in reach, less the dot product of the centre with e - d; top is the ranking along
  // d.
  void fill(const Vec3* points, int count, const std::vector<int32_t>& top);
  double d_[3] = {0.0, 0.0, 0.0};
  double centre_[3] = {0.0, 0.0, 0.0};
  // The most by which a single-precision dot product along e exceeds its exact value.
  double rounding_ = 0.0;
  std::vector<float> x_, y_, z_;
  std::vector<int32_t> id_;
  std::vector<uint8_t> seed_;    // whether the point is one of the ranking along d
  std::vector<uint32_t> seeds_;  // those points' places
  // Points in buckets of descending bound: bucket b holds the places from
  // bucketStart_[b] to bucketStart_[b + 1], and no point after it has a bound above
  // bucketBound_[b].
  std::vector<uint32_t> bucketStart_;
  std::vector<double> bucketBound_;
  // Scratch of the gathering, kept for the next one.
  std::vector<int32_t> found_;
  std::vector<uint8_t> inTop_;  // per point, whether it is one of top; all clear between gatherings
  std::vector<double> bounds_, reach_;
  std::vector<uint32_t> bucketOf_, start_, next_;
};

class ExtremeSearch {
 public:
  ExtremeSearch() = default;
  // points must stay valid and unchanged while the search is used.
  ExtremeSearch(const Vec3* points, int count);

  int count() const { return count_; }

  // The index of the point with the largest dot product with d, among the open points
  // when onlyOpen is set (every point starts open); -1 when no point is open. hint, if
  // not -1, names a point that is likely to be the answer (an open one when onlyOpen
  // is set); it only makes the search faster.
  int farthest(const Vec3& d, bool onlyOpen, int hint = -1) const;

  // The open points that k successive farthest(d, true) calls give when each answer
  // is closed before the next call, in that order; fewer when fewer are open. The
  // set itself is left as it is.
  void farthestOpenRanked(const Vec3& d, int k, std::vector<int32_t>& out) const;

  // The open points that can stand among the first k of the ranking above along any
  // direction e within tilt of d (|e - d| <= tilt, with e - d exact in double), given
  // top: that ranking along d itself. The ranking along every such e is then the
  // ranking of these points alone. A point q is left out only when its value along d
  // plus tilt times its distance from the first point of top, with every rounding
  // bound added, cannot reach the least over top of the same bound taken the other
  // way: then all of top beat q along e. False when more than limit points qualify or
  // the tree cannot bound them.
  bool nearbyPoints(const Vec3& d, const std::vector<int32_t>& top, size_t k, double tilt, size_t limit,
                    NearbyPoints& out) const;

  // The same with the smallest dot product.
  int nearest(const Vec3& d, int hint = -1) const;

  // Point i is no longer open.
  void close(int i);

 private:
  struct Node {
    float magnitude[3];  // largest absolute coordinate of the node's points, per axis
    float lo[3];         // the box of the node's points
    float hi[3];
    uint32_t begin;
    uint32_t end;
    uint32_t left;  // children left and left + 1; 0 for a leaf
  };

  template <bool LARGEST>
  int treeSearch(const Vec3& d, bool onlyOpen, int hint) const;
  // The full scan; with onlyOpen, the closedCount points listed in closed count as
  // closed too.
  template <bool LARGEST>
  int scan(const Vec3& d, bool onlyOpen, const int32_t* closed, int closedCount) const;
  // Fills node and, for an inner node, its subtree, from order[begin, end), which it
  // reorders; its children go to childBase and childBase + 1, their descendants after
  // them.
  // A point with its index, as the build moves it about.
  struct Placed {
    float p[3];
    uint32_t id;
  };
  void buildNode(uint32_t node, uint32_t childBase, std::vector<Placed>& order, uint32_t begin, uint32_t end);
  void buildSupports();
  void leafSupports(size_t node);

  const Vec3* points_ = nullptr;
  int count_ = 0;
  std::vector<uint8_t> openByIndex_;
  // Tree order: points of one leaf stand together.
  std::vector<Node> nodes_;
  // Per node, its support in every grid direction, rounded up; not zeroed, as the
  // build writes every entry (on the threads that build the leaves).
  std::unique_ptr<float[]> supports_;
  std::vector<float> x_, y_, z_;
  std::vector<int32_t> id_;
  std::vector<uint8_t> open_;
  std::vector<uint32_t> place_;  // place in tree order of each point
};

}  // namespace cd
