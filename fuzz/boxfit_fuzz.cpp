// The box measures on arbitrary floats: bounds that hold every point, an overlap test
// that agrees with the interval rule, and an oriented box whose frame is a rotation
// and which holds every point. The point count is small because the oriented box
// search makes up to 20250 passes over the points.

#include <algorithm>
#include <cmath>
#include <vector>

#include "boxfit.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t MOST_POINTS = 12;

// Within the box fit's documented range, with room for the rotations' rounding.
constexpr float FIT_LIMIT = 1.0e6f;

bool closedIntervalsMeet(float loA, float hiA, float loB, float hiB) { return !(hiB < loA) && !(loB > hiA); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cdfuzz::installAbortingAssertHandler();
  cdfuzz::ByteReader in(data, size);
  const uint32_t strideFloats = 3 + in.u8() % 3;
  cdfuzz::CoordinateSource coordinates(in);

  const uint32_t count = 1 + in.u8() % MOST_POINTS;
  std::vector<float> points(static_cast<size_t>(count) * strideFloats, NAN);
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t k = 0; k < 3; ++k) points[i * strideFloats + k] = coordinates.next();
  }
  const float* first = points.data();
  const uint32_t stride = 4 * strideFloats;
  auto point = [&](uint32_t i) { return cd::Vec3(first + static_cast<size_t>(i) * strideFloats); };

  bool finite = true;
  for (uint32_t i = 0; i < count; ++i) finite = finite && cdfuzz::allFinite(first + i * strideFloats, 3);

  cd::Vec3 lo, hi;
  const float diagonal = cd::measureBounds(count, first, stride, lo, hi);
  if (finite) {
    for (uint32_t i = 0; i < count; ++i) {
      const cd::Vec3 p = point(i);
      FUZZ_CHECK(lo.x <= p.x && p.x <= hi.x && lo.y <= p.y && p.y <= hi.y && lo.z <= p.z && p.z <= hi.z);
    }
    FUZZ_CHECK(diagonal >= 0.0f);
  }

  // The overlap test against the same boxes taken apart into intervals.
  // Braces: their initialisers are read in order, unlike the arguments of a call.
  const cd::Vec3 otherLo{coordinates.next(), coordinates.next(), coordinates.next()};
  const cd::Vec3 otherHi{coordinates.next(), coordinates.next(), coordinates.next()};
  const bool meet = closedIntervalsMeet(lo.x, hi.x, otherLo.x, otherHi.x) &&
                    closedIntervalsMeet(lo.y, hi.y, otherLo.y, otherHi.y) &&
                    closedIntervalsMeet(lo.z, hi.z, otherLo.z, otherHi.z);
  FUZZ_CHECK(cd::boundsOverlap(lo, hi, otherLo, otherHi) == meet);
  if (finite) FUZZ_CHECK(cd::boundsOverlap(lo, hi, lo, hi));

  // Last, so that inputs from before this option decode as they did.
  cd::executionPath = (in.u8() & 1) ? cd::ExecutionPath::REFERENCE : cd::ExecutionPath::FAST;
  float sides[3] = {NAN, NAN, NAN};
  cd::BoxFrame frame;
  cd::fitOrientedBox(count, first, stride, sides, frame);

  bool inRange = finite;
  for (uint32_t i = 0; inRange && i < count; ++i) {
    const cd::Vec3 p = point(i);
    inRange = std::fabs(p.x) < FIT_LIMIT && std::fabs(p.y) < FIT_LIMIT && std::fabs(p.z) < FIT_LIMIT;
  }
  if (!inRange) return 0;

  // The frame is a rotation: unit rows at right angles, right-handed.
  const cd::Vec3 r0 = frame.row(0), r1 = frame.row(1), r2 = frame.row(2), centre = frame.row(3);
  FUZZ_CHECK(std::fabs(cd::dot(r0, r0) - 1.0f) < 1e-4f && std::fabs(cd::dot(r1, r1) - 1.0f) < 1e-4f &&
             std::fabs(cd::dot(r2, r2) - 1.0f) < 1e-4f);
  FUZZ_CHECK(std::fabs(cd::dot(r0, r1)) < 1e-4f && std::fabs(cd::dot(r0, r2)) < 1e-4f &&
             std::fabs(cd::dot(r1, r2)) < 1e-4f);
  FUZZ_CHECK(cd::dot(cd::cross(r0, r1), r2) > 0.99f);
  FUZZ_CHECK(frame.m[3] == 0.0f && frame.m[7] == 0.0f && frame.m[11] == 0.0f && frame.m[15] == 1.0f);

  // Every point inside the box, up to the rounding of the local coordinates.
  const float reach = std::max({std::fabs(lo.x), std::fabs(lo.y), std::fabs(lo.z), std::fabs(hi.x),
                                std::fabs(hi.y), std::fabs(hi.z), diagonal});
  const float slack = reach * 1e-5f + 1e-30f;
  // No box is wider than the points' diameter, which the bounds' diagonal exceeds. Taken
  // in double: squares of tiny coordinates vanish in float.
  const double dx = double(hi.x) - lo.x, dy = double(hi.y) - lo.y, dz = double(hi.z) - lo.z;
  const double span = std::sqrt(dx * dx + dy * dy + dz * dz);
  for (int k = 0; k < 3; ++k) FUZZ_CHECK(sides[k] >= 0.0f && sides[k] <= span * 1.0001 + slack);
  for (uint32_t i = 0; i < count; ++i) {
    const cd::Vec3 d = point(i) - centre;
    FUZZ_CHECK(std::fabs(cd::dot(d, r0)) <= sides[0] * 0.5f + slack);
    FUZZ_CHECK(std::fabs(cd::dot(d, r1)) <= sides[1] * 0.5f + slack);
    FUZZ_CHECK(std::fabs(cd::dot(d, r2)) <= sides[2] * 0.5f + slack);
  }
  return 0;
}
