// The stand-in's scene: geometry values, objects, meshes, nodes, undo, the host
// interface and the utility panel.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "INodeGIProperties.h"
#include "host_internal.h"

// ---------------------------------------------------------------------------- Matrix3

Matrix3::Matrix3()
    : rows_{Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 1.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f),
            Point3()} {}

Matrix3::Matrix3(const Point3& row0, const Point3& row1, const Point3& row2, const Point3& row3)
    : rows_{row0, row1, row2, row3} {}

namespace {

// Treats p as a row vector and applies only rows 0 to 2, so the translation in row 3 has no
// effect. This suits directions and axes; positions go through operator*, which adds the
// translation.
Point3 linear(const Point3& p, const Matrix3& m) {
  const Point3 a = m.GetRow(0), b = m.GetRow(1), c = m.GetRow(2);
  return Point3(p.x * a.x + p.y * b.x + p.z * c.x, p.x * a.y + p.y * b.y + p.z * c.y,
                p.x * a.z + p.y * b.z + p.z * c.z);
}

// Row form of the rotation by q: p * rotation(q) turns p by q.
Matrix3 rotation(const Quat& q) {
  // The formula assumes a unit quaternion; any other length would mix scaling into the result. For
  // a quarter turn about z, z = w = 0.7071, row 0 comes out as (0, 1, 0), so the x axis turns onto
  // y.
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  return Matrix3(Point3(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)),
                 Point3(2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)),
                 Point3(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)),
                 Point3());
}

// Swaps rows and columns of the 3x3 part and copies row 3 unchanged. For a pure rotation the
// result is the inverse, which is how GetObjectTM uses it.
Matrix3 transposed(const Matrix3& m) {
  const Point3 a = m.GetRow(0), b = m.GetRow(1), c = m.GetRow(2);
  return Matrix3(Point3(a.x, b.x, c.x), Point3(a.y, b.y, c.y), Point3(a.z, b.z, c.z), m.GetRow(3));
}

}  // namespace

Point3 operator*(const Point3& p, const Matrix3& m) {
  const Point3 l = linear(p, m), t = m.GetTrans();
  return Point3(l.x + t.x, l.y + t.y, l.z + t.z);
}

// With row vectors the left matrix acts first. Rows 0 to 2 are directions and skip m's
// translation, while row 3 is a position and takes the full transform: a move by (1, 0, 0) times a
// scale by 2 has the translation (2, 0, 0).
Matrix3 Matrix3::operator*(const Matrix3& m) const {
  return Matrix3(linear(rows_[0], m), linear(rows_[1], m), linear(rows_[2], m), rows_[3] * m);
}

bool Matrix3::operator==(const Matrix3& m) const {
  for (int i = 0; i < 4; ++i) {
    if (rows_[i] != m.rows_[i]) return false;
  }
  return true;
}

// ------------------------------------------------------------------ objects, controllers

namespace {

int objectCount = 0;
int remapDirCount = 0;

// Keeps remapDirCount in step with the live instances. The destructor is private, so outside code
// has to release an instance through DeleteThis.
class StandinRemapDir : public RemapDir {
 public:
  StandinRemapDir() { ++remapDirCount; }
  void DeleteThis() override { delete this; }

 private:
  ~StandinRemapDir() override { --remapDirCount; }
};

}  // namespace

RemapDir* NewRemapDir(BOOL use_A_WORK2_flag) {
  (void)use_A_WORK2_flag;
  return new StandinRemapDir;
}

// The base version makes no copy and yields null; a class that can be cloned overrides it, as
// FloatKeyController does.
ReferenceTarget* ReferenceTarget::Clone(RemapDir& remap) {
  (void)remap;
  return nullptr;
}

const Class_ID triObjectClassID(TRIOBJ_CLASS_ID, 0);

// Counting in the base constructor and destructor covers objects of every derived class, which is
// what liveObjects reports.
Object::Object() { ++objectCount; }
Object::~Object() { --objectCount; }

