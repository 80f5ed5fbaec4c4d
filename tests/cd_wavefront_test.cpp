/*
 * Checks an OBJ text parser and the loader that reads such text from a file. Small tables pair a
 * text with the exact indices or the exact error message expected, and the number tests compare
 * float bits with literals and with std::from_chars. For threading, a large generated body is read
 * on one thread as the reference and then with other thread counts; the error table runs again
 * with its faulty texts placed before and after that body. The file tests work in a temporary
 * folder and hold loading to the same results.
 */
#include "cd_wavefront.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Three vertices of a unit right triangle, used by most cases.
const std::string TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
// The corners run in order round the square, so a fan from corner 1 splits it into 0 1 2 and 0 2
// 3. Like TRIANGLE it holds no face; the cases add their own.
const std::string SQUARE = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// Failures are recorded with EXPECT, so the mesh comes back even when the parse failed. A caller
// that indexes into it has to assert the vertex count first.
cd::WavefrontMesh parseOk(const std::string& text) {
  cd::WavefrontMesh mesh;
  std::string error;
  EXPECT_TRUE(cd::parseWavefrontObj(text.data(), text.size(), "t.obj", mesh, error)) << error;
  EXPECT_EQ(error, "");
  return mesh;
}

// One accepted text and its mesh. The text counts vertices from 1, while indices counts from 0 and
// holds three entries per triangle. The label what also becomes the test's name, so it must be
// unique in the table and made of letters, digits and underscores.
struct ParseCase {
  const char* what;
  std::string text;
  std::vector<uint32_t> indices;
  // Counts the vertices in the text, used or not: unreferenced_vertices expects 4 although its one
  // face names only three.
  uint32_t vertexCount;
};

// Name the cases in test listings, instead of their bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }

class WavefrontParse : public testing::TestWithParam<ParseCase> {};

TEST_P(WavefrontParse, GivesTheTriangles) {
  const ParseCase& c = GetParam();
  const cd::WavefrontMesh mesh = parseOk(c.text);
  EXPECT_EQ(mesh.indices, c.indices);
  EXPECT_EQ(mesh.vertexCount(), c.vertexCount);
  EXPECT_EQ(mesh.triangleCount(), c.indices.size() / 3);
}

// Polygons become fans around their first corner: "f 5 1 2 3 4" has the zero-based corners 4 0 1 2
// 3 and gives 4 0 1, 4 1 2 and 4 2 3. A negative corner is added to the count of vertices read so
// far: with three read, -1 is 3 - 1 = 2, and after a fourth the same -1 is 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, WavefrontParse,
    testing::Values(
        ParseCase{"plain", TRIANGLE + "f 1 2 3\n", {0, 1, 2}, 3},
        ParseCase{"texture", TRIANGLE + "f 1/1 2/2 3/3\n", {0, 1, 2}, 3},
        ParseCase{"normal", TRIANGLE + "f 1//4 2//5 3//6\n", {0, 1, 2}, 3},
        ParseCase{"texture_normal", TRIANGLE + "f 3/1/1 1/2/2 2/3/3\n", {2, 0, 1}, 3},
        ParseCase{"mixed_forms", TRIANGLE + "f 1 2/7 3//8\n", {0, 1, 2}, 3},
        ParseCase{"negative", TRIANGLE + "f -3 -2 -1\n", {0, 1, 2}, 3},
        // Relative to the vertices read so far, not to the whole file.
        ParseCase{"negative_so_far", TRIANGLE + "f -1 -2 -3\nv 0 0 1\nf -1 -2 -3\n", {2, 1, 0, 3, 2, 1}, 4},
        ParseCase{"negative_forms", TRIANGLE + "f -3/-3 -2//-2 -1/-1/-1\n", {0, 1, 2}, 3},
        ParseCase{"quad_fan", SQUARE + "f 1 2 3 4\n", {0, 1, 2, 0, 2, 3}, 4},
        ParseCase{"pentagon_fan", SQUARE + "v 0.5 2 0\nf 5 1 2 3 4\n", {4, 0, 1, 4, 1, 2, 4, 2, 3}, 5},
        ParseCase{"crlf", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", {0, 1, 2}, 3},
        ParseCase{"tabs", "v\t0\t0\t0\nv 1\t0 0\n\tv 0 1 0\nf\t1\t2  \t3\t\n", {0, 1, 2}, 3},
        ParseCase{"comments",
                  "# a mug\n" + TRIANGLE + "#f 3 2 1\nf 1 2 3 # the first\nf 1 3 2#\n",
                  {0, 1, 2, 0, 2, 1},
                  3},
        ParseCase{"vertex_comment", "v 0 0 0#\nv 1 0 0 # x\nv 0 1 0\nf 1 2 3\n", {0, 1, 2}, 3},
        ParseCase{"other_statements",
                  "mtllib a.mtl\no part\ng side\ns 1\nusemtl red\n" + TRIANGLE +
                      "vt 0 0\nvn 0 0 1\nvp 0.5\nl 1 2\np 3\nfo 3 2 1\nf 1 2 3\ncurv 0 1 1 2\n",
                  {0, 1, 2},
                  3},
        ParseCase{"no_final_newline", TRIANGLE + "f 1 2 3", {0, 1, 2}, 3},
        ParseCase{"blank_lines", "\n\n" + TRIANGLE + "\n   \n\r\nf 1 2 3\n\n", {0, 1, 2}, 3},
        ParseCase{"forward_reference", "f 1 2 3\n" + TRIANGLE, {0, 1, 2}, 3},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF" + TRIANGLE + "f 1 2 3\n", {0, 1, 2}, 3},
        ParseCase{"weight_and_colour", "v 0 0 0 1\nv 1 0 0 0.5 0.5 0.5\nv 0 1 0\nf 1 2 3\n", {0, 1, 2}, 3},
        ParseCase{"unreferenced_vertices", SQUARE + "f 1 2 3\n", {0, 1, 2}, 4}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.what); });

