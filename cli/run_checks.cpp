/*
 * Guards a run from both ends and reports through strings, where an empty one means the check
 * passed. Beforehand, runRefusal chains the scale, skin width and work checks and stops at the
 * first complaint. Afterwards, hullsError derives an allowed box from the input and the parameters
 * and holds each hull against it and against tests of its edges and volume. Both ends measure the
 * input with the same bounding box code, in double precision.
 */
#include "run_checks.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <utility>

#include "work_estimate.h"

namespace tolvex {
namespace {

// Prints at most six significant digits: 0.01 stays "0.01", 100000 stays "100000" and 1000000
// becomes "1e+06".
std::string shortest(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Starts inside out, so the first value on an axis sets both of its bounds.
struct Box {
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};

  double diagonal() const {
    double sum = 0.0;
    for (int a = 0; a < 3; ++a) sum += (hi[a] - lo[a]) * (hi[a] - lo[a]);
    return std::sqrt(sum);
  }
  double largestMagnitude() const {
    double m = 0.0;
    for (int a = 0; a < 3; ++a) m = std::max({m, std::fabs(lo[a]), std::fabs(hi[a])});
    return m;
  }
};

// Takes a flat x, y, z, x, y, z array, so i % 3 is the axis. A NaN leaves the bounds as they were,
// since std::min and std::max keep their first argument when the comparison is false.
template <typename Values>
Box boxOf(const Values& vertices) {
  Box box;
  for (size_t i = 0; i < vertices.size(); ++i) {
    const double v = double(vertices[i]);
    box.lo[i % 3] = std::min(box.lo[i % 3], v);
    box.hi[i % 3] = std::max(box.hi[i % 3], v);
  }
  return box;
}

// What is wrong with one mapped-back hull, or "".
std::string hullFault(const Hull& hull, const Box& allowed) {
  const auto& v = hull.mesh.vertices;
  const std::vector<uint32_t>& t = hull.mesh.indices;
  const size_t count = v.size() / 3;
  for (size_t i = 0; i < v.size(); ++i) {
    // Must come before the box test: a NaN compares false with both bounds and would pass it.
    if (!std::isfinite(v[i])) return "a coordinate is not finite";
    if (double(v[i]) < allowed.lo[i % 3] || double(v[i]) > allowed.hi[i % 3]) {
      return "it reaches far outside the input's box";
    }
  }
  // The smallest closed solid is a tetrahedron: 4 corners and 4 triangles, thus 12 indices.
  if (count < 4 || t.size() < 12) return "it encloses no solid";
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  edges.reserve(t.size());
  for (size_t i = 0; i < t.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = t[i + k];
      const uint32_t b = t[i + (k + 1) % 3];
      // Also protects the volume loop below, which uses these indices to read vertices without
      // checking again.
      if (a >= count || b >= count || a == b) return "a triangle is broken";
      edges.emplace_back(a, b);
    }
  }
  std::sort(edges.begin(), edges.end());
  for (size_t i = 0; i < edges.size(); ++i) {
    // The same directed edge twice means that two triangles run along it the same way, so their
    // windings disagree or more than two meet there.
    if (i > 0 && edges[i] == edges[i - 1]) return "it is not closed";
    // In a closed, evenly wound surface each edge is walked once in each direction: (2, 5) needs
    // (5, 2).
    const std::pair<uint32_t, uint32_t> twin(edges[i].second, edges[i].first);
    if (!std::binary_search(edges.begin(), edges.end(), twin)) return "it is not closed";
  }
  // Six times the volume, relative to the first corner so that far-off hulls keep
  // their precision.
  double volume6 = 0.0;
  for (size_t i = 0; i < t.size(); i += 3) {
    double p[3][3];
    for (int c = 0; c < 3; ++c) {
      for (int a = 0; a < 3; ++a) p[c][a] = double(v[3 * size_t(t[i + c]) + a]) - double(v[a]);
    }
    // Adds the triple product of the triangle's corners, positive when it is wound outwards. A
    // tetrahedron with unit legs along the axes sums to 1, six times its volume of 1/6.
    volume6 += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
               p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
  }
  // Written as a negated comparison so that NaN is refused too.
  if (!(volume6 > 0.0) || !std::isfinite(volume6)) return "it encloses no volume";
  return "";
}

}  // namespace

std::string scaleError(double scale) {
  if (scale == 0.0 || (scale >= MIN_SCALE && scale <= MAX_SCALE)) return "";
  return "--scale takes 0 or a diagonal from " + shortest(MIN_SCALE) + " to " + shortest(MAX_SCALE) + ", not " +
         shortest(scale);
}

std::string skinWidthError(const std::string& inputName, const Mesh& mesh, const Parameters& parameters) {
  const Box box = boxOf(mesh.vertices);
  const double width = double(parameters.skinWidth);
  if (width > 0.0) {
    const std::string named = "--skin-width " + shortest(width);
    // The cropped hulls reach the box grown by the width; it must stay a float.
    if (box.largestMagnitude() + 1.01 * width > double(FLT_MAX)) {
      return named + " would push the hulls of " + inputName + " past the largest float (" +
             shortest(double(FLT_MAX)) + ")";
    }
    const double diagonal = box.diagonal();
    // With a diagonal of 2 the largest width is 200000. A mesh whose points all coincide has a
    // diagonal of 0, so it refuses every positive width.
    if (width > MAX_SKIN_RATIO * diagonal) {
      return named + " is more than " + shortest(MAX_SKIN_RATIO) + " times the size of " + inputName +
             " (box diagonal " + shortest(diagonal) + "); single precision cannot hold both";
    }
  }
  return "";
}

std::string runRefusal(const std::string& inputName, const Mesh& mesh, const Parameters& parameters) {
  std::string refused = scaleError(parameters.scale);
  if (refused.empty()) refused = skinWidthError(inputName, mesh, parameters);
  if (refused.empty()) {
    refused = runWorkError(mesh, parameters);
    // skinWidthError puts the input's name into its own text; the work estimate's message gets it
    // here.
    if (!refused.empty()) refused = inputName + ": " + refused;
  }
  return refused;
}

std::string hullsError(const Mesh& mesh, const Parameters& parameters, const std::vector<Hull>& hulls) {
  const Box input = boxOf(mesh.vertices);
  // The library may wrap a flat piece in a box twice its width, and a piece without
  // extent in a box of 0.01 of its own units; the skin width pushes out beyond that.
  const double diagonal = input.diagonal();
  // Library units per input unit: a diagonal of 2 scaled to 100 gives 50, so the 0.011 below
  // becomes 0.00022 input units.
  const double factor = parameters.scale > 0.0 && diagonal > 0.0 ? parameters.scale / diagonal : 1.0;
  const double grow = double(parameters.skinWidth) + diagonal + 0.011 / factor;
  Box allowed;
  for (int a = 0; a < 3; ++a) {
    // Allows for rounding, which grows with the distance from the origin: a bound at 1000 gets
    // 0.001.
    const double slack = 1e-6 * std::max(std::fabs(input.lo[a]), std::fabs(input.hi[a]));
    allowed.lo[a] = input.lo[a] - grow * 1.001 - slack;
    allowed.hi[a] = input.hi[a] + grow * 1.001 + slack;
  }
  for (const Hull& hull : hulls) {
    const std::string fault = hullFault(hull, allowed);
    if (!fault.empty()) {
      return hull.name + " is not sound in the input's units (" + fault + "); try another --scale" +
             (parameters.skinWidth > 0.0f ? " or --skin-width" : "");
    }
  }
  return "";
}

}  // namespace tolvex
