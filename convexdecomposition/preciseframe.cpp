/*
 * Picks the scale and offset in which a mesh is decomposed, takes its vertices there, and brings
 * the finished hulls back. workFrameFor decides from the box, toWorkFrame applies the frame, and
 * MappedListener::deliverHull undoes it with the same frame, collecting hulls in kept_. deliverAll
 * belongs after the last deliverHull, since it checks the whole collection before passing any of
 * it on.
 */
#include "preciseframe.h"

#include <algorithm>
#include <cmath>

#include "volume.h"

namespace cd {

WorkFrame workFrameFor(const float* vertices, const uint32_t* indices, uint32_t triangleCount) {
  WorkFrame frame;
  double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (size_t i = 0; i < 3 * size_t(triangleCount); ++i) {
    const float* p = vertices + 3 * size_t(indices[i]);
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], double(p[a]));
      high[a] = std::max(high[a], double(p[a]));
    }
  }
  double sum = 0.0;
  double farthest = 0.0;
  for (int a = 0; a < 3; ++a) {
    sum += (high[a] - low[a]) * (high[a] - low[a]);
    farthest = std::max({farthest, std::fabs(low[a]), std::fabs(high[a])});
  }
  const double diagonal = std::sqrt(sum);
  // With no triangles the box stays inverted and the diagonal is infinite; with all corners equal
  // it is 0. Both keep the default frame.
  if (!(diagonal > 0.0) || !std::isfinite(diagonal)) return frame;
  const bool far = farthest > FAR_FROM_ORIGIN * diagonal;
  if (!far && diagonal >= MIN_WORK_DIAGONAL && diagonal <= MAX_WORK_DIAGONAL) return frame;
  frame.moved = true;
  if (far) {
    for (int a = 0; a < 3; ++a) frame.centre[a] = 0.5 * (low[a] + high[a]);
  }
  // The diagonal brought into [64, 128), where the commands put their meshes.
  int exponent = 0;
  std::frexp(diagonal, &exponent);
  // frexp gives a mantissa in [0.5, 1), so a diagonal of 0.005 is 0.64 * 2^-7, the scale is 2^14
  // and the work diagonal 81.92.
  frame.scale = std::ldexp(1.0, 7 - exponent);
  return frame;
}

std::vector<float> toWorkFrame(const WorkFrame& frame, const float* vertices, uint32_t vertexCount) {
  std::vector<float> out(3 * size_t(vertexCount));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>((double(vertices[i]) - frame.centre[i % 3]) * frame.scale);
  }
  return out;
}

void MappedListener::deliverHull(const DecomposedHull& hull) {
  Kept k;
  k.vertices.resize(3 * size_t(hull.vertexCount));
  for (size_t i = 0; i < k.vertices.size(); ++i) {
    // Scaling and centre are undone in double, so the corner is rounded to float only once.
    k.vertices[i] = static_cast<float>(double(hull.vertices[i]) / frame_.scale + frame_.centre[i % 3]);
  }
  k.indices.assign(hull.indices, hull.indices + 3 * size_t(hull.triangleCount));
  kept_.push_back(std::move(k));
}

namespace {

// Finite corners around a positive volume, in double relative to the first corner.
bool encloses(const std::vector<float>& v, const std::vector<uint32_t>& t) {
  for (const float c : v) {
    if (!std::isfinite(c)) return false;
  }
  if (v.empty()) return false;
  double six = 0.0;
  for (size_t i = 0; i < t.size(); i += 3) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) p[k][a] = double(v[3 * size_t(t[i + k]) + a]) - double(v[a]);
    }
    // Summed, these are six times the signed volume, so triangles wound inward give a negative
    // total and fail too.
    six += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
           p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
  }
  return six > 0.0 && std::isfinite(six);
}

}  // namespace

bool MappedListener::deliverAll() {
  for (const Kept& k : kept_) {
    if (!encloses(k.vertices, k.indices)) return false;
  }
  for (Kept& k : kept_) {
    DecomposedHull hull;
    hull.vertexCount = static_cast<uint32_t>(k.vertices.size() / 3);
    hull.vertices = k.vertices.data();
    hull.triangleCount = static_cast<uint32_t>(k.indices.size() / 3);
    hull.indices = k.indices.data();
    // Measured again on the mapped corners: the volume deliverHull was given is in work units, off
    // by the scale cubed.
    hull.volume = meshVolume(k.vertices.data(), hull.triangleCount, k.indices.data());
    to_.deliverHull(hull);
  }
  return true;
}

}  // namespace cd
