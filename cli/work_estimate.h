#pragma once
// A cheap estimate, made before any work, of what one decomposition will cost.
//
// Every split copies a triangle that crosses the cut into both halves, so a mesh whose
// triangles are long against the pieces (a triangle soup, slivers that run the whole
// length of a part) is copied into nearly every descendant, and each piece then holds
// nearly the whole mesh. A closed surface is instead shared out among the pieces. The
// estimate emulates the splits as a grid over the bounding box (each level halves the
// longest cell side, as a cut through the middle of the longest box side does), counts
// the triangles that reach every cell of every level, and adds up count^1.4 per cell:
// the growth of a piece's hull builds and measures that the runs show.

#include <cstdint>
#include <string>

#include "decompose.h"
#include "mesh.h"

namespace tolvex {

// The estimated work of a decomposition of mesh down to maxDepth, in the units above,
// on up to threads threads (0: one per core): the same figure on any number.
double estimatedWork(const Mesh& mesh, uint32_t maxDepth, unsigned threads = 1);

// The estimate for a closed surface of triangleCount small triangles split evenly down
// to maxDepth: each level's pieces share the triangles out.
double surfaceWork(double triangleCount, uint32_t maxDepth);

// The most work a run down to maxDepth may take: half as much again as a closed surface
// at the triangle limit split down to maxDepth, so that no surface within the limits is
// refused.
double workLimit(uint32_t maxDepth);

// Empty when mesh at maxDepth is within workLimit(); else why not, to follow "<input>: ".
std::string workError(const Mesh& mesh, uint32_t maxDepth, unsigned threads = 1);

// workError for a run with these parameters. The estimate is the classic method's: the
// precise method bounds its own work (it stops cutting when its pieces hold four times
// the input's triangles, and keeps a side of more than 64 parts whole), so it takes
// every mesh within the size limits; a 2M-triangle soup and a 2M-triangle closed
// sphere take 10 s and 40 s on 4 threads of a loaded 15-core machine, under 1 GB.
std::string runWorkError(const Mesh& mesh, const Parameters& parameters);

}  // namespace tolvex
