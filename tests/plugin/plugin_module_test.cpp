// The module as the host sees it: exports, class descriptor, resources and the one-time
// control initialisation.

#include <cstring>

#include "commctrl.h"
#include "plugin_fixture.h"

namespace plugintest {
namespace {

using ModuleTest = PluginTest;

TEST_F(ModuleTest, IsTheLoadableModuleTolvexDlu) {
  const std::string path = TOLVEX_MODULE_PATH;
  // Compares what follows the last slash. Without a slash, find_last_of gives npos, and npos + 1
  // wraps to 0, so the whole path is compared.
  EXPECT_EQ(path.substr(path.find_last_of('/') + 1), "tolvex.dlu");
}

TEST_F(ModuleTest, ExportsAnswerWhatTheHostAsks) {
  EXPECT_EQ(module_->LibNumberClasses(), 1);
  EXPECT_EQ(module_->LibVersion(), 0x13EC0800u);
  EXPECT_EQ(module_->CanAutoDefer(), 1u);
  // The loader asked the same at load time.
  EXPECT_EQ(module_->version(), 0x13EC0800u);
  EXPECT_EQ(module_->canAutoDefer(), 1u);
}

TEST_F(ModuleTest, LibDescriptionIsTheTextOfStringOne) {
  ASSERT_TRUE(module_->hasDescription());
  const TCHAR* description = module_->LibDescription();
  ASSERT_NE(description, nullptr);
  EXPECT_GT(std::strlen(description), 0u);
  char text[256];
  // LoadStringA returns the number of characters copied, or 0 when the string is missing. The
  // ASSERT stops the test then, before the uninitialised buffer is read.
  ASSERT_GT(LoadStringA(module_->instance(), 1, text, sizeof text), 0);
  EXPECT_STREQ(description, text);
  EXPECT_EQ(module_->description(), text);
}

TEST_F(ModuleTest, LibClassDescGivesTheDescriptorForIndexZeroOnly) {
  ClassDesc* desc = module_->LibClassDesc(0);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc, classDesc());
  // With one class, index 1 is the first past the end; -1 checks that a negative index is refused
  // as well.
  for (int index : {1, 2, -1, 100}) {
    EXPECT_EQ(module_->LibClassDesc(index), nullptr) << "index " << index;
  }
}

TEST_F(ModuleTest, ClassDescriptorNamesTheUtility) {
  ClassDesc* desc = classDesc();
  EXPECT_EQ(desc->IsPublic(), 1);
  EXPECT_STREQ(desc->ClassName(), "Tolvex");
  EXPECT_STREQ(desc->Category(), "Ostrel");
  EXPECT_EQ(desc->SuperClassID(), 0x1020u);
  EXPECT_EQ(desc->ClassID(), Class_ID(0x0ECC39CE, 0x09466A92));
}

// Compares addresses: neither the argument of Create nor an earlier open and close may lead to a
// second object.
TEST_F(ModuleTest, EveryCreateRequestGetsTheSameUtility) {
  void* first = classDesc()->Create(FALSE);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(classDesc()->Create(TRUE), first);
  EXPECT_EQ(classDesc()->Create(FALSE), first);
  EXPECT_EQ(static_cast<void*>(standin::openUtility(classDesc())), first);
  standin::closeUtility();
  // DeleteThis on closing leaves the static object in place.
  EXPECT_EQ(classDesc()->Create(FALSE), first);
}

TEST_F(ModuleTest, ModuleEntryInitialisesTheControlsOnFirstCallOnly) {
  // Loading the module in SetUp has already caused this one initialisation, so the counts start at
  // 1 and must stay there.
  ASSERT_EQ(standin::customControlInits().size(), 1u);
  EXPECT_EQ(standin::customControlInits()[0], module_->instance());
  EXPECT_EQ(standin::commonControlInits(), 1);
  // Process attach comes again at the end of the list to show that even a repeated attach reports
  // success without initialising the controls a second time.
  for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_ATTACH}) {
    EXPECT_EQ(module_->callEntry(reason), TRUE);
  }
  EXPECT_EQ(standin::customControlInits().size(), 1u);
  EXPECT_EQ(standin::commonControlInits(), 1);
}

TEST_F(ModuleTest, StringTableHoldsTheNamesInUSEnglish) {
  struct Row {
    UINT id;
    const char* text;
  };
  for (const Row& row : {Row{2, "Tolvex"}, Row{3, "Tolvex"}}) {
    char text[256];
    // The return value leaves out the terminating null, so it equals strlen of the expected text.
    // The ASSERT also makes sure that the buffer was filled before it is compared.
    ASSERT_EQ(LoadStringA(module_->instance(), row.id, text, sizeof text),
              static_cast<int>(std::strlen(row.text)));
    EXPECT_STREQ(text, row.text);
  }
  char text[256];
  // Id 4 is the first one past the table: strings 1, 2 and 3 make up the count of three checked
  // below. String 1 has its own test.
  EXPECT_EQ(LoadStringA(module_->instance(), 4, text, sizeof text), 0);
  const standin::ResourceBundle& resources = module_->resources();
  ASSERT_EQ(resources.stringCount, 3);
  for (int i = 0; i < resources.stringCount; ++i) EXPECT_EQ(resources.strings[i].language, 1033);
}

