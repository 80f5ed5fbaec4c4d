// Decomposition speed: the sample mug and generated concave meshes of about 1k, 10k,
// 100k and 1M triangles, at the library defaults and at depth 8, on the reference
// path (one thread) and on the fast path with 1, 2 and all cores. Every run reports
// its wall time, the wall time of the driver's three stages (splitting, with the
// concavity measures, box fits and hull builds inside it; merging; building the final
// hulls) and the growth of the resident set (peak_MB). The hot operations of the
// splitting stage are timed on their own on the whole mesh as one piece:
// hull (the 256-corner hull of the concavity measure), boxfit (the oriented box of
// the split plane) and concavity (the whole measure, hull and box included).
//
//   build/release/bench/decompose_bench                              everything
//   build/release/bench/decompose_bench --benchmark_filter=torus100k
//
// Names: decompose/<mesh>/<limits>/<path>, with path reference, or fast/<threads>t.
// The reference path runs only up to 100k triangles at the defaults and up to 10k at
// depth 8, where it still finishes in minutes.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "boxfit.h"
#include "cd_hull.h"
#include "cd_wavefront.h"
#include "concavity.h"
#include "convexdecomposition.h"
#include "workers.h"

#ifndef TOLVEX_SAMPLE_MESH
#error "TOLVEX_SAMPLE_MESH must name the sample mesh"
#endif

namespace {

struct Mesh {
  std::string name;
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  uint32_t vertexCount() const { return static_cast<uint32_t>(vertices.size() / 3); }
  uint32_t triangleCount() const { return static_cast<uint32_t>(indices.size() / 3); }
};

// A ring with bumps on its tube, about 84 x 84 x 24 units: 2 * m * n triangles.
Mesh bumpyTorus(const std::string& name, int m, int n) {
  Mesh mesh;
  mesh.name = name;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < m; ++i) {
    const double u = 2 * pi * i / m;
    for (int j = 0; j < n; ++j) {
      const double v = 2 * pi * j / n;
      const double r = 12.0 * (1.0 + 0.3 * std::sin(5 * u) * std::cos(3 * v));
      const double ring = 30.0 + r * std::cos(v);
      mesh.vertices.insert(mesh.vertices.end(), {static_cast<float>(ring * std::cos(u)),
                                                 static_cast<float>(ring * std::sin(u)),
                                                 static_cast<float>(r * std::sin(v))});
    }
  }
  auto at = [&](int i, int j) { return static_cast<uint32_t>((i % m) * n + (j % n)); };
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      mesh.indices.insert(mesh.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      mesh.indices.insert(mesh.indices.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return mesh;
}

// The sample mug, scaled about its box centre to a diagonal of 100 units (as the
// command does), so that the library's absolute lengths suit it.
Mesh sampleMug() {
  Mesh mesh;
  mesh.name = "mug";
  cd::WavefrontMesh obj;
  std::string error;
  if (!cd::loadWavefrontObj(TOLVEX_SAMPLE_MESH, obj, error)) {
    std::fprintf(stderr, "decompose_bench: %s\n", error.c_str());
    return mesh;
  }
  float low[3] = {obj.vertices[0], obj.vertices[1], obj.vertices[2]}, high[3] = {low[0], low[1], low[2]};
  for (size_t i = 0; i < obj.vertices.size(); ++i) {
    low[i % 3] = std::fmin(low[i % 3], obj.vertices[i]);
    high[i % 3] = std::fmax(high[i % 3], obj.vertices[i]);
  }
  const double diagonal = std::sqrt(double(high[0] - low[0]) * (high[0] - low[0]) +
                                    double(high[1] - low[1]) * (high[1] - low[1]) +
                                    double(high[2] - low[2]) * (high[2] - low[2]));
  const double scale = diagonal > 0 ? 100.0 / diagonal : 1.0;
  for (size_t i = 0; i < obj.vertices.size(); ++i) {
    const double centre = 0.5 * (double(low[i % 3]) + high[i % 3]);
    mesh.vertices.push_back(static_cast<float>((obj.vertices[i] - centre) * scale));
  }
  mesh.indices = obj.indices;
  return mesh;
}

const std::vector<Mesh>& meshes() {
  static const std::vector<Mesh> all = {sampleMug(), bumpyTorus("torus1k", 32, 16), bumpyTorus("torus10k", 100, 50),
                                        bumpyTorus("torus100k", 320, 160), bumpyTorus("torus1M", 1000, 500)};
  return all;
}

// Resident memory in kB from /proc/self/status (VmRSS or VmHWM).
long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return 0;
}

// Starts a new peak: frees what the allocator keeps and resets the high-water mark.
long startPeak() {
  malloc_trim(0);
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5";
  reset.close();
  return statusKb("VmRSS:");
}

class StageClock : public cd::DecompositionListener {
 public:
  uint32_t delivered = 0;
  double stage[3] = {0, 0, 0};  // splitting, merging, building hulls

