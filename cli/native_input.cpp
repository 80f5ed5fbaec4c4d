/*
 * Turns the bytes of a PLY, OFF or STL file into a triangle mesh with double coordinates, its
 * vertices welded by position. readNative loads the file whole and picks a parser by extension; a
 * parser that fails returns false with a message naming the file. Words splits text and counts
 * lines for those messages, and PlyValues gives a PLY body's numbers alike from text and binary.
 * PLY and OFF faces name file vertices, so IndexedMesh translates those numbers to welded ones,
 * while STL corners go straight to MeshBuilder. Both write into the caller's Mesh as they go, so a
 * vertex must be added before a face uses it.
 */
#include "native_input.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "decompose.h"
#include "obj_limits.h"
#include "vertex_welder.h"

namespace tolvex {
namespace {

// A word of the file as a message shows it: cut short, and binary bytes as '?', so
// that the message stays one readable line.
std::string quoted(const char* begin, const char* end) {
  // Counted in bytes: a word of 45 bytes shows its first 40 and then "...", one of exactly 40 is
  // shown whole.
  const size_t most = 40;
  const size_t n = size_t(end - begin);
  std::string word(begin, std::min(n, most));
  for (char& c : word) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  return "'" + word + (n > most ? "...'" : "'");
}

// ---------------------------------------------------------------------------------
// The mesh, built as the assimp path built it
// ---------------------------------------------------------------------------------

class MeshBuilder {
 public:
  // The builder and its welder share the caller's mesh, which must outlive both and must not be
  // replaced while faces are still being added.
  explicit MeshBuilder(Mesh& mesh) : mesh_(mesh), welder_(mesh) {}

  // The welded index of a position.
  uint32_t vertex(double x, double y, double z) { return welder_.add(x, y, z); }

  // Adds the face of count welded corners: a fan, from a quad's concave corner. False
  // when the triangles pass the input limit.
  bool face(const uint32_t* corners, size_t count) {
    if (count < 3) return true;  // a point or a line: no surface
    // Polygons of five or more corners are fanned from corner 0 whatever their shape; the concave
    // case is looked for in quads alone.
    size_t start = 0;
    if (count == 4) start = concaveCorner(corners);
    // Yields count - 2 triangles that keep the winding of the face. Five corners give (0,1,2),
    // (0,2,3), (0,3,4); a quad starting at corner 2 gives (2,3,0), (2,0,1), the modulo wrapping
    // past the last corner.
    for (size_t k = 1; k + 1 < count; ++k) {
      mesh_.indices.push_back(corners[start]);
      mesh_.indices.push_back(corners[(start + k) % count]);
      mesh_.indices.push_back(corners[(start + k + 1) % count]);
    }
    // Tested after the triangles are in, so on false they are already part of the mesh and the
    // caller has to give up on it.
    return mesh_.indices.size() / 3 <= MAX_INPUT_TRIANGLES;
  }

 private:
  // The corner of a quad where it turns against the others, or 0.
  size_t concaveCorner(const uint32_t* q) const {
    // Compares the turn at each corner with the sum of all four. The sum serves as the face
    // normal, so this works in any plane and for either winding.
    const double* v = mesh_.vertices.data();
    double turn[4][3];
    double normal[3] = {0.0, 0.0, 0.0};
    for (size_t i = 0; i < 4; ++i) {
      const double* a = v + 3 * size_t(q[(i + 3) % 4]);
      const double* b = v + 3 * size_t(q[i]);
      const double* c = v + 3 * size_t(q[(i + 1) % 4]);
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const double w[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
      // Cross product of the edge arriving at corner i and the edge leaving it; its direction
      // tells which way the outline turns there.
      turn[i][0] = u[1] * w[2] - u[2] * w[1];
      turn[i][1] = u[2] * w[0] - u[0] * w[2];
      turn[i][2] = u[0] * w[1] - u[1] * w[0];
      for (int a3 = 0; a3 < 3; ++a3) normal[a3] += turn[i][a3];
    }
    for (size_t i = 0; i < 4; ++i) {
      // For (0,0), (4,0), (1,1), (0,4) the z turns are 16, 4, -8, 4 and their sum is 16, so corner
      // 2 is returned and the quad is split from (1,1) to (0,0), inside the outline. Splitting
      // between corners 1 and 3 would put a triangle outside it. A flat or collapsed quad gives no
      // negative product and falls back to 0.
      if (turn[i][0] * normal[0] + turn[i][1] * normal[1] + turn[i][2] * normal[2] < 0.0) return i;
    }
    return 0;
  }

  // Corner numbers given to face() index this mesh's vertices, three doubles each, so they have to
  // come from vertex() of the same builder.
  Mesh& mesh_;
  VertexWelder welder_;
};

// where is the file name, with ":line" added when the caller knows the line.
std::string tooManyTriangles(const std::string& where) {
  return where + ": more than " + std::to_string(MAX_INPUT_TRIANGLES) + " triangles; tolvex takes at most " +
         std::to_string(MAX_INPUT_VERTICES) + " vertices and " + std::to_string(MAX_INPUT_TRIANGLES) +
         " triangles (simplify the mesh first)";
}

// What the library can take: a finite coordinate within the float range.
bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= double(3.4028234663852886e38); }

// The positions of an indexed format, welded in file order, and its faces over them.
class IndexedMesh {
 public:
  // name is kept by reference, so the string must outlive this object.
  IndexedMesh(const std::string& name, Mesh& out) : name_(name), out_(out), builder_(out) {}

