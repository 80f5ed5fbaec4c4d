// Far from the origin the command keeps the input's precision: a torus placed at survey
// coordinates and at 1e7 is decomposed, and every output format is read back in double
// and held against the library's own hulls at its working scale.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cd_wavefront.h"
#include "cli_support.h"
#include "convexdecomposition.h"
#include "hull_checks.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using clitest::readFile;
using clitest::writeFile;
using Point = std::array<double, 3>;

// Places a torus far from the origin, writes it as an OBJ, runs the command on it and reads the
// output back into DoubleMesh, whatever the format. The same mesh goes through cd::decomposeMesh
// in this process, after libraryHulls has centred it and scaled it to a diagonal of 100. Hulls are
// then compared by position in the list, corner by corner, once the library's corners are mapped
// back with p / factor + centre. PLY and OFF hold one joint mesh, so cutIntoHulls needs the JSON
// summary of the same run to separate the hulls.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome runTolvex(const std::vector<std::string>& args, const fs::path& folder) {
  const std::string outPath = (folder / "stdout").string();
  const std::string errPath = (folder / "stderr").string();
  Outcome run;
  const pid_t pid = clitest::startTolvex(
      args, {clitest::readFrom(0, "/dev/null"), clitest::writeTo(1, outPath), clitest::writeTo(2, errPath)});
  // Without a child there is nothing to wait for; status stays -1 and fails the caller's check.
  if (pid < 0) return run;
  const int waitStatus = clitest::waitFor(pid);
  // A signal gives 128 plus its number, as shells report it: signal 11 becomes 139, which cannot
  // be taken for success.
  run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

// A hull or a whole mesh in double.
struct DoubleMesh {
  std::vector<Point> vertices;
  std::vector<std::array<uint32_t, 3>> triangles;
};

double diagonal(const std::vector<Point>& points) {
  // The box starts inside out, so the first point replaces both ends on each axis. An empty list
  // leaves it that way and yields infinity, so callers pass meshes that have vertices.
  Point lo{HUGE_VAL, HUGE_VAL, HUGE_VAL};
  Point hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const Point& p : points) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  double sum = 0.0;
  for (int a = 0; a < 3; ++a) sum += (hi[a] - lo[a]) * (hi[a] - lo[a]);
  return std::sqrt(sum);
}

// A torus of major radius 500 and minor radius 150 (diagonal about 1860), its corners
// on a grid of 2^-13: floats at the origin, and moved by any of the offsets below
// exactly, so that the moved mesh is the mesh at the origin up to the offset.
DoubleMesh torus(const Point& offset) {
  const int around = 24;
  const int across = 12;
  // Shifts by 13 binary places, rounds to a whole number and shifts back: 0.3 becomes 2457.6, then
  // 2458, then 0.300048828125. The largest coordinate is about 650, or 5324800 grid steps, which
  // is below 2^24 and therefore fits a float.
  auto snap = [](double v) { return std::ldexp(std::round(std::ldexp(v, 13)), -13); };
  DoubleMesh m;
  for (int i = 0; i < around; ++i) {
    const double u = 2.0 * M_PI * i / around;
    for (int j = 0; j < across; ++j) {
      const double w = 2.0 * M_PI * j / across;
      const double r = 500.0 + 150.0 * std::cos(w);
      const Point p{snap(r * std::cos(u)), snap(r * std::sin(u)), snap(150.0 * std::sin(w))};
      // Exact in double: even at 1e7 a coordinate is about 8.2e10 grid steps, far below 2^53.
      // Snapping after the addition instead would not be needed, but adding before the snap's
      // rounding would tie the shape to the offset.
      m.vertices.push_back({p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]});
    }
  }
  for (int i = 0; i < around; ++i) {
    for (int j = 0; j < across; ++j) {
      const uint32_t a = uint32_t(i * across + j);
      // The remainders close the ring in both directions. For i = 23 and j = 11 the four corners
      // are a = 287, b = 11, c = 0 and d = 276.
      const uint32_t b = uint32_t(((i + 1) % around) * across + j);
      const uint32_t c = uint32_t(((i + 1) % around) * across + (j + 1) % across);
      const uint32_t d = uint32_t(i * across + (j + 1) % across);
      // Both triangles share the edge from a to c and turn the same way, with their normals
      // pointing out of the torus.
      m.triangles.push_back({a, b, c});
      m.triangles.push_back({a, c, d});
    }
  }
  return m;
}

