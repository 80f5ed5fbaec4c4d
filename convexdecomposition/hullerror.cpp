#include "hullerror.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "solidgrid.h"
#include "surfacesample.h"
#include "workers.h"

namespace cd {

namespace {

// Samples measured in one run, with the balls that run finds.
constexpr size_t SAMPLE_RUN = 256;

// The last few balls known to be inside the solid. A ball about a point at distance d
// from the surface holds none of it, so the winding number there is harmonic; with
// radius d / 2 and a winding number of at least 0.92 at the centre, Harnack's
// inequality keeps it above one half throughout (for a closed mesh it is constant).
class InsideBalls {
 public:
  bool contains(const double p[3]) const {
    for (int i = 0; i < count_; ++i) {
      const Ball& b = balls_[i];
      const double d[3] = {p[0] - b.centre[0], p[1] - b.centre[1], p[2] - b.centre[2]};
      if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < b.radiusSquared) return true;
    }
    return false;
  }

  void add(const double p[3], double distanceSquared, double winding) {
    if (winding < 0.92) return;
    Ball& b = balls_[next_];
    for (int a = 0; a < 3; ++a) b.centre[a] = p[a];
    b.radiusSquared = distanceSquared * 0.25;
    next_ = (next_ + 1) % KEPT;
    if (count_ < KEPT) ++count_;
  }

 private:
  static constexpr int KEPT = 32;
  struct Ball {
    double centre[3];
    double radiusSquared;
  };
  Ball balls_[KEPT];
  int count_ = 0;
  int next_ = 0;
};

// Whether each edge is met as often from a to b as from b to a.
bool edgesBalance(const uint32_t* indices, uint32_t triangleCount) {
  // Each edge as (lower, higher) with +1 or -1 for its direction, sorted so that the
  // uses of one edge lie together.
  std::vector<std::pair<uint64_t, int>> edges;
  edges.reserve(3 * size_t(triangleCount));
  for (uint32_t t = 0; t < triangleCount; ++t) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = indices[3 * size_t(t) + k];
      const uint32_t b = indices[3 * size_t(t) + (k + 1) % 3];
      if (a == b) continue;
      const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
      edges.emplace_back(key, a < b ? 1 : -1);
    }
  }
  std::sort(edges.begin(), edges.end());
  for (size_t i = 0; i < edges.size();) {
    int sum = 0;
    size_t j = i;
    for (; j < edges.size() && edges[j].first == edges[i].first; ++j) sum += edges[j].second;
    if (sum != 0) return false;
    i = j;
  }
  return true;
}

}  // namespace

void SolidReference::build(const float* vertices, uint32_t vertexCount, const uint32_t* indices,
                           uint32_t triangleCount) {
  tree_.build(vertices, vertexCount, indices, triangleCount);
  winding_.build(tree_);
  closed_ = triangleCount > 0 && edgesBalance(indices, triangleCount);
  grid_ = nullptr;
  diagonal_ = 0.0;
  if (tree_.empty()) return;
  const TriangleTree::Node& root = tree_.nodes()[0];
  double sum = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double d = double(root.high[a]) - double(root.low[a]);
    sum += d * d;
  }
  diagonal_ = std::sqrt(sum);
}

void SolidReference::useInsideGrid(const SolidGrid* grid) { grid_ = closed_ && grid != nullptr && !grid->empty() ? grid : nullptr; }

double SolidReference::outsideDistance(const double p[3]) const {
  if (winding_.inside(p)) return 0.0;
  return tree_.distance(p);
}

uint32_t hullSampleCount(double hullArea, double diagonal, const ErrorSampling& sampling) {
  const double spacing = sampling.spacing * diagonal;
  double wanted = spacing > 0.0 ? std::ceil(hullArea / (spacing * spacing)) : double(sampling.most);
  if (!(wanted >= double(sampling.fewest))) wanted = double(sampling.fewest);
  if (wanted > double(sampling.most)) wanted = double(sampling.most);
  return static_cast<uint32_t>(wanted);
}

double hullError(const SolidReference& solid, const float* vertices, const uint32_t* indices,
                 uint32_t triangleCount, const ErrorSampling& sampling, double floor) {
  const double diagonal = solid.diagonal();
  const double infinity = std::numeric_limits<double>::infinity();
  if (solid.tree().empty() || !(diagonal > 0.0)) return infinity;
  const double area = surfaceArea(vertices, indices, triangleCount);
  if (!(area > 0.0) || !std::isfinite(area)) return infinity;
  std::vector<double> points;
  sampleSurface(vertices, indices, triangleCount, hullSampleCount(area, diagonal, sampling), points);
  const size_t count = points.size() / 3;
  // The largest outside distance above the floor: a sample as close to the surface as
  // the largest so far cannot raise it, which the tree tells cheaply, so only the
  // others need their exact distance and an inside test. A sample well inside marks a
  // ball around it as inside, which spares its neighbours (cut faces run through the
  // solid). The result is the same in any order of the samples.
  //
  // The samples go in runs of a fixed length, each with balls of its own, so that idle
  // threads can take some while the result stays that of one fixed order.
  const double floorDistance = floor * diagonal;
  // Beyond this distance from the surface a sample of a closed solid is inside as its
  // grid cell's centre is: the path between them meets no triangle.
  const SolidGrid* grid = solid.insideGrid();
  const double cellReach = grid != nullptr ? 0.5 * std::sqrt(3.0) * grid->cellSide() * (1.0 + 1e-6) : infinity;
  const double cellReachSquared = cellReach * cellReach;
  const size_t runs = (count + SAMPLE_RUN - 1) / SAMPLE_RUN;
  std::vector<double> largestOf(runs, floorDistance);
  parallelFor(runs, 1, [&](size_t begin, size_t end) {
    for (size_t r = begin; r < end; ++r) {
      double largest = floorDistance;
      InsideBalls balls;
      for (size_t k = r * SAMPLE_RUN; k < std::min(count, (r + 1) * SAMPLE_RUN); ++k) {
        const double* p = &points[3 * k];
        if (balls.contains(p)) continue;
        const double d2 = solid.tree().squaredDistanceAbove(p, largest * largest);
        if (!(d2 > largest * largest)) continue;
        if (d2 > cellReachSquared) {
          if (grid->insideAt(p)) {
            balls.add(p, d2, 1.0);  // a whole winding number, as all inside a closed solid
          } else {
            largest = std::sqrt(d2);
          }
          continue;
        }
        const double w = solid.winding().at(p);
        if (w >= 0.5 - 1e-9) {
          balls.add(p, d2, w);
          continue;
        }
        largest = std::sqrt(d2);
      }
      largestOf[r] = largest;
    }
  });
  const double largest = *std::max_element(largestOf.begin(), largestOf.end());
  if (largest > floorDistance) return largest / diagonal;
  return 0.0;
}

}  // namespace cd
