// End-to-end tests of the tolvex command: they run the built binary on files in a
// temporary folder and check its exit status, its messages and what it writes. The
// outputs are read back with assimp and with a small OBJ reader of the test's own.

#include <assimp/scene.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <assimp/Importer.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cd_wavefront.h"
#include "cli_support.h"
#include "convexdecomposition.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// ---------------------------------------------------------------------------------
// Files and processes
// ---------------------------------------------------------------------------------

using clitest::appendU32;
using clitest::Box;
using clitest::expectClosed;
using clitest::expectClosedConvexHull;
using clitest::lines;
using clitest::ObjHull;
using clitest::readFile;
using clitest::readHullObj;
using clitest::signedVolume;
using clitest::TestMesh;
using clitest::writeFile;


// Result of one run. The status starts at -1, a value no finished process yields through
// exitStatus, so a command that never started fails a check for 0 as well as a check for a given
// error status. For a run on a terminal, err holds what the terminal received.
struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Folds both ways a process can end into one number, as shells do: an exit with 2 gives 2, and a
// death by signal 11 gives 139. A crash therefore can't be mistaken for the statuses 1 and 2 that
// the error cases expect. The wait status must be that of a process that has ended, since anything
// but a normal exit is taken for a signal.
int exitStatus(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// Runs tolvex with its standard output and error in files of captureFolder.
Outcome runTolvex(const std::vector<std::string>& args, const fs::path& captureFolder) {
  // Files are used rather than pipes: nobody has to drain them while the command runs, so long
  // output can't block it. Callers pass a folder apart from the working folder, which keeps these
  // two files out of listing().
  const std::string outPath = (captureFolder / "stdout").string();
  const std::string errPath = (captureFolder / "stderr").string();
  Outcome run;
  // Each entry redirects one descriptor of the child. Standard input comes from /dev/null, so a
  // command that tried to read it would meet the end of input instead of waiting for the person
  // running the tests.
  const pid_t pid = clitest::startTolvex(
      args, {clitest::readFrom(0, "/dev/null"), clitest::writeTo(1, outPath), clitest::writeTo(2, errPath)});
  // The status is still -1 here and both texts are empty, which the caller's status check reports.
  if (pid < 0) return run;
  run.status = exitStatus(clitest::waitFor(pid));
  // Read after waitFor, when the command has ended and can write nothing more.
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

// Runs tolvex with its standard error on a terminal; returns what the terminal showed.
Outcome runOnTerminal(const std::vector<std::string>& args, const fs::path& captureFolder) {
  // Same contract as runTolvex, but standard error goes to the far side of a pseudo-terminal, so
  // the command sees a terminal there and may draw its live line. Standard output still goes to a
  // file.
  Outcome run;
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  // grantpt and unlockpt must both succeed before the other side can be opened by name.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return run;
  }
  // ptsname returns a pointer to static storage that a later call may overwrite, hence the copy
  // into a string.
  const std::string terminal = ptsname(master);
  const std::string outPath = (captureFolder / "stdout").string();
  // Descriptor 2 is opened by the terminal's name. This function keeps just the master side,
  // because a second open handle on the terminal side would stop the read below from failing when
  // the command exits, and the loop would not end.
  const pid_t pid = clitest::startTolvex(args, {clitest::readFrom(0, "/dev/null"), clitest::writeTo(1, outPath),
                                                {2, terminal, O_RDWR | O_NOCTTY}});
  if (pid < 0) {
    ::close(master);
    return run;
  }
  // Read while it runs, so that a full terminal buffer never stalls it; the read fails
  // once the command has exited and closed the terminal.
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 1000) < 0 && errno != EINTR) break;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    // The bytes are not NUL-terminated, so the count from read decides how many are appended. One
    // read may hold part of a line or several lines; the tests search the joined text.
    if (n > 0) {
      run.err.append(buffer, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      // A signal interrupted the read before any byte arrived. That says nothing about the
      // command, so the loop tries again; a read of 0 bytes or another error ends it.
      continue;
    } else {
      break;
    }
  }
  ::close(master);
  // Waiting comes after the terminal has been drained. In the other order a command blocked on a
  // full terminal buffer would never exit, and the wait would never return.
  run.status = exitStatus(clitest::waitFor(pid));
  run.out = readFile(outPath);
  return run;
}

// ---------------------------------------------------------------------------------
// Meshes
// ---------------------------------------------------------------------------------


// A U-shaped block, 3 x 3 x 1 times size, with a 1 x 2 slot: a closed surface wound
// counter-clockwise seen from outside, 20 vertices and 36 triangles.
TestMesh uBlock(float size) {
  // The outline runs counter-clockwise seen from +z. Points 2 and 9, at (3, 1) and (0, 1), lie in
  // the middle of straight sides: they cut the U level with the slot's floor at y = 1, so that the
  // base and the two arms can be triangulated apart without leaving a vertex in the middle of
  // another triangle's edge.
  const float outline[10][2] = {{0, 0}, {3, 0}, {3, 1}, {3, 3}, {2, 3},
                                {2, 1}, {1, 1}, {1, 3}, {0, 3}, {0, 1}};
  // Ten outline points need 10 - 2 = 8 triangles. The first four fill the 3 x 1 base and the last
  // four the two 1 x 2 arms, an area of 3 + 2 + 2 = 7. Every corner is an outline point, so caps
  // and sides share their edges.
  const uint32_t cap[8][3] = {{0, 1, 2}, {0, 2, 5}, {0, 5, 6}, {0, 6, 9},
                              {9, 6, 7}, {9, 7, 8}, {5, 2, 3}, {5, 3, 4}};
  TestMesh m;
  // The lower ring gets indices 0 to 9 and the upper ring 10 to 19, so index + 10 is the point
  // straight above. Both loops below count on this order.
  for (float z : {0.0f, 1.0f}) {
    for (const auto& p : outline) m.vertices.push_back({p[0] * size, p[1] * size, z * size});
  }
  for (const auto& t : cap) {
    // The lower cap faces -z, so its corners are taken in reverse; the upper cap keeps the
    // outline's direction and faces +z.
    m.triangles.push_back({t[2], t[1], t[0]});
    m.triangles.push_back({t[0] + 10, t[1] + 10, t[2] + 10});
  }
  // Two triangles for each of the ten outline edges, 20 in all, which with the 16 of the caps make
  // 36. The modulo joins point 9 back to point 0; without it the wall would stay open there. For i
  // = 0 the triangles are (0, 1, 11) and (0, 11, 10), facing -y, which is outward.
  for (uint32_t i = 0; i < 10; ++i) {
    const uint32_t j = (i + 1) % 10;
    m.triangles.push_back({i, j, j + 10});
    m.triangles.push_back({i, j + 10, i + 10});
  }
  return m;
}

// Nine significant digits are enough for a float to survive the trip through text unchanged, so
// the command gets the very coordinates of the mesh.
std::string toObj(const TestMesh& m) {
  std::string text;
  char line[128];
  for (const auto& v : m.vertices) {
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", v[0], v[1], v[2]);
    text += line;
  }
  for (const auto& t : m.triangles) {
    // OBJ counts vertices from 1, hence the + 1 on each corner; the first triangle of a mesh that
    // starts with (2, 1, 0) becomes "f 3 2 1".
    std::snprintf(line, sizeof line, "f %u %u %u\n", t[0] + 1, t[1] + 1, t[2] + 1);
    text += line;
  }
  return text;
}

