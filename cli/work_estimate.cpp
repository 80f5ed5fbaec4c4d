#include "work_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "line_blocks.h"
#include "workers.h"

#include "decompose.h"

namespace tolvex {
namespace {

constexpr double GROWTH = 1.4;
constexpr double MOST_FRAGMENTATION = 4.0;

// Triangles a thread takes at least: below this the threads cost more than they save.
constexpr size_t PARALLEL_ESTIMATE_TRIANGLES = 8192;

double pieceWork(double triangles) { return std::pow(triangles, GROWTH); }

}  // namespace

double surfaceWork(double triangleCount, uint32_t maxDepth) {
  double work = 0.0;
  for (uint32_t k = 0; k <= maxDepth; ++k) {
    const double pieces = std::ldexp(1.0, int(k));
    work += pieces * pieceWork(triangleCount / pieces);
  }
  return work;
}

double workLimit(uint32_t maxDepth) { return 1.5 * surfaceWork(MAX_INPUT_TRIANGLES, maxDepth); }

double estimatedWork(const Mesh& mesh, uint32_t maxDepth, unsigned threads) {
  const size_t vertexCount = mesh.vertices.size() / 3;
  const size_t triangleCount = mesh.indices.size() / 3;
  if (vertexCount == 0 || triangleCount == 0) return 0.0;
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    const double v = double(mesh.vertices[i]);
    lo[i % 3] = std::min(lo[i % 3], v);
    hi[i % 3] = std::max(hi[i % 3], v);
  }
  double extent[3];
  for (int a = 0; a < 3; ++a) extent[a] = hi[a] - lo[a];
  if (!(extent[0] > 0.0 || extent[1] > 0.0 || extent[2] > 0.0)) return pieceWork(double(triangleCount));

  // The grid of every level: each level halves the longest cell side.
  struct Level {
    size_t sx, sy, sz;  // the difference array's sides: one more than the cells
    double width[3];
    double top[3];
    size_t offset;  // where the level's array starts in a chunk's arrays
  };
  std::vector<Level> levels;
  int cells[3] = {1, 1, 1};
  size_t arraySize = 0;
  for (uint32_t level = 0; level <= maxDepth; ++level) {
    if (level > 0) {
      int longest = 0;
      for (int a = 1; a < 3; ++a) {
        if (extent[a] / cells[a] > extent[longest] / cells[longest]) longest = a;
      }
      cells[longest] *= 2;
    }
    Level l;
    l.sx = size_t(cells[0]) + 1;
    l.sy = size_t(cells[1]) + 1;
    l.sz = size_t(cells[2]) + 1;
    for (int a = 0; a < 3; ++a) {
      l.width[a] = extent[a] > 0.0 ? extent[a] / cells[a] : 1.0;
      l.top[a] = double(cells[a] - 1);
    }
    l.offset = arraySize;
    arraySize += l.sx * l.sy * l.sz;
    levels.push_back(l);
  }

  // Each triangle adds one to every cell its bounding box meets, at every level, through
  // three-dimensional difference arrays, so that long triangles cost no more than short.
  // The triangles go in chunks, one pass each for all levels, each chunk with arrays of
  // its own: the counts are whole numbers, so their sum is the same in any order and on
  // any number of threads.
  if (threads == 0) threads = cd::hardwareThreads();
  const size_t chunks = std::clamp<size_t>(triangleCount / PARALLEL_ESTIMATE_TRIANGLES, 1, threads);
  std::vector<std::vector<int32_t>> differences(chunks);
  auto count = [&](size_t k) {
    std::vector<int32_t>& difference = differences[k];
    difference.assign(arraySize, 0);
    const size_t end = k + 1 < chunks ? triangleCount / chunks * (k + 1) : triangleCount;
    for (size_t t = triangleCount / chunks * k; t < end; ++t) {
      double box[6];
      for (int a = 0; a < 3; ++a) {
        double low = HUGE_VAL;
        double high = -HUGE_VAL;
        for (int c = 0; c < 3; ++c) {
          const double v = mesh.vertices[3 * size_t(mesh.indices[3 * t + c]) + a];
          low = std::min(low, v);
          high = std::max(high, v);
        }
        box[a] = low;
        box[3 + a] = high;
      }
      for (const Level& l : levels) {
        size_t first[3];
        size_t last[3];
        // Clamped to [0, top] first, a cell's number is its floor, which the conversion
        // takes (std::floor is a call without SSE4.1).
        for (int a = 0; a < 3; ++a) {
          first[a] = size_t(std::clamp((box[a] - lo[a]) / l.width[a], 0.0, l.top[a]));
          last[a] = size_t(std::clamp((box[3 + a] - lo[a]) / l.width[a], 0.0, l.top[a])) + 1;
        }
        int32_t* at = difference.data() + l.offset;
        for (int corner = 0; corner < 8; ++corner) {
          const size_t x = (corner & 1) ? last[0] : first[0];
          const size_t y = (corner & 2) ? last[1] : first[1];
          const size_t z = (corner & 4) ? last[2] : first[2];
          const int flips = ((corner & 1) != 0) + ((corner & 2) != 0) + ((corner & 4) != 0);
          at[(x * l.sy + y) * l.sz + z] += (flips % 2) ? -1 : 1;
        }
      }
    }
  };
  forEachBlock(chunks, threads, count);

