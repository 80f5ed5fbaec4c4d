#include "cd_hull.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace cd {

bool hullTriangleList(const Vec3* points, int count, int maxVertices, int*& outIndices,
                      int& outTriangleCount) {
  if (!useReferencePath() && suitsFastHull(points, count))
    return fastHullTriangleList(points, count, maxVertices, outIndices, outTriangleCount);
  return referenceHullTriangleList(points, count, maxVertices, outIndices, outTriangleCount);
}

bool hullPlanes(const Vec3* points, int count, int maxVertices, GrowArray<Plane>& planes,
                float bevelAngle) {
  if (!useReferencePath() && suitsFastHull(points, count))
    return fastHullPlanes(points, count, maxVertices, planes, bevelAngle);
  return referenceHullPlanes(points, count, maxVertices, planes, bevelAngle);
}

void releaseRawHull(RawHull& raw) {
  std::free(raw.indices);
  if (raw.ownsVertices) std::free(raw.vertices);
  raw = RawHull();
}

bool buildInflatedHull(const Vec3* points, int count, float skinWidth, int maxVertices,
                       RawHull& raw) {
  if (count == 0) return false;
  GrowArray<Plane> planes;
  if (!hullPlanes(points, count, maxVertices, planes, 120.0f)) return false;

  Vec3* vertices = nullptr;
  int vertexCount = 0;
  int* faces = nullptr;
  int faceListLength = 0;
  if (!buildCroppedHull(planes.element, planes.count, points, count, 35, vertices, vertexCount,
                        faces, faceListLength, skinWidth))
    return false;
  planes.release();

  // Fan every face from its first corner.
  const int n = faces[0];
  GrowArray<int> triangles;
  int at = 1;
  for (int f = 0; f < n; ++f) {
    const int k = faces[at];
    const int* corner = faces + at + 1;
    for (int j = 2; j < k; ++j) {
      triangles.append(corner[0]);
      triangles.append(corner[j - 1]);
      triangles.append(corner[j]);
    }
    at += 1 + k;
  }
  const int triangleCount = triangles.count / 3;
  CD_ASSERT(triangleCount == faceListLength - 1 - (n * 3), "tris.count == index_count-1-(n*3)");
  std::free(faces);

  raw.vertexCount = vertexCount;
  raw.vertices = vertices;
  raw.ownsVertices = true;
  raw.faceCount = triangleCount;
  raw.indexCount = triangleCount * 3;
  raw.indices = triangles.takeStorage();
  return true;
}

bool computeRawHull(int count, Vec3* points, RawHull& raw, int maxVertices, float skinWidth) {
  if (skinWidth != 0.0f) return buildInflatedHull(points, count, skinWidth, maxVertices, raw);
  int* indices = nullptr;
  int triangleCount = 0;
  if (!hullTriangleList(points, count, maxVertices, indices, triangleCount)) return false;
  raw.vertexCount = count;
  raw.vertices = points;
  raw.ownsVertices = false;
  raw.faceCount = triangleCount;
  raw.indexCount = triangleCount * 3;
  raw.indices = indices;
  return true;
}

int compactVertices(const Vec3* points, int pointCount, Vec3* output, int* indices,
                    int indexCount) {
  const int vcount = pointCount;
  int* used = static_cast<int*>(std::calloc(static_cast<size_t>(vcount > 0 ? vcount : 1), sizeof(int)));
  int ocount = 0;
  for (int i = 0; i < indexCount; ++i) {
    const int v = indices[i];
    CD_ASSERT(v >= 0 && v < vcount, "v >= 0 && v < vcount");
    if (used[v] != 0) {
      indices[i] = used[v] - 1;
    } else {
      output[ocount] = points[v];
      indices[i] = ocount;
      ocount++;
      CD_ASSERT(ocount >= 0 && ocount <= vcount, "ocount >=0 && ocount <= vcount");
      used[v] = ocount;
    }
  }
  std::free(used);
  return ocount;
}

