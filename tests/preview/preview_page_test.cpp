// The preview page writer: what it embeds must read back exactly, text from outside
// must not break out of the page, broken meshes are refused, the display decimation
// keeps to its budget, and the index page links and escapes what it lists.

#include "preview_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using tolvex::Mesh;
using Json = nlohmann::ordered_json;

// A closed box, counter-clockwise seen from outside.
Mesh box(double x0, double y0, double z0, double x1, double y1, double z1) {
  Mesh m;
  // The bits of k choose the corner: bit 0 picks x, bit 1 y and bit 2 z. Corner 5 (binary 101) is
  // therefore (x1, y0, z1).
  for (int k = 0; k < 8; ++k) m.vertices.insert(m.vertices.end(), {k & 1 ? x1 : x0, k & 2 ? y1 : y0, k & 4 ? z1 : z0});
  // Two triangles for each of the six faces, in the order bottom, top, front, back, left, right,
  // which are low z, high z, low y, high y, low x and high x.
  m.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  return m;
}

// A torus of around * across quads: a closed surface of 2 * around * across triangles.
Mesh torus(int around, int across) {
  Mesh m;
  for (int i = 0; i < around; ++i) {
    const double u = 2 * M_PI * i / around;
    for (int j = 0; j < across; ++j) {
      const double w = 2 * M_PI * j / across;
      // The tube has radius 1 around a circle of radius 3, so points lie between 2 and 4 from the
      // z axis and between -1 and 1 in height. The display mesh test takes its bounds from these
      // numbers.
      const double r = 3 + std::cos(w);
      m.vertices.insert(m.vertices.end(), {r * std::cos(u), r * std::sin(u), std::sin(w)});
    }
  }
  for (int i = 0; i < around; ++i) {
    for (int j = 0; j < across; ++j) {
      // The remainders join the last ring to the first and the end of each ring to its start,
      // which closes the surface. With 24 by 12, the last quad (i = 23, j = 11) has the corners
      // 287, 11, 0 and 276.
      const uint32_t a = i * across + j, b = ((i + 1) % around) * across + j;
      const uint32_t c = ((i + 1) % around) * across + (j + 1) % across, d = i * across + (j + 1) % across;
      m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
    }
  }
  return m;
}

// Collects six bits per character and gives out a byte whenever eight are there. For "Zg==", Z is
// 25 and g is 32: together 1632 in twelve bits, whose upper eight are 102, the letter f. The four
// bits left over are padding and are dropped.
std::vector<unsigned char> unbase64(const std::string& text) {
  static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const size_t v = ALPHABET.find(c);
    // Reports a foreign character but goes on, so one bad character does not hide what else is
    // wrong.
    EXPECT_NE(v, std::string::npos) << "not base64: " << c;
    bits = bits << 6 | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<unsigned char>((bits >> count) & 0xff));
    }
  }
  return out;
}

// Reads little-endian 32-bit words, whatever this machine's order.
std::vector<uint32_t> words(const std::string& base64) {
  const std::vector<unsigned char> bytes = unbase64(base64);
  // The loop below takes whole words only and would silently drop up to three trailing bytes,
  // hence this check.
  EXPECT_EQ(bytes.size() % 4, 0u);
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    out.push_back(uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                  uint32_t(bytes[i + 3]) << 24);
  }
  return out;
}

std::vector<float> floats(const std::string& base64) {
  std::vector<float> out;
  for (const uint32_t w : words(base64)) {
    float f;
    // Copying the bits keeps the exact value and avoids reading an integer's storage through a
    // float pointer, which the language does not allow.
    std::memcpy(&f, &w, 4);
    out.push_back(f);
  }
  return out;
}

// What the page should hold for mesh: its positions relative to origin, as floats.
std::vector<float> relative(const Mesh& mesh, const Json& origin) {
  std::vector<float> out;
  // Vertices are stored x, y, z in one flat list, so i % 3 selects the matching axis of the
  // origin. The difference is formed in double and rounded once, as exact comparisons with the
  // page need.
  for (size_t i = 0; i < mesh.vertices.size(); ++i) out.push_back(float(mesh.vertices[i] - origin[i % 3].get<double>()));
  return out;
}

