#include "concavity.h"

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

// measureTriangleDepth with the two whole-table tests done first over all faces at
// once: whether any face is coplanar with t (then the depth is 0, wherever that face
// stands), and the cosine of every face with t. The choice of the face then runs
// over the cosines in face order exactly as the sequential scan does, and only the
// face chosen last has its projections computed, which are the ones the scan leaves.
void measureTriangleDepthFast(MeasuredTriangle& t, const FacePlanes& planes, std::vector<float>& cosines) {
  t.depth = 0.0f;
  const size_t n = planes.d.size();
  const Vec3& nT = t.plane.normal;
  const float dT = t.plane.offset;
  const float* nx = planes.nx.data();
  const float* ny = planes.ny.data();
  const float* nz = planes.nz.data();
  const float* d = planes.d.data();
  int coplanar = 0;
  for (size_t h = 0; h < n; ++h) {
    coplanar |= static_cast<int>(std::fabs(d[h] - dT) <= COPLANAR_TOLERANCE) &
                static_cast<int>(std::fabs(nx[h] - nT.x) <= COPLANAR_TOLERANCE) &
                static_cast<int>(std::fabs(ny[h] - nT.y) <= COPLANAR_TOLERANCE) &
                static_cast<int>(std::fabs(nz[h] - nT.z) <= COPLANAR_TOLERANCE);
  }
  if (coplanar) return;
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
  if (chosen == n) return;

  const Vec3 nH(nx[chosen], ny[chosen], nz[chosen]);
  const float dH = d[chosen];
  projectCorners(t, nH, dH);
  for (int i = 0; i < 3; ++i) t.cornerDepth[i] = length(t.corners[i] - t.projected[i]);
  t.depth = t.cornerDepth[0];
  if (t.cornerDepth[1] > t.depth) t.depth = t.cornerDepth[1];
  if (t.cornerDepth[2] > t.depth) t.depth = t.cornerDepth[2];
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
  hullVolume = 1.0f;

  HullRequest request;
  request.flags = TRIANGLE_OUTPUT;
  request.pointCount = vertexCount;
  request.points = vertices;
  request.pointStride = 12;
  request.maxVertices = 256;
  request.maxFaces = 256;

  // The split plane depends on the points alone: on the fast path a large piece's box
  // is fitted beside its hull build, which leaves most of the pool idle.
  Plane plane;
  std::unique_ptr<SideTask> box;
  if (!useReferencePath() && vertexCount >= ASIDE_BOX_POINTS)
    box = std::make_unique<SideTask>([&plane, vertexCount, vertices] { chooseSplitPlane(vertexCount, vertices, plane); });

  HullBuilder builder;
  HullMesh hull;
  if (builder.buildHull(request, hull) == HULL_FAILED) return 0.0f;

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
    // Small pieces stay on one thread: the pieces of a decomposition run in parallel.
    parallelFor(triangleCount, triangleCount >= 8192 ? 512 : triangleCount, [&](size_t begin, size_t end) {
      std::vector<float> cosines;
      for (size_t i = begin; i < end; ++i) {
        const uint32_t* tri = indices + 3 * i;
        MeasuredTriangle t = makeMeasuredTriangle(vertexAt(vertices, tri[0]), vertexAt(vertices, tri[1]),
                                                  vertexAt(vertices, tri[2]));
        measureTriangleDepthFast(t, planes, cosines);
        concave[i] = t.depth > CONCAVE_DEPTH ? 1 : 0;
        if (concave[i]) volumes[i] = prismVolume(t);
      }
    });
    for (uint32_t i = 0; i < triangleCount; ++i)
      if (concave[i]) concavity += volumes[i];
  }

  if (box) {
    box->wait();
    splitPlane = plane;
  } else {
    chooseSplitPlane(vertexCount, vertices, splitPlane);
  }
  builder.releaseHull(hull);
  return concavity;
}

}  // namespace cd
