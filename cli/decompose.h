#pragma once
// Runs the library on the input mesh, with the command's scale rule.

#include <cstdint>
#include <vector>

#include "mesh.h"
#include "progress.h"

namespace tolvex {

struct Parameters {
  uint32_t maxDepth = 0;
  float concavityPercent = 0.0f;
  float mergePercent = 0.0f;
  uint32_t maxHullVertices = 0;
  float skinWidth = 0.0f;  // in the input's units
  double scale = 0.0;      // bounding-box diagonal the library works at; 0 leaves the mesh as it is
  uint32_t threads = 0;    // 0: one per core
};

struct Decomposition {
  std::vector<Hull> hulls;  // in delivery order, in the input's units
  uint32_t hullCount = 0;   // what the library counted, delivered or not
};

// The library's concavity depth and weld grid are absolute lengths, so the mesh is
// moved to its bounding-box centre and scaled to the diagonal parameters.scale before
// it is decomposed, and the hulls are mapped back; the arithmetic is in double, each
// coordinate rounded to a float once.
Decomposition decompose(const Mesh& mesh, const Parameters& parameters, Progress& progress);

}  // namespace tolvex
