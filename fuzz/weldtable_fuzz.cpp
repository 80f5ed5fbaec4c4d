// The weld table on arbitrary floats, checked against a plain map of grid cells:
// indices are dense and handed out in first-seen order, positions in one cell weld,
// positions in different cells do not, and a vertex keeps its first position.

#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "fuzz_support.h"
#include "weldtable.h"

namespace {

// Coordinates whose cell number fits 32 bits; beyond them the cells are the table's
// own affair and only the consistency checks apply.
constexpr double SERVED = 2147483648.0 / 10000.0;

bool served(float c) { return std::isnan(c) || std::fabs(static_cast<double>(c)) < SERVED; }

// The cell of a served coordinate: coordinate * 10000 truncated toward zero, NaN in 0.
long long cell(float c) {
  if (std::isnan(c)) return 0;
  return static_cast<long long>(std::trunc(static_cast<double>(c) * 10000.0));
}

bool sameBits(const float* a, const float* b) { return std::memcmp(a, b, 3 * sizeof(float)) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cdfuzz::installAbortingAssertHandler();
  cdfuzz::ByteReader in(data, size);
  cdfuzz::CoordinateSource coordinates(in);

  cd::WeldTable* table = cd::createWeldTable();
  FUZZ_CHECK(cd::weldVertexCount(table) == 0);

  std::map<std::array<long long, 3>, uint32_t> cells;  // served positions only
  std::vector<std::array<float, 3>> firstSeen;
  const uint32_t count = in.u16() % 2048;
  for (uint32_t i = 0; i < count; ++i) {
    std::array<float, 3> p;
    // Now and then a position seen before, or one next to it, to make welds likely.
    const uint8_t how = in.u8();
    if (how < 64 && !firstSeen.empty()) {
      p = firstSeen[in.below(static_cast<uint32_t>(firstSeen.size()))];
      if (how < 32) p[how % 3] = std::nextafter(p[how % 3], (how & 4) ? INFINITY : -INFINITY);
    } else {
      p = {coordinates.next(), coordinates.next(), coordinates.next()};
    }

    const uint32_t before = cd::weldVertexCount(table);
    const uint32_t index = cd::weldPoint(table, p[0], p[1], p[2]);
    const uint32_t after = cd::weldVertexCount(table);
    FUZZ_CHECK(index <= before);
    FUZZ_CHECK(after == (index == before ? before + 1 : before));
    if (index == before) firstSeen.push_back(p);
    FUZZ_CHECK(after == firstSeen.size());
    FUZZ_CHECK(sameBits(cd::weldVertexArray(table) + 3 * static_cast<size_t>(index), firstSeen[index].data()));

    if (served(p[0]) && served(p[1]) && served(p[2])) {
      const std::array<long long, 3> key = {cell(p[0]), cell(p[1]), cell(p[2])};
      const auto known = cells.find(key);
      if (known != cells.end()) {
        FUZZ_CHECK(index == known->second);
      } else {
        FUZZ_CHECK(index == before);
        cells.emplace(key, index);
      }
    }
    // The same position again always welds to the same vertex.
    FUZZ_CHECK(cd::weldPoint(table, p[0], p[1], p[2]) == index);
  }

  // The whole array at the end still holds every first position, in order.
  const float* all = cd::weldVertexArray(table);
  for (size_t v = 0; v < firstSeen.size(); ++v) FUZZ_CHECK(sameBits(all + 3 * v, firstSeen[v].data()));
  cd::releaseWeldTable(table);
  cd::releaseWeldTable(nullptr);
  return 0;
}
