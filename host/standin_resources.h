#pragma once
// The resources that a module carries, as data: what a resource compiler makes of the
// module's resource script. The stand-in's resource compiler (rc.cpp) writes one
// ResourceBundle per module under the name STANDIN_RESOURCE_SYMBOL; the loader finds
// it there, as the host finds a module's resource section.

#include "windows.h"

namespace standin {

struct StringEntry {
  UINT id;
  WORD language;
  const char* text;
};

// One control of a dialog template; rectangle in dialog units.
struct DialogItem {
  const char* windowClass;  // "Button", "Static", "msctls_trackbar32", ...
  int id;
  const char* text;
  DWORD style;
  short x, y, cx, cy;
};

struct DialogTemplate {
  UINT id;
  WORD language;
  DWORD style;
  short x, y, cx, cy;
  const char* caption;
  const char* fontFace;
  int pointSize;
  const DialogItem* items;
  int itemCount;
};

struct VersionValue {
  const char* key;
  const char* value;
};

struct VersionInfo {
  WORD fileVersion[4];
  WORD productVersion[4];
  const VersionValue* values;  // the string block's values
  int valueCount;
};

struct ResourceBundle {
  const StringEntry* strings;
  int stringCount;
  const DialogTemplate* dialogs;
  int dialogCount;
  const VersionInfo* version;  // null when the script has none
};

}  // namespace standin

#define STANDIN_RESOURCE_SYMBOL "standin_module_resources"
