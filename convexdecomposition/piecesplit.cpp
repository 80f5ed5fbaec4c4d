#include "piecesplit.h"

#include <algorithm>

#include "weldtable.h"
#include "workers.h"

namespace cd {

namespace {

// Below this many positions one table on one thread is faster.
constexpr size_t PARALLEL_WELD = 32768;
constexpr uint32_t SPLIT_GRAIN = 4096;
// Cells are dealt to this many parts by hash; each part is welded on its own.
constexpr size_t WELD_PARTS = 128;

// Chunks of about grain items over [0, count), at least one.
size_t chunksOf(size_t count, size_t grain) { return std::max<size_t>(1, (count + grain - 1) / grain); }
size_t chunkBegin(size_t c, size_t chunks, size_t count) { return c * count / chunks; }

// The first position of every cell among one part's positions, which come in stream
// order: an open-addressed table from cell to that position.
class FirstSeen {
 public:
  explicit FirstSeen(size_t expected) {
    size_t size = 64;
    while (size < 2 * expected) size *= 2;
    slots_.assign(size, -1);
  }

  // The first position of the cell, given position i of the cell; i becomes the first
  // one when the cell is new.
  int64_t firstOf(const WeldCell& cell, uint64_t hash, int64_t i, const std::vector<WeldCell>& cells) {
    const size_t mask = slots_.size() - 1;
    for (size_t s = static_cast<size_t>(hash) & mask;; s = (s + 1) & mask) {
      if (slots_[s] < 0) {
        slots_[s] = i;
        return i;
      }
      if (cells[static_cast<size_t>(slots_[s])] == cell) return slots_[s];
    }
  }

