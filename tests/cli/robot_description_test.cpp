// The tolvex command on robot descriptions: small URDF and MJCF robots made here, run
// end to end. The written description is read back with pugixml (and the URDF with the
// reference parser, check_urdf): one collision element per hull at the source's pose,
// every path resolving, and everything else as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "mesh_generators.h"

// POSIX leaves the declaration of environ to the program; runProgram walks it to build the child's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using clitest::readFile;
using clitest::writeFile;

// The status stays -1 when the program could not be started, so a check for 0, 1 or 2 fails then
// as well.
struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string err;
};

// Runs program with ROS_PACKAGE_PATH taken out of the environment and extra put in.
Outcome runProgram(const std::string& program, std::vector<std::string> args, const fs::path& capture,
                   const std::vector<std::string>& extra = {}) {
  // The program's name becomes argv[0]. The insert must come before the pointers are taken, since
  // it moves the strings.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // The 17 characters include the equals sign, so a longer variable name that begins the same
    // way is kept. A search path set in the shell that starts the tests thus cannot find a package
    // that a test means to be found otherwise.
    if (std::strncmp(*e, "ROS_PACKAGE_PATH=", 17) != 0) env.push_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  // Pointers are taken only once env has its final size: growing the vector would move the strings
  // and leave earlier pointers dangling. The null at the end marks the end of the list for the
  // spawn.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string errPath = capture.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Standard error goes to a file, not a pipe, so the child cannot block on a full pipe while the
  // parent waits for it.
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawnp searches PATH for a name without a slash, which is how check_urdf is found; a
  // name with a slash is used as it stands. The result is an error number, not errno.
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Outcome run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    return run;
  }
  int waitStatus = 0;
  waitpid(pid, &waitStatus, 0);
  // A crash keeps its own number: signal 11 gives 139, which cannot pass for the 1 or 2 that the
  // tests expect of refused input.
  run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
  run.err = readFile(capture);
  return run;
}

// Writes the mesh as OBJ text, from which the tests also work out the expected bounds and volume
// with solidOf. Nine significant digits are enough to bring a float back exactly, and indices are
// shifted by one because OBJ counts vertices from one.
std::string objText(const cdtest::TestMesh& mesh) {
  std::string out;
  char line[128];
  for (size_t i = 0; i < mesh.vertices.size(); i += 3) {
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", mesh.vertices[i], mesh.vertices[i + 1],
                  mesh.vertices[i + 2]);
    out += line;
  }
  for (size_t i = 0; i < mesh.indices.size(); i += 3) {
    std::snprintf(line, sizeof line, "f %u %u %u\n", mesh.indices[i] + 1, mesh.indices[i + 1] + 1,
                  mesh.indices[i + 2] + 1);
    out += line;
  }
  return out;
}

// A U of five 0.1 m cells, away from the origin: concave, so it gives several hulls.
cdtest::TestMesh partU() { return cdtest::translated(cdtest::uShape(0.1f), cd::Vec3(1.0f, 2.0f, 3.0f)); }
cdtest::TestMesh partL() { return cdtest::lShape(0.05f); }

// The bounds and enclosed volume of a closed mesh in an OBJ file (all groups).
struct Solid {
  // The bounds start inside out, so the first vertex sets both ends; a text without vertices
  // leaves lo above hi.
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  double volume = 0.0;
  size_t vertices = 0;
};

// Reads the v and f lines and passes over others, so several hulls in one text add up. Faces must
// be triangles of plain one-based numbers, each naming vertices that stand above it in the text.
Solid solidOf(const std::string& obj) {
  Solid s;
  std::vector<double> v;
  std::istringstream in(obj);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "v") {
      // A coordinate missing at the end of the line stays NaN. std::min and std::max as called
      // below then keep the old bound, but a face that uses the vertex turns the volume into NaN,
      // and a check with EXPECT_NEAR fails.
      double p[3] = {NAN, NAN, NAN};
      words >> p[0] >> p[1] >> p[2];
      for (int a = 0; a < 3; ++a) {
        v.push_back(p[a]);
        s.lo[a] = std::min(s.lo[a], p[a]);
        s.hi[a] = std::max(s.hi[a], p[a]);
      }
      ++s.vertices;
    } else if (kind == "f") {
      size_t f[3] = {0, 0, 0};
      words >> f[0] >> f[1] >> f[2];
      const double* a = &v[3 * (f[0] - 1)];
      const double* b = &v[3 * (f[1] - 1)];
      const double* c = &v[3 * (f[2] - 1)];
      // Adds the signed volume of the tetrahedron from the origin to the face, a · (b × c) / 6.
      // Over a closed mesh wound outward the parts outside it cancel, wherever the origin lies. In
      // a unit tetrahedron the three faces through the origin give 0 and the face (1,0,0),
      // (0,1,0), (0,0,1) gives 1/6, the whole volume.
      s.volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0])) /
                  6.0;
    }
  }
  return s;
}

// A tree as lines of text, for comparing two: elements with their attributes, comments,
// and text that is not only whitespace. skip leaves elements out; value maps attributes.
using Skip = std::function<bool(pugi::xml_node)>;
using Value = std::function<std::string(pugi::xml_node, pugi::xml_attribute)>;

// Walks the tree depth first and appends to out. The indent grows by two spaces per level, so an
// element that moved to another parent level changes the text; the order of elements and
// attributes counts as well.
void flatten(pugi::xml_node node, const Skip& skip, const Value& value, int depth, std::string& out) {
  for (pugi::xml_node child : node.children()) {
    const std::string indent(size_t(2 * depth), ' ');
    if (child.type() == pugi::node_element) {
      // Leaves out the whole subtree, not only the element's own line.
      if (skip(child)) continue;
      out += indent + "<" + child.name();
      for (pugi::xml_attribute a : child.attributes()) out += std::string(" ") + a.name() + "=" + value(child, a);
      out += ">\n";
      flatten(child, skip, value, depth + 1, out);
    } else if (child.type() == pugi::node_comment) {
      out += indent + "<!--" + child.value() + "-->\n";
    } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      std::string text = child.value();
      // Trims both ends. For text of whitespace only, find_first_not_of gives npos and this erases
      // it all; the next line then finds npos too, and npos + 1 wraps to 0, which is valid on the
      // empty string. Layout between elements therefore leaves no line.
      text.erase(0, text.find_first_not_of(" \t\r\n"));
      text.erase(text.find_last_not_of(" \t\r\n") + 1);
      if (!text.empty()) out += indent + text + "\n";
    }
  }
}

