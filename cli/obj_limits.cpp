#include "obj_limits.h"

#include <cstring>

#include "decompose.h"

namespace tolvex {
namespace {

// As the library's reader has them: blanks are the control characters and space apart
// from the line end; a token ends at a blank, a line end or a comment.
inline bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' ' && c != '\n'; }
inline bool endsToken(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '#'; }

}  // namespace

bool ObjLimitScan::feed(const char* text, size_t size, bool finished) {
  if (size > MAX_OBJ_BYTES) {
    error_ = name_ + ": larger than " + std::to_string(MAX_OBJ_BYTES >> 20) +
             " MB, more than any OBJ within the input limits needs";
    return false;
  }
  if (std::memchr(text + seen_, 0, size - seen_) != nullptr) return false;  // the parser names the line
  while (seen_ < size) {
    const char* begin = text + seen_;
    const char* end = static_cast<const char*>(std::memchr(begin, '\n', size - seen_));
    if (end == nullptr) {
      if (!finished) return true;  // the rest of this line is still to come
      end = text + size;
    }
    ++line_;
    const char* p = begin;
    while (p < end && isBlank(*p)) ++p;
    if (p + 1 <= end && (*p == 'v' || *p == 'f') && (p + 1 == end || endsToken(p[1]))) {
      const bool vertex = *p == 'v';
      if (vertex) {
        ++vertices_;
      } else {
        uint64_t corners = 0;
        ++p;
        for (;;) {
          while (p < end && isBlank(*p)) ++p;
          if (p >= end || *p == '#') break;
          ++corners;
          while (p < end && !endsToken(*p)) ++p;
        }
        if (corners > 2) triangles_ += corners - 2;
      }
      if (vertices_ > MAX_INPUT_VERTICES || triangles_ > MAX_INPUT_TRIANGLES) {
        error_ = name_ + ":" + std::to_string(line_) + ": more than " +
                 std::to_string(vertex ? MAX_INPUT_VERTICES : MAX_INPUT_TRIANGLES) +
                 (vertex ? " vertices" : " triangles") + "; tolvex takes at most " +
                 std::to_string(MAX_INPUT_VERTICES) + " and " + std::to_string(MAX_INPUT_TRIANGLES) +
                 " (simplify the mesh first)";
        return false;
      }
    }
    seen_ = size_t(end - text) + (end < text + size ? 1 : 0);
  }
  return true;
}

}  // namespace tolvex
