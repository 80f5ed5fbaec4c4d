#pragma once
// Reading OBJ files with their coordinates in double. The library's reader decides what
// the file holds (its faces, its errors and their messages); a second pass over the
// same text reads the first three numbers of every vertex again as doubles, which the
// library's reader rounds to floats.

#include <string>

#include "mesh.h"

namespace tolvex {

// Reads the OBJ file in path, opening it once. On failure outError is the library
// reader's one-line message. A file of a megabyte or more is scanned and parsed in
// blocks of lines on up to threads threads (0: one per core), with the same mesh and
// messages as on one.
bool readObj(const std::string& path, unsigned threads, Mesh& outMesh, std::string& outError);

}  // namespace tolvex
