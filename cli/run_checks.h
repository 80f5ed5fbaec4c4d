#pragma once
// Checks around one run that keep its hulls finite and sound in the input's units:
// the parameters against the mesh before any work, the mapped-back hulls after it.

#include <string>
#include <vector>

#include "decompose.h"
#include "mesh.h"

namespace tolvex {

// Below this diagonal the library's absolute lengths (the 1e-6 of its flat-cloud test,
// the 0.0001 weld grid) pass the mesh's own size and its hulls stop meaning anything:
// a mesh decomposed at a diagonal of 1e-6 came back as a box 10^16 times too large.
constexpr double MIN_SCALE = 0.01;

// A skin width more than this many times the mesh's diagonal leaves no float bits for
// the mesh beside it: the hull builder cannot place the planes.
constexpr double MAX_SKIN_RATIO = 1e5;

// Empty when parameters.scale is 0 or within [MIN_SCALE, MAX_SCALE]; else the usage error.
std::string scaleError(double scale);

// Empty when parameters.skinWidth suits mesh; else the usage error, one line to follow
// "tolvex: ": a width that would push the hulls past the float range, or that swamps
// the mesh in single precision.
std::string skinWidthError(const std::string& inputName, const Mesh& mesh, const Parameters& parameters);

// What a run refuses in mesh before any work, as one line naming inputName, or "": the
// scale, the skin width, the work estimate (the checks in the order a single run makes
// them). For the runs that decompose many meshes, where a refusal fails one mesh.
std::string runRefusal(const std::string& inputName, const Mesh& mesh, const Parameters& parameters);

// Empty when every hull is finite, closed, wound outwards around a positive volume and
// within the input's box grown by the skin width; else a line naming the first that is not.
std::string hullsError(const Mesh& mesh, const Parameters& parameters, const std::vector<Hull>& hulls);

}  // namespace tolvex
