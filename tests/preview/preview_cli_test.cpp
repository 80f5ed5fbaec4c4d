// tolvex --preview: the page holds exactly the hulls the command wrote, bad arguments
// are usage errors that touch no file, and a failed run leaves an existing page alone.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;
using clitest::readFile;
using clitest::writeFile;
using Json = nlohmann::json;

// The result of one command run. A status of -1 remains when the process could not be started, so
// no expected exit code matches it.
struct Outcome {
  int status = -1;
  std::string err;
};

// Runs tolvex in folder with its standard error captured beside the folder.
Outcome runTolvex(const fs::path& folder, const std::vector<std::string>& args) {
  // The error text goes beside the folder, not into it. A file inside would show up in snapshot
  // and make every run look as if it had written something.
  const fs::path errPath = folder.parent_path() / (folder.filename().string() + ".err");
  const pid_t pid = clitest::startTolvex(
      args, {clitest::readFrom(0, "/dev/null"), clitest::writeTo(1, "/dev/null"), clitest::writeTo(2, errPath)},
      folder);
  Outcome out;
  if (pid < 0) return out;
  const int raw = clitest::waitFor(pid);
  // A death by signal is mapped as shells do, 128 plus the signal number: a segmentation fault,
  // signal 11 on Linux, gives 139. It can then not pass for the exit codes 0, 1 and 2 that the
  // tests expect.
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  out.err = readFile(errPath);
  return out;
}

// Maps each path below the folder to its bytes, so comparing two maps shows a file that was added,
// removed, renamed or altered. A folder has a marker in place of bytes, which makes an empty new
// folder visible too. A link to a file counts as a regular file here and is read through to its
// target.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    files[fs::relative(e.path(), folder).string()] = e.is_regular_file() ? readFile(e.path()) : "<folder>";
  }
  return files;
}

// Cuts out the text between the data block's opening tag and the next closing script tag. If
// either is missing the result is a null value, which fails the caller's is_object check instead
// of throwing from the parser.
Json pageData(const std::string& html) {
  const std::string open = "<script type=\"application/json\" id=\"tolvex-data\">";
  const size_t start = html.find(open);
  const size_t end = html.find("</script>", start);
  if (start == std::string::npos || end == std::string::npos) return Json();
  return Json::parse(html.substr(start + open.size(), end - start - open.size()));
}

// Undoes base64 and reads the bytes as floats. For example "AACAPw==" gives the bytes 00 00 80 3f,
// which are 1.0f with the lowest byte first.
std::vector<float> decodeFloats(const std::string& text) {
  static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    // Six bits enter per character and a byte leaves once eight are waiting. Bits already used are
    // shifted up and out of the word or masked off below, so they need no clearing.
    bits = bits << 6 | uint32_t(ALPHABET.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<unsigned char>((bits >> count) & 0xff));
    }
  }
  std::vector<float> out;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    // The word is put together by shifts, lowest byte first, so the result does not depend on the
    // byte order of the machine running the test.
    const uint32_t w = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                       uint32_t(bytes[i + 3]) << 24;
    float f;
    std::memcpy(&f, &w, 4);
    out.push_back(f);
  }
  return out;
}

// Gives each test a folder of its own holding just the sample mesh as mug.obj. Commands run inside
// it, so the tests can use relative paths.
class PreviewCommand : public ::testing::Test {
 protected:
  fs::path folder;

  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name and process id together keep tests apart when several processes run them at once.
    folder = fs::temp_directory_path() / ("tolvex_preview_" + std::string(info->name()) + "_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(SAMPLE_MESH, folder / "mug.obj");
  }
  void TearDown() override {
    fs::remove_all(folder);
    // The captured error text lies outside the folder, so remove_all does not reach it. Removing a
    // file that does not exist is no error.
    fs::remove(folder.parent_path() / (folder.filename().string() + ".err"));
  }
};

