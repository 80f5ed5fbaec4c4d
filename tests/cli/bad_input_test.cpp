// The tolvex command on awkward and broken inputs, one table row each. Every row has a
// defined result: exit 0 with sound hulls, or exit 1 (2 for a usage error) with one
// line on standard error. Whatever the row, the command must not die of a signal, print
// a sanitizer or assertion report, leave a partial or temporary file behind, or change
// any file in its folder other than the output it was asked for.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;

using clitest::appendU32;
using clitest::readFile;
using clitest::writeFile;

struct Outcome {
  bool exited = false;  // false: killed by a signal
  int status = -1;      // exit status, or the signal
  std::string err;
};

// Runs tolvex in folder with its standard error captured outside the folder.
Outcome runTolvex(const std::vector<std::string>& args, const fs::path& folder, const fs::path& capture) {
  Outcome run;
  const pid_t pid = clitest::startTolvex(
      args, {clitest::readFrom(0, "/dev/null"), {1, "/dev/null", O_WRONLY}, clitest::writeTo(2, capture.string())},
      folder);
  if (pid < 0) return run;
  const int waitStatus = clitest::waitFor(pid);
  run.exited = WIFEXITED(waitStatus);
  run.status = run.exited ? WEXITSTATUS(waitStatus) : WTERMSIG(waitStatus);
  run.err = readFile(capture);
  return run;
}

// Every file below folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = e.path().lexically_relative(folder).string();
    if (e.is_symlink()) {
      files[name] = "<link to " + fs::read_symlink(e.path()).string() + ">";
    } else if (e.is_regular_file()) {
      files[name] = readFile(e.path());
    } else {
      files[name] = e.is_directory() ? "<folder>" : "<special file>";
    }
  }
  return files;
}

// ---------------------------------------------------------------------------------
// The hulls in an output OBJ
// ---------------------------------------------------------------------------------

// Finite, within the vertex limit, closed, wound outwards and convex.
void expectSoundHull(const clitest::ObjHull& hull, size_t vertexLimit) {
  ASSERT_GE(hull.mesh.vertices.size(), 4u);
  EXPECT_LE(hull.mesh.vertices.size(), vertexLimit);
  for (const auto& p : hull.mesh.vertices)
    for (float c : p) EXPECT_TRUE(std::isfinite(c));
  clitest::expectClosedConvexHull(hull.mesh, hull.name);
}

// ---------------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------------

// An axis-aligned box, 8 vertices and 12 triangles wound outwards, as OBJ statements.
std::string boxObj(double x0, double y0, double z0, double x1, double y1, double z1, bool insideOut = false,
                   const char* separator = " ", const char* lineEnd = "\n") {
  const double c[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                          {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
  const int t[12][3] = {{1, 3, 2}, {1, 4, 3}, {5, 6, 7}, {5, 7, 8}, {1, 2, 6}, {1, 6, 5},
                        {2, 3, 7}, {2, 7, 6}, {3, 4, 8}, {3, 8, 7}, {4, 1, 5}, {4, 5, 8}};
  std::string text;
  char line[160];
  for (const auto& p : c) {
    std::snprintf(line, sizeof line, "v%s%.9g%s%.9g%s%.9g%s", separator, p[0], separator, p[1], separator, p[2],
                  lineEnd);
    text += line;
  }
  for (const auto& f : t) {
    std::snprintf(line, sizeof line, "f%s%d%s%d%s%d%s", separator, f[0], separator, insideOut ? f[2] : f[1],
                  separator, insideOut ? f[1] : f[2], lineEnd);
    text += line;
  }
  return text;
}

const std::string CUBE = boxObj(0, 0, 0, 2, 2, 2);
const std::string TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// The cube's faces twice over.
std::string duplicatedTriangles() {
  std::string text = CUBE;
  std::istringstream in(CUBE);
  for (std::string line; std::getline(in, line);) {
    if (line[0] == 'f') text += line + "\n";
  }
  return text;
}

// A closed cylinder whose two caps are single faces of n corners.
std::string cylinderWithPolygonCaps(int n) {
  std::string text;
  char line[96];
  for (int z = 0; z < 2; ++z) {
    for (int i = 0; i < n; ++i) {
      const double a = 6.283185307179586 * i / n;
      std::snprintf(line, sizeof line, "v %.9g %.9g %d\n", 3.0 * std::cos(a), 3.0 * std::sin(a), 2 * z);
      text += line;
    }
  }
  std::string bottom = "f";
  std::string top = "f";
  for (int i = 0; i < n; ++i) {
    bottom += " " + std::to_string(n - i);
    top += " " + std::to_string(n + 1 + i);
    const int j = (i + 1) % n;
    std::snprintf(line, sizeof line, "f %d %d %d %d\n", i + 1, j + 1, n + j + 1, n + i + 1);
    text += line;
  }
  return text + bottom + "\n" + top + "\n";
}

// A wavy open surface over an n x n grid.
std::string openSurface(int n) {
  std::string text;
  char line[96];
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      std::snprintf(line, sizeof line, "v %d %d %.9g\n", i, j, 0.8 * std::sin(i * 0.9) * std::cos(j * 0.7));
      text += line;
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const int p = j * (n + 1) + i + 1;
      std::snprintf(line, sizeof line, "f %d %d %d\nf %d %d %d\n", p, p + 1, p + n + 2, p, p + n + 2, p + n + 1);
      text += line;
    }
  }
  return text;
}

