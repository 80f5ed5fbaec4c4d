#include "cd_hull.h"

#include "pointsearch.h"
#include "workers.h"

#include <climits>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace cd {

// ---------------------------------------------------------------------------------
// Vectors and planes
// ---------------------------------------------------------------------------------

Vec3 normalized(const Vec3& a) {
  float l = length(a);
  if (l == 0.0f) {
    std::fputs("Cant normalize ZERO vector\n", stdout);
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
  const Vec3 u = cross(d, Vec3(0.0f, 0.0f, 1.0f));
  const Vec3 w = cross(d, Vec3(0.0f, 1.0f, 0.0f));
  return normalized(length(w) < length(u) ? u : w);
}

int PlaneTest(const Plane& plane, const Vec3& p) {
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
      inv.at(j, i) = (t.at(i1, j1) * t.at(i2, j2) - t.at(i1, j2) * t.at(i2, j1)) / d;
    }
  }

  const float r0 = -p0.offset;
  const float r1 = -p1.offset;
  const float r2 = -p2.offset;
  Vec3 x;
  for (int j = 0; j < 3; ++j)
    x.data()[j] = r0 * inv.at(0, j) + r1 * inv.at(1, j) + r2 * inv.at(2, j);
  return x;
}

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

// ---------------------------------------------------------------------------------
// The fast build: the same construction step for step, with every point search done
// by an ExtremeSearch, the triangles in one contiguous table with their normals kept,
// the live triangles listed so that scans skip the released ones, and the candidates
// of nextApexTriangle in a heap.
// ---------------------------------------------------------------------------------

namespace {

// Coordinates up to this size keep every cross product, length and dot product of the
// construction finite, which the heap order and the searches rely on.
constexpr float FAST_HULL_RANGE = 1e8f;

bool suitsFastHull(const Vec3* points, int count) {
  for (int i = 0; i < count; ++i) {
    const Vec3& p = points[i];
    if (!(std::fabs(p.x) <= FAST_HULL_RANGE && std::fabs(p.y) <= FAST_HULL_RANGE &&
          std::fabs(p.z) <= FAST_HULL_RANGE))
      return false;
  }
  return true;
}

struct FastTriangle {
  int v[3];
  int n[3];
  int vmax = -1;
  float height = 0.0f;
  Vec3 normal;
  bool live = true;
};

class FastHullBuild {
 public:
  FastHullBuild(const Vec3* points, int count)
      : points_(points),
        count_(count),
        search_(points, count),
        marks_(static_cast<size_t>(count), 1),
        isextreme_(static_cast<size_t>(count), 0) {}

  // The construction up to its first iteration; false when it fails.
  bool start();
  // Up to the given number of further iterations, one new corner each; stops early
  // when no point is left above the hull. False when the construction fails.
  bool extend(long iterations);
  bool build(int maxVertices) {
    return start() && extend(static_cast<long>(maxVertices != 0 ? maxVertices : 1000000000) - 4);
  }
  long iterationsDone() const { return iterations_; }
  // No point was left above the hull: more iterations would change nothing.
  bool ended() const { return ended_; }

  // The live triangles in id order.
  template <class F>
  void forEachLive(F&& f) const {
    for (const FastTriangle& t : tris_)
      if (t.live) f(t);
  }
  const FastTriangle& triangle(int id) const { return tris_[static_cast<size_t>(id)]; }
  int tableSize() const { return static_cast<int>(tris_.size()); }
  int farthestPoint(const Vec3& d) const {
    CD_ASSERT(count_, "count");
    return search_.farthest(d, false);
  }

 private:
  struct Candidate {
    float height;
    int id;
    // The heap's top is the greatest height, the lowest id among equal heights.
    bool operator<(const Candidate& o) const { return height < o.height || (height == o.height && id > o.id); }
  };

