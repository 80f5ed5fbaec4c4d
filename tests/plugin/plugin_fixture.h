#pragma once
// What the plugin tests share: the module loaded into the stand-in host as the host
// loads it, the utility opened as a user opens it, and small scenes to work on.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "convexdecomposition.h"
#include "max.h"
#include "standin.h"

namespace plugintest {

// Control ids of the rollup page.
constexpr int BUTTON_ID = 1002;
constexpr int DEPTH_TRACKBAR = 1007, DEPTH_READOUT = 1013;
constexpr int MERGE_TRACKBAR = 1006, MERGE_READOUT = 1012;
constexpr int CONCAVITY_TRACKBAR = 1008, CONCAVITY_READOUT = 1011;
constexpr int VERTEX_TRACKBAR = 1009, VERTEX_READOUT = 1010;

// A triangle mesh as flat arrays.
struct FlatMesh {
  std::vector<float> vertices;    // x, y, z triplets
  std::vector<uint32_t> indices;  // index triplets
  uint32_t vertexCount() const { return static_cast<uint32_t>(vertices.size() / 3); }
  uint32_t triangleCount() const { return static_cast<uint32_t>(indices.size() / 3); }
  bool operator==(const FlatMesh& m) const { return vertices == m.vertices && indices == m.indices; }
};

// The closed box [lo, hi], triangles counter-clockwise seen from outside.
FlatMesh boxMesh(const Point3& lo, const Point3& hi);
// A prism of height h over the polygon (counter-clockwise in x, y), fanned from its first
// corner, which must see every other corner.
FlatMesh prismMesh(const std::vector<std::pair<float, float>>& polygon, float h);
// An L-shaped block: two 20 x 8 x 10 arms meeting at a right angle.
FlatMesh lBlockMesh();
// A prism 10 high over the regular polygon of radius 20 with this many sides: one
// convex hull of 2 * sides corners.
FlatMesh cylinderMesh(int sides);

TriObject* triObjectOf(const FlatMesh& mesh);
FlatMesh flatMeshOf(Mesh& mesh);

// The hulls that the library gives for mesh with these limits, in delivery order.
std::vector<FlatMesh> decomposeDirectly(const FlatMesh& mesh, uint32_t maxDepth, float mergePercent,
                                        float concavityPercent, uint32_t maxHullVertices);

// A procedural box that converts to a mesh by making a new triangle-mesh object, as the
// host's parametric objects do.
class ParametricBox : public GeomObject {
 public:
  ParametricBox(const Point3& lo, const Point3& hi) : lo_(lo), hi_(hi) {}
  Class_ID ClassID() override { return Class_ID(0x10, 0); }
  int CanConvertToType(Class_ID obtype) override {
    return obtype == triObjectClassID || obtype == ClassID();
  }
  Object* ConvertToType(TimeValue t, Class_ID obtype) override;
  int conversions = 0;

 private:
  Point3 lo_, hi_;
};

// An object without a mesh form, like a light.
class LampObject : public Object {
 public:
  Class_ID ClassID() override { return Class_ID(0x1011, 0); }
  SClass_ID SuperClassID() override { return 0x0030; }
};

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ClassDesc* classDesc() const { return module_->classes().at(0); }
  // Opens the utility and returns its rollup page.
  HWND openRollup();
  HWND control(int id) const { return GetDlgItem(page_, id); }
  std::string text(int id) const { return standin::windowText(control(id)); }
  // The user presses "Convex Decomposition".
  void pressDecompose() { standin::pressButton(page_, BUTTON_ID); }

  Interface* ip() const { return GetCOREInterface(); }
  INode* addNode(Object* object, const char* name);
  INode* addMeshNode(const FlatMesh& mesh, const char* name) { return addNode(triObjectOf(mesh), name); }
  // The scene's nodes other than those given, in scene order.
  std::vector<INode*> nodesExcept(const std::vector<INode*>& nodes) const;
  // The meshes of the scene's nodes other than those given, in scene order.
  std::vector<FlatMesh> meshesExcept(const std::vector<INode*>& nodes) const;

  std::unique_ptr<standin::PluginModule> module_;
  HWND page_ = nullptr;
};

}  // namespace plugintest
