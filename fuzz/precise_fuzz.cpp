// decomposePrecise on arbitrary small meshes: degenerate, non-manifold, soups, tiny and
// huge coordinates, NaN; with and without the corner limit and the cap. A mesh it
// refuses gives 0 hulls and no listener call at all.
// Otherwise every delivered hull must be a closed, outward-facing, convex mesh of
// finite points with a positive volume; the hulls together must hold every corner and
// every triangle centre of the mesh (each hull holds its piece); progress must come in
// its stages, in order; and a second run on three threads must deliver the same hulls
// bit for bit. A run cancelled from its progress report must call the listener no more
// and return 0.
//
// Under the sanitizers every hull the method weighs costs hundreds of error samples and
// a pass over the solid grid, so the input's bound has a floor, and about half the
// inputs make the second run (whose worker threads also make libFuzzer run the input
// once more to look for leaks: the sanitizer keeps some memory per thread started).

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "precise.h"

namespace {

// Small enough that one input, run twice, takes a few seconds at most under the
// sanitizers on a loaded machine: every cut and merge builds and measures hulls.
constexpr uint32_t MOST_VERTICES = 32;
constexpr uint32_t MOST_TRIANGLES = 40;
// The work doubles with each level of depth where the pieces cannot meet the bound,
// and more so under a low corner limit, whose covering hulls err beyond it.
constexpr uint32_t DEEPEST = 3;
constexpr uint32_t DEEPEST_FEW_CORNERS = 2;
constexpr uint32_t FEW_CORNERS = 12;
// The finest bound: finer ones cut a few dozen triangles into pieces down to the depth
// limit, which says nothing more than the bound here but takes the time of many inputs.
constexpr float FINEST_ERROR = 0.03f;

struct Delivered {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  float volume = 0.0f;

  bool operator==(const Delivered& o) const {
    return vertices.size() == o.vertices.size() && indices == o.indices &&
           std::memcmp(vertices.data(), o.vertices.data(), vertices.size() * sizeof(float)) == 0 &&
           std::memcmp(&volume, &o.volume, sizeof volume) == 0;
  }
};

// How far p lies beyond the planes of the hull's faces, in double; negative inside.
double beyond(const Delivered& h, const double p[3]) {
  double worst = -HUGE_VAL;
  for (size_t t = 0; t < h.indices.size(); t += 3) {
    double c[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) c[k][a] = h.vertices[3 * size_t(h.indices[t + k]) + a];
    }
    const double u[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
    const double w[3] = {c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(length > 0.0)) continue;
    worst = std::max(worst, (n[0] * (p[0] - c[0][0]) + n[1] * (p[1] - c[0][1]) + n[2] * (p[2] - c[0][2])) / length);
  }
  return worst;
}

const char* const STAGES[4] = {"splitting", "merging", "capping", "building hulls"};

class CheckingListener : public cd::DecompositionListener {
 public:
  std::vector<Delivered> hulls;
  cdfuzz::StageOrder order{STAGES, 4};
  uint32_t mostCorners = 0;  // 0: any number
  uint32_t reports = 0;
  uint32_t cancelAt = 0;  // 0: never; k: answer false to report k
  bool cancelled = false;

  void deliverHull(const cd::DecomposedHull& hull) override {
    FUZZ_CHECK(!cancelled);
    FUZZ_CHECK(order.stage == 3);
    if (mostCorners != 0) FUZZ_CHECK(hull.vertexCount <= mostCorners);
    FUZZ_CHECK(hull.vertices != nullptr && hull.indices != nullptr);
    FUZZ_CHECK(cdfuzz::allFinite(hull.vertices, 3 * static_cast<size_t>(hull.vertexCount)));
    FUZZ_CHECK(cdfuzz::isClosedTriangleMesh(hull.vertexCount, hull.indices, hull.triangleCount));
    FUZZ_CHECK(hull.volume >= 0.0f && std::isfinite(hull.volume));
    FUZZ_CHECK(cdfuzz::signedVolume6(hull.vertices, hull.indices, hull.triangleCount) > 0.0);
    Delivered d;
    d.vertices.assign(hull.vertices, hull.vertices + 3 * size_t(hull.vertexCount));
    d.indices.assign(hull.indices, hull.indices + 3 * size_t(hull.triangleCount));
    d.volume = hull.volume;
    hulls.push_back(std::move(d));
  }