// Converts nothing: the object itself comes back when obtype is its own class, and null otherwise.
// A caller that gets a non-null result therefore holds no second object to delete.
Object* Object::ConvertToType(TimeValue t, Class_ID obtype) {
  (void)t;
  return obtype == ClassID() ? this : nullptr;
}

TriObject* CreateNewTriObject() { return new TriObject; }

namespace standin {

int liveObjects() { return objectCount; }
int liveRemapDirs() { return remapDirCount; }

FloatKeyController::FloatKeyController(std::vector<std::pair<TimeValue, float>> keys)
    : keys_(std::move(keys)) {}

// Keys must be sorted by time, since the scan stops at the first key at or after t. With keys (0,
// 0) and (100, 10), t = 25 gives u = 0.25 and the value 2.5. Without keys the value is 0.
float FloatKeyController::valueAt(TimeValue t) const {
  if (keys_.empty()) return 0.0f;
  if (t <= keys_.front().first) return keys_.front().second;
  for (size_t i = 1; i < keys_.size(); ++i) {
    if (t <= keys_[i].first) {
      const auto& a = keys_[i - 1];
      const auto& b = keys_[i];
      // The divisor cannot be zero with sorted keys: t is already known to be later than a.first
      // and no later than b.first. Where two keys share a time, that exact time takes the first
      // one's value and later times start from the second's.
      const float u = static_cast<float>(t - a.first) / static_cast<float>(b.first - a.first);
      return a.second + (b.second - a.second) * u;
    }
  }
  return keys_.back().second;
}

void FloatKeyController::GetValue(TimeValue t, void* val, Interval& valid, int method) {
  (void)method;
  *static_cast<float*>(val) = valueAt(t);
  // The interval passed in is replaced, not narrowed, and covers just this instant, so a caller
  // must ask again for any other time.
  valid = Interval(t, t);
}

ReferenceTarget* FloatKeyController::Clone(RemapDir& remap) {
  (void)remap;
  return new FloatKeyController(keys_);
}

}  // namespace standin

// ------------------------------------------------------------------------------- Mesh

Mesh::~Mesh() { Init(); }

// Pointers and counts are reset along with the delete, so the mesh is a valid empty one afterwards
// and Init can run again, as it does from the destructor.
void Mesh::Init() {
  delete[] verts;
  delete[] faces;
  verts = nullptr;
  faces = nullptr;
  numVerts = 0;
  numFaces = 0;
  vertSel_.clear();
  faceSel_.clear();
}

namespace {

// Gives array ct elements, keeping the first ones when keep is set.
template <typename T>
bool resizeArray(T*& array, int& count, int ct, BOOL keep) {
  // A negative count is refused before anything changes, so the old array and count survive the
  // failure.
  if (ct < 0) return false;
  T* fresh = ct ? new T[ct] : nullptr;
  // The smaller of the two counts bounds the copy: going from 5 to 3 copies 3, from 3 to 5 also
  // copies 3 and leaves the last two as new T[ct] made them. With ct = 0 nothing is copied into
  // the null pointer.
  if (keep) std::copy(array, array + std::min(ct, count), fresh);
  delete[] array;
  array = fresh;
  count = ct;
  return true;
}

}  // namespace

BOOL Mesh::setNumVerts(int ct, BOOL keep, BOOL synchSel) {
  if (!resizeArray(verts, numVerts, ct, keep)) return FALSE;
  // Runs only after the array was resized. Flags of remaining vertices are kept, even when keep is
  // false, and added vertices start unselected.
  if (synchSel) vertSel_.resize(ct, 0);
  return TRUE;
}

BOOL Mesh::setNumFaces(int ct, BOOL keep, BOOL synchSel) {
  if (!resizeArray(faces, numFaces, ct, keep)) return FALSE;
  if (synchSel) faceSel_.resize(ct, 0);
  return TRUE;
}

// ------------------------------------------------------------------------------ INode

