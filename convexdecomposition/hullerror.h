#pragma once
// The error of a hull against the solid it stands in for: how far the hull's surface
// reaches outside the solid, as a fraction of the solid's bounding-box diagonal, 0
// where the surface is inside. Inside is the winding number (winding.h), so it holds
// for closed meshes, meshes with holes, overlapping parts and soups; the distance is
// to the nearest triangle of the solid (triangletree.h). The hull surface is measured
// at deterministic sample points (surfacesample.h), so the error is the largest
// distance found there; the true largest may lie up to half a sample spacing beyond.

#include <cstdint>
#include <vector>

#include "triangletree.h"
#include "winding.h"

namespace cd {

class SolidGrid;

// The input solid with what the measure needs of it. Read-only after build.
class SolidReference {
 public:
  // Builds over the mesh's triangles; the diagonal is that of the box of the vertices
  // that the triangles use. Every index must address a vertex.
  void build(const float* vertices, uint32_t vertexCount, const uint32_t* indices, uint32_t triangleCount);

  double diagonal() const { return diagonal_; }
  const TriangleTree& tree() const { return tree_; }
  const WindingNumber& winding() const { return winding_; }

  // 0 inside the solid, else the distance to its surface, in its own units.
  double outsideDistance(const double p[3]) const;

  // Whether every edge is met as often in one direction as in the other: then the
  // winding number is a whole number off the surface, the same all along any path
  // that meets no triangle.
  bool closed() const { return closed_; }
  // For a closed solid, a grid of it (null: none; it must outlive its use here): a
  // point farther from the surface than half a cell's diagonal is inside as the
  // centre of its cell is, which the measure then reads instead of a winding number.
  void useInsideGrid(const SolidGrid* grid);
  const SolidGrid* insideGrid() const { return grid_; }

  SolidReference() = default;
  SolidReference(const SolidReference&) = delete;
  SolidReference& operator=(const SolidReference&) = delete;

 private:
  TriangleTree tree_;
  WindingNumber winding_;
  double diagonal_ = 0.0;
  bool closed_ = false;
  const SolidGrid* grid_ = nullptr;
};

// How densely a hull's surface is sampled: one point per spacing squared of area
// (spacing as a fraction of the diagonal), between fewest and most points.
struct ErrorSampling {
  double spacing = 0.005;
  uint32_t fewest = 128;
  uint32_t most = 2048;
};

uint32_t hullSampleCount(double hullArea, double diagonal, const ErrorSampling& sampling);

// The error of the hull (triangleCount index triplets into packed float triplets) as
// a fraction of the solid's diagonal. Values at or below floor (a fraction too) are
// not told apart: such a result only says that the error is at most floor (the search
// skips their inside tests). Infinite for a hull without area or an empty solid.
double hullError(const SolidReference& solid, const float* vertices, const uint32_t* indices,
                 uint32_t triangleCount, const ErrorSampling& sampling, double floor);

}  // namespace cd