TEST_F(PreviewCommand, PageHoldsTheHullsThatWereWritten) {
  const Outcome run = runTolvex(folder, {"mug.obj", "-q", "--json", "mug.json", "--preview", "mug.html"});
  // In a build without the page bundle the command must refuse before it works: status 2, and not
  // even the hulls are written.
  if (!TOLVEX_PREVIEW_BUILT) {
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--preview is unavailable"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(folder / "mug.hulls.obj"));
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  const Json summary = Json::parse(readFile(folder / "mug.json"));
  const Json data = pageData(readFile(folder / "mug.html"));
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["title"], "mug.obj");
  EXPECT_EQ(data["mesh"]["triangles"], summary["input"]["triangles"]);
  EXPECT_EQ(data["mesh"]["vertices"], summary["input"]["vertices"]);
  // The hulls' corners in double, as written, one list per 'o' group.
  std::vector<std::vector<double>> written;
  for (const std::string& line : clitest::lines(readFile(folder / "mug.hulls.obj"))) {
    if (line.rfind("o ", 0) == 0) written.emplace_back();
    // Only corners after the first 'o' line are taken, since there is no list to add to before it.
    if (line.rfind("v ", 0) != 0 || written.empty()) continue;
    const char* p = line.c_str() + 2;
    for (int a = 0; a < 3; ++a) {
      char* end = nullptr;
      // strtod leaves end just past the number it read, so p steps through x, y and z in turn.
      written.back().push_back(std::strtod(p, &end));
      p = end;
    }
  }
  ASSERT_EQ(data["hulls"].size(), written.size());
  ASSERT_EQ(data["hulls"].size(), summary["hulls"].size());
  const Json& origin = data["origin"];
  ASSERT_EQ(origin.size(), 3u);
  for (size_t k = 0; k < written.size(); ++k) {
    const Json& hull = data["hulls"][k];
    EXPECT_EQ(hull["name"], summary["hulls"][k]["name"]);
    // Relative to the page's origin, rounded to floats once.
    std::vector<float> positions;
    for (size_t i = 0; i < written[k].size(); ++i) {
      // The subtraction has to be done in double and rounded afterwards. Rounding both sides first
      // could change the last bits, and the comparison below is exact.
      positions.push_back(float(written[k][i] - origin[i % 3].get<double>()));
    }
    EXPECT_EQ(decodeFloats(hull["positions"]), positions) << "hull " << k;
    // The list shows the summary's figures of the hull.
    EXPECT_EQ(hull["figures"][0], Json::array({"corners", summary["hulls"][k]["vertices"]}));
  }
  bool hasOptions = false;
  // The command line above sets no corner limit, so finding 32 here shows that the page lists
  // values left at their defaults too.
  for (const Json& o : data["options"]) hasOptions = hasOptions || o == Json::array({"maxVertices", 32});
  EXPECT_TRUE(hasOptions) << data["options"].dump();
  EXPECT_EQ(data["figures"][0], Json::array({"hulls", summary["totals"]["hulls"]}));
}

TEST_F(PreviewCommand, BadArgumentsTouchNoFile) {
  writeFile(folder / "old.html", "an old page");
  writeFile(folder / "r.urdf", "<robot name=\"r\"><link name=\"base\"/></robot>\n");
  // This name ends in .html and so gets past the check of the ending, but writing to it would go
  // through the link into mug.obj.
  fs::create_symlink("mug.obj", folder / "link.html");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Status 2 stands for arguments refused as such, 1 for a file that cannot be read or written.
  // The case with mug.obj twice is a batch, and its "./old.html" names the page's file in another
  // spelling, which must still be seen as the same file.
  const std::vector<Case> cases = {
      {{"mug.obj", "--preview", "view.txt"}, 2, "writes an .html file"},
      {{"mug.obj", "--preview", "view"}, 2, "writes an .html file"},
      {{"mug.obj", "--preview", "old.html", "--json", "old.html"}, 2, "also another output"},
      {{"mug.obj", "--preview", "old.html", "--preview-triangles", "99"}, 2, "--preview-triangles"},
      {{"mug.obj", "--preview", "old.html", "--preview-triangles", "2000001"}, 2, "--preview-triangles"},
      {{"mug.obj", "--preview", "old.html", "--preview-triangles", "1e4"}, 2, "--preview-triangles"},
      {{"mug.obj", "--preview"}, 2, "--preview"},
      {{"mug.obj", "--preview", "link.html"}, 2, "would overwrite the input"},
      {{"r.urdf", "--preview", "old.html"}, 2, "not a robot description"},
      {{"mug.obj", "r.urdf", "--preview", "old.html"}, 2, "not in batch mode"},
      {{"mug.obj", "mug.obj", "--preview", "old.html", "--json", "./old.html"}, 2, "preview index"},
      {{"missing.obj", "--preview", "old.html"}, 1, "missing.obj"},
      {{"mug.obj", "--preview", "nowhere/view.html"}, 1, "nowhere/view.html"},
      {{"mug.obj", "--preview", "old.html", "-o", "nowhere/mug.obj"}, 1, "nowhere/mug.obj"},
  };
  // Taken once for all cases: as no run may change anything, each starts from the same folder.
  const auto before = snapshot(folder);
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const Outcome run = runTolvex(folder, c.args);
    // Without the bundle every use of --preview is refused first.
    const int status = TOLVEX_PREVIEW_BUILT || c.status != 1 ? c.status : 2;
    EXPECT_EQ(run.status, status) << line << run.err;
    if (TOLVEX_PREVIEW_BUILT) {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << line << run.err;
    }
    EXPECT_EQ(run.err.rfind("tolvex: ", 0), 0u) << line << run.err;
    EXPECT_EQ(snapshot(folder), before) << line;
  }
}

