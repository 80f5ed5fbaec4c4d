#include "cd_wavefront.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "workers.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cd {
namespace {

// The parser runs over text that is followed by one '\n' of its own, so that every
// scan stops at a line end without checking for the end of the buffer.

// Blanks are the control characters and space, apart from the line end.
inline bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' ' && c != '\n'; }

// A token ends at a blank, a line end or a comment.
inline bool endsToken(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '#'; }

inline bool endsStatement(char c) { return c == '\n' || c == '#'; }

inline const char* skipBlanks(const char* p) {
  while (isBlank(*p)) ++p;
  return p;
}

inline const char* tokenEnd(const char* p) {
  while (!endsToken(*p)) ++p;
  return p;
}

inline bool isDigit(char c) { return static_cast<unsigned>(c - '0') < 10u; }

// A token as it appears in a message: quoted, shortened, unprintable bytes as '?'.
std::string quoted(const char* begin, const char* end) {
  std::string text = "'";
  for (int n = 0; begin < end && n < 40; ++begin, ++n) {
    const unsigned char c = static_cast<unsigned char>(*begin);
    text += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
  }
  if (begin < end) text += "...";
  text += "'";
  return text;
}

std::string vertexCountText(int64_t n) { return std::to_string(n) + (n == 1 ? " vertex" : " vertices"); }

// For a token that no float can hold: true when it is too small (it reads as a signed
// zero), false when it is too large.
bool isUnderflow(const char* begin, const char* end) {
  double value = 0.0;
  const std::from_chars_result r = std::from_chars(begin, end, value, std::chars_format::general);
  if (r.ec == std::errc()) return std::fabs(value) < 1.0;
  // Beyond the range of a double too: the sign of the exponent decides, and without an
  // exponent whether the integer part is zero.
  const char* e = begin;
  while (e < end && *e != 'e' && *e != 'E') ++e;
  if (e < end) return e + 1 < end && e[1] == '-';
  const char* p = begin;
  if (p < end && *p == '-') ++p;
  while (p < end && *p == '0') ++p;
  return p == end || *p == '.';
}

enum class NumberStatus { OK, MALFORMED, NOT_FINITE };

