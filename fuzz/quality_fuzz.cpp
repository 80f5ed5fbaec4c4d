// measureQuality on arbitrary small meshes and arbitrary "hulls": any triangles at all,
// open, inside out, flat, empty, far apart, at any finite magnitude, as the Python
// package's measure takes them from a user. Every figure must be a number in its
// range (an error of at least 0, a coverage and an IoU between 0 and 1, volumes of at
// least 0), the same bits on one thread and on three, and a box around the whole mesh
// given as one more hull must cover all of its surface.

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "quality.h"
#include "surfacesample.h"

namespace {

constexpr uint32_t MOST_VERTICES = 40;
constexpr uint32_t MOST_TRIANGLES = 64;
constexpr uint32_t MOST_HULLS = 4;
constexpr uint32_t MOST_HULL_VERTICES = 16;
constexpr uint32_t MOST_HULL_TRIANGLES = 28;

struct HullData {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
};

// The box of the points, as a closed mesh wound outwards.
HullData boxAround(const std::vector<float>& points) {
  float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
  float hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
  for (size_t i = 0; i < points.size(); ++i) {
    lo[i % 3] = std::min(lo[i % 3], points[i]);
    hi[i % 3] = std::max(hi[i % 3], points[i]);
  }
  HullData box;
  for (int c = 0; c < 8; ++c) {
    box.vertices.push_back((c & 1) ? hi[0] : lo[0]);
    box.vertices.push_back((c & 2) ? hi[1] : lo[1]);
    box.vertices.push_back((c & 4) ? hi[2] : lo[2]);
  }
  box.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  return box;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameFigures(const cd::QualityFigures& x, const cd::QualityFigures& y) {
  if (x.hulls.size() != y.hulls.size()) return false;
  for (size_t i = 0; i < x.hulls.size(); ++i) {
    const cd::HullFigures& a = x.hulls[i];
    const cd::HullFigures& b = y.hulls[i];
    for (int k = 0; k < 3; ++k) {
      if (!sameBits(a.centroid[k], b.centroid[k]) || !sameBits(a.low[k], b.low[k]) || !sameBits(a.high[k], b.high[k]))
        return false;
    }
    if (!sameBits(a.volume, b.volume) || !sameBits(a.error, b.error)) return false;
  }
  return sameBits(x.error, y.error) && sameBits(x.coverage, y.coverage) && sameBits(x.solidVolume, y.solidVolume) &&
         sameBits(x.hullVolume, y.hullVolume) && sameBits(x.volumeRatio, y.volumeRatio) && sameBits(x.iou, y.iou) &&
         sameBits(x.diagonal, y.diagonal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cdfuzz::installAbortingAssertHandler();
  cdfuzz::ByteReader in(data, size);
  cdfuzz::CoordinateSource coordinates(in);
  const uint8_t options = in.u8();

  // The mesh, every index in range (the library's contract; the callers check it).
  const uint32_t vertexCount = 1 + in.u8() % MOST_VERTICES;
  std::vector<float> vertices(3 * size_t(vertexCount));
  for (float& c : vertices) c = coordinates.next();
  const uint32_t triangleCount = in.u8() % (MOST_TRIANGLES + 1);
  std::vector<uint32_t> indices(3 * size_t(triangleCount));
  for (uint32_t& i : indices) i = in.below(vertexCount);

  // The hulls: corners of their own, or some of the mesh's corners (shared faces and
  // points on the surface); triangles among them in any order.
  std::vector<HullData> hulls(in.u8() % (MOST_HULLS + 1));
  for (HullData& h : hulls) {
    const uint32_t corners = in.u8() % (MOST_HULL_VERTICES + 1);
    const bool ofTheMesh = (in.u8() & 1) != 0;
    for (uint32_t v = 0; v < corners; ++v) {
      if (ofTheMesh) {
        const uint32_t from = in.below(vertexCount);
        h.vertices.insert(h.vertices.end(), &vertices[3 * size_t(from)], &vertices[3 * size_t(from)] + 3);
      } else {
        for (int a = 0; a < 3; ++a) h.vertices.push_back(coordinates.next());
      }
    }
    const uint32_t faces = corners == 0 ? 0 : in.u8() % (MOST_HULL_TRIANGLES + 1);
    for (uint32_t i = 0; i < 3 * faces; ++i) h.indices.push_back(in.below(corners));
  }
  const bool withBox = (options & 1) != 0;
  if (withBox) hulls.push_back(boxAround(vertices));

  // Coordinates are finite floats, as both callers check.
  for (const float c : vertices) {
    if (!std::isfinite(c)) return 0;
  }
  for (const HullData& h : hulls) {
    for (const float c : h.vertices) {
      if (!std::isfinite(c)) return 0;
    }
  }

  std::vector<cd::QualityHull> views;
  for (const HullData& h : hulls) {
    views.push_back({static_cast<uint32_t>(h.vertices.size() / 3), h.vertices.empty() ? nullptr : h.vertices.data(),
                     static_cast<uint32_t>(h.indices.size() / 3), h.indices.empty() ? nullptr : h.indices.data()});
  }
  cd::QualitySettings settings;
  settings.sampling = {0.05, 16, 64};
  settings.coverageSamples = 256;
  settings.iouGrid = (options & 2) ? 6 : 0;
  settings.threads = 1;
  cd::QualityFigures one;
  cd::measureQuality(vertices.data(), vertexCount, indices.empty() ? nullptr : indices.data(), triangleCount,
                     views.data(), static_cast<uint32_t>(views.size()), settings, one);

  FUZZ_CHECK(one.hulls.size() == hulls.size());
  for (const cd::HullFigures& f : one.hulls) {
    FUZZ_CHECK(f.error >= 0.0);  // infinite for a hull without area
    FUZZ_CHECK(f.volume >= 0.0 && std::isfinite(f.volume));
    for (int a = 0; a < 3; ++a) {
      FUZZ_CHECK(std::isfinite(f.centroid[a]) && std::isfinite(f.low[a]) && std::isfinite(f.high[a]));
      FUZZ_CHECK(f.low[a] <= f.high[a]);
    }
  }
  FUZZ_CHECK(one.error >= 0.0);
  FUZZ_CHECK(one.coverage >= 0.0 && one.coverage <= 1.0);
  FUZZ_CHECK(one.solidVolume >= 0.0 && std::isfinite(one.solidVolume));
  FUZZ_CHECK(one.hullVolume >= 0.0 && std::isfinite(one.hullVolume));
  FUZZ_CHECK(one.volumeRatio >= 0.0);
  FUZZ_CHECK(one.diagonal >= 0.0 && std::isfinite(one.diagonal));
  // No IoU without a solid to grid.
  if (settings.iouGrid == 0 || triangleCount == 0) {
    FUZZ_CHECK(one.iou == -1.0);
  } else {
    FUZZ_CHECK(one.iou >= 0.0 && one.iou <= 1.0);
  }
  const double area = cd::surfaceArea(vertices.data(), indices.data(), triangleCount);
  if (withBox && area > 0.0 && std::isfinite(area)) FUZZ_CHECK(one.coverage == 1.0);

  cd::QualityFigures three;
  settings.threads = 3;
  cd::measureQuality(vertices.data(), vertexCount, indices.empty() ? nullptr : indices.data(), triangleCount,
                     views.data(), static_cast<uint32_t>(views.size()), settings, three);
  FUZZ_CHECK(sameFigures(one, three));
  return 0;
}
