#include "fifo_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tolvex {

FifoWait::~FifoWait() {
  if (fd_ >= 0) ::close(fd_);
}

bool FifoWait::wait(const std::string& path, std::string& outError) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return true;
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return true;  // the reader says why it cannot open it
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(FIFO_WAIT_SECONDS);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd ready = {fd_, POLLIN, 0};
    const int n = ::poll(&ready, 1, int(left));
    if (n < 0 && errno == EINTR) continue;
    if (n != 0) return true;  // bytes, the writer's end, or an error for the reader to find
  }
  outError = path + ": no process wrote to this FIFO within " + std::to_string(FIFO_WAIT_SECONDS) + " s";
  return false;
}

}  // namespace tolvex