// Powers of ten that a double holds exactly.
const double EXACT_POWERS_OF_TEN[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common number: at most 19 significant digits, with a value m * 10^e whose m and
// 10^|e| a double holds exactly, so that one double operation rounds it correctly.
// Rounding that double to a float again is correct unless the double lies exactly
// halfway between two floats, or outside the normal range of floats; those, and every
// other form, are left to from_chars (false). On success p moves past the token.
bool parseCommonNumber(const char*& p, float& out) {
  const char* q = p;
  const bool negative = *q == '-';
  if (negative || *q == '+') ++q;
  uint64_t mantissa = 0;
  int significant = 0;
  int exponent = 0;
  bool anyDigit = false;
  for (; isDigit(*q); ++q) {
    anyDigit = true;
    if (mantissa == 0 && *q == '0') continue;
    if (++significant > 19) return false;
    mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
  }
  if (*q == '.') {
    for (++q; isDigit(*q); ++q) {
      anyDigit = true;
      --exponent;
      if (mantissa == 0 && *q == '0') continue;
      if (++significant > 19) return false;
      mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
    }
  }
  if (!anyDigit) return false;
  if (*q == 'e' || *q == 'E') {
    ++q;
    const bool negativeExponent = *q == '-';
    if (negativeExponent || *q == '+') ++q;
    if (!isDigit(*q)) return false;
    int written = 0;
    for (; isDigit(*q); ++q) {
      if (written < 10000) written = written * 10 + (*q - '0');
    }
    exponent += negativeExponent ? -written : written;
  }
  if (!endsToken(*q)) return false;

  double value = 0.0;
  if (mantissa != 0) {
    if (mantissa > (uint64_t(1) << 53) || exponent < -22 || exponent > 22) return false;
    value = exponent < 0 ? double(mantissa) / EXACT_POWERS_OF_TEN[-exponent]
                         : double(mantissa) * EXACT_POWERS_OF_TEN[exponent];
    if (!(value >= 1.1754944e-38 && value < 3.4028234e38)) return false;
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const uint64_t belowFloat = (uint64_t(1) << 29) - 1;  // the bits a float drops
    if ((bits & belowFloat) == (uint64_t(1) << 28)) return false;
  }
  out = static_cast<float>(negative ? -value : value);
  p = q;
  return true;
}

// Reads the number token at p, rounded correctly to the nearest float; end is the end
// of the text. Unless the token is malformed, p moves past it.
NumberStatus parseNumber(const char*& p, const char* end, float& out) {
  if (parseCommonNumber(p, out)) return NumberStatus::OK;
  const char* begin = p;
  if (*begin == '+' && begin[1] != '-') ++begin;  // from_chars takes no '+'
  const std::from_chars_result r = std::from_chars(begin, end, out, std::chars_format::general);
  if (r.ptr == begin || !endsToken(*r.ptr)) return NumberStatus::MALFORMED;
  p = r.ptr;
  if (r.ec == std::errc::result_out_of_range) {
    if (!isUnderflow(begin, r.ptr)) return NumberStatus::NOT_FINITE;
    out = *begin == '-' ? -0.0f : 0.0f;
    return NumberStatus::OK;
  }
  if (r.ec != std::errc()) return NumberStatus::MALFORMED;
  return std::isfinite(out) ? NumberStatus::OK : NumberStatus::NOT_FINITE;
}

// Optionally signed decimal digits; p moves only on success. More than twelve digits
// are capped, so that an absurdly long index stays out of range instead of wrapping.
bool parseInteger(const char*& p, int64_t& out) {
  const char* q = p;
  const bool negative = *q == '-';
  if (negative || *q == '+') ++q;
  const char* digits = q;
  uint64_t value = 0;
  while (isDigit(*q)) value = value * 10 + static_cast<unsigned>(*q++ - '0');
  if (q == digits) return false;
  if (q - digits > 12) value = uint64_t(1) << 40;
  out = negative ? -int64_t(value) : int64_t(value);
  p = q;
  return true;
}

// One face corner at p: a, a/b, a//c or a/b/c, ending at a token boundary. Only a is
// kept. On success p moves past the corner.
bool parseCorner(const char*& p, int64_t& outIndex) {
  const char* q = p;
  if (!parseInteger(q, outIndex)) return false;
  if (*q == '/') {
    ++q;
    int64_t unused = 0;
    const bool hasTexture = parseInteger(q, unused);
    if (*q == '/') {
      ++q;
      if (!parseInteger(q, unused)) return false;
    } else if (!hasTexture) {
      return false;
    }
  }
  if (!endsToken(*q)) return false;
  p = q;
  return true;
}

class Parser {
 public:
  Parser(const char* name, WavefrontMesh& mesh, std::string& error)
      : name_(name), mesh_(mesh), error_(error) {}

  // text[size] must be '\n'.
  bool run(const char* text, size_t size) {
    const char* p = text;
    const char* const end = text + size;
    if (size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;  // UTF-8 byte order mark

    if (const void* nul = std::memchr(p, 0, size_t(end - p))) {
      line_ = 1;
      for (const char* q = p; q < static_cast<const char*>(nul); ++q) line_ += *q == '\n';
      return fail("holds a NUL byte: this is not an OBJ text file");
    }
    if (!walk(p, end)) return false;

    const int64_t vertexCount = int64_t(mesh_.vertexCount());
    for (const std::pair<uint64_t, int64_t>& ahead : forward_) {
      if (ahead.second > vertexCount) {
        line_ = ahead.first;
        return fail("vertex index " + std::to_string(ahead.second) + " out of range (the file has " +
                    vertexCountText(vertexCount) + ")");
      }
    }
    if (mesh_.indices.empty()) {
      error_ = std::string(name_) + ": holds no triangle";
      return false;
    }
    return true;
  }

  // One block of whole lines of a larger text, [text, end) with *end == '\n', parsed
  // without the lines before it: a corner counted from the end (a negative index) is
  // kept relative to the block's first vertex and listed in takeRelative(), and the
  // largest index counted from the start is kept in largestIndex(), for the caller to
  // settle once the earlier blocks are known. False on any fault, whose message the
  // caller gets from a run over the whole text.
  bool runBlock(const char* text, const char* end, bool first) {
    inBlock_ = true;
    if (first && end - text >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    if (std::memchr(text, 0, size_t(end - text)) != nullptr) return false;
    return walk(text, end);
  }
  std::vector<std::pair<size_t, int64_t>> takeRelative() { return std::move(relative_); }
  int64_t largestIndex() const { return largestIndex_; }

 private:
  bool walk(const char* p, const char* end) {
    end_ = end;
    while (p < end) {
      ++line_;
      p = skipBlanks(p);
      if (*p == 'v' && endsToken(p[1])) {
        if (!vertexLine(p)) return false;
      } else if (*p == 'f' && endsToken(p[1])) {
        if (!faceLine(p)) return false;
      }
      if (*p != '\n') p = static_cast<const char*>(std::memchr(p, '\n', size_t(end + 1 - p)));
      ++p;
    }
    return true;
  }

  bool fail(const std::string& what) {
    error_ = std::string(name_) + ":" + std::to_string(line_) + ": " + what;
    return false;
  }

  // p is at the 'v'; on success it is left at the end of the statement.
  bool vertexLine(const char*& p) {
    float xyz[3] = {0.0f, 0.0f, 0.0f};
    int count = 0;
    for (p = skipBlanks(p + 1); !endsStatement(*p); p = skipBlanks(p)) {
      const char* start = p;
      float value = 0.0f;
      const NumberStatus status = parseNumber(p, end_, value);
      if (status == NumberStatus::MALFORMED)
        return fail("malformed number " + quoted(start, tokenEnd(start)));
      // A weight or a colour may follow the position; those only have to be numbers.
      if (count < 3) {
        if (status == NumberStatus::NOT_FINITE) return fail("coordinate is not finite: " + quoted(start, p));
        xyz[count] = value;
      }
      ++count;
    }
    if (count < 3) return fail("a vertex needs three coordinates, found " + std::to_string(count));
    mesh_.vertices.push_back(xyz[0]);
    mesh_.vertices.push_back(xyz[1]);
    mesh_.vertices.push_back(xyz[2]);
    return true;
  }

  // p is at the 'f'; on success it is left at the end of the statement.
  bool faceLine(const char*& p) {
    const int64_t available = int64_t(mesh_.vertexCount());
    uint32_t first = 0;
    uint32_t previous = 0;
    int64_t firstRelative = 0;  // a relative corner's index before the block's offset
    int64_t previousRelative = 0;
    bool firstIsRelative = false;
    bool previousIsRelative = false;
    int corners = 0;
    for (p = skipBlanks(p + 1); !endsStatement(*p); p = skipBlanks(p)) {
      int64_t index = 0;
      if (!parseCorner(p, index)) return fail("malformed face corner " + quoted(p, tokenEnd(p)));
      int64_t zeroBased = 0;
      bool isRelative = false;
      if (index > 0) {
        zeroBased = index - 1;
        // A vertex may be defined after the face that uses it; checked at the end.
        if (inBlock_) {
          largestIndex_ = std::max(largestIndex_, index);
        } else if (index > available) {
          forward_.emplace_back(line_, index);
        }
      } else if (index < 0) {
        zeroBased = available + index;
        if (inBlock_) {
          isRelative = true;
        } else if (zeroBased < 0) {
          return fail("vertex index " + std::to_string(index) + " out of range (" +
                      vertexCountText(available) + (available == 1 ? " precedes it)" : " precede it)"));
        }
      } else {
        return fail("vertex index 0 out of range (indices count from 1)");
      }
      const uint32_t vertex = static_cast<uint32_t>(zeroBased);
      if (corners == 0) {
        first = vertex;
        firstRelative = zeroBased;
        firstIsRelative = isRelative;
      } else if (corners >= 2) {
        if (firstIsRelative) relative_.emplace_back(mesh_.indices.size(), firstRelative);
        mesh_.indices.push_back(first);
        if (previousIsRelative) relative_.emplace_back(mesh_.indices.size(), previousRelative);
        mesh_.indices.push_back(previous);
        if (isRelative) relative_.emplace_back(mesh_.indices.size(), zeroBased);
        mesh_.indices.push_back(vertex);
      }
      previous = vertex;
      previousRelative = zeroBased;
      previousIsRelative = isRelative;
      ++corners;
    }
    if (corners < 3) return fail("a face needs at least three corners, found " + std::to_string(corners));
    return true;
  }

  const char* name_;
  WavefrontMesh& mesh_;
  std::string& error_;
  const char* end_ = nullptr;
  uint64_t line_ = 0;
  std::vector<std::pair<uint64_t, int64_t>> forward_;  // (line, index) past the vertices read so far
  bool inBlock_ = false;
  std::vector<std::pair<size_t, int64_t>> relative_;  // (position in indices, index within the block)
  int64_t largestIndex_ = 0;
};

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file in one buffer with a spare byte after it, so that the parser can work
// in place.
bool readWholeFile(const char* path, unsigned threads, std::unique_ptr<char, FreeDeleter>& outText, size_t& outSize,
                   std::string& outError) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) {
    outError = std::string(path) + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    outError = std::string(path) + ": cannot read: " + std::strerror(EISDIR);
    return false;
  }
  size_t capacity = size_t(1) << 16;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    const long length = std::ftell(file.get());
    if (length > 0) capacity = size_t(length) + 1;  // the spare byte also shows the end at once
  }
  std::rewind(file.get());

  std::unique_ptr<char, FreeDeleter> text(static_cast<char*>(std::malloc(capacity)));
  if (text && capacity > 1 && readFileSlices(file.get(), capacity - 1, text.get(), threads)) {
    outText = std::move(text);
    outSize = capacity - 1;
    return true;
  }
  size_t size = 0;
  for (;;) {
    if (!text) {
      outError = std::string(path) + ": out of memory";
      return false;
    }
    const size_t got = std::fread(text.get() + size, 1, capacity - size, file.get());
    size += got;
    if (size < capacity) break;
    char* grown = static_cast<char*>(std::realloc(text.get(), capacity * 2));
    if (grown != nullptr) {
      text.release();
      capacity *= 2;
    }
    text.reset(grown);
  }
  if (std::ferror(file.get())) {
    outError = std::string(path) + ": cannot read: " + std::strerror(errno);
    return false;
  }
  outText = std::move(text);
  outSize = size;
  return true;
}

