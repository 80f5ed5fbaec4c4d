#include "decompose.h"

#include <cmath>
#include <string>

#include "convexdecomposition.h"
#include "precise.h"
#include "hulllimits.h"
#include "precision.h"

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
  Collector(const Placement& placement, const ProgressFunction& progress, std::vector<Hull>& hulls)
      : placement_(placement), progress_(progress), hulls_(hulls) {}

  void deliverHull(const cd::DecomposedHull& hull) override {
    Hull out;
    out.name = "hull_" + std::to_string(hulls_.size());
    out.frame.corners.assign(hull.vertices, hull.vertices + 3 * size_t(hull.vertexCount));
    out.mesh.indices.assign(hull.indices, hull.indices + 3 * size_t(hull.triangleCount));
    out.mesh.vertices.resize(out.frame.corners.size());
    for (size_t i = 0; i < out.mesh.vertices.size(); ++i) {
      const double v = double(out.frame.corners[i]);
      out.mesh.vertices[i] = placement_.moved ? v / placement_.factor + placement_.centre[i % 3] : v;
    }
    if (placement_.moved) {
      for (int a = 0; a < 3; ++a) out.frame.centre[a] = placement_.centre[a];
      out.frame.unit = 1.0 / placement_.factor;
    }
    // The corners as written, not the library's float volume: the two differ in the
    // seventh digit, and far from the origin the written corners are what a user measures.
    out.volume = meshVolume(out.mesh);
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
};

}  // namespace

std::string meshSizeError(uint64_t vertexCount, uint64_t triangleCount) {
  if (vertexCount <= MAX_INPUT_VERTICES && triangleCount <= MAX_INPUT_TRIANGLES) return "";
  return std::to_string(vertexCount) + " vertices and " + std::to_string(triangleCount) +
         " triangles; tolvex takes at most " + std::to_string(MAX_INPUT_VERTICES) + " and " +
         std::to_string(MAX_INPUT_TRIANGLES) + " (simplify the mesh first)";
}

Decomposition decompose(const Mesh& input, const Parameters& parameters, const ProgressFunction& progress) {
  // A mesh that floats hold to a millionth of its diagonal, as near its origin, is
  // rounded to floats before it is placed, as it always was, so that its hulls stay
  // bit for bit what they were; farther out the rounding would cost the library
  // digits, and the box, the move and the scale are taken from the doubles.
  Mesh rounded;
  const double shift = parameters.scale > 0.0 ? floatRoundingShift(input) : 0.0;
  const bool roundFirst = shift > 0.0 && shift <= FLOAT_SHIFT_LIMIT;
  if (roundFirst) {
    rounded.vertices.resize(input.vertices.size());
    for (size_t i = 0; i < rounded.vertices.size(); ++i) {
      rounded.vertices[i] = static_cast<float>(input.vertices[i]);
    }
  }
  const Mesh& mesh = roundFirst ? rounded : input;
  const Placement placement = placementFor(mesh, parameters.scale);
  // Far out each coordinate is rounded to a float once, after the move: near 4.8
  // million a float has steps of 0.5, but the centred and scaled copy keeps every
  // digit that the library can use.
  std::vector<float> points(mesh.vertices.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const double v = placement.moved ? (mesh.vertices[i] - placement.centre[i % 3]) * placement.factor
                                     : mesh.vertices[i];
    points[i] = static_cast<float>(v);
  }

  Decomposition result;
  Collector collector(placement, progress, result.hulls);
  if (parameters.method == Method::PRECISE) {
    // The method's lengths are fractions of the diagonal, so only maxError, the limits
    // and the threads carry over; the depth, concavity, merge and skin are the classic's.
    // Its corner limit always covers.
    cd::PreciseRequest precise;
    precise.vertexCount = input.vertexCount();
    precise.vertices = points.data();
    precise.triangleCount = input.triangleCount();
    precise.indices = input.indices.data();
    precise.maxError = parameters.maxError;
    precise.threads = parameters.threads;
    precise.listener = &collector;
    precise.maxHullVertices = parameters.cover ? parameters.maxHullVertices : 0;
    precise.maxHulls = parameters.maxHulls;
    cd::LimitReport report;
    result.hullCount = cd::decomposePrecise(precise, &report);
    result.hullsBeforeCap = report.hullsBeforeCap;
    result.beyondBound = report.beyondBound;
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
  cd::DecompositionRequest request;
  request.vertexCount = input.vertexCount();
  request.vertices = points.data();
  request.triangleCount = input.triangleCount();
  request.indices = input.indices.data();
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
