/*
 * Scores a set of hulls against the solid they approximate: error, volume ratio, share of the
 * surface covered, and overlap with the solid on a grid. measureQuality sets up the worker threads
 * and the solid's reference, then measureAll does the work. It first measures each hull and turns
 * it into HullPlanes, and the coverage and grid passes then test points against those planes.
 * Parallel passes write only to their own slots, and totals are added up afterwards in index
 * order, so the sums do not depend on how threads share the work.
 */
#include "quality.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "faceplane.h"
#include "surfacesample.h"
#include "workers.h"

namespace cd {

namespace {

constexpr uint32_t MOST_THREADS = 256;

// A hull as the planes of its faces (outward normal, offset) and its box.
struct HullPlanes {
  std::vector<double> planes;  // four per face: n, d with n.x + d <= 0 inside
  double low[3];
  double high[3];

  // The box rejects distant points before the costlier plane loop. A positive tolerance lets
  // points slightly outside count as inside.
  bool contains(const double p[3], double tolerance) const {
    for (int a = 0; a < 3; ++a) {
      if (p[a] < low[a] - tolerance || p[a] > high[a] + tolerance) return false;
    }
    for (size_t f = 0; f < planes.size(); f += 4) {
      if (planes[f] * p[0] + planes[f + 1] * p[1] + planes[f + 2] * p[2] + planes[f + 3] > tolerance) return false;
    }
    return true;
  }
};

// A hull without corners keeps an inverted infinite box, so contains refuses every finite point.
// If no face yields a normal, the box alone decides.
HullPlanes planesOf(const QualityHull& h) {
  HullPlanes out;
  for (int a = 0; a < 3; ++a) {
    out.low[a] = HUGE_VAL;
    out.high[a] = -HUGE_VAL;
  }
  for (uint32_t v = 0; v < h.vertexCount; ++v) {
    for (int a = 0; a < 3; ++a) {
      out.low[a] = std::min(out.low[a], double(h.vertices[3 * size_t(v) + a]));
      out.high[a] = std::max(out.high[a], double(h.vertices[3 * size_t(v) + a]));
    }
  }
  for (uint32_t t = 0; t < h.triangleCount; ++t) {
    double p[3][3];
    double n[3];
    if (!unitFaceNormal(h.vertices, h.indices + 3 * size_t(t), p, n)) continue;
    // A hull stands for the convex hull of its corners, as a physics engine takes it.
    // Rounding the corners (to floats here, or in a file) tilts a sliver face, whose
    // plane can then cut through the hull: each plane goes through the corner farthest
    // along its normal instead.
    double highest = -HUGE_VAL;
    for (uint32_t v = 0; v < h.vertexCount; ++v) {
      const float* c = h.vertices + 3 * size_t(v);
      highest = std::max(highest, n[0] * c[0] + n[1] * c[1] + n[2] * c[2]);
    }
    out.planes.insert(out.planes.end(), {n[0], n[1], n[2], -highest});
  }
  return out;
}

void solidHullFigures(const QualityHull& h, HullFigures& out) {
  for (int a = 0; a < 3; ++a) {
    out.low[a] = h.vertexCount > 0 ? h.vertices[a] : 0.0;
    out.high[a] = out.low[a];
  }
  for (uint32_t v = 0; v < h.vertexCount; ++v) {
    for (int a = 0; a < 3; ++a) {
      out.low[a] = std::min(out.low[a], double(h.vertices[3 * size_t(v) + a]));
      out.high[a] = std::max(out.high[a], double(h.vertices[3 * size_t(v) + a]));
    }
  }
  // Tetrahedra from the first corner: the volume and its centre in double.
  double volume = 0.0;
  double sum[3] = {0, 0, 0};
  // The box is already zeroed here; without corners there is no origin for the tetrahedra below.
  if (h.vertexCount == 0) return;
  const double o[3] = {h.vertices[0], h.vertices[1], h.vertices[2]};
  for (uint32_t t = 0; t < h.triangleCount; ++t) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) p[k][a] = double(h.vertices[3 * size_t(h.indices[3 * size_t(t) + k]) + a]) - o[a];
    }
    const double six = p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                       p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    volume += six / 6.0;
    // A tetrahedron's centre is the mean of its four corners. The fourth is the origin o, zero in
    // these coordinates, so three are summed and divided by 4.
    for (int a = 0; a < 3; ++a) sum[a] += six / 6.0 * (p[0][a] + p[1][a] + p[2][a]) / 4.0;
  }
  out.volume = std::fabs(volume);
  for (int a = 0; a < 3; ++a) {
    // Both sum and volume change sign with the winding, so their quotient is right for inward
    // triangles too, which is why the signed volume is used here. A hull of zero volume gets the
    // centre of its box.
    out.centroid[a] = volume != 0.0 ? o[a] + sum[a] / volume : 0.5 * (double(out.low[a]) + double(out.high[a]));
  }
}

// Adds signed tetrahedra from the coordinate origin. For a closed mesh the parts outside it
// cancel; the sign depends on the winding, so measureAll takes the absolute value.
double signedVolume(const float* vertices, const uint32_t* indices, uint32_t triangleCount) {
  double sum = 0.0;
  for (uint32_t t = 0; t < triangleCount; ++t) {
    const float* p[3];
    for (int k = 0; k < 3; ++k) p[k] = vertices + 3 * size_t(indices[3 * size_t(t) + k]);
    sum += (double(p[0][0]) * (double(p[1][1]) * p[2][2] - double(p[1][2]) * p[2][1]) -
            double(p[0][1]) * (double(p[1][0]) * p[2][2] - double(p[1][2]) * p[2][0]) +
            double(p[0][2]) * (double(p[1][0]) * p[2][1] - double(p[1][1]) * p[2][0])) /
           6.0;
  }
  return sum;
}