// Texts from this size on are parsed in blocks of lines on several threads; below it
// starting the threads costs more than they save.
constexpr size_t PARALLEL_PARSE_BYTES = size_t(1) << 20;

// About the size of a block, so that every thread gets several of them and a thread
// that is slow to start holds up little.
constexpr size_t PARSE_BLOCK_BYTES = size_t(1) << 18;

// The most slices a file is read in at once: more only queue up on the file's pages.
constexpr size_t READ_SLICES = 8;

struct ParsedBlock {
  WavefrontMesh mesh;
  std::vector<std::pair<size_t, int64_t>> relative;
  int64_t largestIndex = 0;
  bool ok = false;
};

// Parses text[0, size) (text[size] == '\n') in the blocks of lines that start at
// starts, on threads threads, and joins the blocks in the file's order, which gives the
// serial parser's mesh. False on any fault, which the serial parser then names.
bool parseInBlocks(const char* text, size_t size, const std::vector<size_t>& blockStarts, unsigned threads,
                   WavefrontMesh& outMesh) {
  const char* const end = text + size;
  std::vector<const char*> starts;
  for (size_t at : blockStarts) starts.push_back(text + at);
  const size_t count = starts.size();
  std::vector<ParsedBlock> blocks(count);
  // The caller's pool when it has one (a reader that makes passes of its own over the
  // text), else one for the parse.
  PoolIfNone pool(threads);
  parallelFor(count, 1, [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      ParsedBlock& block = blocks[k];
      try {
        std::string unused;
        Parser parser("", block.mesh, unused);
        block.ok = parser.runBlock(starts[k], k + 1 < count ? starts[k + 1] - 1 : end, k == 0);
        block.relative = parser.takeRelative();
        block.largestIndex = parser.largestIndex();
      } catch (const std::bad_alloc&) {
        block.ok = false;
      }
    }
  });

  std::vector<size_t> firstVertex(count);  // floats before the block
  std::vector<size_t> firstIndex(count);
  size_t floats = 0;
  size_t indices = 0;
  int64_t largestIndex = 0;
  for (size_t k = 0; k < count; ++k) {
    if (!blocks[k].ok) return false;
    firstVertex[k] = floats;
    firstIndex[k] = indices;
    floats += blocks[k].mesh.vertices.size();
    indices += blocks[k].mesh.indices.size();
    largestIndex = std::max(largestIndex, blocks[k].largestIndex);
  }
  const size_t vertexCount = floats / 3;
  if (vertexCount > UINT32_MAX || largestIndex > int64_t(vertexCount) || indices == 0) return false;
  outMesh.vertices.resize(floats);
  outMesh.indices.resize(indices);
  std::atomic<bool> inRange{true};
  parallelFor(count, 1, [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      const WavefrontMesh& mesh = blocks[k].mesh;
      std::copy(mesh.vertices.begin(), mesh.vertices.end(), outMesh.vertices.begin() + ptrdiff_t(firstVertex[k]));
      std::copy(mesh.indices.begin(), mesh.indices.end(), outMesh.indices.begin() + ptrdiff_t(firstIndex[k]));
      for (const std::pair<size_t, int64_t>& corner : blocks[k].relative) {
        const int64_t vertex = corner.second + int64_t(firstVertex[k] / 3);
        if (vertex < 0) inRange = false;
        outMesh.indices[firstIndex[k] + corner.first] = static_cast<uint32_t>(vertex);
      }
    }
  });
  return inRange;
}

