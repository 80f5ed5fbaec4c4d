// quality: both decomposition methods over a folder of meshes, measured as a user
// would measure them. Per mesh and method: hulls, wall time, the error (how far the
// hulls reach outside the solid, over the diagonal; hull surfaces sampled densely),
// IoU with the solid (a grid of points, the winding number for inside), the share of
// the mesh surface inside some hull, the hulls' volume over the solid's and over the
// same method's hulls without a corner limit or cap, and the most corners of a hull;
// then the medians. With --threads-check, the precise method's hulls on 1, 2 and 16
// threads are compared byte for byte. --only runs one setting (its name as in the
// table, "precise" for instance) and the unlimited one it is compared with.
//
//   quality [MESH_FOLDER] [--max-error F] [--threads N] [--threads-check] [--only SETTING]
//
// MESH_FOLDER defaults to ../shared/meshes (from the repository's root). Not a test:
// its figures go to the README.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "convexdecomposition.h"
#include "decompose.h"
#include "mesh_input.h"
#include "measure.h"
#include "quality.h"

namespace fs = std::filesystem;

namespace {

struct Row {
  std::string mesh;
  std::string method;
  size_t hulls = 0;
  uint32_t corners = 0;  // the most of any hull
  double volume = 0.0;   // of all hulls, over the same method's without a corner limit or cap
  double seconds = 0.0;
  cd::QualityFigures figures;
  std::string threads;  // the thread check's verdict, or ""
};

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::string bytesOf(const std::vector<tolvex::Hull>& hulls) {
  std::string out;
  for (const tolvex::Hull& h : hulls) {
    out.append(reinterpret_cast<const char*>(h.mesh.vertices.data()), h.mesh.vertices.size() * sizeof(double));
    out.append(reinterpret_cast<const char*>(h.mesh.indices.data()), h.mesh.indices.size() * sizeof(uint32_t));
  }
  return out;
}

tolvex::Parameters parametersFor(tolvex::Method method, float maxError, uint32_t threads) {
  const cd::DecompositionRequest defaults;
  tolvex::Parameters p;
  p.method = method;
  p.maxError = maxError;
  p.maxDepth = defaults.maxDepth;
  p.concavityPercent = defaults.concavityPercent;
  p.mergePercent = defaults.mergePercent;
  p.maxHullVertices = defaults.maxHullVertices;
  p.skinWidth = defaults.skinWidth;
  p.scale = 100.0;
  p.threads = threads;
  return p;
}

// The runs per mesh: both methods without a corner limit (the reference for the
// volume that the limits add; first, so that the others find it), both at their
// defaults (the classic one limits corners to 32 by a subset of them, the precise one
// covers at 64), then under the hull limits: --cover at 32 and 64 corners, caps of
// 16 and 8 hulls.
struct Setting {
  const char* name;
  tolvex::Method method;
  uint32_t maxVertices;  // precise: 0 sets no corner limit
  bool cover;            // precise: covers whenever maxVertices is above 0
  uint32_t maxHulls;
  const char* unlimited;  // the setting whose volume this one's is compared with
};

const char* const CLASSIC_UNLIMITED = "classic --max-vertices 4096";
const char* const PRECISE_UNLIMITED = "precise --max-vertices 0";

const Setting SETTINGS[] = {
    {CLASSIC_UNLIMITED, tolvex::Method::CLASSIC, 4096, false, 0, CLASSIC_UNLIMITED},
    {PRECISE_UNLIMITED, tolvex::Method::PRECISE, 0, false, 0, PRECISE_UNLIMITED},
    {"classic", tolvex::Method::CLASSIC, 32, false, 0, CLASSIC_UNLIMITED},
    {"precise", tolvex::Method::PRECISE, 64, true, 0, PRECISE_UNLIMITED},
    {"classic --cover", tolvex::Method::CLASSIC, 32, true, 0, CLASSIC_UNLIMITED},
    {"classic --cover V=64", tolvex::Method::CLASSIC, 64, true, 0, CLASSIC_UNLIMITED},
    {"classic --max-hulls 16", tolvex::Method::CLASSIC, 32, false, 16, CLASSIC_UNLIMITED},
    {"classic --max-hulls 8", tolvex::Method::CLASSIC, 32, false, 8, CLASSIC_UNLIMITED},
    {"precise --max-vertices 32", tolvex::Method::PRECISE, 32, true, 0, PRECISE_UNLIMITED},
    {"precise --max-hulls 16", tolvex::Method::PRECISE, 64, true, 16, PRECISE_UNLIMITED},
    {"precise --max-hulls 8", tolvex::Method::PRECISE, 64, true, 8, PRECISE_UNLIMITED},
};

tolvex::Parameters parametersOf(const Setting& setting, float maxError, uint32_t threads) {
  tolvex::Parameters p = parametersFor(setting.method, maxError, threads);
  p.maxHullVertices = setting.maxVertices;
  p.cover = setting.cover;
  p.maxHulls = setting.maxHulls;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = "../shared/meshes";
  float maxError = 0.02f;
  uint32_t threads = 0;
  bool threadsCheck = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--max-error" && i + 1 < argc) {
      maxError = std::strtof(argv[++i], nullptr);
    } else if (a == "--threads" && i + 1 < argc) {
      threads = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--threads-check") {
      threadsCheck = true;
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::printf("usage: quality [MESH_FOLDER] [--max-error F] [--threads N] [--threads-check] [--only SETTING]\n");
      return 0;
    } else {
      folder = a;
    }
  }
  // --only: that setting, and the unlimited one its volume is compared with.
  auto chosen = [&](const Setting& setting) {
    if (only.empty() || only == setting.name) return true;
    for (const Setting& s : SETTINGS) {
      if (only == s.name && std::string(s.unlimited) == setting.name) return true;
    }
    return false;
  };
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string ext = tolvex::lowerExtension(entry.path().string());
    if (entry.is_regular_file() && (ext == "obj" || ext == "stl" || ext == "ply" || ext == "off")) {
      files.push_back(entry.path());
    }
  }
  if (ec || files.empty()) {
    std::fprintf(stderr, "quality: no meshes in %s\n", folder.c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  cd::QualitySettings settings;
  settings.sampling.spacing = 0.002;
  settings.sampling.fewest = 512;
  settings.sampling.most = 20000;
  settings.coverageSamples = 200000;
  settings.iouGrid = 96;

  std::vector<Row> rows;
  std::printf("| mesh | method | hulls | most corners | wall s | error | IoU | coverage | volume ratio | "
              "volume vs unlimited | threads 1/2/16 |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  for (const fs::path& file : files) {
    tolvex::Mesh mesh;
    std::string error;
    if (!tolvex::readMesh(file.string(), mesh, error)) {
      std::fprintf(stderr, "quality: %s\n", error.c_str());
      continue;
    }
    for (const Setting& setting : SETTINGS) {
      if (!chosen(setting)) continue;
      const tolvex::Method method = setting.method;
      Row row;
      row.mesh = file.stem().string();
      row.method = setting.name;
      const auto started = std::chrono::steady_clock::now();
      const tolvex::Decomposition result = tolvex::decompose(mesh, parametersOf(setting, maxError, threads), {});
      row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      row.hulls = result.hulls.size();
      for (const tolvex::Hull& h : result.hulls) row.corners = std::max(row.corners, h.mesh.vertexCount());
      row.figures = tolvex::measureHulls(mesh, result.hulls, threads, settings);
      // The unlimited settings come before the limited ones, mesh by mesh.
      for (const Row& r : rows) {
        if (r.mesh == row.mesh && r.method == setting.unlimited && r.figures.hullVolume > 0.0) {
          row.volume = row.figures.hullVolume / r.figures.hullVolume;
        }
      }
      if (setting.unlimited == setting.name) row.volume = 1.0;
      if (threadsCheck && method == tolvex::Method::PRECISE) {
        const std::string reference = bytesOf(result.hulls);
        bool same = true;
        for (const uint32_t n : {1u, 2u, 16u}) {
          same = same && bytesOf(tolvex::decompose(mesh, parametersOf(setting, maxError, n), {}).hulls) == reference;
        }
        row.threads = same ? "identical" : "DIFFERENT";
      }
      std::printf("| %s | %s | %zu | %u | %.2f | %.4f | %.3f | %.4f | %.3f | %.3f | %s |\n", row.mesh.c_str(),
                  row.method.c_str(), row.hulls, row.corners, row.seconds, row.figures.error, row.figures.iou,
                  row.figures.coverage, row.figures.volumeRatio, row.volume, row.threads.c_str());
      std::fflush(stdout);
      rows.push_back(row);
    }
  }
  for (const Setting& setting : SETTINGS) {
    if (!chosen(setting)) continue;
    const char* method = setting.name;
    std::vector<double> hulls, corners, seconds, errors, ious, coverages, ratios, volumes;
    for (const Row& r : rows) {
      if (r.method != method) continue;
      hulls.push_back(double(r.hulls));
      corners.push_back(double(r.corners));
      volumes.push_back(r.volume);
      seconds.push_back(r.seconds);
      errors.push_back(r.figures.error);
      ious.push_back(r.figures.iou);
      coverages.push_back(r.figures.coverage);
      ratios.push_back(r.figures.volumeRatio);
    }
    std::printf("| **median** | %s | %.0f | %.0f | %.2f | %.4f | %.3f | %.4f | %.3f | %.3f | |\n", method,
                median(hulls), median(corners), median(seconds), median(errors), median(ious), median(coverages),
                median(ratios), median(volumes));
  }
  return 0;
}
