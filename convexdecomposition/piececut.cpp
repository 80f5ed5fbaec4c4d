/*
 * Splits an indexed triangle mesh at a plane by connectivity: findEdges gives every undirected
 * edge one number, and cutPiece names the cut points by those numbers before computing any of
 * their coordinates. Triangles unite their nodes in a union-find forest, each resulting set
 * becomes a part, and only then are points and triangles written. The edge table depends on the
 * indices and not on the plane, so it serves many cuts but must be rebuilt when the indices
 * change. connectedParts takes the same path with a plane that cuts nothing.
 */
#include "piececut.h"

#include <algorithm>

#include "unionfind.h"

namespace cd {

// Edges are numbered by ascending lower vertex, then by first use. Direction does not matter, and
// more than two triangles may share an edge.
void findEdges(const MeshPiece& piece, PieceEdges& edges) {
  const uint32_t vertexCount = piece.vertexCount();
  const uint32_t corners = 3 * piece.triangleCount();
  // Corner slots grouped by their edge's lower vertex (a counting sort), then the
  // edges of each group told apart by their upper vertex.
  std::vector<uint32_t> start(size_t(vertexCount) + 1, 0);
  auto ends = [&](uint32_t slot, uint32_t& lo, uint32_t& hi) {
    const uint32_t t = slot / 3;
    const uint32_t k = slot % 3;
    const uint32_t a = piece.indices[3 * size_t(t) + k];
    const uint32_t b = piece.indices[3 * size_t(t) + (k + 1) % 3];
    lo = std::min(a, b);
    hi = std::max(a, b);
  };
  for (uint32_t s = 0; s < corners; ++s) {
    uint32_t lo, hi;
    ends(s, lo, hi);
    // Counting one place up lets the prefix sum leave group v in start[v] to start[v + 1]: counts
    // 2, 0, 3 give 0, 2, 2, 5.
    ++start[lo + 1];
  }
  for (uint32_t v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  std::vector<uint32_t> grouped(corners);
  for (uint32_t s = 0; s < corners; ++s) {
    uint32_t lo, hi;
    ends(s, lo, hi);
    grouped[fill[lo]++] = s;
  }
  edges.ends.clear();
  edges.triangleEdges.assign(corners, 0);
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // (upper vertex, edge) of the group
  for (uint32_t v = 0; v < vertexCount; ++v) {
    seen.clear();
    for (uint32_t i = start[v]; i < start[v + 1]; ++i) {
      const uint32_t s = grouped[i];
      uint32_t lo, hi;
      ends(s, lo, hi);
      uint32_t edge = UINT32_MAX;
      // Every edge in seen has lower vertex v, so the upper vertex alone identifies it.
      for (const auto& [upper, e] : seen) {
        if (upper == hi) edge = e;
      }
      if (edge == UINT32_MAX) {
        edge = static_cast<uint32_t>(edges.ends.size() / 2);
        edges.ends.push_back(lo);
        edges.ends.push_back(hi);
        seen.emplace_back(hi, edge);
      }
      edges.triangleEdges[s] = edge;
    }
  }
}

// edges must come from findEdges on this same piece. parts is cleared first, so piece must not be
// one of its elements.
void cutPiece(const MeshPiece& piece, const PieceEdges& edges, const CutPlane& plane, bool keepTriangles,
              std::vector<MeshPiece>& parts, uint32_t& frontParts) {
  parts.clear();
  frontParts = 0;
  const uint32_t vertexCount = piece.vertexCount();
  const uint32_t edgeCount = static_cast<uint32_t>(edges.ends.size() / 2);
  const uint32_t triangleCount = piece.triangleCount();
  std::vector<double> distance(vertexCount);
  std::vector<uint8_t> front(vertexCount);
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const float* p = &piece.vertices[3 * size_t(v)];
    distance[v] = plane.normal[0] * p[0] + plane.normal[1] * p[1] + plane.normal[2] * p[2] - plane.offset;
    // A vertex exactly on the plane is in front; its edge to a back vertex still crosses, with the
    // cut point falling on the vertex.
    front[v] = distance[v] >= 0.0 ? 1 : 0;
  }
  auto crossing = [&](uint32_t e) { return front[edges.ends[2 * size_t(e)]] != front[edges.ends[2 * size_t(e) + 1]]; };

  // Nodes: the vertices, then each edge's cut point on the front side, then on the back.
  const size_t nodeCount = size_t(vertexCount) + 2 * size_t(edgeCount);
  // Two nodes per edge keep the sides unconnected at the cut. With 8 vertices and 18 edges, edge 5
  // has node 13 in front and 31 behind.
  std::vector<uint32_t> parent(nodeCount);
  for (size_t i = 0; i < nodeCount; ++i) parent[i] = static_cast<uint32_t>(i);
  std::vector<uint8_t> used(nodeCount, 0);

  // The polygon of triangle t on one side: at most four nodes.
  auto polygon = [&](uint32_t t, bool frontSide, uint32_t out[4]) {
    // Placing each cut point after its edge's first corner keeps the winding. With corner 0 alone
    // in front, the front gets corner 0, cut 0, cut 2; the back gets cut 0, corner 1, corner 2,
    // cut 2.
    int n = 0;
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = piece.indices[3 * size_t(t) + k];
      if ((front[v] != 0) == frontSide) out[n++] = v;
      const uint32_t e = edges.triangleEdges[3 * size_t(t) + k];
      if (crossing(e)) out[n++] = vertexCount + e + (frontSide ? 0 : edgeCount);
    }
    return n;
  };