// The cube with extra, unused vertices up to count in all.
std::string cubeWithVertices(int count) {
  std::string text = CUBE;
  char line[64];
  for (int i = 8; i < count; ++i) {
    std::snprintf(line, sizeof line, "v 1 1 %.9g\n", 2.0 * i / count);
    text += line;
  }
  return text;
}

// The cube with its first face repeated up to count faces in all.
std::string cubeWithTriangles(int count) {
  std::string text = CUBE;
  for (int i = 12; i < count; ++i) text += "f 1 3 2\n";
  return text;
}

// A binary STL that announces 12 triangles and holds only the first five.
std::string truncatedBinaryStl() {
  std::string bytes(80, ' ');
  appendU32(bytes, 12);
  for (int t = 0; t < 5; ++t) {
    const float record[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, static_cast<float>(t)};
    bytes.append(reinterpret_cast<const char*>(record), sizeof record);
    bytes.append(2, '\0');
  }
  return bytes;
}

std::string garbage() { return clitest::xorshiftBytes(0x2545F491u, 4096); }

// ---------------------------------------------------------------------------------
// Files that the readers beyond OBJ get: crashes, lies in the header, deep nesting
// ---------------------------------------------------------------------------------

const char* const PLY_HEAD = "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n";

// An ASCII PLY of a tetrahedron plus, last, the face line given.
std::string asciiPly(const std::string& lastFace) {
  return std::string("ply\nformat ascii 1.0\n") + PLY_HEAD +
         "element face 4\nproperty list uchar int vertex_indices\nend_header\n"
         "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n" + lastFace + "\n";
}

// A binary PLY header that announces vertices it does not hold.
std::string lyingBinaryPly(uint64_t vertices) {
  std::string text = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices) +
                     "\nproperty float x\nproperty float y\nproperty float z\n"
                     "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  return text + std::string(64, '\0');
}

std::string offTetrahedron(int lastIndex, uint64_t announcedFaces = 4) {
  return "OFF\n4 " + std::to_string(announcedFaces) + " 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 " +
         std::to_string(lastIndex) + "\n";
}

// The positions and 16-bit indices of a tetrahedron, as a glTF buffer.
std::string tetrahedronBuffer(int lastIndex) {
  std::string bytes;
  const float corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  bytes.append(reinterpret_cast<const char*>(corners), sizeof corners);
  const uint16_t indices[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, static_cast<uint16_t>(lastIndex)};
  bytes.append(reinterpret_cast<const char*>(indices), sizeof indices);
  return bytes;
}

// glTF JSON for that buffer at uri (none: the GLB's own), under a chain of depth nodes.
std::string tetrahedronGltf(const std::string& uri, int depth = 1) {
  std::string nodes;
  for (int i = 0; i + 1 < depth; ++i) nodes += "{\"children\":[" + std::to_string(i + 1) + "]},";
  nodes += "{\"mesh\":0}";
  return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[" + nodes +
         "],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}],"
         "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\","
         "\"min\":[0,0,0],\"max\":[1,1,1]},{\"bufferView\":1,\"componentType\":5123,\"count\":12,"
         "\"type\":\"SCALAR\"}],\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":48},"
         "{\"buffer\":0,\"byteOffset\":48,\"byteLength\":24}],\"buffers\":[{\"byteLength\":72" +
         (uri.empty() ? std::string() : ",\"uri\":\"" + uri + "\"") + "}]}";
}

// A GLB of the tetrahedron; jsonLength, when set, is what its JSON chunk claims.
std::string tetrahedronGlb(int lastIndex, uint32_t jsonLength = 0) {
  std::string json = tetrahedronGltf("");
  while (json.size() % 4) json.push_back(' ');
  const std::string bin = tetrahedronBuffer(lastIndex);
  std::string out;
  appendU32(out, 0x46546C67u);
  appendU32(out, 2);
  appendU32(out, uint32_t(12 + 8 + json.size() + 8 + bin.size()));
  appendU32(out, jsonLength != 0 ? jsonLength : uint32_t(json.size()));
  appendU32(out, 0x4E4F534Au);
  out += json;
  appendU32(out, uint32_t(bin.size()));
  appendU32(out, 0x004E4942u);
  return out + bin;
}

// A COLLADA tetrahedron whose last index is lastIndex, under depth nested nodes.
std::string colladaTetrahedron(int lastIndex, int depth = 1) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) open += "<node>", close += "</node>";
  return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
         "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"12\">"
         "0 0 0 1 0 0 0 1 0 0 0 1</float_array><technique_common><accessor source=\"#pa\" count=\"4\" stride=\"3\">"
         "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
         "</accessor></technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/>"
         "</vertices><triangles count=\"4\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
         "<p>0 2 1 0 1 3 0 3 2 1 2 " + std::to_string(lastIndex) + "</p></triangles></mesh></geometry>"
         "</library_geometries><library_visual_scenes><visual_scene id=\"s\">" + open +
         "<node><instance_geometry url=\"#g\"/></node>" + close +
         "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>";
}

// A binary STL header that announces count triangles and holds none.
std::string lyingBinaryStl(uint32_t count) {
  std::string bytes(80, ' ');
  appendU32(bytes, count);
  return bytes + std::string(100, '\0');
}

