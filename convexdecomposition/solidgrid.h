#pragma once
// The input solid as a grid of cubic cells, each inside or outside by the winding
// number at its centre (hullerror.h), for the precise method's volume measures: how
// much of a convex hull lies outside the solid. A hull's cells are found row by row,
// its span along a row from its face planes, and per-row prefix counts give the
// outside cells in a span, so a hull costs its rows times its faces, not its cells.
//
// Cells far from the surface are settled in blocks: a block whose centre is farther
// from every triangle than half its diagonal holds no surface, and one winding number
// at its centre stands for all of it. Every cell is decided by the same evaluations
// on every thread count and machine.

#include <cmath>
#include <cstdint>
#include <vector>

#include "hullerror.h"

namespace cd {

class SolidGrid {
 public:
  // Covers the solid's box with cells of its longest side over cellsAlongLongest, and
  // a margin of a few cells. Only counts are kept: the solid need not outlive the grid.
  void build(const SolidReference& solid, uint32_t cellsAlongLongest);

  bool empty() const { return rows_.empty(); }
  double cellSide() const { return cell_; }
  double cellVolume() const { return cell_ * cell_ * cell_; }
  // The inside cells' volume: the solid's volume as the grid sees it.
  double insideVolume() const { return double(insideCells_) * cellVolume(); }

  // The volume of the convex hull (triangleCount outward index triplets into packed
  // float triplets) outside the solid, in the solid's cubic units: its cells whose
  // centres are outside, plus what lies beyond the grid. 0 for a hull without faces.
  double outsideVolume(const float* vertices, const uint32_t* indices, uint32_t triangleCount) const;

  // A convex hull as the grid measures it: its face planes (n.x + d <= 0 inside) and box.
  struct Hull {
    std::vector<double> planes;
    double low[3] = {0, 0, 0};
    double high[3] = {0, 0, 0};
    // From outward index triplets; false for a hull without faces.
    bool set(const float* vertices, const uint32_t* indices, uint32_t triangleCount);
    // The hull's extent along x on the line at y, z; false where it misses the line.
    bool span(double y, double z, double& from, double& to) const;
  };
  // The volume of the union of the hulls outside the solid.
  double outsideVolume(const Hull* const* hulls, size_t count) const;

  // Cells along axis a, the cell holding coordinate at (may be beyond the grid), the
  // centre of cell i, and whether the cell at x, y, z (within the grid) is inside.
  uint32_t cells(int a) const { return size_[a]; }
  int64_t cellAt(int a, double at) const;
  double centre(int a, int64_t i) const { return origin_[a] + (double(i) + 0.5) * cell_; }
  bool inside(uint32_t x, uint32_t y, uint32_t z) const {
    const uint32_t* row = &rows_[(size_t(z) * size_[1] + y) * (size_t(size_[0]) + 1)];
    return row[x + 1] == row[x];
  }
  // Whether the cell that holds the point is inside; beyond the grid is outside.
  // Inline: the hull error reads it, below the grid among the modules.
  bool insideAt(const double p[3]) const {
    uint32_t cell[3];
    for (int a = 0; a < 3; ++a) {
      const double i = std::floor((p[a] - origin_[a]) / cell_);
      if (!(i >= 0.0 && i < double(size_[a]))) return false;
      cell[a] = static_cast<uint32_t>(i);
    }
    return inside(cell[0], cell[1], cell[2]);
  }

 private:
  // Outside cells before index i of row (y, z): rows_[(z * ny + y) * (nx + 1) + i].
  std::vector<uint32_t> rows_;
  uint32_t size_[3] = {0, 0, 0};
  double origin_[3] = {0, 0, 0};  // the low corner of cell 0
  double cell_ = 0.0;
  uint64_t insideCells_ = 0;
};

}  // namespace cd
