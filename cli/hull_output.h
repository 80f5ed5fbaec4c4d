#pragma once
// Encoding the hulls in the output formats. OBJ, PLY (double properties) and OFF keep
// every corner's double exactly: the text formats print the shortest form that reads
// back as the same double. GLB stores floats; near the origin the corners themselves,
// farther out floats that the node's translation and scale place, so that a reader that
// applies node transforms gets the corners to double precision. STL can only hold
// floats: its corners are rounded (see floatRoundingShift).

#include <string>
#include <vector>

#include "mesh.h"

namespace tolvex {

enum class OutputFormat {
  OBJ,  // one "o hull_<k>" group per hull
  STL,  // ASCII, one "solid hull_<k>" per hull, in floats
  PLY,  // binary little-endian with double coordinates, all hulls in one mesh
  OFF,  // all hulls in one mesh
  GLB,  // binary glTF 2.0, one node and mesh per hull
};

// Whether format holds single-precision floats only, so that far from the origin its
// corners lose the input's precision.
inline bool holdsFloatsOnly(OutputFormat format) { return format == OutputFormat::STL; }

// The format that the extension of path names; false for an extension we cannot write.
bool outputFormatFor(const std::string& path, OutputFormat& outFormat);

// The extensions that outputFormatFor accepts, for messages: ".obj, .stl, ...".
const char* outputExtensions();

// The lower-case name of format ("obj").
const char* formatName(OutputFormat format);

// The file contents for hulls in format.
std::string encodeHulls(OutputFormat format, const std::vector<const Hull*>& hulls);

}  // namespace tolvex
