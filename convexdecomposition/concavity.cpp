#include "concavity.h"

#include <cmath>
#include <vector>

#include "cutplane.h"
#include "volume.h"

namespace cd {

namespace {

// A mesh triangle counts as concave only when it lies deeper than this below a face.
constexpr float CONCAVE_DEPTH = 0.05f;
// Faces whose normal is further than about 45 degrees from the triangle's are ignored.
constexpr float FACE_COSINE = 0.707f;
// A corner must lie this far on the inner side of a face for the face to be chosen.
constexpr float INSIDE_DISTANCE = 0.001f;
constexpr float COPLANAR_TOLERANCE = 0.001f;
// Length of the segment along the triangle's normal that is intersected with the face.
constexpr float PROJECTION_REACH = 100000.0f;

Vec3 vertexAt(const float* vertices, uint32_t index) { return Vec3(vertices + 3 * static_cast<size_t>(index)); }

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
    for (int i = 0; i < 3; ++i) {
      const Vec3& p = t.corners[i];
      const Vec3 q = p + nT * PROJECTION_REACH;
      const Vec3 along = q - p;
      const float param = -(dot(nH, p) + dH) / dot(nH, along);
      t.projected[i] = p + along * param;
    }
  }

  if (found) {
    for (int i = 0; i < 3; ++i) t.cornerDepth[i] = length(t.corners[i] - t.projected[i]);
    t.depth = t.cornerDepth[0];
    if (t.cornerDepth[1] > t.depth) t.depth = t.cornerDepth[1];
    if (t.cornerDepth[2] > t.depth) t.depth = t.cornerDepth[2];
  }
}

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

  float concavity = 0.0f;
  for (uint32_t i = 0; i < triangleCount; ++i) {
    const uint32_t* tri = indices + 3 * static_cast<size_t>(i);
    MeasuredTriangle t =
        makeMeasuredTriangle(vertexAt(vertices, tri[0]), vertexAt(vertices, tri[1]), vertexAt(vertices, tri[2]));
    measureTriangleDepth(t, faces.data(), static_cast<uint32_t>(faces.size()));
    if (t.depth > CONCAVE_DEPTH) concavity += prismVolume(t);
  }

  chooseSplitPlane(vertexCount, vertices, splitPlane);
  builder.releaseHull(hull);
  return concavity;
}

}  // namespace cd
