#pragma once
// The input limits applied to OBJ text while it is read, before it is parsed: reading
// stops at the first vertex or triangle past the limits, at a NUL byte (no text file
// has one; /dev/zero is all of them), and at a size that no file within the limits
// reaches, so that an endless stream never has to be held whole.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvex {

// The largest OBJ file read: a mesh at the vertex and triangle limits, written out in
// full (position, texture and normal indices on every corner, 17 digits a coordinate),
// takes well under half of it.
constexpr uint64_t MAX_OBJ_BYTES = uint64_t(1) << 30;

class ObjLimitScan {
 public:
  // A whole text of a megabyte or more that arrives at once is scanned in blocks of
  // lines on up to threads threads (0: one per core).
  explicit ObjLimitScan(std::string name, unsigned threads = 1) : name_(std::move(name)), threads_(threads) {}

  // Looks at the lines of text[0, size) not yet seen whose line end has arrived, or at
  // all of them when finished. False once reading should stop: then error() says why,
  // or is empty when the parser should report it (a NUL byte).
  bool feed(const char* text, size_t size, bool finished);
  const std::string& error() const { return error_; }

 private:
  // The scan of text[0, size) in blocks; false when it was not made or found a limit
  // passed (then the line-by-line scan names the line).
  bool countInBlocks(const char* text, size_t size);

  std::string name_;
  unsigned threads_;
  std::string error_;
  size_t seen_ = 0;  // bytes scanned
  uint64_t line_ = 0;
  uint64_t vertices_ = 0;
  uint64_t triangles_ = 0;
};

}  // namespace tolvex