 private:
  std::vector<int64_t> slots_;
};

}  // namespace

void weldInOrder(const Vec3* points, size_t count, std::vector<uint32_t>& indices, std::vector<Vec3>& vertices) {
  indices.resize(count);
  vertices.clear();
  WorkerPool* pool = currentPool();
  if (count < PARALLEL_WELD || pool == nullptr || pool->threadCount() < 2) {
    WeldTable* table = createWeldTable();
    for (size_t i = 0; i < count; ++i) indices[i] = weldPoint(table, points[i].x, points[i].y, points[i].z);
    const float* v = weldVertexArray(table);
    const Vec3* first = reinterpret_cast<const Vec3*>(v);
    vertices.assign(first, first + weldVertexCount(table));
    releaseWeldTable(table);
    return;
  }

  // A position's index is the number of distinct cells that appear before its cell's
  // first position: the order in which one table meets them.
  const size_t chunks = chunksOf(count, 8192);
  std::vector<WeldCell> cells(count);
  std::vector<uint64_t> hashes(count);
  std::vector<size_t> partCounts(chunks * WELD_PARTS, 0);
  parallelFor(chunks, 1, [&](size_t c0, size_t c1) {
    for (size_t c = c0; c < c1; ++c) {
      size_t* counts = &partCounts[c * WELD_PARTS];
      for (size_t i = chunkBegin(c, chunks, count); i < chunkBegin(c + 1, chunks, count); ++i) {
        cells[i] = weldCellOf(points[i].x, points[i].y, points[i].z);
        hashes[i] = weldCellHash(cells[i]);
        ++counts[(hashes[i] >> 57) % WELD_PARTS];
      }
    }
  });
  // Every part lists its positions in stream order: chunk by chunk, each chunk in order.
  std::vector<size_t> partStart(WELD_PARTS + 1, 0);
  std::vector<size_t> cursor(chunks * WELD_PARTS);
  size_t total = 0;
  for (size_t p = 0; p < WELD_PARTS; ++p) {
    partStart[p] = total;
    for (size_t c = 0; c < chunks; ++c) {
      cursor[c * WELD_PARTS + p] = total;
      total += partCounts[c * WELD_PARTS + p];
    }
  }
  partStart[WELD_PARTS] = total;
  std::vector<uint32_t> members(count);
  parallelFor(chunks, 1, [&](size_t c0, size_t c1) {
    for (size_t c = c0; c < c1; ++c) {
      size_t* next = &cursor[c * WELD_PARTS];
      for (size_t i = chunkBegin(c, chunks, count); i < chunkBegin(c + 1, chunks, count); ++i)
        members[next[(hashes[i] >> 57) % WELD_PARTS]++] = static_cast<uint32_t>(i);
    }
  });
  std::vector<uint32_t> first(count);
  parallelFor(WELD_PARTS, 1, [&](size_t p0, size_t p1) {
    for (size_t p = p0; p < p1; ++p) {
      FirstSeen seen(partStart[p + 1] - partStart[p]);
      for (size_t m = partStart[p]; m < partStart[p + 1]; ++m) {
        const uint32_t i = members[m];
        first[i] = static_cast<uint32_t>(seen.firstOf(cells[i], hashes[i], i, cells));
      }
    }
  });
  // Numbers for the first positions in stream order, by a prefix count over chunks.
  std::vector<size_t> firstsBefore(chunks + 1, 0);
  parallelFor(chunks, 1, [&](size_t c0, size_t c1) {
    for (size_t c = c0; c < c1; ++c) {
      size_t n = 0;
      for (size_t i = chunkBegin(c, chunks, count); i < chunkBegin(c + 1, chunks, count); ++i) n += first[i] == i;
      firstsBefore[c + 1] = n;
    }
  });
  for (size_t c = 0; c < chunks; ++c) firstsBefore[c + 1] += firstsBefore[c];
  vertices.resize(firstsBefore[chunks]);
  parallelFor(chunks, 1, [&](size_t c0, size_t c1) {
    for (size_t c = c0; c < c1; ++c) {
      uint32_t next = static_cast<uint32_t>(firstsBefore[c]);
      for (size_t i = chunkBegin(c, chunks, count); i < chunkBegin(c + 1, chunks, count); ++i) {
        if (first[i] != i) continue;
        vertices[next] = points[i];
        indices[i] = next++;
      }
    }
  });
  // A later position takes the number of its cell's first one, set above.
  parallelFor(chunks, 1, [&](size_t c0, size_t c1) {
    for (size_t c = c0; c < c1; ++c)
      for (size_t i = chunkBegin(c, chunks, count); i < chunkBegin(c + 1, chunks, count); ++i)
        if (first[i] != i) indices[i] = indices[first[i]];
  });
}

namespace {

// The triangles of a side from its corners' weld indices, without those that collapsed.
void keepSolidTriangles(const std::vector<uint32_t>& cornerIndices, std::vector<uint32_t>& triangles) {
  triangles.clear();
  triangles.reserve(cornerIndices.size());
  for (size_t k = 0; k + 2 < cornerIndices.size(); k += 3) {
    const uint32_t a = cornerIndices[k], b = cornerIndices[k + 1], c = cornerIndices[k + 2];
    if (a == b || a == c || b == c) continue;
    triangles.insert(triangles.end(), {a, b, c});
  }
}

}  // namespace

void splitPieceInParallel(uint32_t triangleCount, const float* vertices, const uint32_t* indices, const Plane& plane,
                          WeldedSide& front, WeldedSide& back) {
  const size_t chunks = chunksOf(triangleCount, SPLIT_GRAIN);
  // Each chunk's side corners, three per side triangle, in triangle order.
  std::vector<std::vector<Vec3>> frontCorners(chunks), backCorners(chunks);
  parallelFor(chunks, 1, [&](size_t c0, size_t c1) {
    for (size_t c = c0; c < c1; ++c) {
      std::vector<Vec3>& f = frontCorners[c];
      std::vector<Vec3>& b = backCorners[c];
      auto keep = [](std::vector<Vec3>& side) {
        return [&side](const float* p, const float* q, const float* r) {
          side.emplace_back(p);
          side.emplace_back(q);
          side.emplace_back(r);
        };
      };
      splitTriangles(static_cast<uint32_t>(chunkBegin(c, chunks, triangleCount)),
                     static_cast<uint32_t>(chunkBegin(c + 1, chunks, triangleCount)), vertices, indices, plane,
                     keep(f), keep(b));
    }
  });
  std::vector<Vec3> corners;
  std::vector<uint32_t> cornerIndices;
  for (auto* side : {&frontCorners, &backCorners}) {
    std::vector<size_t> offset(chunks + 1, 0);
    for (size_t c = 0; c < chunks; ++c) offset[c + 1] = offset[c] + (*side)[c].size();
    corners.resize(offset[chunks]);
    parallelFor(chunks, 1, [&](size_t c0, size_t c1) {
      for (size_t c = c0; c < c1; ++c) {
        std::copy((*side)[c].begin(), (*side)[c].end(), corners.begin() + static_cast<std::ptrdiff_t>(offset[c]));
        std::vector<Vec3>().swap((*side)[c]);
      }
    });
    WeldedSide& out = side == &frontCorners ? front : back;
    weldInOrder(corners.data(), corners.size(), cornerIndices, out.vertices);
    keepSolidTriangles(cornerIndices, out.triangles);
  }
}

}  // namespace cd
