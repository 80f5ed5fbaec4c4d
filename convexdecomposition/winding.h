#pragma once
// The generalized winding number of a triangle mesh (Jacobson et al. 2013): the signed
// solid angle that the triangles subtend at a point, over 4 pi. It is 1 inside a
// closed outward-wound mesh and 0 outside, about 2 inside two overlapping closed parts,
// and changes smoothly across holes, so "inside" (at least one half) is what a user
// would say for closed meshes, meshes with holes, overlapping parts and soups.
//
// The fast evaluation (Barill et al. 2018): every node of the triangle tree keeps the
// expansion of its triangles to second order (the dipole sum and its first moment
// about the node's centre, triangles taken at their centroids), which stands for them
// at points far from the node; near nodes are summed exactly. Double precision throughout; the sum
// order is fixed by the tree, so every thread and machine gets the same bits.

#include <vector>

#include "triangletree.h"

namespace cd {

class WindingNumber {
 public:
  // How far from a node, in its radii, the expansion replaces the exact sum.
  static constexpr double FAR_RATIO = 2.0;

  // Keeps a reference to tree, which must outlive this object and stay unchanged.
  void build(const TriangleTree& tree);

  // The winding number at p.
  double at(const double p[3]) const;

  // At least one half, less rounding: inside the solid. The plane of a flat opening
  // sees exactly one half, and counts as inside.
  bool inside(const double p[3]) const { return at(p) >= 0.5 - 1e-9; }

 private:
  struct Expansion {
    double centre[3];
    double normal[3];  // area-weighted normal sum, half the cross products
    double moment[9];      // [3 j + i]: sum of (centroid - centre)_j times normal_i
    double radiusSquared;  // of the ball about centre that holds every corner
    double area;
  };

  const TriangleTree* tree_ = nullptr;
  std::vector<Expansion> expansions_;
};

// The signed solid angle of the triangle a, b, c seen from p (Van Oosterom and
// Strackee): positive when its right-hand normal points away from p, as it does for
// the outward-wound faces of a closed mesh seen from inside.
double triangleSolidAngle(const double p[3], const double a[3], const double b[3], const double c[3]);

}  // namespace cd
