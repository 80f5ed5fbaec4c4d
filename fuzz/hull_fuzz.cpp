// buildHull on arbitrary point clouds, strides, flags, corner limits, merge
// tolerances and skin widths. A built hull must be a closed, outward-facing triangle
// mesh of finite points, in the layout asked for, within the corner limit.

#include <vector>

#include "cd_hull.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t MOST_POINTS = 256;

uint32_t cornerLimit(cdfuzz::ByteReader& in) {
  const uint8_t form = in.u8();
  if (form < 192) return form % 40;  // 0 (no limit) and the small limits that bind
  if (form < 248) return 4 + in.u16();
  return in.u32();                   // anything at all, up to 2^32 - 1
}

float skinWidth(cdfuzz::ByteReader& in) {
  const uint8_t form = in.u8();
  if (form < 128) return static_cast<float>(form) / 256.0f;  // 0 up to half a unit
  if (form < 192) return static_cast<float>(in.i16()) / 1024.0f;  // negative ones too
  return in.floatBits();
}

float mergeTolerance(cdfuzz::ByteReader& in) {
  const uint8_t form = in.u8();
  if (form < 192) return 0.001f;
  if (form < 248) return static_cast<float>(in.u16()) / 65536.0f;
  return in.floatBits();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cdfuzz::installAbortingAssertHandler();
  cdfuzz::ByteReader in(data, size);

  cd::HullRequest request;
  request.flags = in.u8() & 7u;
  request.maxVertices = cornerLimit(in);
  request.skinWidth = skinWidth(in);
  request.mergeTolerance = mergeTolerance(in);
  const uint32_t strideFloats = 3 + in.u8() % 4;  // 12 to 24 bytes
  cdfuzz::CoordinateSource coordinates(in);

  const uint32_t count = in.u8() % (MOST_POINTS + 1);
  std::vector<float> buffer(static_cast<size_t>(count) * strideFloats + 1);
  for (uint32_t i = 0; i < count; ++i) {
    float* p = &buffer[static_cast<size_t>(i) * strideFloats];
    for (int k = 0; k < 3; ++k) p[k] = coordinates.next();
    // The bytes after the three floats belong to the caller and must be skipped.
    for (uint32_t k = 3; k < strideFloats; ++k) p[k] = NAN;
  }
  request.pointCount = count;
  request.points = buffer.data();
  request.pointStride = 4 * strideFloats;
  // Last, so that inputs from before this option decode as they did.
  cd::executionPath = (in.u8() & 1) ? cd::ExecutionPath::REFERENCE : cd::ExecutionPath::FAST;

  cd::HullBuilder builder;
  cd::HullMesh mesh;
  mesh.vertexCount = 12345;  // must stay untouched on failure
  if (builder.buildHull(request, mesh) == cd::HULL_FAILED) {
    FUZZ_CHECK(mesh.vertexCount == 12345 && mesh.vertices == nullptr && mesh.indices == nullptr);
    return 0;
  }

  const bool triangles = (request.flags & cd::TRIANGLE_OUTPUT) != 0;
  const bool reversed = (request.flags & cd::REVERSE_WINDING) != 0;
  const bool skinned = (request.flags & cd::USE_SKIN_WIDTH) != 0 && request.skinWidth != 0.0f;
  FUZZ_CHECK(mesh.isPolygons == !triangles);
  FUZZ_CHECK(mesh.vertexCount >= 4 && mesh.vertices != nullptr && mesh.indices != nullptr);
  FUZZ_CHECK(mesh.indexCount == (triangles ? 3 : 4) * mesh.faceCount);
  FUZZ_CHECK(cdfuzz::allFinite(mesh.vertices, 3 * static_cast<size_t>(mesh.vertexCount)));

  // The faces as triplets, counter-clockwise from outside.
  std::vector<uint32_t> faces;
  for (uint32_t f = 0; f < mesh.faceCount; ++f) {
    const uint32_t* c = mesh.indices + (triangles ? 3 : 4) * static_cast<size_t>(f);
    if (!triangles) FUZZ_CHECK(*c++ == 3);
    faces.push_back(reversed ? c[2] : c[0]);
    faces.push_back(c[1]);
    faces.push_back(reversed ? c[0] : c[2]);
  }
  FUZZ_CHECK(cdfuzz::isClosedTriangleMesh(mesh.vertexCount, faces.data(), mesh.faceCount));
  FUZZ_CHECK(cdfuzz::signedVolume6(mesh.vertices, faces.data(), mesh.faceCount) > 0.0);

  // Every point is used, and they come in order of first use.
  uint32_t nextNew = 0;
  for (uint32_t v : faces) {
    FUZZ_CHECK(v <= nextNew);
    if (v == nextNew) ++nextNew;
  }
  FUZZ_CHECK(nextNew == mesh.vertexCount);

  // The corner limit binds the plain hull; a cropped hull may have more corners than
  // the hull whose planes cut it. A solid needs four corners whatever the limit.
  if (!skinned && request.maxVertices != 0) {
    FUZZ_CHECK(mesh.vertexCount <= (request.maxVertices > 4 ? request.maxVertices : 4));
  }

  builder.releaseHull(mesh);
  FUZZ_CHECK(mesh.vertices == nullptr && mesh.indices == nullptr);
  builder.releaseHull(mesh);  // a second release is harmless
  return 0;
}
