// The command's batch mode end to end: folders with good, unreadable and nested meshes,
// the names of the outputs, the run's summary, and a run killed and resumed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using clitest::readFile;
using clitest::writeFile;

// A status of -1 matches no exit code and no 128 + signal value, so a run that could not be
// started fails whatever status check the test makes.
struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Folds both ways of ending into one number: an exit with 1 gives 1, an end by SIGKILL (9) gives
// 137. A process that itself exits with 137 reads the same, so the two cannot be told apart from
// the status alone.
int exitStatus(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// A started command, kept apart from waiting for it so that a test can look at the folder or send
// a signal in between. The capture files have fixed names in folder, so two runs at the same time
// need different folders. Call wait() on each one: it is what reaps the child and collects the
// output.
class Process {
 public:
  // Starts tolvex with args in folder, its standard output and error in files there.
  Process(const std::vector<std::string>& args, const fs::path& folder) : folder_(folder) {
    // Standard input is /dev/null, so a command that reads it meets the end at once rather than
    // waiting on whoever runs the tests.
    pid_ = clitest::startTolvex(args,
                                {clitest::readFrom(0, "/dev/null"), clitest::writeTo(1, (folder / ".stdout").string()),
                                 clitest::writeTo(2, (folder / ".stderr").string())},
                                folder);
  }

  // The guard matters because ::kill with 0 signals the whole process group of the test, and with
  // -1 every process it may reach. After wait() the id is 0, so a late call does nothing and
  // cannot hit a process that took over the old number.
  void kill(int signal = SIGKILL) {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // Reads the capture files only after the child has ended, when their contents are final. Works
  // once: a second call, or one after a failed start, returns the default Result with status -1.
  Result wait() {
    Result run;
    if (pid_ <= 0) return run;
    run.status = exitStatus(clitest::waitFor(pid_));
    pid_ = 0;
    run.out = readFile(folder_ / ".stdout");
    run.err = readFile(folder_ / ".stderr");
    return run;
  }

 private:
  fs::path folder_;
  pid_t pid_ = 0;
};

// Starts a run and blocks until it ends; the temporary Process lives until wait() has returned.
Result tolvex(const std::vector<std::string>& args, const fs::path& folder) { return Process(args, folder).wait(); }

// Runs tolvex in folder with its standard error on a terminal; err is what the terminal showed.
Result onTerminal(const std::vector<std::string>& args, const fs::path& folder) {
  Result run;
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // grantpt and unlockpt must both succeed before the other end, named by ptsname, can be opened.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return run;
  }
  // Only descriptor 2 is put on the terminal. Standard output is thrown away, so out stays empty
  // in this Result.
  const pid_t pid = clitest::startTolvex(
      args,
      {clitest::readFrom(0, "/dev/null"), clitest::writeTo(1, "/dev/null"), {2, ptsname(master), O_RDWR | O_NOCTTY}},
      folder);
  if (pid < 0) {
    ::close(master);
    return run;
  }
  // Read while it runs, so that a full terminal never stalls it; the read fails once
  // the command has exited and closed the terminal.
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      // A terminal by default turns each "\n" written to it into "\r\n", so checks on this text
      // should not depend on bare line ends.
      run.err.append(buffer, size_t(n));
    } else if (!(n < 0 && errno == EINTR)) {
      // A read cut short by a signal is tried again; end of file and every other error end the
      // loop.
      break;
    }
  }
  ::close(master);
  run.status = exitStatus(clitest::waitFor(pid));
  return run;
}

// Every file below root, as relative generic paths; the capture files left out.
std::set<std::string> filesBelow(const fs::path& root) {
  // A set makes comparisons independent of the order in which the folder is listed. Only regular
  // files go in, so an empty folder does not show, and a missing root throws.
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != ".stdout" && name != ".stderr") {
      files.insert(entry.path().lexically_relative(root).generic_string());
    }
  }
  return files;
}