  int& neib(int t, int a, int b) {
    static thread_local int er = -1;
    FastTriangle& x = tris_[static_cast<size_t>(t)];
    for (int i = 0; i < 3; ++i) {
      const int i1 = (i + 1) % 3;
      if ((x.v[i] == a && x.v[i1] == b) || (x.v[i] == b && x.v[i1] == a)) return x.n[(i + 2) % 3];
    }
    CD_ASSERT(0, "0");
    er = -1;
    return er;
  }
  bool hasvert(int t, int v) const {
    const FastTriangle& x = tris_[static_cast<size_t>(t)];
    return x.v[0] == v || x.v[1] == v || x.v[2] == v;
  }
  int create(int a, int b, int c) {
    FastTriangle t;
    t.v[0] = a;
    t.v[1] = b;
    t.v[2] = c;
    t.n[0] = t.n[1] = t.n[2] = -1;
    t.normal = triangleNormal(points_[a], points_[b], points_[c]);
    tris_.push_back(t);
    const int id = static_cast<int>(tris_.size()) - 1;
    live_.push_back(id);
    return id;
  }
  void release(int t) {
    CD_ASSERT(tris_[static_cast<size_t>(t)].live, "tris[id]==this");
    tris_[static_cast<size_t>(t)].live = false;
    ++released_;
  }
  void checkTriangle(int t) {
    CD_ASSERT(tris_[static_cast<size_t>(t)].live, "tris[t->id]==t");
    for (int i = 0; i < 3; ++i) {
      const int a = tris_[static_cast<size_t>(t)].v[(i + 1) % 3];
      const int b = tris_[static_cast<size_t>(t)].v[(i + 2) % 3];
      CD_ASSERT(a != b, "a!=b");
      CD_ASSERT(neib(tris_[static_cast<size_t>(t)].n[i], b, a) == t, "tris[t->n[i]]->neib(b,a) == t->id");
    }
  }
  void removeBackToBack(int s, int t) {
    for (int i = 0; i < 3; ++i) {
      const int a = tris_[static_cast<size_t>(s)].v[(i + 1) % 3];
      const int b = tris_[static_cast<size_t>(s)].v[(i + 2) % 3];
      CD_ASSERT(neib(neib(s, a, b), b, a) == s, "tris[s->neib(a,b)]->neib(b,a) == s->id");
      CD_ASSERT(neib(neib(t, a, b), b, a) == t, "tris[t->neib(a,b)]->neib(b,a) == t->id");
      neib(neib(s, a, b), b, a) = neib(t, b, a);
      neib(neib(t, b, a), a, b) = neib(s, a, b);
    }
    release(s);
    release(t);
  }
  void splitToApex(int t0, int v);
  bool isAbove(int t, const Vec3& p, float threshold) const {
    const FastTriangle& x = tris_[static_cast<size_t>(t)];
    return dot(x.normal, p - points_[x.v[0]]) > threshold;
  }
  int farthestOpen(const Vec3& d, int hint) const {
    CD_ASSERT(count_, "count");
    const int m = search_.farthest(d, true, hint);
    CD_ASSERT(m != -1, "m!=-1");
    return m;
  }
  int stableExtremePoint(const Vec3& d, int hint);
  bool initialTetrahedron(int out[4]);
  bool findTarget(int t, bool skipCorners, float threshold);
  // Drops released triangles from the live list once they are many.
  void compactLive() {
    if (2 * released_ < live_.size()) return;
    size_t k = 0;
    for (int id : live_)
      if (tris_[static_cast<size_t>(id)].live) live_[k++] = id;
    live_.resize(k);
    released_ = 0;
  }

