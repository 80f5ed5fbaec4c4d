// The library's state is per thread: decompositions, hull builds and weld lookups on
// two threads at once give exactly what they give one after the other, and each
// thread's settings and plane tolerance behave as if that thread were alone.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "cd_hull.h"
#include "convexdecomposition.h"
#include "convexdecomposition_internal.h"
#include "differential_support.h"
#include "weldtable.h"

namespace {

using cdtest::TestMesh;

// Runs both functions on two new threads, started together.
void runTogether(const std::function<void()>& first, const std::function<void()>& second) {
  std::atomic<int> ready{0};
  auto start = [&ready](const std::function<void()>& work) {
    return std::thread([&ready, &work] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      work();
    });
  };
  std::thread a = start(first);
  std::thread b = start(second);
  a.join();
  b.join();
}

struct Job {
  TestMesh mesh;
  cd::DecompositionRequest request;
};

// What a run leaves behind on its thread besides its hulls.
struct Outcome {
  cdtest::DecompositionCopy result;
  cd::DecompositionSettings settings;
  float planeTolerance = 0.0f;
  int tableCount = -1;
};

Outcome perform(const Job& run) {
  Outcome o;
  o.result = cdtest::decompose(run.request, run.mesh);
  o.settings = cd::decompositionSettings;
  o.planeTolerance = cd::planeTolerance;
  o.tableCount = cd::hullTriangleTableCount();
  return o;
}

void expectSame(const Outcome& actual, const Outcome& expected, const char* which) {
  EXPECT_TRUE(actual.result == expected.result) << which;
  EXPECT_EQ(actual.settings.maxDepth, expected.settings.maxDepth) << which;
  EXPECT_TRUE(cdtest::sameBits(actual.settings.concavityPercent, expected.settings.concavityPercent)) << which;
  EXPECT_TRUE(cdtest::sameBits(actual.settings.mergePercent, expected.settings.mergePercent)) << which;
  EXPECT_TRUE(cdtest::sameBits(actual.planeTolerance, expected.planeTolerance)) << which;
  EXPECT_EQ(actual.tableCount, 0) << which;
}

// Runs on fresh threads, so that each starts from the initial state as the calling
// thread would after a fresh start; the sequential reference runs each on its own
// thread one after the other.
Outcome alone(const Job& run) {
  Outcome o;
  std::thread t([&] { o = perform(run); });
  t.join();
  return o;
}

Job jobOf(TestMesh mesh, uint32_t depth, float concavity, float merge, float skin, uint32_t vertices) {
  Job r;
  r.mesh = std::move(mesh);
  r.request.maxDepth = depth;
  r.request.concavityPercent = concavity;
  r.request.mergePercent = merge;
  r.request.skinWidth = skin;
  r.request.maxHullVertices = vertices;
  return r;
}

TEST(ThreadState, TwoDecompositionsAtOnceGiveWhatTheyGiveOneAfterTheOther) {
  // Different limits on the two threads, one with a skin width (which sets the plane
  // tolerance) and one without.
  const Job first = jobOf(cdtest::bumpyTorus(20, 8, 6.0f, 2.5f, 0.3f), 5, 1.0f, 5.0f, 0.05f, 24);
  const Job second = jobOf(cdtest::voxelBlob(30, 7, 1.0f), 4, 0.5f, 2.0f, 0.0f, 12);
  const Outcome firstAlone = alone(first);
  const Outcome secondAlone = alone(second);
  ASSERT_GT(firstAlone.result.hulls.size(), 1u);
  ASSERT_GT(secondAlone.result.hulls.size(), 1u);
  // The skin-width run moved its thread's tolerance; the other run kept the initial one.
  EXPECT_NE(firstAlone.planeTolerance, 0.001f);
  EXPECT_EQ(secondAlone.planeTolerance, 0.001f);

  for (int round = 0; round < 3; ++round) {
    Outcome a, b;
    runTogether([&] { a = perform(first); }, [&] { b = perform(second); });
    expectSame(a, firstAlone, "first");
    expectSame(b, secondAlone, "second");
  }
}

