/*
 * Turns a FIFO input into an ordinary temporary file that can be opened more than once. The wait
 * has two phases: a poll with a deadline until the writer shows up, then a blocking copy until the
 * writer closes its end or the size limit is passed. The object owns the copy from the moment the
 * file is made, so it must outlive every reader of that file.
 */
#include "fifo_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "obj_limits.h"
#include "temporary_files.h"

namespace tolvex {

// Also removes a partial copy after a failed wait. The name stays registered until the file is
// gone.
FifoWait::~FifoWait() {
  if (!copy_.empty()) {
    ::unlink(copy_.c_str());
    forgetTemporary(copy_);
  }
}

bool FifoWait::wait(const std::string& path, std::string& outError) {
  struct stat st;
  // stat follows links, so a link to a FIFO counts as one. For other paths copy_ stays empty and
  // the caller reads the path itself.
  if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // the reader says why it cannot open it
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(FIFO_WAIT_SECONDS);
  bool ready = false;
  for (;;) {
    // Worked out anew each turn, so that interrupted polls do not lengthen the wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd event = {fd, POLLIN, 0};
    const int n = ::poll(&event, 1, int(left));
    if (n < 0 && errno == EINTR) continue;
    // A hang-up or a poll error ends the wait too; the read below then finds the end or reports
    // the error.
    ready = n != 0;
    if (ready) break;
  }
  if (!ready) {
    ::close(fd);
    outError = path + ": no process wrote to this FIFO within " + std::to_string(FIFO_WAIT_SECONDS) + " s";
    return false;
  }
  // Back to blocking reads: a writer that pauses between two blocks would otherwise make read fail
  // with EAGAIN. The deadline covers only the first bytes.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  const char* folder = std::getenv("TMPDIR");
  const std::string extension = std::filesystem::path(path).extension().string();
  // mkstemps wants the six X directly before the suffix and overwrites them in place, hence the
  // writable, null-terminated buffer. The extension is kept because readers pick the format by it.
  std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/tolvex-fifo-XXXXXX" +
                        extension;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int out = -1;
  {
    // Noted as it is made, so that no signal can leave it behind.
    const HeldSignals held;
    out = ::mkstemps(name.data(), int(extension.size()));
    if (out >= 0) {
      copy_ = name.data();
      registerTemporary(copy_);
    }
  }
  if (out < 0) {
    outError = path + ": cannot copy this FIFO: " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  uint64_t total = 0;
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      outError = path + ": cannot read: " + std::strerror(errno);
      ok = false;
      break;
    }
    // Zero bytes mean that every writer has closed the FIFO.
    if (n == 0) break;
    total += uint64_t(n);
    if (total > MAX_OBJ_BYTES) {
      outError = path + ": sends more than " + std::to_string(MAX_OBJ_BYTES >> 20) +
                 " MB, more than any input within the limits needs";
      ok = false;
      break;
    }
    if (::write(out, buffer, size_t(n)) != n) {
      outError = path + ": cannot copy this FIFO: " + std::strerror(errno);
      ok = false;
      break;
    }
  }
  ::close(fd);
  ::close(out);
  return ok;
}

}  // namespace tolvex
