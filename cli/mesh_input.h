#pragma once
// Reading the input mesh.

#include <string>
#include <vector>

#include "mesh.h"

namespace tolvex {

// The lower-case extension of path without its dot ("obj"), or "" when it has none.
std::string lowerExtension(const std::string& path);

// Reads the mesh in path. OBJ goes through the library's own reader and keeps the
// file's vertices as they are, every coordinate read as a double; PLY, OFF and STL go
// through our own readers (native_input.h), in double too; every other format goes
// through assimp, which holds floats, with all meshes of the scene merged under their
// node transforms (applied in double). Vertices at the same position are welded into
// one. On failure outError is one line naming the file.
bool readMesh(const std::string& path, Mesh& outMesh, std::string& outError);

struct ReadOptions {
  // A glTF may name buffer and image files outside its own folder (off by default).
  bool allowExternalBuffers = false;
  // PLY, OFF and STL through assimp too, as they were read before they had readers of
  // their own: for comparing the two (readThroughAssimp).
  bool throughAssimp = false;
  // Threads that may read a large OBJ file (0: one per core); the mesh is the same on
  // any number.
  unsigned threads = 1;
};

// readMesh with options. Every format but OBJ is read in a reader process with bounded
// memory and time, after its header has been checked against its size.
bool readMesh(const std::string& path, const ReadOptions& options, Mesh& outMesh, std::string& outError);

// What the reader process (tolvex-reader) does with a file whose header readMesh has
// checked: the read itself, run there and nowhere else.
bool readInReaderProcess(const std::string& path, const ReadOptions& options, Mesh& outMesh, std::string& outError);

// options as the reader process's arguments, and back; parseReaderArguments is false
// on anything else, with outError saying what.
std::vector<std::string> readerArguments(const ReadOptions& options);
bool parseReaderArguments(const std::vector<std::string>& arguments, ReadOptions& outOptions, std::string& outPath,
                          std::string& outError);

// Reads path through assimp whatever its format, in the reader process: what PLY, OFF
// and STL gave before they had readers of their own, for comparing the two.
bool readThroughAssimp(const std::string& path, Mesh& outMesh, std::string& outError);

}  // namespace tolvex
