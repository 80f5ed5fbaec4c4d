/*
 * Builds HTML text from meshes, hulls and JSON run summaries: a viewer page for one mesh, or a
 * table that links several pages. For one page, runPreviewPage gathers pointers to the geometry,
 * addSummaryFigures spreads the summary into labelled JSON values, and previewPage checks the
 * meshes, shifts them to a shared origin, packs them as base64 and puts the data into the
 * template. The hulls must be in the content before the summary is read, because their figures are
 * matched by position. The index takes its figures from the same summary code, so labels agree
 * between both kinds of page. Failures return false with a line in outError, and no state is kept
 * between calls.
 */
#include "preview_page.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "preview_template.h"

namespace tolvex {
namespace {

using Json = nlohmann::ordered_json;

// previewPage cuts the template at the first occurrence and puts the data block in its place; the
// marker itself does not reach the page.
constexpr std::string_view DATA_MARKER = "<!--TOLVEX_DATA-->";

// A JSON string; every '<' becomes \u003c so that no "</script" or "<!--" can end or
// upset the data block the text is inlined into.
std::string scriptSafeJson(const Json& value) {
  // The dump is one line with non-ASCII text left as UTF-8. The replace handler matters for names
  // that are not valid UTF-8: the default handler would throw, this one writes a replacement
  // character.
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

// Both kinds of quotes are escaped too, so the result fits in an attribute value such as href as
// well as in element text.
std::string htmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A relative path as a URL path: every byte but the unreserved ones and '/' escaped.
std::string urlPath(const std::string& path) {
  static const char* const HEX = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const unsigned char u = static_cast<unsigned char>(c);
    // isalnum takes the unsigned value because a negative char would be outside the range it is
    // defined for.
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      // High four bits first: a space (0x20) becomes %20, and a UTF-8 letter of two bytes, C3 A9,
      // becomes %C3%A9.
      out += HEX[u >> 4];
      out += HEX[u & 15];
    }
  }
  return out;
}

bool isScalar(const Json& value) {
  return value.is_number() || value.is_string() || value.is_boolean() || value.is_null();
}

// The value is kept as JSON text, so a string keeps its quotes and figuresJson can later tell the
// text "5" from the number 5.
void addFigure(PreviewFigures& figures, const std::string& key, const Json& value) {
  figures.push_back({key, value.dump(-1, ' ', false, Json::error_handler_t::replace)});
}

// The figures of a summary: hulls, time and the quality block first, then the other
// fields in the summary's order.
PreviewFigures summaryFigures(const Json& summary) {
  PreviewFigures figures;
  // The contains test must come first: operator[] on a const JSON object requires that the key
  // exists.
  const Json* totals = summary.contains("totals") && summary["totals"].is_object() ? &summary["totals"] : nullptr;
  if (totals && totals->contains("hulls")) {
    addFigure(figures, "hulls", (*totals)["hulls"]);
  } else if (summary.contains("hulls") && isScalar(summary["hulls"])) {
    addFigure(figures, "hulls", summary["hulls"]);  // a count, as in a batch run's record of a mesh
  }
  if (summary.contains("seconds") && summary["seconds"].is_number()) {
    char text[32];
    // Stored as a string with its unit, so 1.234 seconds shows as "1.23 s" and is not formatted
    // again as a number.
    std::snprintf(text, sizeof text, "%.2f s", summary["seconds"].get<double>());
    addFigure(figures, "time", text);
  }
  // The measures of the result (error, coverage, volume ratio) next, by their own names.
  const bool quality = summary.contains("quality") && summary["quality"].is_object();
  // Remembered for the second pass below: a quality object is done here, while a plain quality
  // value still has to be added there.
  if (quality) {
    for (const auto& [key, value] : summary["quality"].items()) {
      // The solid's volume and diagonal are what the figures are taken against, not
      // figures of the result.
      if (key == "solidVolume" || key == "diagonal") continue;
      if (isScalar(value)) addFigure(figures, key, value);
    }
  }
  // Picks up what the blocks above did not place. Arrays match neither branch and are left out,
  // and objects are opened one level deep only.
  for (const auto& [key, value] : summary.items()) {
    if (key == "output" || key == "parameters" || key == "hulls" || key == "seconds") continue;
    if (key == "quality" && quality) continue;
    if (isScalar(value)) {
      addFigure(figures, key, value);
    } else if (value.is_object()) {
      for (const auto& [inner, member] : value.items()) {
        if (!isScalar(member)) continue;
        if (key == "input") {
          if (inner == "vertices" || inner == "triangles") addFigure(figures, "input " + inner, member);
        } else if (key == "totals") {
          if (inner == "hulls") continue;
          // Prefixes keep equal member names apart: input.vertices becomes "input vertices" and
          // totals.vertices "hull vertices". Without them the index page, which matches columns by
          // label, would mix the two counts.
          const bool counts = inner == "vertices" || inner == "triangles";
          addFigure(figures, counts ? "hull " + inner : inner, member);
        } else {
          addFigure(figures, key + " " + inner, member);
        }
      }
    }
  }
  return figures;
}

// Checks what the page's script would otherwise trip over.
bool checkMesh(const Mesh& mesh, const std::string& what, std::string& outError) {
  // Comes first because the later steps walk both arrays in threes.
  if (mesh.vertices.size() % 3 != 0 || mesh.indices.size() % 3 != 0) {
    outError = what + ": the arrays are not made of triplets";
    return false;
  }
  for (const double v : mesh.vertices) {
    if (!std::isfinite(v)) {
      outError = what + ": a coordinate is not finite";
      return false;
    }
  }
  const uint32_t count = mesh.vertexCount();
  for (const uint32_t i : mesh.indices) {
    // With 8 vertices the last valid index is 7, so an index equal to the count is refused too.
    // cluster and the page look up vertices by these numbers without another check.
    if (i >= count) {
      outError = what + ": index " + std::to_string(i) + " is out of range (" + std::to_string(count) + " vertices)";
      return false;
    }
  }
  return true;
}

// Little-endian bytes whatever the machine's order.
template <typename T>
std::string littleEndianBase64(const std::vector<T>& values) {
  static_assert(sizeof(T) == 4, "32-bit elements");
  std::string bytes(values.size() * 4, '\0');
  for (size_t i = 0; i < values.size(); ++i) {
    // Copying the bits lets one loop serve floats and integers without reading a float through an
    // integer pointer.
    uint32_t bits;
    std::memcpy(&bits, &values[i], 4);
    // Lowest byte first: the float 1.0 has the bits 0x3F800000 and is written as 00 00 80 3F.
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
  }
  return base64(bytes.data(), bytes.size());
}

// The centre of the bounding box of every mesh given: the page draws positions
// relative to it, so that floats keep the detail of a model far from its origin.
void boundsCentre(const std::vector<const Mesh*>& meshes, double outCentre[3]) {
  // The box starts inside out, so the first coordinate on an axis sets both ends.
  double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const Mesh* m : meshes) {
    for (size_t i = 0; i < m->vertices.size(); ++i) {
      low[i % 3] = std::min(low[i % 3], m->vertices[i]);
      high[i % 3] = std::max(high[i % 3], m->vertices[i]);
    }
  }
  // The ends stay inside out only when no mesh had a coordinate, and the centre is then 0.
  // Otherwise an axis from 581000 to 581010 gives 581005.
  for (int a = 0; a < 3; ++a) outCentre[a] = low[a] <= high[a] ? low[a] + (high[a] - low[a]) / 2 : 0.0;
}