TEST(WavefrontNumbers, ParseToTheNearestFloat) {
  struct Number {
    const char* text;
    float value;
  };
  // The float after 1 is 1 + 2^-23, which puts the halfway point of the cases below at 1 + 2^-24.
  const float justAboveOne = std::nextafter(1.0f, 2.0f);
  // The case ending in 390626 lies only 1e-24 above the halfway point. Doubles near 1 are about
  // 2.2e-16 apart, so a double would land exactly on the tie and then round to even, giving 1
  // instead of the next float.
  const Number numbers[] = {
      {"0.1", 0.1f},
      {"-2.5", -2.5f},
      {"+3", 3.0f},
      {".5", 0.5f},
      {"7.", 7.0f},
      {"1e2", 100.0f},
      {"1.5E-3", 1.5e-3f},
      {"2.5e+1", 25.0f},
      {"123456.789", 123456.789f},
      {"3.4028235e38", 3.4028235e38f},
      {"1.17549435e-38", 1.17549435e-38f},
      {"1e-40", 1e-40f},  // subnormal
      {"1e-50", 0.0f},    // below every float: zero
      {"-1e-50", -0.0f},
      {"-0", -0.0f},
      // 1 + 2^-24 lies halfway between 1 and the next float; these sit just beside it,
      // where rounding through a double first can go the wrong way.
      {"1.000000059604644", 1.0f},
      {"1.000000059604645", justAboveOne},
      {"1.000000059604644775390625", 1.0f},  // exactly halfway: to even
      {"1.000000059604644775390626", justAboveOne},
      {"1.0000000596046447753906249999999", 1.0f},
      {"0.00000000000000000000000000000000000000000000000000000000000000000000000000001", 0.0f},
  };
  for (const Number& n : numbers) {
    // The number becomes x of the first vertex, hence vertices[0] below. The other lines complete
    // a triangle, because a text without one is an error.
    const std::string text = std::string("v ") + n.text + " 0 0\n" + "v 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const cd::WavefrontMesh mesh = parseOk(text);
    ASSERT_EQ(mesh.vertexCount(), 3u) << n.text;
    // Comparing bytes tells -0.0f from 0.0f, which == treats as equal; "-1e-50" and "-0" must keep
    // their sign.
    EXPECT_EQ(std::memcmp(&mesh.vertices[0], &n.value, sizeof(float)), 0)
        << n.text << " read as " << mesh.vertices[0] << ", expected " << n.value;
  }
}

