#pragma once
// How the summaries write their values as JSON text, so that the one-mesh summary and
// the batch records read the same: float parameters and doubles each in the shortest
// form that reads back to the same value, the scale exactly.

#include <string>

namespace tolvex {
namespace json {

// text as a JSON string, quoted, with quotes, backslashes and control bytes escaped.
std::string quoted(const std::string& text);

std::string number(float value);   // shortest that reads back as the float; null where not finite
std::string number(double value);  // shortest round trip; null where not finite
std::string exactNumber(double value);  // seventeen significant digits

}  // namespace json
}  // namespace tolvex
