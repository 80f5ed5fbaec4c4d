/*
 * Compares what a mesh file's header announces with the size that stat reports, without reading
 * the geometry. headerError picks the check by extension. The PLY, OFF and STL checks get the
 * element counts, refuse those above the input limits, then refuse a file smaller than the fewest
 * bytes the counts could take; the GLB check compares the announced file and chunk lengths. An
 * empty string means no objection. A header that cannot be parsed also gives one, so that the
 * reader can report it in its own words.
 */
#include "header_checks.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decompose.h"
#include "mesh_input.h"

namespace tolvex {
namespace {

// Wraps to_string for the messages, where every count is first widened to unsigned long long.
std::string number(unsigned long long n) { return std::to_string(n); }

std::string tooMany(const std::string& path, const char* what, unsigned long long count, unsigned long long most) {
  return path + ": its header announces " + number(count) + " " + what + "; tolvex takes at most " + number(most) +
         " (simplify the mesh first)";
}

std::string lies(const std::string& path, const char* what, unsigned long long count, unsigned long long bytes) {
  return path + ": its header announces " + number(count) + " " + what + ", more than its " + number(bytes) +
         " bytes can hold";
}

// The first bytes of the file, at most limit.
std::string head(const std::string& path, size_t limit) {
  // A file that cannot be opened or is shorter than limit is no error here: gcount says how many
  // bytes arrived, 0 at worst, and the string is cut to them. Callers must therefore check the
  // length before they index.
  std::ifstream in(path, std::ios::binary);
  std::string bytes(limit, '\0');
  in.read(&bytes[0], std::streamsize(limit));
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

// Little-endian, whatever the host's byte order: the loop starts at the highest byte, so 0C 00 00
// 00 gives 12. The cast to unsigned char stops bytes from 0x80 up from being sign-extended. The
// caller must make sure that at + 4 bytes exist.
uint32_t u32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + size_t(i)]);
  return v;
}

// An unknown type name gives 0, so it adds nothing to the least size of its element and can only
// make the check more lenient.
int plyTypeBytes(const std::string& type) {
  if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
  if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
  if (type == "int" || type == "uint" || type == "float" || type == "int32" || type == "uint32" ||
      type == "float32") {
    return 4;
  }
  if (type == "double" || type == "float64") return 8;
  return 0;
}

// Adds up the least bytes of each declared element and compares the sum with what follows the
// header. In a binary file three float properties make 12 bytes a vertex, so 1000 vertices need a
// body of 12000 bytes.
std::string plyError(const std::string& path, unsigned long long size) {
  const std::string text = head(path, 64 << 10);
  const size_t end = text.find("end_header");
  if (text.compare(0, 3, "ply") != 0 || end == std::string::npos) return "";  // the reader says what is wrong
  const size_t bodyStart = text.find('\n', end);
  // The body starts after the line that holds end_header; the header's own bytes must not count as
  // room for elements.
  const unsigned long long body = bodyStart == std::string::npos ? 0 : size - (bodyStart + 1);
  std::istringstream lines(text.substr(0, end));
  bool binary = false;
  struct Element {
    std::string name;
    unsigned long long count = 0;
    unsigned long long least = 0;  // bytes each takes at the least
  };
  std::vector<Element> elements;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "format") {
      std::string form;
      words >> form;
      // Both binary byte orders take the same number of bytes, so only ascii needs telling apart.
      binary = form != "ascii";
    } else if (word == "element") {
      Element e;
      words >> e.name >> e.count;
      if (words.fail()) return "";
      elements.push_back(e);
    } else if (word == "property" && !elements.empty()) {
      std::string type;
      words >> type;
      if (type == "list") {
        std::string countType;
        words >> countType;
        type = countType;  // an empty list is its count alone
      }
      elements.back().least += binary ? unsigned(plyTypeBytes(type)) : 2;  // a digit and a blank
    }
  }
  unsigned long long least = 0;
  for (const Element& e : elements) {
    // The input limits come before the size test, so a huge count is refused even when the file is
    // large enough to hold it.
    if (e.name == "vertex" && e.count > MAX_INPUT_VERTICES) return tooMany(path, "vertices", e.count, MAX_INPUT_VERTICES);
    if (e.name == "face" && e.count > MAX_INPUT_TRIANGLES) return tooMany(path, "faces", e.count, MAX_INPUT_TRIANGLES);
    const unsigned long long need = e.least > 0 ? e.count * e.least : 0;
    least += need;
    // The sum runs over the elements so far, so the message names the first element that no longer
    // fits.
    if (least > body) return lies(path, (e.name + " elements").c_str(), e.count, size);
  }
  return "";
}

