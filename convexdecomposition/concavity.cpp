#include "concavity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "cd_hull.h"
#include "cutplane.h"
#include "volume.h"
#include "workers.h"

namespace cd {

namespace {

// A mesh triangle counts as concave only when it lies deeper than this below a face.
constexpr float CONCAVE_DEPTH = 0.05f;
// Faces whose normal is further than about 45 degrees from the triangle's are ignored.
constexpr float FACE_COSINE = 0.707f;
// A corner must lie this far on the inner side of a face for the face to be chosen.
constexpr float INSIDE_DISTANCE = 0.001f;
constexpr float COPLANAR_TOLERANCE = 0.001f;
// From this many triangles and hull faces the faces are sorted into cells of normals.
constexpr uint32_t CELL_TRIANGLES = 4096;
constexpr size_t CELL_FACES = 64;
// Pieces with this many points or more have their box fitted beside their hull.
constexpr uint32_t ASIDE_BOX_POINTS = 16384;
// Length of the segment along the triangle's normal that is intersected with the face.
constexpr float PROJECTION_REACH = 100000.0f;

Vec3 vertexAt(const float* vertices, uint32_t index) { return Vec3(vertices + 3 * static_cast<size_t>(index)); }

// Moves each corner of t along t's normal onto the face plane (nH, dH).
void projectCorners(MeasuredTriangle& t, const Vec3& nH, float dH) {
  const Vec3& nT = t.plane.normal;
  for (int i = 0; i < 3; ++i) {
    const Vec3& p = t.corners[i];
    const Vec3 q = p + nT * PROJECTION_REACH;
    const Vec3 along = q - p;
    const float param = -(dot(nH, p) + dH) / dot(nH, along);
    t.projected[i] = p + along * param;
  }
}

}  // namespace

MeasuredTriangle makeMeasuredTriangle(const Vec3& p1, const Vec3& p2, const Vec3& p3) {
  MeasuredTriangle t;
  t.corners[0] = p1;
  t.corners[1] = p2;
  t.corners[2] = p3;
  t.plane = planeThroughPoints(p1, p2, p3);
  return t;
}

bool isCoplanar(const MeasuredTriangle& a, const MeasuredTriangle& b) {
  const Vec3& na = a.plane.normal;
  const Vec3& nb = b.plane.normal;
  return std::fabs(a.plane.offset - b.plane.offset) <= COPLANAR_TOLERANCE &&
         std::fabs(na.x - nb.x) <= COPLANAR_TOLERANCE && std::fabs(na.y - nb.y) <= COPLANAR_TOLERANCE &&
         std::fabs(na.z - nb.z) <= COPLANAR_TOLERANCE;
}

void measureTriangleDepth(MeasuredTriangle& t, const MeasuredTriangle* hullTriangles,
                          uint32_t hullTriangleCount) {
  t.depth = 0.0f;
  bool found = false;
  float bestCosine = FACE_COSINE;
  const Vec3& nT = t.plane.normal;

  for (uint32_t h = 0; h < hullTriangleCount; ++h) {
    const MeasuredTriangle& face = hullTriangles[h];
    // A triangle in the plane of any hull face is part of the hull's surface.
    if (isCoplanar(face, t)) {
      found = false;
      break;
    }
    const Vec3& nH = face.plane.normal;
    const float dH = face.plane.offset;
    const float c = dot(nH, nT);
    if (!(c > bestCosine)) continue;

    float s[3];
    for (int i = 0; i < 3; ++i) s[i] = dot(nH, t.corners[i]) + dH;
    if (!(s[0] > INSIDE_DISTANCE || s[1] > INSIDE_DISTANCE || s[2] > INSIDE_DISTANCE)) continue;

    bestCosine = c;
    found = true;
    projectCorners(t, nH, dH);
  }

  if (found) {
    for (int i = 0; i < 3; ++i) t.cornerDepth[i] = length(t.corners[i] - t.projected[i]);
    t.depth = t.cornerDepth[0];
    if (t.cornerDepth[1] > t.depth) t.depth = t.cornerDepth[1];
    if (t.cornerDepth[2] > t.depth) t.depth = t.cornerDepth[2];
  }
}

namespace {

// The hull faces' planes, one array per component, for the scans of the fast path.
struct FacePlanes {
  std::vector<float> nx, ny, nz, d;

