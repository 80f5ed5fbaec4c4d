/*
 * Turns the selected nodes into sets of convex hull nodes. decomposeSelection lists the nodes,
 * decomposeNode opens an undo step for one and reads the sliders, and decomposeNodeMesh copies the
 * geometry out and gives it to a HullNodeBuilder. The decomposition hands its hulls to
 * deliverHull, and createHullNode makes a scene node of each, taking material, transform and
 * settings from the source node. The source node must therefore outlive the decomposition, and the
 * sliders of theDecompositionUtility must exist when decomposeNode runs.
 */
#include "createdynamics.h"

#include <algorithm>

#include "INodeGIProperties.h"
#include "pluginmain.h"

namespace {

// Label under which Accept files the undo step.
TCHAR operationName[] = _T("Tolvex Operation");

// The interface given to the open panel comes first; without one, the host's global interface
// serves.
Interface* hostInterface() {
  return theDecompositionUtility.ip ? theDecompositionUtility.ip : GetCOREInterface();
}

// A copy of the controller that shares nothing with the original.
Control* copyController(Control* controller) {
  // The directory serves this one clone and is released after it. Sharing the controller itself
  // would let a later edit of one node's animation change the other nodes too.
  RemapDir* remap = NewRemapDir(0);
  Control* copy = static_cast<Control*>(controller->Clone(*remap));
  remap->DeleteThis();
  return copy;
}

}  // namespace

void decomposeSelection() {
  Interface* ip = hostInterface();
  // Each decomposed node leaves the selection, so walking it by position would skip
  // every second node: take the list first.
  std::vector<INode*> selected;
  const int count = ip->GetSelNodeCount();
  for (int i = 0; i < count; ++i) selected.push_back(ip->GetSelNode(i));
  for (INode* node : selected) decomposeNode(node);
  // One redraw after the whole list, not one per node.
  ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL, nullptr);
}

void decomposeNode(INode* node) {
  if (!node) return;
  Interface* ip = hostInterface();
  ObjectState os = node->EvalWorldState(ip->GetTime(), TRUE);
  // Tested before the undo step opens, so a node that cannot become a mesh leaves no entry in the
  // undo list.
  if (!os.obj || !os.obj->CanConvertToType(triObjectClassID)) return;

  theHold.Begin();
  const DecompositionUtility& utility = theDecompositionUtility;
  // The cast drops the fraction, as the slider's read-out does: position 75 of the 1 to 10 range
  // is 7.75, shown as 7 and passed on as 7.
  const int depth = static_cast<int>(utility.depthSlider->value());
  const float merge = utility.mergeSlider->value();
  const float concavity = utility.concavitySlider->value();
  const int vertexLimit = static_cast<int>(utility.vertexSlider->value());
  decomposeNodeMesh(node, depth, merge, concavity, vertexLimit);
  // The source goes only after the hull nodes are made, because they read their properties from
  // it, and before Accept, so that undoing the step brings it back.
  ip->DeleteNode(node, TRUE, FALSE);
  theHold.Accept(operationName);
}

void decomposeNodeMesh(INode* node, int depth, float merge, float concavity, int vertexLimit) {
  const TimeValue t = hostInterface()->GetTime();
  ObjectState os = node->EvalWorldState(t, TRUE);
  if (!os.obj || !os.obj->CanConvertToType(triObjectClassID)) return;
  TriObject* tri = static_cast<TriObject*>(os.obj->ConvertToType(t, triObjectClassID));
  // The geometry is copied out here, since the converted object may be deleted before the
  // decomposition starts.
  std::optional<IndexedMesh> mesh = extractIndexedMesh(tri->GetMesh());
  // A conversion that made a new object hands it to us.
  if (tri != os.obj) tri->DeleteMe();
  if (mesh) {
    // The builder lives in this block only, so it receives its hulls while run is executing.
    HullNodeBuilder builder(node, depth, merge, concavity, vertexLimit);
    builder.run(*mesh);
  }
}

std::optional<IndexedMesh> extractIndexedMesh(Mesh& mesh) {
  // Also keeps negative counts away from the unsigned casts below.
  if (mesh.getNumVerts() <= 0 || mesh.getNumFaces() <= 0) return std::nullopt;
  IndexedMesh out(static_cast<uint32_t>(mesh.getNumVerts()), static_cast<uint32_t>(mesh.getNumFaces()));
  for (uint32_t i = 0; i < out.vertexCount; ++i) {
    const Point3& p = mesh.verts[i];
    // Positions are taken as stored, without node transform or object offset; createHullNode gives
    // the new node both. Vertex 2 fills elements 6, 7 and 8.
    out.vertices[3 * i + 0] = p.x;
    out.vertices[3 * i + 1] = p.y;
    out.vertices[3 * i + 2] = p.z;
  }
  for (uint32_t i = 0; i < out.triangleCount; ++i) {
    // Only the corner indices are taken; smoothing groups, material ids and mapping of the source
    // faces do not reach the hulls.
    for (int k = 0; k < 3; ++k) out.indices[3 * i + k] = mesh.faces[i].v[k];
  }
  return out;
}