  // Called once per file vertex, in file order, even for a repeated position: the place in map_ is
  // the file's own vertex number. If file vertices 0 and 3 coincide, map_[3] equals map_[0], and
  // vertexCount() still counts both.
  void vertex(const double* p) { map_.push_back(builder_.vertex(p[0], p[1], p[2])); }
  size_t vertexCount() const { return map_.size(); }

  // corners index the file's vertices, checked against vertexCount() by the caller.
  bool face(const std::vector<uint32_t>& corners, const std::string& where, std::string& outError) {
    // A member rather than a local, so that its storage is reused from face to face.
    welded_.resize(corners.size());
    for (size_t k = 0; k < corners.size(); ++k) welded_[k] = map_[corners[k]];
    if (!builder_.face(welded_.data(), welded_.size())) {
      outError = tooManyTriangles(where);
      return false;
    }
    return true;
  }

  bool finish(std::string& outError) {
    // To be called last. Faces of one or two corners are accepted but add no indices, so a file
    // made only of those ends here too.
    if (out_.indices.empty()) {
      out_ = Mesh();
      outError = name_ + ": holds no triangle";
      return false;
    }
    return true;
  }

 private:
  const std::string& name_;
  Mesh& out_;
  MeshBuilder builder_;
  std::vector<uint32_t> map_;  // file vertex -> welded vertex
  std::vector<uint32_t> welded_;
};

// ---------------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------------

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Whitespace-separated words over text, counting lines.
class Words {
 public:
  // line is the number of the line begin stands on; a PLY body starts after its header, so it does
  // not count from 1.
  Words(const char* begin, const char* end, uint64_t line) : p_(begin), end_(end), line_(line) {}

  // The next word, or false at the end; crosses line ends.
  bool next(const char*& begin, const char*& end) {
    skip(true);
    if (p_ >= end_) return false;
    begin = p_;
    while (p_ < end_ && !isSpace(*p_) && *p_ != '\n') ++p_;
    end = p_;
    return true;
  }
  // The next word on this line, or false at its end.
  bool onLine(const char*& begin, const char*& end) {
    skip(false);
    // Stops in front of the line end without consuming it, so repeated calls keep returning false
    // until endLine() or next() moves on.
    if (p_ >= end_ || *p_ == '\n') return false;
    // p_ is on a word here, so the skip inside next() finds nothing to cross and the word is from
    // this line.
    return next(begin, end);
  }
  // Moves past the end of this line.
  void endLine() {
    while (p_ < end_ && *p_ != '\n') ++p_;
    // A last line without a line end leaves the count as it is.
    if (p_ < end_) {
      ++p_;
      ++line_;
    }
  }
  bool atEnd() {
    // Also moves to the start of the next word, past blank lines; parseOff relies on this to find
    // the line of the next vertex or face.
    skip(true);
    return p_ >= end_;
  }
  // The line of the last word returned, until endLine() or atEnd() moves on; a message about that
  // word has to be built before then.
  uint64_t line() const { return line_; }
  const char* at() const { return p_; }

 private:
  void skip(bool lines) {
    while (p_ < end_ && (isSpace(*p_) || (lines && *p_ == '\n'))) {
      if (*p_ == '\n') ++line_;
      ++p_;
    }
  }

  // Borrowed pointers: the text must stay in place and unchanged in size while words are read.
  const char* p_;
  const char* end_;
  uint64_t line_;
};

// The whole word must be a number, so "1.5x" fails. Does not depend on the locale. Words such as
// "nan" and "inf" do parse; the callers turn them away with usable().
bool parseReal(const char* begin, const char* end, double& out) {
  // The second test keeps "+-1" malformed, which dropping the plus would turn into -1.
  if (begin < end && *begin == '+' && begin + 1 < end && begin[1] != '-') ++begin;  // from_chars takes no '+'
  const std::from_chars_result r = std::from_chars(begin, end, out, std::chars_format::general);
  if (r.ptr != end) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Too small for a double (a huge one is caught as not usable): a signed zero.
    out = *begin == '-' ? -0.0 : (std::isinf(out) ? out : 0.0);
    return true;
  }
  return r.ec == std::errc();
}

// Succeeds only when the whole word is used up: "3.0", "3x" and a number beyond 64 bits are all
// refused. Negative numbers pass, so callers check the range themselves.
bool parseWhole(const char* begin, const char* end, int64_t& out) {
  if (begin < end && *begin == '+') ++begin;
  const std::from_chars_result r = std::from_chars(begin, end, out);
  return r.ptr == end && r.ec == std::errc() && begin < end;
}

std::string at(const std::string& name, uint64_t line) { return name + ":" + std::to_string(line); }

// ---------------------------------------------------------------------------------
// PLY
// ---------------------------------------------------------------------------------

enum class PlyType { NONE, I8, U8, I16, U16, I32, U32, F32, F64 };

// Each type has two spellings, matched with their case. NONE for any other word, which plyHeader
// reports as an error.
PlyType plyType(const std::string& word) {
  static const std::pair<const char*, PlyType> names[] = {
      {"char", PlyType::I8},    {"int8", PlyType::I8},     {"uchar", PlyType::U8},   {"uint8", PlyType::U8},
      {"short", PlyType::I16},  {"int16", PlyType::I16},   {"ushort", PlyType::U16}, {"uint16", PlyType::U16},
      {"int", PlyType::I32},    {"int32", PlyType::I32},   {"uint", PlyType::U32},   {"uint32", PlyType::U32},
      {"float", PlyType::F32},  {"float32", PlyType::F32}, {"double", PlyType::F64}, {"float64", PlyType::F64}};
  for (const auto& n : names) {
    if (word == n.first) return n.second;
  }
  return PlyType::NONE;
}

// Size of one value in a binary body; text bodies do not use it.
size_t plyBytes(PlyType t) {
  switch (t) {
    case PlyType::I8:
    case PlyType::U8:
      return 1;
    case PlyType::I16:
    case PlyType::U16:
      return 2;
    case PlyType::I32:
    case PlyType::U32:
    case PlyType::F32:
      return 4;
    case PlyType::F64:
      return 8;
    case PlyType::NONE:
      break;
  }
  return 0;
}

// True for NONE as well, so a caller that may hold an unknown type has to test for NONE
// separately, as plyHeader does for a list's count type.
bool isIntegral(PlyType t) { return t != PlyType::F32 && t != PlyType::F64; }

// One value, or one list, of each row of an element. In the body a list is its count, of
// countType, followed by that many items of type.
struct PlyProperty {
  std::string name;
  PlyType type = PlyType::NONE;       // of the value, or of a list's items
  PlyType countType = PlyType::NONE;  // NONE: not a list
};

// The order of the properties is the order of their values in the body, so none may be dropped or
// moved, not even those the mesh has no use for.
struct PlyElement {
  std::string name;
  uint64_t count = 0;
  std::vector<PlyProperty> properties;
};

enum class PlyFormat { ASCII, LITTLE, BIG };

// The values of the body, in order, whatever the format.
class PlyValues {
 public:
  // Two cursors over the same bytes, of which the format decides the one that moves: words_ for
  // text, p_ for binary. name is kept by reference and must outlive this object.
  PlyValues(PlyFormat format, const char* begin, const char* end, uint64_t line, const std::string& name)
      : format_(format), begin_(begin), p_(begin), end_(end), words_(begin, end, line), name_(name) {}

