#pragma once
// Wavefront OBJ reader: the vertex positions (`v`) and faces (`f`) of an OBJ file as
// an indexed triangle mesh. Every other statement (normals, texture coordinates,
// groups, materials, lines, ...) is skipped.
//
// Faces take the corner forms a, a/b, a//c and a/b/c; only the position index a is
// used, counted from 1, or from the end of the vertices read so far when negative
// (-1 is the last one). A face with more than three corners is fanned into triangles
// from its first corner. Line ends may be LF or CRLF; blanks are spaces, tabs and the
// other control characters; '#' starts a comment that runs to the end of the line.
//
// The reader reports by its result and throws nothing: a malformed number, a
// coordinate that is not finite, a face with fewer than three corners, a vertex index
// out of range (0 included) and a file without any triangle are errors whose message
// names the file and, for a fault in the text, the line.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cd {

struct WavefrontMesh {
  std::vector<float> vertices;    // packed x, y, z, in the file's order
  std::vector<uint32_t> indices;  // zero-based index triplets, one per triangle

  uint32_t vertexCount() const { return static_cast<uint32_t>(vertices.size() / 3); }
  uint32_t triangleCount() const { return static_cast<uint32_t>(indices.size() / 3); }
};

// Reads the OBJ file at path into outMesh. On failure returns false, leaves outMesh
// empty and sets outError to one line such as "part.obj:12: malformed number '1.2.3'".
// A text of a megabyte or more is parsed in blocks of lines on up to threads threads
// (0: one per core), with the same result and messages as on one.
bool loadWavefrontObj(const char* path, WavefrontMesh& outMesh, std::string& outError, unsigned threads = 1);

// Parses size bytes of OBJ text in place; name stands for the file in messages.
bool parseWavefrontObj(const char* text, size_t size, const char* name, WavefrontMesh& outMesh,
                       std::string& outError, unsigned threads = 1);

// The same for a text followed by a '\n' of its own (text[size] == '\n'), which is
// parsed where it is instead of in a terminated copy.
bool parseTerminatedWavefrontObj(const char* text, size_t size, const char* name, WavefrontMesh& outMesh,
                                 std::string& outError, unsigned threads = 1);

// Reads the first length bytes of the open file, a regular file of exactly that
// length, into out in slices on up to threads threads (0: one per core), which spreads
// the copying and the first touch of out's pages; a megabyte or more on two threads or
// more. False when it does not (a smaller file, one thread, a pipe, a file that
// changed its size, a failed read), for the caller to read the file as a stream.
bool readFileSlices(std::FILE* file, size_t length, char* out, unsigned threads);

// Where the blocks of whole lines start that a text of size bytes is parsed in on
// threads threads (0: one per core): the first at 0, every other just after a '\n';
// none when it is parsed whole, as a text under a megabyte is.
std::vector<size_t> wavefrontBlocks(const char* text, size_t size, unsigned threads);

}  // namespace cd
