// splitTriangleByPlane on arbitrary planes, corners, strides and epsilons: the counts
// always match the result, the polygons never overflow their four slots, and every
// corner of the triangle lands, unchanged, on the side it was classified to.

#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "planetri.h"

namespace {

bool samePoint(const float* a, const float* b) { return std::memcmp(a, b, 3 * sizeof(float)) == 0; }

// Whether polygon (count points, strideFloats apart) holds p bit for bit.
bool holds(const float* polygon, uint32_t count, uint32_t strideFloats, const float* p) {
  for (uint32_t k = 0; k < count; ++k) {
    if (samePoint(polygon + k * strideFloats, p)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cdfuzz::installAbortingAssertHandler();
  cdfuzz::ByteReader in(data, size);

  const uint32_t strideFloats = 3 + in.u8() % 3;
  const bool rawEpsilon = in.u8() >= 240;
  const float epsilon = rawEpsilon ? in.floatBits() : 0.00001f;
  cdfuzz::CoordinateSource coordinates(in);

  cd::Plane plane;
  // Braces: their initialisers are read in order, unlike the arguments of a call.
  plane.normal = cd::Vec3{coordinates.next(), coordinates.next(), coordinates.next()};
  plane.offset = coordinates.next();
  if (in.u8() & 1) {
    const float l = cd::length(plane.normal);
    if (l > 0.0f && std::isfinite(l)) plane.normal = plane.normal * (1.0f / l);
  }

  // Guard slots after the fourth point catch a fifth write.
  const float GUARD = -7777.0f;
  std::vector<float> corners(3 * strideFloats, GUARD);
  std::vector<float> front(5 * strideFloats, GUARD);
  std::vector<float> back(5 * strideFloats, GUARD);
  for (uint32_t k = 0; k < 3; ++k) {
    for (uint32_t c = 0; c < 3; ++c) corners[k * strideFloats + c] = coordinates.next();
  }

  uint32_t frontCount = 99;
  uint32_t backCount = 99;
  const int result = cd::splitTriangleByPlane(plane, corners.data(), 4 * strideFloats, epsilon, front.data(),
                                              frontCount, back.data(), backCount);

  for (uint32_t k = 4 * strideFloats; k < 5 * strideFloats; ++k) FUZZ_CHECK(front[k] == GUARD && back[k] == GUARD);
  for (uint32_t k = 0; k < 3; ++k) {
    for (uint32_t c = 3; c < strideFloats; ++c) {
      FUZZ_CHECK(front[k * strideFloats + c] == GUARD && back[k * strideFloats + c] == GUARD);
    }
  }

  // The side of each corner as the split must see it.
  int side[3];
  for (uint32_t k = 0; k < 3; ++k) {
    const cd::Vec3 p(&corners[k * strideFloats]);
    const float distance = cd::dot(plane.normal, p) + plane.offset;
    side[k] = distance + epsilon > 0.0f ? 0 : 1;
  }

  if (side[0] == side[1] && side[1] == side[2]) {
    FUZZ_CHECK(result == side[0]);
    FUZZ_CHECK(frontCount == (result == 0 ? 3u : 0u));
    FUZZ_CHECK(backCount == (result == 1 ? 3u : 0u));
    const float* whole = result == 0 ? front.data() : back.data();
    for (uint32_t k = 0; k < 3; ++k) FUZZ_CHECK(samePoint(whole + k * strideFloats, &corners[k * strideFloats]));
    return 0;
  }

  FUZZ_CHECK(result == 2);
  FUZZ_CHECK(frontCount >= 3 && frontCount <= 4 && backCount >= 3 && backCount <= 4);
  FUZZ_CHECK(frontCount + backCount == 7);
  for (uint32_t k = 0; k < 3; ++k) {
    const float* p = &corners[k * strideFloats];
    if (side[k] == 0) {
      FUZZ_CHECK(holds(front.data(), frontCount, strideFloats, p));
    } else {
      FUZZ_CHECK(holds(back.data(), backCount, strideFloats, p));
    }
  }
  return 0;
}