std::string exact(double v) {
  char text[40];
  // Seventeen significant digits are enough for any finite double to read back as the same double,
  // so the OBJ text adds no rounding of its own.
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string toObj(const DoubleMesh& m) {
  std::string out;
  for (const Point& p : m.vertices) out += "v " + exact(p[0]) + " " + exact(p[1]) + " " + exact(p[2]) + "\n";
  for (const auto& t : m.triangles) {
    // OBJ counts vertices from 1, the mesh from 0.
    out += "f " + std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " +
           std::to_string(t[2] + 1) + "\n";
  }
  return out;
}

// The largest distance of a corner outside one of the hull's face planes, over
// diagonal; computed about the first corner, so that the offset costs no digits.
double convexityDefect(const DoubleMesh& hull, double over) {
  // at() throws on a hull without vertices, so an empty hull fails the test instead of being
  // measured.
  const Point& o = hull.vertices.at(0);
  auto rel = [&](uint32_t i) {
    const Point& p = hull.vertices.at(i);
    return Point{p[0] - o[0], p[1] - o[1], p[2] - o[2]};
  };
  double worst = 0.0;
  for (const auto& t : hull.triangles) {
    const Point a = rel(t[0]), b = rel(t[1]), c = rel(t[2]);
    const Point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Point v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    // The cross product of two edges. Its length is twice the triangle's area, and it points
    // outward when the triangle is wound counter-clockwise seen from outside.
    const Point n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The limit grows with the square of the size, as areas do, so a hull is judged alike in
    // either scale: for a diagonal of 100 it is 1e-5.
    if (length < 1e-9 * over * over) continue;  // a sliver has no reliable plane
    for (uint32_t i = 0; i < hull.vertices.size(); ++i) {
      const Point p = rel(i);
      // Signed height over the face plane: positive outside, negative inside. Since worst starts
      // at 0, a hull with no corner outside a plane gives exactly 0.
      const double h = (n[0] * (p[0] - a[0]) + n[1] * (p[1] - a[1]) + n[2] * (p[2] - a[2])) / length;
      worst = std::max(worst, h);
    }
  }
  // Dividing by the diagonal lets a hull in working units be compared with the same hull in the
  // input's units.
  return worst / over;
}

double volume(const DoubleMesh& hull) {
  // Measured from the first corner, not the origin: at 1e7 the triple products would be around
  // 1e21 and their differences would lose the digits that make up the volume.
  const Point& o = hull.vertices.at(0);
  double sum = 0.0;
  for (const auto& t : hull.triangles) {
    Point p[3];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) p[k][a] = hull.vertices[t[k]][a] - o[a];
    }
    // Six times the signed volume of the tetrahedron between the first corner and this triangle.
    // Tetrahedra cancel where they overlap, so the sum is positive for an outward winding.
    sum += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
           p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
  }
  return sum / 6.0;
}

// ---------------------------------------------------------------------------------
// Readers for what the command writes, in double
// ---------------------------------------------------------------------------------

std::vector<DoubleMesh> readObj(const std::string& text) {
  std::vector<DoubleMesh> hulls;
  size_t base = 0;  // vertices of the hulls before the current one
  size_t seen = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "o") {
      // Vertices are numbered on through the whole file, so each new object remembers how many
      // came before it.
      base = seen;
      hulls.emplace_back();
    } else if (kind == "v" && !hulls.empty()) {
      Point p{};
      for (double& c : p) {
        std::string w;
        words >> w;
        c = std::strtod(w.c_str(), nullptr);
      }
      hulls.back().vertices.push_back(p);
      ++seen;
    } else if (kind == "f" && !hulls.empty()) {
      std::array<uint32_t, 3> t{};
      for (uint32_t& i : t) {
        size_t oneBased = 0;
        words >> oneBased;
        // If the earlier hulls hold 8 vertices, the file's corner 9 becomes corner 0 of this hull.
        i = uint32_t(oneBased - 1 - base);
      }
      hulls.back().triangles.push_back(t);
    }
  }
  return hulls;
}

