/*
 * Expands the inputs, files and folders alike, into a list of meshes with the output path of each,
 * and clears leftovers of killed runs. planBatch collects candidates without duplicates, gives
 * longer names to those that clash, and then refuses the plan if two still write the same file or
 * an output would replace an input. It only looks at the file system and changes nothing;
 * removeStaleTemporaries is the one function here that deletes. Paths are compared through key(),
 * so links and different spellings of one file count as equal.
 */
#include "batch_plan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "mesh_input.h"

namespace fs = std::filesystem;

namespace tolvex {
namespace {

const OutputFormat ALL_FORMATS[] = {OutputFormat::OBJ, OutputFormat::STL, OutputFormat::PLY, OutputFormat::OFF,
                                    OutputFormat::GLB};

std::string lower(std::string text) {
  // The cast matters for bytes above 127: tolower() is undefined for a negative char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool hasMeshExtension(const std::string& name) {
  const std::string extension = lowerExtension(name);
  const std::vector<std::string>& known = meshExtensions();
  return std::find(known.begin(), known.end(), extension) != known.end();
}

// <stem>.hulls.<ext> of any output format: what an earlier run wrote beside its input.
bool looksLikeOutput(const std::string& name) {
  const std::string text = lower(name);
  for (const OutputFormat format : ALL_FORMATS) {
    const std::string tail = std::string(".hulls.") + formatName(format);
    // The name must be longer than the tail, so that something stands before it: "a.hulls.obj"
    // matches and ".hulls.obj" does not.
    if (text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) return true;
  }
  return false;
}

// One comparable name for a path, whether or not it exists yet.
fs::path key(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec) canonical = fs::absolute(path, ec).lexically_normal();
  return canonical;
}

// An input with what its output names are built from. The names are worked out on demand, so
// setting keepExtension changes the hull file and the split files together: "a.obj" written as STL
// goes from "a.hulls.stl" to "a.obj.hulls.stl".
struct Candidate {
  std::string input;
  fs::path outputFolder;
  fs::path splitFolder;  // empty without split files
  std::string stem;      // a.obj -> a
  std::string fileName;  // a.obj
  bool keepExtension = false;

  std::string name() const { return keepExtension ? fileName : stem; }
  std::string output(OutputFormat format) const {
    return (outputFolder / (name() + ".hulls." + formatName(format))).string();
  }
  std::string splitBase() const { return splitFolder.empty() ? std::string() : (splitFolder / name()).string(); }
};

class FolderSearch {
 public:
  FolderSearch(const PlanOptions& options, std::vector<SearchFailure>& failures)
      : recursive_(options.recursive), failures_(failures) {
    // Outputs written into the searched tree are not inputs of the next run.
    if (!options.outputFolder.empty()) excluded_.insert(key(options.outputFolder));
    if (!options.splitFolder.empty()) excluded_.insert(key(options.splitFolder));
  }

  // The mesh files below root, as paths relative to it, sorted.
  std::vector<fs::path> run(const fs::path& root) {
    std::vector<fs::path> found;
    visit(root, fs::path(), found);
    // Directory listings come in no fixed order; sorting makes the plan the same from run to run.
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return a.generic_string() < b.generic_string(); });
    return found;
  }

 private:
  void visit(const fs::path& root, const fs::path& relative, std::vector<fs::path>& found) {
    const fs::path folder = root / relative;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    std::vector<fs::path> subfolders;
    // Stops at the end or at the first error, whether from opening the folder or from a later
    // step. The two are told apart by ec after the loop.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.') continue;  // hidden, and the temporaries of outputs
      std::error_code status;
      // This test follows links, so a link to a folder ends here as well and is passed over, never
      // taken for a file.
      if (entry.is_directory(status)) {
        // A link to a folder may lead back up the tree: only real folders are entered.
        if (recursive_ && !entry.is_symlink(status) && excluded_.count(key(entry.path())) == 0) {
          subfolders.push_back(relative / name);
        }
        continue;
      }
      if (entry.is_regular_file(status) && hasMeshExtension(name) && !looksLikeOutput(name)) {
        found.push_back(relative / name);
      }
    }
    if (ec) {
      // Files found in this folder before the error stay in the list, but its sub-folders are not
      // entered. The search goes on with the other folders.
      failures_.push_back({folder.string(), "cannot search " + folder.string() + ": " + ec.message()});
      return;
    }
    for (const fs::path& sub : subfolders) visit(root, sub, found);
  }

  bool recursive_;
  std::vector<SearchFailure>& failures_;
  std::set<fs::path> excluded_;
};

// Groups of candidates that share a key; only groups of two or more.
template <typename KeyOf>
std::vector<std::vector<size_t>> clashes(const std::vector<Candidate>& candidates, KeyOf keyOf) {
  std::map<fs::path, std::vector<size_t>> byKey;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string k = keyOf(candidates[i]);
    // An empty name means that there are no split files. Grouping those would make every candidate
    // clash with every other.
    if (!k.empty()) byKey[key(k)].push_back(i);
  }
  std::vector<std::vector<size_t>> groups;
  for (auto& entry : byKey) {
    if (entry.second.size() > 1) groups.push_back(std::move(entry.second));
  }
  return groups;
}

}  // namespace

const std::vector<std::string>& meshExtensions() {
  static const std::vector<std::string> extensions = {"obj", "stl", "ply", "off", "gltf", "glb",
                                                      "fbx", "dae", "3ds", "3mf"};
  return extensions;
}