  // One value of type t; false with the message at the end of the data or on a malformed word.
  bool read(PlyType t, double& out, std::string& outError) {
    if (format_ == PlyFormat::ASCII) {
      const char* b;
      const char* e;
      if (!words_.next(b, e)) {
        outError = name_ + ": ends early, in " + what_;
        return false;
      }
      if (isIntegral(t)) {
        int64_t whole = 0;
        if (!parseWhole(b, e, whole)) {
          outError = at(name_, words_.line()) + ": malformed whole number " + quoted(b, e) + " in " + what_;
          return false;
        }
        out = double(whole);
      } else if (!parseReal(b, e, out)) {
        outError = at(name_, words_.line()) + ": malformed number " + quoted(b, e) + " in " + what_;
        return false;
      }
      return true;
    }
    const size_t n = plyBytes(t);
    // Compares what is left with n instead of moving p_ first, so no pointer past the end is ever
    // formed. NONE would ask for 0 bytes, but plyHeader lets no property of that type through.
    if (size_t(end_ - p_) < n) {
      outError = name_ + ": ends early, in " + what_ + " (byte " + std::to_string(p_ - begin_) + " of the data)";
      return false;
    }
    unsigned char b[8];
    // Puts the lowest byte first whatever the file's order. The big-endian 16-bit value 01 02
    // becomes b = {02, 01}, and the loop below makes 0x0102 = 258 of it, independent of the byte
    // order of the machine.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(p_[format_ == PlyFormat::LITTLE ? i : n - 1 - i]);
    p_ += n;
    uint64_t u = 0;
    for (size_t i = n; i-- > 0;) u = (u << 8) | b[i];
    switch (t) {
      // The cast to the exact width gives the sign: the byte FF is -1 as I8 and 255 as U8. A
      // double holds every 32-bit whole number exactly, so vertex indices survive the trip.
      case PlyType::I8: out = double(int8_t(u)); break;
      case PlyType::U8: out = double(uint8_t(u)); break;
      case PlyType::I16: out = double(int16_t(u)); break;
      case PlyType::U16: out = double(uint16_t(u)); break;
      case PlyType::I32: out = double(int32_t(uint32_t(u))); break;
      case PlyType::U32: out = double(uint32_t(u)); break;
      case PlyType::F32: {
        float f;
        const uint32_t bits = uint32_t(u);
        // Copies the bits, as a cast would convert the whole number to a float of that value.
        std::memcpy(&f, &bits, sizeof f);
        out = double(f);
        break;
      }
      case PlyType::F64: std::memcpy(&out, &u, sizeof out); break;
      case PlyType::NONE: return false;
    }
    return true;
  }

  // Where the last value was: a line, or an element in binary data.
  std::string where() const {
    return format_ == PlyFormat::ASCII ? at(name_, words_.line()) : name_ + ": " + what_;
  }
  // Set before the values of each row are read, since the messages of read() and where() name the
  // row by it, as in "vertex 12".
  void about(std::string what) { what_ = std::move(what); }
  bool ascii() const { return format_ == PlyFormat::ASCII; }
  // Text moves words_ and not p_, so there this stays the size of the whole body: still an upper
  // bound on the items a list can have.
  size_t bytesLeft() const { return size_t(end_ - p_); }