// The readers of our own (PLY, OFF, STL): a tetrahedron, with one part spoiled.
std::string asciiPlyWith(const std::string& header, const std::string& vertices, const std::string& faces) {
  return "ply\nformat ascii 1.0\n" + header + "end_header\n" + vertices + faces;
}
const char* const PLY_FACES_HEAD = "element face 4\nproperty list uchar int vertex_indices\n";
const char* const TETRA_VERTICES = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n";
const char* const TETRA_FACES = "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";

// A binary PLY of the tetrahedron that stops short within its last face, but holds
// more bytes than the header's least.
std::string binaryPlyEndingEarly() {
  std::string text = std::string("ply\nformat binary_little_endian 1.0\n") + PLY_HEAD + PLY_FACES_HEAD + "end_header\n";
  const float corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  text.append(reinterpret_cast<const char*>(corners), sizeof corners);
  const int faces[3][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}};
  for (const auto& f : faces) {
    text.push_back(3);
    text.append(reinterpret_cast<const char*>(f), sizeof f);
  }
  text.push_back(3);
  return text + std::string(6, '\0');
}

std::string offWith(const std::string& keyword, const std::string& vertices, const std::string& faces,
                     const std::string& counts = "4 4 0") {
  return keyword + "\n" + counts + "\n" + vertices + faces;
}

std::string stlFacet(const std::string& corners) {
  return "facet normal 0 0 0\n outer loop\n" + corners + " endloop\nendfacet\n";
}
const char* const STL_CORNERS = "  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n";
std::string asciiStlOf(const std::string& facets) { return "solid t\n" + facets + "endsolid t\n"; }
std::string stlTetrahedron() {
  return asciiStlOf(stlFacet("  vertex 0 0 0\n  vertex 0 1 0\n  vertex 1 0 0\n") +
                    stlFacet("  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 0 1\n") +
                    stlFacet("  vertex 0 0 0\n  vertex 0 0 1\n  vertex 0 1 0\n") +
                    stlFacet("  vertex 1 0 0\n  vertex 0 1 0\n  vertex 0 0 1\n"));
}

// A binary STL of one triangle with a NaN corner, or with bytes beyond its one record.
std::string binaryStlOfOne(bool nan, size_t trailing = 0) {
  std::string bytes(80, ' ');
  appendU32(bytes, 1);
  const float record[12] = {0, 0, 1, 0, 0, 0, 1, nan ? std::nanf("") : 0.0f, 0, 0, 1, 0};
  bytes.append(reinterpret_cast<const char*>(record), sizeof record);
  bytes.append(2 + trailing, '\0');
  return bytes;
}


struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // written into the folder first
  std::vector<std::string> args;
  int status;  // 0: hulls in out.obj; 1: the input gives none or cannot be read; 2: usage
  const char* says = nullptr;  // a part of the error line, where the cause must be named
  // Makes what file contents cannot: links, FIFOs, folders. Run in the folder.
  std::function<void(const fs::path&)> prepare = nullptr;
  std::vector<std::string> creates = {};  // what a successful row writes besides OUT
  size_t corners = 32;  // the most corners of a hull in OUT
};

// Every "{dir}" in args becomes the folder the command runs in.
std::vector<std::string> inFolder(std::vector<std::string> args, const fs::path& folder) {
  for (std::string& a : args) {
    for (size_t at = a.find("{dir}"); at != std::string::npos; at = a.find("{dir}")) a.replace(at, 5, folder.string());
  }
  return args;
}

void makeFolder(const fs::path& folder, const char* name) { fs::create_directories(folder / name); }

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// The output every row asks for, in the folder the command runs in.
const char* const OUT = "out.obj";

