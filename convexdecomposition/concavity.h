#pragma once
// How far a mesh piece is from convex: the volume of the gaps between its triangles
// and the faces of its convex hull.

#include <cstdint>

#include "hullmath.h"

namespace cd {

struct MeasuredTriangle {
  Vec3 corners[3];        // P1, P2, P3
  Vec3 projected[3];      // N1, N2, N3 on the chosen hull face's plane
  Plane plane;            // planeThroughPoints(P1, P2, P3)
  float depth = 0.0f;     // largest corner depth; 0 when no face was chosen
  float cornerDepth[3] = {0.0f, 0.0f, 0.0f};
};

MeasuredTriangle makeMeasuredTriangle(const Vec3& p1, const Vec3& p2, const Vec3& p3);

// Returns the concavity volume, writes the hull volume (1.0 when the hull cannot be
// built, in which case splitPlane is left alone and 0 is returned) and the split plane.
float measureConcavity(uint32_t vertexCount, const float* vertices, uint32_t triangleCount,
                       const uint32_t* indices, Plane& splitPlane, float& hullVolume);

// The concavity volume and the hull volume of measureConcavity without the split
// plane; false, with 0 and 1, when the hull cannot be built.
bool measureGaps(uint32_t vertexCount, const float* vertices, uint32_t triangleCount, const uint32_t* indices,
                 float& concavity, float& hullVolume);

// Finds the hull face that t lies recessed below and fills t's projections and depths.
void measureTriangleDepth(MeasuredTriangle& t, const MeasuredTriangle* hullTriangles,
                          uint32_t hullTriangleCount);

bool isCoplanar(const MeasuredTriangle& a, const MeasuredTriangle& b);

// Volume of the closed prism between t's corners and their projections.
float prismVolume(const MeasuredTriangle& t);

}  // namespace cd