 private:
  PlyFormat format_;
  const char* begin_;
  const char* p_;
  const char* end_;
  Words words_;
  const std::string& name_;
  std::string what_;
};

// Reads the header line by line up to end_header. elements receives the elements in file order,
// each with its properties in order, which is all parsePly needs to walk the body; bodyStart and
// bodyLine are set only on success.
bool plyHeader(const char* data, size_t size, const std::string& name, PlyFormat& format,
               std::vector<PlyElement>& elements, size_t& bodyStart, uint64_t& bodyLine, std::string& outError) {
  const char* const end = data + size;
  const char* p = data;
  uint64_t line = 0;
  bool sawFormat = false;
  for (;;) {
    if (p >= end) {
      outError = name + ": the header has no end_header line";
      return false;
    }
    ++line;
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    // The last line may lack a line end; it is still read, and the loop then fails above unless it
    // was end_header.
    if (lineEnd == nullptr) lineEnd = end;
    const std::string text(p, lineEnd);
    p = lineEnd < end ? lineEnd + 1 : end;
    std::vector<std::string> words;
    {
      Words w(text.data(), text.data() + text.size(), line);
      const char* b;
      const char* e;
      while (w.next(b, e)) words.emplace_back(b, e);
    }
    const std::string here = at(name, line);
    // The magic word must stand alone on the first line; blank lines are passed over only from the
    // second line on.
    if (line == 1) {
      if (words.size() != 1 || words[0] != "ply") {
        outError = name + ": not a PLY file (it does not start with 'ply')";
        return false;
      }
      continue;
    }
    if (words.empty() || words[0] == "comment" || words[0] == "obj_info") continue;
    if (words[0] == "end_header") {
      if (!sawFormat) {
        outError = here + ": the header has no format line";
        return false;
      }
      // The byte right after the line end of end_header. A binary body starts exactly there, so no
      // further blanks may be skipped: a byte that looks like a blank can be data.
      bodyStart = size_t(p - data);
      bodyLine = line + 1;
      return true;
    }
    if (words[0] == "format") {
      if (words.size() != 3 || words[2] != "1.0") {
        outError = here + ": the format line should be 'format <ascii|binary_little_endian|binary_big_endian> 1.0'";
        return false;
      }
      if (words[1] == "ascii") {
        format = PlyFormat::ASCII;
      } else if (words[1] == "binary_little_endian") {
        format = PlyFormat::LITTLE;
      } else if (words[1] == "binary_big_endian") {
        format = PlyFormat::BIG;
      } else {
        outError = here + ": unknown format " + quoted(words[1].data(), words[1].data() + words[1].size());
        return false;
      }
      sawFormat = true;
    } else if (words[0] == "element") {
      int64_t count = -1;
      // parseWhole also takes negative numbers, hence the extra test, which makes the conversion
      // to unsigned below valid.
      if (words.size() != 3 || !parseWhole(words[2].data(), words[2].data() + words[2].size(), count) || count < 0) {
        outError = here + ": an element line should be 'element <name> <count>'";
        return false;
      }
      const bool vertex = words[1] == "vertex";
      // Only the two elements that make up the mesh are limited here. Others pass with any count,
      // and their rows still have to be present in the body if they have properties.
      const uint64_t most = vertex ? MAX_INPUT_VERTICES : words[1] == "face" ? MAX_INPUT_TRIANGLES : UINT64_MAX;
      if (uint64_t(count) > most) {
        outError = here + ": announces " + std::to_string(count) + (vertex ? " vertices" : " faces") +
                   "; tolvex takes at most " + std::to_string(most) + " (simplify the mesh first)";
        return false;
      }
      // The name appears in messages: as quoted() shows it, without the quotes.
      const std::string shown = quoted(words[1].data(), words[1].data() + words[1].size());
      elements.push_back({shown.substr(1, shown.size() - 2), uint64_t(count), {}});
    } else if (words[0] == "property") {
      if (elements.empty()) {
        outError = here + ": a property before any element";
        return false;
      }
      PlyProperty property;
      if (words.size() == 5 && words[1] == "list") {
        property.countType = plyType(words[2]);
        property.type = plyType(words[3]);
        property.name = words[4];
        // The count must be of a whole type while the items may be of any known type; parsePly
        // demands whole items only for the vertex indices.
        if (property.countType == PlyType::NONE || !isIntegral(property.countType) ||
            property.type == PlyType::NONE) {
          outError = here + ": a list property should be 'property list <whole type> <type> <name>'";
          return false;
        }
      } else if (words.size() == 3 && words[1] != "list") {
        property.type = plyType(words[1]);
        property.name = words[2];
        if (property.type == PlyType::NONE) {
          outError = here + ": unknown property type " + quoted(words[1].data(), words[1].data() + words[1].size());
          return false;
        }
      } else {
        outError = here + ": a property line should be 'property <type> <name>'";
        return false;
      }
      // A property belongs to the element line most recently seen.
      elements.back().properties.push_back(property);
    } else {
      outError = here + ": unknown header line " + quoted(text.data(), text.data() + std::min<size_t>(text.size(), 40));
      return false;
    }
  }
}

}  // namespace

