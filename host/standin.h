#pragma once
// What the host does that a plugin cannot see: loading a module, the user's actions in
// the utility panel, the scene as a user sets it up, undo, and the host's own records
// of what a plugin asked for. Tests drive a plugin through these.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "max.h"
#include "standin_resources.h"
#include "utilapi.h"
#include "windows.h"

namespace standin {

// ------------------------------------------------------------------- module loader

// A plugin module loaded the way the host loads one: the shared object is opened, its
// module entry called with DLL_PROCESS_ATTACH, and its exports asked for the version,
// the description, the classes and whether loading may be deferred. A module whose
// exports are missing or whose version is not VERSION_3DSMAX is refused.
class PluginModule {
 public:
  // The loaded module, or null with the reason in error.
  static std::unique_ptr<PluginModule> load(const std::string& path, std::string* error);
  // Calls the module entry with DLL_PROCESS_DETACH and closes the shared object.
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  HINSTANCE instance() const { return instance_; }
  // Calls the module entry again, as the system does on thread events.
  BOOL callEntry(DWORD reason);

  // What the host read at load time.
  bool hasDescription() const { return hasDescription_; }
  const std::string& description() const { return description_; }
  const std::vector<ClassDesc*>& classes() const { return classes_; }
  ULONG version() const { return version_; }
  ULONG canAutoDefer() const { return canAutoDefer_; }

  // The exports, called anew.
  const TCHAR* LibDescription() const;
  int LibNumberClasses() const;
  ClassDesc* LibClassDesc(int i) const;
  ULONG LibVersion() const;
  ULONG CanAutoDefer() const;

  // The resources the module carries.
  const ResourceBundle& resources() const;
  const DialogTemplate* dialog(UINT id) const;

 private:
  PluginModule() = default;

  void* handle_ = nullptr;
  HINSTANCE instance_ = nullptr;
  BOOL(WINAPI* entry_)(HINSTANCE, DWORD, LPVOID) = nullptr;
  const TCHAR* (*libDescription_)() = nullptr;
  int (*libNumberClasses_)() = nullptr;
  ClassDesc* (*libClassDesc_)(int) = nullptr;
  ULONG (*libVersion_)() = nullptr;
  ULONG (*canAutoDeferExport_)() = nullptr;
  bool hasDescription_ = false;
  std::string description_;
  std::vector<ClassDesc*> classes_;
  ULONG version_ = 0;
  ULONG canAutoDefer_ = 0;
};

// Custom-control initialisations in order, with the instance each was given.
const std::vector<HINSTANCE>& customControlInits();
int commonControlInits();

// ------------------------------------------------------------------- utility panel

// Opens the utility of desc in the utility panel: asks desc for an instance and begins
// its editing with the host interface and the panel. One utility is open at a time.
UtilityObj* openUtility(ClassDesc* desc);
// Ends the open utility's editing and hands it DeleteThis.
void closeUtility();

struct RollupPage {
  HWND window;
  HINSTANCE instance;
  std::string title;
  LPARAM param;
  DWORD flags;
  int category;
};
// The rollup pages in the command panel, in the order they were added.
std::vector<RollupPage> rollupPages();

struct MouseMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// The messages handed to the host's rollup mouse handling.
const std::vector<MouseMessage>& rollupMouseMessages();

// ----------------------------------------------------------------------- windows

// The controls of a dialog, in template order.
std::vector<HWND> dialogItems(HWND dialog);
std::string windowText(HWND window);
// A trackbar's position, and every position set on it by TBM_SETPOS, in order.
int trackbarPosition(HWND trackbar);
std::vector<int> trackbarPositionsSet(HWND trackbar);

// The user drags trackbar id of dialog to position (kept inside the trackbar's range):
// the trackbar moves and the dialog receives WM_HSCROLL. Returns what the dialog
// procedure returned.
INT_PTR dragTrackbar(HWND dialog, int id, int position);
// The user clicks button id of dialog: the dialog receives WM_COMMAND with BN_CLICKED.
INT_PTR pressButton(HWND dialog, int id);
// Hands one message to the dialog procedure of dialog and returns its result.
INT_PTR deliverMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// A dialog built from a template outside any module, for code that runs on a page.
HWND createDialog(const DialogTemplate& dialogTemplate, DLGPROC proc, LPARAM param);
void destroyDialog(HWND dialog);

// ------------------------------------------------------------------------- scene

// Empties the scene, the selection and the undo history, sets the time to 0 and clears
// every record of this header.
void resetScene();
// The nodes in the scene, in creation order (a node brought back by undo returns to
// its place).
std::vector<INode*> sceneNodes();
bool inScene(const INode* node);
void setSelection(const std::vector<INode*>& nodes);
std::vector<INode*> selection();
void setCurrentTime(TimeValue t);
// The node stops offering its global-illumination property block.
void removeGIProperties(INode* node);

// Objects alive, of every class.
int liveObjects();
// Remap directories made and not yet deleted.
int liveRemapDirs();

// A float controller that interpolates linearly between keys (time, value), sorted by
// time, and holds the end values outside them.
class FloatKeyController : public Control {
 public:
  explicit FloatKeyController(std::vector<std::pair<TimeValue, float>> keys);
  void GetValue(TimeValue t, void* val, Interval& valid, int method = CTRL_ABSOLUTE) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  float valueAt(TimeValue t) const;
  const std::vector<std::pair<TimeValue, float>>& keys() const { return keys_; }
  void setKeys(std::vector<std::pair<TimeValue, float>> keys) { keys_ = std::move(keys); }

 private:
  std::vector<std::pair<TimeValue, float>> keys_;
};

// ---------------------------------------------------------------------------- undo

// The accepted undo steps' names, oldest first.
std::vector<std::string> undoSteps();
// The user's undo: takes back the newest step whole (its new nodes leave the scene, its
// deleted nodes return to their places and their selection). False when there is none.
bool undo();

// ------------------------------------------------------------------------- records

struct Redraw {
  TimeValue time;
  DWORD flags;
  ReferenceTarget* change;
};
const std::vector<Redraw>& redraws();

struct AssertReport {
  int line;
  std::string file;
};
const std::vector<AssertReport>& assertReports();

}  // namespace standin