  const Vec3* points_;
  int count_;
  ExtremeSearch search_;
  std::vector<int> marks_;
  std::vector<int> isextreme_;
  std::vector<FastTriangle> tris_;
  std::vector<int> live_;  // ids in ascending order, released ones among them
  size_t released_ = 0;    // released ids still in live_
  std::vector<Candidate> heap_;
  float e_ = 0.0f;
  Vec3 centre_;
  long iterations_ = 0;
  bool ended_ = false;
};

void FastHullBuild::splitToApex(int t0, int v) {
  const int c0 = tris_[static_cast<size_t>(t0)].v[0];
  const int c1 = tris_[static_cast<size_t>(t0)].v[1];
  const int c2 = tris_[static_cast<size_t>(t0)].v[2];
  const int n0 = tris_[static_cast<size_t>(t0)].n[0];
  const int n1 = tris_[static_cast<size_t>(t0)].n[1];
  const int n2 = tris_[static_cast<size_t>(t0)].n[2];
  const int k = static_cast<int>(tris_.size());

  const int ta = create(v, c1, c2);
  tris_[static_cast<size_t>(ta)].n[0] = n0;
  tris_[static_cast<size_t>(ta)].n[1] = k + 1;
  tris_[static_cast<size_t>(ta)].n[2] = k + 2;
  neib(n0, c1, c2) = k;

  const int tb = create(v, c2, c0);
  tris_[static_cast<size_t>(tb)].n[0] = n1;
  tris_[static_cast<size_t>(tb)].n[1] = k + 2;
  tris_[static_cast<size_t>(tb)].n[2] = k;
  neib(n1, c2, c0) = k + 1;

  const int tc = create(v, c0, c1);
  tris_[static_cast<size_t>(tc)].n[0] = n2;
  tris_[static_cast<size_t>(tc)].n[1] = k;
  tris_[static_cast<size_t>(tc)].n[2] = k + 1;
  neib(n2, c0, c1) = k + 2;

  checkTriangle(ta);
  checkTriangle(tb);
  checkTriangle(tc);

  for (int x : {ta, tb, tc}) {
    if (!tris_[static_cast<size_t>(x)].live) continue;
    const int across = tris_[static_cast<size_t>(x)].n[0];
    if (hasvert(across, v)) removeBackToBack(x, across);
  }
  release(t0);
}

int FastHullBuild::stableExtremePoint(const Vec3& d, int hint) {
  for (;;) {
    const int m = farthestOpen(d, hint);
    if (m < 0) return -1;
    if (marks_[static_cast<size_t>(m)] == 3) return m;

    const Vec3 u = perpendicular(d);
    const Vec3 w = cross(u, d);
    auto probe = [&](int degrees) {
      const float x = static_cast<float>(degrees) * DEG_TO_RAD;
      const Vec3 dir = d + (u * floatSin(x) + w * floatCos(x)) * 0.025f;
      return farthestOpen(dir, m);
    };

    int previous = -1;
    for (int x = 0; x <= 360; x += 45) {
      const int r = probe(x);
      if (previous == m && r == m) {
        marks_[static_cast<size_t>(m)] = 3;
        return m;
      }
      if (previous != -1 && previous != r) {
        int last = previous;
        for (int xx = x - 40; xx <= x; xx += 5) {
          const int rr = probe(xx);
          if (last == m && rr == m) {
            marks_[static_cast<size_t>(m)] = 3;
            return m;
          }
          last = rr;
        }
      }
      previous = r;
    }
    marks_[static_cast<size_t>(m)] = 0;
    search_.close(m);
    hint = -1;
  }
}

bool FastHullBuild::initialTetrahedron(int out[4]) {
  out[0] = out[1] = out[2] = out[3] = -1;
  Vec3 b0(0.01f, 0.02f, 1.0f);
  int p0 = stableExtremePoint(b0, -1);
  if (p0 < 0) return false;
  int p1 = stableExtremePoint(-b0, -1);
  if (p1 < 0) return false;
  b0 = points_[p0] - points_[p1];
  if (p0 == p1 || b0 == Vec3(0.0f, 0.0f, 0.0f)) return false;

  Vec3 b1 = cross(Vec3(1.0f, 0.02f, 0.0f), b0);
  Vec3 b2 = cross(Vec3(-0.02f, 1.0f, 0.0f), b0);
  b1 = normalized(length(b1) > length(b2) ? b1 : b2);

  int p2 = stableExtremePoint(b1, -1);
  if (p2 < 0) return false;
  if (p2 == p0 || p2 == p1) {
    p2 = stableExtremePoint(-b1, -1);
    if (p2 < 0) return false;
  }
  if (p2 == p0 || p2 == p1) return false;

  b1 = points_[p2] - points_[p0];
  b2 = normalized(cross(b1, b0));
  int p3 = stableExtremePoint(b2, -1);
  if (p3 < 0) return false;
  if (p3 == p0 || p3 == p1 || p3 == p2) {
    p3 = stableExtremePoint(-b2, -1);
    if (p3 < 0) return false;
  }
  if (p3 == p0 || p3 == p1 || p3 == p2) return false;

  CD_ASSERT(!(p0 == p1 || p0 == p2 || p0 == p3 || p1 == p2 || p1 == p3 || p2 == p3),
            "!(p0==p1||p0==p2||p0==p3||p1==p2||p1==p3||p2==p3)");
  if (dot(points_[p3] - points_[p0], cross(points_[p1] - points_[p0], points_[p2] - points_[p0])) < 0.0f)
    swapInt(p2, p3);
  out[0] = p0;
  out[1] = p1;
  out[2] = p2;
  out[3] = p3;
  return true;
}

bool FastHullBuild::findTarget(int t, bool skipCorners, float threshold) {
  FastTriangle& x = tris_[static_cast<size_t>(t)];
  const Vec3 normal = x.normal;
  const int vmax = stableExtremePoint(normal, x.v[0]);
  FastTriangle& y = tris_[static_cast<size_t>(t)];
  y.vmax = vmax;
  if (vmax < 0) return false;
  if (skipCorners && isextreme_[static_cast<size_t>(vmax)]) {
    y.vmax = -1;
    return true;
  }
  y.height = dot(normal, points_[vmax] - points_[y.v[0]]);
  // Only a height above the threshold can ever be chosen.
  if (y.height > threshold) {
    heap_.push_back({y.height, t});
    std::push_heap(heap_.begin(), heap_.end());
  }
  return true;
}

bool FastHullBuild::start() {
  if (count_ < 4) return false;

  Vec3 bmin = points_[0];
  Vec3 bmax = points_[0];
  for (int i = 0; i < count_; ++i) {
    bmin = componentMin(bmin, points_[i]);
    bmax = componentMax(bmax, points_[i]);
  }
  e_ = length(bmax - bmin) * 0.001f;
  const float e = e_;

  int p[4];
  if (!initialTetrahedron(p)) return false;
  centre_ = (points_[p[0]] + points_[p[1]] + points_[p[2]] + points_[p[3]]) / 4.0f;

  static const int faces[4][3] = {{2, 3, 1}, {3, 2, 0}, {0, 1, 3}, {1, 0, 2}};
  for (int i = 0; i < 4; ++i) {
    const int t = create(p[faces[i][0]], p[faces[i][1]], p[faces[i][2]]);
    for (int k = 0; k < 3; ++k) tris_[static_cast<size_t>(t)].n[k] = faces[i][k];
  }
  for (int i = 0; i < 4; ++i) isextreme_[static_cast<size_t>(p[i])] = 1;
  for (int i = 0; i < 4; ++i) checkTriangle(i);

  for (int i = 0; i < 4; ++i) {
    CD_ASSERT(tris_[static_cast<size_t>(i)].vmax < 0, "t->vmax<0");
    if (!findTarget(i, false, e)) return false;
  }

  return true;
}

bool FastHullBuild::extend(long iterations) {
  const float e = e_;
  const Vec3 centre = centre_;
  const float aboveThreshold = 0.01f * e;
  const float sliverArea = e * e * 0.1f;
  for (; iterations > 0 && !ended_; --iterations) {
    // nextApexTriangle
    while (!heap_.empty() && !tris_[static_cast<size_t>(heap_.front().id)].live) {
      std::pop_heap(heap_.begin(), heap_.end());
      heap_.pop_back();
    }
    if (heap_.empty()) {
      ended_ = true;
      break;
    }
    const int te = heap_.front().id;
    const int v = tris_[static_cast<size_t>(te)].vmax;
    // As in the reference build: a corner above a face it is not on ends the build.
    if (isextreme_[static_cast<size_t>(v)]) return false;
    isextreme_[static_cast<size_t>(v)] = 1;

    // Every face that v sees gets v as its apex; faces made on the way are not visited.
    for (size_t j = live_.size(); j-- > 0;) {
      const int t = live_[j];
      if (!tris_[static_cast<size_t>(t)].live) continue;
      if (isAbove(t, points_[v], aboveThreshold)) splitToApex(t, v);
    }

    // Repair.
    for (bool again = true; again;) {
      again = false;
      for (size_t j = live_.size(); j-- > 0;) {
        const int nt = live_[j];
        if (!tris_[static_cast<size_t>(nt)].live) continue;
        if (!hasvert(nt, v)) break;
        const FastTriangle& x = tris_[static_cast<size_t>(nt)];
        const Vec3& a = points_[x.v[0]];
        const Vec3& b = points_[x.v[1]];
        const Vec3& c = points_[x.v[2]];
        if (isAbove(nt, centre, aboveThreshold) || length(cross(b - a, c - b)) < sliverArea) {
          const int nb = x.n[0];
          CD_ASSERT(tris_[static_cast<size_t>(nb)].live, "nb");
          CD_ASSERT(!hasvert(nb, v), "!hasvert(*nb,v)");
          CD_ASSERT(nb < nt, "nb->id<j");
          splitToApex(nb, v);
          again = true;
          break;
        }
      }
    }

    // New targets.
    for (size_t j = live_.size(); j-- > 0;) {
      const int t = live_[j];
      if (!tris_[static_cast<size_t>(t)].live) continue;
      if (tris_[static_cast<size_t>(t)].vmax >= 0) break;
      if (!findTarget(t, true, e)) return false;
    }
    compactLive();
    ++iterations_;
  }
  return true;
}

}  // namespace