bool loadXml(pugi::xml_document& doc, const fs::path& path) {
  // parse_default drops comments, so they are asked for here; without the flag a comment lost from
  // the output would not show in the comparison.
  const pugi::xml_parse_result parsed = doc.load_file(path.c_str(), pugi::parse_default | pugi::parse_comments);
  if (!parsed) ADD_FAILURE() << path << ": " << parsed.description();
  return bool(parsed);
}

// Whether path (after symbolic links) lies inside folder.
bool inside(const fs::path& path, const fs::path& folder) {
  // weakly_canonical resolves links and dots in the part of a path that exists and tidies the
  // rest, so the question can also be asked of a file that is not there.
  const std::string p = fs::weakly_canonical(path).string();
  const std::string f = fs::weakly_canonical(folder).string();
  // The slash is part of the comparison, so that /w/output does not count as inside /w/out.
  return p == f || p.compare(0, f.size() + 1, f + "/") == 0;
}

// Every file below folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Names are relative to folder and the map sorts them, so snapshots of two folders can be
  // compared whatever order the files are listed in.
  std::map<std::string, std::string> files;
  std::error_code ec;
  // Errors end the walk instead of throwing; a folder that does not exist gives an empty map.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = fs::relative(it->path(), folder).string();
    // What is not a regular file gets the same mark as a folder. This matters for the FIFO of the
    // bad-input cases: opening it to read would wait for a writer.
    files[name] = it->is_regular_file() ? readFile(it->path()) : std::string("<folder>");
  }
  return files;
}

// Gives each test its own root_ with two folders: work_ for the robot's files, and capture for
// what the programs write to standard error. They are kept apart so that a snapshot of work_ does
// not include the capture files.
class RobotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string safe;
    // The name of a parameterised test contains a slash, which would make a nested folder, so it
    // becomes an underscore. The cast is needed because isalnum is undefined for negative values
    // other than EOF.
    for (char c : name) safe.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    root_ = fs::temp_directory_path() / ("tolvex_robot_test_" + std::to_string(::getpid()) + "_" + safe);
    fs::remove_all(root_);
    work_ = root_ / "work";
    fs::create_directories(work_);
    fs::create_directories(root_ / "capture");
  }
  void TearDown() override { fs::remove_all(root_); }

  Outcome tolvex(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    // Goes last, so an option in args that takes a value must bring it along, or it would take
    // --quiet as its value.
    args.push_back("--quiet");
    return runProgram(TOLVEX_COMMAND, args, root_ / "capture" / "stderr", env);
  }
  // check_urdf must be on PATH; if it cannot be started, runProgram records a failure and the
  // status is -1. Its standard error has its own file, so that of the last tolvex run is kept.
  Outcome checkUrdf(const fs::path& urdf) {
    return runProgram("check_urdf", {urdf.string()}, root_ / "capture" / "check_urdf");
  }

  // A package 'rig_parts' (a folder with package.xml) holding the U part, below share/.
  fs::path makePackage() {
    // The folder is called parts while package.xml names the package rig_parts, so a search has to
    // go by the name in package.xml. It lies two levels below share.
    const fs::path package = work_ / "share" / "rig" / "parts";
    fs::create_directories(package / "meshes");
    writeFile(package / "package.xml",
              "<?xml version=\"1.0\"?>\n<package format=\"3\">\n  <name>rig_parts</name>\n</package>\n");
    writeFile(package / "meshes" / "u.obj", objText(partU()));
    return package;
  }

  fs::path root_;
  fs::path work_;
};

// ---------------------------------------------------------------------------------
// URDF
// ---------------------------------------------------------------------------------

// Two links share the U (once through package://, once by a relative path spelt
// otherwise, with a scale and an origin); a box collision; a link with only a visual mesh; joints, an inertia
// and a comment that must come through unchanged.
const char* const ROBOT_URDF = R"(<?xml version="1.0"?>
<!-- two links and a gripper -->
<robot name="rig">
  <material name="grey"><color rgba="0.5 0.5 0.5 1"/></material>
  <link name="base">
    <inertial><origin xyz="0 0 0.1"/><mass value="2.5"/><inertia ixx="0.1" ixy="0" ixz="0" iyy="0.1" iyz="0" izz="0.1"/></inertial>
    <visual><geometry><mesh filename="package://rig_parts/meshes/u.obj"/></geometry><material name="grey"/></visual>
    <collision name="base_shell">
      <origin xyz="0.1 0.2 0.3" rpy="0 0 1.5"/>
      <geometry><mesh filename="package://rig_parts/meshes/u.obj"/></geometry>
    </collision>
  </link>
  <link name="arm">
    <collision>
      <origin xyz="0 0 0.5" rpy="0.1 0.2 0.3"/>
      <geometry><mesh filename="share/rig/../rig/parts/meshes/u.obj" scale="2 2 0.5"/></geometry>
    </collision>
  </link>
  <link name="block">
    <visual><geometry><mesh filename="meshes/finger.obj"/></geometry></visual>
    <collision><origin xyz="0 0 0.05"/><geometry><box size="0.1 0.1 0.1"/></geometry></collision>
  </link>
  <link name="finger">
    <visual name="finger_look"><origin xyz="0.01 0 0" rpy="0 1 0"/><geometry><mesh filename="meshes/finger.obj" scale="1 1 1"/></geometry><material name="grey"/></visual>
  </link>
  <joint name="lift" type="revolute">
    <parent link="base"/><child link="arm"/><origin xyz="0 0 0.2"/><axis xyz="0 0 1"/>
    <limit lower="-1" upper="1" effort="10" velocity="1"/>
  </joint>
  <joint name="mount" type="fixed"><parent link="arm"/><child link="block"/></joint>
  <joint name="grip" type="fixed"><parent link="block"/><child link="finger"/></joint>