  const double limit = workLimit(maxDepth);
  std::vector<double> difference;
  double work = 0.0;
  double pieces = 0.0;  // triangles summed over the cells of every level
  for (const Level& l : levels) {
    const size_t sx = l.sx;
    const size_t sy = l.sy;
    const size_t sz = l.sz;
    difference.assign(sx * sy * sz, 0.0);
    for (const std::vector<int32_t>& chunk : differences) {
      for (size_t i = 0; i < difference.size(); ++i) difference[i] += double(chunk[l.offset + i]);
    }
    auto at = [&](size_t x, size_t y, size_t z) -> double& { return difference[(x * sy + y) * sz + z]; };
    for (size_t x = 0; x < sx; ++x) {
      for (size_t y = 0; y < sy; ++y) {
        for (size_t z = 1; z < sz; ++z) at(x, y, z) += at(x, y, z - 1);
      }
    }
    for (size_t x = 0; x < sx; ++x) {
      for (size_t y = 1; y < sy; ++y) {
        for (size_t z = 0; z < sz; ++z) at(x, y, z) += at(x, y - 1, z);
      }
    }
    for (size_t x = 1; x < sx; ++x) {
      for (size_t y = 0; y < sy; ++y) {
        for (size_t z = 0; z < sz; ++z) at(x, y, z) += at(x - 1, y, z);
      }
    }
    for (size_t x = 0; x + 1 < sx; ++x) {
      for (size_t y = 0; y + 1 < sy; ++y) {
        for (size_t z = 0; z + 1 < sz; ++z) {
          const double n = at(x, y, z);
          if (n > 0.5) {
            work += pieceWork(n);
            pieces += n;
          }
        }
      }
    }
    if (work > limit) break;  // refused either way; the deeper levels only add
  }
  // Copied triangles cost more than shared ones (their cut corners fill the pieces'
  // faces, where every hull build works hardest): the runs of triangle soups show about
  // four times the time per unit of a closed surface's, at every depth.
  const double surfacePieces = double(triangleCount) * double(maxDepth + 1);
  return work * std::clamp(pieces / surfacePieces, 1.0, MOST_FRAGMENTATION);
}

std::string workError(const Mesh& mesh, uint32_t maxDepth, unsigned threads) {
  const double work = estimatedWork(mesh, maxDepth, threads);
  const double limit = workLimit(maxDepth);
  if (work <= limit) return "";
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.2f", work / limit);
  return "its triangles are long against the pieces that depth " + std::to_string(maxDepth) +
         " cuts it into (a triangle soup?), so every cut copies them into both halves; the estimated work is " +
         ratio + " times the most tolvex takes (a smaller --depth or fewer triangles may fit)";
}

std::string runWorkError(const Mesh& mesh, const Parameters& parameters) {
  return parameters.method == Method::CLASSIC ? workError(mesh, parameters.maxDepth, parameters.threads)
                                              : std::string();
}

}  // namespace tolvex