  explicit FacePlanes(const std::vector<MeasuredTriangle>& faces) {
    for (const MeasuredTriangle& f : faces) {
      nx.push_back(f.plane.normal.x);
      ny.push_back(f.plane.normal.y);
      nz.push_back(f.plane.normal.z);
      d.push_back(f.plane.offset);
    }
  }
};

// t's depth below the chosen face: its corners' distances to their projections.
void takeDepthBelow(MeasuredTriangle& t, const FacePlanes& planes, size_t chosen) {
  const Vec3 nH(planes.nx[chosen], planes.ny[chosen], planes.nz[chosen]);
  projectCorners(t, nH, planes.d[chosen]);
  for (int i = 0; i < 3; ++i) t.cornerDepth[i] = length(t.corners[i] - t.projected[i]);
  t.depth = t.cornerDepth[0];
  if (t.cornerDepth[1] > t.depth) t.depth = t.cornerDepth[1];
  if (t.cornerDepth[2] > t.depth) t.depth = t.cornerDepth[2];
}

// The face that measureTriangleDepth chooses for t among the n planes given side by
// side, or n when it chooses none or one of them is coplanar with t. The two
// whole-table tests come first over all planes at once: whether any is coplanar with
// t (then the depth is 0, wherever that face stands), and the cosine of every one
// with t. The choice then runs over the cosines in order exactly as the sequential
// scan does.
size_t chooseFace(const MeasuredTriangle& t, const float* nx, const float* ny, const float* nz, const float* d,
                  size_t n, std::vector<float>& cosines) {
  const Vec3& nT = t.plane.normal;
  const float dT = t.plane.offset;
  int coplanar = 0;
  for (size_t h = 0; h < n; ++h) {
    coplanar |= static_cast<int>(std::fabs(d[h] - dT) <= COPLANAR_TOLERANCE) &
                static_cast<int>(std::fabs(nx[h] - nT.x) <= COPLANAR_TOLERANCE) &
                static_cast<int>(std::fabs(ny[h] - nT.y) <= COPLANAR_TOLERANCE) &
                static_cast<int>(std::fabs(nz[h] - nT.z) <= COPLANAR_TOLERANCE);
  }
  if (coplanar) return n;
  cosines.resize(n);
  float* c = cosines.data();
  for (size_t h = 0; h < n; ++h) c[h] = nx[h] * nT.x + ny[h] * nT.y + nz[h] * nT.z;

  float bestCosine = FACE_COSINE;
  size_t chosen = n;
  for (size_t h = 0; h < n; ++h) {
    if (!(c[h] > bestCosine)) continue;
    const Vec3 nH(nx[h], ny[h], nz[h]);
    const float dH = d[h];
    float s[3];
    for (int i = 0; i < 3; ++i) s[i] = dot(nH, t.corners[i]) + dH;
    if (!(s[0] > INSIDE_DISTANCE || s[1] > INSIDE_DISTANCE || s[2] > INSIDE_DISTANCE)) continue;
    bestCosine = c[h];
    chosen = h;
  }
  return chosen;
}

// measureTriangleDepth over all faces: only the face chosen last has its projections
// computed, which are the ones the scan leaves.
void measureTriangleDepthFast(MeasuredTriangle& t, const FacePlanes& planes, std::vector<float>& cosines) {
  t.depth = 0.0f;
  const size_t n = planes.d.size();
  const size_t chosen =
      chooseFace(t, planes.nx.data(), planes.ny.data(), planes.nz.data(), planes.d.data(), n, cosines);
  if (chosen != n) takeDepthBelow(t, planes, chosen);
}

// The faces that can matter to triangles whose normal lies in one cell of a cube map
// of directions: a face is left out of a cell only when its normal is more than 46
// degrees (45 and rounding room) from every direction of the cell, so that its cosine
// with such a triangle rounds to FACE_COSINE or less and it is neither coplanar with
// the triangle nor chosen. Faces whose normal is not of unit length are in every cell,
// and triangles whose normal is not go through the full scan.
class FaceCells {
 public:
  static constexpr int GRID = 8;

