/*
 * Reads a mesh file in a separate, resource-limited process, so that a crash or an endless loop
 * there becomes an error line here. The calling side finds the reader program, starts it with a
 * pipe on a fixed descriptor, and takes back a header followed by either the mesh arrays or a
 * message. The reader's side lowers its own limits and sends that result. Both sides share the
 * header layout and the element types, so they must be built to match. A result counts only if it
 * arrives whole, fits the limits and the process then exits with status 0.
 */
#include "sandboxed_reader.h"

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "decompose.h"

extern char** environ;

namespace tolvex {
namespace {

using Vertex = decltype(Mesh().vertices)::value_type;
using Index = decltype(Mesh().indices)::value_type;

const char* const READER_NAME = "tolvex-reader";

// What the reader sends first; the vertices, the indices or the message follow.
struct Header {
  // The struct travels as raw bytes, so a change to its fields or their order has to reach both
  // programs. Zero here means that a message follows instead of a mesh.
  uint32_t ok;
  uint32_t messageBytes;
  // Counts single coordinates, not vertices: one triangle with its own corners sends 9 here and 3
  // in indexValues.
  uint64_t vertexValues;
  uint64_t indexValues;
};

// A pipe may take only part of a large block, so this continues from where the last write stopped.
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

// The first number in statm is the process's whole virtual size in pages. If it cannot be read,
// the result is 0.
unsigned long long mappedBytes() {
  unsigned long long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * (unsigned long long)::sysconf(_SC_PAGESIZE);
}

// The address and thread sanitizers reserve huge ranges of address space, which a limit on that
// space would make impossible.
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

// The file of the loaded object (program or shared library) that holds this code.
std::string thisObjectFile() {
  // Carries the address to look for into the callback and the answer back out, as dl_iterate_phdr
  // passes on just one pointer.
  struct Search {
    uintptr_t address;
    std::string file;
    bool found;
  } search = {reinterpret_cast<uintptr_t>(&thisObjectFile), "", false};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        Search& s = *static_cast<Search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          // A segment's addresses are relative to where the object was loaded, hence the added
          // dlpi_addr in start.
          if (s.address >= start && s.address < start + segment.p_memsz) {
            s.file = info->dlpi_name != nullptr ? info->dlpi_name : "";
            s.found = true;
            // A nonzero return ends the iteration.
            return 1;
          }
        }
        return 0;
      },
      &search);
  // The program itself has no name in the list.
  if (!search.found || search.file.empty()) return "/proc/self/exe";
  return search.file;
}

// stat follows symbolic links, so a link to an executable file passes. Directories are turned down
// even though they may carry the execute bit.
bool isExecutableFile(const std::string& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

std::string findReader(std::string& outWhy) {
  // A name given here is final: if it is unusable the search fails instead of falling back to the
  // usual places. An empty value counts as unset.
  if (const char* chosen = std::getenv("TOLVEX_READER"); chosen != nullptr && *chosen != '\0') {
    if (isExecutableFile(chosen)) return chosen;
    outWhy = std::string("TOLVEX_READER names ") + chosen + ", which is not an executable file";
    return "";
  }
  std::error_code ec;
  // Resolves symbolic links first, so the reader is sought beside the real file and not beside a
  // link to it.
  const std::filesystem::path object = std::filesystem::canonical(thisObjectFile(), ec);
  if (ec) {
    outWhy = std::string("the mesh reader ") + READER_NAME + " cannot be looked for: " + thisObjectFile() +
             " cannot be resolved (" + ec.message() + ")";
    return "";
  }
  const std::filesystem::path folder = object.parent_path();
  const std::filesystem::path beside = folder / READER_NAME;
  // An object in /usr/bin or /usr/lib leads to /usr/libexec/tolvex/tolvex-reader.
  const std::filesystem::path installed = (folder.parent_path() / "libexec" / "tolvex" / READER_NAME).lexically_normal();
  for (const auto& candidate : {beside, installed}) {
    if (isExecutableFile(candidate.string())) return candidate.string();
  }
  outWhy = std::string("the mesh reader ") + READER_NAME + " is missing (looked for " + beside.string() + " and " +
           installed.string() + "; TOLVEX_READER may name it)";
  return "";
}

// Reads bytes from fd before the deadline; false on an early end, an error or the deadline.
bool readAll(int fd, void* data, size_t bytes, std::chrono::steady_clock::time_point deadline) {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    // Recomputed on each pass, so one deadline covers all the partial reads. It rounds down to
    // whole milliseconds, and less than one left counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready = {fd, POLLIN, 0};
    // Waits at most a second at a time, which also keeps the value within an int; a timeout just
    // goes round to the deadline test again.
    const int n = ::poll(&ready, 1, int(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) continue;
    const ssize_t got = ::read(fd, p, std::min<size_t>(bytes, size_t(1) << 20));
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 means that the write end was closed before all the bytes came.
    if (got <= 0) return false;
    p += got;
    bytes -= size_t(got);
  }
  return true;
}

std::string endedBy(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) {
    const int s = WTERMSIG(waitStatus);
    // SIGXCPU comes from the soft CPU limit; SIGKILL comes from the hard one or from
    // readInChildProcess when it gives up.
    if (s == SIGXCPU || s == SIGKILL) return "the reader ran out of time (" + std::to_string(READER_SECONDS) + " s)";
    return std::string("the reader crashed (") + strsignal(s) + ")";
  }
  if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) != 0) {
    return "the reader failed (exit status " + std::to_string(WEXITSTATUS(waitStatus)) + ")";
  }
  return "the reader stopped early";
}