HullNodeBuilder::HullNodeBuilder(INode* sourceNode, int depth, float merge, float concavity,
                                 int vertexLimit)
    : sourceNode_(sourceNode),
      depth_(depth),
      merge_(merge),
      concavity_(concavity),
      vertexLimit_(vertexLimit) {}

void HullNodeBuilder::run(const IndexedMesh& mesh) {
  cd::DecompositionRequest request;
  request.vertexCount = mesh.vertexCount;
  // The request points into mesh instead of copying it, so mesh must stay alive and unchanged
  // until decomposeMesh returns.
  request.vertices = mesh.vertices.data();
  request.triangleCount = mesh.triangleCount;
  request.indices = mesh.indices.data();
  request.listener = this;
  // The casts to unsigned need values that are not negative; the sliders give a depth of 1 to 10
  // and a vertex limit of 8 to 256.
  request.maxDepth = static_cast<uint32_t>(depth_);
  request.concavityPercent = concavity_;
  request.mergePercent = merge_;
  request.maxHullVertices = static_cast<uint32_t>(vertexLimit_);
  cd::decomposeMesh(request);
}

void HullNodeBuilder::deliverHull(const cd::DecomposedHull& hull) {
  // The library frees the hull's arrays when this call returns.
  IndexedMesh mesh(hull.vertexCount, hull.triangleCount);
  // The sizes count single numbers, not vertices or triangles: a box-shaped hull with 8 vertices
  // and 12 triangles copies 24 floats and 36 indices.
  std::copy(hull.vertices, hull.vertices + mesh.vertices.size(), mesh.vertices.begin());
  std::copy(hull.indices, hull.indices + mesh.indices.size(), mesh.indices.begin());
  createHullNode(sourceNode_, mesh);
}

INode* createHullNode(INode* sourceNode, const IndexedMesh& mesh) {
  Interface* ip = hostInterface();
  const TimeValue t = ip->GetTime();
  TriObject* tri = CreateNewTriObject();
  INode* node = ip->CreateObjectNode(tri);

  Mesh& m = tri->GetMesh();
  m.Init();
  // The array must have its size before the loop writes into it; after Init there are no old
  // vertices to keep. The same holds for the faces below.
  m.setNumVerts(static_cast<int>(mesh.vertexCount), FALSE, TRUE);
  for (uint32_t i = 0; i < mesh.vertexCount; ++i) {
    m.verts[i] = Point3(mesh.vertices[3 * i], mesh.vertices[3 * i + 1], mesh.vertices[3 * i + 2]);
  }
  m.setNumFaces(static_cast<int>(mesh.triangleCount), FALSE, TRUE);
  for (uint32_t i = 0; i < mesh.triangleCount; ++i) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t index = mesh.indices[3 * i + k];
      // Indices count from 0, so a hull of 8 vertices passes 0 to 7, and 8 already reaches
      // assert1.
      if (!(index < mesh.vertexCount)) assert1(__LINE__, __FILE__);
      m.faces[i].v[k] = index;
    }
  }

  // The source's own material is assigned, not a clone, so an edit to it shows on the hulls as
  // well.
  node->SetMtl(sourceNode->GetMtl());
  TSTR name = sourceNode->GetName();
  // The source still exists and holds this name, so each hull needs one of its own.
  ip->MakeNameUnique(name);
  node->SetName(name.data());
  // Only the transform at the current time is taken; an animated source leaves its hulls in the
  // pose of that moment.
  Matrix3 tm = sourceNode->GetNodeTM(t);
  node->SetNodeTM(t, tm);
  copyNodeProperties(node, sourceNode);
  // Brings the new node's pipeline up to date before the viewports draw it.
  node->EvalWorldState(t, FALSE);
  // The node transform does not include the object offset. Without these three calls, the hulls of
  // a source whose geometry sits 10 units off its pivot would appear 10 units away from it.
  node->SetObjOffsetPos(sourceNode->GetObjOffsetPos());
  node->SetObjOffsetRot(sourceNode->GetObjOffsetRot());
  node->SetObjOffsetScale(sourceNode->GetObjOffsetScale());
  return node;
}

