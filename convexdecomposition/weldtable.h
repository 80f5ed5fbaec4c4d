#pragma once
// Welds a stream of positions into dense vertex indices on a grid one ten-thousandth
// of a unit wide: positions in the same grid cell get the index of the first one seen.
// A coordinate's cell is coordinate * 10000 truncated toward zero, so the cell around
// zero is twice as wide; a NaN coordinate falls into cell 0.
//
// Lookups share one state per thread: on one thread at most one weldPoint may run at a
// time, across all tables; tables on different threads are independent.

#include <cstdint>

namespace cd {

struct WeldTable;

WeldTable* createWeldTable();

// Index of the vertex that (x, y, z) welds to; a position in a new cell is stored and
// gets the next index.
uint32_t weldPoint(WeldTable* table, float x, float y, float z);

uint32_t weldVertexCount(const WeldTable* table);

// weldVertexCount packed float triplets in index order; valid until the next weldPoint
// that adds a vertex.
const float* weldVertexArray(const WeldTable* table);

// A null table is ignored.
void releaseWeldTable(WeldTable* table);

// The grid cell of a position: two positions weld together exactly when their cells
// are equal.
struct WeldCell {
  int64_t kx;
  int64_t ky;
  int64_t kz;

  bool operator==(const WeldCell& o) const { return kx == o.kx && ky == o.ky && kz == o.kz; }
};

WeldCell weldCellOf(float x, float y, float z);

// A well-mixed hash of a cell.
uint64_t weldCellHash(const WeldCell& cell);

}  // namespace cd
