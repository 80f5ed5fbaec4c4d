/*
 * Turns a robot description into a copy whose meshes are replaced by their convex hulls, and holds
 * the path and XML helpers that the URDF and MJCF parts share. A run checks its options and paths,
 * parses the XML, and lets the part for that format collect the mesh uses. It then decomposes each
 * distinct mesh file once, stages the hull files, has the same part rewrite the parsed document,
 * and commits everything together. The collected uses are handles into the parsed document, so
 * that document has to stay alive and in place from collecting to printing. Errors end the run
 * early, and folders made on the way are removed again unless the commit succeeded.
 */
#include "robot_description.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "hull_output.h"
#include "mesh_input.h"
#include "progress.h"
#include "robot_formats.h"
#include "run_checks.h"
#include "staged_file.h"

namespace tolvex {

namespace robot {

// Only stores its arguments; the search path is not walked until a lookup needs it.
PackageFinder::PackageFinder(std::map<std::string, fs::path> named, std::string searchPath)
    : named_(std::move(named)), searchPath_(std::move(searchPath)) {}

// Folders given by name win over the search path. The walk runs once, at the first name not among
// them, so a run that names all its packages never touches the search path, and a second unknown
// name costs only a map lookup.
bool PackageFinder::find(const std::string& name, fs::path& outFolder) {
  const auto given = named_.find(name);
  if (given != named_.end()) {
    outFolder = given->second;
    return true;
  }
  if (!crawled_) {
    crawled_ = true;
    std::istringstream paths(searchPath_);
    // Entries are separated by ':' and empty ones are skipped, so "/a::/b" searches /a and then
    // /b. Earlier entries win, because crawl keeps the first folder found for a name.
    for (std::string entry; std::getline(paths, entry, ':');) {
      if (!entry.empty()) crawl(fs::path(entry), 0);
    }
  }
  const auto found = found_.find(name);
  if (found == found_.end()) return false;
  outFolder = found->second;
  return true;
}

// Walks depth first and records packages in found_. A folder that is missing or cannot be read
// adds nothing and raises no error, since every filesystem call here takes an error code.
void PackageFinder::crawl(const fs::path& folder, int depth) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  if (fs::exists(folder / "package.xml", ec)) {
    // The folder's own name is the fallback for a manifest that does not parse or declares no
    // name.
    std::string name = folder.filename().string();
    pugi::xml_document manifest;
    if (manifest.load_file((folder / "package.xml").c_str())) {
      std::string declared = manifest.child("package").child("name").text().get();
      // Manifests may put the name on a line of its own, so surrounding whitespace is cut. For a
      // text of whitespace only, the first erase empties the string, and the second then erases
      // from npos + 1, which is 0.
      declared.erase(0, declared.find_first_not_of(" \t\r\n"));
      declared.erase(declared.find_last_not_of(" \t\r\n") + 1);
      if (!declared.empty()) name = declared;
    }
    found_.emplace(name, folder);  // the first of two same-named packages wins, as in ROS
    return;
  }
  // Deep enough for a workspace's src/<group>/<package>; symbolic links may loop.
  if (depth >= 8) return;
  // Build tools use these marker files to leave a folder tree out; nothing below such a folder is
  // searched.
  for (const char* marker : {"CATKIN_IGNORE", "COLCON_IGNORE", "AMENT_IGNORE"}) {
    if (fs::exists(folder / marker, ec)) return;
  }
  // The children are listed in full before any is entered, because directory order is unspecified
  // and has to be sorted first. Folders whose names start with '.' are left out, which also skips
  // trees such as .git.
  std::vector<fs::path> children;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string base = it->path().filename().string();
    if (!base.empty() && base[0] != '.' && it->is_directory(ec)) children.push_back(it->path());
  }
  std::sort(children.begin(), children.end());  // the same package wins on every machine
  for (const fs::path& child : children) crawl(child, depth + 1);
}