// The counts may stand on the keyword line itself or on the first later line that is neither blank
// nor a comment; both are tried in that order.
std::string offError(const std::string& path, unsigned long long size) {
  const std::string text = head(path, 64 << 10);
  std::istringstream in(text);
  std::string line;
  // The keyword line, then the counts, after any comments.
  if (!std::getline(in, line) || line.find("OFF") == std::string::npos || line.find("BINARY") != std::string::npos) {
    return "";
  }
  // Skips past the keyword wherever it stands in the line, so prefixed forms such as COFF are
  // taken as well.
  std::istringstream first(line.substr(line.find("OFF") + 3));
  unsigned long long vertices = 0, faces = 0;
  if (!(first >> vertices >> faces)) {
    for (;;) {
      if (!std::getline(in, line)) return "";
      const size_t at = line.find_first_not_of(" \t\r");
      if (at == std::string::npos || line[at] == '#') continue;
      std::istringstream counts(line);
      if (!(counts >> vertices >> faces)) return "";
      break;
    }
  }
  // Both counts are capped before the multiplication below, so it cannot wrap. A cube of 8
  // vertices and 6 faces needs at least 6 * 8 + 2 * 6 = 60 bytes.
  if (vertices > MAX_INPUT_VERTICES) return tooMany(path, "vertices", vertices, MAX_INPUT_VERTICES);
  if (faces > MAX_INPUT_TRIANGLES) return tooMany(path, "faces", faces, MAX_INPUT_TRIANGLES);
  // "0 0 0\n" for a vertex, "0\n" for a face at the least.
  if (6 * vertices + 2 * faces > size) return lies(path, "vertices and faces", vertices + faces, size);
  return "";
}

// A binary STL has 80 free bytes, the count in the next 4, then 50 bytes a triangle: 12 triangles
// make 84 + 600 = 684 bytes. The count is widened to 64 bits first, so the product cannot wrap.
std::string stlError(const std::string& path, unsigned long long size) {
  if (size < 84) return "";
  const std::string bytes = head(path, 84);
  if (bytes.size() < 84) return "";
  const unsigned long long count = u32At(bytes, 80);
  // A text STL starts with "solid"; a binary one may too, so it is binary when the
  // count fits the size exactly, as readers decide.
  const bool text = bytes.compare(0, 5, "solid") == 0 && 84 + 50 * count != size;
  if (text) return "";
  if (count > MAX_INPUT_TRIANGLES) return tooMany(path, "triangles", count, MAX_INPUT_TRIANGLES);
  if (84 + 50 * count > size) return lies(path, "triangles", count, size);
  return "";
}

std::string glbError(const std::string& path, unsigned long long size) {
  const std::string bytes = head(path, 12 + 8);
  if (bytes.size() < 12 || u32At(bytes, 0) != 0x46546C67u) return "";
  const unsigned long long total = u32At(bytes, 8);
  // Only a length beyond the file's end is refused; extra bytes after the announced end pass.
  if (total > size) return path + ": its header announces " + number(total) + " bytes, but the file has " + number(size);
  unsigned long long at = 12;
  std::ifstream in(path, std::ios::binary);
  // Walks from chunk header to chunk header by seeking, without reading the contents. It stops
  // when no 8-byte header fits before the announced end, and after 1024 chunks, so that a file of
  // empty chunks cannot keep it busy.
  for (int chunk = 0; at + 8 <= total && chunk < 1024; ++chunk) {
    char header[8];
    in.seekg(std::streamoff(at));
    if (!in.read(header, 8)) break;
    const unsigned long long length = u32At(std::string(header, 8), 0);
    if (at + 8 + length > total) {
      return path + ": chunk " + number(chunk) + " announces " + number(length) + " bytes, more than the file's " +
             number(size) + " bytes can hold";
    }
    at += 8 + length;
  }
  return "";
}

}  // namespace

std::string headerError(const std::string& path) {
  struct stat st;
  // A path that is missing or is no regular file, such as a folder or a pipe, has no size to
  // compare with, so it passes here.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  const unsigned long long size = static_cast<unsigned long long>(st.st_size);
  const std::string ext = lowerExtension(path);
  if (ext == "ply") return plyError(path, size);
  if (ext == "off") return offError(path, size);
  if (ext == "stl") return stlError(path, size);
  if (ext == "glb") return glbError(path, size);
  return "";
}

}  // namespace tolvex
