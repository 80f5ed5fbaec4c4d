#pragma once
// Keeping the input's precision at the edges of the pipeline: the shortest text that
// reads back as the same double, volumes in double far from the origin, and how far a
// corner moves when a format can only hold floats.

#include <string>
#include <vector>

#include "mesh.h"

namespace tolvex {

// Appends the shortest decimal form of value that reads back as the same double
// ("0.1", "581000.25", "1e-07"). value must be finite.
void appendShortest(std::string& out, double value);

std::string shortestText(double value);

// The enclosed volume of a closed mesh, summed about its first corner so that a mesh
// far from the origin loses no digits to cancellation.
double meshVolume(const Mesh& mesh);

// How far rounding every corner of hulls to a float moves it, at most, as a fraction
// of the diagonal of the box around all of them; 0 when they hold floats already.
double floatRoundingShift(const std::vector<const Hull*>& hulls);

// The same for the vertices of one mesh.
double floatRoundingShift(const Mesh& mesh);

// The shift up to which floats are said to hold a mesh: a float format keeps it, and an
// input is rounded to floats before it is placed, as it always was.
constexpr double FLOAT_SHIFT_LIMIT = 1e-6;

}  // namespace tolvex