// Starts the reader with its result on READER_RESULT_FD and nothing else of ours open:
// no output of its own reaches the user (assimp's assertion texts are not ours to show:
// the error line says what became of them), and signals start as the defaults.
int spawnReader(const std::string& program, const std::vector<std::string>& arguments, int resultFd, pid_t& outPid) {
  // Holds pointers into program and arguments, which therefore must stay unchanged until
  // posix_spawn returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  if (int e = ::posix_spawn_file_actions_init(&files)) return e;
  if (int e = ::posix_spawnattr_init(&attributes)) {
    ::posix_spawn_file_actions_destroy(&files);
    return e;
  }
  // Keeps the first error: each later step is skipped once it is set, while the two destroy calls
  // still run.
  int e = 0;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (e == 0) e = ::posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // The copy made by dup2 has no close-on-exec flag, so it survives into the reader while the
  // pipe's original descriptors close.
  if (e == 0) e = ::posix_spawn_file_actions_adddup2(&files, resultFd, READER_RESULT_FD);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The signal mask and ignored signals would otherwise be inherited from the caller.
  if (e == 0) e = ::posix_spawnattr_setsigmask(&attributes, &none);
  if (e == 0) e = ::posix_spawnattr_setsigdefault(&attributes, &all);
  if (e == 0) e = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (e == 0) e = ::posix_spawn(&outPid, program.c_str(), &files, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&files);
  return e;
}

}  // namespace

std::string readerProgram(std::string& outWhy) {
  outWhy.clear();
  return findReader(outWhy);
}