namespace {

// The builder serves coordinates up to 1e9 in magnitude: beyond that the squared
// lengths of its cross products overflow a float.
constexpr float HULL_COORDINATE_RANGE = 1.0e9f;

bool withinHullRange(float c) { return std::fabs(c) <= HULL_COORDINATE_RANGE; }

// Six times the volume of the closed triangle mesh, in double, by a fan from vertex 0.
double enclosedVolume6(const Vec3* v, const int* indices, int triangleCount) {
  double sum = 0.0;
  for (int t = 0; t < triangleCount; ++t) {
    const Vec3& a = v[indices[3 * t]];
    const Vec3& b = v[indices[3 * t + 1]];
    const Vec3& c = v[indices[3 * t + 2]];
    const double ox = double(a.x) - v[0].x, oy = double(a.y) - v[0].y, oz = double(a.z) - v[0].z;
    const double bx = double(b.x) - a.x, by = double(b.y) - a.y, bz = double(b.z) - a.z;
    const double cx = double(c.x) - a.x, cy = double(c.y) - a.y, cz = double(c.z) - a.z;
    sum += ox * (by * cz - bz * cy) + oy * (bz * cx - bx * cz) + oz * (bx * cy - by * cx);
  }
  return sum;
}

// Every directed edge once and its reverse present: the surface is closed and each
// edge joins exactly two faces of opposite sense. Near-coincident points that the
// cleaning kept apart can make the searches stitch a face in twice.
bool isClosedSurface(const int* indices, int triangleCount, int vertexCount) {
  // The edges leaving each corner, grouped and sorted by corner, so that a repeated
  // edge sits beside its copy and a twin is found by a search in its corner's group.
  const size_t edgeCount = 3 * static_cast<size_t>(triangleCount);
  std::vector<uint32_t> first(static_cast<size_t>(vertexCount) + 1, 0);
  for (size_t i = 0; i < edgeCount; ++i) ++first[static_cast<size_t>(indices[i]) + 1];
  for (int v = 0; v < vertexCount; ++v) first[v + 1] += first[v];
  std::vector<int> next(edgeCount);
  std::vector<uint32_t> fill(first.begin(), first.end() - 1);
  for (int t = 0; t < triangleCount; ++t) {
    const int* c = indices + 3 * t;
    for (int k = 0; k < 3; ++k) {
      if (c[k] == c[(k + 1) % 3]) return false;
      next[fill[c[k]]++] = c[(k + 1) % 3];
    }
  }
  for (int a = 0; a < vertexCount; ++a) std::sort(next.begin() + first[a], next.begin() + first[a + 1]);
  for (int a = 0; a < vertexCount; ++a) {
    for (uint32_t i = first[a]; i < first[a + 1]; ++i) {
      if (i > first[a] && next[i] == next[i - 1]) return false;  // the same directed edge twice
      const int b = next[i];
      if (!std::binary_search(next.begin() + first[b], next.begin() + first[b + 1], a)) return false;
    }
  }
  return true;
}

// Six times the volume of a slab over the hull's surface 1e-7 of its diagonal thick:
// float coordinates cannot tell a hull that thin from a flat one.
double flatVolume6(const Vec3* v, int count, const int* indices, int triangleCount) {
  Vec3 lo = v[0], hi = v[0];
  for (int i = 0; i < count; ++i) {
    lo = componentMin(lo, v[i]);
    hi = componentMax(hi, v[i]);
  }
  const double dx = double(hi.x) - lo.x, dy = double(hi.y) - lo.y, dz = double(hi.z) - lo.z;
  const double thickness = 1.0e-7 * std::sqrt(dx * dx + dy * dy + dz * dz);
  double crossLengths = 0.0;  // four times the area of a slab face
  for (int t = 0; t < triangleCount; ++t) {
    const Vec3& a = v[indices[3 * t]];
    const Vec3& b = v[indices[3 * t + 1]];
    const Vec3& c = v[indices[3 * t + 2]];
    const double bx = double(b.x) - a.x, by = double(b.y) - a.y, bz = double(b.z) - a.z;
    const double cx = double(c.x) - a.x, cy = double(c.y) - a.y, cz = double(c.z) - a.z;
    const double nx = by * cz - bz * cy, ny = bz * cx - bx * cz, nz = bx * cy - by * cx;
    crossLengths += std::sqrt(nx * nx + ny * ny + nz * nz);
  }
  return 1.5 * thickness * crossLengths;
}

}  // namespace

