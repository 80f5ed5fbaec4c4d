// The "Convex Decomposition" button as the user presses it: which nodes are replaced,
// the request the sliders make, undo, and what the hull nodes take from their source.

#include <algorithm>
#include <cmath>
#include <functional>

#include "INodeGIProperties.h"
#include "plugin_fixture.h"

namespace plugintest {
namespace {

// Runs the decompose button against a simulated host scene and compares what it leaves with
// results worked out separately. A test adds nodes through the fixture, selects them and presses
// the button, then finds the hull nodes by the name they derive from their source. Expected
// geometry comes from calling the decomposition directly with explicit numbers, so a wrong slider
// conversion shows as a different mesh. Scene, selection, clock and undo list are shared state in
// the standin namespace, which is why tests that press the button once per loop round reset the
// scene and close the utility. A replaced source leaves the scene but can still be read
// afterwards, because undo keeps it.
class CommandTest : public PluginTest {
 protected:
  // The nodes named exactly name.
  std::vector<INode*> nodesNamed(const std::string& name) const {
    // Names need not be unique, so this collects matches in scene order and gives an empty list
    // when there are none.
    std::vector<INode*> found;
    for (INode* node : standin::sceneNodes()) {
      if (name == node->GetName()) found.push_back(node);
    }
    return found;
  }
  // The only node named name, or null.
  INode* nodeNamed(const std::string& name) const {
    // Two nodes sharing the name also give null, so a non-null result proves both that the node
    // exists and that its name is unique.
    const std::vector<INode*> found = nodesNamed(name);
    return found.size() == 1 ? found[0] : nullptr;
  }
  static FlatMesh meshOf(INode* node) {
    // The cast is unchecked: the node's object must already be a TriObject, as it is for hulls and
    // for sources made by addMeshNode. A lamp, an empty node or a parametric box must not be
    // passed here.
    return flatMeshOf(static_cast<TriObject*>(node->GetObjectRef())->GetMesh());
  }
  // Selects nodes, opens the utility and presses the button.
  void decompose(const std::vector<INode*>& nodes) {
    // The selection is in place before the button is pressed, since the command works on whatever
    // is selected at that moment. A test that moves sliders has to spell out these steps itself,
    // to get in between opening and pressing.
    standin::setSelection(nodes);
    openRollup();
    pressDecompose();
  }
};

// Appends b after a, keeping the order inside both. The scene comparison is ordered, so callers
// pass the hulls of the first selected node as a.
std::vector<FlatMesh> concat(std::vector<FlatMesh> a, const std::vector<FlatMesh>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Built on first use and then shared by reference. It must stay unchanged, as tests also compare
// it with a source's mesh after undo.
const FlatMesh& lBlock() {
  static const FlatMesh mesh = lBlockMesh();
  return mesh;
}

const FlatMesh& cylinder() {
  static const FlatMesh mesh = cylinderMesh(36);
  return mesh;
}

// A 10 x 20 x 30 box moved along x. Tests place several at 0, 50 and 100, which leaves gaps of 40
// between them.
FlatMesh box(float x = 0) { return boxMesh(Point3(x, 0, 0), Point3(x + 10, 20, 30)); }

// ------------------------------------------------------------------------ the request

TEST_F(CommandTest, DefaultSlidersRequestDepth4Merge10Concavity2AndVertexLimit60) {
  // Both meshes answer to the request: the block's hulls change with the depth and with
  // merge and concavity swapped, the cylinder's hull follows the vertex limit.
  const std::vector<FlatMesh> block = decomposeDirectly(lBlock(), 4, 10.0f, 2.0f, 60);
  const std::vector<FlatMesh> round = decomposeDirectly(cylinder(), 4, 10.0f, 2.0f, 60);
  // These assertions check the test itself: if another depth or swapped thresholds gave the same
  // hulls, the final comparison would pass for a wrong request.
  ASSERT_NE(decomposeDirectly(lBlock(), 5, 10.0f, 2.0f, 60), block);
  ASSERT_NE(decomposeDirectly(lBlock(), 4, 2.0f, 10.0f, 60), block);
  ASSERT_EQ(round.size(), 1u);
  // The drum's hull uses the full 60 vertices, so a command that sent a smaller limit could not
  // produce it.
  ASSERT_EQ(round[0].vertexCount(), 60u);

  INode* blockNode = addMeshNode(lBlock(), "Block");
  INode* roundNode = addMeshNode(cylinder(), "Drum");
  decompose({blockNode, roundNode});
  // With no exceptions named, this takes the whole scene, so a source left behind would add a mesh
  // and fail the comparison just as a wrong hull would.
  EXPECT_EQ(meshesExcept({}), concat(block, round));
}

// One row pairs the four trackbar positions to drag to with the four request values they should
// turn into.
struct Sliders {
  const char* name;
  int depthPosition, mergePosition, concavityPosition, vertexPosition;
  uint32_t maxDepth;
  float mergePercent, concavityPercent;
  uint32_t maxHullVertices;
};

TEST_F(CommandTest, MovedSlidersSetTheRequest) {
  // Merge is 40 percent scaled by position / 100 and concavity 20 percent scaled the same way: 37
  // gives 14.8 and 33 gives 6.6. Keep the division first and in float, because hulls are compared
  // exactly and another order of operations could round to a slightly different threshold.
  const Sliders rows[] = {
      {"ends of the ranges", 0, 100, 0, 0, 1, 40.0f, 0.0f, 8},
      // 5.5 and 15.44 truncate; the thresholds pass as the trackbar makes them.
      {"inside the ranges", 50, 37, 33, 3, 5, 40.0f * (37 / 100.0f), 20.0f * (33 / 100.0f), 15},
  };
  for (const Sliders& row : rows) {
    SCOPED_TRACE(row.name);
    // Hulls of the previous row would otherwise still be in the scene and be counted among this
    // row's results.
    standin::resetScene();
    INode* blockNode = addMeshNode(lBlock(), "Block");
    INode* roundNode = addMeshNode(cylinder(), "Drum");
    standin::setSelection({blockNode, roundNode});
    openRollup();
    // Dragging comes after the rollup is open, because page_ is its window, and before the press,
    // which reads the positions.
    standin::dragTrackbar(page_, DEPTH_TRACKBAR, row.depthPosition);
    standin::dragTrackbar(page_, MERGE_TRACKBAR, row.mergePosition);
    standin::dragTrackbar(page_, CONCAVITY_TRACKBAR, row.concavityPosition);
    standin::dragTrackbar(page_, VERTEX_TRACKBAR, row.vertexPosition);
    pressDecompose();
    const std::vector<FlatMesh> expected =
        concat(decomposeDirectly(lBlock(), row.maxDepth, row.mergePercent, row.concavityPercent,
                                 row.maxHullVertices),
               decomposeDirectly(cylinder(), row.maxDepth, row.mergePercent, row.concavityPercent,
                                 row.maxHullVertices));
    const std::vector<FlatMesh> hulls = meshesExcept({});
    EXPECT_EQ(hulls, expected);
    // Holds each hull to the row's limit on its own, independent of the direct call that produced
    // the expected meshes.
    for (const FlatMesh& hull : hulls) EXPECT_LE(hull.vertexCount(), row.maxHullVertices);
    // The next row opens the utility again and so starts from a newly made page.
    standin::closeUtility();
  }
}

// ---------------------------------------------------------------- nodes and undo steps

TEST_F(CommandTest, EverySelectedMeshNodeIsReplaced) {
  // Each deleted node leaves the selection: a walk by position would skip the second.
  INode* a = addMeshNode(box(0), "Crate");
  INode* b = addMeshNode(box(50), "Barrel");
  INode* c = addMeshNode(box(100), "Chest");
  // A time other than zero, so that the redraw check below can tell the current time from a
  // constant 0.
  standin::setCurrentTime(160);
  decompose({a, b, c});

  for (INode* source : {a, b, c}) EXPECT_FALSE(standin::inScene(source));
  for (const char* name : {"Crate01", "Barrel01", "Chest01"}) {
    EXPECT_NE(nodeNamed(name), nullptr) << name;
  }
  // Three boxes give one hull each; being convex, they are not split further.
  EXPECT_EQ(standin::sceneNodes().size(), 3u);
  EXPECT_TRUE(standin::selection().empty());
  // One undo step for each source node, not one for the whole press.
  EXPECT_EQ(standin::undoSteps(),
            (std::vector<std::string>{"Tolvex Operation", "Tolvex Operation", "Tolvex Operation"}));
  // The view is redrawn once for the whole command, however many nodes were replaced.
  ASSERT_EQ(standin::redraws().size(), 1u);
  EXPECT_EQ(standin::redraws()[0].time, 160);
  EXPECT_EQ(standin::redraws()[0].flags, 8u);
  EXPECT_EQ(standin::redraws()[0].change, nullptr);
}

TEST_F(CommandTest, EachUndoTakesBackOneNodeWhole) {
  INode* first = addMeshNode(lBlock(), "Bracket");
  INode* second = addMeshNode(lBlock(), "Hinge");
  const std::vector<INode*> original = standin::sceneNodes();
  decompose({first, second});
  // Both names are counted because the block splits into two hulls and the second takes the next
  // free number.
  const size_t firstHulls = nodesNamed("Bracket01").size() + nodesNamed("Bracket02").size();
  ASSERT_EQ(firstHulls, 2u) << "the block should give two hulls";
  ASSERT_EQ(standin::sceneNodes().size(), 4u);
  ASSERT_EQ(standin::undoSteps().size(), 2u);

  // The last step goes first: four hulls less the two of Hinge, plus Hinge itself, make three
  // nodes.
  ASSERT_TRUE(standin::undo());
  EXPECT_TRUE(standin::inScene(second));
  EXPECT_EQ(standin::sceneNodes().size(), 3u);  // the first block's hulls stay
  EXPECT_EQ(nodeNamed("Hinge01"), nullptr);
  EXPECT_NE(nodeNamed("Bracket01"), nullptr);

  ASSERT_TRUE(standin::undo());
  // Compares node pointers in order, so undo must bring back the same nodes at their old places,
  // not equal copies.
  EXPECT_EQ(standin::sceneNodes(), original);
  for (INode* source : original) EXPECT_EQ(meshOf(source), lBlock());  // objects kept intact
  // Two nodes made two steps, so a third undo finds nothing to take back.
  EXPECT_FALSE(standin::undo());
}

TEST_F(CommandTest, NodesThatCannotBecomeMeshesStayWithoutAnUndoStep) {
  // Two different reasons to be passed over: the lamp has an object that gives no mesh, and the
  // other node has no object at all.
  INode* lamp = addNode(new LampObject, "Lamp");
  INode* empty = addNode(nullptr, "Empty");
  INode* crate = addMeshNode(box(), "Crate");
  decompose({lamp, empty, crate});
  EXPECT_TRUE(standin::inScene(lamp));
  EXPECT_TRUE(standin::inScene(empty));
  EXPECT_FALSE(standin::inScene(crate));
  // Nodes that were passed over stay selected, in their original order.
  EXPECT_EQ(standin::selection(), (std::vector<INode*>{lamp, empty}));
  // The single step belongs to the crate; an empty step for a skipped node would make the user
  // press undo without effect.
  EXPECT_EQ(standin::undoSteps(), (std::vector<std::string>{"Tolvex Operation"}));
}

TEST_F(CommandTest, MeshWithoutVerticesOrFacesIsDeletedInItsOwnStep) {
  FlatMesh noFaces = box();
  noFaces.indices.clear();
  // Covers both ways to have nothing to decompose: no vertices at all, and vertices that no face
  // uses.
  for (const FlatMesh& mesh : {FlatMesh(), noFaces}) {
    standin::resetScene();
    INode* node = addMeshNode(mesh, "Shell");
    decompose({node});
    // No hull comes out, yet the source is still removed, so the scene ends up empty.
    EXPECT_TRUE(standin::sceneNodes().empty());
    EXPECT_EQ(standin::undoSteps(), (std::vector<std::string>{"Tolvex Operation"}));
    ASSERT_TRUE(standin::undo());
    EXPECT_EQ(standin::sceneNodes(), (std::vector<INode*>{node}));
    standin::closeUtility();
  }
}

TEST_F(CommandTest, ConvertedMeshObjectIsReleasedAfterUse) {
  auto* crate = new ParametricBox(Point3(0, 0, 0), Point3(10, 20, 30));
  INode* node = addNode(crate, "Crate");
  decompose({node});
  // Shows that the box really went through conversion, without which the object count below would
  // prove nothing. How often it is converted is left open.
  EXPECT_GE(crate->conversions, 1);
  ASSERT_EQ(standin::sceneNodes().size(), 1u);
  // The hull's object and the source's, which undo keeps; no converted copy.
  EXPECT_EQ(standin::liveObjects(), 2);
  // Undo drops the hull and its object, leaving the parametric box as the one live object.
  ASSERT_TRUE(standin::undo());
  EXPECT_EQ(node->GetObjectRef(), crate);
  EXPECT_EQ(standin::liveObjects(), 1);
}

// ------------------------------------------------------------------------- hull nodes

TEST_F(CommandTest, HullNamesAreTheSourceNameMadeUnique) {
  // Left unselected, this node survives the command and keeps the name Pipe01 occupied.
  addMeshNode(box(), "Pipe01");
  INode* pipe = addMeshNode(box(50), "Pipe07");
  INode* bracket = addMeshNode(lBlock(), "Bracket");
  decompose({pipe, bracket});
  // The stand-in host numbers a taken name from 01 on, skipping names in use.
  EXPECT_NE(nodeNamed("Pipe02"), nullptr);
  EXPECT_NE(nodeNamed("Bracket01"), nullptr);
  EXPECT_NE(nodeNamed("Bracket02"), nullptr);
  // Pipe01, Pipe02, Bracket01 and Bracket02.
  EXPECT_EQ(standin::sceneNodes().size(), 4u);
}

TEST_F(CommandTest, HullNodesSitWhereTheSourceMeshWas) {
  // Three different side lengths, so that swapped axes cannot go unnoticed.
  INode* source = addMeshNode(boxMesh(Point3(0, 0, 0), Point3(2, 4, 6)), "Crate");
  Mtl steel("Steel");
  source->SetMtl(&steel);
  // The transform is set and read at this same time, which the command has to use as well.
  standin::setCurrentTime(80);
  // A quarter turn about z, then a move; offset: scale (2, 1, 3), a half turn about z,
  // then a move by (1, 2, 3).
  Matrix3 tm(Point3(0, 1, 0), Point3(-1, 0, 0), Point3(0, 0, 1), Point3(10, 20, 30));
  source->SetNodeTM(80, tm);
  source->SetObjOffsetScale(ScaleValue(Point3(2, 1, 3)));
  source->SetObjOffsetRot(Quat(0, 0, 1, 0));
  source->SetObjOffsetPos(Point3(1, 2, 3));
  decompose({source});

  INode* hull = nodeNamed("Crate01");
  ASSERT_NE(hull, nullptr);
  EXPECT_EQ(hull->GetMtl(), &steel);
  EXPECT_EQ(hull->GetNodeTM(80), tm);
  EXPECT_EQ(hull->GetObjOffsetPos(), Point3(1, 2, 3));
  EXPECT_EQ(hull->GetObjOffsetRot(), Quat(0, 0, 1, 0));
  EXPECT_EQ(hull->GetObjOffsetScale(), ScaleValue(Point3(2, 1, 3)));

  // Object point (x, y, z) of the source lies at (8 + y, 21 - 2x, 33 + 3z) in the world.
  const FlatMesh mesh = meshOf(hull);
  ASSERT_EQ(mesh.vertexCount(), 8u);
  // Offset first, then node: (x, y, z) scales to (2x, y, 3z), turns to (-2x, -y, 3z) and moves to
  // (1 - 2x, 2 - y, 3 + 3z). The quarter turn maps (a, b) to (-b, a), and the last move gives (10
  // - (2 - y), 20 + 1 - 2x, 30 + 3 + 3z).
  const Matrix3 toWorld = hull->GetObjectTM(80);
  int corners = 0;
  for (uint32_t i = 0; i < mesh.vertexCount(); ++i) {
    const Point3 p(mesh.vertices[3 * i], mesh.vertices[3 * i + 1], mesh.vertices[3 * i + 2]);
    const Point3 w = p * toWorld;
    EXPECT_NEAR(w.x, 8 + p.y, 1e-4);
    EXPECT_NEAR(w.y, 21 - 2 * p.x, 1e-4);
    EXPECT_NEAR(w.z, 33 + 3 * p.z, 1e-4);
    // Tested in object space with exact values: had the command baked the offset or the node
    // transform into the vertices, they would no longer sit at 0, 2, 4 and 6.
    const bool corner = (p.x == 0 || p.x == 2) && (p.y == 0 || p.y == 4) && (p.z == 0 || p.z == 6);
    corners += corner ? 1 : 0;
  }
  EXPECT_EQ(corners, 8);
}

TEST_F(CommandTest, HullMeshesKeepTheFaceDefaultsAndSelectionSizes) {
  INode* source = addMeshNode(box(), "Crate");
  decompose({source});
  INode* hull = nodeNamed("Crate01");
  ASSERT_NE(hull, nullptr);
  Mesh& mesh = static_cast<TriObject*>(hull->GetObjectRef())->GetMesh();
  // Six sides of two triangles each.
  ASSERT_EQ(mesh.getNumFaces(), 12);
  // Compared with a default-constructed face, so the test does not depend on what the defaults
  // are.
  const Face fresh;
  for (int i = 0; i < mesh.getNumFaces(); ++i) {
    EXPECT_EQ(mesh.faces[i].smGroup, fresh.smGroup);
    EXPECT_EQ(mesh.faces[i].flags, fresh.flags);
  }
  // Vertex and face counts were set with the selection kept in step.
  EXPECT_EQ(mesh.getNumVertSel(), mesh.getNumVerts());
  EXPECT_EQ(mesh.getNumFaceSel(), mesh.getNumFaces());
}

// A node setting with two values to tell apart; variant is 0 or 1.
struct Setting {
  // The label printed when a check fails.
  const char* name;
  std::function<void(INode*, int variant)> set;
  // Gives the value as text, so that flags, numbers, colours and names can all be compared in one
  // loop.
  std::function<std::string(INode*)> get;
};

// Flags, integers and floats all widen to double; a 32-bit colour or id passes through without
// loss.
std::string text(double v) { return std::to_string(v); }

INodeGIProperties* giOf(INode* node) {
  return static_cast<INodeGIProperties*>(node->GetInterface(NODEGIPROPERTIES_INTERFACE));
}

// Nodes hold pointers to these, so they live at namespace scope and outlast every scene.
Mtl glass("Glass"), stone("Stone");

std::vector<Setting> settings() {
// For setters that take the variant itself, 0 or 1. Setter and getter may be the same name where
// the node overloads it, as with BoxMode.
#define FLAG(label, setter, getter)                          \
  Setting {                                                  \
    label, [](INode* n, int v) { n->setter(v); },            \
        [](INode* n) { return text(n->getter()); }           \
  }
// For settings that are not plain flags: variant 0 sets a and variant 1 sets b, which must differ
// or the two variants look alike.
#define VALUE(label, setter, getter, a, b)                   \
  Setting {                                                  \
    label, [](INode* n, int v) { n->setter(v ? (b) : (a)); }, \
        [](INode* n) { return text(n->getter()); }           \
  }
  // The position in this list is the setting's number, from which the copying test picks variants.
  // Entries written out in full need a time argument, a different interface or a getter of their
  // own.
  return {
      FLAG("hidden", Hide, IsHidden),
      FLAG("frozen", Freeze, IsFrozen),
      FLAG("show frozen in shaded mode", SetShowFrozenWithMtl, ShowFrozenWithMtl),
      FLAG("see-through", XRayMtl, XRayMtl),
      FLAG("ignore extents", SetIgnoreExtents, GetIgnoreExtents),
      FLAG("display as box", BoxMode, BoxMode),
      FLAG("all edges", AllEdges, AllEdges),
      FLAG("vertex ticks", VertTicks, VertTicks),
      FLAG("backface culling", BackCull, BackCull),
      FLAG("cast shadows", SetCastShadows, CastShadows),
      FLAG("receive shadows", SetRcvShadows, RcvShadows),
      FLAG("generate caustics", SetGenerateCaustics, GenerateCaustics),
      FLAG("receive caustics", SetRcvCaustics, RcvCaustics),
      FLAG("apply atmospherics", SetApplyAtmospherics, ApplyAtmospherics),
      FLAG("generate global illumination", SetGenerateGlobalIllum, GenerateGlobalIllum),
      VALUE("motion-blur type", SetMotBlur, MotBlur, 1, 2),
      Setting{"image motion-blur multiplier",
              [](INode* n, int v) { n->SetImageBlurMultiplier(0, v ? 2.5f : 0.5f); },
              [](INode* n) { return text(n->GetImageBlurMultiplier(0)); }},
      Setting{"motion blur on", [](INode* n, int v) { n->SetMotBlurOnOff(0, v); },
              [](INode* n) { return text(n->GetMotBlurOnOff(0)); }},
      FLAG("renderable", SetRenderable, Renderable),
      FLAG("primary visibility", SetPrimaryVisibility, GetPrimaryVisibility),
      FLAG("secondary visibility", SetSecondaryVisibility, GetSecondaryVisibility),
      FLAG("vertex-colour display", SetCVertMode, GetCVertMode),
      FLAG("shaded vertex colours", SetShadeCVerts, GetShadeCVerts),
      VALUE("vertex-colour type", SetVertexColorType, GetVertexColorType, 2, 3),
      VALUE("vertex-colour map channel", SetVertexColorMapChannel, GetVertexColorMapChannel, 4, 7),
      Setting{"bone display", [](INode* n, int v) { n->ShowBone(v ? 2 : 1); },
              [](INode* n) { return text(n->IsBoneShowing()) + text(n->IsBoneOnly()); }},
      VALUE("wire-frame colour", SetWireColor, GetWireColor, 0x000080ffu, 0x00ff8000u),
      Setting{"visibility", [](INode* n, int v) { n->SetVisibility(0, v ? 0.75f : 0.25f); },
              [](INode* n) { return text(n->GetVisibility(0)); }},
      FLAG("inherit visibility", SetInheritVisibility, GetInheritVisibility),
      FLAG("render occluded", SetRenderOccluded, GetRenderOccluded),
      FLAG("trajectory", SetTrajectoryON, GetTrajectoryON),
      Setting{"user-defined properties",
              [](INode* n, int v) { n->SetUserPropBuffer(v ? "mass = 2\r\n" : "mass = 1\r\n"); },
              [](INode* n) {
                TSTR buffer;
                n->GetUserPropBuffer(buffer);
                // The text is copied into a string because the buffer ends with this lambda.
                return std::string(buffer.data());
              }},
      VALUE("G-buffer channel", SetGBufID, GetGBufID, 5u, 9u),
      VALUE("render id", SetRenderID, GetRenderID, 3, 12),
      VALUE("bone width", SetBoneWidth, GetBoneWidth, 2.5f, 4.5f),
      VALUE("bone height", SetBoneHeight, GetBoneHeight, 1.5f, 6.5f),
      Setting{"bone on", [](INode* n, int v) { n->SetBoneNodeOnOff(v, 0); },
              [](INode* n) { return text(n->GetBoneNodeOnOff_T(0)); }},
      FLAG("bone auto-align", SetBoneAutoAlign, GetBoneAutoAlign),
      FLAG("bone freeze length", SetBoneFreezeLen, GetBoneFreezeLen),
      VALUE("bone scale type", SetBoneScaleType, GetBoneScaleType, 1, 2),
      VALUE("bone axis", SetBoneAxis, GetBoneAxis, 1, 2),
      FLAG("bone axis flip", SetBoneAxisFlip, GetBoneAxisFlip),
      Setting{"material", [](INode* n, int v) { n->SetMtl(v ? &stone : &glass); },
              [](INode* n) { return std::string(n->GetMtl() ? n->GetMtl()->GetName() : "none"); }},
      Setting{"excluded from radiosity", [](INode* n, int v) { giOf(n)->SetGIIsExcluded(v); },
              [](INode* n) { return text(giOf(n)->GetGIIsExcluded()); }},
      Setting{"radiosity occluder", [](INode* n, int v) { giOf(n)->SetGIIsOccluder(v); },
              [](INode* n) { return text(giOf(n)->GetGIIsOccluder()); }},
      Setting{"radiosity mesh size", [](INode* n, int v) { giOf(n)->SetGIMeshSize(v ? 3.5f : 0.75f); },
              [](INode* n) { return text(giOf(n)->GetGIMeshSize()); }},
  };
#undef FLAG
#undef VALUE
}

TEST_F(CommandTest, EverySettingOfTheSourceIsCopied) {
  // Source k takes variant bit (k % 6) of each setting's number, inverted for k >= 6:
  // every setting meets both variants, and any two settings differ in some source, so a
  // setting left out or copied from the wrong one shows.
  const std::vector<Setting> table = settings();
  // Six bits number at most 64 settings. Beyond that, two settings would share all their bits and
  // could be mixed up unnoticed.
  ASSERT_LE(table.size(), 64u);
  // Six bits, each used once as it is and once inverted.
  const int sources = 12;
  auto variant = [](size_t setting, int source) {
    // Setting 5 is binary 101, so source 0 gets variant 1, source 1 gets 0 and source 2 gets 1.
    // Source 8 looks at bit 2 again and inverts it to 0.
    const int bit = static_cast<int>((setting >> (source % 6)) & 1);
    return source < 6 ? bit : 1 - bit;
  };
  std::vector<INode*> nodes;
  for (int k = 0; k < sources; ++k) {
    // The names end in a letter, so there are no digits to strip and the hull of "Pattern a" is
    // "Pattern a01".
    const std::string name = std::string("Pattern ") + static_cast<char>('a' + k);
    INode* node = addMeshNode(box(), name.c_str());
    for (size_t i = 0; i < table.size(); ++i) table[i].set(node, variant(i, k));
    nodes.push_back(node);
  }
  decompose(nodes);

  for (int k = 0; k < sources; ++k) {
    INode* source = nodes[k];
    // Some of these sources are hidden or frozen, and they must be replaced all the same.
    EXPECT_FALSE(standin::inScene(source)) << "source " << k << " was not decomposed";
    INode* hull = nodeNamed(std::string(source->GetName()) + "01");
    ASSERT_NE(hull, nullptr) << source->GetName();
    for (const Setting& setting : table) {
      // Read from the removed source itself, not from the table, so the check holds whatever value
      // the setter actually stored.
      EXPECT_EQ(setting.get(hull), setting.get(source)) << setting.name << ", source " << k;
    }
    // Still values stay values.
    EXPECT_EQ(hull->GetVisController(), nullptr);
    EXPECT_EQ(hull->GetImageBlurMultController(), nullptr);
    EXPECT_EQ(hull->GetMBlurOnOffController(), nullptr);
  }
}

TEST_F(CommandTest, BoneDisplayIsCopiedInAllThreeStates) {
  std::vector<INode*> nodes;
  const char* const names[] = {"Object shown", "Bone shown", "Bone only"};
  // The state doubles as the index of its name. The settings table covers states 1 and 2, and this
  // loop adds 0.
  for (int boneVis : {0, 1, 2}) {
    INode* node = addMeshNode(box(), names[boneVis]);
    node->ShowBone(boneVis);
    nodes.push_back(node);
  }
  decompose(nodes);
  for (INode* source : nodes) {
    INode* hull = nodeNamed(std::string(source->GetName()) + "01");
    ASSERT_NE(hull, nullptr) << source->GetName();
    EXPECT_EQ(hull->IsBoneShowing(), source->IsBoneShowing()) << source->GetName();
    EXPECT_EQ(hull->IsBoneOnly(), source->IsBoneOnly()) << source->GetName();
  }
}

TEST_F(CommandTest, AnimatedSettingsGetCopiesOfTheirControllers) {
  using Keys = std::vector<std::pair<TimeValue, float>>;
  INode* source = addMeshNode(box(), "Beacon");
  // Each controller gets different keys, so a hull that received the wrong one of the three fails
  // the key comparison.
  auto* visibility = new standin::FloatKeyController(Keys{{0, 1.0f}, {100, 0.0f}});
  auto* blur = new standin::FloatKeyController(Keys{{0, 0.5f}, {50, 2.0f}});
  auto* blurOn = new standin::FloatKeyController(Keys{{0, 0.0f}, {10, 1.0f}});
  source->SetVisController(visibility);
  source->SetImageBlurMultController(blur);
  source->SetMBlurOnOffController(blurOn);
  decompose({source});

  INode* hull = nodeNamed("Beacon01");
  ASSERT_NE(hull, nullptr);
  struct Row {
    const char* name;
    // A pointer to the getter, so that one loop can ask the hull for each of its three
    // controllers.
    Control* (INode::*controller)();
    standin::FloatKeyController* original;
  };
  const Row rows[] = {{"visibility", &INode::GetVisController, visibility},
                      {"image motion-blur multiplier", &INode::GetImageBlurMultController, blur},
                      {"motion blur on", &INode::GetMBlurOnOffController, blurOn}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Null when the hull has no controller or one of another type, either of which means the
    // animation was lost.
    auto* copy = dynamic_cast<standin::FloatKeyController*>((hull->*row.controller)());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, row.original);
    EXPECT_EQ(copy->keys(), row.original->keys());
  }
  // A copy, not a share: changing the source's animation leaves the hull's alone.
  visibility->setKeys(Keys{{0, 0.25f}});
  // The untouched keys run from 1 at time 0 to 0 at time 100, hence 0.5 halfway. A shared
  // controller would now give 0.25.
  EXPECT_FLOAT_EQ(hull->GetVisibility(50), 0.5f);
  // Halfway between 0.5 at time 0 and 2.0 at time 50.
  EXPECT_FLOAT_EQ(hull->GetImageBlurMultiplier(25), 1.25f);
  EXPECT_FALSE(hull->GetMotBlurOnOff(0));
  EXPECT_TRUE(hull->GetMotBlurOnOff(10));
}

TEST_F(CommandTest, PropertyBlockIsCopiedOnlyWhenTheSourceHasOne) {
  INode* withBlock = addMeshNode(box(), "Lit");
  giOf(withBlock)->SetGIIsExcluded(TRUE);
  giOf(withBlock)->SetGIMeshSize(3.5f);
  INode* withoutBlock = addMeshNode(box(50), "Plain");
  // New nodes come with a block, so it has to be taken away to reach the case without one.
  standin::removeGIProperties(withoutBlock);
  decompose({withBlock, withoutBlock});

  INode* lit = nodeNamed("Lit01");
  INode* plain = nodeNamed("Plain01");
  ASSERT_NE(lit, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(giOf(lit)->GetGIIsExcluded());
  EXPECT_FLOAT_EQ(giOf(lit)->GetGIMeshSize(), 3.5f);
  // Nothing to copy from: the hull keeps a fresh node's block.
  INode* fresh = addMeshNode(box(), "Fresh");
  ASSERT_NE(giOf(plain), nullptr);
  // Measured against a newly added node instead of fixed numbers, so the test still holds if the
  // defaults change.
  EXPECT_EQ(giOf(plain)->GetGIIsExcluded(), giOf(fresh)->GetGIIsExcluded());
  EXPECT_EQ(giOf(plain)->GetGIMeshSize(), giOf(fresh)->GetGIMeshSize());
}

}  // namespace
}  // namespace plugintest
