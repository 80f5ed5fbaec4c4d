#include "pointhull.h"

#include <algorithm>
#include <cmath>

namespace cd {

namespace {

// Points this close to a face's plane, as a share of the cloud's box diagonal, are on it.
constexpr double ON_FACE = 1e-6;

struct Point {
  double x, y, z;
};

Point minus(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point crossOf(const Point& a, const Point& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dotOf(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Face {
  int v[3];
  int n[3];  // the face across the edge from v[k] to v[k + 1]
  Point normal;
  double offset = 0.0;
  int head = -1;  // first point outside it, linked through Build::next
  int far = -1;   // the farthest of them
  double farDistance = 0.0;
  int mark = 0;   // visible from the point being added when it equals the build's stamp
  bool alive = true;
};

class Build {
 public:
  Build(const float* points, uint32_t count) : count_(static_cast<int>(count)), p_(count), next_(count, -1) {
    for (uint32_t i = 0; i < count; ++i) {
      p_[i] = {points[3 * size_t(i)], points[3 * size_t(i) + 1], points[3 * size_t(i) + 2]};
    }
  }

  bool run() {
    if (count_ < 4) return false;
    int corners[4];
    if (!simplex(corners)) return false;
    for (int i = 0; i < count_; ++i) {
      if (i == corners[0] || i == corners[1] || i == corners[2] || i == corners[3]) continue;
      assign(i, 0, 4);
    }
    startOf_.assign(size_t(count_), -1);
    endOf_.assign(size_t(count_), -1);
    for (size_t f = 0; f < faces_.size(); ++f) {
      if (faces_[f].alive && faces_[f].head != -1 && !add(static_cast<int>(f))) return false;
    }
    return closed();
  }

  void output(std::vector<float>& vertices, std::vector<uint32_t>& indices, const float* points) const {
    std::vector<int> index(size_t(count_), -1);
    for (const Face& f : faces_) {
      if (!f.alive) continue;
      for (const int v : f.v) {
        if (index[size_t(v)] == -1) {
          index[size_t(v)] = static_cast<int>(vertices.size() / 3);
          vertices.insert(vertices.end(), points + 3 * size_t(v), points + 3 * size_t(v) + 3);
        }
        indices.push_back(static_cast<uint32_t>(index[size_t(v)]));
      }
    }
  }

 private:
  double distance(const Face& f, int i) const { return dotOf(f.normal, p_[size_t(i)]) - f.offset; }

  // A face (a, b, c), counter-clockwise seen from outside; false for one without area.
  bool makeFace(int a, int b, int c) {
    Face f;
    f.v[0] = a;
    f.v[1] = b;
    f.v[2] = c;
    f.n[0] = f.n[1] = f.n[2] = -1;
    const Point& pa = p_[size_t(a)];
    Point n = crossOf(minus(p_[size_t(b)], pa), minus(p_[size_t(c)], pa));
    const double length = std::sqrt(dotOf(n, n));
    if (!(length > 0.0)) return false;
    f.normal = {n.x / length, n.y / length, n.z / length};
    // About the face's centre, which rounds evenly for all three corners.
    const Point centre = {(pa.x + p_[size_t(b)].x + p_[size_t(c)].x) / 3.0, (pa.y + p_[size_t(b)].y + p_[size_t(c)].y) / 3.0,
                          (pa.z + p_[size_t(b)].z + p_[size_t(c)].z) / 3.0};
    f.offset = dotOf(f.normal, centre);
    faces_.push_back(f);
    return true;
  }

  // Hands point i to the first of faces [first, last) that it lies outside; a point
  // outside none of them is inside the hull and is dropped.
  void assign(int i, size_t first, size_t last) {
    for (size_t k = first; k < last; ++k) {
      Face& f = faces_[k];
      const double d = distance(f, i);
      if (!(d > tolerance_)) continue;
      next_[size_t(i)] = f.head;
      f.head = i;
      if (d > f.farDistance || (d == f.farDistance && i < f.far)) {
        f.farDistance = d;
        f.far = i;
      }
      return;
    }
  }

  bool simplex(int out[4]) {
    Point low = p_[0], high = p_[0];
    int lowAt[3] = {0, 0, 0}, highAt[3] = {0, 0, 0};
    double largest = 0.0;
    for (int i = 0; i < count_; ++i) {
      const double c[3] = {p_[size_t(i)].x, p_[size_t(i)].y, p_[size_t(i)].z};
      double* lo[3] = {&low.x, &low.y, &low.z};
      double* hi[3] = {&high.x, &high.y, &high.z};
      for (int a = 0; a < 3; ++a) {
        if (c[a] < *lo[a]) *lo[a] = c[a], lowAt[a] = i;
        if (c[a] > *hi[a]) *hi[a] = c[a], highAt[a] = i;
        largest = std::max(largest, std::fabs(c[a]));
      }
    }
    const Point extent = minus(high, low);
    const double diagonal = std::sqrt(dotOf(extent, extent));
    tolerance_ = std::max(ON_FACE * diagonal, 1e-12 * largest);
    if (!(diagonal > 0.0) || !std::isfinite(diagonal)) return false;
    const double e[3] = {extent.x, extent.y, extent.z};
    const int axis = e[0] >= e[1] && e[0] >= e[2] ? 0 : (e[1] >= e[2] ? 1 : 2);
    const int a = lowAt[axis], b = highAt[axis];
    const Point ab = minus(p_[size_t(b)], p_[size_t(a)]);
    const double abLength = std::sqrt(dotOf(ab, ab));
    int c = -1;
    double best = 0.0;
    for (int i = 0; i < count_; ++i) {
      const Point q = crossOf(ab, minus(p_[size_t(i)], p_[size_t(a)]));
      const double d = dotOf(q, q);
      if (d > best) best = d, c = i;
    }
    if (c < 0 || !(std::sqrt(best) / abLength > tolerance_)) return false;
    Point n = crossOf(ab, minus(p_[size_t(c)], p_[size_t(a)]));
    const double nLength = std::sqrt(dotOf(n, n));
    n = {n.x / nLength, n.y / nLength, n.z / nLength};
    int d = -1;
    double height = 0.0;
    for (int i = 0; i < count_; ++i) {
      const double h = dotOf(n, minus(p_[size_t(i)], p_[size_t(a)]));
      if (std::fabs(h) > std::fabs(height)) height = h, d = i;
    }
    if (d < 0 || !(std::fabs(height) > tolerance_)) return false;
    // d above the plane of (a, b, c) would see that face from outside: turn it over.
    const int u = height > 0.0 ? b : c;
    const int w = height > 0.0 ? c : b;
    if (!makeFace(a, w, u) || !makeFace(a, u, d) || !makeFace(u, w, d) || !makeFace(w, a, d)) return false;
    for (size_t f = 0; f < 4; ++f) {
      for (int k = 0; k < 3; ++k) {
        const int x = faces_[f].v[k], y = faces_[f].v[(k + 1) % 3];
        for (size_t g = 0; g < 4; ++g) {
          for (int j = 0; j < 3; ++j) {
            if (faces_[g].v[j] == y && faces_[g].v[(j + 1) % 3] == x) faces_[f].n[k] = static_cast<int>(g);
          }
        }
      }
    }
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
    return true;
  }

  // Adds the farthest point outside face seed: the faces it sees go, a cone of new
  // faces from it to their rim takes their place, and their outside points move to
  // the new faces.
  bool add(int seed) {
    const int apex = faces_[size_t(seed)].far;
    ++stamp_;
    visible_.assign(1, seed);
    faces_[size_t(seed)].mark = stamp_;
    rim_.clear();
    for (size_t k = 0; k < visible_.size(); ++k) {
      const int g = visible_[k];
      for (int e = 0; e < 3; ++e) {
        const int h = faces_[size_t(g)].n[e];
        Face& fh = faces_[size_t(h)];
        if (fh.mark == stamp_) continue;
        if (distance(fh, apex) > tolerance_) {
          fh.mark = stamp_;
          visible_.push_back(h);
        } else {
          rim_.push_back({g, e});
        }
      }
    }
    // The rim must be one loop: each corner starts one rim edge and ends one.
    const size_t firstNew = faces_.size();
    for (const auto& edge : rim_) {
      const Face& g = faces_[size_t(edge.first)];
      const int a = g.v[edge.second], b = g.v[(edge.second + 1) % 3];
      const int h = g.n[edge.second];
      if (startOf_[size_t(a)] != -1 || endOf_[size_t(b)] != -1) return false;
      const int f = static_cast<int>(faces_.size());
      if (!makeFace(a, b, apex)) return false;  // g is not to be read after this
      startOf_[size_t(a)] = f;
      endOf_[size_t(b)] = f;
      faces_[size_t(f)].n[0] = h;
      Face& fh = faces_[size_t(h)];
      for (int j = 0; j < 3; ++j) {
        if (fh.v[j] == b && fh.v[(j + 1) % 3] == a) fh.n[j] = f;
      }
    }
    bool linked = true;
    for (size_t f = firstNew; f < faces_.size(); ++f) {
      Face& nf = faces_[f];
      nf.n[1] = startOf_[size_t(nf.v[1])];
      nf.n[2] = endOf_[size_t(nf.v[0])];
      linked = linked && nf.n[1] != -1 && nf.n[2] != -1;
    }
    // A rim of several loops (rounding on an almost flat spot) leaves the count short.
    size_t loop = 0;
    if (linked && !rim_.empty()) {
      const int start = static_cast<int>(firstNew);
      int f = start;
      do {
        f = faces_[size_t(f)].n[1];
        ++loop;
      } while (f != start && loop <= rim_.size());
    }
    for (size_t f = firstNew; f < faces_.size(); ++f) {
      startOf_[size_t(faces_[f].v[0])] = -1;
      endOf_[size_t(faces_[f].v[1])] = -1;
    }
    if (!linked || loop != rim_.size()) return false;
    for (const int g : visible_) {
      Face& fg = faces_[size_t(g)];
      fg.alive = false;
      for (int i = fg.head; i != -1;) {
        const int after = next_[size_t(i)];
        if (i != apex) assign(i, firstNew, faces_.size());
        i = after;
      }
      fg.head = -1;
    }
    return true;
  }

  // Every live face's neighbours are live and name it back.
  bool closed() const {
    size_t live = 0;
    for (size_t f = 0; f < faces_.size(); ++f) {
      const Face& x = faces_[f];
      if (!x.alive) continue;
      ++live;
      for (int k = 0; k < 3; ++k) {
        const int h = x.n[k];
        if (h < 0 || !faces_[size_t(h)].alive) return false;
        const Face& y = faces_[size_t(h)];
        bool back = false;
        for (int j = 0; j < 3; ++j) back = back || (y.v[j] == x.v[(k + 1) % 3] && y.v[(j + 1) % 3] == x.v[k] && y.n[j] == int(f));
        if (!back) return false;
      }
    }
    return live >= 4;
  }

  int count_;
  std::vector<Point> p_;
  std::vector<int> next_;
  std::vector<Face> faces_;
  std::vector<int> startOf_;
  std::vector<int> endOf_;
  std::vector<int> visible_;
  std::vector<std::pair<int, int>> rim_;  // visible face, edge
  int stamp_ = 0;
  double tolerance_ = 0.0;
};

}  // namespace

bool pointHull(const float* points, uint32_t count, std::vector<float>& outVertices,
               std::vector<uint32_t>& outIndices) {
  outVertices.clear();
  outIndices.clear();
  if (points == nullptr || count < 4) return false;
  for (size_t i = 0; i < 3 * size_t(count); ++i) {
    if (!std::isfinite(points[i])) return false;
  }
  Build build(points, count);
  if (!build.run()) return false;
  build.output(outVertices, outIndices, points);
  return true;
}

}  // namespace cd
