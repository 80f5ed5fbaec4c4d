#include "piecesplit.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

#include "weldtable.h"
#include "workers.h"

namespace cd {

namespace {

// Below this many positions one table on one thread is faster.
constexpr size_t PARALLEL_WELD = 32768;
constexpr uint32_t SPLIT_GRAIN = 4096;
// Cells are dealt to this many parts by hash; each part is welded on its own.
constexpr size_t WELD_PARTS = 128;

// An array left uninitialised, so that its pages are first touched by the loops that
// fill it, on their threads, and not zeroed on this one.
template <class T>
std::unique_ptr<T[]> uninitialisedArray(size_t n) {
  static_assert(std::is_trivially_default_constructible<T>::value, "no constructor to run");
  return std::unique_ptr<T[]>(new T[n]);
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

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
  int64_t firstOf(const WeldCell& cell, uint64_t hash, int64_t i, const WeldCell* cells) {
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
  const std::unique_ptr<WeldCell[]> cells = uninitialisedArray<WeldCell>(count);
  const std::unique_ptr<uint64_t[]> hashes = uninitialisedArray<uint64_t>(count);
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
  const std::unique_ptr<uint32_t[]> members = uninitialisedArray<uint32_t>(count);
  parallelFor(chunks, 1, [&](size_t c0, size_t c1) {
    for (size_t c = c0; c < c1; ++c) {
      size_t* next = &cursor[c * WELD_PARTS];
      for (size_t i = chunkBegin(c, chunks, count); i < chunkBegin(c + 1, chunks, count); ++i)
        members[next[(hashes[i] >> 57) % WELD_PARTS]++] = static_cast<uint32_t>(i);
    }
  });
  const std::unique_ptr<uint32_t[]> first = uninitialisedArray<uint32_t>(count);
  parallelFor(WELD_PARTS, 1, [&](size_t p0, size_t p1) {
    for (size_t p = p0; p < p1; ++p) {
      FirstSeen seen(partStart[p + 1] - partStart[p]);
      for (size_t m = partStart[p]; m < partStart[p + 1]; ++m) {
        const uint32_t i = members[m];
        first[i] = static_cast<uint32_t>(seen.firstOf(cells[i], hashes[i], i, cells.get()));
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

bool isSolid(const uint32_t* t) { return t[0] != t[1] && t[0] != t[2] && t[1] != t[2]; }

// The triangles of a side from its corners' weld indices, without those that collapsed,
// in chunks whose kept triangles are placed by a prefix count.
void keepSolidTriangles(const std::vector<uint32_t>& cornerIndices, std::vector<uint32_t>& triangles) {
  const size_t count = cornerIndices.size() / 3;
  const uint32_t* corners = cornerIndices.data();
  const size_t chunks = chunksOf(count, 16384);
  std::vector<size_t> keptBefore(chunks + 1, 0);
  parallelFor(chunks, 1, [&](size_t c0, size_t c1) {
    for (size_t c = c0; c < c1; ++c) {
      size_t n = 0;
      for (size_t t = chunkBegin(c, chunks, count); t < chunkBegin(c + 1, chunks, count); ++t)
        n += isSolid(corners + 3 * t) ? 1 : 0;
      keptBefore[c + 1] = n;
    }
  });
  for (size_t c = 0; c < chunks; ++c) keptBefore[c + 1] += keptBefore[c];
  triangles.resize(3 * keptBefore[chunks]);
  parallelFor(chunks, 1, [&](size_t c0, size_t c1) {
    for (size_t c = c0; c < c1; ++c) {
      uint32_t* out = triangles.data() + 3 * keptBefore[c];
      for (size_t t = chunkBegin(c, chunks, count); t < chunkBegin(c + 1, chunks, count); ++t) {
        if (!isSolid(corners + 3 * t)) continue;
        std::copy(corners + 3 * t, corners + 3 * t + 3, out);
        out += 3;
      }
    }
  });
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
  // The sides are welded at the same time, each on its share of the pool: a weld is a
  // chain of short loops whose ends wait for their slowest chunk.
  auto weldSide = [&](std::vector<std::vector<Vec3>>& sideCorners, WeldedSide& out) {
    std::vector<size_t> offset(chunks + 1, 0);
    for (size_t c = 0; c < chunks; ++c) offset[c + 1] = offset[c] + sideCorners[c].size();
    // Filled by the chunks' copies, not zeroed first.
    const std::unique_ptr<Vec3, FreeDeleter> corners(
        static_cast<Vec3*>(std::malloc(sizeof(Vec3) * std::max<size_t>(offset[chunks], 1))));
    if (!corners) throw std::bad_alloc();
    parallelFor(chunks, 1, [&](size_t c0, size_t c1) {
      for (size_t c = c0; c < c1; ++c) {
        std::uninitialized_copy(sideCorners[c].begin(), sideCorners[c].end(), corners.get() + offset[c]);
        std::vector<Vec3>().swap(sideCorners[c]);
      }
    });
    std::vector<uint32_t> cornerIndices;
    weldInOrder(corners.get(), offset[chunks], cornerIndices, out.vertices);
    keepSolidTriangles(cornerIndices, out.triangles);
  };
  SideTask backWeld([&] { weldSide(backCorners, back); });
  weldSide(frontCorners, front);
  backWeld.wait();
}

}  // namespace cd
