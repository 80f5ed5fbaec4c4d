#include "measure.h"

namespace tolvex {

cd::QualityFigures measureHulls(const Mesh& mesh, const std::vector<Hull>& hulls, uint32_t threads) {
  std::vector<cd::QualityHull> views;
  views.reserve(hulls.size());
  for (const Hull& h : hulls) {
    views.push_back({h.mesh.vertexCount(), h.mesh.vertices.data(), h.mesh.triangleCount(), h.mesh.indices.data()});
  }
  cd::QualitySettings settings;
  settings.threads = threads;
  cd::QualityFigures figures;
  cd::measureQuality(mesh.vertices.data(), mesh.vertexCount(), mesh.indices.data(), mesh.triangleCount(),
                     views.data(), static_cast<uint32_t>(views.size()), settings, figures);
  return figures;
}

}  // namespace tolvex