// One mesh of all hulls, cut into the hulls by the summary's vertex and triangle counts.
std::vector<DoubleMesh> cutIntoHulls(const DoubleMesh& all, const Json& summary) {
  std::vector<DoubleMesh> hulls;
  size_t v = 0;
  size_t t = 0;
  for (const Json& h : summary["hulls"]) {
    DoubleMesh m;
    const size_t nv = h["vertices"].get<size_t>();
    const size_t nt = h["triangles"].get<size_t>();
    // Checked before the slices are taken, because iterators past the end would be undefined
    // behaviour. The empty result then fails the caller's comparison of hull counts.
    if (v + nv > all.vertices.size() || t + nt > all.triangles.size()) {
      ADD_FAILURE() << "the mesh holds fewer corners than the summary counts";
      return {};
    }
    m.vertices.assign(all.vertices.begin() + long(v), all.vertices.begin() + long(v + nv));
    for (size_t k = t; k < t + nt; ++k) {
      std::array<uint32_t, 3> tri = all.triangles[k];
      // Indices count through the joint mesh; taking off the vertices already used makes them
      // local. With 20 vertices before this hull, 23 becomes 3. An index into an earlier hull
      // wraps to a huge number, which at() in convexityDefect refuses.
      for (uint32_t& i : tri) i -= uint32_t(v);
      m.triangles.push_back(tri);
    }
    hulls.push_back(m);
    v += nv;
    t += nt;
  }
  // Both counts must be used up, so geometry that the summary does not mention is noticed too.
  EXPECT_EQ(v, all.vertices.size());
  EXPECT_EQ(t, all.triangles.size());
  return hulls;
}

DoubleMesh readOff(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "OFF");
  // Comment lines may stand between the keyword and the line of counts.
  do std::getline(in, line);
  while (!line.empty() && line[0] == '#');
  size_t nv = 0, nt = 0, ne = 0;
  std::istringstream(line) >> nv >> nt >> ne;
  DoubleMesh m;
  for (size_t i = 0; i < nv; ++i) {
    Point p{};
    for (double& c : p) {
      std::string w;
      in >> w;
      c = std::strtod(w.c_str(), nullptr);
    }
    m.vertices.push_back(p);
  }
  for (size_t i = 0; i < nt; ++i) {
    unsigned corners = 0;
    std::array<uint32_t, 3> t{};
    in >> corners >> t[0] >> t[1] >> t[2];
    // A face line starts with its number of corners. Anything but 3 would also shift the words
    // read for the faces after it.
    EXPECT_EQ(corners, 3u);
    m.triangles.push_back(t);
  }
  return m;
}

template <typename T>
T loadLittle(const std::string& bytes, size_t at) {
  T value{};
  // Copied rather than cast, as the offsets need not be aligned: PLY faces are 13 bytes long. No
  // bytes are swapped, so the host has to be little-endian. A read past the end gives zero.
  if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

DoubleMesh readBinaryPly(const std::string& bytes) {
  const size_t headerEnd = bytes.find("end_header\n");
  EXPECT_NE(headerEnd, std::string::npos);
  const std::string header = bytes.substr(0, headerEnd);
  // The steps of 24 bytes below hold only for three doubles, so the header has to declare them.
  for (const char* axis : {"x", "y", "z"}) {
    EXPECT_NE(header.find(std::string("property double ") + axis + "\n"), std::string::npos) << header;
  }
  size_t nv = 0, nt = 0;
  std::istringstream in(header);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string a, b;
    size_t n = 0;
    // Only a line such as "element vertex 120" passes: a property line has no number as its third
    // word, so the extraction fails. Any element other than vertex is taken as the faces.
    if (words >> a >> b >> n && a == "element") (b == "vertex" ? nv : nt) = n;
  }
  DoubleMesh m;
  size_t at = headerEnd + std::strlen("end_header\n");
  // Three doubles of 8 bytes make a vertex.
  for (size_t i = 0; i < nv; ++i, at += 24) {
    m.vertices.push_back({loadLittle<double>(bytes, at), loadLittle<double>(bytes, at + 8),
                          loadLittle<double>(bytes, at + 16)});
  }
  // One byte for the corner count and three indices of 4 bytes make a face.
  for (size_t i = 0; i < nt; ++i, at += 13) {
    EXPECT_EQ(loadLittle<uint8_t>(bytes, at), 3u);
    m.triangles.push_back({loadLittle<uint32_t>(bytes, at + 1), loadLittle<uint32_t>(bytes, at + 5),
                           loadLittle<uint32_t>(bytes, at + 9)});
  }
  // The records must end exactly at the end of the file, with no bytes missing and none left over.
  EXPECT_EQ(at, bytes.size());
  return m;
}

