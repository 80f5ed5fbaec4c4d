#include "incrementalhull.h"

#include <vector>

namespace cd {

// ---------------------------------------------------------------------------------
// Incremental hull construction
// ---------------------------------------------------------------------------------

namespace {

struct HullTriangle;

// The triangle table, one per thread, indexed by id. Released triangles leave empty
// slots; the storage is kept from one build to the next.
thread_local GrowArray<HullTriangle*> tris;

struct HullTriangle {
  int v[3];   // corners, counter-clockwise seen from outside
  int n[3];   // n[k]: id of the triangle across the edge opposite corner k
  int id;     // slot in tris
  int vmax = -1;  // point farthest above the plane, -1 while none is known
  float height = 0.0f;

  HullTriangle(int a, int b, int c) : v{a, b, c}, n{-1, -1, -1}, id(tris.count) { tris.append(this); }
  ~HullTriangle() {
    CD_ASSERT(tris[id] == this, "tris[id]==this");
    tris[id] = nullptr;
  }
  HullTriangle(const HullTriangle&) = delete;
  HullTriangle& operator=(const HullTriangle&) = delete;

  // The neighbour slot of the edge a-b (either direction).
  int& neib(int a, int b) {
    thread_local int er = -1;
    for (int i = 0; i < 3; ++i) {
      const int i1 = (i + 1) % 3;
      if ((v[i] == a && v[i1] == b) || (v[i] == b && v[i1] == a)) return n[(i + 2) % 3];
    }
    CD_ASSERT(0, "0");
    er = -1;
    return er;
  }
};

bool hasvert(const HullTriangle& t, int v) { return t.v[0] == v || t.v[1] == v || t.v[2] == v; }

void checkTriangle(HullTriangle* t) {
  CD_ASSERT(tris[t->id] == t, "tris[t->id]==t");
  for (int i = 0; i < 3; ++i) {
    const int a = t->v[(i + 1) % 3];
    const int b = t->v[(i + 2) % 3];
    CD_ASSERT(a != b, "a!=b");
    CD_ASSERT(tris[t->n[i]]->neib(b, a) == t->id, "tris[t->n[i]]->neib(b,a) == t->id");
  }
}

// s and t have the same corners in opposite order: their outer neighbours are made to
// face each other directly.
void relinkBackToBack(HullTriangle* s, HullTriangle* t) {
  for (int i = 0; i < 3; ++i) {
    const int a = s->v[(i + 1) % 3];
    const int b = s->v[(i + 2) % 3];
    CD_ASSERT(tris[s->neib(a, b)]->neib(b, a) == s->id, "tris[s->neib(a,b)]->neib(b,a) == s->id");
    CD_ASSERT(tris[t->neib(a, b)]->neib(b, a) == t->id, "tris[t->neib(a,b)]->neib(b,a) == t->id");
    tris[s->neib(a, b)]->neib(b, a) = t->neib(b, a);
    tris[t->neib(b, a)]->neib(a, b) = s->neib(a, b);
  }
}

void removeBackToBack(HullTriangle* s, HullTriangle* t) {
  relinkBackToBack(s, t);
  delete s;
  delete t;
}

// Replaces t0 by three triangles meeting at v; the apex is corner 0 of each, so n[0]
// of a new triangle names the neighbour across the old edge.
void splitToApex(HullTriangle* t0, int v) {
  const int c0 = t0->v[0];
  const int c1 = t0->v[1];
  const int c2 = t0->v[2];
  const int k = tris.count;

  HullTriangle* ta = new HullTriangle(v, c1, c2);
  ta->n[0] = t0->n[0];
  ta->n[1] = k + 1;
  ta->n[2] = k + 2;
  tris[t0->n[0]]->neib(c1, c2) = k;

  HullTriangle* tb = new HullTriangle(v, c2, c0);
  tb->n[0] = t0->n[1];
  tb->n[1] = k + 2;
  tb->n[2] = k;
  tris[t0->n[1]]->neib(c2, c0) = k + 1;

  HullTriangle* tc = new HullTriangle(v, c0, c1);
  tc->n[0] = t0->n[2];
  tc->n[1] = k;
  tc->n[2] = k + 1;
  tris[t0->n[2]]->neib(c0, c1) = k + 2;

  checkTriangle(ta);
  checkTriangle(tb);
  checkTriangle(tc);

  HullTriangle* made[3] = {ta, tb, tc};
  for (HullTriangle* x : made) {
    HullTriangle* across = tris[x->n[0]];
    if (hasvert(*across, v)) removeBackToBack(x, across);
  }
  delete t0;
}

Vec3 triangleNormalOf(const Vec3* points, const HullTriangle& t) {
  return triangleNormal(points[t.v[0]], points[t.v[1]], points[t.v[2]]);
}

bool isAbove(const Vec3* points, const HullTriangle& t, const Vec3& p, float threshold) {
  return dot(triangleNormalOf(points, t), p - points[t.v[0]]) > threshold;
}

// The live triangle with the greatest height (lowest id on ties), if that height is
// above threshold.
HullTriangle* nextApexTriangle(float threshold) {
  HullTriangle* best = nullptr;
  for (int i = 0; i < tris.count; ++i) {
    HullTriangle* t = tris[i];
    if (t == nullptr) continue;
    if (best == nullptr || t->height > best->height) best = t;
  }
  return (best != nullptr && best->height > threshold) ? best : nullptr;
}

int farthestPoint(const Vec3* points, int count, const Vec3& d) {
  CD_ASSERT(count, "count");
  int m = 0;
  float best = 0.0f;
  for (int i = 0; i < count; ++i) {
    const float s = dot(points[i], d);
    if (i == 0 || s > best) {
      m = i;
      best = s;
    }
  }
  return m;
}

// Like farthestPoint over the points whose mark is not 0; -1 when none is open.
int farthestOpenPoint(const Vec3* points, int count, const Vec3& d, const int* marks) {
  CD_ASSERT(count, "count");
  int m = -1;
  float best = 0.0f;
  for (int i = 0; i < count; ++i) {
    if (marks[i] == 0) continue;
    const float s = dot(points[i], d);
    if (m == -1 || s > best) {
      m = i;
      best = s;
    }
  }
  CD_ASSERT(m != -1, "m!=-1");
  return m;
}

// Releases every live triangle and empties the table, keeping its storage.
void releaseAllTriangles() {
  for (int i = 0; i < tris.count; ++i) {
    if (tris[i] != nullptr) delete tris[i];
  }
  tris.count = 0;
}

// One build's state: the points and the per-point marks.
struct HullBuild {
  const Vec3* points;
  int count;
  std::vector<int> pointMarks;
  std::vector<int> isextreme;

