#pragma once
// The outputs of one run (the hulls file, the split files, the summary) checked against
// each other and the input before anything is written, and the split folder made for
// the run and taken away again if the run fails.

#include <string>
#include <vector>

namespace tolvex {

struct PlannedOutput {
  std::string path;
  std::string what;  // "the output", "the summary", ... for messages
};

// Empty when no output names the input or another output, compared with every link
// followed, whether the files exist yet or not; else the usage error.
std::string outputClash(const std::string& input, const std::vector<PlannedOutput>& outputs);

// Empty when no output would be one of the split files folder/<stem>.hull_<k>.<extension>,
// whatever the number of hulls; else the usage error.
std::string splitClash(const std::string& folder, const std::string& stem, const std::string& extension,
                       const std::vector<PlannedOutput>& outputs);

// The folders that create makes, removed again on destruction (if still empty) unless kept.
class CreatedFolders {
 public:
  CreatedFolders() = default;
  ~CreatedFolders();
  CreatedFolders(const CreatedFolders&) = delete;
  CreatedFolders& operator=(const CreatedFolders&) = delete;

  bool create(const std::string& folder, std::string& outError);
  void keep() { made_.clear(); }

 private:
  std::vector<std::string> made_;  // outermost first
};

}  // namespace tolvex
