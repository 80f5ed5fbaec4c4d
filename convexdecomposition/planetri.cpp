#include "planetri.h"

#include <cstddef>
#include <cstring>

namespace cd {

namespace {

enum CornerSide : int { FRONT = 0, BACK = 1 };

// Points are copied byte-wise so that any stride works, aligned to a float or not.
Vec3 loadPoint(const float* buffer, uint32_t stride, uint32_t slot) {
  Vec3 p;
  std::memcpy(p.data(), reinterpret_cast<const unsigned char*>(buffer) + static_cast<size_t>(slot) * stride,
              sizeof(Vec3));
  return p;
}

float signedDistance(const Vec3& p, const Plane& plane) {
  const float d = dot(plane.normal, p) + plane.offset;
  return d;
}

// A corner less than epsilon behind the plane still counts as front; NaN is back.
int classifyCorner(const Vec3& p, const Plane& plane, float epsilon) {
  const float d = signedDistance(p, plane);
  return d + epsilon > 0.0f ? FRONT : BACK;
}

// Only called for an edge whose ends lie on different sides, so the denominator is
// not zero.
Vec3 edgePlaneCrossing(const Vec3& a, const Vec3& b, const Plane& plane) {
  const float d = signedDistance(a, plane);
  const Vec3 dir = b - a;
  const float denominator = dot(plane.normal, dir);
  const float t = -d / denominator;
  return a + dir * t;
}

void appendPolygonPoint(const Vec3& p, float* buffer, uint32_t stride, uint32_t& pcount) {
  CD_ASSERT(pcount + 1 <= 4, "pcount <= 4");
  std::memcpy(reinterpret_cast<unsigned char*>(buffer) + static_cast<size_t>(pcount) * stride, p.data(),
              sizeof(Vec3));
  ++pcount;
}

}  // namespace

int splitTriangleByPlane(const Plane& plane, const float* corners, uint32_t stride, float epsilon,
                         float* front, uint32_t& frontCount, float* back, uint32_t& backCount) {
  frontCount = 0;
  backCount = 0;
  float* const buffers[2] = {front, back};
  uint32_t* const counts[2] = {&frontCount, &backCount};
  auto append = [&](int side, const Vec3& p) { appendPolygonPoint(p, buffers[side], stride, *counts[side]); };
  auto appendBoth = [&](const Vec3& p) {
    append(FRONT, p);
    append(BACK, p);
  };

  const Vec3 p0 = loadPoint(corners, stride, 0);
  const Vec3 p1 = loadPoint(corners, stride, 1);
  const Vec3 p2 = loadPoint(corners, stride, 2);
  const int c0 = classifyCorner(p0, plane, epsilon);
  const int c1 = classifyCorner(p1, plane, epsilon);
  const int c2 = classifyCorner(p2, plane, epsilon);

  if (c0 == c1 && c1 == c2) {
    append(c0, p0);
    append(c0, p1);
    append(c0, p2);
    return c0;
  }

  // Each crossing is computed from the edge's first corner in the triangle's order, so
  // both polygons follow the triangle's winding.
  if (c0 == c1) {
    append(c0, p0);
    append(c0, p1);
  } else {
    const Vec3 x01 = edgePlaneCrossing(p0, p1, plane);
    append(c0, p0);
    append(c0, x01);
    append(c1, x01);
    append(c1, p1);
  }

  if (c1 == c2) {
    append(c2, p2);
  } else {
    const Vec3 x12 = edgePlaneCrossing(p1, p2, plane);
    appendBoth(x12);
    append(c2, p2);
  }

  if (c2 != c0) appendBoth(edgePlaneCrossing(p2, p0, plane));
  return 2;
}

}  // namespace cd