std::vector<std::string> decompose(const std::string& input, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {input, "-o", OUT, "-q"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<Case> cases() {
  const std::vector<std::pair<std::string, std::string>> cube = {{"in.obj", CUBE}};
  auto obj = [](const std::string& text) { return std::vector<std::pair<std::string, std::string>>{{"in.obj", text}}; };
  return {
      {"empty_file", obj(""), decompose("in.obj"), 1},
      {"comments_only", obj("# a comment\n#another\n\n   # indented\n"), decompose("in.obj"), 1},
      {"vertices_without_faces", obj(TRIANGLE + "v 0 0 1\n"), decompose("in.obj"), 1},
      {"binary_garbage", obj(garbage()), decompose("in.obj"), 1},
      {"binary_garbage_stl", {{"in.stl", garbage()}}, decompose("in.stl"), 1},
      {"truncated_binary_stl", {{"in.stl", truncatedBinaryStl()}}, decompose("in.stl"), 1},
      {"nan_coordinate", obj("v 0 0 0\nv 1 nan 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 4\n"), decompose("in.obj"), 1},
      {"infinite_coordinate", obj("v 0 0 0\nv 1 0 -inf\nv 0 1 0\nf 1 2 3\n"), decompose("in.obj"), 1},
      {"coordinate_beyond_float", obj("v 0 0 0\nv 1e39 0 0\nv 0 1 0\nf 1 2 3\n"), decompose("in.obj"), 1},
      {"number_with_trailing_junk", obj("v 0 0 0\nv 1.5x 0 0\nv 0 1 0\nf 1 2 3\n"), decompose("in.obj"), 1},
      {"index_zero", obj(TRIANGLE + "f 0 1 2\n"), decompose("in.obj"), 1},
      {"index_out_of_range", obj(TRIANGLE + "f 1 2 4\n"), decompose("in.obj"), 1},
      {"negative_index_out_of_range", obj(TRIANGLE + "f -1 -2 -4\n"), decompose("in.obj"), 1},
      {"index_beyond_64_bits", obj(TRIANGLE + "f 1 2 99999999999999999999999\n"), decompose("in.obj"), 1},
      {"two_corner_face", obj(TRIANGLE + "f 1 2\n"), decompose("in.obj"), 1},
      {"vertex_with_two_coordinates", obj("v 0 0\n" + TRIANGLE + "f 2 3 4\n"), decompose("in.obj"), 1},
      {"polygon_of_1000_corners", obj(cylinderWithPolygonCaps(1000)), decompose("in.obj"), 0},
      {"crlf_line_ends", obj(boxObj(0, 0, 0, 2, 2, 2, false, " ", "\r\n")), decompose("in.obj"), 0},
      {"tabs", obj(boxObj(0, 0, 0, 2, 2, 2, false, "\t", "\n")), decompose("in.obj"), 0},
      {"comment_line_of_5_mb", obj("#" + std::string(5 << 20, 'x') + "\n" + CUBE), decompose("in.obj"), 0},
      {"coordinates_near_1e30", obj(boxObj(1e30, 2e30, -1e30, 3e30, 3e30, 1e30)), decompose("in.obj"), 0},
      // Handed over as they are, they lie beyond what the hull builder serves.
      {"coordinates_near_1e30_unscaled", obj(boxObj(1e30, 2e30, -1e30, 3e30, 3e30, 1e30)),
       decompose("in.obj", {"--scale", "0"}), 1},
      {"coordinates_near_1e_minus_20", obj(boxObj(1e-20, 2e-20, -1e-20, 3e-20, 3e-20, 1e-20)), decompose("in.obj"), 0},
      {"coordinates_near_the_largest_float", obj(boxObj(-3.3e38, -3.3e38, -3.3e38, 3.3e38, 3.3e38, 3.3e38)),
       decompose("in.obj"), 0},
      {"far_from_the_origin", obj(boxObj(1e7, -1e7, 1e7, 1e7 + 2, -1e7 + 2, 1e7 + 2)), decompose("in.obj"), 0},
      {"triangle_soup", obj(clitest::soupObj(2000)), decompose("in.obj"), 0},
      // One point has no extent to scale; it comes back as a small box around it.
      {"every_vertex_at_one_point", obj("v 5 5 5\nv 5 5 5\nv 5 5 5\nf 1 2 3\n"), decompose("in.obj"), 0},
      {"all_vertices_on_a_line", obj("v 0 0 0\nv 1 2 3\nv 2 4 6\nv 3 6 9\nf 1 2 3\nf 2 3 4\n"),
       decompose("in.obj"), 1},
      {"single_slanted_triangle", obj("v 0 0 0\nv 1 0.5 0.2\nv 0.3 1 0.7\nf 1 2 3\n"), decompose("in.obj"), 1},
      {"duplicated_triangles", obj(duplicatedTriangles()), decompose("in.obj"), 0},
      {"inside_out", obj(boxObj(0, 0, 0, 2, 2, 2, true)), decompose("in.obj"), 0},
      {"open_grid_surface", obj(openSurface(12)), decompose("in.obj"), 0},
      // Readers beyond OBJ run in a child process: a crash or a runaway is one error line.
      {"ply_face_with_no_corners", {{"in.ply", asciiPly("0")}}, decompose("in.ply"), 1, "cannot read this file"},
      {"ply_tetrahedron", {{"in.ply", asciiPly("3 1 2 3")}}, decompose("in.ply"), 0},
      {"gltf_node_chain_20000_deep", {{"in.gltf", tetrahedronGltf("in.bin", 20000)}, {"in.bin", tetrahedronBuffer(3)}},
       decompose("in.gltf"), 1, "cannot read this file"},
      {"collada_nested_200000_deep", {{"in.dae", colladaTetrahedron(3, 200000)}}, decompose("in.dae"), 1,
       "cannot read this file"},
      // Headers that lie about the size fail before any reader runs.
      {"ply_announces_2e9_vertices", {{"in.ply", lyingBinaryPly(2000000000)}}, decompose("in.ply"), 1,
       "2000000000 vertices"},
      {"ply_announces_more_than_it_holds", {{"in.ply", lyingBinaryPly(900000)}}, decompose("in.ply"), 1, "can hold"},
      {"off_announces_more_than_it_holds", {{"in.off", offTetrahedron(3, 1500000)}}, decompose("in.off"), 1,
       "can hold"},
      {"stl_announces_2e9_triangles", {{"in.stl", lyingBinaryStl(2000000000)}}, decompose("in.stl"), 1,
       "2000000000 triangles"},
      {"stl_announces_more_than_it_holds", {{"in.stl", lyingBinaryStl(1000)}}, decompose("in.stl"), 1, "can hold"},
      {"glb_json_chunk_of_2_gb", {{"in.glb", tetrahedronGlb(3, 0x7FFFFF00u)}}, decompose("in.glb"), 1, "chunk 0"},
      {"glb_tetrahedron", {{"in.glb", tetrahedronGlb(3)}}, decompose("in.glb"), 0},
      // An index out of range is an error in every format.
      {"off_index_out_of_range", {{"in.off", offTetrahedron(9)}}, decompose("in.off"), 1, "out of range"},
      {"glb_index_out_of_range", {{"in.glb", tetrahedronGlb(9)}}, decompose("in.glb"), 1, "out of range"},
      {"collada_index_out_of_range", {{"in.dae", colladaTetrahedron(9)}}, decompose("in.dae"), 1, "index"},
      // Our own PLY, OFF and STL readers: the line (or the element) where reading stopped.
      {"ply_quads_and_a_pentagon", {{"in.ply", asciiPlyWith(std::string(PLY_HEAD).replace(15, 1, "6") +
                                                               "element face 3\nproperty list uchar int vertex_indices\n",
                                                           "0 0 0\n2 0 0\n2 2 0\n0 2 0\n1 1 2\n1 -0.5 0\n",
                                                           "5 0 3 2 1 5\n4 0 5 1 4\n4 1 2 3 4\n")}},
       decompose("in.ply"), 0},
      {"ply_element_of_no_properties_counted_in_trillions",
       {{"in.ply", asciiPlyWith("element nothing 9000000000000000000\n" + std::string(PLY_HEAD) + PLY_FACES_HEAD,
                                TETRA_VERTICES, TETRA_FACES)}},
       decompose("in.ply"), 0},
      {"ply_unknown_format", {{"in.ply", "ply\nformat text 1.0\n" + std::string(PLY_HEAD) + "end_header\n" + std::string(64, ' ')}},
       decompose("in.ply"), 1, "unknown format 'text'"},
      {"ply_no_end_header", {{"in.ply", "ply\nformat ascii 1.0\n" + std::string(PLY_HEAD)}}, decompose("in.ply"), 1,
       "no end_header"},
      {"ply_vertex_without_z",
       {{"in.ply", asciiPlyWith("element vertex 4\nproperty float x\nproperty float y\n" + std::string(PLY_FACES_HEAD),
                                "0 0\n1 0\n0 1\n1 1\n", TETRA_FACES)}},
       decompose("in.ply"), 1, "lacks an x, y or z"},
      {"ply_binary_ends_early", {{"in.ply", binaryPlyEndingEarly()}}, decompose("in.ply"), 1, "ends early, in face 3"},
      {"ply_index_out_of_range", {{"in.ply", asciiPly("3 1 2 9")}}, decompose("in.ply"), 1,
       "in.ply:17: vertex index 9 out of range (the file has 4 vertices)"},
      {"ply_negative_index", {{"in.ply", asciiPly("3 1 2 -1")}}, decompose("in.ply"), 1, "vertex index -1 out of range"},
      {"ply_malformed_number",
       {{"in.ply", asciiPlyWith(std::string(PLY_HEAD) + PLY_FACES_HEAD, "0 0 0\n1 0 0\n0 one 0\n0 0 1\n", TETRA_FACES)}},
       decompose("in.ply"), 1, "in.ply:12: malformed number 'one' in vertex 2"},
      {"ply_nan_coordinate",
       {{"in.ply", asciiPlyWith(std::string(PLY_HEAD) + PLY_FACES_HEAD, "0 0 0\nnan 0 0\n0 1 0\n0 0 1\n", TETRA_FACES)}},
       decompose("in.ply"), 1, "not finite"},
      {"ply_list_longer_than_the_file", {{"in.ply", asciiPly("200 1 2 3")}}, decompose("in.ply"), 1,
       "more than the file holds"},
      {"off_coloured_with_a_quad",
       {{"in.off", offWith("COFF", "0 0 0 1 0 0 1\n2 0 0 1 0 0 1\n2 2 0 0 1 0 1\n0 2 0 0 0 1 1\n1 1 2 1 1 1 1\n",
                           "4 0 3 2 1 255 0 0\n3 0 1 4\n3 1 2 4\n3 2 3 4\n3 3 0 4\n", "5 5 8")}},
       decompose("in.off"), 0},
      {"off_not_off", {{"in.off", offWith("OOF", TETRA_VERTICES, TETRA_FACES)}}, decompose("in.off"), 1,
       "not an OFF file"},
      {"off_binary", {{"in.off", "OFF BINARY\n" + std::string(100, '\1')}}, decompose("in.off"), 1,
       "binary OFF is not supported"},
      {"off_ends_early", {{"in.off", offWith("OFF", "0 0 0\n1 0 0\n", "# " + std::string(40, '-') + "\n")}},
       decompose("in.off"), 1, "ends after 2 of the 4 vertices"},
      {"off_malformed_number", {{"in.off", offWith("OFF", "0 0 0\n1 0 0\n0 1 0\n0 0 1e\n", TETRA_FACES)}},
       decompose("in.off"), 1, "in.off:6: malformed number '1e'"},
      {"off_face_with_no_corners", {{"in.off", offWith("OFF", TETRA_VERTICES, "3 0 2 1\n3 0 1 3\n3 0 3 2\n0\n")}},
       decompose("in.off"), 1, "in.off:10: a face with 0 corners"},
      {"off_negative_index", {{"in.off", offTetrahedron(-2)}}, decompose("in.off"), 1, "vertex index -2 out of range"},
      {"off_homogeneous_zero_weight", {{"in.off", offWith("4OFF", "0 0 0 1\n1 0 0 1\n0 1 0 0\n0 0 1 1\n", TETRA_FACES)}},
       decompose("in.off"), 1, "homogeneous coordinate of 0"},
      {"off_dimension_of_4", {{"in.off", offWith("nOFF", TETRA_VERTICES, TETRA_FACES, "4\n4 4 0")}},
       decompose("in.off"), 1, "a dimension of 4"},
      {"stl_ascii_tetrahedron", {{"in.stl", stlTetrahedron()}}, decompose("in.stl"), 0},
      {"stl_facet_of_four_vertices", {{"in.stl", asciiStlOf(stlFacet(std::string(STL_CORNERS) + "  vertex 1 1 0\n"))}},
       decompose("in.stl"), 1, "in.stl:9: a facet of 4 vertices, not 3"},
      {"stl_vertex_outside_a_loop", {{"in.stl", asciiStlOf("facet normal 0 0 1\n  vertex 0 0 0\n")}},
       decompose("in.stl"), 1, "in.stl:3: 'vertex' outside an outer loop"},
      {"stl_ends_inside_a_facet", {{"in.stl", "solid t\nfacet normal 0 0 1\nouter loop\n" + std::string(STL_CORNERS)}},
       decompose("in.stl"), 1, "ends inside a facet"},
      {"stl_coordinate_beyond_float", {{"in.stl", asciiStlOf(stlFacet("vertex 0 0 0\nvertex 1e39 0 0\nvertex 0 1 0\n"))}},
       decompose("in.stl"), 1, "beyond the float range"},
      {"stl_binary_nan", {{"in.stl", binaryStlOfOne(true)}}, decompose("in.stl"), 1, "triangle 0: a coordinate is not finite"},
      {"stl_size_matches_no_count", {{"in.stl", binaryStlOfOne(false, 10)}}, decompose("in.stl"), 1,
       "does not match the 1 triangles"},
      // glTF buffers come from the file's own folder only.
      {"gltf_buffer_beside_it", {{"in.gltf", tetrahedronGltf("in.bin")}, {"in.bin", tetrahedronBuffer(3)}},
       decompose("in.gltf"), 0},
      {"gltf_buffer_in_the_parent_folder", {{"sub/in.gltf", tetrahedronGltf("../in.bin")}, {"in.bin", tetrahedronBuffer(3)}},
       decompose("sub/in.gltf"), 1, "outside the file's folder"},
      {"gltf_buffer_by_absolute_path", {{"in.gltf", tetrahedronGltf("{dir}/in.bin")}, {"in.bin", tetrahedronBuffer(3)}},
       decompose("in.gltf"), 1, "outside the file's folder"},
      {"gltf_buffer_as_a_file_uri", {{"in.gltf", tetrahedronGltf("file:///etc/hostname")}}, decompose("in.gltf"), 1,
       "outside the file's folder"},
      {"gltf_buffer_in_the_parent_folder_allowed",
       {{"sub/in.gltf", tetrahedronGltf("../in.bin")}, {"in.bin", tetrahedronBuffer(3)}},
       decompose("sub/in.gltf", {"--allow-external-buffers"}), 0},
      // The OBJ reader applies the limits as it reads.
      {"obj_link_to_dev_zero", {}, decompose("in.obj"), 1, "NUL byte",
       [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "in.obj"); }},
      {"obj_fifo_without_a_writer", {}, decompose("in.obj"), 1, "no process wrote",
       [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "in.obj").c_str(), 0644), 0); }},
      // The size limits, refused before any work.
      {"vertices_beyond_the_limit", obj(cubeWithVertices(1000001)), decompose("in.obj"), 1},
      {"triangles_beyond_the_limit", obj(cubeWithTriangles(2000001)), decompose("in.obj"), 1},
      {"output_folder_missing", cube, {"in.obj", "-o", "none/out.obj", "-q"}, 1},
      {"output_is_the_input", cube, {"in.obj", "-o", "in.obj", "-q"}, 2},
      {"output_is_the_input_by_another_path", cube, {"in.obj", "-o", "./sub/../in.obj", "-q"}, 2},
      {"an_existing_output_survives_a_bad_input", {{"in.obj", ""}, {OUT, "keep me\n"}}, decompose("in.obj"), 1},
      {"depth_not_a_number", cube, decompose("in.obj", {"--depth", "deep"}), 2},
      {"depth_at_the_limit", cube, decompose("in.obj", {"--depth", "16"}), 0},
      {"depth_beyond_the_limit", cube, decompose("in.obj", {"--depth", "17"}), 2},
      {"depth_beyond_64_bits", cube, decompose("in.obj", {"--depth", "99999999999999999999"}), 2},
      {"concavity_overflows", cube, decompose("in.obj", {"--concavity", "1e999"}), 2},
      {"merge_empty", cube, decompose("in.obj", {"--merge", ""}), 2},
      {"max_vertices_zero", cube, decompose("in.obj", {"--max-vertices", "0"}), 2},
      {"max_vertices_negative", cube, decompose("in.obj", {"--max-vertices", "-8"}), 2},
      {"skin_width_negative", cube, decompose("in.obj", {"--skin-width", "-0.1"}), 2},
      {"skin_width_nan", cube, decompose("in.obj", {"--skin-width", "nan"}), 2},
      {"scale_infinite", cube, decompose("in.obj", {"--scale", "inf"}), 2},
      // The library's own lengths (its flat-cloud test, its weld grid) would swamp the mesh.
      {"scale_below_the_minimum", cube, decompose("in.obj", {"--scale", "1e-6"}), 2, "--scale takes 0 or"},
      {"scale_subnormal", cube, decompose("in.obj", {"--scale", "1e-320"}), 2, "--scale takes 0 or"},
      {"scale_at_the_minimum", cube, decompose("in.obj", {"--scale", "0.01"}), 0},
      {"skin_width_past_the_float_range", obj(boxObj(-3.3e38, -3.3e38, -3.3e38, 3.3e38, 3.3e38, 3.3e38)),
       decompose("in.obj", {"--skin-width", "1e38"}), 2, "past the largest float"},
      {"skin_width_swamps_the_mesh", cube, decompose("in.obj", {"--skin-width", "1e30"}), 2, "--skin-width 1e+30 is"},
      {"skin_width_near_the_limit", cube, decompose("in.obj", {"--skin-width", "3e5"}), 0},
      // Every cut copies long triangles into both halves; refused before any work.
      {"triangle_soup_beyond_the_work_limit", obj(clitest::soupObj(20000)), decompose("in.obj", {"--depth", "16"}), 1,
       "a triangle soup?"},
      {"option_without_value", cube, {"in.obj", "-o", OUT, "--depth"}, 2},
      {"method_unknown", cube, decompose("in.obj", {"--method", "fast"}), 2},
      {"max_error_zero", cube, decompose("in.obj", {"--method", "precise", "--max-error", "0"}), 2},
      {"max_error_nan", cube, decompose("in.obj", {"--method", "precise", "--max-error", "nan"}), 2},
      {"max_error_above_one", cube, decompose("in.obj", {"--method", "precise", "--max-error", "1.5"}), 2},
      {"max_error_with_classic", cube, decompose("in.obj", {"--max-error", "0.05"}), 2},
      {"depth_with_precise", cube, decompose("in.obj", {"--method", "precise", "--depth", "3"}), 2},
      {"precise_nan_coordinate", obj("v 0 0 0\nv 1 nan 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 4\n"),
       decompose("in.obj", {"--method", "precise"}), 1},
      {"precise_inside_out", obj(boxObj(0, 0, 0, 2, 2, 2, true)), decompose("in.obj", {"--method", "precise"}), 0},
      {"precise_duplicated_triangles", obj(duplicatedTriangles()), decompose("in.obj", {"--method", "precise"}), 0},
      {"option_value_of_100_kb", cube, decompose("in.obj", {"--depth", std::string(100000, '9')}), 2, "(100000 bytes)"},
      // Outputs: all of them or none, compared with every link followed.
      {"summary_names_a_folder", {{"in.obj", CUBE}, {OUT, "keep me\n"}},
       decompose("in.obj", {"--split", "parts", "--json", "jdir"}), 1, "jdir: Is a directory",
       [](const fs::path& d) { makeFolder(d, "jdir"); }},
      {"summary_is_the_output_by_absolute_path", cube, decompose("in.obj", {"--json", "{dir}/out.obj"}), 2, "are both"},
      {"summary_is_the_output_through_a_folder", cube, decompose("in.obj", {"--json", "./sub/../out.obj"}), 2,
       "are both"},
      {"summary_is_the_output_through_a_link", cube, decompose("in.obj", {"--json", "link.obj"}), 2, "are both",
       [](const fs::path& d) { fs::create_symlink("out.obj", d / "link.obj"); }},
      {"output_is_a_split_file", cube, {"in.obj", "-o", "parts/in.hull_0.obj", "--split", "parts", "-q"}, 2,
       "split file"},
      {"summary_is_a_split_file", cube, decompose("in.obj", {"--split", "sub", "--json", "sub/in.hull_0.obj"}), 2,
       "split file"},
      {"summary_through_a_link_goes_where_it_points", cube, decompose("in.obj", {"--json", "link.json"}), 0, nullptr,
       [](const fs::path& d) { fs::create_symlink("real.json", d / "link.json"); }, {"real.json"}},
      {"summary_through_a_link_to_a_device", cube, decompose("in.obj", {"--json", "null.json"}), 0, nullptr,
       [](const fs::path& d) { fs::create_symlink("/dev/null", d / "null.json"); }},
      {"summary_to_a_fifo_without_a_reader", {{"in.obj", CUBE}, {OUT, "keep me\n"}},
       decompose("in.obj", {"--json", "pipe.json"}), 1, "no process reads",
       [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "pipe.json").c_str(), 0644), 0); }},
      {"failed_split_leaves_no_new_folder", cube, decompose("in.obj", {"--split", "new/parts", "--json", "jdir"}), 1,
       "Is a directory", [](const fs::path& d) { makeFolder(d, "jdir"); }},
  };
}

