#pragma once
// Runs a mesh reader that is not ours (assimp) in a separate process, so that whatever
// it does with a hostile file (an assertion, a stack overflow from a deep node chain,
// memory or time without end) ends that process, not the command or the Python
// interpreter, and becomes one error line.
//
// The process is the small program tolvex-reader (reader_main.cpp), started with
// posix_spawn: a forked copy of a process with other threads would inherit their locks
// (the allocator's, assimp's logger, static-init guards) and could hang on one. The
// reader gives itself an address-space limit a little above what a mesh within the
// input limits needs and a CPU-time limit, and hands the mesh back through a pipe; the
// caller checks what comes back and kills the reader when it overruns its time.

#include <string>
#include <vector>

#include "mesh.h"

namespace tolvex {

// Reads path into outMesh by running tolvex-reader with readerArguments and then path.
// On failure outError is one line naming the file: the reader's own message, what
// ended the reader, or that the reader program cannot be found or started.
bool readInChildProcess(const std::string& path, const std::vector<std::string>& readerArguments,
                        Mesh& outMesh, std::string& outError);

// The reader program: TOLVEX_READER when set, else tolvex-reader beside the program or
// the Python extension that holds this code, or in ../libexec/tolvex from there (an
// installed command). "" when there is none, with outWhy saying where it was looked for.
std::string readerProgram(std::string& outWhy);

// In the reader: the limits on itself for reading path (none under the sanitizers,
// which reserve terabytes of address space and stop runaway allocations themselves).
void limitReaderProcess(const std::string& path);

// In the reader: sends the outcome of a read to fd as the caller expects it. False
// when the pipe broke.
bool sendReadResult(int fd, const std::string& path, bool ok, const Mesh& mesh, const std::string& error);

// The file descriptor on which the reader writes its result.
constexpr int READER_RESULT_FD = 3;

// The wall-clock seconds a reader may take, and its address-space limit in bytes beyond
// what it has mapped when it starts (twice the file's size is added to it). A binary
// STL of 2000000 triangles (6000000 corners before welding) peaks at 0.9 GB.
constexpr int READER_SECONDS = 300;
constexpr unsigned long long READER_MEMORY = 2ull << 30;

}  // namespace tolvex
