#pragma once
// An input that is a FIFO (or a pipe) is opened without blocking and read only once a
// writer has sent something, so that a FIFO nobody writes to is an error after a wait
// instead of a run that hangs for ever.

#include <string>

namespace tolvex {

constexpr int FIFO_WAIT_SECONDS = 10;

// For a FIFO at path, waits up to FIFO_WAIT_SECONDS for its first bytes (or its end)
// and keeps it open in the returned holder, so that a writer that came is not left
// without a reader while the file is opened again; any other path passes at once.
class FifoWait {
 public:
  FifoWait() = default;
  ~FifoWait();
  FifoWait(const FifoWait&) = delete;
  FifoWait& operator=(const FifoWait&) = delete;

  // False, with outError naming the file, when no writer came in time.
  bool wait(const std::string& path, std::string& outError);

 private:
  int fd_ = -1;
};

}  // namespace tolvex