// The rows run again with --method precise, and what that method gives for each where
// it differs: it has no corner limit below 64, gives a flat or thin mesh a thin hull
// where the classic method finds none, finds none for a mesh at one point where the
// classic method gives a small box.
struct PreciseRow {
  const char* what;
  int status;
  const char* says = nullptr;
};

std::vector<Case> preciseCases() {
  const PreciseRow rows[] = {
      {"empty_file", 1},
      {"vertices_without_faces", 1},
      {"nan_coordinate", 1},
      {"infinite_coordinate", 1},
      {"coordinate_beyond_float", 1},
      {"polygon_of_1000_corners", 0},
      {"coordinates_near_1e30", 0},
      {"coordinates_near_1e30_unscaled", 1},
      {"coordinates_near_1e_minus_20", 0},
      {"coordinates_near_the_largest_float", 0},
      {"far_from_the_origin", 0},
      {"every_vertex_at_one_point", 1, "no convex hull"},
      {"all_vertices_on_a_line", 0},
      {"single_slanted_triangle", 0},
      {"duplicated_triangles", 0},
      {"inside_out", 0},
      {"open_grid_surface", 0},
      {"vertices_beyond_the_limit", 1},
      {"an_existing_output_survives_a_bad_input", 1},
      {"scale_below_the_minimum", 2, "--scale takes 0 or"},
      {"scale_at_the_minimum", 0},
  };
  const std::vector<Case> classic = cases();
  std::vector<Case> out;
  for (const PreciseRow& row : rows) {
    const auto c = std::find_if(classic.begin(), classic.end(),
                                [&](const Case& k) { return std::string(k.what) == row.what; });
    if (c == classic.end()) {
      // Before any test runs: a name that matches no row must not pass quietly.
      std::fprintf(stderr, "the precise rows name %s, which is no row of the table\n", row.what);
      std::abort();
    }
    Case precise = *c;
    precise.args.insert(precise.args.end(), {"--method", "precise"});
    precise.status = row.status;
    precise.says = row.says;
    precise.corners = 64;
    out.push_back(std::move(precise));
  }
  return out;
}

