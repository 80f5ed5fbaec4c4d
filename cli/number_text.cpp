#include "number_text.h"

#include <charconv>
#include <cstdio>

namespace tolvex {

std::string shortestFloat(float value) {
  char text[32];
  // to_chars of a float without a precision gives the shortest form that reads back
  // as that float, where printing it as a double would show the double's digits.
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::general);
  return std::string(text, r.ptr);
}

std::string nineDigits(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace tolvex