// A mesh for the page, its positions as floats relative to origin.
bool part(const Mesh& mesh, const double origin[3], const std::string& what, Json& out, std::string& outError) {
  std::vector<float> positions(mesh.vertices.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    // The subtraction must happen in double, before the narrowing. Near 581000 floats are 0.0625
    // apart, so rounding first would lose detail that the small difference can still hold.
    positions[i] = static_cast<float>(mesh.vertices[i] - origin[i % 3]);
    // checkMesh only shows that the doubles are finite; a difference beyond about 3.4e38 still
    // does not fit a float.
    if (!std::isfinite(positions[i])) {
      outError = what + ": a coordinate is beyond the float range of the display";
      return false;
    }
  }
  out = Json::object();
  out["vertices"] = mesh.vertexCount();
  out["triangles"] = mesh.triangleCount();
  out["positions"] = littleEndianBase64(positions);
  out["indices"] = littleEndianBase64(mesh.indices);
  return true;
}

// Turns the stored texts back into typed values. Parsing is asked not to throw, so bad text
// arrives as a discarded value and becomes an error that names the figure.
bool figuresJson(const PreviewFigures& figures, Json& out, std::string& outError) {
  out = Json::array();
  for (const PreviewFigure& f : figures) {
    Json value = Json::parse(f.value, nullptr, false);
    if (value.is_discarded() || !isScalar(value)) {
      outError = "the figure '" + f.key + "' is not a JSON number, string, flag or null: " + f.value;
      return false;
    }
    // Pairs in an array rather than members of an object, so that the order holds and a repeated
    // label is not lost.
    out.push_back(Json::array({f.key, value}));
  }
  return true;
}