class BadInput : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    base_ = fs::temp_directory_path() / ("tolvex_bad_input_" + std::to_string(::getpid()));
    folder_ = base_ / std::to_string(std::hash<std::string>()(name));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  fs::path folder_;
};

TEST_P(BadInput, HasADefinedResult) {
  const Case& c = GetParam();
  // "sub" exists so that a path can pass through it.
  fs::create_directories(folder_ / "sub");
  for (const auto& f : c.files) writeFile(folder_ / f.first, inFolder({f.second}, folder_)[0]);
  if (c.prepare) c.prepare(folder_);
  const std::map<std::string, std::string> before = snapshot(folder_);

  const Outcome r = runTolvex(inFolder(c.args, folder_), folder_, base_ / "stderr");
  ASSERT_TRUE(r.exited) << "killed by signal " << r.status << "\n" << r.err;
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const char* report : {"Sanitizer", "runtime error", "assertion failed"}) {
    EXPECT_EQ(r.err.find(report), std::string::npos) << r.err;
  }

  std::map<std::string, std::string> after = snapshot(folder_);
  if (c.status == 0) {
    EXPECT_EQ(r.err, "") << "-q prints errors only";
    ASSERT_EQ(after.count(OUT), 1u);
    const std::vector<clitest::ObjHull> hulls = clitest::readHullObj(after[OUT]);
    EXPECT_FALSE(hulls.empty());
    for (size_t k = 0; k < hulls.size(); ++k) {
      SCOPED_TRACE("hull " + std::to_string(k));
      expectSoundHull(hulls[k], c.corners);
    }
    after.erase(OUT);
    for (const std::string& name : c.creates) {
      EXPECT_EQ(after.count(name), 1u) << name;
      after.erase(name);
    }
  } else {
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("tolvex: ", 0), 0u) << r.err;
    if (c.says != nullptr) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
  }
  // Nothing else appeared, vanished or changed: no partial output, no temporary file.
  EXPECT_EQ(after, before);
}