namespace {

// Gives 0 to 15 for a hexadecimal digit in either case, and -1 for any other character, which the
// caller takes as a malformed escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// file:// URIs escape spaces and other bytes as %XX.
bool percentDecoded(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs two characters after the '%'. In "%20" the test is 2 >= 3, so it passes; in
    // "a%2" it is 3 >= 3, so the text is refused before anything is read past its end.
    if (i + 2 >= text.size()) return false;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // For "%20" this is 2 * 16 + 0 = 32, a space. The extra step of i below skips the two digits,
    // and the loop skips the '%'.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace

// Tries the schemes in turn, and a plain path last. Success means only that the reference has a
// usable form and its package is known: whether the file exists is checked later, in
// runRobotDescription.
bool resolveReference(const std::string& reference, const fs::path& baseFolder, PackageFinder& packages,
                      fs::path& outFile, std::string& outError) {
  const std::string packageScheme = "package://";
  const std::string fileScheme = "file://";
  if (reference.empty()) {
    outError = "a mesh without a file name";
    return false;
  }
  if (reference.compare(0, packageScheme.size(), packageScheme) == 0) {
    const std::string rest = reference.substr(packageScheme.size());
    const size_t slash = rest.find('/');
    const std::string name = rest.substr(0, slash);
    if (name.empty() || slash == std::string::npos || slash + 1 == rest.size()) {
      outError = "'" + reference + "' names no file in a package (package://NAME/PATH)";
      return false;
    }
    fs::path folder;
    if (!packages.find(name, folder)) {
      outError = "unknown package '" + name + "' in " + reference + "; name its folder with --package " + name +
                 "=DIR or put it under a folder of ROS_PACKAGE_PATH";
      return false;
    }
    outFile = folder / rest.substr(slash + 1);
    return true;
  }
  if (reference.compare(0, fileScheme.size(), fileScheme) == 0) {
    std::string path;
    if (!percentDecoded(reference.substr(fileScheme.size()), path) || path.empty() || path[0] != '/') {
      outError = "'" + reference + "' is not a file URI of an absolute path (file:///...)";
      return false;
    }
    outFile = path;
    return true;
  }
  // Has to come after the two known schemes, which also contain "://". Without it, a web address
  // would be taken for a relative path and reported as a missing file.
  const size_t scheme = reference.find("://");
  if (scheme != std::string::npos) {
    outError = "cannot fetch '" + reference + "': only package://, file:// and plain paths are read";
    return false;
  }
  const fs::path path(reference);
  outFile = path.is_absolute() ? path : baseFolder / path;
  return true;
}

// For the folder /r/out and the file /r/out/arm.meshes/a.obj this gives "arm.meshes/a.obj".
// fs::relative resolves symbolic links in both paths first, so the result fits the real folders;
// when it fails or gives nothing, the file's own path is returned.
std::string referenceFrom(const fs::path& folder, const fs::path& file) {
  std::error_code ec;
  const fs::path relative = fs::relative(file, folder, ec);
  if (ec || relative.empty()) return file.lexically_normal().generic_string();
  return relative.generic_string();
}

// With input in /r/in and output in /r/out, "m/a.stl" becomes "../in/m/a.stl". The argument has to
// be relative: joining an absolute path would drop the input folder. The folders are compared as
// files, so two spellings of one folder leave the text alone.
std::string rebased(const std::string& relative, const Context& context) {
  std::error_code ec;
  if (fs::equivalent(context.inputFolder, context.outputFolder, ec)) return relative;
  return referenceFrom(context.outputFolder, context.inputFolder / relative);
}

// Returns a null node when there is no previous sibling, or when it is anything but whitespace
// text. It finds something only because the document is parsed with parse_ws_pcdata, which keeps
// such text as nodes.
pugi::xml_node indentBefore(pugi::xml_node node) {
  const pugi::xml_node before = node.previous_sibling();
  if (before.type() != pugi::node_pcdata) return pugi::xml_node();
  const char* text = before.value();
  for (const char* c = text; *c; ++c) {
    if (!std::isspace(static_cast<unsigned char>(*c))) return pugi::xml_node();
  }
  return before;
}

// The indent goes in first and becomes the anchor, so the order is anchor, indent, copy. Callers
// that insert several copies pass the returned node as the next anchor; reusing the first anchor
// would reverse their order.
pugi::xml_node insertCopyAfter(pugi::xml_node anchor, pugi::xml_node element, pugi::xml_node indent) {
  pugi::xml_node parent = anchor.parent();
  if (indent) anchor = parent.insert_copy_after(indent, anchor);
  return parent.insert_copy_after(element, anchor);
}

// The indent is found through the node, so it has to be looked up before the node is removed.
// Taking both away leaves no blank line behind.
void removeWithIndent(pugi::xml_node node) {
  pugi::xml_node parent = node.parent();
  const pugi::xml_node indent = indentBefore(node);
  if (indent) parent.remove_child(indent);
  parent.remove_child(node);
}

}  // namespace robot

namespace {

namespace fs = std::filesystem;
using robot::Context;
using robot::DecomposedMesh;
using robot::MeshUse;

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FAILED = 1;
constexpr int MAX_NESTING = 1000;

enum class Kind { NONE, URDF, MJCF };

// Hands the status back, so that a caller can print the message and leave in one return statement.
int fail(int status, const std::string& message) {
  std::fprintf(stderr, "tolvex: %s\n", message.c_str());
  return status;
}

// The root element's name, read from the start of the file: enough to tell MJCF from
// the XML mesh formats that assimp reads, without loading a large file whole.
std::string rootElementName(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string head(64 * 1024, '\0');
  in.read(&head[0], std::streamsize(head.size()));
  head.resize(size_t(in.gcount()));
  pugi::xml_document doc;
  doc.load_buffer(head.data(), head.size(), pugi::parse_minimal);  // a cut-off file still gives its root
  return doc.document_element().name();
}

// A .urdf file is recognized by its extension alone, without being opened. An .xml file is opened,
// and anything but a <mujoco> root, including a file that cannot be read, gives NONE.
Kind kindOf(const std::string& path) {
  const std::string extension = lowerExtension(path);
  if (extension == "urdf") return Kind::URDF;
  if (extension == "xml" && rootElementName(path) == "mujoco") return Kind::MJCF;
  return Kind::NONE;
}

// A file name made from text that the description (or the user) chose: only letters,
// digits, '-', '_' and '.', never a leading '.', so that it names a plain file inside
// the hull folder whatever the text held.
std::string safeFileStem(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    out.push_back(std::isalnum(c) || c == '-' || c == '_' || c == '.' ? char(c) : '_');
  }
  // Leading dots go after the replacement: "../a b" becomes ".._a_b" and then "_a_b". A text of
  // dots only becomes empty and ends up as "mesh".
  out.erase(0, out.find_first_not_of('.'));
  // Callers append numbers, hull names and extensions after this, so the cut keeps the whole file
  // name well below usual length limits.
  if (out.size() > 100) out.resize(100);
  return out.empty() ? "mesh" : out;
}

// The 1-based line and column of a byte offset, for XML errors.
std::string lineAndColumn(const std::string& text, ptrdiff_t offset) {
  // Counts bytes, not characters. In "ab\ncd", offset 4 is the 'd': the newline resets the column
  // to 1, 'c' moves it to 2, and the result is "2:2".
  size_t line = 1;
  size_t column = 1;
  for (ptrdiff_t i = 0; i < offset && size_t(i) < text.size(); ++i) {
    if (text[size_t(i)] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

// Sets outBytes only on success. An empty file counts as read and gives an empty string.
bool readWhole(const std::string& path, std::string& outBytes, std::string& outError) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    outError = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    outError = "cannot read " + path;
    return false;
  }
  outBytes = bytes.str();
  return true;
}

// Folders this run made, removed again (when empty) unless the run succeeds.
class MadeFolders {
 public:
  // Goes from the last folder made to the first, so that a child is gone before its parent is
  // tried. Failures are ignored, since a folder that now holds something has to stay.
  ~MadeFolders() {
    if (kept_) return;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      std::error_code ec;
      fs::remove(*it, ec);  // refuses a folder that is not empty
    }
  }
  // Makes folder and its missing parents, and remembers them for the destructor. It may be called
  // several times; the list grows in creation order.
  bool make(const fs::path& folder, std::string& outError) {
    std::vector<fs::path> missing;
    std::error_code ec;
    // Climbs until an existing folder, collecting what is missing from the inside out. A root is
    // its own parent, so without the break below a missing root would loop forever.
    for (fs::path f = folder; !f.empty() && !fs::exists(f, ec); f = f.parent_path()) {
      missing.push_back(f);
      if (f == f.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      // create_directory also returns false, with no error, when the folder has appeared in the
      // meantime; only a real error stops here.
      if (!fs::create_directory(*it, ec) && ec) {
        outError = "cannot create " + it->string() + ": " + ec.message();
        return false;
      }
      made_.push_back(*it);
    }
    // Catches a plain file with the folder's name: it exists, so the loops above had nothing to
    // make.
    if (!fs::is_directory(folder, ec)) {
      outError = "cannot write into " + folder.string() + ": it is not a folder";
      return false;
    }
    return true;
  }
  void keep() { kept_ = true; }

 private:
  std::vector<fs::path> made_;
  bool kept_ = false;
};

bool parsePackages(const std::vector<std::string>& given, std::map<std::string, fs::path>& outNamed,
                   std::string& outError) {
  for (const std::string& entry : given) {
    const size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (eq == std::string::npos || name.empty() || eq + 1 == entry.size() ||
        name.find('/') != std::string::npos) {
      outError = "--package takes NAME=DIR, not '" + entry + "'";
      return false;
    }
    const fs::path folder(entry.substr(eq + 1));
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      outError = "--package " + entry + ": " + folder.string() + " is not a folder";
      return false;
    }
    const auto placed = outNamed.emplace(name, fs::absolute(folder, ec));
    // emplace leaves an earlier entry in place and reports it, which turns a repeated name into an
    // error instead of a silent choice.
    if (!placed.second) {
      outError = "--package names the package '" + name + "' twice";
      return false;
    }
  }
  return true;
}

// A name and file for one decomposition, unique within the run.
std::string uniqueStem(const fs::path& source, std::set<std::string>& taken) {
  // Files of the same name in different folders must not share hull files: a/hand.stl gets "hand"
  // and b/hand.stl gets "hand-2". The insert both tests and reserves the name.
  const std::string base = safeFileStem(source.stem().string());
  std::string stem = base;
  for (int n = 2; !taken.insert(stem).second; ++n) stem = base + "-" + std::to_string(n);
  return stem;
}

}  // namespace

