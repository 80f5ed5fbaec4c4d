// The command's --cover and --max-hulls end to end: what the output files and the
// summary hold, the same bytes on every thread count, and bad values refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the command on a generated ring mesh and checks the hull file, the JSON summary, the
// messages and the exit status. The fixture writes the ring into a folder of its own and keeps the
// same vertices as floats; run starts the command with its streams sent to files there, and
// decompose builds on run to hand back the parsed hulls, the summary and the raw bytes. The tests
// mostly compare one run with another, so a plain or single-threaded run comes first as the
// reference. Containment is judged by heightOutside, where 0 or less means inside.
struct Outcome {
  // It also stays -1 when the process could not be started, so a check for 0 or 2 fails then too.
  int status = -1;  // exit status; -1 when killed
  std::string out;
  std::string err;
};

class LimitsCliTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time apart. Clearing the
    // folder first drops what a killed process with the same id may have left.
    folder_ = fs::temp_directory_path() /
              ("tolvex_limits_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // A ring of 24 by 12 segments: about ten pieces with more corners than the limits.
    std::string obj;
    // This gives 24 * 12 = 288 vertices and 576 triangles. The tube's radius is 7.5 around a
    // circle of radius 20, so the ring reaches from 12.5 to 27.5 from its axis and leaves a real
    // hole.
    const int around = 24, across = 12;
    for (int i = 0; i < around; ++i) {
      for (int j = 0; j < across; ++j) {
        const double u = 2 * M_PI * i / around, v = 2 * M_PI * j / across;
        const double r = 20 + 7.5 * std::cos(v);
        const std::string x = std::to_string(r * std::cos(u)), y = std::to_string(r * std::sin(u)),
                          z = std::to_string(7.5 * std::sin(v));
        obj += "v " + x + " " + y + " " + z + "\n";
        // The floats are parsed from the very text written to the file, not taken from the
        // doubles. The containment checks allow no tolerance, and the six decimals of to_string
        // would otherwise shift a vertex against them.
        ring_.push_back({std::strtof(x.c_str(), nullptr), std::strtof(y.c_str(), nullptr), std::strtof(z.c_str(), nullptr)});
      }
    }
    // Both indices wrap, which closes the ring in both directions, and 1 is added because OBJ
    // counts vertices from 1: at(23, 11) is 288, and at(24, 0) is 1 again.
    auto at = [&](int i, int j) { return std::to_string((i % around) * across + (j % across) + 1); };
    for (int i = 0; i < around; ++i) {
      for (int j = 0; j < across; ++j) {
        // The two triangles share the diagonal from (i, j) to (i + 1, j + 1) and turn the same
        // way, with their normals out of the tube.
        obj += "f " + at(i, j) + " " + at(i + 1, j) + " " + at(i + 1, j + 1) + "\n";
        obj += "f " + at(i, j) + " " + at(i + 1, j + 1) + " " + at(i, j + 1) + "\n";
      }
    }
    input_ = (folder_ / "ring.obj").string();
    clitest::writeFile(input_, obj);
  }
  void TearDown() override { fs::remove_all(folder_); }

  Outcome run(const std::vector<std::string>& args) {
    Outcome outcome;
    // The streams go to files that are read only after the process has ended, so no pipe can fill
    // up and stall it.
    const std::string out = (folder_ / "stdout").string(), err = (folder_ / "stderr").string();
    const pid_t pid = clitest::startTolvex(
        args, {clitest::readFrom(0, "/dev/null"), clitest::writeTo(1, out), clitest::writeTo(2, err)});
    if (pid < 0) return outcome;
    const int status = clitest::waitFor(pid);
    // The exit code means something only after a normal exit; a process ended by a signal is
    // reported as -1.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = clitest::readFile(out);
    outcome.err = clitest::readFile(err);
    return outcome;
  }

  // Decomposes the ring with options; the hulls written and the summary.
  std::vector<clitest::ObjHull> decompose(const std::vector<std::string>& options, nlohmann::json* summary = nullptr,
                                          std::string* bytes = nullptr) {
    // Each call writes the same out.obj and reads it back before returning, so an earlier run
    // lives on only in the values the caller kept.
    const std::string output = (folder_ / "out.obj").string();
    std::vector<std::string> args = {input_, "-q", "-o", output, "--json", "-"};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome outcome = run(args);
    // An EXPECT, since the fatal ASSERT macros need a function that returns void; the helper goes
    // on after a failure.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // With --json - the summary comes on stdout, and parse throws on anything that is not one JSON
    // text, so other output mixed into it fails the test.
    if (summary != nullptr) *summary = nlohmann::json::parse(outcome.out);
    const std::string text = clitest::readFile(output);
    if (bytes != nullptr) *bytes = text;
    return clitest::readHullObj(text);
  }

  fs::path folder_;
  std::string input_;
  std::vector<std::array<float, 3>> ring_;  // the input's vertices as the command reads them
};

