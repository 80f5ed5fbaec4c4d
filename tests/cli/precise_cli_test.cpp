// The command's precise method and the quality figures of its summary, end to end.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_support.h"

// Starts the command as a child process on the sample mesh and checks its exit status, its JSON
// summary, its help text and the mesh files it writes. Tests call runTolvex directly or through
// summary, which asks for the summary on stdout and parses it; expectConsistentQuality then holds
// the overall figures against those of the single hulls. The fixture's folder is shared by the
// runs of a test, so each run overwrites the captured streams of the one before, and Outcome
// carries their text out by value.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using clitest::readFile;

struct Outcome {
  // Stays -1 when the command could not be started, and is also -1 when a signal ended it, so
  // neither case passes for an exit status.
  int status = -1;
  std::string out;
  std::string err;
};

Outcome runTolvex(std::vector<std::string> args, const fs::path& folder) {
  args.insert(args.begin(), TOLVEX_COMMAND);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change between here and the
  // spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string outPath = (folder / "stdout").string();
  const std::string errPath = (folder / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Outcome r;
  // posix_spawn returns the error number instead of setting errno, hence strerror(spawned) below.
  const int spawned = posix_spawn(&pid, TOLVEX_COMMAND, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << TOLVEX_COMMAND << ": " << std::strerror(spawned);
    return r;
  }
  int status = 0;
  // The capture files are complete only once the child has ended, so the wait comes before the
  // reads.
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

class PreciseCommand : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tolvex_precise_" + std::to_string(::getpid()));
    // A process id can come round again, so files left under the same name are cleared first.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  Json summary(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {SAMPLE_MESH, "-q", "-o", (folder_ / "out.obj").string(), "--json", "-"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome r = runTolvex(args, folder_);
    // A failed run does not stop here: the parse below still runs and throws if stdout holds no
    // JSON.
    EXPECT_EQ(r.status, 0) << r.err;
    return Json::parse(r.out);
  }

  fs::path folder_;
};

// The diagonal of examples/mug.obj's bounding box.
constexpr double MUG_DIAGONAL = 17.294670421838;

// The figures that every summary carries, checked against one another.
void expectConsistentQuality(const Json& j) {
  // An ASSERT leaves this helper only; the calling test goes on with its own checks.
  ASSERT_TRUE(j.contains("quality"));
  const Json& q = j["quality"];
  double largest = 0.0;
  double volume = 0.0;
  for (const Json& h : j["hulls"]) {
    for (int a = 0; a < 3; ++a) {
      const double low = h["bounds"]["low"][a], high = h["bounds"]["high"][a];
      EXPECT_LE(low, high);
      EXPECT_GE(h["centroid"][a].get<double>(), low);
      EXPECT_LE(h["centroid"][a].get<double>(), high);
    }
    EXPECT_GE(h["error"].get<double>(), 0.0);
    largest = std::max(largest, h["error"].get<double>());
    volume += h["volume"].get<double>();
  }
  // Compared exactly: the overall error has to be the very number written for the worst hull.
  EXPECT_EQ(q["error"].get<double>(), largest);
  EXPECT_GE(q["coverage"].get<double>(), 0.0);
  EXPECT_LE(q["coverage"].get<double>(), 1.0);
  ASSERT_TRUE(q.contains("solidVolume"));
  ASSERT_TRUE(q.contains("diagonal"));
  // Ratio times solid volume gives back the summed hull volumes. With a ratio of 1.2 and a solid
  // volume of 500 the product is 600, and the sum may differ by about 0.6.
  EXPECT_NEAR(q["volumeRatio"].get<double>() * q["solidVolume"].get<double>(), volume, 1e-3 * volume);
  EXPECT_GT(q["solidVolume"].get<double>(), 0.0);
  // The mug's box diagonal, in its own units.
  EXPECT_NEAR(q["diagonal"].get<double>(), MUG_DIAGONAL, 1e-6 * MUG_DIAGONAL);
}

TEST_F(PreciseCommand, MeetsItsBoundAndCoversTheMesh) {
  const Json j = summary({"--method", "precise", "--max-error", "0.05"});
  EXPECT_EQ(j["parameters"]["method"], "precise");
  EXPECT_FLOAT_EQ(j["parameters"]["maxError"].get<float>(), 0.05f);
  expectConsistentQuality(j);
  EXPECT_LE(j["quality"]["error"].get<double>(), 0.05);
  // Every hull holds its whole piece, so the hulls together hold the solid: their
  // volume is at least its own (less rounding).
  EXPECT_GE(j["quality"]["coverage"].get<double>(), 0.9999);
  EXPECT_GE(j["quality"]["volumeRatio"].get<double>(), 1.0 - 1e-6);
  // More than one hull shows that the mesh was really split to meet the bound.
  EXPECT_GT(j["hulls"].size(), 1u);
}

TEST_F(PreciseCommand, ClassicSummaryIsMeasuredToo) {
  const Json classic = summary({"--depth", "2"});
  EXPECT_EQ(classic["parameters"]["method"], "classic");
  EXPECT_FALSE(classic["parameters"].contains("maxError"));
  expectConsistentQuality(classic);
  // The classic hulls reach farther out than a precise bound allows.
  const Json precise = summary({"--method", "precise"});
  EXPECT_GT(classic["quality"]["error"].get<double>(), precise["quality"]["error"].get<double>());
}

TEST_F(PreciseCommand, SameOutputOnEveryThreadCount) {
  std::string reference;
  for (const char* threads : {"1", "2", "16"}) {
    // A file for each thread count, compared byte for byte with the first one read.
    const fs::path out = folder_ / (std::string("t") + threads + ".obj");
    const Outcome r =
        runTolvex({SAMPLE_MESH, "-q", "--method", "precise", "--max-error", "0.1", "--threads", threads, "-o", out.string()},
                  folder_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = readFile(out);
    if (reference.empty()) reference = bytes;
    EXPECT_EQ(bytes, reference) << threads << " threads";
  }
}

TEST_F(PreciseCommand, HelpExplainsBothMethods) {
  const Outcome r = runTolvex({"--help"}, folder_);
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"--method", "--max-error", "classic", "precise", "coverage"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