namespace {

// Within a decomposition the same piece is often hulled twice on the same thread: with
// 256 corners for its concavity and, when it is not split, with 4096 for its leaf. The
// construction does not depend on the corner limit until the limit stops it, so the
// second build goes on from where the first one stopped instead of starting again.
struct HullBuildCache {
  std::vector<Vec3> points;
  std::unique_ptr<FastHullBuild> build;
  std::unique_ptr<FastHullBuild> uncached;
};

thread_local HullBuildCache hullBuildCache;

// The finished build of the triangle hull, or null when it fails.
const FastHullBuild* fastTriangleHull(const Vec3* points, int count, int maxVertices) {
  HullBuildCache& cache = hullBuildCache;
  const long allowed = static_cast<long>(maxVertices != 0 ? maxVertices : 1000000000) - 4;
  if (currentPool() == nullptr) {
    // Outside a decomposition nothing is kept from one call to the next.
    cache.uncached = std::make_unique<FastHullBuild>(points, count);
    if (!cache.uncached->build(maxVertices)) return nullptr;
    return cache.uncached.get();
  }
  const bool same = cache.build && cache.points.size() == static_cast<size_t>(count) &&
                    std::memcmp(cache.points.data(), points, sizeof(Vec3) * static_cast<size_t>(count)) == 0 &&
                    allowed >= cache.build->iterationsDone();
  if (same) {
    if (!cache.build->extend(allowed - cache.build->iterationsDone())) {
      cache.build.reset();
      return nullptr;
    }
    return cache.build.get();
  }
  cache.build.reset();
  cache.points.assign(points, points + count);
  cache.build = std::make_unique<FastHullBuild>(cache.points.data(), count);
  if (!cache.build->build(maxVertices)) {
    cache.build.reset();
    return nullptr;
  }
  return cache.build.get();
}

void releaseUncachedBuild() { hullBuildCache.uncached.reset(); }

}  // namespace

void releaseHullBuildCache() {
  hullBuildCache.build.reset();
  hullBuildCache.uncached.reset();
  std::vector<Vec3>().swap(hullBuildCache.points);
}