// Largest height of any point above any triangle's plane, in double.
double heightOutside(const clitest::TestMesh& hull, const std::vector<std::array<float, 3>>& points) {
  // With no points, or no triangle that has an area, the result stays minus infinity, which passes
  // a check for at most 0.
  double worst = -HUGE_VAL;
  for (const auto& t : hull.triangles) {
    const auto &a = hull.vertices[t[0]], &b = hull.vertices[t[1]], &c = hull.vertices[t[2]];
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) u[k] = double(b[k]) - a[k], v[k] = double(c[k]) - a[k];
    // The cross product points outwards when the corners run counter-clockwise seen from outside,
    // so a positive height lies outside. For (0,0,0), (1,0,0), (0,1,0) it is (0,0,1), and the
    // point (0,0,2) has height 2.
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Written as a negation so that a NaN length is skipped as well as a zero one; neither gives a
    // plane to measure from.
    if (!(len > 0)) continue;
    for (const auto& p : points) {
      worst = std::max(worst, (n[0] * (double(p[0]) - a[0]) + n[1] * (double(p[1]) - a[1]) +
                               n[2] * (double(p[2]) - a[2])) / len);
    }
  }
  return worst;
}

TEST_F(LimitsCliTest, CoverKeepsTheLimitAndHoldsTheFullHulls) {
  const std::vector<clitest::ObjHull> full = decompose({"--max-vertices", "4096"});
  nlohmann::json summary;
  const std::vector<clitest::ObjHull> covered = decompose({"--cover", "--max-vertices", "8"}, &summary);
  // The loop pairs hull k of one run with hull k of the other, so both must hold the same pieces
  // in the same order; a different count stops the test here.
  ASSERT_EQ(covered.size(), full.size());
  ASSERT_GE(covered.size(), 4u);
  for (size_t k = 0; k < covered.size(); ++k) {
    SCOPED_TRACE(covered[k].name);
    EXPECT_LE(covered[k].mesh.vertices.size(), 8u);
    clitest::expectClosedConvexHull(covered[k].mesh, covered[k].name);
    // There is no tolerance: the corners are compared as written to the file, so a cover whose
    // corners were rounded slightly inwards fails.
    EXPECT_LE(heightOutside(covered[k].mesh, full[k].mesh.vertices), 0.0);
    EXPECT_EQ(summary["hulls"][k]["vertices"], covered[k].mesh.vertices.size());
    EXPECT_GT(summary["hulls"][k]["volume"].get<double>(), summary["hulls"][k]["limitedVolume"].get<double>());
  }
  // And the whole input, in its own coordinates: every vertex inside some hull.
  for (const auto& p : ring_) {
    // The smallest height over all hulls decides, as one hull that holds the point is enough:
    // heights of 3, -0.2 and 5 give -0.2 and pass. Without hulls it stays infinite and fails.
    double best = HUGE_VAL;
    for (const clitest::ObjHull& h : covered) best = std::min(best, heightOutside(h.mesh, {p}));
    EXPECT_LE(best, 0.0) << p[0] << " " << p[1] << " " << p[2];
  }
  const nlohmann::json& limits = summary["limits"];
  EXPECT_EQ(limits["maxVertices"], 8);
  EXPECT_EQ(limits["cover"], true);
  EXPECT_EQ(limits["maxHulls"], 0);
  // No cap was asked for, so nothing is merged and the count before the cap is the count written.
  EXPECT_EQ(limits["hullsBeforeCap"], covered.size());
  EXPECT_NEAR(limits["coverVolumeRatio"].get<double>(),
              summary["totals"]["volume"].get<double>() / limits["limitedVolume"].get<double>(), 1e-6);
  EXPECT_GT(limits["coverVolumeRatio"].get<double>(), 1.0);
}

