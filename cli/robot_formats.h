#pragma once
// What the URDF and MJCF parts of the robot mode share: the mesh uses a description
// holds, how its references resolve, and the decomposed meshes it is rewritten with.

#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace tolvex {
namespace robot {

namespace fs = std::filesystem;

// Finds ROS package folders: those named with --package first, then the packages under
// the folders of ROS_PACKAGE_PATH (a folder holding package.xml is a package, named by
// its <name>; the search does not descend into packages).
class PackageFinder {
 public:
  PackageFinder(std::map<std::string, fs::path> named, std::string searchPath);
  bool find(const std::string& name, fs::path& outFolder);

 private:
  void crawl(const fs::path& folder, int depth);

  std::map<std::string, fs::path> named_;
  std::string searchPath_;
  bool crawled_ = false;
  std::map<std::string, fs::path> found_;
};

struct Context {
  fs::path inputFolder;   // absolute, the input description's folder
  fs::path outputFolder;  // absolute, the output description's folder
  fs::path hullFolder;    // absolute, inside outputFolder
  fs::path meshFolder;    // MJCF: where relative mesh files resolve (absolute), set by collectMjcf
  PackageFinder* packages = nullptr;
  bool fromVisual = false;
  std::vector<std::string> warnings;  // for the user, one line each
};

// One element whose mesh is to be decomposed.
struct MeshUse {
  pugi::xml_node element;  // URDF <collision> or <visual>; MJCF <geom>
  pugi::xml_node asset;    // MJCF: the <mesh> asset the geom names
  bool beside = false;     // a visual: keep it and add the hulls as collisions beside it
  std::string reference;   // the mesh as the description names it
  fs::path file;           // where the reference resolves
  std::string user;        // for messages: "link 'base'"
  size_t mesh = 0;         // index into the decomposed meshes
};

// The hulls of one mesh file, in delivery order, in the mesh's own units.
struct DecomposedMesh {
  std::vector<fs::path> hullFiles;  // absolute, inside the hull folder
  std::vector<double> volumes;
};

// Resolves a URDF mesh reference: package://NAME/..., file:///..., an absolute path, or
// a path relative to baseFolder. On failure outError says why, to follow "<user>: ".
bool resolveReference(const std::string& reference, const fs::path& baseFolder, PackageFinder& packages,
                      fs::path& outFile, std::string& outError);

// How a description in folder names file: relative when the two share a root, else
// absolute; always with '/'.
std::string referenceFrom(const fs::path& folder, const fs::path& file);

// A relative path that the input description named from its folder, renamed so that it
// names the same file from the output's folder; unchanged when the folders are one.
std::string rebased(const std::string& relative, const Context& context);

// Leading whitespace text right before node, to repeat before each inserted sibling.
pugi::xml_node indentBefore(pugi::xml_node node);

// Inserts after anchor a copy of element (preceded by a copy of indent, when there is
// one); returns the copy.
pugi::xml_node insertCopyAfter(pugi::xml_node anchor, pugi::xml_node element, pugi::xml_node indent);

// Removes node and the whitespace text right before it.
void removeWithIndent(pugi::xml_node node);

// The URDF part: collects the <collision> meshes (and with fromVisual the <visual> meshes
// of links with no collision) of every link, then writes the hulls in their place.
bool collectUrdf(pugi::xml_document& doc, Context& context, std::vector<MeshUse>& outUses,
                 std::string& outError);
void rewriteUrdf(pugi::xml_document& doc, Context& context, const std::vector<MeshUse>& uses,
                 const std::vector<DecomposedMesh>& meshes);

// The MJCF part: collects the mesh geoms that collide (and with fromVisual the visual
// mesh geoms of bodies that have no colliding geom), then adds a mesh asset per hull
// and puts one geom per hull in each one's place.
bool collectMjcf(pugi::xml_document& doc, Context& context, std::vector<MeshUse>& outUses,
                 std::string& outError);
void rewriteMjcf(pugi::xml_document& doc, Context& context, const std::vector<MeshUse>& uses,
                 const std::vector<DecomposedMesh>& meshes);

}  // namespace robot
}  // namespace tolvex
