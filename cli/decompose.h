#pragma once
// Runs the library on the input mesh, with the command's scale rule.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mesh.h"

namespace tolvex {

// Bounds on the work of one run, checked before any of it. On a 16-core machine
// 2000000 triangles take about two minutes at the defaults, and depth 16 with a
// concavity of 0 takes under a minute on 500000; memory grows with the mesh (600 MB at
// the limit), and the time grows faster than the mesh.
constexpr uint32_t MAX_DEPTH = 16;
constexpr uint32_t MAX_INPUT_VERTICES = 1000000;
constexpr uint32_t MAX_INPUT_TRIANGLES = 2000000;
constexpr uint32_t MIN_HULL_VERTICES = 4;  // a tetrahedron
constexpr uint32_t MAX_HULL_VERTICES = 4096;
constexpr double MAX_SCALE = 1e6;
constexpr uint32_t MAX_THREADS = 256;  // as many as the library starts
constexpr uint32_t MAX_HULL_CAP = 1000000;  // --max-hulls; any cap above the hull count changes nothing

// Empty when the mesh is within the input limits; else why not, to follow "<input>: ".
std::string meshSizeError(uint64_t vertexCount, uint64_t triangleCount);

// Which decomposition runs: the library's classic split by box fits (decomposeMesh) or
// the precise method with its error bound (decomposePrecise).
enum class Method { CLASSIC, PRECISE };

struct Parameters {
  Method method = Method::CLASSIC;
  float maxError = 0.02f;  // precise: bound on every hull's error, a fraction of the diagonal
  uint32_t maxDepth = 0;
  float concavityPercent = 0.0f;
  float mergePercent = 0.0f;
  uint32_t maxHullVertices = 0;
  float skinWidth = 0.0f;  // in the input's units
  double scale = 0.0;      // bounding-box diagonal the library works at; 0 leaves the mesh as it is
  uint32_t threads = 0;    // 0: one per core
  bool cover = false;      // limit corners by covering: every point of a hull's piece stays inside
  uint32_t maxHulls = 0;   // at most this many hulls; 0: no cap
};

struct Decomposition {
  std::vector<Hull> hulls;  // in delivery order, in the input's units; empty when cancelled
  uint32_t hullCount = 0;   // what the library counted, delivered or not
  bool cancelled = false;   // progress answered false
  uint32_t hullsBeforeCap = 0;          // left after merging, before --max-hulls
  std::vector<double> limitedVolumes;   // with cover, per hull: the uncovered limited hull's volume (input units)
  uint32_t beyondBound = 0;             // precise: hulls left beyond --max-error where cutting stopped
};

// Receives the library's progress reports; answers false to cancel the run.
using ProgressFunction = std::function<bool(const char* stage, float fraction)>;

// The library's concavity depth and weld grid are absolute lengths, so the mesh is
// moved to its bounding-box centre and scaled to the diagonal parameters.scale before
// it is decomposed, and the hulls are mapped back, in double: the hulls come back as
// doubles in the input's units (with --scale 0, the library's floats as they are). A
// mesh that floats hold to FLOAT_SHIFT_LIMIT of its diagonal is rounded to floats
// before it is placed, which keeps its hulls what they always were; any other is
// placed from its doubles, each coordinate rounded to a float once, for the library.
// progress may be empty.
Decomposition decompose(const Mesh& mesh, const Parameters& parameters, const ProgressFunction& progress);

}  // namespace tolvex