// The data block of a page, parsed.
Json pageData(const std::string& html) {
  const std::string open = "<script type=\"application/json\" id=\"tolvex-data\">";
  const size_t start = html.find(open);
  EXPECT_NE(start, std::string::npos);
  // The block ends at the first closing tag, as it does in a browser. Text that brought in such a
  // tag unescaped would cut the JSON short and make the parser throw.
  const size_t end = html.find("</script>", start);
  EXPECT_NE(end, std::string::npos);
  return Json::parse(html.substr(start + open.size(), end - start - open.size()));
}

// Writes figures as key=value; in their order, so that one string comparison covers keys, values,
// types and order. dump keeps the quotes around strings: the number 2 gives hulls=2; and the
// string "2" gives hulls="2";.
std::string figureText(const Json& figures) {
  std::string out;
  for (const Json& f : figures) out += f[0].get<std::string>() + "=" + f[1].dump() + ";";
  return out;
}

TEST(PreviewBase64, MatchesTheStandardVectors) {
  // The first cases go through both lengths of padding and none. The last one gives the character
  // '/' and holds a zero byte, so its length is passed explicitly: a plain C string would end at
  // that byte.
  const std::pair<std::string, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(tolvex::base64(plain.data(), plain.size()), encoded) << plain;
}

// A mesh with two hulls as content for a page. The content holds pointers to the fixture's own
// meshes, so a change to one of them also changes what the page is made from, and the meshes must
// stay alive as long as the content is used.
class PreviewPageTest : public ::testing::Test {
 protected:
  Mesh mesh = torus(24, 12);
  Mesh left = box(-4, -4, -1, 0, 4, 1);
  Mesh right = box(0, -4, -1, 4, 4, 1.5f);
  tolvex::PreviewContent content;

  void SetUp() override {
    // Values that a float prints badly and that show a swapped byte order.
    right.vertices[0] = 0.1;
    right.vertices[1] = -1.0e-30;
    // 1 + 2^-22 is two float steps above 1, so it is lost if coordinates are printed with too few
    // digits. The three values alter one corner but stay inside the bounds that other corners set,
    // so the page's origin stays where it was.
    right.vertices[2] = 1.0 + 1.0 / (1 << 22);
    content.title = "mug.obj";
    content.mesh = &mesh;
    // Figure values are JSON text, not plain strings. The volumes are those of the boxes before
    // the corner was moved, 4 * 8 * 2 = 64 and 4 * 8 * 2.5 = 80; these tests only follow them
    // through to the page.
    content.hulls = {{"hull_0", &left, {{"corners", "8"}, {"volume", "64"}}},
                     {"hull_1", &right, {{"corners", "8"}, {"volume", "80"}, {"error", "0.0125"}}}};
    // A string value needs its own quotes inside the C++ literal, since the bare word classic
    // would not be JSON.
    content.options = {{"depth", "5"}, {"method", "\"classic\""}};
    content.figures = {{"hulls", "2"}, {"time", "\"0.10 s\""}, {"coverage", "0.9995"}, {"exact", "true"}};
  }
};

