/*
 * Provides float geometry on vectors and planes: unit vectors and normals, the side test and the
 * point where three planes meet. Both three-plane functions go through the same transpose and
 * determinant, so a caller can test threePlaneDeterminant for 0 first and know that
 * threePlanePoint divides by that same value.
 */
#include "hullmath.h"

#include <cstdio>

namespace cd {

Vec3 normalized(const Vec3& a) {
  float l = length(a);
  if (l == 0.0f) {
    std::fputs("Cant normalize ZERO vector\n", stdout);
    // Any nonzero length avoids dividing by zero below; the zero components stay zero.
    l = 0.1f;
  }
  const float r = 1.0f / l;
  return a * r;
}

Vec3 triangleNormal(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 n = cross(b - a, c - b);
  const float l = length(n);
  if (l == 0.0f) return Vec3(1.0f, 0.0f, 0.0f);
  return n * (1.0f / l);
}

Vec3 perpendicular(const Vec3& d) {
  // A cross product vanishes when d is parallel to its axis, so the longer is kept: d = (0, 0, 1)
  // gives u = 0, w = (-1, 0, 0).
  const Vec3 u = cross(d, Vec3(0.0f, 0.0f, 1.0f));
  const Vec3 w = cross(d, Vec3(0.0f, 1.0f, 0.0f));
  return normalized(length(w) < length(u) ? u : w);
}

int PlaneTest(const Plane& plane, const Vec3& p) {
  // This is a distance only if the normal has unit length.
  const float s = dot(p, plane.normal) + plane.offset;
  if (s > planeTolerance) return OVER;
  if (s < -planeTolerance) return UNDER;
  return COPLANAR;
}

namespace {

// The transpose of the matrix whose rows are the three normals.
Mat3 transposedNormals(const Plane& p0, const Plane& p1, const Plane& p2) {
  Mat3 m;
  m[0] = p0.normal;
  m[1] = p1.normal;
  m[2] = p2.normal;
  Mat3 t;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t.at(r, c) = m.at(c, r);
  return t;
}

float determinantOf(const Mat3& t) {
  return t.at(0, 0) * t.at(1, 1) * t.at(2, 2) + t.at(1, 0) * t.at(2, 1) * t.at(0, 2) +
         t.at(2, 0) * t.at(0, 1) * t.at(1, 2) - t.at(1, 2) * (t.at(0, 0) * t.at(2, 1)) -
         t.at(2, 2) * (t.at(1, 0) * t.at(0, 1)) - t.at(0, 2) * (t.at(1, 1) * t.at(2, 0));
}

}  // namespace

float threePlaneDeterminant(const Plane& p0, const Plane& p1, const Plane& p2) {
  return determinantOf(transposedNormals(p0, p1, p2));
}

Vec3 threePlanePoint(const Plane& p0, const Plane& p1, const Plane& p2) {
  const Mat3 t = transposedNormals(p0, p1, p2);
  const float d = determinantOf(t);
  CD_ASSERT(d != 0.0f, "d!=0");

  Mat3 inv;
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3;
    const int i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3;
      const int j2 = (j + 2) % 3;
      // The cyclic indices already give each cofactor its sign.
      inv.at(j, i) = (t.at(i1, j1) * t.at(i2, j2) - t.at(i1, j2) * t.at(i2, j1)) / d;
    }
  }

  const float r0 = -p0.offset;
  const float r1 = -p1.offset;
  const float r2 = -p2.offset;
  Vec3 x;
  // inv inverts the transposed normals, so its column j, not its row, is weighted by the negated
  // offsets.
  for (int j = 0; j < 3; ++j)
    x.data()[j] = r0 * inv.at(0, j) + r1 * inv.at(1, j) + r2 * inv.at(2, j);
  return x;
}

}  // namespace cd
