/*
 * Formats strings and numbers as JSON tokens. Numbers that are not finite become null, since JSON
 * cannot write them.
 */
#include "json_text.h"

#include <cmath>
#include <cstdio>

#include "number_text.h"
#include "precision.h"

namespace tolvex {
namespace json {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Without the cast, UTF-8 bytes would be negative where char is signed and would be taken for
    // control bytes. They pass through unchanged.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Kept apart from the double version because a float widened to double would print its rounding
// error: 0.1f would read 0.10000000149011612.
std::string number(float value) {
  if (!std::isfinite(value)) return "null";
  return shortestFloat(value);
}

std::string number(double value) {
  if (!std::isfinite(value)) return "null";  // JSON has no infinity
  return shortestText(value);
}

// Seventeen digits identify any double. The value must be finite, since there is no null here.
std::string exactNumber(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace json
}  // namespace tolvex
