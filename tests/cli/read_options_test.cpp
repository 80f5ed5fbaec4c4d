// The reading options reach the reader in every mode of the command: a glTF whose
// buffer lies in its parent folder is refused by default and read with
// --allow-external-buffers, whether it is one mesh, a mesh of a batch or the collision
// mesh of a robot description, and the batch's preview pages, which read each mesh
// again.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"

namespace fs = std::filesystem;
using clitest::readFile;
using clitest::writeFile;

namespace {

// A tetrahedron: four float corners, then twelve 16-bit indices.
std::string tetrahedronBuffer() {
  std::string bytes;
  const float corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  bytes.append(reinterpret_cast<const char*>(corners), sizeof corners);
  const uint16_t indices[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  bytes.append(reinterpret_cast<const char*>(indices), sizeof indices);
  return bytes;
}

std::string tetrahedronGltf(const std::string& uri) {
  return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
         "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}],"
         "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\","
         "\"min\":[0,0,0],\"max\":[1,1,1]},{\"bufferView\":1,\"componentType\":5123,\"count\":12,"
         "\"type\":\"SCALAR\"}],\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":48},"
         "{\"buffer\":0,\"byteOffset\":48,\"byteLength\":24}],\"buffers\":[{\"byteLength\":72,\"uri\":\"" +
         uri + "\"}]}";
}

struct Mode {
  const char* name;
  std::vector<std::string> args;  // run in the work folder
  const char* written;            // a file the run writes when it succeeds
  bool needsPage = false;         // needs the build's page bundle
};

const Mode MODES[] = {
    {"OneMesh", {"sub/in.gltf", "-o", "out.obj", "-q"}, "out.obj"},
    {"BatchOfAFolder", {"sub", "-o", "hulls", "-q"}, "hulls/in.hulls.obj"},
    {"BatchOfANamedFile", {"sub/in.gltf", "--format", "stl", "-o", "hulls", "-q"}, "hulls/in.hulls.stl"},
    {"RobotDescription", {"sub/r.urdf", "-o", "robot/r.urdf", "-q"}, "robot/r.meshes/in.hull_0.obj"},
    {"BatchPreviewPages", {"sub", "-o", "hulls", "--preview", "index.html", "-q"}, "hulls/in.hulls.html", true},
};

void PrintTo(const Mode& m, std::ostream* out) { *out << m.name; }

struct Outcome {
  int status = -1;
  std::string err;
};

class ExternalBuffers : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvex-read-options-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    fs::create_directories(work_ / "sub");
    writeFile(work_ / "in.bin", tetrahedronBuffer());
    writeFile(work_ / "sub" / "in.gltf", tetrahedronGltf("../in.bin"));
    writeFile(work_ / "sub" / "r.urdf",
              "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"in.gltf\"/></geometry>"
              "</collision></link></robot>\n");
  }
  void TearDown() override { fs::remove_all(work_); }

  Outcome tolvex(std::vector<std::string> args) {
    const fs::path capture = work_ / "stderr";
    const pid_t pid = clitest::startTolvex(
        args, {clitest::readFrom(0, "/dev/null"), {1, "/dev/null", O_WRONLY}, clitest::writeTo(2, capture.string())},
        work_);
    Outcome run;
    if (pid < 0) return run;
    const int waitStatus = clitest::waitFor(pid);
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    run.err = readFile(capture);
    fs::remove(capture);
    return run;
  }

  fs::path work_;
};

TEST_P(ExternalBuffers, AreRefusedByDefaultAndReadWithTheOption) {
  const Mode& mode = GetParam();
  if (mode.needsPage && !TOLVEX_PREVIEW_BUILT) GTEST_SKIP() << "built without the page bundle";
  const Outcome refused = tolvex(mode.args);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("outside the file's folder"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(work_ / mode.written));

  std::vector<std::string> allowed = mode.args;
  allowed.push_back("--allow-external-buffers");
  const Outcome read = tolvex(allowed);
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.err, "");
  EXPECT_TRUE(fs::exists(work_ / mode.written));
}

INSTANTIATE_TEST_SUITE_P(Modes, ExternalBuffers, ::testing::ValuesIn(MODES),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