// The reader's own number parser against std::from_chars on many numbers in the forms
// that writers produce, among them the midpoints between neighbouring floats.
TEST(WavefrontNumbers, AgreeWithFromChars) {
  // The fixed seed repeats the engine's sequence on every run, so a failing token can be
  // reproduced.
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // The upper bound of 38 keeps tokens such as 0.999e38 below the largest float, about 3.4e38. A
  // single overflowing token would be a parse error and fail the whole text.
  std::uniform_int_distribution<int> exponent(-40, 38);
  std::vector<std::string> tokens;
  char buffer[64];
  for (int i = 0; i < 20000; ++i) {
    // The remainder keeps the sign of the exponent, so it runs from -11 to 11: -40 % 12 is -4 and
    // 38 % 12 is 2.
    const float magnitude = std::pow(10.0f, float(exponent(random) % 12));
    const float f = (unit(random) - 0.5f) * magnitude;
    // The sum of two neighbouring floats fits a double exactly, and so does its half, so this is
    // the true midpoint and not a rounded one.
    const double midpoint = (double(f) + double(std::nextafter(f, 1e30f))) / 2;
    const char* formats[] = {"%.6f", "%.9g", "%.3e", "%.17g", "%g"};
    std::snprintf(buffer, sizeof buffer, formats[i % 5], double(f));
    tokens.push_back(buffer);
    // Cutting the midpoint to 15, 16 or 17 digits can shift it slightly up or down, so the tokens
    // lie on or close beside the tie, where a small parsing error changes the resulting float.
    for (int digits : {15, 16, 17}) {
      std::snprintf(buffer, sizeof buffer, "%.*g", digits, midpoint);
      tokens.push_back(buffer);
    }
    std::snprintf(buffer, sizeof buffer, "%.9fe%d", double(unit(random)), exponent(random));
    tokens.push_back(buffer);
  }
  std::string text;
  // Each token is x of its own vertex, so token i is found at vertices[3 * i].
  for (const std::string& t : tokens) text += "v " + t + " 0 0\n";
  text += "f 1 2 3\n";
  const cd::WavefrontMesh mesh = parseOk(text);
  ASSERT_EQ(mesh.vertexCount(), tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    float expected = 0.0f;
    const std::string& t = tokens[i];
    // std::from_chars accepts no leading plus sign, and these formats print none, so both parsers
    // can read the same tokens.
    const std::from_chars_result r = std::from_chars(t.data(), t.data() + t.size(), expected);
    // In this case std::from_chars leaves expected unchanged, so there is no value to compare
    // with.
    if (r.ec == std::errc::result_out_of_range) continue;  // underflow, covered above
    ASSERT_EQ(std::memcmp(&mesh.vertices[3 * i], &expected, sizeof(float)), 0)
        << t << " read as " << mesh.vertices[3 * i] << ", expected " << expected;
  }
}

