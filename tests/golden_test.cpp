// Recomputes stored decompositions and compares every delivered hull bit for bit.
//
// The stored results live in TOLVEX_GOLDEN_DIR, one file per case. Run this binary with
// the environment variable TOLVEX_REGENERATE_GOLDEN=1 to rewrite them from the current
// code instead (see tests/golden/README.md).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convexdecomposition.h"
#include "hull_checks.h"
#include "mesh_generators.h"

#ifndef TOLVEX_GOLDEN_DIR
#error "TOLVEX_GOLDEN_DIR must name the directory of the stored results"
#endif

namespace {

using cdtest::HullCopy;
using cdtest::TestMesh;

// One named set of decomposition settings. run() copies the four numbers into the request, while
// name becomes part of the stored file's name and of the test's name, so renaming a set also needs
// its stored files renamed or regenerated.
struct Parameters {
  const char* name;
  uint32_t maxDepth;
  float concavityPercent;
  float skinWidth;
  uint32_t maxHullVertices;
};

// The sets below are read against this one: SKIN and FEW_VERTICES each change a single value, DEEP
// changes both the depth and the concavity.
const Parameters DEFAULTS = {"defaults", 5, 5.0f, 0.0f, 32};
const Parameters DEEP = {"depth8_concavity1", 8, 1.0f, 0.0f, 32};
const Parameters SKIN = {"skin0.05", 5, 5.0f, 0.05f, 32};
const Parameters FEW_VERTICES = {"vertices8", 5, 5.0f, 0.0f, 8};

struct GoldenCase {
  std::string mesh;
  // A function rather than a mesh, so the mesh is built when the case runs and not when the suite
  // is registered.
  TestMesh (*make)();
  Parameters parameters;

  // Joins mesh and parameter names into one identifier, used for the file and for the test.
  // GoogleTest accepts only letters, digits and underscores there, and only dots are replaced
  // here: "lshape" with "skin0.05" gives "lshape_skin0_05". Two cases with the same name would
  // share one file.
  std::string name() const {
    std::string n = mesh + "_" + parameters.name;
    for (char& c : n)
      if (c == '.') c = '_';
    return n;
  }
  std::string path() const { return std::string(TOLVEX_GOLDEN_DIR) + "/" + name() + ".txt"; }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoldenCase.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name(); }

// GoldenCase::make takes no arguments, so these wrappers fix the generators' arguments. Changing
// one changes the input mesh and makes its stored results stale.
TestMesh lShape() { return cdtest::lShape(); }
TestMesh uShape() { return cdtest::uShape(); }
TestMesh torus() { return cdtest::torusMesh(2.0f, 0.75f, 8, 6); }
TestMesh cubeRow() { return cdtest::cubeRow({0.0f, 1.15f, 4.0f}); }

class Collector : public cd::DecompositionListener {
 public:
  std::vector<HullCopy> hulls;
  // Keeps the delivery order, which matters because hulls are later compared position by position.
  void deliverHull(const cd::DecomposedHull& hull) override { hulls.emplace_back(hull); }
};

struct Result {
  uint32_t count = 0;
  std::vector<HullCopy> hulls;
};

Result run(const GoldenCase& c) {
  // The request holds raw pointers into this mesh, so it must live until decomposeMesh returns.
  const TestMesh mesh = c.make();
  Collector collector;
  cd::DecompositionRequest request;
  request.vertexCount = mesh.vertexCount();
  request.vertices = mesh.vertices.data();
  request.triangleCount = mesh.triangleCount();
  request.indices = mesh.indices.data();
  request.maxDepth = c.parameters.maxDepth;
  request.concavityPercent = c.parameters.concavityPercent;
  request.skinWidth = c.parameters.skinWidth;
  request.maxHullVertices = c.parameters.maxHullVertices;
  request.listener = &collector;
  Result result;
  // The returned count is kept apart from the number of delivered hulls, so each is compared on
  // its own.
  result.count = cd::decomposeMesh(request);
  result.hulls = std::move(collector.hulls);
  return result;
}

// Hexadecimal notation writes a finite float exactly, so strtof in parse() recovers the same bits;
// 0.75, for example, is 1.5 times 2 to the power -1. A rounded decimal form could break the bit
// comparison.
std::string hexFloat(float f) {
  char text[48];
  std::snprintf(text, sizeof text, "%a", static_cast<double>(f));
  return text;
}

// count <returned count> hulls <delivered>
// hull <i> vertices <n> triangles <m> volume <v>
// v <x> <y> <z>          n lines
// t <a> <b> <c>          m lines
std::string format(const GoldenCase& c, const Result& r) {
  std::ostringstream out;
  // parse() skips lines starting with '#', so this heading is for readers only.
  out << "# mesh " << c.mesh << ", parameters " << c.parameters.name << "\n";
  out << "count " << r.count << " hulls " << r.hulls.size() << "\n";
  for (size_t h = 0; h < r.hulls.size(); ++h) {
    const HullCopy& hull = r.hulls[h];
    out << "hull " << h << " vertices " << hull.vertexCount() << " triangles " << hull.triangleCount() << " volume "
        << hexFloat(hull.volume) << "\n";
    for (uint32_t i = 0; i < hull.vertexCount(); ++i) {
      const cd::Vec3 p = hull.vertex(i);
      out << "v " << hexFloat(p.x) << " " << hexFloat(p.y) << " " << hexFloat(p.z) << "\n";
    }
    for (size_t t = 0; t < hull.indices.size(); t += 3) {
      out << "t " << hull.indices[t] << " " << hull.indices[t + 1] << " " << hull.indices[t + 2] << "\n";
    }
  }
  return out.str();
}

// Reads a stored result; false when the file is missing or malformed.
bool parse(const std::string& path, Result& r) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line, word;
  auto nextLine = [&](std::istringstream& fields) {
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // Reading the previous line to its end leaves the stream's end flag set, and str() does not
      // reset it; without clear() each later extraction would fail.
      fields.clear();
      fields.str(line);
      return true;
    }
    return false;
  };
  // Goes through strtof because stream extraction does not reliably read hexadecimal floats. The
  // whole token must be consumed, so a number with trailing characters is rejected.
  auto readFloat = [](std::istringstream& fields, float& f) {
    std::string token;
    if (!(fields >> token)) return false;
    char* end = nullptr;
    f = std::strtof(token.c_str(), &end);
    return end != nullptr && *end == '\0';
  };

  std::istringstream fields;
  size_t hullCount = 0;
  if (!nextLine(fields) || !(fields >> word >> r.count) || word != "count" || !(fields >> word >> hullCount))
    return false;
  for (size_t h = 0; h < hullCount; ++h) {
    size_t index = 0, vertices = 0, triangles = 0;
    // HullCopy can only be constructed from a DecomposedHull, so a default one is the starting
    // point to which the lines below are appended.
    cd::DecomposedHull empty;
    HullCopy hull(empty);
    // The labels are read but not checked; the index must equal h, so a missing or reordered hull
    // block makes the file malformed.
    if (!nextLine(fields) || !(fields >> word >> index >> word >> vertices >> word >> triangles >> word) ||
        !readFloat(fields, hull.volume) || index != h)
      return false;
    for (size_t i = 0; i < vertices; ++i) {
      float x, y, z;
      // The "v" check catches a block with too few vertex lines, since the first "t" line then
      // arrives here.
      if (!nextLine(fields) || !(fields >> word) || word != "v" || !readFloat(fields, x) || !readFloat(fields, y) ||
          !readFloat(fields, z))
        return false;
      hull.vertices.insert(hull.vertices.end(), {x, y, z});
    }
    for (size_t t = 0; t < triangles; ++t) {
      uint32_t a, b, c;
      if (!nextLine(fields) || !(fields >> word >> a >> b >> c) || word != "t") return false;
      hull.indices.insert(hull.indices.end(), {a, b, c});
    }
    // Hulls are added as they are read, so after a false return r may hold part of the file and
    // must not be used.
    r.hulls.push_back(std::move(hull));
  }
  return true;
}

