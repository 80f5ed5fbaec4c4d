// Decomposition speed: the sample mug, generated concave meshes of about 1k, 10k,
// 100k and 1M triangles, and a smooth convex mesh of 116k triangles that stays one
// hull, at the library defaults and at depth 8, on the reference path (one thread)
// and on the fast path with 1, 2 and all cores. Every run reports its wall time, the
// wall time of the driver's three stages (splitting, with the concavity measures, box
// fits and hull builds inside it; merging; building the final hulls) and the growth
// of the resident set (peak_MB). The hot operations of the splitting stage are timed
// on their own on the whole mesh as one piece: hull (the 256-corner hull of the
// concavity measure), boxfit (the oriented box of the split plane) and concavity (the
// whole measure, hull and box included).
//
//   build/release/bench/decompose_bench                              everything
//   build/release/bench/decompose_bench --benchmark_filter=torus100k
//
// Names: decompose/<mesh>/<limits>/<path>, with path reference, or fast/<threads>t;
// read+decompose/<mesh>/fast/<threads>t reads the mesh from an OBJ file first (meshes
// of 100k triangles and more, defaults).
// The reference path runs only up to 100k triangles at the defaults and up to 10k at
// depth 8, where it still finishes in minutes, and not on the smooth hull.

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

// A closed, smooth, convex hull-like shape (a stretched ellipsoid of rings, about
// 100 x 16 x 10 units) that stays one hull: every vertex is a corner of its hull, as
// in a finely modelled ship's hull. 2 * around * (rings - 1) triangles.
Mesh smoothHull(const std::string& name, int rings, int around) {
  Mesh mesh;
  mesh.name = name;
  const double pi = 3.14159265358979323846;
  auto add = [&](double x, double y, double z) {
    mesh.vertices.insert(mesh.vertices.end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
  };
  add(-50.0, 0.0, 0.0);
  for (int i = 1; i < rings; ++i) {
    const double t = static_cast<double>(i) / rings;
    const double w = std::sqrt(std::sin(pi * t));
    for (int j = 0; j < around; ++j) {
      const double a = 2 * pi * j / around;
      add(-50.0 + 100.0 * t, 8.0 * w * std::cos(a), 5.0 * w * std::sin(a));
    }
  }
  add(50.0, 0.0, 0.0);
  const uint32_t last = mesh.vertexCount() - 1;
  auto at = [&](int i, int j) { return static_cast<uint32_t>(1 + (i - 1) * around + j % around); };
  for (int j = 0; j < around; ++j) mesh.indices.insert(mesh.indices.end(), {0u, at(1, j + 1), at(1, j)});
  for (int i = 1; i + 1 < rings; ++i) {
    for (int j = 0; j < around; ++j) {
      mesh.indices.insert(mesh.indices.end(), {at(i, j), at(i, j + 1), at(i + 1, j + 1)});
      mesh.indices.insert(mesh.indices.end(), {at(i, j), at(i + 1, j + 1), at(i + 1, j)});
    }
  }
  for (int j = 0; j < around; ++j) mesh.indices.insert(mesh.indices.end(), {last, at(rings - 1, j), at(rings - 1, j + 1)});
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
  static const std::vector<Mesh> all = {sampleMug(),
                                        bumpyTorus("torus1k", 32, 16),
                                        bumpyTorus("torus10k", 100, 50),
                                        bumpyTorus("torus100k", 320, 160),
                                        smoothHull("hull116k", 182, 320),
                                        bumpyTorus("torus1M", 1000, 500)};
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

// The mesh written as an OBJ file, as a modeller would, to time reading with the run.
std::string writeObj(const Mesh& mesh) {
  const std::string path = "/tmp/decompose_bench_" + mesh.name + ".obj";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return "";
  for (size_t i = 0; i < mesh.vertices.size(); i += 3)
    std::fprintf(f, "v %.6f %.6f %.6f\n", mesh.vertices[i], mesh.vertices[i + 1], mesh.vertices[i + 2]);
  for (size_t i = 0; i < mesh.indices.size(); i += 3)
    std::fprintf(f, "f %u %u %u\n", mesh.indices[i] + 1, mesh.indices[i + 1] + 1, mesh.indices[i + 2] + 1);
  std::fclose(f);
  return path;
}

// Reading the OBJ file and decomposing it at the defaults, as the command does for an
// input already at its working scale, on the same threads.
void readAndDecompose(benchmark::State& state, const Mesh* mesh, uint32_t threads) {
  const std::string path = writeObj(*mesh);
  double readSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    cd::WavefrontMesh obj;
    std::string error;
    if (!cd::loadWavefrontObj(path.c_str(), obj, error, threads)) {
      state.SkipWithError(error.c_str());
      break;
    }
    readSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    StageClock clock;
    cd::DecompositionRequest request;
    request.vertexCount = obj.vertexCount();
    request.vertices = obj.vertices.data();
    request.triangleCount = obj.triangleCount();
    request.indices = obj.indices.data();
    request.threads = threads;
    request.listener = &clock;
    benchmark::DoNotOptimize(cd::decomposeMesh(request));
  }
  std::remove(path.c_str());
  state.counters["reading_s"] = readSeconds / static_cast<double>(state.iterations());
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
      // The reference hull of a cloud whose every point is a corner takes far longer.
      const bool referenceFits = mesh.name.compare(0, 4, "hull") != 0 && (l.maxDepth == 5 ? t <= 120000 : t <= 12000);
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
    if (t >= 100000) {
      std::vector<uint32_t> threads = {1, 2};
      if (all > 2) threads.push_back(all);
      for (uint32_t n : threads)
        benchmark::RegisterBenchmark(("read+decompose/" + mesh.name + "/fast/" + std::to_string(n) + "t").c_str(),
                                     readAndDecompose, &mesh, n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(t > 200000 ? 1 : 3);
    }
    const std::pair<const char*, Operation> ops[] = {
        {"hull", Operation::HULL}, {"boxfit", Operation::BOXFIT}, {"concavity", Operation::CONCAVITY}};
    for (const auto& op : ops) {
      for (bool reference : {true, false}) {
        if (reference && (t > 120000 || mesh.name.compare(0, 4, "hull") == 0)) continue;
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
