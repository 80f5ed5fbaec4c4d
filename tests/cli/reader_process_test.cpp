// The mesh reader process: meshes other than OBJ read from many threads at once while
// others allocate (a forked copy of such a process could inherit a held allocator lock
// and hang), and a reader program that is missing or cannot start is one clear error,
// for the functions and for the command, wherever the command is put.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "mesh_input.h"

namespace {

namespace fs = std::filesystem;
using clitest::lines;
using clitest::readFile;
using clitest::writeFile;

// A unit tetrahedron, outward winding, in the formats that go through the reader.
const char* const TETRA_STL =
    "solid t\n"
    "facet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 0 1 0\nvertex 1 0 0\nendloop\nendfacet\n"
    "facet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 0 1\nendloop\nendfacet\n"
    "facet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 0 0 1\nvertex 0 1 0\nendloop\nendfacet\n"
    "facet normal 0 0 0\nouter loop\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 1\nendloop\nendfacet\n"
    "endsolid t\n";
const char* const TETRA_PLY =
    "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 4\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";
const char* const TETRA_OFF = "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";

// Holds one folder of tetrahedron files and points TOLVEX_READER at the built reader. Tests may
// change or unset the variable, since TearDown puts back what was there before.
class ReaderProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv returns a pointer into the environment, which setenv may replace, so the old value is
    // copied to a string first. hadReader_ keeps a variable that was unset apart from one set to
    // nothing.
    const char* previous = std::getenv("TOLVEX_READER");
    hadReader_ = previous != nullptr;
    if (hadReader_) previousReader_ = previous;
    ::setenv("TOLVEX_READER", TOLVEX_READER_PROGRAM, 1);
    // The process id keeps runs of the program at the same time out of each other's folder; the
    // remove_all below clears what an earlier process with the same id left.
    dir_ = fs::temp_directory_path() / ("tolvex_reader_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    writeFile(dir_ / "t.stl", TETRA_STL);
    writeFile(dir_ / "t.ply", TETRA_PLY);
    writeFile(dir_ / "t.off", TETRA_OFF);
    // OBJ counts vertices from one: f 1 3 2 here is the face 0 2 1 of the PLY and OFF texts.
    writeFile(dir_ / "t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n");
  }
  void TearDown() override {
    if (hadReader_) {
      ::setenv("TOLVEX_READER", previousReader_.c_str(), 1);
    } else {
      ::unsetenv("TOLVEX_READER");
    }
    fs::remove_all(dir_);
  }

  // Runs the command at program on args; its exit status and the lines it wrote to stderr.
  std::pair<int, std::vector<std::string>> runCommand(const fs::path& program, const std::vector<std::string>& args) {
    // argv points into the strings of all, so all must be complete before that loop and stay
    // unchanged until the spawn.
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string errors = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn takes the path as it stands, with no search of PATH, and hands on this process's
    // environ, so a TOLVEX_READER unset by the test is unset in the command too. It returns the
    // error number instead of setting errno.
    const int spawned = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << all[0] << ": " << std::strerror(spawned);
      return {-1, {}};
    }
    const int waitStatus = clitest::waitFor(pid);
    // A command ended by a signal gives -1, which no exit status equals.
    return {WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1, lines(readFile(errors))};
  }

  fs::path dir_;
  bool hadReader_ = false;
  std::string previousReader_;
};

// Four corners of three coordinates and four faces of three corners give 12 and 12. An STL repeats
// its corners per facet, so 12 also shows that they were merged: unmerged they would be 36
// numbers. The coordinates add up to 3, one from each corner off the origin. ASSERT leaves this
// function only; the caller goes on.
void expectTetrahedron(const tolvex::Mesh& mesh, const std::string& what) {
  ASSERT_EQ(mesh.vertices.size(), 12u) << what;
  ASSERT_EQ(mesh.indices.size(), 12u) << what;
  double sum = 0;
  for (double v : mesh.vertices) sum += v;
  EXPECT_EQ(sum, 3.0) << what;
}