// Copies the float's bits through memcpy, since reading them through a cast pointer would break
// the aliasing rules. The integer then goes out by the same routine as counts and indices, so
// floats and integers share one byte order.
void appendF32(std::string& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  appendU32(out, bits);
}

// Layout: 80 header bytes, a 32-bit triangle count, then 50 bytes a triangle, made of 12 for the
// normal, 36 for three corners and 2 for the attribute field. The 36 triangles of uBlock make 84 +
// 36 * 50 = 1884 bytes. The header is blank because a leading "solid" is how the text form begins.
std::string toBinaryStl(const TestMesh& m) {
  std::string out(80, ' ');
  appendU32(out, uint32_t(m.triangles.size()));
  for (const auto& t : m.triangles) {
    for (int k = 0; k < 3; ++k) appendF32(out, 0.0f);  // readers recompute normals
    // STL has no shared vertices: each corner is written out by its coordinates, so the 20 points
    // of uBlock become 108 corners that a reader must weld.
    for (uint32_t i : t) {
      for (float c : m.vertices[i]) appendF32(out, c);
    }
    // The attribute field that closes each record. Without these two bytes every following
    // triangle would be read out of step.
    out += std::string(2, '\0');
  }
  return out;
}

// The text form of the same mesh. Corners keep their winding, which carries the orientation, as
// the normals are written as zero here too.
std::string toAsciiStl(const TestMesh& m) {
  std::string text = "solid u\n";
  char line[128];
  for (const auto& t : m.triangles) {
    text += "facet normal 0 0 0\nouter loop\n";
    for (uint32_t i : t) {
      std::snprintf(line, sizeof line, "vertex %.9g %.9g %.9g\n", m.vertices[i][0], m.vertices[i][1],
                    m.vertices[i][2]);
      text += line;
    }
    text += "endloop\nendfacet\n";
  }
  return text + "endsolid u\n";
}

// The body that OFF and ASCII PLY share: "x y z" lines, then "3 a b c" lines.
std::string vertexAndFaceLines(const TestMesh& m) {
  std::string text;
  char line[128];
  for (const auto& v : m.vertices) {
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", v[0], v[1], v[2]);
    text += line;
  }
  for (const auto& t : m.triangles) {
    // Indices count from 0 in both formats, unlike in toObj. The leading 3 is the number of
    // corners of the face.
    std::snprintf(line, sizeof line, "3 %u %u %u\n", t[0], t[1], t[2]);
    text += line;
  }
  return text;
}

// The second line gives the counts of vertices, faces and edges. No edges are counted, so the
// third is written as 0.
std::string toOff(const TestMesh& m) {
  return "OFF\n" + std::to_string(m.vertices.size()) + " " + std::to_string(m.triangles.size()) + " 0\n" +
         vertexAndFaceLines(m);
}

// The header describes the body in order: first the vertex element with three floats a line, then
// the face element whose list length is the 3 that starts each face line. Changing
// vertexAndFaceLines means changing this header too.
std::string toAsciiPly(const TestMesh& m) {
  return "ply\nformat ascii 1.0\nelement vertex " + std::to_string(m.vertices.size()) +
         "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
         std::to_string(m.triangles.size()) + "\nproperty list uchar int vertex_indices\nend_header\n" +
         vertexAndFaceLines(m);
}

// Packs three bytes into 24 bits and cuts these into four 6-bit digits, the highest first. A short
// last group is filled up with '='. The single byte "A" (0x41) gives the chunk 0x410000, digits 16
// and 16, and so "QQ=="; an empty input gives an empty string.
std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t comes first because char may be signed: a byte such as 0x80 would
    // otherwise be sign-extended and set bits outside its place in the chunk.
    uint32_t chunk = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) chunk |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) chunk |= uint32_t(uint8_t(bytes[i + 2]));
    out += digits[(chunk >> 18) & 63];
    out += digits[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[chunk & 63] : '=';
  }
  return out;
}

// A glTF scene with one unit cube used by two nodes: node 0 as it is, and node 2, the
// child of node 1, scaled by 2 and then moved by node 1 to x = 3. The merged mesh spans
// [0, 5] x [0, 2] x [0, 2] only when both transforms are applied in that order.
std::string twoCubeGltf() {
  // The buffer holds 8 corners of three floats (96 bytes) and then 36 indices of 4 bytes (144
  // bytes), 240 in all. The offsets, lengths and counts in the JSON below repeat these figures by
  // hand and must change along with them.
  std::string buffer;
  for (int i = 0; i < 8; ++i) {
    // The bits of the corner number are its coordinates, with x lowest: corner 5, binary 101, lies
    // at (1, 0, 1). The face table below relies on this numbering.
    for (int axis = 0; axis < 3; ++axis) appendF32(buffer, float((i >> axis) & 1));
  }
  // Two triangles a side, counter-clockwise seen from outside. For example (0, 2, 3) lies in z = 0
  // and faces -z.
  const uint32_t faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                 {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  for (const auto& f : faces) {
    for (uint32_t i : f) appendU32(buffer, i);
  }
  // Both nodes name mesh 0, so the cube is stored once and must be placed twice. The scaled cube
  // spans 0 to 2 in x and moves to 3 to 5; if the move came before the scaling, it would land at 6
  // to 8 instead. The min and max of the first accessor are required for positions by glTF and
  // must agree with the corners written above.
  return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],
  "nodes":[{"mesh":0},{"translation":[3,0,0],"children":[2]},{"scale":[2,2,2],"mesh":0}],
  "meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],
  "accessors":[{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3","min":[0,0,0],"max":[1,1,1]},
               {"bufferView":1,"componentType":5125,"count":36,"type":"SCALAR"}],
  "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":96},{"buffer":0,"byteOffset":96,"byteLength":144}],
  "buffers":[{"byteLength":240,"uri":"data:application/octet-stream;base64,)" +
         base64(buffer) + R"("}]})";
}

// Non-fatal checks, so one failure still shows how the other axes and bounds fare, and the caller
// goes on.
void expectBox(const Box& box, const std::array<double, 3>& lo, const std::array<double, 3>& hi,
               double tolerance, const std::string& what) {
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(box.lo[a], lo[a], tolerance) << what << ", axis " << a;
    EXPECT_NEAR(box.hi[a], hi[a], tolerance) << what << ", axis " << a;
  }
}

// The triangles of meshes as corner coordinates, in order.
std::vector<std::array<float, 9>> cornerList(const std::vector<const TestMesh*>& meshes) {
  // Resolving the indices makes meshes comparable whose formats number, share or split vertices
  // differently: nine floats a triangle, with coordinate a of corner k at 3 * k + a. Mesh
  // boundaries vanish too, so several hulls can be compared with one merged mesh. Triangle order
  // and the first corner of each triangle still count.
  std::vector<std::array<float, 9>> corners;
  for (const TestMesh* m : meshes) {
    for (const auto& t : m->triangles) {
      std::array<float, 9> c{};
      for (int k = 0; k < 3; ++k) {
        for (int a = 0; a < 3; ++a) c[3 * k + a] = m->vertices[t[k]][a];
      }
      corners.push_back(c);
    }
  }
  return corners;
}

