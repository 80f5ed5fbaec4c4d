#include "preciseshape.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "boxfit.h"
#include "cd_hull.h"
#include "faceplane.h"
#include "pointhull.h"
#include "volume.h"
#include "workers.h"

namespace cd {

namespace {

// A shape's volume and bounds from its corners and triangles.
bool measured(Shape& out) {
  out.volume = meshVolume(out.vertices.data(), static_cast<uint32_t>(out.indices.size() / 3), out.indices.data());
  measureBounds(static_cast<uint32_t>(out.vertices.size() / 3), out.vertices.data(), 12, out.low, out.high);
  return true;
}

}  // namespace

bool buildHullOf(const float* points, uint32_t count, Shape& out) {
  HullRequest request;
  request.flags = TRIANGLE_OUTPUT;
  request.pointCount = count;
  request.points = points;
  request.pointStride = 12;
  request.maxVertices = 0;
  HullBuilder builder;
  HullMesh mesh;
  if (count == 0 || builder.buildHull(request, mesh) != HULL_OK) return false;
  out.vertices.assign(mesh.vertices, mesh.vertices + 3 * size_t(mesh.vertexCount));
  out.indices.assign(mesh.indices, mesh.indices + 3 * size_t(mesh.faceCount));
  builder.releaseHull(mesh);
  return measured(out);
}

bool buildPointHullOf(const float* points, uint32_t count, Shape& out) {
  if (!pointHull(points, count, out.vertices, out.indices)) return buildHullOf(points, count, out);
  return measured(out);
}

// The hull of the points; a flat cloud (a planar patch, or a cut through a thin wall)
// gets the hull of its points moved a little to either side of its plane, so that the
// hull neither fails nor becomes the builder's stand-in box.
bool buildShape(const float* points, uint32_t count, Shape& out, double thickness, HullMaker maker) {
  if (count == 0) return false;
  Vec3 low, high;
  const float diagonal = measureBounds(count, points, 12, low, high);
  const Vec3 extent = high - low;
  const bool axisFlat = extent.x < FLAT_EXTENT || extent.y < FLAT_EXTENT || extent.z < FLAT_EXTENT;
  if (!(diagonal > 0.0f)) return false;
  double mean[3], axes[3][3], spread[3];
  principalAxes(points, count, mean, axes, spread);
  int order[3];
  bySpread(spread, order);
  const double flat = FLAT_THICKNESS * FLAT_THICKNESS * spread[order[2]];
  // Thicker than the thickness it would be given: its own hull. (A failed build of
  // such a cloud is not mended by a thickness.)
  if (!axisFlat && !(spread[order[0]] < flat) && thickness == FLAT_THICKNESS) return maker(points, count, out);
  // A line gets a thickness across both of its thin directions.
  const int across = spread[order[1]] < flat ? 2 : 1;
  const double offset = std::max(thickness * double(diagonal), 2.0 * double(FLAT_EXTENT));
  const int copies = across == 1 ? 2 : 4;
  std::vector<float> thick(3 * size_t(copies) * count);
  for (uint32_t i = 0; i < count; ++i) {
    for (int c = 0; c < copies; ++c) {
      const double s0 = (c & 1) ? -offset : offset;
      const double s1 = across == 2 ? ((c & 2) ? -offset : offset) : 0.0;
      for (int a = 0; a < 3; ++a) {
        const double v = points[3 * size_t(i) + a] + s0 * axes[order[0]][a] + s1 * axes[order[1]][a];
        thick[3 * (size_t(copies) * i + c) + a] = static_cast<float>(v);
      }
    }
  }
  return maker(thick.data(), static_cast<uint32_t>(copies) * count, out);
}

void principalAxes(const float* points, size_t count, double mean[3], double axes[3][3], double spread[3]) {
  for (int a = 0; a < 3; ++a) mean[a] = 0.0;
  for (size_t i = 0; i < count; ++i) {
    for (int a = 0; a < 3; ++a) mean[a] += points[3 * i + a];
  }
  for (int a = 0; a < 3; ++a) mean[a] /= double(count);
  double cov[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (size_t i = 0; i < count; ++i) {
    double d[3];
    for (int a = 0; a < 3; ++a) d[a] = points[3 * i + a] - mean[a];
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) cov[a][b] += d[a] * d[b];
    }
  }
  eigenvectors(cov, axes, spread);
}

void bySpread(const double spread[3], int order[3]) {
  for (int k = 0; k < 3; ++k) order[k] = k;
  std::sort(order, order + 3, [&](int x, int y) { return spread[x] < spread[y] || (spread[x] == spread[y] && x < y); });
}