TEST_F(ReaderProcessTest, ReadsFromManyThreadsWhileOthersAllocate) {
  const std::vector<std::string> files = {(dir_ / "t.stl").string(), (dir_ / "t.ply").string(),
                                          (dir_ / "t.off").string()};
  std::atomic<bool> reading{true};
  // Allocator traffic on other threads all the time, so that every start of the reader
  // happens while some thread holds the allocator's locks.
  std::vector<std::thread> allocators;
  for (int t = 0; t < 4; ++t) {
    allocators.emplace_back([&reading, t] {
      std::vector<std::unique_ptr<char[]>> blocks(64);
      size_t k = size_t(t);
      while (reading.load(std::memory_order_relaxed)) {
        // A linear congruential step, started from the thread's number; the high bits are used
        // because the low ones repeat after few steps. Blocks are 16 to 70015 bytes, and reset
        // frees the slot's old block once the new one is made, so the loop keeps both allocating
        // and releasing.
        k = k * 6364136223846793005ull + 1442695040888963407ull;
        blocks[(k >> 33) % blocks.size()].reset(new char[16 + (k >> 40) % 70000]);
      }
    });
  }
  constexpr int READERS = 8, ROUNDS = 6;
  // Each reader thread writes only its own slot, so no lock is needed; the main thread looks at
  // the slots after the join.
  std::vector<std::string> failures(READERS);
  std::vector<int> good(READERS, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < READERS; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < ROUNDS; ++round) {
        // Threads start at different formats: thread 0 reads STL, PLY, OFF, STL and so on, thread
        // 1 starts at PLY. Six rounds give each thread each file twice.
        const std::string& file = files[size_t(t + round) % files.size()];
        tolvex::Mesh mesh;
        std::string error;
        if (!tolvex::readMesh(file, mesh, error)) {
          failures[t] = error;
          return;
        }
        if (mesh.vertices.size() == 12 && mesh.indices.size() == 12) ++good[t];
      }
    });
  }
  // The readers are joined first, so the allocators keep running until the last read is over.
  // Clearing the flag is what ends their loops, so it must come before their join.
  for (std::thread& r : readers) r.join();
  reading = false;
  for (std::thread& a : allocators) a.join();
  for (int t = 0; t < READERS; ++t) {
    EXPECT_EQ(failures[t], "") << "reader thread " << t;
    EXPECT_EQ(good[t], ROUNDS) << "reader thread " << t;
  }
  for (const std::string& file : files) {
    tolvex::Mesh mesh;
    std::string error;
    ASSERT_TRUE(tolvex::readMesh(file, mesh, error)) << error;
    expectTetrahedron(mesh, file);
  }
}

TEST_F(ReaderProcessTest, AMissingReaderIsOneLineNamingIt) {
  const std::string stl = (dir_ / "t.stl").string();
  struct Case {
    const char* name;
    std::string reader;  // TOLVEX_READER, or "" for none
    std::vector<std::string> mentions;
  };
  const std::string notExecutable = (dir_ / "t.off").string();
  const std::vector<Case> cases = {
      {"nonexistent override", (dir_ / "no-such-reader").string(), {"TOLVEX_READER", "no-such-reader"}},
      {"override not executable", notExecutable, {"TOLVEX_READER", notExecutable, "not an executable"}},
      // The test program has no reader beside it.
      {"none beside the program", "", {"tolvex-reader", "is missing", "libexec/tolvex"}},
  };
  for (const Case& c : cases) {
    if (c.reader.empty()) {
      ::unsetenv("TOLVEX_READER");
    } else {
      ::setenv("TOLVEX_READER", c.reader.c_str(), 1);
    }
    tolvex::Mesh mesh;
    std::string error;
    EXPECT_FALSE(tolvex::readMesh(stl, mesh, error)) << c.name;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": " << error;
    // rfind from position 0 can match only at the start, so this asks for the path as a prefix.
    EXPECT_EQ(error.rfind(stl + ": ", 0), 0u) << c.name << ": " << error;
    for (const std::string& m : c.mentions) EXPECT_NE(error.find(m), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(mesh.vertices.empty() && mesh.indices.empty()) << c.name;
    // OBJ needs no reader process.
    ASSERT_TRUE(tolvex::readMesh((dir_ / "t.obj").string(), mesh, error)) << c.name << ": " << error;
    expectTetrahedron(mesh, c.name);
  }
}

TEST_F(ReaderProcessTest, TheCommandFindsItsReaderBesideItOrInLibexecAndSaysWhenItIsMissing) {
  ::unsetenv("TOLVEX_READER");
  struct Case {
    const char* name;
    const char* readerAt;  // where the reader is put, relative to the prefix; nullptr: nowhere
    bool reads;
  };
  const std::vector<Case> cases = {
      {"beside the command", "bin/tolvex-reader", true},
      {"installed", "libexec/tolvex/tolvex-reader", true},
      {"missing", nullptr, false},
  };
  for (const Case& c : cases) {
    const fs::path prefix = dir_ / "prefix";
    // Without a fresh prefix, the reader copied for an earlier case would still be found in the
    // missing case.
    fs::remove_all(prefix);
    fs::create_directories(prefix / "bin");
    // The command is copied, not run where it was built, so that what lies beside it is what the
    // case put there.
    fs::copy_file(TOLVEX_COMMAND, prefix / "bin" / "tolvex");
    if (c.readerAt != nullptr) {
      fs::create_directories((prefix / c.readerAt).parent_path());
      fs::copy_file(TOLVEX_READER_PROGRAM, prefix / c.readerAt);
    }
    const fs::path output = dir_ / "hulls.obj";
    fs::remove(output);
    const auto [status, errors] =
        runCommand(prefix / "bin" / "tolvex", {(dir_ / "t.stl").string(), "-o", output.string(), "-q"});
    if (c.reads) {
      EXPECT_EQ(status, 0) << c.name << ": " << (errors.empty() ? "" : errors[0]);
      EXPECT_TRUE(fs::exists(output)) << c.name;
    } else {
      EXPECT_NE(status, 0) << c.name;
      // ASSERT, as the lines below read errors[0].
      ASSERT_EQ(errors.size(), 1u) << c.name;
      EXPECT_NE(errors[0].find("tolvex-reader is missing"), std::string::npos) << errors[0];
      EXPECT_NE(errors[0].find((prefix / "bin" / "tolvex-reader").string()), std::string::npos) << errors[0];
      EXPECT_FALSE(fs::exists(output)) << c.name;
    }
  }
}

}  // namespace
