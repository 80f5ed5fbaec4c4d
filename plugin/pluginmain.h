#pragma once
// The plugin module's face to the host: the module entry and exports (pluginmain.cpp),
// the class descriptor, the utility object and the rollup page with its four sliders.

#include <memory>

#include "max.h"
#include "utilapi.h"

// A trackbar with its read-out, turned into a numeric parameter. The trackbar keeps
// its own range of positions 0 to 100, spread evenly from minimum to maximum.
class ValueSlider {
 public:
  ValueSlider(HWND dialog, int trackbarId, int readoutId, float minimum, float maximum,
              float defaultValue, bool integer);
  ValueSlider(const ValueSlider&) = delete;
  ValueSlider& operator=(const ValueSlider&) = delete;

  // Follows the trackbar when it has moved since the last update.
  void update();
  float value() const { return value_; }
  float defaultValue() const { return default_; }
  int trackbarId() const { return trackbarId_; }
  int positionOf(float v) const;
  float valueOf(int p) const;

 private:
  HWND dialog_;
  HWND trackbar_;
  HWND readout_;
  int trackbarId_;
  int readoutId_;
  float minimum_;
  float maximum_;
  float default_;
  float value_;
  bool integer_;
  int lastPosition_;  // -1 before the first update
};

class DecompositionUtility : public UtilityObj {
 public:
  IUtil* iu = nullptr;
  Interface* ip = nullptr;
  HWND hPanel = nullptr;
  std::unique_ptr<ValueSlider> depthSlider;
  std::unique_ptr<ValueSlider> mergeSlider;
  std::unique_ptr<ValueSlider> concavitySlider;
  std::unique_ptr<ValueSlider> vertexSlider;

  void BeginEditParams(Interface* ip, IUtil* iu) override;
  void EndEditParams(Interface* ip, IUtil* iu) override;
  void SelectionSetChanged(Interface* ip, IUtil* iu) override;
  void DeleteThis() override;
  void SetStartupParam(TSTR param) override;
};

// The module's one utility object; it lives as long as the module.
extern DecompositionUtility theDecompositionUtility;

// String id of the module's string table in a buffer that the next call overwrites;
// null before the module entry has run or when the table has no such string.
TCHAR* getResourceString(int id);

INT_PTR CALLBACK rollupDialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