// text[size] is the parser's own '\n'.
bool parseTerminated(const char* text, size_t size, const char* name, unsigned threads, WavefrontMesh& outMesh,
                     std::string& outError) {
  outMesh = WavefrontMesh();
  outError.clear();
  try {
    const std::vector<size_t> blocks = wavefrontBlocks(text, size, threads);
    if (!blocks.empty() && parseInBlocks(text, size, blocks, threads, outMesh)) return true;
    outMesh = WavefrontMesh();
    Parser parser(name, outMesh, outError);
    if (parser.run(text, size)) return true;
  } catch (const std::bad_alloc&) {
    outError = std::string(name) + ": out of memory";
  }
  outMesh = WavefrontMesh();
  return false;
}

}  // namespace

bool readFileSlices(std::FILE* file, size_t length, char* out, unsigned threads) {
#if defined(__unix__) || defined(__APPLE__)
  if (threads == 0) threads = hardwareThreads();
  if (threads < 2 || length < PARALLEL_PARSE_BYTES) return false;
  const int fd = fileno(file);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || uint64_t(status.st_size) != length) {
    return false;
  }
  const size_t slices = std::min<size_t>(threads, READ_SLICES);
  std::atomic<bool> whole{true};
  PoolIfNone pool(threads);
  parallelFor(slices, 1, [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      size_t at = length / slices * k;
      const size_t stop = k + 1 < slices ? length / slices * (k + 1) : length;
      while (at < stop) {
        const ssize_t got = pread(fd, out + at, stop - at, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          whole = false;  // shorter than it was, or unreadable
          break;
        }
        at += size_t(got);
      }
    }
  });
  // A file that grew meanwhile is read again as it comes.
  char past = 0;
  return whole && pread(fd, &past, 1, off_t(length)) == 0;
