// The command's PLY, OFF and STL readers on arbitrary bytes (the first byte picks the
// reader): each either hands back a mesh the library can take as it stands, or fails
// with one line that names the file.

#include <cmath>
#include <cstring>
#include <string>

#include "decompose.h"
#include "fuzz_support.h"
#include "native_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using Parser = bool (*)(const char*, size_t, const std::string&, tolvex::Mesh&, std::string&);
  static const Parser parsers[3] = {tolvex::parsePly, tolvex::parseOff, tolvex::parseStl};
  static const char* const names[3] = {"input.ply", "input.off", "input.stl"};
  const int which = data[0] % 3;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t bytes = size - 1;

  tolvex::Mesh mesh;
  std::string error = "left over from an earlier call";
  const bool ok = parsers[which](text, bytes, names[which], mesh, error);
  if (ok) {
    FUZZ_CHECK(mesh.vertices.size() % 3 == 0);
    FUZZ_CHECK(mesh.indices.size() % 3 == 0);
    FUZZ_CHECK(!mesh.indices.empty());
    FUZZ_CHECK(mesh.indices.size() / 3 <= tolvex::MAX_INPUT_TRIANGLES);
    for (double v : mesh.vertices) FUZZ_CHECK(std::isfinite(float(v)));
    for (uint32_t index : mesh.indices) FUZZ_CHECK(index < mesh.vertexCount());
  } else {
    FUZZ_CHECK(error.compare(0, std::strlen(names[which]), names[which]) == 0);
    FUZZ_CHECK(error.find('\n') == std::string::npos);
    FUZZ_CHECK(error.size() < 400);
    for (char c : error) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
  }
  return 0;
}
