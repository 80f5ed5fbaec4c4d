// Throughput of the OBJ reader on generated files of one million triangles, in MB/s
// of file read and parsed (bytes_per_second).
//
//   plain:    "v x y z" and "f a b c" lines, every byte parsed
//   exporter: as a modelling tool writes it, with normals, texture coordinates,
//             a group and a/b/c corners

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cd_wavefront.h"

namespace {

// A wavy height field of 501 x 1001 vertices: 500 x 1000 quads, 1,000,000 triangles.
constexpr int COLUMNS = 501;
// Tied to the triangle count that loadObj checks: 500 x 1000 x 2 = 1,000,000. Changing either size
// means changing that check.
constexpr int ROWS = 1001;

// Returns an empty string on success and the error message otherwise.
std::string writeGrid(const std::string& path, bool exporterStyle) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return "cannot write " + path;
  if (exporterStyle) std::fprintf(f, "# generated\nmtllib grid.mtl\no grid\n");
  for (int r = 0; r < ROWS; ++r) {
    for (int c = 0; c < COLUMNS; ++c) {
      const double x = c * 0.01;
      const double y = r * 0.01;
      std::fprintf(f, "v %.6f %.6f %.6f\n", x, y, 0.25 * std::sin(x * 7.0) * std::cos(y * 3.0));
    }
  }
  if (exporterStyle) {
    // One texture coordinate per vertex, in the same order, so a face corner can use its vertex
    // number for both; the single normal is number 1 for every corner.
    for (int r = 0; r < ROWS; ++r) {
      for (int c = 0; c < COLUMNS; ++c)
        std::fprintf(f, "vt %.6f %.6f\n", double(c) / (COLUMNS - 1), double(r) / (ROWS - 1));
    }
    std::fprintf(f, "vn 0.0000 0.0000 1.0000\ng grid\nusemtl default\ns 1\n");
  }
  for (int r = 0; r + 1 < ROWS; ++r) {
    for (int c = 0; c + 1 < COLUMNS; ++c) {
      // OBJ counts vertices from 1. The first quad has a = 1, b = 2, d = 502 and e = 503, and is
      // split along a-e into 1 2 503 and 1 503 502.
      const int a = r * COLUMNS + c + 1;
      const int b = a + 1;
      const int d = a + COLUMNS;
      const int e = d + 1;
      if (exporterStyle) {
        std::fprintf(f, "f %d/%d/1 %d/%d/1 %d/%d/1\nf %d/%d/1 %d/%d/1 %d/%d/1\n", a, a, b, b, e, e, a, a, e,
                     e, d, d);
      } else {
        std::fprintf(f, "f %d %d %d\nf %d %d %d\n", a, b, e, a, e, d);
      }
    }
  }
  // Buffered text may reach the disk only on closing, so the result of fclose counts as part of
  // writing.
  return std::fclose(f) == 0 ? std::string() : "cannot write " + path;
}

void loadObj(benchmark::State& state, std::string path) {
  const double bytes = double(std::filesystem::file_size(path));
  for (auto _ : state) {
    // Declared inside the loop, so each pass starts from an empty mesh, and freeing it is part of
    // the time measured.
    cd::WavefrontMesh mesh;
    std::string error;
    if (!cd::loadWavefrontObj(path.c_str(), mesh, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    // Guards the figure: a reader that dropped faces would otherwise look faster.
    if (mesh.triangleCount() != 1000000u) {
      state.SkipWithError("expected one million triangles");
      break;
    }
    benchmark::DoNotOptimize(mesh.indices.data());
  }
  // The library wants the total over all passes and divides by the time itself: 10 passes over
  // 30,000,000 bytes report 300,000,000.
  state.SetBytesProcessed(int64_t(bytes * double(state.iterations())));
  state.counters["MB"] = bytes / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  // The process id keeps two runs at the same time from writing over each other's files.
  const std::string tag = std::to_string(::getpid());
  const std::string plain = (folder / ("tolvex_bench_plain_" + tag + ".obj")).string();
  const std::string exporter = (folder / ("tolvex_bench_exporter_" + tag + ".obj")).string();
  for (const auto& file : {std::make_pair(plain, false), std::make_pair(exporter, true)}) {
    const std::string error = writeGrid(file.first, file.second);
    if (!error.empty()) {
      std::fprintf(stderr, "wavefront_bench: %s\n", error.c_str());
      return 1;
    }
  }
  // Registering only stores the function and its path; the files are read in
  // RunSpecifiedBenchmarks, so they must stay in place until it returns.
  benchmark::RegisterBenchmark("loadWavefrontObj/plain", loadObj, plain)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("loadWavefrontObj/exporter", loadObj, exporter)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(plain);
  std::filesystem::remove(exporter);
  return 0;
}