TEST_F(PreviewPageTest, EmbedsGeometryAndFiguresExactly) {
  std::string html;
  std::string error;
  if (!tolvex::previewAvailable()) {
    EXPECT_FALSE(tolvex::previewPage(content, html, error));
    EXPECT_NE(error.find("unavailable"), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(tolvex::previewPage(content, html, error)) << error;
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  // The template's mark for the data must have been replaced, not left standing beside it.
  EXPECT_EQ(html.find("<!--TOLVEX_DATA-->"), std::string::npos);
  const Json data = pageData(html);
  EXPECT_EQ(data["title"], "mug.obj");
  EXPECT_EQ(figureText(data["options"]), "depth=5;method=\"classic\";");
  EXPECT_EQ(figureText(data["figures"]), "hulls=2;time=\"0.10 s\";coverage=0.9995;exact=true;");
  EXPECT_EQ(data["mesh"]["decimated"], false);
  EXPECT_EQ(data["mesh"]["triangles"], mesh.triangleCount());
  EXPECT_EQ(data["mesh"]["sourceTriangles"], mesh.triangleCount());
  // The centre of the box around mesh and hulls: x and y from the hulls, z from the mesh's
  // -1 and the right hull's top at 1.5.
  EXPECT_EQ(data["origin"], Json::array({0.0, 0.0, 0.25}));
  EXPECT_EQ(floats(data["mesh"]["positions"]), relative(mesh, data["origin"]));
  EXPECT_EQ(words(data["mesh"]["indices"]), mesh.indices);
  ASSERT_EQ(data["hulls"].size(), 2u);
  const Mesh* shapes[] = {&left, &right};
  for (size_t k = 0; k < 2; ++k) {
    const Json& hull = data["hulls"][k];
    EXPECT_EQ(hull["name"], content.hulls[k].name);
    EXPECT_EQ(hull["vertices"], shapes[k]->vertexCount());
    EXPECT_EQ(hull["triangles"], shapes[k]->triangleCount());
    const std::vector<float> positions = floats(hull["positions"]);
    const std::vector<float> expected = relative(*shapes[k], data["origin"]);
    ASSERT_EQ(positions.size(), expected.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      // Compared as bytes because == takes 0 and -0 as equal, and the page should hold the same
      // bits.
      EXPECT_EQ(std::memcmp(&positions[i], &expected[i], 4), 0) << "hull " << k << " float " << i;
    }
    EXPECT_EQ(words(hull["indices"]), shapes[k]->indices);
  }
  EXPECT_EQ(figureText(data["hulls"][1]["figures"]), "corners=8;volume=80;error=0.0125;");
  // The mesh has 2 * 24 * 12 = 576 triangles and is shown whole under the default budget, so there
  // is nothing to remark on.
  EXPECT_TRUE(data["notes"].empty());
}

// Names come from file names and summaries: none may end the data block or the page.
TEST_F(PreviewPageTest, TextCannotBreakOutOfThePage) {
  if (!tolvex::previewAvailable()) GTEST_SKIP() << "built without the page bundle";
  // Holds a closing tag, a new script, the start of an HTML comment and the characters that matter
  // in markup and attributes.
  const std::string hostile = "</script><script>alert(1)</script><!-- \"&'";
  content.title = hostile;
  content.hulls[0].name = hostile;
  // HTML takes tag names in either case, so the upper-case form would end the block just as well.
  // Here it stands in a figure's value, which comes in as JSON text and not as a plain string.
  content.figures.push_back({hostile, "\"" + std::string("</SCRIPT>") + "\""});
  std::string html;
  std::string error;
  ASSERT_TRUE(tolvex::previewPage(content, html, error)) << error;
  const Json data = pageData(html);
  // Escaping must be undone by the JSON parser: the reader gets the very text that was put in, not
  // one with characters removed or replaced.
  EXPECT_EQ(data["title"], hostile);
  EXPECT_EQ(data["hulls"][0]["name"], hostile);
  EXPECT_EQ(data["figures"].back()[0], hostile);
  EXPECT_EQ(data["figures"].back()[1], "</SCRIPT>");
  // The page has closing script tags of its own, so the search is for one together with the text
  // before it, which only the unescaped title or name could produce.
  EXPECT_EQ(html.find("alert(1)</script>"), std::string::npos);
  EXPECT_EQ(html.find("</SCRIPT>"), std::string::npos);
}

TEST_F(PreviewPageTest, RefusesBrokenMeshesAndFigures) {
  if (!tolvex::previewAvailable()) GTEST_SKIP() << "built without the page bundle";
  struct Case {
    const char* name;
    // Damages either the content or the mesh of its first hull. Lambdas without captures convert
    // to this plain function pointer.
    void (*spoil)(tolvex::PreviewContent&, Mesh&);
    const char* message;
  };
  // Index 8 is the first one past a box's eight corners. Figures must be single JSON values: "1,2"
  // is no JSON value at all, while an object or array is valid JSON but still refused. Their
  // messages have to name the figure's key, so that the user can find it.
  const Case cases[] = {
      {"NaN coordinate", [](tolvex::PreviewContent&, Mesh& m) { m.vertices[4] = std::nanf(""); }, "not finite"},
      {"infinite coordinate",
       [](tolvex::PreviewContent&, Mesh& m) { m.vertices[0] = std::numeric_limits<float>::infinity(); },
       "not finite"},
      {"index out of range", [](tolvex::PreviewContent&, Mesh& m) { m.indices[5] = 8; }, "out of range"},
      {"partial triangle", [](tolvex::PreviewContent&, Mesh& m) { m.indices.push_back(0); }, "triplets"},
      {"hull without mesh", [](tolvex::PreviewContent& c, Mesh&) { c.hulls[1].mesh = nullptr; }, "no mesh"},
      {"figure not JSON", [](tolvex::PreviewContent& c, Mesh&) { c.figures[0].value = "1,2"; }, "hulls"},
      {"figure an object", [](tolvex::PreviewContent& c, Mesh&) { c.options[0].value = "{}"; }, "depth"},
      {"hull figure an array", [](tolvex::PreviewContent& c, Mesh&) { c.hulls[0].figures[0].value = "[1]"; },
       "corners"},
      {"figure empty", [](tolvex::PreviewContent& c, Mesh&) { c.figures[1].value = ""; }, "time"},
  };
  for (const Case& c : cases) {
    // Copying the content copies the pointers and not the meshes. The first hull is therefore
    // pointed at a copy of left, or one case's damage would still be there in the next.
    tolvex::PreviewContent spoilt = content;
    Mesh hull = left;
    spoilt.hulls[0].mesh = &hull;
    c.spoil(spoilt, hull);
    std::string html = "untouched";
    std::string error;
    EXPECT_FALSE(tolvex::previewPage(spoilt, html, error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

TEST_F(PreviewPageTest, DecimatesOnlyTheMeshAboveItsBudget) {
  if (!tolvex::previewAvailable()) GTEST_SKIP() << "built without the page bundle";
  // Below the 576 triangles of the mesh but far above the 12 of each hull.
  content.triangleBudget = 200;
  std::string html;
  std::string error;
  ASSERT_TRUE(tolvex::previewPage(content, html, error)) << error;
  const Json data = pageData(html);
  EXPECT_EQ(data["mesh"]["decimated"], true);
  EXPECT_LE(data["mesh"]["triangles"].get<uint32_t>(), 200u);
  // The page still states the size of the mesh that was given, so the viewer can tell how much was
  // left out.
  EXPECT_EQ(data["mesh"]["sourceTriangles"], mesh.triangleCount());
  ASSERT_EQ(data["notes"].size(), 1u);
  EXPECT_NE(data["notes"][0].get<std::string>().find("decimated for display"), std::string::npos);
  // The hull's positions must match in full, showing that decimating the mesh does not touch the
  // hulls.
  EXPECT_EQ(floats(data["hulls"][1]["positions"]), relative(right, data["origin"]));
}

// Survey coordinates: a millimetre at ten thousand kilometres is lost in a float, but
// not relative to the model's centre.
TEST_F(PreviewPageTest, KeepsTheDetailOfAModelFarFromItsOrigin) {
  if (!tolvex::previewAvailable()) GTEST_SKIP() << "built without the page bundle";
  // Near ten million, neighbouring floats are 1 apart, so in plain floats all eight corners of
  // this box of a few millimetres would fall together.
  const double far = 1.0e7;
  Mesh shifted = box(far, far, 0, far + 0.004, far + 0.002, 0.001);
  // A page may do without the mesh. The origin then comes from the hulls alone.
  content.mesh = nullptr;
  content.hulls = {{"hull_0", &shifted, {}}};
  std::string html;
  std::string error;
  ASSERT_TRUE(tolvex::previewPage(content, html, error)) << error;
  const Json data = pageData(html);
  EXPECT_EQ(data["origin"][0].get<double>(), far + 0.002);
  const std::vector<float> positions = floats(data["hulls"][0]["positions"]);
  ASSERT_EQ(positions.size(), 24u);
  for (size_t i = 0; i < positions.size(); ++i) {
    const double expected = shifted.vertices[i] - data["origin"][i % 3].get<double>();
    // Relative to the centre the coordinates are at most 0.002, where float steps are about
    // 2.3e-10, so 1e-9 leaves room for rounding and little else.
    EXPECT_NEAR(positions[i], expected, 1e-9) << i;
  }
  // Entries 0 and 3 are the x of the first two corners, which lie on opposite sides of the box:
  // their distance is its full width.
  EXPECT_FLOAT_EQ(positions[3] - positions[0], 0.004f);
}

TEST(PreviewDisplayMesh, KeepsToTheBudgetAndToTheShape) {
  const Mesh mesh = torus(200, 100);  // 40000 triangles
  // A budget equal to the triangle count is enough, and the mesh comes back with its triangles in
  // the same order.
  EXPECT_EQ(tolvex::displayMesh(mesh, 40000).indices, mesh.indices);
  // 39999 is one short of the mesh's count and so the smallest step that forces a decimation.
  for (const uint32_t budget : {100u, 1000u, 10000u, 39999u}) {
    const Mesh shown = tolvex::displayMesh(mesh, budget);
    SCOPED_TRACE(budget);
    EXPECT_LE(shown.triangleCount(), budget);
    // A useful picture, not the few triangles of a far too coarse grid.
    EXPECT_GE(shown.triangleCount(), budget / 4);
    EXPECT_EQ(shown.vertices.size() % 3, 0u);
    for (size_t i = 0; i < shown.vertices.size(); i += 3) {
      const double x = shown.vertices[i], y = shown.vertices[i + 1], z = shown.vertices[i + 2];
      const double ring = std::hypot(x, y);
      // The torus reaches from 2 to 4 around the axis and 1 up and down. The small margins allow
      // for vertices moved slightly off the surface, but not for any that close the hole.
      EXPECT_TRUE(ring >= 1.9 && ring <= 4.01 && std::abs(z) <= 1.01) << x << " " << y << " " << z;
    }
    for (size_t t = 0; t < shown.indices.size(); t += 3) {
      const uint32_t a = shown.indices[t], b = shown.indices[t + 1], c = shown.indices[t + 2];
      ASSERT_TRUE(a < shown.vertexCount() && b < shown.vertexCount() && c < shown.vertexCount());
      // When vertices are merged, a triangle can end up with the same corner twice. Such triangles
      // must have been removed.
      EXPECT_TRUE(a != b && b != c && a != c) << "collapsed triangle " << t / 3;
    }
    // The same input and budget must give the same mesh again, down to the order of its vertices.
    const Mesh again = tolvex::displayMesh(mesh, budget);
    EXPECT_EQ(again.vertices, shown.vertices);
    EXPECT_EQ(again.indices, shown.indices);
  }
}

TEST(PreviewSummaryFigures, ShowsEveryFieldOfTheSummary) {
  const Mesh a = box(0, 0, 0, 1, 1, 1);
  const Mesh b = box(1, 0, 0, 2, 1, 1);
  tolvex::PreviewContent content;
  content.hulls = {{"hull_0", &a, {}}, {"hull_1", &b, {}}};
  // Fields the page has never heard of show up as they are.
  const std::string summary = R"({
    "input": {"path": "/tmp/m.obj", "format": "obj", "bytes": 10, "vertices": 16, "triangles": 24},
    "output": {"path": "m.hulls.obj", "format": "obj", "split": null},
    "parameters": {"depth": 5, "concavity": 5, "method": "precise"},
    "hulls": [{"name": "hull_0", "vertices": 8, "triangles": 12, "volume": 1, "error": 0.5},
              {"name": "hull_1", "vertices": 8, "triangles": 12, "volume": 1, "tags": ["x"]}],
    "totals": {"hulls": 2, "vertices": 16, "triangles": 24, "volume": 2, "undelivered": 0},
    "coverage": 0.9987,
    "quality": {"volumeRatio": 1.08},
    "seconds": 1.234
  })";
  std::string error;
  ASSERT_TRUE(tolvex::addSummaryFigures(summary, content, error)) << error;
  auto text = [](const tolvex::PreviewFigures& figures) {
    std::string out;
    for (const tolvex::PreviewFigure& f : figures) out += f.key + "=" + f.value + ";";
    return out;
  };
  // The options are the summary's parameters, in the order they stand there, with strings still in
  // their quotes.
  EXPECT_EQ(text(content.options), "depth=5;concavity=5;method=\"precise\";");
  // The hull count and the time come first, the time cut to two decimals (1.234 becomes "1.23 s").
  // Totals that share a name with the input's get "hull" in front, and a field inside an unknown
  // object gets that object's name: volumeRatio in quality becomes "quality volumeRatio".
  EXPECT_EQ(text(content.figures),
            "hulls=2;time=\"1.23 s\";input vertices=16;input triangles=24;hull vertices=16;hull triangles=24;"
            "volume=2;undelivered=0;coverage=0.9987;quality volumeRatio=1.08;");
  // A hull's vertices are shown as corners. Its name is no figure, as the content already has it.
  EXPECT_EQ(text(content.hulls[0].figures), "corners=8;triangles=12;volume=1;error=0.5;");
  // The list under tags is left out, because a figure holds a single value.
  EXPECT_EQ(text(content.hulls[1].figures), "corners=8;triangles=12;volume=1;");

  tolvex::PreviewContent one;
  // Figures are matched to hulls by position, so a summary with another number of hulls has to be
  // refused.
  one.hulls = {{"hull_0", &a, {}}};
  EXPECT_FALSE(tolvex::addSummaryFigures(summary, one, error));
  EXPECT_NE(error.find("2 hulls, not 1"), std::string::npos) << error;
  // Nothing at all, valid JSON that is no object, an object cut off in the middle, and plain text.
  for (const char* bad : {"", "[1, 2]", "{\"seconds\": ", "not json"}) {
    tolvex::PreviewContent c;
    EXPECT_FALSE(tolvex::addSummaryFigures(bad, c, error)) << bad;
  }
}

TEST(PreviewIndexPage, LinksEveryPageRelativeAndEscaped) {
  // An empty page path stands for a mesh without a page and an empty summary for one without
  // figures. Both are accepted and still give a row.
  const std::vector<tolvex::PreviewIndexEntry> entries = {
      {"mug <b>&\"", "/out/pages/my mug#1.html",
       R"({"totals": {"hulls": 20, "volume": 248.380573}, "seconds": 2.5, "coverage": 0.999})"},
      {"box", "/out/box.html", R"({"totals": {"hulls": 1, "volume": 8}, "seconds": 0.1})"},
      {"näpfchen", "/elsewhere/n.html", ""},
      {"record", "/out/r.html", R"({"input": "r.obj", "status": "succeeded", "hulls": 3, "seconds": 0.25})"},
      {"failed <x>", "", R"({"status": "failed"})"},
  };
  std::string html;
  std::string error;
  ASSERT_TRUE(tolvex::previewIndexPage("/out/index.html", entries, html, error)) << error;
  // Link and text are escaped by different rules. In the address the space becomes %20 and #
  // becomes %23, since a bare # would start a fragment and the link would miss the file. In the
  // text, the markup characters become entities.
  EXPECT_NE(html.find("href=\"pages/my%20mug%231.html\">mug &lt;b&gt;&amp;&quot;</a>"), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"box.html\">box</a>"), std::string::npos);
  // A page outside the index's folder is reached by going up first, and the name's non-ASCII
  // letter stays as it is.
  EXPECT_NE(html.find("href=\"../elsewhere/n.html\">näpfchen</a>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  // One column per figure, in first-seen order, and an empty cell where a run has none.
  EXPECT_NE(html.find("<th>mesh</th><th>hulls</th><th>time</th><th>volume</th><th>coverage</th><th>input</th>"
                      "<th>status</th></tr>"),
            std::string::npos)
      << html;
  // The volume 248.380573 is shortened to six significant digits, and the time stands before it
  // although the summary has it later.
  EXPECT_NE(html.find("<td>20</td><td>2.50 s</td><td>248.381</td><td>0.999</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>1</td><td>0.10 s</td><td>8</td><td></td>"), std::string::npos);
  // A flat record of one mesh: its hull count still leads.
  EXPECT_NE(html.find("href=\"r.html\">record</a></td><td>3</td><td>0.25 s</td><td></td><td></td>"
                      "<td>r.obj</td><td>succeeded</td>"),
            std::string::npos)
      << html;

  // Without a page the name is plain text in its cell, and escaped all the same.
  EXPECT_NE(html.find("<tr><td>failed &lt;x&gt;</td>"), std::string::npos) << html;
  // A summary that is present but does not parse fails the whole index, unlike an empty one, and
  // the error names the entry.
  const std::vector<tolvex::PreviewIndexEntry> bad = {{"broken", "/out/b.html", "{"}};
  EXPECT_FALSE(tolvex::previewIndexPage("/out/index.html", bad, html, error));
  EXPECT_NE(error.find("broken"), std::string::npos) << error;
}

}  // namespace