TEST_F(PreviewCommand, LargeMeshIsShownDecimatedAndHullsWhole) {
  if (!TOLVEX_PREVIEW_BUILT) GTEST_SKIP() << "built without the page bundle";
  const Outcome run =
      runTolvex(folder, {"mug.obj", "-q", "--json", "mug.json", "--preview", "mug.html", "--preview-triangles", "500"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json summary = Json::parse(readFile(folder / "mug.json"));
  const Json data = pageData(readFile(folder / "mug.html"));
  EXPECT_EQ(data["mesh"]["decimated"], true);
  EXPECT_LE(data["mesh"]["triangles"].get<int>(), 500);
  // The lower bound catches a decimation that meets the budget by throwing nearly everything away.
  EXPECT_GT(data["mesh"]["triangles"].get<int>(), 100);
  // The budget of 500 is for the mesh alone: the hulls' triangles must still add up to the
  // summary's total.
  uint64_t hullTriangles = 0;
  for (const Json& h : data["hulls"]) hullTriangles += h["triangles"].get<uint64_t>();
  EXPECT_EQ(hullTriangles, summary["totals"]["triangles"].get<uint64_t>());
}

// Batch mode: a page beside each mesh's hulls and an index with a row per mesh.
TEST_F(PreviewCommand, BatchWritesAPagePerMeshAndAnIndex) {
  if (!TOLVEX_PREVIEW_BUILT) GTEST_SKIP() << "built without the page bundle";
  fs::create_directories(folder / "in");
  fs::copy_file(folder / "mug.obj", folder / "in" / "cup.obj");
  fs::rename(folder / "mug.obj", folder / "in" / "mug.obj");
  // One vertex and no face: a file that exists but yields no mesh to work on.
  writeFile(folder / "in" / "broken.obj", "v 0 0 0\n");
  const Outcome run = runTolvex(folder, {"in", "-q", "-o", "out", "--preview", "index.html"});
  EXPECT_EQ(run.status, 1) << run.err;  // one mesh fails, the others go on
  EXPECT_NE(run.err.find("broken.obj"), std::string::npos) << run.err;
  for (const char* stem : {"cup", "mug"}) {
    const fs::path page = folder / "out" / (std::string(stem) + ".hulls.html");
    ASSERT_TRUE(fs::exists(page)) << page;
    const Json data = pageData(readFile(page));
    EXPECT_EQ(data["title"], std::string(stem) + ".obj");
    size_t groups = 0;
    for (const std::string& line : clitest::lines(readFile(folder / "out" / (std::string(stem) + ".hulls.obj")))) {
      groups += line.rfind("o ", 0) == 0;
    }
    EXPECT_EQ(data["hulls"].size(), groups);
    EXPECT_EQ(data["figures"][0], Json::array({"hulls", groups}));
  }
  EXPECT_FALSE(fs::exists(folder / "out" / "broken.hulls.html"));
  const std::string index = readFile(folder / "index.html");
  // The link is relative to the folder of index.html, while its text is the input's path as the
  // batch found it.
  EXPECT_NE(index.find("<a href=\"out/cup.hulls.html\">in/cup.obj</a>"), std::string::npos) << index;
  EXPECT_NE(index.find("<a href=\"out/mug.hulls.html\">in/mug.obj</a>"), std::string::npos) << index;
  // The failed mesh keeps its row, but with its name as plain text, because there is no page to
  // link to.
  EXPECT_NE(index.find("<tr><td>in/broken.obj</td>"), std::string::npos) << index;
}

}  // namespace
