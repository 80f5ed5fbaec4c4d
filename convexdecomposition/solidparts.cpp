/*
 * Merges the mesh pieces on each side of a cut that border the same connected body of inside
 * cells. For each side, the cells around its pieces are marked open if they lie in the solid and
 * in the side's region, and floods then spread through them from the pieces' vertices. A piece
 * that meets cells already flooded by another is united with it in a union-find forest. The
 * resulting groups rebuild the part list, front side first, so that frontParts still divides it.
 */
#include "solidparts.h"

#include <algorithm>
#include <numeric>

#include "unionfind.h"

namespace cd {

namespace {

// The groups of parts[first, last): for each part, the first part of its group.
void groupSide(const SolidGrid& grid, const std::vector<HalfSpace>& region, const std::vector<MeshPiece>& parts,
               size_t first, size_t last, std::vector<uint32_t>& groupOf) {
  // Part numbers in here are relative to first. The caller searches for a group's members only
  // after its root, so each root must be the lowest number in its group.
  const size_t count = last - first;
  std::vector<uint32_t> parent(count);
  std::iota(parent.begin(), parent.end(), 0u);
  // The cells around the side's vertices, one cell more on every side.
  int64_t low[3] = {INT64_MAX, INT64_MAX, INT64_MAX};
  int64_t high[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
  for (size_t k = first; k < last; ++k) {
    const std::vector<float>& v = parts[k].vertices;
    for (size_t i = 0; i < v.size(); i += 3) {
      for (int a = 0; a < 3; ++a) {
        // The extra cell on each side is needed because the centres surrounding a vertex may
        // belong to the cells next to its own.
        const int64_t c = grid.cellAt(a, v[i + a]);
        low[a] = std::min(low[a], c - 1);
        high[a] = std::max(high[a], c + 1);
      }
    }
  }
  for (int a = 0; a < 3; ++a) {
    low[a] = std::max<int64_t>(low[a], 0);
    high[a] = std::min<int64_t>(high[a], int64_t(grid.cells(a)) - 1);
  }
  // A lone part has nothing to join, and parts without vertices or wholly off the grid leave an
  // empty range. Each part then stays its own group.
  if (count >= 2 && low[0] <= high[0] && low[1] <= high[1] && low[2] <= high[2]) {
    const size_t span[3] = {size_t(high[0] - low[0] + 1), size_t(high[1] - low[1] + 1), size_t(high[2] - low[2] + 1)};
    // -2: not the solid's or not in the region; -1: not reached yet; else the part
    // whose flood reached it.
    std::vector<int32_t> label(span[0] * span[1] * span[2]);
    for (size_t z = 0; z < span[2]; ++z) {
      for (size_t y = 0; y < span[1]; ++y) {
        for (size_t x = 0; x < span[0]; ++x) {
          const int64_t cell[3] = {low[0] + int64_t(x), low[1] + int64_t(y), low[2] + int64_t(z)};
          bool open = grid.inside(uint32_t(cell[0]), uint32_t(cell[1]), uint32_t(cell[2]));
          if (open) {
            const double p[3] = {grid.centre(0, cell[0]), grid.centre(1, cell[1]), grid.centre(2, cell[2])};
            for (const HalfSpace& h : region) {
              // Without this test a flood could cross a cutting plane and join pieces through
              // material that belongs to another piece.
              if (!h.holds(p)) {
                open = false;
                break;
              }
            }
          }
          label[(z * span[1] + y) * span[0] + x] = open ? -1 : -2;
        }
      }
    }
    std::vector<size_t> queue;
    for (size_t k = 0; k < count; ++k) {
      const std::vector<float>& v = parts[first + k].vertices;
      for (size_t i = 0; i < v.size(); i += 3) {
        // The eight cells whose centres surround the vertex.
        int64_t base[3];
        // The difference of two centres is the cell side. Shifting back by half of it finds the
        // lower of the two centres around the vertex: with side 1 and origin 0, 3.2 becomes 2.7,
        // so cell 2, and centres 2.5 and 3.5 enclose it.
        for (int a = 0; a < 3; ++a) base[a] = grid.cellAt(a, v[i + a] - 0.5 * (grid.centre(a, 1) - grid.centre(a, 0)));
        for (int corner = 0; corner < 8; ++corner) {
          const int64_t c[3] = {base[0] + (corner & 1), base[1] + ((corner >> 1) & 1), base[2] + ((corner >> 2) & 1)};
          if (c[0] < low[0] || c[0] > high[0] || c[1] < low[1] || c[1] > high[1] || c[2] < low[2] || c[2] > high[2])
            continue;
          const size_t at = (size_t(c[2] - low[2]) * span[1] + size_t(c[1] - low[1])) * span[0] + size_t(c[0] - low[0]);
          if (label[at] == -2) continue;
          // A flood fills its whole connected body before the next vertex is tried, so any later
          // part touching that body finds the first part's number here.
          if (label[at] >= 0) {
            unite(parent, uint32_t(label[at]), uint32_t(k));
            continue;
          }
          // A flood through the face neighbours from this cell.
          label[at] = int32_t(k);
          // Taken from the back, so it works as a stack; the order does not affect which cells are
          // reached. Cells are labelled when pushed, which keeps them from being queued twice.
          queue.assign(1, at);
          while (!queue.empty()) {
            const size_t q = queue.back();
            queue.pop_back();
            const size_t x = q % span[0];
            const size_t y = (q / span[0]) % span[1];
            const size_t z = q / (span[0] * span[1]);
            const size_t steps[3] = {1, span[0], span[0] * span[1]};
            const size_t at3[3] = {x, y, z};
            for (int a = 0; a < 3; ++a) {
              // The coordinate check stops a step from wrapping into another row: in rows of 10,
              // index 10 is x = 0, and index 9 is the far end of the row before.
              if (at3[a] > 0 && label[q - steps[a]] == -1) {
                label[q - steps[a]] = int32_t(k);
                queue.push_back(q - steps[a]);
              }
              if (at3[a] + 1 < span[a] && label[q + steps[a]] == -1) {
                label[q + steps[a]] = int32_t(k);
                queue.push_back(q + steps[a]);
              }
            }
          }
        }
      }
    }
  }
  groupOf.resize(count);
  for (size_t k = 0; k < count; ++k) groupOf[k] = findRoot(parent, uint32_t(k));
}

}  // namespace

void joinThroughSolid(const SolidGrid& grid, const std::vector<HalfSpace>& region, const CutPlane& plane,
                      std::vector<MeshPiece>& parts, uint32_t& frontParts) {
  if (grid.empty()) return;
  std::vector<MeshPiece> joined;
  uint32_t joinedFront = 0;
  // Both ranges are fixed before anything is moved, and frontParts is not overwritten until both
  // sides are done.
  const size_t sides[3] = {0, frontParts, parts.size()};
  for (int side = 0; side < 2; ++side) {
    const size_t first = sides[side];
    const size_t last = sides[side + 1];
    std::vector<HalfSpace> within(region);
    HalfSpace cut;
    cut.plane = plane;
    cut.front = side == 0;
    within.push_back(cut);
    std::vector<uint32_t> groupOf;
    groupSide(grid, within, parts, first, last, groupOf);
    for (size_t k = 0; k < groupOf.size(); ++k) {
      // Only a group's root produces a part; the other members are copied into it when their root
      // comes up.
      if (groupOf[k] != k) continue;
      MeshPiece piece = std::move(parts[first + k]);
      for (size_t j = k + 1; j < groupOf.size(); ++j) {
        if (groupOf[j] != k) continue;
        const MeshPiece& member = parts[first + j];
        // Read before the member's vertices are appended: with 5 vertices already there, the
        // member's index 2 becomes 7. Vertices at equal positions are not merged.
        const uint32_t base = piece.vertexCount();
        piece.vertices.insert(piece.vertices.end(), member.vertices.begin(), member.vertices.end());
        for (const uint32_t i : member.indices) piece.indices.push_back(base + i);
      }
      joined.push_back(std::move(piece));
      if (side == 0) ++joinedFront;
    }
  }
  parts.swap(joined);
  frontParts = joinedFront;
}

}  // namespace cd
