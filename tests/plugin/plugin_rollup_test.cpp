// The utility's rollup page as the user works it: opening and closing, the four
// sliders and the page's message handling.

#include "plugin_fixture.h"

namespace plugintest {
namespace {

using RollupTest = PluginTest;

TEST_F(RollupTest, OpeningAddsOnePageAndClosingRemovesIt) {
  ASSERT_NE(openRollup(), nullptr);
  const std::vector<standin::RollupPage> pages = standin::rollupPages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].title, "Tolvex");
  EXPECT_EQ(pages[0].instance, module_->instance());
  EXPECT_EQ(pages[0].param, 0);
  EXPECT_EQ(pages[0].flags, 0u);
  EXPECT_EQ(pages[0].category, 4000);
  // The page must hold as many controls as the dialog resource has items, labels included.
  EXPECT_EQ(standin::dialogItems(page_).size(), 13u);

  standin::closeUtility();
  EXPECT_TRUE(standin::rollupPages().empty());
}

// What one slider should show at start: the full history of positions it set, and its readout
// before and after one further message.
struct StartUp {
  const char* name;
  int trackbar, readout;
  std::vector<int> positionsSet;  // by the slider's construction and its first update
  const char* readoutAfterOpening;
  const char* readoutAfterNextMessage;
};

// Follows each default to a position, back to a value and to a position again. For 5 in 1 to 10, 4
// / 9 * 100 = 44.4 truncates to 44, which stands for 4.96. In exact arithmetic 4.96 leads back to
// 44, so the expected 43 means a float result just below 44, truncated. The defaults 10 and 2 keep
// their positions 25 and 10.
TEST_F(RollupTest, SlidersStartFromTheirDefaultsThroughPositionAndBack) {
  const StartUp rows[] = {
      // 5 lies at position 44 (4.96); its position is 43, which shows 4.87.
      {"Decomp Depth", DEPTH_TRACKBAR, DEPTH_READOUT, {44, 43}, "4", "4"},
      {"MergeThreshold", MERGE_TRACKBAR, MERGE_READOUT, {25, 25}, "10.00", "10.00"},
      {"ConcavityThreshold", CONCAVITY_TRACKBAR, CONCAVITY_READOUT, {10, 10}, "2.00", "2.00"},
      // 64 lies at position 22 (62.56); its position is 21, which shows 60.08.
      {"Max Hull Vertices", VERTEX_TRACKBAR, VERTEX_READOUT, {22, 21}, "62", "60"},
  };
  openRollup();
  for (const StartUp& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(standin::trackbarPositionsSet(control(row.trackbar)), row.positionsSet);
    EXPECT_EQ(standin::trackbarPosition(control(row.trackbar)), row.positionsSet.back());
    EXPECT_EQ(text(row.readout), row.readoutAfterOpening);
  }
  // This message moves no slider, yet it brings the readouts up to date with the second position:
  // 62 becomes 60. Depth stays at 4 because 4.96 and 4.87 both truncate to it.
  standin::deliverMessage(page_, WM_MOUSEMOVE, 0, 0);
  for (const StartUp& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text(row.readout), row.readoutAfterNextMessage);
    // Still two entries: the message refreshed the text without setting a position again.
    EXPECT_EQ(standin::trackbarPositionsSet(control(row.trackbar)).size(), 2u);
  }
}

struct Readout {
  int trackbar, readout;
  int position;
  const char* text;
};

TEST_F(RollupTest, ReadoutsFollowTheTrackbarsAndIntegerSlidersTruncate) {
  const Readout rows[] = {
      // "Decomp Depth": 1 + 9 * p / 100.
      {DEPTH_TRACKBAR, DEPTH_READOUT, 0, "1"},
      {DEPTH_TRACKBAR, DEPTH_READOUT, 11, "1"},   // 1.99
      {DEPTH_TRACKBAR, DEPTH_READOUT, 12, "2"},   // 2.08
      {DEPTH_TRACKBAR, DEPTH_READOUT, 50, "5"},   // 5.5, not rounded up
      {DEPTH_TRACKBAR, DEPTH_READOUT, 99, "9"},   // 9.91
      {DEPTH_TRACKBAR, DEPTH_READOUT, 100, "10"},
      // "Max Hull Vertices": 8 + 248 * p / 100.
      {VERTEX_TRACKBAR, VERTEX_READOUT, 0, "8"},
      {VERTEX_TRACKBAR, VERTEX_READOUT, 1, "10"},  // 10.48
      {VERTEX_TRACKBAR, VERTEX_READOUT, 2, "12"},  // 12.96, not rounded up
      {VERTEX_TRACKBAR, VERTEX_READOUT, 3, "15"},  // 15.44
      {VERTEX_TRACKBAR, VERTEX_READOUT, 25, "70"},
      {VERTEX_TRACKBAR, VERTEX_READOUT, 99, "253"},  // 253.52
      {VERTEX_TRACKBAR, VERTEX_READOUT, 100, "256"},
      // "MergeThreshold": 40 * p / 100, two decimals.
      {MERGE_TRACKBAR, MERGE_READOUT, 0, "0.00"},
      {MERGE_TRACKBAR, MERGE_READOUT, 37, "14.80"},
      {MERGE_TRACKBAR, MERGE_READOUT, 100, "40.00"},
      // "ConcavityThreshold": 20 * p / 100, two decimals.
      {CONCAVITY_TRACKBAR, CONCAVITY_READOUT, 1, "0.20"},
      {CONCAVITY_TRACKBAR, CONCAVITY_READOUT, 33, "6.60"},
      {CONCAVITY_TRACKBAR, CONCAVITY_READOUT, 100, "20.00"},
  };
  // One page serves all rows, so a slider keeps its position from one row to the next. Each row
  // drags to a position other than the current one, starting from 43, 21, 25 and 10 after opening,
  // because a drag to the same place leaves the readout untouched.
  openRollup();
  for (const Readout& row : rows) {
    SCOPED_TRACE(testing::Message() << "trackbar " << row.trackbar << " at " << row.position);
    standin::dragTrackbar(page_, row.trackbar, row.position);
    EXPECT_EQ(text(row.readout), row.text);
    // Only the first update moves the thumb.
    EXPECT_EQ(standin::trackbarPosition(control(row.trackbar)), row.position);
  }
}

