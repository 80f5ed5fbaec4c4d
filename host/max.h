#pragma once
// Stand-in for the part of the 3ds Max SDK that the plugin uses: geometry values,
// scene nodes and objects, the triangle mesh, controllers, undo, the class descriptor
// and the host interface. Each operation does what the plugin relies on and no more.

#include <memory>
#include <string>
#include <vector>

#include "windows.h"

typedef int TimeValue;
typedef unsigned short UWORD;
typedef ULONG SClass_ID;

// The SDK release the stand-in answers to: release 5100, API 8, revision 0.
#define MAX_RELEASE 5100
#define MAX_API_NUM 8
#define MAX_SDK_REV 0
#define VERSION_3DSMAX ((MAX_RELEASE << 16) + (MAX_API_NUM << 8) + MAX_SDK_REV)

#define GEOMOBJECT_CLASS_ID 0x0010
#define UTILITY_CLASS_ID 0x1020
#define TRIOBJ_CLASS_ID 0x0009

#define REDRAW_NORMAL 8
#define ROLLUP_CAT_STANDARD 4000

// ---------------------------------------------------------------------------- values

class Point3 {
 public:
  float x = 0.0f, y = 0.0f, z = 0.0f;
  Point3() = default;
  Point3(float X, float Y, float Z) : x(X), y(Y), z(Z) {}
  bool operator==(const Point3& p) const { return x == p.x && y == p.y && z == p.z; }
  bool operator!=(const Point3& p) const { return !(*this == p); }
};

// A rotation as a unit quaternion (x, y, z) = axis * sin(angle / 2), w = cos(angle / 2),
// turning counter-clockwise about the axis.
class Quat {
 public:
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
  Quat() = default;
  Quat(float X, float Y, float Z, float W) : x(X), y(Y), z(Z), w(W) {}
  bool operator==(const Quat& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
};

// A scale s along the axes of the frame turned by q.
class ScaleValue {
 public:
  Point3 s{1.0f, 1.0f, 1.0f};
  Quat q;
  ScaleValue() = default;
  explicit ScaleValue(const Point3& scale, const Quat& axes = Quat()) : s(scale), q(axes) {}
  bool operator==(const ScaleValue& v) const { return s == v.s && q == v.q; }
};

// An affine transform of row vectors: p' = p * M, rows 0 to 2 the images of the axes,
// row 3 the translation.
class Matrix3 {
 public:
  Matrix3();  // identity
  Matrix3(const Point3& row0, const Point3& row1, const Point3& row2, const Point3& row3);
  Point3 GetRow(int i) const { return rows_[i]; }
  void SetRow(int i, const Point3& p) { rows_[i] = p; }
  Point3 GetTrans() const { return rows_[3]; }
  Matrix3 operator*(const Matrix3& m) const;  // this first, then m
  bool operator==(const Matrix3& m) const;

 private:
  Point3 rows_[4];
};

Point3 operator*(const Point3& p, const Matrix3& m);

class Interval {
 public:
  Interval() = default;
  Interval(TimeValue start, TimeValue end) : start_(start), end_(end) {}
  TimeValue Start() const { return start_; }
  TimeValue End() const { return end_; }

 private:
  TimeValue start_ = 0, end_ = 0;
};

// The host's string.
class CStr {
 public:
  CStr() = default;
  CStr(const char* text) : text_(text ? text : "") {}  // NOLINT: converts like the host's
  char* data() { return &text_[0]; }
  const char* data() const { return text_.c_str(); }
  int Length() const { return static_cast<int>(text_.size()); }
  operator const char*() const { return text_.c_str(); }

 private:
  std::string text_;
};
typedef CStr TSTR;

class Class_ID {
 public:
  Class_ID() = default;
  Class_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
  ULONG PartA() const { return a_; }
  ULONG PartB() const { return b_; }
  bool operator==(const Class_ID& c) const { return a_ == c.a_ && b_ == c.b_; }
  bool operator!=(const Class_ID& c) const { return !(*this == c); }

 private:
  ULONG a_ = 0, b_ = 0;
};

class Interface_ID {
 public:
  Interface_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
  bool operator==(const Interface_ID& id) const { return a_ == id.a_ && b_ == id.b_; }

