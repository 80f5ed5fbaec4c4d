// What the limits on hulls cost: every mesh of a folder decomposed as tolvex does
// (scaled to a diagonal of 100), unlimited, under the corner limit with and without
// --cover, and under hull caps. Prints one Markdown table row per mesh and setting.
//
//   build/release/bench/limits_quality [FOLDER]      (default: ../shared/meshes)
//
// coverage: share of the mesh surface (deterministic area-weighted samples) inside some
// hull, a point within 1e-5 of the diagonal of a hull counting as inside;
// volume: total hull volume over that of the unlimited, uncapped hulls;
// cover: total hull volume over that of the same hulls limited without covering.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "convexdecomposition.h"
#include "decompose.h"
#include "mesh_input.h"

namespace {

// One set of limits, applied to every mesh in turn. A maxHulls of 0 means no cap, and main
// recognises the baseline of the volume column by its maxVertices of 4096, so no other row may use
// that value.
struct Setting {
  const char* name;
  uint32_t maxVertices;
  bool cover;
  uint32_t maxHulls;
};

// Order matters, because main fills its reference volumes as it goes: the unlimited row comes
// before all others, and V=32 and V=64 come before their --cover rows. A --cover row placed above
// its plain one would divide by the zero that limitedVolume starts with.
const Setting SETTINGS[] = {
    {"unlimited", 4096, false, 0},      {"V=32", 32, false, 0},         {"V=32 --cover", 32, true, 0},
    {"V=64", 64, false, 0},             {"V=64 --cover", 64, true, 0},  {"cap 16", 32, false, 16},
    {"cap 8", 32, false, 8},            {"cap 16 --cover", 32, true, 16}, {"cap 8 --cover", 32, true, 8},
};

// The faces lie end to end in one flat array, which coverage walks in steps of 4.
struct Planes {
  std::vector<double> n;  // per face: nx, ny, nz, d with n unit
};

// Takes each normal from the cross product of two triangle edges, so it points outwards only if
// the corners run counterclockwise seen from outside. The inside test in coverage relies on that
// winding.
Planes planesOf(const tolvex::Hull& hull) {
  Planes p;
  const std::vector<double>& v = hull.mesh.vertices;
  for (size_t t = 0; t + 2 < hull.mesh.indices.size(); t += 3) {
    const double* a = &v[3 * size_t(hull.mesh.indices[t])];
    const double* b = &v[3 * size_t(hull.mesh.indices[t + 1])];
    const double* c = &v[3 * size_t(hull.mesh.indices[t + 2])];
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A triangle without area has no direction to normalise; written this way, the test drops a
    // NaN length too.
    if (!(l > 0)) continue;
    for (double& x : n) x /= l;
    // With d = -(n . a), the sum n . x + d is zero on the face and elsewhere the signed distance
    // to it, which lets coverage compare it with a length.
    p.n.insert(p.n.end(), {n[0], n[1], n[2], -(n[0] * a[0] + n[1] * a[1] + n[2] * a[2])});
  }
  return p;
}

// Deterministic area-weighted samples of the surface.
std::vector<double> surfaceSamples(const tolvex::Mesh& mesh, size_t count) {
  // Holds running totals, not single areas: triangles of area 2, 0 and 3 give 2, 2 and 5.
  std::vector<double> area(mesh.triangleCount());
  double total = 0;
  auto corner = [&](uint32_t t, int k, int axis) { return double(mesh.vertices[3 * size_t(mesh.indices[3 * t + k]) + axis]); };
  for (uint32_t t = 0; t < mesh.triangleCount(); ++t) {
    double u[3], w[3];
    for (int a = 0; a < 3; ++a) u[a] = corner(t, 1, a) - corner(t, 0, a), w[a] = corner(t, 2, a) - corner(t, 0, a);
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    total += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
    area[t] = total;
  }
  // The fixed seed gives the same points on every run, so coverage figures can be compared between
  // runs.
  uint64_t state = 12345;
  auto next = [&]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, for a value
    // from 0 up to but not including 1.
    return double(state >> 11) * (1.0 / 9007199254740992.0);
  };
  std::vector<double> samples;
  for (size_t i = 0; i < count; ++i) {
    // Sample i falls at random within the i-th of count equal slices of the total area, which
    // spreads the points more evenly than free picks would.
    const double pick = (i + next()) / double(count) * total;
    // Finds the first running total not below pick. With totals 2, 2 and 5, a pick of 2.5 gives
    // triangle 2 and a pick of 2 gives triangle 0, so the empty triangle 1 is passed over.
    const uint32_t t = uint32_t(std::lower_bound(area.begin(), area.end(), pick) - area.begin());
    double r1 = next(), r2 = next();
    // Folds the far half of the parallelogram back onto the triangle, keeping the points uniform:
    // 0.9 and 0.6 become 0.1 and 0.4.
    if (r1 + r2 > 1) r1 = 1 - r1, r2 = 1 - r2;
    for (int a = 0; a < 3; ++a) {
      samples.push_back(corner(t, 0, a) + r1 * (corner(t, 1, a) - corner(t, 0, a)) +
                        r2 * (corner(t, 2, a) - corner(t, 0, a)));
    }
  }
  return samples;
}

