#pragma once
// The convex hull builder: vector and plane math, the incremental hull with a corner
// limit, the cropping of a box by the hull's planes (for hulls with a skin width), and
// the front end with point cleaning and output layouts.
//
// All arithmetic is single precision and every operation is rounded to a float in the
// order written; the library is built without fused multiply-add so that results are
// the same on every machine.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "cd_assert.h"

namespace cd {

// ---------------------------------------------------------------------------------
// Vectors and planes
// ---------------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------------
// GrowArray: the hull builder's growable array of plain values. Its storage comes from
// the process heap (malloc), so that a caller can take it over and free() it later.
// ---------------------------------------------------------------------------------

template <class T>
class GrowArray {
 public:
  T* element = nullptr;
  int count = 0;
  int array_size = 0;

  GrowArray() = default;
  explicit GrowArray(int s) {
    if (s != 0) reallocate(s);
  }
  ~GrowArray() { release(); }

  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  GrowArray(GrowArray&& other) noexcept
      : element(other.element), count(other.count), array_size(other.array_size) {
    other.element = nullptr;
    other.count = 0;
    other.array_size = 0;
  }
  GrowArray& operator=(GrowArray&& other) noexcept {
    if (this != &other) {
      release();
      std::swap(element, other.element);
      std::swap(count, other.count);
      std::swap(array_size, other.array_size);
    }
    return *this;
  }

  T& operator[](int i) {
    CD_ASSERT(i >= 0 && i < count, "i>=0 && i<count");
    return element[i];
  }
  const T& operator[](int i) const {
    CD_ASSERT(i >= 0 && i < count, "i>=0 && i<count");
    return element[i];
  }

  T& append(const T& value) {
    CD_ASSERT(count <= array_size, "count<=array_size");
    const T copy = value;  // value may live in the storage that grows
    if (count == array_size) reallocate(array_size != 0 ? array_size * 2 : 16);
    element[count] = copy;
    return element[count++];
  }

  void reallocate(int s) {
    CD_ASSERT(s > 0, "s>0");
    CD_ASSERT(s >= count, "s>=count");
    T* fresh = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(s)));
    CD_ASSERT(fresh != nullptr, "element");
    if (fresh == nullptr) throw std::bad_alloc();
    if (count > 0) std::memcpy(static_cast<void*>(fresh), element, sizeof(T) * static_cast<size_t>(count));
    std::free(element);
    element = fresh;
    array_size = s;
  }

  void release() {
    std::free(element);
    element = nullptr;
    count = 0;
    array_size = 0;
  }

  // Hands the storage to the caller, who frees it with free(); the array is left empty.
  T* takeStorage() {
    T* storage = element;
    element = nullptr;
    count = 0;
    array_size = 0;
    return storage;
  }
};

// ---------------------------------------------------------------------------------
// Incremental hull construction
// ---------------------------------------------------------------------------------

// Triangle hull of points with at most maxVertices corners (0: no limit). On success
// outIndices holds three corner indices per triangle, counter-clockwise seen from
// outside, in storage from malloc that the caller frees.
bool hullTriangleList(const Vec3* points, int count, int maxVertices, int*& outIndices,
                      int& outTriangleCount);

// The hull's face planes, plus a bevel plane at every edge where the two face normals
// are more than bevelAngle degrees apart. planes is emptied first.
bool hullPlanes(const Vec3* points, int count, int maxVertices, GrowArray<Plane>& planes,
                float bevelAngle);

// Builds the hull into the process-wide triangle table; hullTriangleList and hullPlanes
// hand it out and empty the table again. Fails, with the table empty, for fewer than
// four points or points that span no solid.
bool buildHullTriangles(const Vec3* points, int count, int maxVertices);

// Slots in use in the triangle table: 0 between builds.
int hullTriangleTableCount();

// Frees the construction that the fast path keeps on this thread during a
// decomposition, for a second build of the same points.
void releaseHullBuildCache();

// The point farthest along d among those whose mark is not 0 that stays farthest when
// d is tilted slightly; marks (1 open, 0 rejected, 3 confirmed) are updated on the way.
// -1 when no point is open.
int stableExtremePoint(const Vec3* points, int count, const Vec3& d, int* marks);

// Four well-separated points p0..p3 with p3 on the side of (p1 - p0) x (p2 - p0), or
// false (out all -1) when the points span no solid.
bool initialTetrahedron(const Vec3* points, int count, int* marks, int out[4]);