#else
  (void)file;
  (void)length;
  (void)out;
  (void)threads;
  return false;
#endif
}

std::vector<size_t> wavefrontBlocks(const char* text, size_t size, unsigned threads) {
  if (threads == 0) threads = hardwareThreads();
  if (threads < 2 || size < PARALLEL_PARSE_BYTES) return {};
  const size_t wanted = std::min(size / PARSE_BLOCK_BYTES + 1, size_t(threads) * 8);
  std::vector<size_t> starts{0};
  for (size_t k = 1; k < wanted; ++k) {
    const size_t at = size / wanted * k;
    const void* lineEnd = std::memchr(text + at, '\n', size - at);
    if (lineEnd == nullptr) break;
    const size_t next = size_t(static_cast<const char*>(lineEnd) - text) + 1;
    if (next < size && next > starts.back()) starts.push_back(next);
  }
  return starts;
}

bool parseWavefrontObj(const char* text, size_t size, const char* name, WavefrontMesh& outMesh,
                       std::string& outError, unsigned threads) {
  std::unique_ptr<char, FreeDeleter> copy(static_cast<char*>(std::malloc(size + 1)));
  if (!copy) {
    outMesh = WavefrontMesh();
    outError = std::string(name) + ": out of memory";
    return false;
  }
  if (size > 0) std::memcpy(copy.get(), text, size);
  copy.get()[size] = '\n';
  return parseTerminated(copy.get(), size, name, threads, outMesh, outError);
}

bool parseTerminatedWavefrontObj(const char* text, size_t size, const char* name, WavefrontMesh& outMesh,
                                 std::string& outError, unsigned threads) {
  return parseTerminated(text, size, name, threads, outMesh, outError);
}

bool loadWavefrontObj(const char* path, WavefrontMesh& outMesh, std::string& outError, unsigned threads) {
  outMesh = WavefrontMesh();
  // One pool for the reading and the parse.
  PoolIfNone pool(threads);
  std::unique_ptr<char, FreeDeleter> text;
  size_t size = 0;
  if (!readWholeFile(path, threads, text, size, outError)) return false;
  text.get()[size] = '\n';
  return parseTerminated(text.get(), size, path, threads, outMesh, outError);
}

}  // namespace cd