TEST_F(ModuleTest, VersionResourceNamesTheModule) {
  const standin::VersionInfo* version = module_->resources().version;
  ASSERT_NE(version, nullptr);
  const WORD expected[4] = {5, 1, 0, 33};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(version->fileVersion[i], expected[i]);
    EXPECT_EQ(version->productVersion[i], expected[i]);
  }
  // Looks a key up by its text and returns the first match. A missing key gives "(none)", so the
  // comparison fails with a readable message instead of handling a null pointer.
  auto value = [version](const char* key) -> std::string {
    for (int i = 0; i < version->valueCount; ++i) {
      if (std::strcmp(version->values[i].key, key) == 0) return version->values[i].value;
    }
    return "(none)";
  };
  EXPECT_EQ(value("FileVersion"), "5.1.0.33");
  EXPECT_EQ(value("ProductVersion"), "5.1.0.33");
  EXPECT_EQ(value("InternalName"), "tolvex");
  EXPECT_EQ(value("OriginalFilename"), "tolvex.dlu");
  EXPECT_EQ(value("FileDescription"), "Tolvex (plugin)");
}

TEST_F(ModuleTest, DialogResourceHoldsTheRollupControls) {
  const standin::DialogTemplate* dialog = module_->dialog(100);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->cx, 115);
  EXPECT_EQ(dialog->cy, 170);
  EXPECT_STREQ(dialog->fontFace, "MS Sans Serif");
  EXPECT_EQ(dialog->pointSize, 8);
  const DWORD WS_CHILD = 0x40000000;
  // Masking with the flag checks this bit alone; other style bits may be set or not.
  EXPECT_EQ(dialog->style & WS_CHILD, WS_CHILD);

  const char* const BUTTON = "Button";
  const char* const STATIC = "Static";
  const char* const TRACKBAR = "msctls_trackbar32";
  struct Row {
    const char* windowClass;
    int id;
    const char* text;
    short x, y, cx, cy;
  };
  // The rows stand in the order of the resource, because the loop pairs them with the dialog's
  // items by index. The labels all carry id -1, so their position in the list is what tells them
  // apart.
  const Row expected[] = {
      {BUTTON, 1002, "Convex Decomposition", 16, 16, 86, 14},
      {STATIC, -1, "Decomp Depth", 7, 33, 47, 8},
      {STATIC, 1013, "Static", 74, 34, 18, 8},
      {TRACKBAR, 1007, "", 7, 44, 94, 10},
      {STATIC, -1, "MergeThreshold", 7, 56, 51, 8},
      {STATIC, 1012, "Static", 75, 58, 18, 8},
      {TRACKBAR, 1006, "", 7, 66, 94, 10},
      {STATIC, -1, "ConcavityThreshold", 7, 83, 61, 8},
      {STATIC, 1011, "Static", 78, 84, 18, 8},
      {TRACKBAR, 1008, "", 7, 93, 94, 10},
      {STATIC, -1, "Max Hull Vertices", 7, 108, 53, 8},
      {STATIC, 1010, "Static", 82, 109, 18, 8},
      {TRACKBAR, 1009, "", 7, 118, 94, 10},
  };
  const int count = static_cast<int>(sizeof expected / sizeof expected[0]);
  // An ASSERT, because the loop below indexes the dialog's items up to count and would read past
  // the end of a shorter list.
  ASSERT_EQ(dialog->itemCount, count);
  for (int i = 0; i < count; ++i) {
    const standin::DialogItem& item = dialog->items[i];
    const Row& row = expected[i];
    SCOPED_TRACE(testing::Message() << "control " << i << " (" << row.text << ")");
    EXPECT_STREQ(item.windowClass, row.windowClass);
    EXPECT_EQ(item.id, row.id);
    EXPECT_STREQ(item.text, row.text);
    EXPECT_EQ(item.x, row.x);
    EXPECT_EQ(item.y, row.y);
    EXPECT_EQ(item.cx, row.cx);
    EXPECT_EQ(item.cy, row.cy);
    // This compares pointers, not text. It works because the rows were filled from this same
    // TRACKBAR constant; the item's own class name comes from the resource and needs the string
    // comparison above.
    if (row.windowClass == TRACKBAR) {
      // Comparing the masked style with the whole mask demands that both flags are present; a
      // plain non-zero test would accept either one.
      EXPECT_EQ(item.style & (TBS_NOTICKS | TBS_BOTH), static_cast<DWORD>(TBS_NOTICKS | TBS_BOTH));
    }
  }
}

}  // namespace
}  // namespace plugintest