// Gives each test its own temporary folder, which is also the working folder of the commands it
// starts. That is why arguments, expected messages and summary paths are all short relative names.
class BatchTest : public testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a pointer to the literal, because mkdtemp writes the chosen name over
    // the six X characters.
    char pattern[] = "/tmp/tolvex-batch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    sample_ = readFile(SAMPLE_MESH);
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // mesh.
    ASSERT_FALSE(sample_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  void put(const std::string& relative, const std::string& bytes) {
    fs::create_directories((dir_ / relative).parent_path());
    writeFile(dir_ / relative, bytes);
  }

  // What single-mesh mode writes for the sample mesh.
  std::string reference(const std::vector<std::string>& extra = {}) {
    // Works in a folder of its own and removes it afterwards, so a test can call this between its
    // other steps without extra files turning up in its listings.
    put("reference/mug.obj", sample_);
    std::vector<std::string> args = {"reference/mug.obj", "-o", "reference/mug.out.obj", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result run = tolvex(args, dir_);
    // EXPECT rather than ASSERT, since the fatal form cannot be used in a function that returns a
    // value. After a failed run the bytes returned are not a usable reference.
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string bytes = readFile(dir_ / "reference/mug.out.obj");
    fs::remove_all(dir_ / "reference");
    return bytes;
  }

  Json summary(const std::string& name = "summary.json") { return Json::parse(readFile(dir_ / name)); }

  fs::path dir_;
  std::string sample_;
};

// Two corners and a face that asks for a ninth. The face is on the third line, hence the ":3:
// vertex index 9 out of range" that the tests look for.
const char* const UNREADABLE = "v 0 0 0\nv 1 0 0\nf 1 2 9\n";

// Runs the same tree twice, flat and with --recursive. The broken mesh must cost only itself: the
// others are written byte for byte as a single run writes them, while the exit status and the
// summary still report the failure.
TEST_F(BatchTest, FolderWithAGoodAnUnreadableAndANestedMesh) {
  put("in/good.obj", sample_);
  put("in/broken.obj", UNREADABLE);
  put("in/notes.txt", "not a mesh");
  put("in/nested/deeper/inner.obj", sample_);
  // Passed over: hidden entries, an earlier output, a link to a folder elsewhere.
  put("in/.hidden/secret.obj", sample_);
  put("in/.dotted.obj", sample_);
  put("in/earlier.hulls.obj", sample_);
  put("elsewhere/far.obj", sample_);
  // The target of a link is resolved from the link's own folder, so "../elsewhere" seen from in/
  // is the elsewhere folder beside it.
  fs::create_directory_symlink("../elsewhere", dir_ / "in/link");
  const std::string expected = reference();

  struct Case {
    bool recursive;
    std::vector<std::string> outputs;
  };
  for (const Case& c : {Case{false, {"good.hulls.obj"}},
                        Case{true, {"good.hulls.obj", "nested/deeper/inner.hulls.obj"}}}) {
    SCOPED_TRACE(c.recursive ? "recursive" : "flat");
    // Without this the outputs of the flat pass would still lie there and count in the listing of
    // the recursive one.
    fs::remove_all(dir_ / "out");
    std::vector<std::string> args = {"in", "-o", "out", "--json", "summary.json"};
    if (c.recursive) args.push_back("--recursive");
    const Result run = tolvex(args, dir_);
    EXPECT_EQ(run.status, 1) << "one mesh failed";
    EXPECT_NE(run.err.find("tolvex: in/broken.obj:3: vertex index 9 out of range"), std::string::npos) << run.err;
    EXPECT_EQ(filesBelow(dir_ / "out"), std::set<std::string>(c.outputs.begin(), c.outputs.end()));
    for (const std::string& output : c.outputs) EXPECT_EQ(readFile(dir_ / "out" / output), expected) << output;

    const Json s = summary();
    // One more than the outputs, for broken.obj, which is counted but writes nothing: 2 meshes in
    // the flat pass, 3 in the recursive one.
    const size_t meshes = c.outputs.size() + 1;
    EXPECT_EQ(s["counts"]["meshes"], meshes);
    EXPECT_EQ(s["counts"]["succeeded"], c.outputs.size());
    EXPECT_EQ(s["counts"]["failed"], 1);
    EXPECT_EQ(s["counts"]["skipped"], 0);
    // Fatal, because the lines below index into the array, and reading a const Json array past its
    // end is undefined.
    ASSERT_EQ(s["meshes"].size(), meshes);
    // Sorted by path: broken, good, nested/...
    EXPECT_EQ(s["meshes"][0]["input"]["path"], "in/broken.obj");
    EXPECT_EQ(s["meshes"][0]["status"], "failed");
    EXPECT_NE(s["meshes"][0]["error"].get<std::string>().find("in/broken.obj"), std::string::npos);
    EXPECT_EQ(s["meshes"][1]["input"]["path"], "in/good.obj");
    EXPECT_EQ(s["meshes"][1]["status"], "succeeded");
    EXPECT_EQ(s["meshes"][1]["output"], "out/good.hulls.obj");
    // Hull and triangle counts of the sample mesh at default options. A different sample changes
    // them, and with them the 20 files expected by the split test.
    EXPECT_EQ(s["meshes"][1]["totals"]["hulls"], 20);
    EXPECT_EQ(s["meshes"][1]["input"]["triangles"], 6888);
    if (c.recursive) {
      EXPECT_EQ(s["meshes"][2]["output"], "out/nested/deeper/inner.hulls.obj");
    }
  }
}

// An axis-aligned box of side size as OBJ.
std::string boxObj(double size) {
  std::string text;
  char line[96];
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose the corner: bit 0 is x, bit 1 is y, bit 2 is z. For i = 5 (binary 101)
    // the corner is (size, 0, size), which the faces call 6 because OBJ counts from 1.
    std::snprintf(line, sizeof line, "v %g %g %g\n", (i & 1) * size, ((i >> 1) & 1) * size, ((i >> 2) & 1) * size);
    text += line;
  }
  // Two triangles for each of the six sides, wound so that the normals point outwards: 1 3 4 lies
  // in the plane z = 0 and faces towards negative z.
  return text +
         "f 1 3 4\nf 1 4 2\nf 5 6 8\nf 5 8 7\nf 1 2 6\nf 1 6 5\nf 3 7 8\nf 3 8 4\nf 1 5 7\nf 1 7 3\nf 2 4 8\n"
         "f 2 8 6\n";
}