  void deliverHull(const cd::DecomposedHull&) override { ++delivered; }
  bool reportProgress(const char* name, float fraction) override {
    const int s = std::strcmp(name, "splitting") == 0 ? 0 : std::strcmp(name, "merging") == 0 ? 1 : 2;
    const auto now = std::chrono::steady_clock::now();
    if (fraction == 0.0f) start_[s] = now;
    if (fraction == 1.0f) stage[s] += std::chrono::duration<double>(now - start_[s]).count();
    return true;
  }

 private:
  std::chrono::steady_clock::time_point start_[3];
};

struct Limits {
  const char* name;
  uint32_t maxDepth;
};

void decompose(benchmark::State& state, const Mesh* mesh, Limits limits, bool reference, uint32_t threads) {
  const cd::ExecutionPath saved = cd::executionPath;
  cd::executionPath = reference ? cd::ExecutionPath::REFERENCE : cd::ExecutionPath::FAST;
  double stages[3] = {0, 0, 0};
  uint32_t hulls = 0;
  long peakKb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const long baseKb = startPeak();
    state.ResumeTiming();
    StageClock clock;
    cd::DecompositionRequest request;
    request.vertexCount = mesh->vertexCount();
    request.vertices = mesh->vertices.data();
    request.triangleCount = mesh->triangleCount();
    request.indices = mesh->indices.data();
    request.maxDepth = limits.maxDepth;
    request.threads = threads;
    request.listener = &clock;
    hulls = cd::decomposeMesh(request);
    state.PauseTiming();
    peakKb = std::max(peakKb, statusKb("VmHWM:") - baseKb);
    for (int s = 0; s < 3; ++s) stages[s] += clock.stage[s];
    state.ResumeTiming();
  }
  cd::executionPath = saved;
  const double runs = static_cast<double>(state.iterations());
  state.counters["hulls"] = hulls;
  state.counters["splitting_s"] = stages[0] / runs;
  state.counters["merging_s"] = stages[1] / runs;
  state.counters["building_s"] = stages[2] / runs;
  state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024.0;
  state.counters["triangles"] = mesh->triangleCount();
}

enum class Operation { HULL, BOXFIT, CONCAVITY };

void operation(benchmark::State& state, const Mesh* mesh, Operation op, bool reference) {
  const cd::ExecutionPath saved = cd::executionPath;
  cd::executionPath = reference ? cd::ExecutionPath::REFERENCE : cd::ExecutionPath::FAST;
  for (auto _ : state) {
    switch (op) {
      case Operation::HULL: {
        cd::HullRequest request;
        request.flags = cd::TRIANGLE_OUTPUT;
        request.pointCount = mesh->vertexCount();
        request.points = mesh->vertices.data();
        request.maxVertices = 256;
        cd::HullBuilder builder;
        cd::HullMesh hull;
        if (builder.buildHull(request, hull) == cd::HULL_OK) builder.releaseHull(hull);
        break;
      }
      case Operation::BOXFIT: {
        float sides[3];
        cd::BoxFrame frame;
        cd::fitOrientedBox(mesh->vertexCount(), mesh->vertices.data(), 12, sides, frame);
        benchmark::DoNotOptimize(sides[0]);
        break;
      }
      case Operation::CONCAVITY: {
        cd::Plane plane;
        float hullVolume = 0.0f;
        benchmark::DoNotOptimize(cd::measureConcavity(mesh->vertexCount(), mesh->vertices.data(),
                                                      mesh->triangleCount(), mesh->indices.data(), plane, hullVolume));
        break;
      }
    }
  }
  cd::executionPath = saved;
  state.counters["triangles"] = mesh->triangleCount();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (meshes()[0].vertices.empty()) return 1;
  const uint32_t all = cd::hardwareThreads();
  const Limits limits[] = {{"defaults", 5}, {"depth8", 8}};
  for (const Mesh& mesh : meshes()) {
    const uint32_t t = mesh.triangleCount();
    for (const Limits& l : limits) {
      const std::string base = "decompose/" + mesh.name + "/" + l.name + "/";
      const bool referenceFits = l.maxDepth == 5 ? t <= 120000 : t <= 12000;
      if (referenceFits)
        benchmark::RegisterBenchmark((base + "reference").c_str(), decompose, &mesh, l, true, 1u)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(t > 20000 ? 1 : 3);
      std::vector<uint32_t> threads = {1, 2};
      if (all > 2) threads.push_back(all);
      for (uint32_t n : threads)
        benchmark::RegisterBenchmark((base + "fast/" + std::to_string(n) + "t").c_str(), decompose, &mesh, l, false, n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(t > 200000 ? 1 : t > 20000 ? 3 : 10);
    }
    const std::pair<const char*, Operation> ops[] = {
        {"hull", Operation::HULL}, {"boxfit", Operation::BOXFIT}, {"concavity", Operation::CONCAVITY}};
    for (const auto& op : ops) {
      for (bool reference : {true, false}) {
        if (reference && t > 120000) continue;
        benchmark::RegisterBenchmark(
            (std::string(op.first) + "/" + mesh.name + "/" + (reference ? "reference" : "fast")).c_str(), operation,
            &mesh, op.second, reference)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(t > 20000 ? 1 : 5);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