// What assimp reads from a file, mesh by mesh, without any post-processing.
std::vector<std::pair<std::string, TestMesh>> readWithAssimp(const fs::path& path) {
  // The importer owns the scene and frees it when this function returns, so all that the tests
  // need is copied into TestMesh values and strings.
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path.string(), 0);
  std::vector<std::pair<std::string, TestMesh>> meshes;
  // An EXPECT followed by a return, since gtest's ASSERT macros can't be used in a function that
  // returns a value. The empty list then fails the caller's check on the number of meshes.
  EXPECT_NE(scene, nullptr) << path << ": " << importer.GetErrorString();
  if (scene == nullptr) return meshes;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    const aiMesh& am = *scene->mMeshes[i];
    TestMesh m;
    for (unsigned v = 0; v < am.mNumVertices; ++v)
      m.vertices.push_back({am.mVertices[v].x, am.mVertices[v].y, am.mVertices[v].z});
    for (unsigned f = 0; f < am.mNumFaces; ++f) {
      EXPECT_EQ(am.mFaces[f].mNumIndices, 3u);
      m.triangles.push_back({am.mFaces[f].mIndices[0], am.mFaces[f].mIndices[1], am.mFaces[f].mIndices[2]});
    }
    meshes.emplace_back(am.mName.C_Str(), m);
  }
  return meshes;
}

// ---------------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------------

class Tolvex : public testing::Test {
 protected:
  // Gives each test a fresh folder tree. The process id keeps test programs that run at the same
  // time apart, and the test name separates tests within one process.
  void SetUp() override {
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string safe;
    // Names of parameterized tests contain a slash, as in
    // "ExitsWithOneLineAndWritesNothing/missing_file", which would otherwise be read as a
    // sub-folder.
    for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    root_ = fs::temp_directory_path() / ("tolvex_cli_test_" + std::to_string(::getpid()) + "_" + safe);
    // Process ids are reused, so a folder may remain from an earlier run that was stopped before
    // TearDown. Its files would upset the exact checks on listing().
    fs::remove_all(root_);
    // The command's files live in work while its captured output lives beside it in capture, so
    // listing() sees what the test and the command made and nothing of the harness.
    folder_ = root_ / "work";
    capture_ = root_ / "capture";
    fs::create_directories(folder_);
    fs::create_directories(capture_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Just builds the name inside the working folder; the file need not exist. write() creates the
  // file and returns the same name, ready to be used as an argument.
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  std::string write(const std::string& name, const std::string& bytes) const {
    writeFile(folder_ / name, bytes);
    return path(name);
  }
  // Names directly inside the working folder, sub-folders included but not their contents. A set
  // is used because directory iteration has no fixed order; comparing two listings shows files
  // added as well as files removed.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
    return names;
  }
  Outcome run(const std::vector<std::string>& args) const { return runTolvex(args, capture_); }

  // Runs args, expects success, and returns the hulls of the OBJ output at objPath.
  std::vector<ObjHull> decompose(const std::vector<std::string>& args, const std::string& objPath) const {
    const Outcome r = run(args);
    // Non-fatal because the function returns a value: a failed run is recorded with its error text
    // and the function goes on to read objPath, so callers check the number of hulls before they
    // index them.
    EXPECT_EQ(r.status, 0) << r.err;
    return readHullObj(readFile(objPath));
  }

  fs::path root_;
  fs::path folder_;
  fs::path capture_;
};

// ---------------------------------------------------------------------------------
// The sample mesh
// ---------------------------------------------------------------------------------

TEST(SampleMesh, IsClosedWoundOutwardAndMidSized) {
  // Guards the premise of the tests on the sample. If the mesh were open or wound inward, a
  // failure there would say little about the command.
  cd::WavefrontMesh mesh;
  std::string error;
  ASSERT_TRUE(cd::loadWavefrontObj(SAMPLE_MESH, mesh, error)) << error;
  TestMesh m;
  for (uint32_t i = 0; i < mesh.vertexCount(); ++i) {
    // The loader's arrays are flat, three numbers to a vertex or triangle, so item i starts at 3 *
    // i.
    m.vertices.push_back({mesh.vertices[3 * i], mesh.vertices[3 * i + 1], mesh.vertices[3 * i + 2]});
  }
  for (uint32_t t = 0; t < mesh.triangleCount(); ++t) {
    m.triangles.push_back({mesh.indices[3 * t], mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]});
  }
  expectClosed(m, "the sample");
  // A closed surface has a positive signed volume when its triangles are wound outward; turned
  // inside out, it would give the same amount with a minus sign.
  EXPECT_GT(signedVolume(m), 0.0);
  // Bounds the size of the sample from both sides: big enough to be a real workload, small enough
  // for the run to stay short.
  EXPECT_GE(m.triangles.size(), 2000u);
  EXPECT_LE(m.triangles.size(), 10000u);
}

// The sample is the slowest input here, so one run of it feeds all of its checks.
constexpr uint32_t SAMPLE_DEPTH = 3;

// The messages must agree with the OBJ: the hull count comes from the output that was read back,
// not from the command's own report.
void checkSampleMessages(const Outcome& run, size_t hullCount, const std::string& output) {
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> said = lines(run.err);
  // Fatal, since the lines below index up to said[3]. In a helper an ASSERT leaves the helper
  // alone; the test itself carries on with its next check.
  ASSERT_EQ(said.size(), 4u) << run.err;
  // Standard error is a file here: one line per stage, no live line.
  EXPECT_EQ(said[0], "tolvex: splitting");
  EXPECT_EQ(said[1], "tolvex: merging");
  EXPECT_EQ(said[2], "tolvex: building hulls");
  // rfind with position 0 can match at the start of the line alone, so this tests a prefix without
  // searching the rest. The volume that follows is left open here and is checked through the JSON
  // summary.
  EXPECT_EQ(said[3].rfind("tolvex: " + std::to_string(hullCount) + " hulls, total volume ", 0), 0u)
      << said[3];
  // The time differs from run to run, so the match starts at its unit and covers the arrow and the
  // output path.
  EXPECT_NE(said[3].find(" s -> " + output), std::string::npos) << said[3];
  // A carriage return is what redraws the live line on a terminal, so none may reach a file.
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
}

void checkSampleHulls(const std::vector<ObjHull>& hulls) {
  // The mug is far more than 5 % concave, so it is split; three levels give at most 8.
  ASSERT_GE(hulls.size(), 2u);
  // Each level can at most double the number of parts: 1 shifted left by 3 gives 8. The bound
  // follows SAMPLE_DEPTH, which is also what the run was given.
  ASSERT_LE(hulls.size(), size_t(1) << SAMPLE_DEPTH);
  // The run passes no --max-vertices, so the limit of a fresh request applies and the test follows
  // if that default changes.
  const cd::DecompositionRequest defaults;
  // Gathers the points of all hulls, so the box taken at the end is that of the whole
  // decomposition.
  Box hullBox;
  for (size_t k = 0; k < hulls.size(); ++k) {
    const ObjHull& h = hulls[k];
    // Hulls are numbered from 0 without gaps, in the order of the file. The summary and the split
    // files are matched by the same names.
    EXPECT_EQ(h.name, "hull_" + std::to_string(k));
    EXPECT_LE(h.mesh.vertices.size(), defaults.maxHullVertices) << h.name;
    expectClosedConvexHull(h.mesh, h.name);
    for (const auto& p : h.mesh.vertices) hullBox.add(p);
  }
  // Back in the mug's own units and place.
  cd::WavefrontMesh mug;
  std::string error;
  ASSERT_TRUE(cd::loadWavefrontObj(SAMPLE_MESH, mug, error)) << error;
  Box mugBox;
  for (uint32_t i = 0; i < mug.vertexCount(); ++i) {
    mugBox.add({mug.vertices[3 * i], mug.vertices[3 * i + 1], mug.vertices[3 * i + 2]});
  }
  // The mesh is scaled for the computation, so this shows that the scaling was undone on output.
  // The tolerance is relative, 2 % of the mug's diagonal, and so holds whatever units the mug is
  // in.
  expectBox(hullBox, {mugBox.lo[0], mugBox.lo[1], mugBox.lo[2]}, {mugBox.hi[0], mugBox.hi[1], mugBox.hi[2]},
            0.02 * mugBox.diagonal(), "hulls against the mug");
}