TEST_F(RollupTest, MessageWithoutMovementLeavesTheReadoutAlone) {
  openRollup();
  // Uses up the refresh that the first message after opening brings; otherwise that refresh could
  // overwrite the mark set next.
  standin::deliverMessage(page_, WM_MOUSEMOVE, 0, 0);
  // Text that no slider would write makes any rewrite visible, even one that would repeat the same
  // number.
  SetDlgItemTextA(page_, DEPTH_READOUT, "mark");
  standin::deliverMessage(page_, WM_MOUSEMOVE, 0, 0);
  standin::deliverMessage(page_, WM_COMMAND, MAKEWPARAM(DEPTH_TRACKBAR, 0), 0);
  EXPECT_EQ(text(DEPTH_READOUT), "mark");
  standin::dragTrackbar(page_, DEPTH_TRACKBAR, 43);  // where it already is
  EXPECT_EQ(text(DEPTH_READOUT), "mark");
  // A real movement must still replace the mark, which shows that the readout was left alone and
  // not cut off: 1 + 9 * 0.6 = 6.4 gives 6.
  standin::dragTrackbar(page_, DEPTH_TRACKBAR, 60);
  EXPECT_EQ(text(DEPTH_READOUT), "6");  // 6.4
}

// One message sent to the page, the result the page must return, and whether the message must also
// reach the host's rollup mouse handling.
struct Routing {
  const char* name;
  UINT message;
  WPARAM wParam;
  INT_PTR result;
  bool toRollupMouseHandling;
};

TEST_F(RollupTest, PageHandsMouseMessagesToTheHostAndClaimsCommands) {
  const Routing rows[] = {
      {"mouse move", WM_MOUSEMOVE, 0x0001, 1, true},
      {"left button down", WM_LBUTTONDOWN, 0x0001, 1, true},
      {"left button up", WM_LBUTTONUP, 0x0000, 1, true},
      {"left double click", 0x0203, 0x0001, 0, false},
      {"command of a trackbar", WM_COMMAND, MAKEWPARAM(DEPTH_TRACKBAR, 0), 1, false},
      {"scroll", WM_HSCROLL, MAKEWPARAM(4, 43), 0, false},
      {"paint", 0x000F, 0, 0, false},
  };
  // A selected mesh node shows that no message but the button's command decomposes.
  INode* box = addMeshNode(boxMesh(Point3(0, 0, 0), Point3(10, 10, 10)), "Box");
  standin::setSelection({box});
  openRollup();
  for (const Routing& row : rows) {
    SCOPED_TRACE(row.name);
    // The log of mouse messages grows from row to row, so each row is measured against the size
    // before it.
    const size_t before = standin::rollupMouseMessages().size();
    // Mouse messages pack x into the low word and y into the high word, here 16 and 32. Two
    // different non-zero halves would reveal a swapped or dropped coordinate.
    const LPARAM where = 0x00200010;
    EXPECT_EQ(standin::deliverMessage(page_, row.message, row.wParam, where), row.result);
    const std::vector<standin::MouseMessage>& mouse = standin::rollupMouseMessages();
    // An ASSERT, because back() below needs at least one entry.
    ASSERT_EQ(mouse.size(), before + (row.toRollupMouseHandling ? 1 : 0));
    if (row.toRollupMouseHandling) {
      EXPECT_EQ(mouse.back().window, page_);
      EXPECT_EQ(mouse.back().message, row.message);
      EXPECT_EQ(mouse.back().wParam, row.wParam);
      EXPECT_EQ(mouse.back().lParam, where);
    }
  }
  // The selected box is still there and no undo step was recorded, so none of the messages above
  // acted on the scene.
  EXPECT_TRUE(standin::inScene(box));
  EXPECT_TRUE(standin::undoSteps().empty());
}

TEST_F(RollupTest, ReopeningStartsAgainFromTheDefaults) {
  openRollup();
  standin::dragTrackbar(page_, DEPTH_TRACKBAR, 90);
  standin::dragTrackbar(page_, VERTEX_TRACKBAR, 90);
  standin::closeUtility();
  // Opening again also replaces page_, which the control and text helpers read; the page from
  // before belongs to the closed utility.
  openRollup();
  // Exactly two entries mean that the history began anew and the drag to 90 left no trace. The
  // readouts again show the values from just after opening, 62 and not yet 60.
  EXPECT_EQ(standin::trackbarPositionsSet(control(DEPTH_TRACKBAR)), (std::vector<int>{44, 43}));
  EXPECT_EQ(text(DEPTH_READOUT), "4");
  EXPECT_EQ(standin::trackbarPositionsSet(control(VERTEX_TRACKBAR)), (std::vector<int>{22, 21}));
  EXPECT_EQ(text(VERTEX_READOUT), "62");
}

}  // namespace
}  // namespace plugintest