namespace {

class NodeGIProperties : public INodeGIProperties {
 public:
  // Reads the source through its public getters, so the source may be any implementation of the
  // interface.
  void CopyGIPropertiesFrom(const INodeGIProperties& source) override {
    excluded_ = source.GetGIIsExcluded();
    occluder_ = source.GetGIIsOccluder();
    meshSize_ = source.GetGIMeshSize();
  }
  BOOL GetGIIsExcluded() const override { return excluded_; }
  void SetGIIsExcluded(BOOL onOff) override { excluded_ = onOff; }
  BOOL GetGIIsOccluder() const override { return occluder_; }
  void SetGIIsOccluder(BOOL onOff) override { occluder_ = onOff; }
  float GetGIMeshSize() const override { return meshSize_; }
  void SetGIMeshSize(float size) override { meshSize_ = size; }

 private:
  BOOL excluded_ = FALSE;
  BOOL occluder_ = TRUE;
  float meshSize_ = 1.0f;
};

// c must not be null and must write a float through the pointer, since four bytes of local storage
// are all it is given. The validity it reports is dropped.
float controllerValue(Control* c, TimeValue t) {
  float value = 0.0f;
  Interval valid;
  c->GetValue(t, &value, valid);
  return value;
}

}  // namespace

INode::INode() : giProperties_(new NodeGIProperties) {}
INode::~INode() = default;

// Returns a reference to the node's own worldState_, which the next call on the same node
// overwrites; copy it to keep it. A hidden node yields a state with a null object unless
// evalHidden is set.
const ObjectState& INode::EvalWorldState(TimeValue t, BOOL evalHidden) {
  (void)t;
  worldState_ = ObjectState(hidden_ && !evalHidden ? nullptr : object_.get());
  return worldState_;
}

Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid) {
  if (valid) *valid = Interval(t, t);
  return nodeTM_;
}

void INode::SetNodeTM(TimeValue t, Matrix3& tm) {
  (void)t;
  nodeTM_ = tm;
}

// Builds the object's matrix from the offset scale, rotation and position, followed by the node's
// own matrix.
Matrix3 INode::GetObjectTM(TimeValue t, Interval* valid) {
  if (valid) *valid = Interval(t, t);
  const Matrix3 axes = rotation(offsetScale_.q);
  const Point3 s = offsetScale_.s;
  const Matrix3 scale(Point3(s.x, 0, 0), Point3(0, s.y, 0), Point3(0, 0, s.z), Point3());
  // Read left to right, as row vectors are multiplied: turn into the scale axes, scale along them,
  // turn back, then apply the offset rotation. Another order would stretch along the wrong axes.
  Matrix3 offset = transposed(axes) * scale * axes * rotation(offsetRot_);
  // The position is set after the product, whose factors carry no translation, so the offset scale
  // and rotation do not affect it.
  offset.SetRow(3, offsetPos_);
  return offset * nodeTM_;
}

int INode::IsHidden(DWORD hflags, BOOL forRenderer) {
  (void)hflags, (void)forRenderer;
  return hidden_;
}

// A controller, when present, takes precedence over the stored constant. SetImageBlurMultiplier
// writes only the constant. Motion blur and visibility follow the same pattern.
float INode::GetImageBlurMultiplier(TimeValue t) {
  return imageBlurController_ ? controllerValue(imageBlurController_.get(), t)
                              : imageBlurMultiplier_;
}

void INode::SetImageBlurMultiplier(TimeValue t, float m) {
  (void)t;
  imageBlurMultiplier_ = m;
}

BOOL INode::GetMotBlurOnOff(TimeValue t) {
  // Any value other than exactly zero counts as on, so an interpolated 0.5 between an off key and
  // an on key is already on.
  return motBlurOnOffController_ ? controllerValue(motBlurOnOffController_.get(), t) != 0.0f
                                 : motBlurOnOff_;
}

void INode::SetMotBlurOnOff(TimeValue t, BOOL onOff) {
  (void)t;
  motBlurOnOff_ = onOff;
}

float INode::GetVisibility(TimeValue t, Interval* valid) {
  if (valid) *valid = Interval(t, t);
  return visController_ ? controllerValue(visController_.get(), t) : visibility_;
}

void INode::SetVisibility(TimeValue t, float vis) {
  (void)t;
  visibility_ = vis;
}

