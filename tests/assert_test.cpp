/*
 * Checks that a failed CD_ASSERT passes its text and line to the installed handler and lets
 * execution go on. The installed handler is shared state, so tests that set it directly save the
 * previous one and put it back.
 */
#include <gtest/gtest.h>

#include "cd_assert.h"
#include "test_support.h"

namespace {

const char* lastCondition = nullptr;
int lastLine = 0;
void recordingHandler(const char* condition, const char*, int line) {
  lastCondition = condition;
  lastLine = line;
}

TEST(Assertions, ReportTheConditionTextAndLineToTheInstalledHandler) {
  cd::AssertHandler previous = cd::setAssertHandler(recordingHandler);
  // Must stay directly above the CD_ASSERT, since the expected line is this one plus one.
  const int line = __LINE__ + 1;
  CD_ASSERT(1 + 1 == 3, "count<=array_size");
  // Restored before the checks, because a failing ASSERT_NE returns from the test at once.
  cd::setAssertHandler(previous);
  ASSERT_NE(lastCondition, nullptr);
  EXPECT_STREQ(lastCondition, "count<=array_size");
  EXPECT_EQ(lastLine, line);
}

TEST(Assertions, HoldingConditionsReportNothing) {
  cdtest::AssertionCapture capture;
  CD_ASSERT(2 > 1, "never");
  EXPECT_TRUE(capture.reports().empty());
}

TEST(Assertions, CaptureCollectsReportsAndCodeGoesOn) {
  cdtest::AssertionCapture capture;
  int reached = 0;
  CD_ASSERT(false, "d!=0");
  ++reached;
  CD_ASSERT(false, "m!=-1");
  ++reached;
  EXPECT_EQ(reached, 2);
  EXPECT_EQ(capture.reports(), (std::vector<std::string>{"d!=0", "m!=-1"}));
}

TEST(Assertions, DefaultHandlerWritesOneLineToStandardError) {
  cd::AssertHandler previous = cd::setAssertHandler(nullptr);
  testing::internal::CaptureStderr();
  CD_ASSERT(false, "fcount == 3");
  const std::string err = testing::internal::GetCapturedStderr();
  cd::setAssertHandler(previous);
  EXPECT_NE(err.find("assertion failed: fcount == 3"), std::string::npos);
  EXPECT_NE(err.find("assert_test.cpp"), std::string::npos);
  // The first newline is also the last character, so exactly one line was written: "ab\n" gives 2
  // on both sides.
  EXPECT_EQ(err.find('\n'), err.size() - 1);
}

}  // namespace