// Limits the calling process itself, so it belongs in the reader, before it opens path. The
// results of setrlimit are not looked at.
void limitReaderProcess(const std::string& path) {
  if (!sanitized()) {
    struct stat st;
    const unsigned long long fileBytes = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
    // The limit counts all address space, so what is mapped already is added on top. A 100 MB file
    // raises it by 200 MB; anything but a regular file adds nothing.
    const unsigned long long memory = mappedBytes() + READER_MEMORY + 2 * fileBytes;
    const rlimit space = {memory, memory};
    ::setrlimit(RLIMIT_AS, &space);
  }
  // This is CPU time, not elapsed time. The soft limit sends SIGXCPU, and five seconds more of
  // work brings SIGKILL.
  const rlimit seconds = {rlim_t(READER_SECONDS), rlim_t(READER_SECONDS + 5)};
  ::setrlimit(RLIMIT_CPU, &seconds);
  const rlimit noCore = {0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
}

bool sendReadResult(int fd, const std::string& path, bool ok, const Mesh& mesh, const std::string& readError) {
  std::string error = readError;
  if (ok) {
    // A mesh over the limits is turned into an error here, so the user gets the reason rather than
    // a rejected header.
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
    // The receiver cuts at the same 4096 bytes; the two numbers have to agree.
    header.messageBytes = uint32_t(std::min<size_t>(error.size(), 4096));
  }
  bool sent = writeAll(fd, &header, sizeof header);
  if (ok) {
    return sent && writeAll(fd, mesh.vertices.data(), mesh.vertices.size() * sizeof(Vertex)) &&
           writeAll(fd, mesh.indices.data(), mesh.indices.size() * sizeof(Index));
  }
  return sent && writeAll(fd, error.data(), header.messageBytes);
}

// Leaves outMesh empty on every failure and writes outError only then.
bool readInChildProcess(const std::string& path, const std::vector<std::string>& readerArguments, Mesh& outMesh,
                        std::string& outError) {
  outMesh = Mesh();
  std::string why;
  const std::string program = readerProgram(why);
  if (program.empty()) {
    outError = path + ": cannot read this file: " + why;
    return false;
  }

  int fds[2];
  // Close-on-exec keeps both ends out of any other program this process starts meanwhile.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outError = path + ": cannot start the mesh reader: " + std::strerror(errno);
    return false;
  }
  // The write end must not sit on the reader's result descriptor already: a dup2 onto
  // itself would keep its close-on-exec flag.
  if (fds[1] == READER_RESULT_FD) {
    // Picks the lowest free descriptor above the reserved one. On failure it gives -1, which skips
    // the spawn below.
    const int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, READER_RESULT_FD + 1);
    ::close(fds[1]);
    fds[1] = moved;
  }
  std::vector<std::string> arguments = readerArguments;
  // By convention ends the options, so that a path starting with a dash is still taken as a path.
  arguments.push_back("--");
  arguments.push_back(path);
  pid_t pid = -1;
  const int spawnError = fds[1] < 0 ? errno : spawnReader(program, arguments, fds[1], pid);
  // The parent must drop its write end: while that stays open, the pipe never reports an end and a
  // dead reader would be noticed only at the deadline.
  if (fds[1] >= 0) ::close(fds[1]);
  if (spawnError != 0) {
    outError = path + ": cannot start the mesh reader " + program + ": " + std::strerror(spawnError);
    ::close(fds[0]);
    return false;
  }

  // Elapsed time, set beyond the hard CPU limit of READER_SECONDS + 5, so that it catches a reader
  // that waits without using the CPU.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(READER_SECONDS + 10);
  Header header = {};
  bool received = readAll(fds[0], &header, sizeof header, deadline);
  std::string message;
  if (received && header.ok == 0) {
    // The length comes from the other process, so it is bounded again before memory is taken for
    // it.
    message.resize(std::min<uint32_t>(header.messageBytes, 4096));
    received = readAll(fds[0], &message[0], message.size(), deadline);
  } else if (received) {
    // The reader checked nothing the caller may rely on: the counts must fit the limits.
    received = header.vertexValues % 3 == 0 && header.indexValues % 3 == 0 &&
               header.vertexValues / 3 <= MAX_INPUT_VERTICES && header.indexValues / 3 <= MAX_INPUT_TRIANGLES;
    // Memory is reserved only for counts that passed the limits.
    if (received) {
      outMesh.vertices.resize(header.vertexValues);
      outMesh.indices.resize(header.indexValues);
      received = readAll(fds[0], outMesh.vertices.data(), outMesh.vertices.size() * sizeof(Vertex), deadline) &&
                 readAll(fds[0], outMesh.indices.data(), outMesh.indices.size() * sizeof(Index), deadline);
    }
  }
  ::close(fds[0]);
  // Has to precede the wait, which could otherwise block on a reader that is still running.
  if (!received) ::kill(pid, SIGKILL);
  int waitStatus = 0;
  // Runs on success and failure alike, so no zombie is left behind; a signal that interrupts the
  // wait just repeats it.
  while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  // A reader that delivers everything and then crashes or exits with another status is still
  // treated as failed.
  if (received && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) {
    if (header.ok != 0) {
      for (Index i : outMesh.indices) {
        // Code that uses the mesh can index vertices by these values: 9 coordinates make 3
        // vertices, so 0 to 2 pass and 3 is refused.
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
  // Drops arrays that may have been sized but only partly filled.
  outMesh = Mesh();
  outError = path + ": cannot read this file: " + endedBy(waitStatus);
  return false;
}

}  // namespace tolvex