// Checks the summary against sources that don't depend on it: the text of the input file, a fresh
// request for the defaults, and the hulls read back from the output. It must be given the hulls of
// the same run.
void checkSampleSummary(const Json& j, const std::vector<ObjHull>& hulls, const std::string& output,
                        const std::string& split) {
  // The input as its text says.
  size_t vertexLines = 0;
  size_t faceLines = 0;
  for (const std::string& line : lines(readFile(SAMPLE_MESH))) {
    // A comparison adds 0 or 1 to the count. The space in "v " leaves out lines such as "vn" and
    // "vt". Counting one triangle for each "f " line holds as long as the sample's faces all have
    // three corners.
    vertexLines += line.rfind("v ", 0) == 0;
    faceLines += line.rfind("f ", 0) == 0;
  }
  EXPECT_EQ(j["input"]["path"], SAMPLE_MESH);
  EXPECT_EQ(j["input"]["format"], "obj");
  EXPECT_EQ(j["input"]["bytes"], fs::file_size(SAMPLE_MESH));
  EXPECT_EQ(j["input"]["vertices"], vertexLines);
  EXPECT_EQ(j["input"]["triangles"], faceLines);
  EXPECT_EQ(j["output"]["path"], output);
  EXPECT_EQ(j["output"]["format"], "obj");
  EXPECT_EQ(j["output"]["split"], split);

  // What was asked for, and the defaults of a fresh request for the rest.
  const cd::DecompositionRequest defaults;
  EXPECT_EQ(j["parameters"]["depth"], SAMPLE_DEPTH);
  EXPECT_EQ(j["parameters"]["concavity"], defaults.concavityPercent);
  EXPECT_EQ(j["parameters"]["merge"], defaults.mergePercent);
  EXPECT_EQ(j["parameters"]["maxVertices"], defaults.maxHullVertices);
  EXPECT_EQ(j["parameters"]["skinWidth"], defaults.skinWidth);
  // Written as a literal, as in the help test, because this default is not taken from the request
  // like the others. A change of it has to be made in both tests.
  EXPECT_EQ(j["parameters"]["scale"], 100.0);

  // Fatal, since the loop uses one index for both lists.
  ASSERT_EQ(j["hulls"].size(), hulls.size());
  double volume = 0.0;
  size_t vertices = 0;
  size_t triangles = 0;
  for (size_t k = 0; k < hulls.size(); ++k) {
    const Json& h = j["hulls"][k];
    const TestMesh& m = hulls[k].mesh;
    EXPECT_EQ(h["name"], hulls[k].name);
    EXPECT_EQ(h["vertices"], m.vertices.size());
    EXPECT_EQ(h["triangles"], m.triangles.size());
    const double measured = signedVolume(m);
    // The volume is measured again from the written float coordinates, so it may differ slightly
    // from the reported one; 0.1 % of the measured value is allowed.
    EXPECT_NEAR(h["volume"].get<double>(), measured, 1e-3 * measured) << k;
    volume += h["volume"].get<double>();
    vertices += m.vertices.size();
    triangles += m.triangles.size();
  }
  EXPECT_EQ(j["totals"]["hulls"], hulls.size());
  EXPECT_EQ(j["totals"]["vertices"], vertices);
  EXPECT_EQ(j["totals"]["triangles"], triangles);
  // Here reported numbers are compared with each other, a sum against its own terms, so the
  // tolerance can be a thousand times tighter than for the measured volumes.
  EXPECT_NEAR(j["totals"]["volume"].get<double>(), volume, 1e-6 * volume);
  EXPECT_EQ(j["totals"]["undelivered"], 0);
  // The duration can't be predicted; it just has to be present as a number that isn't negative.
  EXPECT_GE(j["seconds"].get<double>(), 0.0);
}

// Comparing whole sets catches a missing file and a surplus one alike. It is fatal because the
// loop then opens each file by its expected name.
void checkSampleSplit(const fs::path& split, const std::vector<ObjHull>& hulls) {
  std::set<std::string> expected;
  for (size_t k = 0; k < hulls.size(); ++k) expected.insert("mug.hull_" + std::to_string(k) + ".obj");
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(split)) found.insert(entry.path().filename().string());
  ASSERT_EQ(found, expected);
  for (size_t k = 0; k < hulls.size(); ++k) {
    const std::vector<ObjHull> alone =
        readHullObj(readFile(split / ("mug.hull_" + std::to_string(k) + ".obj")));
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].name, hulls[k].name);
    // Exact equality, with no tolerance: a hull must read back the same, point for point and in
    // the same order, from its own file as from the common output.
    EXPECT_EQ(alone[0].mesh.vertices, hulls[k].mesh.vertices);
    EXPECT_EQ(alone[0].mesh.triangles, hulls[k].mesh.triangles);
  }
}

TEST_F(Tolvex, DecomposesTheSampleIntoClosedHullsThatTheSummaryDescribes) {
  const std::string output = path("mug.hulls.obj");
  const std::string split = path("split");
  // One command line asks for the OBJ, the JSON summary and the split files together, so the
  // checks below look at three views of the same result.
  const Outcome r = run({SAMPLE_MESH, "--depth", std::to_string(SAMPLE_DEPTH), "-o", output, "--json",
                         path("mug.json"), "--split", split});
  // Fatal because the output files mean nothing after a failed run.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<ObjHull> hulls = readHullObj(readFile(output));
  {
    // The trace names the helper in any failure reported from within it and ends with the block,
    // so each check carries its own label.
    SCOPED_TRACE("messages");
    checkSampleMessages(r, hulls.size(), output);
  }
  {
    SCOPED_TRACE("hulls");
    checkSampleHulls(hulls);
  }
  {
    SCOPED_TRACE("JSON summary");
    checkSampleSummary(Json::parse(readFile(path("mug.json"))), hulls, output, split);
  }
  {
    SCOPED_TRACE("--split");
    checkSampleSplit(split, hulls);
  }
}

// ---------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------

struct ErrorCase {
  // Also the name of the test, through the function at the end of INSTANTIATE_TEST_SUITE_P. It
  // must therefore be unique and hold just letters, digits and underscores.
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // written into the folder first
  std::vector<std::string> args;                           // "{dir}" stands for the folder
  int status;
  std::string message;  // the one line on standard error, "{dir}" as above
  bool prefixOnly;      // the rest of the line is assimp's
};

// Names the case in test listings, instead of its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

std::string garbage() {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::string bytes = clitest::xorshiftBytes(0x9E3779B9u, 3000);
  bytes[0] = '\x01';
  bytes[1] = '\0';  // the first line holds a NUL byte
  return bytes;
}