bool hullTriangleList(const Vec3* points, int count, int maxVertices, int*& outIndices,
                      int& outTriangleCount) {
  if (!useReferencePath() && suitsFastHull(points, count)) {
    const FastHullBuild* build = fastTriangleHull(points, count, maxVertices);
    if (build == nullptr) return false;
    GrowArray<int> list;
    build->forEachLive([&](const FastTriangle& t) {
      for (int k = 0; k < 3; ++k) list.append(t.v[k]);
    });
    releaseUncachedBuild();
    outTriangleCount = list.count / 3;
    outIndices = list.takeStorage();
    return true;
  }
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

bool hullPlanes(const Vec3* points, int count, int maxVertices, GrowArray<Plane>& planes,
                float bevelAngle) {
  planes.count = 0;
  if (!useReferencePath() && suitsFastHull(points, count)) {
    FastHullBuild build(points, count);
    if (!build.build(maxVertices)) return false;
    const float bevelCos = floatCos(bevelAngle * DEG_TO_RAD);
    const int total = build.tableSize();
    for (int i = 0; i < total; ++i) {
      const FastTriangle& t = build.triangle(i);
      if (!t.live) continue;
      planes.append(Plane(t.normal, -dot(t.normal, points[t.v[0]])));
      for (int k = 0; k < 3; ++k) {
        if (t.n[k] < i) continue;
        const Vec3 sn = build.triangle(t.n[k]).normal;
        if (dot(sn, t.normal) < bevelCos) {
          const Vec3 b = normalized(sn + t.normal);
          planes.append(Plane(b, -dot(b, points[build.farthestPoint(b)])));
        }
      }
    }
    return true;
  }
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

// ---------------------------------------------------------------------------------
// Convex polytope cropping
// ---------------------------------------------------------------------------------
// A polytope is a list of corners, a list of facet planes and, per facet, the loop of
// its directed edges: the edges of one facet stand together in facet order, the edge
// after edge i is i + 1 while that has the same facet and otherwise the first edge of
// the run, and every edge names its twin on the neighbouring facet.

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
  return true;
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

// ---------------------------------------------------------------------------------
// Hull builder front end
// ---------------------------------------------------------------------------------

namespace {

// The eight corners of the box centre +- half, in the builder's fixed corner order.
void writeBox(const Vec3& centre, const Vec3& half, Vec3* output) {
  const float x1 = centre.x - half.x, x2 = centre.x + half.x;
  const float y1 = centre.y - half.y, y2 = centre.y + half.y;
  const float z1 = centre.z - half.z, z2 = centre.z + half.z;
  output[0] = Vec3(x1, y1, z1);
  output[1] = Vec3(x2, y1, z1);
  output[2] = Vec3(x2, y2, z1);
  output[3] = Vec3(x1, y2, z1);
  output[4] = Vec3(x1, y1, z2);
  output[5] = Vec3(x2, y1, z2);
  output[6] = Vec3(x2, y2, z2);
  output[7] = Vec3(x1, y2, z2);
}

constexpr float FLAT_EXTENT = 1e-6f;

// Half-sizes of the box that replaces a degenerate cloud of extent d: flat axes get a
// twentieth of the smallest usable extent, the others their full extent.
Vec3 degenerateBoxHalfSize(const Vec3& d, bool usableIncludesLimit) {
  float len = 0.0f;
  bool found = false;
  for (int a = 0; a < 3; ++a) {
    const float ext = d.data()[a];
    const bool usable = usableIncludesLimit ? ext >= FLAT_EXTENT : ext > FLAT_EXTENT;
    if (usable && (!found || ext < len)) {
      len = ext;
      found = true;
    }
  }
  if (!found) return Vec3(0.01f, 0.01f, 0.01f);
  Vec3 half;
  for (int a = 0; a < 3; ++a) {
    const float ext = d.data()[a];
    half.data()[a] = ext < FLAT_EXTENT ? len * 0.05f : ext;
  }
  return half;
}

bool isFlat(const Vec3& d) { return d.x < FLAT_EXTENT || d.y < FLAT_EXTENT || d.z < FLAT_EXTENT; }

const float* pointAt(const float* first, uint32_t stride, uint32_t i) {
  return reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(first) +
                                        static_cast<size_t>(i) * stride);
}

Vec3 componentMul(const Vec3& a, const Vec3& b) { return Vec3(a.x * b.x, a.y * b.y, a.z * b.z); }

// The merge of near-duplicates in cleanPoints with the kept points in a hash grid, so
// that each point is compared only with the kept points near it. Cells are twice the
// tolerance wide: two points whose rounded difference is below the tolerance on an axis
// are exactly that close, so their cells differ by at most one, and every kept point
// that the full comparison would find lies in the cells searched. Among the matches
// the earliest kept point wins, and a replaced point moves to its new cell, as in the
// full comparison. Returns false, having written nothing, when the points do not suit
// a grid (a coordinate that is not finite, or too many cells for exact cell numbers);
// the caller then compares all pairs.
class KeptPointGrid {
 public:
  KeptPointGrid(const Vec3& base, double cellSize) : base_(base), cellSize_(cellSize) {}

  struct Key {
    int64_t c[3];
    bool operator==(const Key& o) const { return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2]; }
  };

  double cellCoordinate(const Vec3& p, int axis) const {
    return (static_cast<double>(p.data()[axis]) - static_cast<double>(base_.data()[axis])) / cellSize_;
  }

  Key keyOf(const Vec3& p) const {
    Key k;
    for (int a = 0; a < 3; ++a) k.c[a] = static_cast<int64_t>(std::floor(cellCoordinate(p, a)));
    return k;
  }

  // The first kept point (lowest index) that p duplicates, or -1.
  int32_t firstMatch(const Vec3& p, const Vec3* kept, float tolerance) const {
    // Cells of every point within half a cell (plus the rounding of the cell
    // numbers) of p on each axis.
    constexpr double SLACK = 0.5 + 1.0 / 1024.0;
    int64_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      const double t = cellCoordinate(p, a);
      lo[a] = static_cast<int64_t>(std::floor(t - SLACK));
      hi[a] = static_cast<int64_t>(std::floor(t + SLACK));
    }
    int32_t best = -1;
    Key k;
    for (k.c[0] = lo[0]; k.c[0] <= hi[0]; ++k.c[0])
      for (k.c[1] = lo[1]; k.c[1] <= hi[1]; ++k.c[1])
        for (k.c[2] = lo[2]; k.c[2] <= hi[2]; ++k.c[2]) {
          for (int32_t j = head(k); j >= 0; j = next_[static_cast<size_t>(j)]) {
            if (best >= 0 && j > best) continue;
            const Vec3& q = kept[j];
            if (std::fabs(q.x - p.x) < tolerance && std::fabs(q.y - p.y) < tolerance &&
                std::fabs(q.z - p.z) < tolerance)
              best = j;
          }
        }
    return best;
  }

  void add(int32_t j, const Vec3& p) {
    keys_.push_back(keyOf(p));
    next_.push_back(-1);
    link(j);
  }

  void move(int32_t j, const Vec3& p) {
    const Key k = keyOf(p);
    if (k == keys_[static_cast<size_t>(j)]) return;
    unlink(j);
    keys_[static_cast<size_t>(j)] = k;
    link(j);
  }

 private:
  struct Slot {
    Key key;
    int32_t head = -1;
    bool used = false;
  };

  static uint64_t hashOf(const Key& k) {
    uint64_t h = static_cast<uint64_t>(k.c[0]) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(k.c[1]) * 0xC2B2AE3D27D4EB4Full + (h >> 29);
    h ^= static_cast<uint64_t>(k.c[2]) * 0x165667B19E3779F9ull + (h >> 32);
    return h ^ (h >> 31);
  }

  // The slot that holds k, or the free slot where it would go.
  size_t slotOf(const Key& k) const {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(hashOf(k)) & mask;
    while (slots_[i].used && !(slots_[i].key == k)) i = (i + 1) & mask;
    return i;
  }

  int32_t head(const Key& k) const {
    if (slots_.empty()) return -1;
    const Slot& s = slots_[slotOf(k)];
    return s.used ? s.head : -1;
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot());
    for (const Slot& s : old)
      if (s.used) slots_[slotOf(s.key)] = s;
  }

  void link(int32_t j) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    Slot& s = slots_[slotOf(keys_[static_cast<size_t>(j)])];
    if (!s.used) {
      s.used = true;
      s.key = keys_[static_cast<size_t>(j)];
      s.head = -1;
      ++used_;
    }
    next_[static_cast<size_t>(j)] = s.head;
    s.head = j;
  }

  void unlink(int32_t j) {
    Slot& s = slots_[slotOf(keys_[static_cast<size_t>(j)])];
    int32_t* at = &s.head;
    while (*at != j) at = &next_[static_cast<size_t>(*at)];
    *at = next_[static_cast<size_t>(j)];
  }

  Vec3 base_;
  double cellSize_;
  std::vector<Key> keys_;
  std::vector<int32_t> next_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

