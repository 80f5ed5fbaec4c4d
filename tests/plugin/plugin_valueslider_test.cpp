// ValueSlider on its own, for what no trackbar position reaches: values outside the
// slider's range and the conversions between values and positions.

#include <gtest/gtest.h>

#include "commctrl.h"
#include "pluginmain.h"
#include "standin.h"

namespace {

constexpr int TRACKBAR = 1;
constexpr int READOUT = 2;

class ValueSliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so that the items and the template that points to them stay valid after SetUp
    // returns, for as long as the dialog exists.
    static const standin::DialogItem items[] = {
        {TRACKBAR_CLASSA, TRACKBAR, "", TBS_BOTH | TBS_NOTICKS, 0, 0, 90, 10},
        {"Static", READOUT, "Static", 0, 0, 12, 20, 8},
    };
    static const standin::DialogTemplate page = {0, 1033, 0, 0, 0, 100, 40, "", "MS Sans Serif", 8,
                                                 items, 2};
    dialog_ = standin::createDialog(page, nullptr, 0);
  }
  void TearDown() override { standin::destroyDialog(dialog_); }

  HWND trackbar() const { return GetDlgItem(dialog_, TRACKBAR); }
  std::string readout() const { return standin::windowText(GetDlgItem(dialog_, READOUT)); }

  HWND dialog_ = nullptr;
};

// A range, a value to look up in it, and the position expected from positionOf.
struct Position {
  float minimum, maximum, value;
  int position;
};

// Worked rows: 5 in 1 to 10 is 44.4 and gives 44; 8.5 in 8 to 256 is 0.2 and gives 0; 19.99 in 0
// to 20 is 99.95 and gives 99, not 100. Values beyond either end give 0 or 100, however far out
// they lie.
TEST_F(ValueSliderTest, PositionOfClampsToTheRangeAndTruncates) {
  const Position rows[] = {
      {1, 10, 1, 0},       {1, 10, 0, 0},     {1, 10, -1e9f, 0},  {1, 10, 10, 100},
      {1, 10, 11, 100},    {1, 10, 1e9f, 100}, {1, 10, 5, 44},    {0, 40, 10, 25},
      {0, 20, 2, 10},      {8, 256, 64, 22},  {8, 256, 8.5f, 0},  {0, 20, 19.99f, 99},
  };
  for (const Position& row : rows) {
    // The minimum serves as the default only to have one inside the range; the lookup below does
    // not concern it.
    ValueSlider slider(dialog_, TRACKBAR, READOUT, row.minimum, row.maximum, row.minimum, false);
    EXPECT_EQ(slider.positionOf(row.value), row.position)
        << row.value << " in [" << row.minimum << ", " << row.maximum << "]";
  }
}

TEST_F(ValueSliderTest, ValueOfSpreadsTheHundredPositionsOverTheRange) {
  ValueSlider depth(dialog_, TRACKBAR, READOUT, 1, 10, 5, true);
  // The ends are compared exactly, so a slider at either stop gives the limit itself; positions
  // between them allow for float rounding.
  EXPECT_EQ(depth.valueOf(0), 1.0f);
  EXPECT_EQ(depth.valueOf(100), 10.0f);
  EXPECT_FLOAT_EQ(depth.valueOf(44), 4.96f);
  EXPECT_FLOAT_EQ(depth.valueOf(43), 4.87f);
  ValueSlider vertices(dialog_, TRACKBAR, READOUT, 8, 256, 64, true);
  EXPECT_EQ(vertices.valueOf(0), 8.0f);
  EXPECT_EQ(vertices.valueOf(100), 256.0f);
  // 8 + 248 * 0.21 = 60.08, which the two bounds enclose.
  EXPECT_GT(vertices.valueOf(21), 60.0f);
  EXPECT_LT(vertices.valueOf(21), 60.1f);
}

struct Default {
  float defaultValue;
  int position;
  float value;
  const char* readout;
};

TEST_F(ValueSliderTest, DefaultOutsideTheRangeStartsAtTheNearestEnd) {
  const Default rows[] = {{15, 100, 10, "10.00"}, {-3, 0, 0, "0.00"}};
  for (const Default& row : rows) {
    SCOPED_TRACE(row.defaultValue);
    // Puts the thumb in the middle first, so that finding it at 100 or 0 afterwards is the work of
    // the constructor.
    SendMessageA(trackbar(), TBM_SETPOS, TRUE, 50);
    ValueSlider slider(dialog_, TRACKBAR, READOUT, 0, 10, row.defaultValue, false);
    EXPECT_EQ(standin::trackbarPosition(trackbar()), row.position);
    // The value is limited too, not just the thumb: a default of 15 in 0 to 10 reads back as 10.
    EXPECT_EQ(slider.value(), row.value);
    EXPECT_EQ(readout(), row.readout);
  }
}

}  // namespace