  explicit FaceCells(const FacePlanes& planes) : first_(6 * GRID * GRID + 1, 0) {
    const size_t n = planes.d.size();
    // Every face's unit normal; a zero one marks a face that goes into every cell.
    std::vector<std::array<double, 3>> unit(n);
    for (size_t h = 0; h < n; ++h) {
      const double f[3] = {planes.nx[h], planes.ny[h], planes.nz[h]};
      const double l = std::sqrt(dot3(f, f));
      unit[h] = isUnit(l) ? std::array<double, 3>{f[0] / l, f[1] / l, f[2] / l} : std::array<double, 3>{0.0, 0.0, 0.0};
    }
    std::vector<std::vector<uint32_t>> lists(6 * GRID * GRID);
    for (int cell = 0; cell < 6 * GRID * GRID; ++cell) {
      double centre[3], corner[4][3];
      cellDirection(cell, 0.5, 0.5, centre);
      for (int k = 0; k < 4; ++k) cellDirection(cell, k & 1, k >> 1, corner[k]);
      double radius = 0.0;
      for (auto& c : corner) radius = std::max(radius, std::acos(std::min(1.0, dot3(centre, c))));
      const double reach = std::cos(std::min(PI, radius + 46.0 * PI / 180.0));
      for (size_t h = 0; h < n; ++h) {
        const double* f = unit[h].data();
        const bool odd = f[0] == 0.0 && f[1] == 0.0 && f[2] == 0.0;
        if (odd || dot3(f, centre) >= reach) lists[static_cast<size_t>(cell)].push_back(static_cast<uint32_t>(h));
      }
    }
    for (size_t c = 0; c < lists.size(); ++c) {
      first_[c + 1] = first_[c] + static_cast<uint32_t>(lists[c].size());
      faces_.insert(faces_.end(), lists[c].begin(), lists[c].end());
    }
    // Each cell's planes side by side, so that a triangle's tests over them run in
    // loops the compiler can widen.
    nx_.reserve(faces_.size());
    ny_.reserve(faces_.size());
    nz_.reserve(faces_.size());
    d_.reserve(faces_.size());
    for (uint32_t h : faces_) {
      nx_.push_back(planes.nx[h]);
      ny_.push_back(planes.ny[h]);
      nz_.push_back(planes.nz[h]);
      d_.push_back(planes.d[h]);
    }
  }

  // The cell of a unit-length normal; -1 for any other vector.
  static int cellOf(const Vec3& n) {
    const double v[3] = {n.x, n.y, n.z};
    if (!isUnit(std::sqrt(dot3(v, v)))) return -1;
    int a = 0;
    for (int k = 1; k < 3; ++k)
      if (std::fabs(v[k]) > std::fabs(v[a])) a = k;
    const double m = std::fabs(v[a]);
    const int face = 2 * a + (v[a] > 0.0 ? 0 : 1);
    const int i = std::min(GRID - 1, std::max(0, static_cast<int>(std::floor((v[(a + 1) % 3] / m + 1.0) * 0.5 * GRID))));
    const int j = std::min(GRID - 1, std::max(0, static_cast<int>(std::floor((v[(a + 2) % 3] / m + 1.0) * 0.5 * GRID))));
    return (face * GRID + i) * GRID + j;
  }

  // A cell's faces: entries first(cell) to first(cell + 1) of the arrays below.
  size_t first(int cell) const { return first_[static_cast<size_t>(cell)]; }
  const uint32_t* faces() const { return faces_.data(); }  // their indices
  const float* nx() const { return nx_.data(); }
  const float* ny() const { return ny_.data(); }
  const float* nz() const { return nz_.data(); }
  const float* d() const { return d_.data(); }

 private:
  static constexpr double PI = 3.14159265358979323846;
  // Near enough that lengths cannot lift a cosine from 46 degrees above FACE_COSINE.
  static bool isUnit(double l) { return l >= 0.999 && l <= 1.001; }
  static double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

  // The unit direction at (s, t) in [0, 1]^2 across the cell.
  static void cellDirection(int cell, double s, double t, double out[3]) {
    const int j = cell % GRID, i = (cell / GRID) % GRID, face = cell / (GRID * GRID);
    const int a = face / 2;
    out[a] = face % 2 == 0 ? 1.0 : -1.0;
    out[(a + 1) % 3] = (i + s) * 2.0 / GRID - 1.0;
    out[(a + 2) % 3] = (j + t) * 2.0 / GRID - 1.0;
    const double l = std::sqrt(dot3(out, out));
    for (int k = 0; k < 3; ++k) out[k] /= l;
  }

  std::vector<uint32_t> first_;
  std::vector<uint32_t> faces_;
  std::vector<float> nx_, ny_, nz_, d_;
};

// measureTriangleDepthFast over the faces of t's cell only, which leaves the same
// face chosen: the faces left out are neither coplanar with t nor above FACE_COSINE.
void measureTriangleDepthInCell(MeasuredTriangle& t, const FacePlanes& planes, const FaceCells& cells,
                                std::vector<float>& cosines) {
  const int cell = FaceCells::cellOf(t.plane.normal);
  if (cell < 0) {
    measureTriangleDepthFast(t, planes, cosines);
    return;
  }
  t.depth = 0.0f;
  const size_t from = cells.first(cell);
  const size_t n = cells.first(cell + 1) - from;
  const size_t chosen =
      chooseFace(t, cells.nx() + from, cells.ny() + from, cells.nz() + from, cells.d() + from, n, cosines);
  if (chosen != n) takeDepthBelow(t, planes, cells.faces()[from + chosen]);
}

}  // namespace

float prismVolume(const MeasuredTriangle& t) {
  // Points 0 to 5: P1, P2, P3, N1, N2, N3.
  float points[18];
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      points[3 * i + k] = t.corners[i].data()[k];
      points[9 + 3 * i + k] = t.projected[i].data()[k];
    }
  }
  static const uint32_t sides[24] = {0, 1, 2, 3, 5, 4, 1, 0, 3, 1, 3, 4,
                                     2, 1, 4, 2, 4, 5, 0, 2, 5, 0, 5, 3};
  return meshVolume(points, 8, sides);
}

