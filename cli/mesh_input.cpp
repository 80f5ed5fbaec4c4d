/*
 * Reads a mesh file into welded vertices and triangle indices, reporting failure as false plus a
 * one-line message. readMesh settles FIFOs first, then OBJ files are parsed directly while other
 * formats pass a header check and go to a child process. readerArguments and parseReaderArguments
 * are the two ends of that process's command line, and readInReaderProcess picks a native reader
 * or Assimp. The Assimp route checks the scene's indices before it walks the node tree, gathering
 * triangles in world space.
 */
#include "mesh_input.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "assimp_messages.h"
#include "fifo_wait.h"
#include "gltf_uris.h"
#include "header_checks.h"
#include "native_input.h"
#include "obj_input.h"
#include "sandboxed_reader.h"
#include "vertex_welder.h"

namespace tolvex {
namespace {

// Assimp's messages can span lines; ours are one line each.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Trailing blanks are gone by now, so a message of nothing but line breaks also gets the
  // fallback text.
  return text.empty() ? "cannot read this file" : text;
}

// Row-major 4x4 transform in double, so that deep node chains add no float error.
struct Transform {
  // Starts as the identity, which lets the root call of collectNode pass a plain Transform() as
  // parent.
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

  static Transform from(const aiMatrix4x4& a) {
    Transform t;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) t.m[r][c] = a[r][c];
    }
    return t;
  }
  // The product applies b first and this transform second, so parent * local takes a node's points
  // to world space. The translation sits in column 3.
  Transform operator*(const Transform& b) const {
    Transform t;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) sum += m[r][k] * b.m[k][c];
        t.m[r][c] = sum;
      }
    }
    return t;
  }
  // Determinant of the upper left 3x3 part, ignoring translation. Its sign tells mirroring:
  // scaling by (-1, 1, 1) gives -1, while mirroring two axes gives +1 and keeps the winding.
  double linearDeterminant() const {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  }
};

// Adds the triangles of node and its children; false when a coordinate is not finite.
bool collectNode(const aiScene& scene, const aiNode& node, const Transform& parent, VertexWelder& welder,
                 Mesh& out) {
  const Transform world = parent * Transform::from(node.mTransformation);
  // A mirroring transform turns the winding inside out; swapping two corners restores it.
  const bool mirrored = world.linearDeterminant() < 0.0;
  // Maps a vertex number of the current Assimp mesh to its number in the output; refilled for each
  // mesh.
  std::vector<uint32_t> local;
  for (unsigned i = 0; i < node.mNumMeshes; ++i) {
    // Nodes refer to meshes by number, so a mesh used by two nodes is added twice, each time under
    // its own transform.
    const aiMesh& mesh = *scene.mMeshes[node.mMeshes[i]];
    if ((mesh.mPrimitiveTypes & aiPrimitiveType_TRIANGLE) == 0) continue;
    local.resize(mesh.mNumVertices);
    for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
      const aiVector3D& p = mesh.mVertices[v];
      // Kept in double: a node that places the mesh far from the origin would lose
      // the mesh's own digits to a float here.
      double q[3];
      for (int r = 0; r < 3; ++r) {
        q[r] = world.m[r][0] * p.x + world.m[r][1] * p.y + world.m[r][2] * p.z + world.m[r][3];
        // Tested as a float because the library works in floats: 1e39 is finite as a double but
        // overflows here and fails the whole read.
        if (!std::isfinite(static_cast<float>(q[r]))) return false;
      }
      local[v] = welder.add(q[0], q[1], q[2]);
    }
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      const aiFace& face = mesh.mFaces[f];
      if (face.mNumIndices != 3) continue;
      const unsigned a = face.mIndices[0];
      const unsigned b = face.mIndices[mirrored ? 2 : 1];
      const unsigned c = face.mIndices[mirrored ? 1 : 2];
      // Keeps the lookups in local within bounds. readWithAssimp has already refused scenes with
      // such indices, so this guards the function on its own.
      if (a >= mesh.mNumVertices || b >= mesh.mNumVertices || c >= mesh.mNumVertices) continue;
      out.indices.push_back(local[a]);
      out.indices.push_back(local[b]);
      out.indices.push_back(local[c]);
    }
  }
  for (unsigned i = 0; i < node.mNumChildren; ++i) {
    if (!collectNode(scene, *node.mChildren[i], world, welder, out)) return false;
  }
  return true;
}

