// The command's OBJ reading on several threads: a large file gives the mesh of one
// thread, doubles and all, and the same message when it is refused.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "decompose.h"
#include "mesh_input.h"

namespace {

namespace fs = std::filesystem;

class ObjThreads : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvex_obj_threads_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string put(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  struct Read {
    bool ok;
    std::string error;
    tolvex::Mesh mesh;
  };

  Read read(const std::string& path, unsigned threads) {
    tolvex::ReadOptions options;
    options.threads = threads;
    Read r;
    r.ok = tolvex::readMesh(path, options, r.mesh, r.error);
    return r;
  }

  void expectSame(const Read& a, const Read& b) {
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.mesh.vertices, b.mesh.vertices);
    EXPECT_EQ(a.mesh.indices, b.mesh.indices);
  }

  fs::path dir_;
};

// About 3 MB of survey-like coordinates that floats do not hold, with colours after
// some positions, signed numbers and numbers below the floats, relative
// corners and polygons.
std::string surveyText() {
  std::string text = "\xEF\xBB\xBF# survey\n";
  std::mt19937 random(11);
  for (int i = 0; i < 60000; ++i) {
    text += "v 581" + std::to_string(100 + random() % 800) + "." + std::to_string(100000 + random() % 800000) +
            " 4785" + std::to_string(100 + random() % 800) + ".25 " + std::to_string(random() % 900) + ".123456789";
    if (i % 7 == 0) text += " 0.5 0.5 0.5";
    if (i % 11 == 0) text += "\nv 1.5 +2.25 1e-50 # a signed number, and one below the floats";
    text += "\n";
    if (i % 3 == 2) text += i % 2 ? "f -1 -2 -3\n" : "f -3 -2 -1 1\n";
  }
  return text;
}

TEST_F(ObjThreads, ALargeFileReadsToTheMeshOfOneThread) {
  const std::string path = put("survey.obj", surveyText());
  ASSERT_GT(fs::file_size(path), uintmax_t(2) << 20);
  const Read one = read(path, 1);
  ASSERT_TRUE(one.ok) << one.error;
  ASSERT_GT(one.mesh.triangleCount(), 20000u);
  // The doubles were read: most coordinates are not floats.
  size_t doubles = 0;
  for (double v : one.mesh.vertices) doubles += double(float(v)) != v;
  EXPECT_GT(doubles, one.mesh.vertices.size() / 2);
  for (unsigned threads : {2u, 3u, 8u, 0u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    expectSame(one, read(path, threads));
  }
}

TEST_F(ObjThreads, ALargeFileIsRefusedWithTheMessageOfOneThread) {
  const std::string body = surveyText();
  std::string tooMany;  // one vertex past the limit, named by its line
  for (uint32_t i = 0; i <= tolvex::MAX_INPUT_VERTICES; ++i) tooMany += "v 0 0 0\n";
  tooMany += "f 1 2 3\n";
  const std::pair<std::string, std::string> files[] = {
      {"malformed.obj", body + "v 1 2 three\n"},
      {"index.obj", "f 1 2 999999\n" + body},
      {"nul.obj", body + std::string("v 1 2 3\0\n", 9)},
      {"vertices.obj", tooMany},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.first);
    const std::string path = put(file.first, file.second);
    const Read one = read(path, 1);
    EXPECT_FALSE(one.ok);
    EXPECT_NE(one.error.find(file.first + ":"), std::string::npos) << one.error;
    for (unsigned threads : {3u, 8u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      expectSame(one, read(path, threads));
    }
  }
}

}  // namespace
