// buildCoveringHull on arbitrary point clouds, corner limits and inflations. A covering
// hull must be a closed triangle mesh of finite corners, within the corner limit, with
// every point on or below the plane of every triangle (in double); a failure must
// leave the result untouched.

#include <cmath>
#include <vector>

#include "coveringhull.h"
#include "fuzz_support.h"
#include "hullmath.h"

namespace {

constexpr uint32_t MOST_POINTS = 96;

uint32_t cornerLimit(cdfuzz::ByteReader& in) {
  const uint8_t form = in.u8();
  if (form < 200) return form % 40;        // 0 to 3 must fail; the small limits that bind
  return in.u16() % 4097;                  // up to the command's largest
}

float inflation(cdfuzz::ByteReader& in) {
  const uint8_t form = in.u8();
  if (form < 160) return 0.0f;
  if (form < 224) return static_cast<float>(form - 160) / 64.0f;
  return in.floatBits();  // negative, NaN and huge ones too
}

// The largest height of a point above the plane of a triangle, in double.
double heightOutside(const cd::CoveringHull& hull, const std::vector<float>& points) {
  double worst = -HUGE_VAL;
  const std::vector<float>& v = hull.vertices;
  for (size_t t = 0; t + 2 < hull.indices.size(); t += 3) {
    const float* a = &v[3 * size_t(hull.indices[t])];
    const float* b = &v[3 * size_t(hull.indices[t + 1])];
    const float* c = &v[3 * size_t(hull.indices[t + 2])];
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    for (size_t i = 0; i + 2 < points.size(); i += 3) {
      const double h = n[0] * (double(points[i]) - a[0]) + n[1] * (double(points[i + 1]) - a[1]) +
                       n[2] * (double(points[i + 2]) - a[2]);
      worst = std::fmax(worst, h);
    }
  }
  return worst;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cdfuzz::installAbortingAssertHandler();
  cdfuzz::ByteReader in(data, size);
  const uint32_t limit = cornerLimit(in);
  const float grow = inflation(in);
  cdfuzz::CoordinateSource coordinates(in);
  const uint32_t count = in.u8() % (MOST_POINTS + 1);
  std::vector<float> points(3 * static_cast<size_t>(count));
  for (float& c : points) c = coordinates.next();
  cd::executionPath = (in.u8() & 1) ? cd::ExecutionPath::REFERENCE : cd::ExecutionPath::FAST;

  cd::CoveringHull hull;
  hull.volume = -1.0;
  const bool built = cd::buildCoveringHull(points.data(), count, limit, grow, hull);
  cd::executionPath = cd::ExecutionPath::FAST;
  if (!built) {
    FUZZ_CHECK(hull.volume == -1.0 && hull.vertices.empty() && hull.indices.empty());
    return 0;
  }
  FUZZ_CHECK(limit >= 4 && count > 0 && grow >= 0.0f);
  const uint32_t corners = static_cast<uint32_t>(hull.vertices.size() / 3);
  FUZZ_CHECK(corners >= 4 && corners <= limit);
  FUZZ_CHECK(cdfuzz::allFinite(hull.vertices.data(), hull.vertices.size()));
  FUZZ_CHECK(cdfuzz::isClosedTriangleMesh(corners, hull.indices.data(), static_cast<uint32_t>(hull.indices.size() / 3)));
  FUZZ_CHECK(heightOutside(hull, points) <= 0.0);
  return 0;
}