bool mergeByGrid(uint32_t count, const float* firstPoint, uint32_t stride, const Vec3& recip, const Vec3& centre,
                 float tolerance, Vec3* output, uint32_t& keptCount) {
  std::vector<Vec3> normalised(count);
  for (uint32_t i = 0; i < count; ++i) {
    normalised[i] = componentMul(Vec3(pointAt(firstPoint, stride, i)), recip);
    const Vec3& p = normalised[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  if (!(tolerance > 0.0f)) {
    // Nothing is closer than no distance: every point is kept.
    for (uint32_t i = 0; i < count; ++i) output[i] = normalised[i];
    keptCount = count;
    return true;
  }
  Vec3 low = normalised[0], high = normalised[0];
  for (const Vec3& p : normalised) {
    low = componentMin(low, p);
    high = componentMax(high, p);
  }
  const double cellSize = 2.0 * static_cast<double>(tolerance);
  const Vec3 span = high - low;
  const double cellLimit = 1099511627776.0;  // 2^40: cell numbers stay exact enough
  for (int a = 0; a < 3; ++a)
    if (static_cast<double>(span.data()[a]) / cellSize > cellLimit) return false;

  KeptPointGrid grid(low, cellSize);
  keptCount = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Vec3& p = normalised[i];
    const int32_t j = grid.firstMatch(p, output, tolerance);
    if (j >= 0) {
      const Vec3 dp = p - centre;
      const Vec3 dk = output[j] - centre;
      if (dot(dp, dp) > dot(dk, dk)) {
        output[j] = p;
        grid.move(j, p);
      }
    } else {
      output[keptCount] = p;
      grid.add(static_cast<int32_t>(keptCount), p);
      ++keptCount;
    }
  }
  return true;
}

}  // namespace

bool cleanPoints(uint32_t count, const float* firstPoint, uint32_t stride, uint32_t& keptCount,
                 Vec3* output, float tolerance, Vec3& scale) {
  if (count == 0) return false;
  keptCount = 0;
  scale = Vec3(1.0f, 1.0f, 1.0f);

  Vec3 bmin(pointAt(firstPoint, stride, 0));
  Vec3 bmax = bmin;
  for (uint32_t i = 0; i < count; ++i) {
    const Vec3 p(pointAt(firstPoint, stride, i));
    bmin = componentMin(bmin, p);
    bmax = componentMax(bmax, p);
  }
  const Vec3 d = bmax - bmin;
  Vec3 centre = bmin + d * 0.5f;

  if (isFlat(d) || count < 3) {
    writeBox(centre, degenerateBoxHalfSize(d, false), output);
    keptCount = 8;
    return true;
  }

  scale = d;
  const Vec3 recip(1.0f / d.x, 1.0f / d.y, 1.0f / d.z);
  centre = componentMul(centre, recip);

  if (useReferencePath() || !mergeByGrid(count, firstPoint, stride, recip, centre, tolerance, output, keptCount)) {
    for (uint32_t i = 0; i < count; ++i) {
      const Vec3 p = componentMul(Vec3(pointAt(firstPoint, stride, i)), recip);
      uint32_t j = 0;
      for (; j < keptCount; ++j) {
        const Vec3& k = output[j];
        if (std::fabs(k.x - p.x) < tolerance && std::fabs(k.y - p.y) < tolerance &&
            std::fabs(k.z - p.z) < tolerance)
          break;
      }
      if (j < keptCount) {
        // Of two near-duplicates the one farther out keeps the hull's extent.
        const Vec3 dp = p - centre;
        const Vec3 dk = output[j] - centre;
        if (dot(dp, dp) > dot(dk, dk)) output[j] = p;
      } else {
        output[keptCount++] = p;
      }
    }
  }

  Vec3 kmin = output[0];
  Vec3 kmax = output[0];
  for (uint32_t i = 0; i < keptCount; ++i) {
    kmin = componentMin(kmin, output[i]);
    kmax = componentMax(kmax, output[i]);
  }
  const Vec3 kd = kmax - kmin;
  if (isFlat(kd) || keptCount < 3) {
    const Vec3 kcentre = kmin + kd * 0.5f;
    writeBox(kcentre, degenerateBoxHalfSize(kd, true), output);
    keptCount = 8;
  }
  return true;
}