bool regenerating() {
  const char* flag = std::getenv("TOLVEX_REGENERATE_GOLDEN");
  // Only the exact value "1" switches to rewriting; "0", "true" or an empty value still compares.
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

// Stricter than ==, which would treat 0.0 and -0.0 as equal, and it accepts a NaN whose bits
// match.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, MatchesTheStoredHullsBitForBit) {
  const GoldenCase& c = GetParam();
  const Result actual = run(c);

  // In this mode nothing is compared and the test passes once the file is written, so a second run
  // without the variable is needed to check the results.
  if (regenerating()) {
    std::ofstream out(c.path());
    ASSERT_TRUE(out) << "cannot write " << c.path();
    out << format(c, actual);
    ASSERT_TRUE(out.good()) << "cannot write " << c.path();
    std::printf("wrote %s\n", c.path().c_str());
    return;
  }

  Result stored;
  ASSERT_TRUE(parse(c.path(), stored)) << "missing or malformed " << c.path()
                                       << " (TOLVEX_REGENERATE_GOLDEN=1 writes it)";
  EXPECT_EQ(actual.count, stored.count);
  // Fatal, unlike the count check above, because the loop indexes both lists with the same h.
  ASSERT_EQ(actual.hulls.size(), stored.hulls.size());
  for (size_t h = 0; h < stored.hulls.size(); ++h) {
    const HullCopy& a = actual.hulls[h];
    const HullCopy& s = stored.hulls[h];
    EXPECT_TRUE(sameBits(a.volume, s.volume))
        << "hull " << h << " volume " << hexFloat(a.volume) << ", stored " << hexFloat(s.volume);
    // Equal sizes are required before the coordinate loop, which indexes both arrays up to the
    // stored size.
    ASSERT_EQ(a.vertices.size(), s.vertices.size()) << "hull " << h;
    ASSERT_EQ(a.indices, s.indices) << "hull " << h;
    for (size_t i = 0; i < s.vertices.size(); ++i) {
      // Stops at the first differing coordinate. The flat index is split for the message: i = 7 is
      // reported as vertex 2, coordinate 1.
      ASSERT_TRUE(sameBits(a.vertices[i], s.vertices[i]))
          << "hull " << h << " vertex " << i / 3 << " coordinate " << i % 3 << ": " << hexFloat(a.vertices[i])
          << ", stored " << hexFloat(s.vertices[i]);
    }
  }
}

// The last argument names each test after its stored file, so a failing test points straight to
// it. A case added here fails until its file has been generated.
INSTANTIATE_TEST_SUITE_P(Cases, Golden,
                         testing::Values(GoldenCase{"lshape", lShape, DEFAULTS}, GoldenCase{"lshape", lShape, DEEP},
                                         GoldenCase{"lshape", lShape, SKIN},
                                         GoldenCase{"ushape", uShape, DEFAULTS}, GoldenCase{"ushape", uShape, DEEP},
                                         GoldenCase{"ushape", uShape, FEW_VERTICES},
                                         GoldenCase{"torus", torus, DEFAULTS}, GoldenCase{"torus", torus, DEEP},
                                         GoldenCase{"torus", torus, SKIN},
                                         GoldenCase{"torus", torus, FEW_VERTICES},
                                         GoldenCase{"cuberow", cubeRow, DEFAULTS}),
                         [](const testing::TestParamInfo<GoldenCase>& info) { return info.param.name(); });

}  // namespace