// Works in three steps: the header gives the layout, the loop over the elements picks the vertex
// and face elements and their properties, and the loop over the body reads each value in file
// order, keeping the picked ones.
bool parsePly(const char* data, size_t size, const std::string& name, Mesh& outMesh, std::string& outError) {
  outMesh = Mesh();
  PlyFormat format = PlyFormat::ASCII;
  std::vector<PlyElement> elements;
  size_t bodyStart = 0;
  uint64_t bodyLine = 0;
  if (!plyHeader(data, size, name, format, elements, bodyStart, bodyLine, outError)) return false;

  // These point into elements, which must not grow or be reordered from here on. If a name occurs
  // twice the first element is taken, and the rows of the later one are read and dropped.
  const PlyElement* vertexElement = nullptr;
  const PlyElement* faceElement = nullptr;
  int xyz[3] = {-1, -1, -1};
  int indexList = -1;
  for (const PlyElement& e : elements) {
    if (e.name == "vertex" && vertexElement == nullptr) {
      vertexElement = &e;
      for (size_t k = 0; k < e.properties.size(); ++k) {
        for (int a = 0; a < 3; ++a) {
          // char('x' + a) names the axes "x", "y" and "z" in turn. A list of that name does not
          // count as a coordinate.
          if (e.properties[k].name == std::string(1, char('x' + a)) && e.properties[k].countType == PlyType::NONE) {
            xyz[a] = int(k);
          }
        }
      }
      if (xyz[0] < 0 || xyz[1] < 0 || xyz[2] < 0) {
        outError = name + ": the vertex element lacks an x, y or z property";
        return false;
      }
    } else if (e.name == "face" && faceElement == nullptr) {
      faceElement = &e;
      for (size_t k = 0; k < e.properties.size(); ++k) {
        const PlyProperty& p = e.properties[k];
        if (p.countType != PlyType::NONE && (p.name == "vertex_indices" || p.name == "vertex_index")) {
          indexList = int(k);
        }
      }
      // The first test guards the second, which would otherwise index with -1. Whole items are
      // required because they are used as vertex numbers.
      if (indexList < 0 || !isIntegral(e.properties[size_t(indexList)].type)) {
        outError = name + ": the face element has no list of whole vertex_indices";
        return false;
      }
    }
  }
  if (vertexElement == nullptr || faceElement == nullptr) {
    outError = name + ": holds no triangle (it has no " + std::string(vertexElement ? "face" : "vertex") + " element)";
    return false;
  }

  try {
    PlyValues values(format, data + bodyStart, data + size, bodyLine, name);
    IndexedMesh mesh(name, outMesh);
    std::vector<std::vector<uint32_t>> pendingFaces;  // faces before the vertices: kept until they come
    bool verticesRead = false;
    std::vector<uint32_t> corners;
    for (const PlyElement& e : elements) {
      // Compared by address and not by name, so a second element called "vertex" or "face" is not
      // mistaken for the chosen one.
      const bool isVertex = &e == vertexElement;
      const bool isFace = &e == faceElement;
      // An element of no properties takes no bytes: there is nothing to read, however
      // many it announces.
      if (e.properties.empty()) continue;
      // The chosen vertex and face elements always have properties, as checked above, so the skip
      // before this loop never passes over them.
      for (uint64_t i = 0; i < e.count; ++i) {
        values.about(e.name + " " + std::to_string(i));
        double position[3] = {0.0, 0.0, 0.0};
        corners.clear();
        for (size_t k = 0; k < e.properties.size(); ++k) {
          const PlyProperty& p = e.properties[k];
          double value = 0.0;
          if (p.countType == PlyType::NONE) {
            // Read even when the mesh has no use for it, since that is what moves on to the next
            // value; a skipped colour would shift everything after it.
            if (!values.read(p.type, value, outError)) return false;
            for (int a = 0; a < 3; ++a) {
              if (isVertex && int(k) == xyz[a]) {
                if (!usable(value)) {
                  outError = values.where() + ": a coordinate is not finite or beyond the float range";
                  return false;
                }
                position[a] = value;
              }
            }
            continue;
          }
          if (!values.read(p.countType, value, outError)) return false;
          // Possible for a signed count type, and in text for any whole type.
          if (value < 0.0) {
            outError = values.where() + ": a list of " + std::to_string(int64_t(value)) + " items";
            return false;
          }
          const uint64_t items = uint64_t(value);
          // Every item takes a byte, or a digit and a blank: a count the data cannot
          // hold is a lie, not a reason to allocate.
          if (items > values.bytesLeft()) {
            outError = values.where() + ": a list of " + std::to_string(items) + " items, more than the file holds";
            return false;
          }
          const bool indices = isFace && int(k) == indexList;
          if (indices && items == 0) {
            outError = values.where() + ": a face with 0 corners; cannot read this file";
            return false;
          }
          for (uint64_t j = 0; j < items; ++j) {
            if (!values.read(p.type, value, outError)) return false;
            // Items of other lists are read only to get past them.
            if (!indices) continue;
            // Once the vertices are in, their real number; before that, the number the header
            // announces. The two agree, because a body with fewer vertices fails while they are
            // read.
            const uint64_t available = verticesRead ? mesh.vertexCount() : vertexElement->count;
            if (value < 0.0 || value >= double(available)) {
              outError = values.where() + ": vertex index " + std::to_string(int64_t(value)) +
                         " out of range (the file has " + std::to_string(available) + " vertices)";
              return false;
            }
            corners.push_back(uint32_t(value));
          }
        }
        if (isVertex) mesh.vertex(position);
        if (isFace) {
          if (verticesRead) {
            if (!mesh.face(corners, values.where(), outError)) return false;
          } else {
            // A copy, since corners is cleared for the next row. The indices cannot be translated
            // to welded ones until the positions are known.
            pendingFaces.push_back(corners);
          }
        }
      }
      if (isVertex) {
        verticesRead = true;
        for (const std::vector<uint32_t>& face : pendingFaces) {
          // The line or row of these faces is long past, so a message names the file alone.
          if (!mesh.face(face, name, outError)) return false;
        }
        pendingFaces.clear();
      }
    }
    return mesh.finish(outError);
  } catch (const std::bad_alloc&) {
    outMesh = Mesh();
    outError = name + ": out of memory";
    return false;
  }
}

// ---------------------------------------------------------------------------------
// OFF
// ---------------------------------------------------------------------------------

