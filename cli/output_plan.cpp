/*
 * Finds planned outputs that would land on the input, on one another or on a numbered split file,
 * and makes output folders that can be taken back. Both clash checks return a message for the
 * first conflict found, or an empty string if there is none. Folders made along the way are
 * remembered in made_ until the destructor runs.
 */
#include "output_plan.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "staged_file.h"

namespace fs = std::filesystem;

namespace tolvex {

std::string outputClash(const std::string& input, const std::vector<PlannedOutput>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (sameTarget(outputs[i].path, input)) {
      return outputs[i].what + " " + outputs[i].path + " would overwrite the input";
    }
    // Looking only at earlier outputs compares each pair once and never an output with itself.
    for (size_t j = 0; j < i; ++j) {
      if (sameTarget(outputs[i].path, outputs[j].path)) {
        return outputs[j].what + " and " + outputs[i].what + " are both " + outputs[i].path;
      }
    }
  }
  return "";
}

std::string splitClash(const std::string& folder, const std::string& stem, const std::string& extension,
                       const std::vector<PlannedOutput>& outputs) {
  const std::string where = resolvedPath(folder);
  const std::string head = stem + ".hull_";
  const std::string tail = "." + extension;
  for (const PlannedOutput& output : outputs) {
    const fs::path resolved(resolvedPath(output.path));
    if (resolved.parent_path().string() != where) continue;
    const std::string name = resolved.filename().string();
    // At least one character must remain between head and tail: for stem "part" and extension
    // "obj", part.hull_12.obj goes on to the digit test, while part.hull_.obj is passed over.
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
      continue;
    }
    bool digits = true;
    for (size_t i = head.size(); i < name.size() - tail.size(); ++i) {
      digits = digits && std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    }
    if (digits) return output.what + " " + output.path + " would be overwritten by a split file";
  }
  return "";
}

CreatedFolders::~CreatedFolders() {
  // Deepest first, since rmdir removes only empty folders; one that holds a file therefore stays.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
}

bool CreatedFolders::create(const std::string& folder, std::string& outError) {
  std::vector<std::string> missing;
  std::error_code ec;
  for (fs::path p = fs::absolute(folder, ec).lexically_normal(); !p.empty() && !fs::exists(p, ec);
       p = p.parent_path()) {
    // Walking upwards and inserting at the front leaves parents before their children, the order
    // both removal loops reverse.
    missing.insert(missing.begin(), p.string());
    if (p == p.parent_path()) break;
  }
  fs::create_directories(folder, ec);
  if (ec) {
    outError = "cannot create " + folder + ": " + ec.message();
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) ::rmdir(it->c_str());
    return false;
  }
  made_.insert(made_.end(), missing.begin(), missing.end());
  return true;
}

}  // namespace tolvex