BOOL INode::GetBoneNodeOnOff_T(TimeValue t) {
  (void)t;
  return boneOnOff_;
}

void INode::SetBoneNodeOnOff(BOOL onOff, TimeValue t) {
  (void)t;
  boneOnOff_ = onOff;
}

// Yields null for other ids, and for the property block too once removeGIProperties has dropped
// it, so callers must check the result.
BaseInterface* INode::GetInterface(Interface_ID id) {
  if (giProperties_ && id == NODEGIPROPERTIES_INTERFACE) return giProperties_.get();
  return nullptr;
}

struct NodeAccess {
  static void setObject(INode* node, Object* obj) { node->object_.reset(obj); }
  static void removeGIProperties(INode* node) { node->giProperties_.reset(); }
};

// ------------------------------------------------------------------------ scene, undo

namespace {

// Owns a node taken out of the scene, with what undo needs to put it back. Keeping the same INode
// alive means pointers to it in older undo steps still match after it returns.
struct DeletedNode {
  std::unique_ptr<INode> node;
  // Index in scene.nodes at the moment of deletion, after any earlier deletions of the same step
  // had already shifted the list.
  size_t position;
  bool selected;
};

struct UndoStep {
  std::string name;
  // Not owned: these nodes live in scene.nodes, or in the deleted list of a later step.
  std::vector<INode*> created;
  std::vector<DeletedNode> deleted;
};

struct Scene {
  std::vector<std::unique_ptr<INode>> nodes;
  std::vector<INode*> selection;
  TimeValue time = 0;
  // Number of Begin calls not yet accepted; open is non-null exactly while this is above zero.
  int holdDepth = 0;
  std::unique_ptr<UndoStep> open;
  std::vector<std::unique_ptr<UndoStep>> steps;
  std::vector<standin::Redraw> redraws;
  std::vector<standin::AssertReport> asserts;
};

Scene scene;

bool nameInUse(const std::string& name) {
  for (const auto& node : scene.nodes) {
    if (name == node->GetName()) return true;
  }
  return false;
}

class CoreInterface : public Interface {
 public:
  int GetSelNodeCount() override { return static_cast<int>(scene.selection.size()); }

  INode* GetSelNode(int i) override {
    if (i < 0 || i >= GetSelNodeCount()) return nullptr;
    return scene.selection[i];
  }

  TimeValue GetTime() override { return scene.time; }

  INode* CreateObjectNode(Object* obj) override {
    scene.nodes.push_back(std::make_unique<INode>());
    INode* node = scene.nodes.back().get();
    NodeAccess::setObject(node, obj);
    // Only a creation inside a hold is recorded, so a node made outside one cannot be taken back
    // by undo.
    if (scene.open) scene.open->created.push_back(node);
    return node;
  }

  // A free name is left alone. Otherwise its trailing digits are dropped and numbers are tried
  // from 01 upwards: with Box07 taken, the first candidate is Box01. The width of two is a
  // minimum, so Box99 is followed by Box100.
  void MakeNameUnique(TSTR& name) override {
    std::string base = name.data();
    if (!nameInUse(base)) return;
    while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.pop_back();
    for (int n = 1;; ++n) {
      char number[16];
      std::snprintf(number, sizeof number, "%02d", n);
      if (!nameInUse(base + number)) {
        name = (base + number).c_str();
        return;
      }
    }
  }

  void DeleteNode(INode* node, BOOL redraw, BOOL overrideSlaves) override {
    (void)redraw, (void)overrideSlaves;
    auto it = std::find_if(scene.nodes.begin(), scene.nodes.end(),
                           [node](const std::unique_ptr<INode>& n) { return n.get() == node; });
    if (it == scene.nodes.end()) return;
    auto selected = std::find(scene.selection.begin(), scene.selection.end(), node);
    const bool wasSelected = selected != scene.selection.end();
    if (wasSelected) scene.selection.erase(selected);
    const size_t position = static_cast<size_t>(it - scene.nodes.begin());
    // Ownership moves out before the list entry is erased, so the node outlives the erase. Unless
    // it is handed to the undo step below, it is destroyed when the function returns.
    std::unique_ptr<INode> owned = std::move(*it);
    scene.nodes.erase(it);
    if (!scene.open) return;  // outside a hold the deletion is final
    auto& created = scene.open->created;
    auto madeHere = std::find(created.begin(), created.end(), node);
    // A node both made and deleted within one hold leaves no trace: it is struck from the created
    // list and destroyed, and undo has nothing to do for it.
    if (madeHere != created.end()) {
      created.erase(madeHere);
      return;
    }
    scene.open->deleted.push_back({std::move(owned), position, wasSelected});
  }

