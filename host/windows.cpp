// The stand-in's windows: dialog pages built from templates, their controls, trackbars,
// string resources and message delivery.

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "commctrl.h"
#include "host_internal.h"

// Keeps dialog pages and their controls as plain objects and carries messages to the dialog
// procedures. An HWND__ is either a dialog, owned by dialogs, or a control, owned by the children
// of its parent dialog. liveWindows holds the raw handles of both kinds, so that a handle can be
// checked before it is followed and a stale one yields zero, null or an empty result. A page is
// built, takes messages through SendMessageA or the simulated input of dragTrackbar and
// pressButton, and goes away in destroyWindow.
struct HWND__ {
  std::string windowClass;
  int id = 0;
  std::string text;
  HWND parent = nullptr;
  std::vector<std::unique_ptr<HWND__>> children;
  DLGPROC proc = nullptr;  // dialogs only
  int position = 0;        // trackbars only, within their range of 0 to 100
  std::vector<int> positionsSet;
};

namespace {

constexpr int TRACKBAR_MIN = 0;
constexpr int TRACKBAR_MAX = 100;
constexpr WORD TB_THUMBPOSITION = 4;

std::vector<std::unique_ptr<HWND__>> dialogs;
std::set<HWND> liveWindows;

bool isTrackbar(HWND w) { return w->windowClass == TRACKBAR_CLASSA; }

// A dialog is a window of its own; its controls have it as parent.
HWND dialogOf(HWND w) { return w && liveWindows.count(w) && !w->parent ? w : nullptr; }

}  // namespace

namespace standin {

HWND buildDialog(const DialogTemplate& dialogTemplate, DLGPROC proc, LPARAM param) {
  auto dialog = std::make_unique<HWND__>();
  dialog->windowClass = "#32770";
  dialog->text = dialogTemplate.caption ? dialogTemplate.caption : "";
  dialog->proc = proc;
  for (int i = 0; i < dialogTemplate.itemCount; ++i) {
    const DialogItem& item = dialogTemplate.items[i];
    auto control = std::make_unique<HWND__>();
    control->windowClass = item.windowClass;
    control->id = item.id;
    control->text = item.text ? item.text : "";
    control->parent = dialog.get();
    liveWindows.insert(control.get());
    dialog->children.push_back(std::move(control));
  }
  HWND window = dialog.get();
  liveWindows.insert(window);
  // Moving the unique_ptr leaves the HWND__ itself in place, so window and the controls' parent
  // pointers stay valid.
  dialogs.push_back(std::move(dialog));
  // Called last, when the page and its controls are registered, so the procedure can already find
  // its controls with GetDlgItem.
  if (proc) proc(window, WM_INITDIALOG, 0, param);
  return window;
}

void destroyWindow(HWND window) {
  auto it = std::find_if(dialogs.begin(), dialogs.end(),
                         [window](const std::unique_ptr<HWND__>& d) { return d.get() == window; });
  // A control's handle is not in dialogs, so asking to destroy one does nothing; a control goes
  // with its dialog.
  if (it == dialogs.end()) return;
  // The procedure hears of the end while the page and its controls can still be read. Only then
  // are the handles withdrawn, and erase frees the memory last.
  if (window->proc) window->proc(window, WM_DESTROY, 0, 0);
  for (const auto& child : window->children) liveWindows.erase(child.get());
  liveWindows.erase(window);
  dialogs.erase(it);
}

HWND createDialog(const DialogTemplate& dialogTemplate, DLGPROC proc, LPARAM param) {
  return buildDialog(dialogTemplate, proc, param);
}

void destroyDialog(HWND dialog) { destroyWindow(dialog); }

std::vector<HWND> dialogItems(HWND dialog) {
  std::vector<HWND> items;
  if (!dialogOf(dialog)) return items;
  for (const auto& child : dialog->children) items.push_back(child.get());
  return items;
}

std::string windowText(HWND window) { return liveWindows.count(window) ? window->text : ""; }

int trackbarPosition(HWND trackbar) { return liveWindows.count(trackbar) ? trackbar->position : 0; }

std::vector<int> trackbarPositionsSet(HWND trackbar) {
  return liveWindows.count(trackbar) ? trackbar->positionsSet : std::vector<int>();
}

INT_PTR deliverMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND d = dialogOf(dialog);
  return d && d->proc ? d->proc(d, message, wParam, lParam) : 0;
}

INT_PTR dragTrackbar(HWND dialog, int id, int position) {
  HWND trackbar = GetDlgItem(dialog, id);
  if (!trackbar || !isTrackbar(trackbar)) return 0;
  // Written directly instead of through TBM_SETPOS, so positionsSet records only positions set by
  // message. A drag to 130 stops at 100.
  trackbar->position = std::clamp(position, TRACKBAR_MIN, TRACKBAR_MAX);
  // The low word tells the kind of scroll and the high word the position: position 43 gives 43 *
  // 65536 + 4 = 2818052.
  return deliverMessage(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, trackbar->position),
                        reinterpret_cast<LPARAM>(trackbar));
}

INT_PTR pressButton(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  if (!button) return 0;
  return deliverMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                        reinterpret_cast<LPARAM>(button));
}

}  // namespace standin

HWND GetDlgItem(HWND dialog, int id) {
  if (!dialogOf(dialog)) return nullptr;
  for (const auto& child : dialog->children) {
    // Where two controls share an id, the first in template order is found.
    if (child->id == id) return child.get();
  }
  return nullptr;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return FALSE;
  item->text = text ? text : "";
  return TRUE;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!liveWindows.count(window)) return 0;
  if (isTrackbar(window)) {
    switch (message) {
      case TBM_GETPOS:
        return window->position;
      case TBM_SETPOS:  // wParam asks for a redraw, which the stand-in does not draw
        // Clamped at the full width of LPARAM before the cast, so a huge value ends at 100 instead
        // of wrapping. The dialog procedure is not told of the change.
        window->position = static_cast<int>(std::clamp<LPARAM>(lParam, TRACKBAR_MIN, TRACKBAR_MAX));
        window->positionsSet.push_back(window->position);
        return 0;
      default:
        return 0;
    }
  }
  if (window->proc) return window->proc(window, message, wParam, lParam);
  return 0;
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
  const standin::ResourceBundle* resources = standin::resourcesOf(instance);
  if (!resources || !buffer || bufferMax <= 0) return 0;
  for (int i = 0; i < resources->stringCount; ++i) {
    const standin::StringEntry& entry = resources->strings[i];
    // The first entry with the id is taken, whatever its language.
    if (entry.id != id) continue;
    // One place is kept for the terminating zero: with a bufferMax of 4, "Params" is cut to "Par"
    // and 3 is returned.
    const size_t length = std::min(std::strlen(entry.text), static_cast<size_t>(bufferMax - 1));
    std::memcpy(buffer, entry.text, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
  }
  return 0;
}
