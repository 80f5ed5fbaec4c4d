#pragma once
// Numbers as the command and the Python package write them in text: a float parameter
// as the shortest decimal that reads back to the same float, and the nine-digit form
// that the preview options, MJCF masses and error messages have always used.

#include <string>

namespace tolvex {

// The shortest decimal that reads back to value as a float ("0.01", "1e-07",
// "3.4028235e+38"); value must be finite.
std::string shortestFloat(float value);

// value with nine significant digits, as printf's "%.9g" writes it.
std::string nineDigits(double value);

}  // namespace tolvex