struct ErrorCase {
  const char* what;
  std::string text;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

// Two tests share this suite, so a row added to its table is checked alone and also joined to the
// large body.
class WavefrontError : public testing::TestWithParam<ErrorCase> {};

TEST_P(WavefrontError, NamesTheFileAndLine) {
  const ErrorCase& c = GetParam();
  cd::WavefrontMesh mesh;
  // Filled beforehand so that the checks below show a failed parse clearing what the caller's mesh
  // held.
  mesh.vertices = {9.0f, 9.0f, 9.0f};
  std::string error;
  EXPECT_FALSE(cd::parseWavefrontObj(c.text.data(), c.text.size(), "t.obj", mesh, error));
  EXPECT_EQ(error, c.message);
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_TRUE(mesh.indices.empty());
}

// Absolute indices are checked against the final vertex count, relative ones against the vertices
// before the face: in negative_counts_so_far one vertex precedes the face, so -1 is valid and -2
// is the first fault. The nul_byte row passes the length 9 because a plain C string would end at
// the NUL. In long_token the message quotes the first 40 characters and then three dots.
INSTANTIATE_TEST_SUITE_P(
    Cases, WavefrontError,
    testing::Values(
        ErrorCase{"letters", "v 0 0 0\nv 1 x 0\n", "t.obj:2: malformed number 'x'"},
        ErrorCase{"two_points", "v 1.2.3 0 0\n", "t.obj:1: malformed number '1.2.3'"},
        ErrorCase{"bare_exponent", "v 1e 0 0\n", "t.obj:1: malformed number '1e'"},
        ErrorCase{"hex", "v 0x10 0 0\n", "t.obj:1: malformed number '0x10'"},
        ErrorCase{"plus_minus", "v +-1 0 0\n", "t.obj:1: malformed number '+-1'"},
        ErrorCase{"lone_sign", "v - 0 0\n", "t.obj:1: malformed number '-'"},
        ErrorCase{"glued", "v 1,5 0 0\n", "t.obj:1: malformed number '1,5'"},
        ErrorCase{"bad_colour", "v 0 0 0 red\n", "t.obj:1: malformed number 'red'"},
        ErrorCase{"crlf_line", "v 0 0 0\r\nv 0 0 0\r\nv 0 y 0\r\n", "t.obj:3: malformed number 'y'"},
        ErrorCase{"nan", TRIANGLE + "v nan 0 0\n", "t.obj:4: coordinate is not finite: 'nan'"},
        ErrorCase{"inf", "v 0 -inf 0\n", "t.obj:1: coordinate is not finite: '-inf'"},
        ErrorCase{"overflow", "v 0 0 1e39\n", "t.obj:1: coordinate is not finite: '1e39'"},
        ErrorCase{"far_overflow", "v 0 0 1e400\n", "t.obj:1: coordinate is not finite: '1e400'"},
        ErrorCase{"two_coordinates", "v 0 0\n", "t.obj:1: a vertex needs three coordinates, found 2"},
        ErrorCase{"no_coordinates", "v # none\n", "t.obj:1: a vertex needs three coordinates, found 0"},
        ErrorCase{"two_corners", TRIANGLE + "f 1 2\n",
                  "t.obj:4: a face needs at least three corners, found 2"},
        ErrorCase{"no_corners", TRIANGLE + "f\n", "t.obj:4: a face needs at least three corners, found 0"},
        ErrorCase{"index_zero", TRIANGLE + "f 0 1 2\n",
                  "t.obj:4: vertex index 0 out of range (indices count from 1)"},
        ErrorCase{"index_past_end", TRIANGLE + "f 1 2 4\n",
                  "t.obj:4: vertex index 4 out of range (the file has 3 vertices)"},
        // The first faulty line is named even when a later face is faulty too.
        ErrorCase{"first_forward_fault", "f 1 2 5\n" + TRIANGLE + "f 1 2 3\nf 9 2 3\n",
                  "t.obj:1: vertex index 5 out of range (the file has 3 vertices)"},
        ErrorCase{"huge_index", TRIANGLE + "f 1 2 99999999999999999999999\n",
                  "t.obj:4: vertex index 1099511627776 out of range (the file has 3 vertices)"},
        ErrorCase{"negative_before_start", TRIANGLE + "f -4 -2 -1\n",
                  "t.obj:4: vertex index -4 out of range (3 vertices precede it)"},
        ErrorCase{"negative_counts_so_far", "v 0 0 0\nf -1 -2 -3\nv 1 0 0\nv 0 1 0\n",
                  "t.obj:2: vertex index -2 out of range (1 vertex precedes it)"},
        ErrorCase{"slash_without_texture", TRIANGLE + "f 1/ 2 3\n", "t.obj:4: malformed face corner '1/'"},
        ErrorCase{"trailing_slash", TRIANGLE + "f 1/2/ 2 3\n", "t.obj:4: malformed face corner '1/2/'"},
        ErrorCase{"three_slashes", TRIANGLE + "f 1/2/3/4 2 3\n", "t.obj:4: malformed face corner '1/2/3/4'"},
        ErrorCase{"letter_corner", TRIANGLE + "f a 2 3\n", "t.obj:4: malformed face corner 'a'"},
        ErrorCase{"bad_normal", TRIANGLE + "f 1//x 2 3\n", "t.obj:4: malformed face corner '1//x'"},
        ErrorCase{"fraction_corner", TRIANGLE + "f 1.5 2 3\n", "t.obj:4: malformed face corner '1.5'"},
        ErrorCase{"empty", "", "t.obj: holds no triangle"},
        ErrorCase{"only_vertices", TRIANGLE + "# no faces\n", "t.obj: holds no triangle"},
        ErrorCase{"only_lines", TRIANGLE + "l 1 2 3\n", "t.obj: holds no triangle"},
        ErrorCase{"nul_byte", TRIANGLE + std::string("f 1 2\0 3\n", 9),
                  "t.obj:4: holds a NUL byte: this is not an OBJ text file"},
        ErrorCase{"long_token", "v 0 0 12345678901234567890123456789012345678901234567890x\n",
                  "t.obj:1: malformed number '1234567890123456789012345678901234567890...'"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.what); });

// A valid body of about 1.7 MB, past the size from which the reader parses in blocks of
// lines on several threads: vertices and faces mixed, polygons, relative corners that
// reach back across many lines, corners that name vertices still to come, comments,
// CRLF line ends and blank lines.
std::string largeBody() {
  std::string text;
  // A constant seed makes every call return the same text, which the tests rely on when they build
  // variants of the body and compare against it.
  std::mt19937 random(7);
  // Equals the 1-based number of the latest vertex, since it grows with each vertex line.
  int vertices = 0;
  for (int i = 0; i < 60000; ++i) {
    text += "v " + std::to_string(random() % 2000) + "." + std::to_string(i % 97) + " -" +
            std::to_string(i % 13) + "e-2 " + std::to_string(i) + (i % 5 == 0 ? "\r\n" : "\n");
    ++vertices;
    // The first face comes at i = 2, when three vertices exist, so -3 is already valid there. The
    // quad's relative corner reaches back at most i + 1 vertices, exactly as many as have been
    // written.
    if (i % 3 == 2) {
      switch (i % 4) {
        case 0: text += "f -1 -2 -3\n"; break;
        case 1: text += "f " + std::to_string(vertices) + "/1/1 -" + std::to_string(1 + i % 40) + " 2 1 # quad\n"; break;
        case 2: text += "f " + std::to_string(vertices + 2) + " 1//3 -2\n"; break;  // names a later vertex
        default: text += "\n# a comment\n\t f 3 -1 2\n"; break;
      }
    }
  }
  // These bring the total to 60003 vertices, so that a corner of -60003 names the very first one.
  // The final newline lets a caller append another statement.
  text += "v 0 0 0\nv 1 1 1\nv 2 0 1\n";
  return text;
}

struct Reading {
  bool ok = false;
  std::string error;
  cd::WavefrontMesh mesh;
};

// Keeps the result, message and mesh together whether or not the parse succeeded, so failures can
// be compared as fully as successes.
Reading parseOn(const std::string& text, unsigned threads) {
  Reading r;
  r.ok = cd::parseWavefrontObj(text.data(), text.size(), "t.obj", r.mesh, r.error, threads);
  return r;
}

// The vectors are compared element by element, so blocks parsed on different threads must be
// joined in file order; the right triangles in another order would fail.
void expectSameReading(const Reading& a, const Reading& b) {
  EXPECT_EQ(a.ok, b.ok);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.mesh.vertices, b.mesh.vertices);
  EXPECT_EQ(a.mesh.indices, b.mesh.indices);
}