HullResult HullBuilder::buildHull(const HullRequest& request, HullMesh& mesh) {
  for (uint32_t i = 0; i < request.pointCount; ++i) {
    const float* p = stridedPoint(request.points, request.pointStride, i);
    if (!withinHullRange(p[0]) || !withinHullRange(p[1]) || !withinHullRange(p[2])) return HULL_FAILED;
  }

  HullResult result = HULL_FAILED;
  RawHull raw;
  const uint32_t room = request.pointCount > 8 ? request.pointCount : 8;
  Vec3* work = static_cast<Vec3*>(std::malloc(sizeof(Vec3) * room));

  uint32_t cleanedCount = 0;
  Vec3 scale;
  if (!cleanPoints(request.pointCount, request.points, request.pointStride, cleanedCount, work,
                   request.mergeTolerance, scale)) {
    std::free(work);
    return HULL_FAILED;
  }
  for (uint32_t i = 0; i < cleanedCount; ++i) work[i] = componentMul(work[i], scale);

  const float skinWidth = (request.flags & USE_SKIN_WIDTH) ? request.skinWidth : 0.0f;
  // A limit beyond the int range is no limit in practice; as an int it would turn negative.
  const int maxVertices = request.maxVertices > static_cast<uint32_t>(INT_MAX) ? INT_MAX
                                                                              : static_cast<int>(request.maxVertices);
  if (!computeRawHull(static_cast<int>(cleanedCount), work, raw, maxVertices, skinWidth)) {
    std::free(work);
    return HULL_FAILED;
  }

  Vec3* compact = static_cast<Vec3*>(std::malloc(sizeof(Vec3) * static_cast<size_t>(raw.vertexCount)));
  const int kept = compactVertices(raw.vertices, raw.vertexCount, compact, raw.indices, raw.indexCount);
  // Points that span no solid can still give a hull of no volume (or, through
  // rounding, a sliver or a negative one) when the searches cannot tell them from a
  // thin solid; rounding among near-coincident points can leave it open.
  if (!isClosedSurface(raw.indices, raw.faceCount, kept) ||
      !(enclosedVolume6(compact, raw.indices, raw.faceCount) > flatVolume6(compact, kept, raw.indices, raw.faceCount))) {
    releaseRawHull(raw);
    std::free(compact);
    std::free(work);
    return HULL_FAILED;
  }

  result = HULL_OK;
  const bool reverse = (request.flags & REVERSE_WINDING) != 0;
  mesh.vertexCount = static_cast<uint32_t>(kept);
  mesh.vertices = static_cast<float*>(std::malloc(sizeof(Vec3) * static_cast<size_t>(kept)));
  std::memcpy(mesh.vertices, compact, sizeof(Vec3) * static_cast<size_t>(kept));
  mesh.faceCount = static_cast<uint32_t>(raw.faceCount);
  if (request.flags & TRIANGLE_OUTPUT) {
    mesh.isPolygons = false;
    mesh.indexCount = static_cast<uint32_t>(raw.indexCount);
    mesh.indices = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * mesh.indexCount));
    uint32_t* out = mesh.indices;
    for (int f = 0; f < raw.faceCount; ++f) {
      const int* c = raw.indices + 3 * f;
      *out++ = static_cast<uint32_t>(reverse ? c[2] : c[0]);
      *out++ = static_cast<uint32_t>(c[1]);
      *out++ = static_cast<uint32_t>(reverse ? c[0] : c[2]);
    }
  } else {
    mesh.isPolygons = true;
    mesh.indexCount = static_cast<uint32_t>(raw.indexCount + raw.faceCount);
    mesh.indices = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * mesh.indexCount));
    uint32_t* out = mesh.indices;
    for (int f = 0; f < raw.faceCount; ++f) {
      const int* c = raw.indices + 3 * f;
      *out++ = 3;
      *out++ = static_cast<uint32_t>(reverse ? c[2] : c[0]);
      *out++ = static_cast<uint32_t>(c[1]);
      *out++ = static_cast<uint32_t>(reverse ? c[0] : c[2]);
    }
  }

  releaseRawHull(raw);
  std::free(compact);
  std::free(work);
  return result;
}

HullResult HullBuilder::releaseHull(HullMesh& mesh) {
  if (mesh.vertices != nullptr) {
    std::free(mesh.vertices);
    mesh.vertices = nullptr;
  }
  if (mesh.indices != nullptr) {
    std::free(mesh.indices);
    mesh.indices = nullptr;
  }
  return HULL_OK;
}


}  // namespace cd
