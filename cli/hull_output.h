#pragma once
// Encoding the hulls in the output formats. Every format keeps the floats exactly: the
// text formats print nine significant digits, which read back to the same float.

#include <string>
#include <vector>

#include "mesh.h"

namespace tolvex {

enum class OutputFormat {
  OBJ,  // one "o hull_<k>" group per hull
  STL,  // ASCII, one "solid hull_<k>" per hull
  PLY,  // binary little-endian, all hulls in one mesh
  OFF,  // all hulls in one mesh
  GLB,  // binary glTF 2.0, one node and mesh per hull
};

// The format that the extension of path names; false for an extension we cannot write.
bool outputFormatFor(const std::string& path, OutputFormat& outFormat);

// The extensions that outputFormatFor accepts, for messages: ".obj, .stl, ...".
const char* outputExtensions();

// The lower-case name of format ("obj").
const char* formatName(OutputFormat format);

// The file contents for hulls in format.
std::string encodeHulls(OutputFormat format, const std::vector<const Hull*>& hulls);

}  // namespace tolvex