bool parseOff(const char* data, size_t size, const std::string& name, Mesh& outMesh, std::string& outError) {
  outMesh = Mesh();
  // Comments run from '#' to the line end; the file is read line by line, as OFF
  // writers lay it out: the extra fields of a line (normals, colours, texture
  // coordinates, a face's colour) follow the ones read and are passed over.
  std::string text(data, size);
  // Blanks replace the comment byte for byte and the line end stays, so line numbers in messages
  // still match the file.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#') {
      while (i < text.size() && text[i] != '\n') text[i++] = ' ';
    }
  }
  // Words points into text, which therefore has to stay unchanged from here on.
  Words words(text.data(), text.data() + text.size(), 1);
  const char* b;
  const char* e;
  // Always false, so that a check can fail in one statement. It names the line words stands on, so
  // it must be called before moving on.
  auto failAt = [&](const std::string& what) {
    outMesh = Mesh();
    outError = at(name, words.line()) + ": " + what;
    return false;
  };
  if (!words.next(b, e)) return failAt("empty: not an OFF file");
  const std::string keyword(b, e);
  // [ST][C][N][4][n]OFF
  size_t k = 0;
  // k only moves past letters that matched, so it never exceeds the length of the keyword and
  // compare() stays in range. "COFF" leaves k at 1 and "4nOFF" at 2, with both flags set; the rest
  // must then be exactly "OFF".
  if (keyword.compare(k, 2, "ST") == 0) k += 2;
  if (keyword.compare(k, 1, "C") == 0) k += 1;
  if (keyword.compare(k, 1, "N") == 0) k += 1;
  bool homogeneous = false;
  if (keyword.compare(k, 1, "4") == 0) homogeneous = true, k += 1;
  bool dimensioned = false;
  if (keyword.compare(k, 1, "n") == 0) dimensioned = true, k += 1;
  if (keyword.compare(k, std::string::npos, "OFF") != 0) {
    return failAt("not an OFF file (it starts with " + quoted(b, e) + ", not OFF or one of its variants)");
  }
  int64_t counts[3] = {0, 0, 0};
  auto whole = [&](int64_t& out, const char* what) {
    if (!words.next(b, e)) return failAt(std::string("ends before ") + what);
    // The word may follow the keyword, where the first number is expected; without this test it
    // would be reported as a malformed count.
    if (std::string(b, e) == "BINARY") return failAt("binary OFF is not supported; write it as text");
    if (!parseWhole(b, e, out) || out < 0) return failAt(std::string("malformed ") + what + " " + quoted(b, e));
    return true;
  };
  int dimension = 3;
  if (dimensioned) {
    int64_t d = 0;
    if (!whole(d, "dimension")) return false;
    if (d != 3) return failAt("a dimension of " + std::to_string(d) + "; tolvex reads 3-dimensional meshes");
  }
  // Numbers per vertex, the weight included. It comes after the "n" check, which fixes the
  // dimension itself at 3.
  if (homogeneous) dimension = 4;
  // Read across line ends, so the counts may share the keyword's line or stand on lines of their
  // own.
  if (!whole(counts[0], "vertex count") || !whole(counts[1], "face count")) return false;
  // The edge count is optional in practice; when it is there it is on the same line.
  if (words.onLine(b, e) && !parseWhole(b, e, counts[2])) return failAt("malformed edge count " + quoted(b, e));
  words.endLine();
  if (counts[0] > int64_t(MAX_INPUT_VERTICES)) {
    return failAt("announces " + std::to_string(counts[0]) + " vertices; tolvex takes at most " +
                  std::to_string(MAX_INPUT_VERTICES) + " (simplify the mesh first)");
  }
  if (counts[1] > int64_t(MAX_INPUT_TRIANGLES)) {
    return failAt("announces " + std::to_string(counts[1]) + " faces; tolvex takes at most " +
                  std::to_string(MAX_INPUT_TRIANGLES) + " (simplify the mesh first)");
  }
  try {
    IndexedMesh mesh(name, outMesh);
    for (int64_t v = 0; v < counts[0]; ++v) {
      if (words.atEnd()) {
        return failAt("ends after " + std::to_string(v) + " of the " + std::to_string(counts[0]) + " vertices");
      }
      // The fourth number is the weight and is read only when homogeneous is set.
      double p[4] = {0.0, 0.0, 0.0, 1.0};
      for (int a = 0; a < dimension; ++a) {
        if (!words.onLine(b, e)) return failAt("a vertex needs " + std::to_string(dimension) + " coordinates");
        if (!parseReal(b, e, p[a])) return failAt("malformed number " + quoted(b, e));
      }
      if (homogeneous) {
        // The weight is divided out before the range check, so the result is what must be usable:
        // 2 4 6 with weight 2 gives 1 2 3.
        if (!(p[3] != 0.0)) return failAt("a homogeneous coordinate of 0");
        for (int a = 0; a < 3; ++a) p[a] /= p[3];
      }
      for (int a = 0; a < 3; ++a) {
        if (!usable(p[a])) return failAt("a coordinate is not finite or beyond the float range");
      }
      mesh.vertex(p);
      // Drops whatever follows the coordinates. Without it, a normal or a colour would be read as
      // the next vertex.
      words.endLine();
    }
    std::vector<uint32_t> corners;
    for (int64_t f = 0; f < counts[1]; ++f) {
      if (words.atEnd()) {
        return failAt("ends after " + std::to_string(f) + " of the " + std::to_string(counts[1]) + " faces");
      }
      int64_t n = 0;
      // The result needs no check: atEnd() returned false and left the position on a word, so b
      // and e are set.
      words.onLine(b, e);
      if (!parseWhole(b, e, n) || n < 0) return failAt("malformed corner count " + quoted(b, e));
      if (n == 0) return failAt("a face with 0 corners; cannot read this file");
      // Each corner takes at least one byte of text, so a larger count cannot be honest and is
      // turned away before its corners are read.
      if (uint64_t(n) > size) return failAt("a face of " + std::to_string(n) + " corners, more than the file holds");
      corners.clear();
      for (int64_t c = 0; c < n; ++c) {
        int64_t index = 0;
        if (!words.onLine(b, e)) {
          return failAt("a face of " + std::to_string(n) + " corners lists only " + std::to_string(c));
        }
        if (!parseWhole(b, e, index)) return failAt("malformed vertex index " + quoted(b, e));
        // Checked against the announced count, all of which have been read by now; IndexedMesh
        // does not check again.
        if (index < 0 || index >= counts[0]) {
          return failAt("vertex index " + std::to_string(index) + " out of range (the file has " +
                        std::to_string(counts[0]) + " vertices)");
        }
        corners.push_back(uint32_t(index));
      }
      if (!mesh.face(corners, at(name, words.line()), outError)) return false;
      words.endLine();
    }
    return mesh.finish(outError);
  } catch (const std::bad_alloc&) {
    outMesh = Mesh();
    outError = name + ": out of memory";
    return false;
  }
}