TEST_F(LimitsCliTest, TheCapMergesDownToItAndARoomyCapChangesNothing) {
  nlohmann::json plainSummary;
  std::string plain;
  // The run without options gives the reference count and bytes. At least 4 hulls are needed so
  // that caps of 1 and 3 both have something to merge.
  const size_t count = decompose({}, &plainSummary, &plain).size();
  ASSERT_GE(count, 4u);
  EXPECT_FALSE(plainSummary.contains("limits"));  // only when a limit is asked for
  for (const int cap : {1, 3}) {
    nlohmann::json summary;
    const std::vector<clitest::ObjHull> hulls = decompose({"--max-hulls", std::to_string(cap)}, &summary);
    EXPECT_EQ(hulls.size(), size_t(cap));
    EXPECT_EQ(summary["limits"]["maxHulls"], cap);
    EXPECT_EQ(summary["limits"]["cover"], false);
    EXPECT_TRUE(summary["limits"]["coverVolumeRatio"].is_null());
    // The cap merges after the decomposition, so the number before it must match the uncapped run.
    EXPECT_EQ(summary["limits"]["hullsBeforeCap"], count);
  }
  std::string roomy;
  // A cap equal to the count is the tightest one that needs no merge; comparing bytes also holds
  // the order, names and coordinates still.
  decompose({"--max-hulls", std::to_string(count)}, nullptr, &roomy);
  EXPECT_EQ(roomy, plain);
}

TEST_F(LimitsCliTest, SameBytesOnEveryThreadCount) {
  std::string first;
  decompose({"--cover", "--max-hulls", "4", "--max-vertices", "12", "--threads", "1"}, nullptr, &first);
  // Without this, runs that all wrote nothing would compare as equal.
  ASSERT_FALSE(first.empty());
  for (const char* threads : {"2", "5", "0"}) {
    std::string bytes;
    decompose({"--cover", "--max-hulls", "4", "--max-vertices", "12", "--threads", threads}, nullptr, &bytes);
    EXPECT_EQ(bytes, first) << threads << " threads";
  }
}

// The precise method covers by default at 64 corners; a limit of V keeps every hull
// within V corners with the whole input inside; a cap of N leaves N hulls, a cap of 1
// one around the ring; 0 corners sets no limit.
TEST_F(LimitsCliTest, PreciseCoversAndCapsItsHulls) {
  const std::vector<std::string> precise = {"--method", "precise", "--max-error", "0.05"};
  // The list is taken by value and the method's options go in front, so each case names only what
  // it adds.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), precise.begin(), precise.end());
    return more;
  };
  nlohmann::json free;
  // This run has neither a corner limit nor a cap and gives the reference count. At least 3 hulls
  // make sure that caps of 2 and 1 really merge.
  const size_t count = decompose(with({"--max-vertices", "0"}), &free).size();
  ASSERT_GE(count, 3u);
  EXPECT_FALSE(free.contains("limits"));
  struct Case {
    std::vector<std::string> options;
    uint32_t corners;  // the limit the summary names
    size_t hulls;      // 0: as many as without a cap
  };
  const Case cases[] = {
      {{}, 64, 0},
      {{"--max-vertices", "10"}, 10, 0},
      {{"--cover", "--max-vertices", "6", "--max-hulls", "2"}, 6, 2},
      {{"--max-hulls", "1"}, 64, 1},
      {{"--max-hulls", "1", "--max-vertices", "0"}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    nlohmann::json summary;
    const std::vector<clitest::ObjHull> hulls = decompose(with(c.options), &summary);
    // Covering hulls err more than full ones, so the pieces may be cut further to stay
    // within the bound: never fewer hulls than without a limit.
    if (c.hulls == 0) {
      EXPECT_GE(hulls.size(), count);
    } else {
      EXPECT_EQ(hulls.size(), c.hulls);
    }
    const nlohmann::json& limits = summary["limits"];
    EXPECT_EQ(limits["maxVertices"], c.corners);
    EXPECT_EQ(limits["cover"], c.corners > 0);
    // How many hulls a capped run had before merging is not known here, so only a lower bound is
    // checked: at least 2 for a cap of 2.
    EXPECT_GE(limits["hullsBeforeCap"].get<size_t>(), c.hulls == 0 ? count : hulls.size());
    if (c.hulls == 0) {
      EXPECT_EQ(limits["hullsBeforeCap"], hulls.size());
    }
    // Without a cap every hull meets the bound; a cap may merge beyond it, and the
    // summary names the hulls that are.
    std::vector<size_t> beyond;
    for (size_t k = 0; k < hulls.size(); ++k) {
      const double error = summary["hulls"][k]["error"].get<double>();
      if (c.hulls == 0) {
        EXPECT_LE(error, 0.05) << hulls[k].name;
      }
      // The indices are gathered in rising order with a strict comparison, so the summary must
      // list them in that order, and an error of exactly 0.05 counts as within the bound.
      if (error > 0.05) beyond.push_back(k);
    }
    EXPECT_EQ(summary["quality"]["beyondBound"].get<std::vector<size_t>>(), beyond);
    EXPECT_EQ(limits["coverVolumeRatio"].is_null(), c.corners == 0);
    for (size_t k = 0; k < hulls.size(); ++k) {
      if (c.corners > 0) {
        EXPECT_LE(hulls[k].mesh.vertices.size(), c.corners) << hulls[k].name;
      }
      EXPECT_EQ(summary["hulls"][k]["vertices"], hulls[k].mesh.vertices.size());
      clitest::expectClosedConvexHull(hulls[k].mesh, hulls[k].name);
    }
    for (const auto& p : ring_) {
      double best = HUGE_VAL;
      for (const clitest::ObjHull& h : hulls) best = std::min(best, heightOutside(h.mesh, {p}));
      EXPECT_LE(best, 0.0) << p[0] << " " << p[1] << " " << p[2];
    }
    EXPECT_EQ(summary["quality"]["coverage"].get<double>(), 1.0);
  }
  // A cap at the count changes nothing; the bytes are the same on every thread count.
  std::string plain, roomy;
  decompose(with({}), nullptr, &plain);
  // The count was measured without a corner limit, while both of these runs use the default one.
  // The bytes agree only if the default run gives no more than count hulls.
  decompose(with({"--max-hulls", std::to_string(count)}), nullptr, &roomy);
  EXPECT_EQ(roomy, plain);
  std::string first;
  decompose(with({"--max-vertices", "12", "--max-hulls", "2", "--threads", "1"}), nullptr, &first);
  for (const char* threads : {"2", "8"}) {
    std::string bytes;
    decompose(with({"--max-vertices", "12", "--max-hulls", "2", "--threads", threads}), nullptr, &bytes);
    EXPECT_EQ(bytes, first) << threads << " threads";
  }
}