  void RedrawViews(TimeValue t, DWORD vpFlags, ReferenceTarget* change) override {
    scene.redraws.push_back({t, vpFlags, change});
  }

  HWND AddRollupPage(HINSTANCE hInst, const TCHAR* dlgTemplate, DLGPROC dlgProc,
                     const TCHAR* title, LPARAM param, DWORD flags, int category) override;
  void DeleteRollupPage(HWND hRollup) override;
  void RollupMouseMessage(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) override;
};

CoreInterface core;

}  // namespace

// Holds nest, and only the outermost Begin starts a step; inner ones add their changes to it.
void Hold::Begin() {
  if (scene.holdDepth++ == 0) scene.open = std::make_unique<UndoStep>();
}

void Hold::Accept(const TCHAR* name) {
  if (scene.holdDepth == 0) return;
  // Only the outermost Accept closes the step, so its name is the one kept: Begin, Begin,
  // Accept("a"), Accept("b") leaves a single step named "b".
  if (--scene.holdDepth > 0) return;
  std::unique_ptr<UndoStep> step = std::move(scene.open);
  if (step->created.empty() && step->deleted.empty()) return;  // nothing to take back
  step->name = name ? name : "";
  scene.steps.push_back(std::move(step));
}

Hold theHold;

Interface* GetCOREInterface() { return &core; }

void assert1(int line, const char* file) { scene.asserts.push_back({line, file ? file : ""}); }

namespace standin {

void resetScene() {
  scene.selection.clear();
  scene.open.reset();
  scene.holdDepth = 0;
  scene.steps.clear();
  scene.nodes.clear();
  scene.time = 0;
  scene.redraws.clear();
  scene.asserts.clear();
  clearPanelRecords();
  clearModuleRecords();
}

std::vector<INode*> sceneNodes() {
  std::vector<INode*> nodes;
  for (const auto& node : scene.nodes) nodes.push_back(node.get());
  return nodes;
}

// Compares addresses without looking into node, so null and pointers to nodes no longer in the
// scene simply give false.
bool inScene(const INode* node) {
  for (const auto& n : scene.nodes) {
    if (n.get() == node) return true;
  }
  return false;
}

// Nodes that are not in the scene are dropped silently; the rest keep the order given.
void setSelection(const std::vector<INode*>& nodes) {
  scene.selection.clear();
  for (INode* node : nodes) {
    if (inScene(node)) scene.selection.push_back(node);
  }
}

std::vector<INode*> selection() { return scene.selection; }

void setCurrentTime(TimeValue t) { scene.time = t; }

void removeGIProperties(INode* node) { NodeAccess::removeGIProperties(node); }

std::vector<std::string> undoSteps() {
  std::vector<std::string> names;
  for (const auto& step : scene.steps) names.push_back(step->name);
  return names;
}

// Steps are undone newest first. A node made in one step and deleted in a later one is therefore
// back in the scene before the step that made it removes it.
bool undo() {
  if (scene.steps.empty()) return false;
  std::unique_ptr<UndoStep> step = std::move(scene.steps.back());
  scene.steps.pop_back();
  for (INode* node : step->created) core.DeleteNode(node, FALSE, FALSE);
  // Reverse order makes the stored positions fit again. Deleting A and then B from A, B, C records
  // position 0 for both; putting back B first and then A restores A, B, C, while forward order
  // would give B, A, C.
  for (auto it = step->deleted.rbegin(); it != step->deleted.rend(); ++it) {
    // Taken before the move below, which leaves it->node null.
    INode* node = it->node.get();
    const size_t position = std::min(it->position, scene.nodes.size());
    scene.nodes.insert(scene.nodes.begin() + static_cast<std::ptrdiff_t>(position),
                       std::move(it->node));
    // Appended at the end, so a restored node may stand later in the selection than it did before.
    if (it->selected) scene.selection.push_back(node);
  }
  return true;
}

const std::vector<Redraw>& redraws() { return scene.redraws; }
const std::vector<AssertReport>& assertReports() { return scene.asserts; }

}  // namespace standin

