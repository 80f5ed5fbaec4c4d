/*
 * Builds and converts test meshes, and sets up and takes down the plugin module and its scene
 * around each test. Meshes travel as flat arrays: the builders return them, triObjectOf turns them
 * into host objects for nodes, and flatMeshOf reads node meshes back. Meshes found in the scene
 * can thus be compared with those from decomposeDirectly, which calls the library without the
 * plugin. A test has to call openRollup before it uses a control, because that call fills page_.
 */
#include "plugin_fixture.h"

#include <algorithm>
#include <cmath>

namespace plugintest {

FlatMesh boxMesh(const Point3& lo, const Point3& hi) {
  FlatMesh m;
  // The bits of i pick the corner: bit 0 takes x, bit 1 y and bit 2 z. Corner 5 (binary 101) is
  // (hi.x, lo.y, hi.z). The index table below depends on this numbering.
  for (int i = 0; i < 8; ++i) {
    m.vertices.push_back(i & 1 ? hi.x : lo.x);
    m.vertices.push_back(i & 2 ? hi.y : lo.y);
    m.vertices.push_back(i & 4 ? hi.z : lo.z);
  }
  m.indices = {0, 2, 3, 0, 3, 1,   // -z
               4, 5, 7, 4, 7, 6,   // +z
               0, 1, 5, 0, 5, 4,   // -y
               2, 6, 7, 2, 7, 3,   // +y
               0, 4, 6, 0, 6, 2,   // -x
               1, 3, 7, 1, 7, 5};  // +x
  return m;
}

FlatMesh prismMesh(const std::vector<std::pair<float, float>>& polygon, float h) {
  FlatMesh m;
  const uint32_t n = static_cast<uint32_t>(polygon.size());
  // The bottom ring gets vertices 0 to n - 1 and the top ring n to 2n - 1, so n + i lies straight
  // above i.
  for (float z : {0.0f, h}) {
    for (const auto& corner : polygon) {
      m.vertices.insert(m.vertices.end(), {corner.first, corner.second, z});
    }
  }
  // Written as i + 1 < n because n is unsigned: n - 1 would wrap for an empty polygon. Six corners
  // give four triangles per cap.
  for (uint32_t i = 1; i + 1 < n; ++i) {
    m.indices.insert(m.indices.end(), {0, i + 1, i});              // bottom, facing -z
    m.indices.insert(m.indices.end(), {n, n + i, n + i + 1});      // top, facing +z
  }
  for (uint32_t i = 0; i < n; ++i) {
    // The modulo closes the ring: with n = 6, side 5 runs from corner 5 back to corner 0.
    const uint32_t j = (i + 1) % n;
    m.indices.insert(m.indices.end(), {i, j, n + j, i, n + j, n + i});
  }
  return m;
}

FlatMesh lBlockMesh() {
  // The outline has an inward corner at (8, 8), but the first corner (0, 0) still sees all the
  // others, as the fan in prismMesh requires.
  return prismMesh({{0, 0}, {20, 0}, {20, 8}, {8, 8}, {8, 20}, {0, 20}}, 10);
}

FlatMesh cylinderMesh(int sides) {
  std::vector<std::pair<float, float>> polygon;
  for (int i = 0; i < sides; ++i) {
    // The angle grows with i, which gives the counter-clockwise order that makes prismMesh face
    // its triangles outward.
    const double angle = 2.0 * 3.14159265358979 * i / sides;
    polygon.push_back({static_cast<float>(20.0 * std::cos(angle)), static_cast<float>(20.0 * std::sin(angle))});
  }
  return prismMesh(polygon, 10);
}

TriObject* triObjectOf(const FlatMesh& mesh) {
  TriObject* tri = CreateNewTriObject();
  Mesh& m = tri->GetMesh();
  // The count has to be set before the loop, since it sizes the verts array; the same holds for
  // the faces below.
  m.setNumVerts(static_cast<int>(mesh.vertexCount()));
  for (uint32_t i = 0; i < mesh.vertexCount(); ++i) {
    m.verts[i] = Point3(mesh.vertices[3 * i], mesh.vertices[3 * i + 1], mesh.vertices[3 * i + 2]);
  }
  m.setNumFaces(static_cast<int>(mesh.triangleCount()));
  for (uint32_t i = 0; i < mesh.triangleCount(); ++i) {
    for (int k = 0; k < 3; ++k) m.faces[i].v[k] = mesh.indices[3 * i + k];
  }
  return tri;
}

FlatMesh flatMeshOf(Mesh& mesh) {
  FlatMesh m;
  for (int i = 0; i < mesh.getNumVerts(); ++i) {
    m.vertices.insert(m.vertices.end(), {mesh.verts[i].x, mesh.verts[i].y, mesh.verts[i].z});
  }
  for (int i = 0; i < mesh.getNumFaces(); ++i) {
    m.indices.insert(m.indices.end(), {mesh.faces[i].v[0], mesh.faces[i].v[1], mesh.faces[i].v[2]});
  }
  return m;
}

namespace {

class Collector : public cd::DecompositionListener {
 public:
  // Copies three floats per vertex and three indices per triangle, so the result does not depend
  // on how long the hull's own arrays live.
  void deliverHull(const cd::DecomposedHull& hull) override {
    FlatMesh m;
    m.vertices.assign(hull.vertices, hull.vertices + 3 * hull.vertexCount);
    m.indices.assign(hull.indices, hull.indices + 3 * hull.triangleCount);
    hulls.push_back(m);
  }
  std::vector<FlatMesh> hulls;
};

}  // namespace

std::vector<FlatMesh> decomposeDirectly(const FlatMesh& mesh, uint32_t maxDepth, float mergePercent,
                                        float concavityPercent, uint32_t maxHullVertices) {
  Collector collector;
  cd::DecompositionRequest request;
  request.vertexCount = mesh.vertexCount();
  request.vertices = mesh.vertices.data();
  request.triangleCount = mesh.triangleCount();
  request.indices = mesh.indices.data();
  request.maxDepth = maxDepth;
  request.mergePercent = mergePercent;
  request.concavityPercent = concavityPercent;
  request.maxHullVertices = maxHullVertices;
  request.listener = &collector;
  cd::decomposeMesh(request);
  return collector.hulls;
}

Object* ParametricBox::ConvertToType(TimeValue t, Class_ID obtype) {
  // Requests for another type go to the base class and are not counted; conversions counts the new
  // mesh objects made here.
  if (obtype != triObjectClassID) return GeomObject::ConvertToType(t, obtype);
  ++conversions;
  return triObjectOf(boxMesh(lo_, hi_));
}

void PluginTest::SetUp() {
  standin::resetScene();
  std::string error;
  module_ = standin::PluginModule::load(TOLVEX_MODULE_PATH, &error);
  ASSERT_TRUE(module_) << error;
  ASSERT_EQ(module_->classes().size(), 1u);
}

// Runs even when SetUp stopped at a failed ASSERT, so module_ may be null here; resetting an empty
// unique_ptr does nothing. The utility closes and the scene is emptied while the module is still
// held, and the leak counts come last so that they see only what survived all of that.
void PluginTest::TearDown() {
  EXPECT_TRUE(standin::assertReports().empty()) << "the plugin reported a failed assertion";
  standin::closeUtility();
  standin::resetScene();
  module_.reset();
  EXPECT_EQ(standin::liveObjects(), 0) << "objects outlived the scene";
  EXPECT_EQ(standin::liveRemapDirs(), 0) << "a remap directory was not deleted";
}

HWND PluginTest::openRollup() {
  standin::openUtility(classDesc());
  const std::vector<standin::RollupPage> pages = standin::rollupPages();
  // Takes the last page in the list, or null when there is none, so that a caller can assert on
  // the returned window.
  page_ = pages.empty() ? nullptr : pages.back().window;
  return page_;
}

INode* PluginTest::addNode(Object* object, const char* name) {
  INode* node = ip()->CreateObjectNode(object);
  node->SetName(name);
  return node;
}

std::vector<INode*> PluginTest::nodesExcept(const std::vector<INode*>& nodes) const {
  std::vector<INode*> rest;
  for (INode* node : standin::sceneNodes()) {
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) rest.push_back(node);
  }
  return rest;
}

std::vector<FlatMesh> PluginTest::meshesExcept(const std::vector<INode*>& nodes) const {
  std::vector<FlatMesh> meshes;
  for (INode* node : nodesExcept(nodes)) {
    Object* object = node->GetObjectRef();
    // The class is checked before the static_cast below, which does no check itself. A node of
    // another kind fails the test and is skipped, leaving the list shorter than the node list.
    if (!object || object->ClassID() != triObjectClassID) {
      ADD_FAILURE() << node->GetName() << " is not a mesh node";
      continue;
    }
    meshes.push_back(flatMeshOf(static_cast<TriObject*>(object)->GetMesh()));
  }
  return meshes;
}

}  // namespace plugintest
