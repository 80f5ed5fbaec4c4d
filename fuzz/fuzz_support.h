#pragma once
// Shared pieces of the fuzz targets: the reader that turns fuzzer bytes into values,
// the checks that abort on a broken property, and the hull soundness check.
//
// Every target defines LLVMFuzzerTestOneInput. Built with -fsanitize=fuzzer it is a
// libFuzzer target; built with replay_main.cpp it replays corpus files as a test.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "cd_assert.h"

namespace cdfuzz {

// A property that must always hold failed: report and abort, so that libFuzzer keeps
// the input and a replay test fails.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? static_cast<void>(0) : ::cdfuzz::fail(#cond, __FILE__, __LINE__))

inline void abortOnAssertion(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: assertion report on valid input: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

// An assertion report means a broken invariant inside the library; every target
// treats it as a crash.
inline void installAbortingAssertHandler() {
  static const bool installed = (cd::setAssertHandler(abortOnAssertion), true);
  (void)installed;
}

// Reads values off the fuzzer's bytes, front to back; once they run out every read
// gives zero, so any input decodes.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t remaining() const { return size_ - at_; }

  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  // Little-endian. The reads are sequenced one by one: the operands of | are not, and
  // every compiler must decode an input the same way.
  uint16_t u16() {
    const uint16_t low = u8();
    const uint16_t high = u8();
    return static_cast<uint16_t>(low | (high << 8));
  }
  uint32_t u32() {
    const uint32_t low = u16();
    const uint32_t high = u16();
    return low | (high << 16);
  }
  int8_t i8() { return static_cast<int8_t>(u8()); }
  int16_t i16() { return static_cast<int16_t>(u16()); }

  // Any float at all: NaN, infinities, subnormals included.
  float floatBits() {
    const uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

  // A value in [0, n), or 0 for n of 0.
  uint32_t below(uint32_t n) { return n == 0 ? 0 : u32() % n; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// How coordinates are drawn from the bytes. The coarse grids make duplicates,
// collinear and coplanar points common, which is where hull code breaks; the scaled
// form reaches tiny and huge magnitudes with a sane shape; raw bits reach everything.
enum class CoordinateForm : uint8_t { COARSE_GRID, FINE_GRID, SCALED, RAW_BITS };

class CoordinateSource {
 public:
  // Takes the form and, for the scaled form, the power of two from the reader.
  explicit CoordinateSource(ByteReader& in, bool allowRawBits = true) : in_(in) {
    const uint8_t mode = in.u8();
    form_ = static_cast<CoordinateForm>(mode % (allowRawBits ? 4 : 3));
    // A 16-bit integer times 2^-95 up to 2^85: magnitudes from about 1e-29 to 1e30.
    scale_ = std::ldexp(1.0f, static_cast<int>(in.u8() % 181) - 80 - 15);
  }

  CoordinateForm form() const { return form_; }

  float next() {
    switch (form_) {
      case CoordinateForm::COARSE_GRID:
        return static_cast<float>(in_.i8()) * 0.25f;
      case CoordinateForm::FINE_GRID:
        return static_cast<float>(in_.i16()) / 256.0f;
      case CoordinateForm::SCALED:
        return static_cast<float>(in_.i16()) * scale_;
      case CoordinateForm::RAW_BITS:
        break;
    }
    return in_.floatBits();
  }

 private:
  ByteReader& in_;
  CoordinateForm form_ = CoordinateForm::COARSE_GRID;
  float scale_ = 1.0f;
};

// A triangle mesh is closed when every directed edge occurs once and its reverse once,
// and no triangle repeats a corner.
inline bool isClosedTriangleMesh(uint32_t vertexCount, const uint32_t* indices, uint32_t triangleCount) {
  if (triangleCount < 4) return false;
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (uint32_t t = 0; t < triangleCount; ++t) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = indices[3 * t + k];
      const uint32_t b = indices[3 * t + (k + 1) % 3];
      if (a >= vertexCount || b >= vertexCount || a == b) return false;
      if (++edges[{a, b}] != 1) return false;
    }
  }
  for (const auto& e : edges) {
    if (edges.count({e.first.second, e.first.first}) != 1) return false;
  }
  return true;
}

inline bool allFinite(const float* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

// Six times the signed volume, in double so that the sign is trustworthy: positive
// when the triangles run counter-clockwise seen from outside.
inline double signedVolume6(const float* vertices, const uint32_t* indices, uint32_t triangleCount) {
  double sum = 0.0;
  for (uint32_t t = 0; t < triangleCount; ++t) {
    const float* a = vertices + 3 * static_cast<size_t>(indices[3 * t]);
    const float* b = vertices + 3 * static_cast<size_t>(indices[3 * t + 1]);
    const float* c = vertices + 3 * static_cast<size_t>(indices[3 * t + 2]);
    const double bx = double(b[0]) - a[0], by = double(b[1]) - a[1], bz = double(b[2]) - a[2];
    const double cx = double(c[0]) - a[0], cy = double(c[1]) - a[1], cz = double(c[2]) - a[2];
    // Relative to the first vertex, so that far-off hulls keep their precision.
    const double ox = double(a[0]) - vertices[0], oy = double(a[1]) - vertices[1], oz = double(a[2]) - vertices[2];
    sum += ox * (by * cz - bz * cy) + oy * (bz * cx - bx * cz) + oz * (bx * cy - by * cx);
  }
  return sum;
}

// Checks that progress reports come stage by stage in the given order, each stage
// starting at 0 and its fraction never going back; stage is -1 before the first.
struct StageOrder {
  const char* const* names;
  int count;
  int stage = -1;
  float lastFraction = 0.0f;

  void check(const char* stageName, float fraction) {
    int s = 0;
    while (s < count && std::strcmp(stageName, names[s]) != 0) ++s;
    FUZZ_CHECK(s < count);
    FUZZ_CHECK(fraction >= 0.0f && fraction <= 1.0f);
    if (s != stage) {
      FUZZ_CHECK(s > stage);
      FUZZ_CHECK(fraction == 0.0f);
      stage = s;
    } else {
      FUZZ_CHECK(fraction >= lastFraction);
    }
    lastFraction = fraction;
  }
};

}  // namespace cdfuzz