// ---------------------------------------------------------------------------------
// STL
// ---------------------------------------------------------------------------------

namespace {

// Four bytes, lowest first, on a machine of any byte order: 01 02 00 00 gives 0x0201 = 513. The
// caller makes sure that four bytes are there.
uint32_t u32le(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Ignores the case of the text; word itself must be in lower case. The lengths must match, so
// "solids" is not "solid".
bool sameWord(const char* b, const char* e, const char* word) {
  const size_t n = std::strlen(word);
  if (size_t(e - b) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(b[i])) != word[i]) return false;
  }
  return true;
}

// Does no bounds checks of its own: parseStl has already made sure that the size is exactly 84
// bytes plus 50 for each announced triangle.
bool parseBinaryStl(const char* data, const std::string& name, Mesh& outMesh, std::string& outError) {
  const uint64_t count = u32le(data + 80);
  if (count > MAX_INPUT_TRIANGLES) {
    outError = name + ": its header announces " + std::to_string(count) + " triangles; tolvex takes at most " +
               std::to_string(MAX_INPUT_TRIANGLES) + " (simplify the mesh first)";
    return false;
  }
  MeshBuilder builder(outMesh);
  for (uint64_t t = 0; t < count; ++t) {
    // A record is 50 bytes, its corners starting at byte 12, with 12 bytes each and 4 per
    // coordinate. Coordinate 2 of corner 1 in triangle 2 is at 84 + 100 + 12 + 12 + 8 = 216. The
    // first 12 bytes and the last 2 of a record are not read.
    const char* record = data + 84 + 50 * t;
    uint32_t corners[3];
    for (int c = 0; c < 3; ++c) {
      double p[3];
      for (int a = 0; a < 3; ++a) {
        const uint32_t bits = u32le(record + 12 + 12 * c + 4 * a);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // Enough on its own here: a finite float is within the float range by nature, so usable()
        // would add nothing.
        if (!std::isfinite(f)) {
          outMesh = Mesh();
          outError = name + ": triangle " + std::to_string(t) + ": a coordinate is not finite";
          return false;
        }
        p[a] = double(f);
      }
      corners[c] = builder.vertex(p[0], p[1], p[2]);
    }
    // The result can be ignored: each record adds one triangle, and their number was checked
    // against the limit above.
    builder.face(corners, 3);
  }
  if (outMesh.indices.empty()) {
    outError = name + ": holds no triangle";
    return false;
  }
  return true;
}