// CLI11 writes into options while parsing, so options has to outlive that. default_str only
// changes the help text: format stays empty when the flag is absent, so RobotOptions::given() does
// not report it.
void addRobotOptions(CLI::App& app, RobotOptions& options) {
  app.add_flag("--from-visual", options.fromVisual,
               "Robot descriptions: use a link's visual mesh when it has no collision");
  app.add_option("--format", options.format, "Hull file format of robots and batches (obj, stl, ...)")
      ->type_name("EXT")
      ->default_str("obj");
  app.add_option("--package", options.packages, "Robot descriptions: folder of package://NAME (repeatable)")
      ->type_name("NAME=DIR");
}

bool isRobotDescription(const std::string& path) { return kindOf(path) != Kind::NONE; }

int runRobotDescription(const RobotRun& run) {
  const auto started = std::chrono::steady_clock::now();
  const Kind kind = kindOf(run.input);
  const bool urdf = kind == Kind::URDF;
  const std::string extension = urdf ? "urdf" : "xml";
  if (run.singleMeshOptions) {
    return fail(EXIT_USAGE, "--split and --json are for single meshes; a robot description writes its hulls "
                            "into a folder beside OUTPUT");
  }

  OutputFormat format = OutputFormat::OBJ;
  // The lookup works on file names, so the bare format name is given a made-up stem: "stl" is
  // looked up as "hull.stl".
  if (!run.options.format.empty() && !outputFormatFor("hull." + run.options.format, format)) {
    return fail(EXIT_USAGE, "--format takes obj, stl, ply, off or glb, not '" + run.options.format + "'");
  }
  if (!urdf && format != OutputFormat::OBJ) {
    return fail(EXIT_USAGE, "MJCF hulls are written as OBJ: MuJoCo reads no other format that tolvex writes "
                            "(its STL reader takes binary files only)");
  }
  std::map<std::string, fs::path> named;
  std::string error;
  if (!parsePackages(run.options.packages, named, error)) return fail(EXIT_USAGE, error);
  if (!urdf && !named.empty()) return fail(EXIT_USAGE, "--package is for URDF files; MJCF names no packages");

  std::error_code ec;
  const fs::path inputPath = fs::absolute(run.input, ec).lexically_normal();
  std::string output = run.output;
  // For "robots/arm.urdf" the output is "robots/arm.hulls.urdf", spelled from the folder as the
  // user typed it, since this string is shown in messages.
  if (output.empty()) {
    output = (fs::path(run.input).parent_path() / (inputPath.stem().string() + ".hulls." + extension)).string();
  }
  if (lowerExtension(output) != extension) {
    return fail(EXIT_USAGE, std::string("the output of a ") + (urdf ? "URDF" : "MJCF") + " file is a " +
                                "." + extension + " file, not " + output);
  }
  const fs::path outputPath = fs::absolute(output, ec).lexically_normal();
  // Compares the files themselves, not their names, so an output that is a link to the input is
  // caught as well.
  if (fs::exists(outputPath, ec) && fs::equivalent(outputPath, inputPath, ec)) {
    return fail(EXIT_USAGE, "the output " + output + " would overwrite the input");
  }

  std::string text;
  if (!readWhole(run.input, text, error)) return fail(EXIT_FAILED, error);
  pugi::xml_document doc;
  // The defaults would drop comments, the declaration, the doctype, processing instructions and
  // whitespace-only text. Keeping them as nodes lets the output match the input outside the
  // replaced elements, and gives indentBefore its indents.
  const unsigned flags = pugi::parse_default | pugi::parse_comments | pugi::parse_declaration |
                         pugi::parse_doctype | pugi::parse_pi | pugi::parse_ws_pcdata;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), flags);
  if (!parsed) {
    return fail(EXIT_FAILED, run.input + ":" + lineAndColumn(text, parsed.offset) +
                                 ": malformed XML: " + parsed.description());
  }

  // Removing an element frees its subtree by recursion, and the MJCF walk recurses
  // too: a bound keeps a hostile file from exhausting the stack.
  struct Depth : pugi::xml_tree_walker {
    // The root element has depth 0, so a node at depth 1000 is the first one refused. Returning
    // false stops the traversal there.
    bool for_each(pugi::xml_node&) override { return !(tooDeep = depth() >= MAX_NESTING); }
    bool tooDeep = false;
  } depth;
  doc.traverse(depth);
  if (depth.tooDeep) {
    return fail(EXIT_FAILED, run.input + ": elements nested more than " + std::to_string(MAX_NESTING) +
                                 " deep; robot descriptions nest a few dozen");
  }

  // The variable is read only for URDF, as MJCF has no package references. This moves named away,
  // so it must not be used below.
  robot::PackageFinder packages(std::move(named), urdf && std::getenv("ROS_PACKAGE_PATH")
                                                       ? std::getenv("ROS_PACKAGE_PATH")
                                                       : "");
  Context context;
  context.inputFolder = inputPath.parent_path();
  context.outputFolder = outputPath.parent_path();
  // The output arm.hulls.urdf gets the folder arm.hulls.meshes beside it.
  context.hullFolder = context.outputFolder / (safeFileStem(outputPath.stem().string()) + ".meshes");
  context.packages = &packages;
  context.fromVisual = run.options.fromVisual;

  std::vector<MeshUse> uses;
  const bool collected = urdf ? robot::collectUrdf(doc, context, uses, error)
                              : robot::collectMjcf(doc, context, uses, error);
  if (!collected) return fail(EXIT_FAILED, run.input + ": " + error);

  // One decomposition per file: the scale of each use stays in the description.
  std::map<fs::path, size_t> meshOf;
  // Points into uses, so uses must not grow or shrink from here on.
  std::vector<const MeshUse*> firstUse;
  for (MeshUse& use : uses) {
    std::error_code missing;
    if (!fs::is_regular_file(use.file, missing)) {
      return fail(EXIT_FAILED, run.input + ": " + use.user + ": the mesh " + use.reference + " is not there (" +
                                   use.file.string() + ")");
    }
    // Resolving links and ".." lets two spellings of one file share a decomposition. If that
    // fails, the path as resolved is the key.
    const fs::path key = fs::weakly_canonical(use.file, ec);
    // The size of firstUse is the index the file gets if it is new; for a known file emplace
    // returns the old entry. Uses of A, B, A get the meshes 0, 1, 0, and firstUse holds two
    // entries.
    const auto placed = meshOf.emplace(ec ? use.file : key, firstUse.size());
    if (placed.second) firstUse.push_back(&use);
    use.mesh = placed.first->second;
  }

  // Declared before staged, so it is destroyed after the staged files. Making the folders now also
  // ends the run before the long work if they cannot be made.
  MadeFolders folders;
  if (!folders.make(context.outputFolder, error)) return fail(EXIT_FAILED, error);
  if (!uses.empty() && !folders.make(context.hullFolder, error)) return fail(EXIT_FAILED, error);
  // The hull folder may be a link left there; the hulls still belong beside the description.
  if (!uses.empty() && fs::weakly_canonical(context.hullFolder, ec).parent_path() !=
                           fs::weakly_canonical(context.outputFolder, ec)) {
    return fail(EXIT_FAILED, "cannot write into " + context.hullFolder.string() +
                                 ": it leads out of the output folder " + context.outputFolder.string());
  }

  Progress progress(run.quiet                 ? Progress::Mode::SILENT
                    : isatty(STDERR_FILENO) ? Progress::Mode::LIVE
                                            : Progress::Mode::LINES);
  // Runs parallel to firstUse, so MeshUse::mesh indexes both.
  std::vector<DecomposedMesh> meshes(firstUse.size());
  std::vector<StagedFile> staged;
  std::set<std::string> stems;
  size_t hullTotal = 0;
  for (size_t m = 0; m < firstUse.size(); ++m) {
    const MeshUse& use = *firstUse[m];
    const std::string path = use.file.string();
    Mesh mesh;
    if (!readMesh(path, run.reading, mesh, error)) return fail(EXIT_FAILED, run.input + ": " + use.user + ": " + error);
    const std::string sizeError = meshSizeError(mesh.vertexCount(), mesh.triangleCount());
    if (!sizeError.empty()) return fail(EXIT_FAILED, run.input + ": " + use.user + ": " + path + ": " + sizeError);
    // The checks of a single run, per mesh; a skin width that a mesh cannot take is the
    // option's fault, as it is there.
    const std::string skinError = skinWidthError(path, mesh, run.parameters);
    if (!skinError.empty()) return fail(EXIT_USAGE, run.input + ": " + use.user + ": " + skinError);
    const std::string refused = runRefusal(path, mesh, run.parameters);
    if (!refused.empty()) return fail(EXIT_FAILED, run.input + ": " + use.user + ": " + refused);

    // The prefix, as in "mesh 2/5 (hand.stl): ", goes into the stage name, so the same step of the
    // next mesh counts as a new stage.
    const std::string prefix = "mesh " + std::to_string(m + 1) + "/" + std::to_string(firstUse.size()) + " (" +
                               use.file.filename().string() + "): ";
    std::string stage;
    const Decomposition result =
        decompose(mesh, run.parameters, [&](const char* name, float fraction) {
          stage = prefix + name;
          progress.report(stage.c_str(), fraction);
          return true;
        });
    // Has to come before the error returns below, or their message would land on the live line.
    progress.clear();
    if (result.hulls.empty()) {
      return fail(EXIT_FAILED, run.input + ": " + use.user + ": no convex hull could be built from " + path);
    }
    const std::string unsound = hullsError(mesh, run.parameters, result.hulls);
    if (!unsound.empty()) return fail(EXIT_FAILED, run.input + ": " + use.user + ": " + path + ": " + unsound);
    const std::string stem = uniqueStem(use.file, stems);
    for (const Hull& hull : result.hulls) {
      const fs::path target = context.hullFolder / (stem + "." + hull.name + "." + formatName(format));
      // File and volume are pushed together: the MJCF rewrite reads both lists by the same index
      // to share out a mass.
      meshes[m].hullFiles.push_back(target);
      meshes[m].volumes.push_back(hull.volume);
      staged.emplace_back(target.string());
      if (!staged.back().write(encodeHulls(format, {&hull}), error)) return fail(EXIT_FAILED, error);
    }
    hullTotal += result.hulls.size();
  }

  // A hull file that lands on an input would destroy it when renamed into place.
  for (const StagedFile& file : staged) {
    // A target that does not exist yet gives an error code and false, so only an existing file or
    // link that is really the input or a mesh is refused. All meshes must be staged first, as a
    // hull of one could land on the source of another.
    std::error_code same;
    if (fs::equivalent(file.target(), inputPath, same)) {
      return fail(EXIT_USAGE, "the output " + file.target() + " would overwrite the input");
    }
    for (const auto& source : meshOf) {
      if (fs::equivalent(file.target(), source.first, same)) {
        return fail(EXIT_USAGE, "the output " + file.target() + " would overwrite the mesh " +
                                    source.first.string());
      }
    }
  }

  // Runs only now because it needs the hull file names and volumes, and because the collected
  // elements must stay untouched until then.
  if (urdf) {
    robot::rewriteUrdf(doc, context, uses, meshes);
  } else {
    robot::rewriteMjcf(doc, context, uses, meshes);
  }
  // The parser keeps no text between top-level nodes: one line each.
  std::ostringstream written;
  for (pugi::xml_node node : doc.children()) {
    // The tree still holds the input's own line breaks and indents as text, so raw output keeps
    // its layout; indenting would add a second set.
    node.print(written, "", pugi::format_raw | pugi::format_no_declaration);
    written << '\n';
  }
  // The description after the hull files it names; all of them in place or none.
  staged.emplace_back(output);
  if (!staged.back().write(written.str(), error)) return fail(EXIT_FAILED, error);
  // folders.keep() follows only a successful commit, so a failed one still removes the folders it
  // left empty.
  if (!commitAll(staged, error)) return fail(EXIT_FAILED, error);
  folders.keep();

  // Quiet runs drop warnings and the summary, while errors are still printed by fail.
  if (!run.quiet) {
    for (const std::string& warning : context.warnings) std::fprintf(stderr, "tolvex: warning: %s\n", warning.c_str());
    // A description with nothing to decompose is still written and still ends with status 0.
    if (uses.empty()) {
      std::fprintf(stderr, "tolvex: warning: %s has no %s to decompose\n", run.input.c_str(),
                   urdf ? "collision mesh" : "colliding mesh geom");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "tolvex: %zu mesh%s, %zu hull%s for %zu %s, %.2f s -> %s\n", meshes.size(),
                 meshes.size() == 1 ? "" : "es", hullTotal, hullTotal == 1 ? "" : "s", uses.size(),
                 urdf ? (uses.size() == 1 ? "collision" : "collisions") : (uses.size() == 1 ? "geom" : "geoms"),
                 seconds, output.c_str());
  }
  return 0;
}

}  // namespace tolvex