</robot>
)";

// Puts rig.urdf, meshes/finger.obj and the package into work_. The tests write their output to a
// sibling folder one level down, so relative paths in the description have to be rewritten to go
// on finding the same files.
class UrdfTest : public RobotTest {
 protected:
  void SetUp() override {
    RobotTest::SetUp();
    package_ = makePackage();
    fs::create_directories(work_ / "meshes");
    writeFile(work_ / "meshes" / "finger.obj", objText(partL()));
    writeFile(work_ / "rig.urdf", ROBOT_URDF);
  }

  // Where a URDF in folder finds a mesh filename.
  fs::path resolve(const std::string& reference, const fs::path& folder) const {
    const std::string scheme = "package://rig_parts/";
    if (reference.compare(0, scheme.size(), scheme) == 0) return package_ / reference.substr(scheme.size());
    return folder / reference;
  }

  // The tree without the collisions that name meshes, with filenames resolved.
  std::string rest(const fs::path& urdf) {
    // A description that cannot be loaded gives an empty text; loadXml has recorded the failure by
    // then.
    pugi::xml_document doc;
    if (!loadXml(doc, urdf)) return "";
    const fs::path folder = urdf.parent_path();
    std::string out;
    // The first function picks the collisions to leave out. A missing geometry yields a null node
    // whose child is null too, so the chain needs no checks, and the box collision stays in the
    // text.
    flatten(
        doc, [](pugi::xml_node n) { return std::strcmp(n.name(), "collision") == 0 && n.child("geometry").child("mesh"); },
        [&](pugi::xml_node, pugi::xml_attribute a) {
          // Filenames are compared by the file they lead to, since a relative path has to be spelt
          // differently in another folder. Other attributes are compared as written.
          if (std::strcmp(a.name(), "filename") != 0) return std::string(a.value());
          const fs::path file = resolve(a.value(), folder);
          EXPECT_TRUE(fs::is_regular_file(file)) << urdf << " names " << a.value();
          return fs::weakly_canonical(file).string();
        },
        0, out);
    return out;
  }

  fs::path package_;
};

// What checkCollisions expects of the copies made from one mesh element. Poses and scale are
// compared as text, so a number that is only reformatted counts as a change.
struct Source {
  const char* link;
  const char* element;  // where the mesh was: collision, or visual with --from-visual
  const char* name;     // of the collision copies' source, "" for none
  const char* xyz;
  const char* rpy;
  const char* scale;  // "" when the mesh has none
  const char* stem;   // of the hull files
};

// Checks every mesh collision of link against its source: one per hull file of the
// source's mesh, at the source's origin and scale, naming files that exist in the output
// folder. Returns the hull files named.
std::vector<std::string> checkCollisions(pugi::xml_node robot, const Source& s, const fs::path& out) {
  std::vector<std::string> files;
  const pugi::xml_node link = robot.find_child_by_attribute("link", "name", s.link);
  // Counts mesh collisions only, in document order, and is therefore the number expected in the
  // copies' names: base_shell gives base_shell_hull_0, base_shell_hull_1 and so on.
  size_t k = 0;
  for (pugi::xml_node c : link.children("collision")) {
    const pugi::xml_node mesh = c.child("geometry").child("mesh");
    if (!mesh) continue;
    SCOPED_TRACE(std::string(s.link) + " collision " + std::to_string(k));
    // pugixml gives an empty string for an attribute of a missing node, so an absent origin or
    // scale is compared as "" and does not crash. An empty scale in the source thus matches a mesh
    // without the attribute.
    EXPECT_STREQ(c.child("origin").attribute("xyz").value(), s.xyz);
    EXPECT_STREQ(c.child("origin").attribute("rpy").value(), s.rpy);
    EXPECT_STREQ(mesh.attribute("scale").value(), s.scale);
    EXPECT_FALSE(c.child("material")) << "a collision takes no material";
    if (*s.name) {
      EXPECT_EQ(c.attribute("name").value(), std::string(s.name) + "_hull_" + std::to_string(k));
    }
    // The join keeps an absolute filename as it is, so one that points elsewhere is caught by the
    // inside check two lines down.
    const fs::path file = out / mesh.attribute("filename").value();
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_TRUE(inside(file, out)) << file;
    EXPECT_EQ(file.filename().string().rfind(std::string(s.stem) + ".hull_", 0), 0u) << file;
    // Canonical paths let the callers compare lists of files and the listing of a folder without
    // regard to spelling.
    files.push_back(fs::weakly_canonical(file).string());
    ++k;
  }
  return files;
}