bool isFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool planBatch(const std::vector<std::string>& inputs, const PlanOptions& options, BatchPlan& outPlan,
               std::string& outError) {
  outPlan = BatchPlan();
  std::vector<Candidate> candidates;
  std::set<fs::path> seen;  // the same file named twice, or found twice, is done once
  FolderSearch search(options, outPlan.failures);
  const fs::path outputFolder(options.outputFolder);
  const fs::path splitFolder(options.splitFolder);

  auto add = [&](const fs::path& input, const fs::path& relativeFolder) {
    // The first spelling of a path is the one kept. seen also serves at the end as the set of all
    // inputs.
    if (!seen.insert(key(input)).second) return;
    Candidate c;
    c.input = input.string();
    // The sub-folders are repeated below the output folder: "x/a.obj" found in "parts" goes to
    // "out/x/a.hulls.obj". A file named directly has no relative folder and goes straight into
    // "out".
    c.outputFolder = options.outputFolder.empty() ? input.parent_path() : outputFolder / relativeFolder;
    if (!options.splitFolder.empty()) c.splitFolder = splitFolder / relativeFolder;
    c.stem = input.stem().string();
    c.fileName = input.filename().string();
    candidates.push_back(std::move(c));
  };
  for (const std::string& input : inputs) {
    if (!isFolder(input)) {
      // A named file is taken as it is, without a test that it exists or has a known extension, so
      // a wrong name fails later as a mesh.
      add(fs::path(input), fs::path());
      continue;
    }
    for (const fs::path& relative : search.run(input)) add(fs::path(input) / relative, relative.parent_path());
  }

  // Inputs that share a stem in one output folder keep their extension in the name.
  const auto outputOf = [&options](const Candidate& c) { return c.output(options.format); };
  const auto splitOf = [](const Candidate& c) { return c.splitBase(); };
  // The groups are complete before a flag is changed, so all members get the longer name. For OBJ
  // output, "a.obj" and "a.stl" would both write "a.hulls.obj"; they become "a.obj.hulls.obj" and
  // "a.stl.hulls.obj".
  for (const auto& group : clashes(candidates, outputOf)) {
    for (const size_t i : group) candidates[i].keepExtension = true;
  }
  // Split files can go to a different folder and so clash where the hull files don't. This pass
  // already sees the names changed above.
  for (const auto& group : clashes(candidates, splitOf)) {
    for (const size_t i : group) candidates[i].keepExtension = true;
  }
  const auto refuse = [&outError](const Candidate& a, const Candidate& b, const std::string& what) {
    outError = a.input + " and " + b.input + " would both write the " + what +
               "; rename one, or decompose them into different output folders";
    return false;
  };
  // Checked again because the extension doesn't always help: "one/a.obj" and "two/a.obj" sent to
  // one folder still share a name. Only the first clash is reported.
  const auto outputClashes = clashes(candidates, outputOf);
  if (!outputClashes.empty()) {
    const Candidate& a = candidates[outputClashes[0][0]];
    return refuse(a, candidates[outputClashes[0][1]], "output " + outputOf(a));
  }
  const auto splitClashes = clashes(candidates, splitOf);
  if (!splitClashes.empty()) {
    const Candidate& a = candidates[splitClashes[0][0]];
    return refuse(a, candidates[splitClashes[0][1]], "split files " + splitOf(a) + ".*");
  }

  for (const Candidate& c : candidates) {
    const std::string output = outputOf(c);
    // Tests against all inputs, not just the mesh's own. Naming both "a.obj" and "a.hulls.obj" for
    // OBJ output is refused, since the first would write over the second.
    if (seen.count(key(output)) != 0) {
      outError = "the output " + output + " would overwrite an input";
      return false;
    }
    outPlan.items.push_back({c.input, output, c.splitBase()});
  }
  return true;
}

size_t removeStaleTemporaries(const std::vector<std::string>& outputs) {
  // The names StagedFile gives its temporaries: "." + name (cut to 200 bytes) +
  // ".tolvex-" + six characters.
  std::map<fs::path, std::set<std::string>> prefixes;
  // Grouped by folder so that each folder is listed once, however many outputs it holds.
  for (const std::string& output : outputs) {
    const fs::path target(output);
    std::string base = target.filename().string();
    if (base.size() > 200) base.resize(200);
    // A bare file name has no parent path, and an empty path can't be listed, so "." stands for
    // the current folder.
    prefixes[target.has_parent_path() ? target.parent_path() : fs::path(".")].insert("." + base + ".tolvex-");
  }
  size_t removed = 0;
  for (const auto& folder : prefixes) {
    std::error_code ec;
    fs::directory_iterator it(folder.first, ec);
    // Gathered first and removed after the listing, because changing a folder while it is being
    // iterated may or may not show in the iterator.
    std::vector<fs::path> stale;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // The length test also keeps size() - 6 below from wrapping round.
      if (name.size() < 7 || name[0] != '.') continue;
      // Cutting the last six characters of ".a.hulls.obj.tolvex-Ab12Cd" leaves
      // ".a.hulls.obj.tolvex-", which must equal a prefix exactly. Temporaries of outputs outside
      // this plan are therefore left alone.
      const std::string prefix = name.substr(0, name.size() - 6);
      if (folder.second.count(prefix) != 0) stale.push_back(it->path());
    }
    for (const fs::path& path : stale) {
      std::error_code removeError;
      // A file that can't be removed, or is already gone, is not counted and doesn't stop the
      // rest.
      if (fs::remove(path, removeError)) ++removed;
    }
  }
  return removed;
}

}  // namespace tolvex