TEST(WavefrontThreads, LargeTextsGiveTheSerialMesh) {
  const std::string body = largeBody();
  // The variants add a byte order mark, a last line without a newline, and a relative corner
  // reaching across the whole text: 60003 - 60003 = 0, the first vertex.
  const std::string texts[] = {body, "\xEF\xBB\xBF" + body, body + "f 1 2 3", body + "f -60003 -1 -2\n"};
  for (const std::string& text : texts) {
    const Reading serial = parseOn(text, 1);
    // The reference must succeed, or two identical failures would pass as agreement.
    ASSERT_TRUE(serial.ok) << serial.error;
    // The body has 20000 faces, a quarter of them quads: 15000 + 2 * 5000 = 25000 triangles.
    ASSERT_GT(serial.mesh.triangleCount(), 20000u);
    // 3 << 19 is 1572864 bytes. The check fails if a change to largeBody shrinks the text below
    // that size.
    ASSERT_GT(text.size(), size_t(3) << 19);  // a megabyte and a half
    for (unsigned threads : {2u, 3u, 8u, 0u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      expectSameReading(serial, parseOn(text, threads));
    }
  }
}

// Every fault of the table, at the start and at the end of a large text: the mesh and
// message of one thread, whichever block the fault falls in. Some stop being faults in
// the larger text (a relative corner that now has vertices before it); the two must
// still agree.
TEST_P(WavefrontError, LargeTextsNameTheSameFault) {
  const ErrorCase& c = GetParam();
  const std::string body = largeBody();
  for (const std::string& text : {c.text + body, body + c.text}) {
    // Success is not asserted, as some rows become valid here: "f 1 2 4" is out of range with
    // three vertices but not with the body's vertices added.
    const Reading serial = parseOn(text, 1);
    for (unsigned threads : {3u, 8u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      expectSameReading(serial, parseOn(text, threads));
    }
  }
}

// A fixture with a temporary folder for the file-reading cases.
class WavefrontFile : public testing::Test {
 protected:
  // The process id and the test name keep tests that run at the same time in separate folders.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("cd_wavefront_test_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Binary mode keeps the bytes as given, CRLF included. Writing to a name again replaces the
  // earlier file. The full path is returned because error messages begin with it.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (folder_ / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
  }

  std::filesystem::path folder_;
};

TEST_F(WavefrontFile, LoadReadsWhatParseReads) {
  // Larger than the reader's first buffer guess for files of unknown size.
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "v " + std::to_string(i) + ".25 -" + std::to_string(i % 7) + " 1e-3\n";
  // The last face starts at vertex 19996, which makes 6666 triangles and leaves the last two
  // vertices unused.
  for (int i = 1; i + 2 <= 20000; i += 3) {
    text += "f " + std::to_string(i) + " " + std::to_string(i + 1) + "/1 " + std::to_string(i + 2) + "//2\n";
  }
  const std::string path = write("big.obj", text);
  cd::WavefrontMesh loaded;
  std::string error;
  ASSERT_TRUE(cd::loadWavefrontObj(path.c_str(), loaded, error)) << error;
  const cd::WavefrontMesh parsed = parseOk(text);
  EXPECT_EQ(loaded.vertices, parsed.vertices);
  EXPECT_EQ(loaded.indices, parsed.indices);
  EXPECT_EQ(loaded.vertexCount(), 20000u);
  EXPECT_EQ(loaded.triangleCount(), 6666u);
  // The value 19999.25 is exact in a float, so plain equality is enough to show that the end of
  // the file arrived.
  EXPECT_EQ(loaded.vertices[3 * 19999], 19999.25f);
}

TEST_F(WavefrontFile, ALargeFileLoadsOnThreadsAsOnOne) {
  // Read in slices and parsed in blocks: the mesh and the message of one thread.
  const std::string body = largeBody();
  for (const std::string& text : {body, body + "f 1 2 x\n"}) {
    const std::string path = write("large.obj", text);
    Reading one;
    one.ok = cd::loadWavefrontObj(path.c_str(), one.mesh, one.error, 1);
    // Only the first text equals body; the second ends in a malformed corner and has to fail, so
    // the comparison below covers an error on the last line too.
    EXPECT_EQ(one.ok, text == body) << one.error;
    for (unsigned threads : {3u, 8u, 0u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      Reading many;
      many.ok = cd::loadWavefrontObj(path.c_str(), many.mesh, many.error, threads);
      expectSameReading(one, many);
    }
  }
}

TEST_F(WavefrontFile, ErrorsNameThePath) {
  const std::string bad = write("bad.obj", TRIANGLE + "f 1 2 7\n");
  const std::string missing = (folder_ / "missing.obj").string();
  const std::string folder = folder_.string();
  // A folder can be opened for reading on Linux and fails only at the read, hence "cannot read"
  // there and "cannot open" for the missing file. Taking the reasons from strerror keeps the
  // expected text in step with the C library.
  const std::pair<std::string, std::string> cases[] = {
      {bad, bad + ":4: vertex index 7 out of range (the file has 3 vertices)"},
      {missing, missing + ": cannot open: " + std::strerror(ENOENT)},
      {folder, folder + ": cannot read: " + std::strerror(EISDIR)},
  };
  for (const auto& c : cases) {
    cd::WavefrontMesh mesh;
    std::string error;
    EXPECT_FALSE(cd::loadWavefrontObj(c.first.c_str(), mesh, error));
    EXPECT_EQ(error, c.second);
    EXPECT_TRUE(mesh.indices.empty());
  }
}

}  // namespace