  for (uint32_t t = 0; t < triangleCount; ++t) {
    for (const bool side : {true, false}) {
      uint32_t nodes[4];
      const int n = polygon(t, side, nodes);
      // An uncut triangle has no nodes on its other side; a cut one has three on one side and four
      // on the other.
      if (n < 3) continue;
      for (int i = 0; i < n; ++i) used[nodes[i]] = 1;
      // Only nodes of one side are united, so a root never stands for both sides.
      for (int i = 1; i < n; ++i) unite(parent, nodes[0], nodes[i]);
    }
  }

  auto nodeFront = [&](size_t node) {
    if (node < vertexCount) return front[node] != 0;
    return node < size_t(vertexCount) + edgeCount;
  };
  // Parts numbered front first, each side in order of its first node.
  std::vector<uint32_t> partOf(nodeCount, UINT32_MAX);
  std::vector<uint32_t> localIndex(nodeCount, 0);
  std::vector<uint32_t> rootPart(nodeCount, UINT32_MAX);
  for (int pass = 0; pass < 2; ++pass) {
    const bool frontSide = pass == 0;
    for (size_t node = 0; node < nodeCount; ++node) {
      // Vertices that no triangle uses are left out of the parts.
      if (!used[node] || nodeFront(node) != frontSide) continue;
      const uint32_t root = findRoot(parent, static_cast<uint32_t>(node));
      if (rootPart[root] == UINT32_MAX) {
        rootPart[root] = static_cast<uint32_t>(parts.size());
        parts.emplace_back();
        if (frontSide) ++frontParts;
      }
      const uint32_t part = rootPart[root];
      partOf[node] = part;
      // Taken after emplace_back, which may move the parts in memory.
      MeshPiece& target = parts[part];
      localIndex[node] = target.vertexCount();
      if (node < vertexCount) {
        const float* p = &piece.vertices[3 * node];
        target.vertices.insert(target.vertices.end(), {p[0], p[1], p[2]});
      } else {
        // The remainder removes the back side's offset: (31 - 8) % 18 = 5 in the example above.
        const uint32_t e = static_cast<uint32_t>((node - vertexCount) % edgeCount);
        const uint32_t a = edges.ends[2 * size_t(e)];
        const uint32_t b = edges.ends[2 * size_t(e) + 1];
        // From the lower vertex, so that both sides get the same point.
        const double s = distance[a] / (distance[a] - distance[b]);
        for (int i = 0; i < 3; ++i) {
          const double pa = piece.vertices[3 * size_t(a) + i];
          const double pb = piece.vertices[3 * size_t(b) + i];
          target.vertices.push_back(static_cast<float>(pa + s * (pb - pa)));
        }
      }
    }
  }
  if (!keepTriangles) return;
  for (uint32_t t = 0; t < triangleCount; ++t) {
    for (const bool side : {true, false}) {
      uint32_t nodes[4];
      const int n = polygon(t, side, nodes);
      if (n < 3) continue;
      // The polygon's nodes were all united, so the first one's part holds the others too.
      MeshPiece& target = parts[partOf[nodes[0]]];
      for (int i = 1; i + 1 < n; ++i) {
        target.indices.insert(target.indices.end(),
                              {localIndex[nodes[0]], localIndex[nodes[i]], localIndex[nodes[i + 1]]});
      }
    }
  }
}

void connectedParts(const MeshPiece& piece, std::vector<MeshPiece>& parts) {
  PieceEdges edges;
  findEdges(piece, edges);
  // Every vertex in front: nothing is cut.
  CutPlane none;
  none.normal[0] = none.normal[1] = none.normal[2] = 0.0;
  // For finite coordinates the distance is 0 - (-1) = 1, whatever the vertex.
  none.offset = -1.0;
  uint32_t frontParts = 0;
  cutPiece(piece, edges, none, true, parts, frontParts);
}

}  // namespace cd
