#pragma once
// The convex hull builder's front end, and the header callers include to build hulls.
// buildHull cleans the points (pointclean), builds the triangle hull (the fast build
// of fasthull, or the reference build of incrementalhull) or, with a skin width, a box
// cropped by that hull's planes pushed outwards (polytope), keeps only the points the
// faces use and writes the result in the layout the caller asked for. Either the whole
// result is handed out or, on failure, nothing is written.
//
// All arithmetic is single precision and every operation is rounded to a float in the
// order written; the library is built without fused multiply-add so that results are
// the same on every machine.

#include <cstdint>

#include "fasthull.h"
#include "growarray.h"
#include "hullmath.h"
#include "incrementalhull.h"
#include "pointclean.h"
#include "polytope.h"

namespace cd {

// ---------------------------------------------------------------------------------
// The triangle hull, by whichever path runs on this thread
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

bool computeRawHull(int count, Vec3* points, RawHull& raw, int maxVertices, float skinWidth);
bool buildInflatedHull(const Vec3* points, int count, float skinWidth, int maxVertices,
                       RawHull& raw);
void releaseRawHull(RawHull& raw);
// Copies the points that indices use to output in order of first use and renumbers
// indices in place; returns the number of points kept.
int compactVertices(const Vec3* points, int pointCount, Vec3* output, int* indices,
                    int indexCount);

}  // namespace cd
