// The command's checks around a run, below the command: the work estimate against the
// meshes it must let through and refuse, and the all-or-none commit of the outputs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decompose.h"
#include "mesh.h"
#include "staged_file.h"
#include "work_estimate.h"

namespace {

namespace fs = std::filesystem;

// A UV sphere of about triangles triangles: a closed surface of small triangles.
tolvex::Mesh sphere(uint32_t triangles) {
  const int rings = int(std::sqrt(triangles / 4.0));
  const int segments = 2 * rings;
  tolvex::Mesh m;
  for (int i = 0; i <= rings; ++i) {
    const double theta = M_PI * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double phi = 2 * M_PI * j / segments;
      m.vertices.insert(m.vertices.end(),
                        {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
    }
  }
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      const uint32_t a = uint32_t(i * segments + j), b = uint32_t(i * segments + (j + 1) % segments);
      const uint32_t c = a + uint32_t(segments), d = b + uint32_t(segments);
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  }
  return m;
}

// count triangles with corners anywhere in the unit cube.
tolvex::Mesh soup(uint32_t count) {
  tolvex::Mesh m;
  uint32_t x = 0x9E3779B9u;
  auto next = [&x]() {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
  };
  const uint32_t vertices = count / 2;
  for (uint32_t i = 0; i < 3 * vertices; ++i) m.vertices.push_back(next() / 4294967296.0);
  for (uint32_t i = 0; i < 3 * count; ++i) m.indices.push_back(next() % vertices);
  return m;
}

TEST(WorkEstimate, LetsAClosedSurfaceAtTheTriangleLimitThroughAtEveryDepth) {
  const tolvex::Mesh m = sphere(tolvex::MAX_INPUT_TRIANGLES);
  ASSERT_LE(m.triangleCount(), tolvex::MAX_INPUT_TRIANGLES);
  ASSERT_GT(m.triangleCount(), tolvex::MAX_INPUT_TRIANGLES * 0.99);
  for (uint32_t depth : {0u, 5u, tolvex::MAX_DEPTH}) {
    EXPECT_EQ(tolvex::workError(m, depth), "") << "depth " << depth;
  }
}

TEST(WorkEstimate, RefusesTriangleSoupsThatCopyTheirTrianglesIntoEveryPiece) {
  // A soup of this size took 46 s at the defaults; one of 580000 took half an hour.
  EXPECT_EQ(tolvex::workError(soup(20000), 5), "");
  EXPECT_NE(tolvex::workError(soup(400000), 5), "");
  EXPECT_NE(tolvex::workError(soup(tolvex::MAX_INPUT_TRIANGLES), 1), "");
  // A closed surface of the same size passes where the soup does not.
  EXPECT_EQ(tolvex::workError(sphere(400000), 5), "");
}

TEST(WorkEstimate, IsTheSameOnAnyNumberOfThreads) {
  // Large enough to be split among threads; the soup's triangles reach many cells.
  const tolvex::Mesh meshes[] = {sphere(300000), soup(200000)};
  for (const tolvex::Mesh& m : meshes) {
    for (uint32_t depth : {0u, 5u, 8u}) {
      const double one = tolvex::estimatedWork(m, depth, 1);
      EXPECT_GT(one, 0.0);
      for (unsigned threads : {2u, 3u, 8u, 0u}) {
        EXPECT_EQ(tolvex::estimatedWork(m, depth, threads), one) << "depth " << depth << ", threads " << threads;
      }
    }
  }
}

class CommitAll : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tolvex_commit_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  size_t entries() {
    size_t n = 0;
    for (auto it = fs::directory_iterator(folder_); it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

  fs::path folder_;
};

TEST_F(CommitAll, PutsBackWhatItReplacedWhenALaterOutputFails) {
  std::ofstream(folder_ / "a.obj") << "old a\n";
  ASSERT_EQ(::mkfifo((folder_ / "pipe.json").c_str(), 0644), 0);  // nobody reads it
  std::vector<tolvex::StagedFile> files;
  files.emplace_back((folder_ / "a.obj").string());
  files.emplace_back((folder_ / "b.obj").string());
  files.emplace_back((folder_ / "pipe.json").string());
  std::string error;
  ASSERT_TRUE(files[0].write("new a\n", error)) << error;
  ASSERT_TRUE(files[1].write("new b\n", error)) << error;
  ASSERT_TRUE(files[2].write("{}\n", error)) << error;
  EXPECT_FALSE(tolvex::commitAll(files, error));
  EXPECT_NE(error.find("no process reads from it"), std::string::npos) << error;
  EXPECT_EQ(read(folder_ / "a.obj"), "old a\n");
  EXPECT_FALSE(fs::exists(folder_ / "b.obj"));
  files.clear();
  EXPECT_EQ(entries(), 2u) << "a.obj and the FIFO only: no temporary file is left";
}

TEST_F(CommitAll, WritesThroughALinkAndKeepsIt) {
  fs::create_symlink("real.json", folder_ / "link.json");
  std::vector<tolvex::StagedFile> files;
  files.emplace_back((folder_ / "link.json").string());
  std::string error;
  ASSERT_TRUE(files[0].write("{}\n", error)) << error;
  ASSERT_TRUE(tolvex::commitAll(files, error)) << error;
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.json"));
  EXPECT_EQ(read(folder_ / "real.json"), "{}\n");
  EXPECT_TRUE(tolvex::sameTarget((folder_ / "link.json").string(), (folder_ / "sub/../real.json").string()));
}

}  // namespace