void measureAll(const float* vertices, const uint32_t* indices, uint32_t triangleCount, const QualityHull* hulls,
                uint32_t hullCount, const QualitySettings& settings, const SolidReference& solid, QualityFigures& out) {
  const double diagonal = solid.diagonal();
  out.diagonal = diagonal;
  out.hulls.assign(hullCount, HullFigures());
  std::vector<HullPlanes> planes(hullCount);
  parallelFor(hullCount, 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const QualityHull& h = hulls[i];
      solidHullFigures(h, out.hulls[i]);
      // A floor of 0.0 asks for the exact error, where the capping step accepts a coarser one.
      out.hulls[i].error = hullError(solid, h.vertices, h.indices, h.triangleCount, settings.sampling, 0.0);
      planes[i] = planesOf(h);
    }
  });
  out.error = 0.0;
  out.hullVolume = 0.0;
  for (const HullFigures& f : out.hulls) {
    out.error = std::max(out.error, f.error);
    // Overlapping hulls are counted in full, so the ratio can pass 1: hulls of 5 and 4 around a
    // solid of 8 give 1.125.
    out.hullVolume += f.volume;
  }
  out.solidVolume = std::fabs(signedVolume(vertices, indices, triangleCount));
  out.volumeRatio = out.solidVolume > 0.0 ? out.hullVolume / out.solidVolume : 0.0;

  // The setting is a share of the solid's diagonal: 0.001 on a diagonal of 200 allows 0.2.
  const double tolerance = settings.tolerance * diagonal;
  std::vector<double> points;
  sampleSurface(vertices, indices, triangleCount, settings.coverageSamples, points);
  const size_t count = points.size() / 3;
  std::vector<uint8_t> covered(count, 0);
  parallelFor(count, 1024, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      for (const HullPlanes& h : planes) {
        if (h.contains(&points[3 * k], tolerance)) {
          covered[k] = 1;
          break;
        }
      }
    }
  });
  size_t inside = 0;
  for (uint8_t c : covered) inside += c;
  out.coverage = count > 0 ? double(inside) / double(count) : 0.0;

  // -1 means the overlap was not measured, as opposed to 0, which means no shared cell was found.
  out.iou = -1.0;
  const uint32_t g = settings.iouGrid;
  if (g == 0 || solid.tree().empty()) return;
  const TriangleTree::Node& root = solid.tree().nodes()[0];
  // Widened before multiplying: a grid of 2048 has 2^33 cells, which would wrap to 0 in 32 bits.
  const size_t cells = size_t(g) * g * g;
  std::vector<uint8_t> state(cells, 0);  // bit 0: in the solid, bit 1: in a hull
  parallelFor(cells, 4096, [&](size_t begin, size_t end) {
    for (size_t c = begin; c < end; ++c) {
      // The flat index runs fastest along x: with g = 10, cell 347 is ix 7, iy 4, iz 3.
      const size_t ix = c % g;
      const size_t iy = (c / g) % g;
      const size_t iz = c / (size_t(g) * g);
      const size_t idx[3] = {ix, iy, iz};
      double p[3];
      for (int a = 0; a < 3; ++a) {
        // Samples the cell's centre, so on an axis from 0 to 10 with g = 10, index 7 lands at 7.5.
        // The grid spans the solid's box only; hull parts sticking out of it do not lower the
        // figure.
        p[a] = double(root.low[a]) + (double(root.high[a]) - double(root.low[a])) * (double(idx[a]) + 0.5) / double(g);
      }
      uint8_t s = solid.winding().inside(p) ? 1 : 0;
      for (const HullPlanes& h : planes) {
        if (h.contains(p, 0.0)) {
          s |= 2;
          break;
        }
      }
      state[c] = s;
    }
  });
  size_t both = 0, either = 0;
  for (uint8_t s : state) {
    // With 60 cells in both, 10 only in the solid and 30 only in hulls, the result is 60 / 100 =
    // 0.6.
    both += s == 3;
    either += s != 0;
  }
  out.iou = either > 0 ? double(both) / double(either) : 0.0;
}

}  // namespace

// A reference passed in must be built from this same mesh in the same units, since the diagonal
// and grid box come from it while the samples and solid volume come from vertices.
void measureQuality(const float* vertices, uint32_t vertexCount, const uint32_t* indices, uint32_t triangleCount,
                    const QualityHull* hulls, uint32_t hullCount, const QualitySettings& settings,
                    QualityFigures& out, const SolidReference* solid) {
  WorkerPool pool(settings.threads == 0 ? hardwareThreads() : std::min<uint32_t>(settings.threads, MOST_THREADS));
  // Declared after the pool, so the scope ends before the pool it points to is destroyed.
  PoolScope scope(&pool);
  std::unique_ptr<SolidReference> own;
  if (solid == nullptr) {
    own = std::make_unique<SolidReference>();
    own->build(vertices, vertexCount, indices, triangleCount);
    // own keeps the reference alive until the measuring below has returned.
    solid = own.get();
  }
  measureAll(vertices, indices, triangleCount, hulls, hullCount, settings, *solid, out);
}

}  // namespace cd
