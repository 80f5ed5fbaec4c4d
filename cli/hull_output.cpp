/*
 * Turns a list of hulls into the complete contents of an output file, held in one string.
 * encodeHulls picks the encoder, and the encoders build their text or bytes with the small append
 * helpers, which write numbers in a fixed byte order or in a form that reads back exactly. Each
 * hull's indices start at 0, so the formats that share one vertex list add a running base as they
 * go from hull to hull. GLB first decides through glbPlacements which floats to store and how a
 * node places them. The table FORMATS ties formats to extensions in both directions.
 */
#include "hull_output.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mesh_input.h"
#include "precision.h"

namespace tolvex {
namespace {

// The attribute lets the compiler check the arguments against the format string, which is the
// second parameter.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats into a stack buffer first and uses the string itself only for longer results, so a text
// of 256 characters or more, for example one with a long name, is not cut. When vsnprintf reports
// an error, nothing is appended.
void appendf(std::string& out, const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up args, so a second pass needs its own copy, taken before that call.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0 && size_t(n) < sizeof buffer) {
    out.append(buffer, size_t(n));
  } else if (n > 0) {
    const size_t at = out.size();
    // vsnprintf also writes a closing NUL, so the string grows by one byte more than the text and
    // is then cut back.
    out.resize(at + size_t(n) + 1);
    std::vsnprintf(&out[at], size_t(n) + 1, format, again);
    out.resize(at + size_t(n));
  }
  va_end(again);
}

// Writes the lowest byte first by shifting, so the result is little-endian on any host, as binary
// PLY and GLB need here.
void appendU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void appendF32(std::string& out, float f) {
  uint32_t bits;
  // memcpy takes the bit pattern without breaking the aliasing rules, as a pointer cast would.
  std::memcpy(&bits, &f, sizeof bits);
  appendU32(out, bits);
}

void appendF64(std::string& out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// "x y z" of a corner, each in its shortest exact form.
void appendPoint(std::string& out, const double* p) {
  appendShortest(out, p[0]);
  out += ' ';
  appendShortest(out, p[1]);
  out += ' ';
  appendShortest(out, p[2]);
  out += '\n';
}

// PLY and OFF state their totals before the first vertex, so the hulls are counted ahead of the
// encoding.
size_t totalVertices(const std::vector<const Hull*>& hulls) {
  size_t n = 0;
  for (const Hull* h : hulls) n += h->mesh.vertexCount();
  return n;
}

size_t totalTriangles(const std::vector<const Hull*>& hulls) {
  size_t n = 0;
  for (const Hull* h : hulls) n += h->mesh.triangleCount();
  return n;
}

// Writes the hulls one after another, each with its vertices before its faces. After a first hull
// of 8 corners base is 9, so index 0 of the second hull is written as 9.
std::string encodeObj(const std::vector<const Hull*>& hulls) {
  std::string out;
  appendf(out, "# tolvex: %zu convex hull%s\n", hulls.size(), hulls.size() == 1 ? "" : "s");
  size_t base = 1;  // OBJ counts vertices from 1 across the whole file
  for (const Hull* h : hulls) {
    appendf(out, "o %s\n", h->name.c_str());
    const std::vector<double>& v = h->mesh.vertices;
    for (size_t i = 0; i < v.size(); i += 3) {
      out += "v ";
      appendPoint(out, &v[i]);
    }
    const std::vector<uint32_t>& t = h->mesh.indices;
    for (size_t i = 0; i < t.size(); i += 3) {
      appendf(out, "f %zu %zu %zu\n", base + t[i], base + t[i + 1], base + t[i + 2]);
    }
    // Moved on only after the faces are written, since they refer to this hull's own vertices.
    base += h->mesh.vertexCount();
  }
  return out;
}

// Nine significant digits are enough for a float to read back as the same value, so the text loses
// nothing beyond the rounding to float.
std::string encodeStl(const std::vector<const Hull*>& hulls) {
  std::string out;
  for (const Hull* h : hulls) {
    appendf(out, "solid %s\n", h->name.c_str());
    // STL holds floats: the corners are rounded here, and the normals follow them.
    const std::vector<float> rounded(h->mesh.vertices.begin(), h->mesh.vertices.end());
    const float* v = rounded.data();
    const std::vector<uint32_t>& t = h->mesh.indices;
    for (size_t i = 0; i < t.size(); i += 3) {
      const float* a = v + 3 * size_t(t[i]);
      const float* b = v + 3 * size_t(t[i + 1]);
      const float* c = v + 3 * size_t(t[i + 2]);
      const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const float w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      // The cross product of two edges from corner a, so the normal follows the order of the
      // corners: counter-clockwise seen from outside points outwards.
      float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // A triangle whose corners coincide or lie on a line after rounding has length 0; it gets a
      // zero normal instead of a division by zero.
      for (float& x : n) x = len > 0.0f ? x / len : 0.0f;
      appendf(out, "  facet normal %.9g %.9g %.9g\n    outer loop\n", n[0], n[1], n[2]);
      for (const float* p : {a, b, c}) appendf(out, "      vertex %.9g %.9g %.9g\n", p[0], p[1], p[2]);
      out += "    endloop\n  endfacet\n";
    }
    appendf(out, "endsolid %s\n", h->name.c_str());
  }
  return out;
}

// After the text header come all vertices, 24 bytes each, then all faces, 13 bytes each: a count
// byte of 3 and three 32-bit indices. The order of the two loops must match the order of the
// elements in the header.
std::string encodePly(const std::vector<const Hull*>& hulls) {
  std::string out;
  appendf(out,
          "ply\nformat binary_little_endian 1.0\ncomment tolvex: %zu convex hull%s\n"
          "element vertex %zu\nproperty double x\nproperty double y\nproperty double z\n"
          "element face %zu\nproperty list uchar uint vertex_indices\nend_header\n",
          hulls.size(), hulls.size() == 1 ? "" : "s", totalVertices(hulls), totalTriangles(hulls));
  for (const Hull* h : hulls) {
    for (double x : h->mesh.vertices) appendF64(out, x);
  }
  // Vertices are numbered from 0 across all hulls. With a first hull of 8 corners, index 2 of the
  // second hull becomes 10.
  uint32_t base = 0;
  for (const Hull* h : hulls) {
    const std::vector<uint32_t>& t = h->mesh.indices;
    for (size_t i = 0; i < t.size(); i += 3) {
      out.push_back(3);
      for (int k = 0; k < 3; ++k) appendU32(out, base + t[i + k]);
    }
    base += h->mesh.vertexCount();
  }
  return out;
}

// The third count is the number of edges, written as 0. As in encodePly, all vertices come before
// the first face, so the hulls are passed over twice with the same order and base.
std::string encodeOff(const std::vector<const Hull*>& hulls) {
  std::string out;
  appendf(out, "OFF\n# tolvex: %zu convex hull%s\n%zu %zu 0\n", hulls.size(), hulls.size() == 1 ? "" : "s",
          totalVertices(hulls), totalTriangles(hulls));
  for (const Hull* h : hulls) {
    const std::vector<double>& v = h->mesh.vertices;
    for (size_t i = 0; i < v.size(); i += 3) appendPoint(out, &v[i]);
  }
  size_t base = 0;
  for (const Hull* h : hulls) {
    const std::vector<uint32_t>& t = h->mesh.indices;
    for (size_t i = 0; i < t.size(); i += 3) {
      appendf(out, "3 %zu %zu %zu\n", base + t[i], base + t[i + 1], base + t[i + 2]);
    }
    base += h->mesh.vertexCount();
  }
  return out;
}

// How one hull's corners are stored in a GLB: floats, placed by the node's transform.
struct GlbPlacement {
  // Three floats per corner in the order of the mesh's vertices, so that the mesh's indices stay
  // valid for them.
  std::vector<float> positions;
  // A corner is scale * position + translation; with the defaults the positions are the corners
  // themselves.
  double translation[3] = {0.0, 0.0, 0.0};
  double scale = 1.0;
  // False leaves translation and scale out of the node altogether.
  bool transformed = false;
};

// Plain floats while they hold the corners to a millionth of the diagonal, as near the
// origin. Farther out the node carries the offset in double (glTF's node transforms
// are JSON numbers): the library's own floats with its placement where the hull has
// them, else the corners relative to the centre of their box.
std::vector<GlbPlacement> glbPlacements(const std::vector<const Hull*>& hulls) {
  // Decided once for all hulls, so one file does not mix plain and placed nodes.
  const bool plain = floatRoundingShift(hulls) <= FLOAT_SHIFT_LIMIT;
  std::vector<GlbPlacement> placements(hulls.size());
  for (size_t k = 0; k < hulls.size(); ++k) {
    const Hull& h = *hulls[k];
    const std::vector<double>& v = h.mesh.vertices;
    GlbPlacement& g = placements[k];
    if (plain) {
      g.positions.assign(v.begin(), v.end());
    } else if (h.frame.corners.size() == v.size()) {
      // The sizes match, so the frame has a float for every coordinate. Its own centre and unit go
      // into the node, and the corners are not rounded a second time.
      g.positions = h.frame.corners;
      for (int a = 0; a < 3; ++a) g.translation[a] = h.frame.centre[a];
      g.scale = h.frame.unit;
      g.transformed = true;
    } else {
      // The first three coordinates seed the box, one per axis, so the zeros here never widen it.
      // Corners with x from 1000000 to 1000002 get the translation 1000001 and are stored as -1 to
      // 1.
      double lo[3] = {0.0, 0.0, 0.0};
      double hi[3] = {0.0, 0.0, 0.0};
      for (size_t i = 0; i < v.size(); ++i) {
        const size_t a = i % 3;
        if (i < 3 || v[i] < lo[a]) lo[a] = v[i];
        if (i < 3 || v[i] > hi[a]) hi[a] = v[i];
      }
      for (int a = 0; a < 3; ++a) g.translation[a] = 0.5 * (lo[a] + hi[a]);
      g.positions.resize(v.size());
      // The subtraction is done in double and only the small difference is rounded to float;
      // rounding first would lose the digits that the translation is meant to save.
      for (size_t i = 0; i < v.size(); ++i) g.positions[i] = static_cast<float>(v[i] - g.translation[i % 3]);
      g.transformed = true;
    }
  }
  return placements;
}

// Hull names are ours (hull_<k>), so they need no JSON escaping.
std::string encodeGlb(const std::vector<const Hull*>& hulls) {
  // Numbering ties the parts together: node k shows mesh k, whose positions are accessor and
  // buffer view 2k and whose indices are 2k + 1. Hull 3 thus uses 6 and 7. The loops below must
  // keep this order, since the JSON refers to entries by position alone.
  const std::vector<GlbPlacement> placements = glbPlacements(hulls);
  std::string bin;
  std::string json =
      "{\"asset\":{\"version\":\"2.0\",\"generator\":\"tolvex\"},\"scene\":0,\"scenes\":[{\"nodes\":[";
  for (size_t k = 0; k < hulls.size(); ++k) appendf(json, "%s%zu", k ? "," : "", k);
  json += "]}],\"nodes\":[";
  for (size_t k = 0; k < hulls.size(); ++k) {
    appendf(json, "%s{\"name\":\"%s\",\"mesh\":%zu", k ? "," : "", hulls[k]->name.c_str(), k);
    const GlbPlacement& g = placements[k];
    if (g.transformed) {
      json += ",\"translation\":[";
      for (int a = 0; a < 3; ++a) {
        if (a) json += ',';
        // The offset is printed as a double that reads back exactly, which is what keeps the
        // precision far from the origin.
        appendShortest(json, g.translation[a]);
      }
      json += ']';
      // A scale of 1 changes nothing and is left out.
      if (g.scale != 1.0) {
        json += ",\"scale\":[";
        for (int a = 0; a < 3; ++a) {
          if (a) json += ',';
          appendShortest(json, g.scale);
        }
        json += ']';
      }
    }
    json += '}';
  }
  json += "],\"meshes\":[";
  for (size_t k = 0; k < hulls.size(); ++k) {
    appendf(
        json,
        "%s{\"name\":\"%s\",\"primitives\":[{\"attributes\":{\"POSITION\":%zu},\"indices\":%zu,\"mode\":4}]}",
        k ? "," : "", hulls[k]->name.c_str(), 2 * k, 2 * k + 1);
  }
  json += "],\"accessors\":[";
  for (size_t k = 0; k < hulls.size(); ++k) {
    const Mesh& m = hulls[k]->mesh;
    const std::vector<float>& positions = placements[k].positions;
    // The bounds are taken from the stored floats, not from the doubles of the mesh, so they agree
    // with the data that a reader finds in the buffer. Nine digits keep them exact.
    float lo[3] = {0.0f, 0.0f, 0.0f};
    float hi[3] = {0.0f, 0.0f, 0.0f};
    for (size_t i = 0; i < positions.size(); ++i) {
      const int axis = int(i % 3);
      if (i < 3 || positions[i] < lo[axis]) lo[axis] = positions[i];
      if (i < 3 || positions[i] > hi[axis]) hi[axis] = positions[i];
    }
    appendf(json,
            "%s{\"bufferView\":%zu,\"componentType\":5126,\"count\":%u,\"type\":\"VEC3\","
            "\"min\":[%.9g,%.9g,%.9g],\"max\":[%.9g,%.9g,%.9g]}",
            k ? "," : "", 2 * k, m.vertexCount(), lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    appendf(json, ",{\"bufferView\":%zu,\"componentType\":5125,\"count\":%zu,\"type\":\"SCALAR\"}", 2 * k + 1,
            m.indices.size());
  }
  json += "],\"bufferViews\":[";
  for (size_t k = 0; k < hulls.size(); ++k) {
    const Mesh& m = hulls[k]->mesh;
    // The offsets are read from the growing buffer, so the bytes must be appended before the
    // entries that describe them. Floats and indices both take four bytes, so every offset is a
    // multiple of four. For a hull of 8 corners and 12 triangles the first view has 96 bytes and
    // the second 144.
    const size_t vertexOffset = bin.size();
    for (float x : placements[k].positions) appendF32(bin, x);
    const size_t indexOffset = bin.size();
    for (uint32_t i : m.indices) appendU32(bin, i);
    appendf(json, "%s{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu,\"target\":34962}", k ? "," : "",
            vertexOffset, indexOffset - vertexOffset);
    appendf(json, ",{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu,\"target\":34963}", indexOffset,
            bin.size() - indexOffset);
  }
  // Written last, when the binary part has its full length.
  appendf(json, "],\"buffers\":[{\"byteLength\":%zu}]}", bin.size());

  // Chunks are padded to four bytes: the JSON with spaces, the binary with zeros.
  while (json.size() % 4) json.push_back(' ');
  while (bin.size() % 4) bin.push_back('\0');
  std::string out;
  appendU32(out, 0x46546C67u);  // "glTF"
  appendU32(out, 2);
  // The total counts the 12-byte file header, the two 8-byte chunk headers and both padded chunks,
  // so the padding has to be done before this line.
  appendU32(out, uint32_t(12 + 8 + json.size() + 8 + bin.size()));
  appendU32(out, uint32_t(json.size()));
  appendU32(out, 0x4E4F534Au);  // "JSON"
  out += json;
  appendU32(out, uint32_t(bin.size()));
  appendU32(out, 0x004E4942u);  // "BIN\0"
  out += bin;
  return out;
}

}  // namespace

namespace {

// One row per format; the extension is lower case and has no dot.
struct FormatExtension {
  OutputFormat format;
  const char* extension;
};

// Searched by extension in outputFormatFor and by format in formatName. A new format needs a row
// here as well as a case in encodeHulls.
const FormatExtension FORMATS[] = {
    {OutputFormat::OBJ, "obj"}, {OutputFormat::STL, "stl"}, {OutputFormat::PLY, "ply"},
    {OutputFormat::OFF, "off"}, {OutputFormat::GLB, "glb"},
};

}  // namespace

// On false outFormat is left as it was, so callers must test the result before they use it.
bool outputFormatFor(const std::string& path, OutputFormat& outFormat) {
  const std::string ext = lowerExtension(path);
  for (const FormatExtension& f : FORMATS) {
    if (ext == f.extension) {
      outFormat = f.format;
      return true;
    }
  }
  return false;
}

// Typed by hand, so it must be kept in step with FORMATS.
const char* outputExtensions() { return ".obj, .stl, .ply, .off or .glb"; }

const char* formatName(OutputFormat format) {
  for (const FormatExtension& f : FORMATS) {
    if (f.format == format) return f.extension;
  }
  return "";
}

// The hulls are borrowed for the call only. A list of one hull gives a file for that hull alone,
// with its vertices numbered from the start.
std::string encodeHulls(OutputFormat format, const std::vector<const Hull*>& hulls) {
  switch (format) {
    case OutputFormat::OBJ:
      return encodeObj(hulls);
    case OutputFormat::STL:
      return encodeStl(hulls);
    case OutputFormat::PLY:
      return encodePly(hulls);
    case OutputFormat::OFF:
      return encodeOff(hulls);
    case OutputFormat::GLB:
      return encodeGlb(hulls);
  }
  // Reached only with a value outside the enumeration. The switch has no default, so that
  // compilers can warn about a format without a case.
  return std::string();
}

}  // namespace tolvex