// A small state machine: the three flags tell which blocks are open, and each keyword is accepted
// only in its place. Facets of several solids in one file all go into the same mesh.
bool parseAsciiStl(const char* data, size_t size, const std::string& name, Mesh& outMesh, std::string& outError) {
  Words words(data, data + size, 1);
  const char* b;
  const char* e;
  auto failAt = [&](const std::string& what) {
    outMesh = Mesh();
    outError = at(name, words.line()) + ": " + what;
    return false;
  };
  MeshBuilder builder(outMesh);
  std::vector<uint32_t> corners;
  bool inSolid = false;
  bool inFacet = false;
  bool inLoop = false;
  while (words.next(b, e)) {
    if (sameWord(b, e, "solid")) {
      if (inSolid) return failAt("'solid' inside a solid");
      inSolid = true;
      // The name can be any text, even a keyword such as "facet", so it must not reach the keyword
      // tests.
      words.endLine();  // the name
    } else if (!inSolid) {
      return failAt("expected 'solid', found " + quoted(b, e));
    } else if (sameWord(b, e, "endsolid")) {
      if (inFacet) return failAt("'endsolid' inside a facet");
      inSolid = false;
      words.endLine();
    } else if (sameWord(b, e, "facet")) {
      if (inFacet) return failAt("'facet' inside a facet");
      inFacet = true;
      corners.clear();
      words.endLine();  // the normal, which the corners decide
    } else if (sameWord(b, e, "outer")) {
      // The order of the tests matters: onLine() consumes the word after "outer", which sameWord()
      // then compares with "loop".
      if (!inFacet || inLoop || !words.onLine(b, e) || !sameWord(b, e, "loop")) return failAt("misplaced 'outer loop'");
      inLoop = true;
    } else if (sameWord(b, e, "vertex")) {
      if (!inLoop) return failAt("'vertex' outside an outer loop");
      double p[3];
      for (double& x : p) {
        if (!words.onLine(b, e)) return failAt("a vertex needs three coordinates");
        if (!parseReal(b, e, x)) return failAt("malformed number " + quoted(b, e));
        if (!usable(x)) return failAt("a coordinate is not finite or beyond the float range");
      }
      // So the line has to end after the third coordinate, and "endloop" has to stand on a later
      // one.
      if (words.onLine(b, e)) return failAt("a vertex has more than three coordinates");
      corners.push_back(builder.vertex(p[0], p[1], p[2]));
    } else if (sameWord(b, e, "endloop")) {
      if (!inLoop) return failAt("'endloop' outside a loop");
      inLoop = false;
    } else if (sameWord(b, e, "endfacet")) {
      if (!inFacet || inLoop) return failAt("misplaced 'endfacet'");
      // Nothing is split into a fan here: a facet that does not have exactly three vertices is an
      // error.
      if (corners.size() != 3) return failAt("a facet of " + std::to_string(corners.size()) + " vertices, not 3");
      inFacet = false;
      if (!builder.face(corners.data(), 3)) {
        outMesh = Mesh();
        outError = tooManyTriangles(at(name, words.line()));
        return false;
      }
    } else {
      return failAt("unexpected " + quoted(b, e));
    }
  }
  // A file that stops after a complete facet is accepted even without its endsolid.
  if (inSolid && (inFacet || inLoop)) return failAt("ends inside a facet");
  if (outMesh.indices.empty()) {
    outMesh = Mesh();
    outError = name + ": holds no triangle";
    return false;
  }
  return true;
}

}  // namespace

bool parseStl(const char* data, size_t size, const std::string& name, Mesh& outMesh, std::string& outError) {
  outMesh = Mesh();
  try {
    // Binary when the triangle count fits the size exactly, as readers decide: a binary
    // header may begin with "solid" too.
    if (size >= 84 && 84 + 50 * uint64_t(u32le(data + 80)) == size) {
      return parseBinaryStl(data, name, outMesh, outError);
    }
    // Text may start with blank lines or spaces. Only the test uses p; the text parser starts
    // again from data, so that its line numbers count from the top of the file.
    const char* p = data;
    while (p < data + size && (isSpace(*p) || *p == '\n')) ++p;
    if (size_t(data + size - p) >= 5 && sameWord(p, p + 5, "solid")) {
      return parseAsciiStl(data, size, name, outMesh, outError);
    }
    if (size < 84) {
      // Kept apart from the other message because a file this short has no complete count at byte
      // 80 to quote.
      outError = name + ": not an STL file (too short for a binary one, and not text starting with 'solid')";
    } else {
      outError = name + ": not an STL file: its size (" + std::to_string(size) + " bytes) does not match the " +
                 std::to_string(u32le(data + 80)) + " triangles its binary header announces, and it is not text " +
                 "starting with 'solid'";
    }
    return false;
  } catch (const std::bad_alloc&) {
    outMesh = Mesh();
    outError = name + ": out of memory";
    return false;
  }
}

// ---------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------

bool hasNativeReader(const std::string& extension) {
  // Expects the extension in lower case and without its dot.
  return extension == "ply" || extension == "off" || extension == "stl";
}

// Expects a path whose extension hasNativeReader accepts. The parsers get the path as the name to
// put in their messages.
bool readNative(const std::string& path, Mesh& outMesh, std::string& outError) {
  outMesh = Mesh();
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // Binary mode, so that no platform translates line ends and shifts the bytes of a binary body.
  // The pointer closes the file on each return.
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    outError = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::error_code ec;
  // On some systems a directory opens like a file and fails only when read, so it is caught here
  // with a clear message. If the question itself fails, the answer is false and the read below
  // decides.
  if (std::filesystem::is_directory(path, ec)) {
    outError = path + ": cannot read: " + std::strerror(EISDIR);
    return false;
  }
  // Read in pieces up to the size no input within the limits reaches, so that an
  // endless stream is never held whole.
  std::string bytes;
  std::vector<char> piece(size_t(1) << 20);
  for (;;) {
    const size_t got = std::fread(piece.data(), 1, piece.size(), file.get());
    // Tested before the piece is appended, so bytes never grows past the limit.
    if (bytes.size() + got > MAX_OBJ_BYTES) {
      outError = path + ": larger than " + std::to_string(MAX_OBJ_BYTES >> 20) +
                 " MB, more than any mesh within the input limits needs";
      return false;
    }
    bytes.append(piece.data(), got);
    // A short piece means the end or an error; ferror() below tells which.
    if (got < piece.size()) break;
  }
  if (std::ferror(file.get())) {
    outError = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  // All bytes are in memory, so the file need not stay open while they are parsed.
  file.reset();
  // Unlike the argument of hasNativeReader, this keeps its dot: "part.PLY" gives ".PLY", then
  // ".ply".
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".ply") return parsePly(bytes.data(), bytes.size(), path, outMesh, outError);
  if (extension == ".off") return parseOff(bytes.data(), bytes.size(), path, outMesh, outError);
  // Whatever is neither .ply nor .off is read as STL, so a format added to hasNativeReader needs
  // its own line above this one.
  return parseStl(bytes.data(), bytes.size(), path, outMesh, outError);
}

}  // namespace tolvex