// The first face index out of range in scene, as a message; "" when there is none.
std::string indexError(const aiScene& scene) {
  for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
    const aiMesh& mesh = *scene.mMeshes[m];
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      for (unsigned k = 0; k < mesh.mFaces[f].mNumIndices; ++k) {
        const unsigned index = mesh.mFaces[f].mIndices[k];
        // Indices count from zero, so with 8 vertices index 7 is the last valid one and 8 is
        // reported.
        if (index >= mesh.mNumVertices) {
          return "face " + std::to_string(f) + " of mesh " + std::to_string(m) + " holds vertex index " +
                 std::to_string(index) + ", out of range (the mesh has " + std::to_string(mesh.mNumVertices) +
                 " vertices)";
        }
      }
    }
  }
  return "";
}

// Runs the cheap checks on path and extension before the import, so a missing file or a directory
// gets a plain system message instead of Assimp's. On success outMesh holds at least one triangle.
bool readWithAssimp(const std::string& path, Mesh& outMesh, std::string& outError) {
  {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      outError = path + ": cannot open: " + std::strerror(ENOENT);
      return false;
    }
    if (std::filesystem::is_directory(path, ec)) {
      outError = path + ": cannot read: " + std::strerror(EISDIR);
      return false;
    }
  }
  // Created ahead of the import because its indexComplaint() is consulted once ReadFile is done.
  const AssimpMessages messages;
  Assimp::Importer importer;
  // assimp would guess a format from the contents; an extension it does not know is
  // more likely a mistake than a mesh.
  const std::string extension = lowerExtension(path);
  // lowerExtension drops the dot, so it is put back for the query: "Part.STL" is asked about as
  // ".stl".
  if (extension.empty() || !importer.IsExtensionSupported("." + extension)) {
    outError = path + ": unknown mesh format" +
               (extension.empty() ? std::string(" (no extension)") : " '." + extension + "'");
    return false;
  }
  // Takes effect through aiProcess_SortByPType, which splits mixed meshes by primitive type and
  // drops the types named here. It has to be set before ReadFile.
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  // The importer owns the scene, so the pointer is good only while importer lives; everything
  // needed is copied into outMesh below.
  const aiScene* scene = importer.ReadFile(
      path, aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_ValidateDataStructure);
  if (scene == nullptr) {
    outError = path + ": " + oneLine(importer.GetErrorString());
    return false;
  }
  const std::string badIndex = !messages.indexComplaint().empty() ? messages.indexComplaint() : indexError(*scene);
  if (!badIndex.empty()) {
    outError = path + ": a vertex index is out of range (" + oneLine(badIndex) + ")";
    return false;
  }
  if (scene->mRootNode != nullptr) {
    VertexWelder welder(outMesh);
    // The walk may stop halfway with vertices and triangles already added, hence the reset on
    // failure.
    if (!collectNode(*scene, *scene->mRootNode, Transform(), welder, outMesh)) {
      outMesh = Mesh();
      outError = path + ": a coordinate is not finite";
      return false;
    }
  }
  // Also covers a scene without a root node, and one whose vertices were added but whose faces
  // gave no triangle.
  if (outMesh.indices.empty()) {
    outMesh = Mesh();
    outError = path + ": holds no triangle";
    return false;
  }
  return true;
}

}  // namespace

// Goes straight to the child process, skipping the FIFO wait, the header check and the OBJ branch
// of readFile. The flag also keeps the child from choosing a native reader.
bool readThroughAssimp(const std::string& path, Mesh& outMesh, std::string& outError) {
  ReadOptions options;
  options.throughAssimp = true;
  return readInChildProcess(path, readerArguments(options), outMesh, outError);
}