// The hulls of a GLB with each node's translation and scale applied in double, as a
// reader that honours node transforms sees them.
std::vector<DoubleMesh> readGlb(const std::string& bytes, bool& outTransformed) {
  outTransformed = false;
  // A GLB starts with a 12-byte header, followed by the JSON chunk's length and type at 12 and 16
  // and its text at 20. The binary chunk has 8 bytes of its own before its data, so with 1000
  // bytes of JSON the data starts at 1028.
  const uint32_t jsonLength = loadLittle<uint32_t>(bytes, 12);
  const Json gltf = Json::parse(bytes.substr(20, jsonLength));
  const size_t binStart = 20 + jsonLength + 8;
  // Gives the byte position of an accessor's data and its element count. The data is expected at
  // the start of its buffer view and tightly packed.
  auto accessorData = [&](size_t accessor) {
    const Json& a = gltf["accessors"][accessor];
    const Json& view = gltf["bufferViews"][a["bufferView"].get<size_t>()];
    return std::make_pair(binStart + view["byteOffset"].get<size_t>(), a["count"].get<size_t>());
  };
  std::vector<DoubleMesh> hulls;
  for (const Json& node : gltf["nodes"]) {
    // Only translation and scale are applied below, so a node turned in another way would be read
    // at the wrong place.
    EXPECT_FALSE(node.contains("rotation") || node.contains("matrix"));
    Point t{0.0, 0.0, 0.0};
    Point s{1.0, 1.0, 1.0};
    if (node.contains("translation")) {
      outTransformed = true;
      for (int a = 0; a < 3; ++a) t[a] = node["translation"][a].get<double>();
    }
    if (node.contains("scale")) {
      for (int a = 0; a < 3; ++a) s[a] = node["scale"][a].get<double>();
    }
    const Json& primitive = gltf["meshes"][node["mesh"].get<size_t>()]["primitives"][0];
    const auto positions = accessorData(primitive["attributes"]["POSITION"].get<size_t>());
    const auto indices = accessorData(primitive["indices"].get<size_t>());
    DoubleMesh m;
    for (size_t i = 0; i < positions.second; ++i) {
      Point p{};
      for (int a = 0; a < 3; ++a) {
        // The stored floats are small numbers around the node's own origin; widened first, they
        // are scaled and then moved, the order glTF prescribes, without rounding to float again.
        p[a] = t[a] + s[a] * double(loadLittle<float>(bytes, positions.first + 12 * i + 4 * size_t(a)));
      }
      m.vertices.push_back(p);
    }
    // Three indices make a triangle; an incomplete group at the end would not be read.
    for (size_t i = 0; i + 2 < indices.second; i += 3) {
      const size_t at = indices.first + 4 * i;
      m.triangles.push_back({loadLittle<uint32_t>(bytes, at), loadLittle<uint32_t>(bytes, at + 4),
                             loadLittle<uint32_t>(bytes, at + 8)});
    }
    hulls.push_back(m);
  }
  return hulls;
}

// ---------------------------------------------------------------------------------
// The library's hulls at its working scale
// ---------------------------------------------------------------------------------

// The command's documented rule: about the box centre, to a diagonal of 100.
struct WorkingScale {
  Point centre{};
  double factor = 1.0;
  std::vector<cdtest::HullCopy> hulls;
};

