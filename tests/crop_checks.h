#pragma once
// What the crop path's tests and the skin-width hull tests share: a fixture that starts
// every test from a known plane tolerance (the crop path sets it and leaves it set), a
// seeded generator, and how far points reach beyond a set of corners.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "hullmath.h"

namespace croptest {

using cd::Vec3;

// Cropping and the integrity check read the per-thread planeTolerance, and the crop
// path sets it, so every test starts from a known value and puts the old one back.
class PlaneToleranceTest : public testing::Test {
 protected:
  void SetUp() override {
    savedTolerance_ = cd::planeTolerance;
    cd::planeTolerance = 0.001f;
  }
  void TearDown() override { cd::planeTolerance = savedTolerance_; }

 private:
  float savedTolerance_ = 0.0f;
};

class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  float uniform() { return static_cast<float>(next() >> 8) * (2.0f / 16777216.0f) - 1.0f; }  // [-1, 1)
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }

 private:
  uint32_t state_;
};

// 200 directions spread over the sphere.
inline std::vector<Vec3> sphereDirections() {
  std::vector<Vec3> directions;
  for (int i = 0; i < 200; ++i) {
    const double z = 1.0 - (2.0 * i + 1.0) / 200.0;
    const double r = std::sqrt(1.0 - z * z), a = 2.399963229728653 * i;
    directions.emplace_back(static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), static_cast<float>(z));
  }
  return directions;
}

// How far the points reach beyond the convex hull of corners, measured along each
// direction: a point inside the hull never reaches beyond the farthest corner. Unlike a
// distance to a face's plane, this does not depend on how well a thin face fixes its
// normal.
inline float reachBeyond(const std::vector<Vec3>& corners, const std::vector<Vec3>& points,
                         const std::vector<Vec3>& directions) {
  float worst = -1e30f;
  for (const Vec3& u : directions) {
    float hull = -1e30f;
    for (const Vec3& c : corners) hull = std::fmax(hull, cd::dot(u, c));
    for (const Vec3& p : points) worst = std::fmax(worst, cd::dot(u, p) - hull);
  }
  return worst;
}

inline std::vector<Vec3> joined(std::vector<Vec3> a, const std::vector<Vec3>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace croptest
