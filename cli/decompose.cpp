#include "decompose.h"

#include <cmath>
#include <string>

#include "convexdecomposition.h"
#include "coveringhull.h"
#include "hulllimits.h"

namespace tolvex {
namespace {

// Where the library's coordinates sit in the input: input = centre + library / factor.
struct Placement {
  bool moved = false;
  double centre[3] = {0.0, 0.0, 0.0};
  double factor = 1.0;
};

Placement placementFor(const Mesh& mesh, double diagonal) {
  Placement placement;
  if (diagonal <= 0.0 || mesh.vertices.empty()) return placement;
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    const double v = mesh.vertices[i];
    lo[i % 3] = std::fmin(lo[i % 3], v);
    hi[i % 3] = std::fmax(hi[i % 3], v);
  }
  const double dx = hi[0] - lo[0];
  const double dy = hi[1] - lo[1];
  const double dz = hi[2] - lo[2];
  const double extent = std::sqrt(dx * dx + dy * dy + dz * dz);
  // A mesh without extent gives no hull at any scale; the library sees it as it is.
  if (!(extent > 0.0) || !std::isfinite(extent)) return placement;
  placement.moved = true;
  for (int a = 0; a < 3; ++a) placement.centre[a] = 0.5 * (lo[a] + hi[a]);
  placement.factor = diagonal / extent;
  return placement;
}

class Collector : public cd::DecompositionListener {
 public:
  Collector(const Placement& placement, const ProgressFunction& progress, std::vector<Hull>& hulls, bool cover)
      : placement_(placement), progress_(progress), hulls_(hulls), cover_(cover) {}

  void deliverHull(const cd::DecomposedHull& hull) override {
    Hull out;
    out.name = "hull_" + std::to_string(hulls_.size());
    out.mesh.vertices.assign(hull.vertices, hull.vertices + 3 * size_t(hull.vertexCount));
    out.mesh.indices.assign(hull.indices, hull.indices + 3 * size_t(hull.triangleCount));
    out.volume = double(hull.volume);
    if (placement_.moved) {
      for (size_t i = 0; i < out.mesh.vertices.size(); ++i) {
        const double v = double(out.mesh.vertices[i]) / placement_.factor + placement_.centre[i % 3];
        out.mesh.vertices[i] = static_cast<float>(v);
      }
      const double f = placement_.factor;
      out.volume = double(hull.volume) / (f * f * f);
      // Rounding every corner again bends the hull; a covering hull must stay convex
      // in the input's coordinates, where its points are checked.
      std::vector<float> corners;
      std::vector<uint32_t> triangles;
      if (cover_ && cd::exactConvexHull(out.mesh.vertices.data(), out.mesh.vertexCount(), corners, triangles)) {
        out.mesh.vertices = std::move(corners);
        out.mesh.indices = std::move(triangles);
      }
    }
    hulls_.push_back(std::move(out));
  }

  bool reportProgress(const char* stage, float fraction) override {
    if (progress_ && !progress_(stage, fraction)) cancelled = true;
    return !cancelled;
  }

  bool cancelled = false;

 private:
  const Placement& placement_;
  const ProgressFunction& progress_;
  std::vector<Hull>& hulls_;
  const bool cover_;
};

}  // namespace

std::string meshSizeError(uint64_t vertexCount, uint64_t triangleCount) {
  if (vertexCount <= MAX_INPUT_VERTICES && triangleCount <= MAX_INPUT_TRIANGLES) return "";
  return std::to_string(vertexCount) + " vertices and " + std::to_string(triangleCount) +
         " triangles; tolvex takes at most " + std::to_string(MAX_INPUT_VERTICES) + " and " +
         std::to_string(MAX_INPUT_TRIANGLES) + " (simplify the mesh first)";
}

Decomposition decompose(const Mesh& mesh, const Parameters& parameters, const ProgressFunction& progress) {
  const Placement placement = placementFor(mesh, parameters.scale);
  std::vector<float> moved;
  const std::vector<float>* points = &mesh.vertices;
  if (placement.moved) {
    moved.resize(mesh.vertices.size());
    for (size_t i = 0; i < moved.size(); ++i) {
      const double v = (double(mesh.vertices[i]) - placement.centre[i % 3]) * placement.factor;
      moved[i] = static_cast<float>(v);
    }
    points = &moved;
  }

  Decomposition result;
  Collector collector(placement, progress, result.hulls, parameters.cover);
  cd::DecompositionRequest request;
  request.vertexCount = mesh.vertexCount();
  request.vertices = points->data();
  request.triangleCount = mesh.triangleCount();
  request.indices = mesh.indices.data();
  request.maxDepth = parameters.maxDepth;
  request.concavityPercent = parameters.concavityPercent;
  request.mergePercent = parameters.mergePercent;
  request.maxHullVertices = parameters.maxHullVertices;
  request.skinWidth = placement.moved ? static_cast<float>(double(parameters.skinWidth) * placement.factor)
                                      : parameters.skinWidth;
  request.threads = parameters.threads;
  request.listener = &collector;
  cd::HullLimits limits;
  limits.cover = parameters.cover;
  limits.maxHulls = parameters.maxHulls;
  cd::LimitReport report;
  result.hullCount = cd::decomposeMeshLimited(request, limits, &report);
  result.hullsBeforeCap = report.hullsBeforeCap;
  const double f = placement.moved ? placement.factor : 1.0;
  for (const double v : report.limitedVolumes) result.limitedVolumes.push_back(v / (f * f * f));
  if (collector.cancelled) {
    result.hulls.clear();
    result.hullCount = 0;
    result.limitedVolumes.clear();
    result.cancelled = true;
  }
  return result;
}

}  // namespace tolvex