// Namespace-scope objects are initialised in the order of their definitions, so this text must
// stay above U_FILE, which copies it.
const std::string U_OBJ = toObj(uBlock(1.0f));
const std::string TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
// Coordinates far beyond what the library can handle when the mesh is given as it is.
const std::string HUGE_TETRAHEDRON =
    "v 0 0 0\nv 3e38 0 0\nv 0 3e38 0\nv 0 0 3e38\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";

// Replaces each "{dir}" with the folder, 5 being the length of the placeholder. The search resumes
// behind the inserted text, so a folder whose own name held "{dir}" could not make it loop. With
// the folder /tmp/w, "{dir}/u.obj" becomes "/tmp/w/u.obj" and the next search starts at position
// 6.
std::string expand(std::string text, const std::string& folder) {
  for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + folder.size())) {
    text.replace(at, 5, folder);
  }
  return text;
}

// Adds the error case as a parameter to the folders and helpers of Tolvex, so each case runs as a
// test of its own in a fresh folder.
class TolvexError : public Tolvex, public testing::WithParamInterface<ErrorCase> {};

TEST_P(TolvexError, ExitsWithOneLineAndWritesNothing) {
  const ErrorCase& c = GetParam();
  for (const auto& f : c.files) write(f.first, f.second);
  // Taken after the inputs were written, so any difference at the end comes from the command.
  const std::set<std::string> before = listing();
  std::vector<std::string> args;
  // The folder is known only once SetUp has run, long after the table of cases was built, which is
  // why arguments and messages carry a placeholder.
  for (const std::string& a : c.args) args.push_back(expand(a, folder_.string()));
  const Outcome r = run(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  const std::string message = expand(c.message, folder_.string());
  if (c.prefixOnly) {
    // Used where the tail of the line comes from assimp and can't be pinned down; the start and
    // the count of one line are still checked.
    EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
  } else {
    // Equality of the whole text also rules out stage lines before the error and anything after
    // it.
    EXPECT_EQ(r.err, message + "\n");
  }
  EXPECT_EQ(r.out, "");
  // Covers outputs that the run may already have begun to write, as well as temporary files beside
  // them.
  EXPECT_EQ(listing(), before) << "a failed run left a file behind";
}

// The input shared by the cases that need a valid mesh, so that the fault under test is the one
// reported.
const std::vector<std::pair<std::string, std::string>> U_FILE = {{"u.obj", U_OBJ}};

// Cases meant to fail after the work has begun pass -q or --quiet, because stage lines would break
// the check for a single line; the others must fail before the first stage line. The numeric cases
// sit close to the limits they test, such as 17 for a depth of at most 16, or 3 and 4097 for 4 to
// 4096 vertices. A new case has to give the message in full unless prefixOnly is set.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolvexError,
    testing::Values(
        // Unreadable or invalid inputs: status 1.
        ErrorCase{"missing_file",
                  {},
                  {"{dir}/missing.obj"},
                  1,
                  "tolvex: {dir}/missing.obj: cannot open: No such file or directory",
                  false},
        ErrorCase{"missing_stl",
                  {},
                  {"{dir}/missing.stl"},
                  1,
                  "tolvex: {dir}/missing.stl: cannot open: No such file or directory",
                  false},
        // A folder puts the command in batch mode; this one holds no mesh.
        ErrorCase{"folder_as_input", {}, {"{dir}"}, 1,
                  "tolvex: no mesh files in {dir} (searched for .obj, .stl, .ply, .off, .gltf, .glb, .fbx, .dae, "
                  ".3ds, .3mf; --recursive also searches sub-folders)",
                  false},
        ErrorCase{"empty_file",
                  {{"empty.obj", ""}},
                  {"{dir}/empty.obj"},
                  1,
                  "tolvex: {dir}/empty.obj: holds no triangle",
                  false},
        ErrorCase{"binary_garbage",
                  {{"garbage.obj", garbage()}},
                  {"{dir}/garbage.obj"},
                  1,
                  "tolvex: {dir}/garbage.obj:1: holds a NUL byte: this is not an OBJ text file",
                  false},
        ErrorCase{"binary_garbage_stl",
                  {{"garbage.stl", garbage()}},
                  {"{dir}/garbage.stl"},
                  1,
                  "tolvex: {dir}/garbage.stl: ",
                  true},
        ErrorCase{
            "empty_stl", {{"empty.stl", ""}}, {"{dir}/empty.stl"}, 1, "tolvex: {dir}/empty.stl: ", true},
        ErrorCase{"unknown_input_format",
                  {{"u.xyz", U_OBJ}},
                  {"{dir}/u.xyz"},
                  1,
                  "tolvex: {dir}/u.xyz: unknown mesh format '.xyz'",
                  false},
        ErrorCase{"input_without_extension",
                  {{"u", U_OBJ}},
                  {"{dir}/u"},
                  1,
                  "tolvex: {dir}/u: unknown mesh format (no extension)",
                  false},
        ErrorCase{"nan_coordinate",
                  {{"nan.obj", "v 0 0 0\nv nan 1 0\nv 0 1 0\nf 1 2 3\n"}},
                  {"{dir}/nan.obj"},
                  1,
                  "tolvex: {dir}/nan.obj:2: coordinate is not finite: 'nan'",
                  false},
        ErrorCase{"index_out_of_range",
                  {{"range.obj", TRIANGLE + "f 1 2 4\n"}},
                  {"{dir}/range.obj"},
                  1,
                  "tolvex: {dir}/range.obj:4: vertex index 4 out of range (the file has 3 vertices)",
                  false},
        ErrorCase{"two_corner_face",
                  {{"two.obj", TRIANGLE + "f 1 2 3\nf 1 2\n"}},
                  {"{dir}/two.obj"},
                  1,
                  "tolvex: {dir}/two.obj:5: a face needs at least three corners, found 2",
                  false},
        ErrorCase{"no_hull",
                  {{"huge.obj", HUGE_TETRAHEDRON}},
                  {"{dir}/huge.obj", "--scale", "0", "--quiet"},
                  1,
                  "tolvex: {dir}/huge.obj: no convex hull could be built from this mesh",
                  false},
        ErrorCase{"output_folder_missing",
                  U_FILE,
                  {"{dir}/u.obj", "-o", "{dir}/none/out.obj", "--depth", "0", "-q"},
                  1,
                  "tolvex: cannot write {dir}/none/out.obj: No such file or directory",
                  false},
        // Failures after the main output was written: it must not appear.
        ErrorCase{
            "split_folder_blocked",
            {{"u.obj", U_OBJ}, {"blocker", "a file"}},
            {"{dir}/u.obj", "-o", "{dir}/out.obj", "--split", "{dir}/blocker/hulls", "--depth", "0", "-q"},
            1,
            "tolvex: cannot create {dir}/blocker/hulls: Not a directory",
            false},
        ErrorCase{"summary_folder_missing",
                  U_FILE,
                  {"{dir}/u.obj", "-o", "{dir}/out.obj", "--json", "{dir}/none/s.json", "--depth", "0", "-q"},
                  1,
                  "tolvex: cannot write {dir}/none/s.json: No such file or directory",
                  false},
        // Usage errors: status 2.
        ErrorCase{"no_input", {}, {}, 2, "tolvex: INPUT is required (see tolvex --help)", false},
        ErrorCase{"unknown_option",
                  U_FILE,
                  {"{dir}/u.obj", "--fast"},
                  2,
                  "tolvex: The following argument was not expected: --fast (see tolvex --help)",
                  false},
        ErrorCase{"unknown_output_format",
                  U_FILE,
                  {"{dir}/u.obj", "-o", "{dir}/out.xyz"},
                  2,
                  "tolvex: cannot write '.xyz' files ({dir}/out.xyz); use .obj, .stl, .ply, .off or .glb",
                  false},
        ErrorCase{"output_without_extension",
                  U_FILE,
                  {"{dir}/u.obj", "-o", "{dir}/out"},
                  2,
                  "tolvex: the output {dir}/out has no extension; use .obj, .stl, .ply, .off or .glb",
                  false},
        ErrorCase{"output_is_a_folder",
                  U_FILE,
                  {"{dir}/u.obj", "-o", "{dir}"},
                  2,
                  "tolvex: the output {dir} is a folder; name a file such as {dir}/u.hulls.obj, or give --format "
                  "to write into the folder (batch mode)",
                  false},
        ErrorCase{"output_names_a_folder_to_be",
                  U_FILE,
                  {"{dir}/u.obj", "-o", "{dir}/hulls/"},
                  2,
                  "tolvex: the output {dir}/hulls/ is a folder; name a file such as {dir}/hulls/u.hulls.obj, or give "
                  "--format to write into the folder (batch mode)",
                  false},
        ErrorCase{"output_is_input",
                  U_FILE,
                  {"{dir}/u.obj", "-o", "{dir}/./u.obj"},
                  2,
                  "tolvex: the output {dir}/./u.obj would overwrite the input",
                  false},
        ErrorCase{"summary_is_input",
                  U_FILE,
                  {"{dir}/u.obj", "--json", "{dir}/u.obj"},
                  2,
                  "tolvex: the summary {dir}/u.obj would overwrite the input",
                  false},
        ErrorCase{"summary_is_output",
                  U_FILE,
                  {"{dir}/u.obj", "-o", "{dir}/a.obj", "--json", "{dir}/a.obj"},
                  2,
                  "tolvex: the summary and the output are both {dir}/a.obj",
                  false},
        ErrorCase{"depth_negative",
                  U_FILE,
                  {"{dir}/u.obj", "--depth", "-1"},
                  2,
                  "tolvex: --depth takes a whole number from 0 to 16, not '-1'",
                  false},
        ErrorCase{"depth_too_deep",
                  U_FILE,
                  {"{dir}/u.obj", "--depth=17"},
                  2,
                  "tolvex: --depth takes a whole number from 0 to 16, not '17'",
                  false},
        ErrorCase{"depth_fraction",
                  U_FILE,
                  {"{dir}/u.obj", "--depth", "2.5"},
                  2,
                  "tolvex: --depth takes a whole number from 0 to 16, not '2.5'",
                  false},
        ErrorCase{"concavity_nan",
                  U_FILE,
                  {"{dir}/u.obj", "--concavity", "nan"},
                  2,
                  "tolvex: --concavity takes a percentage from 0 to 100, not 'nan'",
                  false},
        ErrorCase{"concavity_over",
                  U_FILE,
                  {"{dir}/u.obj", "--concavity", "100.5"},
                  2,
                  "tolvex: --concavity takes a percentage from 0 to 100, not '100.5'",
                  false},
        ErrorCase{"merge_negative",
                  U_FILE,
                  {"{dir}/u.obj", "--merge", "-1"},
                  2,
                  "tolvex: --merge takes a percentage from 0 to 100, not '-1'",
                  false},
        ErrorCase{"merge_text",
                  U_FILE,
                  {"{dir}/u.obj", "--merge", "five"},
                  2,
                  "tolvex: --merge takes a percentage from 0 to 100, not 'five'",
                  false},
        ErrorCase{"vertices_too_few",
                  U_FILE,
                  {"{dir}/u.obj", "--max-vertices", "3"},
                  2,
                  "tolvex: --max-vertices takes a whole number from 4 to 4096, not '3'",
                  false},
        ErrorCase{"vertices_too_many",
                  U_FILE,
                  {"{dir}/u.obj", "--max-vertices", "4097"},
                  2,
                  "tolvex: --max-vertices takes a whole number from 4 to 4096, not '4097'",
                  false},
        ErrorCase{"skin_negative",
                  U_FILE,
                  {"{dir}/u.obj", "--skin-width", "-0.5"},
                  2,
                  "tolvex: --skin-width takes a length of 0 or more, not '-0.5'",
                  false},
        ErrorCase{"skin_infinite",
                  U_FILE,
                  {"{dir}/u.obj", "--skin-width", "inf"},
                  2,
                  "tolvex: --skin-width takes a length of 0 or more, not 'inf'",
                  false},
        ErrorCase{"scale_negative",
                  U_FILE,
                  {"{dir}/u.obj", "--scale", "-100"},
                  2,
                  "tolvex: --scale takes 0 or a diagonal from 0.01 to 1e6, not '-100'",
                  false},
        ErrorCase{"scale_too_large",
                  U_FILE,
                  {"{dir}/u.obj", "--scale", "1e7"},
                  2,
                  "tolvex: --scale takes 0 or a diagonal from 0.01 to 1e6, not '1e7'",
                  false},
        ErrorCase{"scale_too_small",
                  U_FILE,
                  {"{dir}/u.obj", "--scale", "0.001"},
                  2,
                  "tolvex: --scale takes 0 or a diagonal from 0.01 to 1e6, not '0.001'",
                  false},
        ErrorCase{"scale_text",
                  U_FILE,
                  {"{dir}/u.obj", "--scale", "1m"},
                  2,
                  "tolvex: --scale takes 0 or a diagonal from 0.01 to 1e6, not '1m'",
                  false},
        ErrorCase{"threads_too_many",
                  U_FILE,
                  {"{dir}/u.obj", "--threads", "257"},
                  2,
                  "tolvex: --threads takes a whole number from 0 to 256, not '257'",
                  false}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.what); });