// ------------------------------------------------------------------ rollups and panel

namespace {

struct Page {
  HWND window;
  HINSTANCE instance;
  std::string title;
  LPARAM param;
  DWORD flags;
  int category;
};

std::vector<Page> pages;
std::vector<standin::MouseMessage> mouseMessages;

class UtilityPanel : public IUtil {
 public:
  void CloseUtility() override { standin::closeUtility(); }
};

UtilityPanel panel;
UtilityObj* currentUtility = nullptr;

HWND CoreInterface::AddRollupPage(HINSTANCE hInst, const TCHAR* dlgTemplate, DLGPROC dlgProc,
                                  const TCHAR* title, LPARAM param, DWORD flags, int category) {
  const standin::ResourceBundle* resources = standin::resourcesOf(hInst);
  // Templates are accepted by integer id only; a template given by name, or a module without known
  // resources, gives null and adds no page.
  if (!resources || !IS_INTRESOURCE(dlgTemplate)) return nullptr;
  const UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(dlgTemplate));
  const standin::DialogTemplate* found = nullptr;
  for (int i = 0; i < resources->dialogCount; ++i) {
    if (resources->dialogs[i].id == id) found = &resources->dialogs[i];
  }
  if (!found) return nullptr;
  // The page is listed before it is built: its procedure already runs during the build.
  pages.push_back({nullptr, hInst, title ? title : "", param, flags, category});
  // An index is kept instead of a reference, because the dialog procedure may add further pages
  // during the build and make the vector reallocate. Until the build returns, the listed page has
  // a null window.
  const size_t index = pages.size() - 1;
  HWND window = standin::buildDialog(*found, dlgProc, param);
  pages[index].window = window;
  return window;
}

void CoreInterface::DeleteRollupPage(HWND hRollup) {
  auto it = std::find_if(pages.begin(), pages.end(),
                         [hRollup](const Page& p) { return p.window == hRollup; });
  if (it == pages.end()) return;
  // Unlisted before its window is destroyed, so code that runs during the destruction no longer
  // finds the page.
  pages.erase(it);
  standin::destroyWindow(hRollup);
}

void CoreInterface::RollupMouseMessage(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
  mouseMessages.push_back({hDlg, message, wParam, lParam});
}

}  // namespace

namespace standin {

UtilityObj* openUtility(ClassDesc* desc) {
  if (currentUtility) closeUtility();
  // Set before BeginEditParams, so that a utility calling CloseUtility from there is found and
  // closed.
  currentUtility = static_cast<UtilityObj*>(desc->Create(FALSE));
  currentUtility->BeginEditParams(&core, &panel);
  // Read again after BeginEditParams: null if the utility closed itself meanwhile.
  return currentUtility;
}

void closeUtility() {
  UtilityObj* utility = currentUtility;
  if (!utility) return;
  // Cleared first, so a CloseUtility call made from within EndEditParams returns at once instead
  // of ending and deleting the utility twice.
  currentUtility = nullptr;
  utility->EndEditParams(&core, &panel);
  utility->DeleteThis();
}

std::vector<RollupPage> rollupPages() {
  std::vector<RollupPage> list;
  for (const Page& p : pages) list.push_back({p.window, p.instance, p.title, p.param, p.flags, p.category});
  return list;
}

const std::vector<MouseMessage>& rollupMouseMessages() { return mouseMessages; }

// Drops the mouse messages only; listed pages and the open utility are left as they are.
void clearPanelRecords() { mouseMessages.clear(); }

}  // namespace standin
