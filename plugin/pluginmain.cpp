/*
 * Connects the module to the host and runs its utility panel. The host calls DllMain, asks the
 * exports for the class descriptor and gets the one static utility object from its Create.
 * BeginEditParams opens the rollup page and binds four sliders to its trackbars; EndEditParams
 * undoes both. In between, rollupDialogProc brings the sliders up to date on each message and
 * starts the decomposition when the button is pressed. The module handle must be set before
 * strings or the page can be loaded.
 */
#include "pluginmain.h"

#include <cstdio>

#include <commctrl.h>
#include <windows.h>

#include "createdynamics.h"
#include "resource.h"

namespace {

HINSTANCE hInstance = nullptr;
// The module entry also runs for thread events and unload; this flag keeps the control setup to
// the first call.
bool controlsInit = false;
// Shared by all string lookups, so a caller must use or copy one string before asking for the
// next.
TCHAR stringBuffer[256];
Interface* moduleInterface = nullptr;
IUtil* moduleUtil = nullptr;

// The host tells the class by this pair together with its superclass; other values would make it a
// different class.
const Class_ID DECOMPOSITION_CLASS_ID(0x0ECC39CE, 0x09466A92);

class DecompositionClassDesc : public ClassDesc {
 public:
  ~DecompositionClassDesc() override = default;
  int IsPublic() override { return 1; }
  void* Create(BOOL loading) override {
    (void)loading;
    // No object is allocated: each call returns the same static one. The cast to UtilityObj comes
    // before the conversion to void*, so that the host can cast the pointer back to that base.
    return static_cast<UtilityObj*>(&theDecompositionUtility);
  }
  const TCHAR* ClassName() override { return getResourceString(IDS_CLASS_NAME); }
  SClass_ID SuperClassID() override { return UTILITY_CLASS_ID; }
  Class_ID ClassID() override { return DECOMPOSITION_CLASS_ID; }
  const TCHAR* Category() override { return _T("Ostrel"); }
};

DecompositionClassDesc decompositionClassDesc;

}  // namespace

DecompositionUtility theDecompositionUtility;

BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
  (void)fdwReason, (void)lpvReserved;
  hInstance = hinstDLL;
  if (!controlsInit) {
    controlsInit = true;
    InitCustomControls(hInstance);
    InitCommonControls();
  }
  return TRUE;
}

extern "C" {

__declspec(dllexport) const TCHAR* LibDescription() {
  return getResourceString(IDS_LIBDESCRIPTION);
}

__declspec(dllexport) int LibNumberClasses() { return 1; }

// Index 0 is the only valid one, in step with LibNumberClasses. The descriptor is static and stays
// the module's own.
__declspec(dllexport) ClassDesc* LibClassDesc(int i) {
  return i == 0 ? &decompositionClassDesc : nullptr;
}

__declspec(dllexport) ULONG LibVersion() { return VERSION_3DSMAX; }

// Lets the host put off loading the module until its class is needed.
__declspec(dllexport) ULONG CanAutoDefer() { return 1; }

}  // extern "C"

TCHAR* getResourceString(int id) {
  if (!hInstance) return nullptr;
  // A string that is present but empty also gives null, because its length is 0 too.
  return LoadStringA(hInstance, id, stringBuffer, sizeof stringBuffer) ? stringBuffer : nullptr;
}

// ------------------------------------------------------------------------ ValueSlider

ValueSlider::ValueSlider(HWND dialog, int trackbarId, int readoutId, float minimum,
                         float maximum, float defaultValue, bool integer)
    : dialog_(dialog),
      trackbar_(GetDlgItem(dialog, trackbarId)),
      readout_(GetDlgItem(dialog, readoutId)),
      trackbarId_(trackbarId),
      readoutId_(readoutId),
      minimum_(minimum),
      maximum_(maximum),
      default_(defaultValue),
      value_(defaultValue),
      integer_(integer),
      lastPosition_(-1) {
  SendMessageA(trackbar_, TBM_SETPOS, TRUE, positionOf(value_));
  update();
}

void ValueSlider::update() {
  const int p = static_cast<int>(SendMessageA(trackbar_, TBM_GETPOS, 0, 0));
  // An unmoved thumb costs no new text. The initial -1 matches no position from 0 to 100, so the
  // first update always gets through.
  if (p == lastPosition_) return;
  value_ = valueOf(p);
  // The default rarely sits on a position; the first update moves the thumb to the
  // position of the value it shows.
  if (lastPosition_ == -1) SendMessageA(trackbar_, TBM_SETPOS, TRUE, positionOf(value_));
  // Stores the position read above, not the one just set. If that call moved the thumb, the next
  // update sees the difference and takes the new value.
  lastPosition_ = p;
  char text[32];
  if (integer_) {
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value_));
  } else {
    std::snprintf(text, sizeof text, "%0.2f", value_);
  }
  SetDlgItemTextA(dialog_, readoutId_, text);
}