void releaseRawHull(RawHull& raw) {
  std::free(raw.indices);
  if (raw.ownsVertices) std::free(raw.vertices);
  raw = RawHull();
}

bool buildInflatedHull(const Vec3* points, int count, float skinWidth, int maxVertices,
                       RawHull& raw) {
  if (count == 0) return false;
  GrowArray<Plane> planes;
  if (!hullPlanes(points, count, maxVertices, planes, 120.0f)) return false;

  Vec3* vertices = nullptr;
  int vertexCount = 0;
  int* faces = nullptr;
  int faceListLength = 0;
  if (!buildCroppedHull(planes.element, planes.count, points, count, 35, vertices, vertexCount,
                        faces, faceListLength, skinWidth))
    return false;
  planes.release();

  // Fan every face from its first corner.
  const int n = faces[0];
  GrowArray<int> triangles;
  int at = 1;
  for (int f = 0; f < n; ++f) {
    const int k = faces[at];
    const int* corner = faces + at + 1;
    for (int j = 2; j < k; ++j) {
      triangles.append(corner[0]);
      triangles.append(corner[j - 1]);
      triangles.append(corner[j]);
    }
    at += 1 + k;
  }
  const int triangleCount = triangles.count / 3;
  CD_ASSERT(triangleCount == faceListLength - 1 - (n * 3), "tris.count == index_count-1-(n*3)");
  std::free(faces);

  raw.vertexCount = vertexCount;
  raw.vertices = vertices;
  raw.ownsVertices = true;
  raw.faceCount = triangleCount;
  raw.indexCount = triangleCount * 3;
  raw.indices = triangles.takeStorage();
  return true;
}

bool computeRawHull(int count, Vec3* points, RawHull& raw, int maxVertices, float skinWidth) {
  if (skinWidth != 0.0f) return buildInflatedHull(points, count, skinWidth, maxVertices, raw);
  int* indices = nullptr;
  int triangleCount = 0;
  if (!hullTriangleList(points, count, maxVertices, indices, triangleCount)) return false;
  raw.vertexCount = count;
  raw.vertices = points;
  raw.ownsVertices = false;
  raw.faceCount = triangleCount;
  raw.indexCount = triangleCount * 3;
  raw.indices = indices;
  return true;
}

int compactVertices(const Vec3* points, int pointCount, Vec3* output, int* indices,
                    int indexCount) {
  const int vcount = pointCount;
  int* used = static_cast<int*>(std::calloc(static_cast<size_t>(vcount > 0 ? vcount : 1), sizeof(int)));
  int ocount = 0;
  for (int i = 0; i < indexCount; ++i) {
    const int v = indices[i];
    CD_ASSERT(v >= 0 && v < vcount, "v >= 0 && v < vcount");
    if (used[v] != 0) {
      indices[i] = used[v] - 1;
    } else {
      output[ocount] = points[v];
      indices[i] = ocount;
      ocount++;
      CD_ASSERT(ocount >= 0 && ocount <= vcount, "ocount >=0 && ocount <= vcount");
      used[v] = ocount;
    }
  }
  std::free(used);
  return ocount;
}

namespace {

// The builder serves coordinates up to 1e9 in magnitude: beyond that the squared
// lengths of its cross products overflow a float.
constexpr float HULL_COORDINATE_RANGE = 1.0e9f;

bool withinHullRange(float c) { return std::fabs(c) <= HULL_COORDINATE_RANGE; }

// Six times the volume of the closed triangle mesh, in double, by a fan from vertex 0.
double enclosedVolume6(const Vec3* v, const int* indices, int triangleCount) {
  double sum = 0.0;
  for (int t = 0; t < triangleCount; ++t) {
    const Vec3& a = v[indices[3 * t]];
    const Vec3& b = v[indices[3 * t + 1]];
    const Vec3& c = v[indices[3 * t + 2]];
    const double ox = double(a.x) - v[0].x, oy = double(a.y) - v[0].y, oz = double(a.z) - v[0].z;
    const double bx = double(b.x) - a.x, by = double(b.y) - a.y, bz = double(b.z) - a.z;
    const double cx = double(c.x) - a.x, cy = double(c.y) - a.y, cz = double(c.z) - a.z;
    sum += ox * (by * cz - bz * cy) + oy * (bz * cx - bx * cz) + oz * (bx * cy - by * cx);
  }
  return sum;
}

// Six times the volume of a slab over the hull's surface 1e-7 of its diagonal thick:
// float coordinates cannot tell a hull that thin from a flat one.
double flatVolume6(const Vec3* v, int count, const int* indices, int triangleCount) {
  Vec3 lo = v[0], hi = v[0];
  for (int i = 0; i < count; ++i) {
    lo = componentMin(lo, v[i]);
    hi = componentMax(hi, v[i]);
  }
  const double dx = double(hi.x) - lo.x, dy = double(hi.y) - lo.y, dz = double(hi.z) - lo.z;
  const double thickness = 1.0e-7 * std::sqrt(dx * dx + dy * dy + dz * dz);
  double crossLengths = 0.0;  // four times the area of a slab face
  for (int t = 0; t < triangleCount; ++t) {
    const Vec3& a = v[indices[3 * t]];
    const Vec3& b = v[indices[3 * t + 1]];
    const Vec3& c = v[indices[3 * t + 2]];
    const double bx = double(b.x) - a.x, by = double(b.y) - a.y, bz = double(b.z) - a.z;
    const double cx = double(c.x) - a.x, cy = double(c.y) - a.y, cz = double(c.z) - a.z;
    const double nx = by * cz - bz * cy, ny = bz * cx - bx * cz, nz = bx * cy - by * cx;
    crossLengths += std::sqrt(nx * nx + ny * ny + nz * nz);
  }
  return 1.5 * thickness * crossLengths;
}

}  // namespace

