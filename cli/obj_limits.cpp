#include "obj_limits.h"

#include <cstring>
#include <vector>

#include "cd_wavefront.h"
#include "line_blocks.h"

#include "decompose.h"

namespace tolvex {
namespace {

// As the library's reader has them: blanks are the control characters and space apart
// from the line end; a token ends at a blank, a line end or a comment.
inline bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' ' && c != '\n'; }
inline bool endsToken(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '#'; }

// What the line [p, end) holds: 'v' for a vertex, 'f' for a face (whose triangles are
// added to triangles), else 0.
char countLine(const char* p, const char* end, uint64_t& triangles) {
  while (p < end && isBlank(*p)) ++p;
  if (!(p + 1 <= end && (*p == 'v' || *p == 'f') && (p + 1 == end || endsToken(p[1])))) return 0;
  if (*p == 'v') return 'v';
  uint64_t corners = 0;
  ++p;
  for (;;) {
    while (p < end && isBlank(*p)) ++p;
    if (p >= end || *p == '#') break;
    ++corners;
    while (p < end && !endsToken(*p)) ++p;
  }
  if (corners > 2) triangles += corners - 2;
  return 'f';
}

// The vertices and triangles of the whole lines in [p, end), and of the line that
// ends at end.
void countLines(const char* p, const char* end, uint64_t& vertices, uint64_t& triangles) {
  while (p < end) {
    const void* found = std::memchr(p, '\n', size_t(end - p));
    const char* lineEnd = found != nullptr ? static_cast<const char*>(found) : end;
    if (countLine(p, lineEnd, triangles) == 'v') ++vertices;
    p = lineEnd + 1;
  }
}

}  // namespace

bool ObjLimitScan::feed(const char* text, size_t size, bool finished) {
  if (size > MAX_OBJ_BYTES) {
    error_ = name_ + ": larger than " + std::to_string(MAX_OBJ_BYTES >> 20) +
             " MB, more than any OBJ within the input limits needs";
    return false;
  }
  if (std::memchr(text + seen_, 0, size - seen_) != nullptr) return false;  // the parser names the line
  if (finished && seen_ == 0 && countInBlocks(text, size)) return true;
  while (seen_ < size) {
    const char* begin = text + seen_;
    const char* end = static_cast<const char*>(std::memchr(begin, '\n', size - seen_));
    if (end == nullptr) {
      if (!finished) return true;  // the rest of this line is still to come
      end = text + size;
    }
    ++line_;
    const char kind = countLine(begin, end, triangles_);
    if (kind == 'v') ++vertices_;
    if (kind != 0 && (vertices_ > MAX_INPUT_VERTICES || triangles_ > MAX_INPUT_TRIANGLES)) {
      const bool vertex = kind == 'v';
      error_ = name_ + ":" + std::to_string(line_) + ": more than " +
               std::to_string(vertex ? MAX_INPUT_VERTICES : MAX_INPUT_TRIANGLES) +
               (vertex ? " vertices" : " triangles") + "; tolvex takes at most " +
               std::to_string(MAX_INPUT_VERTICES) + " and " + std::to_string(MAX_INPUT_TRIANGLES) +
               " (simplify the mesh first)";
      return false;
    }
    seen_ = size_t(end - text) + (end < text + size ? 1 : 0);
  }
  return true;
}

bool ObjLimitScan::countInBlocks(const char* text, size_t size) {
  const std::vector<size_t> starts = cd::wavefrontBlocks(text, size, threads_);
  if (starts.empty()) return false;
  std::vector<uint64_t> vertices(starts.size());
  std::vector<uint64_t> triangles(starts.size());
  forEachBlock(starts.size(), threads_, [&](size_t k) {
    countLines(text + starts[k], text + (k + 1 < starts.size() ? starts[k + 1] : size), vertices[k], triangles[k]);
  });
  uint64_t vertexCount = 0;
  uint64_t triangleCount = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    vertexCount += vertices[k];
    triangleCount += triangles[k];
  }
  // Past a limit, the line-by-line scan names the line.
  if (vertexCount > MAX_INPUT_VERTICES || triangleCount > MAX_INPUT_TRIANGLES) return false;
  vertices_ = vertexCount;
  triangles_ = triangleCount;
  seen_ = size;
  return true;
}

}  // namespace tolvex
