// The quick hull of a point cloud, against the library's hull builder and against the
// properties every hull must have.

#include "pointhull.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "preciseshape.h"
#include "workers.h"

namespace {

// Deterministic points in [-1, 1).
struct Lcg {
  uint64_t state;
  float next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<float>(double(state >> 40) / double(1ull << 24) * 2.0 - 1.0);
  }
};

std::vector<float> randomCube(uint32_t count, uint64_t seed) {
  Lcg r{seed};
  std::vector<float> out;
  for (uint32_t i = 0; i < 3 * count; ++i) out.push_back(r.next());
  return out;
}

std::vector<float> sphere(uint32_t count, uint64_t seed) {
  Lcg r{seed};
  std::vector<float> out;
  while (out.size() < 3 * size_t(count)) {
    const double p[3] = {r.next(), r.next(), r.next()};
    const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (!(length > 0.1 && length < 1.0)) continue;
    for (double c : p) out.push_back(static_cast<float>(5.0 * c / length));
  }
  return out;
}

// A grid of n^3 points: every face of its hull holds n^2 of them.
std::vector<float> grid(int n) {
  std::vector<float> out;
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) {
      for (int z = 0; z < n; ++z) out.insert(out.end(), {float(x), float(y), float(z)});
    }
  }
  return out;
}

// A cylinder cut across, as a cut piece is: rings of points on two flat caps, far from
// the origin.
std::vector<float> cutCylinder() {
  std::vector<float> out;
  for (int ring = 0; ring < 12; ++ring) {
    for (int k = 0; k < 40; ++k) {
      const double a = 2.0 * M_PI * k / 40.0 + 0.1 * ring;
      out.insert(out.end(), {static_cast<float>(1000.0 + std::cos(a)), static_cast<float>(-2000.0 + std::sin(a)),
                             static_cast<float>(ring * 0.25)});
    }
  }
  return out;
}

double planeDistance(const std::vector<float>& v, const uint32_t* t, const float* p) {
  double a[3], b[3], c[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = v[3 * t[0] + k];
    b[k] = v[3 * t[1] + k];
    c[k] = v[3 * t[2] + k];
  }
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return (n[0] * (p[0] - a[0]) + n[1] * (p[1] - a[1]) + n[2] * (p[2] - a[2])) / length;
}

// In double about the first corner: far from the origin a float sum loses the volume.
double volumeOf(const std::vector<float>& v, const std::vector<uint32_t>& t) {
  double sum = 0.0;
  for (size_t f = 0; f < t.size(); f += 3) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) p[k][a] = double(v[3 * t[f + k] + a]) - double(v[a]);
    }
    sum += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
            p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
           6.0;
  }
  return sum;
}

struct Cloud {
  const char* name;
  std::vector<float> points;
};

TEST(PointHull, MatchesTheBuildersHullAndIsClosedConvexAndAroundEveryPoint) {
  const std::vector<Cloud> clouds = {
      {"random cube", randomCube(600, 7)}, {"sphere", sphere(768, 11)},     {"grid", grid(6)},
      {"cut cylinder", cutCylinder()},     {"few points", randomCube(5, 3)},
  };
  for (const Cloud& c : clouds) {
    SCOPED_TRACE(c.name);
    const uint32_t count = static_cast<uint32_t>(c.points.size() / 3);
    std::vector<float> v;
    std::vector<uint32_t> t;
    ASSERT_TRUE(cd::pointHull(c.points.data(), count, v, t));
    ASSERT_GE(t.size(), 12u);
    // Closed and consistently turned: every directed edge once, its reverse once.
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (size_t f = 0; f < t.size(); f += 3) {
      for (int k = 0; k < 3; ++k) ++edges[{t[f + k], t[f + (k + 1) % 3]}];
    }
    for (const auto& [edge, n] : edges) {
      EXPECT_EQ(n, 1);
      EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
    }
    // Every corner is an input point, every point within the tolerance of the inside
    // of every face (which also makes it convex).
    double low[3] = {1e30, 1e30, 1e30}, high[3] = {-1e30, -1e30, -1e30};
    for (uint32_t i = 0; i < count; ++i) {
      for (int a = 0; a < 3; ++a) {
        low[a] = std::min(low[a], double(c.points[3 * i + a]));
        high[a] = std::max(high[a], double(c.points[3 * i + a]));
      }
    }
    const double diagonal = std::sqrt((high[0] - low[0]) * (high[0] - low[0]) + (high[1] - low[1]) * (high[1] - low[1]) +
                                      (high[2] - low[2]) * (high[2] - low[2]));
    for (size_t i = 0; i < v.size(); i += 3) {
      bool found = false;
      for (size_t j = 0; j < c.points.size() && !found; j += 3) {
        found = v[i] == c.points[j] && v[i + 1] == c.points[j + 1] && v[i + 2] == c.points[j + 2];
      }
      EXPECT_TRUE(found) << "corner " << i / 3;
    }
    double worst = 0.0;
    for (size_t f = 0; f < t.size(); f += 3) {
      for (uint32_t i = 0; i < count; ++i) worst = std::max(worst, planeDistance(v, &t[f], &c.points[3 * i]));
    }
    EXPECT_LE(worst, 1e-5 * diagonal);
    // The same solid as the library's builder makes, to within its tolerance (0.001 in
    // the points' units, which trims the cylinder of radius 1 by a few thousandths).
    cd::Shape reference;
    ASSERT_TRUE(cd::buildHullOf(c.points.data(), count, reference));
    const double volume = volumeOf(v, t);
    const double expected = volumeOf(reference.vertices, reference.indices);
    EXPECT_GT(volume, 0.0);
    EXPECT_NEAR(volume, expected, 5e-3 * expected);
  }
}

