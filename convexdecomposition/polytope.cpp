#include "polytope.h"

#include <cstdlib>

namespace cd {

namespace {

// The edge after edge i in its facet's loop.
int nextEdge(const GrowArray<FacetEdge>& edges, int i) {
  const uint8_t p = edges.element[i].p;
  if (i + 1 < edges.count && edges.element[i + 1].p == p) return i + 1;
  while (i > 0 && edges.element[i - 1].p == p) --i;
  return i;
}

// Working tables of one cut, sized for the polytopes the hull builder makes.
constexpr int MAX_CROP_CORNERS = 256;
constexpr int MAX_CROP_INPUT_EDGES = 480;
constexpr int MAX_CROP_EDGES = 512;
constexpr int MAX_CROP_FACETS = 128;
constexpr uint8_t NO_CORNER = 255;

struct VertFlag {
  uint8_t planetest;
  uint8_t undermap;
};

struct EdgeFlag {
  int16_t undermap;
};

struct CoplanarEdge {
  int16_t coplanaredge;
  uint8_t vin;
  uint8_t vexit;
};

}  // namespace

Polytope* polytopeFromBox(const Vec3& minCorner, const Vec3& maxCorner) {
  Polytope* box = new Polytope;
  box->vertices.reallocate(8);
  for (int i = 0; i < 8; ++i) {
    box->vertices.append(Vec3((i & 4) ? maxCorner.x : minCorner.x, (i & 2) ? maxCorner.y : minCorner.y,
                              (i & 1) ? maxCorner.z : minCorner.z));
  }

  box->facets.reallocate(6);
  box->facets.append(Plane(Vec3(-1.0f, 0.0f, 0.0f), minCorner.x));
  box->facets.append(Plane(Vec3(1.0f, 0.0f, 0.0f), -maxCorner.x));
  box->facets.append(Plane(Vec3(0.0f, -1.0f, 0.0f), minCorner.y));
  box->facets.append(Plane(Vec3(0.0f, 1.0f, 0.0f), -maxCorner.y));
  box->facets.append(Plane(Vec3(0.0f, 0.0f, -1.0f), minCorner.z));
  box->facets.append(Plane(Vec3(0.0f, 0.0f, 1.0f), -maxCorner.z));

  // (twin, start corner, facet) of each edge; four per facet, counter-clockwise seen
  // from outside.
  static const int16_t boxEdges[24][3] = {
      {11, 0, 0}, {23, 1, 0}, {15, 3, 0}, {16, 2, 0}, {13, 6, 1}, {21, 7, 1}, {9, 5, 1},  {18, 4, 1},
      {19, 0, 2}, {6, 4, 2},  {20, 5, 2}, {0, 1, 2},  {22, 3, 3}, {4, 7, 3},  {17, 6, 3}, {2, 2, 3},
      {3, 0, 4},  {14, 2, 4}, {7, 6, 4},  {8, 4, 4},  {10, 1, 5}, {5, 5, 5},  {12, 7, 5}, {1, 3, 5},
  };
  box->edges.reallocate(24);
  for (const auto& e : boxEdges) {
    FacetEdge edge;
    edge.ea = e[0];
    edge.v = static_cast<uint8_t>(e[1]);
    edge.p = static_cast<uint8_t>(e[2]);
    box->edges.append(edge);
  }
  return box;
}

Polytope* cropPolytope(const Polytope& convex, const Plane& plane) {
  // Inputs that would overflow a working table give no cut, like a cut that cannot be
  // closed; the caller keeps the polytope it had.
  CD_ASSERT(convex.edges.count < MAX_CROP_INPUT_EDGES, "convex.edges.count<480");
  if (convex.edges.count >= MAX_CROP_INPUT_EDGES || convex.vertices.count > MAX_CROP_CORNERS) return nullptr;

  VertFlag vertflag[MAX_CROP_CORNERS];
  EdgeFlag edgeflag[MAX_CROP_INPUT_EDGES];
  FacetEdge tmpunderedges[MAX_CROP_EDGES];
  Plane keptFacets[MAX_CROP_FACETS];
  CoplanarEdge coplanaredges[MAX_CROP_EDGES];
  GrowArray<Vec3> createdverts;

  const FacetEdge* edges = convex.edges.element;
  for (int i = 0; i < convex.edges.count; ++i) edgeflag[i].undermap = -1;

  int vertcountunder = 0;
  for (int i = 0; i < convex.vertices.count; ++i) {
    vertflag[i].planetest = static_cast<uint8_t>(PlaneTest(plane, convex.vertices.element[i]));
    if (vertflag[i].planetest == COPLANAR || vertflag[i].planetest == UNDER) {
      vertflag[i].undermap = static_cast<uint8_t>(vertcountunder++);
    } else {
      CD_ASSERT(vertflag[i].planetest == OVER, "vertflag[i].planetest == OVER");
      vertflag[i].undermap = NO_CORNER;
    }
  }
  const int vertcountunderold = vertcountunder;

  int under_edge_count = 0;
  int keptFacetCount = 0;
  int coplanaredges_num = 0;

  // Appends a new edge starting at corner v of kept facet k; false when the table is full.
  auto addEdge = [&](int v, int k) -> bool {
    if (under_edge_count >= MAX_CROP_EDGES) return false;
    FacetEdge& edge = tmpunderedges[under_edge_count];
    edge.ea = -1;
    edge.v = static_cast<uint8_t>(v);
    edge.p = static_cast<uint8_t>(k);
    return true;
  };
  // Links the newest edge with the new edge made from twin a, walked earlier.
  auto linkTwin = [&](int a) {
    CD_ASSERT(edgeflag[a].undermap != -1, "edgeflag[edge0.ea].undermap !=-1");
    if (edgeflag[a].undermap == -1) return;
    tmpunderedges[under_edge_count].ea = edgeflag[a].undermap;
    tmpunderedges[edgeflag[a].undermap].ea = static_cast<int16_t>(under_edge_count);
  };
  auto keepEdge = [&](int e0, int k) -> bool {
    if (!addEdge(vertflag[edges[e0].v].undermap, k)) return false;
    edgeflag[e0].undermap = static_cast<int16_t>(under_edge_count);
    const int a = edges[e0].ea;
    if (a >= 0 && a < e0) linkTwin(a);
    ++under_edge_count;
    return true;
  };
  // The corner where edge e0 crosses the cutting plane, numbered after the kept
  // corners; -1 when the corner table is full, or when the two facets and the plane
  // are so close to parallel in float that they have no common point.
  auto makeCrossing = [&](int e0) -> int {
    if (vertcountunder >= MAX_CROP_CORNERS) return -1;
    const Plane& f0 = convex.facets[edges[e0].p];
    const Plane& f1 = convex.facets[edges[edges[e0].ea].p];
    if (threePlaneDeterminant(f0, f1, plane) == 0.0f) return -1;
    createdverts.append(threePlanePoint(f0, f1, plane));
    return vertcountunder++;
  };

  int edgeStart = 0;
  for (int currentplane = 0; currentplane < convex.facets.count; ++currentplane) {
    int edgeEnd = edgeStart;
    while (edgeEnd < convex.edges.count && edges[edgeEnd].p == currentplane) ++edgeEnd;

    const int k = keptFacetCount;
    int planeside = 0;
    int vexit = -1;
    int vin = -1;
    int coplanaredge = -1;

    for (int e0 = edgeStart; e0 < edgeEnd; ++e0) {
      const int e1 = nextEdge(convex.edges, e0);
      const int c0 = vertflag[edges[e0].v].planetest;
      const int c1 = vertflag[edges[e1].v].planetest;
      const int a = edges[e0].ea;
      planeside |= c0;

      if (c0 == OVER && c1 == OVER) {
        edgeflag[e0].undermap = -1;
      } else if ((c0 == UNDER && c1 == UNDER) || (c0 == UNDER && c1 == COPLANAR) ||
                 (c0 == COPLANAR && c1 == UNDER)) {
        if (!keepEdge(e0, k)) return nullptr;
      } else if (c0 == COPLANAR && c1 == COPLANAR) {
        const int e2 = nextEdge(convex.edges, e1);
        CD_ASSERT(edges[e2].p == currentplane, "convex.edges[e2].p==currentplane");
        if (vertflag[edges[e2].v].planetest == UNDER) {
          // The facet lies under the plane and e0 lies in it.
          if (!addEdge(vertflag[edges[e0].v].undermap, k)) return nullptr;
          edgeflag[e0].undermap = static_cast<int16_t>(under_edge_count);
          coplanaredge = under_edge_count;
          vexit = vertflag[edges[e0].v].undermap;
          vin = vertflag[edges[e1].v].undermap;
          ++under_edge_count;
        } else {
          edgeflag[e0].undermap = -1;
        }
      } else if (c0 == UNDER && c1 == OVER) {
        if (!keepEdge(e0, k)) return nullptr;
        if (a < e0) {
          if (a < 0 || edgeflag[a].undermap < 0) return nullptr;  // twins not linked
          vexit = tmpunderedges[edgeflag[a].undermap].v;
        } else {
          vexit = makeCrossing(e0);
          if (vexit < 0) return nullptr;
        }
        if (!addEdge(vexit, k)) return nullptr;
        coplanaredge = under_edge_count;
        ++under_edge_count;
      } else if (c0 == COPLANAR && c1 == OVER) {
        edgeflag[e0].undermap = -1;
        vexit = vertflag[edges[e0].v].undermap;
        if (!(planeside & UNDER)) {
          // Not yet known whether the facet keeps anything: look at all its corners.
          for (int e = edgeStart; e < edgeEnd; ++e) {
            CD_ASSERT(edges[e].p == currentplane, "edge0.p == currentplane");
            planeside |= vertflag[edges[e].v].planetest;
          }
        }
        if (planeside & UNDER) {
          if (!addEdge(vexit, k)) return nullptr;
          coplanaredge = under_edge_count;
          ++under_edge_count;
        }
      } else if (c0 == OVER && c1 == UNDER) {
        CD_ASSERT(vin == -1, "vin==-1");
        if (e0 < a) {
          vin = makeCrossing(e0);
          if (vin < 0) return nullptr;
        } else {
          const int nea = a >= 0 ? edgeflag[a].undermap : -1;
          if (nea < 0 || nea + 1 >= under_edge_count) return nullptr;  // twins not linked
          CD_ASSERT(tmpunderedges[nea].p == tmpunderedges[nea + 1].p,
                    "tmpunderedges[nea].p==tmpunderedges[nea+1].p");
          vin = tmpunderedges[nea + 1].v;
          CD_ASSERT(vin < vertcountunder, "vin < vertcountunder");
          CD_ASSERT(vin >= vertcountunderold, "vin >= vertcountunderold");
        }
        if (!addEdge(vin, k)) return nullptr;
        edgeflag[e0].undermap = static_cast<int16_t>(under_edge_count);
        if (a >= 0 && a < e0) linkTwin(a);
        CD_ASSERT(edgeflag[e0].undermap == under_edge_count, "edgeflag[e0].undermap == under_edge_count");
        ++under_edge_count;
      } else if (c0 == OVER && c1 == COPLANAR) {
        edgeflag[e0].undermap = -1;
        vin = vertflag[edges[e1].v].undermap;
      } else {
        CD_ASSERT(0, "0");
      }
    }

    if (planeside & UNDER) {
      if (keptFacetCount >= MAX_CROP_FACETS) return nullptr;
      keptFacets[keptFacetCount++] = convex.facets[currentplane];
      if (vexit >= 0) {
        CD_ASSERT(vin >= 0, "vin>=0");
        CD_ASSERT(coplanaredge >= 0, "coplanaredge>=0");
        CD_ASSERT(coplanaredge != MAX_CROP_EDGES - 1, "coplanaredge!=511");
        if (coplanaredges_num >= MAX_CROP_EDGES) return nullptr;
        CoplanarEdge& entry = coplanaredges[coplanaredges_num++];
        entry.coplanaredge = static_cast<int16_t>(coplanaredge);
        entry.vin = static_cast<uint8_t>(vin);
        entry.vexit = static_cast<uint8_t>(vexit);
      }
    }
    edgeStart = edgeEnd;
  }

  if (coplanaredges_num > 0) {
    if (keptFacetCount >= MAX_CROP_FACETS) return nullptr;
    keptFacets[keptFacetCount++] = plane;  // the new facet closes the cut
  }

  // Chain the boundary edges of the cut facets into one loop. A boundary that does not
  // chain is reached by tolerance-band corners on valid input: no cut.
  for (int i = 0; i < coplanaredges_num - 1; ++i) {
    if (coplanaredges[i].vexit != coplanaredges[i + 1].vin) {
      int j = i + 2;
      while (j < coplanaredges_num && coplanaredges[j].vin != coplanaredges[i].vexit) ++j;
      if (j >= coplanaredges_num) return nullptr;
      const CoplanarEdge swapped = coplanaredges[i + 1];
      coplanaredges[i + 1] = coplanaredges[j];
      coplanaredges[j] = swapped;
    }
  }

  Polytope* result = new Polytope;
  if (vertcountunder > 0) result->vertices.reallocate(vertcountunder);
  for (int i = 0; i < convex.vertices.count; ++i) {
    if (vertflag[i].planetest != OVER) result->vertices.append(convex.vertices.element[i]);
  }
  int i = 0;
  for (; i < createdverts.count; ++i) result->vertices.append(createdverts.element[i]);
  CD_ASSERT(i == createdverts.count, "i==createdverts.count");

  const int edgeCount = under_edge_count + coplanaredges_num;
  if (edgeCount > 0) result->edges.reallocate(edgeCount);
  for (int e = 0; e < under_edge_count; ++e) result->edges.append(tmpunderedges[e]);
  const uint8_t newFacet = static_cast<uint8_t>(keptFacetCount - 1);
  for (int c = 0; c < coplanaredges_num; ++c) {
    FacetEdge edge;
    edge.p = newFacet;
    edge.v = coplanaredges[c].vin;
    edge.ea = coplanaredges[c].coplanaredge;
    result->edges.append(edge);
    result->edges.element[coplanaredges[c].coplanaredge].ea = static_cast<int16_t>(under_edge_count + c);
  }

  if (keptFacetCount > 0) result->facets.reallocate(keptFacetCount);
  for (int f = 0; f < keptFacetCount; ++f) result->facets.append(keptFacets[f]);
  return result;
}

namespace {

// Two facets of a convex solid meet in one corner, along one edge, or not at all. A cut
// through corners that lie within planeTolerance of it, but on both sides of it in
// fact, can instead leave two facets that both hold the same two corners as a
// diagonal: every loop is still closed and wound outwards, but the solid is folded
// there, and the facets' fans then run along that diagonal in the same direction.
bool facetsMeetAlongEdges(const Polytope& convex) {
  const GrowArray<FacetEdge>& edges = convex.edges;
  const int facetCount = convex.facets.count;
  // Corners and facets are numbered in 8 bits.
  uint64_t cornerSets[256][4] = {};
  for (int i = 0; i < edges.count; ++i) {
    const FacetEdge& edge = edges.element[i];
    cornerSets[edge.p][edge.v / 64] |= uint64_t(1) << (edge.v % 64);
  }
  for (int p = 0; p < facetCount; ++p) {
    for (int q = p + 1; q < facetCount; ++q) {
      int shared = 0;
      for (int w = 0; w < 4; ++w) shared += __builtin_popcountll(cornerSets[p][w] & cornerSets[q][w]);
      if (shared <= 1) continue;
      if (shared > 2) return false;
      // Two shared corners must be the ends of an edge between the two facets.
      bool joined = false;
      for (int i = 0; i < edges.count && !joined; ++i) {
        joined = edges.element[i].p == p && edges.element[edges.element[i].ea].p == q;
      }
      if (!joined) return false;
    }
  }
  return true;
}

}  // namespace

// A pure check: it reports nothing, so that a cut that fails it can be rejected.
bool AssertIntact(const Polytope& convex) {
  // Fewer than four facets enclose no solid: a cut that took away (nearly) everything.
  if (convex.facets.count < 4) return false;
  const GrowArray<FacetEdge>& edges = convex.edges;
  for (int i = 0; i < edges.count; ++i) {
    const int nb = edges.element[i].ea;
    if (nb == 255 || nb == -1) return false;
    if (nb < 0 || nb >= edges.count) return false;
    if (edges.element[nb].ea != i) return false;
    // The twin must join the same two corners in the opposite direction, or the
    // surface has a hole there.
    const int inext = nextEdge(edges, i);
    if (edges.element[nb].v != edges.element[inext].v) return false;
    if (edges.element[nextEdge(edges, nb)].v != edges.element[i].v) return false;
  }
  for (int i = 0; i < edges.count; ++i) {
    const FacetEdge& edge = edges.element[i];
    if (edge.p >= convex.facets.count || edge.v >= convex.vertices.count) return false;
    const Plane& facet = convex.facets[edge.p];
    if (PlaneTest(facet, convex.vertices[edge.v]) != COPLANAR) return false;
    const int i1 = nextEdge(edges, i);
    const int i2 = nextEdge(edges, i1);
    // A loop of one or two edges encloses nothing.
    if (i1 == i || i2 == i) return false;
    const Vec3 localnormal = triangleNormal(convex.vertices[edge.v], convex.vertices[edges.element[i1].v],
                                            convex.vertices[edges.element[i2].v]);
    if (!(dot(localnormal, facet.normal) > 0.0f)) return false;
  }
  return facetsMeetAlongEdges(convex);
}

int deepestPlane(const Plane* planes, int planeCount, const Polytope& convex, float minDepth) {
  int best = -1;
  float bestDepth = 0.0f;
  for (int i = 0; i < planeCount; ++i) {
    float depth = 0.0f;
    for (int j = 0; j < convex.vertices.count; ++j) {
      const float d = dot(convex.vertices.element[j], planes[i].normal) + planes[i].offset;
      if (d > depth) depth = d;
    }
    if (i == 0 || depth > bestDepth) {
      best = i;
      bestDepth = depth;
    }
  }
  return (best >= 0 && bestDepth > minDepth) ? best : -1;
}

void releasePolytope(Polytope* convex) { delete convex; }

int buildCroppedHull(Plane* planes, int planeCount, const Vec3* points, int pointCount, int budget,
                     Vec3*& outVertices, int& outVertexCount, int*& outFaceList, int& outFaceListLength,
                     float inflation) {
  if (pointCount < 4) return 0;
  budget = minInt(budget, planeCount);

  Vec3 bmin = points[0];
  Vec3 bmax = points[0];
  for (int i = 0; i < pointCount; ++i) {
    bmin = componentMin(bmin, points[i]);
    bmax = componentMax(bmax, points[i]);
  }
  const Vec3 grow(inflation, inflation, inflation);
  bmin -= grow;
  bmax += grow;

  const float diagonal = length(bmax - bmin);
  const float minDepth = diagonal * 0.025f;
  planeTolerance = diagonal * 0.001f;

  Polytope* c = polytopeFromBox(bmin, bmax);
  // A negative inflation can turn the box inside out, and a huge one overflows its
  // corners' arithmetic: no hull then, and the planes stay as they were.
  if (!AssertIntact(*c)) {
    releasePolytope(c);
    return 0;
  }
  for (int i = 0; i < planeCount; ++i) planes[i].offset -= inflation;

  for (int cuts = 0; cuts < budget; ++cuts) {
    const int k = deepestPlane(planes, planeCount, *c, minDepth);
    if (k == -1) break;
    Polytope* cut = cropPolytope(*c, planes[k]);
    if (cut == nullptr) break;
    if (!AssertIntact(*cut)) {
      releasePolytope(cut);
      break;
    }
    releasePolytope(c);
    c = cut;
  }
  CD_ASSERT(AssertIntact(*c), "AssertIntact(*c)");

  // Count the facet runs first so the list is never written past its end.
  const GrowArray<FacetEdge>& edges = c->edges;
  int k = 0;
  for (int i = 0; i < edges.count; ++i) {
    if (i == 0 || edges.element[i].p != edges.element[i - 1].p) ++k;
  }
  CD_ASSERT(k == c->facets.count, "k==c->facets.count");
  const int faceListLength = 1 + k + edges.count;
  int* faces = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(faceListLength)));
  int faces_count_out = 0;
  faces[faces_count_out++] = k;
  for (int i = 0; i < edges.count;) {
    int runEnd = i;
    while (runEnd < edges.count && edges.element[runEnd].p == edges.element[i].p) ++runEnd;
    faces[faces_count_out++] = runEnd - i;
    for (; i < runEnd; ++i) faces[faces_count_out++] = edges.element[i].v;
  }
  CD_ASSERT(faces_count_out == 1 + c->facets.count + c->edges.count,
            "faces_count_out == 1+c->facets.count+c->edges.count");

  outVertexCount = c->vertices.count;
  outVertices = c->vertices.takeStorage();
  releasePolytope(c);
  outFaceList = faces;
  outFaceListLength = faces_count_out;
  return 1;
}

}  // namespace cd