 private:
  ULONG a_, b_;
};

// An extra interface that a scene item may offer, found by its identifier.
class BaseInterface {
 public:
  virtual ~BaseInterface() = default;
  virtual Interface_ID GetID() = 0;
};

// ---------------------------------------------------------------- references, controllers

class ReferenceTarget;

// Maps originals to their copies while a group of items is cloned.
class RemapDir {
 public:
  virtual void DeleteThis() = 0;

 protected:
  virtual ~RemapDir() = default;
};

RemapDir* NewRemapDir(BOOL use_A_WORK2_flag = FALSE);

class ReferenceTarget {
 public:
  virtual ~ReferenceTarget() = default;
  // A copy of this item; null for items that cannot be copied.
  virtual ReferenceTarget* Clone(RemapDir& remap);
  void DeleteMe() { delete this; }
};

#define CTRL_ABSOLUTE 0

// An animation controller. The node that holds one owns it.
class Control : public ReferenceTarget {
 public:
  // Writes the controller's value at t (a float for the controllers the stand-in has).
  virtual void GetValue(TimeValue t, void* val, Interval& valid, int method = CTRL_ABSOLUTE) = 0;
};

class Mtl : public ReferenceTarget {
 public:
  explicit Mtl(const char* name) : name_(name) {}
  const char* GetName() const { return name_.c_str(); }

 private:
  std::string name_;
};

// ------------------------------------------------------------------- objects and meshes

class Object;

extern const Class_ID triObjectClassID;

// The result of evaluating a node: its object at the end of its pipeline.
class ObjectState {
 public:
  Object* obj = nullptr;
  ObjectState() = default;
  explicit ObjectState(Object* object) : obj(object) {}
  ObjectState(const ObjectState&) = default;
  ObjectState& operator=(const ObjectState&) = default;
  ~ObjectState() = default;
};

// A scene object. The node that holds one owns it.
class Object : public ReferenceTarget {
 public:
  Object();
  ~Object() override;
  virtual Class_ID ClassID() = 0;
  virtual SClass_ID SuperClassID() = 0;
  // By default an object converts only to its own class, giving itself.
  virtual int CanConvertToType(Class_ID obtype) { return obtype == ClassID(); }
  // The converted object: this object itself, or a new one that the caller releases.
  virtual Object* ConvertToType(TimeValue t, Class_ID obtype);
};

class GeomObject : public Object {
 public:
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
};

class Face {
 public:
  DWORD v[3] = {0, 0, 0};
  DWORD smGroup = 0;
  DWORD flags = 0;
};

class Mesh {
 public:
  int numVerts = 0;
  int numFaces = 0;
  Point3* verts = nullptr;
  Face* faces = nullptr;

  Mesh() = default;
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;
  ~Mesh();

  // Empties the mesh.
  void Init();
  // Resizes the vertex array; keep keeps the old vertices that still fit, the others
  // (and all without keep) are zero. synchSel resizes the vertex selection with it.
  BOOL setNumVerts(int ct, BOOL keep = FALSE, BOOL synchSel = TRUE);
  // The same for faces; new faces are default faces.
  BOOL setNumFaces(int ct, BOOL keep = FALSE, BOOL synchSel = TRUE);
  int getNumVerts() const { return numVerts; }
  int getNumFaces() const { return numFaces; }
  // Whether the selection arrays follow the vertex and face counts.
  int getNumVertSel() const { return static_cast<int>(vertSel_.size()); }
  int getNumFaceSel() const { return static_cast<int>(faceSel_.size()); }

 private:
  std::vector<BYTE> vertSel_;
  std::vector<BYTE> faceSel_;
};

class TriObject : public GeomObject {
 public:
  Mesh mesh;
  Class_ID ClassID() override { return triObjectClassID; }
  Mesh& GetMesh() { return mesh; }
};

TriObject* CreateNewTriObject();

// ----------------------------------------------------------------------------- nodes

class INode {
 public:
  INode();
  ~INode();
  INode(const INode&) = delete;
  INode& operator=(const INode&) = delete;

