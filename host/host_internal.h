#pragma once
// Shared between the stand-in's own sources; no plugin or test includes it.

#include "standin.h"

namespace standin {

// The resources of a loaded module, or null for an instance the loader does not know.
const ResourceBundle* resourcesOf(HINSTANCE instance);

// Builds a dialog window from a template, delivers WM_INITDIALOG with param and returns
// the window.
HWND buildDialog(const DialogTemplate& dialogTemplate, DLGPROC proc, LPARAM param);
// Delivers WM_DESTROY and frees the window with its controls.
void destroyWindow(HWND window);

void clearPanelRecords();
void clearModuleRecords();

}  // namespace standin