HullResult HullBuilder::buildHull(const HullRequest& request, HullMesh& mesh) {
  for (uint32_t i = 0; i < request.pointCount; ++i) {
    const float* p = pointAt(request.points, request.pointStride, i);
    if (!withinHullRange(p[0]) || !withinHullRange(p[1]) || !withinHullRange(p[2])) return HULL_FAILED;
  }

  HullResult result = HULL_FAILED;
  RawHull raw;
  const uint32_t room = request.pointCount > 8 ? request.pointCount : 8;
  Vec3* work = static_cast<Vec3*>(std::malloc(sizeof(Vec3) * room));

  uint32_t cleanedCount = 0;
  Vec3 scale;
  if (!cleanPoints(request.pointCount, request.points, request.pointStride, cleanedCount, work,
                   request.mergeTolerance, scale)) {
    std::free(work);
    return HULL_FAILED;
  }
  for (uint32_t i = 0; i < cleanedCount; ++i) work[i] = componentMul(work[i], scale);

  const float skinWidth = (request.flags & USE_SKIN_WIDTH) ? request.skinWidth : 0.0f;
  // A limit beyond the int range is no limit in practice; as an int it would turn negative.
  const int maxVertices = request.maxVertices > static_cast<uint32_t>(INT_MAX) ? INT_MAX
                                                                              : static_cast<int>(request.maxVertices);
  if (!computeRawHull(static_cast<int>(cleanedCount), work, raw, maxVertices, skinWidth)) {
    std::free(work);
    return HULL_FAILED;
  }

  Vec3* compact = static_cast<Vec3*>(std::malloc(sizeof(Vec3) * static_cast<size_t>(raw.vertexCount)));
  const int kept = compactVertices(raw.vertices, raw.vertexCount, compact, raw.indices, raw.indexCount);
  // Points that span no solid can still give a hull of no volume (or, through
  // rounding, a sliver or a negative one) when the searches cannot tell them from a
  // thin solid.
  if (!(enclosedVolume6(compact, raw.indices, raw.faceCount) > flatVolume6(compact, kept, raw.indices, raw.faceCount))) {
    releaseRawHull(raw);
    std::free(compact);
    std::free(work);
    return HULL_FAILED;
  }

  result = HULL_OK;
  const bool reverse = (request.flags & REVERSE_WINDING) != 0;
  mesh.vertexCount = static_cast<uint32_t>(kept);
  mesh.vertices = static_cast<float*>(std::malloc(sizeof(Vec3) * static_cast<size_t>(kept)));
  std::memcpy(mesh.vertices, compact, sizeof(Vec3) * static_cast<size_t>(kept));
  mesh.faceCount = static_cast<uint32_t>(raw.faceCount);
  if (request.flags & TRIANGLE_OUTPUT) {
    mesh.isPolygons = false;
    mesh.indexCount = static_cast<uint32_t>(raw.indexCount);
    mesh.indices = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * mesh.indexCount));
    uint32_t* out = mesh.indices;
    for (int f = 0; f < raw.faceCount; ++f) {
      const int* c = raw.indices + 3 * f;
      *out++ = static_cast<uint32_t>(reverse ? c[2] : c[0]);
      *out++ = static_cast<uint32_t>(c[1]);
      *out++ = static_cast<uint32_t>(reverse ? c[0] : c[2]);
    }
  } else {
    mesh.isPolygons = true;
    mesh.indexCount = static_cast<uint32_t>(raw.indexCount + raw.faceCount);
    mesh.indices = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * mesh.indexCount));
    uint32_t* out = mesh.indices;
    for (int f = 0; f < raw.faceCount; ++f) {
      const int* c = raw.indices + 3 * f;
      *out++ = 3;
      *out++ = static_cast<uint32_t>(reverse ? c[2] : c[0]);
      *out++ = static_cast<uint32_t>(c[1]);
      *out++ = static_cast<uint32_t>(reverse ? c[0] : c[2]);
    }
  }

  releaseRawHull(raw);
  std::free(compact);
  std::free(work);
  return result;
}

HullResult HullBuilder::releaseHull(HullMesh& mesh) {
  if (mesh.vertices != nullptr) {
    std::free(mesh.vertices);
    mesh.vertices = nullptr;
  }
  if (mesh.indices != nullptr) {
    std::free(mesh.indices);
    mesh.indices = nullptr;
  }
  return HULL_OK;
}

}  // namespace cd
