#pragma once
// The quality figures of a run's hulls against its input mesh, for the summary and the
// Python package: the library's measure (quality.h) at the sampling that both use.

#include <cstdint>
#include <vector>

#include "mesh.h"
#include "quality.h"

namespace tolvex {

// Per hull its centroid, bounds and error, and overall the largest error, the share of
// the mesh surface inside some hull and the hulls' volume over the solid's; all in the
// input's units, the errors as fractions of the input's diagonal. threads as for the
// decomposition (0: one per core); the figures do not depend on it. The library
// measures in floats, so both meshes are taken relative to the input's box centre
// first, which keeps the digits of a mesh far from its origin.
cd::QualityFigures measureHulls(const Mesh& mesh, const std::vector<Hull>& hulls, uint32_t threads,
                                const cd::QualitySettings& settings = cd::QualitySettings());

}  // namespace tolvex