WorkingScale libraryHulls(const DoubleMesh& m) {
  WorkingScale w;
  Point lo{HUGE_VAL, HUGE_VAL, HUGE_VAL};
  Point hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const Point& p : m.vertices) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::fmin(lo[a], p[a]);
      hi[a] = std::fmax(hi[a], p[a]);
    }
  }
  for (int a = 0; a < 3; ++a) w.centre[a] = 0.5 * (lo[a] + hi[a]);
  // For the torus, whose diagonal is about 1860, the factor is about 0.054. The mesh must have
  // some extent, as a diagonal of zero would be divided by.
  w.factor = 100.0 / diagonal(m.vertices);
  std::vector<float> points;
  for (const Point& p : m.vertices) {
    // The centre is taken off in double before the cast, so the float's digits go to the shape and
    // not to the offset. Cast first, a coordinate near 4785000 would land on steps of 0.5.
    for (int a = 0; a < 3; ++a) points.push_back(static_cast<float>((p[a] - w.centre[a]) * w.factor));
  }
  std::vector<uint32_t> indices;
  for (const auto& t : m.triangles) indices.insert(indices.end(), t.begin(), t.end());
  cdtest::RecordingListener listener;
  // Fields not set below keep their defaults, so the result can be held only against runs of the
  // command that leave its decomposition options alone.
  cd::DecompositionRequest request;
  request.vertexCount = uint32_t(m.vertices.size());
  request.vertices = points.data();
  request.triangleCount = uint32_t(m.triangles.size());
  request.indices = indices.data();
  // The request holds bare pointers to points, indices and listener, which must all outlive the
  // call to decomposeMesh.
  request.listener = &listener;
  cd::decomposeMesh(request);
  w.hulls = listener.hulls;
  return w;
}

// Widening a float is exact, so this hull is still the library's own, in working units.
DoubleMesh asDouble(const cdtest::HullCopy& h) {
  DoubleMesh m;
  for (uint32_t i = 0; i < h.vertexCount(); ++i) {
    const float* p = &h.vertices[3 * size_t(i)];
    m.vertices.push_back({double(p[0]), double(p[1]), double(p[2])});
  }
  for (uint32_t t = 0; t < h.triangleCount(); ++t) {
    m.triangles.push_back({h.indices[3 * t], h.indices[3 * t + 1], h.indices[3 * t + 2]});
  }
  return m;
}

// ---------------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------------

