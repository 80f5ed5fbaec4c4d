#pragma once
// What the command's end-to-end tests share: whole-file reads and writes, starting the
// built tolvex command (TOLVEX_COMMAND) with its standard streams redirected, and the
// bytes of binary test inputs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

}  // namespace clitest
