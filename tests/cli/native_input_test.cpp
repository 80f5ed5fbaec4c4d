// Our PLY, OFF and STL readers: they keep the file's doubles (tolvex's own PLY and OFF
// output far from the origin reads back bit for bit, as do text files with many
// digits), and a file that floats hold gives the very mesh the assimp path gave, so
// that no earlier result moves.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hull_output.h"
#include "mesh_input.h"
#include "native_input.h"

namespace {

namespace fs = std::filesystem;
using tolvex::Mesh;

// Builds mesh files in memory, puts them into a temporary folder and checks what the readers make
// of them. Two sources feed the tests: farHulls makes coordinates beyond a float's precision,
// which the program's own writers encode, and the small box in POINTS and FACES is encoded as PLY,
// OFF and STL by the builders below. Vertices and indices are compared exactly and in order,
// either with the source or with what readThroughAssimp gives for the same file. The last test
// skips the folder and hands its bytes straight to parseOff.
class NativeInput : public testing::Test {
 protected:
  void SetUp() override {
    // The name holds only the process id, so the tests of one process use the same folder in turn,
    // each removing it at its end.
    dir_ = fs::temp_directory_path() / ("tolvex_native_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string put(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // Binary mode keeps line ends and raw values as they are. The temporary stream closes at the
    // end of the statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path dir_;
};

// A closed, irregular mesh far from the origin: a deformed octahedron per hull, at a
// UTM-like offset, with coordinates that no float holds.
std::vector<tolvex::Hull> farHulls(double offsetX, double offsetY, double offsetZ) {
  // The corners are ordered so that the normals point outwards: 0 2 4 joins +x, +y and +z.
  static const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                  {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  std::vector<tolvex::Hull> hulls(3);
  // A fixed seed gives the same coordinates on every run; it must not be zero, since shifts and
  // XORs would then yield only zeros.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  auto jitter = [&x]() {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // Dropping 11 bits leaves 53, as many as a double's significand holds, so the quotient is
    // exact and lies from 0 up to but not including 1.
    return double(x >> 11) / double(uint64_t(1) << 53);
  };
  for (size_t h = 0; h < hulls.size(); ++h) {
    const double corners[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& c : corners) {
      // The hulls stand 3 apart and reach less than 1.1 from their centres, so the first ends
      // before 1.1 and the second starts after 1.9. No two vertices coincide, and welding has
      // nothing to join.
      hulls[h].mesh.vertices.push_back(offsetX + 3.0 * h + c[0] * (1.0 + 0.1 * jitter()));
      hulls[h].mesh.vertices.push_back(offsetY + c[1] * (1.0 + 0.1 * jitter()));
      hulls[h].mesh.vertices.push_back(offsetZ + c[2] * (1.0 + 0.1 * jitter()));
    }
    for (const auto& f : faces) hulls[h].mesh.indices.insert(hulls[h].mesh.indices.end(), f, f + 3);
    hulls[h].name = "hull_" + std::to_string(h);
  }
  return hulls;
}

TEST_F(NativeInput, TolvexPlyAndOffFarFromTheOriginReadBackToTheSameDoubles) {
  // The step between floats grows with the offset: 1/16 at 5.81e5, 1/2 at 4.785e6 and 1 at 1e7,
  // where a jitter below 0.1 would be lost altogether.
  for (const double offset : {5.81e5, 4.785e6, 1e7}) {
    const std::vector<tolvex::Hull> hulls = farHulls(offset, offset * 0.7, 940.0);
    std::vector<const tolvex::Hull*> all;
    Mesh expected;
    for (const tolvex::Hull& h : hulls) {
      all.push_back(&h);
      // Taken before the hull's vertices are appended, so that it is the index of the first of
      // them: 0, 6 and 12 for the three hulls.
      const uint32_t base = expected.vertexCount();
      expected.vertices.insert(expected.vertices.end(), h.mesh.vertices.begin(), h.mesh.vertices.end());
      for (uint32_t i : h.mesh.indices) expected.indices.push_back(base + i);
    }
    bool floatsDiffer = false;
    // One coordinate that changes on the way through a float is enough. If none did, a reader that
    // rounds to floats would pass the test too.
    for (double v : expected.vertices) floatsDiffer |= double(float(v)) != v;
    ASSERT_TRUE(floatsDiffer) << "the test needs coordinates that floats do not hold";

    for (const auto& format : {std::make_pair(tolvex::OutputFormat::PLY, "far.ply"),
                               std::make_pair(tolvex::OutputFormat::OFF, "far.off")}) {
      SCOPED_TRACE(std::string(format.second) + " at " + std::to_string(offset));
      const std::string path = put(format.second, tolvex::encodeHulls(format.first, all));
      Mesh read;
      std::string error;
      ASSERT_TRUE(tolvex::readMesh(path, read, error)) << error;
      // The comparison is exact and in order, so a reader that reorders vertices, or drops one,
      // fails as well.
      EXPECT_EQ(read.vertices, expected.vertices);
      EXPECT_EQ(read.indices, expected.indices);
    }
  }
}

TEST_F(NativeInput, TextWithManyDigitsKeepsThem) {
  const char* const x = "581000.123456789";  // steps of 1/16 in a float here
  // The header declares float although the text has more digits; the digits must win over the
  // declared type.
  const std::string ply = std::string("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                      "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                                      "end_header\n") +
                          x + " 0 0\n0 1 0\n0 0 1\n3 0 1 2\n";
  const std::string off = std::string("OFF\n3 1 0\n") + x + " 0 0\n0 1 0\n0 0 1\n3 0 1 2\n";
  const std::string stl = std::string("solid s\nfacet normal 0 0 0\nouter loop\nvertex ") + x +
                          " 0 0\nvertex 0 1 0\nvertex 0 0 1\nendloop\nendfacet\nendsolid s\n";
  for (const auto& file : {std::make_pair("digits.ply", ply), std::make_pair("digits.off", off),
                           std::make_pair("digits.stl", stl)}) {
    SCOPED_TRACE(file.first);
    Mesh read;
    std::string error;
    ASSERT_TRUE(tolvex::readMesh(put(file.first, file.second), read, error)) << error;
    ASSERT_EQ(read.vertexCount(), 3u);
    EXPECT_EQ(read.vertices[0], 581000.123456789);
    // Shows that the value can tell the two apart: the nearest float is 581000.125.
    EXPECT_NE(read.vertices[0], double(float(581000.123456789)));
  }
}

// ---------------------------------------------------------------------------------
// The same mesh as the assimp path, for files that floats hold
// ---------------------------------------------------------------------------------

struct Point {
  // As the coordinates are floats, even the file that stores them as doubles holds nothing a float
  // would lose.
  float x, y, z;
};

// A box of quads whose top is a pentagon and a triangle, with a vertex that no face
// uses and a vertex repeated at the same position.
const std::vector<Point> POINTS = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2},
                                   {2, 2, 2}, {0, 2, 2}, {9, 9, 9}, {0.5f, 0.25f, 2}, {2, 2, 2}};
// The pentagon names corner 10 where the side walls name 6 for the same position, so welding shows
// in the indices.
const std::vector<std::vector<int>> FACES = {
    {0, 3, 2, 1}, {4, 5, 10, 9, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 9, 5}};

// FACES cut into triangles, as files that hold triangles only have them.
std::vector<std::vector<int>> triangles() {
  std::vector<std::vector<int>> out;
  for (const auto& f : FACES) {
    // Fans each face from its first corner: 4 5 10 9 7 gives 4 5 10, 4 10 9 and 4 9 7. The faces
    // make 14 triangles in all. Writing k + 1 on the left avoids an unsigned wrap for an empty
    // face.
    for (size_t k = 1; k + 1 < f.size(); ++k) out.push_back({f[0], f[k], f[k + 1]});
  }
  return out;
}

// Values are taken in the host's byte order and big reverses them, so the files have the byte
// order they claim on a little-endian host: a 32-bit 1 goes out as 01 00 00 00, or reversed as 00
// 00 00 01.
void appendBytes(std::string& out, const void* p, size_t n, bool big) {
  const char* c = static_cast<const char*>(p);
  for (size_t i = 0; i < n; ++i) out.push_back(c[big ? n - 1 - i : i]);
}

// T sets how many bytes are written, so callers name it: appendValue<double> widens a float to 8
// bytes, while a bare 7 would go out as an int.
template <typename T>
void appendValue(std::string& out, T v, bool big) {
  appendBytes(out, &v, sizeof v, big);
}

// A PLY of POINTS and FACES: format is ascii, binary_little_endian or
// binary_big_endian; the coordinates are of type; extra properties around them.
std::string plyOf(const std::string& format, const std::string& type, bool trianglesOnly = false) {
  const std::vector<std::vector<int>> faces = trianglesOnly ? triangles() : FACES;
  // The first line ends in CRLF and the others in LF. The properties red and nx surround the
  // coordinates, so x does not start the record: with floats a vertex takes 1 + 12 + 4 = 17 bytes.
  std::string out = "ply\r\nformat " + format + " 1.0\ncomment made by the test\nelement vertex " +
                    std::to_string(POINTS.size()) + "\nproperty uchar red\nproperty " + type + " x\nproperty " +
                    type + " y\nproperty " + type + " z\nproperty float nx\n";
  // A list follows the corner list, and an edge element follows the faces. A binary triangle takes
  // 1 + 1 + 12 + 1 + 8 = 23 bytes, and a reader that misjudges either list loses the start of the
  // next face.
  out += "element face " + std::to_string(faces.size()) +
         "\nproperty uchar flags\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\n"
         "element edge 1\nproperty int vertex1\nproperty int vertex2\nend_header\n";
  const bool ascii = format == "ascii";
  const bool big = format == "binary_big_endian";
  for (const Point& p : POINTS) {
    if (ascii) {
      char line[128];
      // Nine significant digits bring any float back unchanged, which the exact comparisons rely
      // on.
      std::snprintf(line, sizeof line, "7 %.9g %.9g %.9g 0.5\n", p.x, p.y, p.z);
      out += line;
      continue;
    }
    appendValue<uint8_t>(out, 7, big);
    for (float c : {p.x, p.y, p.z}) {
      if (type == "double") appendValue<double>(out, c, big);
      else if (type == "float") appendValue<float>(out, c, big);
      else appendValue<int16_t>(out, int16_t(c), big);
    }
    appendValue<float>(out, 0.5f, big);
  }
  for (const auto& f : faces) {
    if (ascii) {
      out += "1 " + std::to_string(f.size());
      for (int i : f) out += " " + std::to_string(i);
      out += " 2 0.25 0.75\n";
      continue;
    }
    appendValue<uint8_t>(out, 1, big);
    appendValue<uint8_t>(out, uint8_t(f.size()), big);
    for (int i : f) appendValue<int32_t>(out, i, big);
    appendValue<uint8_t>(out, 2, big);
    appendValue<float>(out, 0.25f, big);
    appendValue<float>(out, 0.75f, big);
  }
  if (ascii) return out + "0 1\n";
  appendValue<int32_t>(out, 0, big);
  appendValue<int32_t>(out, 1, big);
  return out;
}

// The extra text follows each vertex and must suit the keyword, as " 0 0 1" does for NOFF. When it
// is not empty, the faces also get a colour and a trailing comment after their counted corners.
std::string offOf(const std::string& keyword, const std::string& extra, bool trianglesOnly = false) {
  const std::vector<std::vector<int>> faces = trianglesOnly ? triangles() : FACES;
  std::string out = keyword + "\n# a comment\n\n" + std::to_string(POINTS.size()) + " " + std::to_string(faces.size()) +
                    " 0\n";
  char line[128];
  for (const Point& p : POINTS) {
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g%s\n", p.x, p.y, p.z, extra.c_str());
    out += line;
  }
  for (const auto& f : faces) {
    out += std::to_string(f.size());
    for (int i : f) out += " " + std::to_string(i);
    out += extra.empty() ? "\n" : " 0.5 0.5 0.5 1  # coloured\n";
  }
  return out;
}

// The triangles, corner by corner, as STL.
std::vector<Point> stlCorners() {
  // Three entries in a row make a triangle, 42 in all. STL has no indices, so shared corners are
  // repeated and vertex 8, which no face uses, is lost.
  std::vector<Point> corners;
  for (const auto& f : triangles()) {
    for (int i : f) corners.push_back(POINTS[size_t(i)]);
  }
  return corners;
}

std::string asciiStl() {
  const std::vector<Point> c = stlCorners();
  std::string out = "solid first\n";
  char line[128];
  for (size_t t = 0; t < c.size(); t += 3) {
    // After the first triangle one solid ends and an indented second one starts, so a reader that
    // stops at the first endsolid returns 1 triangle instead of 14.
    if (t == 3) out += "endsolid first\n  solid second\n";
    out += "  facet normal 0 0 1\n    outer loop\n";
    for (size_t k = 0; k < 3; ++k) {
      std::snprintf(line, sizeof line, "      vertex %.9g %.9g %.9g\n", c[t + k].x, c[t + k].y, c[t + k].z);
      out += line;
    }
    out += "    endloop\n  endfacet\n";
  }
  return out + "endsolid second\n";
}

std::string binaryStl(const std::string& header) {
  const std::vector<Point> c = stlCorners();
  std::string out = header;
  // The header is exactly 80 bytes, padded or cut. It may begin with "solid", the word that opens
  // an ASCII file, so that word alone cannot tell the two kinds apart.
  out.resize(80, ' ');
  appendValue<uint32_t>(out, uint32_t(c.size() / 3), false);
  for (size_t t = 0; t < c.size(); t += 3) {
    for (int k = 0; k < 3; ++k) appendValue<float>(out, 0.0f, false);
    for (size_t k = 0; k < 3; ++k) {
      for (float v : {c[t + k].x, c[t + k].y, c[t + k].z}) appendValue<float>(out, v, false);
    }
    // Two attribute bytes end each record of 12 + 36 + 2 = 50 bytes, so the file is 80 + 4 + 14 *
    // 50 = 784 bytes long.
    appendValue<uint16_t>(out, 0, false);
  }
  return out;
}

struct SameAsBefore {
  const char* name;
  std::string bytes;
};

TEST_F(NativeInput, FilesThatFloatsHoldGiveTheMeshTheAssimpPathGave) {
  // assimp cuts polygons by its own rules where we fan them (the same surface, its
  // triangles' corners in another order): these files hold triangles only.
  const std::vector<SameAsBefore> cases = {
      {"ascii.ply", plyOf("ascii", "float", true)},
      {"little.ply", plyOf("binary_little_endian", "float", true)},
      {"big.ply", plyOf("binary_big_endian", "float", true)},
      {"doubles.ply", plyOf("binary_little_endian", "double", true)},
      {"shorts.ply", plyOf("binary_big_endian", "short", true)},
      {"plain.off", offOf("OFF", "", true)},
      {"coloured.off", offOf("COFF", " 255 0 0 255", true)},
      {"normals.off", offOf("NOFF", " 0 0 1", true)},
      {"ascii.stl", asciiStl()},
      {"binary.stl", binaryStl("binary")},
      {"binary_named_solid.stl", binaryStl("solid but binary")},
  };
  for (const SameAsBefore& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = put(c.name, c.bytes);
    Mesh ours, theirs;
    std::string ourError, theirError;
    ASSERT_TRUE(tolvex::readMesh(path, ours, ourError)) << ourError;
    ASSERT_TRUE(tolvex::readThroughAssimp(path, theirs, theirError)) << theirError;
    EXPECT_EQ(ours.vertices, theirs.vertices);
    EXPECT_EQ(ours.indices, theirs.indices);
    // Keeps two nearly empty meshes from passing as equal.
    EXPECT_GT(ours.triangleCount(), 4u);
  }
}

TEST_F(NativeInput, PolygonsOfAnyCornerCountAreFanned) {
  for (const auto& file : {std::make_pair("poly.ply", plyOf("ascii", "float")),
                           std::make_pair("poly.off", offOf("OFF", ""))}) {
    SCOPED_TRACE(file.first);
    Mesh read;
    std::string error;
    ASSERT_TRUE(tolvex::readMesh(put(file.first, file.second), read, error)) << error;
    // Five quads, a pentagon and a triangle; vertex 10 is vertex 6 again.
    EXPECT_EQ(read.triangleCount(), 5u * 2 + 3 + 1);
    // Only the repeated vertex goes; the unused vertex 8 still counts, which leaves 10 of 11.
    EXPECT_EQ(read.vertexCount(), POINTS.size() - 1);
    // The pentagon 4 5 10 9 7 (10 welded into 6) comes after the first quad, fanned from 4.
    const std::vector<uint32_t> pentagon = {4, 5, 6, 4, 6, 9, 4, 9, 7};
    // The first quad takes indices 0 to 5, and the pentagon's three triangles the next nine.
    // Vertices 7 and 9 keep their numbers because the welded one was the last.
    EXPECT_EQ(std::vector<uint32_t>(read.indices.begin() + 6, read.indices.begin() + 15), pentagon);
  }
}

TEST(NativeParsers, AConcaveQuadIsCutAtItsConcaveCorner) {
  // The arrowhead 0 1 2 3 turns inwards at corner 3.
  const std::string off = "OFF\n4 1 0\n0 0 0\n2 0 0\n2 2 0\n1 0.5 0\n4 0 1 2 3\n";
  Mesh mesh;
  std::string error;
  ASSERT_TRUE(tolvex::parseOff(off.data(), off.size(), "q.off", mesh, error)) << error;
  // Both triangles start at corner 3 and turn the same way, with doubled areas of 1 and 2 that add
  // up to the quad's 3. Cut from corner 0, the triangle 0 2 3 would be turned over and lie on top
  // of 0 1 2.
  EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{3, 0, 1, 3, 1, 2}));
}

}  // namespace
