/*
 * Turns a closed solid into cells marked inside or outside and measures how much volume of convex
 * hulls lies outside it. Building classifies blocks of cells in parallel into a temporary array of
 * one byte per cell, then condenses that into running counts of outside cells along each row. A
 * query reduces each hull to face planes and a box, clips every row's centre line against them and
 * subtracts two running counts per span. Until a build has succeeded the grid is empty, and the
 * volume queries return 0.
 */
#include "solidgrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "faceplane.h"
#include "workers.h"

namespace cd {

namespace {

// Has to stay a power of two: classify halves a block 8, 4, 2, 1, and an odd side would leave
// cells unvisited.
constexpr uint32_t BLOCK = 8;   // cells per side of the blocks settled at once
constexpr uint32_t MARGIN = 2;  // cells beyond the solid's box on every side

// One instance is shared by all worker threads. It changes nothing but the bytes of the cube it is
// given, which is why disjoint blocks need no lock.
struct Classifier {
  const SolidReference& solid;
  const double* origin;
  double cell;
  const uint32_t* size;
  std::vector<uint8_t>& inside;

  void fill(const uint32_t low[3], uint32_t side, uint8_t value) const {
    for (uint32_t z = low[2]; z < low[2] + side; ++z) {
      for (uint32_t y = low[1]; y < low[1] + side; ++y) {
        const size_t row = (size_t(z) * size[1] + y) * size[0];
        std::fill(inside.begin() + row + low[0], inside.begin() + row + low[0] + side, value);
      }
    }
  }

  // The cube of side cells from low: settled by its centre when no triangle is in
  // it, else split in eight.
  void classify(const uint32_t low[3], uint32_t side) const {
    double centre[3];
    for (int a = 0; a < 3; ++a) centre[a] = origin[a] + cell * (double(low[a]) + 0.5 * double(side));
    if (side > 1) {
      // Radius of the sphere around the cube, about 6.93 cells for a side of 8. With no triangle
      // in that sphere the surface cannot cross the cube, so the answer at the centre holds for
      // every cell.
      const double half = 0.5 * std::sqrt(3.0) * cell * double(side);
      if (!solid.tree().anyWithin(centre, half * half)) {
        fill(low, side, solid.winding().inside(centre) ? 1 : 0);
        return;
      }
      const uint32_t h = side / 2;
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t child[3] = {low[0] + (k & 1) * h, low[1] + ((k >> 1) & 1) * h, low[2] + ((k >> 2) & 1) * h};
        classify(child, h);
      }
      return;
    }
    // A single cell takes the answer at its centre even when the surface passes through it, so the
    // recursion ends here without asking the tree.
    inside[(size_t(low[2]) * size[1] + low[1]) * size[0] + low[0]] = solid.winding().inside(centre) ? 1 : 0;
  }
};

}  // namespace

