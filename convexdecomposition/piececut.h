#pragma once
// The cut of a mesh piece by a plane into the connected parts of its two sides, for
// the precise method. Unlike the classic split it keeps the piece's vertex indices:
// a cut edge gets one new point, shared by the triangles on both of its faces, so
// that the parts' connectivity is the piece's own and no welding grid is needed.
// The plane's points are in double; every new point is rounded to a float once.

#include <cstdint>
#include <vector>

namespace cd {

struct MeshPiece {
  std::vector<float> vertices;    // packed x, y, z
  std::vector<uint32_t> indices;  // index triplets

  uint32_t vertexCount() const { return static_cast<uint32_t>(vertices.size() / 3); }
  uint32_t triangleCount() const { return static_cast<uint32_t>(indices.size() / 3); }
};

// The edges of a piece, found once for all the planes tried on it.
struct PieceEdges {
  std::vector<uint32_t> ends;           // two vertices per edge, the lower index first
  std::vector<uint32_t> triangleEdges;  // per triangle, the edges from corner k to k + 1
};

void findEdges(const MeshPiece& piece, PieceEdges& edges);

// The plane of the points x with dot(normal, x) = offset.
struct CutPlane {
  double normal[3] = {0.0, 0.0, 1.0};
  double offset = 0.0;
};

// Cuts piece by plane: a vertex with dot(normal, x) >= offset is in front. Writes the
// connected parts of the front side, then those of the back side, each in order of
// its lowest vertex; frontParts says how many are in front. A part holds every point
// that its triangles use (cut points included); with keepTriangles its triangles
// follow the piece's winding (quadrilaterals fanned from their first corner),
// without it only the points are written.
void cutPiece(const MeshPiece& piece, const PieceEdges& edges, const CutPlane& plane, bool keepTriangles,
              std::vector<MeshPiece>& parts, uint32_t& frontParts);

// The connected parts of piece (triangles that share a vertex are connected), in
// order of their lowest vertex.
void connectedParts(const MeshPiece& piece, std::vector<MeshPiece>& parts);

}  // namespace cd