// Only the last extension counts and its dot is removed: "a.tar.GZ" gives "gz", and a name without
// one gives "".
std::string lowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // non-ASCII bytes can be.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool readMesh(const std::string& path, Mesh& outMesh, std::string& outError) {
  return readMesh(path, ReadOptions(), outMesh, outError);
}

namespace {

// OBJ is parsed in this process and is the one format here that uses options.threads. The others
// must pass headerError, where an empty string means no objection, before a child is started.
bool readFile(const std::string& path, const ReadOptions& options, Mesh& outMesh, std::string& outError) {
  const std::string extension = lowerExtension(path);
  if (extension == "obj") {
    return readObj(path, options.threads, outMesh, outError);
  }
  outError = headerError(path);
  if (!outError.empty()) return false;
  return readInChildProcess(path, readerArguments(options), outMesh, outError);
}

}  // namespace

bool readInReaderProcess(const std::string& path, const ReadOptions& options, Mesh& outMesh, std::string& outError) {
  outMesh = Mesh();
  // throughAssimp overrides the native reader even where one exists for the extension. The
  // external URI check belongs to the Assimp route alone and must come back empty before Assimp
  // opens the file.
  if (!options.throughAssimp && hasNativeReader(lowerExtension(path))) return readNative(path, outMesh, outError);
  outError = externalUriError(path, options.allowExternalBuffers);
  return outError.empty() && readWithAssimp(path, outMesh, outError);
}

// Flags must match those parseReaderArguments accepts, as an unknown one is refused there. The
// list leaves out threads, the "--" and the path.
std::vector<std::string> readerArguments(const ReadOptions& options) {
  std::vector<std::string> arguments;
  if (options.allowExternalBuffers) arguments.push_back("--allow-external-buffers");
  if (options.throughAssimp) arguments.push_back("--through-assimp");
  return arguments;
}

bool parseReaderArguments(const std::vector<std::string>& arguments, ReadOptions& outOptions, std::string& outPath,
                          std::string& outError) {
  outOptions = ReadOptions();
  outPath.clear();
  size_t i = 0;
  // Stops at "--", which must be followed by exactly one path. For {"--through-assimp", "--",
  // "-a.stl"} i ends at 1 and 1 + 2 equals the size; without a "--" i reaches the size and the
  // test below fails.
  for (; i < arguments.size() && arguments[i] != "--"; ++i) {
    if (arguments[i] == "--allow-external-buffers") {
      outOptions.allowExternalBuffers = true;
    } else if (arguments[i] == "--through-assimp") {
      outOptions.throughAssimp = true;
    } else {
      outError = "unknown argument '" + arguments[i] + "'";
      return false;
    }
  }
  // The path comes after "--", so that one starting with a dash is a path.
  if (i + 2 != arguments.size()) {
    outError = "expected [--allow-external-buffers] [--through-assimp] -- <mesh file>";
    return false;
  }
  outPath = arguments[i + 1];
  return true;
}

bool readMesh(const std::string& path, const ReadOptions& options, Mesh& outMesh, std::string& outError) {
  outMesh = Mesh();
  // An empty copy() means path is read as it stands. Otherwise the copy is read in its place and
  // its name decides the format, so fifo has to live until the messages are rewritten.
  FifoWait fifo;
  if (!fifo.wait(path, outError)) return false;
  if (fifo.copy().empty()) return readFile(path, options, outMesh, outError);
  const bool read = readFile(fifo.copy(), options, outMesh, outError);
  // The messages name the copy; the user named the FIFO.
  for (size_t at = outError.find(fifo.copy()); at != std::string::npos; at = outError.find(fifo.copy(), at)) {
    outError.replace(at, fifo.copy().size(), path);
    // Resumes after the inserted path, so a path that itself contains the copy's name cannot make
    // the loop run forever.
    at += path.size();
  }
  return read;
}

}  // namespace tolvex