TEST_F(Tolvex, FailedRunLeavesAnExistingOutputAlone) {
  // The content is no mesh at all, so any write by the command, even of a valid result, would show
  // as a change.
  const std::string kept = write("kept.obj", "precious\n");
  write("u.obj", U_OBJ);
  write("nan.obj", "v nan 0 0\n");
  write("huge.obj", HUGE_TETRAHEDRON);
  const std::set<std::string> before = listing();
  // Three failures at different points: while the input is read, when no hull comes out of the
  // computation, and while the options are checked, as 99 is above the depth limit of 16. The
  // second also asks for a summary, which must not appear either.
  const std::vector<std::string> failures[] = {
      {path("nan.obj"), "-o", kept},                                                // the input is invalid
      {path("huge.obj"), "--scale", "0", "-o", kept, "--json", path("kept.json")},  // no hull
      {path("u.obj"), "-o", kept, "--depth", "99"},                                 // a bad option
  };
  for (const std::vector<std::string>& args : failures) {
    const Outcome r = run(args);
    EXPECT_NE(r.status, 0) << args[0];
    EXPECT_EQ(readFile(kept), "precious\n") << args[0];
    // The listing shows that no summary and no leftover file was added, which the check on
    // kept.obj alone would miss.
    EXPECT_EQ(listing(), before) << args[0];
  }
}

// ---------------------------------------------------------------------------------
// Outputs
// ---------------------------------------------------------------------------------