TEST_F(BatchTest, EachMeshMeetsTheChecksOfASingleRun) {
  // One skin width for all: too wide for the tiny box, fine for the large one; the
  // soup is beyond the work estimate at depth 16.
  put("tiny.obj", boxObj(0.002));
  put("large.obj", boxObj(2000));
  put("soup.obj", clitest::soupObj(6000));
  // Against the box of side 0.002 a skin width of 1000 is 500000 times the side, over the limit of
  // 100000 named in the message; against the box of side 2000 it is half the side.
  const std::vector<std::string> options = {"--depth", "16", "--skin-width", "1000", "-q"};
  // First the single runs, to show that these options are refused there for both meshes and leave
  // no output. The batch below must come to the same verdicts.
  for (const char* input : {"tiny.obj", "soup.obj"}) {
    std::vector<std::string> args = {input, "-o", "single.obj"};
    args.insert(args.end(), options.begin(), options.end());
    const Result single = tolvex(args, dir_);
    EXPECT_NE(single.status, 0) << input;
    EXPECT_FALSE(fs::exists(dir_ / "single.obj"));
  }

  std::vector<std::string> args = {"tiny.obj", "large.obj", "soup.obj", "--json", "summary.json"};
  args.insert(args.end(), options.begin(), options.end());
  const Result run = tolvex(args, dir_);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("tolvex: --skin-width 1000 is more than 100000 times the size of tiny.obj"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("tolvex: soup.obj: its triangles are long against the pieces"), std::string::npos) << run.err;
  const Json s = summary();
  EXPECT_EQ(s["counts"]["succeeded"], 1);
  EXPECT_EQ(s["counts"]["failed"], 2);
  ASSERT_EQ(s["meshes"].size(), 3u);
  // Meshes named on the command line keep the order given, so index 0 is tiny.obj, 1 is large.obj
  // and 2 is soup.obj.
  EXPECT_EQ(s["meshes"][0]["status"], "failed");
  EXPECT_NE(s["meshes"][0]["error"].get<std::string>().find("--skin-width 1000"), std::string::npos);
  EXPECT_EQ(s["meshes"][1]["status"], "succeeded");
  EXPECT_EQ(s["meshes"][2]["status"], "failed");
  EXPECT_NE(s["meshes"][2]["error"].get<std::string>().find("a triangle soup?"), std::string::npos);
  // With no -o each output goes beside its input, and only the mesh that succeeded has one.
  EXPECT_TRUE(fs::exists(dir_ / "large.hulls.obj"));
  EXPECT_FALSE(fs::exists(dir_ / "tiny.hulls.obj"));
  EXPECT_FALSE(fs::exists(dir_ / "soup.hulls.obj"));
}

