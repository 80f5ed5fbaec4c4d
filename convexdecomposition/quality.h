#pragma once
// How well a set of convex hulls stands in for a mesh, measured the same way for every
// method: each hull's centroid, bounds and error (hullerror.h), the largest error, the
// share of the mesh surface inside some hull, and the hulls' volume over the solid's.
// Optionally the intersection over union of the solid and the hulls' union, from a
// grid of points with the winding number for inside. All figures are deterministic.

#include <cstdint>
#include <vector>

#include "hullerror.h"

namespace cd {

struct QualityHull {
  uint32_t vertexCount = 0;
  const float* vertices = nullptr;
  uint32_t triangleCount = 0;
  const uint32_t* indices = nullptr;  // counter-clockwise seen from outside
};

struct QualitySettings {
  ErrorSampling sampling;              // of each hull's surface for its error
  uint32_t coverageSamples = 50000;    // points of the mesh surface for the coverage
  uint32_t iouGrid = 0;                // grid points per axis for the IoU; 0: no IoU
  // A point this close to a hull (a fraction of the diagonal) counts as inside it: the
  // mesh's own corners lie on its hulls' faces.
  double tolerance = 1e-5;
  uint32_t threads = 0;                // 0: one per core
};

struct HullFigures {
  double centroid[3] = {0, 0, 0};  // of the solid hull
  double low[3] = {0, 0, 0};
  double high[3] = {0, 0, 0};
  double volume = 0.0;
  double error = 0.0;  // fraction of the diagonal
};

struct QualityFigures {
  std::vector<HullFigures> hulls;
  double error = 0.0;        // the largest hull error
  double coverage = 0.0;     // share of the mesh surface inside some hull
  double solidVolume = 0.0;  // enclosed by the mesh (signed volume, taken positive)
  double hullVolume = 0.0;   // sum over the hulls
  double volumeRatio = 0.0;  // hullVolume / solidVolume; 0 for a mesh without volume
  double iou = -1.0;         // -1 unless asked for
  double diagonal = 0.0;
};

// Measures hulls against the mesh (every index must address a vertex). With a solid
// already built for this mesh, pass it to save building it again.
void measureQuality(const float* vertices, uint32_t vertexCount, const uint32_t* indices, uint32_t triangleCount,
                    const QualityHull* hulls, uint32_t hullCount, const QualitySettings& settings,
                    QualityFigures& out, const SolidReference* solid = nullptr);

}  // namespace cd