// A signal in the write phase, with every output staged and none in place: the run
// ends by the signal and leaves no temporary file and no output behind.
class SignalWhileWriting : public testing::TestWithParam<int> {};

TEST_P(SignalWhileWriting, LeavesNoTemporaryFile) {
  const fs::path folder = fs::temp_directory_path() / ("tolvex_signal_" + std::to_string(::getpid()) + "_" +
                                                       std::to_string(GetParam()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  writeFile(folder / "in.obj", CUBE);
  writeFile(folder / OUT, "keep me\n");
  const std::map<std::string, std::string> before = snapshot(folder);

  ::setenv("TOLVEX_STOP_BEFORE_COMMIT", "1", 1);
  const pid_t pid = clitest::startTolvex({"in.obj", "-o", OUT, "--split", "parts", "--json", "run.json", "-q"},
                                         {clitest::writeTo(2, (folder / "stderr").string())}, folder);
  ::unsetenv("TOLVEX_STOP_BEFORE_COMMIT");
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before its write phase";
  size_t temporaries = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    temporaries += e.path().filename().string().find(".tolvex-") != std::string::npos;
  }
  EXPECT_EQ(temporaries, 3u) << "the output, one split file and the summary, staged";

  ::kill(pid, GetParam());
  ::kill(pid, SIGCONT);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam());
  fs::remove(folder / "stderr");
  std::map<std::string, std::string> after = snapshot(folder);
  // The split folder was made for the run; it stays, empty, only when the signal came
  // before the run could take it away.
  after.erase("parts");
  EXPECT_EQ(after, before);
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileWriting, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) { return std::string(strsignal(info.param)); });

INSTANTIATE_TEST_SUITE_P(Table, BadInput, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });
INSTANTIATE_TEST_SUITE_P(Precise, BadInput, testing::ValuesIn(preciseCases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