// Eigenvectors of the symmetric 3 x 3 matrix a (cyclic Jacobi rotations), as rows,
// and their eigenvalues.
void eigenvectors(double a[3][3], double out[3][3], double values[3]) {
  double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int sweep = 0; sweep < 32; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double diag = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
    if (!(off > 1e-30 * diag)) break;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double akp = a[k][p];
          const double akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k];
          const double aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[k][p];
          const double vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) out[i][k] = v[k][i];
    if (values != nullptr) values[i] = a[i][i];
  }
}

namespace {

// Work (points times faces) below which one thread measures all faces at once.
constexpr size_t EXCESS_WORK = 1 << 18;

// The largest distance of a point beyond the planes of faces [first, last) (index
// offsets), in double.
double excessOver(const Shape& shape, size_t first, size_t last, const float* points, uint32_t count) {
  double worst = 0.0;
  for (size_t t = first; t < last; t += 3) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) p[k][a] = shape.vertices[3 * size_t(shape.indices[t + k]) + a];
    }
    const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(length > 0.0)) continue;
    // Division by a positive length keeps the order, so the face's farthest point is
    // found by its plain product and divided once.
    double farthest = -HUGE_VAL;
    for (uint32_t i = 0; i < count; ++i) {
      const float* q = points + 3 * size_t(i);
      farthest = std::max(farthest, n[0] * (q[0] - p[0][0]) + n[1] * (q[1] - p[0][1]) + n[2] * (q[2] - p[0][2]));
    }
    worst = std::max(worst, farthest / length);
  }
  return worst;
}

}  // namespace

// The largest distance of a point beyond the plane of a hull face, in double.
double largestExcess(const Shape& shape, const float* points, uint32_t count) {
  // Faces in runs of a fixed length that idle threads may take; the largest is the
  // same however they are shared.
  const size_t faces = shape.indices.size() / 3;
  const size_t runLength = std::max<size_t>(1, EXCESS_WORK / (size_t(count) + 1));
  const size_t runs = (faces + runLength - 1) / runLength;
  std::vector<double> worstOf(runs, 0.0);
  parallelFor(runs, 1, [&](size_t begin, size_t end) {
    for (size_t r = begin; r < end; ++r) worstOf[r] = excessOver(shape, 3 * r * runLength, 3 * std::min(faces, (r + 1) * runLength), points, count);
  });
  return runs > 0 ? *std::max_element(worstOf.begin(), worstOf.end()) : 0.0;
}