// Clusters mesh's vertices on a grid of cells per axis; the triangles that survive.
Mesh cluster(const Mesh& mesh, uint32_t cells, const double low[3], double cellSize) {
  // Collects the corners that fall into one grid cell; sum divided by count is the vertex that
  // stands for all of them.
  struct Cell {
    uint32_t index;
    double sum[3];
    uint32_t count;
  };
  std::unordered_map<uint64_t, uint32_t> cellOf;
  std::vector<Cell> found;
  std::vector<uint32_t> vertexCell(mesh.vertexCount());
  for (uint32_t v = 0; v < mesh.vertexCount(); ++v) {
    uint64_t key = 0;
    for (int a = 0; a < 3; ++a) {
      const double t = (mesh.vertices[3 * v + a] - low[a]) / cellSize;
      // A corner on the upper face gives t equal to cells and is pulled back into the last cell:
      // with 4 cells of 2.5 from 0, a coordinate of 10 gives 4 and becomes 3. The clamp runs
      // before the cast because a negative value cannot go to an unsigned type.
      const uint64_t c = uint64_t(std::min<double>(std::max(t, 0.0), cells - 1));
      // The cell numbers of the three axes become digits in base cells + 1, so different cells get
      // different keys. With 4 cells, (1, 2, 3) gives 1*25 + 2*5 + 3 = 38.
      key = key * (uint64_t(cells) + 1) + c;
    }
    // A new key gets the next position in found, and an old key keeps its own. Numbers thus follow
    // the order of the vertices, not of the hash table, which keeps the result repeatable.
    const auto [it, added] = cellOf.emplace(key, uint32_t(found.size()));
    if (added) found.push_back({uint32_t(found.size()), {0, 0, 0}, 0});
    Cell& cell = found[it->second];
    for (int a = 0; a < 3; ++a) cell.sum[a] += mesh.vertices[3 * v + a];
    cell.count += 1;
    vertexCell[v] = it->second;
  }
  Mesh out;
  // UINT32_MAX marks a cell not yet written out. Vertices are made on first use, so cells without
  // a surviving triangle leave none behind.
  std::vector<uint32_t> newIndex(found.size(), UINT32_MAX);
  std::unordered_set<uint64_t> seen;
  const uint64_t n = found.size();
  // The key stays below n cubed, at most 2^63 here. For larger n repeats are kept, since keys that
  // overflow could coincide and drop a triangle that is needed.
  const bool dedupe = n <= (uint64_t(1) << 21);  // three cell numbers fit in one key
  for (uint32_t t = 0; t < mesh.triangleCount(); ++t) {
    uint32_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = vertexCell[mesh.indices[3 * t + k]];
    // Two corners in the same cell have merged into one point, so the triangle has no area left.
    if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
    // Two triangles over the same three cells draw the same thing.
    uint64_t sorted[3] = {c[0], c[1], c[2]};
    // Only the copy is sorted, so the triangle that is kept retains its winding. Cells (5, 2, 9)
    // and (9, 5, 2) both sort to 2, 5, 9, which with n = 10 gives the key 259.
    std::sort(sorted, sorted + 3);
    if (dedupe && !seen.insert((sorted[0] * n + sorted[1]) * n + sorted[2]).second) continue;
    for (int k = 0; k < 3; ++k) {
      if (newIndex[c[k]] == UINT32_MAX) {
        newIndex[c[k]] = out.vertexCount();
        const Cell& cell = found[c[k]];
        for (int a = 0; a < 3; ++a) out.vertices.push_back(cell.sum[a] / cell.count);
      }
      out.indices.push_back(newIndex[c[k]]);
    }
  }
  return out;
}

// Failure is a null value, which cannot be mistaken for a result because a success is an object;
// callers test is_null.
Json parsedSummary(const std::string& text, std::string& outError) {
  Json summary = Json::parse(text, nullptr, false);
  if (summary.is_discarded() || !summary.is_object()) {
    outError = "the run summary is not a JSON object";
    return Json();
  }
  return summary;
}

}  // namespace

bool previewAvailable() { return !previewTemplate().empty(); }