  const TCHAR* GetName() const { return name_.c_str(); }
  void SetName(const TCHAR* name) { name_ = name ? name : ""; }

  Object* GetObjectRef() { return object_.get(); }
  // The node's world state; a hidden node yields an empty state unless evalHidden.
  const ObjectState& EvalWorldState(TimeValue t, BOOL evalHidden = FALSE);

  Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr);
  void SetNodeTM(TimeValue t, Matrix3& tm);
  // Object space to world: the object offset (scale, rotation, position), then the
  // node transform.
  Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr);
  Point3 GetObjOffsetPos() { return offsetPos_; }
  void SetObjOffsetPos(Point3 p) { offsetPos_ = p; }
  Quat GetObjOffsetRot() { return offsetRot_; }
  void SetObjOffsetRot(Quat q) { offsetRot_ = q; }
  ScaleValue GetObjOffsetScale() { return offsetScale_; }
  void SetObjOffsetScale(ScaleValue sv) { offsetScale_ = sv; }

  Mtl* GetMtl() { return mtl_; }
  void SetMtl(Mtl* mtl) { mtl_ = mtl; }

  int IsHidden(DWORD hflags = 0, BOOL forRenderer = FALSE);
  void Hide(BOOL onOff) { hidden_ = onOff; }
  int IsFrozen() { return frozen_; }
  void Freeze(BOOL onOff) { frozen_ = onOff; }
  BOOL ShowFrozenWithMtl() { return showFrozenWithMtl_; }
  void SetShowFrozenWithMtl(BOOL onOff) { showFrozenWithMtl_ = onOff; }
  int XRayMtl() { return xRay_; }
  void XRayMtl(BOOL onOff) { xRay_ = onOff; }
  BOOL GetIgnoreExtents() { return ignoreExtents_; }
  void SetIgnoreExtents(BOOL onOff) { ignoreExtents_ = onOff; }
  int BoxMode() { return boxMode_; }
  void BoxMode(BOOL onOff) { boxMode_ = onOff; }
  int AllEdges() { return allEdges_; }
  void AllEdges(BOOL onOff) { allEdges_ = onOff; }
  int VertTicks() { return vertTicks_; }
  void VertTicks(int onOff) { vertTicks_ = onOff; }
  int BackCull() { return backCull_; }
  void BackCull(BOOL onOff) { backCull_ = onOff; }
  int CastShadows() { return castShadows_; }
  void SetCastShadows(BOOL onOff) { castShadows_ = onOff; }
  int RcvShadows() { return rcvShadows_; }
  void SetRcvShadows(BOOL onOff) { rcvShadows_ = onOff; }
  int GenerateCaustics() { return generateCaustics_; }
  void SetGenerateCaustics(BOOL onOff) { generateCaustics_ = onOff; }
  int RcvCaustics() { return rcvCaustics_; }
  void SetRcvCaustics(BOOL onOff) { rcvCaustics_ = onOff; }
  int ApplyAtmospherics() { return applyAtmospherics_; }
  void SetApplyAtmospherics(BOOL onOff) { applyAtmospherics_ = onOff; }
  int GenerateGlobalIllum() { return generateGlobalIllum_; }
  void SetGenerateGlobalIllum(BOOL onOff) { generateGlobalIllum_ = onOff; }
  int MotBlur() { return motBlur_; }
  void SetMotBlur(int kind) { motBlur_ = kind; }

  // Animatable settings: a controller when the node has one (the node owns it),
  // otherwise a constant value.
  Control* GetImageBlurMultController() { return imageBlurController_.get(); }
  void SetImageBlurMultController(Control* c) { imageBlurController_.reset(c); }
  float GetImageBlurMultiplier(TimeValue t);
  void SetImageBlurMultiplier(TimeValue t, float m);
  Control* GetMBlurOnOffController() { return motBlurOnOffController_.get(); }
  void SetMBlurOnOffController(Control* c) { motBlurOnOffController_.reset(c); }
  BOOL GetMotBlurOnOff(TimeValue t);
  void SetMotBlurOnOff(TimeValue t, BOOL onOff);
  Control* GetVisController() { return visController_.get(); }
  void SetVisController(Control* c) { visController_.reset(c); }
  float GetVisibility(TimeValue t, Interval* valid = nullptr);
  void SetVisibility(TimeValue t, float vis);

  int Renderable() { return renderable_; }
  void SetRenderable(BOOL onOff) { renderable_ = onOff; }
  BOOL GetPrimaryVisibility() { return primaryVisibility_; }
  void SetPrimaryVisibility(BOOL onOff) { primaryVisibility_ = onOff; }
  BOOL GetSecondaryVisibility() { return secondaryVisibility_; }
  void SetSecondaryVisibility(BOOL onOff) { secondaryVisibility_ = onOff; }
  int GetCVertMode() { return cvertMode_; }
  void SetCVertMode(int onOff) { cvertMode_ = onOff; }
  int GetShadeCVerts() { return shadeCVerts_; }
  void SetShadeCVerts(int onOff) { shadeCVerts_ = onOff; }
  int GetVertexColorType() { return vertexColorType_; }
  void SetVertexColorType(int type) { vertexColorType_ = type; }
  int GetVertexColorMapChannel() { return vertexColorMapChannel_; }
  void SetVertexColorMapChannel(int channel) { vertexColorMapChannel_ = channel; }
  // boneVis: 0 shows the object, 1 the object and its bone, 2 only the bone.
  void ShowBone(int boneVis) { boneVis_ = boneVis; }
  BOOL IsBoneShowing() { return boneVis_ != 0; }
  BOOL IsBoneOnly() { return boneVis_ == 2; }
  DWORD GetWireColor() { return wireColor_; }
  void SetWireColor(DWORD colour) { wireColor_ = colour; }
  BOOL GetInheritVisibility() { return inheritVisibility_; }
  void SetInheritVisibility(BOOL onOff) { inheritVisibility_ = onOff; }
  BOOL GetRenderOccluded() { return renderOccluded_; }
  void SetRenderOccluded(BOOL onOff) { renderOccluded_ = onOff; }
  BOOL GetTrajectoryON() { return trajectory_; }
  void SetTrajectoryON(BOOL onOff) { trajectory_ = onOff; }
  void GetUserPropBuffer(TSTR& buf) { buf = userProperties_; }
  void SetUserPropBuffer(const TSTR& buf) { userProperties_ = buf; }
  ULONG GetGBufID() { return gbufId_; }
  void SetGBufID(ULONG id) { gbufId_ = id; }
  UWORD GetRenderID() { return renderId_; }
  void SetRenderID(UWORD id) { renderId_ = id; }

  float GetBoneWidth() { return boneWidth_; }
  void SetBoneWidth(float width) { boneWidth_ = width; }
  float GetBoneHeight() { return boneHeight_; }
  void SetBoneHeight(float height) { boneHeight_ = height; }
  BOOL GetBoneNodeOnOff_T(TimeValue t);
  void SetBoneNodeOnOff(BOOL onOff, TimeValue t);
  BOOL GetBoneAutoAlign() { return boneAutoAlign_; }
  void SetBoneAutoAlign(BOOL onOff) { boneAutoAlign_ = onOff; }
  BOOL GetBoneFreezeLen() { return boneFreezeLength_; }
  void SetBoneFreezeLen(BOOL onOff) { boneFreezeLength_ = onOff; }
  int GetBoneScaleType() { return boneScaleType_; }
  void SetBoneScaleType(int type) { boneScaleType_ = type; }
  int GetBoneAxis() { return boneAxis_; }
  void SetBoneAxis(int axis) { boneAxis_ = axis; }
  BOOL GetBoneAxisFlip() { return boneAxisFlip_; }
  void SetBoneAxisFlip(BOOL onOff) { boneAxisFlip_ = onOff; }

  // The extra interface with identifier id, or null when the node offers none.
  BaseInterface* GetInterface(Interface_ID id);

 private:
  friend struct NodeAccess;

  std::string name_;
  std::unique_ptr<Object> object_;
  ObjectState worldState_;
  Matrix3 nodeTM_;
  Point3 offsetPos_;
  Quat offsetRot_;
  ScaleValue offsetScale_;
  Mtl* mtl_ = nullptr;
  std::unique_ptr<BaseInterface> giProperties_;

  BOOL hidden_ = FALSE, frozen_ = FALSE, showFrozenWithMtl_ = FALSE, xRay_ = FALSE;
  BOOL ignoreExtents_ = FALSE, boxMode_ = FALSE, allEdges_ = FALSE, backCull_ = TRUE;
  int vertTicks_ = 0;
  BOOL castShadows_ = TRUE, rcvShadows_ = TRUE, generateCaustics_ = FALSE;
  BOOL rcvCaustics_ = TRUE, applyAtmospherics_ = TRUE, generateGlobalIllum_ = TRUE;
  int motBlur_ = 0;
  float imageBlurMultiplier_ = 1.0f;
  BOOL motBlurOnOff_ = TRUE;
  float visibility_ = 1.0f;
  std::unique_ptr<Control> imageBlurController_, motBlurOnOffController_, visController_;
  BOOL renderable_ = TRUE, primaryVisibility_ = TRUE, secondaryVisibility_ = TRUE;
  int cvertMode_ = 0, shadeCVerts_ = 0, vertexColorType_ = 0, vertexColorMapChannel_ = 1;
  int boneVis_ = 0;
  DWORD wireColor_ = 0;
  BOOL inheritVisibility_ = TRUE, renderOccluded_ = FALSE, trajectory_ = FALSE;
  TSTR userProperties_;
  ULONG gbufId_ = 0;
  UWORD renderId_ = 0xffff;
  float boneWidth_ = 10.0f, boneHeight_ = 10.0f;
  BOOL boneOnOff_ = FALSE, boneAutoAlign_ = TRUE, boneFreezeLength_ = TRUE;
  int boneScaleType_ = 0, boneAxis_ = 0;
  BOOL boneAxisFlip_ = FALSE;
};

