#include "obj_input.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "cd_wavefront.h"
#include "obj_limits.h"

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

// Replaces the float positions in vertices by the doubles that text spells, line by
// line as the library's reader walks it. text[size] must be '\n'. A vertex whose
// numbers do not read back keeps its float.
void readVertexDoubles(const char* text, size_t size, std::vector<double>& vertices) {
  const char* p = text;
  const char* const end = text + size;
  if (size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  size_t next = 0;  // the coordinate to replace
  while (p < end) {
    while (isBlank(*p)) ++p;
    if (*p == 'v' && endsToken(p[1])) {
      ++p;
      double xyz[3];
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
      if (next + 3 > vertices.size()) return;  // not the library's vertices after all
      if (count == 3 && exact) {
        for (int a = 0; a < 3; ++a) {
          // The library's float must lie next to this double, or the two readings
          // disagree on the number.
          const double read = vertices[next + a];
          if (!(std::fabs(xyz[a] - read) <= std::fabs(read) * 1e-6 + 1e-37)) exact = false;
        }
        if (exact) {
          for (int a = 0; a < 3; ++a) vertices[next + a] = xyz[a];
        }
      }
      next += 3;
    }
    p = static_cast<const char*>(std::memchr(p, '\n', size_t(end + 1 - p)));
    ++p;
  }
}

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file with a spare byte after it, with the library reader's messages.
bool readWholeFile(const std::string& path, std::unique_ptr<char, FreeDeleter>& outText, size_t& outSize,
                   std::string& outError) {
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
  ObjLimitScan limits(path);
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
bool parseTerminated(const char* text, size_t size, const std::string& name, Mesh& outMesh,
                     std::string& outError) {
  outMesh = Mesh();
  try {
    cd::WavefrontMesh obj;
    if (!cd::parseWavefrontObj(text, size, name.c_str(), obj, outError)) return false;
    outMesh.vertices.assign(obj.vertices.begin(), obj.vertices.end());
    outMesh.indices = std::move(obj.indices);
    readVertexDoubles(text, size, outMesh.vertices);
    return true;
  } catch (const std::bad_alloc&) {
    outMesh = Mesh();
    outError = name + ": out of memory";
    return false;
  }
}

}  // namespace

bool readObj(const std::string& path, Mesh& outMesh, std::string& outError) {
  outMesh = Mesh();
  std::unique_ptr<char, FreeDeleter> text;
  size_t size = 0;
  if (!readWholeFile(path, text, size, outError)) return false;
  text.get()[size] = '\n';
  return parseTerminated(text.get(), size, path, outMesh, outError);
}

}  // namespace tolvex