TEST_F(Tolvex, DefaultOutputGoesBesideTheInput) {
  // The default name replaces the extension by ".hulls.obj" and stays in the input's folder:
  // part.obj gives part.hulls.obj.
  write("part.obj", U_OBJ);
  const Outcome r = run({path("part.obj"), "--quiet"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // --quiet: no progress, no summary
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(listing(), (std::set<std::string>{"part.obj", "part.hulls.obj"}));
  const std::vector<ObjHull> hulls = readHullObj(readFile(path("part.hulls.obj")));
  // The U covers 7 of the 9 square units of its 3 x 3 outline box, and the missing 2 / 9 is the 22
  // %. That is enough for the default settings to split it.
  EXPECT_GE(hulls.size(), 2u);  // the U is 22 % concave
  for (const ObjHull& h : hulls) expectClosedConvexHull(h.mesh, h.name);
}

TEST_F(Tolvex, EveryOutputFormatHoldsTheSameHulls) {
  const std::string input = write("u.obj", U_OBJ);
  // The OBJ serves as the reference for the other formats. At least two hulls are needed, or the
  // difference between one mesh per hull and one merged mesh would go untested.
  const std::vector<ObjHull> reference = decompose({input, "-q", "-o", path("out.obj")}, path("out.obj"));
  ASSERT_GE(reference.size(), 2u);
  std::vector<const TestMesh*> referenceMeshes;
  // These are pointers into reference, which must stay alive and unchanged while they are used.
  for (const ObjHull& h : reference) referenceMeshes.push_back(&h.mesh);
  const std::vector<std::array<float, 9>> expected = cornerList(referenceMeshes);

  // A second run gives the same bytes.
  EXPECT_EQ(run({input, "-q", "-o", path("again.obj")}).status, 0);
  // Comparing the files against each other would be pointless if two runs could differ, so this
  // comes before the formats are compared.
  EXPECT_EQ(readFile(path("again.obj")), readFile(path("out.obj")));

  // The binary formats must match the OBJ bit for bit, which shows that the OBJ's
  // printed floats read back exactly too. assimp's own text number parser is not
  // exact in the last bit, so STL and OFF are held to a tolerance.
  struct Format {
    const char* extension;
    bool meshPerHull;  // else one mesh of all hulls
    float tolerance;
  };
  // A tolerance of 0 doubles as the sign for a comparison by bits further down. The two flags also
  // cover both ways of storing the hulls: glb and stl keep them apart, while ply and off join them
  // into one mesh.
  for (const Format& f : {Format{"glb", true, 0.0f}, Format{"ply", false, 0.0f}, Format{"stl", true, 1e-6f},
                          Format{"off", false, 1e-6f}}) {
    const std::string output = path(std::string("out.") + f.extension);
    const Outcome r = run({input, "-q", "-o", output});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto meshes = readWithAssimp(output);
    std::vector<const TestMesh*> read;
    for (const auto& m : meshes) read.push_back(&m.second);
    if (f.meshPerHull) {
      ASSERT_EQ(meshes.size(), reference.size()) << f.extension;
      // Formats that keep the hulls apart must keep their names and order as well; a merged mesh
      // has no place for them.
      for (size_t k = 0; k < meshes.size(); ++k) EXPECT_EQ(meshes[k].first, reference[k].name) << f.extension;
    } else {
      ASSERT_EQ(meshes.size(), 1u) << f.extension;
    }
    // Corner for corner, in order.
    const std::vector<std::array<float, 9>> corners = cornerList(read);
    ASSERT_EQ(corners.size(), expected.size()) << f.extension;
    for (size_t i = 0; i < corners.size(); ++i) {
      for (int c = 0; c < 9; ++c) {
        if (f.tolerance == 0.0f) {
          // Compares the bytes, as == would treat 0.0 and -0.0 as equal. Being fatal, it stops at
          // the first wrong coordinate instead of reporting each one after it.
          ASSERT_EQ(std::memcmp(&corners[i][c], &expected[i][c], sizeof(float)), 0)
              << f.extension << ", triangle " << i << ": " << corners[i][c] << " against " << expected[i][c];
        } else {
          ASSERT_NEAR(corners[i][c], expected[i][c], f.tolerance) << f.extension << ", triangle " << i;
        }
      }
    }
  }
}

TEST_F(Tolvex, JsonGoesToStandardOutput) {
  const std::string input = write("u.obj", U_OBJ);
  // "-" stands for standard output. The hulls still go to the default file, since no -o is given.
  const Outcome r = run({input, "--json", "-", "-q", "--depth", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole of standard output is parsed, so a progress line or any other text mixed into it
  // would make this fail.
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["totals"]["hulls"], 1);
  EXPECT_EQ(j["input"]["vertices"], 20);
  EXPECT_EQ(j["input"]["triangles"], 36);
  // Also shows that "-" was not taken for the name of a file to create.
  EXPECT_EQ(listing(), (std::set<std::string>{"u.obj", "u.hulls.obj"}));
}

TEST_F(Tolvex, HelpShowsTheRequestDefaults) {
  const Outcome r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  const cd::DecompositionRequest defaults;
  char number[32];
  // %g drops trailing zeros, so a default of 5 is expected as "5" and not as "5.000000". The
  // buffer is shared by the calls, and each result is copied out before the next call overwrites
  // it.
  auto shown = [&](float v) {
    std::snprintf(number, sizeof number, "%g", double(v));
    return std::string(number);
  };
  // The elements of a braced list in a loop must all have one type; the others are sums that give
  // std::string, so the plain text for --scale is wrapped to match. Building the texts from a
  // fresh request makes the test fail if the help and the library disagree.
  for (const std::string& option :
       {"--depth N=" + std::to_string(defaults.maxDepth),
        "--concavity PERCENT=" + shown(defaults.concavityPercent),
        "--merge PERCENT=" + shown(defaults.mergePercent),
        "--max-vertices N=" + std::to_string(defaults.maxHullVertices),
        "--skin-width LENGTH=" + shown(defaults.skinWidth), std::string("--scale D=100")}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_NE(r.out.find("would never be split"), std::string::npos);  // the reason for --scale
}

// ---------------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------------

TEST_F(Tolvex, ReadsOtherInputFormats) {
  const TestMesh u = uBlock(1.0f);
  // One mesh in five encodings, two of which share the extension .stl: the reader has to tell the
  // binary form from the text form by content.
  const std::pair<const char*, std::string> inputs[] = {
      {"u.obj", toObj(u)}, {"binary.stl", toBinaryStl(u)}, {"ascii.stl", toAsciiStl(u)},
      {"u.off", toOff(u)}, {"u.ply", toAsciiPly(u)},
  };
  for (const auto& in : inputs) {
    const std::string input = write(in.first, in.second);
    // A depth of 0 keeps the run short and gives a result that can be worked out by hand, while
    // the JSON on standard output tells what was read.
    const Outcome r = run({input, "--depth", "0", "-q", "--json", "-", "-o", path("out.obj")});
    ASSERT_EQ(r.status, 0) << in.first << ": " << r.err;
    const Json j = Json::parse(r.out);
    // STL repeats every corner; the reader welds them back to the U's 20 vertices.
    EXPECT_EQ(j["input"]["vertices"], 20) << in.first;
    EXPECT_EQ(j["input"]["triangles"], 36) << in.first;
    // Never split: one hull, the 3 x 3 x 1 box around the U.
    const std::vector<ObjHull> hulls = readHullObj(readFile(path("out.obj")));
    ASSERT_EQ(hulls.size(), 1u) << in.first;
    expectClosedConvexHull(hulls[0].mesh, in.first);
    Box box;
    for (const auto& p : hulls[0].mesh.vertices) box.add(p);
    expectBox(box, {0, 0, 0}, {3, 3, 1}, 1e-5, in.first);
    // The volume is that of the hull, 3 * 3 * 1 = 9, and not the 7 of the U itself, since the hull
    // fills the slot.
    EXPECT_NEAR(j["hulls"][0]["volume"].get<double>(), 9.0, 1e-4) << in.first;
  }
}

TEST_F(Tolvex, MergesGltfMeshesUnderTheirNodeTransforms) {
  const std::string input = write("cubes.gltf", twoCubeGltf());
  const Outcome r = run({input, "--depth", "0", "-q", "--json", "-", "-o", path("out.obj")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["input"]["format"], "gltf");
  // The file stores one cube of 8 vertices and 12 triangles; two nodes use it, so the merged input
  // has twice as many of each.
  EXPECT_EQ(j["input"]["vertices"], 16);
  EXPECT_EQ(j["input"]["triangles"], 24);
  const std::vector<ObjHull> hulls = readHullObj(readFile(path("out.obj")));
  // The cubes don't touch, but a depth of 0 allows no split, so one hull spans both and the gap
  // between them.
  ASSERT_EQ(hulls.size(), 1u);
  Box box;
  for (const auto& p : hulls[0].mesh.vertices) box.add(p);
  expectBox(box, {0, 0, 0}, {5, 2, 2}, 1e-5, "both cubes");
}

// Sends a result back in as an input. The hull of the U is a box, and the hull of a box is the box
// again, so the volume must still be 9 after the second run.
TEST_F(Tolvex, ReadsItsOwnGlbOutput) {
  const std::string input = write("u.obj", U_OBJ);
  ASSERT_EQ(run({input, "-q", "--depth", "0", "-o", path("box.glb")}).status, 0);
  const Outcome r = run({path("box.glb"), "-q", "--depth", "0", "--json", "-", "-o", path("again.obj")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["input"]["format"], "glb");
  EXPECT_EQ(j["totals"]["hulls"], 1);
  EXPECT_NEAR(j["totals"]["volume"].get<double>(), 9.0, 1e-4);
}

// ---------------------------------------------------------------------------------
// Scale
// ---------------------------------------------------------------------------------

TEST_F(Tolvex, ScaleMakesTheResultIndependentOfUnits) {
  // The same shape at two sizes, 100 to 1. The diagonals are about 4.36 and 0.0436, and the
  // default of --scale brings both to 100, by factors of about 22.9 and 2290, so the computation
  // sees nearly the same mesh twice.
  const std::string inCentimetres = write("u_cm.obj", toObj(uBlock(1.0f)));
  const std::string inMetres = write("u_m.obj", toObj(uBlock(0.01f)));
  const std::vector<ObjHull> large = decompose({inCentimetres, "-q", "-o", path("cm.obj")}, path("cm.obj"));
  const std::vector<ObjHull> small = decompose({inMetres, "-q", "-o", path("m.obj")}, path("m.obj"));
  ASSERT_GE(large.size(), 2u);
  ASSERT_EQ(small.size(), large.size());
  for (size_t k = 0; k < large.size(); ++k) {
    ASSERT_EQ(small[k].mesh.vertices.size(), large[k].mesh.vertices.size());
    for (size_t i = 0; i < large[k].mesh.vertices.size(); ++i) {
      for (int a = 0; a < 3; ++a) {
        // Vertices are compared by index, so both runs must list them in the same order as well as
        // place them alike. The tolerance is absolute, in the small part's units, where
        // coordinates reach about 0.03.
        EXPECT_NEAR(small[k].mesh.vertices[i][a], 0.01 * large[k].mesh.vertices[i][a], 1e-6) << k;
      }
    }
  }
  // As it is, the part in metres is too small for the library's absolute lengths.
  const std::vector<ObjHull> untouched =
      decompose({inMetres, "-q", "--scale", "0", "-o", path("raw.obj")}, path("raw.obj"));
  // With --scale 0 the mesh is taken at its own size and stays whole, while the same file gave at
  // least two hulls above. This shows that the scaling made the difference.
  EXPECT_EQ(untouched.size(), 1u);
}

TEST_F(Tolvex, TheThreadCountChangesNoByte) {
  const std::string input = write("u.obj", toObj(uBlock(1.0f)));
  // The run on one thread is the reference for the others.
  ASSERT_EQ(run({input, "-q", "--threads", "1", "-o", path("one.obj")}).status, 0);
  // Different counts, among them an odd one and 0, the lowest value that --threads accepts, must
  // all give the same file. A result that depended on which thread finishes first could change the
  // order of hulls or the last digits.
  for (const char* threads : {"2", "5", "0"}) {
    SCOPED_TRACE(threads);
    ASSERT_EQ(run({input, "-q", "--threads", threads, "-o", path("many.obj")}).status, 0);
    EXPECT_EQ(readFile(path("many.obj")), readFile(path("one.obj")));
  }
}

TEST_F(Tolvex, SkinWidthIsInTheInputsUnits) {
  const std::string input = write("u.obj", U_OBJ);
  // At a scale of 100 the U is enlarged about 22.9 times before the work. A skin width that was
  // not enlarged with it would come out as roughly 0.1 / 22.9 = 0.004 in the input's units, far
  // outside the tolerance; at 0 nothing is rescaled, and both runs must agree.
  for (const char* scale : {"100", "0"}) {
    const std::string output = path(std::string("skin_") + scale + ".obj");
    const std::vector<ObjHull> hulls = decompose(
        {input, "-q", "--depth", "0", "--skin-width", "0.1", "--scale", scale, "-o", output}, output);
    ASSERT_EQ(hulls.size(), 1u);
    Box box;
    for (const auto& p : hulls[0].mesh.vertices) box.add(p);
    // The hull grows by the skin width on every side, so the box gains 0.1 at both ends of each
    // axis.
    expectBox(box, {-0.1, -0.1, -0.1}, {3.1, 3.1, 1.1}, 1e-4, std::string("--scale ") + scale);
  }
}

// ---------------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------------

TEST_F(Tolvex, ProgressIsALiveLineOnATerminal) {
  const std::string input = write("u.obj", U_OBJ);
  // No -q here, as the live line is what is being tested.
  const Outcome live = runOnTerminal({input, "-o", path("out.obj")}, capture_);
  ASSERT_EQ(live.status, 0) << live.err;
  EXPECT_NE(live.err.find("\rtolvex: splitting"), std::string::npos) << live.err;
  // The escape sequence clears from the cursor to the end of the line, so a shorter text leaves no
  // remains of a longer one drawn before it.
  EXPECT_NE(live.err.find("100%\x1b[K"), std::string::npos) << live.err;
  // The live line is erased before the summary.
  EXPECT_NE(live.err.find("\r\x1b[Ktolvex: "), std::string::npos) << live.err;
  // The terminal turns each line feed into a carriage return and a line feed, which is why the
  // search is for "\r\n"; a plain "\n" would not be found.
  EXPECT_EQ(live.err.find("tolvex: splitting\r\n"), std::string::npos) << "stage lines on a terminal";

  const Outcome quiet = runOnTerminal({input, "-q", "-o", path("quiet.obj")}, capture_);
  ASSERT_EQ(quiet.status, 0);
  // A terminal alone must not switch progress on: --quiet wins, and not even an escape sequence
  // may be written.
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