TEST(PointHull, DeclinesWhatHasNoVolume) {
  const std::vector<Cloud> clouds = {
      {"three points", {0, 0, 0, 1, 0, 0, 0, 1, 0}},
      {"flat square", {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0.5f, 0.5f, 0}},
      {"line", {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}},
      {"one point four times", {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}},
      {"not a number", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, NAN}},
  };
  for (const Cloud& c : clouds) {
    SCOPED_TRACE(c.name);
    std::vector<float> v = {1.0f};
    std::vector<uint32_t> t = {1u};
    EXPECT_FALSE(cd::pointHull(c.points.data(), static_cast<uint32_t>(c.points.size() / 3), v, t));
    EXPECT_TRUE(v.empty());
    EXPECT_TRUE(t.empty());
  }
}

// The precise method's shapes from the quick hull: a flat cloud still gets its
// thickness, and the same points give the same bits.
TEST(PointHull, ShapesFromItAreThickenedAndRepeatable) {
  std::vector<float> flat;
  for (int x = 0; x < 10; ++x) {
    for (int y = 0; y < 10; ++y) flat.insert(flat.end(), {float(x), float(y), 0.0f});
  }
  cd::Shape shape;
  ASSERT_TRUE(cd::buildShape(flat.data(), 100, shape, cd::FLAT_THICKNESS, cd::buildPointHullOf));
  EXPECT_GT(shape.volume, 0.0);
  EXPECT_GT(shape.high.z - shape.low.z, 0.0f);
  const std::vector<float> cloud = sphere(500, 5);
  cd::Shape a, b;
  ASSERT_TRUE(cd::buildPointHullOf(cloud.data(), 500, a));
  ASSERT_TRUE(cd::buildPointHullOf(cloud.data(), 500, b));
  EXPECT_EQ(a.vertices, b.vertices);
  EXPECT_EQ(a.indices, b.indices);
}

// A cloud too large for the builder to take whole reaches it as its quick hull's
// corners: the hull still holds every point, and is what the builder makes of all of
// them.
TEST(PointHull, ShapeAroundALargeCloudHoldsEveryPoint) {
  // A bumpy sphere with points inside it too, more than the builder takes whole.
  std::vector<float> cloud = sphere(12000, 21);
  for (size_t i = 0; i < cloud.size(); i += 3) {
    const double bump = 1.0 + 0.05 * std::sin(7.0 * cloud[i]) * std::cos(5.0 * cloud[i + 1]);
    for (int a = 0; a < 3; ++a) cloud[i + a] = static_cast<float>(cloud[i + a] * bump);
  }
  const std::vector<float> inner = randomCube(4000, 9);
  cloud.insert(cloud.end(), inner.begin(), inner.end());
  const uint32_t count = static_cast<uint32_t>(cloud.size() / 3);
  cd::Shape around;
  ASSERT_TRUE(cd::shapeAround(cloud.data(), count, around));
  EXPECT_FALSE(cd::largestExcess(around, cloud.data(), count) > 0.0);
  std::vector<float> v;
  std::vector<uint32_t> t;
  ASSERT_TRUE(cd::pointHull(cloud.data(), count, v, t));
  const double volume = volumeOf(around.vertices, around.indices);
  EXPECT_GE(volume, volumeOf(v, t) * (1.0 - 1e-6));
  // What the builder makes of all the points, stretched the same way.
  cd::Shape whole;
  ASSERT_TRUE(cd::buildShape(cloud.data(), count, whole));
  cd::containPoints(whole, cloud.data(), count);
  EXPECT_NEAR(volume, volumeOf(whole.vertices, whole.indices), 1e-3 * volume);
  // The builder's tolerance keeps it to fewer corners than the exact hull has.
  EXPECT_LT(around.vertices.size(), v.size());
}

// The largest excess over a hull's faces is taken in runs that any thread may take:
// the same bits with no pool and on pools of every size.
TEST(PointHull, LargestExcessSameOnEveryPool) {
  const std::vector<float> cloud = sphere(3000, 4);
  cd::Shape shape;
  ASSERT_TRUE(cd::buildHullOf(cloud.data(), 2000, shape));  // the other 1000 partly outside
  const double alone = cd::largestExcess(shape, cloud.data(), 3000);
  EXPECT_GT(alone, 0.0);
  for (const unsigned threads : {2u, 5u, 8u}) {
    cd::WorkerPool pool(threads);
    cd::PoolScope scope(&pool);
    EXPECT_EQ(cd::largestExcess(shape, cloud.data(), 3000), alone) << threads << " threads";
  }
}

}  // namespace