// Resets the grid first, so each early return leaves it empty rather than holding an earlier
// solid.
void SolidGrid::build(const SolidReference& solid, uint32_t cellsAlongLongest) {
  *this = SolidGrid();
  if (solid.tree().empty() || cellsAlongLongest == 0) return;
  const TriangleTree::Node& root = solid.tree().nodes()[0];
  double longest = 0.0;
  for (int a = 0; a < 3; ++a) longest = std::max(longest, double(root.high[a]) - double(root.low[a]));
  if (!(longest > 0.0) || !std::isfinite(longest)) return;
  cell_ = longest / double(cellsAlongLongest);
  for (int a = 0; a < 3; ++a) {
    const double extent = double(root.high[a]) - double(root.low[a]);
    // With a longest side of 10 and 10 cells along it, a cell is 1 wide: 10 + 4 = 14 cells,
    // rounded up to 16, which leaves 3 on each side. A flat axis still gets 8 cells. Whole blocks
    // are needed because classify does no bounds check.
    const uint32_t cells = static_cast<uint32_t>(std::ceil(extent / cell_)) + 2 * MARGIN;
    size_[a] = (cells + BLOCK - 1) / BLOCK * BLOCK;
    // Centred on the box, so the margin is the same on both sides.
    origin_[a] = 0.5 * (double(root.low[a]) + double(root.high[a])) - 0.5 * cell_ * double(size_[a]);
  }
  const size_t count = size_t(size_[0]) * size_[1] * size_[2];
  std::vector<uint8_t> inside(count, 0);
  const Classifier classifier{solid, origin_, cell_, size_, inside};
  const uint32_t blocks[3] = {size_[0] / BLOCK, size_[1] / BLOCK, size_[2] / BLOCK};
  // Blocks write disjoint cells, so the loop's split changes nothing.
  parallelFor(size_t(blocks[0]) * blocks[1] * blocks[2], 1, [&](size_t begin, size_t end) {
    for (size_t b = begin; b < end; ++b) {
      const uint32_t low[3] = {static_cast<uint32_t>(b % blocks[0]) * BLOCK,
                               static_cast<uint32_t>((b / blocks[0]) % blocks[1]) * BLOCK,
                               static_cast<uint32_t>(b / (size_t(blocks[0]) * blocks[1])) * BLOCK};
      classifier.classify(low, BLOCK);
    }
  });
  // Each row has one entry more than it has cells, so that a span ending at the last cell can be
  // read like any other.
  const size_t stride = size_t(size_[0]) + 1;
  rows_.assign(stride * size_[1] * size_[2], 0);
  insideCells_ = 0;
  for (size_t r = 0; r < size_t(size_[1]) * size_[2]; ++r) {
    // Cells inside, outside, outside, inside give the entries 0, 0, 1, 2, 2. The outside cells
    // from 1 to 2 are then entry 3 minus entry 1, which is 2.
    uint32_t outside = 0;
    for (uint32_t x = 0; x < size_[0]; ++x) {
      const uint8_t in = inside[r * size_[0] + x];
      insideCells_ += in;
      outside += 1u - in;
      rows_[r * stride + x + 1] = outside;
    }
  }
}

int64_t SolidGrid::cellAt(int a, double at) const {
  // Clamped while still a double, since converting a value too large for int64_t is undefined.
  const double i = std::floor((at - origin_[a]) / cell_);
  // Far beyond the grid is as good as just beyond it.
  return static_cast<int64_t>(std::max(-1.0, std::min(i, double(size_[a]))));
}

bool SolidGrid::Hull::set(const float* vertices, const uint32_t* indices, uint32_t triangleCount) {
  planes.clear();
  planes.reserve(4 * size_t(triangleCount));
  for (int a = 0; a < 3; ++a) {
    low[a] = HUGE_VAL;
    high[a] = -HUGE_VAL;
  }
  for (uint32_t t = 0; t < triangleCount; ++t) {
    double p[3][3];
    double n[3];
    const bool faces = unitFaceNormal(vertices, indices + 3 * size_t(t), p, n);
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) {
        low[a] = std::min(low[a], p[k][a]);
        high[a] = std::max(high[a], p[k][a]);
      }
    }
    if (!faces) continue;
    // Four doubles per plane, with d chosen so that the face's first corner gives 0: normal (1, 0,
    // 0) through x = 2 stores d = -2.
    planes.insert(planes.end(), {n[0], n[1], n[2], -(n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2])});
  }
  return !planes.empty();
}

// Starts from the box's extent along x and narrows it plane by plane, stopping as soon as nothing
// is left.
bool SolidGrid::Hull::span(double y, double z, double& from, double& to) const {
  if (y < low[1] || y > high[1] || z < low[2] || z > high[2]) return false;
  from = low[0];
  to = high[0];
  for (size_t f = 0; f < planes.size() && from <= to; f += 4) {
    const double c = planes[f + 1] * y + planes[f + 2] * z + planes[f + 3];
    const double nx = planes[f];
    // On this line the plane demands nx * x + c <= 0, an upper bound for positive nx and a lower
    // one for negative. Near zero the plane runs along the line, which lies wholly within or
    // beyond it by the sign of c.
    if (nx > 1e-12) {
      to = std::min(to, -c / nx);
    } else if (nx < -1e-12) {
      from = std::max(from, -c / nx);
    } else if (c > 0.0) {
      return false;
    }
  }
  return from <= to;
}