float measureConcavity(uint32_t vertexCount, const float* vertices, uint32_t triangleCount,
                       const uint32_t* indices, Plane& splitPlane, float& hullVolume) {
  // The split plane depends on the points alone: on the fast path a large piece's box
  // is fitted beside its hull build, which leaves most of the pool idle.
  Plane plane;
  std::unique_ptr<SideTask> box;
  if (!useReferencePath() && vertexCount >= ASIDE_BOX_POINTS)
    box = std::make_unique<SideTask>([&plane, vertexCount, vertices] { chooseSplitPlane(vertexCount, vertices, plane); });
  float concavity = 0.0f;
  if (!measureGaps(vertexCount, vertices, triangleCount, indices, concavity, hullVolume)) return 0.0f;
  if (box) {
    box->wait();
    splitPlane = plane;
  } else {
    chooseSplitPlane(vertexCount, vertices, splitPlane);
  }
  return concavity;
}

bool measureGaps(uint32_t vertexCount, const float* vertices, uint32_t triangleCount, const uint32_t* indices,
                 float& concavityOut, float& hullVolume) {
  hullVolume = 1.0f;
  concavityOut = 0.0f;

  HullRequest request;
  request.flags = TRIANGLE_OUTPUT;
  request.pointCount = vertexCount;
  request.points = vertices;
  request.pointStride = 12;
  request.maxVertices = 256;
  request.maxFaces = 256;

  HullBuilder builder;
  HullMesh hull;
  if (builder.buildHull(request, hull) == HULL_FAILED) return false;

  hullVolume = convexMeshVolume(hull.vertices, hull.faceCount, hull.indices);

  std::vector<MeasuredTriangle> faces;
  faces.reserve(hull.faceCount);
  for (uint32_t f = 0; f < hull.faceCount; ++f) {
    const uint32_t* tri = hull.indices + 3 * static_cast<size_t>(f);
    faces.push_back(makeMeasuredTriangle(vertexAt(hull.vertices, tri[0]), vertexAt(hull.vertices, tri[1]),
                                         vertexAt(hull.vertices, tri[2])));
  }

  auto measureOne = [&](uint32_t i, float& volume) {
    const uint32_t* tri = indices + 3 * static_cast<size_t>(i);
    MeasuredTriangle t =
        makeMeasuredTriangle(vertexAt(vertices, tri[0]), vertexAt(vertices, tri[1]), vertexAt(vertices, tri[2]));
    measureTriangleDepth(t, faces.data(), static_cast<uint32_t>(faces.size()));
    if (!(t.depth > CONCAVE_DEPTH)) return false;
    volume = prismVolume(t);
    return true;
  };

  float concavity = 0.0f;
  if (useReferencePath()) {
    for (uint32_t i = 0; i < triangleCount; ++i) {
      float volume = 0.0f;
      if (measureOne(i, volume)) concavity += volume;
    }
  } else {
    // The triangles are measured in parallel; their volumes are added in triangle
    // order, so the sum is rounded as in the sequential loop.
    std::vector<float> volumes(triangleCount);
    std::vector<uint8_t> concave(triangleCount);
    const FacePlanes planes(faces);
    // Many triangles against many faces: each triangle looks only at the faces that
    // can matter to it.
    std::unique_ptr<FaceCells> cells;
    if (triangleCount >= CELL_TRIANGLES && faces.size() >= CELL_FACES) cells = std::make_unique<FaceCells>(planes);
    // Small pieces stay on one thread: the pieces of a decomposition run in parallel.
    parallelFor(triangleCount, triangleCount >= 8192 ? 512 : triangleCount, [&](size_t begin, size_t end) {
      std::vector<float> cosines;
      for (size_t i = begin; i < end; ++i) {
        const uint32_t* tri = indices + 3 * i;
        MeasuredTriangle t = makeMeasuredTriangle(vertexAt(vertices, tri[0]), vertexAt(vertices, tri[1]),
                                                  vertexAt(vertices, tri[2]));
        if (cells) {
          measureTriangleDepthInCell(t, planes, *cells, cosines);
        } else {
          measureTriangleDepthFast(t, planes, cosines);
        }
        concave[i] = t.depth > CONCAVE_DEPTH ? 1 : 0;
        if (concave[i]) volumes[i] = prismVolume(t);
      }
    });
    for (uint32_t i = 0; i < triangleCount; ++i)
      if (concave[i]) concavity += volumes[i];
  }

  builder.releaseHull(hull);
  concavityOut = concavity;
  return true;
}

}  // namespace cd
