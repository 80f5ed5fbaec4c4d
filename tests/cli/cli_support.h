#pragma once
// What the command's end-to-end tests share: whole-file reads and writes, starting the
// built tolvex command (TOLVEX_COMMAND) with its standard streams redirected, the bytes
// of binary test inputs, and reading the hulls of an output OBJ back with the checks
// that every hull must pass.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace clitest {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Descriptor fd of the started command, opened on path with flags.
struct Redirect {
  int fd;
  std::string path;
  int flags;
};

inline Redirect readFrom(int fd, const std::string& path) { return {fd, path, O_RDONLY}; }
inline Redirect writeTo(int fd, const std::string& path) { return {fd, path, O_WRONLY | O_CREAT | O_TRUNC}; }

// Starts tolvex with args (argv[0] is the command's path), its descriptors opened as
// redirects says, in folder unless that is empty. The process id, or -1 after a test
// failure when it cannot start.
inline pid_t startTolvex(const std::vector<std::string>& args, const std::vector<Redirect>& redirects,
                         const std::filesystem::path& folder = {}) {
  std::vector<std::string> all = {TOLVEX_COMMAND};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const Redirect& r : redirects) posix_spawn_file_actions_addopen(&actions, r.fd, r.path.c_str(), r.flags, 0644);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, TOLVEX_COMMAND, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << TOLVEX_COMMAND << ": " << std::strerror(spawned);
    return -1;
  }
  return pid;
}

// Waits for the process to end; its wait status.
inline int waitFor(pid_t pid) {
  int waitStatus = 0;
  waitpid(pid, &waitStatus, 0);
  return waitStatus;
}

// v as four bytes, least significant first.
inline void appendU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// count bytes of a xorshift sequence from seed: input that is no mesh format.
inline std::string xorshiftBytes(uint32_t seed, int count) {
  std::string bytes;
  uint32_t x = seed;
  for (int i = 0; i < count; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    bytes.push_back(static_cast<char>(x & 0xFF));
  }
  return bytes;
}

// An OBJ triangle soup: count triangles between count / 2 corners anywhere in the
// unit cube, which every cut copies into both halves.
inline std::string soupObj(int count) {
  std::string text;
  char line[96];
  uint32_t x = 0x9E3779B9u;
  auto next = [&x]() {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
  };
  const int vertices = count / 2;
  for (int i = 0; i < vertices; ++i) {
    const double a = next() / 4294967296.0, b = next() / 4294967296.0, c = next() / 4294967296.0;
    std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", a, b, c);
    text += line;
  }
  for (int i = 0; i < count; ++i) {
    const uint32_t a = next() % uint32_t(vertices), b = next() % uint32_t(vertices), c = next() % uint32_t(vertices);
    std::snprintf(line, sizeof line, "f %u %u %u\n", a + 1, b + 1, c + 1);
    text += line;
  }
  return text;
}

// The lines of text, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// A triangle mesh as the tests write it and read it back.
struct TestMesh {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::array<uint32_t, 3>> triangles;
};

// Axis-aligned bounds of the points added.
struct Box {
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};

  void add(const std::array<float, 3>& p) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], double(p[a]));
      hi[a] = std::max(hi[a], double(p[a]));
    }
  }
  double diagonal() const {
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
  }
};

// One hull group of an output OBJ.
struct ObjHull {
  std::string name;
  TestMesh mesh;
};

// The test's own reader for the OBJ that tolvex writes: "o" starts a hull, faces use
// indices into the vertices of the whole file.
inline std::vector<ObjHull> readHullObj(const std::string& text) {
  std::vector<ObjHull> hulls;
  std::vector<std::array<float, 3>> all;
  std::vector<uint32_t> owner;  // the hull of each vertex
  std::vector<uint32_t> local;  // its index within that hull
  for (const std::string& line : lines(text)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "o") {
      hulls.emplace_back();
      in >> hulls.back().name;
    } else if (kind == "v" && !hulls.empty()) {
      std::array<float, 3> p{};
      std::string word;
      for (float& c : p) {
        in >> word;
        c = std::strtof(word.c_str(), nullptr);
      }
      all.push_back(p);
      owner.push_back(uint32_t(hulls.size() - 1));
      local.push_back(uint32_t(hulls.back().mesh.vertices.size()));
      hulls.back().mesh.vertices.push_back(p);
    } else if (kind == "f" && !hulls.empty()) {
      std::array<uint32_t, 3> t{};
      for (uint32_t& i : t) {
        size_t oneBased = 0;
        in >> oneBased;
        EXPECT_TRUE(oneBased >= 1 && oneBased <= all.size()) << line;
        if (oneBased < 1 || oneBased > all.size()) return {};
        EXPECT_EQ(owner[oneBased - 1], hulls.size() - 1) << "a face reaches into another hull: " << line;
        i = local[oneBased - 1];
      }
      hulls.back().mesh.triangles.push_back(t);
    }
  }
  return hulls;
}

inline double signedVolume(const TestMesh& m) {
  double sum = 0.0;
  for (const auto& t : m.triangles) {
    const auto& a = m.vertices[t[0]];
    const auto& b = m.vertices[t[1]];
    const auto& c = m.vertices[t[2]];
    sum += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
            double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
            double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
           6.0;
  }
  return sum;
}

// Every directed edge once and its reverse once: closed and consistently wound.
inline void expectClosed(const TestMesh& m, const std::string& what) {
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (const auto& t : m.triangles) {
    for (int e = 0; e < 3; ++e) ++edges[{t[e], t[(e + 1) % 3]}];
  }
  for (const auto& e : edges) {
    const auto reverse = edges.find({e.first.second, e.first.first});
    ASSERT_EQ(e.second, 1) << what << ": edge " << e.first.first << "-" << e.first.second << " used twice";
    ASSERT_TRUE(reverse != edges.end())
        << what << ": edge " << e.first.first << "-" << e.first.second << " has no twin";
  }
}

// Closed, wound outward, and convex: no vertex lies in front of any triangle's plane.
inline void expectClosedConvexHull(const TestMesh& m, const std::string& what) {
  ASSERT_GE(m.triangles.size(), 4u) << what;
  expectClosed(m, what);
  EXPECT_GT(signedVolume(m), 0.0) << what << " is wound inside out";
  Box box;
  for (const auto& p : m.vertices) box.add(p);
  const double tolerance = 1e-4 * box.diagonal();
  for (const auto& t : m.triangles) {
    const auto& a = m.vertices[t[0]];
    const auto& b = m.vertices[t[1]];
    const auto& c = m.vertices[t[2]];
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length < 1e-12 * box.diagonal() * box.diagonal()) continue;  // a sliver has no reliable plane
    for (const auto& p : m.vertices) {
      // In double: a difference of floats near the largest float overflows a float.
      const double height =
          (n[0] * (double(p[0]) - a[0]) + n[1] * (double(p[1]) - a[1]) + n[2] * (double(p[2]) - a[2])) / length;
      ASSERT_LE(height, tolerance) << what << " is not convex";
    }
  }
}

}  // namespace clitest