class Precision : public testing::Test {
 protected:
  void SetUp() override {
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string safe;
    // The test's name becomes part of a folder name, so anything but letters and digits is
    // replaced.
    for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    folder_ = fs::temp_directory_path() / ("tolvex_precision_test_" + std::to_string(::getpid()) + "_" + safe);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // Runs the command on mesh, written as an OBJ with every digit; expects success.
  Outcome decompose(const DoubleMesh& mesh, std::vector<std::string> options) const {
    // One name for each input: a second call in the same test overwrites the mesh of the first.
    const std::string input = path("in.obj");
    writeFile(input, toObj(mesh));
    options.insert(options.begin(), input);
    const Outcome r = runTolvex(options, folder_);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }

  fs::path folder_;
};

struct Offset {
  const char* name;
  Point at;
};

// Whole numbers, so adding them keeps the torus on its grid. Floats are 0.5 apart at 4785000 and 1
// apart at 1e7, so a step through float at these places would show in the corners.
const Offset OFFSETS[] = {
    {"survey", {581000.0, 4785000.0, 940.0}},
    {"ten_million", {1e7, -1e7, 1e7}},
};

// Each format, read back in double, against the library's hulls mapped into the input.
TEST_F(Precision, EveryFormatKeepsTheLibrarysHullsFarFromTheOrigin) {
  for (const Offset& offset : OFFSETS) {
    SCOPED_TRACE(offset.name);
    const DoubleMesh mesh = torus(offset.at);
    const double meshDiagonal = diagonal(mesh.vertices);
    const WorkingScale library = libraryHulls(mesh);
    ASSERT_GE(library.hulls.size(), 4u);  // the torus is split all round

    std::vector<double> libraryDefects;
    // The library's corners are floats, so its hulls may be slightly off convex themselves. That
    // defect is the measure for the written hulls, rather than zero.
    for (const cdtest::HullCopy& h : library.hulls) libraryDefects.push_back(convexityDefect(asDouble(h), 100.0));

    for (const char* extension : {"obj", "ply", "off", "glb"}) {
      SCOPED_TRACE(extension);
      const std::string output = path(std::string("out.") + extension);
      decompose(mesh, {"-q", "-o", output, "--json", path("out.json")});
      const Json summary = Json::parse(readFile(path("out.json")));
      const std::string bytes = readFile(output);
      std::vector<DoubleMesh> hulls;
      const std::string ext = extension;
      if (ext == "obj") {
        hulls = readObj(bytes);
      } else if (ext == "ply") {
        hulls = cutIntoHulls(readBinaryPly(bytes), summary);
      } else if (ext == "off") {
        hulls = cutIntoHulls(readOff(bytes), summary);
      } else {
        bool transformed = false;
        hulls = readGlb(bytes, transformed);
        EXPECT_TRUE(transformed) << "far out, the GLB nodes carry the offset";
      }
      // Hulls are matched by index below, so the command has to write them in the order in which
      // the library reports them.
      ASSERT_EQ(hulls.size(), library.hulls.size());
      for (size_t k = 0; k < hulls.size(); ++k) {
        const cdtest::HullCopy& lib = library.hulls[k];
        ASSERT_EQ(hulls[k].vertices.size(), lib.vertexCount()) << k;
        ASSERT_EQ(hulls[k].triangles.size(), lib.triangleCount()) << k;
        double farthest = 0.0;  // from the library's corner mapped back
        for (uint32_t i = 0; i < lib.vertexCount(); ++i) {
          for (int a = 0; a < 3; ++a) {
            // The reverse of the mapping in libraryHulls: divide by the factor, then add the
            // centre.
            const double expected = double(lib.vertices[3 * i + a]) / library.factor + library.centre[a];
            farthest = std::max(farthest, std::fabs(hulls[k].vertices[i][a] - expected));
          }
        }
        // For a diagonal of 1860 this allows about 2e-6 units, far less than the float steps at
        // either offset.
        EXPECT_LE(farthest / meshDiagonal, 1e-9) << "hull " << k;
        EXPECT_NEAR(convexityDefect(hulls[k], meshDiagonal), libraryDefects[k], 1e-9) << "hull " << k;
        const double written = volume(hulls[k]);
        // The summary's volume is held against the one computed from the corners in the file, as a
        // relative difference.
        EXPECT_NEAR(summary["hulls"][k]["volume"].get<double>(), written, 1e-9 * written) << "hull " << k;
      }
    }
  }
}

TEST_F(Precision, TheOffsetMeshGivesTheHullsOfTheMeshAtTheOrigin) {
  const DoubleMesh atOrigin = torus({0.0, 0.0, 0.0});
  decompose(atOrigin, {"-q", "-o", path("origin.obj")});
  const std::vector<DoubleMesh> reference = readObj(readFile(path("origin.obj")));
  ASSERT_GE(reference.size(), 4u);
  const double meshDiagonal = diagonal(atOrigin.vertices);
  for (const Offset& offset : OFFSETS) {
    SCOPED_TRACE(offset.name);
    decompose(torus(offset.at), {"-q", "-o", path("moved.obj")});
    const std::vector<DoubleMesh> moved = readObj(readFile(path("moved.obj")));
    ASSERT_EQ(moved.size(), reference.size());
    for (size_t k = 0; k < moved.size(); ++k) {
      ASSERT_EQ(moved[k].vertices.size(), reference[k].vertices.size()) << k;
      // Indices are compared exactly: the offset drops out when the mesh is centred, so the
      // library should see the same floats and build the same triangles.
      EXPECT_EQ(moved[k].triangles, reference[k].triangles) << k;
      for (size_t i = 0; i < moved[k].vertices.size(); ++i) {
        for (int a = 0; a < 3; ++a) {
          // The offset is taken off in double, which brings the corner back to the place it has in
          // the reference.
          const double back = moved[k].vertices[i][a] - offset.at[a];
          ASSERT_NEAR(back, reference[k].vertices[i][a], 1e-9 * meshDiagonal) << "hull " << k << ", corner " << i;
        }
      }
    }
  }
}

// STL holds floats only: far out the command says what the rounding costs.
TEST_F(Precision, StlWarnsWhenItsFloatsMoveTheCorners) {
  struct Case {
    Point at;
    bool warned;
  };
  // At the origin the torus's corners are floats, so no warning is expected; at both offsets
  // rounding to float moves them.
  for (const Case& c : {Case{{0.0, 0.0, 0.0}, false}, Case{OFFSETS[0].at, true}, Case{OFFSETS[1].at, true}}) {
    SCOPED_TRACE(c.at[0]);
    // Run without -q, unlike the other decompositions here, since the messages on stderr are what
    // is checked.
    const Outcome r = decompose(torus(c.at), {"-o", path("out.stl")});
    const bool warned = r.err.find("tolvex: warning: .stl holds 32-bit floats") != std::string::npos;
    EXPECT_EQ(warned, c.warned) << r.err;
    if (c.warned) {
      EXPECT_NE(r.err.find("write .ply or .obj"), std::string::npos) << r.err;
    }
    // The formats that keep doubles have nothing to say.
    const Outcome quiet = decompose(torus(c.at), {"-o", path("out.ply")});
    EXPECT_EQ(quiet.err.find("warning"), std::string::npos) << quiet.err;
  }
}

// Near the origin the library gets the floats it always got: the sample's coordinates
// (six decimals) are rounded before the box is taken, and only the way back is in
// double. Placed from its doubles, the sample gives a hull with one corner more.
TEST_F(Precision, NearTheOriginTheLibraryGetsTheRoundedMeshAsBefore) {
  cd::WavefrontMesh floats;
  std::string error;
  // The library's own loader rounds the coordinates to float; the box, centre and factor in
  // libraryHulls are then taken from these rounded values.
  ASSERT_TRUE(cd::loadWavefrontObj(SAMPLE_MESH, floats, error)) << error;
  DoubleMesh rounded;
  for (uint32_t i = 0; i < floats.vertexCount(); ++i) {
    rounded.vertices.push_back(
        {double(floats.vertices[3 * i]), double(floats.vertices[3 * i + 1]), double(floats.vertices[3 * i + 2])});
  }
  for (uint32_t t = 0; t < floats.triangleCount(); ++t) {
    rounded.triangles.push_back({floats.indices[3 * t], floats.indices[3 * t + 1], floats.indices[3 * t + 2]});
  }
  const WorkingScale library = libraryHulls(rounded);
  const double meshDiagonal = diagonal(rounded.vertices);

  // The command gets the sample file itself, not the rounded copy, so it has to arrive at the same
  // rounding on its own.
  const Outcome r = runTolvex({SAMPLE_MESH, "-q", "-o", path("mug.obj")}, folder_);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<DoubleMesh> hulls = readObj(readFile(path("mug.obj")));
  ASSERT_EQ(hulls.size(), library.hulls.size());
  for (size_t k = 0; k < hulls.size(); ++k) {
    const DoubleMesh expected = asDouble(library.hulls[k]);
    ASSERT_EQ(hulls[k].vertices.size(), expected.vertices.size()) << k;
    EXPECT_EQ(hulls[k].triangles, expected.triangles) << k;
    for (size_t i = 0; i < expected.vertices.size(); ++i) {
      for (int a = 0; a < 3; ++a) {
        const double back = expected.vertices[i][a] / library.factor + library.centre[a];
        // About 1.7e-11 units for a diagonal near 17.3. Only rounding in double fits into that;
        // the float steps at this size are near 2e-6.
        ASSERT_NEAR(hulls[k].vertices[i][a], back, 1e-12 * meshDiagonal) << "hull " << k << ", corner " << i;
      }
    }
  }
}

TEST_F(Precision, HelpSaysWhichFormatsKeepThePrecision) {
  const Outcome r = runTolvex({"--help"}, folder_);
  EXPECT_EQ(r.status, 0);
  // The exact wording is looked for, so a change to these lines of the help needs the same change
  // here.
  EXPECT_NE(r.out.find(".obj, .ply and .off keep every digit"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(".stl holds 32-bit floats"), std::string::npos) << r.out;
}

// --scale 0 hands the library the input's floats, and the output is those floats.
TEST_F(Precision, ScaleZeroWritesTheLibrarysFloatsExactly) {
  const DoubleMesh mesh = torus(OFFSETS[0].at);
  decompose(mesh, {"-q", "--scale", "0", "--depth", "2", "-o", path("raw.obj")});
  const std::vector<DoubleMesh> hulls = readObj(readFile(path("raw.obj")));
  // Without hulls the loops below would check nothing and pass.
  ASSERT_FALSE(hulls.empty());
  for (const DoubleMesh& h : hulls) {
    for (const Point& p : h.vertices) {
      // A number that a float can hold survives the cast and comes back equal. One that needs more
      // digits does not: 4785000.2 would come back as 4785000.
      for (double c : p) ASSERT_EQ(c, double(static_cast<float>(c))) << exact(c);
    }
  }
}

}  // namespace
