#pragma once
// Our own readers for PLY, OFF and STL, which keep every coordinate as a double: a PLY
// of double properties far from the origin, or a text file with many digits, is read
// as written, where assimp would round it to floats. They build the mesh as the assimp
// path did, so that inputs floats hold give the same mesh as before: vertices in the
// order the faces first use them, vertices at exactly the same position welded into
// one, vertices no face uses left out, faces of one or two corners (points and lines)
// skipped, polygons cut into a fan (a quad from its one concave corner, if it has one).
// Every error is one line naming the file and the line (or, in binary data, the byte)
// where the reading stopped: a malformed number, an index out of range, a file that
// ends early, more triangles than the input limits allow.

#include <cstddef>
#include <string>

#include "mesh.h"

namespace tolvex {

// Whether extension ("ply", lower case) is read by the readers here.
bool hasNativeReader(const std::string& extension);

// Reads path (a .ply, .off or .stl by its extension), at most MAX_OBJ_BYTES of it.
bool readNative(const std::string& path, Mesh& outMesh, std::string& outError);

// The parsers, over bytes in memory; name prefixes the messages.
bool parsePly(const char* data, size_t size, const std::string& name, Mesh& outMesh, std::string& outError);
bool parseOff(const char* data, size_t size, const std::string& name, Mesh& outMesh, std::string& outError);
bool parseStl(const char* data, size_t size, const std::string& name, Mesh& outMesh, std::string& outError);

}  // namespace tolvex
