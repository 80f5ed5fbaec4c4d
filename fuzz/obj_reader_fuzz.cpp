// The OBJ reader on arbitrary bytes: it either hands back a mesh that can be used as
// it stands, or fails with one line that names the file and leaves the mesh empty.

#include <cstring>
#include <string>

#include "cd_wavefront.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cdfuzz::installAbortingAssertHandler();
  const char* text = reinterpret_cast<const char*>(data);

  cd::WavefrontMesh mesh;
  std::string error = "left over from an earlier call";
  const bool ok = cd::parseWavefrontObj(text, size, "input.obj", mesh, error);

  if (ok) {
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(mesh.vertices.size() % 3 == 0);
    FUZZ_CHECK(mesh.indices.size() % 3 == 0);
    FUZZ_CHECK(!mesh.indices.empty());
    FUZZ_CHECK(cdfuzz::allFinite(mesh.vertices.data(), mesh.vertices.size()));
    for (uint32_t index : mesh.indices) FUZZ_CHECK(index < mesh.vertexCount());
    // Every triangle needs a face statement, and every face at least a few bytes.
    FUZZ_CHECK(mesh.indices.size() / 3 <= size);
  } else {
    FUZZ_CHECK(mesh.vertices.empty() && mesh.indices.empty());
    FUZZ_CHECK(error.compare(0, std::strlen("input.obj:"), "input.obj:") == 0);
    FUZZ_CHECK(error.find('\n') == std::string::npos);
    FUZZ_CHECK(error.size() < 400);
  }

  // The text does not have to end in a line end: reading it again with one appended
  // gives the same answer.
  std::string terminated(text, size);
  terminated += '\n';
  cd::WavefrontMesh again;
  std::string againError;
  const bool againOk = cd::parseWavefrontObj(terminated.data(), terminated.size(), "input.obj", again, againError);
  FUZZ_CHECK(againOk == ok);
  if (ok) {
    FUZZ_CHECK(again.indices == mesh.indices);
    FUZZ_CHECK(again.vertices.size() == mesh.vertices.size());
    FUZZ_CHECK(std::memcmp(again.vertices.data(), mesh.vertices.data(), mesh.vertices.size() * sizeof(float)) == 0);
  }
  return 0;
}
