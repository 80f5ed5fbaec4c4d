/*
 * Shifts the input mesh and its hulls to the middle of the input's bounding box, narrows them to
 * floats and passes raw pointers to cd::measureQuality. The positions among the returned figures
 * are then moved back. Both sides must use the same centre, or the shift would show up as error.
 */
#include "measure.h"

#include <algorithm>
#include <cmath>

namespace tolvex {

namespace {

std::vector<float> relative(const std::vector<double>& vertices, const double centre[3]) {
  std::vector<float> out(vertices.size());
  // Subtracts in double before the cast: 1000000.1 about a centre of 1000000 keeps its 0.1, while
  // floats near a million are 0.0625 apart.
  for (size_t i = 0; i < vertices.size(); ++i) out[i] = static_cast<float>(vertices[i] - centre[i % 3]);
  return out;
}

}  // namespace

cd::QualityFigures measureHulls(const Mesh& mesh, const std::vector<Hull>& hulls, uint32_t threads,
                                const cd::QualitySettings& settings) {
  double centre[3] = {0.0, 0.0, 0.0};
  // An empty mesh keeps the zero centre; averaging the infinite start bounds would give NaN.
  if (!mesh.vertices.empty()) {
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
      low[i % 3] = std::min(low[i % 3], mesh.vertices[i]);
      high[i % 3] = std::max(high[i % 3], mesh.vertices[i]);
    }
    for (int a = 0; a < 3; ++a) centre[a] = 0.5 * (low[a] + high[a]);
  }
  const std::vector<float> points = relative(mesh.vertices, centre);
  std::vector<std::vector<float>> corners;
  corners.reserve(hulls.size());
  std::vector<cd::QualityHull> views;
  views.reserve(hulls.size());
  for (const Hull& h : hulls) {
    corners.push_back(relative(h.mesh.vertices, centre));
    // The view only borrows its pointers, so corners and hulls must stay unchanged until
    // measureQuality returns.
    views.push_back({h.mesh.vertexCount(), corners.back().data(), h.mesh.triangleCount(), h.mesh.indices.data()});
  }
  cd::QualitySettings own = settings;
  own.threads = threads;
  cd::QualityFigures figures;
  cd::measureQuality(points.data(), mesh.vertexCount(), mesh.indices.data(), mesh.triangleCount(), views.data(),
                     static_cast<uint32_t>(views.size()), own, figures);
  for (cd::HullFigures& f : figures.hulls) {
    for (int a = 0; a < 3; ++a) {
      f.centroid[a] += centre[a];
      f.low[a] += centre[a];
      f.high[a] += centre[a];
    }
  }
  return figures;
}

}  // namespace tolvex
