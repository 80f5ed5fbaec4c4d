// How the summaries write float parameters: the shortest text that a JSON reader, which
// reads a double, turns back into the float that was given.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>

#include "json_text.h"
#include "number_text.h"

namespace {

struct FloatText {
  float value;
  const char* text;
};

void PrintTo(const FloatText& c, std::ostream* out) { *out << c.text; }

class FloatParameterText : public testing::TestWithParam<FloatText> {};

TEST_P(FloatParameterText, IsShortestAndReadsBackToTheFloatGiven) {
  const FloatText& c = GetParam();
  const std::string text = tolvex::json::number(c.value);
  EXPECT_EQ(text, c.text);
  EXPECT_EQ(tolvex::shortestFloat(c.value), text);
  // As a JSON reader does: a double first, which the user's float takes.
  char* end = nullptr;
  const double read = std::strtod(text.c_str(), &end);
  EXPECT_EQ(*end, '\0') << text;
  EXPECT_EQ(static_cast<float>(read), c.value) << text;
}

INSTANTIATE_TEST_SUITE_P(Table, FloatParameterText,
                         testing::Values(FloatText{0.01f, "0.01"}, FloatText{0.02f, "0.02"}, FloatText{5.0f, "5"},
                                         FloatText{1e-7f, "1e-07"}, FloatText{3.4028235e38f, "3.4028235e+38"},
                                         FloatText{0.0f, "0"}, FloatText{100.0f, "100"},
                                         FloatText{1e-45f, "1e-45"}, FloatText{0.333333343f, "0.33333334"}),
                         [](const testing::TestParamInfo<FloatText>& info) {
                           std::string name;
                           for (const char* c = info.param.text; *c; ++c) name += std::isalnum(*c) ? *c : '_';
                           return name;
                         });

TEST(NotFiniteFloatParameter, IsNull) {
  EXPECT_EQ(tolvex::json::number(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(tolvex::json::number(std::numeric_limits<float>::quiet_NaN()), "null");
}

}  // namespace