// Runs the whole rig once and looks at the result from several sides: the reference parser accepts
// it, the copies stand where their source stood, the hull files fill the part, and the remaining
// tree is unchanged.
TEST_F(UrdfTest, EachCollisionMeshBecomesOneCollisionPerHullAndTheRestStays) {
  const Outcome run = tolvex({(work_ / "rig.urdf").string(), "-o", (work_ / "out" / "rig.urdf").string(),
                              "--package", "rig_parts=" + package_.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path out = work_ / "out";
  const fs::path written = out / "rig.urdf";

  const Outcome check = checkUrdf(written);
  EXPECT_EQ(check.status, 0) << check.err << readFile(root_ / "capture" / "check_urdf");

  pugi::xml_document doc;
  ASSERT_TRUE(loadXml(doc, written));
  const pugi::xml_node robot = doc.child("robot");
  const std::vector<std::string> base =
      checkCollisions(robot, {"base", "collision", "base_shell", "0.1 0.2 0.3", "0 0 1.5", "", "u"}, out);
  const std::vector<std::string> arm =
      checkCollisions(robot, {"arm", "collision", "", "0 0 0.5", "0.1 0.2 0.3", "2 2 0.5", "u"}, out);

  // One decomposition of the U, in its own units, for both links and both scales.
  const std::set<std::string> hullFiles(base.begin(), base.end());
  EXPECT_GE(base.size(), 2u) << "a U is not convex";
  EXPECT_EQ(hullFiles.size(), base.size());
  // Same files in the same order: the arm's scale stays an attribute of its mesh elements and is
  // not worked into the vertices.
  EXPECT_EQ(arm, base);
  std::set<std::string> onDisk;
  // Compares the folder's listing with the files named, in both directions: a leftover file or a
  // file that is named but absent both fail.
  for (const fs::directory_entry& e : fs::directory_iterator(out / "rig.meshes")) {
    onDisk.insert(fs::weakly_canonical(e.path()).string());
  }
  EXPECT_EQ(onDisk, hullFiles) << "the visual-only finger is not decomposed without --from-visual";

  const Solid u = solidOf(objText(partU()));
  double volume = 0.0;
  for (const std::string& file : base) {
    // Hull files hold the mesh's own coordinates, without the collision's origin, so they can be
    // held against partU directly, offset included.
    const Solid hull = solidOf(readFile(file));
    volume += hull.volume;
    for (int a = 0; a < 3; ++a) {
      // The slack of 1e-4 is a thousandth of a 0.1 m cell. These bounds only show that no hull
      // sticks out; that nothing is left out is for the volume check below.
      EXPECT_GE(hull.lo[a], u.lo[a] - 1e-4) << file;
      EXPECT_LE(hull.hi[a], u.hi[a] + 1e-4) << file;
    }
  }
  // Five percent of five cells is a quarter of a cell, so a cell that is left out, covered twice
  // or filled in where the part is hollow would show.
  EXPECT_NEAR(volume, u.volume, 0.05 * u.volume) << "the hulls cover the part once";

  // Untouched: the box collision, visuals (their relative paths still finding the same
  // files from the new folder), joints, inertia, materials, the comment.
  EXPECT_EQ(rest(written), rest(work_ / "rig.urdf"));
  const pugi::xml_node block = robot.find_child_by_attribute("link", "name", "block");
  EXPECT_TRUE(block.child("collision").child("geometry").child("box"));
}

// Finds the same package in two ways, by option and by search path, and expects the same output
// from both.
TEST_F(UrdfTest, RosPackagePathFindsThePackageAndTheOutputRepeatsByteForByte) {
  const fs::path first = work_ / "first" / "rig.urdf";
  ASSERT_EQ(tolvex({(work_ / "rig.urdf").string(), "-o", first.string(), "--package",
                    "rig_parts=" + package_.string()})
                .status,
            0);
  // The package sits two folders below an entry of the search path, behind an entry
  // that does not exist.
  const fs::path again = work_ / "again" / "rig.urdf";
  const Outcome run = tolvex({(work_ / "rig.urdf").string(), "-o", again.string()},
                             {"ROS_PACKAGE_PATH=" + (work_ / "nowhere").string() + ":" + (work_ / "share").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The folders first and again are siblings, so relative paths from them to the finger mesh have
  // the same text, and the files can be compared by their bytes.
  EXPECT_EQ(readFile(again), readFile(first));
  EXPECT_EQ(snapshot(work_ / "again"), snapshot(work_ / "first"));
}

TEST_F(UrdfTest, FromVisualGivesCollisionsToLinksWithoutAny) {
  const fs::path out = work_ / "out";
  const Outcome run = tolvex({(work_ / "rig.urdf").string(), "-o", (out / "rig.urdf").string(), "--package",
                              "rig_parts=" + package_.string(), "--from-visual", "--format", "stl"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(checkUrdf(out / "rig.urdf").status, 0) << readFile(root_ / "capture" / "check_urdf");

  pugi::xml_document doc;
  ASSERT_TRUE(loadXml(doc, out / "rig.urdf"));
  const pugi::xml_node robot = doc.child("robot");
  // The copies take the origin, scale and name from the visual. Its scale of 1 1 1 changes nothing
  // but is still expected in the copies, as checkCollisions compares the text.
  const std::vector<std::string> finger =
      checkCollisions(robot, {"finger", "visual", "finger_look", "0.01 0 0", "0 1 0", "1 1 1", "finger"}, out);
  EXPECT_GE(finger.size(), 2u) << "an L is not convex";
  for (const std::string& file : finger) EXPECT_EQ(fs::path(file).extension(), ".stl");
  const pugi::xml_node link = robot.find_child_by_attribute("link", "name", "finger");
  EXPECT_TRUE(link.child("visual").child("material")) << "the visual stays as it was";
  // The block has a collision of its own (a box), so its visual is not decomposed.
  const pugi::xml_node block = robot.find_child_by_attribute("link", "name", "block");
  // One collision in all, the box it had; a decomposed visual would have added more.
  EXPECT_EQ(std::distance(block.children("collision").begin(), block.children("collision").end()), 1);
}

// The robot, link, collision and mesh file names all try to climb out of the folder or carry odd
// characters. Success is expected: the names are no error, they only must not decide where files
// go.
TEST_F(UrdfTest, NamesFromTheDescriptionCannotPlaceFilesOutsideTheOutputFolder) {
  // A mesh file whose name is mostly dots and odd bytes, used by a link named like a path.
  writeFile(work_ / "meshes" / "..odd name;$(x).obj", objText(partL()));
  writeFile(work_ / "odd.urdf", R"(<robot name="../../odd">
  <link name="../../../escape"><collision name="../../x"><geometry><mesh filename="meshes/..odd name;$(x).obj"/></geometry></collision></link>
</robot>
)");
  // Taken of root_ and not only of work_, so that a file that climbed one level out of work_ is
  // seen as well.
  const std::map<std::string, std::string> before = snapshot(root_);
  const Outcome run = tolvex({(work_ / "odd.urdf").string(), "-o", (work_ / "out" / "odd.urdf").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& entry : snapshot(root_)) {
    // Only new entries are of interest. The capture folder lies outside the output folder by
    // design, as this fixture writes standard error there.
    if (before.count(entry.first) || entry.first.rfind("capture", 0) == 0) continue;
    EXPECT_TRUE(inside(root_ / entry.first, work_ / "out")) << entry.first;
  }
  EXPECT_EQ(checkUrdf(work_ / "out" / "odd.urdf").status, 0) << readFile(root_ / "capture" / "check_urdf");
}

// The README's example.
TEST_F(RobotTest, TheSampleRigRuns) {
  const fs::path written = work_ / "mug_rig" / "mug_rig.urdf";
  // The rig names its meshes through the package tolvex_examples, which is mapped here to the
  // folder that holds the rig itself.
  const Outcome run = tolvex({SAMPLE_RIG, "-o", written.string(), "--package",
                              std::string("tolvex_examples=") + fs::path(SAMPLE_RIG).parent_path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(checkUrdf(written).status, 0) << readFile(root_ / "capture" / "check_urdf");
  pugi::xml_document doc;
  ASSERT_TRUE(loadXml(doc, written));
  for (const char* link : {"mug", "small_mug"}) {
    const pugi::xml_node l = doc.child("robot").find_child_by_attribute("link", "name", link);
    // Two or more collisions show that the link's mesh was split into hulls and not passed through
    // as one.
    EXPECT_GE(std::distance(l.children("collision").begin(), l.children("collision").end()), 2) << link;
  }
}

// ---------------------------------------------------------------------------------
// MJCF
// ---------------------------------------------------------------------------------

// meshdir, a default class that makes a geom a colliding mesh, two geoms on one mesh
// (one through the class, one explicit), a visual-only geom, a box and an include.
const char* const ROBOT_MJCF = R"(<mujoco model="rig">
  <!-- the meshes live in parts/ -->
  <compiler angle="radian" meshdir="parts"/>
  <default>
    <default class="hull">
      <geom type="mesh" condim="4" group="3"/>
    </default>
    <default class="look">
      <geom type="mesh" contype="0" conaffinity="0" group="2"/>
    </default>
  </default>
  <asset>
    <mesh name="u_part" file="u.obj" scale="0.5 0.5 0.5"/>
    <mesh file="finger.obj"/>
  </asset>
  <worldbody>
    <light pos="0 0 3"/>
    <body name="base" pos="0 0 1">
      <geom class="look" mesh="u_part"/>
      <geom name="base_shell" class="hull" mesh="u_part" pos="0.1 0.2 0.3" quat="0.7 0 0.7 0" mass="2"/>
      <body name="arm" pos="0 0 0.5" childclass="hull">
        <joint name="lift" type="hinge" axis="0 0 1"/>
        <geom name="arm_shell" type="mesh" mesh="u_part" euler="0 0 1" friction="0.8 0.01 0.001" contype="2" conaffinity="3"/>
        <geom type="box" size="0.05 0.05 0.05" class="main"/>
        <geom class="look" mesh="finger"/>
      </body>
    </body>
  </worldbody>
  <contact><exclude body1="base" body2="arm"/></contact>
  <include file="sensors.xml"/>
</mujoco>
)";

// Puts rig.xml in work_ with its meshes in parts and a sensors.xml for the include. Unlike in
// URDF, mesh files are found through the compiler's folder, so the tests go through meshFolderOf.
class MjcfTest : public RobotTest {
 protected:
  void SetUp() override {
    RobotTest::SetUp();
    fs::create_directories(work_ / "parts");
    writeFile(work_ / "parts" / "u.obj", objText(partU()));
    writeFile(work_ / "parts" / "finger.obj", objText(partL()));
    writeFile(work_ / "rig.xml", ROBOT_MJCF);
    writeFile(work_ / "sensors.xml", "<mujoco><sensor><jointpos joint=\"lift\"/></sensor></mujoco>\n");
  }
};

// Where an MJCF model in folder finds its mesh files.
fs::path meshFolderOf(pugi::xml_node mujoco, const fs::path& folder) {
  // Goes through the compiler elements in order, a later value replacing an earlier one. meshdir
  // wins over assetdir, an empty meshdir counts as none, and a relative folder starts at the
  // model's own: meshdir parts in work_ gives work_/parts.
  std::string dir;
  std::string assetdir;
  for (pugi::xml_node c : mujoco.children("compiler")) {
    if (c.attribute("meshdir")) dir = c.attribute("meshdir").value();
    if (c.attribute("assetdir")) assetdir = c.attribute("assetdir").value();
  }
  if (dir.empty()) dir = assetdir;
  return dir.empty() ? folder : fs::path(dir).is_absolute() ? fs::path(dir) : folder / dir;
}

// Tells hull assets and hull geoms from the sources by name alone, so no name in the input models
// may contain _hull_. A missing name reads as an empty string and is no hull.
bool isHull(pugi::xml_node n) { return std::strstr(n.attribute("name").value(), "_hull_") != nullptr; }

TEST_F(MjcfTest, EachCollidingMeshGeomBecomesOneGeomPerHullAndTheRestStays) {
  const fs::path out = work_ / "out";
  const Outcome run = tolvex({(work_ / "rig.xml").string(), "-o", (out / "rig.xml").string()});
  ASSERT_EQ(run.status, 0) << run.err;

  pugi::xml_document doc;
  ASSERT_TRUE(loadXml(doc, out / "rig.xml"));
  const pugi::xml_node mujoco = doc.child("mujoco");
  const fs::path meshFolder = meshFolderOf(mujoco, out);

  // The hull assets copy the source's scale and name files that exist in the output.
  std::vector<std::string> assets;
  std::set<std::string> files;
  for (pugi::xml_node mesh : mujoco.child("asset").children("mesh")) {
    // Checked for the source meshes too, before the hulls are singled out: they must still be
    // found from the output folder.
    const fs::path file = meshFolder / mesh.attribute("file").value();
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    if (!isHull(mesh)) continue;
    // The size before the push is the running number, so the names must be u_part_hull_0,
    // u_part_hull_1 and so on, in document order without gaps.
    EXPECT_EQ(std::string(mesh.attribute("name").value()), "u_part_hull_" + std::to_string(assets.size()));
    EXPECT_STREQ(mesh.attribute("scale").value(), "0.5 0.5 0.5");
    EXPECT_TRUE(inside(file, out)) << file;
    assets.push_back(mesh.attribute("name").value());
    files.insert(fs::weakly_canonical(file).string());
  }
  EXPECT_GE(assets.size(), 2u) << "a U is not convex";
  // A set, so equal sizes mean that no two assets name the same file.
  EXPECT_EQ(files.size(), assets.size());
  EXPECT_EQ(std::distance(fs::directory_iterator(out / "rig.meshes"), fs::directory_iterator()),
            std::ptrdiff_t(assets.size()))
      << "one decomposition for both geoms; the finger, only seen, is not decomposed";

  struct Expected {
    const char* body;
    const char* name;
    // Only attributes written on the source geom are listed. The type of base_shell comes from its
    // class, so for that geom the class is checked instead.
    std::vector<std::pair<const char*, const char*>> attributes;  // as on the source
  };
  const Expected expected[] = {
      {"base", "base_shell", {{"class", "hull"}, {"pos", "0.1 0.2 0.3"}, {"quat", "0.7 0 0.7 0"}}},
      {"arm",
       "arm_shell",
       {{"type", "mesh"}, {"euler", "0 0 1"}, {"friction", "0.8 0.01 0.001"}, {"contype", "2"}, {"conaffinity", "3"}}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    // A search through the whole tree, needed because the arm is nested in the base. The loop
    // below sees direct children only, so the arm's geoms are not counted with the base's.
    const pugi::xml_node body = mujoco.find_node([&](pugi::xml_node n) {
      return std::strcmp(n.name(), "body") == 0 && std::strcmp(n.attribute("name").value(), e.body) == 0;
    });
    std::vector<std::string> used;
    double mass = 0.0;
    for (pugi::xml_node geom : body.children("geom")) {
      if (!isHull(geom)) continue;
      EXPECT_EQ(geom.attribute("name").value(), std::string(e.name) + "_hull_" + std::to_string(used.size()));
      for (const auto& a : e.attributes) EXPECT_STREQ(geom.attribute(a.first).value(), a.second) << a.first;
      used.push_back(geom.attribute("mesh").value());
      // A geom without a mass adds 0. Only base_shell has one, so the sum is checked for that geom
      // alone.
      mass += geom.attribute("mass").as_double();
    }
    // Both geoms must use each hull asset once, in the order of the assets.
    EXPECT_EQ(used, assets);
    EXPECT_FALSE(body.find_child_by_attribute("geom", "name", e.name)) << "the source geom is replaced";
    if (std::strcmp(e.name, "base_shell") == 0) {
      // With the mass copied to each hull, three hulls would weigh 6 instead of 2. The tolerance
      // leaves room for shares rounded when written as text.
      EXPECT_NEAR(mass, 2.0, 1e-6) << "the hulls share the mass";
    }
  }

  // Everything else, with the compiler's folders compared by where they lead.
  auto rest = [](const fs::path& file) {
    pugi::xml_document d;
    if (!loadXml(d, file)) return std::string();
    std::string text;
    // Leaves out what is meant to change: hull assets and geoms, the source geoms by the _shell in
    // their names, and the compiler, whose folder may be spelt differently from another place.
    flatten(
        d, [](pugi::xml_node n) { return isHull(n) || std::strcmp(n.name(), "compiler") == 0 ||
                                         (std::strcmp(n.name(), "geom") == 0 &&
                                          std::strstr(n.attribute("name").value(), "_shell")); },
        [&](pugi::xml_node n, pugi::xml_attribute a) {
          // Mesh files are compared as text, so u.obj must still be called u.obj, while the
          // include is compared by the file it leads to, since no compiler folder is applied to it
          // here.
          if (std::strcmp(n.name(), "include") != 0) return std::string(a.value());
          const fs::path included = file.parent_path() / a.value();
          EXPECT_TRUE(fs::is_regular_file(included)) << included;
          return fs::weakly_canonical(included).string();
        },
        0, text);
    // Puts back what leaving out the compiler took away: the folder it leads to, in canonical
    // form, and the angle unit, without which the euler angles would mean something else.
    return text + fs::weakly_canonical(meshFolderOf(d.child("mujoco"), file.parent_path())).string() + "\n" +
           d.child("mujoco").child("compiler").attribute("angle").value();
  };
  EXPECT_EQ(rest(out / "rig.xml"), rest(work_ / "rig.xml"));
}

TEST_F(MjcfTest, FromVisualGivesHullsToBodiesThatCollideWithNothing) {
  writeFile(work_ / "seen.xml", R"(<mujoco>
  <compiler meshdir="parts"/>
  <asset><mesh name="finger" file="finger.obj"/></asset>
  <worldbody>
    <body name="tip"><geom name="tip_look" type="mesh" mesh="finger" contype="0" conaffinity="0" rgba="1 0 0 1"/></body>
  </worldbody>
</mujoco>
)");
  // Without -o the result goes beside the input, as seen.hulls.xml, so the meshdir is resolved
  // from work_ below.
  const Outcome run = tolvex({(work_ / "seen.xml").string(), "--from-visual"});
  ASSERT_EQ(run.status, 0) << run.err;
  pugi::xml_document doc;
  ASSERT_TRUE(loadXml(doc, work_ / "seen.hulls.xml"));
  const pugi::xml_node tip = doc.child("mujoco").child("worldbody").child("body");
  EXPECT_TRUE(tip.find_child_by_attribute("geom", "name", "tip_look")) << "the visual stays";
  int hulls = 0;
  for (pugi::xml_node geom : tip.children("geom")) {
    if (!isHull(geom)) continue;
    ++hulls;
    // The source has 0 for both. Copied as they are, the hulls would collide with nothing, so
    // --from-visual has to set them.
    EXPECT_STREQ(geom.attribute("contype").value(), "1");
    EXPECT_STREQ(geom.attribute("conaffinity").value(), "1");
    // Follows the geom's mesh name to the asset and the asset's file to the disk. A break on the
    // way gives a null node and an empty name, which leads to the folder itself and fails the
    // check.
    EXPECT_TRUE(fs::is_regular_file(meshFolderOf(doc.child("mujoco"), work_) /
                                    doc.child("mujoco").child("asset").find_child_by_attribute(
                                        "mesh", "name", geom.attribute("mesh").value()).attribute("file").value()));
  }
  EXPECT_GE(hulls, 2);
}

// ---------------------------------------------------------------------------------
// Bad input
// ---------------------------------------------------------------------------------

// Elements nested far deeper than in any robot (bodies in MJCF; anything inside a
// collision that is replaced in URDF): a clear error, not an exhausted stack.
TEST_F(RobotTest, NestingTooDeepIsRefused) {
  // The mesh has to exist, so that the URDF is refused for its depth and not for a missing file.
  writeFile(work_ / "u.obj", objText(partU()));
  std::string bodies = "<mujoco><worldbody>";
  std::string inCollision = "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"u.obj\"/></geometry>";
  // 200000 levels are far beyond the limit of 1000 in the message. The second loop closes as many,
  // so both documents are well formed and their depth is the only thing wrong with them.
  for (int i = 0; i < 200000; ++i) {
    bodies += "<body>";
    inCollision += "<x>";
  }
  for (int i = 0; i < 200000; ++i) {
    bodies += "</body>";
    inCollision += "</x>";
  }
  writeFile(work_ / "deep.xml", bodies + "</worldbody></mujoco>\n");
  writeFile(work_ / "deep.urdf", inCollision + "</collision></link></robot>\n");
  for (const char* file : {"deep.xml", "deep.urdf"}) {
    const Outcome run = tolvex({(work_ / file).string()});
    // An exhausted stack would end the command by a signal, which runProgram reports as 128 or
    // more, so the 1 tells a refusal from a crash.
    EXPECT_EQ(run.status, 1) << file << ": " << run.err;
    EXPECT_NE(run.err.find("nested more than 1000 deep"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(work_ / "deep.hulls.xml"));
  EXPECT_FALSE(fs::exists(work_ / "deep.hulls.urdf"));
}

// One input that must be refused. In the table below, status 2 goes with options that cannot be
// used as given, and status 1 with trouble found in the description, a mesh or the output place.
struct BadCase {
  const char* name;
  const char* description;  // file name of the input, in the work folder
  const char* text;         // its contents
  std::vector<std::string> arguments;  // after the input; "OUT" is the output folder
  int status;
  const char* message;  // a part of the one line on standard error
};

// The files that the texts and arguments refer to, such as u.obj, junk.obj, blocker and the
// entries below OUT, are made by the test before the run. Where a second link holds the bad mesh,
// the first is good, so the message must name the right link.
const BadCase BAD_CASES[] = {
    {"MalformedUrdf", "r.urdf", "<robot name=\"r\">\n  <link name=\"a\">\n</robot>\n", {}, 1, "r.urdf:3:"},
    {"MalformedMjcf", "m.xml", "<mujoco>\n<worldbody><geom type=\"mesh\" mesh=\"u\"></worldbody>", {}, 1,
     "malformed XML"},
    {"NotARobot", "r.urdf", "<sdf/>", {}, 1, "the root element is <sdf>"},
    {"MissingMesh", "r.urdf",
     "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"u.obj\"/></geometry></collision></link>"
     "<link name=\"wrist\"><collision><geometry><mesh filename=\"meshes/gone.stl\"/></geometry></collision></link></robot>",
     {}, 1, "link 'wrist': the mesh meshes/gone.stl is not there"},
    {"UnknownPackage", "r.urdf",
     "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"package://nopkg/u.obj\"/></geometry>"
     "</collision></link></robot>",
     {}, 1, "unknown package 'nopkg'"},
    {"RemoteMesh", "r.urdf",
     "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"https://example.com/u.obj\"/></geometry>"
     "</collision></link></robot>",
     {}, 1, "cannot fetch"},
    {"UnreadableSecondMesh", "r.urdf",
     "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"u.obj\"/></geometry></collision></link>"
     "<link name=\"b\"><collision><geometry><mesh filename=\"junk.obj\"/></geometry></collision></link></robot>",
     {}, 1, "link 'b': "},
    {"UndefinedMjcfMesh", "m.xml",
     "<mujoco><worldbody><body name=\"b\"><geom name=\"g\" type=\"mesh\" mesh=\"nothing\"/></body></worldbody></mujoco>",
     {}, 1, "geom 'g': no <mesh> asset is named 'nothing'"},
    {"UnknownMjcfClass", "m.xml",
     "<mujoco><worldbody><geom class=\"nope\" mesh=\"x\"/></worldbody></mujoco>", {}, 1, "unknown class 'nope'"},
    {"StrippedMjcfPaths", "m.xml", "<mujoco><compiler strippath=\"true\"/></mujoco>", {}, 1, "strippath"},
    {"OutputFolderIsAFile", "r.urdf",
     "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"u.obj\"/></geometry></collision></link></robot>",
     {"-o", "blocker/r.urdf"}, 1, "blocker"},
    {"HullFolderIsAFile", "r.urdf",
     "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"u.obj\"/></geometry></collision></link></robot>",
     {"-o", "OUT/held.urdf"}, 1, "held.meshes"},
    // Found only when the description is written, after the hull files were renamed into place.
    {"DescriptionIsAFifoWithoutReader", "r.urdf",
     "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"u.obj\"/></geometry></collision></link></robot>",
     {"-o", "OUT/fifo.urdf"}, 1, "fifo.urdf: no process reads from it"},
    {"HullFolderLeadsElsewhere", "r.urdf",
     "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"u.obj\"/></geometry></collision></link></robot>",
     {"-o", "OUT/away.urdf"}, 1, "leads out of the output folder"},
    // The checks of a single run, per mesh.
    {"SkinWidthAMeshCannotTake", "r.urdf",
     "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"u.obj\"/></geometry></collision></link>"
     "</robot>",
     {"--skin-width", "1e30"}, 2, "link 'a': --skin-width 1e+30 is more than 100000 times the size of"},
    {"SoupBeyondTheWorkEstimate", "r.urdf",
     "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"u.obj\"/></geometry></collision></link>"
     "<link name=\"b\"><collision><geometry><mesh filename=\"soup.obj\"/></geometry></collision></link></robot>",
     {"--depth", "16"}, 1, "a triangle soup?"},
    {"PackageWithoutFolder", "r.urdf", "<robot name=\"r\"/>", {"--package", "rig"}, 2, "--package takes NAME=DIR"},
    {"PackageFolderMissing", "r.urdf", "<robot name=\"r\"/>", {"--package", "rig=nowhere"}, 2, "is not a folder"},
    {"UnknownFormat", "r.urdf", "<robot name=\"r\"/>", {"--format", "dae"}, 2, "--format takes"},
    {"MjcfWithStl", "m.xml", "<mujoco/>", {"--format", "stl"}, 2, "MJCF hulls are written as OBJ"},
    {"WrongOutputExtension", "r.urdf", "<robot name=\"r\"/>", {"-o", "OUT/r.obj"}, 2, "is a .urdf file"},
    {"OutputIsInput", "r.urdf", "<robot name=\"r\"/>", {"-o", "r.urdf"}, 2, "would overwrite the input"},
    {"SplitWithRobot", "r.urdf", "<robot name=\"r\"/>", {"--split", "OUT"}, 2, "--split and --json are for single"},
    {"RobotOptionOnAMesh", "u.obj", "", {"--from-visual"}, 2, "are for robot descriptions"},
    // Batch-only options would do nothing here: refused rather than passed over.
    {"SkipExistingWithRobot", "r.urdf", "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"u.obj\"/></geometry></collision></link></robot>", {"--skip-existing"}, 2, "are for batch mode"},
    {"RecursiveWithRobot", "r.urdf", "<robot name=\"r\"><link name=\"a\"><collision><geometry><mesh filename=\"u.obj\"/></geometry></collision></link></robot>", {"-r"}, 2, "are for batch mode"},
    {"JobsWithRobot", "m.xml", "<mujoco/>", {"--jobs", "2"}, 2, "are for batch mode"},
};

// Without this, GoogleTest would show a case as the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

// Adds the parameter to a fixture that already derives from ::testing::Test. TestWithParam would
// bring in that base a second time.
class BadRobotInput : public RobotTest, public ::testing::WithParamInterface<BadCase> {};

// Builds the same surroundings for each case, obstacles included, takes a snapshot, runs the
// command and expects one line of error and an unchanged folder.
TEST_P(BadRobotInput, FailsWithOneLineAndWritesNothing) {
  const BadCase& c = GetParam();
  writeFile(work_ / "u.obj", objText(partU()));
  // One vertex and a face that names three: a file that is there but cannot be read as a mesh.
  writeFile(work_ / "junk.obj", "v 0 0 0\nf 1 2 3\n");
  if (std::string(c.name) == "SoupBeyondTheWorkEstimate") writeFile(work_ / "soup.obj", clitest::soupObj(6000));
  writeFile(work_ / "blocker", "a file, not a folder\n");
  fs::create_directories(work_ / "out");
  // A plain file has the name of the folder that OUT/held.urdf would need for its hulls.
  writeFile(work_ / "out" / "held.meshes", "a file where the hull folder would go\n");
  fs::create_directories(work_ / "elsewhere");
  // The link sits in the output folder but its target does not, so hulls written through it would
  // land outside.
  fs::create_directory_symlink(work_ / "elsewhere", work_ / "out" / "away.meshes");
  // Earlier results under the names that the default -o below uses. The snapshot holds their
  // bytes, so a run that fails after emptying or replacing one is caught.
  writeFile(work_ / "out" / "r.urdf", "an earlier output\n");
  writeFile(work_ / "out" / "m.xml", "an earlier output\n");
  // No process reads from this FIFO, so the description cannot be delivered to it.
  ASSERT_EQ(::mkfifo((work_ / "out" / "fifo.urdf").c_str(), 0600), 0);
  fs::create_directories(work_ / "out" / "fifo.meshes");
  // Has the name that a new first hull of u.obj would get. The FIFO case fails after the hulls
  // were moved into place, so the snapshot matches only if the earlier hull is back with its old
  // bytes.
  writeFile(work_ / "out" / "fifo.meshes" / "u.hull_0.obj", "an earlier hull\n");
  // An empty text means that the input is one of the files made above, as with u.obj, which must
  // not be overwritten.
  if (*c.text) writeFile(work_ / c.description, c.text);
  // Taken after the last file is set up; standard error goes to the capture folder, outside work_,
  // and so does not count as a change.
  const std::map<std::string, std::string> before = snapshot(work_);

  std::vector<std::string> args = {(work_ / c.description).string()};
  // A case with no -o of its own gets the output folder, so r.urdf goes to out/r.urdf, where an
  // earlier output already lies.
  if (std::find(c.arguments.begin(), c.arguments.end(), "-o") == c.arguments.end()) {
    args.insert(args.end(), {"-o", (work_ / "out" / c.description).string()});
  }
  for (std::string a : c.arguments) {
    // OUT/held.urdf becomes the path of held.urdf in the output folder, and OUT alone becomes the
    // folder. The two names below are made absolute because the command runs in the folder of the
    // test program, not in work_.
    if (a.rfind("OUT", 0) == 0) a = (work_ / "out").string() + a.substr(3);
    if (a == "blocker/r.urdf") a = (work_ / a).string();
    if (a == "r.urdf") a = (work_ / a).string();
    args.push_back(a);
  }
  const Outcome run = tolvex(args);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  // Counts line ends, so an empty output, a second message or a line left unfinished all fail.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.err.rfind("tolvex: ", 0), 0u) << run.err;
  EXPECT_EQ(snapshot(work_), before) << "a failed run changes no file and leaves none behind";
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// characters allowed in an identifier.
INSTANTIATE_TEST_SUITE_P(Cases, BadRobotInput, ::testing::ValuesIn(BAD_CASES),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

}  // namespace