  bool reportProgress(const char* stageName, float fraction) override {
    FUZZ_CHECK(!cancelled);
    order.check(stageName, fraction);
    cancelled = ++reports == cancelAt;
    return !cancelled;
  }
};

float maxErrorFrom(cdfuzz::ByteReader& in) {
  const uint8_t form = in.u8();
  if (form < 240) return 0.01f * static_cast<float>(3 + form % 30);  // 0.03 to 0.32
  // Any bits: the refused bounds (0, negative, NaN, infinite) as they are, and the
  // huge ones that leave every piece whole.
  const float bits = in.floatBits();
  return bits > 0.0f && bits < FINEST_ERROR ? FINEST_ERROR : bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cdfuzz::installAbortingAssertHandler();
  cdfuzz::ByteReader in(data, size);

  cd::PreciseRequest request;
  request.maxError = maxErrorFrom(in);
  // Never the default depth of 16: a mesh whose pieces cannot meet the bound (an open
  // or inside-out one) is cut down to the depth, each cut weighing dozens of planes,
  // which took minutes an input under the sanitizers.
  request.maxDepth = in.u8() % (DEEPEST + 1);
  cdfuzz::CoordinateSource coordinates(in);

  const uint32_t vertexCount = in.u8() % (MOST_VERTICES + 1);
  std::vector<float> vertices(3 * static_cast<size_t>(vertexCount));
  for (float& c : vertices) c = coordinates.next();
  const uint32_t triangleCount = in.u8() % (MOST_TRIANGLES + 1);
  std::vector<uint32_t> indices(3 * static_cast<size_t>(triangleCount));
  const bool anyIndex = in.u8() == 255;
  for (uint32_t& i : indices) i = anyIndex ? in.u32() : in.below(vertexCount);
  const uint8_t cancelAt = in.u8();
  // Last, so that a seed without them runs at the defaults.
  const uint8_t cornerForm = in.u8();
  request.maxHullVertices = cornerForm == 0 ? 64 : cornerForm <= 200 ? 4 + cornerForm % 60 : 0;
  request.maxHulls = in.u8() % 8;
  if (request.maxHullVertices != 0 && request.maxHullVertices < FEW_CORNERS) {
    request.maxDepth = std::min(request.maxDepth, DEEPEST_FEW_CORNERS);
  }

  bool readable = request.maxError > 0.0f && std::isfinite(request.maxError);
  for (const float c : vertices) readable = readable && std::isfinite(c) && std::fabs(c) <= 1e9f;
  for (const uint32_t i : indices) readable = readable && i < vertexCount;

  request.vertexCount = vertexCount;
  request.vertices = vertices.empty() ? nullptr : vertices.data();
  request.triangleCount = triangleCount;
  request.indices = indices.empty() ? nullptr : indices.data();

  CheckingListener one;
  one.mostCorners = request.maxHullVertices;
  request.listener = &one;
  request.threads = 1;
  const uint32_t count = cd::decomposePrecise(request);
  // A hull whose covering hull cannot be built is counted and left out.
  FUZZ_CHECK(count >= one.hulls.size());
  if (request.maxHulls != 0) FUZZ_CHECK(count <= request.maxHulls);
  if (!readable) {
    FUZZ_CHECK(count == 0 && one.order.stage == -1);
    return 0;
  }
  if (count > 0) FUZZ_CHECK(one.order.stage == 3 && one.order.lastFraction == 1.0f);

  // Convex: every corner of a hull inside all of its face planes, within the rounding
  // of floats at the hull's size.
  double largest = 0.0;
  for (const float c : vertices) largest = std::max(largest, double(std::fabs(c)));
  for (const Delivered& h : one.hulls) {
    for (const float c : h.vertices) largest = std::max(largest, double(std::fabs(c)));
  }
  const double rounding = 64.0 * double(FLT_EPSILON) * largest;
  for (const Delivered& h : one.hulls) {
    // The hull builder takes points within its plane tolerance (0.001 of the cloud's
    // size) of a face as on it, so a face may bend by about that much.
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (size_t i = 0; i < h.vertices.size(); ++i) {
      low[i % 3] = std::min(low[i % 3], double(h.vertices[i]));
      high[i % 3] = std::max(high[i % 3], double(h.vertices[i]));
    }
    const double size = std::sqrt((high[0] - low[0]) * (high[0] - low[0]) + (high[1] - low[1]) * (high[1] - low[1]) +
                                  (high[2] - low[2]) * (high[2] - low[2]));
    for (size_t v = 0; v < h.vertices.size(); v += 3) {
      const double p[3] = {h.vertices[v], h.vertices[v + 1], h.vertices[v + 2]};
      FUZZ_CHECK(beyond(h, p) <= 2e-3 * size + rounding);
    }
  }

  // Every corner and triangle centre of the mesh inside some hull. A mesh that gives
  // no hull at all said so; one that gives some must have none of its pieces dropped.
  if (count > 0 && count == one.hulls.size()) {
    for (size_t t = 0; t < indices.size(); t += 3) {
      double corners[3][3];
      for (int k = 0; k < 3; ++k) {
        for (int a = 0; a < 3; ++a) corners[k][a] = vertices[3 * size_t(indices[t + k]) + a];
      }
      // A triangle with two corners at one position is no part of the surface.
      auto same = [](const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
      if (same(corners[0], corners[1]) || same(corners[1], corners[2]) || same(corners[0], corners[2])) continue;
      double centre[3];
      for (int a = 0; a < 3; ++a) centre[a] = (corners[0][a] + corners[1][a] + corners[2][a]) / 3.0;
      for (const double* p : {&corners[0][0], &corners[1][0], &corners[2][0], &centre[0]}) {
        double nearest = HUGE_VAL;
        for (const Delivered& h : one.hulls) nearest = std::min(nearest, beyond(h, p));
        FUZZ_CHECK(nearest <= rounding);
      }
    }
  }

  // The same hulls on three threads; or, with a cancel asked for, a run on two threads
  // stopped at that progress report; or, for half the forms, no second run.
  if (cancelAt >= 128) return 0;
  CheckingListener other;
  other.mostCorners = request.maxHullVertices;
  other.cancelAt = cancelAt < 32 ? cancelAt : 0;
  request.listener = &other;
  request.threads = other.cancelAt != 0 ? 2 : 3;
  const uint32_t again = cd::decomposePrecise(request);
  if (other.cancelled) {
    FUZZ_CHECK(again == 0);
    return 0;
  }
  FUZZ_CHECK(again == count);
  FUZZ_CHECK(other.hulls == one.hulls);
  return 0;
}