double diagonalOf(const tolvex::Mesh& mesh) {
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    lo[i % 3] = std::min(lo[i % 3], double(mesh.vertices[i]));
    hi[i % 3] = std::max(hi[i % 3], double(mesh.vertices[i]));
  }
  return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) + (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

// Tests the points directly against the hull planes, so hulls, samples and tolerance must share
// the mesh's own units.
double coverage(const std::vector<tolvex::Hull>& hulls, const std::vector<double>& samples, double tolerance) {
  std::vector<Planes> planes;
  for (const tolvex::Hull& h : hulls) planes.push_back(planesOf(h));
  size_t inside = 0;
  for (size_t i = 0; i < samples.size(); i += 3) {
    for (const Planes& p : planes) {
      bool in = true;
      // A point is in a convex hull when it lies behind every face; the first face it fails ends
      // the test for that hull.
      for (size_t f = 0; f < p.n.size() && in; f += 4) {
        in = p.n[f] * samples[i] + p.n[f + 1] * samples[i + 1] + p.n[f + 2] * samples[i + 2] + p.n[f + 3] <= tolerance;
      }
      if (in) {
        ++inside;
        break;
      }
    }
  }
  return double(inside) / double(samples.size() / 3);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : "../shared/meshes";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".obj") files.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting keeps the table rows in the same order each
  // time.
  std::sort(files.begin(), files.end());
  std::printf("| mesh | setting | hulls | most corners | seconds | coverage | volume | cover |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
  for (const auto& file : files) {
    tolvex::Mesh mesh;
    std::string error;
    if (!tolvex::readMesh(file.string(), mesh, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // Drawn once per mesh, so that all settings are judged on the same points.
    const std::vector<double> samples = surfaceSamples(mesh, 50000);
    const double tolerance = 1e-5 * diagonalOf(mesh);
    double unlimitedVolume = 0;
    double limitedVolume[2] = {0, 0};  // V=32 and V=64 without cover
    for (const Setting& s : SETTINGS) {
      tolvex::Parameters p;
      // Reads the library's own defaults, so the rows follow them if they change; only the limits
      // under test vary between settings.
      const cd::DecompositionRequest defaults;
      p.maxDepth = defaults.maxDepth;
      p.concavityPercent = defaults.concavityPercent;
      p.mergePercent = defaults.mergePercent;
      p.maxHullVertices = s.maxVertices;
      p.scale = 100.0;
      p.cover = s.cover;
      p.maxHulls = s.maxHulls;
      const auto start = std::chrono::steady_clock::now();
      const tolvex::Decomposition d = tolvex::decompose(mesh, p, {});
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      double volume = 0;
      size_t corners = 0;
      for (const tolvex::Hull& h : d.hulls) volume += h.volume, corners = std::max(corners, size_t(h.mesh.vertexCount()));
      if (s.maxVertices == 4096) unlimitedVolume = volume;
      // Slot 0 keeps the V=32 volume and slot 1 the V=64 one. Capped rows are left out, as they
      // would overwrite slot 0.
      if (!s.cover && s.maxHulls == 0 && s.maxVertices != 4096) limitedVolume[s.maxVertices == 64] = volume;
      char cover[32] = "-";
      if (s.cover && s.maxHulls == 0) std::snprintf(cover, sizeof cover, "%.4f", volume / limitedVolume[s.maxVertices == 64]);
      std::printf("| %s | %s | %zu | %zu | %.2f | %.5f | %.4f | %s |\n", file.stem().string().c_str(), s.name,
                  d.hulls.size(), corners, seconds, coverage(d.hulls, samples, tolerance), volume / unlimitedVolume, cover);
      std::fflush(stdout);
    }
  }
  return 0;
}