// Stretches the hull about the mean of its corners just enough that every point is
// inside it: the builder takes points within its tolerance of a face as on the face,
// and those may lie a little outside. For a thin hull those faces are its broad ones,
// so the stretch is first tried across its thinnest principal direction alone, then
// across the two thinnest, and only then in all directions. The hull keeps its corners
// and faces, and stays convex (the stretch is affine).
void containPoints(Shape& shape, const float* points, uint32_t count) {
  const size_t corners = shape.vertices.size() / 3;
  if (corners == 0 || count == 0) return;
  double largest = 0.0;
  for (const float c : shape.vertices) largest = std::max(largest, std::fabs(double(c)));
  double centre[3], axes[3][3], spread[3];
  principalAxes(shape.vertices.data(), corners, centre, axes, spread);
  int order[3];
  bySpread(spread, order);

  // Faces as outward unit normals and their distances from the centre.
  std::vector<std::array<double, 4>> faces;
  double nearest = std::numeric_limits<double>::infinity();
  for (size_t t = 0; t < shape.indices.size(); t += 3) {
    double p[3][3], n[3];
    if (!unitFaceNormal(shape.vertices.data(), &shape.indices[t], p, n)) continue;
    const double height = n[0] * (p[0][0] - centre[0]) + n[1] * (p[0][1] - centre[1]) + n[2] * (p[0][2] - centre[2]);
    if (!(height > 0.0)) continue;
    nearest = std::min(nearest, height);
    faces.push_back({n[0], n[1], n[2], height});
  }
  if (faces.empty()) return;

  // The stretch by factor s across the axes in stretched: a point p is inside when,
  // for every face, n.(p - c) - (1 - 1/s) n.P(p - c) <= height, P the projection.
  auto factorFor = [&](int stretched) {
    double factor = 1.0;
    for (uint32_t i = 0; i < count; ++i) {
      double d[3];
      for (int a = 0; a < 3; ++a) d[a] = double(points[3 * size_t(i) + a]) - centre[a];
      double projected[3] = {0, 0, 0};
      for (int k = 0; k < stretched; ++k) {
        const double* axis = axes[order[k]];
        const double along = axis[0] * d[0] + axis[1] * d[1] + axis[2] * d[2];
        for (int a = 0; a < 3; ++a) projected[a] += along * axis[a];
      }
      for (const auto& f : faces) {
        const double reach = f[0] * d[0] + f[1] * d[1] + f[2] * d[2];
        if (!(reach > f[3])) continue;
        const double movable = f[0] * projected[0] + f[1] * projected[1] + f[2] * projected[2];
        const double share = (reach - f[3]) / movable;
        if (!(movable > 0.0) || !(share < 0.5)) return std::numeric_limits<double>::infinity();
        factor = std::max(factor, 1.0 / (1.0 - share));
      }
    }
    return factor;
  };
  int stretched = 1;
  double factor = factorFor(1);
  if (!std::isfinite(factor)) factor = factorFor(stretched = 2);
  if (!std::isfinite(factor)) factor = factorFor(stretched = 3);
  if (std::isfinite(factor) && factor > 1.0) {
    for (size_t v = 0; v < corners; ++v) {
      double d[3];
      for (int a = 0; a < 3; ++a) d[a] = double(shape.vertices[3 * v + a]) - centre[a];
      double moved[3] = {d[0], d[1], d[2]};
      for (int k = 0; k < stretched; ++k) {
        const double* axis = axes[order[k]];
        const double along = axis[0] * d[0] + axis[1] * d[1] + axis[2] * d[2];
        for (int a = 0; a < 3; ++a) moved[a] += (factor - 1.0) * along * axis[a];
      }
      for (int a = 0; a < 3; ++a) shape.vertices[3 * v + a] = static_cast<float>(centre[a] + moved[a]);
    }
  }
  // The moved corners are rounded to floats, which can leave a point a few float steps
  // out: a small growth in every direction, repeated until the check in double holds.
  for (int round = 0; round < 8; ++round) {
    const double excess = largestExcess(shape, points, count);
    // Beyond rounding the hull is not the points' (it cannot be mended this way).
    if (!(excess > 0.0) || !(excess < 0.01 * nearest)) break;
    const double grow = 1.0 + (2.0 * excess + 8.0 * std::numeric_limits<float>::epsilon() * largest) / nearest;
    for (size_t v = 0; v < corners; ++v) {
      for (int a = 0; a < 3; ++a) {
        const double d = double(shape.vertices[3 * v + a]) - centre[a];
        shape.vertices[3 * v + a] = static_cast<float>(centre[a] + d * grow);
      }
    }
  }
  shape.volume = meshVolume(shape.vertices.data(), static_cast<uint32_t>(shape.indices.size() / 3), shape.indices.data());
  measureBounds(static_cast<uint32_t>(corners), shape.vertices.data(), 12, shape.low, shape.high);
}

namespace {

// The builder's time grows faster than the points: a cloud larger than this is handed
// to it as the corners of its quick hull only (a fifth of a curved piece's points, and
// none from inside).
constexpr uint32_t LARGE_CLOUD = 4096;

// A corner this far above a face's plane (a share of the hull's box diagonal) makes
// the hull not convex.
constexpr double CONCAVE = 5e-5;

bool aroundOf(const float* points, uint32_t count, Shape& out) {
  for (const double thickness : {FLAT_THICKNESS, 1e-2, 5e-2}) {
    if (!buildShape(points, count, out, thickness)) continue;
    // The builder can leave a corner well above a face of a cloud with many points
    // near its surface; the quick hull is convex by construction.
    const double diagonal = double(length(out.high - out.low));
    if (largestExcess(out, out.vertices.data(), static_cast<uint32_t>(out.vertices.size() / 3)) > CONCAVE * diagonal &&
        !buildShape(points, count, out, thickness, buildPointHullOf))
      continue;
    containPoints(out, points, count);
    if (!(largestExcess(out, points, count) > 0.0)) return true;
  }
  return !out.vertices.empty();
}

}  // namespace

// The hull of the points, made to hold every one of them. The builder's tolerance can
// drop much of a thin, tilted cloud; such a cloud is built again with more thickness.
// The points that the quick hull leaves out lie within its tolerance of the corners'
// hull, so the hull of the corners is stretched to hold them as well.
bool shapeAround(const float* points, uint32_t count, Shape& out) {
  if (count > LARGE_CLOUD) {
    std::vector<float> corners;
    std::vector<uint32_t> triangles;
    if (pointHull(points, count, corners, triangles) && aroundOf(corners.data(), static_cast<uint32_t>(corners.size() / 3), out)) {
      containPoints(out, points, count);
      if (!(largestExcess(out, points, count) > 0.0)) return true;
    }
  }
  return aroundOf(points, count, out);
}

}  // namespace cd
