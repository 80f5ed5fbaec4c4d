#pragma once
// An input that is a FIFO (or a pipe) is opened without blocking and read only once a
// writer has sent something, so that a FIFO nobody writes to is an error after a wait
// instead of a run that hangs for ever. What the writer sends is copied, up to the
// size no input within the limits needs, to a private temporary file that the readers
// then read: a FIFO can be read only once, and a second open would wait for a writer
// that has already gone.

#include <string>

namespace tolvex {

constexpr int FIFO_WAIT_SECONDS = 10;

class FifoWait {
 public:
  FifoWait() = default;
  ~FifoWait();  // removes the copy
  FifoWait(const FifoWait&) = delete;
  FifoWait& operator=(const FifoWait&) = delete;

  // For a FIFO at path, waits up to FIFO_WAIT_SECONDS for its first bytes (or its end)
  // and copies all it sends; any other path passes at once. False, with outError
  // naming the file, when no writer came in time or the copy failed.
  bool wait(const std::string& path, std::string& outError);

  // The copy to read in place of the FIFO, with the same extension; "" for no FIFO.
  const std::string& copy() const { return copy_; }

 private:
  std::string copy_;
};

}  // namespace tolvex