const char* previewUnavailableMessage() {
  return "--preview is unavailable: this tolvex was built without its page, which node and npm bundle "
         "at build time (install them and rebuild)";
}

// The build is checked before the name, so without a page bundle that is the reason given whatever
// the path. Case does not matter: page.HTML passes.
std::string previewPathError(const std::string& path) {
  if (!previewAvailable()) return previewUnavailableMessage();
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".html" && extension != ".htm") return "--preview writes an .html file, not " + path;
  return "";
}

std::string base64(const void* data, size_t bytes) {
  static const char* const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const unsigned char* in = static_cast<const unsigned char*>(data);
  std::string out;
  // Four characters for each group of three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes; i += 3) {
    // Three bytes form 24 bits, read as four groups of six. Bytes 1, 2, 3 give 0x010203, the
    // groups 0, 16, 8, 3 and the text "AQID".
    const uint32_t n = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    out += ALPHABET[n >> 18];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += ALPHABET[n & 63];
  }
  // One or two bytes are left, filled up with zero bits: the byte 1 alone gives "AQ==", the bytes
  // 1 and 2 give "AQI=".
  if (i < bytes) {
    const bool two = i + 1 < bytes;
    const uint32_t n = uint32_t(in[i]) << 16 | (two ? uint32_t(in[i + 1]) << 8 : 0);
    out += ALPHABET[n >> 18];
    out += ALPHABET[(n >> 12) & 63];
    out += two ? ALPHABET[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Mesh displayMesh(const Mesh& mesh, uint32_t triangleBudget) {
  if (mesh.triangleCount() <= triangleBudget || mesh.vertexCount() == 0) return mesh;
  double low[3] = {mesh.vertices[0], mesh.vertices[1], mesh.vertices[2]};
  double high[3] = {low[0], low[1], low[2]};
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    low[i % 3] = std::min(low[i % 3], mesh.vertices[i]);
    high[i % 3] = std::max(high[i % 3], mesh.vertices[i]);
  }
  double extent = 0.0;
  // One cell size from the longest side keeps the cells cubic: a box of 10 by 5 by 1 is cut into
  // about 1024 by 512 by 102 cells in the first round.
  for (int a = 0; a < 3; ++a) extent = std::max(extent, high[a] - low[a]);
  // All corners lie on one point, so no cell size can be derived and there is nothing to draw.
  if (!(extent > 0.0)) return Mesh();
  // A surface's triangle count after clustering falls with the square of the cell
  // count, so each step aims there and a margin keeps the steps few.
  uint32_t cells = 1024;
  for (;;) {
    // Each round clusters the full mesh again, so errors of a finer round do not add up.
    Mesh out = cluster(mesh, cells, low, extent / cells);
    if (out.triangleCount() <= triangleBudget || cells == 1) return out;
    // With a budget of 200000 and 800000 triangles at 1024 cells, the root is 0.5 and the aim
    // 486.4, so the next round uses 486 cells.
    const double aim = cells * std::sqrt(double(triangleBudget) / out.triangleCount()) * 0.95;
    // At least one cell fewer each round, so the loop ends. A single cell merges all corners and
    // leaves no triangles, which fits even a budget of 0.
    cells = std::max<uint32_t>(1, std::min<uint32_t>(cells - 1, uint32_t(aim)));
  }
}

// Adds to the lists already in ioContent rather than replacing them. A hull count that does not
// match is found after options and figures were added, so on failure the content may be partly
// filled.
bool addSummaryFigures(const std::string& summaryJson, PreviewContent& ioContent, std::string& outError) {
  const Json summary = parsedSummary(summaryJson, outError);
  if (summary.is_null()) return false;
  if (summary.contains("parameters") && summary["parameters"].is_object()) {
    for (const auto& [key, value] : summary["parameters"].items()) {
      if (isScalar(value)) addFigure(ioContent.options, key, value);
    }
  }
  PreviewFigures figures = summaryFigures(summary);
  ioContent.figures.insert(ioContent.figures.end(), figures.begin(), figures.end());
  // Where "hulls" is a plain count there are no entries for single hulls, and summaryFigures has
  // used the count already.
  if (summary.contains("hulls") && summary["hulls"].is_array()) {
    const Json& hulls = summary["hulls"];
    if (hulls.size() != ioContent.hulls.size()) {
      outError = "the run summary lists " + std::to_string(hulls.size()) + " hulls, not " +
                 std::to_string(ioContent.hulls.size());
      return false;
    }
    for (size_t k = 0; k < hulls.size(); ++k) {
      if (!hulls[k].is_object()) continue;
      for (const auto& [key, value] : hulls[k].items()) {
        if (key == "name" || !isScalar(value)) continue;
        addFigure(ioContent.hulls[k].figures, key == "vertices" ? "corners" : key, value);
      }
    }
  }
  return true;
}

bool previewPage(const PreviewContent& content, std::string& outHtml, std::string& outError) {
  const std::string_view page = previewTemplate();
  const size_t marker = page.find(DATA_MARKER);
  // A template without the marker has no place for the data and is reported like an absent one.
  if (page.empty() || marker == std::string_view::npos) {
    outError = previewUnavailableMessage();
    return false;
  }
  Json data = Json::object();
  data["format"] = 1;
  data["title"] = content.title;
  data["up"] = content.upAxis == 'y' ? "y" : "z";
  Json options;
  Json figures;
  if (!figuresJson(content.options, options, outError) || !figuresJson(content.figures, figures, outError)) {
    return false;
  }
  data["options"] = options;
  data["figures"] = figures;
  // One list for input and hulls, because they must share one origin to stay in place relative to
  // each other.
  std::vector<const Mesh*> meshes;
  if (content.mesh) meshes.push_back(content.mesh);
  for (size_t k = 0; k < content.hulls.size(); ++k) {
    const PreviewHull& h = content.hulls[k];
    const std::string what = h.name.empty() ? "hull " + std::to_string(k) : h.name;
    if (!h.mesh) {
      outError = what + " has no mesh";
      return false;
    }
    if (!checkMesh(*h.mesh, what, outError)) return false;
    meshes.push_back(h.mesh);
  }
  if (content.mesh && !checkMesh(*content.mesh, "mesh", outError)) return false;
  // Needs the checks above: it assumes finite coordinates in triplets.
  double origin[3];
  boundsCentre(meshes, origin);
  data["origin"] = Json::array({origin[0], origin[1], origin[2]});

  Json notes = Json::array();
  if (content.mesh) {
    // A budget of 10 is raised to 100, the smallest that is accepted here.
    const uint32_t budget = std::max(content.triangleBudget, MIN_PREVIEW_TRIANGLES);
    const bool decimated = content.mesh->triangleCount() > budget;
    Json mesh;
    // The origin comes from the full mesh, not the reduced one, so decimation does not shift the
    // surface against the hulls.
    if (!part(decimated ? displayMesh(*content.mesh, budget) : *content.mesh, origin, "mesh", mesh, outError)) {
      return false;
    }
    mesh["sourceTriangles"] = content.mesh->triangleCount();
    mesh["decimated"] = decimated;
    if (decimated) {
      notes.push_back("The mesh is shown decimated for display: " + mesh["triangles"].dump() + " of its " +
                      std::to_string(content.mesh->triangleCount()) +
                      " triangles. The hulls are shown whole, and the decomposition used the full mesh.");
    }
    data["mesh"] = mesh;
  } else {
    data["mesh"] = nullptr;
  }
  data["notes"] = notes;
  Json hulls = Json::array();
  for (size_t k = 0; k < content.hulls.size(); ++k) {
    const PreviewHull& h = content.hulls[k];
    const std::string what = h.name.empty() ? "hull " + std::to_string(k) : h.name;
    Json hull;
    // The pointer was tested for null in the first loop over the hulls.
    if (!part(*h.mesh, origin, what, hull, outError)) return false;
    hull["name"] = what;
    Json hullFigures;
    if (!figuresJson(h.figures, hullFigures, outError)) return false;
    hull["figures"] = hullFigures;
    hulls.push_back(std::move(hull));
  }
  data["hulls"] = std::move(hulls);

  // Escaping the finished block once covers title, names, figures and notes alike.
  const std::string block = scriptSafeJson(data);
  // The caller's text is replaced only from here on, so a failure above leaves it as it was.
  outHtml.clear();
  outHtml.reserve(page.size() + block.size());
  outHtml.append(page.substr(0, marker));
  outHtml.append(block);
  outHtml.append(page.substr(marker + DATA_MARKER.size()));
  return true;
}

bool runPreviewPage(const std::string& title, const Mesh& mesh, const std::vector<Hull>& hulls,
                    const std::string& summaryJson, uint32_t triangleBudget, std::string& outHtml,
                    std::string& outError) {
  PreviewContent content;
  content.title = title;
  content.mesh = &mesh;
  content.triangleBudget = triangleBudget;
  const std::string extension = std::filesystem::path(title).extension().string();
  if (extension == ".gltf" || extension == ".glb" || extension == ".GLTF" || extension == ".GLB") content.upAxis = 'y';
  // Must come before addSummaryFigures, which compares its hull count with this list. Only
  // pointers are stored, and the meshes outlive content.
  for (const Hull& h : hulls) content.hulls.push_back({h.name, &h.mesh, {}});
  return addSummaryFigures(summaryJson, content, outError) && previewPage(content, outHtml, outError);
}

bool previewIndexPage(const std::string& indexPath, const std::vector<PreviewIndexEntry>& entries,
                      std::string& outHtml, std::string& outError) {
  namespace fs = std::filesystem;
  std::vector<PreviewFigures> rows;
  std::vector<std::string> columns;
  for (const PreviewIndexEntry& entry : entries) {
    PreviewFigures figures;
    if (!entry.summaryJson.empty()) {
      const Json summary = parsedSummary(entry.summaryJson, outError);
      if (summary.is_null()) {
        outError = entry.name + ": " + outError;
        return false;
      }
      figures = summaryFigures(summary);
    }
    for (const PreviewFigure& f : figures) {
      // Columns keep the order in which labels first appear: rows with a, b and then b, c give a,
      // b, c. The header needs them all, so this pass runs before any HTML is written.
      if (std::find(columns.begin(), columns.end(), f.key) == columns.end()) columns.push_back(f.key);
    }
    rows.push_back(std::move(figures));
  }

  std::error_code ec;
  fs::path folder = fs::path(indexPath).parent_path();
  // A bare file name such as index.html has no parent path, which stands for the current folder.
  if (folder.empty()) folder = ".";
  const fs::path base = fs::weakly_canonical(folder, ec);
  std::string& out = outHtml;
  out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"generator\" content=\"tolvex\">\n<title>tolvex previews</title>\n<style>\n"
        "body { margin: 20px; background: #1d2127; color: #e4e7ec; font: 14px/1.4 system-ui, sans-serif; }\n"
        "a { color: #6cb4ff; } table { border-collapse: collapse; }\n"
        "th, td { padding: 4px 12px; border-bottom: 1px solid #3a414c; text-align: right; }\n"
        "th:first-child, td:first-child { text-align: left; } th { color: #9aa3af; font-weight: 600; }\n"
        "</style>\n</head>\n<body>\n<h1>tolvex previews</h1>\n<p>" +
        std::to_string(entries.size()) + (entries.size() == 1 ? " mesh" : " meshes") +
        "; each linked name opens its page.</p>\n<table>\n<thead><tr><th>mesh</th>";
  for (const std::string& c : columns) out += "<th>" + htmlEscaped(c) + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (size_t k = 0; k < entries.size(); ++k) {
    const PreviewIndexEntry& entry = entries[k];
    if (entry.pagePath.empty()) {
      out += "<tr><td>" + htmlEscaped(entry.name) + "</td>";
    } else {
      fs::path page = fs::weakly_canonical(entry.pagePath, ec);
      // Both paths are made canonical so that they can be compared by name: from /out,
      // /out/pages/a.html becomes pages/a.html. An empty result means there is no relative path,
      // and the path as given is used.
      fs::path link = ec ? fs::path(entry.pagePath) : page.lexically_relative(base);
      if (link.empty()) link = entry.pagePath;
      // generic_string gives forward slashes on Windows too, which urlPath leaves alone.
      out += "<tr><td><a href=\"" + htmlEscaped(urlPath(link.generic_string())) + "\">" + htmlEscaped(entry.name) +
             "</a></td>";
    }
    for (const std::string& c : columns) {
      // Stays empty when this entry lacks the figure, so the cells remain under their headings. If
      // a label repeats within a row, the last value is shown.
      std::string cell;
      for (const PreviewFigure& f : rows[k]) {
        if (f.key != c) continue;
        const Json value = Json::parse(f.value, nullptr, false);
        if (value.is_string()) {
          cell = value.get<std::string>();
        } else if (value.is_number_float()) {
          char text[32];
          // Shortened for the table: 0.123456789 shows as 0.123457. Whole numbers take the branch
          // below and keep their digits.
          std::snprintf(text, sizeof text, "%.6g", value.get<double>());
          cell = text;
        } else {
          cell = f.value;
        }
      }
      out += "<td>" + htmlEscaped(cell) + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n</body>\n</html>\n";
  return true;
}

}  // namespace tolvex
