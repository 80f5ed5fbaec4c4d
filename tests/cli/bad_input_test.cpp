// The tolvex command on awkward and broken inputs, one table row each. Every row has a
// defined result: exit 0 with sound hulls, or exit 1 (2 for a usage error) with one
// line on standard error. Whatever the row, the command must not die of a signal, print
// a sanitizer or assertion report, leave a partial or temporary file behind, or change
// any file in its folder other than the output it was asked for.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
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
    const std::string name = fs::relative(e.path(), folder).string();
    files[name] = e.is_regular_file() ? readFile(e.path()) : std::string("<folder>");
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

struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // written into the folder first
  std::vector<std::string> args;
  int status;  // 0: hulls in out.obj; 1: the input gives none or cannot be read; 2: usage
};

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
      // One point has no extent to scale; it comes back as a small box around it.
      {"every_vertex_at_one_point", obj("v 5 5 5\nv 5 5 5\nv 5 5 5\nf 1 2 3\n"), decompose("in.obj"), 0},
      {"all_vertices_on_a_line", obj("v 0 0 0\nv 1 2 3\nv 2 4 6\nv 3 6 9\nf 1 2 3\nf 2 3 4\n"),
       decompose("in.obj"), 1},
      {"single_slanted_triangle", obj("v 0 0 0\nv 1 0.5 0.2\nv 0.3 1 0.7\nf 1 2 3\n"), decompose("in.obj"), 1},
      {"duplicated_triangles", obj(duplicatedTriangles()), decompose("in.obj"), 0},
      {"inside_out", obj(boxObj(0, 0, 0, 2, 2, 2, true)), decompose("in.obj"), 0},
      {"open_grid_surface", obj(openSurface(12)), decompose("in.obj"), 0},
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
  };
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
  for (const auto& f : c.files) writeFile(folder_ / f.first, f.second);
  // "sub" exists so that a path can pass through it.
  fs::create_directories(folder_ / "sub");
  const std::map<std::string, std::string> before = snapshot(folder_);

  const Outcome r = runTolvex(c.args, folder_, base_ / "stderr");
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
      expectSoundHull(hulls[k], 32);
    }
    after.erase(OUT);
  } else {
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("tolvex: ", 0), 0u) << r.err;
  }
  // Nothing else appeared, vanished or changed: no partial output, no temporary file.
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
