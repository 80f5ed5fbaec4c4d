#include "precision.h"

#include <charconv>
#include <cmath>

namespace tolvex {

void appendShortest(std::string& out, double value) {
  char text[32];
  // Without a precision to_chars gives the shortest round-trip form; general picks
  // fixed or exponent notation, whichever is shorter.
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::general);
  out.append(text, r.ptr);
}

std::string shortestText(double value) {
  std::string out;
  appendShortest(out, value);
  return out;
}

double meshVolume(const Mesh& mesh) {
  if (mesh.vertices.empty()) return 0.0;
  const double* v = mesh.vertices.data();
  double sum = 0.0;
  for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) p[k][a] = v[3 * size_t(mesh.indices[t + k]) + a] - v[a];
    }
    sum += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
           p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
  }
  return sum / 6.0;
}

namespace {

// Accumulates the box of the points and the largest move that rounding them to floats makes.
class ShiftMeter {
 public:
  void add(const std::vector<double>& v) {
    for (size_t i = 0; i + 2 < v.size(); i += 3) {
      double squared = 0.0;
      for (int a = 0; a < 3; ++a) {
        const double d = double(static_cast<float>(v[i + a])) - v[i + a];
        squared += d * d;
        lo_[a] = std::fmin(lo_[a], v[i + a]);
        hi_[a] = std::fmax(hi_[a], v[i + a]);
      }
      largest_ = std::fmax(largest_, std::sqrt(squared));
    }
  }

  double shift() const {
    if (largest_ == 0.0) return 0.0;
    double squared = 0.0;
    for (int a = 0; a < 3; ++a) squared += (hi_[a] - lo_[a]) * (hi_[a] - lo_[a]);
    const double diagonal = std::sqrt(squared);
    // Points without extent around them: any move is all of it.
    return diagonal > 0.0 ? largest_ / diagonal : HUGE_VAL;
  }

 private:
  double lo_[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double hi_[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  double largest_ = 0.0;
};

}  // namespace

double floatRoundingShift(const std::vector<const Hull*>& hulls) {
  ShiftMeter meter;
  for (const Hull* h : hulls) meter.add(h->mesh.vertices);
  return meter.shift();
}

double floatRoundingShift(const Mesh& mesh) {
  ShiftMeter meter;
  meter.add(mesh.vertices);
  return meter.shift();
}

}  // namespace tolvex