void copyNodeProperties(INode* newNode, INode* sourceNode) {
  newNode->Hide(sourceNode->IsHidden());
  newNode->Freeze(sourceNode->IsFrozen());
  newNode->SetShowFrozenWithMtl(sourceNode->ShowFrozenWithMtl());
  newNode->XRayMtl(sourceNode->XRayMtl());
  newNode->SetIgnoreExtents(sourceNode->GetIgnoreExtents());
  newNode->BoxMode(sourceNode->BoxMode());
  newNode->AllEdges(sourceNode->AllEdges());
  newNode->VertTicks(sourceNode->VertTicks());
  newNode->BackCull(sourceNode->BackCull());
  newNode->SetCastShadows(sourceNode->CastShadows());
  newNode->SetRcvShadows(sourceNode->RcvShadows());
  newNode->SetGenerateCaustics(sourceNode->GenerateCaustics());
  newNode->SetRcvCaustics(sourceNode->RcvCaustics());
  newNode->SetApplyAtmospherics(sourceNode->ApplyAtmospherics());
  newNode->SetGenerateGlobalIllum(sourceNode->GenerateGlobalIllum());
  newNode->SetMotBlur(sourceNode->MotBlur());

  // Animated settings take a copy of their controller; still ones their value.
  if (Control* c = sourceNode->GetImageBlurMultController()) {
    newNode->SetImageBlurMultController(copyController(c));
  } else {
    // A setting without a controller does not vary over time, so reading and writing it at time 0
    // is enough.
    newNode->SetImageBlurMultiplier(0, sourceNode->GetImageBlurMultiplier(0));
  }
  if (Control* c = sourceNode->GetMBlurOnOffController()) {
    newNode->SetMBlurOnOffController(copyController(c));
  } else {
    newNode->SetMotBlurOnOff(0, sourceNode->GetMotBlurOnOff(0));
  }

  newNode->SetRenderable(sourceNode->Renderable());
  newNode->SetPrimaryVisibility(sourceNode->GetPrimaryVisibility());
  newNode->SetSecondaryVisibility(sourceNode->GetSecondaryVisibility());
  newNode->SetCVertMode(sourceNode->GetCVertMode());
  newNode->SetShadeCVerts(sourceNode->GetShadeCVerts());
  newNode->SetVertexColorType(sourceNode->GetVertexColorType());
  newNode->SetVertexColorMapChannel(sourceNode->GetVertexColorMapChannel());
  // Folds two queries into one mode, with bone-only tested first: 2 for bone only, 1 for bone
  // shown, 0 for neither.
  newNode->ShowBone(sourceNode->IsBoneOnly() ? 2 : sourceNode->IsBoneShowing() ? 1 : 0);
  newNode->SetWireColor(sourceNode->GetWireColor());

  if (Control* c = sourceNode->GetVisController()) {
    newNode->SetVisController(copyController(c));
  } else {
    newNode->SetVisibility(0, sourceNode->GetVisibility(0));
  }

  newNode->SetInheritVisibility(sourceNode->GetInheritVisibility());
  newNode->SetRenderOccluded(sourceNode->GetRenderOccluded());
  newNode->SetTrajectoryON(sourceNode->GetTrajectoryON());
  TSTR userProperties;
  sourceNode->GetUserPropBuffer(userProperties);
  newNode->SetUserPropBuffer(userProperties);
  newNode->SetGBufID(sourceNode->GetGBufID());
  newNode->SetRenderID(sourceNode->GetRenderID());
  newNode->SetBoneWidth(sourceNode->GetBoneWidth());
  newNode->SetBoneHeight(sourceNode->GetBoneHeight());
  // Here the value comes first and the time second, the reverse of SetVisibility and the blur
  // setters above.
  newNode->SetBoneNodeOnOff(sourceNode->GetBoneNodeOnOff_T(0), 0);
  newNode->SetBoneAutoAlign(sourceNode->GetBoneAutoAlign());
  newNode->SetBoneFreezeLen(sourceNode->GetBoneFreezeLen());
  newNode->SetBoneScaleType(sourceNode->GetBoneScaleType());
  newNode->SetBoneAxis(sourceNode->GetBoneAxis());
  newNode->SetBoneAxisFlip(sourceNode->GetBoneAxisFlip());

  auto* from = static_cast<INodeGIProperties*>(sourceNode->GetInterface(NODEGIPROPERTIES_INTERFACE));
  auto* to = static_cast<INodeGIProperties*>(newNode->GetInterface(NODEGIPROPERTIES_INTERFACE));
  // The global illumination settings are copied in one go, and skipped when either node lacks the
  // interface.
  if (from && to) to->CopyGIPropertiesFrom(*from);
}
