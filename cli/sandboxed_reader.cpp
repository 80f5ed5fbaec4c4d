#include "sandboxed_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decompose.h"

namespace tolvex {
namespace {

using Vertex = decltype(Mesh().vertices)::value_type;
using Index = decltype(Mesh().indices)::value_type;

// What the child sends first; the vertices, the indices or the message follow.
struct Header {
  uint32_t ok;
  uint32_t messageBytes;
  uint64_t vertexValues;
  uint64_t indexValues;
};

bool writeAll(int fd, const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= size_t(n);
  }
  return true;
}

unsigned long long mappedBytes() {
  unsigned long long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * (unsigned long long)::sysconf(_SC_PAGESIZE);
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

[[noreturn]] void runChild(int fd, const std::string& path, const MeshReader& read, unsigned long long memory) {
  // The sanitizers reserve terabytes of address space for their shadow memory; under
  // them the limit would fail every allocation, and they stop runaway ones themselves.
  if (!sanitized()) {
    const rlimit space = {memory, memory};
    ::setrlimit(RLIMIT_AS, &space);
  }
  const rlimit seconds = {rlim_t(READER_SECONDS), rlim_t(READER_SECONDS + 5)};
  ::setrlimit(RLIMIT_CPU, &seconds);
  const rlimit noCore = {0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // A broken pipe ends the child quietly: the parent has given up on it.
  ::signal(SIGPIPE, SIG_DFL);
  // What the reader prints (assimp's assertion texts) is not ours to show: the error
  // line says what became of it.
  const int nothing = ::open("/dev/null", O_RDWR);
  if (nothing >= 0) {
    ::dup2(nothing, STDOUT_FILENO);
    ::dup2(nothing, STDERR_FILENO);
  }

  Mesh mesh;
  std::string error;
  bool ok = false;
  try {
    ok = read(path, mesh, error);
  } catch (const std::bad_alloc&) {
    error = path + ": out of memory";
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
  }
  if (ok) {
    const std::string tooLarge = meshSizeError(mesh.vertices.size() / 3, mesh.indices.size() / 3);
    if (!tooLarge.empty()) {
      ok = false;
      error = path + ": " + tooLarge;
    }
  }
  Header header = {};
  header.ok = ok ? 1 : 0;
  if (ok) {
    header.vertexValues = mesh.vertices.size();
    header.indexValues = mesh.indices.size();
  } else {
    header.messageBytes = uint32_t(std::min<size_t>(error.size(), 4096));
  }
  bool sent = writeAll(fd, &header, sizeof header);
  if (ok) {
    sent = sent && writeAll(fd, mesh.vertices.data(), mesh.vertices.size() * sizeof(Vertex)) &&
           writeAll(fd, mesh.indices.data(), mesh.indices.size() * sizeof(Index));
  } else {
    sent = sent && writeAll(fd, error.data(), header.messageBytes);
  }
  ::close(fd);
  ::_exit(sent ? 0 : 3);  // no exit handlers: they belong to the parent (Python's among them)
}

// Reads bytes from fd before the deadline; false on an early end, an error or the deadline.
bool readAll(int fd, void* data, size_t bytes, std::chrono::steady_clock::time_point deadline) {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready = {fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, int(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) continue;
    const ssize_t got = ::read(fd, p, std::min<size_t>(bytes, size_t(1) << 20));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    bytes -= size_t(got);
  }
  return true;
}

std::string endedBy(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) {
    const int s = WTERMSIG(waitStatus);
    if (s == SIGXCPU || s == SIGKILL) return "the reader ran out of time (" + std::to_string(READER_SECONDS) + " s)";
    return std::string("the reader crashed (") + strsignal(s) + ")";
  }
  if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) != 0) {
    return "the reader failed (exit status " + std::to_string(WEXITSTATUS(waitStatus)) + ")";
  }
  return "the reader stopped early";
}

}  // namespace

bool readInChildProcess(const std::string& path, const MeshReader& read, Mesh& outMesh, std::string& outError) {
  outMesh = Mesh();
  struct stat st;
  const unsigned long long fileBytes = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  const unsigned long long memory = mappedBytes() + READER_MEMORY + 2 * fileBytes;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outError = path + ": cannot start the reader: " + std::strerror(errno);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    outError = path + ": cannot start the reader: " + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::close(fds[0]);
    runChild(fds[1], path, read, memory);
  }
  ::close(fds[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(READER_SECONDS + 10);
  Header header = {};
  bool received = readAll(fds[0], &header, sizeof header, deadline);
  std::string message;
  if (received && header.ok == 0) {
    message.resize(std::min<uint32_t>(header.messageBytes, 4096));
    received = readAll(fds[0], &message[0], message.size(), deadline);
  } else if (received) {
    // The child checked nothing the parent may rely on: the counts must fit the limits.
    received = header.vertexValues % 3 == 0 && header.indexValues % 3 == 0 &&
               header.vertexValues / 3 <= MAX_INPUT_VERTICES && header.indexValues / 3 <= MAX_INPUT_TRIANGLES;
    if (received) {
      outMesh.vertices.resize(header.vertexValues);
      outMesh.indices.resize(header.indexValues);
      received = readAll(fds[0], outMesh.vertices.data(), outMesh.vertices.size() * sizeof(Vertex), deadline) &&
                 readAll(fds[0], outMesh.indices.data(), outMesh.indices.size() * sizeof(Index), deadline);
    }
  }
  ::close(fds[0]);
  if (!received) ::kill(pid, SIGKILL);
  int waitStatus = 0;
  while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  if (received && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) {
    if (header.ok != 0) {
      for (Index i : outMesh.indices) {
        if (i >= outMesh.vertices.size() / 3) {
          outMesh = Mesh();
          outError = path + ": the reader gave a vertex index out of range";
          return false;
        }
      }
      return true;
    }
    outError = message;
    return false;
  }
  outMesh = Mesh();
  outError = path + ": cannot read this file: " + endedBy(waitStatus);
  return false;
}

}  // namespace tolvex
