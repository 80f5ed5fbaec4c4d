#pragma once
// Runs a mesh reader that is not ours (assimp) in a child process, so that whatever it
// does with a hostile file (an assertion, a stack overflow from a deep node chain,
// memory or time without end) ends the child, not the command or the Python
// interpreter, and becomes one error line. The child has an address-space limit a
// little above what a mesh within the input limits needs, its stack as the process
// has it, and a time limit; it hands the mesh back through a pipe.

#include <functional>
#include <string>

#include "mesh.h"

namespace tolvex {

// Reads path into outMesh with read, run in a child process. On failure outError is one
// line naming the file: the reader's own message, or what ended the child.
using MeshReader = std::function<bool(const std::string& path, Mesh& outMesh, std::string& outError)>;
bool readInChildProcess(const std::string& path, const MeshReader& read, Mesh& outMesh, std::string& outError);

// The wall-clock seconds a child reader may take, and its address-space limit in bytes
// beyond what the process already has mapped (twice the file's size is added to it).
// A binary STL of 2000000 triangles (6000000 corners before welding) peaks at 0.9 GB.
constexpr int READER_SECONDS = 300;
constexpr unsigned long long READER_MEMORY = 2ull << 30;

}  // namespace tolvex