TEST_F(BatchTest, EveryMeshSucceedingExitsZeroAndTheOrderIsTheInputsOrder) {
  put("b.obj", sample_);
  put("folder/z.obj", sample_);
  put("folder/a.obj", sample_);
  // "--json -" sends the summary to standard output, which is why run.out can be parsed whole.
  // With three jobs the meshes may finish in any order, yet the summary must not show it.
  const Result run = tolvex({"b.obj", "folder", "--jobs", "3", "--threads", "2", "--json", "-", "-q"}, dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "") << "quiet";
  const Json s = Json::parse(run.out);
  ASSERT_EQ(s["meshes"].size(), 3u);
  EXPECT_EQ(s["meshes"][0]["output"], "b.hulls.obj");
  // Arguments keep their order and a folder's files are sorted within it, so a.obj precedes z.obj
  // although it was created later.
  EXPECT_EQ(s["meshes"][1]["output"], "folder/a.hulls.obj");
  EXPECT_EQ(s["meshes"][2]["output"], "folder/z.hulls.obj");
  EXPECT_EQ(s["output"]["folder"], nullptr);
  // Earlier outputs beside the inputs are not taken as inputs by the next run.
  const Result again = tolvex({"folder", "--json", "-", "-q"}, dir_);
  ASSERT_EQ(again.status, 0) << again.err;
  // The folder now holds four .obj files, two of them outputs of the first run; only a.obj and
  // z.obj count.
  EXPECT_EQ(Json::parse(again.out)["counts"]["meshes"], 2);
}

// A closed box, 8 corners and 12 triangles wound outwards: a mesh that takes no time.
const char* const CUBE =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";

