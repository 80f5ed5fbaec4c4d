// Convex polytope cropping for the hull builder's skin-width path (part of cd_hull).
#include "cd_hull.h"

namespace cd {

Polytope* polytopeFromBox(const Vec3&, const Vec3&) { return nullptr; }
Polytope* cropPolytope(const Polytope&, const Plane&) { return nullptr; }
bool AssertIntact(const Polytope&) { return false; }
int deepestPlane(const Plane*, int, const Polytope&, float) { return -1; }
void releasePolytope(Polytope* convex) { delete convex; }
int buildCroppedHull(Plane*, int, const Vec3*, int, int, Vec3*&, int&, int*&, int&, float) { return 0; }

}  // namespace cd