TEST_F(LimitsCliTest, BadValuesAreUsageErrors) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  // The messages are compared with the whole of stderr, newline included, and must quote the value
  // as typed. The numbers 1000001 and 3 lie one step outside their ranges, and 2.5 must not pass
  // as 2.
  const Case cases[] = {
      {{"--max-hulls", "-1"}, "tolvex: --max-hulls takes a whole number from 0 to 1000000, not '-1'\n"},
      {{"--max-hulls", "2.5"}, "tolvex: --max-hulls takes a whole number from 0 to 1000000, not '2.5'\n"},
      {{"--max-hulls", "1000001"}, "tolvex: --max-hulls takes a whole number from 0 to 1000000, not '1000001'\n"},
      {{"--max-hulls", "many"}, "tolvex: --max-hulls takes a whole number from 0 to 1000000, not 'many'\n"},
      {{"--cover", "--max-vertices", "3"}, "tolvex: --max-vertices takes a whole number from 4 to 4096, not '3'\n"},
      // The precise method always covers: 0 lifts its corner limit, 1 to 3 corners hold nothing.
      {{"--method", "precise", "--max-vertices", "3"},
       "tolvex: --max-vertices takes 0 (no corner limit) or a whole number from 4 to 4096 with --method precise, "
       "not '3'\n"},
      {{"--method", "precise", "--max-vertices", "-1"},
       "tolvex: --max-vertices takes 0 (no corner limit) or a whole number from 4 to 4096 with --method precise, "
       "not '-1'\n"},
      {{"--method", "precise", "--cover", "--max-vertices", "0"},
       "tolvex: --cover needs a corner limit, and --max-vertices 0 sets none\n"},
      {{"--method", "precise", "--max-hulls", "-3"},
       "tolvex: --max-hulls takes a whole number from 0 to 1000000, not '-3'\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {input_, "-o", (folder_ / "bad.obj").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = run(args);
    // The trace prints the second option, so each case needs at least two entries in its list.
    EXPECT_EQ(outcome.status, 2) << c.options[1];
    EXPECT_EQ(outcome.err, c.message);
    // A refused command must leave no output behind, which is why a path is passed even though
    // nothing should be written.
    EXPECT_FALSE(fs::exists(folder_ / "bad.obj"));
  }
}

TEST_F(LimitsCliTest, HelpExplainsBothOptions) {
  const Outcome outcome = run({"--help"});
  EXPECT_EQ(outcome.status, 0);
  // Only fragments are searched for, so the text around them may change freely.
  for (const char* text : {"--cover", "--max-hulls N", "Hull limits:", "no gaps", "--method precise always covers",
                           "0 for no corner limit", "least error"}) {
    EXPECT_NE(outcome.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