// Both conversions round to a float only where marked; the products and sums between
// are exact in double. Truncating r * 100 as it stands is what puts the default 5 of
// "Decomp Depth" (position 44, value 4.96) back at position 43.
int ValueSlider::positionOf(float v) const {
  if (v < minimum_) v = minimum_;
  if (v > maximum_) v = maximum_;
  const float r = static_cast<float>((static_cast<double>(v) - minimum_) /
                                     (static_cast<double>(maximum_) - minimum_));
  // The cast rounds down: 64 in the range 8 to 256 is 56 / 248 = 0.2258, which gives position 22.
  // The range must not be empty, or the division above has a zero divisor.
  return static_cast<int>(static_cast<double>(r) * 100.0);
}

// Position 0 gives the minimum and 100 the maximum; 50 in the range 8 to 256 gives 8 + 248 * 0.5 =
// 132.
float ValueSlider::valueOf(int p) const {
  const float t = static_cast<float>(p) / 100.0f;
  return static_cast<float>(minimum_ + (static_cast<double>(maximum_) - minimum_) * t);
}

// ------------------------------------------------------------------ DecompositionUtility

void DecompositionUtility::BeginEditParams(Interface* ip, IUtil* iu) {
  // The interface is stored before the page exists, because rollupDialogProc can be called while
  // the page is being created and uses it for mouse messages.
  this->iu = iu;
  this->ip = ip;
  moduleUtil = iu;
  moduleInterface = ip;
  hPanel = ip->AddRollupPage(hInstance, MAKEINTRESOURCE(IDD_PANEL), rollupDialogProc,
                             getResourceString(IDS_PARAMS), 0, 0, ROLLUP_CAT_STANDARD);
  // The sliders look up their controls in hPanel, so they can only be made after the page.
  depthSlider = std::make_unique<ValueSlider>(hPanel, IDC_DEPTH, IDC_DEPTH_TEXT, 1.0f, 10.0f, 5.0f, true);
  mergeSlider = std::make_unique<ValueSlider>(hPanel, IDC_MERGE, IDC_MERGE_TEXT, 0.0f, 40.0f, 10.0f, false);
  concavitySlider =
      std::make_unique<ValueSlider>(hPanel, IDC_CONCAVITY, IDC_CONCAVITY_TEXT, 0.0f, 20.0f, 2.0f, false);
  vertexSlider = std::make_unique<ValueSlider>(hPanel, IDC_MAXVERTICES, IDC_MAXVERTICES_TEXT, 8.0f,
                                               256.0f, 64.0f, true);
}

void DecompositionUtility::EndEditParams(Interface* ip, IUtil* iu) {
  (void)iu;
  // The sliders go before the page whose window handles they keep; rollupDialogProc skips them
  // once they are null.
  depthSlider.reset();
  mergeSlider.reset();
  concavitySlider.reset();
  vertexSlider.reset();
  this->iu = nullptr;
  this->ip = nullptr;
  moduleUtil = nullptr;
  moduleInterface = nullptr;
  // ip is the parameter here; the member of the same name is already null.
  ip->DeleteRollupPage(hPanel);
  hPanel = nullptr;
}

void DecompositionUtility::SelectionSetChanged(Interface* ip, IUtil* iu) { (void)ip, (void)iu; }

// The host does not own the static object, so there is nothing to free; the next Create hands it
// out again.
void DecompositionUtility::DeleteThis() {}

void DecompositionUtility::SetStartupParam(TSTR param) { (void)param; }

INT_PTR CALLBACK rollupDialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DecompositionUtility& utility = theDecompositionUtility;
  // Refreshed on every message, so the command always sees the positions of the moment.
  for (ValueSlider* slider : {utility.depthSlider.get(), utility.mergeSlider.get(),
                              utility.concavitySlider.get(), utility.vertexSlider.get()}) {
    // Null while the page is being created or torn down, when messages already or still arrive.
    if (slider) slider->update();
  }
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_DECOMPOSE) decomposeSelection();
      return TRUE;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      // Passed on to the host so that the user can drag the panel to scroll it.
      moduleInterface->RollupMouseMessage(hWnd, msg, wParam, lParam);
      return TRUE;
    default:
      // WM_HSCROLL ends here as well: the loop above has already taken over the moved position.
      return FALSE;
  }
}
