// The work inside one large piece that the fast path spreads over threads: the weld
// of a side, the split of a piece, the search tree, the hull build, and whole
// decompositions of meshes large enough to take those paths. Each must give, for
// every thread count, the bits of one thread.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "boxfit.h"
#include "cd_hull.h"
#include "concavity.h"
#include "convexdecomposition.h"
#include "differential_support.h"
#include "fasthull.h"
#include "piecesplit.h"
#include "pointclean.h"
#include "pointsearch.h"
#include "weldtable.h"
#include "workers.h"

namespace {

using cd::Vec3;
using cdtest::TestMesh;

const unsigned THREAD_COUNTS[] = {1, 2, 3, 8, 16};

// Runs f with loops spread over a pool of the given number of threads.
template <class F>
void withThreads(unsigned threads, F&& f) {
  cd::WorkerPool pool(threads);
  cd::PoolScope scope(&pool);
  f();
}

// A closed, smooth and convex hull-like shape: rings of a stretched ellipsoid, every
// vertex a corner of its hull, as in a finely modelled ship's hull.
TestMesh smoothHull(int rings, int around) {
  TestMesh mesh;
  const double pi = 3.14159265358979323846;
  mesh.vertices.reserve(3 * (static_cast<size_t>(rings - 1) * around + 2));
  mesh.addVertex(Vec3(-50.0f, 0.0f, 0.0f));
  for (int i = 1; i < rings; ++i) {
    const double t = static_cast<double>(i) / rings;
    const double w = std::sqrt(std::sin(pi * t));
    for (int j = 0; j < around; ++j) {
      const double a = 2 * pi * j / around;
      // Flattened sides and bottom, as on a ship.
      const double c = std::cos(a), s = std::sin(a);
      mesh.addVertex(Vec3(static_cast<float>(-50.0 + 100.0 * t),
                          static_cast<float>(8.0 * w * std::copysign(std::pow(std::fabs(c), 0.6), c)),
                          static_cast<float>(5.0 * w * std::copysign(std::pow(std::fabs(s), 0.8), s))));
    }
  }
  const uint32_t last = mesh.addVertex(Vec3(50.0f, 0.0f, 0.0f));
  auto at = [&](int i, int j) { return static_cast<uint32_t>(1 + (i - 1) * around + j % around); };
  for (int j = 0; j < around; ++j) mesh.addTriangle(0, at(1, j + 1), at(1, j));
  for (int i = 1; i + 1 < rings; ++i) {
    for (int j = 0; j < around; ++j) {
      mesh.addTriangle(at(i, j), at(i, j + 1), at(i + 1, j + 1));
      mesh.addTriangle(at(i, j), at(i + 1, j + 1), at(i + 1, j));
    }
  }
  for (int j = 0; j < around; ++j) mesh.addTriangle(last, at(rings - 1, j), at(rings - 1, j + 1));
  return mesh;
}

// A finely divided ellipsoid, which stays one piece.
TestMesh ellipsoid(int rings, int around) {
  TestMesh mesh;
  const double pi = 3.14159265358979323846;
  mesh.addVertex(Vec3(0.0f, 0.0f, 8.0f));
  for (int i = 1; i < rings; ++i) {
    const double t = pi * i / rings;
    for (int j = 0; j < around; ++j) {
      const double a = 2 * pi * j / around;
      mesh.addVertex(Vec3(static_cast<float>(13.0 * std::sin(t) * std::cos(a)),
                          static_cast<float>(10.0 * std::sin(t) * std::sin(a)), static_cast<float>(8.0 * std::cos(t))));
    }
  }
  const uint32_t last = mesh.addVertex(Vec3(0.0f, 0.0f, -8.0f));
  auto at = [&](int i, int j) { return static_cast<uint32_t>(1 + (i - 1) * around + j % around); };
  for (int j = 0; j < around; ++j) mesh.addTriangle(0, at(1, j), at(1, j + 1));
  for (int i = 1; i + 1 < rings; ++i) {
    for (int j = 0; j < around; ++j) {
      mesh.addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      mesh.addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
  for (int j = 0; j < around; ++j) mesh.addTriangle(last, at(rings - 1, j + 1), at(rings - 1, j));
  return mesh;
}

// Big enough for every parallel path: 40k triangles, 20k vertices.
TestMesh bigTorus() { return cdtest::bumpyTorus(200, 100, 30.0f, 12.0f, 0.3f); }

// ---------------------------------------------------------------------------------
// Weld
// ---------------------------------------------------------------------------------

TEST(ParallelWeld, GivesTheIndicesAndVerticesOfOneTable) {
  // Positions on a grid of half a weld cell, around zero and far from it, so that many
  // share a cell with an earlier one, also across chunk boundaries; some repeat exactly.
  cdtest::Lcg rng(5);
  std::vector<Vec3> points;
  for (int i = 0; i < 90000; ++i) {
    if (i % 7 == 3 && !points.empty()) {
      points.push_back(points[rng.next() % points.size()]);
      continue;
    }
    const float base = i % 3 == 0 ? 0.0f : 1234.5f;
    auto coordinate = [&] { return base + static_cast<float>(static_cast<int>(rng.next() % 60) - 30) * 0.00005f; };
    points.emplace_back(coordinate(), coordinate(), coordinate());
  }
  std::vector<uint32_t> expectedIndices;
  cd::WeldTable* table = cd::createWeldTable();
  for (const Vec3& p : points) expectedIndices.push_back(cd::weldPoint(table, p.x, p.y, p.z));
  const std::vector<float> expectedVertices(cd::weldVertexArray(table),
                                            cd::weldVertexArray(table) + 3 * cd::weldVertexCount(table));
  cd::releaseWeldTable(table);
  ASSERT_LT(expectedVertices.size() / 3, points.size() / 2) << "the positions should weld a lot";

  for (unsigned threads : THREAD_COUNTS) {
    std::vector<uint32_t> indices;
    std::vector<Vec3> vertices;
    withThreads(threads, [&] { cd::weldInOrder(points.data(), points.size(), indices, vertices); });
    EXPECT_EQ(indices, expectedIndices) << threads << " threads";
    std::vector<float> flat;
    for (const Vec3& v : vertices) flat.insert(flat.end(), {v.x, v.y, v.z});
    EXPECT_TRUE(cdtest::sameBits(flat, expectedVertices)) << threads << " threads";
  }
}

// ---------------------------------------------------------------------------------
// Point cleaning
// ---------------------------------------------------------------------------------

struct CleanedCloud {
  bool ok = false;
  uint32_t kept = 0;
  std::vector<Vec3> points;
  Vec3 scale;
  bool operator==(const CleanedCloud& o) const {
    return ok == o.ok && kept == o.kept && std::memcmp(&scale, &o.scale, sizeof scale) == 0 &&
           std::memcmp(points.data(), o.points.data(), kept * sizeof(Vec3)) == 0;
  }
};

CleanedCloud clean(const std::vector<float>& cloud, float tolerance) {
  CleanedCloud c;
  const uint32_t n = static_cast<uint32_t>(cloud.size() / 3);
  c.points.resize(std::max<uint32_t>(n, 8));
  c.ok = cd::cleanPoints(n, cloud.data(), 12, c.kept, c.points.data(), tolerance, c.scale);
  return c;
}

TEST(ParallelClean, KeepsThePointsOfTheOneByOneMerge) {
  // Lone points with clusters among them whose members lie about a tolerance apart,
  // so that chains merge, later members replace earlier ones and move cells, and
  // some points repeat exactly, also across chunks.
  cdtest::Lcg rng(9);
  std::vector<float> cloud;
  std::vector<Vec3> centres;
  for (int i = 0; i < 40000; ++i) {
    Vec3 p;
    if (i % 3 == 0 || centres.size() < 50) {
      p = Vec3(rng.range(-40, 40), rng.range(-20, 20), rng.range(0, 10));
      if (i % 5 == 0) centres.push_back(p);
    } else if (i % 11 == 1) {
      const size_t k = 3 * (rng.next() % (cloud.size() / 3));
      p = Vec3(cloud[k], cloud[k + 1], cloud[k + 2]);
    } else {
      const Vec3& c = centres[rng.next() % centres.size()];
      p = c + Vec3(rng.range(-0.2f, 0.2f), rng.range(-0.1f, 0.1f), rng.range(-0.02f, 0.02f));
    }
    cloud.insert(cloud.end(), {p.x, p.y, p.z});
  }
  ASSERT_GE(cloud.size() / 3, 2 * static_cast<size_t>(cd::PARALLEL_CLEAN_POINTS));
  for (float tolerance : {0.0f, 0.001f, 0.004f}) {
    const CleanedCloud one = clean(cloud, tolerance);
    ASSERT_TRUE(one.ok);
    if (tolerance > 0.0f) {
      EXPECT_LT(one.kept, cloud.size() / 3 * 9 / 10) << "the clusters should merge, tolerance " << tolerance;
    } else {
      EXPECT_EQ(one.kept, cloud.size() / 3);
    }
    for (unsigned threads : THREAD_COUNTS) {
      CleanedCloud many;
      withThreads(threads, [&] { many = clean(cloud, tolerance); });
      EXPECT_TRUE(many == one) << threads << " threads, tolerance " << tolerance;
    }
  }
  // The comparison of all pairs, where the kept points are few enough for it.
  std::vector<float> dense;
  for (int i = 0; i < 20000; ++i) {
    const Vec3& c = centres[static_cast<size_t>(i) % 300];
    dense.insert(dense.end(), {c.x + rng.range(-0.1f, 0.1f), c.y + rng.range(-0.05f, 0.05f), c.z});
  }
  CleanedCloud reference;
  {
    cdtest::PathScope scope(cd::ExecutionPath::REFERENCE);
    reference = clean(dense, 0.001f);
  }
  for (unsigned threads : THREAD_COUNTS) {
    CleanedCloud many;
    withThreads(threads, [&] { many = clean(dense, 0.001f); });
    EXPECT_TRUE(many == reference) << threads << " threads, against all pairs";
  }
}

// ---------------------------------------------------------------------------------
// Split
// ---------------------------------------------------------------------------------

// The sides as the one-by-one split gives them: every side corner welded in order,
// collapsed triangles dropped.
void splitOneByOne(const TestMesh& mesh, const cd::Plane& plane, cd::WeldedSide sides[2]) {
  cd::WeldTable* tables[2] = {cd::createWeldTable(), cd::createWeldTable()};
  auto adder = [&](int k) {
    return [&, k](const float* p, const float* q, const float* r) {
      const uint32_t a = cd::weldPoint(tables[k], p[0], p[1], p[2]);
      const uint32_t b = cd::weldPoint(tables[k], q[0], q[1], q[2]);
      const uint32_t c = cd::weldPoint(tables[k], r[0], r[1], r[2]);
      if (a != b && a != c && b != c) sides[k].triangles.insert(sides[k].triangles.end(), {a, b, c});
    };
  };
  cd::splitTriangles(0, mesh.triangleCount(), mesh.vertices.data(), mesh.indices.data(), plane, adder(0), adder(1));
  for (int k = 0; k < 2; ++k) {
    const Vec3* v = reinterpret_cast<const Vec3*>(cd::weldVertexArray(tables[k]));
    sides[k].vertices.assign(v, v + cd::weldVertexCount(tables[k]));
    cd::releaseWeldTable(tables[k]);
  }
}

bool sameSide(const cd::WeldedSide& a, const cd::WeldedSide& b) {
  return a.triangles == b.triangles && a.vertices.size() == b.vertices.size() &&
         (a.vertices.empty() || std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(Vec3)) == 0);
}

TEST(ParallelSplit, GivesTheSidesOfTheOneByOneSplit) {
  const TestMesh mesh = bigTorus();
  ASSERT_GE(mesh.triangleCount(), 2 * cd::PARALLEL_SPLIT_TRIANGLES);
  // Through the tube's equator, where whole rings of vertices lie on the plane; an
  // oblique one; one that misses the mesh, so that a side is empty.
  const cd::Plane planes[] = {cd::Plane(Vec3(0, 0, 1), 0.0f), cd::Plane(cd::normalized(Vec3(1, 2, 0.5f)), -3.0f),
                              cd::Plane(Vec3(1, 0, 0), 1000.0f)};
  for (const cd::Plane& plane : planes) {
    cd::WeldedSide expected[2];
    splitOneByOne(mesh, plane, expected);
    for (unsigned threads : THREAD_COUNTS) {
      cd::WeldedSide sides[2];
      withThreads(threads, [&] {
        cd::splitPieceInParallel(mesh.triangleCount(), mesh.vertices.data(), mesh.indices.data(), plane, sides[0],
                                 sides[1]);
      });
      EXPECT_TRUE(sameSide(sides[0], expected[0])) << "front, " << threads << " threads, offset " << plane.offset;
      EXPECT_TRUE(sameSide(sides[1], expected[1])) << "back, " << threads << " threads, offset " << plane.offset;
    }
  }
}

// ---------------------------------------------------------------------------------
// Search tree
// ---------------------------------------------------------------------------------

TEST(ParallelSearchTree, ATreeBuiltOnManyThreadsAnswersAsAFullScan) {
  const TestMesh mesh = smoothHull(120, 240);
  const Vec3* points = reinterpret_cast<const Vec3*>(mesh.vertices.data());
  const int n = static_cast<int>(mesh.vertexCount());
  auto scan = [&](const Vec3& d) {
    int m = 0;
    for (int i = 1; i < n; ++i)
      if (cd::dot(points[i], d) > cd::dot(points[m], d)) m = i;
    return m;
  };
  cdtest::Lcg rng(17);
  std::vector<Vec3> directions;
  for (int q = 0; q < 200; ++q) directions.emplace_back(rng.range(-1, 1), rng.range(-1, 1), rng.range(-1, 1));
  directions.emplace_back(1.0f, 0.0f, 0.0f);  // ties along the rings
  directions.emplace_back(0.0f, 0.0f, -1.0f);
  for (unsigned threads : {2u, 16u}) {
    std::unique_ptr<cd::ExtremeSearch> search;
    withThreads(threads, [&] { search = std::make_unique<cd::ExtremeSearch>(points, n); });
    for (const Vec3& d : directions) ASSERT_EQ(search->farthest(d, false), scan(d)) << threads << " threads";
  }
}

// ---------------------------------------------------------------------------------
// Box fit
// ---------------------------------------------------------------------------------

TEST(ParallelBoxFit, ALargeCloudGetsTheBoxOfOneThread) {
  // Above the size from which the candidates of a sweep are fitted in parallel: a
  // tilted, hull-like mesh's vertices, and a uniform cloud in a box.
  TestMesh hull = smoothHull(120, 300);
  for (size_t i = 0; i < hull.vertices.size(); i += 3) {
    const float x = hull.vertices[i], y = hull.vertices[i + 1];
    hull.vertices[i] = 0.8f * x - 0.6f * y;
    hull.vertices[i + 1] = 0.6f * x + 0.8f * y;
  }
  const cdtest::Cloud clouds[] = {hull.vertices, cdtest::boxCloud(40000, 21)};
  for (const cdtest::Cloud& cloud : clouds) {
    const uint32_t n = static_cast<uint32_t>(cloud.size() / 3);
    ASSERT_GE(n, 32768u);
    float expectedSides[3];
    cd::BoxFrame expectedFrame;
    cd::fitOrientedBox(n, cloud.data(), 12, expectedSides, expectedFrame);
    for (unsigned threads : THREAD_COUNTS) {
      float sides[3];
      cd::BoxFrame frame;
      withThreads(threads, [&] { cd::fitOrientedBox(n, cloud.data(), 12, sides, frame); });
      EXPECT_EQ(std::memcmp(sides, expectedSides, sizeof sides), 0) << threads << " threads";
      EXPECT_EQ(std::memcmp(frame.m, expectedFrame.m, sizeof frame.m), 0) << threads << " threads";
    }
  }
}

// ---------------------------------------------------------------------------------
// Concavity
// ---------------------------------------------------------------------------------

struct ConcavityCopy {
  float concavity = 0.0f;
  float hullVolume = 0.0f;
  cd::Plane plane;
  bool operator==(const ConcavityCopy& o) const {
    return cdtest::sameBits(concavity, o.concavity) && cdtest::sameBits(hullVolume, o.hullVolume) &&
           std::memcmp(&plane, &o.plane, sizeof plane) == 0;
  }
};

ConcavityCopy concavityOf(const TestMesh& mesh) {
  ConcavityCopy c;
  c.concavity = cd::measureConcavity(mesh.vertexCount(), mesh.vertices.data(), mesh.triangleCount(),
                                     mesh.indices.data(), c.plane, c.hullVolume);
  return c;
}

TEST(ParallelConcavity, ALargePieceGetsTheMeasureOfTheReferencePath) {
  // Many triangles against a hull of hundreds of faces, where each triangle looks only
  // at the faces near its normal: a bumpy torus with triangles of no area added (their
  // normals are zero), and voxel blobs whose flat sides lie in hull faces.
  TestMesh torus = bigTorus();
  for (uint32_t i = 0; i + 1 < 300; ++i) torus.addTriangle(i, i, i + 1);
  // A rough ring: every vertex moved at random along its radius, so that triangles lean
  // far from the faces near them and many corners stand out of the hull.
  cdtest::Lcg rng(23);
  const TestMesh rough = cdtest::tubeMesh(120, 40, [&](int i, int j) {
    const double pi = 3.14159265358979323846;
    const double u = 2 * pi * i / 120, v = 2 * pi * j / 40;
    const double r = 10.0 * (1.0 + 0.45 * rng.range(-1.0f, 1.0f));
    const double ring = 30.0 + r * std::cos(v);
    return Vec3(static_cast<float>(ring * std::cos(u)), static_cast<float>(ring * std::sin(u)),
                static_cast<float>(r * std::sin(v)));
  });
  const TestMesh meshes[] = {torus, rough, cdtest::voxelBlob(2000, 5, 1.0f), cdtest::voxelBlob(2000, 8, 0.37f)};
  for (const TestMesh& mesh : meshes) {
    ASSERT_GE(mesh.triangleCount(), 4096u) << "below the size from which faces are sorted into cells";
    ConcavityCopy reference;
    {
      cdtest::PathScope scope(cd::ExecutionPath::REFERENCE);
      reference = concavityOf(mesh);
    }
    ASSERT_GT(reference.concavity, 0.0f);
    for (unsigned threads : THREAD_COUNTS) {
      ConcavityCopy fast;
      withThreads(threads, [&] { fast = concavityOf(mesh); });
      EXPECT_TRUE(fast == reference) << mesh.triangleCount() << " triangles, " << threads << " threads";
      cd::releaseHullBuildCache();
    }
  }
}

// ---------------------------------------------------------------------------------
// Hull builds
// ---------------------------------------------------------------------------------

// The cloud's hull at this corner limit on every pool is the reference path's.
void expectReferenceHullOnEveryPool(const cdtest::Cloud& cloud, uint32_t maxVertices) {
  cd::HullRequest request;
  request.flags = cd::TRIANGLE_OUTPUT;
  request.pointCount = static_cast<uint32_t>(cloud.size() / 3);
  request.points = cloud.data();
  request.maxVertices = maxVertices;
  cdtest::HullResultCopy reference;
  {
    cdtest::PathScope scope(cd::ExecutionPath::REFERENCE);
    reference = cdtest::buildHullCopy(request);
  }
  ASSERT_EQ(reference.result, cd::HULL_OK);
  for (unsigned threads : THREAD_COUNTS) {
    cdtest::HullResultCopy fast;
    withThreads(threads, [&] { fast = cdtest::buildHullCopy(request); });
    EXPECT_TRUE(fast == reference) << maxVertices << " corners, " << threads << " threads";
    cd::releaseHullBuildCache();
  }
}

TEST(ParallelHull, ALargeBuildGivesTheReferenceHullOnEveryThreadCount) {
  // Clouds above the size from which a build on a pool has a crew, which tries the
  // stability tests' ranked searches and the new faces' first batches at once: a
  // smooth hull finely divided
  // around, where many points tried are unstable and closed, points on a sphere, and
  // a lattice and box faces, where neighbouring faces' searches meet the same tied
  // points.
  const TestMesh hull = smoothHull(14, 320);
  const cdtest::Cloud clouds[] = {hull.vertices, cdtest::sphereCloud(4200, 12), cdtest::latticeCloud(17),
                                  cdtest::boxSurfaceCloud(700, 14)};
  for (const cdtest::Cloud& cloud : clouds) {
    ASSERT_GE(cloud.size() / 3, static_cast<size_t>(cd::CREW_HULL_POINTS));
    for (uint32_t maxVertices : {24u, 96u}) expectReferenceHullOnEveryPool(cloud, maxVertices);
  }
}

// Every triangle the build made, live or released, with its target and height: a
// face whose search gave the wrong point shows here even when that point is never
// taken as a corner.
struct BuildTable {
  std::vector<int> ints;
  std::vector<uint32_t> bits;
  bool operator==(const BuildTable& o) const { return ints == o.ints && bits == o.bits; }
};

BuildTable tableOf(const cd::FastHullBuild& build) {
  BuildTable table;
  auto bitsOf = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  };
  for (int id = 0; id < build.tableSize(); ++id) {
    const cd::FastTriangle& t = build.triangle(id);
    table.ints.insert(table.ints.end(), {t.v[0], t.v[1], t.v[2], t.n[0], t.n[1], t.n[2], t.vmax, t.live ? 1 : 0});
    table.bits.insert(table.bits.end(), {bitsOf(t.height), bitsOf(t.normal.x), bitsOf(t.normal.y), bitsOf(t.normal.z)});
  }
  return table;
}

TEST(ParallelHull, EveryFaceGetsTheTargetOfOneThread) {
  // On a pool the new faces of a corner search all at once, each on the open points
  // as the corner found them, with the faces of the next corners (tried on the hull
  // and taken back), and a search is taken only where none of the points it read was
  // closed or marked by the faces before it. The whole table, released triangles
  // included, shows a corner tried and not taken back in full. On coplanar box faces
  // and lattice planes neighbouring faces look the same way and read the same
  // points; on the smooth hull they close many unstable points near each other.
  const TestMesh hull = smoothHull(30, 200);
  const cdtest::Cloud clouds[] = {hull.vertices, cdtest::boxSurfaceCloud(700, 14), cdtest::latticeCloud(17),
                                  cdtest::sphereCloud(6000, 31)};
  for (const cdtest::Cloud& cloud : clouds) {
    const Vec3* points = reinterpret_cast<const Vec3*>(cloud.data());
    const int count = static_cast<int>(cloud.size() / 3);
    ASSERT_GE(count, cd::CREW_HULL_POINTS);
    cd::FastHullBuild one(points, count);
    ASSERT_TRUE(one.build(300));
    const BuildTable expected = tableOf(one);
    for (unsigned threads : THREAD_COUNTS) {
      withThreads(threads, [&] {
        cd::FastHullBuild many(points, count);
        ASSERT_TRUE(many.build(300));
        EXPECT_TRUE(tableOf(many) == expected) << count << " points, " << threads << " threads";
      });
    }
  }
}

TEST(ParallelHull, EveryPointACornerGivesTheHullOfOneThread) {
  // Thousands of iterations, each with several new faces whose searches close points
  // that the next faces' searches must not see: thousands of crew rounds back to
  // back, each reading the open points as the rounds before it left them.
  const cdtest::Cloud cloud = cdtest::sphereCloud(11000, 2);
  cd::HullRequest request;
  request.flags = cd::TRIANGLE_OUTPUT;
  request.pointCount = static_cast<uint32_t>(cloud.size() / 3);
  request.points = cloud.data();
  request.maxVertices = 4096;
  const cdtest::HullResultCopy one = cdtest::buildHullCopy(request);
  ASSERT_EQ(one.result, cd::HULL_OK);
  for (unsigned threads : THREAD_COUNTS) {
    cdtest::HullResultCopy many;
    withThreads(threads, [&] { many = cdtest::buildHullCopy(request); });
    EXPECT_TRUE(many == one) << threads << " threads";
    cd::releaseHullBuildCache();
  }
}

TEST(ParallelHull, DenseProbeRoundsOnThePoolGiveTheReferenceHull) {
  // A finely divided smooth hull: hundreds of open points lie within reach of every
  // probe, ranked from the nearby points on small pools and by tree searches in rounds
  // on larger ones. Every probe's ranking must still be the tree's.
  const TestMesh hull = smoothHull(60, 120);
  for (uint32_t maxVertices : {64u, 256u}) expectReferenceHullOnEveryPool(hull.vertices, maxVertices);
}

// ---------------------------------------------------------------------------------
// Whole decompositions
// ---------------------------------------------------------------------------------

struct LargeCase {
  const char* name;
  TestMesh (*mesh)();
  uint32_t maxDepth;
};

class ParallelDecomposition : public testing::TestWithParam<LargeCase> {};

TEST_P(ParallelDecomposition, EveryThreadCountGivesTheBitsOfOne) {
  const LargeCase& c = GetParam();
  const TestMesh mesh = c.mesh();
  cd::DecompositionRequest request;
  request.maxDepth = c.maxDepth;
  request.threads = 1;
  const cdtest::DecompositionCopy one = cdtest::decompose(request, mesh);
  ASSERT_GT(one.count, 0u);
  for (unsigned threads : THREAD_COUNTS) {
    if (threads == 1) continue;
    request.threads = threads;
    const cdtest::DecompositionCopy many = cdtest::decompose(request, mesh);
    ASSERT_EQ(many.hulls.size(), one.hulls.size()) << threads << " threads";
    for (size_t h = 0; h < one.hulls.size(); ++h)
      EXPECT_TRUE(many.hulls[h] == one.hulls[h]) << "hull " << h << ", " << threads << " threads";
    EXPECT_TRUE(many == one) << "progress differs, " << threads << " threads";
  }
}

// The sides of a large piece's cut are measured while the piece's hull is still being
// built, and used or dropped once it is known whether it splits: the torus's halves
// split again, the ship's halves stay whole (their leaves are built ahead) and the
// ellipsoid stays whole (its halves' measurements are abandoned on the way).
INSTANTIATE_TEST_SUITE_P(Meshes, ParallelDecomposition,
                         testing::Values(LargeCase{"torus", bigTorus, 2},
                                         LargeCase{"smooth_hull", [] { return smoothHull(40, 120); }, 5},
                                         LargeCase{"ship_halves", [] { return smoothHull(72, 256); }, 5},
                                         LargeCase{"ellipsoid", [] { return ellipsoid(100, 180); }, 5}),
                         [](const testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.name); });

}  // namespace