// The summaries of a single run and of a batch write each float parameter as the
// shortest text that reads back to the float given, not as the float's nine digits.
TEST_F(BatchTest, FloatParametersReadBackAsGivenInBothSummaries) {
  put("a.obj", CUBE);
  put("b.obj", CUBE);
  const std::vector<std::string> options = {"--merge", "0.01", "--concavity", "0.02", "--skin-width", "1e-7",
                                            "--json", "-", "-q"};
  std::vector<std::string> single = {"a.obj", "-o", "single.obj"};
  std::vector<std::string> batch = {"a.obj", "b.obj", "-o", "out"};
  single.insert(single.end(), options.begin(), options.end());
  batch.insert(batch.end(), options.begin(), options.end());
  for (const std::vector<std::string>& args : {single, batch}) {
    const Result run = tolvex(args, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    // Searched in the raw text, because parsing would hide how many digits were written: 0.01 as a
    // float printed to nine digits is 0.00999999978. The search also fixes the order and spacing
    // of these keys.
    EXPECT_NE(run.out.find("\"concavity\": 0.02, \"merge\": 0.01,"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"skinWidth\": 1e-07,"), std::string::npos) << run.out;
    const Json p = Json::parse(run.out)["parameters"];
    // The JSON number is read as a double, and the double 0.01 is not equal to 0.01f until it is
    // narrowed to float.
    EXPECT_EQ(static_cast<float>(p["merge"].get<double>()), 0.01f);
    EXPECT_EQ(static_cast<float>(p["concavity"].get<double>()), 0.02f);
    EXPECT_EQ(static_cast<float>(p["skinWidth"].get<double>()), 1e-7f);
  }
}

TEST_F(BatchTest, InputsSharingAStemKeepTheirExtensionAndTrueClashesAreRefused) {
  put("in/part.obj", sample_);
  // A tetrahedron: 4 corners, 4 triangles, and corner numbers that start at 0, unlike those of
  // OBJ.
  put("in/part.off", "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n");
  put("in/other.obj", sample_);
  Result run = tolvex({"in", "-o", "out", "-q"}, dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  // Both part files would shorten to part.hulls.obj, so both keep their extension. other.obj has
  // no rival and keeps the short name.
  EXPECT_EQ(filesBelow(dir_ / "out"),
            (std::set<std::string>{"other.hulls.obj", "part.obj.hulls.obj", "part.off.hulls.obj"}));

  // The same file name from two folders into one output folder cannot be told apart.
  put("x/same.obj", sample_);
  put("y/same.obj", sample_);
  run = tolvex({"x/same.obj", "y/same.obj", "-o", "clash"}, dir_);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("x/same.obj and y/same.obj would both write the output clash/same.obj.hulls.obj"),
            std::string::npos)
      << run.err;
  // The clash is found before anything is written; not even the output folder has been made.
  EXPECT_FALSE(fs::exists(dir_ / "clash"));
  // Beside their inputs they do not clash; the same file named twice is done once.
  run = tolvex({"x/same.obj", "y/same.obj", "x/../x/same.obj", "--json", "-", "-q"}, dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  // Three arguments but two files: x/../x/same.obj is another spelling of x/same.obj.
  EXPECT_EQ(Json::parse(run.out)["counts"]["meshes"], 2);
  EXPECT_TRUE(fs::exists(dir_ / "x/same.hulls.obj"));
  EXPECT_TRUE(fs::exists(dir_ / "y/same.hulls.obj"));
  // ... but their files per hull into one folder would.
  run = tolvex({"x/same.obj", "y/same.obj", "--split", "parts"}, dir_);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("x/same.obj and y/same.obj would both write the split files parts/same.obj.*"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(dir_ / "parts"));
}

TEST_F(BatchTest, SplitFilesFollowTheFolderStructure) {
  put("in/sub/mug.obj", sample_);
  const Result run = tolvex({"in", "-r", "-o", "out", "--split", "parts", "--format", "stl", "-q"}, dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::set<std::string> parts = filesBelow(dir_ / "parts");
  // Twenty hulls numbered from 0, so the last file is hull_19. The sub folder is repeated below
  // both parts and out, and --format sets the extension in both.
  EXPECT_EQ(parts.size(), 20u);
  EXPECT_EQ(parts.count("sub/mug.hull_0.stl"), 1u);
  EXPECT_EQ(parts.count("sub/mug.hull_19.stl"), 1u);
  EXPECT_EQ(filesBelow(dir_ / "out"), std::set<std::string>{"sub/mug.hulls.stl"});
}

// The sample moved far from the origin, where floats no longer hold its corners.
std::string farAway(const std::string& obj) {
  std::string out;
  for (const std::string& line : clitest::lines(obj)) {
    double x, y, z;
    // The blank after v keeps normals (vn) and texture coordinates (vt) out; those lines and the
    // faces are copied unchanged, so only the position moves.
    if (line.rfind("v ", 0) == 0 && std::sscanf(line.c_str() + 2, "%lf %lf %lf", &x, &y, &z) == 3) {
      char text[120];
      // Near 581000 neighbouring floats are 0.0625 apart, so finer detail in x is lost once stored
      // as a float. Seventeen digits carry the double through the text exactly.
      std::snprintf(text, sizeof text, "v %.17g %.17g %.17g", x + 581000.25, y, z);
      out += text;
    } else {
      out += line;
    }
    out += "\n";
  }
  return out;
}

TEST_F(BatchTest, AFloatFormatFarFromTheOriginIsAWarningOfItsMesh) {
  put("in/far.obj", farAway(sample_));
  put("in/near.obj", sample_);
  for (const std::string format : {"stl", "obj"}) {
    SCOPED_TRACE(format);
    const Result run = tolvex({"in", "-o", "out-" + format, "--format", format, "--json", "-"}, dir_);
    // A warning is not a failure: the run exits with 0 for both formats.
    ASSERT_EQ(run.status, 0) << run.err;
    const bool warned = run.err.find("tolvex: warning: in/far.obj: .stl holds 32-bit floats") != std::string::npos;
    // Only the stl pass warns. The same far mesh written as obj must stay silent, and near.obj is
    // never named in either pass.
    EXPECT_EQ(warned, format == "stl") << run.err;
    EXPECT_EQ(run.err.find("near.obj"), std::string::npos) << run.err;
    const Json s = Json::parse(run.out);
    EXPECT_EQ(s["meshes"][0]["input"]["path"], "in/far.obj");
    EXPECT_EQ(s["meshes"][0].contains("warning"), format == "stl");
    EXPECT_FALSE(s["meshes"][1].contains("warning"));
  }
}

// The method and its bound reach every mesh of a batch (each output is the single
// run's with the same options), and the summary says which made them.
TEST_F(BatchTest, TheMethodReachesEveryMeshAndTheSummaryNamesIt) {
  struct Case {
    std::vector<std::string> options;
    const char* method;
    // Zero also marks the classic case, for which the loop expects no maxError key in the summary.
    double maxError;  // 0: none in the summary
    // The first two cases pass no --max-vertices, so 32 and 64 are the defaults of the two
    // methods; the third shows that an explicit 0 is kept as 0.
    int maxVertices;
  };
  const std::vector<Case> cases = {
      {{}, "classic", 0.0, 32},
      {{"--method", "precise", "--max-error", "0.1"}, "precise", 0.1, 64},
      {{"--method", "precise", "--max-error", "0.2", "--max-vertices", "0"}, "precise", 0.2, 0},
  };
  std::string classic;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + std::string(" ") + std::to_string(c.maxError));
    const std::string expected = reference(c.options);
    ASSERT_FALSE(expected.empty());
    // The classic case has to stay first in the list, since the later ones are compared with the
    // bytes kept here.
    if (c.maxError == 0.0) classic = expected;
    // With two bools, NE means exactly one is true: the classic case must equal the stored bytes
    // and a precise case must differ. This shows that the option had an effect, so matching
    // outputs below mean something.
    EXPECT_NE(c.maxError == 0.0, expected != classic) << "the precise hulls differ from the classic ones";
    put("a.obj", sample_);
    put("in/b.obj", sample_);
    std::vector<std::string> args = {"a.obj", "in", "-o", "out", "--json", "summary.json", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result run = tolvex(args, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir_ / "out/a.hulls.obj"), expected);
    EXPECT_EQ(readFile(dir_ / "out/b.hulls.obj"), expected);
    const Json p = summary()["parameters"];
    EXPECT_EQ(p["method"], c.method);
    EXPECT_EQ(p.contains("maxError"), c.maxError != 0.0);
    if (c.maxError != 0.0) {
      EXPECT_EQ(static_cast<float>(p["maxError"].get<double>()), static_cast<float>(c.maxError));
    }
    EXPECT_EQ(p["maxVertices"], c.maxVertices);
    // Starts the next case from an empty folder, so that no output of this one can pass for its
    // result. The folder itself must exist again, as the commands run in it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

// Each case must stop with its message at the very start of standard error and leave the folder as
// it was. Status 2 stands for a command line that is refused, status 1 for a folder in which no
// mesh is found.
TEST_F(BatchTest, UsageErrorsLeaveNothingBehind) {
  put("a.obj", sample_);
  put("b.obj", sample_);
  put("empty/readme.txt", "no meshes here");
  put("r.urdf", "<robot name=\"r\"/>");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"a.obj", "b.obj", "--jobs", "many"}, 2, "--jobs takes a whole number from 0 to 256, not 'many'"},
      {{"a.obj", "b.obj", "--format", "fbx"}, 2, "--format takes obj, stl, ply, off or glb, not 'fbx'"},
      {{"a.obj", "b.obj", "-o", "hulls.obj"}, 2, "in batch mode -o names a folder, not the file hulls.obj"},
      {{"a.obj", "b.obj", "-o", "a.obj"}, 2, "in batch mode -o names a folder, not the file a.obj"},
      {{"a.obj", "b.obj", "--json", "a.obj"}, 2, "the summary a.obj would overwrite an input"},
      {{"a.obj", "b.obj", "--json", "a.hulls.obj"}, 2, "the summary and an output are both a.hulls.obj"},
      {{"a.obj", "a.hulls.obj"}, 2, "the output a.hulls.obj would overwrite an input"},
      {{"a.obj", "r.urdf"}, 2, "robot descriptions are decomposed one per run, not in batch mode: r.urdf"},
      {{"a.obj", "b.obj", "--from-visual"}, 2, "--from-visual and --package are for robot descriptions"},
      {{"a.obj", "b.obj", "--method", "fast"}, 2, "--method takes classic or precise, not 'fast'"},
      {{"a.obj", "b.obj", "--max-error", "0.1"}, 2, "--max-error belongs to --method precise"},
      {{"a.obj", "b.obj", "--method", "precise", "--max-error", "0"}, 2,
       "--max-error takes a fraction above 0, up to 1, not '0'"},
      {{"a.obj", "b.obj", "--method", "precise", "--max-error", "nan"}, 2,
       "--max-error takes a fraction above 0, up to 1, not 'nan'"},
      {{"a.obj", "b.obj", "--method", "precise", "--depth", "4"}, 2, "--depth belongs to --method classic, not precise"},
      {{"a.obj", "b.obj", "--method", "precise", "--max-vertices", "3"}, 2,
       "--max-vertices takes 0 (no corner limit) or a whole number from 4 to 4096 with --method precise, not '3'"},
      {{"empty"}, 1, "no mesh files in empty (searched for .obj, .stl, .ply, .off, .gltf, .glb, .fbx, .dae, .3ds, "
                     ".3mf; --recursive also searches sub-folders)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Two cases end in this name: once as an input, which has to exist, and once as the target of
    // the summary. The other cases run without the file.
    if (c.args.back() == "a.hulls.obj") put("a.hulls.obj", sample_);
    const Result run = tolvex(c.args, dir_);
    EXPECT_EQ(run.status, c.status);
    // rfind with position 0 can match only at the start, so this tests that the text begins with
    // the message.
    EXPECT_EQ(run.err.rfind("tolvex: " + c.message, 0), 0u) << run.err;
    // Removing a file that is not there is no error, so this needs no condition. It has to come
    // before the listing, which expects just the four files set up above.
    fs::remove(dir_ / "a.hulls.obj");
    EXPECT_EQ(filesBelow(dir_), (std::set<std::string>{"a.obj", "b.obj", "empty/readme.txt", "r.urdf"}));
  }
}

TEST_F(BatchTest, AKilledRunResumesWithSkipExisting) {
  constexpr int MESHES = 8;
  for (int k = 0; k < MESHES; ++k) put("in/m" + std::to_string(k) + ".obj", sample_);
  const std::string expected = reference();

  // One mesh at a time, killed once the first output is in place.
  Process first({"in", "-o", "out", "--jobs", "1", "--threads", "1", "-q"}, dir_);
  // A limit for the wait, so that a run that never writes its first output fails the checks below
  // instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // With one job the meshes are taken in sorted order, so m0 is the first to appear. The short
  // sleep lets the kill land while most of the others are still to do.
  while (!fs::exists(dir_ / "out/m0.hulls.obj") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  first.kill();
  // 137. A run that had already finished by itself would report its own exit status here and fail.
  EXPECT_EQ(first.wait().status, 128 + SIGKILL);

  // What is there is complete; the rest is missing, not partial.
  size_t present = 0;
  for (int k = 0; k < MESHES; ++k) {
    const fs::path output = dir_ / ("out/m" + std::to_string(k) + ".hulls.obj");
    if (!fs::exists(output)) continue;
    ++present;
    EXPECT_EQ(readFile(output), expected) << output;
  }
  ASSERT_GE(present, 1u);
  // If all eight were present the resumed run would have nothing to do, and the test would prove
  // nothing.
  ASSERT_LT(present, size_t(MESHES)) << "the run ended before it was killed";
  // As a kill in the middle of a write would leave it.
  put("out/.m7.hulls.obj.tolvex-AbC123", "half a file");

  const Result resumed = tolvex({"in", "-o", "out", "--skip-existing", "--json", "summary.json", "-q"}, dir_);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  const Json s = summary();
  // What the kill left is skipped and the rest is made now: with one output in place, 1 skipped
  // and 7 succeeded.
  EXPECT_EQ(s["counts"]["skipped"], present);
  EXPECT_EQ(s["counts"]["succeeded"], MESHES - present);
  EXPECT_EQ(s["counts"]["failed"], 0);
  std::set<std::string> outputs;
  for (int k = 0; k < MESHES; ++k) {
    const std::string name = "m" + std::to_string(k) + ".hulls.obj";
    outputs.insert(name);
    EXPECT_EQ(readFile(dir_ / "out" / name), expected) << name;
  }
  // Also covers the half-written temporary planted for m7, which the resumed run has to clear
  // away.
  EXPECT_EQ(filesBelow(dir_ / "out"), outputs) << "no temporaries left";
}

// A signal and the word with which the command's last line reports it.
struct Interruption {
  int signal;
  const char* says;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Interruption. Without it a failing case would be shown as raw bytes.
void PrintTo(const Interruption& c, std::ostream* out) { *out << strsignal(c.signal); }

class BatchInterrupted : public BatchTest, public testing::WithParamInterface<Interruption> {};

// A signal with one mesh written and the other being read: one line says how far the
// run came, and it ends by the signal with the written mesh whole and nothing else
// touched, no temporary left.
TEST_P(BatchInterrupted, SaysHowFarItCameAndKeepsWhatIsInPlace) {
  put("a.obj", CUBE);
  // The expected bytes come from a single run, whose output is then removed to leave only the
  // files of the batch.
  ASSERT_EQ(tolvex({"a.obj", "-o", "reference.obj", "-q"}, dir_).status, 0);
  const std::string expected = readFile(dir_ / "reference.obj");
  fs::remove(dir_ / "reference.obj");
  // The second mesh comes through a FIFO that sends one byte and then holds still.
  ASSERT_EQ(::mkfifo((dir_ / "b.obj").c_str(), 0600), 0) << std::strerror(errno);
  // On Linux, opening a FIFO for both reading and writing does not wait for another process, and
  // it keeps a writer open, so the command never sees the end of the file. O_CLOEXEC keeps this
  // descriptor out of the command.
  const int fifo = ::open((dir_ / "b.obj").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fifo, "#", 1), 1);
  // An output from before for the mesh that never finishes; it must survive unchanged, which shows
  // that outputs are not touched until their mesh is done.
  put("out/b.hulls.obj", "an earlier output\n");
  // TMPDIR is set only around the start: the child takes its own copy of the environment, and
  // later commands of this test process should not see the setting.
  fs::create_directories(dir_ / "tmp");  // where the FIFO's copy goes
  ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  // With two jobs one can sit on the FIFO while the other writes a.obj's output.
  Process run({"a.obj", "b.obj", "-o", "out", "--jobs", "2"}, dir_);
  ::unsetenv("TMPDIR");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(dir_ / "out/a.hulls.obj") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Sent only once a's output is in place, which is what makes "1 of 2 meshes done" predictable.
  run.kill(GetParam().signal);
  const Result ended = run.wait();
  ::close(fifo);
  // 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
  EXPECT_EQ(ended.status, 128 + GetParam().signal) << ended.err;
  // Compares the whole of standard error, so any further line, a progress line included, fails the
  // test.
  EXPECT_EQ(ended.err, std::string("tolvex: ") + GetParam().says + ": 1 of 2 meshes done, the rest not written\n");
  EXPECT_EQ(readFile(dir_ / "out/a.hulls.obj"), expected);
  EXPECT_EQ(readFile(dir_ / "out/b.hulls.obj"), "an earlier output\n");
  EXPECT_EQ(filesBelow(dir_ / "out"), (std::set<std::string>{"a.hulls.obj", "b.hulls.obj"}));
  EXPECT_EQ(filesBelow(dir_ / "tmp"), std::set<std::string>()) << "the FIFO's copy is removed";
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchInterrupted,
                         testing::Values(Interruption{SIGINT, "interrupted"}, Interruption{SIGTERM, "terminated"},
                                         Interruption{SIGHUP, "hung up"}),
                         [](const testing::TestParamInfo<Interruption>& info) {
                           // Test names may hold only letters, digits and underscores. The
                           // descriptions of these three signals are single words; one with a
                           // blank, such as that of SIGSEGV, could not be used this way.
                           return std::string(strsignal(info.param.signal));
                         });

TEST_F(BatchTest, ProgressOfMeshesAndTimeLeftOnATerminalOnly) {
  put("in/a.obj", sample_);
  put("in/b.obj", UNREADABLE);
  put("in/c.obj", sample_);
  // One job makes the counts predictable: a.obj finishes first, so the live line passes through
  // 1/3 with 0 failed before b.obj fails.
  const std::vector<std::string> args = {"in", "-o", "out", "--jobs", "1"};

  const Result live = onTerminal(args, dir_);
  EXPECT_EQ(live.status, 1);
  // Stops at "about " because the time left differs from run to run.
  EXPECT_NE(live.err.find("\rtolvex: 1/3 meshes, 0 failed, about "), std::string::npos) << live.err;
  EXPECT_NE(live.err.find("\rtolvex: 3/3 meshes, 1 failed, done"), std::string::npos) << live.err;
  // The failure shows on a line of its own, the live line erased first.
  EXPECT_NE(live.err.find("\r\x1b[Ktolvex: in/b.obj:3: vertex index 9 out of range"), std::string::npos)
      << live.err;
  EXPECT_NE(live.err.find("tolvex: 2 of 3 meshes decomposed, 1 failed, 0 skipped, "), std::string::npos);

  fs::remove_all(dir_ / "out");
  const Result lines = tolvex(args, dir_);
  EXPECT_EQ(lines.status, 1);
  // The comma tells the two apart: a live line reads "1/3 meshes, 0 failed", while the closing
  // line reads "2 of 3 meshes decomposed," and does not match.
  EXPECT_EQ(lines.err.find("meshes, "), std::string::npos) << "no progress off a terminal: " << lines.err;
  EXPECT_EQ(lines.err.rfind("tolvex: in/b.obj:3: vertex index 9 out of range", 0), 0u) << lines.err;
  EXPECT_NE(lines.err.find("\ntolvex: 2 of 3 meshes decomposed, 1 failed, 0 skipped, "), std::string::npos);

  fs::remove_all(dir_ / "out");
  std::vector<std::string> quiet = args;
  quiet.push_back("-q");
  const Result silent = onTerminal(quiet, dir_);
  EXPECT_EQ(silent.status, 1);
  // At position 0 even on a terminal: with -q there is no live line, so no erase sequence comes
  // before the error.
  EXPECT_EQ(silent.err.find("tolvex: in/b.obj:3: vertex index 9 out of range"), 0u) << silent.err;
  // The bare word also matches the closing line, so this shows that -q drops both the progress and
  // the final count.
  EXPECT_EQ(silent.err.find("meshes"), std::string::npos) << "errors only with -q: " << silent.err;
}

}  // namespace