  int extreme(const Vec3& d) { return stableExtremePoint(points, count, d, pointMarks.data()); }
};

// Sets t's target: the stable extreme point along its normal and its height above t.
// Returns false when no point is left to search.
bool findTarget(HullBuild& build, HullTriangle& t, bool skipCorners) {
  const Vec3 normal = triangleNormalOf(build.points, t);
  t.vmax = build.extreme(normal);
  if (t.vmax < 0) return false;
  if (skipCorners && build.isextreme[t.vmax]) {
    t.vmax = -1;
    return true;
  }
  t.height = dot(normal, build.points[t.vmax] - build.points[t.v[0]]);
  return true;
}

}  // namespace

int hullTriangleTableCount() { return tris.count; }

int stableExtremePoint(const Vec3* points, int count, const Vec3& d, int* marks) {
  for (;;) {
    int m = farthestOpenPoint(points, count, d, marks);
    if (m < 0) return -1;
    if (marks[m] == 3) return m;

    const Vec3 u = perpendicular(d);
    const Vec3 w = cross(u, d);
    auto probe = [&](int degrees) {
      const float x = static_cast<float>(degrees) * DEG_TO_RAD;
      const Vec3 dir = d + (u * floatSin(x) + w * floatCos(x)) * 0.025f;
      return farthestOpenPoint(points, count, dir, marks);
    };

    int previous = -1;
    for (int x = 0; x <= 360; x += 45) {
      const int r = probe(x);
      if (previous == m && r == m) {
        marks[m] = 3;
        return m;
      }
      if (previous != -1 && previous != r) {
        // The extreme point changed between two ring probes: look closer in between.
        int last = previous;
        for (int xx = x - 40; xx <= x; xx += 5) {
          const int rr = probe(xx);
          if (last == m && rr == m) {
            marks[m] = 3;
            return m;
          }
          last = rr;
        }
      }
      previous = r;
    }
    marks[m] = 0;
  }
}

bool initialTetrahedron(const Vec3* points, int count, int* marks, int out[4]) {
  out[0] = out[1] = out[2] = out[3] = -1;
  Vec3 b0(0.01f, 0.02f, 1.0f);
  int p0 = stableExtremePoint(points, count, b0, marks);
  if (p0 < 0) return false;
  int p1 = stableExtremePoint(points, count, -b0, marks);
  if (p1 < 0) return false;
  b0 = points[p0] - points[p1];
  if (p0 == p1 || b0 == Vec3(0.0f, 0.0f, 0.0f)) return false;

  Vec3 b1 = cross(Vec3(1.0f, 0.02f, 0.0f), b0);
  Vec3 b2 = cross(Vec3(-0.02f, 1.0f, 0.0f), b0);
  b1 = normalized(length(b1) > length(b2) ? b1 : b2);

  int p2 = stableExtremePoint(points, count, b1, marks);
  if (p2 < 0) return false;
  if (p2 == p0 || p2 == p1) {
    p2 = stableExtremePoint(points, count, -b1, marks);
    if (p2 < 0) return false;
  }
  if (p2 == p0 || p2 == p1) return false;

  b1 = points[p2] - points[p0];
  b2 = normalized(cross(b1, b0));
  int p3 = stableExtremePoint(points, count, b2, marks);
  if (p3 < 0) return false;
  if (p3 == p0 || p3 == p1 || p3 == p2) {
    p3 = stableExtremePoint(points, count, -b2, marks);
    if (p3 < 0) return false;
  }
  if (p3 == p0 || p3 == p1 || p3 == p2) return false;

  CD_ASSERT(!(p0 == p1 || p0 == p2 || p0 == p3 || p1 == p2 || p1 == p3 || p2 == p3),
            "!(p0==p1||p0==p2||p0==p3||p1==p2||p1==p3||p2==p3)");
  if (dot(points[p3] - points[p0], cross(points[p1] - points[p0], points[p2] - points[p0])) < 0.0f)
    swapInt(p2, p3);
  out[0] = p0;
  out[1] = p1;
  out[2] = p2;
  out[3] = p3;
  return true;
}

bool buildHullTriangles(const Vec3* points, int count, int maxVertices) {
  // An allocation failure that escaped an earlier build may have left triangles behind.
  releaseAllTriangles();
  if (count < 4) return false;
  int budget = maxVertices != 0 ? maxVertices : 1000000000;

  HullBuild build{points, count, std::vector<int>(static_cast<size_t>(count), 1),
                  std::vector<int>(static_cast<size_t>(count), 0)};
  Vec3 bmin = points[0];
  Vec3 bmax = points[0];
  for (int i = 0; i < count; ++i) {
    bmin = componentMin(bmin, points[i]);
    bmax = componentMax(bmax, points[i]);
  }
  const float e = length(bmax - bmin) * 0.001f;

  int p[4];
  if (!initialTetrahedron(points, count, build.pointMarks.data(), p)) return false;
  const Vec3 centre = (points[p[0]] + points[p[1]] + points[p[2]] + points[p[3]]) / 4.0f;

  // Triangle i is the face without corner p[i], so the neighbour across the edge
  // opposite corner p[k] is triangle k: the corner table is also the link table.
  static const int faces[4][3] = {{2, 3, 1}, {3, 2, 0}, {0, 1, 3}, {1, 0, 2}};
  for (int i = 0; i < 4; ++i) {
    HullTriangle* t = new HullTriangle(p[faces[i][0]], p[faces[i][1]], p[faces[i][2]]);
    for (int k = 0; k < 3; ++k) t->n[k] = faces[i][k];
  }
  for (int i = 0; i < 4; ++i) build.isextreme[static_cast<size_t>(p[i])] = 1;
  for (int i = 0; i < 4; ++i) checkTriangle(tris[i]);

  for (int i = 0; i < tris.count; ++i) {
    HullTriangle* t = tris[i];
    CD_ASSERT(t, "t");
    CD_ASSERT(t->vmax < 0, "t->vmax<0");
    if (!findTarget(build, *t, false)) {
      releaseAllTriangles();
      return false;
    }
  }

  const float aboveThreshold = 0.01f * e;
  const float sliverArea = e * e * 0.1f;
  budget -= 4;
  while (budget > 0) {
    HullTriangle* te = nextApexTriangle(e);
    if (te == nullptr) break;
    const int v = te->vmax;
    // On a nearly flat cloud rounding can put a corner above a face it is not on; no
    // sound hull comes from there.
    if (build.isextreme[static_cast<size_t>(v)]) {
      releaseAllTriangles();
      return false;
    }
    build.isextreme[static_cast<size_t>(v)] = 1;

    // Every face that v sees gets v as its apex.
    for (int j = tris.count - 1; j >= 0; --j) {
      HullTriangle* t = tris[j];
      if (t == nullptr) continue;
      if (isAbove(points, *t, points[v], aboveThreshold)) splitToApex(t, v);
    }

    // Repair: a new triangle that faces inwards or is a sliver takes the old triangle
    // across its base into the fan as well.
    for (bool again = true; again;) {
      again = false;
      for (int j = tris.count - 1; j >= 0; --j) {
        HullTriangle* nt = tris[j];
        if (nt == nullptr) continue;
        if (!hasvert(*nt, v)) break;
        const Vec3& a = points[nt->v[0]];
        const Vec3& b = points[nt->v[1]];
        const Vec3& c = points[nt->v[2]];
        if (isAbove(points, *nt, centre, aboveThreshold) || length(cross(b - a, c - b)) < sliverArea) {
          HullTriangle* nb = tris[nt->n[0]];
          CD_ASSERT(nb, "nb");
          CD_ASSERT(!hasvert(*nb, v), "!hasvert(*nb,v)");
          CD_ASSERT(nb->id < j, "nb->id<j");
          splitToApex(nb, v);
          again = true;
          break;
        }
      }
    }

    // New targets for the triangles made in this iteration.
    for (int j = tris.count - 1; j >= 0; --j) {
      HullTriangle* t = tris[j];
      if (t == nullptr) continue;
      if (t->vmax >= 0) break;
      if (!findTarget(build, *t, true)) {
        releaseAllTriangles();
        return false;
      }
    }
    budget -= 1;
  }
  return true;
}

bool referenceHullTriangleList(const Vec3* points, int count, int maxVertices, int*& outIndices,
                               int& outTriangleCount) {
  if (!buildHullTriangles(points, count, maxVertices)) return false;
  GrowArray<int> list;
  for (int i = 0; i < tris.count; ++i) {
    HullTriangle* t = tris[i];
    if (t == nullptr) continue;
    for (int k = 0; k < 3; ++k) list.append(t->v[k]);
    delete t;
  }
  outTriangleCount = list.count / 3;
  outIndices = list.takeStorage();
  tris.count = 0;
  return true;
}

bool referenceHullPlanes(const Vec3* points, int count, int maxVertices, GrowArray<Plane>& planes,
                         float bevelAngle) {
  planes.count = 0;
  if (!buildHullTriangles(points, count, maxVertices)) return false;
  const float bevelCos = floatCos(bevelAngle * DEG_TO_RAD);
  for (int i = 0; i < tris.count; ++i) {
    HullTriangle* t = tris[i];
    if (t == nullptr) continue;
    const Vec3 normal = triangleNormalOf(points, *t);
    planes.append(Plane(normal, -dot(normal, points[t->v[0]])));
    for (int k = 0; k < 3; ++k) {
      if (t->n[k] < t->id) continue;  // the edge is looked at from its lower id side
      const Vec3 sn = triangleNormalOf(points, *tris[t->n[k]]);
      if (dot(sn, normal) < bevelCos) {
        const Vec3 b = normalized(sn + normal);
        planes.append(Plane(b, -dot(b, points[farthestPoint(points, count, b)])));
      }
    }
  }
  releaseAllTriangles();
  return true;
}

}  // namespace cd
