// decomposeMesh on arbitrary small meshes and parameters. Every delivered hull must
// be a closed, outward-facing mesh of finite points with a positive volume, within
// the vertex limit, and the run must report sane progress and a count that covers
// the hulls delivered. A run cancelled from its progress report must call the
// listener no more and return 0.

#include <cstring>
#include <vector>

#include "cd_hull.h"
#include "convexdecomposition.h"
#include "fuzz_support.h"

namespace {

// Small enough that one input runs in well under a second under the sanitizers.
constexpr uint32_t MOST_VERTICES = 64;
constexpr uint32_t MOST_TRIANGLES = 128;
constexpr uint32_t DEEPEST = 3;

const char* const STAGES[3] = {"splitting", "merging", "building hulls"};

class CheckingListener : public cd::DecompositionListener {
 public:
  uint32_t limit = 0;
  bool skinned = false;
  uint32_t delivered = 0;
  float lastVolume = 0.0f;
  cdfuzz::StageOrder order{STAGES, 3};
  uint32_t reports = 0;
  uint32_t cancelAt = 0;  // 0: never; k: answer false to report k
  bool cancelled = false;

  void deliverHull(const cd::DecomposedHull& hull) override {
    FUZZ_CHECK(!cancelled);
    ++delivered;
    FUZZ_CHECK(hull.vertices != nullptr && hull.indices != nullptr);
    FUZZ_CHECK(cdfuzz::allFinite(hull.vertices, 3 * static_cast<size_t>(hull.vertexCount)));
    FUZZ_CHECK(cdfuzz::isClosedTriangleMesh(hull.vertexCount, hull.indices, hull.triangleCount));
    // The delivered volume is the float sum of triple products about the origin: for a
    // small hull far from the origin it can round to 0; the exact volume below is positive.
    FUZZ_CHECK(hull.volume >= 0.0f && std::isfinite(hull.volume));
    FUZZ_CHECK(cdfuzz::signedVolume6(hull.vertices, hull.indices, hull.triangleCount) > 0.0);
    if (!skinned && limit != 0) FUZZ_CHECK(hull.vertexCount <= (limit > 4 ? limit : 4));
  }

  bool reportProgress(const char* stageName, float fraction) override {
    FUZZ_CHECK(!cancelled);
    order.check(stageName, fraction);
    cancelled = ++reports == cancelAt;
    return !cancelled;
  }
};

float percent(cdfuzz::ByteReader& in) {
  const uint8_t form = in.u8();
  if (form < 224) return static_cast<float>(form % 64) * 0.5f;  // 0 to 31.5
  return in.floatBits();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cdfuzz::installAbortingAssertHandler();
  cdfuzz::ByteReader in(data, size);

  cd::DecompositionRequest request;
  request.maxDepth = in.u8() % (DEEPEST + 1);
  request.concavityPercent = percent(in);
  request.mergePercent = percent(in);
  const uint8_t limitForm = in.u8();
  request.maxHullVertices = limitForm < 240 ? limitForm % 48 : in.u32();
  const uint8_t skinForm = in.u8();
  request.skinWidth = skinForm < 160 ? 0.0f : skinForm < 240 ? static_cast<float>(skinForm - 160) / 64.0f
                                                               : in.floatBits();
  cdfuzz::CoordinateSource coordinates(in);

  const uint32_t vertexCount = in.u8() % (MOST_VERTICES + 1);
  std::vector<float> vertices(3 * static_cast<size_t>(vertexCount));
  for (float& c : vertices) c = coordinates.next();

  // Indices mostly in range; now and then one that the library must refuse.
  const uint32_t triangleCount = in.u8() % (MOST_TRIANGLES + 1);
  std::vector<uint32_t> indices(3 * static_cast<size_t>(triangleCount));
  const bool anyIndex = in.u8() == 255;
  for (uint32_t& i : indices) i = anyIndex ? in.u32() : in.below(vertexCount);

  // Last, so that inputs from before these options decode as they did: the fast path
  // on the calling thread alone.
  const uint8_t run = in.u8();
  cd::executionPath = (run & 1) ? cd::ExecutionPath::REFERENCE : cd::ExecutionPath::FAST;
  request.threads = (run & 2) ? 2 : 1;
  const uint8_t cancelAt = in.u8();

  bool readable = cdfuzz::allFinite(vertices.data(), vertices.size());
  for (uint32_t i : indices) readable = readable && i < vertexCount;

  CheckingListener listener;
  listener.limit = request.maxHullVertices;
  listener.skinned = request.skinWidth > 0.0f;
  request.vertexCount = vertexCount;
  request.vertices = vertices.empty() ? nullptr : vertices.data();
  request.triangleCount = triangleCount;
  request.indices = indices.empty() ? nullptr : indices.data();
  request.listener = &listener;
  listener.cancelAt = cancelAt;

  const uint32_t hulls = cd::decomposeMesh(request);
  if (listener.cancelled) {
    FUZZ_CHECK(hulls == 0);
    return 0;
  }
  FUZZ_CHECK(hulls >= listener.delivered);
  // One hull per leaf at most: a depth of d leaves at most 2^d pieces.
  FUZZ_CHECK(hulls <= (1u << request.maxDepth));
  if (!readable) FUZZ_CHECK(hulls == 0 && listener.delivered == 0 && listener.order.stage == -1);
  if (readable) FUZZ_CHECK(listener.order.stage == 2 && listener.order.lastFraction == 1.0f);
  return 0;
}
