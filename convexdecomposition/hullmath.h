#pragma once
// Vectors, planes and the few operations on them that the hull builder performs: vector
// arithmetic, triangle normals, a perpendicular direction, the classification of a point
// against a plane (PlaneTest) and the point common to three planes. Also the per-thread
// settings every module of the hull builder reads: the plane tolerance and the execution
// path.
//
// All arithmetic is single precision and every operation is rounded to a float in the
// order written; the library is built without fused multiply-add so that results are
// the same on every machine.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cd_assert.h"

namespace cd {

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  Vec3() = default;
  Vec3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
  explicit Vec3(const float* p) : x(p[0]), y(p[1]), z(p[2]) {}

  const float* data() const { return &x; }
  float* data() { return &x; }

  Vec3& operator+=(const Vec3& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  Vec3& operator-=(const Vec3& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
};
static_assert(sizeof(Vec3) == 12, "Vec3 is three packed floats");

// The set of points p with dot(normal, p) + offset = 0.
struct Plane {
  Vec3 normal;
  float offset = 0.0f;

  Plane() = default;
  Plane(const Vec3& n, float d) : normal(n), offset(d) {}
};
static_assert(sizeof(Plane) == 16, "Plane is four packed floats");

// Classes of PlaneTest; distinct bits, so OR-ing the classes of several points gives 3
// when they lie on both sides.
enum PlaneClass : int { COPLANAR = 0, UNDER = 1, OVER = 2 };

// Half-width of the band that PlaneTest counts as on the plane, one per thread. Starts
// at 0.001; the skin-width path sets it before it crops and does not restore it.
inline thread_local float planeTolerance = 0.001f;

// Which implementation of the hot loops runs on this thread. FAST, the default, prunes
// the point sets it searches, vectorises and spreads work over threads; REFERENCE is
// the plain one-thread version that the fast one is tested against. Both give the
// same results, bit for bit.
enum class ExecutionPath : uint8_t { FAST, REFERENCE };
inline thread_local ExecutionPath executionPath = ExecutionPath::FAST;
inline bool useReferencePath() { return executionPath == ExecutionPath::REFERENCE; }

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return Vec3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return Vec3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vec3 operator-(const Vec3& a) { return Vec3(-a.x, -a.y, -a.z); }
inline Vec3 operator*(const Vec3& a, float s) { return Vec3(a.x * s, a.y * s, a.z * s); }
inline Vec3 operator*(float s, const Vec3& a) { return Vec3(a.x * s, a.y * s, a.z * s); }
// Divides through the reciprocal rounded to a float first.
inline Vec3 operator/(const Vec3& a, float s) {
  const float r = 1.0f / s;
  return a * r;
}
inline bool operator==(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(const Vec3& a, const Vec3& b) { return !(a == b); }

inline float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float length(const Vec3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
inline Vec3 componentMin(const Vec3& a, const Vec3& b) {
  return Vec3(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z);
}
inline Vec3 componentMax(const Vec3& a, const Vec3& b) {
  return Vec3(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z);
}

inline int minInt(int a, int b) { return a < b ? a : b; }
inline void swapInt(int& a, int& b) {
  const int t = a;
  a = b;
  b = t;
}

// Sine and cosine in double from the float argument, rounded once to float, so that
// the last bit does not depend on the C library's float functions.
inline float floatSin(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
inline float floatCos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }

// Degrees to radians for the hull builder's probes and bevel test.
constexpr float DEG_TO_RAD = 0.017453292f;

// a scaled to unit length; the zero vector prints "Cant normalize ZERO vector" on
// standard output and comes back as the zero vector.
Vec3 normalized(const Vec3& a);

// Unit normal of a, b, c by the right-hand rule; (1, 0, 0) for a degenerate triangle.
Vec3 triangleNormal(const Vec3& a, const Vec3& b, const Vec3& c);

// A unit vector at right angles to d.
Vec3 perpendicular(const Vec3& d);

// COPLANAR within planeTolerance (inclusive), else OVER or UNDER.
int PlaneTest(const Plane& plane, const Vec3& p);

// The determinant that threePlanePoint divides by; 0 when the normals are linearly
// dependent in float.
float threePlaneDeterminant(const Plane& p0, const Plane& p1, const Plane& p2);

// The point on all three planes; their normals must be linearly independent.
Vec3 threePlanePoint(const Plane& p0, const Plane& p1, const Plane& p2);

// Three rows of Vec3; exists to compute threePlanePoint.
struct Mat3 {
  Vec3 rows[3];

  Vec3& operator[](int i) {
    CD_ASSERT(i >= 0 && i < 3, "i>=0&&i<3");
    return rows[i];
  }
  const Vec3& operator[](int i) const {
    CD_ASSERT(i >= 0 && i < 3, "i>=0&&i<3");
    return rows[i];
  }
  float& at(int r, int c) {
    CD_ASSERT(c >= 0 && c < 3, "i>=0&&i<3");
    return (*this)[r].data()[c];
  }
  float at(int r, int c) const {
    CD_ASSERT(c >= 0 && c < 3, "i>=0&&i<3");
    return (*this)[r].data()[c];
  }
};

// The componentwise product.
inline Vec3 componentMul(const Vec3& a, const Vec3& b) { return Vec3(a.x * b.x, a.y * b.y, a.z * b.z); }

// Point i of a caller's array whose points lie stride bytes apart.
inline const float* stridedPoint(const float* first, uint32_t stride, uint32_t i) {
  return reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(first) +
                                        static_cast<size_t>(i) * stride);
}

}  // namespace cd