TEST(ThreadState, ANewThreadStartsFromTheInitialState) {
  // Whatever this thread did, another thread sees the initial values.
  const float savedTolerance = cd::planeTolerance;
  const cd::DecompositionSettings savedSettings = cd::decompositionSettings;
  cd::planeTolerance = 0.5f;
  cd::decompositionSettings.maxDepth = 13;
  cd::decompositionSettings.concavityPercent = 9.0f;
  cd::decompositionSettings.mergePercent = 8.0f;
  float tolerance = 0.0f;
  cd::DecompositionSettings settings;
  settings.maxDepth = 0;
  std::thread([&] {
    tolerance = cd::planeTolerance;
    settings = cd::decompositionSettings;
  }).join();
  EXPECT_EQ(tolerance, 0.001f);
  EXPECT_EQ(settings.maxDepth, 5u);
  EXPECT_EQ(settings.concavityPercent, 5.0f);
  EXPECT_EQ(settings.mergePercent, 5.0f);
  EXPECT_EQ(cd::planeTolerance, 0.5f);
  cd::planeTolerance = savedTolerance;
  cd::decompositionSettings = savedSettings;
}

TEST(ThreadState, WeldLookupsOnTwoThreadsAtOnceDoNotMix) {
  // Interleaved lookups on two threads: each table's indices are those of a lookup
  // stream run alone.
  const cdtest::Cloud a = cdtest::clusterCloud(200, 5, 1);
  const cdtest::Cloud b = cdtest::boxCloud(1000, 2, 0.01f);
  auto weld = [](const cdtest::Cloud& cloud) {
    cd::WeldTable* table = cd::createWeldTable();
    std::vector<uint32_t> indices;
    for (int repeat = 0; repeat < 20; ++repeat)
      for (size_t i = 0; i < cloud.size(); i += 3) indices.push_back(cd::weldPoint(table, cloud[i], cloud[i + 1], cloud[i + 2]));
    cd::releaseWeldTable(table);
    return indices;
  };
  for (cd::ExecutionPath path : {cd::ExecutionPath::REFERENCE, cd::ExecutionPath::FAST}) {
    cdtest::PathScope scope(path);
    const std::vector<uint32_t> aAlone = weld(a), bAlone = weld(b);
    std::vector<uint32_t> aTogether, bTogether;
    runTogether(
        [&] {
          cdtest::PathScope inner(path);
          aTogether = weld(a);
        },
        [&] {
          cdtest::PathScope inner(path);
          bTogether = weld(b);
        });
    EXPECT_EQ(aTogether, aAlone);
    EXPECT_EQ(bTogether, bAlone);
  }
}

TEST(ThreadState, HullBuildsOnTwoThreadsAtOnceKeepTheirOwnTriangleTables) {
  const cdtest::Cloud a = cdtest::sphereCloud(600, 3);
  const cdtest::Cloud b = cdtest::boxSurfaceCloud(80, 4);
  auto build = [](const cdtest::Cloud& cloud, uint32_t flags) {
    cd::HullRequest request;
    request.flags = flags;
    request.pointCount = static_cast<uint32_t>(cloud.size() / 3);
    request.points = cloud.data();
    request.maxVertices = 200;
    std::vector<cdtest::HullResultCopy> results;
    for (int repeat = 0; repeat < 4; ++repeat) {
      results.push_back(cdtest::buildHullCopy(request));
      EXPECT_EQ(cd::hullTriangleTableCount(), 0);
    }
    return results;
  };
  for (cd::ExecutionPath path : {cd::ExecutionPath::REFERENCE, cd::ExecutionPath::FAST}) {
    cdtest::PathScope scope(path);
    const auto aAlone = build(a, cd::TRIANGLE_OUTPUT);
    const auto bAlone = build(b, cd::TRIANGLE_OUTPUT | cd::USE_SKIN_WIDTH);
    std::vector<cdtest::HullResultCopy> aTogether, bTogether;
    runTogether(
        [&] {
          cdtest::PathScope inner(path);
          aTogether = build(a, cd::TRIANGLE_OUTPUT);
        },
        [&] {
          cdtest::PathScope inner(path);
          bTogether = build(b, cd::TRIANGLE_OUTPUT | cd::USE_SKIN_WIDTH);
        });
    ASSERT_EQ(aTogether.size(), aAlone.size());
    ASSERT_EQ(bTogether.size(), bAlone.size());
    for (size_t i = 0; i < aAlone.size(); ++i) {
      EXPECT_TRUE(aTogether[i] == aAlone[i]);
      EXPECT_TRUE(bTogether[i] == bAlone[i]);
    }
  }
}

}  // namespace