// ---------------------------------------------------------------------------------
// Convex polytope cropping
// ---------------------------------------------------------------------------------

struct FacetEdge {
  int16_t ea = -1;  // index in edges of the twin, -1 while none is known
  uint8_t v = 0;    // corner where this edge starts
  uint8_t p = 0;    // facet whose loop this edge belongs to
};
static_assert(sizeof(FacetEdge) == 4, "FacetEdge is 4 bytes");

struct Polytope {
  GrowArray<Vec3> vertices;
  GrowArray<FacetEdge> edges;
  GrowArray<Plane> facets;  // normals point out of the solid
};

Polytope* polytopeFromBox(const Vec3& minCorner, const Vec3& maxCorner);
// The part of convex under or on plane; null when the cut cannot be closed.
Polytope* cropPolytope(const Polytope& convex, const Plane& plane);
bool AssertIntact(const Polytope& convex);
int deepestPlane(const Plane* planes, int planeCount, const Polytope& convex, float minDepth);
void releasePolytope(Polytope* convex);

// Crops the box around points (grown by inflation) by up to budget of the planes
// (each pushed out by inflation). On success hands over the corners and a face list
// (count of faces, then per face its corner count and corners), both from malloc.
int buildCroppedHull(Plane* planes, int planeCount, const Vec3* points, int pointCount,
                     int budget, Vec3*& outVertices, int& outVertexCount, int*& outFaceList,
                     int& outFaceListLength, float inflation);

// ---------------------------------------------------------------------------------
// Hull builder front end
// ---------------------------------------------------------------------------------

enum HullFlag : uint32_t {
  TRIANGLE_OUTPUT = 1,  // bare index triplets instead of counted polygons
  REVERSE_WINDING = 2,  // corners of every face in reverse order
  USE_SKIN_WIDTH = 4,   // crop the hull pushed outwards by skinWidth
};

enum HullResult : uint32_t { HULL_OK = 0, HULL_FAILED = 1 };

struct HullRequest {
  uint32_t flags = 0;
  uint32_t pointCount = 0;
  const float* points = nullptr;  // first point: x, y, z
  uint32_t pointStride = 12;      // bytes from one point to the next
  float mergeTolerance = 0.001f;  // per axis, in units of the cloud's extent on that axis
  float skinWidth = 0.01f;        // used only with USE_SKIN_WIDTH
  uint32_t maxVertices = 4096;    // corner limit, 0 for none
  uint32_t maxFaces = 4096;       // carried, not consulted
};

struct HullMesh {
  bool isPolygons = true;
  uint32_t vertexCount = 0;
  float* vertices = nullptr;  // vertexCount points, owned, freed by releaseHull
  uint32_t faceCount = 0;
  uint32_t indexCount = 0;
  uint32_t* indices = nullptr;  // owned, freed by releaseHull
};

// Intermediate result between the hull and the final compaction.
struct RawHull {
  int vertexCount = 0;
  int indexCount = 0;
  int faceCount = 0;
  Vec3* vertices = nullptr;  // owned only in the skin-width path
  bool ownsVertices = false;
  int* indices = nullptr;  // owned, three per triangle
};

class HullBuilder {
 public:
  // HULL_OK fills all of mesh and hands its arrays to the caller; HULL_FAILED leaves
  // mesh untouched. Fails for no points, a coordinate that is not finite or beyond
  // 1e9 in magnitude, points that span no solid (a hull of no volume), and a skin
  // width that leaves no box to crop.
  HullResult buildHull(const HullRequest& request, HullMesh& mesh);
  // Frees both arrays of mesh and sets them to null; the counts stay.
  HullResult releaseHull(HullMesh& mesh);
};

// Cleans count points (stride bytes apart) into output, which has room for
// max(count, 8) points. On success the kept points are in box-normalised units and
// scale brings them back.
bool cleanPoints(uint32_t count, const float* firstPoint, uint32_t stride, uint32_t& keptCount,
                 Vec3* output, float tolerance, Vec3& scale);

bool computeRawHull(int count, Vec3* points, RawHull& raw, int maxVertices, float skinWidth);
bool buildInflatedHull(const Vec3* points, int count, float skinWidth, int maxVertices,
                       RawHull& raw);
void releaseRawHull(RawHull& raw);
// Copies the points that indices use to output in order of first use and renumbers
// indices in place; returns the number of points kept.
int compactVertices(const Vec3* points, int pointCount, Vec3* output, int* indices,
                    int indexCount);

}  // namespace cd