// ------------------------------------------------------------------------------- undo

// Collects the scene changes between Begin and Accept into one named undo step.
class Hold {
 public:
  void Begin();
  void Accept(const TCHAR* name);
};
extern Hold theHold;

// ----------------------------------------------------------------- plugin registration

class ClassDesc {
 public:
  virtual ~ClassDesc() = default;
  virtual int IsPublic() = 0;
  virtual void* Create(BOOL loading = FALSE) = 0;
  virtual const TCHAR* ClassName() = 0;
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() = 0;
  virtual const TCHAR* Category() = 0;
};

// --------------------------------------------------------------------- host interface

class Interface {
 public:
  virtual int GetSelNodeCount() = 0;
  virtual INode* GetSelNode(int i) = 0;
  virtual TimeValue GetTime() = 0;
  // A new node in the scene that owns obj.
  virtual INode* CreateObjectNode(Object* obj) = 0;
  // A name that no node in the scene has: name itself when it is free, otherwise name
  // without its trailing digits and the lowest free two-digit number from 01 on.
  virtual void MakeNameUnique(TSTR& name) = 0;
  // Takes node out of the scene and the selection; inside a hold the undo step keeps it.
  virtual void DeleteNode(INode* node, BOOL redraw = TRUE, BOOL overrideSlaves = FALSE) = 0;
  virtual void RedrawViews(TimeValue t, DWORD vpFlags = REDRAW_NORMAL,
                           ReferenceTarget* change = nullptr) = 0;
  // Builds the dialog page dlgTemplate of hInst's resources in the command panel; the
  // page receives WM_INITDIALOG with param before this returns.
  virtual HWND AddRollupPage(HINSTANCE hInst, const TCHAR* dlgTemplate, DLGPROC dlgProc,
                             const TCHAR* title, LPARAM param = 0, DWORD flags = 0,
                             int category = ROLLUP_CAT_STANDARD) = 0;
  virtual void DeleteRollupPage(HWND hRollup) = 0;
  // Lets the user scroll the command panel by dragging a rollup page.
  virtual void RollupMouseMessage(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~Interface() = default;
};

Interface* GetCOREInterface();

void InitCustomControls(HINSTANCE hInst);

// The host's assertion report.
void assert1(int line, const char* file);
