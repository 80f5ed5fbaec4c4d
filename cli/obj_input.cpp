#include "obj_input.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "cd_wavefront.h"
#include "line_blocks.h"
#include "obj_limits.h"
#include "workers.h"

namespace tolvex {
namespace {

// The tokens as the library's reader sees them: blanks are the control characters and
// space apart from the line end, and a token ends at a blank, a line end or a comment.
inline bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' ' && c != '\n'; }
inline bool endsToken(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '#'; }

// A number token that the library's reader accepted, as a double; false when the double
// reading does not take the whole token (then the float stands).
bool readDouble(const char* begin, const char* end, double& out) {
  if (*begin == '+' && begin + 1 < end && begin[1] != '-') ++begin;  // from_chars takes no '+'
  const std::from_chars_result r = std::from_chars(begin, end, out, std::chars_format::general);
  if (r.ptr != end) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Finite as a float, so too small for a double: a signed zero, as the float reader has it.
    out = *begin == '-' ? -0.0 : 0.0;
    return true;
  }
  return r.ec == std::errc() && std::isfinite(out);
}

// The doubles that the vertex statements of the lines in [p, end) spell (*end is
// '\n'), three a vertex, with whether each vertex's three read whole; first skips a
// byte order mark.
void collectVertexDoubles(const char* p, const char* end, bool first, std::vector<double>& outXyz,
                          std::vector<unsigned char>& outExact) {
  if (first && end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  while (p < end) {
    while (isBlank(*p)) ++p;
    if (*p == 'v' && endsToken(p[1])) {
      ++p;
      double xyz[3] = {0.0, 0.0, 0.0};
      int count = 0;
      bool exact = true;
      while (count < 3) {
        while (isBlank(*p)) ++p;
        if (*p == '\n' || *p == '#') break;
        const char* start = p;
        while (!endsToken(*p)) ++p;
        exact = readDouble(start, p, xyz[count]) && exact;
        ++count;
      }
      outXyz.insert(outXyz.end(), xyz, xyz + 3);
      outExact.push_back(count == 3 && exact);
    }
    p = static_cast<const char*>(std::memchr(p, '\n', size_t(end + 1 - p)));
    ++p;
  }
}

// Replaces the float positions in vertices by the doubles that text spells, line by
// line as the library's reader walks it, in the parser's blocks of lines on threads
// threads. text[size] must be '\n'. A vertex whose numbers do not read back keeps its
// float.
void readVertexDoubles(const char* text, size_t size, unsigned threads, std::vector<double>& vertices) {
  std::vector<size_t> starts = cd::wavefrontBlocks(text, size, threads);
  if (starts.empty()) starts.push_back(0);
  const size_t count = starts.size();
  std::vector<std::vector<double>> xyz(count);
  std::vector<std::vector<unsigned char>> exact(count);
  std::vector<size_t> firstVertex(count + 1, 0);
  auto collect = [&](size_t k) {
    collectVertexDoubles(text + starts[k], text + (k + 1 < count ? starts[k + 1] - 1 : size), k == 0, xyz[k],
                         exact[k]);
  };
  auto apply = [&](size_t k) {
    for (size_t i = 0; i < exact[k].size(); ++i) {
      const size_t at = 3 * (firstVertex[k] + i);
      if (at + 3 > vertices.size()) return;  // not the library's vertices after all
      if (!exact[k][i]) continue;
      // The library's float must lie next to each double, or the two readings disagree
      // on the number.
      const double* read = &xyz[k][3 * i];
      bool near = true;
      for (int a = 0; a < 3; ++a) {
        const double kept = vertices[at + a];
        if (!(std::fabs(read[a] - kept) <= std::fabs(kept) * 1e-6 + 1e-37)) near = false;
      }
      if (near) std::copy(read, read + 3, vertices.begin() + ptrdiff_t(at));
    }
  };
  if (count == 1) {
    collect(0);
    apply(0);
    return;
  }
  forEachBlock(count, threads, collect);
  for (size_t k = 0; k < count; ++k) firstVertex[k + 1] = firstVertex[k] + exact[k].size();
  forEachBlock(count, threads, apply);
}

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file with a spare byte after it, with the library reader's messages.
bool readWholeFile(const std::string& path, unsigned threads, std::unique_ptr<char, FreeDeleter>& outText,
                   size_t& outSize, std::string& outError) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    outError = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    outError = path + ": cannot read: " + std::strerror(EISDIR);
    return false;
  }
  size_t capacity = size_t(1) << 16;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    const long length = std::ftell(file.get());
    if (length > 0) capacity = size_t(length) + 1;
  }
  std::rewind(file.get());
  if (capacity > MAX_OBJ_BYTES + 1) capacity = size_t(1) << 16;  // ObjLimitScan refuses it as it comes
  std::unique_ptr<char, FreeDeleter> text(static_cast<char*>(std::malloc(capacity)));
  size_t size = 0;
  ObjLimitScan limits(path, threads);
  // A large regular file is read whole in slices, which the scan takes at once; the
  // spare byte is there for the parser either way.
  if (text && capacity > 1 && cd::readFileSlices(file.get(), capacity - 1, text.get(), threads)) {
    if (!limits.feed(text.get(), capacity - 1, true) && !limits.error().empty()) {
      outError = limits.error();
      return false;
    }
    outText = std::move(text);
    outSize = capacity - 1;
    return true;
  }
  for (;;) {
    if (!text) {
      outError = path + ": out of memory";
      return false;
    }
    size += std::fread(text.get() + size, 1, capacity - size, file.get());
    const bool finished = size < capacity;
    if (!limits.feed(text.get(), size, finished)) {
      if (!limits.error().empty()) {
        outError = limits.error();
        return false;
      }
      // The parser reports what stopped the reading; it needs the spare byte.
      if (size == capacity) {
        char* grown = static_cast<char*>(std::realloc(text.get(), capacity + 1));
        if (grown == nullptr) {
          outError = path + ": out of memory";
          return false;
        }
        text.release();
        text.reset(grown);
      }
      break;
    }
    if (finished) break;
    char* grown = static_cast<char*>(std::realloc(text.get(), capacity * 2));
    if (grown != nullptr) {
      text.release();
      capacity *= 2;
    }
    text.reset(grown);
  }
  if (std::ferror(file.get())) {
    outError = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  outText = std::move(text);
  outSize = size;
  return true;
}

// text[size] is '\n'.
bool parseTerminated(const char* text, size_t size, const std::string& name, unsigned threads, Mesh& outMesh,
                     std::string& outError) {
  outMesh = Mesh();
  try {
    cd::WavefrontMesh obj;
    if (!cd::parseTerminatedWavefrontObj(text, size, name.c_str(), obj, outError, threads)) return false;
    outMesh.vertices.assign(obj.vertices.begin(), obj.vertices.end());
    outMesh.indices = std::move(obj.indices);
    readVertexDoubles(text, size, threads, outMesh.vertices);
    return true;
  } catch (const std::bad_alloc&) {
    outMesh = Mesh();
    outError = name + ": out of memory";
    return false;
  }
}

}  // namespace

bool readObj(const std::string& path, unsigned threads, Mesh& outMesh, std::string& outError) {
  outMesh = Mesh();
  // One pool for every pass over a large text; a small file starts none of its threads.
  cd::PoolIfNone pool(threads);
  std::unique_ptr<char, FreeDeleter> text;
  size_t size = 0;
  if (!readWholeFile(path, threads, text, size, outError)) return false;
  text.get()[size] = '\n';
  return parseTerminated(text.get(), size, path, threads, outMesh, outError);
}

}  // namespace tolvex