double SolidGrid::outsideVolume(const float* vertices, const uint32_t* indices, uint32_t triangleCount) const {
  Hull hull;
  if (empty() || !hull.set(vertices, indices, triangleCount)) return 0.0;
  const Hull* one = &hull;
  return outsideVolume(&one, 1);
}

double SolidGrid::outsideVolume(const Hull* const* hulls, size_t count) const {
  if (empty() || count == 0) return 0.0;
  double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (size_t h = 0; h < count; ++h) {
    if (hulls[h]->planes.empty()) continue;
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], hulls[h]->low[a]);
      high[a] = std::max(high[a], hulls[h]->high[a]);
    }
  }
  // Rows whose centres lie in the hulls' box; a row beyond the grid is all outside.
  auto firstCentre = [&](int a, double at) { return static_cast<int64_t>(std::ceil((at - origin_[a]) / cell_ - 0.5)); };
  // With origin 0 and cell side 1, the interval 0.6 to 2.5 gives cells 1 to 2, whose centres are
  // 1.5 and 2.5. An interval between two centres gives a last cell below the first, so nothing is
  // counted.
  auto lastCentre = [&](int a, double at) { return static_cast<int64_t>(std::floor((at - origin_[a]) / cell_ - 0.5)); };
  const size_t stride = size_t(size_[0]) + 1;
  std::vector<std::pair<int64_t, int64_t>> spans;
  double outside = 0.0;
  for (int64_t z = firstCentre(2, low[2]); z <= lastCentre(2, high[2]); ++z) {
    const double zc = centre(2, z);
    for (int64_t y = firstCentre(1, low[1]); y <= lastCentre(1, high[1]); ++y) {
      const double yc = centre(1, y);
      spans.clear();
      for (size_t h = 0; h < count; ++h) {
        double from = 0.0;
        double to = 0.0;
        if (!hulls[h]->span(yc, zc, from, to)) continue;
        const int64_t x0 = firstCentre(0, from);
        const int64_t x1 = lastCentre(0, to);
        if (x0 <= x1) spans.emplace_back(x0, x1);
      }
      // Sorting by first cell lets the single mark done prevent double counting: after 2 to 5, a
      // span 4 to 9 adds only 6 to 9, and a span 3 to 4 adds nothing.
      std::sort(spans.begin(), spans.end());
      const bool inGrid = z >= 0 && z < int64_t(size_[2]) && y >= 0 && y < int64_t(size_[1]);
      const uint32_t* row = inGrid ? &rows_[(size_t(z) * size_[1] + size_t(y)) * stride] : nullptr;
      int64_t done = INT64_MIN;  // cells up to here are counted
      for (const auto& sp : spans) {
        const int64_t x0 = std::max(sp.first, done + 1);
        const int64_t x1 = sp.second;
        if (x1 < x0) continue;
        done = x1;
        if (row == nullptr) {
          outside += double(x1 - x0 + 1);
          continue;
        }
        // Cells beyond either end of the row count as outside.
        const int64_t a = std::max<int64_t>(x0, 0);
        const int64_t b = std::min<int64_t>(x1, int64_t(size_[0]) - 1);
        // For a span from -2 to 3, six cells less the four in the grid leaves two beyond it. A
        // span wholly past one end has b below a, so all its cells count here and the row is not
        // read.
        outside += double(x1 - x0 + 1 - std::max<int64_t>(0, b - a + 1));
        if (a <= b) outside += double(row[b + 1] - row[a]);
      }
    }
  }
  return outside * cellVolume();
}

}  // namespace cd
